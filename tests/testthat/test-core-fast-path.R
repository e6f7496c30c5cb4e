# The fast generator path (a copy of the C library's state stepped in the
# library's own loop) against the plain path (one rand() call per step): the
# same results, the same errors and the same continuation of rand().

vcall <- function(name, ...) .Call(name, ..., PACKAGE = "vantril")
fast_available <- function() vcall("vantril_fast_status")[["available"]]

# Runs entry point `name` on `args` on one path: seeded with `seed`, or from
# the clock for the entry points that seed themselves (seed NA). Returns the
# result or the error message, the next five rand() values and whether the
# call held the generator's state.
on_path <- function(fast, name, args, seed) {
  vcall("vantril_fast_path", fast)
  if (!is.na(seed)) vcall("vantril_srand", seed)
  out <- tryCatch(list(result = do.call(.Call, c(name, args, PACKAGE = "vantril"))),
                  error = function(e) list(error = conditionMessage(e)))
  out$after <- vcall("vantril_rand", 5L)
  out$used <- vcall("vantril_fast_status")[["used"]]
  out
}

# Both paths, within one second of the clock when the call seeds from it
# (time() may lag the system clock a little, so not just after a second
# starts either).
both_paths <- function(name, args, seed) {
  run <- function() list(fast = on_path(TRUE, name, args, seed), plain = on_path(FALSE, name, args, seed))
  if (!is.na(seed)) return(run())
  for (try in 1:5) {
    frac <- as.numeric(Sys.time()) %% 1
    if (frac < 0.05 || frac > 0.9) Sys.sleep(if (frac < 0.05) 0.06 - frac else 1.06 - frac)
    t0 <- floor(as.numeric(Sys.time()))
    out <- run()
    if (floor(as.numeric(Sys.time())) == t0) return(out)
  }
  stop("the clock changed its second during every try")
}

expect_same_paths <- function(name, args, seed, label, fast_expected = fast_available()) {
  out <- both_paths(name, args, seed)
  expect_identical(out$fast[c("result", "error", "after")], out$plain[c("result", "error", "after")],
                   label = label)
  expect_identical(c(out$fast$used, out$plain$used), c(fast_expected, FALSE), label = paste(label, "used"))
  out$fast
}

local_paths <- function(env = parent.frame()) {
  before <- vcall("vantril_fast_path", NA)
  withr::defer({
    vcall("vantril_fast_path", before)
    vcall("vantril_initstate", 0, 0L)
    vcall("vantril_srand", 1)
  }, envir = env)
}

# ----------------------------------------------------- random designs ---

# Probabilities at the edges of the grid among ordinary ones: 3 / 10000 has a
# grid product one ulp above it, 5 / 10000 none; 1 and 0.9999 give only ones.
p_pool <- c(0, 3 / 10000, 5 / 10000, 0.0001, 0.05, 0.2, 0.3, 0.5, 0.5, 0.7, 0.9999, 1, NaN)
cv_pool <- c(-Inf, -1, 0, 0.5, 1, 2, NaN)

# Sizes from 0 (a cell with no draws) past one lap of the generator's state
# (31 words) and past a thousand.
rand_sizes <- function(len) {
  sample(c(0L, 1L, 2L, 5L, 17L, 30L, 31L, 32L, 62L, 75L, 1100L), len, replace = TRUE,
         prob = c(1, 1, 2, 3, 3, 3, 2, 2, 2, 2, 0.4))
}

rand_design <- function(factors) {
  lev <- c(sample(1:3, 2, replace = TRUE), if (factors == 3) sample(1:2, 1))
  n <- rand_sizes(prod(lev + 1))
  x <- unlist(lapply(n, function(k) round(rnorm(k, sample(0:2, 1), 1), sample(0:2, 1))))
  list(lev = lev, n = n, p = sample(p_pool, length(n), replace = TRUE), x = x, runs = sample(3:25, 1))
}

grid_of <- function(values, lev) matrix(values, lev[1] + 1, lev[2] + 1, byrow = TRUE)
comb_grid <- function(values, lev) matrix(values, lev[1], lev[2], byrow = TRUE)

