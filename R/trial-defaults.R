# The defaults of the trial functions, in one place: the exported signatures
# take them by name, and the internal functions that fill in what a caller
# left out read the same values. Choices are vectors with the default first.

# Simulated trials (and null runs, and runs per pattern of simulated
# least-favourable values) per call.
trial_nsim <- 10000

# The level of the tests.
trial_alpha <- 0.05

# The pairwise statistics of binary outcomes.
binary_statistics <- c("score", "wald")

# How the per-combination decisions are adjusted for multiplicity, in the
# analysis and in the planned power.
adjust_methods <- c("step-down", "single-step")

# How the lower bounds of the margins are set: compatible with the
# step-down decisions, or those of the single-step test.
bound_rules <- c("compatible", "single-step")

# How the analysis of a continuous trial takes its unknown variance ratios:
# their supremum, or the observed standard deviations plugged in.
variance_rules <- c("supremum", "plug-in")

# The analyses of a continuous trial: the rules above for each cell's own
# variance, or the linear model with one residual variance.
analysis_variances <- c(variance_rules, "pooled")

# How a plan of a continuous design takes the variances of the Welch
# analysis: at their supremum over the variance ratios, as its analysis
# will, or at the design's own (known) variances.
welch_planning_variances <- c("supremum", "known")

# The analysis a plan of a continuous design simulates: the Welch statistics
# (their variances taken as welch_planning_variances says), or the pooled
# linear model.
planning_variances <- c(welch_planning_variances, "pooled")

# Runs per pattern of continuous least-favourable values computed where no
# call chooses them (null_level() without simulation, the coverage of the
# bounds).
finite_runs <- 20000L

# The least runs per pattern of the continuous planning values (of a
# design): a Monte Carlo error of their level of at most planning_level_error
# at alpha = 0.05, sqrt(0.05 * 0.95 / runs); and the confidence with which
# they hold the level (each an upper confidence bound of its quantile).
planning_level_error <- 0.0005
planning_runs <- as.integer(ceiling(0.05 * 0.95 / planning_level_error^2))
planning_confidence <- 0.95
