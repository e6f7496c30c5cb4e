# Exact least-favourable values of binary trials at their own sizes, against
# enumeration of every outcome and against the published check values.

finite_null <- function(n, statistic) vantril:::binary_finite_null(n, statistic)
lf_value <- function(lf, id, alpha = 0.05) vantril:::lf_critical(lf, id, alpha)$value

# P(T > c) of one combination of nx patients against components of ny1 and
# ny2, the combination and its first component at rate p and the second at
# q, by enumeration of every outcome.
enumerated_level <- function(n, p, q, c, statistic) {
  z <- function(sx, nx, sy, ny) {
    mx <- sx / nx
    my <- sy / ny
    v <- if (statistic == "wald") mx * (1 - mx) / nx + my * (1 - my) / ny else {
      r <- (sx + sy) / (nx + ny)
      r * (1 - r) * (1 / nx + 1 / ny)
    }
    ifelse(v > 0, (mx - my) / sqrt(v), ifelse(mx > my, Inf, ifelse(mx < my, -Inf, 0)))
  }
  out <- expand.grid(sx = 0:n[2, 2], s1 = 0:n[2, 1], s2 = 0:n[1, 2])
  t <- pmin(z(out$sx, n[2, 2], out$s1, n[2, 1]), z(out$sx, n[2, 2], out$s2, n[1, 2]))
  w <- dbinom(out$sx, n[2, 2], p) * dbinom(out$s1, n[2, 1], p) * dbinom(out$s2, n[1, 2], q)
  sum(w[t > c])
}

test_that("binary MAX values of tiny designs are the enumerated supremum over the null", {
  cases <- list(c(3, 3, 3), c(4, 6, 5), c(6, 3, 6), c(2, 5, 5))  # combination, component A, component B
  for (statistic in c("score", "wald")) for (sizes in cases) {
    n <- matrix(c(1L, sizes[2], sizes[3], sizes[1]), 2)
    lf <- finite_null(n, statistic)
    critical <- lf_value(lf, "max", 0.1)
    rates <- seq(0.0005, 0.9995, by = 0.001)
    # the binding component at p, the other at 0: the null's worst, for
    # every rate of the grid and either binding component
    worst <- max(vapply(rates, function(p) {
      max(enumerated_level(n, p, 0, critical, statistic),
          enumerated_level(n[2:1, 2:1][c(2, 1), c(2, 1)], p, 0, critical, statistic))
    }, numeric(1)))
    name <- sprintf("%s %s", statistic, paste(sizes, collapse = "/"))
    level <- vantril:::lf_worst(lf, "max", critical)$level
    expect_lte(worst, level + 1e-9)
    expect_lte(level, 0.1 + 1e-12)
    # the next smaller value of the statistic would exceed the level
    below <- max(lf$candidates$threshold[lf$candidates$threshold < critical - 1e-8], -Inf)
    if (is.finite(below)) expect_gt(vantril:::lf_worst(lf, "max", below)$level, 0.1, label = name)
  }
})

test_that("binary MAX values agree with the check values of the trial model", {
  cases <- data.frame(shape = c("3x3", "3x3", "3x3", "3x3", "2x2x2", "2x2x2", "60/20", "60/20"),
                      n = c(15, 15, 30, 30, 15, 15, NA, NA),
                      statistic = c("score", "wald", "score", "wald", "score", "wald", "score", "wald"),
                      value = c(2.2361, 2.4495, 2.3251, 2.4375, 1.8257, 1.9365, 1.75, 2.59),
                      digits = c(4, 4, 4, 4, 4, 4, 2, 2))
  for (i in seq_len(nrow(cases))) {
    n <- switch(cases$shape[i], `3x3` = array(as.integer(cases$n[i]), c(3, 3)),
                `2x2x2` = array(as.integer(cases$n[i]), c(2, 2, 2)), `60/20` = matrix(c(1L, 20L, 20L, 60L), 2))
    value <- lf_value(finite_null(n, cases$statistic[i]), "max")
    # the model gives the grid value of its precision at or just above
    step <- 10^-cases$digits[i]
    expect_true(value <= cases$value[i] + step / 2 && value > cases$value[i] - step,
                label = paste(c(cases[i, 1:3], value), collapse = " "))
  }
})

