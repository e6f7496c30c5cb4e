# The margins of an analysis with their simultaneous bounds: agreement with
# the test's decisions, a hand computation, the score inversion, coverage,
# labels, the tidy tables, and per-combination power as the analysis
# decides.

bounds_of <- function(result) confint(result)$combinations

test_that("a bound is above 0 exactly when the single-step test declares the combination superior", {
  counts <- list(
    list(s = matrix(c(0, 8, 10, 9, 19, 10, 9, 14, 17), 3), n = 30),
    list(s = matrix(c(0, 0, 0, 1), 2), n = 1),                      # 1 of 1 against 0 of 1
    list(s = matrix(c(0, 0, 0, 0), 2), n = 12),                     # no responders anywhere
    list(s = matrix(c(0, 20, 20, 20), 2), n = 20),                  # all responders
    list(s = matrix(c(0, 1, 2, 9), 2), n = matrix(c(20, 20, 20, 60), 2)),
    list(s = matrix(c(0, 3, 4, 12, 2, 11, 14, 5, 6), 3), n = 15))
  for (case in counts) {
    result <- test_trial(successes = case$s, n = case$n, adjust = "single-step")
    bounds <- bounds_of(result)
    expect_identical(bounds$bound_above_0, unname(result$superior))
    expect_identical(bounds$lower > 0, unname(result$statistic > result$critical[["max"]]))
    # the score inversion agrees with the score statistic at the same critical value
    obs <- result$observed
    pairs <- vantril:::margin_pairs(obs, result$grid, "score", result$critical[["max"]], qnorm(0.95))
    expect_identical(pairs$lower > 0, pairs$z > result$critical[["max"]])
    expect_true(all(pairs$lower >= -1 & pairs$lower <= 1))
  }
  set.seed(3)
  for (shift in c(0, 1.2)) {
    scores <- expand.grid(A = 0:1, B = 0:2, k = 1:6)
    scores$y <- rnorm(nrow(scores), sd = 1 + scores$A) + shift * (scores$A > 0 & scores$B > 0)
    result <- test_trial(y ~ A + B, data = scores, adjust = "single-step")
    expect_identical(bounds_of(result)$bound_above_0, unname(result$superior))
  }
})

test_that("continuous bounds are the Welch difference minus c standard errors, by hand", {
  data <- data.frame(A = rep(c(0, 1, 0, 1), each = 4), B = rep(c(0, 0, 1, 1), each = 4),
                     y = c(0, 1, 2, 3, 1, 2, 2, 5, 0, 3, 3, 2, 4, 6, 5, 9))
  result <- test_trial(y ~ A + B, data = data, null = "limit")
  cell <- function(a, b) data$y[data$A == a & data$B == b]
  x <- cell(1, 1)
  d <- c(mean(x) - mean(cell(0, 1)), mean(x) - mean(cell(1, 0)))
  se <- sqrt(var(x) / 4 + c(var(cell(0, 1)), var(cell(1, 0))) / 4)
  c95 <- result$critical[["max"]]
  bounds <- confint(result)
  expect_equal(bounds$pairs$difference, d)
  expect_equal(bounds$pairs$lower, d - c95 * se)
  expect_equal(bounds$pairs$lower_unadjusted, d - qnorm(0.95) * se)
  expect_equal(bounds$combinations$margin, min(d))
  expect_equal(bounds$combinations$lower, min(d - c95 * se))
  # another level takes its own critical value (a = b = 1: the one z)
  expect_equal(confint(result, level = 0.9)$combinations$lower, min(d - qnorm(0.9) * se))
})

