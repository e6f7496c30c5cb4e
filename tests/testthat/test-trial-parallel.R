# Runs spread over future workers: the same objects and the same caller's
# stream as in this session, errors from workers, and progress per chunk.

design <- binary_design(matrix(c(0.2, 0.3, 0.3, 0.5, 0.3, 0.45), 2), n = 25)
resampled <- continuous_design(data = matrix(list(c(1, 4, 2, 8), c(3, 3, 5), c(0, 1), c(2, 7, 1), c(5, 5, 6),
                                                  c(1, 9)), 2), n = 12)

# Every trial function on a grid of sizes and the least-favourable runs of a
# resampled design, with a last chunk shorter than the others, and the
# caller's generator after each call.
run_all <- function() {
  calls <- list(
    simulate_trials = function() simulate_trials(design, nsim = 250),
    critical_values = function() critical_values(design, nsim = 250),
    trial_power = function() trial_power(design, nsim = 250, n = c(20, 40, 60)),
    continuous_null = function() vantril:::continuous_finite_null(resampled$n, pilot = resampled$pilot, nsim = 250))
  lapply(calls, function(call) {
    set.seed(31)
    list(result = call(), stream = .Random.seed)
  })
}

# A call that fails after its seed is drawn: a progress handler stops it when
# the first chunk reports (every argument check runs before the seed).
failed_call_stream <- function() {
  withr::local_options(progressr.enable = TRUE)
  set.seed(32)
  stop_on_update <- function(p) if (identical(p$type, "update")) stop("stopped while running")
  expect_error(withCallingHandlers(trial_power(design, nsim = 250), progression = stop_on_update),
               "stopped while running")
  .Random.seed
}

test_that("plan(sequential) and two multisession workers give identical objects and streams", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  loadNamespace("progressr")
  withr::local_options(vantril.chunk_size = 100L)
  withr::local_seed(30, .rng_kind = "Mersenne-Twister")
  old_plan <- future::plan(future::sequential)
  withr::defer(future::plan(old_plan))

  in_session <- run_all()
  stream_after_error <- failed_call_stream()
  set.seed(32)
  runif(6)
  expect_identical(stream_after_error, .Random.seed)

  future::plan(future::multisession, workers = 2)
  expect_true(vantril:::use_futures())
  expect_identical(run_all(), in_session)
  expect_identical(RNGkind()[1], "Mersenne-Twister")

  withr::local_options(progressr.enable = TRUE)
  updates <- 0
  withCallingHandlers(trial_power(design, nsim = 250, n = c(20, 40)), progression = function(p) {
    if (identical(p$type, "update")) updates <<- updates + p$amount
  })
  # six chunks (two designs of three: least-favourable critical values
  # simulate no null), one progress step each
  expect_identical(updates, 6)
  # last: the futures of the stopped call still report when they finish
  expect_identical(failed_call_stream(), stream_after_error)
})

test_that("step-down decisions made in two workers are those of the session, binary and limit values alike", {
  skip_if_not_installed("future.apply")
  old_plan <- future::plan(future::sequential)
  withr::defer(future::plan(old_plan))
  wide <- binary_design(matrix(c(0.2, 0.3, 0.35, 0.4, 0.3, 0.4, 0.45, 0.5, 0.35, 0.45, 0.5, 0.6), 3), n = 12)
  calls <- list(function() trial_power(wide, nsim = 4500),
                function() trial_power(wide, nsim = 4000, null = "limit", n = c(10, 20)))
  run <- function() lapply(calls, function(call) {
    set.seed(33)
    list(result = call(), stream = .Random.seed)
  })
  in_session <- run()
  future::plan(future::multisession, workers = 2)
  # two blocks of runs, one per worker
  expect_identical(vantril:::step_down_blocks(4000L), 2L)
  expect_identical(run(), in_session)
})

test_that("chunks report progress in at most 100 steps per call, and nothing is printed unless asked", {
  skip_if_not_installed("progressr")
  loadNamespace("progressr")
  withr::local_options(progressr.enable = TRUE)
  record <- function(chunk, nsim) {
    withr::local_options(vantril.chunk_size = chunk)
    steps <- NULL
    amounts <- numeric()
    withCallingHandlers(simulate_trials(design, nsim = nsim), progression = function(p) {
      if (identical(p$type, "initiate")) steps <<- p$steps
      if (identical(p$type, "update")) amounts <<- c(amounts, p$amount)
    })
    list(steps = steps, amounts = amounts)
  }
  # a step per chunk while there are few chunks
  expect_identical(record(100L, 250), list(steps = 3L, amounts = c(1, 1, 1)))
  # 500 chunks: 100 steps, each signalled by the chunk whose runs complete it
  many <- record(10L, 5000)
  expect_identical(many$steps, 100L)
  expect_identical(many$amounts, rep(1, 100))
  expect_silent(trial_power(design, nsim = 250, n = c(20, 40)))
})
