# The pairwise statistics as R code reaches them: one vectorised compiled
# routine (src/trial_statistics.h, the statistics of the simulated and the
# observed trials) for the Welch statistic, the binary score statistic at
# any margin and the Wald statistic, with the zero-variance convention of
# the trials' statistics.

# The Welch statistic of differences with the given variances (of the
# difference): 0 where the variance vanishes and the difference is 0, +-Inf
# by its sign where only the variance vanishes.
welch <- function(difference, variance) {
  compiled_pair_statistics("welch", list(m = difference, v = variance, n = 1), list(m = 0, v = 0, n = 1))
}

# The score statistic of p1 - p2 = delta (x1 of n1 against x2 of n2):
# (m1 - m2 - delta) / sqrt(V) with V the variance at the restricted
# maximum-likelihood rates; at delta = 0 the pooled statistic. Vectorised.
score_z <- function(delta, x1, n1, x2, n2) {
  compiled_pair_statistics("score", list(s = x1, n = n1), list(s = x2, n = n2), delta)
}

# The pairwise statistic of many pairs at once, computed where the trials'
# statistics are (src/trial_statistics.h): `statistic` "welch" with cells
# list(m, v, n) (means, sample variances, sizes), or "score" / "wald" with
# list(s, n) (responders, patients) and the margin `delta` (score only).
# Vectors of length 1 are recycled.
compiled_pair_statistics <- function(statistic, x, y, delta = 0) {
  if (statistic != "welch") {
    x <- lapply(x, as.integer)
    y <- lapply(y, as.integer)
  } else {
    x <- lapply(x, as.double)
    y <- lapply(y, as.double)
  }
  .Call(C_vantril_pair_statistics, statistic, x, y, as.double(delta))
}