test_that("the score statistic is the pooled one at 0 and inverts at the restricted rates", {
  x1 <- c(3, 0, 10, 7)
  n1 <- c(10, 5, 10, 30)
  x2 <- c(1, 2, 10, 2)
  n2 <- c(12, 5, 10, 20)
  q <- (x1 + x2) / (n1 + n2)
  pooled <- (x1 / n1 - x2 / n2) / sqrt(q * (1 - q) * (1 / n1 + 1 / n2))
  expect_equal(vantril:::score_z(0, x1, n1, x2, n2), ifelse(is.nan(pooled), 0, pooled))
  # the restricted rates maximise the likelihood under p1 - p2 = delta
  loglik <- function(p2, delta, k) dbinom(x1[k], n1[k], p2 + delta, log = TRUE) + dbinom(x2[k], n2[k], p2, log = TRUE)
  for (i in c(1, 4)) for (delta in c(-0.3, 0.1, 0.4)) {
    p2 <- optimize(loglik, c(max(0, -delta), min(1, 1 - delta)), delta = delta, k = i, maximum = TRUE,
                   tol = 1e-10)$maximum
    p1 <- p2 + delta
    restricted <- (x1[i] / n1[i] - x2[i] / n2[i] - delta) / sqrt(p1 * (1 - p1) / n1[i] + p2 * (1 - p2) / n2[i])
    expect_equal(vantril:::score_z(delta, x1[i], n1[i], x2[i], n2[i]), restricted, tolerance = 1e-4)
  }
  # at an interior bound the shifted statistic equals the critical value
  lower <- vantril:::score_bound(x1, n1, x2, n2, 1.9, vantril:::score_z(0, x1, n1, x2, n2))
  expect_equal(vantril:::score_z(lower, x1, n1, x2, n2), rep(1.9, 4), tolerance = 1e-6)
})

test_that("bounds hold their simultaneous level at small sizes, null and non-null", {
  cover <- function(design, nsim, statistic = "score") {
    set.seed(7)
    c <- vantril:::simultaneous_coverage(design, nsim, 0.95, statistic)
    expect_gte(c[["coverage"]], 0.95 - 3 * c[["se"]])
  }
  null <- matrix(0.3, 2, 3)
  cover(binary_design(null, 10), 4000)
  cover(binary_design(matrix(c(0.1, 0.3, 0.3, 0.5, 0.2, 0.45), 2), 10), 4000)
  cover(binary_design(matrix(c(0.05, 0.05, 0, 0.05), 2), matrix(c(20, 20, 20, 60), 2)), 4000)
  sds <- matrix(c(1, 0.5, 2, 2, 0.5, 1), 2)
  cover(continuous_design(matrix(0, 2, 3), sds, 10), 300)
  cover(continuous_design(matrix(c(0, 0, 0, 1, 0, 0.5), 2), sds, 10), 300)
})

test_that("levels and combinations that do not apply are errors naming the choices", {
  result <- test_trial(trial3x3)
  expect_error(confint(result, "3:3"), "\"3:3\", which is no combination.*\"1:1\", \"1:2\", \"2:1\", \"2:2\"",
               class = "vantril_error_argument")
  expect_error(confint(result, level = 1.5), "`level` must be one confidence level", class = "vantril_error")
  expect_error(plot(result, type = "forest"), "\"null\", \"margins\"")
  design <- binary_design(alternative3x3$prob, 30)
  expect_error(trial_sample_size(design, combination = "high:high", nsim = 50), "combinations are \"1:1\"")
  expect_error(trial_power(design, adjust = "holm", nsim = 50), "\"step-down\", \"single-step\"")
  # an alpha that 1 - level cannot hold keeps the analysis's own critical value
  tiny <- without_near_alpha(test_trial(trial3x3, alpha = 1e-300, null = "fitted", nsim = 99))
  expect_identical(confint(tiny)$critical, tiny$critical[["max"]])
  expect_identical(tidy(tiny)$conf.low, confint(tiny)$combinations$lower)
  # a fitted null's other level is the quantile of its runs
  set.seed(1)
  fitted <- without_near_alpha(test_trial(trial3x3, null = "fitted", nsim = 999))
  expect_equal(confint(fitted, level = 0.9, bounds = "single-step")$critical, vantril:::kth_smallest(fitted$runs$max, 0.1))
})

