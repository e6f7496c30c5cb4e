# Draws from R's generator: each step an index uniform on 0..9998, the one
# sample.int(9999) draws, fed to the unchanged grid; R's state taken and
# handed back by every call; the R functions' generator argument.

vcall <- function(name, ...) .Call(name, ..., PACKAGE = "vantril")

# R's generator for the draws until the calling test ends, with the fast path
# and R's kinds put back afterwards.
local_r_generator <- function(env = parent.frame()) {
  generator <- vcall("vantril_generator", "R")
  fast <- vcall("vantril_fast_path", NA)
  kinds <- RNGkind()
  withr::defer({
    vcall("vantril_generator", generator)
    vcall("vantril_fast_path", fast)
    vcall("vantril_poll_probe", 0L)
    suppressWarnings(RNGkind(kinds[1], kinds[2], kinds[3]))
  }, envir = env)
}

# The reference model's stream for R's generator: after set.seed(seed), the
# indices sample.int(9999) draws, taken by the model as rand() values whose
# remainder mod 10000 is the index itself.
r_stream <- function(seed, n = 50000L) {
  s <- new.env(parent = emptyenv())
  set.seed(seed)
  s$vals <- sample.int(9999L, n, replace = TRUE) - 1L
  s$pos <- 0L
  s
}

# R's next values after `draws` indices from set.seed(seed).
r_after <- function(seed, draws, k = 3L) {
  set.seed(seed)
  sample.int(9999L, draws, replace = TRUE)
  runif(k)
}

# What a bootstrap of 0..9999 returns for grid indices k: floor(u(k) * 10000).
picked_values <- function(k) floor((k + 1L) * 0.0001 * 10000)
values_10000 <- as.double(0:9999)

test_that("the draws are the indices of sample.int() under every kind, on both paths", {
  local_r_generator()
  kinds <- list(c("Mersenne-Twister", "Rejection"), c("Mersenne-Twister", "Rounding"),
                c("L'Ecuyer-CMRG", "Rejection"), c("Knuth-TAOCP-2002", "Rejection"),
                c("Wichmann-Hill", "Rejection"))
  firsts <- list()
  for (kind in kinds) {
    for (fast in c(TRUE, FALSE)) {
      label <- paste(kind[1], kind[2], if (fast) "fast" else "plain")
      vcall("vantril_fast_path", fast)
      suppressWarnings(set.seed(61, kind = kind[1], sample.kind = kind[2]))
      drawn <- vcall("vantril_helper", "bootstrap", list(values_10000))
      used <- vcall("vantril_fast_status")[["used"]]
      after <- runif(3)
      suppressWarnings(set.seed(61, kind = kind[1], sample.kind = kind[2]))
      k <- sample.int(9999L, 10000L, replace = TRUE) - 1L
      expect_identical(drawn, picked_values(k), label = label)
      expect_identical(after, runif(3), label = paste(label, "(R's generator after)"))
      # Only R's default kinds run on the copy of the state.
      expect_identical(used, fast && kind[1] == "Mersenne-Twister" && kind[2] == "Rejection", label = label)
    }
    firsts[[paste(kind, collapse = " ")]] <- drawn[1:20]
  }
  # Each kind gives other numbers from the same seed.
  expect_identical(length(unique(firsts)), length(kinds))
})

