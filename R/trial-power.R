# Power of the MAX and AVE tests and of the MAX procedure per combination,
# at one or several sample sizes: trial_power(), its simulation and its
# result (the methods are in trial-power-methods.R).

#' Power of the MAX and AVE tests of a planned trial
#'
#' Simulates trials under `design` and reports how often the MAX test
#' (MAX > its critical value), the AVE test (AVE > its critical value) and,
#' per combination, the analysis's MAX procedure declare it better than all
#' its components: the chance that [test_trial()] with the same `adjust`
#' declares that combination superior.
#' A statistic equal to the critical value does not reject (see
#' [critical_values()]), so that discrete statistics keep the level.
#'
#' Without `critical`, the critical values at each size come from `null`.
#' With `"least-favourable"` (the default) they hold the level over the whole
#' null and are computed without simulation from the numbers of patients
#' (see [critical_values()]); only the design itself is simulated, and these
#' are the critical values [test_trial()] uses for a trial of the same sizes
#' (binary exactly, continuous up to the observed variances), so the power
#' reported is the power of the planned analysis. With `"design"` they are
#' simulated at level `alpha` from [null_design()] of the design at the same
#' sizes, with `nsim` runs made in the same call from independent streams
#' (see [simulate_trials()] for the random numbers): twice the simulation,
#' and a level held at that null only, so the power is higher than that of
#' a test that holds its level over the whole null.
#'
#' @section Per combination:
#' With `adjust = "step-down"` (the default, as in [test_trial()]) a
#' combination is declared superior in a simulated trial as closed testing
#' decides: with its T the j-th largest, when each of the j largest T is
#' above the MAX critical value of the combinations from it down (for the
#' least-favourable null, the least-favourable value of that subset; for
#' the design's null, the quantile of the null runs' largest T over it).
#' With `"single-step"`, when its T is above the MAX critical value of all
#' combinations. Step-down is never less powerful; both give the power of
#' the MAX test as the chance that at least one combination is declared.
#' Critical values given by the caller define no subsets' values: the
#' decisions are then single-step.
#'
#' @section Monte Carlo standard errors:
#' Each proportion p comes with a standard error that covers all its Monte
#' Carlo sources. The runs under the design give the binomial part
#' p (1 - p) / nsim. A simulated critical value is itself an estimate, and
#' its error moves the power too: its part is the variance of the power when
#' the critical value is recomputed from a resample of the null runs (the
#' bootstrap), computed exactly from the law of the resampled k-th smallest
#' value, without drawing anything. For discrete statistics this follows
#' whether the critical value sits inside a tie of many null runs (little
#' error) or at the edge between two values (much more). Critical values
#' given as numbers, or computed exactly by a kind of null, add no error;
#' critical values from a `"vantril_trials"` object, or simulated ones of
#' [critical_values()] (which carry the law of their runs), add that of
#' their runs.
#' The standard error is itself an estimate: compare a few seeds where much
#' depends on it.
#'
#' @section Allocation:
#' A size n scales an allocation, the cells' relative sizes: a cell of
#' relative size a gets ceiling(n a) patients. By default the allocation is
#' the design's own: every cell's patients divided by those of the smallest
#' cell that enters a statistic, so that n is the size of that cell and the
#' other cells keep their ratios to it (for a design with equal cells, n is
#' the number of patients per cell). `allocation =` gives other relative
#' sizes. [trial_sample_size()] scales its sizes by the same rule. Every
#' result gives the total number of patients at each size.
#'
#' @inheritSection trial_streams Random numbers
#' @inheritSection trial_streams Parallel runs and progress
#' @inheritSection trial_streams Memory
#'
#' @param design A design made by [binary_design()] or [continuous_design()].
#' @param critical `NULL`; critical values used at every size: a
#'   `"vantril_critical_values"` object of [critical_values()] (simulated
#'   ones add the Monte Carlo error of their law) or the numbers
#'   `c(max = , ave = )`; or a `"vantril_trials"` object simulated under a
#'   null design (its critical values at `alpha` are used at every size).
#' @param nsim The number of simulated trials per size (and per null
#'   simulation). Default: `r format(trial_nsim)`.
#' @param alpha The level of the tests. Default: `r format(trial_alpha)`.
#' @param n `NULL` (the design's own sizes) or a vector of sizes, each one
#'   point of a power curve: the cells get ceiling(n a) patients for the
#'   allocation a (see "Allocation"; for a design with equal cells, n
#'   patients each).
#' @param allocation `NULL` (the design's own allocation) or an array of the
#'   design's shape with the cells' relative sizes, scaled by `n` (which it
#'   then needs). Cells that enter no statistic may have `0` or `NA`.
#' @param null Where the critical values hold the level (when `critical` is
#'   `NULL`): `"least-favourable"`, over the whole null at each size tried
#'   (binary: exact, adding no Monte Carlo error; continuous: simulated, see
#'   [whole_null]); `"limit"`, the least-favourable values of the normal
#'   limit; `"design"`, at [null_design()] of the design at each size only,
#'   simulated with `nsim` runs.
#' @param adjust The per-combination decisions: `"step-down"` (closed
#'   testing, the default of [test_trial()]) or `"single-step"`.
#' @param variance The analysis planned for a continuous design: the Welch
#'   statistics (each cell's own variance, as `test_trial()` analyses by
#'   default) calibrated over the unknown variance ratios (`"supremum"`, the
#'   default, as `test_trial()` will) or at the design's own variances
#'   (`"known"`: a normal design's standard deviations, a resampled design's
#'   pilot values); or, for a normal design, `"pooled"`, the linear model with one residual variance
#'   (`test_trial(variance = "pooled")`): trials simulated from the cells'
#'   means and the pooled residual variance, tested at the exact
#'   least-favourable values of their sizes (no Monte Carlo error in the
#'   critical values). It assumes one variance in every cell, which it does
#'   not check; with unequal ones its level is not held whatever they are.
#' @param r_squared,covariates For `variance = "pooled"`: the proportion of
#'   the response's variance that the covariates explain (the residual
#'   standard deviation is `sd * sqrt(1 - r_squared)`) and the model columns
#'   they take (each costs one residual degree of freedom; a factor of k
#'   levels takes k - 1). The adjusted means are taken as independent, which
#'   their shared slopes make true up to terms of the order of
#'   `covariates` / patients under randomisation.
#' @param x,object A `"vantril_trial_power"` object.
#' @param digits Digits shown.
#' @param combinations Draw the power of the MAX procedure per combination
#'   too, one labelled line each.
#' @param target The target power that `plot()` marks with a labelled line.
#' @param row.names,optional Unused, for the generic.
#' @param ... Passed to [graphics::plot()] by `plot()`; unused otherwise.
#' @return An object of class `"vantril_trial_power"`: a list with `max` and
#'   `ave` (one proportion per size), `combination` (a matrix, one row per
#'   size, one named column per combination), their standard errors `se_max`,
#'   `se_ave` and `se_combination`, `n` (the sizes; for the design's own
#'   sizes, those of its smallest compared cell), `total` (the total number
#'   of patients at each size), `nsim`, `alpha`, `critical` (a matrix with the
#'   columns `max` and `ave`, one row per size), `adjust` (the per-combination
#'   decisions), `critical_error` (whether the
#'   standard errors include the error of simulated critical values),
#'   `null_kind` (the kind of null, `NULL` when `critical` was given),
#'   `allocation` (the relative cell sizes that `n` scales), `table` (the tidy
#'   table that `as.data.frame()` returns) and `design`.
#' @seealso [trial_sample_size()] for the size that reaches a target power.
#' @examples
#' prob <- matrix(c(0.20, 0.30, 0.35,
#'                  0.30, 0.40, 0.45,
#'                  0.35, 0.45, 0.50), 3, byrow = TRUE)
#' set.seed(1)
#' power <- trial_power(binary_design(prob, n = 30), n = c(30, 60), nsim = 2000)
#' power
#' as.data.frame(power)
#' plot(power)
#'
#' # twice as many patients in the combinations: n scales that allocation
#' sizes <- matrix(30, 3, 3)
#' sizes[2:3, 2:3] <- 60
#' set.seed(1)
#' trial_power(binary_design(prob, n = sizes), n = c(10, 20), nsim = 2000)$total
#' @order 1
#' @export
trial_power <- function(design, critical = NULL, nsim = trial_nsim, alpha = trial_alpha, n = NULL,
                        null = planning_nulls, allocation = NULL,
                        adjust = adjust_methods, variance = planning_variances, r_squared = 0, covariates = 0) {
  design <- check_design(design)
  plan <- check_pooled_plan(variance, r_squared, covariates)
  adjust <- check_choice(adjust, adjust_methods, "adjust")
  variance <- check_choice(variance, planning_variances, "variance")
  nsim <- check_nsim(nsim)
  alpha <- check_alpha(alpha, single = TRUE)
  kind <- check_null(null, "planning")
  least <- least_patients(design)
  sizes <- check_size_values(n, least)
  if (is.null(sizes) && !is.null(allocation)) {
    abort("`allocation` is scaled by the sizes `n`, but `n` is NULL; give the sizes to try.")
  }
  if (!is.null(sizes)) allocation <- check_allocation(allocation, design, sizes, least, "n")
  designs <- if (is.null(sizes)) list(design) else lapply(sizes, function(s) scaled_design(design, s, allocation))
  critical <- given_critical(check_trial_critical(critical, design), alpha)
  if (plan$pooled && (!is.null(critical) || kind$name != "least-favourable")) {
    abort("the pooled analysis takes its own exact least-favourable values: give neither `critical` nor another `null`.",
          .arg = if (!is.null(critical)) "critical" else "null")
  }
  power <- if (plan$pooled) pooled_simulated_power(designs, nsim, alpha, adjust, plan) else
    simulated_power(designs, nsim, alpha, kind, critical, adjust = adjust, variance = variance)
  result <- new_trial_power(power, if (is.null(sizes)) smallest_compared_size(design) else sizes,
                            vapply(designs, function(d) total_patients(d$n), numeric(1)), nsim, alpha,
                            if (is.null(critical)) kind$name, if (is.null(allocation)) design_allocation(design) else allocation,
                            design)
  if (plan$pooled) result$pooled <- plan
  result
}

