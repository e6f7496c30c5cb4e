# Monte Carlo standard errors: they cover the simulated critical value, they
# agree with the spread over seeds, and the sample size and the analysis
# state them.

test_that("the law of the resampled critical value is that of drawing the resamples", {
  set.seed(3)
  # ties and NaN, as binary runs have them
  values <- c(NaN, NaN, round(rnorm(300), 1), rep(2, 10))
  law <- vantril:::critical_value_law(values, 0.05)
  drawn <- replicate(4000, vantril:::kth_smallest(sample(values, replace = TRUE), 0.05))
  frequency <- vapply(law$value, function(v) mean(drawn == v), 0)
  expect_equal(sum(law$prob), 1)
  expect_true(all(abs(frequency - law$prob) < 4 * sqrt(law$prob * (1 - law$prob) / 4000) + 1e-3))
  expect_equal(vantril:::critical_value_law(1:10, 0.05), list(value = Inf, prob = 1))
  x <- c(NaN, -Inf, 0, 1, 1, 2, Inf)
  for (at in c(NaN, -Inf, 0, 1, 1.5, Inf)) {
    expect_equal(vantril:::rejection_rates(x, at), mean(vantril:::rejects(x, at)), label = format(at))
  }
})

test_that("the standard error of power agrees with the spread over independent seeds", {
  # a binary design whose critical value moves between ties, and a normal one
  designs <- list(binary = binary_design(alternative3x3$prob, n = 30),
                  normal = continuous_design(mean = alternative3x3$prob * 4, sd = 1.5, n = 20))
  for (name in names(designs)) {
    runs <- lapply(1:25, function(seed) {
      set.seed(seed)
      trial_power(designs[[name]], nsim = 1000, null = "design")
    })
    for (what in c("max", "ave", "1:2")) {
      estimate <- function(r) if (what == "1:2") r$combination[, what] else r[[what]]
      se <- function(r) if (what == "1:2") r$se_combination[, what] else r[[paste0("se_", what)]]
      ratio <- mean(vapply(runs, se, 0)) / sd(vapply(runs, estimate, 0))
      expect_gt(ratio, 0.6, label = paste(name, what))
      expect_lt(ratio, 1.7, label = paste(name, what))
    }
  }
})

test_that("critical values without Monte Carlo error add none; those of null runs add theirs", {
  design <- binary_design(alternative3x3$prob, n = 30)
  set.seed(1)
  fixed <- trial_power(design, critical = c(max = 1.9, ave = 0.7), nsim = 1000)
  expect_equal(fixed$se_max, sqrt(fixed$max * (1 - fixed$max) / 1000))
  expect_equal(fixed$se_combination, sqrt(fixed$combination * (1 - fixed$combination) / 1000))
  expect_false(fixed$critical_error)
  null <- simulate_trials(null_design(design), nsim = 1000)
  from_runs <- trial_power(design, critical = null, nsim = 1000)
  expect_true(from_runs$critical_error)
  expect_gt(from_runs$se_max, sqrt(from_runs$max * (1 - from_runs$max) / 1000))
})

test_that("the sample size reports the sizes whose power is within two standard errors of the target", {
  design <- binary_design(alternative3x3$prob, n = 30)
  set.seed(5)
  size <- trial_sample_size(design, nsim = 2000, range = c(10, 200))
  curve <- size$curve
  within <- size$within
  # the band ends below n when the power jumps clearly past the target at n
  expect_lte(within[["from"]], size$n)
  expect_gte(within[["to"]], size$n - 1L)
  near <- function(n) abs(curve$max[curve$n == n] - 0.8) <= 2 * curve$se_max[curve$n == n]
  expect_true(near(within[["from"]]) && near(within[["to"]]))
  # the sizes just outside were tried and are further away
  expect_false(near(within[["from"]] - 1L) || near(within[["to"]] + 1L))
  expect_output(print(size), sprintf("within two standard errors of 0.8: %d to %d patients per cell",
                                     within[["from"]], within[["to"]]))
})

test_that("the analysis gives each p-value its standard error and warns when a decision is near alpha", {
  # all combinations moved down until the MAX p-value is about 0.0504 (10^6 runs)
  near <- transform(scores3x3, score = score - 1.373206 * (A > 0 & B > 0))
  set.seed(1)
  expect_warning(result <- test_trial(score ~ A + B, data = near, nsim = 10000, null = "fitted"),
                 "MAX test \\(p = 0.04.., se 0.002.\\).*alpha = 0.05: with nsim = 10000 runs",
                 class = "vantril_warning_near_alpha")
  expect_equal(result$se_p_max, sqrt(result$p_max * (1 - result$p_max) / 10000))
  expect_equal(result$se_adjusted, sqrt(result$p_adjusted * (1 - result$p_adjusted) / 10000))
  expect_output(print(result), "MAX +2.015 +2.009 +0.0488 \\(0.0022\\) reject")
  # a clear decision warns of nothing
  set.seed(1)
  expect_warning(test_trial(transform(scores3x3, score = score - 3 * (A > 0 & B > 0)), nsim = 2000, null = "fitted"),
                 NA)
  # least-favourable AVE values simulated over the variances: the runs of
  # their calibration, not NA
  small <- subset(scores3x3, A < 2)[c(1:4, 13:16, 25:28, 37:40, 49:52, 61:64), ]
  set.seed(1)
  expect_warning(test_trial(small, nsim = 100), "AVE test \\(p = .*with nsim = 100 runs",
                 class = "vantril_warning_near_alpha")
  # least-favourable p-values are exact: no standard error, no warning
  expect_warning(exact <- test_trial(score ~ A + B, data = near), NA)
  expect_identical(unname(c(exact$se_p_max, exact$se_adjusted)), rep(0, 5))
})
