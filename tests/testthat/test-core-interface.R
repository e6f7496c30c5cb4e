# The exported R functions: the same results as the direct .Call with the
# same generator state, the conversion of R shapes into the flat layouts,
# the checks of every argument, and the result methods.

direct <- function(name, ...) .Call(name, ..., PACKAGE = "vantril")

# The seed that a wrapper which seeds from R's stream gives the C generator.
seed_after <- function(seed) {
  set.seed(seed)
  floor(runif(1) * 4294967296)
}

# Cells in full layout (last factor fastest), written out independently of
# the package's own conversion.
flat <- function(x) if (length(dim(x)) == 2L) as.vector(t(x)) else as.vector(aperm(x, 3:1))

# Data vector and sample sizes of a data frame of observations: rows sorted
# by the factor columns, first factor slowest; the order within a cell kept.
frame_cells <- function(df, factors, value, centre = FALSE) {
  y <- df[[value]]
  if (centre) y <- ave(y, df[factors], FUN = function(v) v - mean(v))
  ord <- do.call(order, unname(df[factors]))
  list(data = y[ord], n = unclass(table(df[factors])))
}

# Three factors with levels 0..1, 0..2 and 0..2; the binary null
# distribution leaves combination (1, 1, 2) out, as its (1, 1, 0) component
# responds less than (0, 1, 2).
prob3 <- outer(outer(0.2 + 0.1 * (0:1), 0.05 * (0:2), "+"), 0.03 * (0:2), "+")
n3 <- array(8:25, c(2, 3, 3))
crit3 <- array(c(1.5, 2.5, 1.8, 2.2), c(1, 2, 2))
crit2 <- matrix(c(1.9, 2.1, 2.4, 2.6), 2)

test_that("wrappers that seed from R's stream give the direct call's result after set.seed()", {
  p2 <- alternative3x3$prob
  n2 <- matrix(c(20L, 21L, 22L, 23L, 24L, 25L, 26L, 27L, 28L), 3)
  s2 <- frame_cells(scores3x3, c("A", "B"), "score")
  s3 <- frame_cells(trial2x2x2, c("A", "B", "C"), "response")
  trial3 <- rbind(trial2x2x2, transform(trial2x2x2[trial2x2x2$A == 1, ], A = 2L))
  t3 <- frame_cells(trial3, c("A", "B", "C"), "response")
  cases <- list(
    list(function() simulate_null_binary(p2, n2, nsim = 300, progress = FALSE),
         function() direct("kritbinomial2", flat(p2), flat(n2), c(300L, 2L, 2L))),
    list(function() simulate_null_binary(prob3, n3, nsim = 300),
         function() direct("kritbinomial3", flat(prob3), flat(n3), c(300L, 1L, 2L, 2L))),
    list(function() rejection_ave_binary(p2, n2, critical = 1.2, nsim = 950, precision = 0.01)$raw[[1]],
         function() direct("avebinomial2", n2, p2, c(950L, 2L, 2L), c(1.2, 0.01))),
    list(function() rejection_ave_binary(prob3, n3, critical = 0.5, nsim = 200)$raw[[1]],
         function() direct("avebinomial3", flat(n3), flat(prob3), c(200L, 1L, 2L, 2L), c(0.5, 9))),
    list(function() rejection_ave_continuous(scores3x3, critical = 0.8, nsim = 200)$raw[[1]],
         function() direct("avestudent2", s2$data, s2$n + 0, c(200L, 2L, 2L), c(0.8, 9))),
    list(function() rejection_ave_continuous(trial3, critical = 0.3, nsim = 200)$raw[[1]],
         function() direct("avestudent3", t3$data, flat(t3$n), c(200L, 2L, 1L, 1L), c(0.3, 9)))
  )
  for (i in seq_along(cases)) {
    set.seed(40 + i)
    wrapped <- cases[[i]][[1]]()
    .Call("vantril_srand", seed_after(40 + i), PACKAGE = "vantril")
    raw <- cases[[i]][[2]]()
    if (inherits(wrapped, "vantril_null")) {
      expect_identical(wrapped$seed, seed_after(40 + i))
      wrapped <- wrapped[c("mini", "maxi")]
    }
    expect_identical(wrapped, raw, label = paste("case", i))
  }
  # A continuous design with a single combination warns that its AVE test
  # cannot reject, and still returns the simulation's result.
  expect_warning(rejection_ave_continuous(trial2x2x2, critical = 0, nsim = 20), "single combination")
})

