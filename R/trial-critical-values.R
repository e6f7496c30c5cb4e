# Critical values of the MAX and AVE tests: critical_values() and its
# result, the class "vantril_critical_values" that power, analysis and the
# level over the null take.

#' Critical values of the MAX and AVE tests
#'
#' With `null = "least-favourable"` (the default) the critical values hold
#' the level over the whole null hypothesis "no combination beats all of its
#' components", whatever the components' own rates or means, at the
#' design's own numbers of patients: exactly and without simulation for
#' binary designs (for the design's pairwise statistic, see
#' [binary_design()]), by simulation with their Monte Carlo standard errors
#' for continuous ones (section below). They depend on the design's numbers
#' of patients per cell (and its standard deviations or pilot values), not
#' on its rates or means, and for a binary design they are the numbers
#' [test_trial()] uses for a trial of the same sizes. For grids with too
#' many binding patterns to search (more than 4 non-zero levels per factor
#' with two factors, more than 2 with three) they are upper bounds, which
#' hold the level and cost power, and the result has the attribute
#' `bound = TRUE`. `null = "limit"` gives the least-favourable values of the
#' normal limit, exact only as every cell grows; [null_level()] gives the
#' level of any critical values at the design's sizes.
#'
#' With `null = "design"` the critical value at level `alpha` of a
#' statistic is the k-th smallest of its `nsim` simulated values under
#' [null_design()] of the design, with k = ceiling((1 - alpha) (nsim + 1)),
#' and `Inf` when k > nsim (too few runs for that level). These hold the
#' level at that one point of the null only: where the components lie far
#' apart a 5% test calibrated this way can reject 10% or more.
#'
#' A test rejects when its statistic is strictly above the critical value:
#' for simulated values exactly when its Monte Carlo p-value
#' (1 + #{null runs >= the statistic}) / (nsim + 1) is at most `alpha`. So
#' the test keeps its level also when many null runs tie at the critical
#' value, as binary statistics do. A `NaN` AVE is ranked below every number.
#'
#' @inheritSection whole_null Least-favourable values at the trial's sizes
#' @inheritSection trial_streams Random numbers
#' @inheritSection trial_streams Parallel runs and progress
#' @inheritSection trial_streams Memory
#'
#' @param x Either a design, or a `"vantril_trials"` object simulated under a
#'   null design (by [simulate_trials()]; trials of a design in which some
#'   combination beats its best component give a warning naming it), whose
#'   runs give the critical values (as with `null = "design"`); for the
#'   methods, a `"vantril_critical_values"` object.
#' @param alpha The level of the tests, strictly between 0 and 1. Default: `r format(trial_alpha)`.
#' @param nsim The number of simulated trials with `null = "design"`, and
#'   the runs per binding pattern of the least-favourable values of a
#'   continuous design where more than their least of 190000 (see
#'   [whole_null]); checked whatever `null` is. Default:
#'   `r format(trial_nsim)`.
#' @param null Where the critical values hold the level:
#'   `"least-favourable"` over the whole null at the design's numbers of
#'   patients (binary: exact, without simulation; continuous: simulated);
#'   `"limit"`, the least-favourable values of the normal limit, without
#'   simulation; `"design"`, at [null_design()] of the design only,
#'   simulated with `nsim` runs (and with their Monte Carlo error).
#' @param variance For a continuous design with `null = "least-favourable"`:
#'   `"supremum"` (the default), the values of the analysis [test_trial()]
#'   will make, over the unknown variance ratios of the cells (MAX without
#'   simulation, AVE simulated); `"known"`, values for the design's own
#'   variances (a normal design's standard deviations, a resampled design's
#'   pilot values), which the analysis does not know.
#' @param i The tests to take, by name or position: `cv["max"]` gives the
#'   plain named number.
#' @param digits Digits shown.
#' @param row.names,optional Unused, for the generic.
#' @param ... Unused.
#' @return An object of class `"vantril_critical_values"`: the named numeric
#'   vector `c(max = , ave = )` (so `cv[["max"]]` and `cv["max"]` give the
#'   plain numbers) with the attributes `alpha`, `null` (the kind of null;
#'   `NULL` for the critical values of a `"vantril_trials"` object), `bound`
#'   (`TRUE` for least-favourable upper bounds, used where the grid has too
#'   many binding patterns to search), `exact` (`TRUE` for values computed
#'   without simulation), `se` (the Monte Carlo standard error of each
#'   value, 0 when exact: the spread of the critical value when its null
#'   runs are resampled), `law` (for simulated values, per test the law of
#'   the critical value under that resampling, a list of `value` and
#'   `prob`; `NULL` when exact), `n` (the numbers of patients per cell
#'   they are for), `outcome` (that of the design, `NULL` where not known),
#'   and for the least-favourable values of a continuous design
#'   `confidence` (with which each, an upper confidence bound of its
#'   simulated quantile, holds the level) and `runs` (per binding pattern,
#'   by test: AVE takes fewer where the samples of its many patterns would
#'   not fit in 64 MiB); `NULL` otherwise. [trial_power()] and [null_level()] take it as
#'   `critical`; `as.data.frame()` gives one row per test, and `plot()`
#'   draws each value (with bars of two Monte Carlo standard errors where
#'   simulated) and says how it was computed.
#' @examples
#' design <- binary_design(matrix(c(0.2, 0.3, 0.3, 0.45), 2), n = 60)
#' critical_values(design)
#' set.seed(1)
#' critical_values(design, null = "design", nsim = 2000)
#' null <- simulate_trials(null_design(design), nsim = 2000)
#' critical_values(null, alpha = 0.1)
#' cv <- critical_values(design)
#' cv[["max"]]
#' as.data.frame(cv)
#' @export
critical_values <- function(x, alpha = trial_alpha, nsim = trial_nsim, null = planning_nulls,
                            variance = welch_planning_variances) {
  alpha <- check_alpha(alpha, single = TRUE)
  nsim <- check_nsim(nsim)
  chosen <- !missing(null)
  kind <- check_null(null, "planning")
  variance <- check_choice(variance, welch_planning_variances, "variance")
  if (inherits(x, "vantril_design")) {
    x <- check_design(x, "x")
    null <- kind_null_design(kind, x)
    runs <- if (!is.null(null)) simulate_trials(null, nsim)
    return(lf_critical_values(calibration(kind, x, nsim, variance, runs), alpha))
  }
  runs_design <- check_is_trials(x, "x", "a design or ")$design
  if (chosen && is.null(kind$null_design)) {
    abort("`null` = \"%s\" needs a design as `x`: the critical values of simulated trials are those of the null they were simulated under.",
          kind$name)
  }
  if (!is.null(runs_design)) warn_not_null(check_design(runs_design, "x$design"))
  runs_critical_values(x, alpha, NULL, runs_design$n, runs_design$outcome)
}

