# Margins of a finished trial: how much each combination beats its best
# component, with simultaneous lower confidence bounds from the analysis's
# MAX critical value (confint() of a "vantril_trial_test") and the methods of
# the result.

#' Margins of the combinations with simultaneous confidence bounds
#'
#' For every combination x of an analysed trial, its margin over its best
#' component, \eqn{\min_y (m_x - m_y)} over its components y (a risk
#' difference for a binary outcome, a mean difference for a continuous one),
#' every pairwise difference with its standard error, and one-sided lower
#' confidence bounds that hold simultaneously for all combinations at
#' `level`.
#'
#' The bounds invert the pairwise statistics of the analysis at a critical
#' value c: the bound of a pair is the smallest margin \eqn{\delta} that the
#' pair's statistic, computed against the shifted hypothesis
#' \eqn{m_x - m_y = \delta}, does not reject at c, and the bound of a
#' combination is the smallest over its components.
#'
#' * `bounds = "compatible"` (the default): bounds compatible with the
#'   analysis's decisions. With the step-down adjustment, a combination
#'   declared superior has the bound 0 and the others their bounds at the
#'   MAX critical value of the combinations not declared (the critical value
#'   of the procedure's last step), each below 0; when every combination is
#'   declared, each has the larger of 0 and its unadjusted bound. They hold
#'   jointly at `level` and agree with the decisions by construction: a
#'   combination is declared superior exactly when its bound is at or above
#'   0.
#' * `bounds = "single-step"`: every combination at the MAX critical value
#'   of all combinations (`critical["max"]` of the result); a bound is above
#'   0 exactly when the single-step test declares the combination superior,
#'   so beside step-down decisions some declared combinations can have a
#'   bound below 0 (the print says so). A single-step analysis always has
#'   these bounds.
#'
#' Every critical value comes from the calibration of the analysis (its
#' least-favourable null at the observed sizes, or its fitted null's runs).
#' The standard error shown is the one the pairwise statistic divides by.
#'
#' * Continuous outcomes: the Welch statistic, so a pair's bound is
#'   \eqn{d - c \cdot se} with \eqn{se = \sqrt{v_x / n_x + v_y / n_y}}.
#' * Binary outcomes with the `"wald"` statistic: \eqn{d - c \cdot se} with
#'   the unpooled standard error. With the `"score"` statistic the variance
#'   at margin \eqn{\delta} is that of the restricted maximum-likelihood
#'   rates under \eqn{p_x - p_y = \delta} (at \eqn{\delta = 0} the pooled
#'   rate of the score test), so the bound stays sound at small counts and
#'   inside \eqn{[-1, 1]}.
#'
#' The unadjusted bound of a combination takes the critical value of that
#' combination alone from the same calibration: it holds for that
#' combination alone. Simultaneous coverage: every combination's
#' true margin lies above its bound with probability at least `level`
#' wherever the critical value holds the level of the MAX test over the
#' whole null (in the normal limit of the pairwise statistics, and up to
#' the accuracy of the critical value at the trial's sizes).
#'
#' A `level` other than `1 - alpha` of the analysis takes its own critical
#' values, from the same kind of null as the analysis (least-favourable
#' values from the observed sizes, or the quantile of the fitted null's
#' runs), and its own decisions: a combination is superior at that level
#' when its adjusted p-value is at most `1 - level`.
#'
#' @param object A `"vantril_trial_test"` object made by [test_trial()].
#' @param parm `NULL` (every combination) or the combinations to return, by
#'   name (`"1:2"`) or by label (`"high:low"`).
#' @param level The simultaneous confidence level, `1 - alpha` of the
#'   analysis by default.
#' @param bounds `"compatible"` (bounds compatible with the decisions) or
#'   `"single-step"`.
#' @param x A `"vantril_margins"` object.
#' @param digits Digits shown.
#' @param row.names,optional Unused, for the generic.
#' @param ... Unused (passed to [graphics::plot()] by `plot()`).
#' @return An object of class `"vantril_margins"`: a list with
#'   `combinations` (a data frame, one row per combination: `combination`
#'   (its label, the levels' labels joined by ":" where the data or design
#'   have them), `code` (its levels, `"1:2"`), `component` (its best
#'   component), `margin`, `se` (of the difference with the best
#'   component), `statistic` (its min statistic), `p_unadjusted` (its
#'   unadjusted p-value), `lower` (simultaneous bound), `lower_unadjusted`,
#'   `bound_above_0` and `superior` (the decision at `level`)), `pairs` (one
#'   row per combination and component: `difference`, `se`, `z`, `lower`
#'   (at the critical value its combination's bound uses), and
#'   `lower_unadjusted`), `level`, `bounds`, `rule` (`"single-step"`,
#'   `"compatible"` or `"all declared"`), `critical` (the MAX critical value
#'   of the bounds of the combinations not declared, or of all for
#'   single-step bounds; `NA` when all are declared), `statistic` (the
#'   pairwise statistic:
#'   `"welch"`, `"pooled"`, `"wald"` or `"score"`), `outcome`, `adjust`, `names`.
#' @seealso [test_trial()]; [tidy.vantril_trial_test()] for the same numbers
#'   in broom's columns.
#' @examples
#' result <- test_trial(trial3x3)
#' bounds <- confint(result)
#' bounds
#' as.data.frame(bounds)
#' plot(bounds)
#' confint(result, "2:2", level = 0.99)
#' @export
confint.vantril_trial_test <- function(object, parm = NULL, level = 1 - object$alpha,
                                       bounds = bound_rules, ...) {
  # The analysis's own level is taken as its alpha, which 1 - level may not
  # hold (alpha = 1e-300).
  alpha <- if (missing(level)) object$alpha else 1 - check_margin_level(level)
  bounds <- check_choice(bounds, bound_rules, "bounds")
  # a single-step analysis has single-step bounds, its decisions' own
  if (object$adjust == "single-step") bounds <- "single-step"
  kept <- missing(level) && identical(bounds, object$margins$bounds)
  margins <- if (kept) object$margins else trial_margins(object, alpha, bounds)
  if (!is.null(parm)) {
    keep <- match_combinations(parm, object$grid, "parm")
    margins$combinations <- margins$combinations[keep, , drop = FALSE]
    margins$pairs <- margins$pairs[margins$pairs$code %in% margins$combinations$code, , drop = FALSE]
    rownames(margins$combinations) <- rownames(margins$pairs) <- NULL
  }
  margins
}

