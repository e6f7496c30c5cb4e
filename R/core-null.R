#' Null distribution of the maximum test
#'
#' Simulates the distribution of the largest ("maxi") and the smallest
#' ("mini") pairwise statistic of a run under the null hypothesis that no
#' combination is better than its components. [critical_value()] takes the
#' critical value of the maximum test from it. To plan a trial as it will be
#' run, with critical values, power and sample size from the same simulated
#' trials, use [simulate_trials()], [critical_values()], [trial_power()] and
#' [trial_sample_size()]; [test_trial()] analyses the finished trial.
#'
#' @section Binary outcomes:
#' In every run each combination is compared with each of its components (the
#' cells that set one of its levels to 0). Both samples of a comparison are
#' drawn as Bernoulli samples with one probability, the mean of the two cells'
#' response probabilities, and give the statistic
#' \eqn{(\hat p_1 - \hat p_2) / \sqrt{\hat p_1(1 - \hat p_1)/n_1 + \hat p_2(1 - \hat p_2)/n_2}}{(p1 - p2) / sqrt(p1 (1 - p1) / n1 + p2 (1 - p2) / n2)}.
#' For three factors the components are the two-factor cells (i, j, 0),
#' (i, 0, k) and (0, j, k), and only combinations whose (i, j, 0) cell has a
#' response probability at least as high as the other two components take
#' part.
#'
#' @section Continuous outcomes:
#' In every run the observed values of every cell are resampled with
#' replacement, and every cell is compared with the cells that set one of its
#' levels to 0, by the difference of the resample means divided by its
#' standard error. With `center = TRUE` (the default) each cell's values are
#' first centred at their own mean, the usual bootstrap null; with
#' `center = FALSE` they are resampled as they are.
#'
#' @section Runs without a statistic:
#' A statistic whose standard error is 0 is left out when its difference is 0
#' too (for example two samples that are both all responders) and is
#' infinite otherwise. A run in which no statistic is left has the markers
#' "maxi" -100000 and "mini" 8000 (a run whose statistics are all -Inf keeps
#' the first, one whose statistics are all Inf the second):
#' [critical_value()] counts it as a run that does not reject, [print()] and
#' [summary()] count the markers and leave them out of the quantiles, and
#' [plot()] out of the histograms. Compared cells that
#' have no spread in any run (continuous cells whose values are all equal,
#' binary cells with fewer than two patients) are named in a warning.
#'
#' @section Reproducibility:
#' With `generator = "C"` (the default) the draws come from the C library's
#' generator, exactly as in the established simulations: use it to reproduce
#' their results. `simulate_null_binary()` then seeds that generator from R's
#' random stream: call [set.seed()] first and the result can be reproduced.
#' `simulate_null_continuous()` seeds it from the clock, in whole seconds:
#' `set.seed()` has no influence on it and its results cannot be reproduced
#' later; two calls with the same arguments that start within the same second
#' give identical results.
#'
#' With `generator = "R"` the draws come from R's generator, under the kinds
#' that [RNGkind()] sets: both functions are reproducible with [set.seed()],
#' continue R's random stream, and record R's state before the call in
#' `$seed`. Use it for reproducible numbers and for calibrated ones: the C
#' library's generator has a lagged structure that shifts the tails of the
#' simulated distributions measurably at large numbers of runs.
#'
#' @param prob Response probabilities: a matrix with rows for the levels 0..a
#'   of the first factor and columns for the levels 0..b of the second, or an
#'   array of dimension (a+1, b+1, c+1) for three factors.
#' @param n Sample sizes (patients per cell): an array with the dimensions of
#'   `prob`, or a single number for every cell.
#' @param data Observed values of a continuous outcome: a data frame with one
#'   row per observation, with one column per factor giving its level
#'   (whole numbers 0, 1, ..., or a factor whose first level is level 0, or
#'   labels put in order by `levels`) and the observed value in the column
#'   named by `response`; or a matrix or array whose elements are the numeric
#'   vectors of the cells. Every cell needs at least two observations.
#' @param nsim Number of simulation runs.
#' @param center Centre each cell's values at its own mean before resampling
#'   (`TRUE`, the default) or resample them as they are (`FALSE`).
#' @param response Name of the column of `data` that holds the observed
#'   values; by default the last column. All other columns are factors.
#' @param levels For a data frame `data`, the order of the levels of some
#'   factor columns: a list named by those columns, each element giving the
#'   column's values from level 0 (the control) upward, for example
#'   `list(dose = c("placebo", "low", "high"))`. Without it a factor's levels
#'   are taken in the factor's order (that of an ordered factor, or the
#'   alphabetical one `factor()` gives); the printed result shows which label
#'   became which level.
#' @param progress Show a progress bar on long runs (in interactive sessions
#'   only). The runs are then made in chunks, which gives exactly the values
#'   of one call. Continuous outcomes have no progress bar, as their
#'   generator is seeded from the clock at every call.
#' @param generator The generator the draws come from: `"C"` (the default),
#'   the C library's, or `"R"`, R's (see Reproducibility).
#'
#' @return An object of class `"vantril_null"`: a list with
#'   \item{mini, maxi}{the smallest and the largest statistic of every run,
#'     exactly as the simulation returns them;}
#'   \item{nsim}{the number of runs;}
#'   \item{design}{outcome kind, number of factors, numbers of non-zero levels
#'     and factor names;}
#'   \item{n}{the sample-size array;}
#'   \item{prob}{the response probabilities (binary outcomes);}
#'   \item{center}{whether the values were centred (continuous outcomes);}
#'   \item{seed}{the seed given to the C library's generator, or `NA` when it
#'     was seeded from the clock; with `generator = "R"`, the value of
#'     `.Random.seed` before the call, which assigned back to `.Random.seed`
#'     repeats it;}
#'   \item{generator}{`"C"` or `"R"`;}
#'   \item{call}{the call.}
#'   It has methods for [print()], [summary()], [plot()] and
#'   [as.data.frame()], which gives one row per run: `run`, `maxi` and
#'   `mini`.
#'
#' @seealso [critical_value()], [rejection_max_binary()]
#' @examples
#' set.seed(1)
#' null <- simulate_null_binary(design3x3$prob, design3x3$n, nsim = 2000)
#' null
#' critical_value(null, alpha = 0.05)
#' plot(null)
#'
#' null2 <- simulate_null_continuous(scores3x3, nsim = 500)
#' summary(null2)
#'
#' # R's generator: reproducible with set.seed()
#' set.seed(5)
#' null3 <- simulate_null_continuous(scores3x3, nsim = 500, generator = "R")
#' set.seed(5)
#' identical(null3$maxi, simulate_null_continuous(scores3x3, nsim = 500, generator = "R")$maxi)
#' @export
simulate_null_binary <- function(prob, n, nsim = 10000, progress = TRUE, generator = c("C", "R")) {
  design <- design_info("binary", check_design_shape(prob, "prob"), factor_names(prob))
  prob <- check_prob(prob, design)
  sizes <- check_sizes(n, dim(prob), single = TRUE)
  nsim <- check_nsim(nsim)
  progress <- check_flag(progress, "progress")
  generator <- check_generator(generator)
  if (length(dim(prob)) == 3L && !any(three_factor_compared(prob))) {
    warn(paste("no combination of `prob` has its (i, j, 0) component at least as likely to respond as",
               "the other two, so no comparison is made and every run is empty."))
  }
  warn_no_spread(list(sizes[[1L]] < 2L), TRUE, few_patients, null_effect)
  run <- run_null("binary", prob, sizes[[1L]], nsim, progress, generator = generator)
  new_null(run, design, sizes[[1L]], prob = prob, center = NA, call = match.call())
}