test_that("the chunked null distribution behind the progress bar equals one call", {
  set.seed(7)
  whole <- simulate_null_binary(prob3, n3, nsim = 250)
  set.seed(7)
  sizes <- vantril:::check_sizes(n3, dim(prob3))[[1]]
  chunked <- vantril:::run_null("binary", prob3, sizes, 250L, chunk = 37L)
  expect_identical(chunked$raw, whole[c("mini", "maxi")])
  expect_identical(chunked$seed, whole$seed)
})

test_that("wrappers that seed from the clock give the direct call's result for that second", {
  s2 <- frame_cells(scores3x3, c("A", "B"), "score")
  c2 <- frame_cells(scores3x3, c("A", "B"), "score", centre = TRUE)
  s3 <- frame_cells(trial2x2x2, c("A", "B", "C"), "response")
  p2 <- alternative3x3$prob
  cases <- list(
    list(quote(rejection_max_binary(p2, 25, critical = crit2, nsim = 300)$raw[[1]]),
         quote(direct("binomial2", matrix(25L, 3, 3), p2, crit2, c(300L, 2L, 2L), 9))),
    list(quote(rejection_max_binary(prob3, n3, critical = crit3, nsim = 950, precision = 0.02)$raw[[1]]),
         quote(direct("binomial3", flat(n3), flat(prob3), flat(crit3), c(950L, 1L, 2L, 2L), 0.02))),
    list(quote(rejection_max_continuous(scores3x3, critical = crit2, nsim = 200)$raw[[1]]),
         quote(direct("student2", s2$data, s2$n, crit2, c(200L, 2L, 2L), 9))),
    list(quote(rejection_max_continuous(trial2x2x2, critical = 1.7, nsim = 200)$raw[[1]]),
         quote(direct("student3", s3$data, flat(s3$n), 1.7, c(200L, 1L, 1L, 1L), 9))),
    list(quote(simulate_null_continuous(scores3x3, nsim = 200)[c("mini", "maxi")]),
         quote(direct("kritstudent2", c2$data, flat(c2$n), c(200L, 2L, 2L)))),
    list(quote(simulate_null_continuous(scores3x3, nsim = 200, center = FALSE)[c("mini", "maxi")]),
         quote(direct("kritstudent2", s2$data, flat(s2$n), c(200L, 2L, 2L)))),
    list(quote(simulate_null_continuous(trial2x2x2, nsim = 200, center = FALSE)[c("mini", "maxi")]),
         quote(direct("kritstudent3", s3$data, flat(s3$n), c(200L, 1L, 1L, 1L))))
  )
  for (i in seq_along(cases)) {
    wrapped <- eval(bquote(run_c_clock(.(cases[[i]][[1]]))))
    raw <- eval(bquote(run_c(wrapped$seed, .(cases[[i]][[2]]))))
    expect_identical(wrapped$result, raw$result, label = paste("case", i))
  }
})

test_that("designs, data and critical values reach the flat layouts in the right order", {
  x3 <- array(seq_len(24), c(2, 3, 4))
  pos <- function(i, j, k) k + 4 * (j + 3 * i) + 1  # full-layout position, levels from 0
  expect_identical(vantril:::full_layout(x3)[c(pos(0, 0, 0), pos(1, 0, 2), pos(0, 2, 3), pos(1, 2, 3))],
                   x3[cbind(c(1, 2, 1, 2), c(1, 1, 3, 3), c(1, 3, 4, 4))])
  expect_identical(vantril:::full_layout(matrix(1:6, 2)), c(1L, 3L, 5L, 2L, 4L, 6L))
  expect_identical(from_full_layout(vantril:::full_layout(x3), dim(x3)), x3)

  # Data frames with factor columns, and list matrices of cells, give the
  # same cells as numeric level columns.
  as_factors <- transform(scores3x3, A = factor(A), B = factor(B, levels = 0:2, labels = c("none", "low", "high")))
  cells <- vantril:::check_data(scores3x3)
  expect_identical(vantril:::check_data(as_factors)$cells, cells$cells)
  listed <- array(split(scores3x3$score, scores3x3[c("A", "B")]), c(3, 3))
  expect_identical(vantril:::check_data(listed)$cells, cells$cells)
  swapped <- vantril:::check_data(scores3x3[c(2, 1, 3)])
  expect_identical(swapped$names, c("B", "A"))
  expect_identical(swapped$cells, t(cells$cells))

  # Labels: factor() sorts them, so "hi" becomes level 0 unless an ordered
  # factor or `levels` says otherwise; the result shows the order taken.
  dose <- c("pl", "lo", "hi")[scores3x3$A + 1]
  sorted <- vantril:::check_data(transform(scores3x3, A = factor(dose)))
  expect_identical(sorted$labels, list(A = c("hi", "lo", "pl"), B = NULL))
  expect_identical(sorted$cells, cells$cells[3:1, ])
  in_order <- list(vantril:::check_data(transform(scores3x3, A = ordered(dose, c("pl", "lo", "hi")))),
                   vantril:::check_data(transform(scores3x3, A = dose), levels = list(A = c("pl", "lo", "hi"))))
  for (obs in in_order) {
    expect_identical(obs$cells, cells$cells)
    expect_identical(obs$labels$A, c("pl", "lo", "hi"))
  }
  expect_null(cells$labels)
  set.seed(5)
  expect_output(print(rejection_ave_continuous(transform(scores3x3, A = factor(dose)), 1.645, nsim = 20)),
                "Factor levels taken as 0, 1, ...: A = hi, lo, pl")

  # Each combination's critical value and count sit in its own table row.
  pw <- rejection_max_binary(prob3, n3, critical = crit3, nsim = 50)
  t <- pw$table
  expect_identical(t$critical, crit3[cbind(t$A, t$B, t$C)])
  expect_identical(t$count, as.double(pw$raw[[1]]$count))
  expect_identical(nrow(t), 4L)
})

