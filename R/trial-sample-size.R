# The sample size of a planned trial: trial_sample_size() and its search
# over the number of patients per cell (the methods of its result are in
# trial-sample-size-methods.R).

#' Sample size of a planned trial
#'
#' Finds the smallest size n in `range` (patients per cell, scaling the
#' allocation) whose simulated power of the MAX (or AVE) test, or of the
#' analysis's decision on one combination (`combination`), reaches `power`,
#' with the critical values at each size from `null`, as [trial_power()]
#' does.
#'
#' With `null = "least-favourable"` (the default) the critical values hold
#' the level over the whole null at each size tried, and are computed for
#' that size (binary: exactly, without simulation; continuous: by
#' simulation), so the answer is the size at which the planned analysis of
#' [test_trial()] has the target power. Values computed for one set of
#' sizes are kept for the session, so a search or a power curve that comes
#' back to a size computes nothing again. With `null = "design"` the critical values are
#' simulated at each size from [null_design()] of the design, which doubles
#' the simulation and holds the level at that null only; the size it gives
#' is smaller than one whose test holds the level over the whole null.
#'
#' The search starts where the power reaches the target with the critical
#' values of the normal limit (`null = "limit"`, with single-step decisions
#' for a combination target: quick to compute), tries that size with the
#' critical values of `null`, and steps away from it, doubling its steps,
#' until two sizes bracket the target; a bisection between them gives a size
#' that reaches it while the size below does not. (With `null = "limit"`
#' and a target that needs no step-down subsets, and for the pooled
#' analysis, the search bisects `range` itself.) Every size it tries is
#' simulated with the same random numbers (the same base seed and streams,
#' see [simulate_trials()]), so the Monte Carlo errors at neighbouring sizes
#' are strongly correlated and the power rises with the size much more
#' smoothly than with fresh runs at each size. For binary outcomes the power
#' is not monotone in the size (the counts are discrete, and the critical
#' values move in small steps), so the search settles its answer: it tries
#' the sizes above it, until as many in a row as 1% of the size (at least 3)
#' reach the target, and where one falls short it goes on above it. The
#' answer `n` is the smallest size tried from which every larger size tried
#' reaches the target, with `n - 1` tried and falling short (unless `n` is
#' the lower end of `range`); where nothing shows the power rising with the
#' size (the answer is the lower end of `range`, or the largest size tried
#' has no more power than the answer) the upper end of `range` is tried
#' too. `first` is the smallest size tried that
#' reaches it; the print and plot show both where they differ. A size below
#' `first` that was not tried may reach the target too: the search looks for
#' the size where the power crosses the target near the normal-limit answer,
#' not at every size of `range`.
#'
#' At each size it tries the search computes only what its target needs: the
#' critical value and power of the test of the target (the MAX test for a
#' combination), and for a combination its decisions; the other test's are
#' computed at the size reported only (`n`, or the upper end of `range`
#' without an answer) and are `NA` elsewhere in `$curve`, which the print
#' says. The power at the answer is still an estimate: its standard error
#' (which covers the simulated critical values, see [trial_power()]) is
#' reported, with the sizes whose power lies within two standard errors of
#' the target, searched from the answer on the same random numbers; another
#' seed would often pick one of those, and a larger `nsim` narrows them.
#' `$curve` shows the sizes tried.
#'
#' @inheritSection trial_streams Random numbers
#' @inheritSection trial_streams Parallel runs and progress
#' @inheritSection trial_streams Memory
#' @param design A design made by [binary_design()] or [continuous_design()];
#'   its response probabilities or means (and standard deviations or pilot
#'   values) are used, its sizes are replaced by the sizes tried.
#' @param power The target power, strictly between 0 and 1.
#' @param alpha The level of the tests. Default: `r format(trial_alpha)`.
#' @param test `"max"` (the MAX test) or `"ave"` (the AVE test): whose power
#'   must reach the target.
#' @param combination `NULL` (the power of `test`), the name of a
#'   combination (`"2:2"`, or its label such as `"high:high"`): the chance
#'   that the analysis declares it better than all its components, as
#'   [trial_power()] computes it with `adjust`; or `"any"`: the chance that
#'   at least one combination is declared (the power of the MAX test).
#' @inheritParams trial_power
#' @param adjust The per-combination decisions of the analysis (with
#'   `combination`): `"step-down"` (the default of [test_trial()]) or
#'   `"single-step"`.
#' @param nsim The number of simulated trials per size under the design (and,
#'   with `null = "design"`, as many under its null design). Default: `r format(trial_nsim)`.
#' @param range The smallest and the largest size n to consider.
#' @param allocation `NULL` (the design's own allocation) or an array of the
#'   design's shape with the cells' relative sizes: at size n a cell of
#'   relative size a gets ceiling(n a) patients, the rule of [trial_power()]
#'   (see its section "Allocation"). The design's own allocation is its
#'   cells' patients relative to its smallest compared cell, so for a design
#'   with equal cells n is the number of patients per cell. Cells that enter
#'   no statistic may have `0` or `NA`.
#' @param null Where the critical values at each size hold the level:
#'   `"least-favourable"`, over the whole null at that size (binary: exact;
#'   continuous: simulated, see [whole_null]); `"limit"`, the
#'   least-favourable values of the normal limit; `"design"`, at
#'   [null_design()] of the design at that size only, simulated with `nsim`
#'   runs.
#' @param x,object A `"vantril_sample_size"` object.
#' @param digits Digits shown.
#' @param row.names,optional Unused, for the generic.
#' @param ... Passed to [graphics::plot()] by `plot()`; unused otherwise.
#' @return An object of class `"vantril_sample_size"`: a list with `n` (the
#'   sample size: the smallest size tried from which every larger size tried
#'   reaches the target; `NA` when even the upper end of `range` falls
#'   short), `first` (the smallest size tried that reaches the target, which
#'   is smaller than `n` where the power is not monotone in the size),
#'   `total` (the total number of patients at `n`), `power` and `se` (the
#'   power of the chosen test at `n` and its Monte Carlo standard error; at
#'   the upper end of `range` when `n` is `NA`), `sizes` (the patients per
#'   cell at `n`), `within` (`c(from = , to = )`: the sizes whose power lies
#'   within two standard errors of the target; an end is `NA` where they
#'   reach that end of `range`), `curve` (a data frame of the sizes tried, in
#'   increasing order, with the total number of patients, the critical
#'   values and the power of both tests and their standard errors, and of the
#'   target combination; a test the search does not need is `NA` except at
#'   the size reported), `target`, `test`, `column` (the column of `curve`
#'   the target is for: a test's id or a combination's name), `adjust`,
#'   `alpha`, `nsim`, `range`, `allocation`, `null_kind` and `design`.
#' @examples
#' # Critical values in the normal limit keep the examples quick; the default,
#' # least-favourable values at each size tried, takes some seconds more and
#' # holds the level at those sizes. The per-combination power of these
#' # searches is that of the single-step analysis, quicker to find than the
#' # default step-down analysis's.
#' set.seed(1)
#' size <- trial_sample_size(binary_design(alternative3x3$prob, n = 30), power = 0.8,
#'                           nsim = 1000, range = c(10, 200), null = "limit", adjust = "single-step")
#' size
#' plot(size)
#'
#' # twice as many patients in the combinations as in the other cells
#' allocation <- matrix(1, 3, 3)
#' allocation[2:3, 2:3] <- 2
#' set.seed(1)
#' trial_sample_size(binary_design(alternative3x3$prob, n = 30), nsim = 1000, range = c(10, 200),
#'                   allocation = allocation, null = "limit", adjust = "single-step")$sizes
#'
#' # power 0.8 for the single-step analysis to declare the 2:2 combination superior
#' set.seed(1)
#' trial_sample_size(binary_design(alternative3x3$prob, n = 30), combination = "2:2",
#'                   nsim = 1000, range = c(10, 300), null = "limit", adjust = "single-step")
#' @order 1
#' @export
trial_sample_size <- function(design, power = 0.8, alpha = trial_alpha, test = trial_test_ids(), nsim = trial_nsim,
                              range = c(2, 1000), allocation = NULL, null = planning_nulls,
                              combination = NULL, adjust = adjust_methods, variance = planning_variances,
                              r_squared = 0, covariates = 0) {
  design <- check_design(design)
  plan <- check_pooled_plan(variance, r_squared, covariates)
  variance <- check_choice(variance, planning_variances, "variance")
  target <- check_target_power(power)
  alpha <- check_alpha(alpha, single = TRUE)
  test <- check_test(test)
  adjust <- check_choice(adjust, adjust_methods, "adjust")
  column <- sample_size_column(combination, test, design$grid)
  nsim <- check_nsim(nsim)
  kind <- check_null(null, "planning")
  least <- least_patients(design)
  range <- check_size_range(range, least, is.null(allocation))
  allocation <- check_allocation(allocation, design, range, least)
  simulated <- if (is.null(kind$null_design)) 1L else 2L
  check_trial_memory(nsim, rep(length(design$grid$combination), simulated))
  if (plan$pooled && kind$name != "least-favourable") {
    abort("the pooled analysis takes its own exact least-favourable values: `null` must be \"least-favourable\".",
          .arg = "null")
  }
  seed <- base_stream_seed()
  # the pooled trials of every size are drawn from one seed of the caller's stream
  pooled_seed <- if (plan$pooled) sample.int(.Machine$integer.max, 1L)
  ids <- trial_test_ids()
  by <- combination_test()
  per_combination <- !column %in% ids
  columns <- c(curve_columns(), if (per_combination) column_pair(column))
  tried <- list()
  label <- NULL
  unsettled <- FALSE
  # The row of the curve at `size` for the tests `tests` (and the target
  # combination's decisions where it has one); the tests computed before
  # are kept, so that a size comes back at no cost.
  compute <- function(size, tests, kind, adjust) {
    scaled <- scaled_design(design, size, allocation)
    p <- if (plan$pooled) {
      with_seed_state(pooled_seed, pooled_simulated_power(list(scaled), nsim, alpha, adjust, plan))
    } else {
      simulated_power(list(scaled), nsim, alpha, kind, seed = seed, adjust = adjust, variance = variance,
                      tests = tests, combinations = per_combination)
    }
    p$n <- size
    p$total <- total_patients(allocation_sizes(size, allocation))
    list(row = power_frame(p)[, columns, drop = FALSE], label = p$calibration_label)
  }
  target_tests <- if (per_combination) by else column
  at <- function(size, tests = target_tests) {
    key <- as.character(size)
    row <- tried[[key]]
    missing <- if (is.null(row)) tests else tests[vapply(tests, function(id) is.na(row[[id]]), logical(1))]
    if (length(missing)) {
      out <- compute(size, missing, kind, adjust)
      # the label of every size, and whether any size's AVE values are unsettled bounds
      unsettled <<- unsettled || unsettled_line %in% out$label
      label <<- with_unsettled(setdiff(out$label, unsettled_line), unsettled)
      row <- if (is.null(row)) out$row else fill_row(row, out$row, missing)
      tried[[key]] <<- row
    }
    row
  }
  power_at <- function(size) at(size)[[column]]
  se_at <- function(size) at(size)[[paste0("se_", column)]]
  reached <- function(size) power_at(size) >= target
  # Where the search's own values cost little (the normal limit's, single-step),
  # it bisects the range itself; otherwise it starts where the normal-limit
  # values with single-step decisions reach the target.
  start <- if (plan$pooled || (kind$name == "limit" && !(per_combination && adjust == "step-down"))) {
    first_size(reached, range[1L], range[2L])
  } else {
    limit <- kind_of_null("limit")
    first_size(function(size) {
      compute(size, target_tests, limit, "single-step")$row[[column]] >= target
    }, range[1L], range[2L])
  }
  answer <- settled_size(bracketed_size(reached, if (is.na(start)) range[2L] else start, range), reached, range)
  # Where nothing shows the power rising with the size (the answer is the
  # first size, or the largest size tried has no more power than it: at a
  # level near 1 the power falls), the end of the range is tried too.
  if (!is.na(answer)) {
    top <- max(as.integer(names(tried)))
    if (answer == range[1L] || power_at(top) <= power_at(answer)) at(range[2L])
  }
  curve <- sorted_curve(tried)
  answer <- stable_size(curve$n, curve[[column]] >= target)
  # the size below the answer is tried too, so that it is known to fall short
  for (step in seq_len(50L)) {
    if (is.na(answer) || answer <= range[1L] || (answer - 1L) %in% curve$n) break
    at(answer - 1L)
    curve <- sorted_curve(tried)
    answer <- stable_size(curve$n, curve[[column]] >= target)
  }
  within <- sizes_near_target(power_at, se_at, target, range, answer)
  # every test at the size reported, which the search needed only for its target
  at(if (is.na(answer)) range[2L] else answer, ids)
  curve <- sorted_curve(tried)
  reach <- curve[[column]] >= target
  first <- if (any(reach)) curve$n[which(reach)[1L]] else NA_integer_
  shown <- if (is.na(answer)) range[2L] else answer
  row <- curve[curve$n == shown, ]
  if (is.na(answer)) {
    warn("the power of the %s stays below %s up to %d patients per cell (it is %.3f there); widen `range`.",
         target_text(column, adjust, design$grid), format(target), range[2L], row[[column]],
         .class = "vantril_warning_power")
  }
  result <- new_sample_size(answer, row[[column]], row[[paste0("se_", column)]], allocation_sizes(shown, allocation),
                            within, curve, target, test, alpha, nsim, range, allocation, kind$name, label, design, first,
                            column, adjust)
  if (plan$pooled) result$pooled <- plan
  result
}