test_that("finite-sample values hold the level where the limit values do not", {
  # 60 patients in the combination against 20 per component, the
  # combination and component A at 0.05, B at 0: the limit's 1.645 rejects
  # 21% with the Wald statistic
  n <- matrix(c(1L, 20L, 20L, 60L), 2)
  expect_equal(enumerated_level(n, 0.05, 0, qnorm(0.95), "wald"), 0.2091, tolerance = 1e-3)
  for (statistic in c("score", "wald")) {
    lf <- finite_null(n, statistic)
    expect_lte(enumerated_level(n, 0.05, 0, lf_value(lf, "max"), statistic), 0.05)
    expect_gt(vantril:::lf_worst(lf, "max", qnorm(0.95))$level, 0.1)
  }
})

test_that("the AVE value of one combination is its MAX value", {
  for (statistic in c("score", "wald")) {
    lf <- finite_null(matrix(c(1L, 8L, 10L, 12L), 2), statistic)
    expect_identical(lf_value(lf, "ave"), lf_value(lf, "max"))
  }
})

# The law of the score statistic of nx against ny patients at a common rate
# p, and of the sum of the statistics of two combinations against one
# component, by enumeration: list(value, p).
score_z <- function(sx, nx, sy, ny) {
  r <- (sx + sy) / (nx + ny)
  v <- r * (1 - r) * (1 / nx + 1 / ny)
  ifelse(v > 0, (sx / nx - sy / ny) / sqrt(v), 0)
}
single_law <- function(n, p) {
  g <- expand.grid(sx = 0:n, sy = 0:n)
  list(value = score_z(g$sx, n, g$sy, n), p = dbinom(g$sx, n, p) * dbinom(g$sy, n, p))
}
pair_law <- function(n, p) {
  g <- expand.grid(s1 = 0:n, s2 = 0:n, sy = 0:n)
  list(value = score_z(g$s1, n, g$sy, n) + score_z(g$s2, n, g$sy, n),
       p = dbinom(g$s1, n, p) * dbinom(g$s2, n, p) * dbinom(g$sy, n, p))
}
# The smallest value c the law takes with P(value > c) <= alpha.
law_quantile <- function(law, alpha) {
  v <- round(as.vector(law$value), 9)
  u <- sort(unique(v))
  above <- rev(cumsum(rev(tapply(as.vector(law$p), v, sum)[as.character(u)])))  # P(value >= u)
  above <- c(above[-1L], 0)  # P(value > u)
  u[which(above <= alpha)[1L]]
}

test_that("a group's bound over its common rate lies below its probability at every rate, far in the tail too", {
  # P(every member's statistic <= c) by dbinom at rates of a fine grid
  probability <- function(p, ny, nx, members, c) {
    inner <- vapply(0:ny, function(y) sum(dbinom(0:nx, nx, p)[score_z(0:nx, nx, y, ny) <= c + 1e-12]), 0)
    sum(dbinom(0:ny, ny, p) * inner^members)
  }
  cases <- data.frame(ny = c(30, 60, 120), nx = c(30, 40, 100), members = c(2, 3, 1), c = c(1.5, 4.5, 4))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    out <- .Call("vantril_binary_group_bound", as.integer(case$ny), rep(as.integer(case$nx), case$members), case$c,
                 "score", 1e-7, PACKAGE = "vantril")
    grid <- sin(seq(0, pi / 2, length.out = 401))^2
    least <- min(vapply(grid, probability, 0, ny = case$ny, nx = case$nx, members = case$members, c = case$c))
    expect_lte(out$bound, least + 1e-12)
    expect_gte(out$bound, least - 1e-6)
    expect_lte(out$bound, out$found)
  }
})

test_that("binary AVE values of a 2 x 3 lie at or just above a grid search of the supremum over rates", {
  # combinations 1:1 and 1:2: bound together to 1:0 (one rate), or each on
  # its own (two rates); AVE is half the sum of the restricted statistics
  n <- 8L
  alpha <- 0.1
  grouped <- max(vapply(seq(0.01, 0.99, by = 0.01), function(p) law_quantile(pair_law(n, p), alpha), 0)) / 2
  rates <- seq(0.02, 0.98, by = 0.04)
  laws <- lapply(rates, single_law, n = n)
  apart <- max(vapply(seq_along(rates), function(i) max(vapply(seq_len(i), function(j) {
    a <- laws[[i]]
    b <- laws[[j]]
    law_quantile(list(value = outer(a$value, b$value, `+`), p = outer(a$p, b$p)), alpha)
  }, 0)), 0)) / 2
  searched <- max(grouped, apart)
  value <- lf_value(finite_null(array(n, c(2, 3)), "score"), "ave", alpha)
  expect_gte(value, searched - 1e-9)
  expect_lte(value, searched + 0.02)
})

