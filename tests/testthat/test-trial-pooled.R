# The pooled-variance analysis (ANOVA, ANCOVA): its statistics against
# lm(), its exact least-favourable values against mvtnorm and the t law,
# its level by simulation, and its argument checks.

scores_with_covariates <- function() {
  d <- scores3x3
  withr::with_seed(7, {
    d$baseline <- stats::rnorm(nrow(d), 50, 10) + 0.3 * d$score
    d$centre <- factor(sample(c("north", "south", "west"), nrow(d), replace = TRUE))
  })
  d
}

# lm()'s t statistic of cell x against cell y, cells named "A:B".
lm_contrast_t <- function(fit, x, y) {
  b <- stats::coef(fit)
  v <- stats::vcov(fit)
  k <- paste0("cell", c(x, y))
  unname((b[k[1L]] - b[k[2L]]) / sqrt(v[k[1L], k[1L]] + v[k[2L], k[2L]] - 2 * v[k[1L], k[2L]]))
}

test_that("the pooled statistics are lm()'s contrast t statistics, with and without covariates", {
  d <- scores_with_covariates()
  d$cell <- factor(paste(d$A, d$B, sep = ":"))
  pairs <- list(c("1:1", "0:1"), c("1:1", "1:0"), c("1:2", "0:2"), c("1:2", "1:0"), c("2:1", "0:1"),
                c("2:1", "2:0"), c("2:2", "0:2"), c("2:2", "2:0"))
  cases <- list(list(covariates = NULL, lm = score ~ 0 + cell),
                list(covariates = "baseline", lm = score ~ 0 + cell + baseline),
                list(covariates = c("baseline", "centre"), lm = score ~ 0 + cell + baseline + centre))
  for (case in cases) {
    formula <- stats::reformulate(c("A", "B", case$covariates), "score")
    result <- test_trial(formula, data = d, variance = "pooled", covariates = case$covariates)
    fit <- stats::lm(case$lm, data = d)
    expected <- vapply(pairs, function(p) lm_contrast_t(fit, p[1L], p[2L]), numeric(1))
    expect_equal(unlist(result$pairs), expected, tolerance = 1e-10)
    expect_equal(unname(result$statistic), vapply(result$pairs, min, numeric(1)))
    expect_identical(result$observed$pooled$df, fit$df.residual)
    expect_equal(result$observed$pooled$sigma, summary(fit)$sigma, tolerance = 1e-12)
  }
  # a covariate left out of the formula is still taken, and adjusted means
  # are lm()'s at the average covariate
  result <- test_trial(score ~ A + B, data = d, variance = "pooled", covariates = "baseline")
  fit <- stats::lm(score ~ 0 + cell + baseline, data = d)
  at_mean <- stats::predict(fit, data.frame(cell = c("1:1", "2:2"), baseline = mean(d$baseline)))
  expect_equal(result$observed$m[c(5, 9)], unname(at_mean), tolerance = 1e-10)
})

test_that("a response without residual spread gives no t statistics from rounding noise", {
  # Constant responses leave residuals of rounding size; cells constant at
  # different values give an infinite t for a combination above its components.
  d <- scores_with_covariates()
  cases <- list(list(value = function(d) 1 / 3, covariates = NULL, t = 0),
                list(value = function(d) pi, covariates = "baseline", t = 0),
                list(value = function(d) 1e5 / 3, covariates = c("baseline", "centre"), t = 0),
                list(value = function(d) 0.7 + 0.2 * (d$A == 2 & d$B == 2), covariates = "baseline",
                     t = c(0, 0, 0, Inf)))
  for (case in cases) {
    d$y <- case$value(d)
    result <- test_trial(stats::reformulate(c("A", "B"), "y"), data = d, variance = "pooled",
                         covariates = case$covariates, alpha = 0.5)
    expect_identical(unname(result$statistic), rep_len(case$t, 4L))
    expect_identical(result$table$superior, is.infinite(rep_len(case$t, 4L)))
  }
})

