# The binary-outcome simulations against the plain-R reference model: same
# rand() stream, bit-identical results, and the same position of the
# generator afterwards (the three values after the call must be the model's
# next three).

# Probabilities with exact ties, grid values (0.0001 is u(1), 0.0003 lies
# just below u(3), 0.9999 is u(9999)) and the extremes 0 and 1.
prob_pool <- c(0, 1, 0.0001, 0.0003, 0.9999, 0.2, 0.25, 0.3, 0.45, 0.5, 0.5,
               0.55, 0.7)

rand_probs <- function(len) {
  p <- sample(prob_pool, len, replace = TRUE)
  free <- runif(len) < 0.25
  p[free] <- round(runif(sum(free)), 4)
  p
}

rand_sizes <- function(len) {
  sample(0:8, len, replace = TRUE, prob = c(0.05, rep(0.95 / 8, 8)))
}

# A grid matrix for levels 0..a x 0..b, sometimes with spare rows or columns,
# which must not shift the cells read.
rand_grid <- function(values, a, b) {
  xr <- sample(0:1, 1); xc <- sample(0:1, 1)
  m <- matrix(values[1], a + 1 + xr, b + 1 + xc)
  m[seq_len(a + 1), seq_len(b + 1)] <- values
  m
}

# A random two-factor design as grid matrices, levels 0..3 per factor, with a
# NaN probability in every sixth design.
rand_grid_design <- function(it) {
  a <- sample(0:3, 1); b <- sample(0:3, 1)
  len <- (a + 1) * (b + 1)
  p <- rand_probs(len)
  if (it %% 6 == 0) p[sample(len, 1)] <- NaN
  list(a = a, b = b, n = rand_grid(rand_sizes(len), a, b), p = rand_grid(p, a, b))
}

expect_same_as_model <- function(out, s, model, label) {
  expect_identical(out$result, model, label = label)
  expect_identical(out$after, ref_peek(s, 3L), label = paste(label, "(generator after)"))
}

# Stream position after k accepted grid draws, counted on the raw rand()
# values alone (values with r mod 10000 = 9999 are skipped).
accepted_pos <- function(s, k) {
  ref_ensure(s, 4L * k + 16L)
  ok <- which(s$vals %% 10000L != 9999L)
  if (k == 0L) 0L else ok[k]
}

test_that("reference primitives give the documented values", {
  expect_identical(ref_newnsim(c(10L, 450L), 900L, 900L, 0.01, 2L), 2600L)
  expect_identical(ref_newnsim(c(440L, 460L), 900L, 900L, 0.01, 2L), 2598L)
  expect_identical(ref_newnsim(450L, 900L, 1000L, 0.05, 1L), 1000L)
  expect_identical(ref_newnsim(450L, 899L, 900L, 0.01, 1L), 900L)
  expect_identical(ref_newnsim(450L, 900L, 900L, 9, 1L), 900L)
  expect_identical(ref_newnsim(450L, 900L, 900L, -0.01, 1L), 2600L)
  expect_error(ref_newnsim(integer(0), 900L, 900L, 0.05, 0L), "index out of bounds")
  expect_identical(ref_ave_rule(450, 900L, 900L, 0.01), 2600L)
  expect_identical(ref_ave_rule(450, 900L, 100L, 0.05), 199L)
  expect_identical(vapply(c(2.5, 3, -0.5, NaN), ref_gaussklammer, 1L), c(2L, 3L, -1L, -1L))
  expect_identical(ref_minimalwert(numeric(0)), 8000)
  expect_identical(ref_maximalwert(c(NaN, 2.5)), 2.5)
  expect_identical(ref_minimalwert(9000), 8000)
  expect_identical(ref_maximalwert(-200000), -100000)
  expect_identical(ref_max(NaN, 1), 1)
  expect_identical(ref_max(1, NaN), NaN)
  expect_identical(1 / ref_var(numeric(0)), -Inf)
  expect_identical(ref_mean_int(integer(0)), NaN)
})

