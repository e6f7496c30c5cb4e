# test_trial(): observed statistics against hand computation, p-values
# against a direct count over the same runs, the fitted null; and
# trial_sample_size(): the size found against fresh power and theory.

# A 2 x 3 binary trial with unequal cells: combinations 1:1 and 1:2.
successes <- matrix(c(1, 6, 4, 12, 5, 9), 2)
patients <- matrix(c(10, 12, 10, 16, 10, 12), 2)

test_that("the observed statistics are those computed by hand, from counts or from one row per patient", {
  # rates: (1,0) 6/12, (0,1) 4/10, (1,1) 12/16, (0,2) 5/10, (1,2) 9/12
  # the score statistic by default: the pooled rate's variance; Wald: each cell's own
  z <- function(mx, nx, my, ny) {
    q <- (mx * nx + my * ny) / (nx + ny)
    (mx - my) / sqrt(q * (1 - q) * (1 / nx + 1 / ny))
  }
  wald <- function(mx, nx, my, ny) (mx - my) / sqrt(mx * (1 - mx) / nx + my * (1 - my) / ny)
  t11 <- min(z(0.75, 16, 0.4, 10), z(0.75, 16, 0.5, 12))
  t12 <- min(z(0.75, 12, 0.5, 10), z(0.75, 12, 0.5, 12))
  wald_t <- c(`1:1` = min(wald(0.75, 16, 0.4, 10), wald(0.75, 16, 0.5, 12)),
              `1:2` = min(wald(0.75, 12, 0.5, 10), wald(0.75, 12, 0.5, 12)))
  expect_equal(test_trial(successes = successes, n = patients, statistic = "wald")$statistic, wald_t)
  set.seed(1)
  counts <- without_near_alpha(test_trial(successes = successes, n = patients, nsim = 200))
  expect_equal(counts$statistic, c(`1:1` = t11, `1:2` = t12))
  expect_equal(counts$max, max(t11, t12))
  expect_equal(counts$ave, (t11 + t12) / 2)
  expect_identical(counts$outcome, "binary")
  rows <- do.call(rbind, lapply(seq_along(successes), function(i) {
    where <- arrayInd(i, dim(successes)) - 1L
    data.frame(A = where[1], B = where[2], y = rep(c(TRUE, FALSE), c(successes[i], patients[i] - successes[i])))
  }))
  set.seed(1)
  per_patient <- without_near_alpha(test_trial(rows, nsim = 200))
  expect_equal(per_patient$statistic, counts$statistic)
  expect_identical(per_patient$p_adjusted, counts$p_adjusted)

  # continuous, without placebo patients: means 2, 3, 6 and variances 1, 4/3, 1
  scores <- data.frame(A = c(1, 1, 1, 0, 0, 0, 0, 1, 1, 1), B = c(0, 0, 0, 1, 1, 1, 1, 1, 1, 1),
                       y = c(1, 2, 3, 2, 2, 4, 4, 5, 6, 7))
  continuous <- test_trial(scores, nsim = 200)
  expect_equal(continuous$statistic, c(`1:1` = 3 / sqrt(1 / 3 + 1 / 3)))
  expect_identical(continuous$outcome, "continuous")
  expect_identical(without_near_alpha(test_trial(transform(scores, y = y > 3), nsim = 10))$outcome, "binary")
  expect_identical(without_near_alpha(test_trial(transform(scores, y = as.numeric(y > 3)), nsim = 10,
                                                outcome = "continuous"))$outcome, "continuous")
})

test_that("zero standard errors follow the trial model's conventions", {
  # the score statistic is infinite nowhere; Wald's variance vanishes at 0% and 100%
  cases <- list(list(s = c(0, 0, 0, 0), score = 0, wald = 0), list(s = c(0, 0, 0, 10), score = sqrt(20), wald = Inf),
                list(s = c(0, 10, 10, 0), score = -sqrt(20), wald = -Inf), list(s = c(0, 10, 10, 10), score = 0, wald = 0))
  for (case in cases) for (statistic in c("score", "wald")) {
    result <- without_near_alpha(test_trial(successes = matrix(case$s, 2), n = 10, nsim = 20, statistic = statistic))
    expect_equal(unname(result$statistic), case[[statistic]], label = paste(statistic, paste(case$s, collapse = " ")))
  }
})

