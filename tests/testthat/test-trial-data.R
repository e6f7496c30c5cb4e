# Patient data as trials record it, read by test_trial() and
# continuous_design(): columns named by a formula or `response`, levels by
# value or in a given order, missing values by `na.action`, empty cells.

labels3 <- c("none", "low", "high")
extra <- transform(scores3x3, id = seq_along(score), sex = rep(0:1, 54))[c("id", "A", "sex", "B", "score")]
with_id <- scores3x3[c("A", "B")]
with_id$id <- seq_len(nrow(scores3x3))
with_id$score <- scores3x3$score
na_at <- function(row) replace(scores3x3, cbind(row, 3), NA)  # row 1: placebo cell; row 13: cell 0:1
duplicated_names <- setNames(cbind(scores3x3[1:2], scores3x3[1], scores3x3[3]), c("A", "B", "A", "y"))
cells <- array(split(scores3x3$score, scores3x3[c("A", "B")]), c(3, 3))
empty_placebo <- cells
empty_placebo[1] <- list(NULL)

analysed <- function(...) suppressMessages(without_near_alpha(test_trial(..., nsim = 20)))
reference <- analysed(scores3x3)

test_that("patient data in the forms trials record give the analysis of the plain data", {
  cases <- list(
    list(quote(analysed(score ~ A + B, data = extra)), NULL),
    list(quote(analysed(score ~ A + B, extra)), NULL),
    list(quote(analysed(score ~ A * B, data = extra)), NULL),
    list(quote(analysed(score ~ ., data = scores3x3)), NULL),
    list(quote(analysed(data = scores3x3[c(3, 1, 2)], response = "score")), NULL),
    list(quote(analysed(score ~ A + B, data = extra, response = "score")), NULL),
    list(quote(analysed(transform(scores3x3, A = ordered(labels3[A + 1], labels3)))), list(A = labels3, B = NULL)),
    list(quote(analysed(transform(scores3x3, A = labels3[A + 1]), levels = list(A = labels3))),
         list(A = labels3, B = NULL)),
    list(quote(analysed(transform(scores3x3, A = factor(labels3[A + 1])), levels = list(A = labels3))),
         list(A = labels3, B = NULL)),
    list(quote(analysed(transform(scores3x3, B = c(0, 10, 20)[B + 1]))), list(A = NULL, B = c("0", "10", "20"))),
    list(quote(analysed(transform(scores3x3, B = factor(c(0, 10, 20)[B + 1])))), list(A = NULL, B = c("0", "10", "20"))),
    list(quote(analysed(transform(scores3x3, A = A + 1), levels = list(A = 1:3))), list(A = c("1", "2", "3"), B = NULL)),
    list(quote(analysed(transform(scores3x3, A = A == 1 | A == 2, B = B)[scores3x3$A < 2, ])), "2 x 3"),
    # a missing value in the placebo cell, which enters no statistic
    list(quote(analysed(na_at(1))), NULL),
    list(quote(analysed(na_at(1), na.action = na.pass)), NULL),
    list(quote(analysed(cells)), NULL),
    list(quote(analysed(empty_placebo)), NULL),
    # the statistics do not depend on the unit of the response
    list(quote(analysed(transform(scores3x3, score = score * 1e150))), NULL),
    list(quote(analysed(transform(scores3x3, score = score * 1e-150))), NULL))
  for (case in cases) {
    label <- deparse(case[[1]])[1]
    result <- eval(case[[1]])
    if (identical(case[[2]], "2 x 3")) {
      expect_identical(dim(result$observed$n), c(2L, 3L), label = label)
      next
    }
    expect_equal(result$statistic, reference$statistic, label = label)
    expect_identical(result$names, c("A", "B"), label = label)
    expect_identical(result$labels, case[[2]], label = label)
  }
  expect_identical(analysed(empty_placebo)$observed$n[1, 1], 0L)
  expect_message(without_near_alpha(test_trial(na_at(1), nsim = 5)), "1 row of `data` with missing values \\(column `score`\\) left out")
  expect_message(without_near_alpha(test_trial(na_at(13), nsim = 5)), "1 row of `data` with missing values")
  expect_identical(analysed(na_at(13))$observed$n[1, 2], 11L)
  expect_message(without_near_alpha(test_trial(replace(cells, 2, list(c(NA, cells[[2]]))), nsim = 5)), "1 missing value left out of the cells")

  three <- transform(trial2x2x2, id = seq_along(response))[c("id", "C", "A", "B", "response")]
  expect_equal(analysed(response ~ A + B + C, three)$statistic, analysed(trial2x2x2)$statistic)

  # binary data with a covariate
  covariate <- transform(trial3x3, sex = rep(0:1, 135))
  set.seed(1)
  plain <- without_near_alpha(test_trial(trial3x3, nsim = 20))
  set.seed(1)
  expect_identical(without_near_alpha(test_trial(response ~ A + B, covariate, nsim = 20))$p_adjusted, plain$p_adjusted)

  # the pilot data of a resampled design are read the same way
  pilot <- continuous_design(data = scores3x3, n = 20)
  for (design in list(continuous_design(score ~ A + B, data = extra, n = 20),
                      continuous_design(score ~ A + B, extra, n = 20),
                      continuous_design(data = extra, formula = score ~ A + B, n = 20),
                      continuous_design(scores3x3, n = 20),
                      continuous_design(data = transform(scores3x3, A = labels3[A + 1]), levels = list(A = labels3),
                                        n = 20))) {
    expect_identical(design$pilot, pilot$pilot)
    expect_identical(design$n, pilot$n)
  }
  expect_identical(continuous_design(data = empty_placebo)$n[1, 1], 0L)
  expect_identical(continuous_design(data = transform(scores3x3, B = 10 * B))$labels, list(A = NULL, B = c("0", "10", "20")))
})