# The critical values of null `runs` at level `alpha` by the Monte Carlo
# rule, with the law of each and its standard error; `null` the kind of null
# they were simulated at (NULL for runs given by the caller), `n` and
# `outcome` those of their design where known.
runs_critical_values <- function(runs, alpha, null, n, outcome = NULL) {
  lf_critical_values(runs_calibration(runs), alpha, null, n, outcome)
}

# Critical values given by the caller as numbers c(max = , ave = ): exact,
# for no kind of null.
given_critical_values <- function(values, alpha) new_critical_values(values, alpha, NULL)

# The critical value of every test (named by test id) with where it holds:
# the level `alpha`, the kind of null `null`, whether the values are bounds,
# their Monte Carlo standard errors `se` and laws `law` (NULL for values
# computed without simulation), the numbers of patients `n` and the outcome
# `outcome` of the design or trial they are for (NULL where not known), for
# exact binary values their pairwise statistic `pairwise_statistic`, which tells
# prints the values the statistics can take (shown_critical()), and for
# planning values of continuous designs the `confidence` with which they
# hold the level and the `runs` per pattern behind them; `label` the line
# their print shows about where they hold, their calibration's (NULL: made
# from the kind of null and the outcome).
new_critical_values <- function(values, alpha, null, bound = FALSE, se = 0 * values, law = NULL, n = NULL,
                                outcome = NULL, pairwise_statistic = NULL, confidence = NULL, runs = NULL, label = NULL) {
  ids <- trial_test_ids()
  structure(stats::setNames(as.double(values[ids]), ids), alpha = alpha, null = null, bound = bound,
            exact = is.null(law) && isTRUE(all(se[ids] == 0)), se = stats::setNames(as.double(se[ids]), ids), law = law, n = n,
            outcome = outcome, pairwise_statistic = pairwise_statistic, confidence = confidence, runs = runs, label = label,
            class = "vantril_critical_values")
}