#' @rdname simulate_null_binary
#' @export
simulate_null_continuous <- function(data, nsim = 10000, center = TRUE, response = NULL, levels = NULL,
                                     generator = c("C", "R")) {
  obs <- check_data(data, response, levels)
  nsim <- check_nsim(nsim)
  generator <- check_generator(generator)
  center <- check_flag(center, "center")
  warn_no_spread(list(no_spread(obs$cells)), FALSE, all_equal, null_effect)
  cells <- if (center) centre_cells(obs$cells) else obs$cells
  sizes <- cell_sizes(cells)
  design <- design_info("continuous", dim(cells), obs$names, obs$labels)
  run <- run_null("continuous", data_vector(cells), sizes, nsim, generator = generator)
  new_null(run, design, sizes, prob = NULL, center = center, call = match.call())
}

# The combinations that the three-factor binary null distribution compares:
# those whose (i, j, 0) component responds at least as well as the other two.
three_factor_compared <- function(prob) {
  d <- dim(prob)
  out <- array(FALSE, d - 1L)
  for (i in seq_len(d[1] - 1L)) for (j in seq_len(d[2] - 1L)) for (k in seq_len(d[3] - 1L)) {
    out[i, j, k] <- prob[i + 1L, j + 1L, 1L] >= max(prob[i + 1L, 1L, k + 1L], prob[1L, j + 1L, k + 1L])
  }
  out
}

