# Designs with cells not studied (no patients): the layout rules, and every
# value computed over the studied combinations only, checked against plain-R
# computations of the same studied cells.

# The 3 x 3 binary design of the examples without its highest combination 2:2.
without_top <- function(n = 30, prob = alternative3x3$prob) {
  size <- matrix(n, 3, 3)
  size[3, 3] <- 0
  prob[3, 3] <- NA
  binary_design(prob, n = size)
}

test_that("a cell with no patients is not studied, and the layout rules name the cells", {
  p <- alternative3x3$prob
  sized <- function(cells, value = 0) {
    n <- matrix(30, 3, 3)
    n[cells] <- value
    n
  }
  design <- binary_design(p, n = sized(9))
  expect_identical(design$grid$combination_names, c("1:1", "1:2", "2:1"))
  expect_false(design$grid$used[9])
  # the placebo cell may be left out as well, and a left-out cell may hold NA
  p_na <- p
  p_na[c(1, 9)] <- NA
  expect_identical(binary_design(p_na, n = sized(c(1, 9)))$grid$combination_names, c("1:1", "1:2", "2:1"))
  # a component left out with its combinations
  expect_identical(binary_design(p, n = sized(c(3, 6, 9)))$grid$combination_names, c("1:1", "1:2"))

  cases <- list(
    list(n = sized(3), cells = c("2:1", "2:0")),          # component 2:0 of studied 2:1
    list(n = sized(c(5, 6, 8, 9)), cells = NULL),         # no combination studied
    list(n = sized(4, 1), cells = "0:1", normal = TRUE))  # one patient in a compared normal cell
  for (case in cases) {
    err <- if (isTRUE(case$normal)) {
      tryCatch(continuous_design(matrix(0, 3, 3), 1, case$n), vantril_error = identity)
    } else {
      tryCatch(binary_design(p, n = case$n), vantril_error = identity)
    }
    expect_s3_class(err, "vantril_error_argument")
    expect_identical(err$arg, "n")
    if (!is.null(case$cells)) expect_identical(err$cell, case$cells)
  }
  expect_error(binary_design(p, n = sized(3)), "the cell 2:1 \\(A = 2, B = 1\\).*component, the cell 2:0")
  expect_error(binary_design(p, n = sized(c(5, 6, 8, 9))), "at least one combination must be studied")
  # a studied cell still needs its values
  p_na <- p
  p_na[5] <- NA
  expect_error(binary_design(p_na, n = sized(9)), "prob\\[2, 2\\] is NA", class = "vantril_error_argument")
})

# ---------------------------------------------- exact binary values ---

# The score statistic of x responders of n against y of m.
plain_score <- function(x, n, y, m) {
  q <- (x + y) / (n + m)
  v <- q * (1 - q) * (1 / n + 1 / m)
  ifelse(v > 0, (x / n - y / m) / sqrt(pmax(v, 1e-300)), 0)
}

# The binding patterns of the 3 x 3 without 2:2 (combination -> component),
# all eight realisable: each component pair is joined by one combination
# only, so the graph of a pattern has no cycle.
top_patterns <- expand.grid(`1:1` = c("1:0", "0:1"), `1:2` = c("1:0", "0:2"), `2:1` = c("2:0", "0:1"),
                            stringsAsFactors = FALSE)

# The law of one group's sum of restricted statistics (members bound to one
# component), every cell of n patients at the rate p: values and
# probabilities, by enumeration of the counts.
group_sum_law <- function(members, n, p) {
  counts <- as.matrix(expand.grid(rep(list(0:n), members + 1L)))
  prob <- apply(matrix(stats::dbinom(counts, n, p), nrow(counts)), 1L, prod)
  sums <- rowSums(matrix(plain_score(counts[, -1L, drop = FALSE], n, counts[, 1L], n), nrow(counts)))
  law <- tapply(prob, round(sums, 9), sum)
  list(value = as.numeric(names(law)), prob = as.numeric(law))
}

# The largest rejection probability of MAX > c (statistic "max") or AVE > c
# over the patterns and a grid of each group's rate: restricted statistics
# whose groups are independent, by plain enumeration.
plain_level <- function(n, critical, test, rates) {
  levels <- apply(top_patterns, 1L, function(b) {
    groups <- as.vector(table(b))
    if (test == "max") {
      # P(every member's statistic <= c) at the group's rate, its infimum
      # over the rates
      no_rejection <- vapply(groups, function(m) {
        min(vapply(rates, function(p) {
          inner <- vapply(0:n, function(k) sum(stats::dbinom(0:n, n, p) * (plain_score(0:n, n, k, n) <= critical + 1e-9)),
                          numeric(1))
          sum(stats::dbinom(0:n, n, p) * inner^m)
        }, numeric(1)))
      }, numeric(1))
      return(1 - prod(no_rejection))
    }
    laws <- lapply(groups, function(m) lapply(rates, function(p) group_sum_law(m, n, p)))
    grid <- as.matrix(expand.grid(rep(list(seq_along(rates)), length(groups))))
    max(apply(grid, 1L, function(r) {
      total <- Reduce(function(a, b) {
        list(value = as.vector(outer(a$value, b$value, `+`)), prob = as.vector(outer(a$prob, b$prob)))
      }, Map(function(l, i) l[[i]], laws, r))
      sum(total$prob[total$value > 3 * critical + 1e-9])
    }))
  })
  max(levels)
}

