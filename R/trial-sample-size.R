# The sample size of a planned trial: trial_sample_size(), its search over
# the number of patients per cell, and the methods of its result.

#' Sample size of a planned trial
#'
#' Finds the smallest number of patients per cell in `range` whose simulated
#' power of the MAX (or AVE) test reaches `power`, with the critical values
#' simulated at each size from [null_design()] of the design, as
#' [trial_power()] does.
#'
#' The search is a bisection on the number of patients per cell. Every size
#' it tries is simulated with the same random numbers (the same base seed and
#' streams, see [simulate_trials()]), so the Monte Carlo errors at
#' neighbouring sizes are strongly correlated and the power rises with the
#' size much more smoothly than with fresh runs at each size. The answer `n`
#' reaches the target while `n - 1`, which the search has also tried, does
#' not (unless `n` is the lower end of `range`). The power at the answer is
#' still an estimate: its standard error is reported, and a larger `nsim`
#' narrows it. For binary outcomes the power is not exactly monotone in the
#' size (the counts are discrete, and the critical values move in small
#' steps), so a size just above the answer may fall short by a point or
#' two; `$curve` shows the sizes tried.
#'
#' @inheritSection trial_streams Random numbers
#' @inheritSection trial_streams Parallel runs and progress
#' @inheritSection trial_streams Memory
#' @param design A design made by [binary_design()] or [continuous_design()];
#'   its response probabilities or means (and standard deviations or pilot
#'   values) are used, its sizes are replaced by the sizes tried.
#' @param power The target power, strictly between 0 and 1.
#' @param alpha The level of the tests.
#' @param test `"max"` (the MAX test) or `"ave"` (the AVE test): whose power
#'   must reach the target.
#' @param nsim The number of simulated trials per size, under the design and
#'   under its null design each.
#' @param range The smallest and the largest number of patients per cell to
#'   consider.
#' @param allocation `NULL` (every cell gets `n` patients) or an array of the
#'   design's shape with the cells' relative sizes: at size `n` a cell gets
#'   `ceiling(n * allocation)` patients. Cells that enter no statistic may
#'   have `0` or `NA`.
#' @param null The kind of null the critical values at each size are
#'   calibrated at: `"design"`, [null_design()] of the design at that size,
#'   simulated with `nsim` runs. They hold the level at that null only.
#' @param x,object A `"vantril_sample_size"` object.
#' @param digits Digits shown.
#' @param row.names,optional Unused, for the generic.
#' @param ... Passed to [graphics::plot()] by `plot()`; unused otherwise.
#' @return An object of class `"vantril_sample_size"`: a list with `n` (the
#'   sample size, `NA` when even the upper end of `range` falls short),
#'   `power` and `se` (the power of the chosen test at `n` and its Monte Carlo
#'   standard error; at the upper end of `range` when `n` is `NA`), `sizes`
#'   (the patients per cell at `n`), `curve` (a data frame of the sizes
#'   tried, in increasing order, with the critical values and the power of
#'   both tests and their standard errors), `target`, `test`, `alpha`,
#'   `nsim`, `range`, `allocation`, `null_kind` and `design`.
#' @examples
#' set.seed(1)
#' size <- trial_sample_size(binary_design(alternative3x3$prob, n = 30), power = 0.8,
#'                           nsim = 1000, range = c(10, 200))
#' size
#' plot(size)
#'
#' # twice as many patients in the combinations as in the other cells
#' allocation <- matrix(1, 3, 3)
#' allocation[2:3, 2:3] <- 2
#' set.seed(1)
#' trial_sample_size(binary_design(alternative3x3$prob, n = 30), nsim = 1000,
#'                   range = c(10, 200), allocation = allocation)$sizes
#' @export
trial_sample_size <- function(design, power = 0.8, alpha = 0.05, test = c("max", "ave"), nsim = 10000,
                              range = c(2, 1000), allocation = NULL, null = "design") {
  design <- check_design(design)
  target <- check_target_power(power)
  alpha <- check_alpha(alpha, single = TRUE)
  test <- check_test(test)
  nsim <- check_nsim(nsim)
  null <- check_null(null, "planning")
  least <- least_patients(design)
  range <- check_size_range(range, least, is.null(allocation))
  allocation <- check_allocation(allocation, design, range, least)
  check_trial_memory(nsim, rep(length(design$grid$combination), 2L))
  seed <- base_stream_seed()
  tried <- list()
  power_at <- function(size) {
    key <- as.character(size)
    if (is.null(tried[[key]])) {
      sized <- allocated_design(design, size, allocation, least)
      p <- simulated_power(list(sized), nsim, alpha, seed = seed, null = null)
      p$n <- size
      tried[[key]] <<- power_frame(p)[, curve_columns(), drop = FALSE]
    }
    tried[[key]][[test]]
  }
  answer <- bisect_size(power_at, range, target)
  curve <- do.call(rbind, tried)
  curve <- curve[order(curve$n), , drop = FALSE]
  rownames(curve) <- NULL
  at <- curve[curve$n == if (is.na(answer)) range[2L] else answer, ]
  if (is.na(answer)) {
    warning(sprintf("the power of the %s test stays below %s up to %d patients per cell (it is %.3f there); widen `range`.",
                    trial_test_label(test), format(target), range[2L], at[[test]]), call. = FALSE)
  }
  new_sample_size(answer, at[[test]], at[[paste0("se_", test)]],
                  allocated_design(design, if (is.na(answer)) range[2L] else answer, allocation, least)$n,
                  curve, target, test, alpha, nsim, range, allocation, null, design)
}

