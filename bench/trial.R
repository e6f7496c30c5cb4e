# Benchmark of the trial simulations: simulate_trials() against what a
# capable R user would write for the same model (all runs at once: rbinom,
# rnorm, rchisq and sample over matrices, then vectorised statistics),
# measured side by side in one run, and the cost of a binary run at 20, 2,000
# and 20,000 patients per cell.
#
#   Rscript bench/trial.R          (about a minute)
#
# Run from the package's root folder; it installs bench when it is missing.
# The package is loaded from the library path (R_LIBS / .libPaths()).

source(file.path("tools", "setup.R"))
install_missing("bench")
suppressPackageStartupMessages({
  library(bench)
  library(vantril)
})

runs <- 1e5

# ------------------------------------------------------------ the peer ---

# Combinations (no level zero) and their components (one level set to zero)
# as positions in R's array order.
peer_structure <- function(d) {
  levels <- arrayInd(seq_len(prod(d)), d) - 1L
  stride <- cumprod(c(1L, d[-length(d)]))
  combos <- which(rowSums(levels == 0L) == 0L)
  list(used = which(rowSums(levels == 0L) <= 1L), combos = combos,
       components = lapply(combos, function(x) vapply(seq_along(d), function(f) {
         l <- levels[x, ]; l[f] <- 0L; sum(l * stride) + 1L
       }, numeric(1))))
}

# MAX and AVE from nsim x cells matrices of means and variances over n.
peer_statistics <- function(m, vn, s) {
  t <- vapply(seq_along(s$combos), function(i) {
    x <- s$combos[i]
    z <- lapply(s$components[[i]], function(y) {
      out <- (m[, x] - m[, y]) / sqrt(vn[, x] + vn[, y])
      out[is.nan(out)] <- 0
      out
    })
    do.call(pmin, z)
  }, numeric(nrow(m)))
  t <- matrix(t, nrow(m))
  list(max = do.call(pmax, as.data.frame(t)), ave = rowMeans(t))
}

peer_binary <- function(prob, n, nsim) {
  s <- peer_structure(dim(prob))
  m <- vn <- matrix(0, nsim, length(prob))
  for (c in s$used) {
    m[, c] <- rbinom(nsim, n, prob[c]) / n
    vn[, c] <- m[, c] * (1 - m[, c]) / n
  }
  peer_statistics(m, vn, s)
}

peer_normal <- function(mean, sd, n, nsim) {
  s <- peer_structure(dim(mean))
  m <- vn <- matrix(0, nsim, length(mean))
  for (c in s$used) {
    m[, c] <- rnorm(nsim, mean[c], sd / sqrt(n))
    vn[, c] <- sd^2 * rchisq(nsim, n - 1) / (n - 1) / n
  }
  peer_statistics(m, vn, s)
}

peer_resampled <- function(pilot, mean, n, nsim) {
  s <- peer_structure(dim(pilot))
  m <- vn <- matrix(0, nsim, length(pilot))
  for (c in s$used) {
    e <- pilot[[c]] - base::mean(pilot[[c]])
    draws <- matrix(e[sample.int(length(e), nsim * n, replace = TRUE)], nsim)
    centre <- rowMeans(draws)
    m[, c] <- mean[c] + centre
    vn[, c] <- rowSums((draws - centre)^2) / (n - 1) / n
  }
  peer_statistics(m, vn, s)
}

# ------------------------------------------------------------ designs ---

prob <- matrix(c(0.20, 0.30, 0.35,
                 0.30, 0.40, 0.45,
                 0.35, 0.45, 0.50), 3, byrow = TRUE)
mean3 <- array(c(0, 1, 1, 1.5, 1, 1.5, 1.5, 2.5), c(2, 2, 2))
set.seed(1)
pilot <- array(lapply(1:9, function(i) rnorm(12, i / 3, 1)), c(3, 3))
pilot_means <- array(vapply(pilot, mean, numeric(1)), c(3, 3))

binary <- binary_design(prob, n = 60)
normal <- continuous_design(mean = mean3, sd = 2, n = 40)
resampled <- continuous_design(data = pilot, n = 50)

cases <- list(
  "3 x 3 binary, 60 per cell" = list(
    vantril = function() simulate_trials(binary, runs), peer = function() peer_binary(prob, 60, runs)),
  "2 x 2 x 2 normal, 40 per cell" = list(
    vantril = function() simulate_trials(normal, runs), peer = function() peer_normal(mean3, 2, 40, runs)),
  "3 x 3 resampled, pilot 12, 50 per cell" = list(
    vantril = function() simulate_trials(resampled, runs), peer = function() peer_resampled(pilot, pilot_means, 50, runs)))

# The two compute the same model: mean MAX and AVE agree within noise.
cat("Same model (mean MAX / mean AVE over", runs, "runs):\n")
for (name in names(cases)) {
  a <- cases[[name]]$vantril(); b <- cases[[name]]$peer()
  cat(sprintf("  %-40s vantril %.3f / %.3f   peer %.3f / %.3f\n", name, mean(a$max), mean(a$ave),
              mean(b$max), mean(b$ave)))
}

seconds <- function(x) as.numeric(x)
rows <- lapply(names(cases), function(name) {
  timing <- bench::mark(vantril = cases[[name]]$vantril(), peer = cases[[name]]$peer(), check = FALSE,
                        min_iterations = 5, max_iterations = 20, filter_gc = FALSE)
  med <- seconds(timing$median)
  data.frame(workload = name, vantril_s = med[1], peer_s = med[2], speedup = med[2] / med[1])
})
cat(sprintf("\n%d runs each, median time in seconds (bench::mark, interleaved):\n", runs))
table <- do.call(rbind, rows)
print(format(table, digits = 3), row.names = FALSE)

# Counts of up to 4096 patients are drawn from a table of the distribution
# function, larger ones by rejection: 20000 per cell shows the other method.
sizes <- c(20, 2000, 20000)
timing <- bench::mark(exprs = lapply(sizes, function(n) bquote(simulate_trials(binary_design(prob, n = .(n)), runs))),
                      check = FALSE, min_iterations = 10, max_iterations = 30, filter_gc = FALSE)
per_run <- seconds(timing$median) / runs * 1e9
cat(sprintf("\n3 x 3 binary, time per run: %s (2000 / 20 per cell: %.2f)\n",
            paste(sprintf("%.0f ns at %d per cell", per_run, sizes), collapse = ", "), per_run[2] / per_run[1]))
cat(sprintf("3 x 3 binary, %d runs at 60 per cell: %.3f s on one core\n", runs, table$vantril_s[1]))
