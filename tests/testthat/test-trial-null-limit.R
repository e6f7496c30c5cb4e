# Least-favourable values over the whole null, checked against a brute force
# that enumerates every binding pattern, keeps the acyclic ones and computes
# each pattern's normal probabilities with mvtnorm.

# Absolute agreement, as probabilities near 0 are compared.
expect_near <- function(actual, expected, tolerance, label) {
  expect_lt(max(abs(actual - expected)), tolerance, label = label)
}

lf_null <- function(n, v = array(1, dim(n))) vantril:::least_favourable_null(n, sqrt(v))

brute_patterns <- function(d) {
  table <- vantril:::new_grid(d)
  comps <- table$components
  grid <- as.matrix(expand.grid(lapply(comps, seq_along)))
  acyclic <- function(edges) {
    while (nrow(edges)) {
      sources <- setdiff(edges[, 1], edges[, 2])
      if (!length(sources)) return(FALSE)
      edges <- edges[!edges[, 1] %in% sources, , drop = FALSE]
    }
    TRUE
  }
  patterns <- lapply(seq_len(nrow(grid)), function(r) {
    vapply(seq_along(comps), function(x) comps[[x]][grid[r, x]], numeric(1))
  })
  keep <- vapply(seq_len(nrow(grid)), function(r) {
    acyclic(do.call(rbind, lapply(seq_along(comps), function(x) cbind(comps[[x]][grid[r, x]], comps[[x]][-grid[r, x]]))))
  }, logical(1))
  list(table = table, patterns = patterns[keep])
}

# The correlation of the limit statistics at a pattern's configuration.
brute_corr <- function(table, binding, n, v) {
  w <- v[binding] / n[binding]
  s <- v[table$combination] / n[table$combination] + w
  r <- outer(seq_along(binding), seq_along(binding), function(i, j) {
    ifelse(binding[i] == binding[j], w[i] / sqrt(s[i] * s[j]), 0)
  })
  diag(r) <- 1
  r
}

brute_p_max <- function(t, r) {
  if (nrow(r) == 1L) return(stats::pnorm(t, lower.tail = FALSE))
  1 - mvtnorm::pmvnorm(upper = rep(t, nrow(r)), corr = r, algorithm = mvtnorm::Miwa(steps = 256))[1]
}

brute_force <- function(n, v = array(1, dim(n))) {
  b <- brute_patterns(dim(n))
  corr <- unique(lapply(b$patterns, brute_corr, table = b$table, n = n, v = v))
  list(corr = corr,
       p_max = function(t, subset = seq_len(nrow(corr[[1]]))) {
         max(vapply(corr, function(r) brute_p_max(t, r[subset, subset, drop = FALSE]), numeric(1)))
       },
       sd_ave = vapply(corr, function(r) sqrt(sum(r)) / nrow(r), numeric(1)))
}

test_that("one combination gives the critical value of a single z for both tests", {
  for (alpha in c(0.01, 0.05, 0.2)) {
    for (lf in list(lf_null(array(30, c(2, 2))), lf_null(array(c(9, 40, 15, 70), c(2, 2))),
                    lf_null(array(c(5, 20, 30, 40, 8, 9, 10, 11), c(2, 2, 2))))) {
      expect_equal(vantril:::max_critical(lf, alpha), qnorm(1 - alpha))
      expect_equal(vantril:::ave_critical(lf, alpha), qnorm(1 - alpha))
    }
  }
})

test_that("the one-dimensional integral of a group agrees with mvtnorm", {
  skip_if_not_installed("mvtnorm")
  groups <- list(c(0.7071, 0.7071), c(0.3, 0.8, 0.95), c(0.5, 0.6, 0.7, 0.99), c(1, 0.6), c(0, 0.9, 0.2))
  for (a in groups) {
    r <- outer(a, a)
    diag(r) <- 1
    for (c in c(-0.5, 1.2, 2.5, 3.5)) {
      expect_equal(vantril:::group_cdf(a, c), 1 - brute_p_max(c, r), tolerance = 1e-7)
    }
  }
})