# The arguments of `name` for design d; `cv` and `settings` may be given.
entry_args <- function(name, d, runs = d$runs, prec = 9,
                       cv = sample(cv_pool, prod(d$lev), replace = TRUE),
                       settings = c(sample(cv_pool, 1), prec)) {
  par <- c(runs, d$lev)
  switch(name,
    kritbinomial2 = , kritbinomial3 = list(d$p, d$n, par),
    binomial2 = list(grid_of(d$n, d$lev), grid_of(d$p, d$lev), comb_grid(cv, d$lev), par, prec),
    binomial3 = list(d$n, d$p, cv, par, prec),
    avebinomial2 = list(grid_of(d$n, d$lev), grid_of(d$p, d$lev), par, settings),
    avebinomial3 = list(d$n, d$p, par, settings),
    kritstudent2 = , kritstudent3 = list(d$x, d$n, par),
    student2 = list(d$x, grid_of(d$n, d$lev), comb_grid(cv, d$lev), par, prec),
    student3 = list(d$x, d$n, cv, par, prec),
    avestudent2 = list(d$x, grid_of(as.double(d$n), d$lev), par, settings),
    avestudent3 = list(d$x, d$n, par, settings))
}

entry_points <- c("kritbinomial2", "kritbinomial3", "binomial2", "binomial3", "avebinomial2", "avebinomial3",
                  "kritstudent2", "kritstudent3", "student2", "student3", "avestudent2", "avestudent3")
seeds_itself <- c("binomial2", "binomial3", "student2", "student3", "kritstudent2", "kritstudent3")

test_that("every entry point gives the same results and continuation on both paths", {
  local_paths()
  withr::local_seed(8001)
  for (name in entry_points) {
    for (it in 1:4) {
      d <- rand_design(if (endsWith(name, "3")) 3 else 2)
      seed <- if (name %in% seeds_itself) NA else sample.int(1e6, 1)
      expect_same_paths(name, entry_args(name, d), seed, sprintf("%s design %d", name, it))
    }
  }
})

test_that("errors after draws and runs raised by the run-count rule leave the same state", {
  local_paths()
  withr::local_seed(8002)
  d2 <- list(lev = c(2L, 2L), n = rep(40L, 9), p = rep(0.3, 9), x = round(rnorm(360), 1))
  d3 <- list(lev = c(1L, 1L, 2L), n = rep(33L, 12), p = rep(0.4, 12), x = round(rnorm(396), 1))
  cases <- list(
    # Probabilities end before the last combinations' cells.
    list("kritbinomial2", list(d2$p[1:7], d2$n, c(5L, 2L, 2L)), 11, "error"),
    # The data vector ends inside the last cell.
    list("kritstudent2", list(d2$x[1:350], d2$n, c(5L, 2L, 2L)), NA, "error"),
    # The critical values end before the last combination: run 1 is made.
    list("student3", entry_args("student3", d3, runs = 5L, cv = 0), NA, "error"),
    list("binomial3", entry_args("binomial3", d3, runs = 5L, cv = 0), NA, "error"),
    # A critical value of 0 rejects in about half of the runs: 900 runs at
    # precision 0.01 become about 2600.
    list("avebinomial2", entry_args("avebinomial2", d2, runs = 900L, settings = c(0, 0.01)), 12, "raised"),
    list("avestudent3", entry_args("avestudent3", d3, runs = 900L, settings = c(0, 0.01)), 13, "raised")
  )
  for (case in cases) {
    label <- paste(case[[1]], case[[4]])
    out <- expect_same_paths(case[[1]], case[[2]], case[[3]], label)
    if (case[[4]] == "error") {
      expect_false(is.null(out$error), label = label)
      # The call made draws before it failed.
      if (!is.na(case[[3]])) expect_false(identical(out$after, ref_rand_values(case[[3]], 5L)), label = label)
    } else {
      expect_gt(out$result$nsim, 900L, label = label)
    }
  }
})