test_that("labels of the data and of the design name the combinations, the codes kept", {
  doses <- transform(trial3x3, B = c("none", "low", "high")[B + 1])
  result <- test_trial(response ~ A + B, data = doses, levels = list(B = c("none", "low", "high")))
  table <- as.data.frame(result)
  expect_identical(table$combination, c("1:low", "1:high", "2:low", "2:high"))
  expect_identical(table$code, c("1:1", "1:2", "2:1", "2:2"))
  expect_identical(confint(result, "2:high")$combinations$code, "2:2")
  expect_identical(tidy(result)$term, table$combination)
  expect_match(format(result), "2:high", fixed = TRUE, all = FALSE)
  prob <- alternative3x3$prob
  dimnames(prob) <- list(A = c("0", "10 mg", "20 mg"), B = c("none", "low", "high"))
  set.seed(1)
  power <- trial_power(binary_design(prob, 30), nsim = 200)
  expect_identical(tidy(power)$term[-(1:2)], c("10 mg:low", "10 mg:high", "20 mg:low", "20 mg:high"))
  expect_match(format(power), "20 mg:high", fixed = TRUE, all = FALSE)
})

test_that("tidy() and glance() give broom's columns with the numbers of the results", {
  result <- test_trial(trial3x3)
  tidied <- tidy(result)
  expect_true(all(c("term", "estimate", "std.error", "statistic", "p.value", "adj.p.value", "conf.low",
                    "conf.high") %in% names(tidied)))
  bounds <- confint(result)$combinations
  expect_equal(tidied$estimate, bounds$margin)
  expect_equal(tidied$conf.low, bounds$lower)
  expect_equal(tidied$adj.p.value, unname(result$p_adjusted))
  expect_identical(nrow(tidy(result, pairs = TRUE)), 8L)
  expect_identical(nrow(glance(result)), 1L)
  expect_equal(glance(result)$max.p.value, result$p_max)
  set.seed(1)
  power <- trial_power(binary_design(alternative3x3$prob, 30), n = c(20, 40), nsim = 300)
  rows <- tidy(power)
  expect_identical(nrow(rows), 2L * 6L)
  expect_equal(rows$estimate[rows$n == 40 & rows$term == "2:2"], unname(power$combination[2, "2:2"]))
  expect_identical(glance(power)$adjust, "step-down")
  set.seed(1)
  size <- trial_sample_size(binary_design(alternative3x3$prob, 30), power = 0.3, combination = "2:2", nsim = 300,
                            range = c(20, 60))
  expect_equal(glance(size)$estimate, size$power)
  expect_true("2:2" %in% tidy(size)$term)
})

test_that("the ranking of the step-down decisions orders each run as order() does, ties, NA and Inf included", {
  runs <- rbind(c(1, 2, 3), c(2, 2, 1), c(NA, 0, NaN), c(Inf, -Inf, 0), c(NaN, Inf, Inf), c(-1, -1, -1))
  expect_identical(vantril:::rank_within_runs(runs), t(apply(runs, 1L, order, decreasing = TRUE, na.last = TRUE)))
  expect_identical(vantril:::rank_within_runs(matrix(c(3, NA), 2)), matrix(1L, 2, 1))
})