#' @rdname critical_values
#' @export
`[.vantril_critical_values` <- function(x, i) unclass_critical(x)[i]

# The plain named numbers of critical values.
unclass_critical <- function(x) stats::setNames(as.double(x), names(x))

#' @rdname critical_values
#' @export
as.data.frame.vantril_critical_values <- function(x, row.names = NULL, optional = FALSE, ...) {
  ids <- trial_test_ids()
  null <- attr(x, "null")
  data.frame(test = ids, critical = unclass_critical(x)[ids], se = attr(x, "se")[ids], alpha = attr(x, "alpha"),
             null = if (is.null(null)) NA_character_ else null, exact = attr(x, "exact"), bound = attr(x, "bound"),
             row.names = NULL)
}

#' @rdname critical_values
#' @export
format.vantril_critical_values <- function(x, digits = 4, ...) {
  ids <- trial_test_ids()
  exact <- attr(x, "exact")
  null <- attr(x, "null")
  values <- shown_critical(x, digits, ids)
  shown <- data.frame(test = vapply(ids, trial_test_label, ""), critical = values, row.names = NULL)
  # values computed without simulation beside simulated ones show no error
  if (!exact) shown$critical <- ifelse(attr(x, "se")[ids] > 0, sprintf("%s (%s)", values,
                                       formatC(attr(x, "se")[ids], digits = digits, format = "f")), values)
  names(shown)[2L] <- if (exact) "critical value" else "critical value (se)"
  where <- if (!is.null(attr(x, "label"))) strwrap(attr(x, "label"), 80L) else
    if (!is.null(null)) null_label(null, list(outcome = attr(x, "outcome")), bound = isTRUE(attr(x, "bound"))) else
    if (exact) null_label(NULL) else "Critical values of simulated null trials."
  how <- if (exact) "Computed without simulation." else if (any(attr(x, "se")[ids] == 0)) {
    "Monte Carlo standard errors in brackets; the others computed without simulation."
  } else "Simulated; Monte Carlo standard errors (over resampled null runs) in brackets."
  confidence <- attr(x, "confidence")
  if (!exact && !is.null(confidence)) {
    how <- c(how, strwrap(sprintf("Each simulated value is an upper %s%% confidence bound of its simulated quantile (%s).",
                                  format(100 * confidence), runs_text(attr(x, "runs"))), 80L))
  }
  c(sprintf("Critical values at level %s%s", format(attr(x, "alpha")), sizes_text(attr(x, "n"))), where, how,
    critical_rule_line(), "",
    utils::capture.output(print(shown, row.names = FALSE, right = FALSE)))
}

# "190,000 runs per binding pattern", or per test where the tests' runs differ.
runs_text <- function(runs) {
  shown <- format(runs, big.mark = ",", trim = TRUE)
  if (length(unique(runs)) == 1L) return(sprintf("%s runs per binding pattern", shown[[1L]]))
  sprintf("runs per binding pattern: %s", paste(vapply(names(runs), trial_test_label, ""), shown, collapse = ", "))
}

#' @rdname critical_values
#' @export
print.vantril_critical_values <- function(x, ...) print_lines(x, ...)

