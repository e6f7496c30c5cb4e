# Argument conversion, error messages and their order, result shapes, seeding
# and bad input, as seen from R.

call_v <- function(name, ...) .Call(name, ..., PACKAGE = "vantril")
message_of <- function(expr) tryCatch({ expr; NA_character_ }, error = conditionMessage)

p2 <- c(0.2, 0.3, 0.3, 0.3, 0.5, 0.4, 0.25, 0.45, 0.6)  # full layout, a = b = 2
n2 <- rep(10L, 9)
grid <- function(x) matrix(x, 3, 3, byrow = TRUE)

test_that("conversion errors carry the boundary's own messages", {
  cases <- list(
    list(quote(call_v("kritbinomial2", p2, n2, c(5L, 2L))), "index out of bounds"),
    list(quote(call_v("kritbinomial2", p2, n2, c(5, 2, 2, 99))), NA_character_),
    list(quote(call_v("kritbinomial2", p2, n2, "5")), "not compatible with INTSXP"),
    list(quote(call_v("kritbinomial2", p2, list(1), c(5L, 2L, 2L))), "not compatible with INTSXP"),
    list(quote(call_v("kritbinomial2", as.character(p2), n2, c(5L, 2L, 2L))), "not compatible with REALSXP"),
    list(quote(call_v("kritbinomial2", NULL, n2, c(5L, 2L, 2L))), "not compatible with REALSXP"),
    list(quote(call_v("kritbinomial2", p2[1:4], n2, c(5L, 2L, 2L))), "index out of bounds"),
    list(quote(call_v("binomial2", n2, grid(p2), matrix(2, 2, 2), c(5L, 2L, 2L), 9)), "not a matrix"),
    list(quote(call_v("binomial2", grid(n2), grid(p2), matrix("2", 2, 2), c(5L, 2L, 2L), 9)), "not compatible with REALSXP"),
    list(quote(call_v("binomial2", grid(n2), grid(p2), matrix(2, 2, 2), c(5L, 2L, 2L), numeric(0))), "index out of bounds"),
    list(quote(call_v("avebinomial2", grid(n2), grid(p2), c(5L, 2L, 2L), 2)), "index out of bounds"),
    list(quote(call_v("avestudent2", 1:90, n2, c(5L, 2L, 2L), c(2, 9))), "not a matrix"),
    list(quote(call_v("kritbinomial3", runif(27), rep(5L, 27), c(5L, 2L, 2L))), "index out of bounds")
  )
  for (case in cases) expect_identical(message_of(eval(case[[1]])), case[[2]], info = deparse(case[[1]]))
  # Raw vectors and logicals are coerced like numbers.
  expect_length(call_v("kritbinomial2", p2, as.raw(n2), c(TRUE, TRUE, TRUE))$mini, 1)
})

test_that("errors are raised in the order the arguments are taken", {
  # Null distributions: parameter vector, sample sizes, parameter elements, probabilities.
  expect_identical(message_of(call_v("kritbinomial2", "x", "x", c(5L, 2L))), "not compatible with INTSXP")
  expect_identical(message_of(call_v("kritbinomial2", "x", n2, c(5L, 2L))), "index out of bounds")
  expect_identical(message_of(call_v("kritbinomial2", "x", n2, c(5L, 2L, 2L))), "not compatible with REALSXP")
  # Maximum test: the precision is read before the critical values are taken.
  expect_identical(message_of(call_v("binomial2", grid(n2), grid(p2), "x", c(5L, 2L, 2L), numeric(0))),
                   "index out of bounds")
  expect_identical(message_of(call_v("binomial2", grid(n2), grid(p2), "x", c(5L, 2L, 2L), 9)),
                   "not compatible with REALSXP")
  # student2 takes the data before reading the parameters, the matrices after.
  expect_identical(message_of(call_v("student2", "x", 1, 1, c(5L, 2L), 9)), "not compatible with REALSXP")
  expect_identical(message_of(call_v("student2", 1, 1, 1, c(5L, 2L), 9)), "index out of bounds")
  # avebinomial3 takes all four arguments before reading the parameters.
  expect_identical(message_of(call_v("avebinomial3", 1L, "x", c(5L, 1L), c(1, 9))), "not compatible with REALSXP")
})

