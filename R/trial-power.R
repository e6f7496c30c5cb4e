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
#'   columns `max` and `ave`, one row per size) and `design`.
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
trial_power <- function(design, critical = NULL, nsim = 10000, alpha = 0.05, n = NULL) {
  check_is_design(design)
  nsim <- check_nsim(nsim)
  alpha <- check_single_alpha(alpha)
  least <- if (design$outcome == "binary") 1L else 2L
  sizes <- check_size_values(n, least)
  designs <- if (is.null(sizes)) list(design) else lapply(sizes, function(s) resize_design(design, s, least))
  power <- simulated_power(designs, nsim, alpha, check_trial_critical(critical, alpha))
  shown_n <- if (is.null(sizes)) design_size(design) else sizes
  structure(c(power[setdiff(names(power), "critical")], list(n = shown_n, nsim = nsim, alpha = alpha),
              power["critical"], list(design = design)),
            class = "vantril_trial_power")
}

# The power of every design of the list: critical values from `given`, or
# simulated at level `alpha` under null_design() of each design in the same
# call; `seed` as for simulate_designs(). Returns the proportions of the MAX
# and AVE tests and per combination, their standard errors, and the critical
# values (one row per design).
simulated_power <- function(designs, nsim, alpha, given = NULL, seed = NULL) {
  runs <- simulate_design_list(if (is.null(given)) c(lapply(designs, null_design), designs) else designs, nsim,
                               seed)
  if (is.null(given)) {
    nulls <- runs[seq_along(designs)]
    runs <- runs[-seq_along(designs)]
    crit <- t(vapply(nulls, function(r) c(max = kth_smallest(r$max, alpha), ave = kth_smallest(r$ave, alpha)),
                     numeric(2)))
  } else {
    crit <- matrix(given, length(designs), 2L, byrow = TRUE, dimnames = list(NULL, c("max", "ave")))
  }
  proportion <- function(i, values, which) mean(rejects(values, crit[i, which]))
  power_max <- vapply(seq_along(runs), function(i) proportion(i, runs[[i]]$max, "max"), numeric(1))
  power_ave <- vapply(seq_along(runs), function(i) proportion(i, runs[[i]]$ave, "ave"), numeric(1))
  combination <- matrix(unlist(lapply(seq_along(runs), function(i) {
    apply(runs[[i]]$statistic, 2L, function(t) proportion(i, t, "max"))
  })), nrow = length(runs), byrow = TRUE)
  colnames(combination) <- colnames(runs[[1L]]$statistic)
  se <- function(p) sqrt(p * (1 - p) / nsim)
  list(max = power_max, ave = power_ave, combination = combination, se_max = se(power_max),
       se_ave = se(power_ave), se_combination = se(combination), critical = crit)
}

check_size_values <- function(n, least) {
  if (is.null(n)) return(NULL)
  if (!is.numeric(n) || !length(n) || !is.null(dim(n)) || anyNA(n) || any(!is_whole(n)) || any(n < least) ||
      any(n > .Machine$integer.max)) {
    abort("`n` must be NULL or a vector of whole numbers of patients per cell, each at least %d and at most %d; not %s.",
          least, .Machine$integer.max, describe(n))
  }
  as.integer(n)
}

check_trial_critical <- function(critical, alpha) {
  if (is.null(critical)) return(NULL)
  if (inherits(critical, "vantril_trials")) return(critical_values(critical, alpha))
  if (!is.numeric(critical) || length(critical) != 2L || !setequal(names(critical), c("max", "ave")) ||
      any(is.na(critical) & !is.nan(critical))) {
    abort("`critical` must be NULL, c(max = , ave = ) or a \"vantril_trials\" null simulation, not %s.",
          describe(critical))
  }
  critical[c("max", "ave")]
}

resize_design <- function(design, size, least) {
  design$n <- check_cell_sizes(size, dim(design$n), design$names, least)
  design
}

