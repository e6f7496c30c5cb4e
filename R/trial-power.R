# Power of the MAX and AVE tests and of the MAX procedure per combination,
# at one or several sample sizes: trial_power() and the methods of its
# result.

#' Power of the MAX and AVE tests of a planned trial
#'
#' Simulates trials under `design` and reports how often the MAX test
#' (MAX > its critical value), the AVE test (AVE > its critical value) and,
#' per combination, the MAX procedure (the combination's min statistic > the
#' MAX critical value: it is declared better than all its components) reject.
#' A statistic equal to the critical value does not reject (see
#' [critical_values()]), so that discrete statistics keep the level.
#' Each proportion p comes with its Monte Carlo standard error
#' sqrt(p (1 - p) / nsim).
#'
#' Without `critical`, the critical values are simulated at level `alpha`
#' from [null_design()] of the design at the same sizes, with `nsim` runs;
#' these null runs and the runs under the design are made in one call, from
#' independent streams (see [simulate_trials()] for the random numbers).
#'
#' @inheritSection trial_streams Random numbers
#' @inheritSection trial_streams Parallel runs and progress
#' @inheritSection trial_streams Memory
#'
#' @param design A design made by [binary_design()] or [continuous_design()].
#' @param critical `NULL`, the critical values `c(max = , ave = )` (used at
#'   every size), or a `"vantril_trials"` object simulated under a null
#'   design (its critical values at `alpha` are used at every size).
#' @param nsim The number of simulated trials per size (and per null
#'   simulation).
#' @param alpha The level of the tests.
#' @param n `NULL` (the design's own sizes) or a vector of patients-per-cell
#'   values: each replaces the sizes of every cell and gives one point of a
#'   power curve.
#' @param null The kind of null the simulated critical values are calibrated
#'   at (when `critical` is `NULL`): `"design"`, [null_design()] of the
#'   design at each size. They hold the level at that null only.
#' @param x,object A `"vantril_trial_power"` object.
#' @param digits Digits shown.
#' @param combinations Draw the per-combination power too.
#' @param row.names,optional Unused, for the generic.
#' @param ... Passed to [graphics::plot()] by `plot()`; unused otherwise.
#' @return An object of class `"vantril_trial_power"`: a list with `max` and
#'   `ave` (one proportion per size), `combination` (a matrix, one row per
#'   size, one named column per combination), their standard errors `se_max`,
#'   `se_ave` and `se_combination`, `n` (the sizes; `NA` for a design whose
#'   cells differ in size), `nsim`, `alpha`, `critical` (a matrix with the
#'   columns `max` and `ave`, one row per size), `null_kind` (the kind of null,
#'   `NULL` when `critical` was given), `table` (the tidy table that
#'   `as.data.frame()` returns) and `design`.
#' @seealso [trial_sample_size()] for the size that reaches a target power.
#' @examples
#' prob <- matrix(c(0.20, 0.30, 0.35,
#'                  0.30, 0.40, 0.45,
#'                  0.35, 0.45, 0.50), 3, byrow = TRUE)
#' set.seed(1)
#' power <- trial_power(binary_design(prob, n = 30), n = c(30, 60, 100), nsim = 2000)
#' power
#' as.data.frame(power)
#' plot(power)
#' @export
trial_power <- function(design, critical = NULL, nsim = 10000, alpha = 0.05, n = NULL, null = "design") {
  design <- check_design(design)
  nsim <- check_nsim(nsim)
  alpha <- check_alpha(alpha, single = TRUE)
  null <- check_null(null, "planning")
  least <- least_patients(design)
  sizes <- check_size_values(n, least)
  designs <- if (is.null(sizes)) list(design) else lapply(sizes, function(s) resize_design(design, s, least))
  given <- check_trial_critical(critical, alpha, design)
  power <- simulated_power(designs, nsim, alpha, given, null = null)
  new_trial_power(power, if (is.null(sizes)) design_size(design) else sizes, nsim, alpha,
                  if (is.null(given)) null, design)
}