test_that("the compiled step-down loop decides as closed testing run by run, NA and infinite values included", {
  # closed testing of one run, written out: from the largest T down, each
  # above the value of the combinations from it on
  one_run <- function(t, critical_of) {
    declared <- logical(length(t))
    rest <- order(t, decreasing = TRUE, na.last = TRUE)
    while (length(rest)) {
      value <- critical_of(rest)
      x <- rest[1L]
      if (is.na(t[x]) || !(is.na(value) || t[x] > value)) break
      declared[x] <- TRUE
      rest <- rest[-1L]
    }
    declared
  }
  set.seed(3)
  cases <- list(
    # combinations, runs, critical value of a subset
    list(1L, 50L, function(s) 1.5),
    list(4L, 400L, function(s) if (length(s) == 2L) NA_real_ else 1 + 0.1 * length(s) + 0.01 * sum(s)),
    list(9L, 300L, function(s) if (length(s) == 5L) -Inf else 1 + 0.05 * length(s)),
    # beyond the 53 members a double holds as a bit mask
    list(60L, 40L, function(s) 2 + 0.01 * length(s) + 1e-4 * sum(s)))
  for (case in cases) {
    k <- case[[1]]
    statistic <- matrix(round(rnorm(case[[2]] * k, 1.8), 1), ncol = k)
    odd <- sample(length(statistic), length(statistic) %/% 20)
    statistic[odd] <- rep_len(c(NA, NaN, Inf, -Inf), length(odd))
    critical_of <- function(s) case[[3]](sort(s))
    expected <- t(apply(statistic, 1L, one_run, critical_of = critical_of))
    if (k == 1L) expected <- t(expected)
    expect_identical(unname(vantril:::step_down_decisions(statistic, critical_of)), expected, info = k)
  }
})

test_that("binary subsets' values located among the statistics decide as the values themselves", {
  cases <- list(binary_design(alternative3x3$prob, n = 12),
                binary_design(matrix(c(0.2, 0.3, 0.35, 0.3, 0.4, 0.5, 0.3, 0.45, 0.6), 3), n = matrix(c(8, 12, 16), 3, 3)),
                binary_design(alternative3x3$prob, n = 20, statistic = "wald"))
  for (design in cases) {
    lf <- vantril:::calibration(vantril:::kind_of_null("least-favourable"), design)
    k <- length(lf$names)
    full <- vantril:::lf_critical(lf, "max", 0.05)$value
    located <- vantril:::subset_critical_function(lf, 0.05, full, k)
    expect_false(is.null(attr(located, "search")))
    computed <- located
    attr(computed, "search") <- NULL
    set.seed(4)
    statistic <- simulate_trials(design, 2000)$statistic
    expect_identical(vantril:::step_down_decisions(statistic, located),
                     vantril:::step_down_decisions(statistic, computed))
  }
})

test_that("per-combination power follows the step-down decisions of test_trial()", {
  design <- binary_design(alternative3x3$prob, n = 15)
  set.seed(5)
  trials <- replicate(150, matrix(rbinom(9, 15, design$prob), 3), simplify = FALSE)
  results <- lapply(trials, function(s) test_trial(successes = s, n = 15))
  declared <- t(vapply(results, function(r) unname(r$superior), logical(4)))
  statistic <- t(vapply(results, function(r) unname(r$statistic), numeric(4)))
  # the power's decisions on the same statistics are the analysis's, trial by trial
  full <- results[[1]]$critical[["max"]]
  lf <- vantril:::calibration(vantril:::kind_of_null("least-favourable"), design)
  critical_of <- vantril:::subset_critical_function(lf, 0.05, full, 4L)
  expect_identical(unname(vantril:::step_down_decisions(statistic, critical_of)), declared)
  set.seed(6)
  power <- trial_power(design, nsim = 4000)
  single <- trial_power(design, nsim = 4000, adjust = "single-step")
  expect_true(all(power$combination >= single$combination))
  expect_true(any(power$combination > single$combination))
  se <- sqrt(power$se_combination^2 + colMeans(declared) * (1 - colMeans(declared)) / 150 + 1e-4)
  expect_true(all(abs(colMeans(declared) - power$combination) < 4 * se))
})

