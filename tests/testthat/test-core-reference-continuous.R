# The continuous-outcome simulations against the plain-R reference models:
# same rand() stream, bit-identical results (or the same error), and the same
# position of the generator afterwards (the three values after the call must
# be the model's next three).

models <- list(kritstudent2 = ref_kritstudent2, kritstudent3 = ref_kritstudent3,
               student2 = ref_student2, student3 = ref_student3,
               avestudent2 = ref_avestudent2, avestudent3 = ref_avestudent3)

# Values of one cell: decimals, small whole numbers (whose resamples are often
# constant, so that variances of exactly 0 and infinite statistics occur), a
# constant, or decimals with a NaN among them.
rand_cell <- function(n) {
  if (n == 0) return(numeric(0))
  switch(sample(4, 1, prob = c(0.4, 0.35, 0.15, 0.1)),
    round(rnorm(n, sample(-1:1, 1)), 1),
    as.double(sample(0:2, n, replace = TRUE)),
    rep(sample(c(-1, 0, 2.5), 1), n),
    replace(round(rnorm(n), 1), sample.int(n, 1), NaN))
}

# Sample sizes with empty cells and cells of a single observation.
rand_sizes <- function(len) sample(0:7, len, replace = TRUE, prob = c(0.08, 0.14, rep(0.78 / 6, 6)))

# A design of `factors` factors with levels 0..2 each: sizes in full layout
# and the data vector, cell after cell.
rand_design <- function(factors) {
  lev <- sample(0:2, factors, replace = TRUE)
  n <- rand_sizes(prod(lev + 1))
  list(lev = lev, n = n, x = unlist(lapply(n, rand_cell)))
}

# The full-layout values of a two-factor design as a grid matrix (levels of the
# first factor in rows), sometimes with a spare row or column that must not
# shift the cells read.
as_grid <- function(values, a, b) {
  m <- matrix(values[1], a + 1 + sample(0:1, 1), b + 1 + sample(0:1, 1))
  m[seq_len(a + 1), seq_len(b + 1)] <- matrix(values, a + 1, b + 1, byrow = TRUE)
  m
}

# Critical values with -100000 (what M is when every statistic is NaN), the
# infinities and NaN among them.
cv_pool <- c(-100000, -Inf, -1, 0, 0, 0.5, 1, 2, Inf, NaN)

# The arguments of one call of `name` on the random design d.
random_args <- function(name, d) {
  a <- d$lev[1]; b <- d$lev[2]; ncomb <- prod(d$lev)
  runs <- sample(c(-2L, 0:8), 1, prob = c(0.04, 0.06, rep(0.9 / 8, 8)))
  if (startsWith(name, "krit")) runs <- max(runs, 0L)
  prec <- sample(c(9, 0.05, NaN), 1)
  crit <- sample(c(-Inf, -1, 0, 0.5, 1, NaN), 1)
  switch(name,
    kritstudent2 = , kritstudent3 = list(d$x, d$n, c(runs, d$lev)),
    student2 = list(d$x, as_grid(d$n, a, b), as_grid(sample(cv_pool, ncomb, TRUE), a - 1, b - 1),
                    c(runs, d$lev), prec),
    student3 = list(d$x, d$n, sample(cv_pool, ncomb, TRUE), c(runs, d$lev), prec),
    avestudent2 = list(d$x, as_grid(as.double(d$n), a, b), c(runs, d$lev), c(crit, prec)),
    avestudent3 = list(d$x, d$n, c(runs, d$lev), c(crit, prec)))
}

test_that("every continuous entry point matches its model on random data", {
  skip_if_not(loaded(names(models)))
  withr::local_seed(501)
  for (name in names(models)) {
    factors <- if (endsWith(name, "2")) 2 else 3
    for (it in 1:25) {
      d <- rand_design(factors)
      seed <- sample.int(1e6, 1)
      against_model(name, random_args(name, d), seed,
                    sprintf("%s it %d levels %s", name, it, paste(d$lev, collapse = "x")))
    }
  }
})