# The power of every design of the list: critical values from `given`, or
# from the kind of null `null` (see null_kinds), whose null designs are
# simulated in the same call as the designs; `seed` as for
# simulate_designs(). Returns, per test of the registry, the proportions and
# their standard errors (`max`, `se_max`, ...), per combination those of the
# combination test, and the critical values (one row per design).
simulated_power <- function(designs, nsim, alpha, given = NULL, seed = NULL, null = "design") {
  kind <- null_kinds[[null]]
  simulated <- is.null(given) && !is.null(kind$simulate)
  nulls <- if (simulated) lapply(designs, kind$simulate) else list()
  runs <- simulate_design_list(c(nulls, designs), nsim, seed)
  null_runs <- runs[seq_along(nulls)]
  runs <- runs[length(nulls) + seq_along(designs)]
  ids <- trial_test_ids()
  crit <- if (is.null(given)) {
    t(vapply(seq_along(designs), function(i) kind$critical(designs[[i]], alpha, if (simulated) null_runs[[i]]),
             numeric(length(ids))))
  } else {
    matrix(given, length(designs), length(ids), byrow = TRUE)
  }
  dimnames(crit) <- list(NULL, ids)
  proportion <- function(i, values, id) mean(rejects(values, crit[i, id]))
  se <- function(p) sqrt(p * (1 - p) / nsim)
  power <- lapply(ids, function(id) vapply(seq_along(runs), function(i) proportion(i, runs[[i]][[id]], id), numeric(1)))
  names(power) <- ids
  by <- combination_test()
  combination <- matrix(unlist(lapply(seq_along(runs), function(i) {
    apply(runs[[i]]$statistic, 2L, function(t) proportion(i, t, by))
  })), nrow = length(runs), byrow = TRUE)
  colnames(combination) <- colnames(runs[[1L]]$statistic)
  errors <- stats::setNames(lapply(power, se), paste0("se_", ids))
  c(power, list(combination = combination), errors, list(se_combination = se(combination), critical = crit))
}

resize_design <- function(design, size, least) {
  design$n <- check_cell_sizes(size, grid = design$grid, least = least)
  design
}

# The design's patients per cell as one number, NA when the cells that
# enter a statistic differ.
design_size <- function(design) {
  sizes <- unique(as.vector(design$n[design$grid$used]))
  if (length(sizes) == 1L) sizes else NA_integer_
}

# The result of trial_power(): the proportions of simulated_power(), the
# sizes, the settings, the kind of null (NULL for given critical values),
# the design and the tidy table of all of them.
new_trial_power <- function(power, n, nsim, alpha, null, design) {
  x <- c(power[setdiff(names(power), "critical")], list(n = n, nsim = nsim, alpha = alpha),
         power["critical"], list(null_kind = null, design = design))
  x$table <- power_frame(x)
  structure(x, class = "vantril_trial_power")
}

# One row per size: n, the critical value of every test, the power of every
# test with its standard error, and per combination its power and error.
power_frame <- function(x) {
  out <- data.frame(n = x$n)
  ids <- trial_test_ids()
  for (id in ids) out[[paste0("critical_", id)]] <- x$critical[, id]
  for (id in ids) {
    out[[id]] <- x[[id]]
    out[[paste0("se_", id)]] <- x[[paste0("se_", id)]]
  }
  combos <- as.data.frame(x$combination, optional = TRUE)
  ses <- as.data.frame(x$se_combination, optional = TRUE)
  names(ses) <- paste0("se_", names(combos))
  cbind(out, combos, ses)[, c(names(out), rbind(names(combos), names(ses))), drop = FALSE]
}

#' @rdname trial_power
#' @export
as.data.frame.vantril_trial_power <- function(x, row.names = NULL, optional = FALSE, ...) x$table