test_that("kritbinomial2 continues the generator from call to call", {
  skip_if_not(loaded("kritbinomial2"))
  p <- c(0.2, 0.5, 0.3, 0.6, 0.45, 0.5)
  n <- c(5L, 6L, 4L, 7L, 3L, 8L)
  param <- c(4L, 1L, 2L)
  seed <- 4294967295
  out <- run_c(seed, list(.Call("kritbinomial2", p, n, param, PACKAGE = "vantril"),
                          .Call("kritbinomial2", p, n, param, PACKAGE = "vantril")))
  s <- ref_stream(seed)
  model <- list(ref_kritbinomial2(s, p, n, param), ref_kritbinomial2(s, p, n, param))
  expect_same_as_model(out, s, model, "two calls")
  expect_false(identical(out$result[[1]], out$result[[2]]))
})

test_that("kritbinomial2 without combinations draws nothing", {
  skip_if_not(loaded("kritbinomial2"))
  out <- run_c(7, .Call("kritbinomial2", c(0.5, 0.5, 0.5), c(3L, 3L, 3L),
                        c(3L, 0L, 2L), PACKAGE = "vantril"))
  expect_identical(out$result, list(mini = rep(8000, 3), maxi = rep(-100000, 3)))
  expect_identical(out$after, ref_peek(ref_stream(7), 3L))
})

# Three-factor designs in full layout with probabilities from a small pool, so
# that two or three components often tie.
rand_design3 <- function(maxlev = 2) {
  a <- sample(0:maxlev, 1); b <- sample(0:maxlev, 1); c <- sample(0:maxlev, 1)
  len <- (a + 1) * (b + 1) * (c + 1)
  p <- sample(c(0.2, 0.5, 0.5, 0.7, 0, 1, 0.9999, 0.0003), len, replace = TRUE)
  list(a = a, b = b, c = c, len = len, p = p, n = rand_sizes(len))
}

# A 1x1x1 design: cells in full layout order (0,0,0), (0,0,1), (0,1,0),
# (0,1,1), (1,0,0), (1,0,1), (1,1,0), (1,1,1).
design111 <- function(p011, p101, p110, p111 = 0.5,
                      n = c(2L, 2L, 2L, 5L, 2L, 4L, 3L, 2L)) {
  list(p = c(0.1, 0.1, 0.1, p011, 0.1, p101, p110, p111), n = n)
}

test_that("kritbinomial3 draws only for qualifying combinations", {
  skip_if_not(loaded("kritbinomial3"))
  # sizes: n(1,1,1) = 2, n(1,1,0) = 3, n(1,0,1) = 4, n(0,1,1) = 5
  cases <- list(
    list(d = design111(0.3, 0.4, 0.5), draws = 3 * 2 + 3 + 4 + 5),   # qualifies
    list(d = design111(0.5, 0.4, 0.5), draws = 3 * 2 + 3 + 4 + 5),   # tie qualifies
    list(d = design111(0.5, 0.6, 0.4), draws = 0),                   # p(1,1,0) too small
    list(d = design111(NaN, 0.4, 0.5), draws = 0),                   # NaN p(0,1,1)
    list(d = design111(0.3, 0.4, NaN), draws = 0),                   # NaN p(1,1,0)
    list(d = design111(0.3, NaN, 0.5), draws = 3 * 2 + 3 + 4 + 5),   # NaN p(1,0,1)
    list(d = design111(0.6, NaN, 0.5), draws = 0),
    list(d = design111(0.3, 0.4, 0.5, NaN), draws = 3 * 2 + 3 + 4 + 5)
  )
  for (i in seq_along(cases)) {
    d <- cases[[i]]$d
    param <- c(2L, 1L, 1L, 1L)
    out <- run_c(1000 + i, .Call("kritbinomial3", d$p, d$n, param, PACKAGE = "vantril"))
    s <- ref_stream(1000 + i)
    expect_same_as_model(out, s, ref_kritbinomial3(s, d$p, d$n, param), paste("case", i))
    expect_identical(s$pos, accepted_pos(s, 2L * cases[[i]]$draws), label = paste("draws", i))
  }
  # A NaN combination probability draws all zeros: every statistic is NaN.
  expect_identical(out$result, list(mini = c(8000, 8000), maxi = c(-100000, -100000)))
})