new_null <- function(run, design, sizes, prob, center, call) {
  structure(list(mini = run$raw$mini, maxi = run$raw$maxi, nsim = length(run$raw$maxi), design = design,
                 n = sizes, prob = prob, center = center, seed = run$seed, generator = run$generator,
                 call = call),
            class = "vantril_null")
}

#' Critical value of the maximum test
#'
#' The critical value at level `alpha` is the (1 - alpha) quantile of the
#' simulated largest statistics ("maxi") of a null distribution. Planners who
#' want critical values calibrated on the trial as it will be run, with its
#' power, use [critical_values()] and [trial_power()] instead.
#'
#' @param x A null distribution from [simulate_null_binary()] or
#'   [simulate_null_continuous()].
#' @param alpha Level of the test; several levels give several critical
#'   values.
#' @param type Quantile algorithm, passed to [stats::quantile()]; the
#'   default 7 is R's usual one.
#' @return A numeric vector with one critical value per level.
#' @examples
#' set.seed(2)
#' null <- simulate_null_binary(design3x3$prob, design3x3$n, nsim = 2000)
#' critical_value(null, alpha = c(0.1, 0.05, 0.01))
#' @export
critical_value <- function(x, alpha = 0.05, type = 7) {
  x <- check_is_null(x)
  alpha <- check_alpha(alpha)
  cv <- stats::quantile(x$maxi, 1 - alpha, names = FALSE, type = type)
  if (any(cv <= -100000)) {
    warn("the critical value comes from runs without any statistic (maxi -100000); see summary() of the null distribution.")
  }
  cv
}

null_header <- function(x) {
  seeded <- if (identical(x$generator, "R")) "R's generator (its state before the call in $seed)" else
    if (is.na(x$seed)) "C generator seeded from the clock" else
    sprintf("C generator seeded from R's random stream (seed %.0f)", x$seed)
  c(sprintf("Null distribution of the maximum test: %s", grid_title(x$design)),
    sprintf("%d runs; %s", x$nsim, seeded), labels_line(x$design))
}

# The compiled code starts a run's largest statistic at -100000 and its
# smallest at 8000, so these markers remain when a run has no statistic
# above (below) them: none at all, or only infinite ones of the other sign.
# Such a run does not reject, but the markers are no values of the statistics.
markers <- function(x) list(maxi = x$maxi == -100000, mini = x$mini == 8000)

markers_line <- function(maxi, mini) {
  if (!maxi && !mini) return(character(0))
  sprintf("Markers of runs with no statistic above -100000 (maxi) or below 8000 (mini): maxi in %d runs, mini in %d; such runs do not reject.",
          maxi, mini)
}

#' @export
format.vantril_null <- function(x, ...) {
  alpha <- c(0.1, 0.05, 0.01)
  cv <- suppressWarnings(critical_value(x, alpha))
  shown <- ifelse(cv <= -100000, "none (a run without statistic)", format(cv, digits = 4))
  marked <- markers(x)
  c(null_header(x),
    paste("Critical values (quantiles of maxi):", paste0("alpha ", format(alpha), ": ", shown, collapse = ", "), ""),
    markers_line(sum(marked$maxi), sum(marked$mini)))
}

#' @export
print.vantril_null <- function(x, ...) print_lines(x, ...)

