# Printed critical values: rounded up at the digits shown, with the digits
# that keep every table of a binary trial on the side of the package's
# decision.

test_that("a value is rounded up to a decimal that reads back at least as large", {
  cases <- list(list(2.2549381, 4L, "2.2550"), list(1.5, 4L, "1.5000"), list(-0.12341, 3L, "-0.123"),
                list(0.1 + 0.2, 1L, "0.4"), list(Inf, 3L, "Inf"), list(NaN, 3L, "NaN"))
  for (case in cases) expect_identical(vantril:::round_up_text(case[[1]], case[[2]]), case[[3]])
  # a value the statistic can take just above the rounding takes more digits
  expect_identical(vantril:::critical_text(2.04812, 3L, above = 2.0489), "2.0482")
})

test_that("the printed critical values, used as 'reject when above', decide every table as the package does", {
  z <- function(x1, n1, x2, n2) {
    q <- (x1 + x2) / (n1 + n2)
    v <- q * (1 - q) * (1 / n1 + 1 / n2)
    ifelse(v > 0, (x1 / n1 - x2 / n2) / sqrt(v), 0)
  }
  designs <- list(list(n = matrix(c(10, 10, 25, 50), 2), combos = 4, comps = list(c(2, 3))),
                  list(n = matrix(12, 2, 3), combos = c(4, 6), comps = list(c(3, 2), c(5, 2))),
                  list(n = array(8, c(2, 2, 2)), combos = 8, comps = list(c(7, 6, 4))))
  for (d in designs) {
    cv <- critical_values(binary_design(array(0.3, dim(d$n)), d$n))
    used <- sort(unique(c(d$combos, unlist(d$comps))))
    tables <- as.matrix(do.call(expand.grid, lapply(used, function(i) 0:d$n[i])))
    count <- function(i) tables[, match(i, used)]
    t <- vapply(seq_along(d$combos), function(k) {
      x <- d$combos[k]
      do.call(pmin, lapply(d$comps[[k]], function(y) z(count(x), d$n[x], count(y), d$n[y])))
    }, numeric(nrow(tables)))
    t <- matrix(t, nrow(tables))
    statistic <- list(max = apply(t, 1L, max), ave = rowMeans(t))
    for (digits in 3:4) for (id in c("max", "ave")) {
      c <- cv[[id]]
      shown <- as.numeric(vantril:::shown_critical(cv, digits)[[id]])
      expect_gte(shown, c)
      expect_identical(statistic[[id]] > shown, statistic[[id]] > c + 1e-9 * max(1, c))
    }
  }
  # the 2 x 2 of 50 against 10 and 25: nearest rounding would reject tables the package does not
  expect_match(format(critical_values(binary_design(matrix(0.3, 2, 2), designs[[1]]$n))), "MAX  2.2550", all = FALSE)
})