test_that("binary AVE values reach the exact supremum of independent computations", {
  # references: an exact computation (convolution of the group laws, a
  # search over the groups' rates), at level 0.05, to three digits
  unequal <- matrix(40L, 3, 3)
  unequal[1, ] <- unequal[, 1] <- 20L
  cases <- list(list(n = array(30L, c(3, 3)), value = 1.034), list(n = unequal, value = 1.088),
                list(n = array(40L, c(2, 3)), value = 1.529))
  for (case in cases) {
    lf <- finite_null(case$n, "score")
    value <- lf_value(lf, "ave")
    label <- paste(dim(case$n), collapse = "x")
    expect_gte(value, case$value - 5e-4)
    expect_lte(value, case$value + 0.02)
    # the level at the value holds, and a value clearly below does not
    expect_lte(vantril:::lf_worst(lf, "ave", value)$level, 0.05)
    expect_gt(vantril:::lf_worst(lf, "ave", value - 0.05)$level, 0.05)
    expect_false(isTRUE(vantril:::lf_critical(lf, "ave", 0.05)$unsettled), label = label)
  }
})

# The lattice law of a pair of combinations of n against one component of n
# at rate p (each statistic rounded up to the lattice `step`, those below
# -cap at -cap): its distribution function from the lowest point on.
pair_lattice_cdf <- function(n, p, step, cap) {
  law <- expand.grid(s1 = 0:n, s2 = 0:n, sy = 0:n)
  low <- ceiling(-cap / step)
  k <- function(s) pmax(ceiling(score_z(s, n, law$sy, n) / step), low)
  index <- k(law$s1) + k(law$s2) - 2 * low
  w <- dbinom(law$s1, n, p) * dbinom(law$s2, n, p) * dbinom(law$sy, n, p)
  points <- 2 * (ceiling(cap / step) - low) + 1
  cumsum(vapply(split(w, factor(index, levels = seq_len(points) - 1)), sum, 0))
}

test_that("the envelopes of a group's law over intervals of rates lie below the law at every rate inside", {
  step <- 0.05
  cap <- 9
  depth <- 6
  # the intervals of a tree, then rates inside each: its ends, its middle and two more
  tree <- .Call("vantril_binary_ave_envelopes", 12L, c(12L, 12L), "score", c(step, cap, depth), numeric(0),
                PACKAGE = "vantril")
  inside <- unlist(lapply(seq_along(tree$a), function(i) tree$a[i] + (tree$b[i] - tree$a[i]) * c(0, 0.2, 0.5, 0.7, 1)))
  out <- .Call("vantril_binary_ave_envelopes", 12L, c(12L, 12L), "score", c(step, cap, depth), inside,
               PACKAGE = "vantril")
  envelope <- matrix(out$envelope, out$size)
  law <- matrix(out$law, out$size)
  node <- rep(seq_along(out$a), each = 5)
  expect_true(all(law >= envelope[, node] - 1e-12))
  # the leaves (the narrowest intervals) are tight: their envelope is close to the law inside
  leaf <- out$b - out$a < (pi / 2) / 2^depth + 1e-12
  expect_lt(max((law - envelope[, node])[, leaf[node]]), 0.1)
  # the law itself, against enumeration of every outcome at three rates (a
  # statistic on a lattice point can round either way, hence the neighbours)
  for (k in c(1, 3, 4)) {
    theta <- inside[k * 5 + 3]
    exact <- pair_lattice_cdf(12L, sin(theta)^2, step, cap)
    mine <- law[, k * 5 + 3]
    expect_true(all(mine <= c(exact[-1], 1) + 1e-12))
    expect_true(all(mine >= c(0, exact[-length(exact)]) - 1e-7))
  }
})