test_that("results have the names, types and lengths callers rely on", {
  krit <- call_v("kritbinomial2", p2, n2, c(7L, 2L, 2L))
  expect_named(krit, c("mini", "maxi"))
  expect_type(krit$mini, "double")
  expect_length(krit$maxi, 7)
  expect_identical(call_v("kritstudent2", rnorm(90), n2, c(0L, 2L, 2L)), list(mini = numeric(0), maxi = numeric(0)))
  empty <- call_v("kritbinomial2", p2, n2, c(3L, 0L, 2L))
  expect_identical(empty, list(mini = rep(8000, 3), maxi = rep(-100000, 3)))

  max2 <- call_v("binomial2", grid(n2), grid(p2), matrix(2, 2, 2), c(5L, 2L, 2L), 9)
  expect_named(max2, c("count", "nsim"))
  expect_type(max2$count, "integer")
  expect_identical(max2$nsim, 5L)
  expect_identical(call_v("binomial2", grid(n2), grid(p2), matrix(2, 2, 2), c(-3L, 2L, 2L), 9),
                   list(count = integer(4), nsim = -3L))
  expect_identical(call_v("binomial2", grid(n2), grid(p2), matrix(2, 2, 2), c(20L, 0L, 2L), 0.01),
                   list(count = integer(0), nsim = 20L))

  ave_b <- call_v("avebinomial2", grid(n2), grid(p2), c(5L, 2L, 2L), c(1, 9))
  ave_s <- call_v("avestudent2", rnorm(90), grid(rep(10, 9)), c(5L, 2L, 2L), c(1, 9))
  expect_type(ave_b$count, "double")
  expect_type(ave_s$count, "integer")
  expect_identical(c(typeof(ave_b$nsim), typeof(ave_s$nsim)), c("integer", "integer"))
  expect_identical(call_v("avebinomial2", grid(n2), grid(p2), c(0L, 2L, 2L), c(1, 9)), list(count = 0, nsim = 0L))
})

test_that("entry points that do not seed continue the generator; the others seed from the clock", {
  .Call("vantril_srand", 42, PACKAGE = "vantril")
  first <- call_v("kritbinomial2", p2, n2, c(20L, 2L, 2L))
  second <- call_v("kritbinomial2", p2, n2, c(20L, 2L, 2L))
  expect_false(identical(first, second))
  .Call("vantril_srand", 42, PACKAGE = "vantril")
  expect_identical(call_v("kritbinomial2", p2, n2, c(20L, 2L, 2L)), first)

  same_second <- function(f) {
    repeat {
      t0 <- floor(as.numeric(Sys.time()))
      r <- list(f(), f())
      if (floor(as.numeric(Sys.time())) == t0) return(r)
    }
  }
  r <- same_second(function() call_v("binomial2", grid(n2), grid(p2), matrix(1, 2, 2), c(200L, 2L, 2L), 9))
  expect_identical(r[[1]], r[[2]])
  x <- rnorm(90)
  r <- same_second(function() call_v("kritstudent2", x, n2, c(50L, 2L, 2L)))
  expect_identical(r[[1]], r[[2]])
})

