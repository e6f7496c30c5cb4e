# The methods of trial_sample_size()'s result: print, summary, the data
# frame of the sizes tried and the plot of the power curve around the answer.

#' @rdname trial_sample_size
#' @export
format.vantril_sample_size <- function(x, digits = 3, ...) {
  c(sample_size_header(x), "", "Sizes tried (power with its Monte Carlo standard error in brackets):",
    utils::capture.output(print(sample_size_table(x, digits), row.names = FALSE)), reported_only_line(x))
}

# The tests the search did not need, computed at the size reported only:
# "The AVE test is computed at the size reported only (n = 70; ...): the
# search needs the MAX test alone."
reported_only_line <- function(x) {
  only <- Filter(function(id) anyNA(x$curve[[id]]), trial_test_ids())
  if (!length(only)) return(NULL)
  tests <- sprintf("%s test%s", paste(vapply(only, trial_test_label, ""), collapse = " and "),
                   if (length(only) > 1L) "s are" else " is")
  at <- paste(x$curve$n[!is.na(x$curve[[only[1L]]])], collapse = ", ")
  strwrap(sprintf("The %s computed at the size reported only (n = %s; \"-\" or NA elsewhere): the search needs the %s alone.",
                  tests, at, sample_size_target_label(x)), 80L)
}

#' @rdname trial_sample_size
#' @export
print.vantril_sample_size <- function(x, ...) print_lines(x, ...)

sample_size_header <- function(x) {
  equal <- !length(allocation_line(x$allocation, x$design$grid))
  size <- function(n) if (equal) sprintf("%d patients per cell", n) else sprintf("n = %d", n)
  found <- if (is.na(x$n)) {
    sprintf("not reached up to %s, %s patients in all (power %.3f there, se %.3f)", size(x$range[2L]),
            format(x$total), x$power, x$se)
  } else {
    sprintf("%s, %s patients in all (power %.3f, se %.3f)", size(x$n), format(x$total), x$power, x$se)
  }
  c(sprintf("Sample size for power %s of the %s at level %s:", format(x$target), sample_size_target_label(x),
            format(x$alpha)),
    found, first_line(x, size), within_line(x, equal), grid_title(x$design$grid),
    sprintf("%d simulated trials per size, the same random numbers at every size.", x$nsim),
    strwrap(x$calibration_label, 80L), pooled_plan_lines(x$pooled), allocation_line(x$allocation, x$design$grid))
}

# Where power is not monotone in the size: the smallest size tried that
# reaches the target, below the answer, from which on every size reaches it.
first_line <- function(x, size) {
  if (is.null(x$first) || is.na(x$first) || is.na(x$n) || x$first >= x$n) return(NULL)
  sprintf(paste("The power is not monotone in the size: %s already reaches the target, but some larger sizes tried",
                "fall short; every size tried from %d on reaches it."), size(x$first), x$n)
}

# "Power within two standard errors of 0.8: 44 to 49 patients per cell."
within_line <- function(x, equal) {
  w <- x$within
  if (all(is.na(w)) && is.na(x$n)) {
    return(sprintf("No size up to %d has power within two standard errors of %s.", x$range[2L], format(x$target)))
  }
  if (equal) {
    sprintf("Power within two standard errors of %s: %s patients per cell.", format(x$target), within_sizes(x))
  } else {
    sprintf("Power within two standard errors of %s: n = %s.", format(x$target), within_sizes(x))
  }
}

# "44 to 49", "10 or fewer to 49", "44 to 300 or more".
within_sizes <- function(x) {
  w <- x$within
  from <- if (is.na(w[["from"]])) sprintf("%d or fewer", x$range[1L]) else format(w[["from"]])
  to <- if (is.na(w[["to"]])) sprintf("%d or more", x$range[2L]) else format(w[["to"]])
  if (from == to) from else sprintf("%s to %s", from, to)
}

sample_size_table <- function(x, digits) {
  f <- function(p, se) sprintf("%.*f (%.*f)", digits, p, digits, se)
  curve <- x$curve
  out <- data.frame(n = curve$n, patients = curve$total, check.names = FALSE)
  for (id in trial_test_ids()) {
    label <- trial_test_label(id)
    computed <- !is.na(curve[[id]])
    out[[paste("critical", label)]] <- ifelse(computed, vapply(curve[[paste0("critical_", id)]], critical_text, "",
                                                               digits = digits), "-")
    out[[label]] <- ifelse(computed, f(curve[[id]], curve[[paste0("se_", id)]]), "-")
  }
  column <- sample_size_target(x)
  if (!column %in% trial_test_ids()) {
    out[[x$design$grid$combination_labels[match(column, x$design$grid$combination_names)]]] <-
      f(curve[[column]], curve[[paste0("se_", column)]])
  }
  out$reached <- ifelse(curve[[column]] >= x$target, "yes", "no")
  out
}

#' @rdname trial_sample_size
#' @export
summary.vantril_sample_size <- function(object, ...) {
  new_summary_sample_size(sample_size_header(object), object$curve, object$sizes, object$design$grid,
                          reported_only_line(object))
}

