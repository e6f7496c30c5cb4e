# Benchmark of the twelve entry points: time per generator step on the fast
# path (the simulation steps its own copy of the C library's generator state)
# and on the plain path (one rand() call per step), and time per draw with
# R's generator behind the draws (on its fast path: a copy of the
# Mersenne-Twister state), all measured interleaved; the bare cost of a step
# on each path and of R_unif_index(); and vectorised plain-R versions of two
# null distributions for comparison.
#
#   Rscript bench/run.R            full mode (about a minute)
#   Rscript bench/run.R --short    short mode (under a minute)
#
# Run from the package's root folder; it installs bench when it is missing.
# The package is loaded from the library path (R_LIBS / .libPaths()).

args <- commandArgs(trailingOnly = TRUE)
short <- "--short" %in% args
rounds <- if (short) 3L else 15L
bare_steps <- if (short) 1e7 else 1e8

source(file.path("tools", "setup.R"))
install_missing("bench")
suppressPackageStartupMessages({
  library(bench)
  invisible(loadNamespace("vantril"))
})
source(file.path("bench", "workloads.R"))

status <- vcall("vantril_fast_status")
on_path <- function(fast, call, generator = "C") {
  vcall("vantril_fast_path", fast)
  vcall("vantril_generator", generator)
  on.exit({
    vcall("vantril_fast_path", TRUE)
    vcall("vantril_generator", "C")
  })
  call()
}
# With R's generator every step is a draw.
steps_of <- function(call, generator = "C") {
  before <- vcall("vantril_steps")
  on_path(TRUE, call, generator)
  vcall("vantril_steps") - before
}

# ------------------------------------------- plain-R null distributions ---

# Extremes of the statistics of each run (columns of `stats`), with the
# package's start values and NaN skipped.
run_extremes <- function(stats) {
  stats[is.nan(stats)] <- NA
  list(mini = pmin(8000, apply(stats, 1, min, na.rm = TRUE)),
       maxi = pmax(-100000, apply(stats, 1, max, na.rm = TRUE)))
}

# Two factors, binary outcomes: one binomial count per cell and run, each
# combination against both components at the mean of their probabilities.
r_kritbinomial2 <- function(p, n, a, b, runs) {
  at <- function(i, j) j + i * (b + 1) + 1
  prop <- function(size, prob) stats::rbinom(runs, size, prob) / size
  stats <- NULL
  for (i in seq_len(a)) for (j in seq_len(b)) for (comp in list(at(i, 0), at(0, j))) {
    x <- at(i, j)
    q <- (p[x] + p[comp]) / 2
    px <- prop(n[x], q)
    pc <- prop(n[comp], q)
    stats <- cbind(stats, (px - pc) / sqrt(px * (1 - px) / n[x] + pc * (1 - pc) / n[comp]))
  }
  suppressWarnings(run_extremes(stats))
}

# Two factors, continuous outcomes: every cell resampled with sample() for
# all runs at once, every cell against the cells with one level set to 0.
r_kritstudent2 <- function(x, n, a, b, runs) {
  starts <- cumsum(c(0, n))
  m <- v <- matrix(0, runs, length(n))
  for (q in seq_along(n)) {
    values <- x[starts[q] + seq_len(n[q])]
    s <- matrix(values[sample.int(n[q], n[q] * runs, replace = TRUE)], n[q])
    m[, q] <- colMeans(s)
    v[, q] <- colSums((s - rep(m[, q], each = n[q]))^2) / (n[q] - 1)
  }
  at <- function(i, j) j + i * (b + 1) + 1
  stats <- NULL
  for (i in 0:a) for (j in 0:b) for (comp in c(at(i, 0), at(0, j))) {
    x <- at(i, j)
    stats <- cbind(stats, (m[, x] - m[, comp]) / sqrt(v[, x] / n[x] + v[, comp] / n[comp]))
  }
  suppressWarnings(run_extremes(stats))
}

plain_r <- list(
  kritbinomial2 = function() r_kritbinomial2(b2$p, b2$n, 3L, 3L, runs),
  kritstudent2 = function() r_kritstudent2(c2$x, c2$n, 3L, 3L, runs)
)

# ------------------------------------------------------------ timing ---

# Medians over `rounds` rounds, each timing every expression once in turn.
interleaved <- function(calls) {
  times <- replicate(rounds, {
    m <- bench::mark(exprs = lapply(calls, function(f) as.call(list(f))), iterations = 1L, check = FALSE,
                     memory = FALSE, filter_gc = FALSE)
    as.numeric(unlist(m$time))
  })
  setNames(apply(matrix(times, nrow = length(calls)), 1, median), names(calls))
}

# Memory R allocates during one call (the result vectors).
allocated <- function(call) as.numeric(bench::mark(call(), iterations = 1L, check = FALSE)$mem_alloc)

