# Finite-sample least-favourable values of continuous trials: the level they
# hold where the normal-limit values fail, checked by the package's own
# simulation of trials at the worst configuration; their approach to the
# limit at large sizes; the supremum over unknown variances; the interface.

finite_null <- function(...) vantril:::continuous_finite_null(...)
critical <- function(lf, id, alpha = 0.05, subset = NULL) vantril:::lf_critical(lf, id, alpha, subset)
p_value <- function(lf, id, t, subset = NULL) vantril:::lf_p_value(lf, id, t, subset)
worst <- function(lf, id, c) vantril:::lf_worst(lf, id, c)
limit_critical <- function(design, id) vantril:::lf_critical(vantril:::limit_least_favourable(design), id, 0.05)$value

# The rejection rate of critical value `c` in trials simulated at the
# configuration of `pattern`, and its standard error.
rejection_at <- function(design, pattern, id, c, nsim = 40000) {
  trials <- simulate_trials(vantril:::worst_configuration(design, pattern), nsim = nsim)
  rate <- mean(trials[[id]] > c)
  list(rate = rate, se = sqrt(rate * (1 - rate) / nsim))
}

# The level at the worst pattern holds up to the error of both simulations
# (the critical value's error turned into probability by the local slope).
expect_level_held <- function(design, lf, id, alpha = 0.05) {
  value <- critical(lf, id, alpha)
  at <- worst(lf, id, value$value)
  observed <- rejection_at(design, at$pattern, id, value$value)
  slope <- (worst(lf, id, value$value - value$se)$level - worst(lf, id, value$value + value$se)$level) / 2
  error <- sqrt(observed$se^2 + slope^2)
  expect_lte(observed$rate, alpha + 2 * error, label = sprintf("%s level %.4f", id, observed$rate))
  invisible(observed$rate)
}

test_that("normal 3 x 3 at 5 per cell: the values hold the level where the limit's do not", {
  set.seed(11)
  design <- continuous_design(mean = matrix(0, 3, 3), sd = 1, n = 5)
  lf <- finite_null(design$n, sd = design$sd)
  expect_s3_class(lf, "vantril_lf_continuous")
  expect_true(lf$all_patterns)
  max_value <- critical(lf, "max")
  expect_gt(max_value$value, limit_critical(design, "max") + 0.3)
  expect_gt(max_value$se, 0)
  expect_lt(max_value$se, 0.05)
  for (id in c("max", "ave")) expect_level_held(design, lf, id)
  pattern <- worst(lf, "max", max_value$value)$pattern
  expect_gt(rejection_at(design, pattern, "max", limit_critical(design, "max"))$rate, 0.09)
})

test_that("at 200 per cell the values approach the normal limit", {
  set.seed(12)
  sd <- matrix(c(1, 2, 1, 1, 1.5, 1, 2, 1, 0.7), 3)
  design <- continuous_design(mean = matrix(0, 3, 3), sd = sd, n = 200)
  lf <- finite_null(design$n, sd = design$sd)
  for (id in c("max", "ave")) {
    value <- critical(lf, id)
    expect_lt(abs(value$value - limit_critical(design, id)), 4 * value$se + 0.02, label = id)
  }
})

test_that("a skewed resampled design holds the level at its worst pattern", {
  set.seed(13)
  pilot <- matrix(lapply(1:9, function(i) rlnorm(20)), 3, 3)
  for (i in 2:3) for (j in 2:3) pilot[[i, j]] <- rnorm(20)
  design <- continuous_design(data = pilot, n = 20)
  lf <- finite_null(design$n, pilot = design$pilot)
  for (id in c("max", "ave")) expect_level_held(design, lf, id)
  # the limit's values reject far more there
  pattern <- worst(lf, "max", critical(lf, "max")$value)$pattern
  expect_gt(rejection_at(design, pattern, "max", limit_critical(design, "max"))$rate, 0.15)
})

