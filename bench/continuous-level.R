# A check rather than a timing: the level of the continuous planning values
# of critical_values() over 20 seeds, at a least-favourable configuration
# that the null attains (the binding components at the combinations' mean 0,
# the other components far below), by an independent plain-R simulation of
# 2e6 trials of that configuration (rnorm and rchisq, no package code).
#
#   Rscript bench/continuous-level.R      (about 15 seconds)
#
# Run from the package's root folder; the package is loaded from the library
# path (R_LIBS / .libPaths()).

suppressPackageStartupMessages(library(vantril))

level_check <- function(dims, n, below, seeds = 1:20, trials = 2e6) {
  design <- continuous_design(array(0, dims), sd = 1, n = n)
  values <- t(sapply(seeds, function(s) {
    set.seed(s)
    unclass(critical_values(design))[c("max", "ave")]
  }))
  grid <- vantril:::new_grid(dims)
  mean <- rep(0, prod(dims))
  mean[match(below, vantril:::cell_name(grid, seq_len(prod(dims))))] <- -1e3
  set.seed(2024)
  m <- v <- matrix(0, trials, prod(dims))
  for (cell in unique(c(grid$combination, unlist(grid$components)))) {
    m[, cell] <- mean[cell] + rnorm(trials) / sqrt(n)
    v[, cell] <- rchisq(trials, n - 1) / (n - 1)
  }
  t <- matrix(sapply(seq_along(grid$combination), function(i) {
    x <- grid$combination[i]
    do.call(pmin, lapply(grid$components[[i]], function(y) (m[, x] - m[, y]) / sqrt((v[, x] + v[, y]) / n)))
  }), trials)
  statistic <- list(max = apply(t, 1, max), ave = rowMeans(t))
  level <- sapply(c("max", "ave"), function(id) sapply(values[, id], function(c) mean(statistic[[id]] > c)))
  data.frame(grid = paste(dims, collapse = " x "), n = n, test = c("MAX", "AVE"),
             lowest_value = apply(values, 2, min), highest_value = apply(values, 2, max),
             mean_level = colMeans(level), largest_level = apply(level, 2, max),
             held = apply(level, 2, max) <= 0.05 + 2 * 0.0005, row.names = NULL)
}

out <- rbind(level_check(c(2, 2), 20, "1:0"), level_check(c(3, 3), 20, c("1:0", "2:0")))
print(out, digits = 5, row.names = FALSE)
cat(sprintf("plain-R standard error of each level: %.5f\n", sqrt(0.05 * 0.95 / 2e6)))