test_that("bad arguments stop with a message that names them", {
  p <- design3x3$prob
  null2 <- simulate_null_binary(p, 10, nsim = 20)
  set.seed(1)
  null3 <- simulate_null_binary(prob3, 10, nsim = 20)
  one_cell <- scores3x3[-(2:12), ]
  cases <- list(
    "`prob` must be a matrix" = quote(simulate_null_binary(c(0.1, 0.2), 10)),
    "`prob` must be a matrix" = quote(rejection_max_binary(as.data.frame(p), 10, 2)),
    "levels 0 and 1 of every factor" = quote(simulate_null_binary(p[1, , drop = FALSE], 10)),
    "`prob` must be numeric" = quote(simulate_null_binary(matrix("a", 2, 2), 10)),
    "prob\\[2, 3\\] is 1.2" = quote(simulate_null_binary(replace(p, 8, 1.2), 10)),
    "prob\\[1, 1\\] is NA" = quote(rejection_ave_binary(replace(p, 1, NA), 10, 2)),
    "`n` must hold whole numbers of 0 or more; the cell \\[1, 2\\] is -1" =
      quote(simulate_null_binary(p, replace(design3x3$n, 4, -1L))),
    "`n` must hold whole numbers of 0 or more; element 2 is 2.5" = quote(rejection_ave_binary(p, c(10, 2.5), 2)),
    "`n` must have the dimensions of `prob` \\(3 x 3\\), not 2 x 2" = quote(simulate_null_binary(p, matrix(5, 2, 2))),
    "`n\\[\\[2\\]\\]` must hold" = quote(rejection_max_binary(p, list(10, "a"), 2)),
    "`n` must describe one design" = quote(simulate_null_binary(p, c(10, 20))),
    "`nsim` must be a whole number of simulation runs from 1 to 2147483647" = quote(simulate_null_binary(p, 10, nsim = 0)),
    "`nsim` must be a whole number of simulation runs from 1 to 2147483647" = quote(rejection_ave_binary(p, 10, 2, nsim = 10.5)),
    "`nsim` must be a whole number of simulation runs from 1 to 2147483647" = quote(rejection_max_binary(p, 10, 2, nsim = NA)),
    "`precision` must be NULL" = quote(rejection_max_binary(p, 10, 2, nsim = 1000, precision = 0)),
    "`precision` must be NULL" = quote(rejection_ave_binary(p, 10, 2, nsim = 1000, precision = 1)),
    "`precision` of 1e-06 would need more runs" =
      quote(rejection_ave_binary(p, 10, 2, nsim = 1000, precision = 1e-6)),
    "`nsim` must be at least 900" = quote(rejection_max_binary(p, 10, 2, nsim = 500, precision = 0.01)),
    "`critical` must hold one value per combination: .* dimensions 2 x 2" =
      quote(rejection_max_binary(p, 10, c(2, 3))),
    "`critical` must hold numbers" = quote(rejection_max_binary(p, 10, NA_real_)),
    "`critical\\[\\[2\\]\\]` must hold numbers" = quote(rejection_max_binary(p, c(10, 20), list(2, "x"))),
    "list of 2, one per design; it is a list of 3" = quote(rejection_max_binary(p, c(10, 20), list(1, 2, 3))),
    "list of 2, one per design; it is a list of 1" = quote(rejection_max_binary(p, c(10, 20), list(2))),
    "null distribution of the same design" = quote(rejection_max_binary(p, 10, null3)),
    "`alpha` must be one level strictly between 0 and 1" = quote(rejection_max_binary(p, 10, null2, alpha = 1)),
    # the level is checked also when `critical` is a number
    "`alpha` must be one level .*, not \"foo\"" = quote(rejection_max_binary(p, 10, 2, alpha = "foo")),
    "`alpha` must be one level .*, not c\\(0.05, 0.5\\)" = quote(rejection_max_binary(p, 10, 2, alpha = c(0.05, 0.5))),
    "`alpha` must be one level" = quote(rejection_max_continuous(scores3x3, 2, alpha = NA)),
    "`alpha` must be a level strictly between 0 and 1" = quote(critical_value(null2, alpha = 0)),
    "`x` must be a null distribution" = quote(critical_value(list(maxi = 1:3))),
    "`critical` must be a single number .* or 2 numbers" = quote(rejection_ave_binary(p, c(10, 20), 1:3)),
    "`critical` must be a single number" = quote(rejection_ave_continuous(scores3x3, matrix(1, 2, 2))),
    "`progress` must be TRUE or FALSE" = quote(simulate_null_binary(p, 10, progress = "yes")),
    "`center` must be TRUE or FALSE" = quote(simulate_null_continuous(scores3x3, center = NA)),
    "`response` must name a column" = quote(simulate_null_continuous(scores3x3, response = "y")),
    "one column per factor \\(two or three\\)" = quote(simulate_null_continuous(scores3x3["score"])),
    "column `A` of `data` must give factor levels as whole numbers of 0 or more" =
      quote(rejection_ave_continuous(transform(scores3x3, A = A - 0.5), 1)),
    "column `score` of `data` must give factor levels .*; `response` was not given, so the last column, `B`, was taken" =
      quote(simulate_null_continuous(scores3x3[c(3, 1, 2)])),
    "column `A` of `data` has the value \"hi\", which `levels\\$A` does not list" =
      quote(simulate_null_continuous(transform(scores3x3, A = c("pl", "lo", "hi")[A + 1]),
                                     levels = list(A = c("pl", "lo")))),
    "`levels` must be a list named by factor columns of `data` \\(`A`, `B`\\)" =
      quote(rejection_max_continuous(scores3x3, 2, levels = list(score = 1:2))),
    "`levels\\$B` must list the distinct levels of `B`" =
      quote(rejection_ave_continuous(scores3x3, 2, levels = list(B = c(0, 1, 1)))),
    "`levels` applies to a data frame `data` only" =
      quote(simulate_null_continuous(array(split(scores3x3$score, scores3x3[1:2]), c(3, 3)), levels = list())),
    "response column `score` of `data` must be numeric" =
      quote(simulate_null_continuous(transform(scores3x3, score = as.character(score)))),
    "at least two observations in every cell; the cell at levels \\(0, 0\\) has 1" =
      quote(rejection_max_continuous(one_cell, 2)),
    "at least two observations in every cell; the cell at levels \\(2, 1\\) has 0" =
      quote(simulate_null_continuous(scores3x3[!(scores3x3$A == 2 & scores3x3$B == 1), ])),
    "finite observed values; the cell at levels \\(0, 0\\)" =
      quote(simulate_null_continuous(replace(scores3x3, cbind(1, 3), NA))),
    "`data` must be a data frame with one row per observation" = quote(simulate_null_continuous(1:10)),
    "data\\[2, 1\\] is not numeric" = quote(simulate_null_continuous(matrix(list(1:3, "a", 1:3, 1:3), 2)))
  )
  for (i in seq_along(cases)) {
    expect_error(eval(cases[[i]]), names(cases)[i], label = deparse(cases[[i]])[1])
  }
  # A three-factor binary design whose every combination is left out of the
  # null distribution says so.
  none <- array(0.3, c(2, 2, 2)); none[2, 2, 1] <- 0.1
  expect_warning(simulate_null_binary(none, 10, nsim = 5), "no combination of `prob`")
})

