# The trial generator and its samplers against the laws they must follow,
# written independently of the code (R's own stream and distribution
# functions).

test_that("the seed stream is R's L'Ecuyer-CMRG stream of that seed", {
  withr::local_seed(11, .rng_kind = "L'Ecuyer-CMRG")
  seed <- get(".Random.seed", globalenv())
  for (k in 1:3) {
    assign(".Random.seed", seed, envir = globalenv())
    expect_equal(trial_draws("mrg", 0, 20, seed[-1L]), runif(20), tolerance = 1e-15)
    seed <- parallel::nextRNGStream(seed)
  }
})

test_that("binomial counts follow dbinom: tabulated, by inversion and by rejection, reflected or not", {
  cases <- list(c(5, 0.3), c(20, 0.2), c(60, 0.3), c(60, 0.8), c(2000, 0.45), c(40, 0.5),
                c(1e5, 5e-5), c(1e5, 1 - 5e-5), c(5000, 0.3), c(1e4, 0.9), c(1e6, 0.01))
  for (case in cases) {
    x <- trial_draws("binomial", case, 1e5)
    size <- case[1]; p <- case[2]
    support <- seq(qbinom(1e-4, size, p), qbinom(1 - 1e-4, size, p))
    expected <- dbinom(support, size, p)
    observed <- tabulate(match(x, support), length(support))
    # the tails outside `support` pooled into one bin
    expected <- c(expected, 1 - sum(expected))
    observed <- c(observed, length(x) - sum(observed))
    keep <- expected * length(x) >= 5
    chi <- sum((observed[keep] - length(x) * expected[keep])^2 / (length(x) * expected[keep]))
    expect_gt(pchisq(chi, sum(keep) - 1, lower.tail = FALSE), 1e-3, label = paste(case, collapse = ", "))
    expect_true(all(x == round(x) & x >= 0 & x <= size))
  }
  expect_equal(unique(trial_draws("binomial", c(30, 0), 100)), 0)
  expect_equal(unique(trial_draws("binomial", c(30, 1), 100)), 30)
  # the largest cell size: the law's mean and spread, no overflow on the way
  n <- .Machine$integer.max
  big <- trial_draws("binomial", c(n, 0.3), 1e4)
  expect_lt(abs(mean(big) - n * 0.3), 4 * sqrt(n * 0.3 * 0.7 / 1e4))
  expect_lt(abs(sd(big) / sqrt(n * 0.3 * 0.7) - 1), 0.05)
})

test_that("normal, chi-square and uniform draws follow their laws", {
  expect_gt(suppressWarnings(ks.test(trial_draws("normal", 0, 1e5), "pnorm"))$p.value, 1e-3)
  for (df in c(1, 3, 39, 999)) {
    expect_gt(suppressWarnings(ks.test(trial_draws("chisq", df, 1e5), "pchisq", df))$p.value, 1e-3, label = df)
  }
  u <- trial_draws("uniform", 0, 1e5)
  expect_true(all(u > 0 & u < 1))
  expect_gt(ks.test(u, "punif")$p.value, 1e-3)
  k <- trial_draws("bounded", 7, 7e4)
  expect_setequal(unique(k), 0:6)
  expect_gt(chisq.test(tabulate(k + 1, 7))$p.value, 1e-3)
})

test_that("successive uniforms are not lag-dependent as the C library's rand() is", {
  u <- trial_draws("uniform", 0, 3e5)
  i <- 32:length(u)
  expect_proportion(mean(u[i] > u[i - 3] & u[i] > u[i - 31]), 1 / 3, length(i))
})
