# Least-favourable values of the MAX and AVE tests over the whole null, in
# the normal limit of the pairwise statistics: critical values, p-values and
# adjusted p-values, computed without simulation from one-dimensional
# integrals over the groups of a binding pattern.

# At the configuration of a binding pattern b every combination x equals
# b(x) and its other components lie far below; its min statistic becomes
# Z_x = z(x, b(x)), standard normal, correlated only with the Z of the
# combinations bound to the same component y: Z_x = a_x W + sqrt(1 - a_x^2)
# E_x with the loading a_x = sqrt(w_y / (v_x / n_x + w_y)), w_y = v_y / n_y,
# and W, E_x independent standard normals. Every value below is the largest
# (least favourable) over the realisable patterns; beyond the grids whose
# patterns are enumerated, a bound that still holds the level is used.

# The null of a grid with `n` patients and standard deviation `sd` of one
# observation per cell (arrays of the grid's shape; for a binary design
# sd = 1, as it cancels where a combination shares its rate with its
# component). Only ratios of the sd count, so they are scaled by the largest
# before squaring: sd of any size that a double holds gives the same values.
least_favourable_null <- function(n, sd) {
  d <- size_grid(n)
  patterns <- binding_patterns(d)
  groups <- if (is.null(patterns)) component_groups(d) else patterns
  combination <- groups$combination
  used <- c(groups$components, combination)
  top <- max(sd[used])
  v <- if (is.finite(top) && top > 0) (sd / top)^2 else array(1, dim(n))
  w <- v[groups$components] / n[groups$components]
  s <- v[combination] / n[combination]
  loadings <- lapply(seq_along(groups$components), function(k) loading(w[k], s[groups$members[[k]]]))
  lf <- structure(list(d = d, names = groups$names, components = groups$components, members = groups$members,
                       loadings = loadings, all_patterns = !is.null(patterns), tests = limit_tests()),
                  class = "vantril_lf_limit")
  # what the values depend on: the grid and the loadings (equal at every size of one allocation)
  lf$key <- paste(grid_key(d), paste(lengths(loadings), collapse = ","),
                  paste(sprintf("%.17g", unlist(loadings)), collapse = ","), sep = "|")
  if (lf$all_patterns) {
    lf$finest <- patterns$finest
    lf$coarsest <- patterns$coarsest
    # With one loading everywhere only the sizes of the groups matter.
    lf$finest_full <- if (equal_loadings(loadings)) by_group_sizes(patterns$finest) else patterns$finest
  }
  lf
}

loading <- function(w, s) if (w > 0) sqrt(w / (s + w)) else numeric(length(s))

equal_loadings <- function(loadings) {
  a <- unlist(loadings)
  diff(range(a)) <= 1e-12 * max(a, 1)
}

by_group_sizes <- function(set) {
  sizes <- matrix(bit_count(set$masks), nrow(set$masks))
  sizes <- t(apply(sizes, 1L, sort))
  keep <- !duplicated(matrix(sizes, nrow(set$masks)))
  list(masks = set$masks[keep, , drop = FALSE], choice = set$choice[keep, , drop = FALSE])
}

# ----------------------------------------------------------------- MAX ---

# log P(max of Z over `subset` <= c) at the least-favourable pattern and the
# row of that pattern among the candidates (NA for the bound, which takes
# the combinations as independent: by Slepian's inequality no pattern gives
# less).
max_log_cdf <- function(lf, c, subset = NULL) {
  size <- if (is.null(subset)) length(lf$names) else length(subset)
  if (c == Inf) return(list(value = 0, row = NA_integer_))
  if (c == -Inf) return(list(value = -Inf, row = NA_integer_))
  # beyond the doubles' tail no combination rejects, whatever the pattern
  if (stats::pnorm(c, lower.tail = FALSE) == 0) return(list(value = 0, row = NA_integer_))
  independent <- size * stats::pnorm(c, log.p = TRUE)
  if (!lf$all_patterns) return(list(value = independent, row = NA_integer_))
  set <- if (is.null(subset)) lf$finest_full else lf$finest
  masks <- set$masks
  if (!is.null(subset)) masks <- restrict_masks(masks, lf$members, subset)
  relative <- pattern_values(group_tables(lf, c), masks)
  row <- which.min(relative)
  list(value = independent + relative[row], row = row, set = set)
}

# Per component, for every mask of its members: log P(max Z of the group
# <= c) less the log of that probability for independent members (so 0 for
# a group of one or none).
group_tables <- function(lf, c) {
  nodes <- quadrature_nodes(unlist(lf$loadings), c)
  log_phi <- stats::pnorm(c, log.p = TRUE)
  lapply(lf$loadings, function(a) {
    bits <- mask_bits(length(a))
    count <- rowSums(bits)
    out <- numeric(nrow(bits))
    pooled <- count >= 2L
    if (any(pooled)) {
      inner <- bits[pooled, , drop = FALSE] %*% member_log_cdf(a, c, nodes$w)
      out[pooled] <- log(as.vector(exp(inner) %*% nodes$weight)) - count[pooled] * log_phi
    }
    out
  })
}