test_that("the supremum over variance ratios holds the level with unequal standard deviations", {
  set.seed(14)
  cases <- expand.grid(n = c(5, 10), combination = c(2, 0.5))
  for (r in seq_len(nrow(cases))) {
    sd <- matrix(1, 2, 2)
    sd[2, 2] <- cases$combination[r]
    sd[2, 1] <- 1 / cases$combination[r]
    design <- continuous_design(mean = matrix(0, 2, 2), sd = sd, n = cases$n[r])
    lf <- finite_null(observed = list(outcome = "continuous", n = design$n, sd = sd))
    value <- critical(lf, "max")
    # one combination at equal sizes: the t limit with n - 1 degrees of freedom
    expect_equal(value$value, stats::qt(0.95, cases$n[r] - 1), tolerance = 1e-4)
    observed <- rejection_at(design, c("1:1" = "1:0"), "max", value$value)
    expect_lte(observed$rate, 0.05 + 2 * observed$se)
  }
  # the smaller cell's degrees of freedom bind
  n <- matrix(c(2, 20, 20, 5), 2)
  lf <- finite_null(observed = list(outcome = "continuous", n = n, sd = matrix(1, 2, 2)))
  expect_equal(critical(lf, "max")$value, stats::qt(0.95, 4), tolerance = 1e-4)
  expect_equal(p_value(lf, "max", stats::qt(0.95, 4))$value, 0.05, tolerance = 1e-4)
  # a negative MAX has its p-value computed too (the bound holds at every c):
  # at least the rejection rate at equal variances, below 1
  below <- p_value(lf, "max", -1)$value
  z <- replicate(20000, {
    x <- rnorm(5)
    y <- rnorm(20)
    (mean(x) - mean(y)) / sqrt(var(x) / 5 + var(y) / 20)
  })
  expect_gt(below, mean(z >= -1) - 4 * sqrt(0.2 / 20000))
  expect_lt(below, 1)
  expect_gt(below, p_value(lf, "max", 0)$value)
})

test_that("a pair's bound over the variance ratio is Student's t where theory gives it, on the safe side", {
  # c >= 0: the fewest degrees of freedom bind (theta at an end); c < 0: the
  # most, where the ratio balances them and z is t on nx + ny - 2 exactly.
  # Thresholds on and between the grid of the interpolation, and beyond it.
  cases <- expand.grid(nx = c(2, 5, 30), ny = c(3, 200), c = c(0, 0.3, 1.2345, 2.5, 7, 1e4, 2^70, -0.5, -2.2))
  pair_cdf <- vantril:::supremum_pair_cdf
  margin <- vantril:::pair_cdf_margin
  for (r in seq_len(nrow(cases))) {
    x <- cases[r, ]
    df <- if (x$c >= 0) min(x$nx, x$ny) - 1 else x$nx + x$ny - 2
    bound <- pair_cdf(x$c, x$nx, x$ny)
    label <- paste(x$nx, x$ny, x$c)
    expect_lt(abs(bound - (stats::pt(x$c, df) - margin)), 5e-7, label = label)
    expect_lte(bound, stats::pt(x$c, df) - if (x$c >= 0) vantril:::quadrature_margin else 0, label = label)
    expect_identical(pair_cdf(x$c, x$ny, x$nx), bound, label = label)
  }
  expect_equal(pair_cdf(c(-Inf, Inf), 4, 9), c(0, 1 - margin))
  expect_error(.Call(vantril:::C_vantril_variance_ratio_cdf, 1, c(1, -1), c(0.5, 0.5), 1, 1, matrix(0.5, 1, 2)),
               "positive and finite")
  expect_error(.Call(vantril:::C_vantril_variance_ratio_cdf, 1:2, 1, 1, 1, 1, matrix(0.5, 1, 2)), "one row per threshold")
})