check_margin_level <- function(level) {
  if (!is_number(level) || level <= 0 || level >= 1) {
    abort("`level` must be one confidence level strictly between 0 and 1, not %s.", describe(level))
  }
  level
}

# The positions (combination order) of the combinations named in `which`,
# by code ("1:2") or label ("high:low"); anything else is an error naming
# the choices.
match_combinations <- function(which, grid, arg) {
  if (!is.character(which) || !length(which) || anyNA(which)) {
    abort("`%s` must name combinations (%s), not %s.", arg, combination_choices(grid), describe(which), .arg = arg)
  }
  at <- match(which, grid$combination_names)
  by_label <- match(which, grid$combination_labels)
  at[is.na(at)] <- by_label[is.na(at)]
  if (anyNA(at)) {
    every <- new_grid(grid$dim, grid$names, grid$labels)
    left_out <- which[is.na(at)] %in% c(every$combination_names, every$combination_labels)
    abort("`%s` names %s, which %s no combination of this trial%s; the combinations are %s.", arg,
          paste0("\"", which[is.na(at)], "\"", collapse = ", "), if (sum(is.na(at)) == 1L) "is" else "are",
          if (all(left_out)) sprintf(" (the design does not study %s)", if (length(left_out) == 1L) "it" else "them") else "", combination_choices(grid), .arg = arg)
  }
  at
}

# "\"1:1\" (high:low), \"1:2\", ...": the combinations as they may be named.
combination_choices <- function(grid) {
  codes <- grid$combination_names
  labels <- grid$combination_labels
  paste0("\"", codes, "\"", ifelse(labels == codes, "", paste0(" (\"", labels, "\")")), collapse = ", ")
}

# The MAX critical value of the analysis `x` at level `alpha`: the one it
# holds at its own alpha, otherwise its calibration's (the quantile of the
# fitted null's runs, or the least-favourable value at the observed sizes).
analysis_critical <- function(x, alpha) {
  if (abs(alpha - x$alpha) < 1e-12) return(x$critical[["max"]])
  if (is.null(x$calibration)) {
    abort("`level` can only be %s for this analysis, whose calibration is not kept; it is %s.",
          format(1 - x$alpha), format(1 - alpha), .arg = "level")
  }
  lf_critical(x$calibration, combination_test(), alpha)$value
}

