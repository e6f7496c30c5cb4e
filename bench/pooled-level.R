# The level and power of the pooled-variance analysis (test_trial(variance =
# "pooled")) by simulation of normal trials.
#
# Level: at the least-favourable configuration of the worst pattern of each
# design (every combination at its binding component's mean, the other
# components 20 standard deviations apart), with one standard deviation in
# every cell, 20000 trials per design; the rejection rate of the MAX and AVE
# tests at their exact least-favourable critical values must lie within
# alpha + 3 se. The same with unequal standard deviations shows what the
# pooled analysis does when its assumption fails, and an ANCOVA design
# (one baseline covariate, the same values in every trial: the values are
# exact given the design) checks the covariate path.
#
# Power: 3 x 3 at 10 per cell, every combination one standard deviation above
# its best component, equal variances: the pooled analysis against the
# Welch statistics at the supremum over the variance ratios.
#
#   Rscript bench/pooled-level.R      (about a minute)
#
# Run from the package's root folder; the package is loaded from the library
# path (R_LIBS / .libPaths()).

suppressPackageStartupMessages(library(vantril))
set.seed(20270103)
alpha <- 0.05
trials <- 20000L

# The pooled statistics of `trials` simulated trials from per-cell means and
# the pooled residual variance, computed independently of the package.
simulate_pooled <- function(mu, sd, n, trials) {
  grid <- vantril:::new_grid(dim(n))
  cells <- which(n > 0)
  means <- sapply(cells, function(k) stats::rnorm(trials, mu[k], sd[k] / sqrt(n[k])))
  ss <- sapply(cells, function(k) sd[k]^2 * stats::rchisq(trials, n[k] - 1))
  df <- sum(n[cells]) - length(cells)
  s <- sqrt(rowSums(ss) / df)
  at <- function(cell) match(cell, cells)
  t <- sapply(seq_along(grid$combination), function(j) {
    x <- grid$combination[j]
    do.call(pmin, lapply(grid$components[[j]], function(y) {
      (means[, at(x)] - means[, at(y)]) / (s * sqrt(1 / n[x] + 1 / n[y]))
    }))
  })
  t <- matrix(t, trials)
  list(max = apply(t, 1L, max), ave = rowMeans(t), t = t, df = df)
}

# The Welch statistics of the same trials' cells (for the power comparison).
simulate_welch <- function(mu, sd, n, trials) {
  grid <- vantril:::new_grid(dim(n))
  cells <- which(n > 0)
  means <- sapply(cells, function(k) stats::rnorm(trials, mu[k], sd[k] / sqrt(n[k])))
  v <- sapply(cells, function(k) sd[k]^2 * stats::rchisq(trials, n[k] - 1) / (n[k] - 1))
  at <- function(cell) match(cell, cells)
  t <- sapply(seq_along(grid$combination), function(j) {
    x <- grid$combination[j]
    do.call(pmin, lapply(grid$components[[j]], function(y) {
      (means[, at(x)] - means[, at(y)]) / sqrt(v[, at(x)] / n[x] + v[, at(y)] / n[y])
    }))
  })
  matrix(t, trials)
}

# The exact least-favourable null of a pooled analysis of sizes `n`, with
# its worst MAX pattern, from the analysis of one simulated trial.
pooled_null <- function(n) {
  cells <- which(n > 0)
  rows <- data.frame(y = stats::rnorm(sum(n)), cell = rep(cells, n[cells]))
  levels <- arrayInd(rows$cell, dim(n)) - 1L
  data <- data.frame(levels, y = rows$y)
  names(data) <- c(c("A", "B", "C")[seq_along(dim(n))], "y")
  result <- test_trial(data, response = "y", variance = "pooled")
  lf <- result$calibration
  list(critical = result$critical, lf = lf, pattern = vantril:::lf_worst(lf, "max", result$critical[["max"]])$pattern,
       ave_pattern = vantril:::lf_worst(lf, "ave", result$critical[["ave"]])$pattern)
}

# Means of the least-favourable configuration of `pattern` (combination ->
# binding component): components ordered so that each binding one lies
# above its combination's other components, 20 apart; combinations at their
# binding component's mean.
configuration <- function(pattern, d) {
  grid <- vantril:::new_grid(d)
  mu <- array(0, d)
  bind <- match(pattern, grid$cell_names)
  components <- sort(unique(unlist(grid$components)))
  above <- lapply(components, function(k) integer(0))
  for (j in seq_along(grid$combination)) {
    for (y in setdiff(grid$components[[j]], bind[j])) {
      above[[match(y, components)]] <- c(above[[match(y, components)]], bind[j])
    }
  }
  rank <- numeric(length(components))
  placed <- logical(length(components))
  level <- 0
  while (!all(placed)) {
    free <- which(!placed & vapply(above, function(a) all(placed[match(a, components)]), logical(1)))
    rank[free] <- level
    placed[free] <- TRUE
    level <- level + 1
  }
  mu[components] <- -20 * rank
  mu[grid$combination] <- mu[bind]
  mu
}

