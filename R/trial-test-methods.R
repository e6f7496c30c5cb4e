# The methods of an analysis's result: its format, print and summary, its
# tables (the combinations, the global tests, the pairs) and its plots.

# "0.467 (14/30)" for a binary cell, "2.81 (12)" for a continuous one.
cell_value <- function(x, i, digits) {
  o <- x$observed
  if (x$outcome == "binary") {
    sprintf("%.*f (%d/%d)", digits, o$m[i], as.integer(o$successes[i]), o$n[i])
  } else {
    sprintf("%s (%d)", format_signif(o$m[i], digits), o$n[i])
  }
}

# Numbers to `digits` significant digits, trailing zeros kept: in fixed
# notation near 1, in scientific notation far from it, so that a mean of
# 1e-170 does not print as a row of zeros.
format_signif <- function(x, digits) {
  far <- is.finite(x) & x != 0 & (abs(x) < 1e-4 | abs(x) >= 1e6)
  ifelse(far, formatC(x, digits = digits, format = "g", flag = "#"), formatC(x, digits = digits, format = "fg", flag = "#"))
}

report_table <- function(x, digits) {
  grid <- x$grid
  out <- data.frame(grid$combination_labels, check.names = FALSE)
  names(out) <- paste(x$names, collapse = ":")
  out[[if (x$outcome == "binary") "rate" else "mean (n)"]] <-
    vapply(grid$combination, cell_value, "", x = x, digits = digits)
  for (f in seq_along(x$names)) {
    y <- vapply(grid$components, `[`, numeric(1), f)
    out[[paste("without", x$names[f])]] <- vapply(y, cell_value, "", x = x, digits = digits)
  }
  out$T <- format_statistic(x$statistic, digits)
  out[[if (is.null(x$runs)) "adjusted p" else "adj. p (se)"]] <- p_with_se(x$p_adjusted, x$se_adjusted, x$nsim)
  out$decision <- ifelse(x$superior, "superior", "not superior")
  out
}

format_statistic <- function(t, digits) ifelse(is.finite(t), formatC(t, digits = digits, format = "f"), format(t))

# p-values to the precision the runs give; computed ones (nsim NA) to 4
# digits, those below 0.0001 shown as such.
format_p <- function(p, nsim) {
  if (!is.na(nsim)) return(formatC(p, digits = max(3L, ceiling(log10(nsim))), format = "f"))
  ifelse(p < 1e-4, "<0.0001", formatC(p, digits = 4L, format = "f"))
}

# "0.0488 (0.0022)": a p-value with its Monte Carlo standard error; an exact
# one (standard error 0) alone.
p_with_se <- function(p, se, nsim) ifelse(se > 0, sprintf("%s (%s)", format_p(p, nsim), format_p(se, nsim)), format_p(p, nsim))

global_table <- function(x, digits) {
  ids <- trial_test_ids()
  p <- vapply(ids, function(id) x[[paste0("p_", id)]], numeric(1))
  se <- vapply(ids, function(id) x[[paste0("se_p_", id)]], numeric(1))
  reject <- vapply(ids, function(id) rejects(x[[id]], x$critical[[id]]), logical(1))
  out <- data.frame(test = vapply(ids, trial_test_label, ""),
                    statistic = format_statistic(vapply(ids, function(id) x[[id]], numeric(1)), digits),
                    `critical value` = shown_critical(x$critical, digits, ids),
                    `p-value (se)` = p_with_se(p, se, x$nsim), decision = ifelse(reject, "reject", "do not reject"),
                    check.names = FALSE, row.names = NULL)
  if (is.null(x$runs)) names(out)[4L] <- "p-value"
  out
}

# The title of an analysis, and for a trial with combinations not studied
# a line saying how many are.
test_title <- function(x) {
  # The total can pass the integer limit, so it is summed as doubles.
  c(sprintf("Analysis of a %s trial, %s, %s patients", x$outcome, grid_shape(x$grid),
            format(sum(as.numeric(x$observed$n)), scientific = FALSE)),
    if (is_incomplete(x$grid)) {
      sprintf("%d of %d combinations studied; a cell without patients is not studied.", length(x$grid$combination),
              x$grid$all_combinations)
    })
}

test_header <- function(x) {
  what <- if (x$outcome == "binary") "rate" else "mean"
  how <- if (identical(x$pairwise_statistic, "pooled")) {
    pooled_header_lines(x)
  } else if (is.null(x$runs)) {
    sprintf("Least-favourable p-values from the observed numbers of patients%s.",
            if (x$outcome == "binary") "" else " and variances")
  } else {
    c(sprintf("Null fitted to the data: cells at their observed %ss, each combination", what),
      sprintf("at its best component's; %d trials simulated under it.", x$nsim))
  }
  c(test_title(x), sprintf("Pairwise statistic: %s.", pairwise_statistic_label(x)), how,
    strwrap(x$calibration$label, 80L),
    strwrap(labels_line(x), 80L, exdent = 2L))
}

