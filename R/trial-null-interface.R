# The calibration object: where the critical values and p-values of one call
# come from, behind one interface whatever computes them: the normal limit
# (trial-null-limit.R), the exact binary values at the trial's own sizes,
# continuous values by simulation, the supremum over unknown variance ratios
# (trial-null-variances.R), or the runs of a null design (the run-calibrated
# kinds, below). Critical values, p-values, adjusted p-values and the level
# of given critical values all go through these functions.
#
# A calibration object is a list with at least `names` (the combinations,
# "1:2"), `all_patterns` (FALSE for a bound used where the patterns are too
# many to search), `tests` (one entry per test id of trial_tests, each a list of the
# functions critical(lf, alpha, subset), p_value(lf, t, subset) and
# worst(lf, critical); the per-combination test's entry also holds
# adjusted(lf, t, method)) and a class "vantril_lf_<kind>". Each function
# returns a list with the value and its Monte Carlo standard error `se` (0
# for values computed without simulation). `id` is a test id ("max",
# "ave"); `subset` the indices of the combinations the statistic is taken
# over (NULL: all; a test that is not per combination ignores it).

# The critical value of test `id` at level `alpha`: list(value, se), and for
# run-calibrated values `law`, the law of the critical value under
# resampling of the runs.
lf_critical <- function(lf, id, alpha, subset = NULL) lf$tests[[id]]$critical(lf, alpha, subset)

# The p-value of an observed statistic `t` of test `id`: the largest over the
# null of P(statistic >= t); list(value, se).
lf_p_value <- function(lf, id, t, subset = NULL) lf$tests[[id]]$p_value(lf, t, subset)

# The largest rejection probability over the null of the critical value
# `critical` of test `id`, and the binding pattern that attains it (a named
# vector, combination -> component, or NULL): list(level, se, pattern).
lf_worst <- function(lf, id, critical) lf$tests[[id]]$worst(lf, critical)

# Adjusted p-values of the combinations with min statistics `t`: single-step
# (each T against the MAX of all combinations) or step-down (closed testing:
# the j-th largest T against the MAX of the combinations from it down, then
# the running largest); list(value, se) with a value per combination.
lf_adjusted <- function(lf, t, method = c("step-down", "single-step")) {
  method <- match.arg(method)
  adjusted <- lf$tests[[combination_test()]]$adjusted
  if (is.null(adjusted)) adjusted <- subset_adjusted
  adjusted(lf, t, method)
}