test_that("the AVE supremum holds the level of a 3 x 3 at 5 per cell at extreme variance ratios", {
  set.seed(15)
  lf <- finite_null(observed = list(outcome = "continuous", n = array(5L, c(3, 3)), sd = matrix(1, 3, 3)))
  value <- critical(lf, "ave")$value
  coarse <- c("1:1" = "0:1", "1:2" = "0:2", "2:1" = "0:1", "2:2" = "0:2")
  for (big in c(4, 0.25)) {
    sd <- matrix(1 / big, 3, 3)
    sd[2:3, 2:3] <- big
    design <- continuous_design(mean = matrix(0, 3, 3), sd = sd, n = 5)
    observed <- rejection_at(design, coarse, "ave", value)
    expect_lte(observed$rate, 0.05 + 2 * observed$se + 0.003)
  }
})

test_that("p-values, subsets, adjusted p-values and reproducibility", {
  design <- continuous_design(mean = matrix(0, 3, 3), sd = 1, n = 8)
  set.seed(16)
  lf <- finite_null(design$n, sd = design$sd, nsim = 5000)
  set.seed(16)
  again <- finite_null(design$n, sd = design$sd, nsim = 5000)
  expect_identical(critical(lf, "max"), critical(again, "max"))
  for (id in c("max", "ave")) {
    value <- critical(lf, id)$value
    expect_equal(p_value(lf, id, value)$value, 0.05, tolerance = 0.1, label = id)
    expect_equal(worst(lf, id, value)$level, 0.05, tolerance = 0.1, label = id)
  }
  # never 0, and the statistic beyond every run gets 1 / (nsim + 1)
  expect_equal(p_value(lf, "max", Inf)$value, 1 / 5001)
  expect_equal(p_value(lf, "max", NA)$value, 1)
  # a subset's value is at most the whole grid's; one combination's at least one z's
  expect_lt(critical(lf, "max", subset = 2:4)$value, critical(lf, "max")$value)
  expect_gt(critical(lf, "max", subset = 4L)$value, stats::qnorm(0.95))
  t <- c("1:1" = 3.5, "1:2" = 2.6, "2:1" = 2.4, "2:2" = 0.3)
  down <- vantril:::lf_adjusted(lf, t, "step-down")$value
  single <- vantril:::lf_adjusted(lf, t, "single-step")$value
  expect_true(all(down <= single + 1e-12))
  expect_true(all(diff(down[order(-t)]) >= 0))
})

test_that("the least-favourable draws are the trials' draws, and their tables count by binary search", {
  # a normal design at mean 0 drawn both ways from one stream: the trials'
  # min statistics are those of the cells' draws
  design <- continuous_design(matrix(0, 2, 3), sd = matrix(c(1, 2, 0.5, 1, 3, 1), 2), n = matrix(c(5, 8, 6, 9, 4, 7), 2))
  prepared <- c(vantril:::prepare_design(design), list(pair_x = integer(0), pair_y = integer(0)))
  seed <- parallel::nextRNGStream(c(10407L, 1:6))[-1L]
  trials <- .Call("vantril_trial_runs", prepared, 50L, seed, PACKAGE = "vantril")
  cells <- .Call("vantril_cell_runs", prepared, 50L, seed, PACKAGE = "vantril")
  # with pairs, the same runs give the pairs' statistics directly
  x <- rep(prepared$combination, diff(prepared$component_start))
  paired <- .Call("vantril_cell_runs", replace(replace(prepared, "pair_x", list(x)), "pair_y", list(prepared$component)),
                  50L, seed, PACKAGE = "vantril")
  owner <- rep(seq_along(prepared$combination), diff(prepared$component_start))
  t_paired <- vapply(seq_along(prepared$combination), function(i) {
    do.call(pmin, unname(as.data.frame(paired$z[, owner == i, drop = FALSE])))
  }, numeric(50))
  expect_identical(t_paired, unname(trials$statistic))
  grid <- design$grid
  column <- function(cell) match(cell - 1L, prepared$cells)
  t <- vapply(seq_along(grid$combination), function(i) {
    x <- column(grid$combination[i])
    do.call(pmin, lapply(grid$components[[i]], function(y) {
      y <- column(y)
      vantril:::compiled_pair_statistics("welch", list(m = cells$mean[, x], v = cells$variance[, x], n = design$n[grid$combination[i]]),
                                         list(m = cells$mean[, y], v = cells$variance[, y], n = design$n[prepared$cells[y] + 1L]))
    }))
  }, numeric(50))
  expect_equal(t, trials$statistic, tolerance = 1e-12)
  # counts of sorted values: at or below, or below with `strict`
  tables <- list(c(-Inf, 1, 2, 2, 5), NULL, numeric(0), c(2, Inf))
  counts <- function(c, strict) .Call("vantril_sorted_counts", tables, c, strict, PACKAGE = "vantril")
  expect_identical(counts(2, FALSE), c(4L, -1L, 0L, 1L))
  expect_identical(counts(2, TRUE), c(2L, -1L, 0L, 0L))
  expect_identical(counts(Inf, FALSE), c(5L, -1L, 0L, 2L))
  expect_identical(counts(NA_real_, FALSE), c(NA, -1L, NA, NA))
})

