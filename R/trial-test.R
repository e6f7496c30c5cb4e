# Analysis of a finished trial: test_trial(), its p-values and critical values,
# and the result it returns (its methods: trial-test-methods.R).

#' Analyse a finished trial
#'
#' Computes the observed statistics of a finished factorial combination trial
#' and tests them: the MAX and AVE tests with their p-values, and for every
#' combination an adjusted p-value that says whether it beats all its
#' components.
#'
#' From the data come the observed mean \eqn{m} (for a binary outcome the
#' rate), variance \eqn{v} (binary: \eqn{m (1 - m)}) and number of patients
#' \eqn{n} of every cell, and from them, as in [simulate_trials()], the
#' pairwise statistics \eqn{z(x, y)} of every combination x against each of
#' its components y, the min statistic \eqn{T_x} of every combination, and
#' MAX and AVE.
#'
#' @section Least-favourable p-values (the default):
#' With `null = "least-favourable"` every p-value holds over the whole null
#' hypothesis "no combination beats all of its components", whatever the
#' components' own rates or means, at the observed numbers of patients. It
#' is the largest probability over the null of a statistic at least the
#' observed one: for a binary trial exactly, over every realisable binding
#' pattern and every rate of its groups (the rates are searched, not
#' plugged in), never 0 and never based on an infinite statistic; for a
#' continuous trial by simulation of every binding pattern (`nsim` runs per
#' pattern), over the variance ratios of the cells (`variance`), with its
#' Monte Carlo standard error (see [whole_null]). The p-value of MAX is the
#' largest P(restricted MAX >= MAX), that of AVE the largest P(restricted
#' AVE >= AVE). The adjusted p-value of a combination is, with
#' `adjust = "step-down"` (the default, closed testing), for the j-th
#' largest T the largest P(max Z >= T) over the combinations from it down,
#' then the running largest of these; with `"single-step"`, the p-value of
#' MAX at its T. Both control the familywise error over the whole null;
#' step-down ones are never larger, and the combination with the largest T
#' has the p-value of the MAX test in both. The critical values shown are
#' those of [critical_values()] for a design of the observed sizes, so a
#' trial planned with the default critical values is analysed with the same
#' numbers (binary exactly; continuous: MAX exactly, AVE up to Monte Carlo
#' error, both over the unknown variance ratios by default) and the
#' planned power is the power of this analysis. `null = "limit"` gives the
#' p-values of the normal limit instead, which can fail at small sizes;
#' [null_level()] shows by how much.
#'
#' @section The pooled analysis (ANOVA, ANCOVA):
#' With `variance = "pooled"` the trial is analysed by the linear model of
#' one mean per cell (every cell with patients, the placebo cell too), the
#' covariates' slopes and one residual variance, the model [stats::lm()]
#' fits to `y ~ 0 + cell + covariates`. A factor covariate takes an
#' indicator per level but its first, and every covariate column is
#' centred, so that the cell means shown are adjusted to the average
#' covariates. Each pairwise statistic is the contrast of the two adjusted
#' means over its standard error from the model, a t statistic on the
#' residual degrees of freedom, and \eqn{T_x} the smallest over the
#' components, as for the other statistics.
#'
#' Its least-favourable values are exact, without simulation: at the
#' configuration of a binding pattern the restricted statistics follow a
#' multivariate t on the residual degrees of freedom whose correlation comes
#' from the design's \eqn{(X'X)^{-1}}, and the values are the largest over
#' the realisable patterns. Without covariates the cells' means are
#' independent and the integral is a deterministic quadrature (error below
#' 1e-6); with covariates, whose slopes every adjusted mean shares, it is
#' mvtnorm's randomised lattice rule with a fixed seed (estimated error
#' about 2e-5; the caller's random numbers are left as they were). In both
#' the error is counted on the safe side of every critical value and
#' p-value. AVE's restricted value is a scaled t, so its values are those
#' of a t. The values hold given the design (the covariates as observed)
#' and one variance in every cell: with unequal variances they do not hold
#' the level whatever the variances are, as `variance = "supremum"` does
#' (measured at 10 per cell in a 3 x 3: 7.3% at nominal 5% with the
#' combinations' standard deviation three times the others', and 46% with
#' 5 patients in each combination at that standard deviation against 30 in
#' the other cells), and the print says so. At equal variances it is the
#' more powerful analysis (3 x 3 at 10 per cell: MAX power 0.75 against
#' 0.57 for the supremum over the variance ratios). `null` must be
#' `"least-favourable"`.
#'
#' @section Fitted null:
#' With `null = "fitted"` the p-values are calibrated at one point of the
#' null, the null fitted to the data: a design of the observed sizes, for a
#' binary outcome every cell at its observed rate, for a continuous outcome
#' a resampled design whose pilot values are the observed ones (each cell's
#' values centred at their own mean) with every cell at its observed mean;
#' in both every combination is then moved to the largest observed rate or
#' mean of its components, as [null_design()] does. `nsim` trials are
#' simulated under it, and
#'
#' * the p-value of MAX is (1 + #{runs with MAX >= the observed MAX}) /
#'   (nsim + 1), that of AVE likewise (an observed AVE that is `NaN` has
#'   p-value 1);
#' * the single-step adjusted p-value of combination x is (1 + #{runs with
#'   MAX >= the observed \eqn{T_x}}) / (nsim + 1) (max-T); the step-down one
#'   takes for the j-th largest T the runs' largest T over the combinations
#'   from it down, then the running largest. They control the familywise
#'   error at the fitted null, not over the whole null: near ties between
#'   components a 5% test can reject 6 to 8%.
#'
#' A combination is declared better than all its components when its
#' adjusted p-value is at most `alpha`. A global p-value is at most `alpha`
#' exactly when the statistic is above the critical value shown, so the
#' printed critical values and p-values give the same decision.
#'
#' Every simulated p-value p is printed with its Monte Carlo standard error
#' sqrt(p (1 - p) / nsim) (the observed statistics are fixed, so the null
#' runs are its only source of error). When a decision's p-value lies within
#' two standard errors of `alpha`, another seed could well reverse it: a
#' warning (of class `"vantril_warning_near_alpha"`) names those decisions
#' and `nsim`, and a larger `nsim` settles them.
#'
#' The random numbers of the fitted null are those of [simulate_trials()]:
#' [set.seed()] before the call makes it reproducible.
#'
#' @inheritSection trial_streams Random numbers
#' @inheritSection trial_streams Parallel runs and progress
#' @inheritSection trial_streams Memory
#' @inheritParams patient_data
#' @param data The observations, one row per patient: a data frame with the
#'   response (logical or 0/1 for a binary outcome, numeric for a continuous
#'   one) and a column per factor, named by `formula` or `response`; or a
#'   matrix or array whose elements are the cells' vectors of responses. How
#'   columns, levels and missing values are read: [patient_data]. Cells that
#'   enter no statistic (such as the placebo cell) may be empty; the others
#'   need at least one patient (binary) or two (continuous). A data frame
#'   given as the first argument is taken as `data`.
#' @param successes,n For a binary outcome, instead of `data`: the number of
#'   responders and of patients per cell, arrays laid out as the designs of
#'   [binary_design()] (`n` may be one number for every cell).
#' @param nsim The number of trials simulated under the fitted null (with
#'   `null = "fitted"`). Default: `r format(trial_nsim)`.
#' @param alpha The level of the decisions. Default: `r format(trial_alpha)`.
#' @param outcome `"auto"` (a logical or 0/1 response is binary, any other
#'   numeric response continuous), `"binary"` or `"continuous"` (for example
#'   for a 0/1 score to be analysed as continuous).
#' @param null Where the p-values hold the level: `"least-favourable"`, over
#'   the whole null at the observed numbers of patients (binary: exact,
#'   without simulation, the same critical values as [critical_values()]
#'   gives a design of those sizes; continuous: simulated with `nsim` runs
#'   per binding pattern, see `variance` and [whole_null]); `"limit"`, the
#'   least-favourable values of the normal limit, from the observed sizes
#'   (and variances) without simulation; `"fitted"`, at the null fitted to
#'   the data only, simulated with `nsim` runs (and with their Monte Carlo
#'   error).
#' @param variance For a continuous trial with `null = "least-favourable"`:
#'   `"supremum"` (the default) takes the largest over the unknown variance
#'   ratios of the cells, which holds the level whatever they are;
#'   `"plug-in"` the observed standard deviations, an approximation that
#'   the print calls so; `"pooled"` the linear model with one residual
#'   variance for every cell (ANOVA, or ANCOVA with `covariates`), with
#'   exact least-favourable values that assume that common variance (see
#'   the section on the pooled analysis).
#' @param covariates With `variance = "pooled"`: the names of the columns of
#'   `data` that the model adjusts for (a baseline value, a centre), numeric,
#'   logical, factors or text. They may be named in the formula beside the
#'   factors, `y ~ A + B + baseline + centre`, where the terms named here
#'   are covariates and the others the factors; without a formula every
#'   column that is neither the response nor a covariate is a factor. They
#'   enter the model without interactions with the factors.
#' @param adjust The adjusted p-values per combination: `"step-down"`
#'   (closed testing, never larger) or `"single-step"`.
#' @param statistic The pairwise statistic of a binary outcome: `"score"`
#'   (the default; pooled-rate standard error, never infinite) or `"wald"`
#'   (each cell's own standard error); see [binary_design()]. A continuous
#'   trial always uses the Welch statistic.
#' @param x,object A `"vantril_trial_test"` object.
#' @param digits Digits shown.
#' @param row.names,optional Unused, for the generic.
#' @param type What `plot()` draws: `"null"`, the observed statistics against
#'   their null distribution, or `"margins"`, the forest plot of the margins
#'   with their simultaneous bounds (see [confint.vantril_trial_test()]).
#' @param ... Passed to [graphics::hist()] (fitted null) or [graphics::plot()]
#'   (least-favourable, margins) by `plot()`; unused otherwise.
#' @return An object of class `"vantril_trial_test"`: a list with
#'   `statistic` (the observed min statistic of every combination, named by
#'   its levels such as `"1:2"`), `max` and `ave` (observed), `p_max`,
#'   `p_ave` and their standard errors `se_p_max`, `se_p_ave` (0 for
#'   least-favourable values), `p_adjusted` and its standard errors
#'   `se_adjusted` (per combination), `superior` (per combination,
#'   `p_adjusted <= alpha`), `fitted_null` (the fitted null design; `NULL` for
#'   least-favourable values), `nsim` (`NA` for least-favourable values),
#'   `alpha`, `adjust`, `critical` (the critical values at `alpha` of the
#'   same null and the observed sizes, a `"vantril_critical_values"` object
#'   as [critical_values()] gives), `runs` (the simulated trials under the
#'   fitted null, a `"vantril_trials"` object, or `NULL`), `observed` (the
#'   cell arrays `m`, `v`, `sd`, `n`
#'   and, for binary outcomes, `successes`), `pairs` (the pairwise
#'   statistics), `outcome`, `names`, `labels`, `null_kind` (the kind of
#'   null), `grid` and `table` (the tidy table of the combinations that
#'   `as.data.frame()` returns: one row per combination with its name, its
#'   levels in the columns `level_A`, `level_B`, ... (one per factor, so
#'   that no factor name meets the table's own columns), its estimate and
#'   patients, those of each component, its min statistic, adjusted p-value
#'   and decision; the cells table of `summary()` names its level columns
#'   the same way).
#' @seealso [trial_power()] and [trial_sample_size()] to plan the trial.
#' @examples
#' set.seed(1)
#' result <- test_trial(trial3x3, nsim = 2000)
#' result
#' summary(result)
#' as.data.frame(result)
#' plot(result)
#'
#' # columns named by a formula; other columns are ignored
#' visits <- transform(trial3x3, id = seq_along(response), site = rep(1:3, 90))
#' test_trial(response ~ A + B, data = visits, nsim = 2000)$p_max
#'
#' # doses as recorded (0 the control) and labels put in order
#' doses <- transform(trial3x3, A = c(0, 10, 20)[A + 1], B = c("none", "low", "high")[B + 1])
#' test_trial(response ~ A + B, data = doses, nsim = 2000,
#'            levels = list(B = c("none", "low", "high")))$labels
#'
#' # a continuous trial analysed by the linear model, adjusted for a baseline
#' # that predicts each patient's score within the cell
#' within <- scores3x3$score - ave(scores3x3$score, scores3x3$A, scores3x3$B)
#' scores <- transform(scores3x3, baseline = round(20 + 0.5 * within + rnorm(108), 1))
#' test_trial(score ~ A + B + baseline, data = scores, variance = "pooled", covariates = "baseline")
#'
#' # the same trial from counts per cell
#' successes <- with(trial3x3, tapply(response, list(A = A, B = B), sum))
#' test_trial(successes = successes, n = 30, nsim = 2000)
#' @order 1
#' @export
test_trial <- function(formula = NULL, data = NULL, successes = NULL, n = NULL, nsim = trial_nsim, alpha = trial_alpha,
                       response = NULL, outcome = c("auto", "binary", "continuous"), levels = NULL,
                       na.action = NULL, null = analysis_nulls,
                       adjust = adjust_methods, statistic = binary_statistics,
                       variance = analysis_variances, covariates = NULL) {
  given <- formula_and_data(formula, data)
  chosen_statistic <- !missing(statistic)
  statistic <- check_binary_statistic(statistic)
  outcome <- check_choice(outcome, c("auto", "binary", "continuous"), "outcome")
  nsim <- check_nsim(nsim)
  alpha <- check_alpha(alpha, single = TRUE)
  kind <- check_null(null, "analysis")
  variance <- check_choice(variance, analysis_variances, "variance")
  adjust <- check_choice(adjust, adjust_methods, "adjust")
  pooled <- variance == "pooled"
  check_pooled_call(pooled, covariates, kind, outcome, variance)
  obs <- read_observed_trial(given$data, successes, n, response, outcome, levels, given$formula, na.action,
                             covariates)
  if (obs$outcome == "binary") obs$statistic <- statistic
  if (obs$outcome != "binary" && chosen_statistic) {
    abort("`statistic` chooses the pairwise statistic of binary outcomes; a continuous trial uses the Welch statistic.",
          .arg = "statistic")
  }
  if (pooled && obs$outcome == "binary") {
    abort("`variance = \"pooled\"` is the linear model of a continuous outcome; this response is binary (use outcome = \"continuous\" for a score).",
          .arg = "variance")
  }
  if (pooled) obs <- with_pooled_model(obs)
  stats <- if (pooled) pooled_statistics(obs$pooled, size_grid(obs$n)) else observed_statistics(obs)
  fitted <- kind_null_design(kind, obs)
  runs <- if (!is.null(fitted)) simulate_trials(fitted, nsim)
  t <- stats$statistic
  observed <- observed_tests(stats)
  lf <- calibration(kind, obs, nsim, variance, runs)
  lf$decision_level <- alpha
  critical <- lf_critical_values(lf, alpha)
  p <- lf_p_values(lf, observed, t, adjust)
  # an exact p-value's search settles the decision at its statistic, and a
  # level it proves there moves the critical value down to it
  if (inherits(lf, "vantril_lf_binary")) critical <- lf_critical_values(lf, alpha)
  p$p <- decide_alike(p$p, observed, critical, alpha)
  if (inherits(lf, "vantril_lf_binary")) {
    lf$label <- with_unsettled(lf$label, isTRUE(attr(critical, "unsettled")) ||
                                           isTRUE(lf_p_value(lf, "ave", observed[["ave"]])$unsettled))
  }
  # the variance rule that a continuous trial's least-favourable values follow
  simulated_lf <- is.null(runs) && obs$outcome != "binary"
  result <- new_trial_test(t, observed, p, alpha, fitted, if (is.null(runs)) NA_integer_ else nsim, critical,
                           runs, obs, stats$pairs, kind$name, adjust, lf, if (simulated_lf) variance)
  warn_near_alpha(result)
  result
}

