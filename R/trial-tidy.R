# tidy() and glance() of the analysis, power and sample-size results: their
# numbers in data frames with broom's column names, for report tables.

#' @importFrom generics tidy glance
#' @export
generics::tidy

#' @export
generics::glance

#' Tidy tables of analyses, power and sample sizes
#'
#' `tidy()` gives the numbers of a result in a data frame with one row per
#' term and broom's column names; `glance()` gives one row about the whole
#' result. Both are ready for report tables (`knitr::kable()` and the like).
#'
#' * Analysis (`test_trial()`): one row per combination, `term` its label
#'   ("high:low", its levels "1:2" without labels) and `code` its levels;
#'   `estimate` its margin over its best component (`component`), with the
#'   `std.error` of that difference; `statistic` its min statistic;
#'   `p.value` the unadjusted p-value of the combination alone, from the
#'   analysis's own calibration (its T over the whole null of that
#'   combination at the observed sizes, or the fitted null's runs), and
#'   `adj.p.value` the analysis's adjusted p-value; `conf.low` the
#'   simultaneous lower bound at `conf.level`, compatible with the decisions
#'   by default (`bounds`, see [confint.vantril_trial_test()]),
#'   `conf.low.unadjusted` the bound of the combination alone at its own
#'   critical value, and `conf.high` `Inf` (one-sided); `superior` the
#'   decision at `conf.level`. With `pairs = TRUE`, one row per combination
#'   and component (`term` "1:2 - 0:2"), without p-values. `glance()`: per test of the
#'   analysis its statistic, critical value and p-value (`max.statistic`,
#'   `max.critical`, `max.p.value`, ...), the level, the null and
#'   adjustment, the number of patients (`nobs`), of combinations and of
#'   those declared superior.
#' * Power (`trial_power()`): one row per size and term (each test, then
#'   each combination's procedure): `n`, `total`, `term`, `estimate` (the
#'   power), `std.error` (its Monte Carlo standard error), `conf.low`,
#'   `conf.high` (normal interval at `conf.level`) and `critical`.
#'   `glance()`: the settings.
#' * Sample size (`trial_sample_size()`): `tidy()` the sizes tried, one row
#'   per size and term computed at that size as for power (a test the
#'   search does not need is computed at the answer only); `glance()` the answer: `n`, `total`,
#'   `estimate` (its power), `std.error`, the target and what it is for.
#'
#' @param x A `"vantril_trial_test"`, `"vantril_trial_power"` or
#'   `"vantril_sample_size"` object.
#' @param conf.level The confidence level: of the simultaneous bounds
#'   (analysis; `1 - alpha` by default) or of the intervals of the power.
#' @param pairs For an analysis: one row per combination and component in
#'   place of one per combination.
#' @param bounds For an analysis: `"compatible"` (bounds compatible with
#'   the analysis's decisions) or `"single-step"`; see
#'   [confint.vantril_trial_test()].
#' @param ... Unused.
#' @return A data frame.
#' @examples
#' result <- test_trial(trial3x3)
#' tidy(result)
#' glance(result)
#'
#' # a report table: the margins with their simultaneous bounds
#' table <- tidy(result)
#' report <- data.frame(combination = table$term,
#'                      `margin (risk difference)` = sprintf("%.3f", table$estimate),
#'                      `95% simultaneous lower bound` = sprintf("%.3f", table$conf.low),
#'                      `adjusted p` = format.pval(table$adj.p.value, digits = 2),
#'                      check.names = FALSE)
#' report
#'
#' set.seed(1)
#' power <- trial_power(binary_design(alternative3x3$prob, n = 30), n = c(30, 60), nsim = 1000)
#' tidy(power)
#' @name tidy.vantril_trial_test
#' @export
tidy.vantril_trial_test <- function(x, conf.level = 1 - x$alpha, pairs = FALSE,
                                    bounds = bound_rules, ...) {
  margins <- if (missing(conf.level)) stats::confint(x, bounds = bounds) else stats::confint(x, level = conf.level, bounds = bounds)
  if (pairs) {
    p <- margins$pairs
    return(data.frame(term = paste(p$combination, "-", p$component), code = p$code, component = p$component,
                      estimate = p$difference, std.error = p$se, statistic = p$z, conf.low = p$lower,
                      conf.low.unadjusted = p$lower_unadjusted, conf.high = Inf, stringsAsFactors = FALSE))
  }
  m <- margins$combinations
  data.frame(term = m$combination, code = m$code, component = m$component, estimate = m$margin, std.error = m$se,
             statistic = m$statistic, p.value = m$p_unadjusted, adj.p.value = unname(x$p_adjusted), conf.low = m$lower,
             conf.low.unadjusted = m$lower_unadjusted, conf.high = Inf, superior = m$superior,
             stringsAsFactors = FALSE)
}