test_that("critical values and p-values equal the brute force over every realisable pattern", {
  skip_if_not_installed("mvtnorm")
  set.seed(20)
  cases <- list(
    balanced_2x3 = list(n = array(30, c(3, 4))),
    unbalanced_2x3 = list(n = array(sample(10:90, 12, TRUE), c(3, 4)), v = array(runif(12, 0.3, 3), c(3, 4))),
    balanced_2x2x1 = list(n = array(25, c(3, 3, 2))),
    unbalanced_2x1x2 = list(n = array(sample(5:60, 18, TRUE), c(3, 2, 3)), v = array(runif(18, 0.5, 2), c(3, 2, 3))))
  for (name in names(cases)) {
    n <- cases[[name]]$n
    v <- if (is.null(cases[[name]]$v)) array(1, dim(n)) else cases[[name]]$v
    lf <- lf_null(n, v)
    brute <- brute_force(n, v)
    expect_true(lf$all_patterns)
    critical <- vantril:::max_critical(lf, 0.05)
    # at the critical value the worst pattern rejects exactly alpha; 1e-6
    # in probability is well within 1e-4 in the critical value
    expect_near(brute$p_max(critical), 0.05, 1e-6, name)
    expect_near(vantril:::ave_critical(lf, 0.05), qnorm(0.95) * max(brute$sd_ave), 1e-10, name)

    t <- round(seq(2.6, -0.4, length.out = length(lf$names)), 2)[sample(length(lf$names))]
    expect_near(vantril:::max_p_value(lf, max(t)), brute$p_max(max(t)), 1e-7, name)
    for (ave in c(mean(t), -0.3)) {
      expect_near(vantril:::ave_p_value(lf, ave), max(pnorm(ave / brute$sd_ave, lower.tail = FALSE)), 1e-10, name)
    }
    ranked <- order(t, decreasing = TRUE)
    step_down <- cummax(vapply(seq_along(ranked), function(j) brute$p_max(t[ranked[j]], ranked[j:length(t)]),
                               numeric(1)))
    expect_near(vantril:::lf_adjusted(lf, t)$value[ranked], step_down, 1e-7, name)
    expect_near(vantril:::lf_adjusted(lf, t, "single-step")$value, vapply(t, brute$p_max, numeric(1)), 1e-7, name)
  }
})

test_that("the analysis of a trial gives the brute-force least-favourable p-values and decides by the adjusted ones", {
  skip_if_not_installed("mvtnorm")
  result <- test_trial(trial3x3, null = "limit")
  brute <- brute_force(array(30, c(3, 3)))
  t <- result$statistic
  expect_null(result$runs)
  expect_near(result$p_max, brute$p_max(max(t)), 1e-7, "p of MAX")
  expect_near(result$p_ave, max(pnorm(mean(t) / brute$sd_ave, lower.tail = FALSE)), 1e-10, "p of AVE")
  ranked <- order(t, decreasing = TRUE)
  step_down <- cummax(vapply(seq_along(ranked), function(j) brute$p_max(t[ranked[j]], ranked[j:4]), numeric(1)))
  expect_near(unname(result$p_adjusted[ranked]), step_down, 1e-7, "step-down")
  expect_identical(result$superior, result$p_adjusted <= 0.05)
  # planning and analysis use the same critical values
  expect_equal(result$critical, critical_values(binary_design(alternative3x3$prob, n = 30), null = "limit"))
  single <- test_trial(trial3x3, adjust = "single-step", null = "limit")
  expect_true(all(result$p_adjusted <= single$p_adjusted))
  expect_identical(single$p_max, result$p_max)
})