# The global p-values made to decide as the critical values do, a guard:
# the exact searches refine until both agree, but a search stopped at its
# budget can leave a p-value and a critical value that are both bounds. A
# statistic above its critical value has p at most alpha (P(T >= t) <=
# P(T > c) <= alpha) and one at or below it p above alpha (a larger bound is
# still a bound), so p <= alpha exactly where the test rejects.
decide_alike <- function(p, observed, critical, alpha) {
  for (id in trial_test_ids()) {
    above <- observed[[id]] > critical[[id]]
    if (is.na(above) || is.na(p[[id]])) next
    p[[id]] <- if (above) min(p[[id]], alpha) else min(max(p[[id]], alpha + alpha * 2^-52 + 5e-324), 1)
  }
  p
}

# The pairwise statistic of an observed trial: binary "score" or "wald",
# continuous "welch", or "pooled" for the linear model.
observed_pairwise_statistic <- function(obs) {
  if (obs$outcome == "binary") obs$statistic else if (is.null(obs$pooled)) "welch" else "pooled"
}

# A pooled analysis takes its values from its own exact least-favourable
# null; covariates belong to it only.
check_pooled_call <- function(pooled, covariates, kind, outcome, variance) {
  if (!pooled && length(covariates)) {
    abort("`covariates` enter the linear model of `variance = \"pooled\"`; with variance = \"%s\" each cell is analysed on its own.",
          variance, .arg = "covariates")
  }
  if (pooled && kind$name != "least-favourable") {
    abort("`null` must be \"least-favourable\" with `variance = \"pooled\"`, whose least-favourable values are exact; it is \"%s\".",
          kind$name, .arg = "null")
  }
  if (pooled && outcome == "binary") abort("`variance = \"pooled\"` needs a continuous outcome, but `outcome` is \"binary\".")
}

