# Calls that once gave a silent wrong answer or a misleading message: each
# now gives the sound answer or an error that names the argument (and the
# field and cell) and states the limits.

d <- binary_design(matrix(c(0.2, 0.3, 0.3, 0.5), 2), n = 20)
normal <- continuous_design(mean = matrix(c(0, 1, 1, 2), 2), sd = 1, n = 10)
edited <- function(design, field, value) {
  design[[field]] <- value
  design
}

test_that("malformed designs, critical runs, allocations and counts are errors naming what is wrong", {
  set.seed(1)
  other_grid <- simulate_trials(binary_design(matrix(0.3, 4, 4), n = 20), nsim = 20)
  cases <- list(
    list(quote(trial_sample_size(d, range = c(2, 40), nsim = 20, allocation = replace(matrix(1, 2, 2), 1, 1e10))),
         "in the cell 0:0 \\(A = 0, B = 0\\), allocation\\[1, 1\\] is 1e\\+10, so at 40 patients per cell .* more patients than an integer holds"),
    list(quote(trial_power(d, critical = other_grid, nsim = 20)),
         "`critical` must be null runs of a 2 x 2 \\(A = 0..1, B = 0..1\\) design like `design`, not of a 4 x 4"),
    list(quote(simulate_trials(edited(d, "prob", replace(d$prob, 4, NA)), 10)),
         "in the cell 1:1 \\(A = 1, B = 1\\), design\\$prob\\[2, 2\\] is NA; probabilities must lie in \\[0, 1\\]"),
    list(quote(critical_values(edited(normal, "mean", replace(normal$mean, 2, NA)), nsim = 10)),
         "in the cell 1:0 \\(A = 1, B = 0\\), x\\$mean\\[2, 1\\] is NA; means must be finite"),
    list(quote(trial_power(edited(d, "n", replace(d$n, 4, 0L)), nsim = 10)),
         "`design\\$n` gives no combination patients; at least one combination must be studied"),
    list(quote(trial_power(edited(d, "n", replace(d$n, 4, -1L)), nsim = 10)),
         "in the cell 1:1 \\(A = 1, B = 1\\), design\\$n\\[2, 2\\] is -1; patients per cell must be whole numbers from 1 to 2147483647, or 0 in a cell not studied"),
    list(quote(simulate_trials(edited(normal, "sd", replace(normal$sd, 4, -1)), 10)),
         "in the cell 1:1 \\(A = 1, B = 1\\), design\\$sd\\[2, 2\\] is -1; standard deviations must be positive"),
    list(quote(simulate_trials(edited(d, "outcome", "weird"), 10)),
         "`design\\$outcome` must be one of \"binary\", \"normal\", \"resampled\", not \"weird\""),
    list(quote(simulate_trials(edited(d, "prob", matrix(0.3, 3, 3)), 10)),
         "`design\\$n` must have the dimensions of `design\\$prob` \\(3 x 3\\), not 2 x 2"),
    list(quote(null_design(edited(d, "prob", NULL))), "`design\\$prob` must be a matrix .* not NULL"),
    list(quote(null_design(edited(d, "names", c("A", "A")))), "`design\\$names` must give the 2 factors 2 distinct names, not c\\(\"A\", \"A\"\\)"),
    list(quote(trial_sample_size(edited(continuous_design(data = scores3x3), "pilot", NULL), nsim = 10)),
         "`design\\$pilot` must be a list array of dimensions 3 x 3"),
    list(quote(simulate_trials(d, nsim = factor(100))),
         "`nsim` must be a whole number of simulation runs from 1 to 2147483647, not a factor \\(with the value \"100\"\\)"),
    list(quote(simulate_trials(d, nsim = 9.007199e15)), "from 1 to 2147483647, not 9.007199e\\+15"),
    list(quote(trial_power(d, n = matrix(10, 2, 2))), "`n` must be NULL or a vector .* not a 2 x 2 matrix"),
    list(quote(trial_power(d, critical = c(max = NA, ave = 1))), "`critical\\[\\[\"max\"\\]\\]` is NA"),
    list(quote(trial_power(d, critical = c(1, 2))), "`critical` must name its values, c\\(max = , ave = \\); it is c\\(1, 2\\), without names"),
    list(quote(plot(simulate_trials(d, 5), critical = 2)), "`critical` must hold one critical value per test"),
    list(quote(test_trial(data = data.frame(A = 0:1, y = 1:2))), "it has 1 other column\\."))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "vantril_error_argument", label = deparse(case[[1]])[1])
  }
})

