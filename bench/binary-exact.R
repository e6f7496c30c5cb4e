# Side-by-side timing of two builds on the exact binary values and the
# step-down power: each round starts one R process per build, in alternating
# order, and each process computes every workload once, without a warm-up
# (the values are cached for the session, so a second call would time the
# cache). Reports the median times per build, their ratio (after / before),
# and each build's AVE values.
#
#   Rscript bench/binary-exact.R LIB_BEFORE LIB_AFTER [ROUNDS]
#
# Budgets: every AVE value and the critical values of a 3 x 3 at 3000 per
# cell within 10 s; trial_power() with step-down decisions within twice its
# single-step time at 10^5 trials. ROUNDS defaults to 3. Run from the
# package's root folder; it installs bench when it is missing.

args <- commandArgs(trailingOnly = TRUE)

if (identical(args[1], "--child")) {
  suppressPackageStartupMessages(library(vantril))
  unequal <- matrix(40, 3, 3)
  unequal[1, ] <- unequal[, 1] <- 20
  ave <- function(p, n) function() critical_values(binary_design(p, n = n))[["ave"]]
  flat <- matrix(0.3, 3, 3)
  design <- binary_design(alternative3x3$prob, 30)
  workloads <- list(
    ave_3x3_30 = ave(flat, 30), ave_3x3_100 = ave(flat, 100), ave_3x3_300 = ave(flat, 300),
    ave_3x3_1000 = ave(flat, 1000), ave_3x3_40_20 = ave(flat, unequal), ave_2x3_40 = ave(matrix(0.3, 2, 3), 40),
    critical_3x3_3000 = ave(flat, 3000),
    power_single_step = function() {
      set.seed(1)
      trial_power(design, nsim = 1e5, adjust = "single-step")$max
    },
    power_step_down = function() {
      set.seed(1)
      trial_power(design, nsim = 1e5)$max
    }
  )
  for (name in names(workloads)) {
    start <- bench::hires_time()
    value <- workloads[[name]]()
    cat(name, as.numeric(bench::hires_time() - start), format(value, digits = 6), "\n")
  }
  quit(save = "no")
}

source(file.path("bench", "compare-builds.R"))
setup <- build_arguments(args, "bench/binary-exact.R")
if (length(args) < 3L) setup$rounds <- 3L

child <- function(lib) {
  parts <- child_fields(file.path("bench", "binary-exact.R"), lib)
  data.frame(workload = vapply(parts, `[`, "", 1L), seconds = as.numeric(vapply(parts, `[`, "", 2L)),
             value = vapply(parts, `[`, "", 3L))
}

times <- timed_rounds(setup$libs, setup$rounds, child)
wide <- median_ratios(times, "workload")
wide <- wide[match(unique(times$workload), wide$workload), ]
print_ratios(wide, "vantril exact binary values, build comparison", setup$libs, setup$rounds)
values <- unique(times[c("workload", "build", "value")])
print(reshape(values, idvar = "workload", timevar = "build", direction = "wide"), row.names = FALSE)
