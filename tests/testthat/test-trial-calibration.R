# Critical values by the k-th smallest rule, the level they give on fresh
# runs under the null design, and power that moves with effect and size.

prob3x3 <- matrix(c(0.20, 0.30, 0.35,
                    0.30, 0.40, 0.45,
                    0.35, 0.45, 0.50), 3, byrow = TRUE)

test_that("the critical value is the k-th smallest run, k = ceiling((1 - alpha)(nsim + 1))", {
  runs <- structure(list(max = as.double(19:1), ave = c(NaN, NaN, 3:19)), class = "vantril_trials")
  cases <- data.frame(alpha = c(0.05, 0.1, 0.5, 0.04), max = c(19, 18, 10, Inf), ave = c(19, 18, 10, Inf))
  for (i in seq_len(nrow(cases))) {
    expect_equal(c(critical_values(runs, cases$alpha[i])), c(max = cases$max[i], ave = cases$ave[i]))
  }
  # NaN ranks below every number: with 2 NaN of 19 the 2nd smallest AVE is NaN
  expect_identical(unname(critical_values(runs, 0.9)["ave"]), NaN)
  expect_equal(unname(critical_values(runs, 0.85)["ave"]), 3)
  # alpha so near 1 that k rounds to 0: the smallest run
  expect_equal(c(critical_values(runs, 1 - 1e-12)), c(max = 1, ave = NaN))
})

test_that("critical values give the MAX and AVE tests level alpha on fresh null runs", {
  designs <- list(binary = binary_design(prob3x3, n = 40),
                  resampled = continuous_design(data = scores3x3, n = 20))
  for (name in names(designs)) {
    set.seed(10)
    critical <- critical_values(designs[[name]], alpha = 0.05, nsim = 20000, null = "design")
    fresh <- simulate_trials(null_design(designs[[name]]), nsim = 20000)
    # the level's error combines the fresh runs' and the critical value's
    expect_proportion(mean(fresh$max > critical[["max"]]), 0.05, 10000, k = 4)
    expect_proportion(mean(fresh$ave > critical[["ave"]]), 0.05, 10000, k = 4)
  }
})

test_that("power equals alpha at the null design and rises with the effect and with n", {
  set.seed(11)
  null <- trial_power(null_design(binary_design(prob3x3, n = 40)), nsim = 20000, null = "design")
  expect_proportion(null$max, 0.05, 10000)
  expect_proportion(null$ave, 0.05, 10000)
  curve <- trial_power(binary_design(prob3x3, n = 30), n = c(20, 60, 150), nsim = 4000)
  expect_true(all(diff(curve$max) > 0) && all(diff(curve$ave) > 0))
  expect_true(all(apply(curve$combination, 2, diff) > 0))
  expect_equal(curve$n, c(20L, 60L, 150L))
  bigger <- prob3x3
  bigger[2:3, 2:3] <- bigger[2:3, 2:3] + 0.15
  larger <- trial_power(binary_design(bigger, n = 60), nsim = 4000)
  expect_gt(larger$max, curve$max[2])
  expect_gt(larger$ave, curve$ave[2])
})

test_that("a power result carries its standard errors and gives one data-frame row per size", {
  set.seed(12)
  power <- trial_power(binary_design(prob3x3, n = 30), n = c(30, 60), nsim = 1000)
  # the simulated critical values add their error to the binomial one of the runs
  expect_true(all(power$se_max >= sqrt(power$max * (1 - power$max) / 1000)))
  expect_equal(dim(power$combination), c(2L, 4L))
  expect_equal(colnames(power$combination), c("1:1", "1:2", "2:1", "2:2"))
  df <- as.data.frame(power)
  expect_equal(nrow(df), 2L)
  expect_equal(df$max, power$max)
  expect_equal(df[["2:2"]], unname(power$combination[, "2:2"]))
  # critical values from a null simulation are used at every size
  null <- simulate_trials(null_design(binary_design(prob3x3, n = 30)), nsim = 1000)
  given <- trial_power(binary_design(prob3x3, n = 30), critical = null, n = c(30, 60), nsim = 1000)
  expect_equal(given$critical[2, ], c(critical_values(null)))
})