test_that("the exact MAX and AVE values agree with mvtnorm and the t law", {
  result <- test_trial(score ~ A + B, data = scores3x3, variance = "pooled")
  lf <- result$calibration
  c_max <- result$critical[["max"]]
  # every realisable pattern's multivariate t, integrated by mvtnorm
  tail_at <- function(r, c, error) {
    withr::with_seed(1, 1 - as.double(mvtnorm::pmvt(upper = rep(c, 4), corr = r, df = lf$df,
                                          algorithm = mvtnorm::GenzBretz(maxpts = 1e6, abseps = error, releps = 0))))
  }
  tails <- vapply(lf$correlations, tail_at, numeric(1), c = c_max, error = 1e-5)
  worst <- lf$correlations[[which.max(tails)]]
  expect_equal(tail_at(worst, c_max, 1e-6), 0.05, tolerance = 1e-4)
  expect_true(max(tails) <= 0.05 + 1e-5)
  # the quantile of the worst pattern's multivariate t lies within 1e-4
  expect_gt(tail_at(worst, c_max - 1e-4, 1e-6), 0.05)
  expect_lt(tail_at(worst, c_max + 1e-4, 1e-6), 0.05)
  # AVE: the largest sd of the mean of the restricted t, times a t quantile
  sd_ave <- max(vapply(lf$correlations, function(r) sqrt(sum(r)) / 4, numeric(1)))
  expect_equal(result$critical[["ave"]], stats::qt(0.95, lf$df) * sd_ave, tolerance = 1e-12)
  expect_equal(result$p_ave, stats::pt(result$ave / sd_ave, lf$df, lower.tail = FALSE), tolerance = 1e-12)
  # the combination with the largest T has the MAX test's p-value
  expect_equal(max(result$p_adjusted[which.max(result$statistic)]), result$p_max)
  expect_true(all(result$p_adjusted >= result$p_max))
})

test_that("one combination is a t test and a covariate's values come from its correlations", {
  d <- expand.grid(i = 1:6, A = 0:1, B = 0:1)
  d$y <- withr::with_seed(3, stats::rnorm(nrow(d)))
  result <- test_trial(y ~ A + B, data = d, variance = "pooled")
  expect_equal(result$critical[["max"]], stats::qt(0.95, nrow(d) - 4), tolerance = 1e-6)
  expect_equal(result$p_max, stats::pt(result$max, nrow(d) - 4, lower.tail = FALSE), tolerance = 1e-5)

  d <- scores_with_covariates()
  result <- test_trial(score ~ A + B + baseline, data = d, variance = "pooled", covariates = "baseline")
  lf <- result$calibration
  tails <- vapply(lf$correlations, function(r) {
    withr::with_seed(2, 1 - mvtnorm::pmvt(upper = rep(result$critical[["max"]], 4), corr = r, df = lf$df,
                                          algorithm = mvtnorm::GenzBretz(maxpts = 1e6, abseps = 2e-6, releps = 0)))
  }, numeric(1))
  # the lattice error is counted on the safe side: at most alpha, not far below
  expect_true(max(tails) <= 0.05 + 5e-6)
  expect_true(max(tails) >= 0.05 - 1e-4)
})

test_that("pooled levels the bound cannot reach have no finite critical value, found at once", {
  skip_without_timeout()
  # the quadrature's margin (1e-6) is taken off every distribution function:
  # a level at or below it (1 - 0.999999 is just above 1e-6, yet not
  # reachable in doubles) has the critical value Inf
  got <- in_child(quote({
    lf <- test_trial(score ~ A + B, data = scores3x3, variance = "pooled")$calibration
    vapply(c(1e-5, 1 - 0.999999, 1e-6, 1e-9), function(a) vantril:::lf_critical(lf, "max", a)$value, numeric(1))
  }), seconds = 30)
  expect_type(got, "double")
  expect_identical(is.finite(got), c(TRUE, FALSE, FALSE, FALSE))
  expect_gt(got[1L], stats::qt(1 - 1e-5, 99))
})

