# The least-favourable null of a grid at given sizes, behind one interface
# whatever computes it: the normal limit (trial-null-limit.R), the
# exact binary values at the trial's own sizes, or continuous values by
# simulation. Critical values, p-values, adjusted p-values and the level of
# given critical values all go through these generics.
#
# An lf object is a list with at least `names` (the combinations, "1:2"),
# `exact` (FALSE for a bound used where the patterns are too many to search)
# and a class "vantril_lf_<kind>". Each generic returns a list with the value
# and its Monte Carlo standard error `se` (0 for values computed without
# simulation). `id` is a test id ("max", "ave"); `subset` (MAX only) the
# indices of the combinations the statistic is taken over (NULL: all).

# The critical value of test `id` at level `alpha`: list(value, se).
lf_critical <- function(lf, id, alpha, subset = NULL) UseMethod("lf_critical")

# The p-value of an observed statistic `t` of test `id`: the largest over the
# null of P(statistic >= t); list(value, se).
lf_p_value <- function(lf, id, t, subset = NULL) UseMethod("lf_p_value")

# The largest rejection probability over the null of the critical value
# `critical` of test `id`, and the binding pattern that attains it (a named
# vector, combination -> component, or NULL): list(level, se, pattern).
lf_worst <- function(lf, id, critical) UseMethod("lf_worst")

# Adjusted p-values of the combinations with min statistics `t`: single-step
# (each T against the MAX of all combinations) or step-down (closed testing:
# the j-th largest T against the MAX of the combinations from it down, then
# the running largest); list(value, se) with a value per combination.
lf_adjusted <- function(lf, t, method = c("step-down", "single-step")) {
  method <- match.arg(method)
  if (method == "single-step") {
    each <- lapply(t, function(x) lf_p_value(lf, "max", x))
    return(list(value = stats::setNames(vapply(each, `[[`, numeric(1), "value"), names(t)),
                se = stats::setNames(vapply(each, `[[`, numeric(1), "se"), names(t))))
  }
  ranked <- order(t, decreasing = TRUE)
  steps <- lapply(seq_along(ranked), function(j) {
    lf_p_value(lf, "max", t[ranked[j]], if (j == 1L) NULL else ranked[j:length(ranked)])
  })
  value <- vapply(steps, `[[`, numeric(1), "value")
  se <- vapply(steps, `[[`, numeric(1), "se")
  # The running largest takes the error of the step it comes from.
  from <- vapply(seq_along(value), function(j) which.max(value[seq_len(j)]), integer(1))
  out <- se_out <- numeric(length(t))
  out[ranked] <- value[from]
  se_out[ranked] <- se[from]
  list(value = stats::setNames(out, names(t)), se = stats::setNames(se_out, names(t)))
}

# The critical value that the p-values `p_of` (non-increasing in t) give at
# level `alpha`: the largest double c with p_of(c) > alpha. A statistic equal
# to c then does not reject, as its p-value is above alpha, and every larger
# one does, so that "statistic > critical value" and "p-value <= alpha" are
# one rule. The search brackets the boundary outwards from `near`, an
# approximate answer, and halves to adjacent doubles; Inf where the p-values
# stay above alpha, -Inf where none is.
p_boundary <- function(p_of, alpha, near) {
  above <- function(t) p_of(t) > alpha
  outwards <- function(sign, stop_when) {
    step <- 1e-9 * max(1, abs(near))
    t <- near
    while (stop_when(t)) {
      t <- near + sign * step
      step <- 2 * step
      if (is.infinite(t)) break
    }
    t
  }
  low <- outwards(-1, function(t) !above(t))
  if (low == -Inf) return(-Inf)
  high <- outwards(1, above)
  if (high == Inf) return(Inf)
  repeat {
    middle <- low + (high - low) / 2
    if (middle <= low || middle >= high) return(low)
    if (above(middle)) low <- middle else high <- middle
  }
}

# ------------------------------------------------------ the normal limit ---

#' @export
lf_critical.vantril_lf_limit <- function(lf, id, alpha, subset = NULL) {
  value <- switch(id, max = max_critical(lf, alpha, subset), ave = ave_critical(lf, alpha))
  list(value = value, se = 0)
}

#' @export
lf_p_value.vantril_lf_limit <- function(lf, id, t, subset = NULL) {
  value <- switch(id, max = max_p_value(lf, t, subset), ave = ave_p_value(lf, t))
  list(value = value, se = 0)
}

#' @export
lf_worst.vantril_lf_limit <- function(lf, id, critical) {
  worst <- switch(id, max = max_worst(lf, critical), ave = ave_worst(lf, critical))
  c(worst, list(se = 0))
}
