# The trial functions draw from R's generator: set.seed() reproduces them,
# RNGkind() is respected, each call advances the caller's stream by six
# uniforms, and chunk k of a call uses the k-th L'Ecuyer-CMRG stream.

design <- binary_design(matrix(c(0.2, 0.3, 0.3, 0.5, 0.3, 0.45), 2), n = 25)

test_that("the same seed gives identical results, another seed different ones", {
  calls <- list(
    simulate_trials = function() simulate_trials(design, nsim = 500),
    critical_values = function() critical_values(design, nsim = 500, null = "design"),
    trial_power = function() trial_power(design, nsim = 500, n = c(20, 40)))
  for (name in names(calls)) {
    set.seed(21); first <- calls[[name]]()
    set.seed(21); again <- calls[[name]]()
    set.seed(22); other <- calls[[name]]()
    expect_identical(again, first, label = name)
    expect_false(identical(other, first), label = name)
  }
})

test_that("a call advances the caller's stream by six uniforms and keeps its RNGkind", {
  withr::local_seed(23, .rng_kind = "Mersenne-Twister")
  simulate_trials(design, nsim = 50)
  after_call <- runif(1)
  set.seed(23)
  runif(6)
  expect_identical(runif(1), after_call)
  expect_identical(RNGkind()[1], "Mersenne-Twister")
  set.seed(23, kind = "Knuth-TAOCP-2002")
  other_kind <- simulate_trials(design, nsim = 50)
  set.seed(23, kind = "Mersenne-Twister")
  expect_false(identical(simulate_trials(design, nsim = 50)$max, other_kind$max))
})

test_that("chunk k draws from the k-th stream after the base seed, whatever the order chunks run in", {
  withr::local_options(vantril.chunk_size = 10L)
  set.seed(24)
  whole <- simulate_trials(design, nsim = 25)
  set.seed(24)
  u <- runif(6)
  seed <- c(10407L, as.integer(ifelse((s <- floor(u * rep(c(4294967087, 4294944443), each = 3))) > 2147483647,
                                      s - 4294967296, s)))
  prepared <- vantril:::prepare_design(design)
  seeds <- list()
  for (k in 1:3) seeds[[k]] <- seed <- parallel::nextRNGStream(seed)
  runs <- c(10L, 10L, 5L)
  parts <- lapply(3:1, function(k) .Call("vantril_trial_runs", prepared, runs[k], seeds[[k]][-1], PACKAGE = "vantril"))
  parts <- rev(parts)
  expect_identical(whole$max, unlist(lapply(parts, `[[`, "max")))
  expect_identical(unname(whole$statistic), do.call(rbind, lapply(parts, `[[`, "statistic")))
})

test_that("an error in the middle of a call leaves R's generator usable and reproducible", {
  set.seed(25)
  reference <- simulate_trials(design, nsim = 100)
  # a design altered after its checks fails in the compiled code, after the
  # call has drawn its seed
  broken <- design
  broken$n[2, 2] <- -1L
  set.seed(25)
  expect_error(simulate_trials(broken, nsim = 100), "patients")
  expect_length(runif(3), 3)
  set.seed(25)
  expect_identical(simulate_trials(design, nsim = 100), reference)
})