pairwise_statistic_label <- function(x) {
  if (identical(x$pairwise_statistic, "pooled")) {
    fit <- x$observed$pooled
    return(sprintf("pooled t (one residual variance, %d degrees of freedom%s)", fit$df,
                   if (length(fit$covariates)) sprintf("; means adjusted for %s", paste(fit$covariates, collapse = ", ")) else ""))
  }
  if (identical(x$pairwise_statistic, "welch")) "Welch (each cell's own variance)" else
    binary_statistic_label(x$pairwise_statistic)
}

# How the values of a pooled analysis are computed, and what they assume.
pooled_header_lines <- function(x) {
  lf <- x$calibration
  how <- if (lf$general) "randomised lattice integration" else "quadrature"
  strwrap(paste(sprintf("Exact least-favourable p-values from the multivariate t of the model (%s; integration", how),
                sprintf("error below %s, counted on the safe side).", format(lf$error_bound)),
                "It assumes one variance in every cell; with unequal variances the level is not held whatever",
                "they are (variance = \"supremum\" holds it)."), 80L)
}

#' @rdname test_trial
#' @export
format.vantril_trial_test <- function(x, digits = 3, ...) {
  c(test_header(x), "",
    sprintf("Each combination against its components (%s;",
            if (x$outcome == "binary") "rates with responders/patients" else "means with patients"),
    sprintf("%s adjusted p-values%s; superior when <= %s):",
            if (x$adjust == "step-down") "step-down (closed testing)" else "single-step max-T",
            if (is.null(x$runs)) "" else " with Monte Carlo standard errors", format(x$alpha)),
    table_lines(report_table(x, digits), right = FALSE),
    "", format(x$margins, digits = digits),
    "", sprintf("Global tests at level %s (each rejects when its statistic is above the", format(x$alpha)),
    "critical value shown):",
    table_lines(global_table(x, digits), right = FALSE))
}

#' @rdname test_trial
#' @export
print.vantril_trial_test <- function(x, ...) print_lines(x, ...)

#' @rdname test_trial
#' @export
summary.vantril_trial_test <- function(object, ...) {
  grid <- object$grid
  used <- grid$used
  o <- object$observed
  cells <- data.frame(level_columns(grid, which(used)), n = o$n[used], mean = o$m[used], sd = o$sd[used],
                      check.names = FALSE)
  if (object$outcome == "binary") {
    cells$mean <- NULL
    cells$sd <- NULL
    cells$responders <- o$successes[used]
    cells$rate <- o$m[used]
  }
  new_summary_trial_test(test_header(object), cells, pair_table(object), object$table, global_table(object, 4L),
                         object$margins$level)
}

new_summary_trial_test <- function(header, cells, pairs, combinations, global, level) {
  structure(list(header = header, cells = cells, pairs = pairs, combinations = combinations, global = global,
                 level = level),
            class = "summary.vantril_trial_test")
}

# The pairwise differences with their standard errors, statistics and
# bounds (see margin_pairs()), the smallest statistic of each combination
# marked.
pair_table <- function(x) {
  pairs <- x$margins$pairs
  pairs$min <- unlist(lapply(x$pairs, function(z) z == min(z)))
  pairs
}

#' @rdname test_trial
#' @export
format.summary.vantril_trial_test <- function(x, digits = 3, ...) {
  pairs <- x$pairs
  if (identical(pairs$combination, pairs$code)) pairs$code <- NULL
  pairs$min <- ifelse(pairs$min, "*", "")
  names(pairs)[names(pairs) == "min"] <- ""
  shown <- function(table) utils::capture.output(print(format(table, digits = digits), row.names = FALSE))
  c(x$header, "", "Cells that enter a statistic:", shown(x$cells), "",
    strwrap(sprintf(paste("Pairwise statistics z (combination against component; T is the smallest, marked *),",
                          "with the simultaneous and unadjusted lower bounds of each difference at level %s:"),
                    format(x$level)), 80L),
    shown(pairs), "",
    "Combinations:", shown(x$combinations), "", "Global tests:",
    utils::capture.output(print(x$global, row.names = FALSE, right = FALSE)))
}

#' @rdname test_trial
#' @export
print.summary.vantril_trial_test <- function(x, ...) print_lines(x, ...)