test_that("binomial2 without combinations fails when the rule acts", {
  skip_if_not(loaded("binomial2"))
  out <- run_c_clock(.Call("binomial2", matrix(3L, 1, 3), matrix(0.5, 1, 3), matrix(0, 0, 2),
                           c(900L, 0L, 2L), 0.05, PACKAGE = "vantril"), catch = TRUE)
  expect_identical(out$error, "index out of bounds")
  expect_identical(out$after, ref_peek(ref_stream(out$seed), 3L))
})

test_that("binomial3 makes every comparison whose test holds", {
  skip_if_not(loaded("binomial3"))
  # sizes: n(1,1,1) = 2, n(1,1,0) = 3, n(1,0,1) = 4, n(0,1,1) = 5
  cases <- list(
    list(d = design111(0.2, 0.3, 0.5), draws = 2 + 3),              # (1,1,0) only
    list(d = design111(0.2, 0.5, 0.5), draws = (2 + 3) + (2 + 4)),  # two tie: four samples
    list(d = design111(0.5, 0.5, 0.5), draws = 3 * 2 + 3 + 4 + 5),  # three tie: six samples
    list(d = design111(0.5, 0.2, 0.5), draws = (2 + 3) + (2 + 5)),
    list(d = design111(0.3, NaN, 0.5), draws = 2 + 3),              # NaN p(1,0,1)
    list(d = design111(0.4, 0.4, NaN), draws = (2 + 4) + (2 + 5)),  # NaN p(1,1,0)
    list(d = design111(0.3, 0.4, 0.5, NaN), draws = 2 + 3)          # NaN combination
  )
  for (i in seq_along(cases)) {
    d <- cases[[i]]$d
    param <- c(3L, 1L, 1L, 1L)
    out <- run_c_clock(.Call("binomial3", d$n, d$p, 0.5, param, 9, PACKAGE = "vantril"))
    s <- ref_stream(out$seed)
    expect_same_as_model(out, s, ref_binomial3(s, d$n, d$p, 0.5, param, 9), paste("case", i))
    expect_identical(s$pos, accepted_pos(s, 3L * cases[[i]]$draws), label = paste("draws", i))
  }
})

test_that("binomial3 keeps the initial 0 of a combination that is never compared", {
  skip_if_not(loaded("binomial3"))
  # p(0,1,1) is NaN: no test holds, nothing is drawn and the entry stays 0,
  # so the maximum is 0 in every run.
  d <- design111(NaN, 0.4, 0.5)
  for (cv in c(0, 0.1)) {
    out <- run_c_clock(.Call("binomial3", d$n, d$p, cv, c(4L, 1L, 1L, 1L), 9, PACKAGE = "vantril"))
    expect_identical(out$result, list(count = if (cv == 0) 4L else 0L, nsim = 4L))
    expect_identical(out$after, ref_peek(ref_stream(out$seed), 3L))
  }
  # Beside a compared combination (1,1,2) the stale 0 still takes part in the maximum.
  p <- c(0.1, 0.1, 0.1, 0.1, NaN, 0.5, 0.1, 0.3, 0.4, 0.1, 0.5, 0.6)
  n <- c(2L, 2L, 2L, 2L, 5L, 5L, 2L, 4L, 4L, 3L, 3L, 3L)
  cv <- c(0, 0.2)
  out <- run_c_clock(.Call("binomial3", n, p, cv, c(20L, 1L, 1L, 2L), 9, PACKAGE = "vantril"))
  s <- ref_stream(out$seed)
  expect_same_as_model(out, s, ref_binomial3(s, n, p, cv, c(20L, 1L, 1L, 2L), 9), "stale entry")
  expect_identical(out$result$count[1], 20L)
})

