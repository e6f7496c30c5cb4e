# The one allocation rule: a size n scales the cells' relative sizes (the
# design's own by default), in trial_power() and trial_sample_size() alike.

sizes <- matrix(30L, 3, 3)
sizes[2:3, 2:3] <- 60L
unequal <- binary_design(alternative3x3$prob, n = sizes)

test_that("trial_power() keeps the design's allocation and gives the total number of patients", {
  set.seed(1)
  own <- trial_power(unequal, nsim = 2000)
  set.seed(1)
  same <- trial_power(unequal, n = 30, nsim = 2000)
  expect_identical(same[c("max", "ave", "combination")], own[c("max", "ave", "combination")])
  # five cells of n and four combinations of 2 n
  expect_identical(c(own$n, own$total), c(30, 390))
  scaled <- trial_power(unequal, n = c(30, 20), nsim = 500)
  expect_identical(scaled$total, c(390, 260))
  expect_identical(scaled$table$total, scaled$total)
  set.seed(1)
  equal <- trial_power(binary_design(alternative3x3$prob, n = 30), nsim = 2000)
  expect_gt(own$max, equal$max + 0.05)
  expect_output(print(scaled), "Cells get ceiling\\(n x allocation\\) patients, the allocation 1 to 2")

  # allocation = takes the same rule: ceiling(n * allocation)
  allocation <- matrix(c(0, 1, 1, 1, 1.5, 1.5, 1, 1.5, 1.5), 3)
  set.seed(2)
  given <- trial_power(unequal, n = 15, allocation = allocation, nsim = 500)
  expect_identical(given$total, 4 * 15 + 4 * 23)
  set.seed(3)
  size <- trial_sample_size(unequal, nsim = 1000, range = c(10, 100))
  expect_identical(size$sizes, array(as.integer(size$n * c(1, 1, 1, 1, 2, 2, 1, 2, 2)), c(3, 3)))
  expect_identical(size$total, 13 * size$n)
  expect_output(print(size), sprintf("n = %d, %d patients in all", size$n, 13L * size$n))
})

test_that("allocations that cannot be scaled are refused, naming the argument and the cell", {
  placebo <- replace(matrix(1, 3, 3), 1, 1e10)
  cases <- list(
    list(quote(trial_power(unequal, allocation = matrix(1, 3, 3))), "`allocation` is scaled by the sizes `n`"),
    list(quote(trial_power(unequal, n = 2e9)),
         "`n` reaches 2000000000, and the cell 1:1 \\(A = 1, B = 1\\) has 2 times the patients .* integer holds"),
    list(quote(trial_power(unequal, n = 10, allocation = placebo)),
         "allocation\\[1, 1\\] is 1e\\+10, so at 10 patients per cell \\(the largest `n`\\) .* integer holds"),
    list(quote(trial_sample_size(unequal, range = c(10, 2e9))), "`range` reaches 2000000000"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "vantril_error_argument", label = deparse(case[[1]]))
  }
})