test_that("with least-favourable critical values power and sample size simulate the design alone", {
  design <- binary_design(alternative3x3$prob, n = 30)
  lf <- critical_values(design, null = "limit")
  set.seed(25)
  power <- trial_power(design, n = c(20, 40), nsim = 500, null = "limit", adjust = "single-step")
  set.seed(25)
  given <- trial_power(design, critical = lf, n = c(20, 40), nsim = 500)
  expect_identical(power$max, given$max)
  expect_identical(power$combination, given$combination)
  expect_equal(unname(power$critical[2, ]), unname(c(lf)))
  # the planned power is that of the analysis: on the planned runs the
  # analysis' p-value of MAX is at most alpha exactly when MAX is above the
  # planned critical value
  set.seed(25)
  runs <- simulate_trials(binary_design(alternative3x3$prob, n = 40), nsim = 300)
  lf_40 <- vantril:::least_favourable_null(array(40L, c(3, 3)), array(1, c(3, 3)))
  analysed <- vapply(runs$max, function(m) vantril:::max_p_value(lf_40, m) <= 0.05, logical(1))
  expect_identical(analysed, vantril:::rejects(runs$max, lf[["max"]]))
  set.seed(26)
  size <- trial_sample_size(design, nsim = 300, range = c(10, 120), null = "limit")
  expect_true(all(size$curve$critical_max == lf[["max"]]))
  expect_identical(size$null_kind, "limit")
  # unequal sizes give other critical values, of the allocation only
  allocation <- matrix(1, 3, 3)
  allocation[2:3, 2:3] <- 2
  set.seed(26)
  allocated <- trial_sample_size(design, nsim = 300, range = c(10, 120), allocation = allocation, null = "limit")
  expect_false(allocated$curve$critical_max[1] == lf[["max"]])
  expect_equal(length(unique(round(allocated$curve$critical_max, 12))), 1L)
})

test_that("adjusted p-values fall as T rises, the largest T has the p-value of MAX and step-down never exceeds single-step", {
  set.seed(21)
  for (n in list(array(40, c(4, 4)), array(sample(10:80, 27, TRUE), c(3, 3, 3)))) {
    lf <- lf_null(n)
    t <- rnorm(length(lf$names), 1, 1.2)
    t[2] <- t[5]
    single <- vantril:::lf_adjusted(lf, t, "single-step")$value
    step <- vantril:::lf_adjusted(lf, t, "step-down")$value
    ranked <- order(t, decreasing = TRUE)
    expect_true(all(diff(single[ranked]) >= -1e-12))
    expect_true(all(diff(step[ranked]) >= -1e-12))
    expect_equal(step[[which.max(t)]], vantril:::max_p_value(lf, max(t)))
    expect_equal(single[[which.max(t)]], vantril:::max_p_value(lf, max(t)))
    expect_true(all(step <= single + 1e-12))
    expect_equal(step[2], step[5])
  }
})

test_that("beyond the enumerated grids the values are bounds that hold the level", {
  big <- lf_null(array(30, c(6, 6)))
  expect_false(big$all_patterns)
  expect_equal(vantril:::max_critical(big, 0.05), qnorm(0.95^(1 / 25)))
  # 40 combinations sharing one component: all bound to it is the worst AVE
  wide <- lf_null(array(20, c(2, 41)))
  expect_false(wide$all_patterns)
  expect_equal(vantril:::ave_critical(wide, 0.05), qnorm(0.95) * sqrt(40 + 40 * 39 / 2) / 40)
  # the same bounds where the exact values are known
  n <- array(c(20, 35, 50, 80), c(5, 5))
  exact <- lf_null(n)
  bound <- exact
  bound$all_patterns <- FALSE
  expect_gt(vantril:::max_critical(bound, 0.05), vantril:::max_critical(exact, 0.05))
  expect_gte(vantril:::ave_critical(bound, 0.05), vantril:::ave_critical(exact, 0.05))
  # with one loading everywhere the AVE bound of a two-factor grid is exact
  balanced <- lf_null(array(30, c(5, 4)))
  unsearched <- balanced
  unsearched$all_patterns <- FALSE
  expect_equal(vantril:::ave_critical(unsearched, 0.05), vantril:::ave_critical(balanced, 0.05))
  expect_gt(vantril:::ave_p_value(bound, -0.2), vantril:::ave_p_value(exact, -0.2))
  t <- c(2.5, 1, 0.3, 2, -1, 0.5, 1.7, 0.2, 1.1, 0, 2.2, 0.9, -0.5, 1.3, 0.7, 1.9)
  expect_true(all(vantril:::lf_adjusted(bound, t)$value >= vantril:::lf_adjusted(exact, t)$value))
})