test_that("means and standard deviations print to significant digits at any scale", {
  plain <- summary(test_trial(score ~ A + B, data = scores3x3))$cells
  cases <- list(list(1e-170, "3.47e-170"), list(1e-5, "3.47e-05"), list(1, "3.47"), list(1e140, "3.47e\\+140"))
  for (case in cases) {
    result <- test_trial(score ~ A + B, data = transform(scores3x3, score = score * case[[1]]))
    expect_match(format(result), paste0("^ 1:1 ", case[[2]], " \\(12\\) "), all = FALSE, label = case[[2]])
    expect_equal(summary(result)$cells$sd / case[[1]], plain$sd, label = case[[2]])
    expect_no_match(capture.output(print(summary(result))), "0{8}")
  }
})

test_that("an invalid nsim is an error also where the chosen null does not use it", {
  trial <- matrix(c(5, 8, 9, 15), 2)
  for (nsim in list(NA, Inf, -1, factor(3), 1e-12, c(100, 200))) {
    for (call in list(quote(critical_values(d, nsim = nsim)), quote(critical_values(simulate_trials(d, 5), nsim = nsim)),
                      quote(test_trial(successes = trial, n = 20, nsim = nsim)))) {
      expect_error(eval(call), "`nsim` must be a whole number of simulation runs", class = "vantril_error_argument",
                   label = paste(deparse(call), format(nsim)))
    }
  }
})

test_that("a missing critical value given as a number is an error naming it; null runs give theirs", {
  set.seed(3)
  runs <- simulate_trials(null_design(d), nsim = 200)
  expect_identical(null_level(d, critical = runs, nsim = 0)$table$critical, unname(c(critical_values(runs))))
  cases <- list(quote(trial_power(d, critical = c(max = NaN, ave = NaN), nsim = 10)),
                quote(trial_power(d, critical = c(max = 2, ave = NaN), nsim = 10)),
                quote(null_level(d, critical = c(max = 2, ave = NA), nsim = 0)),
                quote(null_level(d, critical = c(ave = 1, max = NaN), nsim = 0)))
  for (call in cases) {
    id <- names(which(is.na(eval(call[["critical"]]))))[1L]
    expect_error(eval(call), sprintf("`critical\\[\\[\"%s\"\\]\\]` is (NA|NaN); every critical value must be a number", id),
                 class = "vantril_error_argument", label = deparse(call))
  }
})

test_that("the search, the output tables and the plots give sound results at the edges", {
  set.seed(2)
  wide <- trial_sample_size(d, range = c(2, .Machine$integer.max), nsim = 50)
  expect_false(is.na(wide$n))
  expect_true((wide$n - 1L) %in% wide$curve$n)
  # a factor named like a table's own column keeps its levels apart
  trial <- expand.grid(n = 0:1, mean = 0:1, k = 1:6)
  trial$y <- rnorm(nrow(trial)) + trial$n * trial$mean
  result <- test_trial(y ~ n + mean, data = trial, nsim = 99)
  table <- as.data.frame(result)
  expect_identical(names(table)[1:6], c("combination", "code", "level_n", "level_mean", "estimate", "n"))
  expect_identical(c(table$level_n, table$n), c(1L, 6L))
  expect_identical(names(summary(result)$cells), c("level_n", "level_mean", "n", "mean", "sd"))
  # edited fields that a constructor would accept are normalised
  expect_identical(simulate_trials(edited(d, "n", 20), 5)$design, d)
  expect_identical(simulate_trials(d, nsim = matrix(5, 1, 1))$nsim, 5L)
  expect_identical(trial_power(d, n = matrix(10, 1, 1), nsim = 5)$n, 10L)
  # plots of runs without one finite MAX or AVE draw an empty frame that says so
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  infinite <- binary_design(matrix(c(0, 0, 0, 1), 2), n = 5, statistic = "wald")
  expect_identical(unique(simulate_trials(infinite, 10)$max), Inf)
  expect_no_error(plot(simulate_trials(infinite, 10), critical = c(max = 1, ave = NaN)))
  set.seed(6)
  no_finite <- test_trial(successes = matrix(c(0, 1, 1, 1), 2), n = matrix(c(1, 2, 2, 1), 2), nsim = 2)
  expect_false(any(is.finite(no_finite$runs$max)))
  expect_no_error(plot(no_finite))
})

