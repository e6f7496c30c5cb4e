# Side-by-side timing of two builds of the package, for a change that must
# not slow the simulations down: each round starts one R process per build,
# in alternating order, and each process times every workload of the twelve
# once on the fast and once on the plain path, and the trial simulations of
# bench/trial.R once. Reports the median times per build and their ratio
# (after / before).
#
#   Rscript bench/compare.R LIB_BEFORE LIB_AFTER [ROUNDS]
#
# LIB_BEFORE and LIB_AFTER are libraries that each hold an installed vantril;
# ROUNDS defaults to 15. Run from the package's root folder; it installs
# bench when it is missing.

args <- commandArgs(trailingOnly = TRUE)

if (identical(args[1], "--child")) {
  # One process, one build: the times of the workloads in seconds.
  invisible(loadNamespace("vantril"))
  source(file.path("bench", "workloads.R"))
  invisible(vcall("vantril_srand", 1))
  time_of <- function(fast, call) {
    vcall("vantril_fast_path", fast)
    on.exit(vcall("vantril_fast_path", TRUE))
    start <- bench::hires_time()
    call()
    as.numeric(bench::hires_time() - start)
  }
  for (name in names(workloads)) {
    cat(name, "fast", time_of(TRUE, workloads[[name]]), "\n")
    cat(name, "plain", time_of(FALSE, workloads[[name]]), "\n")
  }
  # The trial runs have their own generator: one path. A short call first
  # compiles the R functions on the way, which every build does once.
  for (d in trial_designs) vantril::simulate_trials(d, 10)
  for (name in names(trial_workloads)) {
    set.seed(1)
    cat(name, "trial", time_of(TRUE, trial_workloads[[name]]), "\n")
  }
  quit(save = "no")
}

source(file.path("bench", "compare-builds.R"))
setup <- build_arguments(args, "bench/compare.R")

child <- function(lib) {
  parts <- child_fields(file.path("bench", "compare.R"), lib)
  data.frame(entry = vapply(parts, `[`, "", 1L), path = vapply(parts, `[`, "", 2L),
             seconds = as.numeric(vapply(parts, `[`, "", 3L)))
}

times <- timed_rounds(setup$libs, setup$rounds, child)
wide <- median_ratios(times, c("entry", "path"))
wide <- wide[order(wide$path, match(wide$entry, unique(times$entry))), ]
print_ratios(wide, "vantril build comparison", setup$libs, setup$rounds)
for (p in unique(wide$path)) {
  r <- wide$ratio[wide$path == p]
  cat(sprintf("%s path: ratio after / before %.3f to %.3f, geometric mean %.3f\n", p, min(r), max(r),
              exp(mean(log(r)))))
}