test_that("bad sizes end the call with an error that names the argument", {
  x <- rnorm(90)
  cases <- list(
    list(quote(call_v("kritbinomial2", p2, n2, c(-1L, 2L, 2L))), "number of runs"),
    list(quote(call_v("kritbinomial2", p2, n2, c(NA, 2L, 2L))), "number of runs"),
    list(quote(call_v("kritstudent2", x, n2, c(-1L, 2L, 2L))), "number of runs"),
    list(quote(call_v("kritbinomial2", p2, replace(n2, 5, -2L), c(5L, 2L, 2L))), "sample sizes must not be negative"),
    list(quote(call_v("kritbinomial2", p2, n2, c(5L, -2L, 2L))), "^std::bad_alloc$"),
    list(quote(call_v("kritbinomial2", p2, n2, c(5L, 50000L, 50000L))), "^std::bad_alloc$"),
    list(quote(call_v("kritstudent2", x, n2, c(5L, -1L, 2L))), "^a \\(element 2"),
    list(quote(call_v("kritbinomial3", runif(27), rep(5L, 27), c(5L, 2L, -2L, 2L))), "^b \\(element 3"),
    list(quote(call_v("binomial3", rep(5L, 27), runif(27), rep(1, 8), c(5L, 2L, 2L, -1L), 9)), "^c \\(element 4"),
    list(quote(call_v("kritstudent2", x, c(2147483647L, 1L, n2[-(1:2)]), c(5L, 2L, 2L))), "add up to more than an integer"),
    list(quote(call_v("binomial2", grid(n2)[1:2, ], grid(p2), matrix(1, 2, 2), c(5L, 2L, 2L), 9)), "^sample-size matrix has 2 rows"),
    list(quote(call_v("binomial2", grid(n2), grid(p2)[, 1:2], matrix(1, 2, 2), c(5L, 2L, 2L), 9)), "^probability matrix has 3 rows and 2 columns"),
    list(quote(call_v("binomial2", grid(n2), grid(p2), matrix(1, 1, 2), c(5L, 2L, 2L), 9)), "^critical-value matrix has 1 rows"),
    list(quote(call_v("avebinomial2", grid(n2), grid(p2)[1:2, ], c(5L, 2L, 2L), c(1, 9))), "^probability matrix"),
    list(quote(call_v("student2", x, grid(n2)[, 1:2], matrix(1, 2, 2), c(5L, 2L, 2L), 9)), "^sample-size matrix"),
    list(quote(call_v("student2", x, grid(n2), matrix(1, 2, 1), c(5L, 2L, 2L), 9)), "^critical-value matrix"),
    list(quote(call_v("avestudent2", x, grid(rep(10, 9))[1:2, ], c(5L, 2L, 2L), c(1, 9))), "^sample-size matrix"),
    list(quote(call_v("avestudent2", x, grid(rep(10.5, 9)), c(5L, 2L, 2L), c(1, 9))), "whole numbers"),
    list(quote(call_v("avestudent2", x, grid(c(NA, rep(10, 8))), c(5L, 2L, 2L), c(1, 9))), "whole numbers"),
    list(quote(call_v("avestudent2", x, grid(c(-10, rep(10, 8))), c(5L, 2L, 2L), c(1, 9))), "must not be negative"),
    list(quote(call_v("binomial2", grid(n2), grid(p2), matrix(1, 2, 2), c(1000L, 2L, 2L), 0)), "^precision 0 ")
  )
  for (case in cases) expect_match(message_of(eval(case[[1]])), case[[2]], info = deparse(case[[1]]))
  # Matrices are not read, and so not required, when no run visits a combination.
  expect_identical(call_v("binomial2", matrix(0L), matrix(0), matrix(0), c(0L, 2L, 2L), 9)$nsim, 0L)
})

test_that("every routine refuses one argument too few or too many with R's own error", {
  routines <- getDLLRegisteredRoutines("vantril")$.Call
  arity <- vapply(routines, function(r) r$numParameters, integer(1))
  expect_identical(arity[c("kritbinomial2", "kritbinomial3", "kritstudent2", "kritstudent3", "binomial2",
                           "binomial3", "student2", "student3", "avebinomial2", "avebinomial3", "avestudent2",
                           "avestudent3")],
                   c(kritbinomial2 = 3L, kritbinomial3 = 3L, kritstudent2 = 3L, kritstudent3 = 3L, binomial2 = 5L,
                     binomial3 = 5L, student2 = 5L, student3 = 5L, avebinomial2 = 4L, avebinomial3 = 4L,
                     avestudent2 = 4L, avestudent3 = 4L))
  for (name in names(arity)) for (n in setdiff(arity[[name]] + c(-1L, 1L), -1L)) {
    expect_match(message_of(do.call(call_v, c(list(name), rep(list(1L), n)))),
                 sprintf("^Incorrect number of arguments \\(%d\\), expecting %d for '%s'$", n, arity[[name]], name),
                 info = name)
  }
})