test_that("patient data that cannot be read as a trial stop with a message naming the column or the cell", {
  cases <- list(
    list(quote(test_trial(with_id)), "column `id` of `data` has 108 distinct values, more than the 50 levels .* formula"),
    list(quote(test_trial(extra)), "it has 4 other columns \\(`id`, `A`, `sex`, `B`\\); name the response and the factors with a formula"),
    list(quote(test_trial(transform(scores3x3, A = A + 1))),
         "column `A` of `data` has no level 0, the control: its levels are 1, 2, 3, so 1 would be the control; .*`levels = list\\(A = c\\(1, 2, 3\\)\\)`"),
    list(quote(test_trial(transform(scores3x3, A = A - 1))), "column `A` of `data` has levels below 0 \\(-1, 0, 1\\)"),
    list(quote(test_trial(transform(scores3x3, A = labels3[A + 1]))),
         "column `A` of `data` gives its levels as labels, not numbers: text, in alphabetical order \\(\"high\", \"low\", \"none\"\\), which would make \"high\" the control; give their order, the control first"),
    list(quote(continuous_design(data = transform(scores3x3, B = factor(labels3[B + 1])))),
         "column `B` of `data` gives its levels as labels"),
    list(quote(test_trial(replace(scores3x3, cbind(5, 1), 1e8))),
         "the cell 3:0 \\(A = 1e\\+08, B = 0\\) has 1"),
    list(quote(test_trial(scores3x3, levels = list(B = 0:59))), "`levels\\$B` has 60 levels, more than the 50"),
    list(quote(test_trial(duplicated_names)), "`data` has more than one column named `A`"),
    list(quote(simulate_null_continuous(duplicated_names)), "`data` has more than one column named `A`"),
    list(quote(test_trial(score ~ A + A, data = scores3x3)), "`formula` names `A` more than once"),
    list(quote(test_trial(score ~ A + C, data = scores3x3)), "`formula` names `C`, which `data` does not have"),
    list(quote(test_trial(score ~ log(A) + B, data = scores3x3)), "`formula` must name factor columns joined by `\\+`"),
    list(quote(test_trial(score ~ A, data = scores3x3)), "`formula` must name two or three factor columns"),
    list(quote(test_trial(~ A + B, data = scores3x3)), "`formula` must be a formula naming the response"),
    list(quote(test_trial(score ~ A + B, data = scores3x3, response = "A")), "`response` is \"A\" but `formula` names"),
    list(quote(test_trial(score ~ A + B, data = cells)), "`formula` applies to a data frame `data` only"),
    list(quote(continuous_design(score ~ A + B, n = 20)), "no `data` is given"),
    list(quote(test_trial(na_at(1), na.action = na.fail)),
         "`data` has missing values in 1 row \\(column `score`\\), and `na.action` is na.fail"),
    list(quote(test_trial(na_at(13), na.action = "na.fail")), "`na.action` is na.fail"),
    list(quote(test_trial(na_at(13), na.action = na.pass)),
         "finite observed values in every cell that enters a statistic .*; the cell 0:1 \\(A = 0, B = 1\\) has a missing"),
    list(quote(test_trial(scores3x3, na.action = "drop")), "`na.action` must be na.omit, na.exclude, na.fail or na.pass"),
    list(quote(test_trial(transform(scores3x3, A = ordered(labels3[A + 1], labels3))[scores3x3$A != 1 | scores3x3$B != 0, ])),
         "the cell 1:1 \\(A = low, B = 1\\) has 12 patients but its component, the cell 1:0 \\(A = low, B = 0\\), has none"),
    list(quote(test_trial(transform(scores3x3, score = score * 1e160))),
         "the cell 1:0 \\(A = 1, B = 0\\) of `data` holds values beyond what doubles can carry: its variance"),
    list(quote(continuous_design(data = transform(scores3x3, score = score * 1e160))), "beyond what doubles can carry"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("a factor with its levels set in their order is read in that order, the first the control", {
  ordered_labels <- c("none", "low", "high")
  in_order <- transform(scores3x3, A = factor(ordered_labels[A + 1], ordered_labels))
  result <- test_trial(score ~ A + B, data = in_order)
  expect_identical(result$labels$A, ordered_labels)
  expect_equal(result$statistic, test_trial(score ~ A + B, data = scores3x3)$statistic, ignore_attr = TRUE)
  expect_match(format(result), "Factor levels taken as 0, 1, ...: A = none, low, high", fixed = TRUE, all = FALSE)
  # alphabetical levels (R's default) still say nothing of the control
  expect_error(test_trial(score ~ A + B, data = transform(scores3x3, A = factor(ordered_labels[A + 1]))),
               "a factor whose levels are in alphabetical order \\(\"high\", \"low\", \"none\"\\)")
})