# Adjusted p-values from the p-values of the per-combination test over
# subsets of the combinations.
subset_adjusted <- function(lf, t, method) {
  by <- combination_test()
  if (method == "single-step") {
    each <- lapply(t, function(x) lf_p_value(lf, by, x))
    return(list(value = stats::setNames(vapply(each, `[[`, numeric(1), "value"), names(t)),
                se = stats::setNames(vapply(each, `[[`, numeric(1), "se"), names(t))))
  }
  ranked <- order(t, decreasing = TRUE)
  steps <- lapply(seq_along(ranked), function(j) {
    lf_p_value(lf, by, t[ranked[j]], if (j == 1L) NULL else ranked[j:length(ranked)])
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
# approximate answer, and halves to adjacent doubles (see between()); Inf
# where the p-values stay above alpha, -Inf where none is.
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
    middle <- between(low, high)
    if (middle <= low || middle >= high) return(low)
    if (above(middle)) low <- middle else high <- middle
  }
}

# A double strictly between `low` and `high` (or one of them when they are
# adjacent) that halves the doubles between them roughly: 0 across 0, the
# geometric mean across binades (from 0, half the binades), the middle
# within one, so that a bisection ends after some 64 steps, not the 1000
# that halving the value takes down to the smallest doubles.
between <- function(low, high) {
  if (low < 0 && high > 0) return(0)
  if (low >= 0 && high > 2 * low) {
    if (low == 0) return(high * 2^-max(1, (floor(log2(high)) + 1074) %/% 2))
    return(sqrt(low) * sqrt(high))
  }
  if (high <= 0 && low < 2 * high) return(-between(-high, -low))
  low + (high - low) / 2
}

# A value computed without simulation, as the functions of a test table
# return it.
without_error <- function(value) list(value = value, se = 0)

# The critical value of every test of the calibration `lf` at level `alpha`,
# as a "vantril_critical_values" object for the numbers of patients `n` and
# the outcome `outcome`, labelled with the kind of null `null`. Only the
# tests `ids` are computed; the others are NA.
lf_critical_values <- function(lf, alpha, null = lf$null_kind, n = lf$n, outcome = lf$outcome, ids = trial_test_ids()) {
  each <- lapply(stats::setNames(nm = trial_test_ids()), function(id) {
    if (id %in% ids) lf_critical(lf, id, alpha) else list(value = NA_real_, se = 0)
  })
  laws <- lapply(each, `[[`, "law")
  unsettled <- any(vapply(each, function(e) isTRUE(e$unsettled), logical(1)))
  out <- new_critical_values(vapply(each, `[[`, numeric(1), "value"), alpha, null, bound = !lf$all_patterns,
                             se = vapply(each, `[[`, numeric(1), "se"),
                             law = if (!all(vapply(laws, is.null, logical(1)))) laws, n = n, outcome = outcome,
                             pairwise_statistic = lf$statistic, confidence = lf$confidence,
                             runs = lf$runs, label = if (!is.null(null)) with_unsettled(lf$label, unsettled))
  attr(out, "unsettled") <- unsettled
  out
}

# The p-values of the tests for the observed statistics `observed` and the
# adjusted p-values of the combinations with min statistics `t`, from the
# calibration `lf`.
#
# They are never 0: a probability beyond the doubles is given as the
# smallest positive one.
lf_p_values <- function(lf, observed, t, adjust) {
  p <- lapply(stats::setNames(nm = trial_test_ids()), function(id) lf_p_value(lf, id, observed[[id]]))
  adjusted <- lf_adjusted(lf, t, adjust)
  positive <- function(v) pmax(v, .Machine$double.xmin)
  list(p = positive(vapply(p, `[[`, numeric(1), "value")), adjusted = positive(adjusted$value),
       se = vapply(p, `[[`, numeric(1), "se"), se_adjusted = adjusted$se)
}

# ---------------------------------------------------- run-calibrated ---

# The calibration of the kinds whose values come from `runs` of one null
# design (a "vantril_trials" object): critical values by the k-th order rule
# with the law of each, Monte Carlo p-values, and the rejection rate of a
# critical value at that null as its level.
runs_calibration <- function(runs) {
  structure(list(names = colnames(runs$statistic), all_patterns = TRUE, runs = runs, nsim = length(runs[[combination_test()]]),
                 tests = runs_tests()),
            class = "vantril_lf_runs")
}

# The runs of test `id`; of the per-combination test over `subset`, the
# largest T of each run over those combinations.
runs_of <- function(lf, id, subset) {
  if (is.null(subset)) return(lf$runs[[id]])
  do.call(pmax, unname(as.data.frame(lf$runs$statistic[, subset, drop = FALSE])))
}

runs_test <- function(id) {
  list(critical = function(lf, alpha, subset) {
         values <- runs_of(lf, id, subset)
         law <- critical_value_law(values, alpha)
         list(value = kth_smallest(values, alpha), se = critical_value_se(law), law = law)
       },
       p_value = function(lf, t, subset) {
         p <- monte_carlo_p(runs_of(lf, id, subset), t)
         list(value = p, se = p_value_se(p, lf$nsim))
       },
       worst = function(lf, critical) {
         level <- mean(rejects(lf$runs[[id]], critical))
         list(level = level, se = sqrt(level * (1 - level) / lf$nsim), pattern = NULL)
       })
}

runs_tests <- function() {
  tests <- lapply(stats::setNames(nm = trial_test_ids()), runs_test)
  tests[[combination_test()]]$adjusted <- function(lf, t, method) monte_carlo_adjusted(t, lf$runs, method)
  tests
}
