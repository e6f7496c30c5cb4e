# Critical values of the MAX and AVE tests from simulated trials under a null
# design.

#' Critical values of the MAX and AVE tests
#'
#' With `null = "least-favourable"` (the default) the critical values hold
#' the level over the whole null hypothesis "no combination beats all of its
#' components", whatever the components' own rates or means. They are the
#' largest over the null's least-favourable configurations, where every
#' combination equals one of its components and the others lie far below,
#' and are computed exactly in the normal limit of the pairwise statistics,
#' without simulation: the (1 - alpha) quantile of MAX at the worst
#' realisable binding pattern, and `qnorm(1 - alpha)` times the largest
#' standard deviation of AVE. They depend on the design's numbers of
#' patients per cell only (and on its standard deviations, or its pilot
#' values' spread, for a continuous design), not on its rates or means, and
#' they are the numbers [test_trial()] uses for a trial of the same sizes.
#' See [null_level()] for how close the limit is at finite sizes. For grids
#' with too many binding patterns to search (more than 4 non-zero levels
#' per factor with two factors, more than 2 with three) they are upper
#' bounds (MAX: the combinations taken as independent), which hold the level
#' and cost power, and the result has the attribute `bound = TRUE`.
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
#' @inheritSection trial_streams Random numbers
#' @inheritSection trial_streams Parallel runs and progress
#' @inheritSection trial_streams Memory
#'
#' @param x Either a design, or a `"vantril_trials"` object simulated under a
#'   null design (by [simulate_trials()]; trials of a design in which some
#'   combination beats its best component give a warning naming it), whose
#'   runs give the critical values (as with `null = "design"`).
#' @param alpha The level of the tests, strictly between 0 and 1.
#' @param nsim The number of simulated trials with `null = "design"`.
#' @param null Where the critical values hold the level:
#'   `"least-favourable"` over the whole null, computed without simulation
#'   (`nsim` is not used); `"design"`, at [null_design()] of the design only,
#'   simulated with `nsim` runs (and with their Monte Carlo error).
#' @return The named numeric vector `c(max = , ave = )`; for
#'   least-favourable bounds with the attribute `bound = TRUE`.
#' @examples
#' design <- binary_design(matrix(c(0.2, 0.3, 0.3, 0.45), 2), n = 60)
#' critical_values(design)
#' set.seed(1)
#' critical_values(design, null = "design", nsim = 2000)
#' null <- simulate_trials(null_design(design), nsim = 2000)
#' critical_values(null, alpha = 0.1)
#' @export
critical_values <- function(x, alpha = 0.05, nsim = 10000, null = c("least-favourable", "design")) {
  alpha <- check_alpha(alpha, single = TRUE)
  nsim <- check_nsim(nsim)
  chosen <- !missing(null)
  null <- check_null(null, "planning")
  kind <- null_kinds[[null]]
  if (inherits(x, "vantril_design")) {
    x <- check_design(x, "x")
    runs <- if (is.null(kind$simulate)) NULL else simulate_trials(kind$simulate(x), nsim)
    critical <- kind$critical(x, alpha, runs)
    if (is.null(kind$simulate) && is.null(binding_patterns(x$grid$dim))) attr(critical, "bound") <- TRUE
    return(critical)
  }
  runs_design <- check_is_trials(x, "x", "a design or ")$design
  if (chosen && is.null(kind$simulate)) {
    abort("`null` = \"%s\" needs a design as `x`: the critical values of simulated trials are those of the null they were simulated under.",
          null)
  }
  if (!is.null(runs_design)) warn_not_null(check_design(runs_design, "x$design"))
  critical_from_runs(x, alpha)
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
  if (inherits(critical, "vantril_trials")) critical_values(critical, alpha) else critical
}

kth_smallest <- function(values, alpha) {
  k <- critical_rank(length(values), alpha)
  if (k > length(values)) return(Inf)
  sort(values, na.last = FALSE)[k]
}

# k = ceiling((1 - alpha)(nsim + 1)), at least 1. The tolerance keeps a
# product that is whole in exact arithmetic from being rounded up by a
# last-bit error.
critical_rank <- function(nsim, alpha) max(1, ceiling((1 - alpha) * (nsim + 1) - 1e-9))

# The one rejection rule of the simulated tests: statistic > critical, with
# NaN ranked below every number, so a NaN statistic rejects nothing and every
# other one rejects against a NaN critical value. With the critical value the
# k-th smallest of the null runs this is p <= alpha for the p-value of
# monte_carlo_p() from the same runs: statistic > the k-th smallest exactly
# when at most nsim - k runs are at or above it.
rejects <- function(statistic, critical) {
  if (is.na(critical)) return(!is.na(statistic))
  !is.na(statistic) & statistic > critical
}

# (1 + #{runs at or above the observed value}) / (runs + 1), with NaN ranked
# below every number; an observed NaN has p-value 1.
monte_carlo_p <- function(values, observed) {
  if (is.na(observed)) return(1)
  (1 + sum(!is.na(values) & values >= observed)) / (length(values) + 1)
}
