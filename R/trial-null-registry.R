# The registries of the trial layer, as data: the tests (MAX, AVE) and the
# kinds of null their critical values and p-values are calibrated at.
# Critical values, power, sample size, p-values, summaries and prints
# iterate over them; a new test is an entry in trial_tests, its statistic in
# the compiled run loop and its entry in the test table of each calibration
# class; a new kind of null an entry in null_kinds with the constructor of
# its calibration.

# One entry per test, named by its id (the name of its statistic in the
# runs of the compiled code and in every result: `max`, `p_max`,
# `critical_max`, `se_max`):
# label          how prints and messages name it;
# per_combination TRUE for the test whose critical value decides per
#                combination (T_x above it) and whose null runs give the
#                adjusted p-values: the MAX procedure.
# Its values over the whole null come from the test tables of the
# calibration classes (trial-null-interface.R), which take the test id.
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
# stage        the stages it serves: "planning" (critical_values(),
#              trial_power(), trial_sample_size()) and "analysis"
#              (test_trial());
# label        the line every print shows about where the values hold;
# null_design  for a kind calibrated by null runs, the function that gives
#              the null design to simulate from the design (planning) or the
#              observed trial (analysis); absent for a kind computed
#              without null runs;
# calibrate    the constructor of its calibration object
#              (trial-null-interface.R), function(x, nsim, variance, runs)
#              for a design or an observed trial `x`, the runs per pattern
#              `nsim` of simulated least-favourable values, the analysis's
#              `variance` rule and the `runs` of its null design.
# The functions call the constructors by name, so that this file does not
# depend on the order the package's files are loaded in.
null_kinds <- list(
  `least-favourable` = list(
    stage = c("planning", "analysis"),
    label = "Level held over the whole null at these numbers of patients (least-favourable configuration).",
    calibrate = function(x, nsim, variance, runs) finite_least_favourable(x, nsim, variance)),
  limit = list(
    stage = c("planning", "analysis"),
    label = "Normal-limit values: the level is held only as every cell grows; null_level() gives it at these sizes.",
    calibrate = function(x, nsim, variance, runs) limit_least_favourable(x)),
  design = list(
    stage = "planning",
    label = "Critical values calibrated at the design's null only (null_design()).",
    null_design = function(x) null_design(x),
    calibrate = function(x, nsim, variance, runs) runs_calibration(runs)),
  fitted = list(
    stage = "analysis",
    label = "p-values calibrated at the null fitted to the data only.",
    null_design = function(x) fitted_null_design(x),
    calibrate = function(x, nsim, variance, runs) runs_calibration(runs))
)

# The kinds of null of a stage ("planning" or "analysis"), the default first.
stage_null_kinds <- function(stage) names(Filter(function(kind) stage %in% kind$stage, null_kinds))

# The choices of the argument `null` of the planning and the analysis
# functions.
planning_nulls <- stage_null_kinds("planning")
analysis_nulls <- stage_null_kinds("analysis")