# n values whose mean is exactly m (small whole numbers and halves).
with_mean <- function(m, n) m + (seq_len(n) - (n + 1) / 2)

test_that("the two-factor tests compare with the component of the larger observed mean", {
  skip_if_not(loaded("student2", "avestudent2"))
  # One combination; sizes n(1,1) = 2, n(1,0) = 3, n(0,1) = 4, so the draws
  # per run show the component chosen. A tie chooses (1,0), a NaN difference
  # (0,1), even when (0,1) is empty.
  cases <- list(
    list(m10 = 2, m01 = 1, n01 = 4L, comp = 3L), list(m10 = 1, m01 = 2, n01 = 4L, comp = 4L),
    list(m10 = 1.5, m01 = 1.5, n01 = 4L, comp = 3L), list(m10 = NaN, m01 = 1, n01 = 4L, comp = 4L),
    list(m10 = 2, m01 = NaN, n01 = 4L, comp = 4L), list(m10 = 2, m01 = NaN, n01 = 0L, comp = 0L)
  )
  runs <- 6L
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    cell <- function(m, n) {
      if (n == 0) numeric(0) else if (is.nan(m)) replace(with_mean(0, n), 1, NaN) else with_mean(m, n)
    }
    x <- c(5, cell(cs$m01, cs$n01), cell(cs$m10, 3L), c(0.5, 3.5))
    n <- c(1L, cs$n01, 3L, 2L)
    draws <- runs * (2L + cs$comp)
    out <- against_model("student2", list(x, as_grid(n, 1, 1), matrix(-100000), c(runs, 1L, 1L), 9),
                         NULL, paste("student2 case", i))
    expect_identical(rc_accepted(out$s), draws, label = paste("student2 draws", i))
    out <- against_model("avestudent2", list(x, as_grid(as.double(n), 1, 1), c(runs, 1L, 1L), c(0, 9)),
                         60 + i, paste("avestudent2 case", i))
    expect_identical(rc_accepted(out$s), draws, label = paste("avestudent2 draws", i))
  }
})