invisible(vcall("vantril_srand", 1))
set.seed(1)
advance <- function(steps) function() vcall("vantril_advance", steps)
# R_unif_index() is slow; it makes a tenth of the steps.
bare <- interleaved(list(fast = function() on_path(TRUE, advance(bare_steps)),
                         plain = function() on_path(FALSE, advance(bare_steps)),
                         rgen = function() on_path(TRUE, advance(bare_steps), "R"),
                         rgen_plain = function() on_path(FALSE, advance(bare_steps / 10), "R")))
bare_ns <- bare * 1e9 / c(bare_steps, bare_steps, bare_steps, bare_steps / 10)

rows <- lapply(names(workloads), function(name) {
  call <- workloads[[name]]
  steps <- steps_of(call)
  draws <- steps_of(call, "R")
  calls <- list(fast = function() on_path(TRUE, call), plain = function() on_path(FALSE, call),
                rgen = function() on_path(TRUE, call, "R"))
  if (!is.null(plain_r[[name]])) calls$r <- plain_r[[name]]
  t <- interleaved(calls)
  data.frame(entry = name, steps = steps, fast_ns = t[["fast"]] * 1e9 / steps,
             plain_ns = t[["plain"]] * 1e9 / steps,
             fast_draw_ns = t[["fast"]] * 1e9 / draws, rgen_draw_ns = t[["rgen"]] * 1e9 / draws,
             fast_ms = t[["fast"]] * 1e3,
             plain_r_ms = if ("r" %in% names(t)) t[["r"]] * 1e3 else NA,
             alloc_kb = allocated(call) / 1024)
})
res <- do.call(rbind, rows)
res$speedup <- res$plain_ns / res$fast_ns
res$vs_bare_step <- res$fast_ns / bare_ns[["fast"]]
res$vs_bare_rand <- res$fast_ns / bare_ns[["plain"]]
res$r_over_fast <- res$plain_r_ms / res$fast_ms
res$rgen_over_fast <- res$rgen_draw_ns / res$fast_draw_ns

cat(sprintf("vantril benchmark, %s mode, %d runs per call, %d interleaved rounds, %s\n",
            if (short) "short" else "full", runs, rounds, format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")))
cat(sprintf("fast path available: %s\n", status[["available"]]))
cat(sprintf("bare step: fast %.2f ns, plain rand() %.2f ns (ratio %.2f)\n",
            bare_ns[["fast"]], bare_ns[["plain"]], bare_ns[["plain"]] / bare_ns[["fast"]]))
cat(sprintf("bare draw from R's generator: fast %.2f ns (%.2f x the fast C step), R_unif_index() %.2f ns\n\n",
            bare_ns[["rgen"]], bare_ns[["rgen"]] / bare_ns[["fast"]], bare_ns[["rgen_plain"]]))
shown <- res
num <- vapply(shown, is.numeric, TRUE)
shown[num] <- lapply(shown[num], function(v) signif(v, 3))
shown$steps <- format(res$steps, big.mark = ",")
print(shown[setdiff(names(shown), c("fast_draw_ns", "rgen_draw_ns", "rgen_over_fast"))], row.names = FALSE)
cat("\nR's generator behind the draws, per draw, against the fast C path:\n")
print(shown[c("entry", "fast_draw_ns", "rgen_draw_ns", "rgen_over_fast")], row.names = FALSE)
binary <- !grepl("student", res$entry)
cat(sprintf(paste0("\nbinary: fast path %.1f-%.1fx faster per step than plain, %.2f-%.2fx the bare fast step\n",
                   "continuous: fast path %.1f-%.1fx faster per step than plain\n",
                   "plain R over the package: kritbinomial2 %.1fx, kritstudent2 %.1fx\n"),
            min(res$speedup[binary]), max(res$speedup[binary]),
            min(res$vs_bare_step[binary]), max(res$vs_bare_step[binary]),
            min(res$speedup[!binary]), max(res$speedup[!binary]),
            res$r_over_fast[res$entry == "kritbinomial2"], res$r_over_fast[res$entry == "kritstudent2"]))
cat(sprintf("R's generator: %.2f-%.2fx the fast C path per draw (binary %.2f-%.2fx, continuous %.2f-%.2fx)\n",
            min(res$rgen_over_fast), max(res$rgen_over_fast), min(res$rgen_over_fast[binary]),
            max(res$rgen_over_fast[binary]), min(res$rgen_over_fast[!binary]), max(res$rgen_over_fast[!binary])))
cat("\nfast_ns, plain_ns: time per generator step; speedup = plain_ns / fast_ns;\n",
    "vs_bare_step, vs_bare_rand: fast_ns over the bare step of the fast path and of rand();\n",
    "plain_r_ms: the vectorised plain-R version of the same null distribution;\n",
    "fast_draw_ns, rgen_draw_ns: time per draw (an accepted grid index) on the fast C path and with\n",
    "R's generator (fast path); rgen_over_fast = rgen_draw_ns / fast_draw_ns;\n",
    "alloc_kb: memory R allocates in one call (the result vectors).\n", sep = "")
