# The numeric helpers, index functions, draws and the run-count rule, reached
# through the internal helper routine.

helper <- function(name, ...) .Call("vantril_helper", name, list(...), PACKAGE = "vantril")

test_that("summaries follow their start values and NaN rules", {
  cases <- list(
    list("mean", list(numeric(0)), NaN),
    list("mean", list(c(1, 2, 4)), 7 / 3),
    list("mean_int", list(integer(0)), NaN),
    list("mean_int", list(c(1L, 0L, 1L, 1L)), 0.75),
    list("var", list(5), NaN),
    list("var", list(c(1, 3, 5)), 4),
    list("summe", list(integer(0)), 0),
    list("minimalwert", list(numeric(0)), 8000),
    list("maximalwert", list(numeric(0)), -100000),
    list("maximalwert", list(c(NaN, 2.5)), 2.5),
    list("minimalwert", list(c(NaN, NaN)), 8000),
    list("minimalwert", list(9000), 8000),
    list("maximalwert", list(-200000), -100000),
    list("maximalwert", list(c(1, Inf, NaN)), Inf),
    list("minimalwert", list(c(3, -Inf)), -Inf),
    list("min", list(NaN, 2), 2),
    list("max", list(1, NaN), NaN),
    list("max", list(NaN, 1), 1),
    list("betrag", list(-3), 3),
    list("gaussklammer", list(2.5), 2L),
    list("gaussklammer", list(3), 3L),
    list("gaussklammer", list(-0.5), -1L),
    list("gaussklammer", list(NaN), -1L)
  )
  for (case in cases) {
    expect_identical(do.call(helper, c(case[[1]], case[[2]])), case[[3]], info = case[[1]])
  }
  # var of an empty sequence is 0 / -1, a negative zero; betrag keeps -0.
  expect_identical(1 / helper("var", numeric(0)), -Inf)
  expect_identical(1 / helper("betrag", -0), -Inf)
})

test_that("index functions place the corner cells", {
  for (d in list(c(1, 1, 1), c(2, 3, 4), c(3, 1, 2))) {
    a <- d[1]; b <- d[2]; cc <- d[3]
    expect_identical(helper("c2", a, b, b), as.integer((a + 1) * (b + 1) - 1))
    expect_identical(helper("c20", 1, 1, b), 0L)
    expect_identical(helper("c20", a, b, b), as.integer(a * b - 1))
    expect_identical(helper("c3", a, b, cc, b, cc), as.integer((a + 1) * (b + 1) * (cc + 1) - 1))
    expect_identical(helper("c30", 1, 1, 1, b, cc), 0L)
    expect_identical(helper("c30", a, b, cc, b, cc), as.integer(a * b * cc - 1))
  }
})

test_that("the Bernoulli threshold honours the grid products exactly", {
  k <- 1:9999
  above <- k * 0.0001 > k / 10000
  expect_equal(sum(above), 3241)
  thresholds <- vapply(k / 10000, function(p) helper("grid_threshold", p), integer(1))
  expect_identical(thresholds, k - above)
  expect_identical(helper("grid_threshold", 0.0003), 2L)
  expect_identical(helper("grid_threshold", 3 * 0.0001), 3L)
  for (p in c(0, -1, NaN, 0.00009999)) expect_identical(helper("grid_threshold", p), 0L)
  for (p in c(0.9999, 1, Inf)) expect_identical(helper("grid_threshold", p), 9999L)
})

test_that("draws consume the generator as stated", {
  stream <- function(seed, n) {
    .Call("vantril_srand", seed, PACKAGE = "vantril")
    .Call("vantril_rand", n, PACKAGE = "vantril")
  }
  # Seeds, draws and the next value of the stream, with no other R code in
  # between: R code (tempfile() among it) may step the C library's generator.
  drawn_then_next <- function(seed, name, ...) {
    .Call("vantril_srand", seed, PACKAGE = "vantril")
    drawn <- helper(name, ...)
    list(drawn = drawn, after = .Call("vantril_rand", 1L, PACKAGE = "vantril"))
  }
  # A seed whose stream holds a value with remainder 9999 early on.
  seed <- Find(function(s) any(stream(s, 50L)[1:10] %% 10000L == 9999L), 1:100000)
  values <- stream(seed, 50L)
  skip <- which(values %% 10000L == 9999L)[1]

  x <- drawn_then_next(seed, "binomial_sample", skip, 0.5)
  accepted <- values[setdiff(seq_len(skip + 1), skip)]
  expect_identical(x$drawn, as.integer(0.5 >= (accepted %% 10000L + 1L) * 0.0001))
  expect_identical(x$after, values[skip + 2])

  x <- drawn_then_next(seed, "binomial_sample", 0L, 0.5)
  expect_identical(x$drawn, integer(0))
  expect_identical(x$after, values[1])

  expect_identical(drawn_then_next(seed, "binomial_sample", 5L, 1)$drawn, rep(1L, 5))

  x <- drawn_then_next(seed, "bootstrap", 7.5)
  expect_identical(x$drawn, 7.5)
  expect_identical(x$after, values[if (skip == 1) 3 else 2])

  x <- drawn_then_next(seed, "bootstrap", numeric(0))
  expect_identical(x$drawn, numeric(0))
  expect_identical(x$after, values[1])

  expect_error(helper("binomial_sample", -1L, 0.5), "std::bad_alloc")
})

test_that("newnsim and its AVE form raise the runs once, at run 900", {
  cases <- list(
    # count, r, R, precision, expected
    list(c(450L, 10L), 900L, 900L, 9, 900L),
    list(c(450L, 10L), 899L, 900L, 0.01, 900L),
    list(c(10L, 450L), 900L, 900L, 0.01, 2600L),
    list(450L, 900L, 1000L, 0.05, 1000L),
    list(450L, 900L, 150L, 0.05, 199L),
    list(c(440L, 460L, 0L), 900L, 900L, 0.01, 2598L),
    list(c(0L, 0L), 900L, 50L, 0.01, 100L),
    list(c(900L, 900L), 900L, 900L, 0.01, 900L),
    list(450L, 900L, 900L, -0.01, 2600L),
    list(450L, 900L, 900L, NaN, 900L),
    list(0L, 900L, 900L, 0, 900L)
  )
  for (case in cases) {
    names(case) <- c("count", "r", "R", "precision", "expected")
    got <- helper("newnsim", case$count, case$r, case$R, case$precision, length(case$count))
    expect_identical(got, case$expected, info = deparse(case))
    if (length(case$count) == 1) {
      ave <- helper("ave_newnsim", as.numeric(case$count), case$r, case$R, case$precision)
      expect_identical(ave, case$expected, info = deparse(case))
    }
  }
  # The nearest count decides, ties going to the last position.
  expect_identical(helper("newnsim", c(460L, 100L, 440L), 900L, 900L, 0.01, 3L), 2598L)
  expect_identical(helper("newnsim", c(449L, 450L), 900L, 900L, 0.01, 2L), 2600L)
  # No combinations: the rule reads the empty count vector.
  expect_error(helper("newnsim", integer(0), 900L, 900L, 0.01, 0L), "^index out of bounds$")
  expect_identical(helper("newnsim", integer(0), 900L, 900L, 9, 0L), 900L)
  # A run count that does not fit an int names the precision.
  expect_error(helper("newnsim", 450L, 900L, 900L, 0, 1L), "precision 0")
  expect_error(helper("ave_newnsim", 450, 900L, 900L, 1e-6), "precision 1e-06")
})