test_that("avebinomial2 draws at the component's own probability", {
  skip_if_not(loaded("avebinomial2"))
  # Components at 1 and 0.9999 always give ones whatever the combination's
  # probability, so with equal sizes both proportions are 1 and the statistic
  # NaN in every run: nothing is counted even against -Inf.
  nmat <- matrix(4L, 2, 3)
  pmat <- matrix(c(0, 1, 0.9999, 0, 1, 0), 2)
  out <- run_c(5, .Call("avebinomial2", nmat, pmat, c(10L, 1L, 2L), c(-Inf, 9), PACKAGE = "vantril"))
  expect_identical(out$result, list(count = 0, nsim = 10L))
  s <- ref_stream(5)
  expect_same_as_model(out, s, ref_avebinomial2(s, nmat, pmat, c(10L, 1L, 2L), c(-Inf, 9)), "ones")
})

test_that("the two-factor maximum and AVE tests choose the component as documented", {
  skip_if_not(loaded("binomial2") && loaded("avebinomial2"))
  # One combination; sizes N(1,1) = 2, N(1,0) = 3, N(0,1) = 4, so the number of
  # draws per run shows which component was chosen. Ties and a NaN in either
  # component probability choose (1,0) and (0,1) respectively.
  nmat <- matrix(c(1L, 3L, 4L, 2L), 2)
  cases <- list(
    list(p = c(0.5, 0.4), comp = 3L), list(p = c(0.4, 0.5), comp = 4L),
    list(p = c(0.45, 0.45), comp = 3L), list(p = c(NaN, 0.4), comp = 4L),
    list(p = c(0.5, NaN), comp = 4L), list(p = c(0.5, 0.4, NaN), comp = 3L)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    pmat <- matrix(c(0.1, cs$p[1], cs$p[2], if (length(cs$p) > 2) cs$p[3] else 0.6), 2)
    draws <- 5L * (2L + cs$comp)
    out <- run_c_clock(.Call("binomial2", nmat, pmat, matrix(0, 1, 1), c(5L, 1L, 1L), 9,
                             PACKAGE = "vantril"))
    s <- ref_stream(out$seed)
    expect_same_as_model(out, s, ref_binomial2(s, nmat, pmat, matrix(0, 1, 1), c(5L, 1L, 1L), 9),
                         paste("binomial2 case", i))
    expect_identical(s$pos, accepted_pos(s, draws), label = paste("binomial2 draws", i))
    out <- run_c(40 + i, .Call("avebinomial2", nmat, pmat, c(5L, 1L, 1L), c(0, 9), PACKAGE = "vantril"))
    s <- ref_stream(40 + i)
    expect_same_as_model(out, s, ref_avebinomial2(s, nmat, pmat, c(5L, 1L, 1L), c(0, 9)),
                         paste("avebinomial2 case", i))
    expect_identical(s$pos, accepted_pos(s, draws), label = paste("avebinomial2 draws", i))
  }
})

test_that("avebinomial3 ties, NaN probabilities and the stale statistics entry", {
  skip_if_not(loaded("avebinomial3"))
  # Two combinations (1,1,1) and (1,1,2); the first one's components vary.
  base_p <- c(0.1, 0.1, 0.1, 0.1, 0.5, 0.5, 0.1, 0.3, 0.4, 0.1, 0.5, 0.6)
  n <- c(2L, 2L, 2L, 2L, 5L, 5L, 2L, 4L, 4L, 3L, 3L, 6L)
  # full-layout positions (1-based) of p(0,1,1), p(1,0,1), p(1,1,0), p(1,1,1)
  pos <- c(5, 8, 10, 11)
  cases <- list(c(0.2, 0.3, 0.5, 0.5), c(0.2, 0.5, 0.5, 0.5), c(0.5, 0.5, 0.5, 0.5),
                c(NaN, 0.3, 0.5, 0.5), c(0.2, NaN, 0.5, 0.5), c(0.4, 0.4, NaN, 0.5),
                c(0.2, 0.3, 0.5, NaN))
  for (i in seq_along(cases)) {
    p <- base_p; p[pos] <- cases[[i]]
    for (settings in list(c(0, 9), c(-Inf, 9))) {
      out <- run_c(300 + i, .Call("avebinomial3", n, p, c(25L, 1L, 1L, 2L), settings, PACKAGE = "vantril"))
      s <- ref_stream(300 + i)
      expect_same_as_model(out, s, ref_avebinomial3(s, n, p, c(25L, 1L, 1L, 2L), settings),
                           paste("case", i, "crit", settings[1]))
    }
  }
  # A single combination: the variance of one statistic is NaN, nothing is
  # counted, but the draws are made.
  d <- design111(0.2, 0.3, 0.5)
  out <- run_c(9, .Call("avebinomial3", d$n, d$p, c(6L, 1L, 1L, 1L), c(-Inf, 9), PACKAGE = "vantril"))
  expect_identical(out$result, list(count = 0, nsim = 6L))
  s <- ref_stream(9)
  ref_avebinomial3(s, d$n, d$p, c(6L, 1L, 1L, 1L), c(-Inf, 9))
  expect_identical(s$pos, accepted_pos(s, 6L * (2L + 3L)))
  expect_identical(out$after, ref_peek(s, 3L))
})