test_that("levels at critical values beyond every statistic are 0 at once, at -Inf 1, and always within [0, 1]", {
  cube <- binary_design(array(0.3, c(3, 3, 3)), n = 20)
  cases <- list(list(d, c(max = Inf, ave = -Inf), c(0, 1)), list(d, c(max = -Inf, ave = Inf), c(1, 0)),
                list(cube, c(max = 1e300, ave = 1e300), c(0, 0)),
                list(continuous_design(mean = matrix(0, 3, 3), sd = 1, n = 10), c(max = 1e300, ave = -Inf), c(0, 1)))
  for (case in cases) {
    took <- system.time(level <- null_level(case[[1]], critical = case[[2]], nsim = 50))[["elapsed"]]
    label <- paste(deparse(case[[2]]), collapse = "")
    expect_lt(took, 5)
    for (column in c("finite", "limit", "simulated")) expect_identical(level$table[[column]], case[[3]], label = paste(label, column))
  }
  # far below every statistic, beyond the range of the AVE search's lattice indices
  below <- null_level(binary_design(matrix(0.3, 2, 3), n = 3), critical = c(max = -1e17, ave = -1e300), nsim = 0)
  expect_identical(below$table$finite, c(1, 1))
  for (critical in c(-3, 0, 0.5, 2, 40)) {
    table <- null_level(binary_design(matrix(0.3, 3, 3), n = 20), critical = c(max = critical, ave = critical), nsim = 0)$table
    expect_true(all(table$finite >= 0 & table$finite <= 1 & table$limit >= 0 & table$limit <= 1), label = format(critical))
  }
})

test_that("a statistic equal to its critical value does not reject: critical values are the boundary of the p-values", {
  boundary <- vantril:::p_boundary(function(t) stats::pnorm(t, lower.tail = FALSE), 0.5, 0)
  expect_gt(stats::pnorm(boundary, lower.tail = FALSE), 0.5)
  expect_lte(stats::pnorm(boundary + abs(boundary) * 2^-52 + 5e-324, lower.tail = FALSE), 0.5)
  set.seed(4)
  normal <- data.frame(expand.grid(A = 0:1, B = 0:1, k = 1:5)[1:2], y = rnorm(20))
  cube <- data.frame(expand.grid(A = 0:1, B = 0:1, C = 0:1, k = 1:4)[1:3], y = rnorm(32))
  cases <- list(
    list(data = cube, alpha = 1 - 1e-12, variance = "plug-in"), list(data = cube, alpha = 1 - 1e-12),
    list(successes = matrix(c(0, 3, 3, 3), 2), n = 10, alpha = 0.5, adjust = "single-step", null = "limit"),
    list(successes = matrix(c(0, 3, 3, 3), 2), n = 10, alpha = 0.5, adjust = "single-step"),
    list(successes = matrix(c(2, 5, 6, 9, 6, 8, 9, 14, 12), 3), n = 20, alpha = 0.2, null = "limit"),
    list(data = normal, alpha = 1e-6), list(data = normal, alpha = 1 - 1e-12),
    list(data = normal, alpha = 0.6, null = "limit"),
    # a 3 x 4 Wald analysis whose every T is infinite, where the AVE search stops before it settles
    list(successes = matrix(c(30, 0, 0, 0, 2, 26, 0, 23, 21, 0, 20, 9), 3),
         n = matrix(c(30, 18, 4, 27, 2, 26, 11, 23, 21, 22, 20, 9), 3), statistic = "wald"),
    # an AVE just above its critical value, where the tail search's bound alone exceeds alpha
    list(successes = matrix(c(5, 2, 2, 4, 7, 7, 4, 2, 7), 3), n = matrix(c(17, 9, 9, 13, 19, 17, 14, 4, 19), 3),
         alpha = 0.2))
  for (case in cases) {
    result <- suppressWarnings(do.call(test_trial, c(case, nsim = 2000)))
    label <- paste(deparse(case), collapse = "")
    for (id in c("max", "ave")) {
      expect_identical(result[[paste0("p_", id)]] <= result$alpha, unname(result[[id]] > result$critical[[id]]),
                       label = paste(label, id))
    }
    expect_identical(confint(result, bounds = "single-step")$combinations$bound_above_0,
                     unname(result$statistic > result$critical[["max"]]), label = label)
  }
  expect_identical(unname(c(test_trial(data = normal, alpha = 1e-6)$critical)), c(Inf, Inf))
})