#' @export
summary.vantril_null <- function(object, ...) {
  probs <- c(0, 0.01, 0.05, 0.1, 0.5, 0.9, 0.95, 0.99, 1)
  marked <- markers(object)
  table <- rbind(maxi = stats::quantile(object$maxi[!marked$maxi], probs, names = FALSE),
                 mini = stats::quantile(object$mini[!marked$mini], probs, names = FALSE))
  colnames(table) <- paste0(format(100 * probs, trim = TRUE), "%")
  new_summary_null(null_header(object), table, vapply(marked, sum, integer(1)), sum(marked$maxi & marked$mini),
                   c(maxi = sum(is.infinite(object$maxi)), mini = sum(is.infinite(object$mini))))
}

new_summary_null <- function(header, quantiles, markers, empty_runs, infinite) {
  structure(list(header = header, quantiles = quantiles, markers = markers, empty_runs = empty_runs,
                 infinite = infinite),
            class = "summary.vantril_null")
}

#' @export
format.summary.vantril_null <- function(x, ...) {
  notes <- markers_line(x$markers[["maxi"]], x$markers[["mini"]])
  if (any(x$infinite > 0)) {
    notes <- c(notes, sprintf("Infinite statistics (a difference over a standard error of 0): maxi in %d runs, mini in %d.",
                              x$infinite[["maxi"]], x$infinite[["mini"]]))
  }
  c(x$header, "",
    paste0("Quantiles of the largest (maxi) and smallest (mini) statistic per run",
           if (any(x$markers > 0)) ", markers left out", ":"),
    utils::capture.output(print(signif(x$quantiles, 4))),
    if (length(notes)) c("", notes))
}

#' @export
print.summary.vantril_null <- function(x, ...) print_lines(x, ...)

#' @export
as.data.frame.vantril_null <- function(x, row.names = NULL, optional = FALSE, ...) {
  data.frame(run = seq_len(x$nsim), maxi = x$maxi, mini = x$mini)
}

#' Plot a null distribution
#'
#' Histograms of the largest ("maxi") and the smallest ("mini") statistic per
#' run, with the critical value of the maximum test at level `alpha` marked
#' on "maxi". No test uses "mini", so it is shown without a mark. Runs
#' without a statistic and infinite statistics are left out of the
#' histograms.
#'
#' @param x A null distribution from [simulate_null_binary()] or
#'   [simulate_null_continuous()].
#' @param alpha Level at which the critical value is marked on "maxi": one
#'   number strictly between 0 and 1.
#' @param which `"maxi"`, `"mini"` or both.
#' @param breaks Passed to [graphics::hist()].
#' @param ... Further graphical arguments for [graphics::hist()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(3)
#' null <- simulate_null_binary(design3x3$prob, design3x3$n, nsim = 1000)
#' plot(null, alpha = 0.05)
#' @export
plot.vantril_null <- function(x, alpha = 0.05, which = c("maxi", "mini"), breaks = "Sturges", ...) {
  alpha <- check_alpha(alpha, single = TRUE)
  which <- match.arg(which, several.ok = TRUE)
  if (length(which) > 1L) {
    old <- graphics::par(mfrow = c(1L, length(which)))
    on.exit(graphics::par(old), add = TRUE)
  }
  for (w in which) {
    shown <- x[[w]][!markers(x)[[w]] & is.finite(x[[w]])]
    if (!length(shown)) shown <- 0
    # The maximum test compares "maxi" with its critical value; no test uses
    # "mini", so it gets no mark.
    mark <- if (w == "maxi") critical_value(x, alpha) else NULL
    graphics::hist(shown, breaks = breaks, main = sprintf("%s (%s per run)", w,
                   if (w == "maxi") "largest" else "smallest"), cex.main = 1,
                   xlab = "statistic", xlim = range(shown, mark[is.finite(mark)]), ...)
    if (!is.null(mark)) {
      graphics::abline(v = mark, col = "red", lwd = 2, lty = 2)
      graphics::mtext(sprintf("critical value at alpha %g: %.3f", alpha, mark), side = 3, line = 0.2,
                      cex = 0.8, col = "red")
    }
  }
  invisible(x)
}