test_that("the three-factor tests make every comparison whose test holds, in their own order", {
  skip_if_not(loaded("student3", "avestudent3"))
  # One combination (1,1,1) of size 2; components n(1,1,0) = 3, n(1,0,1) = 4,
  # n(0,1,1) = 5, so every set of compared components has its own number of
  # draws. The maximum test tests (1,1,0), (1,0,1), (0,1,1) in this order, the
  # AVE test the other way round; a test with a NaN side fails.
  # Columns: means of (1,1,0), (1,0,1), (0,1,1); sizes compared by student3,
  # by avestudent3.
  cases <- list(
    list(c(3, 2, 1), 3, 3), list(c(1, 3, 2), 4, 4), list(c(1, 2, 3), 5, 5),
    list(c(3, 3, 1), c(3, 4), c(4, 3)), list(c(1, 3, 3), c(4, 5), c(5, 4)),
    list(c(3, 1, 3), c(3, 5), c(5, 3)), list(c(2, 2, 2), c(3, 4, 5), c(5, 4, 3)),
    list(c(NaN, 1, 2), 5, NULL), list(c(NaN, 2, 1), NULL, NULL),
    list(c(1, NaN, 2), NULL, 5), list(c(2, NaN, 2), NULL, c(5, 3)),
    list(c(1, 2, NaN), 4, 4), list(c(2, 2, NaN), c(3, 4), 4)
  )
  cell <- function(m, n) if (is.nan(m)) replace(with_mean(1, n), 2, NaN) else with_mean(m, n)
  runs <- 4L
  for (i in seq_along(cases)) {
    mu <- cases[[i]][[1]]
    # full layout: (0,0,0), (0,0,1), (0,1,0), (0,1,1), (1,0,0), (1,0,1), (1,1,0), (1,1,1)
    n <- c(1L, 1L, 1L, 5L, 1L, 4L, 3L, 2L)
    x <- c(0, 0, 0, cell(mu[3], 5L), 0, cell(mu[2], 4L), cell(mu[1], 3L), c(-0.5, 1))
    out <- against_model("student3", list(x, n, 0, c(runs, 1L, 1L, 1L), 9), NULL, paste("student3 case", i))
    expect_identical(rc_accepted(out$s), runs * (2L + as.integer(sum(cases[[i]][[2]]))),
                     label = paste("student3 draws", i))
    out <- against_model("avestudent3", list(x, n, c(runs, 1L, 1L, 1L), c(-Inf, 9)), 80 + i,
                         paste("avestudent3 case", i))
    expect_identical(rc_accepted(out$s), runs * (2L + as.integer(sum(cases[[i]][[3]]))),
                     label = paste("avestudent3 draws", i))
  }
  # Two combinations (1,1,1) and (1,1,2) with ties and NaN means at the first:
  # the statistic that stays, and a stale entry beside fresh ones, decide A.
  n <- c(1L, 2L, 2L, 1L, 5L, 5L, 1L, 4L, 4L, 3L, 3L, 6L)
  for (i in seq_along(cases)) {
    mu <- cases[[i]][[1]]
    x <- c(0, 1, 2, cell(0, 2L), 0, cell(mu[3], 5L), cell(0.5, 5L), 0, cell(mu[2], 4L), cell(0, 4L),
           cell(mu[1], 3L), cell(1, 3L), c(-1, 0, 1, 2, 2, 3))
    against_model("student3", list(x, n, c(0.5, 1), c(12L, 1L, 1L, 2L), 9), NULL, paste("student3 pair", i))
    for (crit in c(-Inf, 0))
      against_model("avestudent3", list(x, n, c(12L, 1L, 1L, 2L), c(crit, 9)), 90 + i,
                    paste("avestudent3 pair", i, "crit", crit))
  }
})

test_that("a combination that is never compared keeps the 0 it started with", {
  skip_if_not(loaded("student3", "avestudent3"))
  # mu(1,0,1) is NaN: no test of the maximum test holds; mu(1,1,0) is NaN: no
  # test of the AVE test holds. The entry stays 0, so M = 0 in every run.
  # One combination only, so A is NaN whatever the statistic; the draws show
  # that nothing but the combination is resampled.
  n <- c(1L, 1L, 1L, 5L, 1L, 4L, 3L, 2L)
  x <- function(c101, c110) c(0, 0, 0, with_mean(1, 5L), 0, c101, c110, c(-0.5, 1))
  for (cv in c(0, 1e-300)) {
    out <- against_model("student3", list(x(c(1, NaN, 2, 3), c(1, 2, 3)), n, cv, c(7L, 1L, 1L, 1L), 9),
                         NULL, paste("cv", cv))
    expect_identical(out$result, list(count = if (cv == 0) 7L else 0L, nsim = 7L))
    expect_identical(rc_accepted(out$s), 7L * 2L)
  }
  out <- against_model("avestudent3", list(x(c(1, 2, 3, 4), c(1, NaN, 2)), n, c(7L, 1L, 1L, 1L), c(-Inf, 9)),
                       5, "ave")
  expect_identical(out$result, list(count = 0L, nsim = 7L))
  expect_identical(rc_accepted(out$s), 7L * 2L)
})