# The columns of the curve of sizes tried: n, the critical value of every
# test, and the power of every test with its standard error.
curve_columns <- function() {
  ids <- trial_test_ids()
  c("n", paste0("critical_", ids), as.vector(rbind(ids, paste0("se_", ids))))
}

new_sample_size <- function(n, power, se, sizes, curve, target, test, alpha, nsim, range, allocation, null,
                            design) {
  structure(list(n = n, power = power, se = se, sizes = sizes, curve = curve, target = target, test = test,
                 alpha = alpha, nsim = nsim, range = range, allocation = allocation, null_kind = null,
                 design = design),
            class = "vantril_sample_size")
}

# The smallest size in `range` whose power reaches `target`, assuming that
# power rises with the size; NA when the upper end falls short.
bisect_size <- function(power_at, range, target) {
  low <- range[1L]
  high <- range[2L]
  if (power_at(low) >= target) return(low)
  if (power_at(high) < target) return(NA_integer_)
  while (high - low > 1L) {
    # low + high can pass the integer limit; the half of their distance added
    # to low cannot.
    middle <- low + (high - low) %/% 2L
    if (power_at(middle) >= target) high <- middle else low <- middle
  }
  high
}

allocated_design <- function(design, size, allocation, least) {
  if (is.null(allocation)) return(resize_design(design, size, least))
  design$n <- array(as.integer(ceiling(size * allocation)), dim(design$n))
  design
}

#' @rdname trial_sample_size
#' @export
format.vantril_sample_size <- function(x, digits = 3, ...) {
  c(sample_size_header(x), "", "Sizes tried (power with its Monte Carlo standard error in brackets):",
    utils::capture.output(print(sample_size_table(x, digits), row.names = FALSE)))
}

#' @rdname trial_sample_size
#' @export
print.vantril_sample_size <- function(x, ...) print_lines(x, ...)

sample_size_header <- function(x) {
  label <- trial_test_label(x$test)
  found <- if (is.na(x$n)) {
    sprintf("not reached up to %d patients per cell (power %.*f there, se %.*f)", x$range[2L], 3L, x$power, 3L, x$se)
  } else {
    sprintf("%d patients per cell (power %.3f, se %.3f)", x$n, x$power, x$se)
  }
  lines <- c(sprintf("Sample size for power %s of the %s test at level %s:", format(x$target), label,
                     format(x$alpha)), found,
             grid_title(x$design$grid),
             sprintf("%d simulated trials per size, the same random numbers at every size.", x$nsim),
             null_label(x$null_kind))
  if (!is.null(x$allocation)) {
    lines <- c(lines, sprintf("Cells get ceiling(n * allocation) patients; at n = %d: %s.",
                              if (is.na(x$n)) x$range[2L] else x$n,
                              paste(range(x$sizes[x$design$grid$used]), collapse = " to ")))
  }
  lines
}

sample_size_table <- function(x, digits) {
  f <- function(p, se) sprintf("%.*f (%.*f)", digits, p, digits, se)
  curve <- x$curve
  out <- data.frame(n = curve$n, check.names = FALSE)
  for (id in trial_test_ids()) {
    label <- trial_test_label(id)
    out[[paste("critical", label)]] <- round(curve[[paste0("critical_", id)]], digits)
    out[[label]] <- f(curve[[id]], curve[[paste0("se_", id)]])
  }
  out$reached <- ifelse(curve[[x$test]] >= x$target, "yes", "no")
  out
}

#' @rdname trial_sample_size
#' @export
summary.vantril_sample_size <- function(object, ...) {
  new_summary_sample_size(sample_size_header(object), object$curve, object$sizes, object$design$grid)
}

new_summary_sample_size <- function(header, curve, sizes, grid) {
  structure(list(header = header, curve = curve, sizes = sizes, names = grid$names, grid = grid),
            class = "summary.vantril_sample_size")
}

#' @rdname trial_sample_size
#' @export
format.summary.vantril_sample_size <- function(x, digits = 3, ...) {
  c(x$header, "", "Sizes tried:", utils::capture.output(print(format(x$curve, digits = digits), row.names = FALSE)),
    "", "Patients per cell at the answer:", utils::capture.output(print(grid_labelled(x$grid, x$sizes))))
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
  graphics::plot(curve$n, curve[[x$test]], type = "b", pch = 19, ylim = c(0, 1), xlab = "patients per cell",
                 ylab = sprintf("power of the %s test", trial_test_label(x$test)),
                 main = sprintf("Sample size for power %s", format(x$target)), ...)
  graphics::abline(h = x$target, lty = 2, col = "red")
  if (!is.na(x$n)) {
    graphics::abline(v = x$n, lty = 3, col = "red")
    graphics::mtext(sprintf("n = %d", x$n), side = 3, at = x$n, line = 0.2, cex = 0.8, col = "red")
  }
  invisible(x)
}
