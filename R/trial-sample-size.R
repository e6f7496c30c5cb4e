# The sample size of a planned trial: trial_sample_size(), its search over
# the number of patients per cell, and the methods of its result.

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
#' The search is a bisection on the number of patients per cell. Every size
#' it tries is simulated with the same random numbers (the same base seed and
#' streams, see [simulate_trials()]), so the Monte Carlo errors at
#' neighbouring sizes are strongly correlated and the power rises with the
#' size much more smoothly than with fresh runs at each size. The answer `n`
#' reaches the target while `n - 1`, which the search has also tried, does
#' not (unless `n` is the lower end of `range`). The power at the answer is
#' still an estimate: its standard error (which covers the simulated critical
#' values, see [trial_power()]) is reported, with the sizes whose power lies
#' within two standard errors of the target, also searched by bisection on
#' the same random numbers; another seed would often pick one of those, and
#' a larger `nsim` narrows them. For binary outcomes the power is not
#' monotone in the size (the counts are discrete, and the critical values
#' move in small steps): every size within 5% (at least 3) of the size the
#' bisection finds is tried too, and the answer `n` is the smallest size
#' tried from which every larger size tried reaches the target, while
#' `first` is the smallest size tried that reaches it; the print and plot
#' show both where they differ. `$curve` shows the sizes tried.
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
#'   target combination), `target`, `test`, `column` (the column of `curve`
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
  tried <- list()
  label <- NULL
  unsettled <- FALSE
  at <- function(size) {
    key <- as.character(size)
    if (is.null(tried[[key]])) {
      scaled <- scaled_design(design, size, allocation)
      p <- if (plan$pooled) {
        with_seed_state(pooled_seed, pooled_simulated_power(list(scaled), nsim, alpha, adjust, plan))
      } else {
        simulated_power(list(scaled), nsim, alpha, kind, seed = seed, adjust = adjust, variance = variance)
      }
      # the label of every size, and whether any size's AVE values are unsettled bounds
      unsettled <<- unsettled || unsettled_line %in% p$calibration_label
      label <<- with_unsettled(setdiff(p$calibration_label, unsettled_line), unsettled)
      p$n <- size
      p$total <- total_patients(allocation_sizes(size, allocation))
      tried[[key]] <<- power_frame(p)[, c(curve_columns(), if (!column %in% trial_test_ids()) column_pair(column)),
                                      drop = FALSE]
    }
    tried[[key]]
  }
  power_at <- function(size) at(size)[[column]]
  se_at <- function(size) at(size)[[paste0("se_", column)]]
  found <- first_size(function(size) power_at(size) >= target, range[1L], range[2L])
  within <- sizes_near_target(power_at, se_at, target, range, found)
  if (!is.na(found)) for (size in size_window(found, range)) at(size)
  curve <- sorted_curve(tried)
  answer <- stable_size(curve$n, curve[[column]] >= target)
  # without an answer, the end of the range is what the result reports
  if (is.na(answer) && !(range[2L] %in% curve$n)) {
    at(range[2L])
    curve <- sorted_curve(tried)
    answer <- stable_size(curve$n, curve[[column]] >= target)
  }
  # the size below the answer is tried too, so that it is known to fall short
  for (step in seq_len(50L)) {
    if (is.na(answer) || answer <= range[1L] || (answer - 1L) %in% curve$n) break
    at(answer - 1L)
    curve <- sorted_curve(tried)
    answer <- stable_size(curve$n, curve[[column]] >= target)
  }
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

# The sizes tried around the size the bisection found, every one of them:
# the power of a binary trial is not monotone in its size (counts are
# discrete and the critical values move in steps), so a size just above can
# fall short and one just below can reach the target.
size_window <- function(found, range) {
  width <- max(3L, ceiling(0.05 * found))
  seq(max(range[1L], found - width), min(range[2L], found + width))
}

sorted_curve <- function(tried) {
  curve <- do.call(rbind, tried)
  curve <- curve[order(curve$n), , drop = FALSE]
  rownames(curve) <- NULL
  curve
}