test_that("the null distributions give the documented extremes", {
  skip_if_not(loaded("kritstudent2", "kritstudent3"))
  # (args, mini, maxi) for 3 runs; every cell with a zero level index is also
  # compared with itself.
  cases <- list(
    list(list(c(1, 2, 3, 4), 4L, c(3L, 0L, 0L)), NULL, NULL),     # 0 when the resample varies
    list(list(c(2, 2, 2), 3L, c(3L, 0L, 0L)), 8000, -100000),    # constant: 0/0 only
    list(list(7, 1L, c(3L, 0L, 0L)), 8000, -100000),             # one observation
    list(list(c(3, 3, 1, 1), c(2L, 2L), c(3L, 0L, 1L)), -Inf, -100000),  # two constants
    list(list(c(1, 1, 3, 3, 4), c(2L, 2L, 0L, 1L), c(3L, 1L, 1L)), 8000, Inf),
    list(list(c(5, 5), c(2L, rep(0L, 7)), c(3L, 1L, 1L, 1L)), 8000, -100000)
  )
  for (i in seq_along(cases)) {
    args <- cases[[i]][[1]]
    name <- if (length(args[[3]]) == 3) "kritstudent2" else "kritstudent3"
    out <- against_model(name, args, NULL, paste("case", i))
    if (is.null(cases[[i]][[2]])) {
      r <- out$result
      expect_true(all(r$mini %in% c(0, 8000) & (r$mini == 0) == (r$maxi == 0) & r$maxi %in% c(0, -100000)),
                  label = paste("case", i))
    } else {
      expect_identical(out$result, list(mini = rep(cases[[i]][[2]], 3), maxi = rep(cases[[i]][[3]], 3)),
                       label = paste("case", i))
    }
  }
})

test_that("the maximum and AVE tests count a statistic equal to the critical value", {
  skip_if_not(loaded("student2", "avestudent2", "avestudent3"))
  # Every statistic NaN (a combination of one observation): M = -100000.
  x <- c(0, 1, 2, 3, 4, 5, 6, 9)
  for (cv in c(-100000, -99999)) {
    out <- against_model("student2", list(x, matrix(c(1L, 3L, 3L, 1L), 2), matrix(cv), c(5L, 1L, 1L), 9),
                         NULL, paste("cv", cv))
    expect_identical(out$result$count, if (cv == -100000) 5L else 0L)
  }
  # Small whole-number samples repeat their AVE statistics; the most frequent
  # finite one of a dry run of the model serves as critical value.
  most_frequent_A <- function(name, args, seed) {
    tr <- new.env()
    tr$A <- numeric(0)
    do.call(models[[name]], c(list(ref_stream(seed)), args, list(trace = tr)))
    A <- tr$A[is.finite(tr$A)]
    as.numeric(names(which.max(table(sprintf("%.17g", A)))))
  }
  cases <- list(
    list("avestudent2", list(c(0, 1, 1, 2, 0, 2, 1, 1, 2, 3, 0, 1), matrix(2, 2, 3), c(40L, 1L, 2L))),
    list("avestudent3", list(c(rep(0, 6), 1, 2, 0, 0, 2, 3, 0, 2, 1, 2, 0, 3, 1, 1, 0, 2, 1, 4),
                             rep(2L, 12), c(40L, 1L, 1L, 2L)))
  )
  for (cs in cases) {
    name <- cs[[1]]
    crit <- most_frequent_A(name, c(cs[[2]], list(c(0, 9))), 21)
    args <- c(cs[[2]], list(c(crit, 9)))
    out <- against_model(name, args, 21, name)
    tr <- new.env()
    tr$A <- numeric(0)
    do.call(models[[name]], c(list(ref_stream(21)), args, list(trace = tr)))
    expect_identical(out$result$count, sum(tr$A >= crit, na.rm = TRUE))
    expect_true(any(tr$A == crit) && out$result$count > sum(tr$A > crit, na.rm = TRUE), label = name)
  }
})