test_that("the pooled level holds at least-favourable configurations of unequal sizes", {
  n <- array(c(5L, 9L, 14L, 7L, 12L, 6L, 20L, 8L, 11L), c(3, 3))
  cells <- rep(seq_along(n), n)
  levels <- arrayInd(cells, dim(n)) - 1L
  frame <- data.frame(A = levels[, 1L], B = levels[, 2L], y = 0)
  # Pattern {(1,1), (2,1)} -> (0,1), {(1,2), (2,2)} -> (0,2): components
  # (0,1) and (0,2) far above (1,0) and (2,0).
  mu <- c(-40, -40, -40, 0, 0, 0, 0, 0, 0)
  null <- test_trial(y ~ A + B, data = transform(frame, y = withr::with_seed(1, stats::rnorm(nrow(frame)))),
                     variance = "pooled")
  trials <- 3000L
  reject <- withr::with_seed(11, vapply(seq_len(trials), function(r) {
    frame$y <- mu[cells] + stats::rnorm(nrow(frame))
    fit <- vantril:::pooled_model(list(cells = split(frame$y, factor(cells, levels = seq_along(n))), n = n))
    vantril:::pooled_statistics(fit, dim(n))$max > null$critical[["max"]]
  }, logical(1)))
  worst <- vantril:::lf_worst(null$calibration, "max", null$critical[["max"]])
  expect_equal(worst$level, 0.05, tolerance = 1e-4)
  expect_lt(mean(reject), 0.05 + 3 * sqrt(0.05 * 0.95 / trials))
  expect_gt(mean(reject), 0.05 - 4 * sqrt(0.05 * 0.95 / trials))
})

test_that("the pooled analysis leaves the caller's random numbers alone and prints what it assumes", {
  d <- scores_with_covariates()
  set.seed(5)
  before <- .Random.seed
  a <- test_trial(score ~ A + B + baseline, data = d, variance = "pooled", covariates = "baseline")
  expect_identical(.Random.seed, before)
  set.seed(6)
  b <- test_trial(score ~ A + B + baseline, data = d, variance = "pooled", covariates = "baseline")
  expect_identical(a$p_adjusted, b$p_adjusted)
  expect_identical(a$critical, b$critical)
  text <- paste(format(a), collapse = " ")
  expect_match(text, "pooled t (one residual variance, 98 degrees of freedom; means adjusted for baseline)",
               fixed = TRUE)
  expect_match(text, "with unequal variances the level is not held", fixed = TRUE)
  expect_match(text, "if every cell has the same variance", fixed = TRUE)
  bounds <- confint(a, bounds = "single-step")$combinations
  expect_equal(bounds$lower > 0, a$statistic[bounds$code] > a$critical[["max"]], ignore_attr = TRUE)
})

test_that("pooled calls that cannot be analysed say why", {
  d <- scores_with_covariates()
  d$same <- ave(d$baseline, d$A, d$B)
  cases <- list(
    list(call = quote(test_trial(score ~ A + B + baseline, data = d, covariates = "baseline")), arg = "covariates",
         pattern = "variance = \"pooled\""),
    list(call = quote(test_trial(score ~ A + B, data = d, variance = "pooled", null = "fitted")), arg = "null",
         pattern = "least-favourable"),
    list(call = quote(test_trial(score ~ A + B + same, data = d, variance = "pooled", covariates = "same")),
         arg = "covariates", pattern = "`same` is determined by the cells"),
    list(call = quote(test_trial(score ~ A + B, data = d, variance = "pooled", covariates = "weight")),
         arg = "covariates", pattern = "`weight`"),
    list(call = quote(test_trial(trial3x3, variance = "pooled")), arg = "variance", pattern = "binary"))
  for (case in cases) {
    err <- expect_error(eval(case$call), class = "vantril_error")
    expect_identical(err$arg, case$arg)
    expect_match(conditionMessage(err), case$pattern, fixed = TRUE)
  }
})