test_that("the exact binary values of a 3 x 3 without 2:2 are those of its three studied combinations", {
  n <- 4
  design <- without_top(n)
  critical <- critical_values(design)
  level <- null_level(design, critical = critical, nsim = 0)$table
  fine <- seq(0, 1, by = 0.001)
  coarse <- seq(0.05, 0.95, by = 0.05)
  for (id in c("max", "ave")) {
    plain <- plain_level(n, critical[[id]], id, if (id == "max") fine else coarse)
    # the exact value bounds the supremum over every rate from above, which
    # the plain grid of rates approaches from below
    expect_gte(level$finite[level$test == toupper(id)], plain - 1e-9)
    expect_lte(level$finite[level$test == toupper(id)], plain + if (id == "max") 1e-3 else 0.01)
    expect_lte(plain, 0.05 + 1e-9)
  }
  # the MAX value is the smallest attainable one that holds the level: the
  # next attainable value below it does not
  z <- plain_score(rep(0:n, n + 1), n, rep(0:n, each = n + 1), n)
  at <- max(z[z <= critical[["max"]] + 1e-9])
  below <- max(z[z < at - 1e-9])
  expect_gt(plain_level(n, below, "max", fine), 0.05)
})

test_that("the normal-limit values of a 3 x 3 without 2:2 follow from its three combinations", {
  limit <- critical_values(without_top(30), null = "limit")
  # the finest pattern puts each combination alone: three independent z;
  # the coarsest binds two of them to one component (correlation 1/2)
  expect_equal(limit[["max"]], stats::qnorm(0.95^(1 / 3)), tolerance = 1e-6)
  expect_equal(limit[["ave"]], stats::qnorm(0.95) * sqrt(3 + 2 * 0.5) / 3, tolerance = 1e-6)
})

test_that("simulated power of an incomplete design agrees with a plain simulation of its studied cells", {
  design <- without_top(30)
  critical <- c(max = 2.2, ave = 1.2)
  set.seed(11)
  power <- trial_power(design, critical = critical, nsim = 4000, adjust = "single-step")
  expect_identical(colnames(power$combination), c("1:1", "1:2", "2:1"))
  expect_identical(power$total, 240)
  runs <- 20000
  set.seed(12)
  x <- matrix(stats::rbinom(runs * 9, 30, replace(as.vector(design$prob), 9, 0)), runs, 9, byrow = TRUE)
  of <- list(c(5, 2, 4), c(8, 2, 7), c(6, 3, 4))  # 1:1, 1:2, 2:1 with their components
  t <- sapply(of, function(cells) pmin(plain_score(x[, cells[1]], 30, x[, cells[2]], 30),
                                       plain_score(x[, cells[1]], 30, x[, cells[3]], 30)))
  plain <- c(max = mean(apply(t, 1, max) > 2.2), ave = mean(rowMeans(t) > 1.2), colMeans(t > 2.2))
  mine <- c(max = power$max, ave = power$ave, power$combination[1, ])
  se <- sqrt(plain * (1 - plain) * (1 / 4000 + 1 / runs))
  expect_true(all(abs(mine - plain) < 4 * se))
})

test_that("the analysis of counts with cells of no patients agrees with the same cells as patient rows", {
  n <- matrix(30, 3, 3)
  n[3, 3] <- 0
  s <- matrix(c(6, 9, 12, 9, 15, 16, 12, 17, NA), 3)
  counts <- test_trial(successes = s, n = n)
  rows <- do.call(rbind, lapply(which(n > 0), function(i) {
    data.frame(A = (i - 1) %% 3, B = (i - 1) %/% 3, y = rep(c(1, 0), c(s[i], n[i] - s[i])))
  }))
  patients <- test_trial(y ~ A + B, data = rows)
  for (field in c("statistic", "max", "ave", "p_max", "p_ave", "p_adjusted", "critical")) {
    expect_equal(patients[[field]], counts[[field]], info = field)
  }
  expect_identical(names(counts$statistic), c("1:1", "1:2", "2:1"))
  expect_equal(confint(patients), confint(counts))
  expect_identical(tidy(counts)$term, c("1:1", "1:2", "2:1"))
  expect_identical(glance(counts)$combinations, 3L)
  expect_false(anyNA(tidy(counts)$p.value))
  # a studied combination needs its components in the data too
  lacking <- rows[!(rows$A == 2 & rows$B == 0), ]
  expect_error(test_trial(y ~ A + B, data = lacking), "the cell 2:1 .*component, the cell 2:0",
               class = "vantril_error_argument")
})