test_that("the AVE tests continue the generator from call to call", {
  skip_if_not(loaded("avestudent2", "avestudent3"))
  x2 <- c(1, 2, 0.5, 1.5, 2.5, 0, 1, 1, 3, 2.5, 0.5, 2, 4, 1)
  n2 <- matrix(c(2, 3, 2, 2, 3, 2), 2)
  x3 <- c(1, 2, 0.5, 1.5, 2.5, 0, 1, 1, 3, 2.5, 0.5, 2, 4, 1, 1.5, 2)
  n3 <- rep(2L, 8)
  out <- run_c(4294967295, list(
    .Call("avestudent2", x2, n2, c(5L, 1L, 2L), c(0, 9), PACKAGE = "vantril"),
    .Call("avestudent3", x3, n3, c(5L, 1L, 1L, 1L), c(0, 9), PACKAGE = "vantril"),
    .Call("avestudent2", x2, n2, c(5L, 1L, 2L), c(0, 9), PACKAGE = "vantril")))
  s <- ref_stream(4294967295)
  model <- list(ref_avestudent2(s, x2, n2, c(5L, 1L, 2L), c(0, 9)),
                ref_avestudent3(s, x3, n3, c(5L, 1L, 1L, 1L), c(0, 9)),
                ref_avestudent2(s, x2, n2, c(5L, 1L, 2L), c(0, 9)))
  expect_identical(out$result, model)
  expect_identical(out$after, ref_peek(s, 3L))
})

test_that("the maximum and AVE tests apply the run-count rule at run 900", {
  skip_if_not(loaded("student2", "student3", "avestudent2", "avestudent3"))
  # Centred resamples against a critical value of 0 reject about half of the
  # runs: precision 0.012 extends 900 runs, 0.05 cannot, and a request above
  # the candidate stays. Without combinations the maximum tests fail when the
  # rule acts; the AVE tests count nothing and keep their runs.
  x2 <- c(0, with_mean(1, 4L), with_mean(2, 4L), c(-1, 0.5, 1, 2.5))
  n2 <- matrix(c(1L, 4L, 4L, 4L), 2)
  x3 <- c(rep(0, 3), with_mean(0, 4L), 0, with_mean(1, 4L), with_mean(2, 4L), c(-1, 0.5, 1, 2.5))
  n3 <- c(1L, 1L, 1L, 4L, 1L, 4L, 4L, 4L)
  xa <- c(0, with_mean(1, 4L), with_mean(0, 4L), with_mean(2, 4L), c(-1, 0.5, 1, 2.5), c(-2, 0, 1, 1.5))
  na <- matrix(c(1L, 4L, 4L, 4L, 4L, 4L), 2)
  xa3 <- c(xa, xa[-1], with_mean(1, 4L))
  na3 <- c(1L, rep(4L, 11))
  cases <- list(
    list("student2", list(x2, n2, matrix(0), c(900L, 1L, 1L), 0.012), "more"),
    list("student2", list(x2, n2, matrix(0), c(905L, 1L, 1L), 0.05), 905L),
    list("student3", list(x3, n3, 0, c(900L, 1L, 1L, 1L), 0.012), "more"),
    list("student3", list(x3, n3, 0, c(900L, 1L, 1L, 1L), 0.05), 900L),
    list("avestudent2", list(xa, na, c(900L, 1L, 2L), c(0, 0.012)), "more"),
    list("avestudent2", list(xa, na, c(900L, 1L, 2L), c(0, 9)), 900L),
    list("avestudent3", list(xa3, na3, c(900L, 1L, 1L, 2L), c(0, 0.012)), "more"),
    list("avestudent3", list(xa3, na3, c(901L, 1L, 1L, 2L), c(0, 0.05)), 901L),
    list("student2", list(x2[1:5], matrix(c(1L, 4L), 1), matrix(0, 0, 1), c(900L, 0L, 1L), 0.05), NA),
    list("student3", list(x3, n3[1:4], numeric(0), c(900L, 0L, 1L, 1L), 0.05), NA),
    list("avestudent3", list(x3, n3[1:4], c(900L, 0L, 1L, 1L), c(0, 0.05)), 900L)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    out <- against_model(cs[[1]], cs[[2]], 700 + i, paste("case", i, cs[[1]]))
    if (identical(cs[[3]], "more")) {
      expect_gt(out$result$nsim, 900L)
    } else if (is.na(cs[[3]])) {
      expect_identical(out$error, "index out of bounds")
    } else {
      expect_identical(out$result$nsim, cs[[3]])
    }
  }
})

