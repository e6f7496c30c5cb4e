# A kind of null of the registry resolved into the object the trial
# functions take, and what every kind gives: the critical values of a design
# or an observed trial, the p-values of an observed trial, and the line that
# prints show about where the values hold.

# The kind of null `name` (an entry of null_kinds) with its functions
# looked up now: `simulate` (NULL for a kind computed without null runs) and
# `least_favourable` (NULL for a kind calibrated by null runs).
null_kind <- function(name) {
  entry <- null_kinds[[name]]
  resolve <- function(f) if (!is.null(f)) get(f, mode = "function")
  structure(list(name = name, stage = entry$stage, label = entry$label, simulate = resolve(entry$simulate),
                 least_favourable = resolve(entry$least_favourable)),
            class = "vantril_null_kind")
}

# The critical values of `kind` at level `alpha` for a design (planning) or
# an observed trial (analysis), as a "vantril_critical_values" object: from
# its least-favourable null, or from `runs` of its null design.
kind_critical_values <- function(kind, x, alpha, runs = NULL, lf = kind_null(kind, x)) {
  if (is.null(kind$least_favourable)) return(runs_critical_values(runs, alpha, kind$name, x$n))
  lf_critical_values(lf, alpha, kind$name, x$n)
}

# The least-favourable null (lf object) of a kind computed without null
# runs, for a design or an observed trial; NULL for a kind calibrated by
# runs. `nsim` and `variance` reach the continuous finite-sample values,
# which are simulated (see finite_least_favourable()).
kind_null <- function(kind, x, nsim = finite_runs, variance = "supremum") {
  if (is.null(kind$least_favourable)) return(NULL)
  if (identical(kind$least_favourable, finite_least_favourable)) return(kind$least_favourable(x, nsim, variance))
  kind$least_favourable(x)
}

# The p-value of every test for the observed statistics and the adjusted
# p-value of every combination for its min statistic in `t`, with their
# standard errors: from the least-favourable null of the observed trial
# `obs`, or from `runs` of the kind's null design.
kind_p_values <- function(kind, observed, t, runs, obs, adjust, lf = kind_null(kind, obs)) {
  if (is.null(kind$least_favourable)) return(monte_carlo_p_values(observed, t, runs, adjust))
  lf_p_values(lf, observed, t, adjust)
}

# The critical value of every test of the lf object at level `alpha`.
lf_critical_values <- function(lf, alpha, null, n) {
  each <- lapply(stats::setNames(nm = trial_test_ids()), function(id) lf_critical(lf, id, alpha))
  new_critical_values(vapply(each, `[[`, numeric(1), "value"), alpha, null, bound = !lf$exact,
                      se = vapply(each, `[[`, numeric(1), "se"), n = n)
}

# The least-favourable null at the trial's own numbers of patients: exact
# for binary designs and trials (trial-finite-binary.R), simulated with
# `nsim` runs per pattern for continuous ones (trial-finite-continuous.R),
# where an observed trial's unknown variance ratios are taken at their
# supremum (`variance = "supremum"`, holding the level) or at the observed
# standard deviations ("plug-in", approximate).
finite_least_favourable <- function(x, nsim = finite_runs, variance = "supremum") {
  if (x$outcome == "binary") return(binary_finite_null(x$n, if (is.null(x$statistic)) "score" else x$statistic))
  continuous_finite_of(x, variance = variance, nsim = nsim)
}

# Runs per pattern of the continuous finite-sample values.
finite_runs <- 20000L

# The p-values of the tests and the adjusted p-values from the lf object.
lf_p_values <- function(lf, observed, t, adjust) {
  p <- lapply(stats::setNames(nm = trial_test_ids()), function(id) lf_p_value(lf, id, observed[[id]]))
  adjusted <- lf_adjusted(lf, t, adjust)
  list(p = vapply(p, `[[`, numeric(1), "value"), adjusted = adjusted$value, se = vapply(p, `[[`, numeric(1), "se"),
       se_adjusted = adjusted$se)
}

# The line a print shows about where the values hold (the kind's name, or
# NULL for critical values given by the caller); for least-favourable values
# that are bounds (by default: of a grid with too many binding patterns to
# search), that they are.
null_label <- function(null, grid = NULL, bound = !is.null(grid) && is.null(binding_patterns(grid$dim))) {
  if (is.null(null)) return("Critical values given by the caller.")
  label <- null_kinds[[null]]$label
  if (!is.null(null_kinds[[null]]$least_favourable) && bound) {
    label <- paste(label, "Bounds: the grid has too many binding patterns to search them all.")
  }
  label
}