test_that("result objects print, summarise, format and plot", {
  set.seed(11)
  null <- simulate_null_binary(design3x3$prob, design3x3$n, nsim = 400)
  curve <- rejection_ave_binary(alternative3x3$prob, c(10, 30), critical = c(1.5, 1.6), nsim = 200)
  unequal <- matrix(20:28, 3)
  per_combination <- rejection_max_binary(alternative3x3$prob, list(unequal, 10), critical = crit2, nsim = 100)
  common <- rejection_max_binary(alternative3x3$prob, 30, critical = null, nsim = 100)

  expect_output(print(null), "alpha 0.05: ")
  expect_output(print(summary(null)), "Quantiles of the largest")
  expect_identical(critical_value(null, 0.05), quantile(null$maxi, 0.95, names = FALSE))
  expect_output(print(curve), "0\\.[0-9]{3} \\(SE 0\\.[0-9]{3}, 95% CI 0\\.[0-9]{3} to 0\\.[0-9]{3}\\)")
  expect_output(print(summary(per_combination)), "patients in total")
  expect_output(print(common), "patients per cell")
  # One critical value for all combinations: one row per design in print().
  expect_identical(nrow(vantril:::shown_rows(common)), 1L)
  expect_identical(nrow(vantril:::shown_rows(per_combination)), 8L)
  expect_identical(common$table$critical, rep(critical_value(null, 0.05), 4))
  expect_length(format(curve), 2L)

  # Standard error and the exact interval, also at the ends.
  ci <- vantril:::binomial_interval(c(0, 25, 100), 100)
  expect_equal(c(ci$lower[1], ci$upper[3]), c(0, 1))
  expect_equal(ci$lower[2], binom.test(25, 100)$conf.int[1])
  expect_equal(ci$upper[2], binom.test(25, 100)$conf.int[2])
  expect_equal(curve$table$se, sqrt(curve$table$proportion * (1 - curve$table$proportion) / 200))

  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (x in list(null, curve, per_combination, common)) expect_invisible(plot(x))
  expect_invisible(plot(null, which = "maxi", alpha = 0.01))
})