test_that("a short vector fails in the first run, after the draws that precede the read", {
  skip_if_not(loaded(names(models)))
  x2 <- c(1, 2, 3, 2, 4, 1, 0, 5, 3, 2, 2, 1)
  x3 <- c(x2, 0.5, 1.5, 2.5, 3.5)
  x24 <- c(x3, 3, 1, 2, 0.5, 7, 9, 1, 3)
  # (name, args, draws made before the failure, or NA for some)
  cases <- list(
    list("kritstudent2", list(x2, rep(3L, 3), c(2L, 1L, 1L)), NA),    # last size missing
    list("kritstudent2", list(x2[1:7], rep(3L, 4), c(2L, 1L, 1L)), NA),  # data ends in cell 3
    list("kritstudent3", list(x3, rep(2L, 7), c(2L, 1L, 1L, 1L)), NA),
    list("kritstudent3", list(x3[1:9], rep(2L, 8), c(2L, 1L, 1L, 1L)), NA),
    list("student3", list(x24, rep(2L, 12), 0.5, c(3L, 1L, 1L, 2L), 9), NA),  # one critical value of two
    list("avestudent3", list(x3, rep(2L, 7), c(3L, 1L, 1L, 1L), c(0, 9)), 0L),
    list("avestudent3", list(x3[1:15], rep(2L, 8), c(3L, 1L, 1L, 1L), c(0, 9)), 0L)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    out <- against_model(cs[[1]], cs[[2]], 800 + i, paste("case", i, cs[[1]]))
    expect_identical(out$error, "index out of bounds", label = paste("case", i))
    if (is.na(cs[[3]])) expect_gt(rc_accepted(out$s), 0L) else expect_identical(rc_accepted(out$s), cs[[3]])
  }
  # With no run the data and the last size are never read.
  for (name in c("kritstudent2", "avestudent3")) {
    args <- cases[[if (name == "kritstudent2") 1 else 6]][[2]]
    args[[3]][1] <- 0L
    expect_null(against_model(name, args, 5, paste(name, "no run"))$error)
  }
})

# Valid arguments of a small design (a = b = 1, c = 1, three observations per
# cell), of which a case replaces some.
valid_continuous <- function(name) {
  x <- c(1, 2, 4, 0, 3, 3, 2, 5, 1, 4, 4, 0, 2, 2, 6, 1, 1, 3, 5, 0, 2, 3, 4, 1)
  switch(name,
    kritstudent2 = list(x[1:12], rep(3L, 4), c(5L, 1L, 1L)),
    kritstudent3 = list(x, rep(3L, 8), c(5L, 1L, 1L, 1L)),
    student2 = list(x[1:12], matrix(3L, 2, 2), matrix(0.5), c(5L, 1L, 1L), 9),
    student3 = list(x, rep(3L, 8), 0.5, c(5L, 1L, 1L, 1L), 9),
    avestudent2 = list(x[1:18], matrix(3, 2, 3), c(5L, 1L, 2L), c(0, 9)),
    avestudent3 = list(x, rep(3L, 8), c(5L, 1L, 1L, 1L), c(0, 9)))
}