test_that("the compiled pairwise statistics keep the zero-variance convention and are the analysis's", {
  pairs <- vantril:::compiled_pair_statistics
  cases <- list(
    # statistic, x, y, delta, z
    list("welch", list(m = 1, v = 0, n = 3), list(m = 1, v = 0, n = 5), 0, 0),
    list("welch", list(m = 2, v = 0, n = 3), list(m = 1, v = 0, n = 5), 0, Inf),
    list("welch", list(m = 0, v = 0, n = 3), list(m = 1, v = 0, n = 5), 0, -Inf),
    list("welch", list(m = 3, v = 4, n = 4), list(m = 1, v = 0, n = 1), 0, 2),
    list("score", list(s = 0, n = 5), list(s = 0, n = 7), 0, 0),
    list("score", list(s = 5, n = 5), list(s = 7, n = 7), 0, 0),
    list("wald", list(s = 0, n = 5), list(s = 5, n = 5), 0, -Inf),
    list("wald", list(s = 2, n = 4), list(s = 0, n = 4), 0, 0.5 / sqrt(0.25 / 4)))
  for (case in cases) {
    expect_identical(pairs(case[[1]], case[[2]], case[[3]], case[[4]]), case[[5]], info = case[[1]])
  }
  # every pair of an analysis, as the analysis computes it
  result <- test_trial(trial3x3)
  grid <- vantril:::new_grid(dim(result$observed$n))
  x <- rep(grid$combination, lengths(grid$components))
  y <- unlist(grid$components)
  obs <- result$observed
  expect_identical(pairs("score", list(s = obs$successes[x], n = obs$n[x]), list(s = obs$successes[y], n = obs$n[y])),
                   unlist(result$pairs))
  # bad input is an error, not a crash
  expect_error(pairs("student", list(m = 1, v = 1, n = 2), list(m = 1, v = 1, n = 2)), "unknown statistic")
  expect_error(pairs("score", list(s = 6, n = 5), list(s = 1, n = 5)), "responders")
  expect_error(pairs("score", list(s = 1, n = 5), list(s = 1, n = 5), 1.5), "margin")
  expect_error(pairs("wald", list(s = 1, n = 5), list(s = 1, n = 5), 0.1), "margin 0")
  expect_error(pairs("welch", list(m = 1:2, v = 1:2, n = 2), list(m = 1:3, v = 1, n = 2)), "lengths")
  expect_error(pairs("welch", list(m = 1, v = 1, n = 0), list(m = 1, v = 1, n = 2)), "patients")
})

test_that("default bounds agree with the step-down decisions in confint(), tidy() and the print", {
  set.seed(32)
  tables <- replicate(40, matrix(rbinom(9, 20, c(0.2, 0.3, 0.35, 0.3, 0.5, 0.45, 0.35, 0.45, 0.6)), 3),
                      simplify = FALSE)
  results <- c(list(test_trial(score ~ A + B, data = scores3x3)),
               lapply(tables, function(s) test_trial(successes = s, n = 20)))
  for (result in results) {
    bounds <- confint(result)$combinations
    expect_identical(bounds$superior, unname(result$superior))
    expect_identical(bounds$lower >= 0, bounds$superior)
    tidied <- tidy(result)
    expect_identical(tidied$conf.low, bounds$lower)
    expect_identical(tidied$superior, bounds$superior)
    shown <- vantril:::margins_table(confint(result), 3L)
    expect_identical(!startsWith(shown$`lower bound`, "-"), bounds$superior)
    expect_identical(shown$decision == "superior", bounds$superior)
  }
  # the bounds of those not declared take the critical value of their subset
  result <- results[[1]]
  rest <- which(!result$superior)
  c_rest <- vantril:::lf_critical(result$calibration, "max", 0.05, rest)$value
  pairs <- confint(result)$pairs
  expect_equal(pairs$lower[pairs$code %in% names(result$statistic)[rest]],
               (pairs$difference - c_rest * pairs$se)[pairs$code %in% names(result$statistic)[rest]])
  expect_match(format(confint(result, bounds = "single-step")), "whose single-step bound", all = FALSE)
})