test_that("every entry point on R's generator is the model fed with sample.int() indices", {
  local_r_generator()
  withr::local_seed(6200)
  n2 <- sample(3:9, 9, replace = TRUE)
  n3 <- sample(3:9, 12, replace = TRUE)
  p2 <- round(runif(9, 0.1, 0.9), 2)
  p3 <- round(runif(12, 0.1, 0.9), 2)
  x2 <- round(rnorm(sum(n2)), 1)
  x3 <- round(rnorm(sum(n3)), 1)
  grid <- function(v) matrix(v, 3, 3, byrow = TRUE)
  par2 <- c(6L, 2L, 2L)
  par3 <- c(6L, 1L, 1L, 2L)
  cases <- list(
    kritbinomial2 = list(p2, n2, par2),
    kritbinomial3 = list(p3, n3, par3),
    binomial2 = list(grid(n2), grid(p2), matrix(c(0.5, 1, 1.5, 2), 2), par2, 9),
    binomial3 = list(n3, p3, c(0.5, 1.5), par3, 9),
    avebinomial2 = list(grid(n2), grid(p2), par2, c(0.5, 9)),
    avebinomial3 = list(n3, p3, par3, c(0.5, 9)),
    kritstudent2 = list(x2, n2, par2),
    kritstudent3 = list(x3, n3, par3),
    student2 = list(x2, grid(n2), matrix(c(0.5, 1, 1.5, 2), 2), par2, 9),
    student3 = list(x3, n3, c(0.5, 1.5), par3, 9),
    avestudent2 = list(x2, grid(as.double(n2)), par2, c(0.5, 9)),
    avestudent3 = list(x3, n3, par3, c(0.5, 9))
  )
  for (i in seq_along(cases)) {
    name <- names(cases)[i]
    args <- cases[[i]]
    seed <- 6200 + i
    s <- r_stream(seed)
    model <- do.call(get(paste0("ref_", name)), c(list(s), args))
    for (fast in c(TRUE, FALSE)) {
      label <- paste(name, if (fast) "fast" else "plain")
      vcall("vantril_fast_path", fast)
      set.seed(seed)
      result <- do.call(.Call, c(name, args, PACKAGE = "vantril"))
      after <- runif(3)
      expect_identical(result, model, label = label)
      expect_identical(after, r_after(seed, s$pos), label = paste(label, "(R's generator after)"))
    }
  }
})

test_that("the draws leave the C library's generator alone, and seeding entry points skip the clock", {
  local_r_generator()
  design <- list(rep(0.4, 9), rep(20L, 9), c(50L, 2L, 2L))
  n <- matrix(10L, 3, 3)
  p <- matrix(0.3, 3, 3)
  crit <- matrix(1, 2, 2)
  vcall("vantril_srand", 77)
  set.seed(9)
  first <- vcall("binomial2", n, p, crit, c(200L, 2L, 2L), 9)
  vcall("kritbinomial2", design[[1]], design[[2]], design[[3]])
  expect_identical(vcall("vantril_rand", 3L), ref_rand_values(77, 3L))
  set.seed(9)
  expect_identical(vcall("binomial2", n, p, crit, c(200L, 2L, 2L), 9), first)
})

test_that("a call that fails part-way hands R's state back where its draws left it", {
  local_r_generator()
  data <- round(rnorm(360), 1)
  failing <- list(
    list("kritbinomial2", list(rep(0.3, 7), rep(40L, 9), c(5L, 2L, 2L)), "index out of bounds"),
    list("kritstudent2", list(data[1:350], rep(40L, 9), c(5L, 2L, 2L)), "index out of bounds"),
    list("binomial3", list(rep(33L, 12), rep(0.4, 12), 0, c(5L, 1L, 1L, 2L), 9), "index out of bounds")
  )
  for (case in failing) {
    for (fast in c(TRUE, FALSE)) {
      label <- paste(case[[1]], if (fast) "fast" else "plain")
      vcall("vantril_fast_path", fast)
      set.seed(71)
      before <- vcall("vantril_steps")
      expect_error(do.call(.Call, c(case[[1]], case[[2]], PACKAGE = "vantril")), case[[3]], label = label)
      draws <- vcall("vantril_steps") - before
      after <- runif(3)
      expect_gt(draws, 0)
      expect_identical(after, r_after(71, draws), label = label)
    }
  }
})