# The observed trial with its pooled model (`pooled`) and the cells' means
# replaced by the model's adjusted means.
with_pooled_model <- function(obs) {
  obs$pooled <- pooled_model(obs)
  if (length(obs$pooled$columns)) obs$m <- obs$pooled$means
  obs
}

# A warning naming every decision whose p-value lies within two Monte Carlo
# standard errors of alpha: another nsim runs could well reverse it.
warn_near_alpha <- function(x) {
  ids <- trial_test_ids()
  p <- c(vapply(ids, function(id) x[[paste0("p_", id)]], numeric(1)), x$p_adjusted)
  se <- c(vapply(ids, function(id) x[[paste0("se_p_", id)]], numeric(1)), x$se_adjusted)
  what <- c(sprintf("the %s test (p = %s, se %s)", vapply(ids, trial_test_label, ""), format_p(p[ids], x$nsim),
                    format_p(se[ids], x$nsim)),
            sprintf("combination %s (adjusted p = %s, se %s)", x$grid$combination_labels,
                    format_p(x$p_adjusted, x$nsim), format_p(x$se_adjusted, x$nsim)))
  near <- se > 0 & near_alpha(p, se, alpha = x$alpha)
  if (!any(near)) return(invisible(FALSE))
  one <- sum(near) == 1L
  # least-favourable values simulated by their calibration (nsim NA in the
  # result) count its runs
  runs <- if (is.na(x$nsim) && !is.null(x$calibration$nsim)) x$calibration$nsim else x$nsim
  text <- sprintf(paste0("the %s of %s %s within two Monte Carlo standard errors of alpha = %s: with nsim = %d ",
                         "runs another seed may reverse %s; a larger `nsim` settles %s."),
                  if (one) "decision" else "decisions", paste(what[near], collapse = ", "), if (one) "lies" else "lie",
                  format(x$alpha), as.integer(runs), if (one) "it" else "them", if (one) "it" else "them")
  warn(text, .class = "vantril_warning_near_alpha")
}