# The pairwise statistic of an analysis: "welch" for continuous outcomes, the
# binary statistic the analysis used otherwise (the default one for a result
# that does not record it).
analysis_statistic <- function(x) {
  if (identical(x$pairwise_statistic, "pooled")) return("pooled")
  if (x$outcome != "binary") "welch" else if (is.null(x$pairwise_statistic)) binary_statistics[1L] else x$pairwise_statistic
}

# The margins of the analysis `x` at level 1 - `alpha`: the decisions of its
# adjustment at `alpha`, and bounds compatible with them (`bounds =
# "compatible"`) or those of the single-step test ("single-step"). Every
# critical value comes from the analysis's one calibration (its
# least-favourable null or its fitted null's runs), the unadjusted ones from
# each combination on its own.
trial_margins <- function(x, alpha, bounds = "compatible") {
  statistic <- analysis_statistic(x)
  k <- length(x$statistic)
  full <- analysis_critical(x, alpha)
  critical_of <- subset_critical_function(x$calibration, alpha, full, k)
  single <- vapply(seq_len(k), function(i) critical_of(i), numeric(1))
  declared <- unname(if (abs(alpha - x$alpha) < 1e-12) x$superior else x$p_adjusted <= alpha)
  if (x$adjust == "single-step") bounds <- "single-step"
  plan <- bound_plan(declared, bounds, full, single, critical_of)
  pairs <- margin_pairs(x$observed, x$grid, statistic, plan$critical, single, unlist(x$pairs))
  combos <- combination_margins(pairs, x$grid)
  combos$lower <- compatible_lower(combos$lower, declared, plan$rule)
  combos$statistic <- unname(x$statistic)
  combos$p_unadjusted <- unadjusted_p_values(x)
  combos$superior <- declared
  combos$bound_above_0 <- combos$lower > 0
  combos <- combos[c("combination", "code", "component", "margin", "se", "statistic", "p_unadjusted", "lower",
                     "lower_unadjusted", "bound_above_0", "superior")]
  structure(list(combinations = combos, pairs = pairs, level = 1 - alpha, critical = plan$shown, bounds = bounds,
                 rule = plan$rule, statistic = statistic, outcome = x$outcome, adjust = x$adjust, names = x$names),
            class = "vantril_margins")
}

# The critical value of each combination's bounds and the rule that turns
# them into bounds compatible with the decisions `declared`. Single-step:
# every combination at the MAX critical value `full`. Compatible with the
# step-down decisions: with U the combinations not declared, those of U at
# the critical value of U (the last step of the procedure), the declared
# ones at 0; when every combination is declared, each at the larger of 0
# and its bound at its own critical value (`single`). They hold jointly at
# the level of the test and agree with its decisions by construction.
bound_plan <- function(declared, bounds, full, single, critical_of) {
  if (bounds == "single-step") return(list(critical = full, shown = full, rule = "single-step"))
  rest <- which(!declared)
  if (!length(rest)) return(list(critical = single, shown = NA_real_, rule = "all declared"))
  at <- critical_of(rest)
  list(critical = at, shown = at, rule = "compatible")
}

# The bounds of the combinations under the plan's rule: compatible bounds
# put the declared combinations at 0 and keep the others below it (at a tie
# with the critical value a bound is 0 exactly; it is moved the least amount
# below, which keeps it a lower bound).
compatible_lower <- function(lower, declared, rule) {
  if (rule == "single-step") return(lower)
  if (rule == "all declared") return(pmax(lower, 0))
  lower[declared] <- 0
  lower[!declared] <- pmin(lower[!declared], -.Machine$double.xmin)
  lower
}

# Each combination's unadjusted p-value from the analysis's calibration: its
# own T over the whole null at the observed sizes (the least-favourable null
# of that combination alone), or the share of the fitted null's runs whose
# T of that combination is at least the observed one. Never 0: a
# probability beyond the doubles is given as the smallest positive one.
unadjusted_p_values <- function(x) {
  t <- unname(x$statistic)
  p <- vapply(seq_along(t), function(i) lf_p_value(x$calibration, combination_test(), t[i], i)$value, numeric(1))
  pmax(p, .Machine$double.xmin)
}