# The smallest size tried from which every larger size tried reaches the
# target (NA when the largest does not).
stable_size <- function(n, reach) {
  if (!length(reach) || !reach[length(reach)]) return(NA_integer_)
  from <- max(c(0L, which(!reach))) + 1L
  as.integer(n[from])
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

# The smallest size in low..high at which `reached` holds, assuming that it
# holds from some size on; NA when it fails at `high`. The middle is taken so
# that it cannot overflow.
first_size <- function(reached, low, high) {
  if (reached(low)) return(low)
  if (!reached(high)) return(NA_integer_)
  while (high - low > 1L) {
    middle <- low + (high - low) %/% 2L
    if (reached(middle)) high <- middle else low <- middle
  }
  high
}

# The sizes whose power lies within two standard errors of the target: from
# the first whose power plus two standard errors reaches it to the last
# whose power minus two standard errors does not exceed it (both searched,
# as the answer, on the same random numbers). An end is NA where the sizes
# reach that end of `range` (and may go beyond it); both are NA when even
# the end of `range` is further below the target.
sizes_near_target <- function(power_at, se_at, target, range, answer) {
  top <- if (is.na(answer)) range[2L] else answer
  from <- first_size(function(s) power_at(s) + 2 * se_at(s) >= target, range[1L], top)
  if (is.na(from)) return(c(from = NA_integer_, to = NA_integer_))
  if (from == range[1L]) from <- NA_integer_
  if (is.na(answer)) return(c(from = from, to = NA_integer_))
  beyond <- first_size(function(s) power_at(s) - 2 * se_at(s) > target, answer, range[2L])
  c(from = from, to = if (is.na(beyond)) NA_integer_ else beyond - 1L)
}

#' @rdname trial_sample_size
#' @export
format.vantril_sample_size <- function(x, digits = 3, ...) {
  c(sample_size_header(x), "", "Sizes tried (power with its Monte Carlo standard error in brackets):",
    utils::capture.output(print(sample_size_table(x, digits), row.names = FALSE)))
}

#' @rdname trial_sample_size
#' @export
print.vantril_sample_size <- function(x, ...) print_lines(x, ...)

sample_size_header <- function(x) {
  equal <- !length(allocation_line(x$allocation, x$design$grid))
  size <- function(n) if (equal) sprintf("%d patients per cell", n) else sprintf("n = %d", n)
  found <- if (is.na(x$n)) {
    sprintf("not reached up to %s, %s patients in all (power %.3f there, se %.3f)", size(x$range[2L]),
            format(x$total), x$power, x$se)
  } else {
    sprintf("%s, %s patients in all (power %.3f, se %.3f)", size(x$n), format(x$total), x$power, x$se)
  }
  c(sprintf("Sample size for power %s of the %s at level %s:", format(x$target), sample_size_target_label(x),
            format(x$alpha)),
    found, first_line(x, size), within_line(x, equal), grid_title(x$design$grid),
    sprintf("%d simulated trials per size, the same random numbers at every size.", x$nsim),
    strwrap(x$calibration_label, 80L), pooled_plan_lines(x$pooled), allocation_line(x$allocation, x$design$grid))
}

# Where power is not monotone in the size: the smallest size tried that
# reaches the target, below the answer, from which on every size reaches it.
first_line <- function(x, size) {
  if (is.null(x$first) || is.na(x$first) || is.na(x$n) || x$first >= x$n) return(NULL)
  sprintf(paste("The power is not monotone in the size: %s already reaches the target, but some larger sizes tried",
                "fall short; every size tried from %d on reaches it."), size(x$first), x$n)
}

# "Power within two standard errors of 0.8: 44 to 49 patients per cell."
within_line <- function(x, equal) {
  w <- x$within
  if (all(is.na(w)) && is.na(x$n)) {
    return(sprintf("No size up to %d has power within two standard errors of %s.", x$range[2L], format(x$target)))
  }
  if (equal) {
    sprintf("Power within two standard errors of %s: %s patients per cell.", format(x$target), within_sizes(x))
  } else {
    sprintf("Power within two standard errors of %s: n = %s.", format(x$target), within_sizes(x))
  }
}

# "44 to 49", "10 or fewer to 49", "44 to 300 or more".
within_sizes <- function(x) {
  w <- x$within
  from <- if (is.na(w[["from"]])) sprintf("%d or fewer", x$range[1L]) else format(w[["from"]])
  to <- if (is.na(w[["to"]])) sprintf("%d or more", x$range[2L]) else format(w[["to"]])
  sprintf("%s to %s", from, to)
}

sample_size_table <- function(x, digits) {
  f <- function(p, se) sprintf("%.*f (%.*f)", digits, p, digits, se)
  curve <- x$curve
  out <- data.frame(n = curve$n, patients = curve$total, check.names = FALSE)
  for (id in trial_test_ids()) {
    label <- trial_test_label(id)
    out[[paste("critical", label)]] <- vapply(curve[[paste0("critical_", id)]], critical_text, "", digits = digits)
    out[[label]] <- f(curve[[id]], curve[[paste0("se_", id)]])
  }
  column <- sample_size_target(x)
  if (!column %in% trial_test_ids()) {
    out[[x$design$grid$combination_labels[match(column, x$design$grid$combination_names)]]] <-
      f(curve[[column]], curve[[paste0("se_", column)]])
  }
  out$reached <- ifelse(curve[[column]] >= x$target, "yes", "no")
  out
}

#' @rdname trial_sample_size
#' @export
summary.vantril_sample_size <- function(object, ...) {
  new_summary_sample_size(sample_size_header(object), object$curve, object$sizes, object$design$grid)
}

new_summary_sample_size <- function(header, curve, sizes, grid) {
  structure(list(header = header, curve = curve, sizes = sizes, names = grid$names, grid = grid),
            class = "summary.vantril_sample_size")
}

#' @rdname trial_sample_size
#' @export
format.summary.vantril_sample_size <- function(x, digits = 3, ...) {
  c(x$header, "", "Sizes tried:", utils::capture.output(print(format(x$curve, digits = digits), row.names = FALSE)),
    "", "Patients per cell at the answer:", grid_lines(x$grid, x$sizes, x$sizes > 0))
}

#' @rdname trial_sample_size
#' @export
print.summary.vantril_sample_size <- function(x, ...) print_lines(x, ...)

#' @rdname trial_sample_size
#' @export
as.data.frame.vantril_sample_size <- function(x, row.names = NULL, optional = FALSE, ...) x$curve

#' @rdname trial_sample_size
#' @export
plot.vantril_sample_size <- function(x, ...) {
  curve <- x$curve
  column <- sample_size_target(x)
  label <- sample_size_target_label(x)
  style <- test_style(if (column %in% trial_test_ids()) column else combination_test())
  old <- graphics::par(mar = c(5, 4, 5, 2) + 0.1)
  on.exit(graphics::par(old))
  xlim <- sample_size_window(x)
  graphics::plot(xlim, c(0, 1), type = "n", xlab = "n (patients per cell at allocation 1)", ylab = "power", ...)
  outside <- sum(curve$n < xlim[1L] | curve$n > xlim[2L])
  if (outside) {
    graphics::mtext(sprintf("%d size%s tried outside the axis (%s to %s)", outside, if (outside == 1L) "" else "s",
                            min(curve$n), max(curve$n)), side = 1L, line = 3.9, cex = 0.75)
  }
  graphics::title(main = sprintf("Sample size for power %s of the\n%s", format(x$target), label), line = 3)
  graphics::mtext(sprintf("sizes tried, %d trials each; bars: plus or minus two standard errors", x$nsim),
                  side = 3L, line = 1.8, cex = 0.8)
  within <- x$within
  band <- grDevices::adjustcolor("grey", 0.4)
  legend <- list(text = "power, +/- 2 se", col = style$col, fill = NA, pch = style$pch, lty = 1)
  if (!all(is.na(within))) {
    ends <- c(if (is.na(within[["from"]])) x$range[1L] else within[["from"]],
              if (is.na(within[["to"]])) x$range[2L] else within[["to"]])
    usr <- graphics::par("usr")
    graphics::rect(ends[1L] - 0.5, usr[3L], ends[2L] + 0.5, usr[4L], col = band, border = NA)
    legend <- Map(c, legend, list(text = sprintf("power within 2 se of %s: n = %s", format(x$target), within_sizes(x)),
                                  col = NA, fill = band, pch = NA, lty = NA))
  }
  reference_lines(c(x$alpha, x$target), c(sprintf("alpha = %s", format(x$alpha)),
                                          sprintf("target power %s", format(x$target))))
  estimate_with_bars(curve$n, curve[[column]], curve[[paste0("se_", column)]], style$col, style$pch, lwd = 2)
  if (!is.na(x$n)) {
    graphics::abline(v = x$n, lty = 3, col = critical_colour)
    graphics::mtext(sprintf("n = %d (%s patients in all)", x$n, format(x$total)), side = 3L, at = x$n, line = 0.3,
                    cex = 0.8, col = critical_colour)
  }
  if (!is.null(x$first) && !is.na(x$first) && !is.na(x$n) && x$first < x$n) {
    graphics::abline(v = x$first, lty = 2, col = "grey40")
    legend <- Map(c, legend, list(text = sprintf("first size reaching the target: n = %d", x$first), col = "grey40",
                                  fill = NA, pch = NA, lty = 2))
  }
  graphics::legend("bottomright", legend = legend$text, col = legend$col, fill = legend$fill, border = NA,
                   pch = legend$pch, lty = legend$lty, pt.bg = legend$col, bty = "n", cex = 0.8)
  invisible(x)
}

# The sizes the sample-size plot shows: around the answer (from half of it
# to half as much again, with every size whose power is within two standard
# errors of the target), every size tried without an answer.
sample_size_window <- function(x) {
  tried <- range(x$curve$n)
  if (is.na(x$n)) return(tried)
  ends <- unlist(x$within[!is.na(x$within)])
  lo <- max(tried[1L], min(floor(x$n / 2), ends))
  hi <- min(tried[2L], max(ceiling(1.5 * x$n), ends))
  if (hi <= lo) tried else c(lo, hi)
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
