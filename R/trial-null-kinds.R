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
kind_critical_values <- function(kind, x, alpha, runs = NULL) {
  if (is.null(kind$least_favourable)) return(runs_critical_values(runs, alpha, kind$name, x$n))
  lf_critical_values(kind$least_favourable(x), alpha, kind$name, x$n)
}

# The p-value of every test for the observed statistics and the adjusted
# p-value of every combination for its min statistic in `t`, with their
# standard errors: from the least-favourable null of the observed trial
# `obs`, or from `runs` of the kind's null design.
kind_p_values <- function(kind, observed, t, runs, obs, adjust) {
  if (is.null(kind$least_favourable)) return(monte_carlo_p_values(observed, t, runs, adjust))
  lf_p_values(kind$least_favourable(obs), observed, t, adjust)
}

# The critical value of every test of the lf object at level `alpha`.
lf_critical_values <- function(lf, alpha, null, n) {
  each <- lapply(stats::setNames(nm = trial_test_ids()), function(id) lf_critical(lf, id, alpha))
  new_critical_values(vapply(each, `[[`, numeric(1), "value"), alpha, null, bound = !lf$exact,
                      se = vapply(each, `[[`, numeric(1), "se"), n = n)
}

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