# One row per combination and component (combination order, components in
# factor order): the difference of means or rates, the standard error its
# statistic divides by (binary score: the pooled one), the pairwise
# statistic `z` (that of the analysis where given, so that a bound takes the
# side of the test's decision even at a tie to rounding), and the bounds at
# the critical values `critical` (simultaneous) and `single` (the
# combination on its own), each one value or one per combination.
margin_pairs <- function(obs, grid, statistic, critical, single, z = NULL) {
  x <- rep(grid$combination, lengths(grid$components))
  y <- unlist(grid$components)
  k <- rep(seq_along(grid$combination), lengths(grid$components))
  per_pair <- function(c) if (length(c) == 1L) c else c[k]
  if (statistic == "pooled") {
    pairs <- pooled_pairs(obs$pooled, x, y)
    d_out <- d <- pairs$difference
    se_out <- se <- pairs$se
  } else if (statistic == "welch") {
    # In a unit of a power of two, so that squares of extreme values stay finite.
    u <- observed_unit(obs, grid)
    d <- u$m[x] - u$m[y]
    se <- sqrt(u$sd[x]^2 / obs$n[x] + u$sd[y]^2 / obs$n[y])
    d_out <- times_two_to(d, -u$e)
    se_out <- times_two_to(se, -u$e)
  } else {
    d_out <- d <- obs$m[x] - obs$m[y]
    se <- sqrt(obs$m[x] * (1 - obs$m[x]) / obs$n[x] + obs$m[y] * (1 - obs$m[y]) / obs$n[y])
    se_out <- if (statistic == "score") pooled_se(obs, x, y) else se
  }
  if (is.null(z)) z <- pair_z(obs, x, y, statistic, if (statistic == "welch") u)
  bound <- function(c) {
    c <- per_pair(c)
    lower <- if (statistic == "pooled") {
      agree_with_decision(d - c * se, z, c)
    } else if (statistic != "welch") {
      binary_lower(statistic, c, d, se, obs$successes[x], obs$n[x], obs$successes[y], obs$n[y], z)
    } else {
      agree_with_decision(times_two_to(d - c * se, -u$e), z, c)
    }
    at_infinite_critical(lower, rep_len(c, length(d)), d_out)
  }
  data.frame(combination = grid$combination_labels[k], code = grid$combination_names[k],
             component = grid$cell_labels[y], difference = d_out, se = se_out, z = z, lower = bound(critical),
             lower_unadjusted = bound(single), stringsAsFactors = FALSE)
}

# The bounds at infinite critical values: at Inf no margin is rejected, so
# the bound is -Inf; at -Inf every margin is, and a bound that the product
# of -Inf and a zero standard error left undefined is the difference itself.
at_infinite_critical <- function(lower, c, d) {
  lower[which(c == Inf)] <- -Inf
  undefined <- which(c == -Inf & is.na(lower))
  lower[undefined] <- d[undefined]
  lower
}

# The standard error of the score statistic of each pair (combination cells
# `x`, components `y`): that of the difference at the pooled rate.
pooled_se <- function(obs, x, y) {
  # (sums as doubles: two cells of up to 2^31 - 1 patients)
  q <- (as.numeric(obs$successes[x]) + obs$successes[y]) / (as.numeric(obs$n[x]) + obs$n[y])
  sqrt(q * (1 - q) * (1 / obs$n[x] + 1 / obs$n[y]))
}

# The statistic of each pair when the analysis gives none, by the compiled
# pairwise statistics (the same as the analysis's): Welch from the means and
# variances (in the unit `u` of observed_unit()), or the binary statistic
# from the responders.
pair_z <- function(obs, x, y, statistic, u = NULL) {
  if (statistic == "welch") {
    return(compiled_pair_statistics("welch", list(m = u$m[x], v = u$sd[x]^2, n = obs$n[x]),
                                    list(m = u$m[y], v = u$sd[y]^2, n = obs$n[y])))
  }
  compiled_pair_statistics(statistic, list(s = obs$successes[x], n = obs$n[x]), list(s = obs$successes[y], n = obs$n[y]))
}

# The lower bounds of binary pairs (x1 of n1 against x2 of n2, difference d
# with the unpooled standard error se and the test's statistic z) at the
# critical value c: the score statistic inverted at shifted margins, or the
# Wald bound d - c se.
binary_lower <- function(statistic, c, d, se, x1, n1, x2, n2, z) {
  if (statistic == "score") return(score_bound(x1, n1, x2, n2, c, z))
  agree_with_decision(d - c * se, z, c)
}

# A bound d - c se whose sign disagrees with the test's z > c only through
# rounding is moved to the test's side.
agree_with_decision <- function(lower, z, c) {
  above <- !is.na(z) & z > c
  lower[above & !(lower > 0)] <- .Machine$double.xmin
  lower[!above & lower > 0] <- 0
  lower
}