test_that("a 2 x 2 x 2 without its placebo gives the values it gives with it", {
  prob <- array(c(0.2, 0.3, 0.3, 0.4, 0.3, 0.4, 0.4, 0.6), c(2, 2, 2))
  with <- binary_design(prob, n = 15)
  n <- array(15, c(2, 2, 2))
  n[1] <- 0
  prob[1] <- NA
  without <- binary_design(prob, n = n)
  expect_identical(unclass(critical_values(without))[1:2], unclass(critical_values(with))[1:2])
  set.seed(5)
  a <- trial_power(with, nsim = 500)
  set.seed(5)
  b <- trial_power(without, nsim = 500)
  expect_identical(b$max, a$max)
  expect_identical(b$combination, a$combination)
  s <- array(c(3, 4, 5, 6, 5, 6, 7, 12), c(2, 2, 2))
  full <- test_trial(successes = s, n = array(15, c(2, 2, 2)))
  s[1] <- NA
  left <- test_trial(successes = s, n = n)
  expect_equal(left$p_adjusted, full$p_adjusted)
  expect_equal(left$p_ave, full$p_ave)
})

test_that("continuous designs and their analyses run over the studied combinations", {
  n <- matrix(20, 3, 3)
  n[3, 3] <- 0
  mean <- matrix(c(0, 1, 1, 1, 2, 2, 1, 2, NA), 3)
  design <- continuous_design(mean, sd = 1, n = n)
  expect_identical(design$grid$combination_names, c("1:1", "1:2", "2:1"))
  expect_identical(null_design(design)$mean[2, 2], 1)
  set.seed(3)
  trials <- simulate_trials(design, nsim = 200)
  expect_identical(colnames(trials$statistic), c("1:1", "1:2", "2:1"))
  expect_false(anyNA(trials$statistic))
  set.seed(4)
  rows <- do.call(rbind, lapply(which(n > 0), function(i) {
    data.frame(A = (i - 1) %% 3, B = (i - 1) %/% 3, y = stats::rnorm(n[i], mean[i]))
  }))
  pilot <- continuous_design(data = rows)
  expect_equal(as.vector(pilot$n), as.vector(n))
  for (variance in c("plug-in", "pooled")) {
    fit <- without_near_alpha(test_trial(y ~ A + B, data = rows, variance = variance, nsim = 200))
    expect_identical(names(fit$statistic), c("1:1", "1:2", "2:1"), info = variance)
    expect_false(anyNA(c(fit$p_max, fit$p_ave, fit$p_adjusted)), info = variance)
  }
})

test_that("sizes keep the cells not studied at 0", {
  design <- without_top(30)
  set.seed(6)
  power <- trial_power(design, n = c(10, 20), critical = c(max = 2.2, ave = 1.2), nsim = 50)
  expect_identical(power$total, c(80, 160))
  allocation <- matrix(1, 3, 3)
  allocation[3, 3] <- 0
  allocation[2, 2] <- 2
  set.seed(6)
  twice <- trial_power(design, n = 10, allocation = allocation, critical = c(max = 2.2, ave = 1.2), nsim = 50)
  expect_identical(twice$total, 90)
  allocation[3, 3] <- 1
  expect_error(trial_power(design, n = 10, allocation = allocation, nsim = 50),
               "allocation\\[3, 3\\].*does not study the cell", class = "vantril_error_argument")
  expect_error(trial_sample_size(design, power = 0.8, combination = "2:2", nsim = 20),
               "\"2:2\", which is no combination of this trial \\(the design does not study it\\)",
               class = "vantril_error_argument")
  # null runs of the full grid are not those of its studied combinations
  full <- simulate_trials(null_design(binary_design(alternative3x3$prob, n = 30)), nsim = 20)
  expect_error(trial_power(design, critical = full, nsim = 20), "studies the combinations `design` studies",
               class = "vantril_error_argument")
})

test_that("prints show a cell not studied as - and say how many combinations are studied", {
  lines <- format(without_top(30))
  expect_match(lines[1L], "3 x 3 \\(A = 0..2, B = 0..2\\) with 3 of 4 combinations studied")
  expect_match(lines, "^  2 0.4 0.55 +-$", all = FALSE)
  expect_match(lines, "^  2 30 30  -$", all = FALSE)
  counts <- test_trial(successes = matrix(c(6, 9, 12, 9, 15, 16, 12, 17, NA), 3),
                       n = matrix(c(30, 30, 30, 30, 30, 30, 30, 30, 0), 3))
  expect_identical(format(counts)[1:2], c("Analysis of a binary trial, 3 x 3 (A = 0..2, B = 0..2), 240 patients",
                                          "3 of 4 combinations studied; a cell without patients is not studied."))
})