# Random calls of each entry point: the number of calls and the seed of R's
# generator that draws them, and draw(it), the arguments of call `it` with
# the seed of the C generator (NULL for the entry points that seed from the
# clock).
random_binary_calls <- list(
  kritbinomial2 = list(seed = 201, count = 30, draw = function(it) {
    a <- sample(0:3, 1); b <- sample(0:3, 1)
    len <- (a + 1) * (b + 1)
    p <- rand_probs(len); n <- rand_sizes(len)
    if (it %% 10 == 0) p[sample(len, 1)] <- NaN
    param <- c(sample(0:6, 1), a, b)
    list(args = list(p, n, param), seed = sample.int(1e6, 1))
  }),
  kritbinomial3 = list(seed = 202, count = 30, draw = function(it) {
    d <- rand_design3()
    if (it %% 8 == 0) d$p[sample(d$len, 1)] <- NaN
    param <- c(sample(0:5, 1), d$a, d$b, d$c)
    list(args = list(d$p, d$n, param), seed = sample.int(1e6, 1))
  }),
  binomial2 = list(seed = 301, count = 25, draw = function(it) {
    d <- rand_grid_design(it)
    xr <- sample(0:1, 1)
    cv <- matrix(sample(c(-100000, -1, 0, 0, 0.5, 1, 1.5, 2, NaN, Inf), (d$a + xr) * d$b, replace = TRUE), d$a + xr, d$b)
    param <- c(sample(c(-1L, 0:15), 1), d$a, d$b)
    list(args = list(d$n, d$p, cv, param, sample(c(9, 0.05, NaN), 1)))
  }),
  binomial3 = list(seed = 302, count = 25, draw = function(it) {
    d <- rand_design3()
    if (it %% 6 == 0) d$p[sample(d$len, 1)] <- NaN
    cv <- sample(c(-100000, -1, 0, 0, 0.5, 1, 2, NaN), d$a * d$b * d$c, replace = TRUE)
    param <- c(sample(0:12, 1), d$a, d$b, d$c)
    list(args = list(d$n, d$p, cv, param, sample(c(9, 0.05), 1)))
  }),
  avebinomial2 = list(seed = 401, count = 30, draw = function(it) {
    d <- rand_grid_design(it)
    settings <- c(sample(c(-1, 0, 0.5, 1, NaN, -Inf), 1), sample(c(9, 0.05, NaN), 1))
    param <- c(sample(c(-1L, 0:15), 1), d$a, d$b)
    list(args = list(d$n, d$p, param, settings), seed = sample.int(1e6, 1))
  }),
  avebinomial3 = list(seed = 402, count = 30, draw = function(it) {
    d <- rand_design3()
    if (it %% 6 == 0) d$p[sample(d$len, 1)] <- NaN
    settings <- c(sample(c(-1, 0, 0.5, 1, NaN, -Inf), 1), sample(c(9, 0.05), 1))
    param <- c(sample(0:12, 1), d$a, d$b, d$c)
    list(args = list(d$n, d$p, param, settings), seed = sample.int(1e6, 1))
  })
)