#' @rdname tidy.vantril_trial_test
#' @export
glance.vantril_trial_test <- function(x, ...) {
  ids <- trial_test_ids()
  tests <- lapply(ids, function(id) {
    stats::setNames(data.frame(x[[id]], x$critical[[id]], x[[paste0("p_", id)]]),
                    paste0(id, c(".statistic", ".critical", ".p.value")))
  })
  cbind(do.call(cbind, tests),
        data.frame(alpha = x$alpha, null = x$null_kind, adjust = x$adjust, outcome = x$outcome,
                   nobs = sum(as.numeric(x$observed$n)), combinations = length(x$statistic),
                   superior = sum(x$superior), stringsAsFactors = FALSE))
}

#' @rdname tidy.vantril_trial_test
#' @export
tidy.vantril_trial_power <- function(x, conf.level = 0.95, ...) power_rows(x$table, x$design$grid, conf.level)

# One row per size and term of a table of power_frame()'s columns: every
# test, then every combination's procedure where the table has them.
power_rows <- function(table, grid, conf.level) {
  check_margin_level(conf.level)
  q <- stats::qnorm(1 - (1 - conf.level) / 2)
  ids <- trial_test_ids()
  codes <- intersect(grid$combination_names, names(table))
  terms <- c(paste(vapply(ids, trial_test_label, ""), "test"), grid$combination_labels[match(codes, grid$combination_names)])
  by <- combination_test()
  rows <- lapply(seq_len(nrow(table)), function(i) {
    estimate <- vapply(c(ids, codes), function(id) table[[id]][i], numeric(1))
    se <- vapply(c(ids, codes), function(id) table[[paste0("se_", id)]][i], numeric(1))
    critical <- vapply(c(ids, rep(by, length(codes))), function(id) table[[paste0("critical_", id)]][i], numeric(1))
    data.frame(n = table$n[i], total = table$total[i], term = terms, code = c(rep(NA_character_, length(ids)), codes),
               estimate = unname(estimate), std.error = unname(se), conf.low = pmax(unname(estimate - q * se), 0),
               conf.high = pmin(unname(estimate + q * se), 1), critical = unname(critical), stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

#' @rdname tidy.vantril_trial_test
#' @export
glance.vantril_trial_power <- function(x, ...) {
  data.frame(alpha = x$alpha, nsim = x$nsim, null = if (is.null(x$null_kind)) NA_character_ else x$null_kind,
             adjust = if (is.null(x$adjust)) NA_character_ else x$adjust, outcome = x$design$outcome,
             sizes = length(x$n), n.min = min(x$n), n.max = max(x$n), combinations = ncol(x$combination),
             stringsAsFactors = FALSE)
}

#' @rdname tidy.vantril_trial_test
#' @export
tidy.vantril_sample_size <- function(x, conf.level = 0.95, ...) {
  rows <- power_rows(x$curve, x$design$grid, conf.level)
  # a test the search did not need has no power at most sizes
  rows <- rows[!is.na(rows$estimate), , drop = FALSE]
  rownames(rows) <- NULL
  rows
}

#' @rdname tidy.vantril_trial_test
#' @export
glance.vantril_sample_size <- function(x, ...) {
  data.frame(n = x$n, total = x$total, estimate = x$power, std.error = x$se, target = x$target,
             for.what = sample_size_target_label(x), alpha = x$alpha, nsim = x$nsim,
             null = if (is.null(x$null_kind)) NA_character_ else x$null_kind, within.from = x$within[["from"]],
             within.to = x$within[["to"]], stringsAsFactors = FALSE)
}