# The one-dimensional integral of a group with loadings `a`:
# P(max Z <= c) = integral phi(w) prod_x Phi((c - a_x w) / sqrt(1 - a_x^2)) dw.
group_cdf <- function(a, c) {
  nodes <- quadrature_nodes(a, c)
  sum(exp(colSums(member_log_cdf(a, c, nodes$w))) * nodes$weight)
}

# log Phi((c - a w) / sqrt(1 - a^2)) per member (rows) and node (columns);
# a member with loading 1 is W itself.
member_log_cdf <- function(a, c, w) {
  out <- matrix(0, length(a), length(w))
  for (i in seq_along(a)) {
    out[i, ] <- if (a[i] >= 1) ifelse(w <= c, 0, -Inf) else
      stats::pnorm((c - a[i] * w) / sqrt(1 - a[i]^2), log.p = TRUE)
  }
  out
}

# Composite 8-point Gauss-Legendre over [-9, 9] with weights times phi(w).
# A member's factor turns from 0 to 1 over a width of about
# sqrt(1 - a^2) / a in w, so panels are no wider than that (within [0.01,
# 0.5]); a member with loading 1 is a step at c, made a panel edge.
quadrature_nodes <- function(a, c) {
  smooth <- a[a < 1]
  top <- if (length(smooth)) max(smooth) else 0
  width <- if (top > 0) min(0.5, max(0.01, sqrt(1 - top^2) / top)) else 0.5
  edges <- seq(-9, 9, length.out = ceiling(18 / width) + 1L)
  if (any(a >= 1) && abs(c) < 9) edges <- sort(unique(c(edges, c)))
  half <- diff(edges) / 2
  mid <- edges[-1L] - half
  w <- as.vector(outer(gauss_legendre$x, half) + rep(mid, each = 8L))
  weight <- as.vector(outer(gauss_legendre$weight, half))
  list(w = w, weight = weight * stats::dnorm(w))
}

gauss_legendre <- list(
  x = c(-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
        0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363),
  weight = c(0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
             0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763))

# The least-favourable critical value of MAX at level alpha (of the
# combinations in `subset`): the smallest c with P(max Z <= c) >= 1 - alpha
# at every pattern. It lies between the quantile of one z and that of
# independent combinations.
max_critical <- function(lf, alpha, subset = NULL) {
  size <- if (is.null(subset)) length(lf$names) else length(subset)
  low <- stats::qnorm(alpha, lower.tail = FALSE)
  high <- stats::qnorm(log1p(-alpha) / size, log.p = TRUE)
  near <- if (!lf$all_patterns || size == 1L) {
    if (lf$all_patterns) low else high
  } else {
    target <- log1p(-alpha)
    stats::uniroot(function(c) max_log_cdf(lf, c, subset)$value - target, c(low - 1e-6, high + 1e-6),
                   tol = 1e-10, extendInt = "upX")$root
  }
  p_boundary(function(t) max_p_value(lf, t, subset), alpha, near)
}

# P(MAX >= t) at the least-favourable pattern for t: the p-value of an
# observed MAX (of the combinations in `subset`).
max_p_value <- function(lf, t, subset = NULL) {
  if (is.na(t)) return(1)
  -expm1(max_log_cdf(lf, t, subset)$value)
}

# ----------------------------------------------------------------- AVE ---

# The smallest and largest sd of the mean of Z over the patterns:
# sqrt(1' R 1) / N, where 1' R 1 is N plus, for every group, (sum a)^2 -
# sum a^2 (twice the sum of its correlations). Merging groups only adds, so
# the largest lies among the coarsest patterns and the smallest among the
# finest. The bound gives every combination x the largest sum of
# correlations it could have, a_x(y) times the loadings of the other
# combinations containing y, over its components y: a combination's group
# lies within those of its binding component, so no pattern gives more
# (and with one loading everywhere a two-factor grid attains it).
ave_sd <- function(lf) {
  size <- length(lf$names)
  if (!lf$all_patterns) {
    return(list(min = 1 / sqrt(size), max = sqrt(size + largest_correlation_sums(lf)) / size,
                min_row = NA_integer_, max_row = NA_integer_))
  }
  tables <- lapply(lf$loadings, function(a) {
    bits <- mask_bits(length(a))
    as.vector((bits %*% a)^2 - bits %*% a^2)
  })
  high <- pattern_values(tables, lf$coarsest$masks)
  low <- pattern_values(tables, lf$finest$masks)
  list(min = sqrt(size + min(low)) / size, max = sqrt(size + max(high)) / size, min_row = which.min(low),
       max_row = which.max(high))
}

largest_correlation_sums <- function(lf) {
  best <- numeric(length(lf$names))
  for (k in seq_along(lf$members)) {
    a <- lf$loadings[[k]]
    x <- lf$members[[k]]
    best[x] <- pmax(best[x], a * (sum(a) - a))
  }
  sum(best)
}

