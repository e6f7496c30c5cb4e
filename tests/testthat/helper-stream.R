# Shared primitives of the plain-R reference model.
#
# The model is fed the very same rand() sequence as the compiled code: it
# seeds the C generator through vantril_srand() and reads the values through
# vantril_rand(). A model run therefore reproduces the compiled results bit
# for bit, and it knows how many generator values a call consumed.
#
# Summaries are written as explicit left-to-right loops on doubles, starting
# from 0.0: R's mean() and sum() accumulate in long double and would round
# differently from the compiled code. Every comparison that may meet a NaN is
# written so that NA counts as FALSE, as a C comparison with NaN does.
#
# Reading the stream re-seeds the C generator, so a model is always run after
# the compiled call it is compared with (run_c() reads the continuation values
# right after the call, before any model code runs).

ref_rand_values <- function(seed, n) {
  .Call("vantril_srand", seed, PACKAGE = "vantril")
  .Call("vantril_rand", as.integer(n), PACKAGE = "vantril")
}

# A stream of rand() values for one seed: `vals` is extended lazily (the whole
# stream is regenerated from the seed with twice the length), `pos` is the
# number of values consumed so far.
ref_stream <- function(seed, n = 4096L) {
  s <- new.env(parent = emptyenv())
  s$seed <- seed
  s$vals <- ref_rand_values(seed, n)
  s$pos <- 0L
  s
}

ref_ensure <- function(s, upto) {
  if (upto > length(s$vals)) {
    n <- length(s$vals)
    while (n < upto) n <- 2L * n
    s$vals <- ref_rand_values(s$seed, n)
  }
  invisible(s)
}

# Next rand() value.
ref_next <- function(s) {
  i <- s$pos + 1L
  ref_ensure(s, i)
  s$pos <- i
  s$vals[[i]]
}

# The k values after the ones consumed so far, without consuming them: what
# run_c() reads as `after` once the compiled call has returned.
ref_peek <- function(s, k = 3L) {
  ref_ensure(s, s$pos + k)
  s$vals[s$pos + seq_len(k)]
}

# One draw on the probability grid: k = r mod 10000, k = 9999 discarded,
# u = (k + 1) * 0.0001 as a double product.
ref_grid <- function(s) {
  repeat {
    k <- ref_next(s) %% 10000L
    if (k != 9999L) return((k + 1L) * 0.0001)
  }
}

# n Bernoulli outcomes: 1 iff p >= u (a NaN p never gives 1).
ref_binomial_sample <- function(s, n, p) {
  out <- integer(n)
  for (i in seq_len(n)) {
    u <- ref_grid(s)
    if (isTRUE(p >= u)) out[i] <- 1L
  }
  out
}

# Resample v with replacement: index floor(u * n), 0-based.
ref_bootstrap <- function(s, v) {
  n <- length(v)
  out <- numeric(n)
  for (i in seq_len(n)) {
    u <- ref_grid(s)
    j <- floor(u * n)
    out[i] <- v[[j + 1]]
  }
  out
}

ref_mean <- function(v) {
  acc <- 0.0
  for (e in v) acc <- acc + e
  acc / as.double(length(v))
}

# Mean of an int sequence: the sum is formed as an int, then divided.
ref_mean_int <- function(v) {
  acc <- 0L
  for (e in v) acc <- acc + as.integer(e)
  as.double(acc) / as.double(length(v))
}

ref_var <- function(v) {
  m <- ref_mean(v)
  acc <- 0.0
  for (e in v) {
    d <- e - m
    acc <- acc + d * d
  }
  acc / as.double(length(v) - 1L)
}

ref_summe <- function(v) {
  acc <- 0.0
  for (e in v) acc <- acc + as.double(e)
  acc
}

ref_minimalwert <- function(v) {
  r <- 8000
  for (e in v) if (isTRUE(e < r)) r <- e
  r
}

ref_maximalwert <- function(v) {
  r <- -100000
  for (e in v) if (isTRUE(e > r)) r <- e
  r
}

# x if x >= y, else y: a NaN in either position gives y.
ref_max <- function(x, y) if (isTRUE(x >= y)) x else y

ref_gaussklammer <- function(x) {
  if (is.na(x) || x < 0) return(-1L)
  as.integer(floor(x))
}

# Run-count rule of the maximum tests; `count` is the count vector in
# combination layout, n the number of combinations. Returns the new R.
ref_newnsim <- function(count, r, R, precision, n) {
  if (isTRUE(precision == 9) || r != 900L) return(R)
  if (n > length(count)) stop("index out of bounds")
  d <- numeric(max(n, 0L))
  for (i in seq_len(n)) d[i] <- abs(as.double(count[[i]]) - 450)
  m <- ref_minimalwert(d)
  idx <- 0L
  for (i in seq_len(n)) if (d[i] == m) idx <- i - 1L
  if (idx >= length(count)) stop("index out of bounds")
  f <- as.double(count[[idx + 1L]]) / 900
  ref_rule_candidate(f, precision, R)
}