test_that("infinite statistics and critical values give -Inf bounds, p-values above 0 and infinite errors, not NaN", {
  set.seed(5)
  wald <- test_trial(successes = matrix(c(0, 0, 0, 1), 2), n = 1, statistic = "wald", alpha = 1e-4)
  expect_identical(wald$critical[["max"]], Inf)
  expect_identical(confint(wald)$combinations$lower, -Inf)
  expect_false(is.na(wald$p_ave))
  expect_true(wald$p_ave > 0 && wald$p_ave <= 1)
  big <- test_trial(successes = matrix(c(0, 0, 0, 3000), 2), n = 3000)
  expect_true(all(c(big$p_max, big$p_adjusted, glance(big)$max.p.value, tidy(big)$p.value) > 0))
  expect_no_warning(confint(test_trial(successes = matrix(1:4, 2), n = .Machine$integer.max)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_warning(plot(big))
  runs <- simulate_trials(binary_design(matrix(0.5, 2, 2), n = 1, statistic = "wald"), 200)
  se <- attr(critical_values(runs), "se")
  expect_false(anyNA(se))
  expect_true(all(se == 0 | se == Inf))
})

test_that("hand-made runs and pilots are checked as the constructors check them; pilots of any power-of-two scale agree", {
  set.seed(7)
  pilot <- data.frame(expand.grid(A = 0:1, B = 0:1, k = 1:5)[1:2], y = rnorm(20))
  resampled <- continuous_design(data = pilot, n = 10)
  huge <- resampled
  huge$pilot[] <- lapply(resampled$pilot, function(v) v * 2^997)
  cases <- list(list(quote(critical_values(structure(list(), class = "vantril_trials"))), "`x\\$max` must hold the simulated MAX"),
                list(quote(trial_power(d, critical = structure(list(max = 1:3, ave = 1), class = "vantril_trials"))),
                     "`critical` must hold the same runs for every test"),
                list(quote(critical_values(huge, nsim = 20)), "x\\$pilot\\[\\[2, 1\\]\\] holds values beyond what doubles can carry"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "vantril_error_argument", label = deparse(case[[1]])[1])
  }
  values <- lapply(c(0, -555, 500), function(e) {
    set.seed(8)
    c(critical_values(continuous_design(data = transform(pilot, y = y * 2^e), n = 10), nsim = 200))
  })
  expect_identical(values[[2]], values[[1]])
  expect_identical(values[[3]], values[[1]])
  # a pilot cell that enters no statistic is never drawn: an infinite value there is ignored
  placebo <- pilot
  placebo$y[placebo$A == 0 & placebo$B == 0][1] <- Inf
  expect_identical(null_level(continuous_design(data = placebo, n = 10), critical = c(max = 2, ave = 1), nsim = 0)$table$limit,
                   null_level(resampled, critical = c(max = 2, ave = 1), nsim = 0)$table$limit)
  flat <- data.frame(expand.grid(A = 0:2, B = 0:2, C = 0:2, k = 1:3)[1:3], y = 0)
  expect_identical(unname(c(critical_values(continuous_design(data = flat, n = 10), nsim = 50, variance = "known"))), c(0, 0))
})

test_that("plots of levels that reach 0 and of huge statistics draw without R warnings", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  set.seed(9)
  expect_no_warning(plot(null_level(continuous_design(mean = matrix(0, 3, 3), sd = 1, n = 10), nsim = 0)))
  far <- continuous_design(mean = matrix(c(0, 1e9, 0, 0, 0, 0, 0, 0, 0), 3), sd = 1, n = 10)
  expect_no_warning(plot(simulate_trials(far, 50)))
})

test_that("a search whose first size reaches the target but whose larger ones fall short reports the end of the range", {
  set.seed(1)
  pilot <- data.frame(expand.grid(A = 0:1, B = 0:2, C = 0:1, k = 1:4)[1:3])
  pilot$y <- rnorm(nrow(pilot))
  design <- continuous_design(data = pilot, n = 10)
  expect_warning(size <- trial_sample_size(design, alpha = 1 - 1e-12, range = c(2, 30), nsim = 100, variance = "known"),
                 class = "vantril_warning_power")
  expect_true(is.na(size$n))
  expect_true(30 %in% size$curve$n)
  expect_identical(nrow(glance(size)), 1L)
})