test_that("planning values hold the level with their stated confidence, against Student's t", {
  # In a 2 x 2 normal grid of equal cells the least-favourable statistic is
  # the combination's Welch z against one component, which is t with 2 (n -
  # 1) degrees of freedom: the level of a value c is exactly pt(c, 38, upper).
  # These are the values for the design's own (known) standard deviations.
  design <- continuous_design(matrix(0, 2, 2), sd = 1, n = 20)
  set.seed(41)
  cv <- critical_values(design, variance = "known")
  expect_identical(attr(cv, "confidence"), 0.95)
  expect_true(all(attr(cv, "runs") >= 190000))
  level <- pt(unclass(cv)[c("max", "ave")], 38, lower.tail = FALSE)
  expect_true(all(level <= 0.05 + 2 * 0.0005 & level >= 0.05 - 6 * 0.0005), label = paste(level, collapse = ", "))
  expect_match(format(cv), "upper 95% confidence bound", all = FALSE)
  expect_match(format(cv), "with 95% confidence", all = FALSE)
  # the bound lies above the plain quantile of the same runs, by the order
  # that binomial confidence gives
  lf <- vantril:::finite_least_favourable(continuous_design(matrix(0, 2, 3), sd = 1, n = 10), 1000L, "known")
  plain <- lf
  plain$confidence <- NULL
  expect_gt(critical(lf, "max")$value, critical(plain, "max")$value)
  j <- qbinom(0.95, lf$nsim, 0.95) + 1
  expect_identical(critical(lf, "ave")$value, max(lf$ave$samples[j, ]))
  # AVE over many patterns of unequal cells keeps its samples within their
  # memory with fewer runs, which the values report and their print shows
  many <- continuous_design(array(0, c(3, 3, 2)), sd = array(seq(1, 2, length.out = 18), c(3, 3, 2)), n = 10)
  cv <- critical_values(many, variance = "known")
  runs <- attr(cv, "runs")
  expect_identical(runs[["max"]], 190000L)
  expect_lt(runs[["ave"]], runs[["max"]])
  expect_match(format(cv), sprintf("AVE %s", format(runs[["ave"]], big.mark = ",")), all = FALSE)
  lf <- vantril:::finite_least_favourable(many, 1000L, "known")
  expect_lte(object.size(lf$ave$samples), 64 * 2^20 + 1e4)
})