# The analysis of a trial: per test its observed statistic (`max`, ...) and
# p-value (`p_max`, ...), per combination its min statistic, adjusted
# p-value and decision, the null simulated and its runs, the observed cells,
# the calibration its values come from (the plot draws its P(MAX >= t) from
# it), the tidy table of the combinations and, for the least-favourable
# values of a continuous trial, the variance rule they follow.
new_trial_test <- function(t, observed, p, alpha, fitted, nsim, critical, runs, obs, pairs, null_kind, adjust,
                           calibration, variance = NULL) {
  ids <- trial_test_ids()
  grid <- size_grid(obs$n, obs$names, obs$labels, obs$outcome)
  se <- if (is.null(p$se)) 0 * p$p else p$se
  x <- c(list(statistic = t), as.list(observed[ids]), stats::setNames(as.list(p$p[ids]), paste0("p_", ids)),
         stats::setNames(as.list(se[ids]), paste0("se_p_", ids)),
         list(p_adjusted = p$adjusted, se_adjusted = if (is.null(p$se_adjusted)) 0 * p$adjusted else p$se_adjusted,
              superior = p$adjusted <= alpha, fitted_null = fitted, nsim = nsim, alpha = alpha, adjust = adjust,
              critical = critical, runs = runs, observed = obs[c("m", "v", "sd", "n", "successes", "pooled")], pairs = pairs,
              outcome = obs$outcome, names = obs$names, labels = obs$labels, null_kind = null_kind, grid = grid,
              pairwise_statistic = observed_pairwise_statistic(obs), calibration = calibration))
  x <- structure(x, class = "vantril_trial_test")
  x$margins <- trial_margins(x, alpha)
  x$table <- combinations_table(x)
  x$variance <- variance
  x
}