new_summary_sample_size <- function(header, curve, sizes, grid, note = NULL) {
  structure(list(header = header, curve = curve, sizes = sizes, names = grid$names, grid = grid, note = note),
            class = "summary.vantril_sample_size")
}

#' @rdname trial_sample_size
#' @export
format.summary.vantril_sample_size <- function(x, digits = 3, ...) {
  c(x$header, "", "Sizes tried:", utils::capture.output(print(format(x$curve, digits = digits), row.names = FALSE)),
    x$note, "", "Patients per cell at the answer:", grid_lines(x$grid, x$sizes, x$sizes > 0))
}

#' @rdname trial_sample_size
#' @export
print.summary.vantril_sample_size <- function(x, ...) print_lines(x, ...)

#' @rdname trial_sample_size
#' @export
as.data.frame.vantril_sample_size <- function(x, row.names = NULL, optional = FALSE, ...) x$curve

#' @rdname trial_sample_size
#' @export
plot.vantril_sample_size <- function(x, ...) {
  curve <- x$curve
  column <- sample_size_target(x)
  label <- sample_size_target_label(x)
  style <- test_style(if (column %in% trial_test_ids()) column else combination_test())
  old <- graphics::par(mar = c(5, 4, 5, 2) + 0.1)
  on.exit(graphics::par(old))
  xlim <- sample_size_window(x)
  graphics::plot(xlim, c(0, 1), type = "n", xlab = "n (patients per cell at allocation 1)", ylab = "power", ...)
  outside <- sum(curve$n < xlim[1L] | curve$n > xlim[2L])
  if (outside) {
    graphics::mtext(sprintf("%d size%s tried outside the axis (%s to %s)", outside, if (outside == 1L) "" else "s",
                            min(curve$n), max(curve$n)), side = 1L, line = 3.9, cex = 0.75)
  }
  main <- sprintf("Sample size for power %s of the %s", format(x$target), label)
  # a combination's procedure makes a long title: two lines
  if (nchar(main) > 50L) main <- sprintf("Sample size for power %s of the\n%s", format(x$target), label)
  graphics::title(main = main, line = 3)
  graphics::mtext(sprintf("sizes tried, %d trials each; bars: plus or minus two standard errors", x$nsim),
                  side = 3L, line = 1.8, cex = 0.8)
  within <- x$within
  band <- grDevices::adjustcolor("grey", 0.4)
  legend <- list(text = "power, +/- 2 se", col = style$col, fill = NA, pch = style$pch, lty = 1)
  if (!all(is.na(within))) {
    ends <- c(if (is.na(within[["from"]])) x$range[1L] else within[["from"]],
              if (is.na(within[["to"]])) x$range[2L] else within[["to"]])
    usr <- graphics::par("usr")
    graphics::rect(ends[1L] - 0.5, usr[3L], ends[2L] + 0.5, usr[4L], col = band, border = NA)
    legend <- Map(c, legend, list(text = sprintf("power within 2 se of %s: n = %s", format(x$target), within_sizes(x)),
                                  col = NA, fill = band, pch = NA, lty = NA))
  }
  reference_lines(c(x$alpha, x$target), c(sprintf("alpha = %s", format(x$alpha)),
                                          sprintf("target power %s", format(x$target))))
  estimate_with_bars(curve$n, curve[[column]], curve[[paste0("se_", column)]], style$col, style$pch, lwd = 2)
  if (!is.na(x$n)) {
    graphics::abline(v = x$n, lty = 3, col = critical_colour)
    graphics::mtext(sprintf("n = %d (%s patients in all)", x$n, format(x$total)), side = 3L, at = x$n, line = 0.3,
                    cex = 0.8, col = critical_colour)
  }
  if (!is.null(x$first) && !is.na(x$first) && !is.na(x$n) && x$first < x$n) {
    graphics::abline(v = x$first, lty = 2, col = "grey40")
    legend <- Map(c, legend, list(text = sprintf("first size reaching the target: n = %d", x$first), col = "grey40",
                                  fill = NA, pch = NA, lty = 2))
  }
  # midway between the level and the target, clear of both lines and of the
  # curve (which runs near the target); the text spaced from the symbols,
  # which the boxes of the band would otherwise run into
  usr <- graphics::par("usr")
  graphics::legend(usr[2L] - 0.01 * diff(usr[1:2]), (x$alpha + x$target) / 2, xjust = 1, yjust = 0.5,
                   legend = legend$text, col = legend$col, fill = legend$fill, border = NA, pch = legend$pch,
                   lty = legend$lty, pt.bg = legend$col, bty = "n", cex = 0.8, x.intersp = 1.5)
  invisible(x)
}

# The sizes the sample-size plot shows: around the answer (from half of it
# to half as much again, with every size whose power is within two standard
# errors of the target), every size tried without an answer.
sample_size_window <- function(x) {
  tried <- range(x$curve$n)
  if (is.na(x$n)) return(tried)
  ends <- unlist(x$within[!is.na(x$within)])
  lo <- max(tried[1L], min(floor(x$n / 2), ends))
  hi <- min(tried[2L], max(ceiling(1.5 * x$n), ends))
  if (hi <= lo) tried else c(lo, hi)
}