test_that("compared cells without spread are named in a warning, and markers stay out of summaries", {
  # Binary cells with one patient: every comparison has a standard error of 0.
  set.seed(3)
  expect_warning(one <- simulate_null_binary(design3x3$prob, 1, nsim = 200),
                 "cells at levels \\(1, 1\\), \\(0, 1\\), .* have fewer than two patients")
  s <- summary(one)
  expect_false(any(s$quantiles %in% c(-100000, 8000)))
  expect_identical(s$markers, c(maxi = sum(one$maxi == -100000), mini = sum(one$mini == 8000)))
  expect_gt(s$markers[["maxi"]], 0L)
  expect_output(print(s), "maxi in [0-9]+ runs, mini in [0-9]+; such runs do not reject")
  expect_warning(rejection_max_binary(design3x3$prob, c(10, 1), critical = 2, nsim = 20), "in design 2 have fewer",
                 class = "vantril_warning_no_spread")

  # Continuous cells whose values are all equal: a pair of them is named;
  # a single one, compared only with cells that have spread, is harmless.
  flat_cell <- function(data, a, b, value) {
    data$score[data$A == a & data$B == b] <- value
    data
  }
  pair <- flat_cell(flat_cell(scores3x3, 1, 1, 5), 0, 1, 3)
  expect_warning(uncentred <- simulate_null_continuous(pair, nsim = 50, center = FALSE),
                 "cells at levels \\(1, 1\\), \\(0, 1\\) have no spread")
  expect_true(all(uncentred$maxi == Inf))
  expect_warning(rejection_ave_continuous(pair, 1.645, nsim = 20), "\\(1, 1\\), \\(0, 1\\) have no spread")
  expect_no_warning(simulate_null_continuous(flat_cell(scores3x3, 1, 1, 5), nsim = 20))

  # No statistic in any run: print() shows no marker as a critical value.
  constant <- transform(scores3x3, score = 1)
  expect_warning(empty <- simulate_null_continuous(constant, nsim = 20), "no spread")
  expect_output(print(empty), "alpha 0.05: none \\(a run without statistic\\)")
})

test_that("the null-distribution plot marks the critical value on maxi only", {
  set.seed(12)
  null <- simulate_null_binary(design3x3$prob, 10, nsim = 200)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  grDevices::dev.control("enable")
  drawn <- function(which) {
    plot(null, which = which)
    vapply(grDevices::recordPlot()[[1]], function(e) e[[2]][[1]]$name, "")
  }
  expect_true("C_abline" %in% drawn("maxi"))
  expect_false("C_abline" %in% drawn("mini"))
})
