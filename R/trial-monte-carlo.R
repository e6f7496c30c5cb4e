# The Monte Carlo rules of the trial layer, in one place: the critical
# value of null runs (the k-th smallest), the one rejection rule (strictly
# above), Monte Carlo p-values and adjusted p-values, the law of a simulated
# critical value under resampling of its runs, and the standard errors of
# power and p-values that follow.

# ---------------------------------------------- critical values of runs ---

# The critical value at level `alpha` of null `values`: the k-th smallest,
# k = critical_rank(); Inf when k > nsim (too few runs for that level).
kth_smallest <- function(values, alpha) {
  k <- critical_rank(length(values), alpha)
  if (k > length(values)) return(Inf)
  sort(values, na.last = FALSE)[k]
}

# k = ceiling((1 - alpha)(nsim + 1)), at least 1. The tolerance keeps a
# product that is whole in exact arithmetic from being rounded up by a
# last-bit error.
critical_rank <- function(nsim, alpha) max(1, ceiling((1 - alpha) * (nsim + 1) - 1e-9))

# ----------------------------------------------------- rejection rule ---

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

# ------------------------------------------------------------ p-values ---

# (1 + #{runs at or above the observed value}) / (runs + 1), with NaN ranked
# below every number; an observed NaN has p-value 1.
monte_carlo_p <- function(values, observed) {
  if (is.na(observed)) return(1)
  (1 + sum(!is.na(values) & values >= observed)) / (length(values) + 1)
}

# The adjusted p-value of every combination with min statistics `t` against
# the runs of the combination test: single-step (its T against the largest T
# of every run) or step-down (the j-th largest T against the largest T of the
# combinations from it down, then the running largest); list(value, se).
monte_carlo_adjusted <- function(t, runs, adjust) {
  by <- runs[[combination_test()]]
  nsim <- length(by)
  if (adjust == "single-step") {
    adjusted <- vapply(t, function(x) monte_carlo_p(by, x), numeric(1))
  } else {
    ranked <- order(t, decreasing = TRUE)
    largest <- rep(-Inf, nrow(runs$statistic))
    steps <- numeric(length(t))
    for (j in rev(seq_along(ranked))) {
      largest <- pmax(largest, runs$statistic[, ranked[j]])
      steps[j] <- monte_carlo_p(largest, t[ranked[j]])
    }
    adjusted <- numeric(length(t))
    adjusted[ranked] <- cummax(steps)
    adjusted <- stats::setNames(adjusted, names(t))
  }
  list(value = adjusted, se = p_value_se(adjusted, nsim))
}

# ---------------------------------------------------- Monte Carlo error ---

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
# computed exactly) or when only its standard error `critical_se` is known
# (simulated least-favourable values): then its part is that error times the
# density of `values` at the critical value (the rate's slope there).
rejection_se <- function(values, critical, law = NULL, p = mean(rejects(values, critical)), critical_se = 0) {
  from_critical <- if (is.null(law)) (density_at(values, critical) * critical_se)^2 else critical_variance(values, law)
  sqrt(p * (1 - p) / length(values) + from_critical)
}

# The density of the finite `values` at `at` by a normal kernel of the
# normal reference bandwidth; 0 without two distinct finite values or at a
# critical value that is not finite.
density_at <- function(values, at) {
  finite <- values[is.finite(values)]
  if (!is.finite(at) || length(unique(finite)) < 2L) return(0)
  width <- 1.06 * stats::sd(finite) * length(finite)^(-1 / 5)
  sum(stats::dnorm((finite - at) / width)) / (length(values) * width)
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

# The Monte Carlo standard error of a simulated critical value: the spread
# of its law under resampling (0 for a law of one value; Inf where the law
# mixes NaN or an infinite value with others, whose distance is unbounded).
critical_value_se <- function(law) {
  if (length(law$value) < 2L) return(0)
  if (!all(is.finite(law$value))) return(Inf)
  centre <- sum(law$prob * law$value)
  sqrt(sum(law$prob * (law$value - centre)^2))
}