test_that("bad arguments end the call with its own message, in the order the arguments are taken", {
  skip_if_not(loaded(names(models)))
  big <- .Machine$integer.max
  # (name, replaced arguments, message, or the result of a call that works)
  cases <- list(
    list("kritstudent2", list(`1` = "x", `3` = c(5L, 1L)), "index out of bounds"),
    list("kritstudent2", list(`1` = "x"), "not compatible with REALSXP"),
    list("kritstudent2", list(`2` = "x", `3` = c(5L, 1L)), "not compatible with INTSXP"),
    list("kritstudent2", list(`3` = c(-1L, 1L, 1L)),
         "the number of runs (element 1 of the parameter vector) must not be negative, not -1"),
    list("kritstudent2", list(`3` = c(NA, 1L, 1L)), "the number of runs (element 1 of the parameter vector) is NA"),
    list("kritstudent2", list(`3` = c(5L, 1L, -1L)),
         "b (element 3 of the parameter vector) must not be negative, not -1"),
    list("kritstudent2", list(`2` = c(3L, -2L, 3L, 3L)), "sample sizes must not be negative (found -2)"),
    list("kritstudent2", list(`2` = c(3L, big, 3L, 3L)), "the sample sizes add up to more than an integer can hold"),
    list("kritstudent2", list(`2` = c(3L, 3L), `3` = c(0L, 1L, 1L)), "index out of bounds"),
    list("kritstudent3", list(`1` = "x", `3` = c(5L, 1L, 1L)), "index out of bounds"),
    list("kritstudent3", list(`3` = c(5L, 1L, 1L, -3L)),
         "c (element 4 of the parameter vector) must not be negative, not -3"),
    list("kritstudent3", list(`2` = c(rep(3L, 6), big, 1L)), "the sample sizes add up to more than an integer can hold"),
    list("kritstudent3", list(`2` = rep(3L, 6)), "index out of bounds"),

    list("student2", list(`1` = "x", `4` = c(5L, 1L)), "not compatible with REALSXP"),
    list("student2", list(`3` = "x", `4` = c(5L, 1L)), "index out of bounds"),
    list("student2", list(`4` = c(5L, -1L, 1L), `5` = numeric(0)), "index out of bounds"),
    list("student2", list(`3` = "x", `4` = c(5L, -1L, 1L)),
         "a (element 2 of the parameter vector) must not be negative, not -1"),
    list("student2", list(`2` = "x", `3` = 0.5), "not a matrix"),
    list("student2", list(`2` = 1:4), "not a matrix"),
    list("student2", list(`2` = matrix(3L, 1, 2)),
         "sample-size matrix has 1 rows and 2 columns; a = 1 and b = 1 need at least 2 rows and 2 columns"),
    list("student2", list(`2` = matrix(3L, 2, 2), `3` = matrix(0, 0, 1)),
         "critical-value matrix has 0 rows and 1 columns; a = 1 and b = 1 need at least 1 rows and 1 columns"),
    list("student2", list(`3` = matrix(0, 0, 1), `4` = c(0L, 1L, 1L)), list(count = 0L, nsim = 0L)),
    list("student2", list(`2` = matrix(c(3L, 3L, -1L, 3L), 2)), "sample sizes must not be negative (found -1)"),
    list("student2", list(`2` = matrix(c(3L, 3L, big, 3L), 2)), "the sample sizes add up to more than an integer can hold"),
    list("student2", list(`1` = 1:11, `4` = c(0L, 1L, 1L)), "index out of bounds"),
    list("student2", list(`4` = c(-4L, 1L, 1L)), list(count = 0L, nsim = -4L)),
    list("student3", list(`1` = "x", `4` = c(5L, 1L, 1L)), "not compatible with REALSXP"),
    list("student3", list(`3` = "x", `4` = c(5L, 1L, 1L)), "index out of bounds"),
    list("student3", list(`4` = c(5L, 1L, 1L, -1L), `5` = numeric(0)), "index out of bounds"),
    list("student3", list(`3` = "x", `4` = c(5L, 1L, 1L, -1L)),
         "c (element 4 of the parameter vector) must not be negative, not -1"),
    list("student3", list(`2` = "x", `3` = "x"), "not compatible with REALSXP"),
    list("student3", list(`2` = rep(3L, 7), `4` = c(0L, 1L, 1L, 1L)), "index out of bounds"),
    list("student3", list(`2` = replace(rep(3L, 8), 8, -5L)), "sample sizes must not be negative (found -5)"),
    list("student3", list(`2` = replace(rep(3L, 8), 8, big)), "the sample sizes add up to more than an integer can hold"),
    list("student3", list(`1` = 1:23, `4` = c(0L, 1L, 1L, 1L)), "index out of bounds"),

    list("avestudent2", list(`2` = 1:6, `3` = c(5L, 1L)), "not a matrix"),
    list("avestudent2", list(`3` = c(5L, 1L), `4` = "x"), "index out of bounds"),
    list("avestudent2", list(`1` = "x", `4` = 0), "not compatible with REALSXP"),
    list("avestudent2", list(`3` = c(5L, 1L, -2L), `4` = 0), "b (element 3 of the parameter vector) must not be negative, not -2"),
    list("avestudent2", list(`4` = 0), "index out of bounds"),
    list("avestudent2", list(`2` = matrix(3, 2, 2)),
         "sample-size matrix has 2 rows and 2 columns; a = 1 and b = 2 need at least 2 rows and 3 columns"),
    list("avestudent2", list(`2` = matrix(c(3, 2.5, 3, 3, 3, 3), 2)),
         "the sample-size matrix must hold whole numbers; cell (1, 0) holds 2.5"),
    list("avestudent2", list(`2` = matrix(c(3, 3, 3, NA, 3, 3), 2)),
         "the sample-size matrix must hold whole numbers; cell (1, 1) holds NA"),
    list("avestudent2", list(`2` = matrix(c(3, 3, -3, 3, 3, 3), 2)), "sample sizes must not be negative (found -3)"),
    list("avestudent2", list(`2` = matrix(c(3, 3, 3, 2^31, 3, 3), 2)), "the sample sizes add up to more than an integer can hold"),
    list("avestudent2", list(`2` = matrix(c(3, 3, 3, big, 3, 3), 2)), "the sample sizes add up to more than an integer can hold"),
    list("avestudent2", list(`1` = 1:17, `3` = c(0L, 1L, 2L)), "index out of bounds"),
    list("avestudent2", list(`3` = c(-3L, 1L, 2L)), list(count = 0L, nsim = -3L)),
    list("avestudent3", list(`1` = "x", `3` = c(5L, 1L, 1L)), "not compatible with REALSXP"),
    list("avestudent3", list(`3` = c(5L, -1L, 1L, 1L), `4` = 0), "index out of bounds"),
    list("avestudent3", list(`3` = c(5L, -1L, 1L, 1L)), "a (element 2 of the parameter vector) must not be negative, not -1"),
    list("avestudent3", list(`2` = rep(3L, 6), `3` = c(0L, 1L, 1L, 1L)), "index out of bounds"),
    list("avestudent3", list(`2` = rep(3L, 7), `3` = c(0L, 1L, 1L, 1L)), list(count = 0L, nsim = 0L)),
    list("avestudent3", list(`1` = 1:23, `3` = c(0L, 1L, 1L, 1L)), list(count = 0L, nsim = 0L)),
    list("avestudent3", list(`2` = replace(rep(3L, 8), 8, -1L)), "sample sizes must not be negative (found -1)"),
    list("avestudent3", list(`2` = replace(rep(3L, 8), 4, big)), "the sample sizes add up to more than an integer can hold")
  )
  seed <- 31337
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    name <- cs[[1]]
    args <- valid_continuous(name)
    for (pos in names(cs[[2]])) args[as.integer(pos)] <- list(cs[[2]][[pos]])
    label <- sprintf("case %d %s", i, name)
    # The C generator is seeded first: the maximum tests reseed it from the
    # clock on entry, the others leave it where it was (the null distributions
    # seed only once their setup has passed).
    out <- run_c_clock({
      .Call("vantril_srand", seed, PACKAGE = "vantril")
      call_entry(name, args)
    }, catch = TRUE)
    if (is.character(cs[[3]])) {
      expect_identical(out$error, cs[[3]], label = label)
    } else {
      expect_identical(out$result, cs[[3]], label = label)
    }
    from <- if (name %in% c("student2", "student3")) out$seed else seed
    expect_identical(out$after, ref_peek(ref_stream(from), 3L), label = paste(label, "(generator after)"))
  }
})