power_table <- function(x, digits) {
  f <- function(p, se) sprintf("%.*f (%.*f)", digits, p, digits, se)
  out <- data.frame(n = ifelse(is.na(x$n), "design", format(x$n)), check.names = FALSE)
  for (id in trial_test_ids()) {
    label <- trial_test_label(id)
    out[[paste("critical", label)]] <- format(round(x$critical[, id], digits))
    out[[label]] <- f(x[[id]], x[[paste0("se_", id)]])
  }
  combos <- x$combination
  for (j in seq_len(ncol(combos))) out[[colnames(combos)[j]]] <- f(combos[, j], x$se_combination[, j])
  out
}

tests_line <- function() paste(vapply(trial_test_ids(), trial_test_label, ""), collapse = " and ")

#' @rdname trial_power
#' @export
format.vantril_trial_power <- function(x, digits = 3, ...) {
  c(sprintf("Power at level %s, %d simulated trials per size", format(x$alpha), x$nsim),
    grid_title(x$design$grid), null_label(x$null_kind),
    sprintf("%s tests, and per combination the %s procedure;", tests_line(),
            trial_test_label(combination_test())),
    "Monte Carlo standard errors in brackets.", "",
    utils::capture.output(print(power_table(x, digits), row.names = FALSE)))
}

#' @rdname trial_power
#' @export
print.vantril_trial_power <- function(x, ...) print_lines(x, ...)

#' @rdname trial_power
#' @export
summary.vantril_trial_power <- function(object, ...) {
  best <- apply(object$combination, 1L, function(p) colnames(object$combination)[which.max(p)])
  ids <- trial_test_ids()
  columns <- c("n", paste0("critical_", ids), as.vector(rbind(ids, paste0("se_", ids))))
  new_summary_trial_power(grid_title(object$design$grid), object$alpha, object$nsim, object$null_kind,
                          object$table[, columns], best)
}

new_summary_trial_power <- function(title, alpha, nsim, null, table, best) {
  structure(list(title = title, alpha = alpha, nsim = nsim, null_kind = null, table = table, best = best),
            class = "summary.vantril_trial_power")
}

#' @rdname trial_power
#' @export
format.summary.vantril_trial_power <- function(x, digits = 3, ...) {
  table <- x$table
  table$most_often_found <- x$best
  c(sprintf("Power at level %s, %d simulated trials per size: %s", format(x$alpha), x$nsim, x$title),
    null_label(x$null_kind), "",
    utils::capture.output(print(format(table, digits = digits), row.names = FALSE)))
}

#' @rdname trial_power
#' @export
print.summary.vantril_trial_power <- function(x, ...) print_lines(x, ...)

#' @rdname trial_power
#' @export
plot.vantril_trial_power <- function(x, combinations = FALSE, ...) {
  at <- if (anyNA(x$n)) seq_along(x$n) else x$n
  ids <- trial_test_ids()
  pch <- c(19, 17, 15, 18)[seq_along(ids)]
  col <- c("black", "blue", "darkgreen", "purple")[seq_along(ids)]
  graphics::plot(at, x[[ids[1L]]], type = "b", pch = pch[1L], ylim = c(0, 1), xlab = "patients per cell",
                 ylab = "power", ...)
  for (i in seq_along(ids)[-1L]) graphics::lines(at, x[[ids[i]]], type = "b", pch = pch[i], col = col[i])
  labels <- paste(vapply(ids, trial_test_label, ""), "test")
  lty <- rep(1, length(ids))
  if (combinations) {
    for (j in seq_len(ncol(x$combination))) graphics::lines(at, x$combination[, j], lty = 3, col = "grey40")
    labels <- c(labels, "per combination")
    pch <- c(pch, NA)
    lty <- c(lty, 3)
    col <- c(col, "grey40")
  }
  graphics::abline(h = c(x$alpha, 0.8), lty = 2, col = "grey50")
  graphics::legend("topleft", legend = labels, pch = pch, lty = lty, col = col, bty = "n")
  invisible(x)
}
