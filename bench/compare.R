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

source(file.path("tools", "setup.R"))
install_missing("bench")
if (length(args) < 2L) stop("usage: Rscript bench/compare.R LIB_BEFORE LIB_AFTER [ROUNDS]")
libs <- c(before = normalizePath(args[1]), after = normalizePath(args[2]))
rounds <- if (length(args) >= 3L) as.integer(args[3]) else 15L

child <- function(lib) {
  lines <- system2(file.path(R.home("bin"), "Rscript"), c(file.path("bench", "compare.R"), "--child"),
                   env = paste0("R_LIBS=", lib), stdout = TRUE)
  parts <- strsplit(trimws(lines), " ")
  data.frame(entry = vapply(parts, `[`, "", 1L), path = vapply(parts, `[`, "", 2L),
             seconds = as.numeric(vapply(parts, `[`, "", 3L)))
}

times <- do.call(rbind, lapply(seq_len(rounds), function(r) {
  order <- if (r %% 2L) c("before", "after") else c("after", "before")
  do.call(rbind, lapply(order, function(build) cbind(child(libs[[build]]), build = build)))
}))

med <- aggregate(seconds ~ entry + path + build, times, median)
wide <- reshape(med, idvar = c("entry", "path"), timevar = "build", direction = "wide")
names(wide) <- sub("seconds\\.", "", names(wide))
wide <- wide[order(wide$path, match(wide$entry, unique(times$entry))), c("entry", "path", "before", "after")]
wide$ratio <- wide$after / wide$before
cat(sprintf("vantril build comparison, %d rounds, one process per build and round, %s\n", rounds,
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")))
cat(sprintf("before: %s\nafter:  %s\n\n", libs[["before"]], libs[["after"]]))
shown <- wide
shown$before <- sprintf("%.1f", 1e3 * wide$before)
shown$after <- sprintf("%.1f", 1e3 * wide$after)
shown$ratio <- sprintf("%.3f", wide$ratio)
names(shown)[3:4] <- c("before_ms", "after_ms")
print(shown, row.names = FALSE)
for (p in unique(wide$path)) {
  r <- wide$ratio[wide$path == p]
  cat(sprintf("%s path: ratio after / before %.3f to %.3f, geometric mean %.3f\n", p, min(r), max(r),
              exp(mean(log(r)))))
}