# The design's patients per cell as one number, NA when the cells that
# enter a statistic differ.
design_size <- function(design) {
  sizes <- unique(as.vector(design$n[statistic_cells(dim(design$n))]))
  if (length(sizes) == 1L) sizes else NA_integer_
}

#' @rdname trial_power
#' @export
as.data.frame.vantril_trial_power <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- data.frame(n = x$n, critical_max = x$critical[, "max"], critical_ave = x$critical[, "ave"],
                    max = x$max, se_max = x$se_max, ave = x$ave, se_ave = x$se_ave)
  combos <- as.data.frame(x$combination, optional = TRUE)
  ses <- as.data.frame(x$se_combination, optional = TRUE)
  names(ses) <- paste0("se_", names(combos))
  cbind(out, combos, ses)[, c(names(out), rbind(names(combos), names(ses))), drop = FALSE]
}

power_table <- function(x, digits) {
  f <- function(p, se) sprintf("%.*f (%.*f)", digits, p, digits, se)
  out <- data.frame(n = ifelse(is.na(x$n), "design", format(x$n)),
                    `critical MAX` = format(round(x$critical[, "max"], digits)), MAX = f(x$max, x$se_max),
                    `critical AVE` = format(round(x$critical[, "ave"], digits)), AVE = f(x$ave, x$se_ave),
                    check.names = FALSE)
  combos <- x$combination
  for (j in seq_len(ncol(combos))) out[[colnames(combos)[j]]] <- f(combos[, j], x$se_combination[, j])
  out
}

#' @rdname trial_power
#' @export
print.vantril_trial_power <- function(x, digits = 3, ...) {
  cat(sprintf("Power at level %s, %d simulated trials per size\n%s\n", format(x$alpha), x$nsim,
              design_title(x$design)))
  cat("MAX and AVE tests, and per combination the MAX procedure;\nMonte Carlo standard errors in brackets.\n\n")
  print(power_table(x, digits), row.names = FALSE)
  invisible(x)
}

#' @rdname trial_power
#' @export
summary.vantril_trial_power <- function(object, ...) {
  best <- apply(object$combination, 1L, function(p) colnames(object$combination)[which.max(p)])
  structure(list(title = design_title(object$design), alpha = object$alpha, nsim = object$nsim,
                 table = as.data.frame(object)[, c("n", "critical_max", "critical_ave", "max", "se_max", "ave", "se_ave")],
                 best = best),
            class = "summary.vantril_trial_power")
}

#' @rdname trial_power
#' @export
print.summary.vantril_trial_power <- function(x, digits = 3, ...) {
  cat(sprintf("Power at level %s, %d simulated trials per size: %s\n\n", format(x$alpha), x$nsim, x$title))
  table <- x$table
  table$most_often_found <- x$best
  print(format(table, digits = digits), row.names = FALSE)
  invisible(x)
}

#' @rdname trial_power
#' @export
plot.vantril_trial_power <- function(x, combinations = FALSE, ...) {
  at <- if (anyNA(x$n)) seq_along(x$n) else x$n
  graphics::plot(at, x$max, type = "b", pch = 19, ylim = c(0, 1), xlab = "patients per cell", ylab = "power", ...)
  graphics::lines(at, x$ave, type = "b", pch = 17, col = "blue")
  labels <- c("MAX test", "AVE test")
  if (combinations) {
    for (j in seq_len(ncol(x$combination))) graphics::lines(at, x$combination[, j], lty = 3, col = "grey40")
    labels <- c(labels, "per combination")
  }
  graphics::abline(h = c(x$alpha, 0.8), lty = 2, col = "grey50")
  graphics::legend("topleft", legend = labels, pch = c(19, 17, NA)[seq_along(labels)],
                   lty = c(1, 1, 3)[seq_along(labels)], col = c("black", "blue", "grey40")[seq_along(labels)],
                   bty = "n")
  invisible(x)
}