# One row per combination: its name and levels, its estimate and patients,
# those of each component, its min statistic, adjusted p-value and decision.
combinations_table <- function(x) {
  grid <- x$grid
  o <- x$observed
  out <- data.frame(combination = grid$combination_labels, code = grid$combination_names,
                    level_columns(grid, grid$combination), check.names = FALSE)
  out$estimate <- o$m[grid$combination]
  out$n <- o$n[grid$combination]
  for (f in seq_along(x$names)) {
    y <- vapply(grid$components, `[`, numeric(1), f)
    out[[paste0("estimate_without_", x$names[f])]] <- o$m[y]
    out[[paste0("n_without_", x$names[f])]] <- o$n[y]
  }
  margins <- x$margins$combinations
  out$margin <- margins$margin
  out$se_margin <- margins$se
  out$lower <- margins$lower
  out$lower_unadjusted <- margins$lower_unadjusted
  out$statistic <- unname(x$statistic)
  out$p_adjusted <- unname(x$p_adjusted)
  out$se_adjusted <- unname(x$se_adjusted)
  out$superior <- unname(x$superior)
  out
}

#' @rdname test_trial
#' @export
as.data.frame.vantril_trial_test <- function(x, row.names = NULL, optional = FALSE, ...) x$table

#' @rdname test_trial
#' @export
plot.vantril_trial_test <- function(x, type = c("null", "margins"), ...) {
  type <- check_choice(type, c("null", "margins"), "type")
  if (type == "margins") return(invisible(plot(stats::confint(x), ...)))
  plot_null(x$calibration, x, ...)
  invisible(x)
}

# The null of the analysis `x` as its calibration `lf` draws it: the
# least-favourable P(MAX >= t) against t, or the histograms of the runs of
# a fitted null.
plot_null <- function(lf, x, ...) UseMethod("plot_null")

#' @export
plot_null.default <- function(lf, x, ...) plot_least_favourable_test(x, ...)

#' @export
plot_null.vantril_lf_runs <- function(lf, x, ...) {
  old <- graphics::par(mfrow = c(1L, length(trial_tests)), mar = c(6, 4, 6, 1) + 0.1)
  on.exit(graphics::par(old))
  for (id in trial_test_ids()) {
    label <- trial_test_label(id)
    p <- x[[paste0("p_", id)]]
    decision <- if (rejects(x[[id]], x$critical[[id]])) "reject" else "do not reject"
    finite_histogram(lf$runs[[id]],
                     main = sprintf("%s: p = %s, %s at %s", label, p_with_se(p, x[[paste0("se_p_", id)]], x$nsim),
                                    decision, format(x$alpha)),
                     xlab = sprintf("%s under the fitted null (%d trials)", label, x$nsim),
                     marks = list(critical_mark(x$critical[[id]]), observed_mark(x[[id]], label)), ...)
  }
  invisible(x)
}

# The least-favourable P(MAX >= t) over a range of t that shows the observed
# MAX and the critical value, for the plot of the analysis. P(MAX >= t) falls
# as t grows, so once a value is below half the plot's floor every later one
# is below the floor too (within the values' tolerance) and is drawn there:
# those points take the last value computed, an upper bound of theirs, and are
# not computed (in large binary cells each costs seconds).
p_value_curve <- function(lf, marks) {
  # A drawing needs no more than three digits.
  if (inherits(lf, "vantril_lf_pooled")) lf$lattice_error <- 1e-3
  t <- seq(0, max(4, marks[is.finite(marks)] + 0.5), length.out = 41L)
  p <- rep(NA_real_, length(t))
  for (i in seq_along(t)) {
    p[i] <- lf_p_value(lf, "max", t[i])$value
    if (p[i] < p_curve_floor / 2) {
      p[-seq_len(i)] <- p[i]
      break
    }
  }
  data.frame(t = t, p = p)
}

# The least p-value the plot of an analysis shows apart from smaller ones.
p_curve_floor <- 1e-6

# The least-favourable P(MAX >= t) against t, with the observed MAX and the
# critical value.
plot_least_favourable_test <- function(x, ...) {
  curve <- p_value_curve(x$calibration, c(x$max, x$critical[["max"]]))
  at <- curve$t
  p <- curve$p
  floor <- max(min(p), p_curve_floor)
  # p-values below the axis (0 among them, beyond the doubles) at its floor
  graphics::plot(at, pmax(p, floor), type = "l", log = "y", ylim = c(floor, 1), xlab = "MAX statistic",
                 ylab = "least-favourable P(MAX >= t)",
                 main = sprintf("MAX over the whole null: p = %s", format_p(x$p_max, x$nsim)), ...)
  graphics::abline(h = x$alpha, lty = 3)
  if (is.finite(x$critical[["max"]])) graphics::abline(v = x$critical[["max"]], col = "red", lty = 2, lwd = 2)
  if (is.finite(x$max)) graphics::abline(v = x$max, col = "blue", lwd = 2)
  # the curve falls from the top left: the bottom left is clear of it
  graphics::legend("bottomleft", bty = "n", lty = c(1, 2), lwd = 2, col = c("blue", "red"), cex = 0.85,
                   legend = c(sprintf("observed MAX %s", format_statistic(x$max, 3)),
                              sprintf("critical value at %s: %s", format(x$alpha),
                                      shown_critical(x$critical, 3L, "max"))))
  invisible(x)
}
