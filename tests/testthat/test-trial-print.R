# What the results of the trial layer print and summarise, as snapshots:
# small designs, fixed seeds and few runs, so that the output is the same
# on every run.

test_that("designs and simulated trials print their grid and statistics", {
  normal <- continuous_design(mean = array(c(0, 1, 1, 1.5, 1, 1.5, 1.5, 2.5), c(2, 2, 2)), sd = 2,
                              n = array(c(0, 10, 10, 20, 10, 20, 20, 30), c(2, 2, 2)))
  set.seed(1)
  trials <- simulate_trials(binary_design(alternative3x3$prob, n = 30), nsim = 200)
  runs <- as.data.frame(trials)
  expect_identical(names(runs), c("run", "max", "ave", colnames(trials$statistic)))
  expect_identical(list(runs$run, runs$max, unname(as.matrix(runs[-(1:3)]))),
                   list(1:200, trials$max, unname(trials$statistic)))
  expect_snapshot({
    binary_design(alternative3x3$prob, n = 30)
    normal
    trials
    summary(trials)
  })
})

test_that("critical values print their level, kind of null, sizes and Monte Carlo errors", {
  design <- binary_design(alternative3x3$prob, n = 30)
  set.seed(7)
  simulated <- critical_values(design, null = "design", nsim = 300)
  expect_snapshot({
    critical_values(design)
    simulated
    critical_values(binary_design(matrix(0.3, 7, 7), n = matrix(c(20, 10, rep(20, 47)), 7)), null = "limit")
    as.data.frame(simulated)
  })
})

test_that("power and sample size print the tests, the null and the sizes", {
  design <- binary_design(alternative3x3$prob, n = 30)
  set.seed(2)
  power <- trial_power(design, n = c(20, 40), nsim = 300)
  given <- trial_power(design, critical = c(max = 1.9, ave = 0.7), nsim = 300)
  calibrated <- trial_power(design, n = 20, nsim = 300, null = "design")
  set.seed(3)
  size <- trial_sample_size(design, nsim = 300, range = c(10, 80))
  expect_snapshot({
    power
    summary(power)
    given
    calibrated
    size
    summary(size)
  })
  expect_identical(names(power$table)[1:8],
                   c("n", "total", "critical_max", "critical_ave", "max", "se_max", "ave", "se_ave"))
})

test_that("the analysis prints the combinations, the global tests and the labels taken as levels", {
  set.seed(4)
  binary <- test_trial(trial3x3, nsim = 300)
  labelled <- transform(scores3x3, A = c("pl", "lo", "hi")[A + 1])
  set.seed(5)
  continuous <- test_trial(labelled, nsim = 200, response = "score", levels = list(A = c("pl", "lo", "hi")))
  fitted <- without_near_alpha(test_trial(trial3x3, nsim = 300, null = "fitted", adjust = "single-step"))
  expect_snapshot({
    binary
    summary(binary)
    continuous
    fitted
  })
})

test_that("the level over the whole null prints the limit, the simulated rate and the worst patterns", {
  design <- binary_design(alternative3x3$prob, n = 30)
  set.seed(6)
  level <- null_level(design, critical = c(max = 1.887, ave = 0.659), nsim = 300)
  bound <- null_level(binary_design(matrix(0.3, 7, 7), n = 20), nsim = 0)
  expect_snapshot({
    level
    summary(level)
    bound
  })
})