test_that("a grid with too many patterns uses a bound and says so", {
  set.seed(17)
  n <- array(6L, c(4, 4, 4))
  lf <- finite_null(n, sd = array(1, dim(n)), nsim = 20000)
  expect_false(lf$all_patterns)
  value <- critical(lf, "max")
  # the value of independent combinations, each at its worst component: with
  # one law for every pair, near the quantile at 0.95^(1 / 27) of one pair's
  # Welch statistic (simulated here in plain R), and above it as the minimum
  # over three estimated components errs on the safe side
  runs <- 1e6
  pair <- (rnorm(runs) - rnorm(runs)) / sqrt(rchisq(runs, 5) / 5 + rchisq(runs, 5) / 5)
  reference <- quantile(pair, 0.95^(1 / 27), names = FALSE)
  expect_gt(value$value, reference - 3 * value$se - 0.05)
  expect_lt(value$value, reference + 0.2)
  # AVE: the law of the mean over the combinations of their largest z, far
  # below MAX's, holds the level at a pattern of large groups
  ave <- critical(lf, "ave")$value
  expect_lt(ave, value$value / 2)
  design <- continuous_design(mean = array(0, dim(n)), sd = 1, n = 6)
  grid <- vantril:::new_grid(dim(n))
  levels <- grid$cell_levels[grid$combination, ]
  pattern <- stats::setNames(paste(levels[, 1], levels[, 2], 0, sep = ":"), grid$combination_names)
  observed <- rejection_at(design, pattern, "ave", ave, nsim = 10000)
  expect_lte(observed$rate, 0.05 + 2 * observed$se)
})

test_that("bad arguments are errors naming the choices", {
  n <- array(5L, c(2, 2))
  expect_error(finite_null(n), class = "vantril_error_argument")
  expect_error(finite_null(n, sd = array(1, c(2, 2)), pilot = list()), class = "vantril_error_argument")
  obs <- list(outcome = "continuous", n = n, sd = array(1, c(2, 2)))
  expect_error(finite_null(observed = obs, variance = "exact"), "supremum", class = "vantril_error_argument")
  expect_error(finite_null(n, sd = array(1, c(2, 2)), nsim = 0), class = "vantril_error_argument")
})

test_that("a continuous plan is calibrated as its analysis: the supremum by default, known variances on request", {
  design <- continuous_design(mean = matrix(c(0, 0, 0, 0, 0.8, 0.6, 0, 0.6, 1), 3), sd = 1, n = 12)
  set.seed(21)
  trial <- expand.grid(A = 0:2, B = 0:2, k = 1:12)
  trial$y <- rnorm(nrow(trial), design$mean[cbind(trial$A + 1, trial$B + 1)])
  analysis <- test_trial(y ~ A + B, data = trial, nsim = 2000)
  planned <- critical_values(design, nsim = 2000)
  # MAX: the quadrature over the variance ratios, the same for plan and analysis
  expect_equal(planned[["max"]], analysis$critical[["max"]])
  expect_identical(attr(planned, "se")[["max"]], 0)
  known <- critical_values(design, nsim = 2000, variance = "known")
  expect_lt(known[["max"]], planned[["max"]])
  expect_match(format(known), "design's variances", all = FALSE)
  set.seed(22)
  power <- trial_power(design, nsim = 2000)
  expect_equal(unname(power$critical[1, "max"]), planned[["max"]])
  expect_match(format(power), "whatever the", all = FALSE)
  # the AVE value is simulated: its error enters the power's standard error
  binomial <- sqrt(power$ave * (1 - power$ave) / 2000)
  expect_gt(power$se_ave, binomial)
  expect_equal(power$se_max, sqrt(power$max * (1 - power$max) / 2000))
  expect_error(trial_power(design, nsim = 100, variance = "plug-in"), "\"supremum\", \"known\"")
})

test_that("the plug-in analysis of cells without spread draws cells without spread", {
  data <- expand.grid(A = 0:2, B = 0:1, rep = 1:4)[c("A", "B")]
  data$y <- ifelse(data$A >= 1 & data$B == 1, 2, 1)
  set.seed(8)
  result <- test_trial(data, response = "y", variance = "plug-in", nsim = 500)
  # every simulated statistic is 0, so the critical values are 0 and the
  # infinite observed statistics reject
  expect_identical(unname(unclass(result$critical)[c("max", "ave")]), c(0, 0))
  expect_true(all(result$superior))
})
