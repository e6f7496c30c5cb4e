# The simultaneous coverage of the margins' lower bounds under a design:
# trials simulated cell by cell, each analysed with the MAX critical value
# that test_trial() takes for its sizes, and checked against the design's
# true margins.

# The proportion of `nsim` trials under `design` in which every
# combination's lower bound at `level` lies at or below its true margin (its
# mean or rate minus the largest of its components'), with its binomial
# standard error; `statistic` the binary pairwise statistic ("score" or
# "wald"), `null` the analysis's kind of null ("least-favourable" or
# "limit"). Its critical value depends on the sizes only (for a continuous
# outcome, with the variance ratios at their supremum), so it is computed
# once. Draws from R's generator.
simultaneous_coverage <- function(design, nsim, level = 0.95, statistic = "score", null = "least-favourable") {
  design <- check_design(design)
  grid <- design$grid
  location <- design[[location_field(design)]]
  truth <- vapply(seq_along(grid$combination), function(k) {
    location[grid$combination[k]] - max(location[grid$components[[k]]])
  }, numeric(1))
  first <- simulated_cells(design)
  first$statistic <- statistic
  critical <- lf_critical(calibration(check_null(null, "analysis"), first), combination_test(), 1 - level)$value
  covered <- if (design$outcome == "binary") {
    binary_covered(design, nsim, level, statistic, truth, critical)
  } else {
    vapply(seq_len(nsim), function(r) {
      obs <- simulated_cells(design)
      pairs <- margin_pairs(obs, grid, "welch", critical, stats::qnorm(level))
      all(combination_margins(pairs, grid)$lower <= truth + 1e-12)
    }, logical(1))
  }
  p <- mean(covered)
  c(coverage = p, se = sqrt(p * (1 - p) / nsim))
}

# Binary trials, all at once: every pair of every trial is bounded in one
# vectorised search.
binary_covered <- function(design, nsim, level, statistic, truth, critical) {
  grid <- design$grid
  n <- design$n
  used <- which(grid$used)
  s <- matrix(0, nsim, length(n))
  s[, used] <- matrix(stats::rbinom(nsim * length(used), rep(n[used], each = nsim), rep(design$prob[used], each = nsim)),
                      nsim)
  x <- rep(grid$combination, lengths(grid$components))
  y <- unlist(grid$components)
  x1 <- s[, x]
  x2 <- s[, y]
  n1 <- rep(n[x], each = nsim)
  n2 <- rep(n[y], each = nsim)
  m1 <- x1 / n1
  m2 <- x2 / n2
  d <- m1 - m2
  se <- sqrt(m1 * (1 - m1) / n1 + m2 * (1 - m2) / n2)
  z <- if (statistic == "score") score_z(0, x1, n1, x2, n2) else ifelse(se > 0, d / se, ifelse(d == 0, 0, sign(d) * Inf))
  lower <- matrix(binary_lower(statistic, critical, d, se, x1, n1, x2, n2, z), nsim)
  k <- rep(seq_along(grid$combination), lengths(grid$components))
  ok <- vapply(seq_along(grid$combination), function(j) {
    apply(lower[, k == j, drop = FALSE], 1L, min) <= truth[j] + 1e-12
  }, logical(nsim))
  rowSums(matrix(!ok, nsim)) == 0
}

# One simulated trial of `design` summarised per cell as the analysis reads
# it (binary: responders and rates; continuous: means and sample variances).
simulated_cells <- function(design) {
  n <- design$n
  used <- which(design$grid$used)
  if (design$outcome == "binary") {
    s <- array(0, dim(n))
    s[used] <- stats::rbinom(length(used), n[used], design$prob[used])
    return(binary_observed(s, n, design$names, NULL))
  }
  m <- v <- array(NA_real_, dim(n))
  for (i in used) {
    values <- if (design$outcome == "normal") {
      stats::rnorm(n[i], design$mean[i], design$sd[i])
    } else {
      pilot <- design$pilot[[i]]
      design$mean[i] + sample(pilot - mean(pilot), n[i], replace = TRUE)
    }
    m[i] <- mean(values)
    v[i] <- stats::var(values)
  }
  list(outcome = "continuous", m = m, v = v, sd = sqrt(v), n = n, successes = NULL)
}