test_that("critical values carry where they hold, and power, analysis and the level take them", {
  design <- binary_design(prob3x3, n = 30)
  cv <- critical_values(design)
  expect_identical(attributes(cv)[c("alpha", "null", "bound", "exact", "n", "outcome")],
                   list(alpha = 0.05, null = "least-favourable", bound = FALSE, exact = TRUE, n = design$n,
                        outcome = "binary"))
  plain <- c(max = cv[["max"]], ave = cv[["ave"]])
  expect_identical(cv["max"], plain["max"])
  limit <- critical_values(design, null = "limit")
  expect_identical(c(limit), c(max = vantril:::max_critical(vantril:::limit_least_favourable(design), 0.05),
                               ave = vantril:::ave_critical(vantril:::limit_least_favourable(design), 0.05)))
  expect_true(all(c(limit) < plain))
  expect_identical(as.data.frame(cv)[c("test", "critical", "se")],
                   data.frame(test = c("max", "ave"), critical = unname(plain), se = c(0, 0)))
  expect_true(attr(critical_values(binary_design(matrix(0.3, 7, 7), n = 20), null = "limit"), "bound"))
  # simulated values carry the law of their runs: power with the values is
  # power with the runs, standard errors included
  set.seed(1)
  runs <- simulate_trials(null_design(design), nsim = 500)
  simulated <- critical_values(runs)
  expect_false(attr(simulated, "exact"))
  expect_true(all(attr(simulated, "se") > 0))
  powers <- lapply(list(runs, simulated, c(simulated)), function(critical) {
    set.seed(2)
    trial_power(design, critical = critical, nsim = 300)[c("max", "se_max", "se_ave", "se_combination", "critical")]
  })
  expect_identical(powers[[2]], powers[[1]])
  expect_identical(powers[[3]][c("max", "critical")], powers[[1]][c("max", "critical")])
  expect_true(all(powers[[3]]$se_max < powers[[1]]$se_max))
  # the level of the values of a null simulation, given as runs, values or numbers
  levels <- lapply(list(runs, simulated, c(simulated)), function(critical) null_level(design, critical, nsim = 0)$table)
  expect_identical(levels[[1]]$critical, unname(c(simulated)))
  expect_identical(levels[[2]], levels[[1]])
  expect_identical(levels[[3]], levels[[1]])
  expect_error(null_level(binary_design(matrix(0.3, 2, 2), 10), critical = runs), "must be null runs of a 2 x 2")
  # the analysis reports the critical values of its kind at the observed sizes
  result <- test_trial(trial3x3)
  expect_s3_class(result$critical, "vantril_critical_values")
  expect_identical(c(result$critical), plain)
  limit <- test_trial(trial3x3, null = "limit")
  expect_true(all(limit$p_adjusted <= result$p_adjusted) && limit$p_max < result$p_max)
  expect_identical(limit$null_kind, "limit")
})

test_that("every calibration answers through its test table: values above its critical value reject at most alpha", {
  set.seed(3)
  normal <- continuous_design(mean = matrix(0, 2, 2), sd = 1, n = 8)
  calibrations <- list(
    limit = vantril:::calibration(vantril:::kind_of_null("limit"), binary_design(matrix(0.3, 2, 2), n = 20)),
    binary = vantril:::calibration(vantril:::kind_of_null("least-favourable"), binary_design(matrix(0.3, 3, 2), n = 10)),
    continuous = vantril:::calibration(vantril:::kind_of_null("least-favourable"), normal, nsim = 4000),
    supremum = without_near_alpha(test_trial(scores3x3, nsim = 2000))$calibration,
    runs = without_near_alpha(test_trial(trial3x3, nsim = 999, null = "fitted"))$calibration)
  expect_s3_class(calibrations$supremum, "vantril_lf_supremum")
  expect_s3_class(calibrations$runs, "vantril_lf_runs")
  for (name in names(calibrations)) {
    lf <- calibrations[[name]]
    expect_named(lf$tests, c("max", "ave"))
    for (id in names(lf$tests)) {
      critical <- vantril:::lf_critical(lf, id, 0.05)
      above <- vantril:::lf_p_value(lf, id, critical$value + 1e-6)
      worst <- vantril:::lf_worst(lf, id, critical$value)
      label <- paste(name, id)
      expect_lte(above$value, 0.05 + 2 * above$se + 1e-9, label = label)
      expect_lte(worst$level, 0.05 + 2 * worst$se + 1e-9, label = label)
    }
    # adjusted p-values: step-down never above single-step
    t <- stats::setNames(seq(2.5, 1, length.out = length(lf$names)), lf$names)
    expect_true(all(vantril:::lf_adjusted(lf, t)$value <= vantril:::lf_adjusted(lf, t, "single-step")$value + 1e-12),
                label = name)
  }
})

