# Histograms of simulated statistics: the finite values are drawn and the
# others (runs at Inf or -Inf, NaN averages) are counted on the plot, so that
# a simulation without one finite value still gives a plot that says so.

# A histogram of the finite values of `v`, with room for the finite `marks`
# that the caller draws as lines; `...` goes to graphics::hist().
statistic_histogram <- function(v, main, xlab, marks = numeric(0), ...) {
  finite <- v[is.finite(v)]
  marks <- marks[is.finite(marks)]
  if (length(finite)) {
    graphics::hist(finite, main = main, xlab = xlab, xlim = range(finite, marks), ...)
    if (length(finite) < length(v)) {
      graphics::mtext(sprintf("not drawn: %s", not_finite_text(v)), side = 3L, line = 0.25, cex = 0.8)
    }
  } else {
    graphics::plot.new()
    graphics::plot.window(xlim = if (length(marks)) range(marks) + c(-1, 1) else c(-1, 1), ylim = c(0, 1))
    graphics::axis(1L)
    graphics::title(main = main, xlab = xlab)
    graphics::text(mean(graphics::par("usr")[1:2]), 0.5, sprintf("no finite value:\n%s", not_finite_text(v)))
  }
  invisible(finite)
}

# "3 of 20 runs (2 at Inf, 1 NaN)": the values of `v` that are not finite.
not_finite_text <- function(v) {
  counts <- c(sum(v == Inf, na.rm = TRUE), sum(v == -Inf, na.rm = TRUE), sum(is.na(v)))
  parts <- c(sprintf("%d at Inf", counts[1L]), sprintf("%d at -Inf", counts[2L]), sprintf("%d NaN", counts[3L]))
  sprintf("%d of %d runs (%s)", sum(counts), length(v), paste(parts[counts > 0L], collapse = ", "))
}