# One row per combination: its margin over its best component (the smallest
# difference), the standard error of that difference, and the bounds (the
# smallest over its components).
combination_margins <- function(pairs, grid) {
  by <- factor(pairs$code, levels = grid$combination_names)
  rows <- lapply(split(seq_len(nrow(pairs)), by), function(i) {
    best <- i[which.min(pairs$difference[i])]
    data.frame(combination = pairs$combination[best], code = pairs$code[best], component = pairs$component[best],
               margin = pairs$difference[best], se = pairs$se[best], lower = min(pairs$lower[i]),
               lower_unadjusted = min(pairs$lower_unadjusted[i]), stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  out$bound_above_0 <- out$lower > 0
  rownames(out) <- NULL
  out
}

# ---------------------------------------- the score statistic inverted ---

# The smallest delta in [-1, 1] whose score statistic is at most c, by
# bisection on all pairs at once (the statistic falls as delta rises). The
# search starts on the side of 0 that the test's statistic z0 (at delta = 0)
# gives, so the bound is above 0 exactly when z0 > c.
score_bound <- function(x1, n1, x2, n2, c, z0) {
  above <- !is.na(z0) & z0 > c
  lo <- ifelse(above, 0, -1)
  hi <- ifelse(above, 1, 0)
  # 45 halvings: within 6e-14 of the bound.
  for (i in seq_len(45L)) {
    mid <- (lo + hi) / 2
    high <- score_z(mid, x1, n1, x2, n2) > c
    lo <- ifelse(high, mid, lo)
    hi <- ifelse(high, hi, mid)
  }
  hi
}

# -------------------------------------------------------------- methods ---

#' @rdname confint.vantril_trial_test
#' @export
as.data.frame.vantril_margins <- function(x, row.names = NULL, optional = FALSE, ...) x$combinations

margins_header <- function(x) {
  what <- if (x$outcome == "binary") "risk" else "mean"
  how <- switch(x$statistic, welch = "the Welch statistic inverted", wald = "the Wald statistic inverted",
                pooled = "the pooled t statistic inverted",
                score = "the score statistic inverted at shifted margins")
  se <- switch(x$statistic, welch = "Welch", wald = "unpooled", score = "pooled", pooled = "model's")
  c(sprintf("Margin of each combination over its best component (%s difference) with the", what),
    sprintf("%s standard error its statistic divides by; one-sided lower bounds at", se),
    sprintf("simultaneous level %s (%s),", format(x$level), how), bounds_rule_lines(x),
    "unadjusted: each combination alone, at its own critical value.")
}

# How the bounds were set, as the header of the margins says it (critical
# values rounded up, as every print shows them).
bounds_rule_lines <- function(x) {
  at <- critical_text(x$critical, 3L)
  switch(x$rule,
         "single-step" = sprintf("single-step: each at the MAX critical value %s;", at),
         "compatible" = c("compatible with the step-down decisions: those declared superior at 0, the",
                          sprintf("others at %s, the MAX critical value of the combinations not declared;", at)),
         "all declared" = c("compatible with the step-down decisions, every combination declared superior:",
                            "each at the larger of 0 and its unadjusted bound;"))
}

margins_table <- function(x, digits) {
  t <- x$combinations
  f <- function(v) format_statistic(v, digits)
  out <- data.frame(combination = t$combination, `best component` = t$component, margin = f(t$margin),
                    se = format_se(t$se, digits), `lower bound` = f(t$lower), `unadjusted` = f(t$lower_unadjusted),
                    decision = ifelse(t$superior, "superior", "not superior"), check.names = FALSE)
  if (!identical(t$combination, t$code)) out <- cbind(out[1L], code = t$code, out[-1L])
  out
}

# Standard errors at `digits` decimals, a positive one too small for them in
# significant digits (never "0.000" for a positive standard error).
format_se <- function(se, digits) {
  small <- is.finite(se) & se > 0 & se < 0.5 * 10^-digits
  ifelse(small, formatC(se, digits = 1L, format = "e"), format_statistic(se, digits))
}

#' @rdname confint.vantril_trial_test
#' @export
format.vantril_margins <- function(x, digits = 3, ...) {
  note <- if (x$adjust == "step-down" && x$rule == "single-step" &&
              any(x$combinations$superior & !x$combinations$bound_above_0)) {
    "The step-down test declares superior some combinations whose single-step bound is not above 0."
  }
  c(margins_header(x), table_lines(margins_table(x, digits), right = FALSE), strwrap(note, 80L))
}

#' @rdname confint.vantril_trial_test
#' @export
print.vantril_margins <- function(x, ...) print_lines(x, ...)