test_that("critical values print where their calibration holds, whatever their standard errors", {
  # a 2 x 2 continuous analysis: values by quadrature, without Monte Carlo
  # error, that hold whatever the variances, as the analysis says
  result <- test_trial(subset(scores3x3, A < 2 & B < 2), nsim = 200)
  expect_identical(attr(result$critical, "outcome"), "continuous")
  # the label, wrapped at 80 columns
  expect_identical(format(result$critical)[2:4], strwrap(result$calibration$label, 80L))
  expect_match(result$calibration$label, "whatever the variances", fixed = TRUE)
})

test_that("planning values of a resampled design over the variances claim the level for normal cells only", {
  # skewed pilot values: the analysis's values over the variance ratios
  # (those of normal cells) reject far more often at the pilot's shapes
  set.seed(9)
  cells <- expand.grid(A = 0:1, B = 0:2)
  pilot <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
    data.frame(A = cells$A[i], B = cells$B[i], y = exp(stats::rnorm(8 + i, 0, 0.8)) * i)
  }))
  design <- continuous_design(data = pilot, n = matrix(c(0, 10, 8, 12, 10, 8), 2))
  critical <- critical_values(design, nsim = 2000)
  expect_false(grepl("Level held", attr(critical, "label"), fixed = TRUE))
  expect_match(attr(critical, "label"), "if every cell is normal", fixed = TRUE)
  expect_gt(null_level(design, critical = critical, nsim = 0)$table$finite[1L], 0.1)
  expect_match(trial_power(design, nsim = 50)$calibration_label, "if every cell is normal", fixed = TRUE)
})

test_that("a NaN AVE rejects nothing", {
  # the combinations' statistics are +Inf and -Inf in every run: AVE is NaN
  design <- binary_design(matrix(c(0, 0, 0, 1, 1, 0), 2), n = 10, statistic = "wald")
  for (ave in c(0, -Inf)) {
    power <- trial_power(design, critical = c(max = 0, ave = ave), nsim = 20)
    expect_identical(c(power$max, power$ave), c(1, 0), label = format(ave))
  }
})

test_that("a statistic equal to the critical value does not reject: discrete designs keep their level", {
  # every rate 0.01 and 10 patients per cell: most null runs tie at MAX = 0,
  # so rejecting at the critical value itself rejected about 8%
  rare <- binary_design(matrix(0.01, 2, 2), n = 10)
  set.seed(21)
  critical <- critical_values(rare, nsim = 20000)
  fresh <- simulate_trials(null_design(rare), nsim = 20000)
  expect_lt(mean(fresh$max > critical[["max"]]), 0.05 + 3 * sqrt(0.05 * 0.95 / 20000))
  expect_lt(trial_power(null_design(rare), nsim = 20000)$max, 0.05 + 3 * sqrt(0.05 * 0.95 / 20000))
  # every compared rate 0: every statistic is 0, and so is the critical value
  none <- trial_power(binary_design(matrix(0, 2, 2), n = 10), nsim = 2000)
  expect_identical(c(none$max, none$ave, none$combination), c(0, 0, 0))
})

test_that("a p-value is at most alpha exactly when the statistic is above the critical value of the same runs", {
  set.seed(22)
  for (nsim in c(19L, 99L, 199L, 1000L)) {
    values <- sample(c(0:5, NaN), nsim, replace = TRUE, prob = c(8, 4, 2, 1, 1, 1, 1))
    runs <- structure(list(max = values, ave = values), class = "vantril_trials")
    for (alpha in c(0.01, 0.05, 0.1, 0.2, 1 / 3)) {
      critical <- critical_values(runs, alpha)[["max"]]
      for (observed in c(-1:6, 2.5, Inf, NaN)) {
        p <- vantril:::monte_carlo_p(values, observed)
        expect_identical(p <= alpha, vantril:::rejects(observed, critical),
                         label = sprintf("nsim %d, alpha %s, observed %s", nsim, format(alpha), observed))
      }
    }
  }
})

test_that("the analysis prints one decision: a statistic at its critical value is not rejected", {
  for (alpha in c(0.05, 0.1, 0.2)) {
    set.seed(5)
    result <- without_near_alpha(test_trial(successes = matrix(c(0, 1, 1, 3), 2), n = 10, nsim = 199, alpha = alpha,
                                            null = "fitted"))
    if (alpha == 0.05) expect_equal(result$max, result$critical[["max"]])  # the tie
    expect_identical(unname(result$superior), result$p_max <= alpha)
    out <- capture.output(print(result))
    decision <- if (result$p_max <= alpha) " reject" else "do not reject"
    expect_true(any(grepl(paste0("^ *MAX .*", decision), out)), label = paste("alpha", alpha))
  }
})