# The power of every design of the list: critical values `critical` (a
# "vantril_critical_values" object, used at every size), or those of the
# kind of null `kind` at each size, whose null designs are simulated in the
# same call as the designs; `seed` as for simulate_designs(). Returns, per
# test of the registry, the proportions and their standard errors (`max`,
# `se_max`, ...), per combination those of the combination test, and the
# critical values (one row per design). Every standard error covers the runs
# under the design and the error of a simulated critical value, from its law
# (see rejection_se()). `adjust` chooses the per-combination decisions
# ("step-down" or "single-step"; with given critical values, single-step).
# `tests` (test ids) and `combinations` (whether the per-combination power
# is wanted) say what to compute: a test left out has NA for its critical
# value, power and error, and without `combinations` so has every
# combination (a search needs only its target's column at most sizes).
simulated_power <- function(designs, nsim, alpha, kind, critical = NULL, seed = NULL, adjust = adjust_methods[1L],
                            variance = planning_variances[1L], tests = trial_test_ids(), combinations = TRUE) {
  nulls <- if (is.null(critical)) lapply(designs, function(d) kind_null_design(kind, d)) else list()
  simulated <- which(!vapply(nulls, is.null, logical(1)))
  runs <- simulate_design_list(c(nulls[simulated], designs), nsim, seed)
  null_runs <- vector("list", length(designs))
  null_runs[simulated] <- runs[seq_along(simulated)]
  runs <- runs[length(simulated) + seq_along(designs)]
  ids <- trial_test_ids()
  by <- combination_test()
  # Without subsets' critical values (given ones) only single-step decisions are defined.
  adjust <- if (is.null(critical)) adjust else "single-step"
  # One calibration per design, for the critical values of all combinations
  # and of their subsets, let go once its design's decisions are made (a
  # continuous one holds its simulated runs).
  wanted <- intersect(ids, c(tests, if (combinations) by))
  per_design <- lapply(seq_along(designs), function(i) {
    lf <- if (is.null(critical)) calibration(kind, designs[[i]], nsim, variance, null_runs[[i]])
    step_down <- combinations && adjust == "step-down"
    k <- ncol(runs[[i]]$statistic)
    # With workers, the step-down decisions are made there (from the MAX
    # value, computed first) while this session computes the other values.
    decisions <- if (step_down && step_down_blocks(nrow(runs[[i]]$statistic)) > 1L) {
      step_down_in_workers(runs[[i]]$statistic, subset_critical_function(lf, alpha, lf_critical(lf, by, alpha)$value, k))
    }
    values <- if (is.null(critical)) lf_critical_values(lf, alpha, ids = wanted) else critical
    c_by <- unclass_critical(values)[[by]]
    critical_of <- if (step_down) subset_critical_function(lf, alpha, c_by, k)
    list(values = values, label = lf$label,
         combination = if (combinations) {
           combination_power(runs[[i]]$statistic, c_by, attr(values, "law")[[by]], adjust, critical_of,
                             critical_error_of(values)[[by]], decisions)
         } else {
           not_computed <- rep(NA_real_, ncol(runs[[i]]$statistic))
           list(p = not_computed, se = not_computed)
         })
  })
  values <- lapply(per_design, `[[`, "values")
  per_combination <- lapply(per_design, `[[`, "combination")
  crit <- t(vapply(values, function(v) unclass_critical(v)[ids], numeric(length(ids))))
  dimnames(crit) <- list(NULL, ids)
  laws <- lapply(values, attr, "law")
  errors <- lapply(values, critical_error_of)
  estimate <- function(i, values, id) {
    if (!id %in% wanted) return(c(NA_real_, NA_real_))
    p <- mean(rejects(values, crit[i, id]))
    c(p, rejection_se(values, crit[i, id], laws[[i]][[id]], p, errors[[i]][[id]]))
  }
  tests <- lapply(ids, function(id) vapply(seq_along(runs), function(i) estimate(i, runs[[i]][[id]], id), numeric(2)))
  combination <- do.call(rbind, lapply(per_combination, `[[`, "p"))
  se_combination <- do.call(rbind, lapply(per_combination, `[[`, "se"))
  dimnames(combination) <- dimnames(se_combination) <- list(NULL, colnames(runs[[1L]]$statistic))
  c(stats::setNames(lapply(tests, function(e) e[1L, ]), ids), list(combination = combination),
    stats::setNames(lapply(tests, function(e) e[2L, ]), paste0("se_", ids)),
    list(se_combination = se_combination, critical = crit,
         critical_error = !all(vapply(laws, is.null, logical(1))) || any(unlist(errors) > 0), adjust = adjust,
         calibration_label = if (is.null(critical)) {
           with_unsettled(per_design[[1L]]$label, any(vapply(values, function(v) isTRUE(attr(v, "unsettled")), logical(1))))
         } else {
           null_label(NULL)
         }))
}