level_row <- function(label, n, sd = array(1, dim(n)), trials = 20000L) {
  null <- pooled_null(n)
  sim <- simulate_pooled(configuration(null$pattern, dim(n)), sd, n, trials)
  sim_ave <- simulate_pooled(configuration(null$ave_pattern, dim(n)), sd, n, trials)
  rate <- c(max = mean(sim$max > null$critical[["max"]]), ave = mean(sim_ave$ave > null$critical[["ave"]]))
  se <- sqrt(alpha * (1 - alpha) / trials)
  data.frame(design = label, trials = trials, critical_max = null$critical[["max"]], level_max = rate[["max"]],
             critical_ave = null$critical[["ave"]], level_ave = rate[["ave"]], limit = alpha + 3 * se,
             held = all(rate <= alpha + 3 * se))
}

sizes <- function(d, low, high) array(sample(low:high, prod(d), replace = TRUE), d)

cat("Level at the least-favourable configuration, one standard deviation in every cell:\n")
equal <- rbind(
  level_row("3 x 3, 5 per cell", array(5L, c(3, 3))),
  level_row("3 x 3, 5 to 30 per cell", sizes(c(3, 3), 5L, 30L)),
  level_row("2 x 4, 8 to 20 per cell", sizes(c(2, 4), 8L, 20L)),
  level_row("3 x 3 x 2, 5 to 15 per cell", sizes(c(3, 3, 2), 5L, 15L)))
print(equal, row.names = FALSE, digits = 4)

cat("\nUnequal standard deviations (not the pooled analysis's assumption), 3 x 3:\n")
n10 <- array(10L, c(3, 3))
grid <- vantril:::new_grid(c(3, 3))
wide_combinations <- array(1, c(3, 3))
wide_combinations[grid$combination] <- 3
wide_components <- array(3, c(3, 3))
wide_components[grid$combination] <- 1
unequal_n <- array(c(30L, 30L, 30L, 30L, 5L, 5L, 30L, 5L, 5L), c(3, 3))
wide_small <- array(1, c(3, 3))
wide_small[grid$combination] <- 3
unequal <- rbind(
  level_row("10 per cell, combinations sd 3, others 1", n10, wide_combinations),
  level_row("10 per cell, combinations sd 1, others 3", n10, wide_components),
  level_row("combinations 5 (sd 3), others 30 (sd 1)", unequal_n, wide_small))
print(unequal, row.names = FALSE, digits = 4)

cat("\nANCOVA, 3 x 3 at 10 per cell, a baseline covariate with slope 0.75, the MAX test:\n")
ancova_level <- function(trials) {
  n <- 10L
  d <- expand.grid(i = seq_len(n), A = 0:2, B = 0:2)
  d$baseline <- stats::rnorm(nrow(d)) + 0.3 * d$A
  first <- test_trial(y ~ A + B + baseline, data = transform(d, y = stats::rnorm(nrow(d))), variance = "pooled",
                      covariates = "baseline")
  critical <- first$critical[["max"]]
  pattern <- vantril:::lf_worst(first$calibration, "max", critical)$pattern
  mu <- configuration(pattern, c(3, 3))
  cell <- (d$A + 1) + 3 * d$B
  obs <- list(n = array(n, c(3, 3)), names = c("A", "B"), labels = NULL)
  reject <- vapply(seq_len(trials), function(r) {
    obs$rows <- list(cell = cell, y = mu[cell] + 0.75 * d$baseline + stats::rnorm(nrow(d)), covariates = d["baseline"])
    vantril:::pooled_statistics(vantril:::pooled_model(obs), c(3, 3))$max > critical
  }, logical(1))
  data.frame(trials = trials, critical_max = critical, level_max = mean(reject), limit = alpha + 3 * sqrt(alpha * (1 - alpha) / trials))
}
print(ancova_level(trials), row.names = FALSE, digits = 4)

cat("\nPower, 3 x 3 at 10 per cell, combinations 1 sd above their best component, equal variances:\n")
mu <- array(0, c(3, 3))
mu[grid$combination] <- 1
pooled <- simulate_pooled(mu, array(1, c(3, 3)), n10, trials)
welch <- simulate_welch(mu, array(1, c(3, 3)), n10, trials)
c_pooled <- pooled_null(n10)$critical[["max"]]
supremum <- vantril:::supremum_finite_null(n10, array(1, c(3, 3)), 2000L)
c_welch <- vantril:::lf_critical(supremum, "max", alpha)$value
power <- data.frame(analysis = c("pooled", "Welch, supremum over variance ratios"),
                    critical_max = c(c_pooled, c_welch),
                    power_max = c(mean(pooled$max > c_pooled), mean(apply(welch, 1L, max) > c_welch)))
power$se <- sqrt(power$power_max * (1 - power$power_max) / trials)
print(power, row.names = FALSE, digits = 4)