test_that("every binary entry point matches its model on random designs", {
  skip_if_not(loaded(names(random_binary_calls)))
  for (name in names(random_binary_calls)) {
    calls <- random_binary_calls[[name]]
    withr::with_seed(calls$seed, for (it in seq_len(calls$count)) {
      call <- calls$draw(it)
      label <- sprintf("%s call %d", name, it)
      out <- against_model(name, call$args, call$seed, label)
      expect_null(out$error, label = paste(label, "(error)"))
    })
  }
})

test_that("the maximum and AVE tests apply the run-count rule at run 900", {
  skip_if_not(loaded("binomial2", "binomial3", "avebinomial2", "avebinomial3"))
  # One combination against a critical value of 0 rejects about half of the
  # runs, so precisions 0.012 and 0.01 extend the runs; 0.05 cannot, and a
  # request above the candidate stays. (name, args, seed, runs: "more", a
  # number, or NULL for the model's alone)
  d111 <- design111(0.2, 0.3, 0.5, n = c(2L, 2L, 2L, 5L, 2L, 4L, 5L, 5L))
  na2 <- matrix(c(0L, 6L, 5L, 6L, 4L, 5L), 2)
  pa2 <- matrix(c(0, 0.5, 0.45, 0.5, 0.5, 0.5), 2)
  pa3 <- c(0.1, 0.1, 0.1, 0.5, 0.1, 0.45, 0.5, 0.5, 0.1, 0.5, 0.4, 0.5)
  na3 <- c(2L, 2L, 2L, 6L, 2L, 5L, 6L, 6L, 2L, 5L, 6L, 6L)
  cases <- list(
    list("binomial2", list(matrix(c(0L, 4L, 3L, 5L), 2), matrix(c(0, 0.4, 0.5, 0.6), 2), matrix(0, 1, 1),
                           c(900L, 1L, 1L), 0.012), NULL, "more"),
    list("binomial2", list(matrix(c(0L, 6L, 6L, 6L), 2), matrix(c(0, 0.5, 0.5, 0.5), 2), matrix(0, 1, 1),
                           c(900L, 1L, 1L), 0.01), NULL, "more"),
    list("binomial2", list(matrix(c(0L, 5L, 4L, 5L, 6L, 4L), 2), matrix(c(0, 0.5, 0.4, 0.5, 0.5, 0.45), 2),
                           matrix(c(-0.3, 0.6), 1, 2), c(950L, 1L, 2L), 0.012), NULL, NULL),
    list("binomial2", list(matrix(c(0L, 5L, 4L, 5L), 2), matrix(c(0, 0.5, 0.4, 0.5), 2), matrix(0, 1, 1),
                           c(905L, 1L, 1L), 0.05), NULL, 905L),
    list("binomial3", list(d111$n, d111$p, 0, c(900L, 1L, 1L, 1L), 0.012), NULL, "more"),
    list("binomial3", list(d111$n, d111$p, 0, c(900L, 1L, 1L, 1L), 0.05), NULL, 900L),
    list("avebinomial2", list(na2, pa2, c(900L, 1L, 2L), c(0, 0.012)), 77, "more"),
    list("avebinomial2", list(na2, pa2, c(900L, 1L, 2L), c(0, 0.01)), 77, "more"),
    list("avebinomial2", list(na2, pa2, c(900L, 1L, 2L), c(0, 0.05)), 77, 900L),
    list("avebinomial3", list(na3, pa3, c(900L, 1L, 1L, 2L), c(0, 0.012)), 88, "more"),
    list("avebinomial3", list(na3, pa3, c(900L, 1L, 1L, 2L), c(0, 0.05)), 88, 900L)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    label <- paste("case", i, cs[[1]])
    out <- against_model(cs[[1]], cs[[2]], cs[[3]], label)
    expect_null(out$error, label = label)
    if (identical(cs[[4]], "more")) {
      expect_gt(out$result$nsim, 900L, label = label)
    } else if (!is.null(cs[[4]])) {
      expect_identical(out$result$nsim, cs[[4]], label = label)
    }
  }
})