test_that("a generator switched to another state size falls back to rand()", {
  skip_if_not(fast_available())
  local_paths()
  withr::local_seed(8003)
  d2 <- rand_design(2)
  d3 <- rand_design(3)
  # initstate picks the state's type by its size; only 128 bytes is the
  # default type, which the fast path handles in any buffer.
  for (bytes in c(8L, 32L, 64L, 128L, 256L)) {
    vcall("vantril_initstate", 2024 + bytes, bytes)
    for (name in c("kritbinomial3", "avestudent2")) {
      d <- if (name == "kritbinomial3") d3 else d2
      expect_same_paths(name, entry_args(name, d), 77, sprintf("%s in a %d-byte state", name, bytes),
                        fast_expected = bytes == 128L)
    }
  }
  vcall("vantril_initstate", 0, 0L)
  expect_same_paths("kritbinomial2", entry_args("kritbinomial2", d2), 78, "kritbinomial2 switched back")
})

test_that("interrupt checks hand the state to other users of rand() on both paths", {
  local_paths()
  withr::defer(vcall("vantril_poll_probe", 0L))
  withr::local_seed(8004)
  d <- rand_design(2)
  d$n[] <- 45L
  probed <- function(fast) {
    vcall("vantril_poll_probe", 97L)
    out <- on_path(fast, "kritbinomial2", entry_args("kritbinomial2", d, runs = 20L), 5)
    out$probes <- vcall("vantril_poll_probe", 0L)
    out
  }
  fast <- probed(TRUE)
  plain <- probed(FALSE)
  expect_gt(length(fast$probes), 10)
  expect_identical(fast[c("result", "after", "probes")], plain[c("result", "after", "probes")])
})

test_that("Bernoulli draws at the edges of the grid follow p >= u on both paths", {
  local_paths()
  # A stream with discarded values (remainder 9999) among its first draws.
  seed <- Find(function(s) sum(ref_rand_values(s, 2000L) %% 10000L == 9999L) >= 2, 424242:500000)
  values <- ref_rand_values(seed, 3000L)
  k <- values %% 10000L
  # Each p lies exactly on the grid value of one of the stream's own draws,
  # as the double k / 10000 (for some k one ulp below the grid product) and
  # as the grid product itself.
  on_grid <- unique(k[k != 9999L][1:20] + 1L)
  ps <- c(on_grid / 10000, on_grid * 0.0001, 0, 0.0001, 0.9999, 1, NaN)
  u <- (k[k != 9999L] + 1L) * 0.0001
  for (p in ps) {
    expected <- as.integer(!is.na(p) & p >= u[1:2000])
    for (fast in c(TRUE, FALSE)) {
      vcall("vantril_fast_path", fast)
      vcall("vantril_srand", seed)
      # The continuation is read before any expectation runs: R code between
      # the two (tempfile() among it) may step the C library's generator.
      drawn <- vcall("vantril_helper", "binomial_sample", list(2000L, p))
      continuation <- vcall("vantril_rand", 1L)
      expect_identical(drawn, expected, label = sprintf("p = %.17g, fast %s", p, fast))
      expect_identical(continuation, values[which(cumsum(k != 9999L) == 2000L)[1] + 1L],
                       label = sprintf("continuation p = %.17g, fast %s", p, fast))
    }
  }
})

test_that("a pick table holds floor(u * n) for every grid value and marks the discarded remainder", {
  u <- (1:9999) * 0.0001
  for (n in c(1L, 7L, 30L, 9999L, 10000L, 65535L)) {
    expect_identical(vcall("vantril_helper", "pick_table", list(n)), c(as.integer(floor(u * n)), 65535L),
                     label = paste("n =", n))
  }
})

test_that("cells of more sizes than get a pick table resample as the model does", {
  local_paths()
  withr::local_seed(8005)
  # 27 cells of 27 sizes: the first few sizes look their indices up in a
  # table, the others compute them.
  n <- sample(27L)
  args <- list(round(rnorm(sum(n)), 1), n, c(3L, 2L, 2L, 2L))
  for (fast in c(TRUE, FALSE)) {
    vcall("vantril_fast_path", fast)
    out <- run_c_clock(do.call(.Call, c("kritstudent3", args, PACKAGE = "vantril")))
    s <- ref_stream(out$seed)
    expect_identical(out$result, do.call(ref_kritstudent3, c(list(s), args)), label = paste("fast", fast))
    expect_identical(out$after, ref_peek(s, 3L), label = paste("fast", fast))
  }
})