test_that("confint() at another level decides at that level; unadjusted values come from the same calibration", {
  result <- test_trial(score ~ A + B, data = scores3x3)
  strict <- confint(result, level = 0.99)$combinations
  expect_identical(strict$superior, unname(result$p_adjusted <= 0.01))
  expect_identical(strict$lower >= 0, strict$superior)
  # one combination on its own: its unadjusted p-value and bound are those of
  # its own least-favourable null, not of the normal distribution
  tidied <- tidy(result)
  lf <- result$calibration
  expect_equal(tidied$p.value[2], vantril:::lf_p_value(lf, "max", result$statistic[[2]], 2L)$value)
  own <- vantril:::lf_critical(lf, "max", 0.05, 2L)$value
  expect_gt(own, qnorm(0.95))
  expect_equal(tidied$conf.low.unadjusted[2], min(confint(result)$pairs$difference[3:4] - own * confint(result)$pairs$se[3:4]))
  # the pooled standard error of the score statistic, never shown as 0.000
  zeros <- test_trial(successes = matrix(c(0, 0, 1, 0, 20, 3, 2, 19, 20), 3), n = 20)
  margins <- confint(zeros)
  expect_equal(margins$pairs$difference / margins$pairs$se, margins$pairs$z)
  shown <- vantril:::margins_table(margins, 3L)$se
  expect_false(any(shown == "0.000" & margins$combinations$se > 0))
})

# The least bound over the candidate patterns restricted to `subset`, each
# pattern's groups and lone combinations bounded on their own: the bound
# that binary_max_log_cdf() takes from the patterns it keeps per subset.
patterns_bound <- function(lf, threshold, subset, tolerance) {
  masks <- vantril:::restrict_masks(lf$finest$masks, lf$members, subset)
  single <- vantril:::threshold_memo(lf, threshold, tolerance)$single
  single[!is.finite(single)] <- -1e300
  rows <- t(apply(masks, 1L, function(row) {
    alone <- subset
    total <- c(log = 0, found = 0)
    for (k in seq_along(row)) {
      x <- vantril:::mask_members(row[k], lf$members[[k]])
      if (length(x) < 2L) next
      total <- total + vantril:::group_log_bound(lf, k, x, threshold, tolerance)[c("log", "found")]
      alone <- setdiff(alone, x)
    }
    total + colSums(single[alone, , drop = FALSE])
  }))
  rows[rows <= -1e300] <- -Inf
  list(value = min(rows[, "log"]), found = min(rows[, "found"]), row = which.min(rows[, "log"]))
}

test_that("a subset's exact MAX bound is the least over every candidate pattern restricted to it", {
  cases <- list(binary_design(alternative3x3$prob, n = matrix(c(8, 12, 16, 10, 14, 9, 11, 13, 15), 3)),
                binary_design(array(0.3, c(2, 3, 3)), n = 6),
                binary_design(matrix(0.4, 3, 4), n = 7, statistic = "wald"))
  for (design in cases) {
    lf <- vantril:::calibration(vantril:::kind_of_null("least-favourable"), design)
    expect_true(lf$all_patterns)
    k <- length(lf$names)
    subsets <- unlist(lapply(seq_len(k)[-1L], function(m) utils::combn(k, m, simplify = FALSE)), recursive = FALSE)
    # at the MAX value and a little below it
    at <- match(vantril:::binary_max_critical(lf, 0.05), lf$candidates$threshold)
    thresholds <- lf$candidates$threshold[c(at, max(1L, at - 20L))]
    for (threshold in thresholds) for (subset in subsets[seq(1L, length(subsets), by = 3L)]) {
      got <- vantril:::binary_max_log_cdf(lf, threshold, subset, 1e-4)
      if (length(subset) < k) {
        # (summed in another order: equal to rounding)
        expect_equal(unname(unlist(got[c("value", "found", "row")])),
                     unname(unlist(patterns_bound(lf, threshold, subset, 1e-4))), tolerance = 1e-12,
                     info = paste(k, paste(subset, collapse = ",")))
      }
      # the same answer again from the patterns kept for the subset
      expect_identical(vantril:::binary_max_log_cdf(lf, threshold, rev(subset), 1e-4), got)
    }
  }
})