# The Monte Carlo standard error of each critical value (0 where none is
# known: computed or given values).
critical_error_of <- function(values) {
  se <- attr(values, "se")
  ids <- trial_test_ids()
  if (is.null(se)) stats::setNames(numeric(length(ids)), ids) else se[ids]
}

# The result of trial_power(): the proportions of simulated_power(), the
# sizes n with the total number of patients at each, the settings, the kind
# of null (NULL for given critical values), the allocation that n scales, the
# design and the tidy table of all of them.
new_trial_power <- function(power, n, total, nsim, alpha, null, allocation, design) {
  x <- c(power[setdiff(names(power), c("critical", "critical_error", "adjust", "calibration_label"))],
         list(n = n, total = total, nsim = nsim, alpha = alpha),
         power[c("critical", "critical_error", "adjust", "calibration_label")],
         list(null_kind = null, allocation = allocation, design = design))
  x$table <- power_frame(x)
  structure(x, class = "vantril_trial_power")
}

# One row per size: n, the critical value of every test, the power of every
# test with its standard error, and per combination its power and error.
power_frame <- function(x) {
  out <- data.frame(n = x$n, total = x$total)
  ids <- trial_test_ids()
  for (id in ids) out[[paste0("critical_", id)]] <- x$critical[, id]
  for (id in ids) {
    out[[id]] <- x[[id]]
    out[[paste0("se_", id)]] <- x[[paste0("se_", id)]]
  }
  combos <- as.data.frame(x$combination, optional = TRUE)
  ses <- as.data.frame(x$se_combination, optional = TRUE)
  names(ses) <- paste0("se_", names(combos))
  cbind(out, combos, ses)[, c(names(out), rbind(names(combos), names(ses))), drop = FALSE]
}
