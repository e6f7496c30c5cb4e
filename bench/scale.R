# Benchmark of parallel runs: a power curve of a 3 x 3 binary design (5
# sizes, 10^5 runs each, and as many null runs for the critical values) on
# 1, 2, 4 and 8 workers of future's multisession plan and in this session
# without a plan, measured side by side in one run; and the same for a power
# curve of a resampled design, whose runs cost more than the values they
# send back.
#
#   Rscript bench/scale.R            (about three minutes)
#   Rscript bench/scale.R --rounds 5
#
# Run from the package's root folder. The package is loaded from the library
# path (R_LIBS / .libPaths()), which the workers inherit. Each round times
# every setting in turn (the workers started and warmed up beforehand, so the
# time is that of the study, not of starting R sessions); the table gives
# the median over all rounds. Speed-up is against one multisession worker
# (which future runs in this session, as it does any one-worker plan),
# efficiency is speed-up / workers; `vs_session` is the speed-up against the
# same study run in this session without futures. The cores of the machine
# and its load average are printed with the tables: other jobs on the
# machine lower the figures.

source(file.path("tools", "setup.R"))
install_missing(c("bench", "future", "future.apply"))
suppressPackageStartupMessages({
  library(vantril)
  library(future)
})

args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(i <- match("--rounds", args)) && !is.na(i)) as.integer(args[i + 1L]) else 3L
per_round <- 3L
workers <- c(1L, 2L, 4L, 8L)

prob <- matrix(c(0.20, 0.30, 0.35,
                 0.30, 0.40, 0.45,
                 0.35, 0.45, 0.50), 3, byrow = TRUE)
# The study of the issue, and one whose runs cost more than the values they
# return: resampled cells, drawn one patient at a time.
studies <- list(
  binary = list(title = "3 x 3 binary, sizes 25, 50, 100, 200, 400, 10^5 runs per size and per null",
                run = function() trial_power(binary_design(prob, n = 50), n = c(25, 50, 100, 200, 400), nsim = 1e5)),
  resampled = list(title = "3 x 3 resampled from scores3x3, sizes 50, 100, 200, 400, 800, 2 x 10^4 runs per size and per null",
                   run = function() trial_power(continuous_design(data = scores3x3, n = 50), n = c(50, 100, 200, 400, 800),
                                                nsim = 2e4)))
study <- function(which) {
  set.seed(2026)
  studies[[which]]$run()
}

settings <- c("session", paste0("multisession_", workers))
use_setting <- function(setting) {
  if (setting == "session") {
    plan(sequential)
  } else {
    plan(multisession, workers = as.integer(sub(".*_", "", setting)))
  }
}

reference <- list()
times <- list()
for (round in seq_len(rounds)) {
  for (setting in settings) {
    use_setting(setting)
    for (which in names(studies)) {
      result <- study(which)  # warm-up: starts the workers and loads the package in them
      if (is.null(reference[[which]])) reference[[which]] <- result
      if (!identical(result, reference[[which]])) stop(which, ": setting ", setting, " gave a different result")
      timing <- bench::mark(study(which), iterations = per_round, check = FALSE, filter_gc = FALSE, memory = FALSE)
      key <- paste(which, setting)
      times[[key]] <- c(times[[key]], as.numeric(unlist(timing$time)))
    }
  }
}
plan(sequential)

cat(sprintf("%s, R %s, %d cores (parallel::detectCores()), load average at the end %s\n",
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), getRversion(), parallel::detectCores(),
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
cat(sprintf("%d rounds x %d calls per setting; chunks of %d runs; every setting gave identical results\n", rounds,
            per_round, getOption("vantril.chunk_size", 10000L)))
for (which in names(studies)) {
  median_s <- vapply(settings, function(s) median(times[[paste(which, s)]]), numeric(1))
  one <- median_s[["multisession_1"]]
  table <- data.frame(setting = settings, workers = c(NA, workers), median_s = round(median_s, 3),
                      speedup = c(NA, round(one / median_s[-1], 2)),
                      efficiency = c(NA, round(one / median_s[-1] / workers, 2)),
                      vs_session = round(median_s[["session"]] / median_s, 2), row.names = NULL)
  cat(sprintf("\n%s: %s\n", which, studies[[which]]$title))
  print(table, row.names = FALSE)
}

# ---------------------------------------------------- progress when off ---
# The binary study's runs in this session, one chunk per 10^4 runs (the
# default) and per 10^3 runs (ten times as many progress signals): without
# progressr loaded; loaded but disabled (option progressr.enable FALSE, its
# default outside interactive sessions); enabled with no handler listening.
# Rounds interleave the three states, unloading progressr in between.
install_missing("progressr")
progress_states <- c("not_loaded", "disabled", "no_handler")
enter_state <- function(state) {
  if (state == "not_loaded") {
    if (isNamespaceLoaded("progressr")) unloadNamespace("progressr")
  } else {
    loadNamespace("progressr")
    options(progressr.enable = state == "no_handler")
  }
}
progress_times <- list()
for (round in seq_len(rounds)) {
  for (chunk in c(10000L, 1000L)) {
    options(vantril.chunk_size = chunk)
    for (state in progress_states) {
      enter_state(state)
      study("binary")
      timing <- bench::mark(study("binary"), iterations = per_round, check = FALSE, filter_gc = FALSE, memory = FALSE)
      key <- paste(chunk, state)
      progress_times[[key]] <- c(progress_times[[key]], as.numeric(unlist(timing$time)))
    }
  }
}
options(vantril.chunk_size = NULL)
cat("\nprogress off: binary study in this session, median seconds (ratio to progressr not loaded)\n")
progress_table <- do.call(rbind, lapply(c(10000L, 1000L), function(chunk) {
  m <- vapply(progress_states, function(s) median(progress_times[[paste(chunk, s)]]), numeric(1))
  data.frame(chunk_size = chunk, t(sprintf("%.3f (%.3f)", m, m / m[["not_loaded"]])), check.names = FALSE)
}))
names(progress_table)[-1] <- progress_states
print(progress_table, row.names = FALSE)
