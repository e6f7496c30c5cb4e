# The registries of the trial layer, as data: the tests (MAX, AVE) and the
# kinds of null their critical values and p-values are calibrated at.
# Critical values, power, sample size, p-values, summaries and prints
# iterate over them; a new test is an entry in trial_tests plus its
# statistic in the compiled run loop, a new kind of null an entry in
# null_kinds plus the function it names. Functions are named, not held, so
# that they are looked up when a kind is resolved (null_kind()), not when
# this file is loaded.

# One entry per test, named by its id (the name of its statistic in the
# runs of the compiled code and in every result: `max`, `p_max`,
# `critical_max`, `se_max`):
# label          how prints and messages name it;
# per_combination TRUE for the test whose critical value decides per
#                combination (T_x above it) and whose null runs give the
#                adjusted p-values: the MAX procedure.
# Its values over the whole null come from the generics of
# trial-null-interface.R, which take the test id.
trial_tests <- list(
  max = list(label = "MAX", per_combination = TRUE),
  ave = list(label = "AVE", per_combination = FALSE)
)

trial_test_ids <- function() names(trial_tests)

trial_test_label <- function(id) trial_tests[[id]]$label

# The id of the test that decides per combination.
combination_test <- function() names(Filter(function(test) test$per_combination, trial_tests))[1L]

# One entry per kind of null, named as the argument `null` takes it, the
# default of each stage first:
# stage            the stages it serves: "planning" (critical_values(),
#                  trial_power(), trial_sample_size()) and "analysis"
#                  (test_trial());
# label            the line every print shows about where the values hold;
# simulate         the name of the function that gives the null design to
#                  simulate, from the design (planning) or the observed
#                  trial (analysis): its runs give critical values and
#                  p-values by the Monte Carlo rules (trial-monte-carlo.R);
# least_favourable for a kind computed without null runs instead, the name
#                  of the function that gives its least-favourable null (an
#                  lf object, trial-null-interface.R) of a design or an observed
#                  trial.
null_kinds <- list(
  `least-favourable` = list(
    stage = c("planning", "analysis"),
    label = "Level held over the whole null at these numbers of patients (least-favourable configuration).",
    least_favourable = "finite_least_favourable"),
  limit = list(
    stage = c("planning", "analysis"),
    label = "Normal-limit values: the level is held only as every cell grows; null_level() gives it at these sizes.",
    least_favourable = "limit_least_favourable"),
  design = list(
    stage = "planning",
    label = "Critical values calibrated at the design's null only (null_design()).",
    simulate = "null_design"),
  fitted = list(
    stage = "analysis",
    label = "p-values calibrated at the null fitted to the data only.",
    simulate = "fitted_null_design")
)

# The kinds of null of a stage ("planning" or "analysis"), the default first.
stage_null_kinds <- function(stage) names(Filter(function(kind) stage %in% kind$stage, null_kinds))
