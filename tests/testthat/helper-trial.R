# Shared pieces of the trial-layer tests: raw draws of the trial generator
# and small designs.

trial_draws <- function(what, parameters, count, seed = c(1L, 2L, 3L, 4L, 5L, 6L)) {
  kinds <- c(mrg = 0L, uniform = 1L, binomial = 2L, normal = 3L, chisq = 4L, bounded = 5L)
  .Call("vantril_trial_draws", kinds[[what]], as.double(parameters), as.integer(count), as.integer(seed),
        PACKAGE = "vantril")
}

# A normal 2 x 2 design: the combination (1, 1) and its components (1, 0)
# and (0, 1) with the given means, sd 1 and n patients each.
normal_2x2 <- function(combination, a_only, b_only, n) {
  continuous_design(mean = matrix(c(0, a_only, b_only, combination), 2), sd = 1, n = n)
}

# Within k standard errors of a proportion from `runs` runs.
expect_proportion <- function(observed, expected, runs, k = 4) {
  expect_lt(abs(observed - expected), k * sqrt(expected * (1 - expected) / runs))
}

# test_trial() warns when a decision lies within two Monte Carlo standard
# errors of alpha, as it often does at the few runs of tests that check
# something else; those silence that warning only.
without_near_alpha <- function(expr) {
  withCallingHandlers(expr, vantril_warning_near_alpha = function(w) invokeRestart("muffleWarning"))
}
