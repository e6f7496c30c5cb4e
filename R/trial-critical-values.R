# Critical values of the MAX and AVE tests from simulated trials under a null
# design.

#' Critical values of the MAX and AVE tests
#'
#' The critical value at level `alpha` of a statistic is the k-th smallest of
#' its `nsim` simulated values under the null design, with
#' k = ceiling((1 - alpha) (nsim + 1)), and `Inf` when k > nsim (too few runs
#' for that level). A test rejects when its statistic is at least the critical
#' value. A `NaN` AVE is ranked below every number.
#'
#' @inheritSection trial_streams Random numbers
#' @inheritSection trial_streams Parallel runs and progress
#'
#' @param x Either a `"vantril_trials"` object simulated under a null design
#'   (by [simulate_trials()]), or a design: then [null_design()] of it is
#'   simulated with `nsim` runs.
#' @param alpha The level of the tests, strictly between 0 and 1.
#' @param nsim The number of simulated trials when `x` is a design.
#' @param null The kind of null the critical values are calibrated at:
#'   `"design"`, the design's own null design ([null_design()]), simulated
#'   with `nsim` runs. The values hold the level at that null only.
#' @return The named numeric vector `c(max = , ave = )`.
#' @examples
#' design <- binary_design(matrix(c(0.2, 0.3, 0.3, 0.45), 2), n = 60)
#' set.seed(1)
#' critical_values(design, nsim = 2000)
#' null <- simulate_trials(null_design(design), nsim = 2000)
#' critical_values(null, alpha = 0.1)
#' @export
critical_values <- function(x, alpha = 0.05, nsim = 10000, null = "design") {
  alpha <- check_alpha(alpha, single = TRUE)
  null <- check_null(null, "planning")
  kind <- null_kinds[[null]]
  if (inherits(x, "vantril_design")) {
    runs <- if (is.null(kind$simulate)) NULL else simulate_trials(kind$simulate(x), nsim)
    return(kind$critical(x, alpha, runs))
  }
  critical_from_runs(check_is_trials(x, "x", "a design or "), alpha)
}

# The tolerance keeps (1 - alpha)(nsim + 1) that is whole in exact arithmetic
# from being rounded up by a last-bit error.
kth_smallest <- function(values, alpha) {
  k <- max(1, ceiling((1 - alpha) * (length(values) + 1) - 1e-9))
  if (k > length(values)) return(Inf)
  sort(values, na.last = FALSE)[k]
}

# statistic >= critical, with NaN ranked below every number; a NaN statistic
# rejects nothing, even against a NaN critical value.
reaches <- function(statistic, critical) {
  if (is.na(critical)) return(!is.na(statistic))
  !is.na(statistic) & statistic >= critical
}
