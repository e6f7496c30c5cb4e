# Side-by-side timing of two builds of the package on the trial functions,
# for a change of the R layer that must not slow them down: each round
# starts one R process per build, in alternating order, and each process
# times every workload once after a first call that warms it up (small run
# counts, where the R side weighs most, and larger ones, where the runs do). Reports the median times per build
# and their ratio (after / before).
#
#   Rscript bench/compare-trial.R LIB_BEFORE LIB_AFTER [ROUNDS]
#
# LIB_BEFORE and LIB_AFTER are libraries that each hold an installed vantril;
# ROUNDS defaults to 15. Run from the package's root folder; it installs
# bench when it is missing.

args <- commandArgs(trailingOnly = TRUE)

if (identical(args[1], "--child")) {
  suppressPackageStartupMessages(library(vantril))
  p <- alternative3x3$prob
  binary <- binary_design(p, 30)
  normal <- continuous_design(mean = array(c(0, 1, 1, 1.5, 1, 1.5, 1.5, 2.5), c(2, 2, 2)), sd = 2, n = 40)
  workloads <- list(
    design = function() for (i in 1:50) binary_design(p, 30),
    power_curve_small = function() trial_power(binary, n = c(20, 40), nsim = 200),
    power_curve = function() trial_power(binary, n = c(20, 40, 60), nsim = 20000),
    critical_normal = function() critical_values(normal, nsim = 20000),
    sample_size = function() trial_sample_size(binary, nsim = 500, range = c(10, 200)),
    analysis = function() test_trial(trial3x3, nsim = 2000),
    analysis_continuous = function() test_trial(scores3x3, nsim = 2000)
  )
  # One call of each first, so that the times leave out loading and
  # compiling the package's functions on their first use.
  for (w in workloads) w()
  set.seed(1)
  for (name in names(workloads)) {
    start <- bench::hires_time()
    workloads[[name]]()
    cat(name, as.numeric(bench::hires_time() - start), "\n")
  }
  quit(save = "no")
}

source(file.path("bench", "compare-builds.R"))
setup <- build_arguments(args, "bench/compare-trial.R")

child <- function(lib) {
  parts <- child_fields(file.path("bench", "compare-trial.R"), lib)
  data.frame(workload = vapply(parts, `[`, "", 1L), seconds = as.numeric(vapply(parts, `[`, "", 2L)))
}

times <- timed_rounds(setup$libs, setup$rounds, child)
wide <- median_ratios(times, "workload")
wide <- wide[match(unique(times$workload), wide$workload), ]
print_ratios(wide, "vantril trial functions, build comparison", setup$libs, setup$rounds)
cat(sprintf("ratio after / before %.3f to %.3f, geometric mean %.3f\n", min(wide$ratio), max(wide$ratio),
            exp(mean(log(wide$ratio)))))
