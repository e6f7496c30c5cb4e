# Simulated trials under a design: simulate_trials() and the methods of its
# result.

#' Simulate whole trials under a design
#'
#' Simulates `nsim` trials the way they will be run and analysed: in every
#' run each cell that enters a statistic is sampled once, and each
#' combination's sample is compared with the samples of all its components.
#'
#' The pairwise statistic of combination x against component y is
#' \deqn{z(x, y) = (m_x - m_y) / \sqrt{v_x / n_x + v_y / n_y}}{z(x, y) = (m_x - m_y) / sqrt(v_x / n_x + v_y / n_y)}
#' with the cell means \eqn{m} and variances \eqn{v} (for a binary cell the
#' observed rate \eqn{m} and \eqn{v = m (1 - m)}). A zero denominator gives 0
#' when the means are equal and \eqn{\pm}{+-}`Inf` by the sign of the
#' difference otherwise. The min statistic of a combination is its smallest
#' \eqn{z} over its components; MAX is the largest min statistic of a run,
#' AVE their mean (`NaN` when it averages `Inf` and `-Inf`).
#'
#' @inheritSection trial_streams Random numbers
#' @inheritSection trial_streams Parallel runs and progress
#' @inheritSection trial_streams Memory
#'
#' @param design A design made by [binary_design()], [continuous_design()] or
#'   [null_design()].
#' @param nsim The number of simulated trials. Default: `r format(trial_nsim)`.
#' @param x,object A `"vantril_trials"` object.
#' @param critical Critical values to mark on the histograms: `c(max = ,
#'   ave = )` as [critical_values()] gives them, or `NULL`.
#' @param digits Significant digits shown.
#' @param ... Passed to [graphics::hist()] by `plot()`; unused otherwise.
#' @param row.names,optional Unused, for the generic.
#' @return An object of class `"vantril_trials"`: a list with `max` and `ave`
#'   (one value per run), `statistic` (an `nsim` x combinations matrix of the
#'   min statistics, columns named by the combination's levels such as
#'   `"1:2"`), `design` and `nsim`. `as.data.frame()` gives one row per run:
#'   `run`, `max`, `ave` and the min statistic of every combination (columns
#'   named as in `statistic`).
#' @examples
#' design <- binary_design(matrix(c(0.2, 0.3, 0.3, 0.45), 2), n = 60)
#' set.seed(1)
#' trials <- simulate_trials(design, nsim = 2000)
#' trials
#' summary(trials)
#' head(as.data.frame(trials))
#' plot(trials, critical = critical_values(null_design(design), nsim = 2000))
#' @export
simulate_trials <- function(design, nsim = trial_nsim) {
  design <- check_design(design)
  nsim <- check_nsim(nsim)
  new_trials(simulate_design_list(list(design), nsim)[[1L]], design, nsim)
}

# Simulations of several designs in one job list; `seed` as for
# simulate_designs().
simulate_design_list <- function(designs, nsim, seed = NULL) {
  names <- lapply(designs, function(d) d$grid$combination_names)
  check_trial_memory(nsim, lengths(names))
  simulate_designs(lapply(designs, prepare_design), nsim, names, seed)
}

# The statistics of every test (by test id), the min statistics, the design
# and the number of runs.
new_trials <- function(run, design, nsim) {
  structure(c(test_runs(run), list(statistic = run$statistic, design = design, nsim = nsim)),
            class = "vantril_trials")
}

# The simulated runs of every test, by test id, from one run of the compiled
# code (list(max, ave, statistic)).
test_runs <- function(run) run[trial_test_ids()]

trial_quantiles <- function(x) {
  probs <- c(0.05, 0.5, 0.95)
  tests <- stats::setNames(lapply(trial_test_ids(), function(id) x[[id]]),
                           vapply(trial_test_ids(), trial_test_label, ""))
  stats <- c(tests, as.data.frame(x$statistic, optional = TRUE))
  q <- t(vapply(stats, function(v) {
    finite <- v[is.finite(v)]
    c(mean = if (length(finite)) mean(finite) else NaN, sd = if (length(finite) > 1L) stats::sd(finite) else NA,
      stats::quantile(v, probs, na.rm = TRUE, names = FALSE), `not finite` = sum(!is.finite(v)))
  }, numeric(6)))
  colnames(q) <- c("mean", "sd", "5%", "50%", "95%", "not finite")
  q
}

#' @rdname simulate_trials
#' @export
format.vantril_trials <- function(x, digits = 3, ...) {
  q <- trial_quantiles(x)[seq_along(trial_tests), , drop = FALSE]
  c(sprintf("%d simulated trials: %s", x$nsim, grid_title(x$design$grid)), "",
    utils::capture.output(print(signif(q, digits))))
}

#' @rdname simulate_trials
#' @export
print.vantril_trials <- function(x, ...) print_lines(x, ...)

#' @rdname simulate_trials
#' @export
summary.vantril_trials <- function(object, ...) {
  new_summary_trials(grid_title(object$design$grid), object$nsim, trial_quantiles(object))
}

new_summary_trials <- function(title, nsim, table) {
  structure(list(title = title, nsim = nsim, table = table), class = "summary.vantril_trials")
}

#' @rdname simulate_trials
#' @export
format.summary.vantril_trials <- function(x, digits = 3, ...) {
  c(sprintf("%d simulated trials: %s", x$nsim, x$title),
    sprintf("%s and the min statistic T of every combination:",
            paste(vapply(trial_test_ids(), trial_test_label, ""), collapse = ", ")), "",
    utils::capture.output(print(signif(x$table, digits))))
}

#' @rdname simulate_trials
#' @export
print.summary.vantril_trials <- function(x, ...) print_lines(x, ...)

#' @rdname simulate_trials
#' @export
as.data.frame.vantril_trials <- function(x, row.names = NULL, optional = FALSE, ...) {
  runs <- data.frame(run = seq_len(x$nsim), unclass(x)[trial_test_ids()])
  cbind(runs, as.data.frame(x$statistic, optional = TRUE))
}

#' @rdname simulate_trials
#' @export
plot.vantril_trials <- function(x, critical = NULL, ...) {
  critical <- check_critical_numbers(critical, nan = TRUE)
  old <- graphics::par(mfrow = c(1L, length(trial_tests)), mar = c(6, 4, 5, 1) + 0.1)
  on.exit(graphics::par(old))
  for (id in trial_test_ids()) {
    label <- trial_test_label(id)
    marks <- if (!is.null(critical)) list(critical_mark(critical[[id]])) else list()
    finite_histogram(x[[id]], main = sprintf("%s in %d simulated trials", label, x$nsim),
                     xlab = sprintf("%s statistic", label), marks = marks, ...)
  }
  invisible(x)
}