test_that("large binary cells: AVE values settle near the limit, far below MAX, and move smoothly with the size", {
  limit <- critical_values(binary_design(matrix(0.3, 3, 3), n = 300), null = "limit")[["ave"]]
  values <- vapply(c(215, 225, 300), function(n) {
    lf <- finite_null(array(as.integer(n), c(3, 3)), "score")
    out <- vantril:::lf_critical(lf, "ave", 0.05)
    expect_false(isTRUE(out$unsettled))
    expect_lt(out$value, lf_value(lf, "max") - 1)
    out$value
  }, 0)
  expect_lt(max(abs(values - limit)), 0.05)
  expect_lt(max(values) - min(values), 0.01)
})

test_that("a 3 x 3 trial at its worst rates rejects at most alpha with the finite-sample values", {
  n <- array(15L, c(3, 3))
  lf <- finite_null(n, "score")
  critical <- c(max = lf_value(lf, "max"), ave = lf_value(lf, "ave"))
  # the pattern {2, 2}: every combination (i, j) bound to (0, j) at the rate
  # where that group's probability is least, (1, 0) and (2, 0) at 0; there
  # the restricted statistics are the min statistics, so the bound of the
  # pattern is attained
  group <- .Call("vantril_binary_group_bound", 15L, c(15L, 15L), critical[["max"]], "score", 1e-7,
                 PACKAGE = "vantril")
  prob <- matrix(0, 3, 3)
  prob[, 2:3] <- group$rate
  set.seed(3)
  runs <- simulate_trials(binary_design(prob, 15), nsim = 20000)
  se <- sqrt(0.05 * 0.95 / 20000)
  for (id in c("max", "ave")) expect_lte(mean(runs[[id]] > critical[[id]]), 0.05 + 2 * se, label = id)
  expect_lt(abs(mean(runs$max > critical[["max"]]) - (1 - group$found^2)), 4 * se)
})

test_that("p-values and critical values decide alike, and p-values are never 0", {
  lf <- finite_null(array(10L, c(3, 3)), "wald")
  critical <- lf_value(lf, "max")
  values <- lf$candidates$value
  at <- values[abs(values - critical) < 1]
  p <- vapply(at, function(t) vantril:::lf_p_value(lf, "max", t)$value, numeric(1))
  expect_identical(p <= 0.05, at > critical)
  expect_gt(vantril:::lf_p_value(lf, "max", Inf)$value, 0)
  expect_equal(vantril:::lf_p_value(lf, "max", -Inf)$value, 1)
})

test_that("AVE p-values decide as the critical values do, with nothing left for the guard", {
  # statistics on the lattice points next to the critical value: the p-value
  # search refines until its side of alpha is known, and a level it proves
  # below the critical value moves the value down to it
  designs <- list(list(n = array(10L, c(3, 3)), statistic = "score"), list(n = array(12L, c(2, 3)), statistic = "wald"))
  for (design in designs) {
    lf <- finite_null(design$n, design$statistic)
    lf$decision_level <- 0.05
    first <- lf_value(lf, "ave")
    t <- first + seq(-0.0125, 0.0125, by = 0.0025)
    p <- vapply(t, function(x) vantril:::lf_p_value(lf, "ave", x)$value, 0)
    critical <- lf_value(lf, "ave")
    label <- paste(dim(design$n), collapse = "x")
    expect_lte(critical, first)
    expect_identical(p <= 0.05, t > critical, label = label)
  }
  # observed tables analysed at levels just around their own p-values, the
  # guard of test_trial() switched off
  ns <- asNamespace("vantril")
  guard <- ns$decide_alike
  unlockBinding("decide_alike", ns)
  assign("decide_alike", function(p, ...) p, envir = ns)
  withr::defer({
    assign("decide_alike", guard, envir = ns)
    lockBinding("decide_alike", ns)
  })
  tables <- list(list(successes = matrix(c(3, 4, 4, 4, 6, 7, 4, 6, 7), 3), n = 10, statistic = "score"),
                 list(successes = matrix(c(3, 4, 5, 4, 7, 8, 5, 8, 8), 3), n = 10, statistic = "score"),
                 list(successes = matrix(c(3, 3, 4, 8, 4, 8), 2), n = 12, statistic = "wald"))
  for (table in tables) {
    p <- test_trial(successes = table$successes, n = table$n, statistic = table$statistic)$p_ave
    for (alpha in p * c(0.97, 1.03)) {
      out <- test_trial(successes = table$successes, n = table$n, statistic = table$statistic, alpha = alpha)
      expect_identical(out$p_ave <= alpha, out$ave > out$critical[["ave"]], label = sprintf("p %.4f, alpha %.4f", p, alpha))
    }
  }
})

