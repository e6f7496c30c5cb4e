# Drawing pieces shared by the plot methods of the trial results: histograms
# that draw what is finite and say what is not, labelled vertical marks,
# labelled reference lines, and estimates with bars of two standard errors.

# Colours and symbols of the tests of the registry, in its order, and of the
# critical and observed values.
test_style <- function(id) {
  i <- match(id, trial_test_ids())
  list(col = c("black", "#0072B2", "#009E73", "#CC79A7")[i], pch = c(21, 24, 23, 25)[i])
}
critical_colour <- "#D55E00"
observed_colour <- "#0072B2"

# A mark for finite_histogram(): a critical value (dashed) or an observed
# value (solid).
critical_mark <- function(value) {
  list(at = value, label = sprintf("critical value %s", critical_text(value, 3L)), col = critical_colour, lty = 2)
}
observed_mark <- function(value, label) {
  list(at = value, label = sprintf("observed %s %s", label, format_statistic(value, 3)), col = observed_colour,
       lty = 1)
}

# A histogram of the finite `values` with the non-finite ones counted under
# the axis title, and with `marks` (a list of list(at, label, col, lty)) as
# labelled vertical lines. When no value is finite it draws an empty panel
# that says so, instead of failing. `...` goes to graphics::hist().
finite_histogram <- function(values, main, xlab, marks = list(), ...) {
  finite <- values[is.finite(values)]
  at <- vapply(marks, function(m) m$at, numeric(1))
  at <- at[is.finite(at)]
  if (length(finite)) {
    xlim <- range(finite, at)
    if (diff(xlim) == 0) xlim <- xlim + c(-1, 1)
    # Sturges' breaks as doubles: pretty() may give integers, whose sums in
    # hist() overflow for statistics beyond 2^30
    breaks <- if (length(unique(finite)) > 1L) {
      as.double(pretty(range(finite), grDevices::nclass.Sturges(finite), min.n = 1L))
    } else {
      finite[1L] + c(-0.5, 0.5)
    }
    graphics::hist(finite, breaks = breaks, main = "", xlab = xlab, xlim = xlim, ...)
  } else {
    xlim <- if (length(at)) range(at) + c(-1, 1) else c(-1, 1)
    graphics::plot.new()
    graphics::plot.window(xlim = xlim, ylim = c(0, 1))
    graphics::axis(1L)
    graphics::title(xlab = xlab)
    graphics::text(mean(xlim), 0.5, sprintf("no finite value to draw\n(%s)", not_finite_note(values)), cex = 1.1)
  }
  graphics::title(main = main, line = 3)
  not_finite <- not_finite_note(values)
  if (nzchar(not_finite)) graphics::mtext(paste("not drawn:", not_finite), side = 1L, line = 4, cex = 0.8)
  for (i in seq_along(marks)) draw_mark(marks[[i]], line = 0.2 + 1.1 * (i - 1L))
  invisible(NULL)
}

# "3 +Inf, 1 NaN of 100", or "" when every value is finite.
not_finite_note <- function(values) {
  counts <- c(`+Inf` = sum(values == Inf, na.rm = TRUE), `-Inf` = sum(values == -Inf, na.rm = TRUE),
              `NaN` = sum(is.na(values)))
  counts <- counts[counts > 0L]
  if (!length(counts)) return("")
  sprintf("%s of %d", paste(counts, names(counts), collapse = ", "), length(values))
}

# A vertical line at mark$at labelled in the top margin, each mark on its own
# margin line so that close marks keep readable labels. An infinite mark is
# an arrow at that edge of the panel.
draw_mark <- function(mark, line) {
  usr <- graphics::par("usr")
  at <- mark$at
  if (is.na(at)) {
    graphics::mtext(sprintf("%s (not drawn)", mark$label), side = 3L, line = line, cex = 0.8, col = mark$col)
    return(invisible(NULL))
  }
  x <- if (is.finite(at)) at else if (at > 0) usr[2L] else usr[1L]
  if (is.finite(at)) {
    graphics::abline(v = at, col = mark$col, lty = mark$lty, lwd = 2)
  } else {
    height <- usr[3L] + 0.9 * diff(usr[3:4])
    graphics::arrows(mean(usr[1:2]), height, x, height, col = mark$col, lty = mark$lty, lwd = 2, length = 0.1)
  }
  where <- (x - usr[1L]) / diff(usr[1:2])
  graphics::mtext(mark$label, side = 3L, line = line, at = x, adj = if (where > 0.75) 1 else if (where < 0.25) 0 else 0.5,
                  cex = 0.8, col = mark$col)
  invisible(NULL)
}

# Horizontal reference lines labelled just above them at the left (or
# right) edge.
reference_lines <- function(at, labels, sides = rep("left", length(at))) {
  usr <- graphics::par("usr")
  graphics::abline(h = at, lty = 2, col = "grey50")
  inset <- 0.01 * diff(usr[1:2])
  for (i in seq_along(at)) {
    right <- sides[i] == "right"
    graphics::text(if (right) usr[2L] - inset else usr[1L] + inset, at[i], labels[i], adj = c(if (right) 1 else 0, -0.4),
                   cex = 0.8, col = "grey30")
  }
}

# Estimates p at x with bars of plus or minus two standard errors, joined by
# a line when there is more than one.
estimate_with_bars <- function(x, p, se, col, pch, lty = 1, lwd = 1) {
  low <- pmax(0, p - 2 * se)
  high <- pmin(1, p + 2 * se)
  # bars shorter than a thousandth of the panel are not drawn (a point covers them)
  show <- high - low > 1e-3 * diff(graphics::par("usr")[3:4])
  if (any(show)) {
    graphics::arrows(x[show], low[show], x[show], high[show], angle = 90, code = 3, length = 0.03, col = col)
  }
  if (length(x) > 1L) graphics::lines(x, p, col = col, lty = lty, lwd = lwd)
  graphics::points(x, p, col = col, pch = pch, bg = col)
}

# Horizontal offsets that keep the bars of `k` series at the same sizes
# apart: together a tenth of the spacing of the sizes (of 1 for one size), so
# that every point stays at its size.
dodge <- function(x, k) {
  step <- if (length(unique(x)) > 1L) min(diff(sort(unique(x)))) else 1
  (seq_len(k) - (k + 1) / 2) * step * 0.1 / max(1, k - 1)
}