test_that("the least-favourable values hold the level at the worst configuration of a normal design with many patients", {
  design <- continuous_design(mean = matrix(0, 3, 4), sd = matrix(c(1, 2, 1.5), 3, 4), n = 4000)
  set.seed(22)
  level <- null_level(design, critical = critical_values(design, null = "limit"), nsim = 20000)
  expect_s3_class(level, "vantril_null_level")
  # at 4000 per cell the finite-sample level of the limit values is the limit's, up to Monte Carlo error
  expect_true(all(abs(level$table$finite - 0.05) < 4 * level$table$finite_se + 0.002))
  expect_equal(level$table$limit, c(0.05, 0.05), tolerance = 1e-8)
  expect_true(all(abs(level$table$simulated - 0.05) < 4 * sqrt(0.05 * 0.95 / 20000)))
  # the worst configurations bind every combination as the reported pattern
  config <- level$configurations$max
  table <- design$grid
  best <- vapply(table$components, function(y) y[which.max(config$mean[y])], numeric(1))
  expect_identical(design$grid$cell_names[best], unname(level$patterns$max))
  expect_equal(config$mean[table$combination], config$mean[best])
})

test_that("at the far-apart binary null of the example the least-favourable values keep the level that the design's lose", {
  design <- binary_design(alternative3x3$prob, n = 30)
  far <- matrix(c(0, 0.2, 0.6, 0.4, 0.4, 0.6, 0.8, 0.8, 0.8), 3)
  set.seed(24)
  runs <- simulate_trials(binary_design(far, n = 30), nsim = 20000)
  lf <- critical_values(design, 0.05, null = "limit")
  expect_equal(as.vector(lf), c(2.2209, 1.0073), tolerance = 1e-4)
  # the limit values allow a binary trial of 30 per cell a finite-sample
  # excess of up to a point (6.1% at worst at 15 per cell); the critical
  # values of the design's null reject about 11%
  expect_lt(mean(vantril:::rejects(runs$max, lf[["max"]])), 0.06)
  expect_lt(mean(vantril:::rejects(runs$ave, lf[["ave"]])), 0.06)
  expect_gt(mean(vantril:::rejects(runs$max, 1.887)), 0.09)
  expect_gt(mean(vantril:::rejects(runs$ave, 0.659)), 0.09)
})

test_that("null_level shows the level of other critical values and reports its bounds", {
  prob <- matrix(c(0.20, 0.30, 0.35, 0.30, 0.40, 0.45, 0.35, 0.45, 0.50), 3, byrow = TRUE)
  design <- binary_design(prob, n = 30)
  set.seed(23)
  level <- null_level(design, critical = c(max = 1.887, ave = 0.659), nsim = 4000)
  expect_gt(level$table$limit[1], 0.1)
  expect_gt(level$table$simulated[2], 0.1)
  out <- format(level)
  expect_match(paste(out, collapse = " "), "over every realisable binding pattern", fixed = TRUE)
  expect_match(paste(out, collapse = " "), "level not guaranteed at these sizes", fixed = TRUE)
  expect_output(print(summary(level)), "Simulated configuration of the MAX pattern")

  big <- null_level(binary_design(matrix(0.3, 7, 7), n = 20), nsim = 0)
  expect_false(big$all_patterns)
  expect_true(all(is.na(big$table$simulated)))
  expect_match(paste(format(big), collapse = " "), "upper bound", fixed = TRUE)
  # a design edited so that its sizes no longer fit its grid is refused
  edited <- design
  edited$n <- as.vector(edited$n)
  expect_error(critical_values(edited), class = "vantril_error_argument")
  expect_error(null_level(edited), class = "vantril_error_argument")
})