test_that("p-values are counts over the runs of the fitted null; the largest T has the MAX test's p", {
  set.seed(2)
  result <- without_near_alpha(test_trial(successes = successes, n = patients, nsim = 999, alpha = 0.1,
                                          null = "fitted", adjust = "single-step"))
  # the fitted null: observed rates, each combination at its best component's
  expected <- successes / patients
  expected[2, 2:3] <- c(0.5, 0.5)
  expect_equal(result$fitted_null$prob, expected)
  expect_equal(result$fitted_null$n, array(as.integer(patients), dim(patients)))
  set.seed(2)
  same_runs <- simulate_trials(result$fitted_null, nsim = 999)
  expect_identical(result$runs$max, same_runs$max)
  runs <- result$runs
  expect_equal(result$p_max, (1 + sum(runs$max >= result$max)) / 1000)
  expect_equal(result$p_ave, (1 + sum(runs$ave >= result$ave, na.rm = TRUE)) / 1000)
  expect_equal(result$p_adjusted, vapply(result$statistic, function(t) (1 + sum(runs$max >= t)) / 1000, 1))
  expect_identical(result$p_adjusted[[which.max(result$statistic)]], result$p_max)
  expect_identical(result$superior, result$p_adjusted <= 0.1)
  expect_equal(c(result$critical), c(critical_values(runs, 0.1)))

  # continuous: the observed values resampled, centred per cell, at the observed means
  set.seed(3)
  scores <- without_near_alpha(test_trial(scores3x3, nsim = 500, null = "fitted"))
  cells <- split(scores3x3$score, list(scores3x3$A, scores3x3$B))
  means <- matrix(vapply(cells, mean, 1), 3)
  expect_identical(scores$fitted_null$outcome, "resampled")
  expect_equal(scores$fitted_null$pilot[[2, 3]], cells[["1.2"]])
  expect_equal(scores$fitted_null$mean[2, 3], max(means[1, 3], means[2, 1]))
  expect_equal(scores$fitted_null$mean[1, 3], means[1, 3])
  expect_identical(scores$p_adjusted[[which.max(scores$statistic)]], scores$p_max)
})

test_that("the analysis is reproducible with set.seed() and has its methods", {
  set.seed(4); first <- test_trial(trial3x3, nsim = 300)
  set.seed(4); again <- test_trial(trial3x3, nsim = 300)
  expect_identical(again, first)
  df <- as.data.frame(first)
  expect_equal(df$statistic, unname(first$statistic))
  expect_equal(df$estimate_without_B, c(8, 8, 10, 10) / 30)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(first), first)
})

