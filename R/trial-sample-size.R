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
#'   `nsim`, `range`, `allocation` and `design`.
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
                              range = c(2, 1000), allocation = NULL) {
  check_is_design(design)
  target <- check_target_power(power)
  alpha <- check_single_alpha(alpha)
  test <- check_choice(test, c("max", "ave"), "test")
  nsim <- check_nsim(nsim)
  least <- if (design$outcome == "binary") 1L else 2L
  range <- check_size_range(range, least, is.null(allocation))
  allocation <- check_allocation(allocation, design, range, least)
  check_trial_memory(nsim, rep(prod(dim(design$n) - 1L), 2L))
  seed <- base_stream_seed()
  tried <- list()
  power_at <- function(size) {
    key <- as.character(size)
    if (is.null(tried[[key]])) {
      sized <- allocated_design(design, size, allocation, least)
      p <- simulated_power(list(sized), nsim, alpha, seed = seed)
      tried[[key]] <<- data.frame(n = size, critical_max = p$critical[1L, "max"],
                                  critical_ave = p$critical[1L, "ave"], max = p$max, se_max = p$se_max,
                                  ave = p$ave, se_ave = p$se_ave)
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
                    toupper(test), format(target), range[2L], at[[test]]), call. = FALSE)
  }
  structure(list(n = answer, power = at[[test]], se = at[[paste0("se_", test)]],
                 sizes = allocated_design(design, if (is.na(answer)) range[2L] else answer, allocation, least)$n,
                 curve = curve, target = target, test = test, alpha = alpha, nsim = nsim, range = range,
                 allocation = allocation, design = design),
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
    middle <- (low + high) %/% 2L
    if (power_at(middle) >= target) high <- middle else low <- middle
  }
  high
}

allocated_design <- function(design, size, allocation, least) {
  if (is.null(allocation)) return(resize_design(design, size, least))
  design$n <- array(as.integer(ceiling(size * allocation)), dim(design$n))
  design
}

check_target_power <- function(power) {
  if (!is_number(power) || power <= 0 || power >= 1) {
    abort("`power` must be one target power strictly between 0 and 1, not %s.", describe(power))
  }
  power
}

check_size_range <- function(range, least, per_cell) {
  lowest <- if (per_cell) least else 1L
  if (!is.numeric(range) || length(range) != 2L || anyNA(range) || any(!is_whole(range)) ||
      range[1L] < lowest || range[1L] >= range[2L] || range[2L] > .Machine$integer.max) {
    abort("`range` must be two whole numbers of patients per cell, the first at least %d and below the second, the second at most %d; not %s.",
          lowest, .Machine$integer.max, if (is.numeric(range) && length(range) == 2L) paste(format(range), collapse = ", ") else describe(range))
  }
  as.integer(range)
}

# Relative cell sizes: positive and finite in every cell that enters a
# statistic, 0 or NA elsewhere (those cells get no patients); the smallest
# size of `range` must already give every compared cell `least` patients.
check_allocation <- function(allocation, design, range, least) {
  if (is.null(allocation)) return(NULL)
  smallest <- range[1L]
  d <- dim(design$n)
  if (!is.array(allocation) || !identical(as.integer(dim(allocation)), as.integer(d))) {
    abort("`allocation` must be NULL or an array of the design's shape (%s), not %s.", paste(d, collapse = " x "),
          if (is.array(allocation)) paste("an array of dimensions", paste(dim(allocation), collapse = " x ")) else
            describe(allocation))
  }
  check_cell_values(allocation, "allocation", design$names, function(a) is.finite(a) & a >= 0,
                    "relative sizes must be finite and not negative")
  used <- statistic_cells(d)
  a <- plain_array(allocation, d)
  a[!used & is.na(a)] <- 0
  few <- used & ceiling(smallest * a) < least
  if (any(few)) {
    i <- which(few)[1L]
    abort("%s is %s, so at %d patients per cell (the start of `range`) the cell gets %d patients; it needs at least %d.",
          cell_label("allocation", d, i, design$names), format(a[i]), smallest, as.integer(ceiling(smallest * a[i])),
          least)
  }
  huge <- used & ceiling(range[2L] * a) > .Machine$integer.max
  if (any(huge)) {
    i <- which(huge)[1L]
    abort("%s is %s, so at %d patients per cell (the end of `range`) the cell gets more patients than an integer holds.",
          cell_label("allocation", d, i, design$names), format(a[i]), range[2L])
  }
  a
}