test_that("an AVE quantile search in a flat tail stops, a bound, where rates it has seen reject nearly at the level", {
  # a 3 x 4 of 5 per cell at level 0.5: about the median the largest tail
  # falls by hundredths over hundreds of lattice points, and the bound
  # would fall slowly over the whole budget
  lf <- finite_null(matrix(5L, 3, 4), "score")
  out <- vantril:::ave_search(lf, "quantile", 0.5)
  expect_true(out$level_settled)
  expect_false(out$converged)
  expect_lt(out$work, vantril:::ave_lattice$budget / 2)
  expect_gt(out$value, out$found)
  critical <- critical_values(binary_design(matrix(0.3, 3, 4), n = 5), alpha = 0.5)
  expect_match(utils::capture.output(print(critical)), "AVE values are upper bounds", all = FALSE)
  expect_equal(critical[["ave"]], out$value * vantril:::ave_lattice$step / 6, tolerance = 1e-6)
})

test_that("a group standing for several sizes of component bounds each of them", {
  # one combination of 12 alone against a component of 8 or of 20, in two
  # groups: every choice of sizes searched, and one kind for both
  search <- function(structures) {
    kinds <- list(list(ny = 8L, members = 12L), list(ny = 20L, members = 12L), list(ny = c(8L, 20L), members = 12L))
    .Call("vantril_binary_ave", kinds, structures, "score", c(0.005, 9, 0, 0.05, 2, 6e9, 0.15, 7, -1),
          PACKAGE = "vantril")
  }
  each <- search(list(c(1L, 1L), c(1L, 2L), c(2L, 2L)))
  merged <- search(list(c(3L, 3L)))
  expect_true(each$converged)
  expect_gte(merged$value, each$value - 2)
  expect_lte(merged$found, each$value)
  # a 3 x 3 x 3 grid of unequal cells: one structure per pattern, not one per
  # choice of sizes (9768)
  n <- array(c(4L, 16L, 16L, 13L, 15L, 8L, 3L, 12L, 3L, 4L, 19L, 15L, 5L, 6L, 20L, 19L, 17L, 19L, 11L, 19L, 19L, 14L,
               8L, 11L, 18L, 11L, 5L), c(3, 3, 3))
  lf <- finite_null(n, "score")
  expect_lte(length(vantril:::ave_structures(lf)$structures), nrow(vantril:::binding_patterns(lf$d)$distinct$masks))
})

test_that("null_level() finds the excess of the limit values where they fail and none in the finite-sample ones", {
  cases <- list(
    list(design = binary_design(matrix(0.05, 2, 2), n = matrix(c(20, 20, 20, 60), 2), statistic = "wald"), limit = 0.2),
    list(design = binary_design(matrix(0.05, 2, 2), n = matrix(c(20, 20, 20, 60), 2)), limit = 0.12),
    list(design = binary_design(alternative3x3$prob, n = 15, statistic = "wald"), limit = 0.08))
  for (case in cases) {
    limit <- null_level(case$design, critical_values(case$design, null = "limit"), nsim = 0)
    finite <- null_level(case$design, nsim = 0)
    expect_gt(limit$table$finite[1], case$limit)
    expect_true(all(finite$table$finite <= 0.05 + 1e-12))
    expect_match(format(limit), "MAX: level not guaranteed", fixed = TRUE, all = FALSE)
    expect_match(format(finite), "MAX: level held at these sizes", fixed = TRUE, all = FALSE)
  }
  # far above the critical values the AVE levels are tiny (the limit's below
  # 1e-6); a figure of the curve that is not is marked as a bound
  curve <- finite$curve
  far <- curve$critical >= 3
  expect_length(curve$ave_bound, nrow(curve))
  expect_true(all(curve$ave_bound[far] | curve$ave[far] < 1e-4))
})

