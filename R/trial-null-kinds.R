# A kind of null of the registry resolved into the object the trial
# functions take, and the one calibration object of a call built from it:
# where the critical values and p-values of a design or an observed trial
# come from, and the line that prints show about where the values hold.

# The kind of null `name` (an entry of null_kinds): its name, stages, label,
# the constructor of its calibration and, for a kind calibrated by null
# runs, the function giving its null design (NULL otherwise).
kind_of_null <- function(name) {
  entry <- null_kinds[[name]]
  structure(list(name = name, stage = entry$stage, label = entry$label, null_design = entry$null_design,
                 calibrate = entry$calibrate),
            class = "vantril_null_kind")
}

# The null design of `kind` to simulate for a design or an observed trial
# `x`, or NULL for a kind computed without null runs.
kind_null_design <- function(kind, x) if (!is.null(kind$null_design)) kind$null_design(x)

# The calibration of `kind` for a design (planning) or an observed trial
# (analysis) `x`: `runs` of its null design (kind_null_design()) for a kind
# calibrated by runs; `nsim` and `variance` reach the continuous
# finite-sample values, which are simulated (see finite_least_favourable()).
# It knows its kind's name, the numbers of patients and the outcome it is
# for, and the line prints show about where its values hold (with the
# variance rule of a continuous trial's or design's least-favourable
# values).
calibration <- function(kind, x, nsim = finite_runs, variance = variance_rules[1L], runs = NULL) {
  lf <- kind$calibrate(x, nsim = nsim, variance = variance, runs = runs)
  lf$null_kind <- kind$name
  lf$n <- x$n
  lf$outcome <- x$outcome
  # the step-down subsets' values asked of this calibration (subset_critical_function())
  lf$subset_values <- new.env(parent = emptyenv())
  rule <- if (x$outcome != "binary" && is.null(runs)) variance
  lf$label <- null_label(kind$name, size_grid(x$n, outcome = x$outcome), variance = rule,
                         analysis = !inherits(x, "vantril_design"))
  if (isTRUE(lf$beyond_exact)) lf$label <- beyond_exact_line
  lf
}

# Binary cells of more patients than this take the normal-limit values (the
# exact values tabulate every pair of counts of a pair of cells), and their
# prints say so.
binary_exact_cells <- 5000L
beyond_exact_line <- sprintf(paste("Normal-limit least-favourable values: cells of more than %s patients are beyond the",
                                   "exact computation; the level holds in the limit only."),
                             format(binary_exact_cells, big.mark = ","))

# The least-favourable null at the trial's own numbers of patients: exact
# for binary designs and trials (trial-null-binary.R), simulated with
# `nsim` runs per pattern for continuous ones (trial-null-continuous.R),
# where an observed trial's unknown variance ratios are taken at their
# supremum (`variance = "supremum"`, holding the level) or at the observed
# standard deviations ("plug-in", approximate); the pooled analysis of an
# observed trial (`variance = "pooled"`) takes its exact values
# (trial-null-pooled.R).
finite_least_favourable <- function(x, nsim = finite_runs, variance = variance_rules[1L]) {
  if (identical(variance, "pooled")) return(pooled_least_favourable(x$pooled, size_grid(x$n)))
  if (x$outcome == "binary") {
    if (max(x$n[size_grid(x$n)$used]) > binary_exact_cells) {
      lf <- limit_least_favourable(x)
      lf$beyond_exact <- TRUE
      return(lf)
    }
    return(binary_finite_null(x$n, if (is.null(x$statistic)) binary_statistics[1L] else x$statistic))
  }
  continuous_finite_of(x, variance = variance, nsim = nsim)
}

# The line a print shows about where the values hold (the kind's name, or
# NULL for critical values given by the caller); for least-favourable values
# that are bounds (by default: of a grid with too many binding patterns to
# search), that they are.
#
# Least-favourable values at the trial's sizes are exact for binary
# outcomes; continuous ones are simulated (a design's hold with the stated
# confidence, an analysis's up to Monte Carlo error), and an analysis with the observed standard deviations
# plugged in (`variance = "plug-in"`) is approximate and claims nothing.
null_label <- function(null, grid = NULL, bound = !is.null(grid) && is.null(binding_patterns(grid)),
                       variance = NULL, analysis = FALSE) {
  if (is.null(null)) return("Critical values given by the caller.")
  continuous <- !is.null(grid) && !identical(grid$outcome, "binary")
  if (identical(null, "least-favourable") && identical(variance, "plug-in")) {
    return(paste("Approximate: least-favourable values at the observed standard deviations, which do not",
                 "hold the level whatever the variances are."))
  }
  label <- null_kinds[[null]]$label
  if (identical(null, "least-favourable") && identical(variance, "pooled")) {
    return(sub("patients (least-favourable configuration).",
               "patients if every cell has the same variance (least-favourable configuration, exact).", label, fixed = TRUE))
  }
  # planning values hold with a stated confidence, an analysis's up to
  # Monte Carlo error
  confidence <- sprintf("%s%% confidence", format(100 * planning_confidence))
  claim <- if (analysis) ", up to Monte Carlo error" else paste(" with", confidence)
  if (identical(null, "least-favourable") && continuous && identical(variance, "supremum")) {
    # the supremum's MAX values come from quadrature, its AVE values from runs
    ave <- if (analysis) "up to its Monte Carlo error" else paste("an upper", confidence, "bound")
    label <- sub(" (least-favourable configuration).",
                 paste0(" whatever the variances (least-favourable configuration; MAX computed without ",
                        "simulation, AVE simulated, ", ave, ")."), label, fixed = TRUE)
    # the supremum over the variances is that of normal cells: a resampled
    # design's pilot shapes (skewed values) can reject far more often
    if (!analysis && identical(grid$outcome, "resampled")) {
      label <- paste("The analysis's values: least-favourable whatever the variances if every cell is normal,",
                     paste0("not at the shapes of the design's pilot values (MAX computed without simulation, AVE ",
                            "simulated, ", ave, "); null_level() gives their level there."))
    }
  } else if (identical(null, "least-favourable") && continuous) {
    label <- sub(" (least-favourable configuration).", paste0(claim, " (least-favourable configuration, simulated)."),
                 label, fixed = TRUE)
    if (identical(variance, "known")) {
      label <- paste(label, "For the design's variances (standard deviations or pilot values) only.")
    }
  }
  if (is.null(null_kinds[[null]]$null_design) && bound) {
    label <- paste(label, "Bounds: the grid has too many binding patterns to search them all.")
  }
  label
}