test_that("huge level counts without combinations return or fail at once", {
  skip_without_timeout()
  # a = 2^31 - 1 with b or c = 0: no combination, so no plan and no draws;
  # each call is timed in the child, which itself may not hang.
  timed <- in_child(quote({
    big <- .Machine$integer.max
    calls <- list(
      kritbinomial2 = function(r) .Call("kritbinomial2", runif(9), rep(4L, 9), c(r, big, 0L), PACKAGE = "vantril"),
      kritbinomial3 = function(r) .Call("kritbinomial3", runif(9), rep(4L, 9), c(r, big, 0L, 1L), PACKAGE = "vantril"),
      avebinomial3 = function(r) .Call("avebinomial3", rep(4L, 27), runif(27), c(r, big, 1L, 0L), c(1, 9),
                                       PACKAGE = "vantril"),
      binomial3 = function(r) .Call("binomial3", rep(4L, 27), runif(27), 1, c(r, big, 0L, 1L), 9, PACKAGE = "vantril"),
      # Runs without draws cost nothing, however many there are.
      binomial2 = function(r) .Call("binomial2", matrix(1L), matrix(0.5), matrix(1), c(big, big, 0L), 9,
                                    PACKAGE = "vantril"),
      avebinomial2 = function(r) .Call("avebinomial2", matrix(1L), matrix(0.5), c(big, 0L, big), c(1, 0.01),
                                       PACKAGE = "vantril"))
    out <- list()
    for (name in names(calls)) for (r in list(3L, NA_integer_, -2L)) {
      t0 <- proc.time()[[3]]
      v <- tryCatch(calls[[name]](r), error = conditionMessage)
      out[[length(out) + 1]] <- list(name = name, runs = r, value = v, seconds = proc.time()[[3]] - t0)
    }
    # With 2^31 - 1 combinations and vectors far too short, the first run
    # fails before it needs storage for all combinations.
    short <- list(
      binomial3 = function() .Call("binomial3", rep(4L, 27), runif(27), 1, c(3L, big, 1L, 1L), 9, PACKAGE = "vantril"),
      avebinomial3 = function() .Call("avebinomial3", rep(4L, 27), runif(27), c(3L, big, 1L, 1L), c(1, 9),
                                      PACKAGE = "vantril"))
    for (name in names(short)) {
      t0 <- proc.time()[[3]]
      v <- tryCatch(short[[name]](), error = conditionMessage)
      out[[length(out) + 1]] <- list(name = name, runs = "short", value = v, seconds = proc.time()[[3]] - t0)
    }
    out
  }))
  expect_type(timed, "list")
  no_runs <- "the number of runs (element 1 of the parameter vector)"
  expected <- list(
    kritbinomial2 = list(list(mini = rep(8000, 3), maxi = rep(-1e5, 3)), paste(no_runs, "is NA"),
                         paste(no_runs, "must not be negative, not -2")),
    avebinomial3 = list(list(count = 0, nsim = 3L), list(count = 0, nsim = NA_integer_), list(count = 0, nsim = -2L)),
    binomial3 = list(list(count = integer(0), nsim = 3L), list(count = integer(0), nsim = NA_integer_),
                     list(count = integer(0), nsim = -2L)),
    binomial2 = rep(list(list(count = integer(0), nsim = .Machine$integer.max)), 3),
    avebinomial2 = rep(list(list(count = 0, nsim = .Machine$integer.max)), 3))
  expected$kritbinomial3 <- expected$kritbinomial2
  for (case in timed) {
    what <- sprintf("%s with runs %s", case$name, case$runs)
    expect_lt(case$seconds, 1, label = what)
    if (identical(case$runs, "short")) expect_identical(case$value, "index out of bounds", info = what)
    else expect_identical(case$value, expected[[case$name]][[match(case$runs, c(3L, NA, -2L))]], info = what)
  }
})

test_that("negative level counts visit no combination, however many the product counts", {
  skip_without_timeout()
  # The runs visit nothing and need no statistics, also at run 900 where
  # the run-count rule looks at the counters.
  got <- in_child(quote(list(
    .Call("binomial2", matrix(3L), matrix(0.4), matrix(1), c(900L, -1L, -1L), -0.1, PACKAGE = "vantril"),
    .Call("avebinomial3", 1L, 1, c(900L, -1L, -1L, 2L), c(-Inf, 0.1), PACKAGE = "vantril"),
    .Call("avebinomial3", 1L, 1, c(3L, -.Machine$integer.max, -1L, 1L), c(1, 9), PACKAGE = "vantril"),
    .Call("kritbinomial2", 1, 1L, c(2L, -1L, -.Machine$integer.max), PACKAGE = "vantril"))))
  expect_identical(got, list(list(count = 0L, nsim = 900L), list(count = 0, nsim = 900L), list(count = 0, nsim = 3L),
                             list(mini = c(8000, 8000), maxi = c(-1e5, -1e5))))
})

test_that("a long simulation stops promptly on an interrupt and leaves R usable", {
  skip_on_cran()
  skip_on_os("windows")
  child <- interrupted_child(setup = "p <- rep(0.5, 9); n <- rep(50L, 9)",
                             long = ".Call('kritbinomial2', p, n, c(2e8L, 2L, 2L), PACKAGE = 'vantril')",
                             after = "length(.Call('kritbinomial2', p, n, c(3L, 2L, 2L), PACKAGE = 'vantril')$mini)",
                             seconds = 2)
  expect_identical(child$lines, c("started", "interrupted", "3"))
  expect_lt(child$elapsed, 10)
})
