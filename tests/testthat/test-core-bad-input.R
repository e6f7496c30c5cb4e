# Whatever a caller passes, an entry point returns a result or raises an R
# error: random arguments of every shape, with small run counts so that the
# calls that do run stay quick.

entry_points <- c(kritbinomial2 = 3, kritbinomial3 = 3, kritstudent2 = 3, kritstudent3 = 3,
                  binomial2 = 5, binomial3 = 5, student2 = 5, student3 = 5,
                  avebinomial2 = 4, avebinomial3 = 4, avestudent2 = 4, avestudent3 = 4)

random_argument <- function() {
  len <- sample(c(0:6, 30), 1)
  shape <- sample(12, 1)
  switch(shape,
    sample(-3:12, len, replace = TRUE),
    runif(len, -0.5, 1.5),
    c(NA, NaN, Inf, -Inf, 1e300, -1e300)[sample(6, len, replace = TRUE)],
    matrix(sample(-2:9, 9, replace = TRUE), 3, 3)[seq_len(sample(3, 1)), , drop = FALSE],
    matrix(runif(12), 4, 3)[seq_len(sample(0:4, 1)), , drop = FALSE],
    as.character(seq_len(len)),
    list(1, 2),
    NULL,
    c(sample(0:60, 1), sample(-2:3, 3, replace = TRUE)),
    c(sample(c(0L, 1L, 899L, 901L), 1), sample(0:2, 3, replace = TRUE)),
    complex(real = seq_len(len)),
    function() 1
  )
}

# A valid call of each entry point on a 2 x 2 (x 2) design, one of whose
# arguments the test replaces.
valid_arguments <- function(name) {
  n2 <- rep(4L, 9); n3 <- rep(3L, 27)
  switch(name,
    kritbinomial2 = list(runif(9), n2, c(5L, 2L, 2L)),
    kritbinomial3 = list(runif(27), n3, c(5L, 2L, 2L, 2L)),
    kritstudent2 = list(rnorm(36), n2, c(5L, 2L, 2L)),
    kritstudent3 = list(rnorm(81), n3, c(5L, 2L, 2L, 2L)),
    binomial2 = list(matrix(n2, 3), matrix(runif(9), 3), matrix(1, 2, 2), c(5L, 2L, 2L), 9),
    binomial3 = list(n3, runif(27), rep(1, 8), c(5L, 2L, 2L, 2L), 9),
    student2 = list(rnorm(36), matrix(n2, 3), matrix(1, 2, 2), c(5L, 2L, 2L), 9),
    student3 = list(rnorm(81), n3, rep(1, 8), c(5L, 2L, 2L, 2L), 9),
    avebinomial2 = list(matrix(n2, 3), matrix(runif(9), 3), c(5L, 2L, 2L), c(1, 9)),
    avebinomial3 = list(n3, runif(27), c(5L, 2L, 2L, 2L), c(1, 9)),
    avestudent2 = list(rnorm(36), matrix(4, 3, 3), c(5L, 2L, 2L), c(1, 9)),
    avestudent3 = list(rnorm(81), n3, c(5L, 2L, 2L, 2L), c(1, 9))
  )
}

test_that("random arguments never crash R", {
  set.seed(20261222)
  outcomes <- character(0)
  for (i in 1:1000) {
    name <- sample(names(entry_points), 1)
    if (i %% 2 == 0) {
      args <- replicate(entry_points[[name]], random_argument(), simplify = FALSE)
    } else {
      args <- valid_arguments(name)
      args[sample(length(args), 1)] <- list(random_argument())
    }
    result <- tryCatch(suppressWarnings(do.call(.Call, c(list(name), args, list(PACKAGE = "vantril")))),
                       error = function(e) e)
    outcomes[i] <- if (inherits(result, "error")) "error" else "result"
    if (!inherits(result, "error")) expect_length(result, 2)
  }
  expect_true(all(c("error", "result") %in% outcomes))
})
