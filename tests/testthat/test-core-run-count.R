# The run-count rule at work inside an entry point: the critical value is
# chosen from the model's AVE statistics so that exactly 450 of the first 900
# runs count.

test_that("a count of 450 at run 900 with precision 0.01 makes 2600 runs", {
  nmat <- matrix(30L, 3, 3)
  pmat <- matrix(c(0.2, 0.3, 0.35, 0.25, 0.4, 0.45, 0.3, 0.5, 0.55), 3, 3)
  settle <- function(seed) {
    trace <- new.env()
    ref_avebinomial2(ref_stream(seed), nmat, pmat, c(900L, 2L, 2L), c(0, 9), trace = trace)
    A <- sort(trace$A, decreasing = TRUE)
    if (A[450] != A[451]) A[450] else NA
  }
  seed <- 11
  crit <- settle(seed)
  while (is.na(crit)) {
    seed <- seed + 1
    crit <- settle(seed)
  }
  ave <- function(runs, precision) {
    .Call("vantril_srand", seed, PACKAGE = "vantril")
    .Call("avebinomial2", nmat, pmat, c(runs, 2L, 2L), c(crit, precision), PACKAGE = "vantril")
  }
  expect_identical(ave(900L, 9)$nsim, 900L)
  expect_identical(ave(900L, 9)$count, 450)
  raised <- ave(900L, 0.01)
  expect_identical(raised$nsim, 2600L)
  expect_identical(raised, ref_avebinomial2(ref_stream(seed), nmat, pmat, c(900L, 2L, 2L), c(crit, 0.01)))
  # A candidate below the runs in force changes nothing.
  expect_identical(ave(3000L, 0.01)$nsim, 3000L)
})
