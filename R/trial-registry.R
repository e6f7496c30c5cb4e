# The registries of the trial layer: the tests (MAX, AVE) and the kinds of
# null their critical values and p-values are calibrated at. Critical
# values, power, sample size, p-values, summaries and prints iterate over
# them; a new test is an entry in trial_tests plus its statistic in the
# compiled run loop, a new kind of null an entry in null_kinds plus its
# computation.

# One entry per test, named by its id (the name of its statistic in the
# runs of the compiled code and in every result: `max`, `p_max`,
# `critical_max`, `se_max`):
# label          how prints and messages name it;
# per_combination TRUE for the test whose critical value decides per
#                combination (T_x above it) and whose null runs give the
#                adjusted p-values: the MAX procedure;
# Its values over the whole null come from the generics of
# trial-lf-methods.R, which take the test id.
trial_tests <- list(
  max = list(label = "MAX", per_combination = TRUE),
  ave = list(label = "AVE", per_combination = FALSE)
)

trial_test_ids <- function() names(trial_tests)

trial_test_label <- function(id) trial_tests[[id]]$label

# The id of the test that decides per combination.
combination_test <- function() names(Filter(function(test) test$per_combination, trial_tests))[1L]

# The observed statistic of every test, by test id, from the compiled
# statistics of the observed cells (observed_statistics()).
observed_tests <- function(stats) vapply(trial_test_ids(), function(id) stats[[id]], numeric(1))

# The critical value of every test at level `alpha` from runs under a null.
critical_from_runs <- function(runs, alpha) {
  vapply(trial_test_ids(), function(id) kth_smallest(runs[[id]], alpha), numeric(1))
}

# Per test, the law of its critical value at level `alpha` under resampling
# of the runs (see critical_value_law()).
critical_laws_from_runs <- function(runs, alpha) {
  lapply(stats::setNames(nm = trial_test_ids()), function(id) critical_value_law(runs[[id]], alpha))
}

# One entry per kind of null, named as the argument `null` takes it, the
# default of each stage first:
# stage     the stages it serves: "planning" (critical_values(),
#           trial_power(), trial_sample_size()) and "analysis"
#           (test_trial());
# label     the line every print shows about where the values hold;
# simulate  the null design to simulate, from the design (planning) or the
#           observed trial (analysis), or NULL for a kind computed without
#           null runs;
# critical  function(x, alpha, runs): the critical value of every test
#           (named by test id), given the design (planning) or the observed
#           trial (analysis) and the runs of `simulate` (NULL when it
#           simulates nothing);
# critical_law
#           function(alpha, runs): per test, the law of its critical value
#           under resampling of the runs (critical_laws_from_runs()), from
#           which its Monte Carlo error follows; NULL for a kind whose
#           critical values are exact (no Monte Carlo), which then add no
#           error to the power;
# p_values  (analysis) function(observed, t, runs, trial, adjust): the
#           p-value of every test for the observed statistics and the
#           adjusted p-value ("step-down" or "single-step") of every
#           combination for its min statistic in `t`, and their standard
#           errors `se` and `se_adjusted` (0 for exact values).
null_kinds <- list(
  `least-favourable` = list(
    stage = c("planning", "analysis"),
    label = "Level held over the whole null (least-favourable configuration).",
    simulate = NULL,
    critical = function(x, alpha, runs) least_favourable_critical(x, alpha),
    p_values = function(observed, t, runs, trial, adjust) least_favourable_p_values(trial, observed, t, adjust)),
  design = list(
    stage = "planning",
    label = "Critical values calibrated at the design's null only (null_design()).",
    simulate = function(design) null_design(design),
    critical = function(x, alpha, runs) critical_from_runs(runs, alpha),
    critical_law = function(alpha, runs) critical_laws_from_runs(runs, alpha)),
  fitted = list(
    stage = "analysis",
    label = "p-values calibrated at the null fitted to the data only.",
    simulate = function(observed) fitted_null_design(observed),
    critical = function(x, alpha, runs) critical_from_runs(runs, alpha),
    p_values = function(observed, t, runs, trial, adjust) monte_carlo_p_values(observed, t, runs, adjust))
)

# The line a print shows about where the values hold; for least-favourable
# values of a grid with too many binding patterns to search, that they are
# bounds.
null_label <- function(null, grid = NULL) {
  if (is.null(null)) return("Critical values given by the caller.")
  label <- null_kinds[[null]]$label
  if (identical(null, "least-favourable") && !is.null(grid) && is.null(binding_patterns(grid$dim))) {
    label <- paste(label, "Bounds: the grid has too many binding patterns to search them all.")
  }
  label
}

# Monte Carlo p-values of the tests, and the adjusted p-value of every
# combination against the runs of the combination test: single-step (its T
# against the largest T of every run) or step-down (the j-th largest T
# against the largest T of the combinations from it down, then the running
# largest).
monte_carlo_p_values <- function(observed, t, runs, adjust) {
  p <- vapply(trial_test_ids(), function(id) monte_carlo_p(runs[[id]], observed[[id]]), numeric(1))
  by <- runs[[combination_test()]]
  nsim <- length(by)
  if (adjust == "single-step") {
    adjusted <- vapply(t, function(x) monte_carlo_p(by, x), numeric(1))
  } else {
    ranked <- order(t, decreasing = TRUE)
    largest <- rep(-Inf, nrow(runs$statistic))
    steps <- numeric(length(t))
    for (j in rev(seq_along(ranked))) {
      largest <- pmax(largest, runs$statistic[, ranked[j]])
      steps[j] <- monte_carlo_p(largest, t[ranked[j]])
    }
    adjusted <- numeric(length(t))
    adjusted[ranked] <- cummax(steps)
    adjusted <- stats::setNames(adjusted, names(t))
  }
  list(p = p, adjusted = adjusted, se = p_value_se(p, nsim), se_adjusted = p_value_se(adjusted, nsim))
}

# The simulated runs of every test, by test id, from one run of the compiled
# code (list(max, ave, statistic)).
test_runs <- function(run) run[trial_test_ids()]
