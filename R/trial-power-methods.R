# The methods of trial_power()'s result: the data frame, print, summary and
# plot of the power of the tests and of each combination.

#' @rdname trial_power
#' @export
as.data.frame.vantril_trial_power <- function(x, row.names = NULL, optional = FALSE, ...) x$table

# The tests' table (per size its critical values and power) and the
# combinations' (per size each combination's power), each with the sizes, so
# that neither runs past 80 columns without them.
power_table <- function(x, digits) {
  f <- function(p, se) sprintf("%.*f (%.*f)", digits, p, digits, se)
  out <- data.frame(n = x$n, patients = x$total, check.names = FALSE)
  for (id in trial_test_ids()) {
    label <- trial_test_label(id)
    out[[paste("critical", label)]] <- vapply(x$critical[, id], critical_text, "", digits = digits)
    out[[label]] <- f(x[[id]], x[[paste0("se_", id)]])
  }
  out
}

combination_power_table <- function(x, digits) {
  f <- function(p, se) sprintf("%.*f (%.*f)", digits, p, digits, se)
  out <- data.frame(n = x$n, check.names = FALSE)
  combos <- x$combination
  labels <- x$design$grid$combination_labels
  for (j in seq_len(ncol(combos))) out[[labels[j]]] <- f(combos[, j], x$se_combination[, j])
  out
}


# What the standard errors in brackets cover.
se_line <- function(critical_error) {
  if (critical_error) {
    "Monte Carlo standard errors in brackets (runs and simulated critical values)."
  } else {
    "Monte Carlo standard errors in brackets, of the runs (critical values add none)."
  }
}

tests_line <- function() paste(vapply(trial_test_ids(), trial_test_label, ""), collapse = " and ")

#' @rdname trial_power
#' @export
format.vantril_trial_power <- function(x, digits = 3, ...) {
  c(sprintf("Power at level %s, %d simulated trials per size", format(x$alpha), x$nsim),
    grid_title(x$design$grid), strwrap(x$calibration_label, 80L), pooled_plan_lines(x$pooled),
    sprintf("%s tests, and per combination the %s %s procedure;", tests_line(), x$adjust,
            trial_test_label(combination_test())),
    se_line(x$critical_error), allocation_line(x$allocation, x$design$grid), "",
    table_lines(power_table(x, digits), 2L), "",
    sprintf("Per combination, power of the %s %s procedure to declare it superior:", x$adjust,
            trial_test_label(combination_test())),
    table_lines(combination_power_table(x, digits), 1L))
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
  new_summary_trial_power(grid_title(object$design$grid), object$alpha, object$nsim,
                          object$calibration_label, object$table[, columns], best)
}

new_summary_trial_power <- function(title, alpha, nsim, null_line, table, best) {
  structure(list(title = title, alpha = alpha, nsim = nsim, null_line = null_line, table = table, best = best),
            class = "summary.vantril_trial_power")
}

#' @rdname trial_power
#' @export
format.summary.vantril_trial_power <- function(x, digits = 3, ...) {
  table <- x$table
  for (column in grep("^critical_", names(table), value = TRUE)) {
    table[[column]] <- vapply(table[[column]], critical_text, "", digits = digits)
  }
  table$most_often_found <- x$best
  c(sprintf("Power at level %s, %d simulated trials per size: %s", format(x$alpha), x$nsim, x$title),
    x$null_line, "",
    utils::capture.output(print(format(table, digits = digits), row.names = FALSE)))
}

#' @rdname trial_power
#' @export
print.summary.vantril_trial_power <- function(x, ...) print_lines(x, ...)

