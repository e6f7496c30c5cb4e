# Simulated least-favourable AVE values of continuous trials: the candidate
# patterns, the bounding samples of their means, and the AVE test's critical
# values, p-values and levels.

# The candidate patterns of AVE: every realisable pattern up to `limit`;
# with equal sizes and standard deviations in every normal cell one per
# multiset of group sizes (patterns with the same group sizes then have the
# same law). Beyond the limit a search, and `complete` is FALSE: the
# `limit` patterns whose mean has the largest variance in the normal limit
# (where the largest variance gives the largest quantile).
# list(rows, complete).
ave_patterns <- function(lf, n, sd, equal_laws, limit = ave_pattern_limit) {
  rows <- seq_len(nrow(lf$choice))
  cells <- lf$cells
  if (equal_laws && diff(range(n[cells])) == 0 && diff(range(sd[cells])) <= 1e-12 * max(sd[cells])) {
    sizes <- t(apply(matrix(bit_count(lf$masks), nrow(lf$masks)), 1L, sort))
    rows <- which(!duplicated(matrix(sizes, nrow(lf$masks))))
  }
  if (length(rows) <= limit) return(list(rows = rows, complete = TRUE))
  score <- limit_mean_variance(lf, n, sd)[rows]
  list(rows = rows[order(score, decreasing = TRUE)[seq_len(limit)]], complete = FALSE)
}

# Per pattern, N^2 times the variance of the mean of the limit statistics
# less N: twice the sum of the correlations within groups.
limit_mean_variance <- function(lf, n, sd) {
  top <- max(sd[lf$cells])
  # without spread in any cell every ratio of spreads is taken as 1
  v <- if (top > 0) (sd / top)^2 / n else 1 / n
  tables <- lapply(seq_along(lf$members), function(k) {
    s <- v[lf$combination[lf$members[[k]]]]
    a <- loading(v[lf$components[k]], s)
    bits <- mask_bits(length(a))
    as.vector((bits %*% a)^2 - bits %*% a^2)
  })
  pattern_values(tables, lf$masks)
}

# Where the patterns are not enumerated, a bound: at every run mean_x z(x,
# b(x)) is at most the mean over x of the largest z(x, y) over x's
# components, whatever the pattern, so the law of the latter (from the same
# draws) holds the level at every pattern.
ave_bound_samples <- function(z, lf) {
  largest <- vapply(seq_along(lf$of), function(x) {
    columns <- lf$index[x, lf$of[[x]]]
    do.call(pmax, unname(as.data.frame(z[, columns, drop = FALSE])))
  }, numeric(nrow(z)))
  means <- rowMeans(matrix(largest, nrow(z)))
  means[is.nan(means)] <- -Inf
  list(rows = NA_integer_, samples = matrix(sort.int(means, method = "radix")))
}

# Sorted samples of mean_x z(x, b(x)) for the candidate rows of the
# patterns (one column each), with NaN (+Inf against -Inf) ranked below
# every number.
ave_samples <- function(z, lf, rows) {
  columns <- lapply(rows, function(r) lf$index[cbind(seq_along(lf$names), lf$choice[r, ])])
  runs <- ave_runs(nrow(z), length(rows))
  list(rows = rows, samples = sorted_means(z[seq_len(runs), , drop = FALSE], columns))
}

# The runs behind the AVE samples: all of them while the samples of every
# candidate pattern fit in ave_memory bytes, otherwise the first runs that
# do (at least 10000). The values stay what they claim (simulated with the
# runs they have, and an upper confidence bound where asked); the critical
# values report the runs of each test.
ave_runs <- function(nsim, columns) {
  as.integer(min(nsim, max(10000, floor(ave_memory / (8 * columns)))))
}

ave_memory <- 64 * 2^20

# (Column by column into one matrix: the samples are the largest part of the
# values' memory.)
sorted_means <- function(z, columns) {
  samples <- matrix(0, nrow(z), length(columns))
  for (j in seq_along(columns)) {
    means <- rowMeans(z[, columns[[j]], drop = FALSE])
    means[is.nan(means)] <- -Inf
    samples[, j] <- sort.int(means, method = "radix")
  }
  samples
}

# Every column sorted, kept a matrix also with one run.
sorted_columns <- function(x) matrix(apply(x, 2L, sort.int, method = "radix"), nrow(x))

continuous_ave_critical <- function(lf, alpha) {
  if (is.null(lf$ave)) return(lf_critical(lf, "max", alpha))
  nsim <- nrow(lf$ave$samples)
  k <- critical_rank(nsim, alpha)
  if (k > nsim) return(list(value = Inf, se = 0))
  samples <- lf$ave$samples
  worst <- which.max(samples[k, ])
  spread <- ceiling(2 * sqrt(k * (1 - k / nsim)))
  high <- samples[min(nsim, k + spread), worst]
  low <- samples[max(1L, k - spread), worst]
  se <- if (is.finite(high - low)) (high - low) / 4 else Inf
  if (is.null(lf$confidence)) return(list(value = samples[k, worst], se = se))
  j <- upper_order(nsim, alpha, lf$confidence)
  list(value = if (j > nsim) Inf else max(samples[j, ]), se = se)
}

# The smallest order j at which the j-th smallest of nsim runs lies at or
# above the 1 - alpha quantile q of their law with probability `confidence`:
# that probability is P(#{runs below q} < j) >= P(Binomial(nsim, 1 - alpha)
# <= j - 1), so j = qbinom(confidence, nsim, 1 - alpha) + 1. The largest over
# the patterns' columns then bounds the worst pattern's quantile too.
upper_order <- function(nsim, alpha, confidence) {
  stats::qbinom(confidence, nsim, 1 - alpha) + 1
}

continuous_ave_p_value <- function(lf, t) {
  if (is.null(lf$ave)) return(lf_p_value(lf, "max", t))
  if (is.na(t)) return(list(value = 1, se = 0))
  nsim <- nrow(lf$ave$samples)
  count <- max(colSums(lf$ave$samples >= t))
  p <- (1 + count) / (nsim + 1)
  list(value = p, se = sqrt(p * (1 - p) / nsim))
}

continuous_ave_worst <- function(lf, critical) {
  if (is.null(lf$ave)) return(lf_worst(lf, "max", critical))
  if (is.na(critical)) return(list(level = 1, se = 0, pattern = NULL))
  counts <- colSums(lf$ave$samples > critical)
  column <- which.max(counts)
  nsim <- nrow(lf$ave$samples)
  level <- counts[column] / nsim
  row <- lf$ave$rows[column]
  list(level = level, se = sqrt(level * (1 - level) / nsim),
       pattern = if (is.finite(critical) && !is.na(row)) finite_pattern_of(lf, lf$choice[row, ]))
}