#' @rdname trial_sample_size
#' @export
print.vantril_sample_size <- function(x, digits = 3, ...) {
  cat(sample_size_header(x), sep = "\n")
  cat("\nSizes tried (power with its Monte Carlo standard error in brackets):\n")
  print(sample_size_table(x, digits), row.names = FALSE)
  invisible(x)
}

sample_size_header <- function(x) {
  label <- toupper(x$test)
  found <- if (is.na(x$n)) {
    sprintf("not reached up to %d patients per cell (power %.*f there, se %.*f)", x$range[2L], 3L, x$power, 3L, x$se)
  } else {
    sprintf("%d patients per cell (power %.3f, se %.3f)", x$n, x$power, x$se)
  }
  lines <- c(sprintf("Sample size for power %s of the %s test at level %s:", format(x$target), label,
                     format(x$alpha)), found,
             design_title(x$design),
             sprintf("%d simulated trials per size, the same random numbers at every size.", x$nsim))
  if (!is.null(x$allocation)) {
    lines <- c(lines, sprintf("Cells get ceiling(n * allocation) patients; at n = %d: %s.",
                              if (is.na(x$n)) x$range[2L] else x$n,
                              paste(range(x$sizes[statistic_cells(dim(x$sizes))]), collapse = " to ")))
  }
  lines
}

sample_size_table <- function(x, digits) {
  f <- function(p, se) sprintf("%.*f (%.*f)", digits, p, digits, se)
  curve <- x$curve
  data.frame(n = curve$n, `critical MAX` = round(curve$critical_max, digits), MAX = f(curve$max, curve$se_max),
             `critical AVE` = round(curve$critical_ave, digits), AVE = f(curve$ave, curve$se_ave),
             reached = ifelse(curve[[x$test]] >= x$target, "yes", "no"), check.names = FALSE)
}

#' @rdname trial_sample_size
#' @export
summary.vantril_sample_size <- function(object, ...) {
  structure(list(header = sample_size_header(object), curve = object$curve, sizes = object$sizes,
                 names = object$design$names),
            class = "summary.vantril_sample_size")
}

#' @rdname trial_sample_size
#' @export
print.summary.vantril_sample_size <- function(x, digits = 3, ...) {
  cat(x$header, sep = "\n")
  cat("\nSizes tried:\n")
  print(format(x$curve, digits = digits), row.names = FALSE)
  cat("\nPatients per cell at the answer:\n")
  sizes <- x$sizes
  dimnames(sizes) <- lapply(stats::setNames(dim(sizes), x$names), function(k) as.character(seq_len(k) - 1L))
  print(sizes)
  invisible(x)
}

#' @rdname trial_sample_size
#' @export
as.data.frame.vantril_sample_size <- function(x, row.names = NULL, optional = FALSE, ...) x$curve

#' @rdname trial_sample_size
#' @export
plot.vantril_sample_size <- function(x, ...) {
  curve <- x$curve
  graphics::plot(curve$n, curve[[x$test]], type = "b", pch = 19, ylim = c(0, 1), xlab = "patients per cell",
                 ylab = sprintf("power of the %s test", toupper(x$test)),
                 main = sprintf("Sample size for power %s", format(x$target)), ...)
  graphics::abline(h = x$target, lty = 2, col = "red")
  if (!is.na(x$n)) {
    graphics::abline(v = x$n, lty = 3, col = "red")
    graphics::mtext(sprintf("n = %d", x$n), side = 3, at = x$n, line = 0.2, cex = 0.8, col = "red")
  }
  invisible(x)
}