ave_critical <- function(lf, alpha, sd = ave_sd(lf)) {
  z <- stats::qnorm(alpha, lower.tail = FALSE)
  p_boundary(function(t) ave_p_value(lf, t, sd), alpha, max(z * sd$max, z * sd$min))
}

# P(AVE >= ave) at the least-favourable pattern: the largest sd for a
# positive AVE, the smallest for a negative one. A NaN AVE rejects nothing.
ave_p_value <- function(lf, ave, sd = ave_sd(lf)) {
  if (is.na(ave)) return(1)
  max(stats::pnorm(ave / sd$max, lower.tail = FALSE), stats::pnorm(ave / sd$min, lower.tail = FALSE))
}

# ------------------------------------------------------------ the worst ---

# The largest rejection probability over the null of a critical value of
# MAX, and the binding pattern that attains it (NULL for a bound or a
# critical value that rejects nothing).
max_worst <- function(lf, critical) {
  # a NaN critical value is ranked below every number: everything rejects
  if (is.na(critical)) return(list(level = 1, pattern = NULL))
  at <- max_log_cdf(lf, critical)
  list(level = -expm1(at$value), pattern = if (lf$all_patterns && is.finite(critical)) binding_of(lf, at$set, at$row))
}

ave_worst <- function(lf, critical) {
  sd <- ave_sd(lf)
  pattern <- NULL
  if (lf$all_patterns && is.finite(critical)) {
    pattern <- if (critical >= 0) binding_of(lf, lf$coarsest, sd$max_row) else binding_of(lf, lf$finest, sd$min_row)
  }
  list(level = ave_p_value(lf, critical, sd), pattern = pattern)
}

# The test table of the normal limit (see trial-null-interface.R). The
# critical values are kept for the session (limit_kept()).
limit_tests <- function() {
  list(max = list(critical = function(lf, alpha, subset) {
                    limit_kept(lf, "max", alpha, subset, without_error(max_critical(lf, alpha, subset)))
                  },
                  p_value = function(lf, t, subset) without_error(max_p_value(lf, t, subset)),
                  worst = function(lf, critical) c(max_worst(lf, critical), list(se = 0))),
       ave = list(critical = function(lf, alpha, subset) limit_kept(lf, "ave", alpha, NULL, without_error(ave_critical(lf, alpha))),
                  p_value = function(lf, t, subset) without_error(ave_p_value(lf, t)),
                  worst = function(lf, critical) c(ave_worst(lf, critical), list(se = 0))))
}

# The value `value` (evaluated only when not kept) of the limit values `lf`
# for the test `test` at level `alpha` over `subset`, kept for the session: the
# values depend only on the grid and the loadings, which a search over sizes
# or a power curve meets again at every size of one allocation, and the
# step-down subsets ask many. The store starts afresh past
# `limit_kept_limit` values; an lf without a key keeps nothing.
limit_kept <- function(lf, test, alpha, subset, value) {
  if (is.null(lf$key)) return(value)
  key <- paste(lf$key, test, sprintf("%.17g", alpha), if (is.null(subset)) "all" else subset_key(subset, length(lf$names)),
               sep = "|")
  kept <- limit_store$values[[key]]
  if (!is.null(kept)) return(kept)
  if (length(limit_store$values) > limit_kept_limit) limit_store$values <- new.env(parent = emptyenv())
  assign(key, value, envir = limit_store$values)
  value
}

limit_store <- new.env(parent = emptyenv())
limit_store$values <- new.env(parent = emptyenv())
limit_kept_limit <- 100000L

# ------------------------------------------------- designs and trials ---

# The least-favourable null in the normal limit of a design or of an
# observed trial: the lf object of the kinds of null "limit" and, for now,
# "least-favourable".
limit_least_favourable <- function(x) {
  if (inherits(x, "vantril_design")) design_least_favourable(x) else observed_least_favourable(x)
}

# The least-favourable null of a design: its numbers of patients and the
# standard deviation of one observation per cell (binary: 1, as it cancels;
# normal: sd; resampled: that of a value drawn from the centred pilot).
design_least_favourable <- function(design) {
  sd <- switch(design$outcome,
               binary = array(1, dim(design$n)),
               normal = design$sd,
               resampled = array(vapply(design$pilot, resampled_sd, numeric(1)), dim(design$n)))
  least_favourable_null(design$n, sd)
}

# The sd of a value drawn from pilot values centred at their mean (divisor
# n), computed on the values scaled by their largest deviation; NA for a
# cell without finite values (one that enters no statistic, never drawn).
resampled_sd <- function(p) {
  if (!length(p) || !all(is.finite(p))) return(NA_real_)
  deviation <- p - mean(p)
  top <- max(abs(deviation))
  if (top == 0) 0 else top * sqrt(mean((deviation / top)^2))
}

# The least-favourable null of an observed trial: its numbers of patients
# and, for a continuous outcome, its observed standard deviations (binary:
# 1).
observed_least_favourable <- function(obs) {
  sd <- if (obs$outcome == "binary") array(1, dim(obs$n)) else obs$sd
  least_favourable_null(obs$n, sd)
}