#' @rdname critical_values
#' @export
plot.vantril_critical_values <- function(x, ...) {
  ids <- trial_test_ids()
  values <- unclass_critical(x)[ids]
  se <- attr(x, "se")[ids]
  finite <- is.finite(values)
  low <- values - 2 * se
  high <- values + 2 * se
  ylim <- if (any(finite)) range(0, low[finite], high[finite]) else c(0, 1)
  ylim[2L] <- ylim[2L] + 0.1 * diff(ylim)  # room for the labels above the highest
  old <- graphics::par(mar = c(5, 4, 5, 2) + 0.1)
  on.exit(graphics::par(old))
  graphics::plot(c(0.5, length(ids) + 0.5), ylim, type = "n", xaxt = "n", xlab = "", ylab = "critical value", ...)
  graphics::axis(1L, at = seq_along(ids), labels = paste(vapply(ids, trial_test_label, ""), "test"))
  graphics::title(main = sprintf("Critical values at level %s%s", format(attr(x, "alpha")), sizes_text(attr(x, "n"))),
                  line = 3)
  graphics::mtext(critical_plot_note(x), side = 3L, line = 1, cex = 0.8)
  shown <- shown_critical(x, 3L, ids)
  top <- graphics::par("usr")[4L]
  for (i in seq_along(ids)) {
    style <- test_style(ids[i])
    if (!finite[i]) {
      # no trial rejects above +Inf and every one above -Inf: said, not drawn
      graphics::text(i, mean(ylim), sprintf("%s: %s", shown[i], if (values[i] > 0) "rejects nothing" else "rejects always"),
                     col = style$col)
      next
    }
    if (se[i] > 0) graphics::arrows(i, low[i], i, high[i], angle = 90, code = 3, length = 0.04, col = style$col)
    graphics::points(i, values[i], pch = style$pch, col = style$col, bg = style$col, cex = 1.3)
    graphics::text(i, min(high[i], top), shown[i], pos = 3L, col = style$col, xpd = NA)
  }
  invisible(x)
}

# How the values of a critical-values plot were computed, in one line.
critical_plot_note <- function(x) {
  null <- attr(x, "null")
  simulated <- attr(x, "se") > 0
  bars <- "simulated: bars +/- 2 Monte Carlo standard errors"
  how <- if (isTRUE(attr(x, "exact"))) "computed without simulation" else
    if (all(simulated)) bars else
    if (any(simulated) && !is.null(null)) {
      # a least-favourable null may compute one test's value and simulate the other's
      labels <- vapply(names(simulated), trial_test_label, "")
      sprintf("%s computed without simulation, %s %s", paste(labels[!simulated], collapse = " and "),
              paste(labels[simulated], collapse = " and "), bars)
    } else if (any(simulated)) bars else "computed from simulated runs"
  if (isTRUE(attr(x, "bound"))) how <- paste0(how, "; upper bounds")
  sprintf("%s; %s", if (is.null(null)) "values given or of simulated trials" else paste(null, "null"), how)
}

# ", 30 patients per cell" or ", 20 to 60 patients per cell" over the cells
# that enter a statistic; nothing for sizes not known.
sizes_text <- function(n) {
  if (is.null(n)) return("")
  used <- n[size_grid(n)$used]
  if (min(used) == max(used)) sprintf(", %d patients per cell", min(used)) else
    sprintf(", %d to %d patients per cell", min(used), max(used))
}

# Trials simulated under a design in which a combination beats its best
# component are not null runs: critical values from them are too large.
warn_not_null <- function(design) {
  if (!inherits(design, "vantril_design")) return(invisible(FALSE))
  grid <- design$grid
  value <- design[[location_field(design)]]
  best <- vapply(grid$components, function(y) max(value[y]), numeric(1))
  above <- which(value[grid$combination] > best)
  if (!length(above)) return(invisible(FALSE))
  what <- if (design$outcome == "binary") "response probability" else "mean"
  shown <- sprintf("%s (%s %s, best component %s)", grid$combination_names[above], what,
                   vapply(value[grid$combination[above]], format, ""), vapply(best[above], format, ""))
  if (length(shown) > 3L) shown <- c(shown[1:3], sprintf("and %d more", length(shown) - 3L))
  warn(paste0("`x` was simulated under a design in which %s %s %s: these are not null runs, and ",
              "critical values from them are not those of the null hypothesis; simulate ",
              "null_design() of the design instead."),
       if (length(above) == 1L) "combination" else "combinations", paste(shown, collapse = ", "),
       if (length(above) == 1L) "beats its best component" else "beat their best component",
       .class = "vantril_warning_not_null")
}

# Critical values given to a trial function as checked by
# check_trial_critical(): the numbers, or those of the null runs at `alpha`.
given_critical <- function(critical, alpha) {
  if (is.null(critical) || inherits(critical, "vantril_critical_values")) return(critical)
  if (inherits(critical, "vantril_trials")) return(critical_values(critical, alpha))
  given_critical_values(critical, alpha)
}