test_that("null_level()'s AVE curve, walked ends first, has the levels of its points searched one by one", {
  # a design whose tail searches settle and one whose tail searches stop at
  # their budget on one bound over a long stretch
  for (design in list(binary_design(matrix(0.3, 2, 3), n = 3), binary_design(matrix(0.3, 3, 4), n = 5))) {
    curve <- null_level(design, critical = c(max = 2, ave = 1), nsim = 0)$curve
    lf <- vantril:::calibration(vantril:::kind_of_null("least-favourable"), design, 1000, variance = "known")
    alone <- lapply(curve$critical, function(c) vantril:::level_at(lf, "ave", c))
    expect_equal(curve$ave, vapply(alone, `[[`, numeric(1), "level"), tolerance = 1e-12)
    expect_identical(curve$ave_bound, vapply(alone, function(l) isTRUE(l$bound), logical(1)))
    expect_true(all(diff(curve$ave) <= 0))
  }
})

test_that("null_level() simulates at the pattern whose figure it prints, and says how near alpha an estimate is", {
  # the combination alone at the worst of its components: the 10-patient one
  design <- binary_design(matrix(0.3, 2, 2), n = matrix(c(10, 10, 25, 50), 2))
  set.seed(4)
  level <- null_level(design, nsim = 20000)
  max_row <- level$table[1, ]
  expect_match(max_row$pattern, "^1:1 at 1:0 ")
  expect_lt(abs(max_row$simulated - max_row$finite), 3 * max_row$se)
  expect_match(format(level), "AVE: the worst pattern of the normal limit", all = FALSE)
  # a simulated figure above alpha within two standard errors is not called held
  near <- list(alpha = 0.05, table = data.frame(test = c("MAX", "AVE", "MAX"), finite = c(0.049, 0.0515, 0.06),
                                                 finite_se = c(0.001, 0.001, 0.001)))
  lines <- vantril:::held_lines(near)
  expect_match(lines[1], "level held")
  expect_match(lines[2], "largest 0.0515, above 0.05 by 1.5 Monte Carlo standard errors", fixed = TRUE)
  expect_match(lines[3], "not guaranteed")
})

test_that("one responder of one against none of one: the score statistic is finite and nothing is claimed", {
  result <- test_trial(successes = matrix(c(0, 0, 0, 1), 2), n = 1)
  expect_true(is.finite(result$max))
  expect_false(result$superior)
  wald <- test_trial(successes = matrix(c(0, 0, 0, 1), 2), n = 1, statistic = "wald")
  expect_identical(wald$max, Inf)
  # the p-value of an infinite Wald statistic is its probability over the null, not 0
  expect_gt(wald$p_max, 0.05)
  expect_false(wald$superior)
})

test_that("planning and analysis of binary data use the same critical values for the same sizes", {
  result <- test_trial(trial3x3)
  planned <- critical_values(binary_design(alternative3x3$prob, n = 30))
  expect_identical(c(result$critical), c(planned))
  expect_identical(result$superior, result$p_adjusted <= 0.05)
  expect_identical(result$p_max <= 0.05, result$max > planned[["max"]])
})

test_that("large binary cells keep exact values, and beyond the exact computation every print says so", {
  design <- binary_design(matrix(0.3, 3, 3), n = 1100)
  exact <- critical_values(design)
  limit <- critical_values(design, null = "limit")
  # exact values lie above the limit's (they were the limit's to every digit),
  # the AVE value settled and far below MAX
  expect_gt(exact[["max"]], limit[["max"]] + 1e-3)
  expect_gt(exact[["ave"]], limit[["ave"]] + 1e-3)
  expect_lt(exact[["ave"]], limit[["ave"]] + 0.05)
  expect_false(isTRUE(attr(exact, "unsettled")))
  expect_false(any(grepl("beyond the exact computation", format(exact), fixed = TRUE)))
  beyond <- critical_values(binary_design(matrix(0.3, 2, 2), n = 5001))
  expect_equal(unclass(beyond)[c("max", "ave")],
               unclass(critical_values(binary_design(matrix(0.3, 2, 2), n = 5001), null = "limit"))[c("max", "ave")])
  expect_true(any(grepl("beyond the exact computation", format(beyond), fixed = TRUE)))
})
