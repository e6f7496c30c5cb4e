# Benchmark of progress reporting: a 2 x 2 binary power curve (sizes 20, 40
# and 60, 10^6 runs per size and as many null runs) in this session without
# progress and with a progressr text bar, side by side in one run.
#
#   Rscript bench/progress.R                  (about a minute)
#   Rscript bench/progress.R --rounds 5 --nsim 1e5
#
# Run from the package's root folder. The package is loaded from the library
# path (R_LIBS / .libPaths()). Each round times the call once without
# progress and once inside progressr::with_progress() with the text bar of
# progressr::handlers("txtprogressbar") (its output, on stderr, sent to a
# temporary file), in alternating order; the table gives the median over
# the rounds and the ratio with / without.

source(file.path("tools", "setup.R"))
install_missing(c("bench", "progressr"))
suppressPackageStartupMessages(library(vantril))

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  i <- match(name, args)
  if (is.na(i)) default else as.numeric(args[i + 1L])
}
rounds <- option("--rounds", 3)
nsim <- option("--nsim", 1e6)

design <- binary_design(matrix(c(0.2, 0.3, 0.3, 0.45), 2), n = 20)
sizes <- c(20, 40, 60)
study <- function() {
  set.seed(2026)
  trial_power(design, n = sizes, nsim = nsim)
}
# The text bar as a user sets it up (progressr::handlers() and
# with_progress()); it draws on stderr, which is sent to a file meanwhile.
options(progressr.enable = TRUE)
progressr::handlers("txtprogressbar")
bar_file <- file(tempfile(), open = "wt")
with_bar <- function() {
  sink(bar_file, type = "message")
  on.exit(sink(type = "message"))
  progressr::with_progress(study())
}

reference <- study()
if (!identical(with_bar(), reference)) stop("the result with a progress bar differs")
times <- list(without = numeric(), with_bar = numeric())
for (round in seq_len(rounds)) {
  order <- if (round %% 2L) c("without", "with_bar") else c("with_bar", "without")
  for (setting in order) {
    call <- if (setting == "without") study else with_bar
    timing <- bench::mark(call(), iterations = 1, check = FALSE, filter_gc = FALSE, memory = FALSE)
    times[[setting]] <- c(times[[setting]], as.numeric(unlist(timing$time)))
  }
}

cat(sprintf("%s, R %s, progressr %s, %d cores, load average %s\n",
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), getRversion(), packageVersion("progressr"),
            parallel::detectCores(), paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
cat(sprintf("2 x 2 binary power curve, sizes %s, %s runs per size and per null; %d rounds; chunks of %d runs\n",
            paste(sizes, collapse = ", "), format(nsim, big.mark = ",", scientific = FALSE), rounds,
            getOption("vantril.chunk_size", 10000L)))
median_s <- vapply(times, median, numeric(1))
print(data.frame(setting = c("no progress", "progressr text bar"), median_s = round(median_s, 3),
                 ratio = round(median_s / median_s[["without"]], 3), row.names = NULL), row.names = FALSE)
