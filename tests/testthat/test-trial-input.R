# Bad input to the trial functions: every check names the argument (and the
# cell), and malformed internal calls are R errors, never crashes.

test_that("design arguments are checked with messages naming the argument and the cell", {
  ok <- matrix(0.3, 3, 3)
  high <- ok; high[2, 3] <- 1.3
  gap <- ok; gap[3, 1] <- NA
  m3 <- array(1, c(2, 2, 2))
  cases <- list(
    list(quote(binary_design(high, 10)), "the cell 1:2 \\(A = 1, B = 2\\), prob\\[2, 3\\] is 1.3; probabilities must lie in \\[0, 1\\]"),
    list(quote(binary_design(gap, 10)), "the cell 2:0 \\(A = 2, B = 0\\), prob\\[3, 1\\] is NA"),
    list(quote(binary_design(1:3, 10)), "`prob` must be a matrix"),
    list(quote(binary_design(matrix(0.3, 1, 3), 10)), "`prob` must have at least the levels 0 and 1"),
    list(quote(binary_design(ok, matrix(c(0, 5, 5, 5, 2.5, 5, 5, 5, 5), 3))), "the cell 1:1 \\(A = 1, B = 1\\), n\\[2, 2\\] is 2.5"),
    list(quote(binary_design(ok, 0)), "`n` is 0; patients per cell must be whole numbers from 1 to 2147483647"),
    list(quote(binary_design(ok, matrix(5, 2, 2))), "`n` must be one number or an array of dimensions 3 x 3"),
    list(quote(binary_design(ok, "10")), "`n` must be one number"),
    list(quote(continuous_design(mean = m3, sd = 1, n = 1)), "`n` is 1; patients per cell must be whole numbers from 2 to 2147483647"),
    list(quote(continuous_design(mean = m3, sd = 0, n = 5)), "the cell 0:0:0 \\(A = 0, B = 0, C = 0\\), sd\\[1, 1, 1\\] is 0; standard deviations must be positive"),
    list(quote(continuous_design(mean = replace(m3, 8, Inf), sd = 1, n = 5)), "the cell 1:1:1 \\(A = 1, B = 1, C = 1\\), mean\\[2, 2, 2\\] is Inf"),
    list(quote(continuous_design(mean = m3, n = 5)), "needs `mean`, `sd` and `n`"),
    list(quote(continuous_design(data = scores3x3, sd = 1)), "`sd` is not used with `data`"),
    list(quote(continuous_design(data = scores3x3, mean = matrix(0, 2, 2))), "`mean` must be an array of the pilot data's shape \\(3 x 3\\)"),
    list(quote(continuous_design(data = scores3x3, n = 1)), "`n` is 1; .* from 2 to 2147483647"),
    list(quote(continuous_design(data = scores3x3[-(13:23), ])), "at least two observations in every cell that enters a statistic .* the cell 0:1 \\(A = 0, B = 1\\) has 1"),
    list(quote(null_design(list())), "`design` must be a design"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  # cells that enter no statistic may be empty
  empty <- ok; empty[1, 1] <- NA
  expect_s3_class(binary_design(empty, matrix(c(0, rep(5, 8)), 3)), "vantril_design")
  no_placebo <- continuous_design(data = scores3x3[-(1:12), ])
  expect_equal(no_placebo$n[1, 1], 0L)
  expect_length(simulate_trials(no_placebo, nsim = 5)$max, 5)
  # the compiled simulations still need every cell
  expect_error(simulate_null_continuous(scores3x3[-(1:12), ]), "at least two observations in every cell;")
})

test_that("argument errors carry their class, the argument and the cell", {
  high <- replace(matrix(0.3, 3, 3), 8, 1.3)
  e <- tryCatch(binary_design(high, 10), vantril_error_argument = identity)
  expect_identical(c(e$arg, e$cell), c("prob", "1:2"))
  e <- tryCatch(simulate_null_binary(design3x3$prob, 10, nsim = 0), vantril_error_argument = identity)
  expect_identical(e$arg, "nsim")
  expect_s3_class(e, "vantril_error")
  d <- binary_design(matrix(0.3, 2, 2), 10)
  # a kind of null of the other stage is refused, naming the choices
  planning <- "`null` must be one of \"least-favourable\", \"limit\", \"design\""
  expect_error(critical_values(d, null = "fitted"), planning, class = "vantril_error_argument")
  expect_error(trial_power(d, null = "least"), planning)
  expect_error(trial_sample_size(d, null = NA), planning)
  expect_error(null_level(d, critical = 2), "`critical` must hold one critical value per test", class = "vantril_error_argument")
  expect_error(test_trial(trial3x3, null = "design"), "`null` must be one of \"least-favourable\", \"limit\", \"fitted\"",
               class = "vantril_error_argument")
  expect_error(test_trial(trial3x3, adjust = "holm"), "`adjust` must be one of \"step-down\", \"single-step\"")
  # simulated trials give their own critical values; least-favourable ones need the design
  null_runs <- simulate_trials(d, nsim = 20)
  expect_error(critical_values(null_runs, null = "least-favourable"), "needs a design as `x`")
})

test_that("the simulation functions check their arguments", {
  d <- binary_design(matrix(0.3, 2, 2), 10)
  cases <- list(
    list(quote(simulate_trials(d, nsim = 0)), "`nsim` must be a whole number of simulation runs from 1 to 2147483647, not 0"),
    list(quote(simulate_trials(matrix(0.3, 2, 2))), "`design` must be a design"),
    list(quote(critical_values(d, alpha = 1)), "`alpha` must be one level"),
    list(quote(critical_values(d, alpha = c(0.05, 0.1))), "`alpha` must be one level"),
    list(quote(critical_values(list(max = 1))), "`x` must be a design or a \"vantril_trials\""),
    list(quote(trial_power(d, critical = 2)), "`critical` must hold one critical value per test, c\\(max = , ave = \\); it is 2\\."),
    list(quote(trial_power(d, critical = c(a = 1, b = 2))), "`critical` must hold one critical value per test, c\\(max = , ave = \\); it is c\\(a = 1, b = 2\\)"),
    list(quote(trial_power(d, n = c(10, 0))), "`n` must be NULL or a vector of whole numbers .* from 1 to 2147483647; n\\[2\\] is 0"),
    list(quote(trial_power(continuous_design(mean = matrix(0, 2, 2), sd = 1, n = 5), n = 1)), "each from 2 to 2147483647; it is 1"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  withr::with_options(list(vantril.chunk_size = -1), expect_error(simulate_trials(d, 10), "vantril.chunk_size"))
})

test_that("malformed internal calls are R errors", {
  good <- vantril:::prepare_design(binary_design(matrix(0.3, 3, 3), 10))
  no_pairs <- list(pair_x = integer(0), pair_y = integer(0))
  seed <- 1:6
  broken <- list(
    kind = replace(good, "kind", list(7L)),
    kind_name = replace(good, "kind", list("poisson")),
    missing = good[setdiff(names(good), "cells")],
    n_short = replace(good, "n", list(1:3)),
    no_patients = replace(good, "n", list(replace(good$n, 5L, 0L))),
    cell_range = replace(good, "cells", list(c(good$cells, 99L))),
    cell_twice = replace(good, "cells", list(c(good$cells, good$cells[1]))),
    combination_range = replace(good, "combination", list(c(-1L, 4L, 5L, 8L))),
    component_range = replace(good, "component", list(rep(100L, 8))),
    starts = replace(good, "component_start", list(c(0L, 2L, 4L))),
    undrawn = replace(good, "component", list(rep(0L, 8))),
    prob = replace(good, "location", list(rep(2, 9))),
    sd = replace(replace(good, "kind", list("normal")), "sd", list(rep(-1, 9))),
    pilot = replace(replace(good, "kind", list("resampled")), "pilot_start", list(c(0L, rep(5L, 9)))),
    short = good[1:5])
  for (name in names(broken)) {
    expect_error(.Call("vantril_trial_runs", broken[[name]], 5L, seed, PACKAGE = "vantril"), label = name)
    expect_error(.Call("vantril_cell_runs", c(broken[[name]], no_pairs), 5L, seed, PACKAGE = "vantril"), label = name)
  }
  expect_error(.Call("vantril_cell_runs", c(good, no_pairs), 5L, seed, PACKAGE = "vantril"), "continuous")
  normal <- c(replace(replace(good, "kind", list("normal")), "sd", list(rep(1, 9))), no_pairs)
  expect_error(.Call("vantril_cell_runs", normal[setdiff(names(normal), "pair_y")], 5L, seed, PACKAGE = "vantril"),
               "pair_y")
  expect_error(.Call("vantril_cell_runs", replace(normal, "pair_x", list(1L)), 5L, seed, PACKAGE = "vantril"), "length")
  expect_error(.Call("vantril_cell_runs", replace(replace(normal, "pair_x", list(0L)), "pair_y", list(1L)), 5L, seed,
                     PACKAGE = "vantril"), "not drawn")
  expect_error(.Call("vantril_sorted_counts", 1:3, 0, FALSE, PACKAGE = "vantril"), "list")
  expect_error(.Call("vantril_sorted_counts", list(1:3), 0, FALSE, PACKAGE = "vantril"), "numeric")
  bad_seeds <- list(1:5, c(0L, 0L, 0L, 1L, 1L, 1L), c(1L, 1L, 1L, 0L, 0L, 0L), c(-1L, 1L, 1L, 1L, 1L, 1L), "a")
  for (s in bad_seeds) expect_error(.Call("vantril_trial_runs", good, 5L, s, PACKAGE = "vantril"))
  expect_error(.Call("vantril_trial_runs", good, -1L, seed, PACKAGE = "vantril"), "nsim")
  expect_error(.Call("vantril_trial_runs", good, .Machine$integer.max, seed, PACKAGE = "vantril"))
  expect_error(.Call("vantril_trial_draws", 9L, 0, 5L, seed, PACKAGE = "vantril"), "unknown draw kind")
  expect_error(.Call("vantril_trial_draws", 2L, c(10, 2), 5L, seed, PACKAGE = "vantril"), "binomial")
})

test_that("a long trial simulation stops promptly on an interrupt and leaves R usable", {
  skip_on_cran()
  skip_on_os("windows")
  child <- interrupted_child(
    setup = c("options(vantril.chunk_size = 1e6)",
              "design <- continuous_design(data = scores3x3, n = 2e8)  # seconds per run"),
    long = "simulate_trials(design, nsim = 10)",
    after = "length(simulate_trials(binary_design(matrix(0.3, 2, 2), 5), nsim = 3)$max)",
    seconds = 3)
  expect_identical(child$lines, c("started", "interrupted", "3"))
  # the interrupt comes at 3 s, inside a run of several seconds
  expect_lt(child$elapsed, 5)
})

test_that("a call whose runs cannot fit in memory is refused at once, without drawing; sizes beyond an integer name the limit", {
  d <- binary_design(matrix(0.3, 2, 2), 10)
  set.seed(40)
  stream <- .Random.seed
  calls <- list(quote(simulate_trials(d, nsim = 2^31 - 1)), quote(critical_values(d, nsim = 2^31 - 1, null = "design")),
                quote(trial_power(d, n = c(10, 20), nsim = 2^31 - 1)),
                quote(trial_sample_size(d, nsim = 2^31 - 1)),
                quote(test_trial(successes = matrix(c(1, 2, 2, 5), 2), n = 10, nsim = 2^31 - 1, null = "fitted")))
  for (call in calls) {
    expect_error(eval(call), "`nsim` = 2147483647 runs need about [0-9.]+ GiB of memory", class = "vantril_error_memory",
                 label = deparse(call))
    expect_identical(.Random.seed, stream, label = deparse(call))
  }
  # the estimate counts every design of the call: 2 sizes and, simulated, their nulls
  expect_error(trial_power(d, n = c(10, 20), nsim = 2^31 - 1), "2 designs of 1 combination")
  expect_error(trial_power(d, n = c(10, 20), nsim = 2^31 - 1, null = "design"), "4 designs of 1 combination")
  withr::with_options(list(vantril.max_memory = 2^20), {
    expect_error(simulate_trials(d, nsim = 1e5), "4.6 MiB|5 MiB .* the limit set by the option `vantril.max_memory`")
    expect_length(simulate_trials(d, nsim = 1e4)$max, 1e4)
  })
  withr::with_options(list(vantril.max_memory = "lots"), expect_error(simulate_trials(d, 10), "vantril.max_memory"))
  cases <- list(list(quote(binary_design(matrix(0.3, 2, 2), 3e9)), "`n` is 3e\\+09; .* from 1 to 2147483647"),
                list(quote(trial_power(d, n = 3e9)), "each from 1 to 2147483647; it is 3e\\+09"),
                list(quote(trial_sample_size(d, range = c(10, 3e9))), "the second at most 2147483647"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

test_that("least-favourable values that cannot fit in memory, and resampled draws beyond the limit, are refused at once", {
  normal <- continuous_design(mean = matrix(0, 3, 3), sd = 1, n = 10)
  withr::with_options(list(vantril.max_memory = 2^20), {
    cases <- list(list(quote(critical_values(normal, variance = "known")), "190000 runs .*least-favourable values of 8 pairs"),
                  list(quote(critical_values(normal)), "10000 runs .*AVE samples at [0-9]+ patterns and angles"),
                  list(quote(test_trial(score ~ A + B, data = scores3x3, nsim = 1e4)), "AVE samples"))
    for (case in cases) {
      expect_error(eval(case[[1]]), case[[2]], class = "vantril_error_memory", label = deparse(case[[1]]))
    }
  })
  # resampled cells draw every patient's value in every run
  set.seed(42)
  stream <- .Random.seed
  huge <- continuous_design(data = scores3x3, n = .Machine$integer.max)
  calls <- list(quote(null_level(huge, critical = c(max = 2, ave = 1), nsim = 200)),
                quote(simulate_trials(huge, nsim = 1000)),
                quote(critical_values(huge, variance = "known")))
  for (call in calls) {
    expect_error(eval(call), "`n`: resampled cells of up to 2147483647 patients would draw about", class = "vantril_error_size",
                 label = deparse(call))
    expect_identical(.Random.seed, stream, label = deparse(call))
  }
  small <- continuous_design(data = scores3x3, n = 10)
  withr::with_options(list(vantril.max_draws = 1000), {
    expect_error(simulate_trials(small, nsim = 20), "about 1600 values in 20 runs, more than 1000", class = "vantril_error_size")
    expect_length(simulate_trials(small, nsim = 10)$max, 10)
  })
  withr::with_options(list(vantril.max_draws = "many"), expect_error(simulate_trials(small, 10), "vantril.max_draws"))
})

test_that("critical values from trials that are not null runs warn, naming the combination", {
  prob <- matrix(c(0.2, 0.3, 0.35, 0.3, 0.5, 0.35, 0.35, 0.45, 0.5), 3)
  design <- binary_design(prob, 20)
  set.seed(41)
  expect_warning(critical_values(simulate_trials(design, nsim = 200)),
                 "combinations 1:1 \\(response probability 0.5, best component 0.3\\), .*, 2:2 .* beat their best component: these are not null runs")
  expect_warning(trial_power(design, critical = simulate_trials(design, nsim = 200), nsim = 200), "not null runs",
                 class = "vantril_warning_not_null")
  expect_silent(critical_values(simulate_trials(null_design(design), nsim = 200)))
  normal <- continuous_design(mean = matrix(c(0, 1, 1, 1.5), 2), sd = 1, n = 10)
  expect_warning(critical_values(simulate_trials(normal, nsim = 200)), "combination 1:1 \\(mean 1.5, best component 1\\)")
})
