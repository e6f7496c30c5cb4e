# Budgets of the planning calls: trial_sample_size() on five searches and
# trial_power() with the step-down decisions, each beside its budget, two
# builds measured side by side in one run (one process per build and round,
# in alternating order), with the answer each build gives.
#
#   Rscript bench/planning.R LIB_BEFORE LIB_AFTER [ROUNDS] [WORKLOAD ...]
#
# LIB_BEFORE and LIB_AFTER are libraries that each hold an installed vantril
# (give the same library twice to time one build); ROUNDS defaults to 1 (an
# old build may take minutes per search); the workload names, by default all
# of them, pick some. Run from the package's root folder; it installs bench
# and future when they are missing. Every workload runs once per process
# after a short search that compiles the package's functions, timed by
# bench::mark() (one iteration, memory not profiled); the workloads share
# the process, so a later one may find values of an earlier one's sizes
# kept for the session (the 5 x 5 designs with and without workers do).

args <- commandArgs(trailingOnly = TRUE)

# The 4 x 4 design: each factor adds 0.05 per level, a combination 0.05 more
# per level of its weaker factor.
grid4x4 <- outer(0:3, 0:3, function(i, j) 0.2 + 0.05 * (i + j) + 0.05 * (i > 0 & j > 0) * pmin(i, j))
# The 3 x 3 x 2 design with small effects: 0.02 per level of each factor, a
# combination of all three 0.038 more (about 900 patients per cell).
small3x3x2 <- array(0, c(3, 3, 2))
for (i in 1:3) for (j in 1:3) for (k in 1:2) {
  small3x3x2[i, j, k] <- 0.3 + 0.02 * (i + j + k - 3) + 0.038 * (i > 1 && j > 1 && k > 1)
}
# The 3 x 3 whose AVE power needs a few hundred patients per cell.
ave3x3 <- matrix(c(0.2, 0.3, 0.4, 0.3, 0.38, 0.48, 0.35, 0.43, 0.5), 3)
grid5x5 <- outer(0:4, 0:4, function(i, j) 0.2 + 0.03 * (i + j) + 0.02 * (i > 0 & j > 0))

workloads <- list(
  readme = list(budget = 3, run = function() {
    trial_sample_size(binary_design(vantril::alternative3x3$prob, n = 10), power = 0.8)
  }),
  combination = list(budget = 5, run = function() {
    trial_sample_size(binary_design(vantril::alternative3x3$prob, n = 10), power = 0.8, combination = "2:2")
  }),
  grid4x4 = list(budget = 15, run = function() trial_sample_size(binary_design(grid4x4, n = 30), power = 0.8)),
  small3x3x2 = list(budget = 30, run = function() trial_sample_size(binary_design(small3x3x2, n = 30), power = 0.8)),
  ave = list(budget = 30, run = function() trial_sample_size(binary_design(ave3x3, n = 30), power = 0.8, test = "ave")),
  # both with the session's values of the design's sizes computed before
  # (critical_values()), so that the two differ by the decisions alone
  power_single = list(budget = NA, warm = function() critical_values(binary_design(vantril::alternative3x3$prob, 30)),
                      run = function() {
    trial_power(binary_design(vantril::alternative3x3$prob, n = 30), nsim = 1e5, adjust = "single-step")
  }),
  power_step_down = list(budget = NA, warm = function() critical_values(binary_design(vantril::alternative3x3$prob, 30)),
                         run = function() trial_power(binary_design(vantril::alternative3x3$prob, n = 30), nsim = 1e5)),
  power5x5 = list(budget = 10, run = function() trial_power(binary_design(grid5x5, n = 300))),
  power5x5_workers = list(budget = 10, workers = 2L, run = function() trial_power(binary_design(grid5x5, n = 300)))
)

# What a result answers: the sample size, or the MAX power and the
# per-combination power of a power call.
answer <- function(x) {
  if (inherits(x, "vantril_sample_size")) return(sprintf("n=%s;tried=%d", x$n, nrow(x$curve)))
  sprintf("max=%.4f;combinations=%s", x$max, paste(sprintf("%.4f", x$combination), collapse = ","))
}

if (identical(args[1], "--child")) {
  suppressPackageStartupMessages(library(vantril))
  chosen <- args[-1L]
  invisible(trial_sample_size(binary_design(matrix(c(0.2, 0.3, 0.3, 0.5), 2), n = 10), nsim = 200, range = c(5, 40)))
  for (name in chosen) {
    w <- workloads[[name]]
    if (!is.null(w$workers)) {
      future::plan(future::multisession, workers = w$workers)
      invisible(trial_power(binary_design(matrix(0.3, 2, 2), n = 10), nsim = 1000))
    }
    if (!is.null(w$warm)) invisible(w$warm())
    set.seed(1)
    result <- NULL
    timing <- bench::mark(result <- w$run(), iterations = 1L, check = FALSE, memory = FALSE)
    if (!is.null(w$workers)) future::plan(future::sequential)
    cat(name, as.numeric(timing$median), answer(result), "\n")
  }
  quit(save = "no")
}

source(file.path("bench", "compare-builds.R"))
setup <- build_arguments(args[1:min(3L, length(args))], "bench/planning.R")
source(file.path("tools", "setup.R"))
install_missing("future")
chosen <- if (length(args) > 3L) args[-(1:3)] else names(workloads)

child <- function(lib) {
  lines <- system2(file.path(R.home("bin"), "Rscript"), c(file.path("bench", "planning.R"), "--child", chosen),
                   env = paste0("R_LIBS=", lib), stdout = TRUE)
  parts <- strsplit(trimws(lines), " ")
  data.frame(workload = vapply(parts, `[`, "", 1L), seconds = as.numeric(vapply(parts, `[`, "", 2L)),
             answer = vapply(parts, `[`, "", 3L))
}

times <- timed_rounds(setup$libs, setup$rounds, child)
wide <- median_ratios(times, "workload")
wide <- wide[match(chosen, wide$workload), ]
wide$budget_s <- vapply(chosen, function(name) workloads[[name]]$budget, numeric(1))
wide$within <- ifelse(is.na(wide$budget_s), "", ifelse(wide$after <= wide$budget_s, "yes", "NO"))
print_ratios(wide, "vantril planning budgets", setup$libs, setup$rounds)
step <- wide$after[wide$workload == "power_step_down"] / wide$after[wide$workload == "power_single"]
if (length(step)) cat(sprintf("\nstep-down over single-step, after: %.2f (budget 2)\n", step))
cat("\nAnswers (last round):\n")
last <- times[!duplicated(times[c("workload", "build")], fromLast = TRUE), c("workload", "build", "answer")]
print(last[order(match(last$workload, chosen), last$build), ], row.names = FALSE)
