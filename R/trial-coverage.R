# The simultaneous coverage of the margins' lower bounds under a design:
# trials simulated cell by cell, each analysed as test_trial() does at its
# sizes (step-down decisions, bounds compatible with them or single-step),
# and checked against the design's true margins.

# The proportion of `nsim` trials under `design` in which every
# combination's lower bound at `level` lies at or below its true margin (its
# mean or rate minus the largest of its components'), with its binomial
# standard error; `statistic` the binary pairwise statistic ("score" or
# "wald"), `null` the analysis's kind of null ("least-favourable" or
# "limit"), `bounds` "compatible" or "single-step". The critical values
# depend on the sizes only (for a continuous outcome, with the variance
# ratios at their supremum), so they are computed once per subset of the
# combinations. Draws from R's generator.
simultaneous_coverage <- function(design, nsim, level = 0.95, statistic = binary_statistics[1L], null = analysis_nulls[1L],
                                  bounds = bound_rules[1L]) {
  design <- check_design(design)
  grid <- design$grid
  location <- design[[location_field(design)]]
  truth <- vapply(seq_along(grid$combination), function(k) {
    location[grid$combination[k]] - max(location[grid$components[[k]]])
  }, numeric(1))
  first <- simulated_cells(design)
  first$statistic <- statistic
  alpha <- 1 - level
  lf <- calibration(check_null(null, "analysis"), first)
  k <- length(grid$combination)
  by <- combination_test()
  full <- lf_critical(lf, by, alpha)$value
  plan <- coverage_plan(subset_critical_function(lf, alpha, full, k), full, k, bounds)
  covered <- if (design$outcome == "binary") {
    binary_covered(design, nsim, statistic, truth, plan)
  } else {
    vapply(seq_len(nsim), function(r) {
      obs <- simulated_cells(design)
      t <- combination_t(margin_pairs(obs, grid, "welch", full, full), k)
      at <- plan(matrix(t, 1L))
      pairs <- margin_pairs(obs, grid, "welch", at$critical, full)
      trial_covered(matrix(combination_margins(pairs, grid)$lower, 1L), at, truth)
    }, logical(1))
  }
  p <- mean(covered)
  c(coverage = p, se = sqrt(p * (1 - p) / nsim))
}

# The bounds' plan of trials from their min statistics `t` (one row per
# trial): the step-down decisions and, per trial and combination, the
# critical value of its bound and the rule (trial_margins() does the same
# for one analysis).
coverage_plan <- function(critical_of, full, k, bounds) {
  single <- vapply(seq_len(k), function(i) critical_of(i), numeric(1))
  function(t) {
    declared <- if (bounds == "compatible") step_down_decisions(t, critical_of) else !is.na(t) & t > full
    critical <- matrix(full, nrow(t), k)
    if (bounds == "compatible") {
      for (r in seq_len(nrow(t))) {
        rest <- which(!declared[r, ])
        critical[r, ] <- if (length(rest)) critical_of(rest) else single
      }
    }
    list(declared = declared, critical = critical, bounds = bounds)
  }
}

# Whether every combination's bound (rows: trials) lies at or below its true
# margin, after the compatible rule, and no combination whose true margin is
# not above 0 is declared superior (the claim of a declared combination).
trial_covered <- function(lower, at, truth) {
  if (at$bounds == "compatible") {
    all_declared <- rowSums(at$declared) == ncol(lower)
    lower[at$declared & !all_declared] <- 0
    lower[all_declared, ] <- pmax(lower[all_declared, , drop = FALSE], 0)
  }
  wrong <- lower > rep(truth, each = nrow(lower)) + 1e-12 | (at$declared & rep(truth <= 1e-12, each = nrow(lower)))
  rowSums(wrong) == 0
}

# The min statistic of each of `k` combinations from the rows of
# margin_pairs().
combination_t <- function(pairs, k) {
  vapply(split(pairs$z, factor(pairs$code, levels = unique(pairs$code))), min, numeric(1))[seq_len(k)]
}

# Binary trials, all at once: every pair of every trial is bounded in one
# vectorised search.
binary_covered <- function(design, nsim, statistic, truth, plan) {
  grid <- design$grid
  n <- design$n
  used <- which(grid$used)
  s <- matrix(0, nsim, length(n))
  s[, used] <- matrix(stats::rbinom(nsim * length(used), rep(n[used], each = nsim), rep(design$prob[used], each = nsim)),
                      nsim)
  x <- rep(grid$combination, lengths(grid$components))
  y <- unlist(grid$components)
  k <- rep(seq_along(grid$combination), lengths(grid$components))
  x1 <- s[, x]
  x2 <- s[, y]
  n1 <- rep(n[x], each = nsim)
  n2 <- rep(n[y], each = nsim)
  m1 <- x1 / n1
  m2 <- x2 / n2
  d <- m1 - m2
  se <- sqrt(m1 * (1 - m1) / n1 + m2 * (1 - m2) / n2)
  z <- compiled_pair_statistics(statistic, list(s = x1, n = n1), list(s = x2, n = n2))
  z <- matrix(z, nsim)
  t <- vapply(seq_along(grid$combination), function(j) apply(z[, k == j, drop = FALSE], 1L, min), numeric(nsim))
  at <- plan(matrix(t, nsim))
  lower <- matrix(binary_lower(statistic, as.vector(at$critical[, k]), d, se, x1, n1, x2, n2, as.vector(z)), nsim)
  bounds <- vapply(seq_along(grid$combination), function(j) apply(lower[, k == j, drop = FALSE], 1L, min), numeric(nsim))
  trial_covered(matrix(bounds, nsim), at, truth)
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