test_that("planned pooled power agrees with the analysis of simulated patient data", {
  mu <- matrix(0, 3, 3)
  mu[2:3, 2:3] <- c(0.8, 1, 1, 1.2)
  n <- matrix(c(6L, 8L, 8L, 8L, 6L, 6L, 8L, 6L, 7L), 3)
  design <- continuous_design(mu, sd = 2, n = n)
  planned <- withr::with_seed(1, trial_power(design, variance = "pooled", nsim = 4000, adjust = "single-step"))
  cells <- rep(seq_along(n), n)
  levels <- arrayInd(cells, dim(n)) - 1L
  critical <- unname(planned$critical[1L, "max"])
  trials <- 1500L
  decisions <- withr::with_seed(2, t(vapply(seq_len(trials), function(r) {
    frame <- data.frame(A = levels[, 1L], B = levels[, 2L], y = mu[cells] + 2 * stats::rnorm(length(cells)))
    obs <- list(cells = split(frame$y, factor(cells, levels = seq_along(n))), n = n)
    stats <- vantril:::pooled_statistics(vantril:::pooled_model(obs), dim(n))
    c(max = stats$max > critical, stats$statistic > critical)
  }, logical(5))))
  observed <- colMeans(decisions)
  expected <- c(planned$max, planned$combination[1L, ])
  se <- sqrt(c(planned$se_max, planned$se_combination[1L, ])^2 + observed * (1 - observed) / trials)
  expect_true(all(abs(observed - expected) < 2.5 * se))
  # the critical value the plan uses is the analysis's for these sizes
  frame <- data.frame(A = levels[, 1L], B = levels[, 2L], y = withr::with_seed(3, stats::rnorm(length(cells))))
  expect_equal(test_trial(y ~ A + B, data = frame, variance = "pooled")$critical[["max"]], critical)
})

test_that("pooled planning settings are checked", {
  design <- continuous_design(matrix(c(0, 0, 0, 0, 1, 1, 0, 1, 1), 3), sd = 1, n = 10)
  cases <- list(list(args = list(r_squared = 0.3, covariates = 1), arg = "r_squared"),
                list(args = list(variance = "pooled", r_squared = 0.3), arg = "covariates"),
                list(args = list(variance = "pooled", r_squared = 1, covariates = 1), arg = "r_squared"),
                list(args = list(variance = "pooled", covariates = 1.5), arg = "covariates"),
                list(args = list(variance = "pooled", null = "limit"), arg = "null"))
  for (case in cases) {
    err <- expect_error(do.call(trial_power, c(list(design, nsim = 100), case$args)), class = "vantril_error")
    expect_identical(err$arg, case$arg)
  }
  # a covariate that explains variance raises the power, at the cost of its degree of freedom
  base <- withr::with_seed(4, trial_power(design, variance = "pooled", nsim = 2000))
  adjusted <- withr::with_seed(4, trial_power(design, variance = "pooled", nsim = 2000, r_squared = 0.4, covariates = 1))
  expect_gt(adjusted$max, base$max)
  expect_gt(adjusted$critical[1L, "max"], base$critical[1L, "max"])
})

test_that("the pooled sample size is the smallest size whose planned power reaches the target", {
  mu <- matrix(0, 3, 3)
  mu[2:3, 2:3] <- 1
  design <- continuous_design(mu, sd = 1, n = 10)
  size <- withr::with_seed(1, trial_sample_size(design, variance = "pooled", nsim = 2000, range = c(3, 40)))
  curve <- size$curve
  expect_gte(curve$max[curve$n == size$n], 0.8)
  expect_lt(curve$max[curve$n == size$n - 1L], 0.8)
  expect_true(all(diff(curve$critical_max) < 0))
  expect_match(paste(format(size), collapse = " "), "if every cell has the same variance", fixed = TRUE)
  adjusted <- withr::with_seed(1, trial_sample_size(design, variance = "pooled", nsim = 2000, range = c(3, 40),
                                                    r_squared = 0.4, covariates = 1))
  expect_lt(adjusted$n, size$n)
})