test_that("interrupt checks hand R's state to other users of it and take it back", {
  local_r_generator()
  for (fast in c(TRUE, FALSE)) {
    vcall("vantril_fast_path", fast)
    vcall("vantril_poll_probe", 97L)
    set.seed(81)
    drawn <- vcall("vantril_helper", "bootstrap", list(values_10000[1:1000]))
    probes <- vcall("vantril_poll_probe", 0L)
    after <- runif(1)
    # Every 97 draws the check reads one value of R's stream.
    set.seed(81)
    k <- integer(0)
    expected_probes <- integer(0)
    while (length(k) < 1000L) {
      k <- c(k, sample.int(9999L, min(97L, 1000L - length(k)), replace = TRUE) - 1L)
      if (length(k) %% 97L == 0L) expected_probes <- c(expected_probes, as.integer(floor(runif(1) * 2^31)))
    }
    label <- if (fast) "fast" else "plain"
    expect_identical(drawn, floor((k + 1L) * 0.0001 * 1000), label = label)
    expect_identical(probes, expected_probes, label = label)
    expect_identical(after, runif(1), label = label)
  }
})

test_that("the counts of Bernoulli samples are calibrated on R's generator, not on the C library's", {
  local_r_generator()
  # The C library's generator adds each value to the ones 3 and 31 steps
  # before it, so three Bernoulli draws at those lags are dependent, and the
  # count of a sample of 200 draws at p = 0.5 is skewed (skewness about 0.07
  # where the binomial's is 0); the binary simulations see it in their
  # tails. 100000 samples show it at z > 8, and R's generator at |z| < 2.
  n <- 200L
  skewness_z <- function(generator) {
    vcall("vantril_generator", generator)
    set.seed(91)
    vcall("vantril_srand", 91)
    counts <- unlist(lapply(1:2, function(i) {
      colSums(matrix(vcall("vantril_helper", "binomial_sample", list(50000L * n, 0.5)), n))
    }))
    d <- counts - mean(counts)
    mean(d^3) / mean(d^2)^1.5 / sqrt(6 / length(counts))
  }
  expect_gt(skewness_z("C"), 5)
  expect_lt(abs(skewness_z("R")), 3)
})

test_that("with generator = \"R\" every function is reproducible with set.seed() and records R's state", {
  prob <- design3x3$prob
  calls <- list(
    null_binary = function() simulate_null_binary(prob, 20, nsim = 300, generator = "R"),
    null_continuous = function() simulate_null_continuous(trial2x2x2, nsim = 300, generator = "R"),
    max_binary = function() rejection_max_binary(prob, c(10, 20), critical = 2, nsim = 300, generator = "R"),
    max_continuous = function() rejection_max_continuous(scores3x3, critical = 2, nsim = 300, generator = "R"),
    ave_binary = function() rejection_ave_binary(prob, 20, critical = 1, nsim = 300, generator = "R"),
    ave_continuous = function() rejection_ave_continuous(scores3x3, critical = 1, nsim = 300, generator = "R")
  )
  numbers <- function(x) if (inherits(x, "vantril_null")) x[c("mini", "maxi")] else x$raw
  for (name in names(calls)) {
    set.seed(101)
    first <- calls[[name]]()
    set.seed(101)
    again <- calls[[name]]()
    set.seed(102)
    other <- calls[[name]]()
    expect_identical(numbers(again), numbers(first), label = name)
    expect_false(identical(numbers(other), numbers(first)), label = name)
    expect_identical(first$generator, "R", label = name)
    # The recorded state, put back, repeats the simulation.
    seed <- if (inherits(first, "vantril_null")) first$seed else first$seed[[1]]
    assign(".Random.seed", seed, envir = globalenv())
    expect_identical(numbers(calls[[name]]())[1], numbers(first)[1], label = paste(name, "from $seed"))
  }
  expect_identical(vcall("vantril_generator", NA_character_), "C")
  expect_output(print(calls$null_binary()), "R's generator")
})

test_that("the generator setting is put back when a call ends, also on an error", {
  expect_error(vantril:::with_generator("R", function() {
    expect_identical(vcall("vantril_generator", NA_character_), "R")
    stop("failed inside")
  }), "failed inside")
  expect_identical(vcall("vantril_generator", NA_character_), "C")
  expect_error(simulate_null_binary(design3x3$prob, 20, generator = "r"), "`generator` must be \"C\"")
  expect_error(rejection_ave_continuous(scores3x3, critical = 1, generator = NA), "`generator` must be \"C\"")
  expect_error(vcall("vantril_generator", "S"), "must be \"C\", \"R\" or NA")
})
