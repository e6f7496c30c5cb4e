# The forest plot of a trial's margins: every combination's margin over its
# best component with its simultaneous one-sided lower bound, 0 marked and
# the combinations the analysis declares superior set apart.

#' @rdname confint.vantril_trial_test
#' @param unadjusted Draw each combination's unadjusted bound too (a small
#'   open mark).
#' @param main,xlab Title and axis label (defaults describe the margins).
#' @export
plot.vantril_margins <- function(x, unadjusted = TRUE, main = NULL, xlab = NULL, ...) {
  t <- x$combinations
  k <- nrow(t)
  if (!k) abort("there are no combinations to draw.")
  y <- rev(seq_len(k))
  style <- forest_style(t$superior)
  lower <- ifelse(is.finite(t$lower), t$lower, NA_real_)
  span <- range(c(0, t$margin, lower, if (unadjusted) t$lower_unadjusted), na.rm = TRUE, finite = TRUE)
  width <- diff(span)
  # a span that an axis cannot divide (none, subnormal, or within rounding
  # of its values) is widened
  if (width < 1e-290 || width <= 1e-10 * max(abs(span))) width <- max(1, abs(span))
  # Room on the right for the arrows of the open upper ends.
  xlim <- c(span[1L] - 0.05 * width, span[2L] + 0.2 * width)
  labels <- forest_labels(t)
  old <- graphics::par(mar = c(6.5, max(4, 0.55 * max(nchar(labels)) + 1), 4, 8) + 0.1)
  on.exit(graphics::par(old))
  what <- if (x$outcome == "binary") "risk difference" else "mean difference"
  graphics::plot(xlim, c(0.5, k + 0.5), type = "n", yaxt = "n", xlab = if (is.null(xlab)) {
    sprintf("margin over the best component (%s)", what)
  } else xlab, ylab = "", ...)
  graphics::title(main = if (is.null(main)) "Margins with simultaneous lower bounds" else main, line = 2.2)
  graphics::mtext(sprintf("simultaneous level %s, %s", format(x$level), forest_rule(x)), side = 3L,
                  line = 0.7, cex = 0.85)
  usr <- graphics::par("usr")
  # Rows of the combinations declared superior are shaded and labelled in bold.
  shaded <- y[t$superior]
  if (length(shaded)) {
    graphics::rect(usr[1L], shaded - 0.5, usr[2L], shaded + 0.5, col = "#e5f5e0", border = NA)
  }
  graphics::abline(h = y, col = "grey88")
  graphics::box()
  graphics::mtext(labels, side = 2L, at = y, las = 1L, line = 0.5, font = ifelse(t$superior, 2L, 1L))
  graphics::abline(v = 0, lty = 2, col = "grey30")
  right <- usr[2L] - 0.01 * diff(usr[1:2])
  from <- ifelse(is.na(lower), usr[1L], lower)
  graphics::arrows(from, y, right, y, length = 0.08, col = style$col, lwd = 2)
  graphics::segments(lower, y - 0.18, lower, y + 0.18, col = style$col, lwd = 3)
  if (unadjusted) graphics::points(t$lower_unadjusted, y, pch = 4, col = style$col, cex = 0.9)
  graphics::points(t$margin, y, pch = style$pch, bg = style$col, col = style$col, cex = 1.5)
  graphics::mtext(sprintf("%s (%s)", format_statistic(t$margin, 3L), format_statistic(t$lower, 3L)),
                  side = 4L, at = y, las = 1L, line = 0.5, cex = 0.8, font = ifelse(t$superior, 2L, 1L))
  graphics::mtext("margin (bound)", side = 4L, at = k + 0.75, las = 1L, line = 0.5, cex = 0.8)
  forest_legend(unadjusted)
  invisible(x)
}

# The rule of the bounds in a few words.
forest_rule <- function(x) {
  if (x$rule == "single-step") return(sprintf("single-step (MAX critical value %s)", critical_text(x$critical, 3L)))
  "compatible with the decisions"
}

forest_style <- function(superior) {
  list(col = ifelse(superior, "#1b7837", "grey40"), pch = ifelse(superior, 21, 22))
}

# "high:low (2:1)" where a combination has labels, its code otherwise.
forest_labels <- function(t) ifelse(t$combination == t$code, t$code, sprintf("%s (%s)", t$combination, t$code))

forest_legend <- function(unadjusted) {
  legend <- c("declared superior", "not superior", "simultaneous lower bound",
              if (unadjusted) "unadjusted bound")
  # Below the axis title, centred on the device.
  graphics::legend(graphics::grconvertX(0.5, "ndc", "user"), graphics::grconvertY(0.01, "ndc", "user"),
                   xjust = 0.5, yjust = 0, xpd = NA, ncol = 2L, bty = "n", cex = 0.8,
                   legend = legend, col = c("#1b7837", "grey40", "black", if (unadjusted) "black"),
                   pt.bg = c("#1b7837", "grey40", NA, NA)[seq_along(legend)],
                   pch = c(21, 22, NA, if (unadjusted) 4), lty = c(NA, NA, 1, if (unadjusted) NA), lwd = c(NA, NA, 3, NA)[seq_along(legend)])
}