# Run-count rule of the AVE tests, with their single count. Returns the new R.
ref_ave_rule <- function(count, r, R, precision) {
  if (isTRUE(precision == 9) || r != 900L) return(R)
  f <- as.double(count) / 900
  ref_rule_candidate(f, precision, R)
}

ref_rule_candidate <- function(f, precision, R) {
  q <- (1 - f) * f / (precision * precision)
  cand <- ref_gaussklammer(q) + 100L
  if (cand > R) cand else R
}

# Seed the C generator, evaluate the .Call expression, then read the next three
# rand() values. With catch = TRUE an error of the call is caught and returned
# as `error` (its message), so that a test can still check how far the
# generator went before the error.
run_c <- function(seed, expr, catch = FALSE) {
  ex <- substitute(expr)
  env <- parent.frame()
  .Call("vantril_srand", seed, PACKAGE = "vantril")
  run_c_eval(ex, env, catch)
}

run_c_eval <- function(ex, env, catch) {
  err <- NULL
  result <- NULL
  if (catch) {
    result <- tryCatch(eval(ex, env), error = function(e) {
      err <<- conditionMessage(e)
      NULL
    })
  } else {
    result <- eval(ex, env)
  }
  after <- .Call("vantril_rand", 3L, PACKAGE = "vantril")
  out <- list(result = result, after = after)
  if (catch) out$error <- err
  out
}

# For the entry points that seed themselves from the clock (time() in
# seconds): the call is repeated until the clock shows the same second before
# and after it, and that second is returned as the seed.
run_c_clock <- function(expr, catch = FALSE, tries = 5L) {
  ex <- substitute(expr)
  env <- parent.frame()
  for (i in seq_len(tries)) {
    # time() may read a coarse clock that lags Sys.time(): a few
    # milliseconds, and more on a loaded machine whose clock ticks are
    # delayed, so a call is never started in the first fifth of a second.
    now <- as.numeric(Sys.time())
    if (now - floor(now) < 0.2) Sys.sleep(0.21 - (now - floor(now)))
    t0 <- floor(as.numeric(Sys.time()))
    out <- run_c_eval(ex, env, catch)
    t1 <- floor(as.numeric(Sys.time()))
    if (t0 == t1) {
      out$seed <- t0
      return(out)
    }
  }
  stop("the clock changed its second during every try")
}

# The entry points that seed the C generator from the clock (the maximum
# tests and the continuous null distributions); the others continue its
# sequence from a seed the test sets.
seeds_from_clock <- c(kritbinomial2 = FALSE, kritbinomial3 = FALSE, kritstudent2 = TRUE, kritstudent3 = TRUE,
                      binomial2 = TRUE, binomial3 = TRUE, student2 = TRUE, student3 = TRUE,
                      avebinomial2 = FALSE, avebinomial3 = FALSE, avestudent2 = FALSE, avestudent3 = FALSE)

loaded <- function(...) all(vapply(c(...), is.loaded, TRUE, PACKAGE = "vantril"))

call_entry <- function(name, args) do.call(.Call, c(list(name), args, list(PACKAGE = "vantril")))

# The reference model of an entry point (ref_kritbinomial2(), ...).
reference_model <- function(name) get(paste0("ref_", name), mode = "function")

# Runs entry point `name` on `args` (from the C generator seeded with `seed`,
# or from the clock) and its model on the same stream, and expects the same
# result or error and the same generator position. Returns the call's outcome
# with the model's stream `s`, which then stands where the call left rand().
# On a loaded machine the second the compiled code reads from the clock can
# be a neighbour of the one R saw around the call, so a clock-seeded call is
# compared with the model at the neighbouring seconds too when it differs
# from it at R's.
against_model <- function(name, args, seed, label) {
  out <- if (seeds_from_clock[[name]]) {
    run_c_clock(call_entry(name, args), catch = TRUE)
  } else {
    run_c(seed, call_entry(name, args), catch = TRUE)
  }
  model_at <- function(seed) {
    s <- ref_stream(seed)
    list(s = s, m = ref_try(do.call(reference_model(name), c(list(s), args))))
  }
  same <- function(run) {
    identical(out$error, run$m$error) && identical(out$result, run$m$result) && identical(out$after, ref_peek(run$s, 3L))
  }
  run <- model_at(if (seeds_from_clock[[name]]) out$seed else seed)
  if (seeds_from_clock[[name]] && !same(run)) {
    for (near in out$seed + c(-1, 1)) {
      candidate <- model_at(near)
      if (same(candidate)) run <- candidate
    }
  }
  s <- run$s
  m <- run$m
  expect_identical(out$error, m$error, label = paste(label, "(error)"))
  expect_identical(out$result, m$result, label = label)
  expect_identical(out$after, ref_peek(s, 3L), label = paste(label, "(generator after)"))
  out$s <- s
  invisible(out)
}