test_that("a missing size or critical value fails in the first run, after the draws before its read", {
  skip_if_not(loaded("kritbinomial2", "kritbinomial3", "binomial3", "avebinomial3"))
  pa3 <- c(0.1, 0.1, 0.1, 0.5, 0.1, 0.45, 0.5, 0.5, 0.1, 0.5, 0.4, 0.5)
  p3 <- rep(0.5, 12); p3[c(9, 10)] <- c(0.6, 0.7)
  # (name, args, seed)
  cases <- list(
    # (a+1)(b+1) = 9 cells; the sample size of the last combination (2, 2) is missing.
    list("kritbinomial2", list(c(0.3, 0.4, 0.5, 0.2, 0.6, 0.5, 0.7, 0.45, 0.55), c(4L, 5L, 6L, 3L, 4L, 5L, 6L, 7L),
                               c(5L, 2L, 2L)), 99),
    # a = 1, b = 1, c = 2: both combinations qualify; the sample size of the
    # second, (1,1,2), is missing.
    list("kritbinomial3", list(p3, withr::with_seed(203, rand_sizes(12))[-12] + 1L, c(3L, 1L, 1L, 2L)), 55),
    list("avebinomial3", list(c(2L, 2L, 2L, 6L, 2L, 5L, 6L, 6L, 2L, 5L, 6L), pa3, c(4L, 1L, 1L, 2L), c(0, 9)), 66),
    # a = 1, b = 2, c = 1: two combinations, but a single critical value, read
    # once all draws of the first run are made.
    list("binomial3", list(withr::with_seed(303, rand_sizes(12)) + 1L, rep(c(0.3, 0.5), 6), 0.5, c(3L, 1L, 2L, 1L), 9),
         NULL)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    out <- against_model(cs[[1]], cs[[2]], cs[[3]], paste("case", i, cs[[1]]))
    expect_identical(out$error, "index out of bounds", label = paste("case", i))
    expect_gt(out$s$pos, 0L, label = paste("case", i, "draws"))
  }
})

test_that("the AVE tests count a statistic equal to the critical value", {
  skip_if_not(loaded("avebinomial2") && loaded("avebinomial3"))
  # Small samples give few distinct AVE statistics; a dry run of the model
  # finds the most frequent finite one, which then serves as critical value.
  most_frequent_A <- function(run_model) {
    tr <- new.env(); tr$A <- numeric(0)
    run_model(tr)
    A <- tr$A[is.finite(tr$A)]
    as.numeric(names(which.max(table(sprintf("%.17g", A)))))
  }
  nmat <- matrix(2L, 2, 3)
  pmat <- matrix(0.5, 2, 3)
  crit <- most_frequent_A(function(tr) ref_avebinomial2(ref_stream(21), nmat, pmat, c(40L, 1L, 2L), c(0, 9), tr))
  out <- run_c(21, .Call("avebinomial2", nmat, pmat, c(40L, 1L, 2L), c(crit, 9), PACKAGE = "vantril"))
  tr <- new.env(); tr$A <- numeric(0)
  s <- ref_stream(21)
  expect_same_as_model(out, s, ref_avebinomial2(s, nmat, pmat, c(40L, 1L, 2L), c(crit, 9), tr), "2 factors")
  expect_true(any(tr$A == crit) && out$result$count > sum(tr$A > crit, na.rm = TRUE))

  p <- rep(0.5, 12); n <- rep(2L, 12)    # a = 1, b = 1, c = 2, all components tie
  param <- c(40L, 1L, 1L, 2L)
  crit <- most_frequent_A(function(tr) ref_avebinomial3(ref_stream(22), n, p, param, c(0, 9), tr))
  out <- run_c(22, .Call("avebinomial3", n, p, param, c(crit, 9), PACKAGE = "vantril"))
  tr <- new.env(); tr$A <- numeric(0)
  s <- ref_stream(22)
  expect_same_as_model(out, s, ref_avebinomial3(s, n, p, param, c(crit, 9), tr), "3 factors")
  expect_true(any(tr$A == crit) && out$result$count > sum(tr$A > crit, na.rm = TRUE))
})
