# The statistics do not depend on the unit of measurement: every mean, sd,
# pilot value or data value multiplied by 10^k gives the same results up to
# rounding with the same seed, or a clear error beyond what doubles carry.

scales <- c(-150, -50, 50, 150)

same_up_to_rounding <- function(scaled, unit, label) {
  expect_equal(scaled, unit, tolerance = 1e-10, label = label)
}

test_that("simulated trials, power and critical values keep their values on every scale", {
  m <- array(c(0, 1, 1, 1.5, 1, 1.5, 1.5, 2.5), c(2, 2, 2))
  pilot <- scores3x3
  y <- pilot[[ncol(pilot)]]
  # Normal designs in units of 1e-8 and 1e6 take the squares of the extreme
  # scales below and above the normal range of doubles; pilot data stay
  # within what the patient-data reader accepts (about 1e150).
  designs <- function(k) {
    pilot[[ncol(pilot)]] <- y * 10^k
    list(small = continuous_design(mean = m * 10^(k - 8), sd = 10^(k - 8), n = 20),
         large = continuous_design(mean = m * 10^(k + 6), sd = 10^(k + 6), n = 20),
         resampled = continuous_design(data = pilot, n = 30))
  }
  results <- function(k) lapply(designs(k), function(d) {
    set.seed(11)
    runs <- simulate_trials(d, 500)
    set.seed(12)
    power <- trial_power(d, nsim = 300)
    list(max = runs$max, ave = runs$ave, power = as.data.frame(power),
         critical = critical_values(null_design(d), nsim = 300))
  })
  unit <- results(0)
  for (k in scales) same_up_to_rounding(results(k), unit, paste("designs scaled by 10 ^", k))
})

test_that("the analysis of scaled data gives the same statistics and p-values", {
  data <- scores3x3
  analyse <- function(k) {
    data[[ncol(data)]] <- data[[ncol(data)]] * 10^k
    set.seed(13)
    out <- without_near_alpha(test_trial(data, nsim = 300))
    out[c("statistic", "max", "ave", "p_max", "p_ave", "p_adjusted", "pairs")]
  }
  unit <- analyse(0)
  for (k in scales) same_up_to_rounding(analyse(k), unit, paste("data scaled by 10 ^", k))
  data[[ncol(data)]] <- data[[ncol(data)]] * 1e160
  expect_error(test_trial(data, nsim = 10), "beyond what doubles can carry")
})

test_that("observed cell summaries at the edges of the double range give the right z", {
  grid <- vantril:::new_grid(c(2L, 2L))
  statistics <- function(m, v, n) {
    .Call("vantril_trial_statistics", c(list(mean = m, variance = v, n = n, successes = NULL, statistic = NULL),
                                        vantril:::compiled_table(grid)),
          PACKAGE = "vantril")
  }
  m <- c(0, 1, 2, 4)
  v <- c(1, 2, 0.5, 3)
  n <- c(0L, 1L, 1000000L, 1000000L)
  expect_equal(statistics(m, v, n)$statistic, min((4 - 1) / sqrt(3e-6 + 2), (4 - 2) / sqrt(3e-6 + 0.5e-6)))
  # Quotients v / n below the normal range of doubles (large cells), and sums
  # that overflow (cells of one patient).
  cases <- list(list(n = n, e = c(-310, -150)), list(n = c(0L, 1L, 1L, 1L), e = c(150, 307.6)))
  for (case in cases) {
    unit <- statistics(m, v, case$n)
    for (e in case$e) {
      scaled <- statistics(m * 10^(e / 2), v * 10^e, case$n)
      same_up_to_rounding(scaled, unit, paste("variances scaled by 10 ^", e))
    }
  }
  # zero denominators: equal means give 0, unequal ones +-Inf
  flat <- statistics(c(0, 1, 1, 2), c(0, 0, 0, 0), c(0L, 5L, 5L, 5L))
  expect_identical(flat$pairs, c(Inf, Inf))
  expect_identical(statistics(c(0, 1, 1, 1), c(0, 0, 0, 0), c(0L, 5L, 5L, 5L))$pairs, c(0, 0))
  expect_error(statistics(m, c(1, Inf, 1, 1), n), "variance")
})

test_that("a design beyond what doubles carry is an error", {
  d <- continuous_design(mean = matrix(c(0, 1, 1, 1e300), 2), sd = 1e-300, n = 10)
  expect_error(simulate_trials(d, 10), "mean\\[2, 2\\]")
})

test_that("samples without spread and data far below 1e-150 keep their statistics on every scale", {
  # Pilot cells of two values resampled twice: many samples draw one value
  # twice, and such a sample has no spread at every scale (its statistics
  # are infinite, not huge numbers from rounding noise).
  pilot <- data.frame(A = rep(0:1, each = 4), B = rep(rep(0:1, each = 2), 2), y = c(0.5, 1.3, 0.2, 0.9, 1.1, 2.4, 0.3, 3.7))
  runs <- function(k) {
    pilot$y <- pilot$y * 10^k
    set.seed(14)
    simulate_trials(continuous_design(data = pilot), 400)$statistic
  }
  unit <- runs(0)
  expect_true(any(is.infinite(unit)))
  for (k in c(-300, -160, 100, 150)) same_up_to_rounding(runs(k), unit, paste("pilot scaled by 10 ^", k))
  # observed data whose squares leave the range of doubles
  data <- scores3x3
  analyse <- function(k) {
    data[[ncol(data)]] <- data[[ncol(data)]] * 10^k
    set.seed(15)
    test_trial(data, nsim = 100)[c("statistic", "p_max", "p_adjusted")]
  }
  unit <- analyse(0)
  for (k in c(-300, -200)) same_up_to_rounding(analyse(k), unit, paste("data scaled by 10 ^", k))
})