# The columns of the curve of sizes tried: n, the total number of patients,
# the critical value of every test, and the power of every test with its
# standard error.
curve_columns <- function() {
  ids <- trial_test_ids()
  c("n", "total", paste0("critical_", ids), as.vector(rbind(ids, paste0("se_", ids))))
}

new_sample_size <- function(n, power, se, sizes, within, curve, target, test, alpha, nsim, range, allocation, null,
                            calibration_label, design, first, column, adjust) {
  structure(list(n = n, total = total_patients(sizes), power = power, se = se, sizes = sizes, within = within,
                 curve = curve, target = target, test = test, alpha = alpha, nsim = nsim, range = range,
                 allocation = allocation, null_kind = null, calibration_label = calibration_label, design = design,
                 first = first, column = column, adjust = adjust),
            class = "vantril_sample_size")
}

# The column of the curve whose power must reach the target: a test's id, or
# a combination's name ("any": the MAX test, which rejects exactly when at
# least one combination is declared).
sample_size_column <- function(combination, test, grid) {
  if (is.null(combination)) return(test)
  if (identical(combination, "any")) return(combination_test())
  if (!is.character(combination) || length(combination) != 1L || is.na(combination)) {
    abort("`combination` must be NULL, \"any\" or one combination (%s), not %s.", combination_choices(grid),
          describe(combination))
  }
  grid$combination_names[match_combinations(combination, grid, "combination")]
}

# The column and its standard error.
column_pair <- function(column) c(column, paste0("se_", column))

# The target column of a result (results made before the per-combination
# targets have only a test).
sample_size_target <- function(x) if (is.null(x$column)) x$test else x$column

# What the target power is for: "MAX test", "step-down MAX procedure for
# combination 2:2".
sample_size_target_label <- function(x) target_text(sample_size_target(x), x$adjust, x$design$grid)

target_text <- function(column, adjust, grid) {
  if (column %in% trial_test_ids()) return(paste(trial_test_label(column), "test"))
  label <- grid$combination_labels[match(column, grid$combination_names)]
  sprintf("%s %s procedure for combination %s", adjust, trial_test_label(combination_test()),
          if (label == column) column else sprintf("%s (%s)", label, column))
}