test_that("test_trial() checks its input with messages naming the argument and the cell", {
  cases <- list(
    list(quote(test_trial()), "needs `data` .* or both `successes` and `n`"),
    list(quote(test_trial(trial3x3, n = 30)), "either `data` .* or `successes` and `n`"),
    list(quote(test_trial(successes = successes)), "both `successes` and `n`"),
    list(quote(test_trial(successes = replace(successes, 4, 17), n = patients)),
         "the cell 1:1 \\(A = 1, B = 1\\), successes\\[2, 2\\] is 17, more than the 16 patients"),
    list(quote(test_trial(successes = replace(successes, 2, 2.5), n = patients)), "successes\\[2, 1\\] .* whole numbers"),
    list(quote(test_trial(successes = successes, n = replace(patients, 3, 0))),
         "the cell 1:1 \\(A = 1, B = 1\\) has 16 patients but its component, the cell 0:1 \\(A = 0, B = 1\\), has none"),
    list(quote(test_trial(successes = successes, n = patients, outcome = "continuous")), "describe a binary outcome"),
    list(quote(test_trial(scores3x3, outcome = "binary")), "column `score` of `data` holds other values"),
    list(quote(test_trial(trial3x3, outcome = "count")), "`outcome` must be one of"),
    list(quote(test_trial(trial3x3[trial3x3$A != 1 | trial3x3$B != 0, ])),
         "in `data`, the cell 1:1 \\(A = 1, B = 1\\) has 30 patients but its component, the cell 1:0 \\(A = 1, B = 0\\), has none"),
    list(quote(test_trial(scores3x3[-(13:23), ])), "at least two observations .* the cell 0:1 \\(A = 0, B = 1\\) has 1"),
    list(quote(test_trial(trial3x3, response = "y")), "`response` must name a column"),
    list(quote(test_trial(trial3x3, nsim = 0)), "`nsim`"),
    list(quote(test_trial(trial3x3, alpha = 2)), "`alpha`"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

test_that("the sample size reaches the target and the size below it does not, also on fresh runs", {
  design <- binary_design(alternative3x3$prob, n = 30)
  set.seed(5)
  size <- trial_sample_size(design, power = 0.8, nsim = 4000, range = c(5, 300), null = "limit")
  curve <- size$curve
  expect_true((size$n - 1L) %in% curve$n)
  expect_gte(size$power, 0.8)
  expect_lt(curve$max[curve$n == size$n - 1L], 0.8)
  expect_equal(size$se, curve$se_max[curve$n == size$n])
  expect_true(all(size$sizes == size$n))
  set.seed(6)
  fresh <- trial_power(design, n = c(size$n - 1L, size$n), nsim = 20000, null = "limit")
  # the error of the search's estimate and of the fresh one
  se <- sqrt(0.16 / 4000 + 0.16 / 20000)
  expect_gt(fresh$max[2], 0.8 - 4 * se)
  expect_lt(fresh$max[1], 0.8 + 4 * se)

  set.seed(5)
  expect_identical(trial_sample_size(design, power = 0.8, nsim = 4000, range = c(5, 300), null = "limit"), size)
})

test_that("one z statistic: the sample size is the textbook 2 ((z_a + z_b) / delta)^2", {
  # combination 0.25 above one component (sd 1) and far above the other
  design <- normal_2x2(combination = 0.25, a_only = 0, b_only = -20, n = 10)
  set.seed(7)
  size <- trial_sample_size(design, power = 0.8, nsim = 20000, range = c(10, 1000), null = "limit")
  textbook <- 2 * ((qnorm(0.95) + qnorm(0.8)) / 0.25)^2
  # 4 standard errors of the power (0.003) and of the critical value (0.015)
  # are about 10 patients at this slope of the power curve
  expect_lt(abs(size$n - textbook), 12)
  set.seed(7)
  ave <- trial_sample_size(design, power = 0.8, test = "ave", nsim = 20000, range = c(10, 1000), null = "limit")
  expect_equal(ave$n, size$n)
})

test_that("allocation sets ceiling(n * allocation) patients; a target out of range gives NA and a warning", {
  design <- binary_design(alternative3x3$prob, n = 30)
  allocation <- matrix(c(NA, 1, 1, 1, 1.5, 1.5, 1, 1.5, 1.5), 3)
  set.seed(8)
  size <- trial_sample_size(design, nsim = 1000, range = c(10, 200), allocation = allocation, null = "limit")
  expect_equal(size$sizes, array(as.integer(ceiling(size$n * replace(allocation, 1, 0))), c(3, 3)))
  expect_gt(size$power, 0.8)
  set.seed(9)
  expect_warning(short <- trial_sample_size(design, nsim = 500, range = c(5, 10)), "stays below 0.8 up to 10",
                 class = "vantril_warning_power")
  expect_identical(short$n, NA_integer_)
  expect_equal(short$power, short$curve$max[short$curve$n == 10])
})

test_that("trial_sample_size() checks its arguments", {
  design <- binary_design(alternative3x3$prob, n = 30)
  normal <- normal_2x2(0.5, 0, 0, n = 10)
  cases <- list(
    list(quote(trial_sample_size(alternative3x3)), "`design` must be a design"),
    list(quote(trial_sample_size(design, power = 80)), "`power` must be one target power"),
    list(quote(trial_sample_size(design, test = "min")), "`test` must be one of \"max\", \"ave\""),
    list(quote(trial_sample_size(design, range = c(50, 20))), "`range` must be two whole numbers .* not c\\(50, 20\\)"),
    list(quote(trial_sample_size(normal, range = c(1, 20))), "the first at least 2"),
    list(quote(trial_sample_size(design, range = 100)), "`range` must be two whole numbers"),
    list(quote(trial_sample_size(design, allocation = matrix(1, 2, 2))), "`allocation` must be NULL or an array of the design's shape \\(3 x 3\\), not an array of dimensions 2 x 2"),
    list(quote(trial_sample_size(design, allocation = replace(matrix(1, 3, 3), 5, -1))),
         "the cell 1:1 \\(A = 1, B = 1\\), allocation\\[2, 2\\] is -1"),
    list(quote(trial_sample_size(normal, range = c(2, 20), allocation = replace(matrix(1, 2, 2), 4, 0.5))),
         "the cell 1:1 \\(A = 1, B = 1\\), allocation\\[2, 2\\] is 0.5, so at 2 patients per cell .* gets 1 patients; it needs at least 2"),
    list(quote(trial_sample_size(design, range = c(10, 2e9), allocation = replace(matrix(1, 3, 3), 5, 4))),
         "the cell 1:1 \\(A = 1, B = 1\\), allocation\\[2, 2\\] is 4, so at 2000000000 patients per cell .* more patients than an integer holds"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})