#' @rdname trial_power
#' @export
plot.vantril_trial_power <- function(x, combinations = TRUE, target = 0.8, ...) {
  series <- power_series(x, combinations)
  if (length(x$n) == 1L) return(invisible(plot_power_at_one_size(x, series, target, ...)))
  at <- x$n
  shift <- dodge(at, length(series))
  old <- graphics::par(mar = c(5, 4, 5, 1) + 0.1)
  on.exit(graphics::par(old))
  # Power runs from 0 to 1; the band above 1 holds the legend, clear of
  # every curve.
  columns <- if (length(series) > 4L) 3L else 2L
  room <- 0.09 * ceiling(length(series) / columns) + 0.04
  graphics::plot(range(at), c(0, 1 + room), type = "n", yaxt = "n", xlab = "n (patients per cell at allocation 1)",
                 ylab = "power", ...)
  graphics::axis(2L, at = seq(0, 1, 0.2))
  graphics::axis(3L, at = at, labels = format(x$total), cex.axis = 0.8)
  graphics::mtext("patients in all", side = 3L, line = 2, cex = 0.8)
  graphics::title(main = sprintf("Power at level %s", format(x$alpha)), line = 3.5)
  graphics::abline(h = 1, col = "grey80")
  power_reference_lines(x$alpha, target, sides = c("right", "left"))
  for (i in rev(seq_along(series))) {
    s <- series[[i]]
    estimate_with_bars(at + shift[i], s$p, s$se, s$col, s$pch, s$lty, s$lwd)
  }
  labels <- vapply(series, `[[`, "", "label")
  # columns a little wider than their longest label, so that a label does
  # not run into the next column's symbol
  graphics::legend("top", bty = "n", cex = 0.75, ncol = columns, inset = 0.005,
                   text.width = 1.3 * max(graphics::strwidth(labels, cex = 0.75)),
                   legend = labels, col = vapply(series, `[[`, "", "col"),
                   pt.bg = vapply(series, `[[`, "", "col"), pch = vapply(series, `[[`, 0, "pch"),
                   lty = vapply(series, `[[`, 0, "lty"), lwd = vapply(series, `[[`, 0, "lwd"))
  graphics::mtext(power_plot_note(x, length(series) > length(trial_tests)), side = 1L, line = 3.9, cex = 0.75)
  invisible(x)
}

# What the points and bars of a power curve are.
power_plot_note <- function(x, combinations) {
  sprintf("bars: +/- 2 se, %d trials per size%s", x$nsim,
          if (combinations) sprintf("; combinations: %s %s", x$adjust, trial_test_label(combination_test())) else "")
}

# The lines of a power plot: every test of the registry, then (with
# `combinations`) the combination test's procedure per combination.
power_series <- function(x, combinations) {
  tests <- lapply(trial_test_ids(), function(id) {
    style <- test_style(id)
    label <- trial_test_label(id)
    list(p = x[[id]], se = x[[paste0("se_", id)]], label = paste(label, "test"), legend = paste(label, "test"),
         col = style$col, pch = style$pch, lwd = 2, lty = 1)
  })
  if (!combinations) return(tests)
  names <- x$design$grid$combination_labels
  colours <- grDevices::hcl.colors(length(names), "Dark 3")
  procedure <- paste(x$adjust, trial_test_label(combination_test()))
  c(tests, lapply(seq_along(names), function(j) {
    list(p = x$combination[, j], se = x$se_combination[, j], label = names[j],
         legend = sprintf("%s (%s procedure)", names[j], procedure), col = colours[j], pch = 22, lwd = 1.5, lty = 2)
  }))
}

# The level and target power as labelled lines; `sides` puts each label at
# the left or right edge (on a power curve alpha at the right, where the
# curves have risen, the target at the left, where they have not).
power_reference_lines <- function(alpha, target, sides = c("left", "left")) {
  reference_lines(c(alpha, target), c(sprintf("alpha = %s", format(alpha)), sprintf("target power %s", format(target))),
                  sides)
}

# At a single size: one point with its bars per test and per combination,
# each labelled with its value.
plot_power_at_one_size <- function(x, series, target, ...) {
  k <- length(series)
  old <- graphics::par(mar = c(5, 4, 4, 2) + 0.1)
  on.exit(graphics::par(old))
  graphics::plot(c(0.5, k + 0.5), c(0, 1), type = "n", xaxt = "n", xlab = "", ylab = "power", ...)
  graphics::axis(1L, at = seq_len(k), labels = vapply(series, `[[`, "", "label"), cex.axis = 0.85)
  if (k > length(trial_tests)) {
    graphics::mtext(sprintf("tests, then per combination the %s procedure", trial_test_label(combination_test())),
                    side = 1L, line = 2.5, cex = 0.85)
  }
  graphics::title(main = sprintf("Power at level %s, n = %d (%s patients in all)", format(x$alpha), x$n,
                                 format(x$total)), line = 2)
  graphics::mtext(sprintf("%d trials; bars: plus or minus two standard errors", x$nsim), side = 3L, line = 0.7,
                  cex = 0.8)
  power_reference_lines(x$alpha, target)
  for (i in seq_len(k)) {
    s <- series[[i]]
    estimate_with_bars(i, s$p, s$se, s$col, s$pch)
    graphics::text(i, s$p, sprintf("%.3f", s$p), pos = 4, cex = 0.8, col = s$col)
  }
  x
}
