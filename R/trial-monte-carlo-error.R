# Monte Carlo standard errors of the simulated proportions (power, rejection
# rates) and p-values, covering the runs under the design and the simulated
# critical value.

# A rejection rate p estimated from nsim runs under a design, against a
# critical value simulated from other, independent runs, has two sources of
# error: the design runs (binomial, p (1 - p) / nsim for a fixed critical
# value) and the critical value itself. Their variances add. The second is
# the spread of the rejection rate when the critical value is recomputed
# from a resample of the null runs (the bootstrap). The law of that
# resampled critical value is known without drawing anything: the k-th
# smallest of nsim draws with replacement is at most the j-th smallest null
# value exactly when at least k draws are, which is binomial with
# probability j / nsim. The bootstrap follows the null runs' ties, so for
# discrete statistics it sees whether the critical value sits inside an atom
# (little error) or at the edge between two (much more): independent batches
# of runs average over such edges and miss both.

# The law of the critical value at level `alpha` under resampling of the
# null `values`: the distinct values it reaches with a probability above
# 1e-12, and their probabilities (NaN ranked below every number, as one
# value). When the critical value is Inf (too few runs for the level), so is
# every resampled one. Only the values between the ranks that the resampled
# critical value reaches with a probability above 1e-14 are sorted.
critical_value_law <- function(values, alpha) {
  n <- length(values)
  k <- critical_rank(n, alpha)
  if (k > n) return(list(value = Inf, prob = 1))
  at_most <- function(j) stats::pbinom(k - 1, n, j / n, lower.tail = FALSE)
  given <- values[!is.na(values)]
  missing <- n - length(given)
  ranks <- c(max(1, first_rank(function(j) at_most(j) > 1e-14, n) - 1), first_rank(function(j) at_most(j) >= 1 - 1e-14, n))
  inner <- ranks[ranks > missing] - missing
  bounds <- rep(NA_real_, 2L)
  if (length(inner)) bounds[ranks > missing] <- sort(given, partial = inner)[inner]
  low <- bounds[1L]
  high <- bounds[2L]
  value <- if (is.na(low)) NaN else numeric(0)
  last <- if (is.na(low)) missing else numeric(0)
  start <- if (is.na(low)) 0 else missing + sum(given < low)
  if (!is.na(high)) {
    inside <- sort(given[(is.na(low) | given >= low) & given <= high])
    ends <- which(c(inside[-1L] != inside[-length(inside)], TRUE))
    value <- c(value, inside[ends])
    last <- c(last, missing + sum(given < inside[1L]) + ends)
  }
  prob <- diff(stats::pbinom(k - 1, n, c(start, last) / n, lower.tail = FALSE))
  keep <- prob > 1e-12
  list(value = value[keep], prob = prob[keep] / sum(prob[keep]))
}

# The smallest rank j in 1..n at which `reached` holds, for a `reached` that
# holds from some rank on; n when none is smaller.
first_rank <- function(reached, n) {
  low <- 0
  high <- n
  while (high - low > 1) {
    middle <- low + (high - low) %/% 2
    if (reached(middle)) high <- middle else low <- middle
  }
  high
}

# The rejection rate of `values` at each of the critical values `at`, by the
# rule of rejects() (strictly above; NaN below every number). Only the values
# between the smallest and the largest of `at` are sorted.
rejection_rates <- function(values, at) {
  given <- !is.na(values)
  finite <- at[!is.na(at)]
  above <- rep(sum(given), length(at))
  if (length(finite)) {
    low <- min(finite)
    high <- max(finite)
    between <- sort(values[given & values > low & values <= high])
    beyond <- sum(given & values > high)
    above[!is.na(at)] <- beyond + length(between) - findInterval(finite, between)
  }
  above / length(values)
}

# The standard error of the rejection rate `p` of `values` at `critical`;
# `law` is the critical value's law from critical_value_law(), or NULL when
# the critical value carries no Monte Carlo error (given by the caller, or
# computed exactly).
rejection_se <- function(values, critical, law = NULL, p = mean(rejects(values, critical))) {
  sqrt(p * (1 - p) / length(values) + critical_variance(values, law))
}

critical_variance <- function(values, law) {
  if (is.null(law) || length(law$value) < 2L) return(0)
  rates <- rejection_rates(values, law$value)
  centre <- sum(law$prob * rates)
  sum(law$prob * (rates - centre)^2)
}

# The standard error of a Monte Carlo p-value from nsim null runs: the
# observed value is fixed, so the runs are its only source of error.
p_value_se <- function(p, nsim) sqrt(p * (1 - p) / nsim)

# Decisions at `alpha` that another set of nsim runs could well reverse:
# the p-value lies within two standard errors of alpha.
near_alpha <- function(p, se, alpha) abs(p - alpha) <= 2 * se
