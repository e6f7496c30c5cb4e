# The simulated statistics against theory: with many patients per cell the
# pairwise statistics of a normal design are nearly standard normal, with
# correlation 1/2 between two comparisons that share a cell.

test_that("one combination equal to one component and far above the other: P(T >= 1.6449) = 0.05", {
  set.seed(1)
  runs <- simulate_trials(normal_2x2(combination = 0, a_only = 0, b_only = -20, n = 2000), nsim = 40000)
  expect_proportion(mean(runs$max >= qnorm(0.95)), 0.05, 40000)
  expect_identical(runs$max, runs$ave)
  expect_identical(runs$max, unname(runs$statistic[, "1:1"]))
})

test_that("all cells equal: T is the minimum of two z with correlation 1/2", {
  set.seed(2)
  runs <- simulate_trials(normal_2x2(0, 0, 0, n = 2000), nsim = 40000)
  # P(Z1 >= 0, Z2 >= 0) = 1/4 + asin(1/2) / (2 pi) = 1/3
  expect_proportion(mean(runs$max >= 0), 1 / 3, 40000)
  skip_if_not_installed("mvtnorm")
  orthant <- mvtnorm::pmvnorm(lower = c(1, 1), upper = c(Inf, Inf), corr = matrix(c(1, 0.5, 0.5, 1), 2))
  expect_proportion(mean(runs$max >= 1), as.numeric(orthant), 40000)
})

test_that("a resampled skewed pilot gives the same normal limit", {
  set.seed(3)
  pilot <- data.frame(A = rep(0:1, each = 60), B = rep(rep(0:1, each = 30), 2), y = rexp(120))
  runs <- simulate_trials(continuous_design(data = pilot, mean = matrix(5, 2, 2), n = 500), nsim = 30000)
  expect_proportion(mean(runs$max >= 0), 1 / 3, 30000)
})

test_that("3 x 3, all cells equal: the joint law of all eight comparisons is the shared-sample normal", {
  skip_if_not_installed("mvtnorm")
  design <- continuous_design(mean = matrix(1, 3, 3), sd = 2, n = 1000)
  set.seed(4)
  runs <- simulate_trials(design, nsim = 30000)
  # z(x, y) and z(x', y') have correlation (1{x = x'} + 1{y = y'}) / 2.
  combos <- list(c(1, 1), c(1, 2), c(2, 1), c(2, 2))
  pairs <- do.call(rbind, lapply(combos, function(x) rbind(c(x, x[1], 0), c(x, 0, x[2]))))
  same <- function(u, v) as.numeric(all(u == v))
  corr <- outer(seq_len(8), seq_len(8), Vectorize(function(i, j) {
    (same(pairs[i, 1:2], pairs[j, 1:2]) + same(pairs[i, 3:4], pairs[j, 3:4])) / 2
  }))
  c0 <- -0.3
  every_t <- as.numeric(mvtnorm::pmvnorm(lower = rep(c0, 8), upper = rep(Inf, 8), corr = corr))
  expect_proportion(mean(apply(runs$statistic >= c0, 1, all)), every_t, 30000)
  one_t <- as.numeric(mvtnorm::pmvnorm(lower = c(c0, c0), upper = c(Inf, Inf), corr = corr[1:2, 1:2]))
  expect_proportion(mean(runs$statistic[, "2:1"] >= c0), one_t, 30000)
})

test_that("power of one z against a known shift is pnorm(delta - 1.6449)", {
  # mean difference 0.25 with sd 1 and 200 patients: delta = 0.25 / sqrt(2 / 200) = 2.5
  design <- normal_2x2(combination = 0.25, a_only = 0, b_only = -20, n = 200)
  set.seed(5)
  power <- trial_power(design, critical = c(max = qnorm(0.95), ave = qnorm(0.95)), nsim = 20000)
  expect_proportion(power$max, pnorm(2.5 - qnorm(0.95)), 20000)
  expect_equal(power$ave, power$max)
  expect_equal(unname(power$combination[1, "1:1"]), power$max)
})

test_that("zero denominators follow the trial model's conventions", {
  two_by_three <- function(prob, statistic = "wald") binary_design(matrix(prob, 2), n = 10, statistic = statistic)
  cases <- list(
    list(prob = c(0, 0, 0, 1, 0, 0), t = c(sqrt(20), 0), statistic = "score"),  # score: never infinite
    # prob by column: (0,0) (1,0) | (0,1) (1,1) | (0,2) (1,2)
    list(prob = c(0, 0, 0, 1, 0, 0), t = c(Inf, 0)),     # 1:1 certain over nothing; 1:2 equal zeros
    list(prob = c(0, 1, 0, 1, 1, 1), t = c(0, 0)),       # 1:1 equals its A component
    list(prob = c(0, 1, 1, 0, 1, 1), t = c(-Inf, 0)),
    list(prob = c(0, 0, 0, 1, 1, 0), t = c(Inf, -Inf)))  # AVE of Inf and -Inf is NaN
  for (case in cases) {
    runs <- simulate_trials(two_by_three(case$prob, if (is.null(case$statistic)) "wald" else case$statistic), nsim = 3)
    expect_equal(unname(runs$statistic[1, ]), case$t)
    expect_equal(runs$max[1], max(case$t))
    expect_equal(runs$ave[1], mean(case$t))
  }
})

test_that("a binary statistic is the analysis of a binomial count", {
  # The combination at p = 0.5 against two components at p = 0: T is a
  # function of the combination's rate m = X / 8, X ~ Binomial(8, 0.5):
  # Wald m / sqrt(m (1 - m) / 8), score m / sqrt(q (1 - q) / 4) with the
  # pooled rate q = m / 2.
  m <- (0:8) / 8
  values <- list(wald = ifelse(m == 0, 0, ifelse(m == 1, Inf, m / sqrt(m * (1 - m) / 8))),
                 score = ifelse(m == 0, 0, m / sqrt(m / 2 * (1 - m / 2) / 4)))
  for (statistic in names(values)) {
    design <- binary_design(matrix(c(0, 0, 0, 0.5), 2), n = 8, statistic = statistic)
    set.seed(6)
    runs <- simulate_trials(design, nsim = 40000)
    t <- values[[statistic]]
    expect_true(all(runs$max %in% t))
    observed <- tabulate(match(runs$max, t), 9)
    expect_gt(suppressWarnings(chisq.test(observed, p = dbinom(0:8, 8, 0.5)))$p.value, 1e-3)
  }
})