# The line of a print whose AVE values come from a search over the groups'
# rates that stopped at its budget before it settled, and a label with it
# where `unsettled`.
unsettled_line <- paste("AVE values are upper bounds: the search over the groups' rates stopped before it settled",
                        "(they hold the level, conservatively).")
with_unsettled <- function(label, unsettled) if (isTRUE(unsettled)) c(label, unsettled_line) else label

#' Where critical values and p-values hold the level
#'
#' The null hypothesis of the MAX and AVE tests, "no combination beats all
#' of its components", holds wherever no combination's rate or mean exceeds
#' the largest of its components', whatever the components' own values. The
#' trial functions take `null =` to say where their critical values and
#' p-values hold the level.
#'
#' @section Least-favourable values at the trial's sizes:
#' `null = "least-favourable"` (the default of [critical_values()],
#' [trial_power()], [trial_sample_size()], [test_trial()] and the values
#' [null_level()] checks) holds the level over the whole null at the
#' design's (or the observed) numbers of patients. Anywhere in the null,
#' with b(x) the best component of combination x, the min statistic T_x is
#' at most z(x, b(x)); the largest rejection probability of these
#' restricted statistics, over the realisable binding patterns b and over
#' the rates or means, bounds the test's from above, tightly:
#' * binary outcomes: exactly, without simulation. The combinations bound to
#'   one component form a group whose cells share one rate; given the
#'   component's count the members are independent binomials, so a group's
#'   probability is a sum over that count, and its smallest value over the
#'   rate is bounded from below by a search with a proven error bound. The
#'   MAX critical value is the smallest value the statistic can take whose
#'   largest rejection probability is at most `alpha`. AVE, the mean of
#'   independent group sums, takes the supremum over the joint vector of the
#'   groups' rates by branch and bound over boxes of rates (the statistics
#'   rounded up to a lattice of spacing 0.005, so its values err on the
#'   larger side by less than that): each box is bounded from above by the
#'   sum of variables whose distribution functions are the lower envelopes
#'   of the groups' sums over their intervals, and from below by its centre;
#'   the search halves the boxes that could still hold the largest value
#'   until it is within 0.008 of a value attained. Where it stops at its
#'   budget (large cells, about 150 patients and more in a 3 x 3), the value
#'   is still an upper bound, no larger than the MAX value, and every print
#'   says that the AVE values are upper bounds. Binomial tails below 1e-13
#'   are left out of every group's law with their mass counted against the
#'   level, so the values stay exact bounds at every size. Grids with more
#'   binding patterns than can be searched take every combination on its own
#'   (MAX, which holds the level) and the MAX values for AVE (AVE > c only
#'   where MAX > c).
#' * continuous outcomes: by simulation of the restricted statistics at
#'   every binding pattern (`nsim` runs per pattern, drawn by the same
#'   compiled engine, streams and workers as the trials), with the Monte
#'   Carlo standard error of every critical value and p-value reported. The
#'   values of a design (planning) take at least 190000 runs per pattern (a
#'   Monte Carlo error of the level of at most 0.0005 at `alpha = 0.05`), and
#'   each is an upper 95% confidence bound of its simulated quantile, so that
#'   the level holds with 95% confidence (the attribute `confidence` of the
#'   critical values, stated by their print). A normal
#'   design's values are exact for its standard deviations; a resampled
#'   design's for its pilot values. The analysis of a continuous trial does
#'   not know the variances: `variance = "supremum"` (the default of
#'   [test_trial()]) takes the largest over the variance ratios, which holds
#'   the level whatever they are, and `variance = "plug-in"` the observed
#'   standard deviations, which is approximate, and the print says so.
#'
#' `null = "limit"` gives the least-favourable values of the normal limit
#' (many patients per cell): exact in that limit and without simulation,
#' they can fail badly at real sizes (a 2 x 2 binary trial of 60 patients in
#' the combination and 20 per component rejects 21% at nominal 5% with the
#' Wald statistic) and are the check for large trials; [null_level()] gives
#' their level at the design's sizes. `null = "design"` (planning) and
#' `null = "fitted"` (analysis) calibrate the values by simulation at one
#' point of the null only.
#'
#' Every print says "Level held over the whole null at these numbers of
#' patients" only for values that hold it there (continuous ones up to
#' their Monte Carlo error).
#' @name whole_null
#' @keywords internal
NULL
