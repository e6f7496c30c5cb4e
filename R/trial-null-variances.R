# Least-favourable values of the analysis of a continuous trial whose cell
# variances are unknown: the supremum over the variance ratios of the cells
# (variance = "supremum" in test_trial()), MAX by quadrature, AVE by a
# simulated search.

# The analysis of an observed trial holds the level whatever the cells'
# variances. With a = sd_x / sqrt(n_x) and b = sd_y / sqrt(n_y) scaled to
# a = cos(theta), b = sin(theta), the restricted statistic of a pair is
#
#   z = (cos(theta) Z_x - sin(theta) Z_y) / sqrt(cos^2(theta) U_x + sin^2(theta) U_y)
#
# with Z standard normal and U ~ chi^2(n - 1) / (n - 1) per cell: its law
# depends on the sizes and on theta in [0, pi / 2] only, and theta = 0 and
# pi / 2 (a variance ratio of infinity or 0) are Student's t with the
# combination's or the component's degrees of freedom.
#
# MAX. Given the component's variance, every member's indicator {z <= c} of
# a group falls with the component's mean, which is independent of its
# variance, so (Harris's inequality) the group's P(max <= c) is at least the
# product of its members' given that variance; for c >= 0 each of those
# rises with the component's variance, so (Chebyshev's inequality) the
# expectation of the product is at least the product of the expectations.
# For c < 0 each of them falls with that variance instead: still all in one
# direction, so the same inequality holds at every c.
# Hence, whatever the variances and the pattern, P(MAX <= c) >= the product
# over the combinations of min over their components y and over theta of
# P(z(x, y) <= c): a bound without simulation that only gives up the
# correlation within groups (in the normal limit of a 3 x 3 grid 2.234
# against 2.221). Each pair's distribution function is a two-dimensional
# integral over U_x and U_y; the minimum over theta is taken over a grid of
# 17 angles with both ends and refined between the neighbours of the grid's
# smallest.
#
# AVE has no such bound: it is simulated at every pattern for a set of
# angles searched per combination (see supremum_ave_candidates()), and the
# largest estimate is taken; where the patterns are not enumerated it takes
# the MAX values, a bound as AVE <= MAX.
supremum_finite_null <- function(n, sd, nsim) {
  lf <- finite_null_frame(size_grid(n), "supremum", nsim)
  sizes <- cbind(n[lf$pairs[, "x"]], n[lf$pairs[, "y"]])
  sizes <- cbind(pmin(sizes[, 1L], sizes[, 2L]), pmax(sizes[, 1L], sizes[, 2L]))
  types <- unique(sizes)
  type_of <- match(paste(sizes[, 1L], sizes[, 2L]), paste(types[, 1L], types[, 2L]))
  lf$supremum <- list(types = types, type_of = type_of, memo = new.env(parent = emptyenv()))
  if (length(lf$names) > 1L && lf$complete[["max"]]) {
    observed <- atan2(sd[lf$pairs[, "y"]] / sqrt(n[lf$pairs[, "y"]]), sd[lf$pairs[, "x"]] / sqrt(n[lf$pairs[, "x"]]))
    angles <- supremum_ave_candidates(length(lf$names))
    candidates <- ave_patterns(lf, n, sd, equal_laws = FALSE, limit = ave_pattern_limit %/% nrow(angles))
    # per run: each cell's mean and variance (twice while the chunks are
    # joined), and each column of AVE samples three times while they are
    # gathered and sorted
    columns <- length(candidates$rows) * (nrow(angles) + 1L)
    check_memory(8 * nsim * (4 * length(lf$cells) + 3 * columns), nsim,
                 sprintf("AVE samples at %d patterns and angles over the variance ratios", columns))
    draws <- normal_cell_draws(array(1, dim(n)), n, lf$cells, nsim)
    lf$ave <- supremum_ave_samples(draws, lf, candidates$rows, angles, observed)
    lf$complete[["ave"]] <- candidates$complete
  }
  lf$all_patterns <- all(lf$complete)
  lf$tests <- supremum_tests()
  class(lf) <- "vantril_lf_supremum"
  lf
}

# Angles per combination searched for AVE (rows): one angle for all from 9
# across [0, pi / 2], and with up to 6 combinations every vector of the two
# ends (the t limits, where a combination's statistic is driven by its own
# variance or by the component's alone). The observed angles are added per
# pattern.
supremum_ave_candidates <- function(size) {
  common <- matrix(seq(0, pi / 2, length.out = 9L), 9L, size)
  if (size > 6L) return(common)
  ends <- as.matrix(expand.grid(rep(list(c(0, pi / 2)), size)))
  unique(rbind(common, unname(ends)))
}

supremum_ave_samples <- function(draws, lf, rows, angles, observed) {
  e <- lapply(draws, function(d) d$e * sqrt(d$n))
  u <- lapply(draws, `[[`, "v")
  key <- function(cell) as.character(cell)
  columns <- list()
  origin <- integer(0)
  for (r in rows) {
    pairs <- lf$index[cbind(seq_along(lf$names), lf$choice[r, ])]
    x <- key(lf$pairs[pairs, "x"])
    y <- key(lf$pairs[pairs, "y"])
    for (a in c(split(angles, row(angles)), list(observed[pairs]))) {
      total <- 0
      for (i in seq_along(pairs)) {
        total <- total + welch(cos(a[i]) * e[[x[i]]] - sin(a[i]) * e[[y[i]]], cos(a[i])^2 * u[[x[i]]] + sin(a[i])^2 * u[[y[i]]])
      }
      columns[[length(columns) + 1L]] <- total / length(pairs)
      origin <- c(origin, r)
    }
  }
  means <- matrix(unlist(columns), ncol = length(columns))
  means[is.nan(means)] <- -Inf
  list(rows = origin, samples = sorted_columns(means))
}

# The pair's bound, min over theta of P(z <= c) less the margins, for a
# pair of n_x and n_y patients at the thresholds `c`. The minimum is
# computed at the points j h of a grid in c (step h = pair_cdf_step), kept
# across calls, and interpolated linearly between them: for every theta the
# second derivative of P(z <= c) in c is -E[S^2 (c S) phi(c S)] with
# S^2 = cos^2(theta) U_x + sin^2(theta) U_y, at most phi(1) E S^2 = phi(1)
# in size, so the minimum over theta lies at most phi(1) h^2 / 8 below the
# chord of its values at the ends of a step (interpolation_margin). Where
# c / h is beyond the doubles' integers the minimum is computed at c itself.
# The law of z is that of the pair taken the other way round at
# pi / 2 - theta, so the sizes are taken in increasing order.
supremum_pair_cdf <- function(c, nx, ny) {
  sizes <- sort(c(nx, ny))
  at <- c / pair_cdf_step
  lower <- floor(at)
  gridded <- is.finite(at) & abs(at) < 2^52
  w <- at - lower
  value <- numeric(length(c))
  if (any(gridded)) {
    upper <- gridded & w > 0
    points <- unique(c(lower[gridded], lower[upper] + 1))
    grid <- grid_pair_cdf(points, sizes)
    value[gridded] <- grid[match(lower[gridded], points)]
    value[upper] <- (1 - w[upper]) * value[upper] + w[upper] * grid[match(lower[upper] + 1, points)]
  }
  if (any(!gridded)) value[!gridded] <- least_pair_cdf(c[!gridded], sizes[1L], sizes[2L])
  # never below 0, where a far negative c meets the margin
  pmax(value - pair_cdf_margin, 0)
}

# min over theta of P(z <= c) at the thresholds `c`, as the quadrature gives
# it: the ends theta = 0 and pi / 2 are Student's t, the angles between a
# grid of 17 with both ends refined between the neighbours of its smallest
# (src/trial_variance_ratio.cpp).
least_pair_cdf <- function(c, nx, ny) {
  x <- chisq_nodes(nx - 1L)
  y <- chisq_nodes(ny - 1L)
  ends <- cbind(stats::pt(c, nx - 1L), stats::pt(c, ny - 1L))
  .Call(C_vantril_variance_ratio_cdf, as.double(c), x$u, x$weight, y$u, y$weight, ends)
}

# The minimum at the grid points j h (`points`, whole numbers) for the
# sizes (increasing), from the cache where it holds them. The cache is
# emptied when it reaches pair_cdf_cache_limit values.
grid_pair_cdf <- function(points, sizes) {
  keys <- sprintf("%d %d %.0f", as.integer(sizes[1L]), as.integer(sizes[2L]), points)
  values <- unlist(mget(keys, envir = pair_cdf_cache, ifnotfound = NA_real_), use.names = FALSE)
  missing <- is.na(values)
  if (any(missing)) {
    values[missing] <- least_pair_cdf(points[missing] * pair_cdf_step, sizes[1L], sizes[2L])
    if (length(pair_cdf_cache) + sum(missing) > pair_cdf_cache_limit) rm(list = ls(pair_cdf_cache), envir = pair_cdf_cache)
    list2env(stats::setNames(as.list(values[missing]), keys[missing]), envir = pair_cdf_cache)
  }
  values
}

pair_cdf_cache <- new.env(parent = emptyenv())
pair_cdf_cache_limit <- 200000L
pair_cdf_step <- 2^-10

# The quadrature's error, taken off every pair's distribution function so
# that the bound stays on the safe side, and the interpolation's between
# the grid points.
quadrature_margin <- 1e-6
interpolation_margin <- stats::dnorm(1) * pair_cdf_step^2 / 8
pair_cdf_margin <- quadrature_margin + interpolation_margin

# Nodes and weights of E f(U), U ~ chi^2(df) / df: Gauss-Legendre in the
# probability scale on panels that narrow towards both ends. Against 18
# panels and Student's t the pair's distribution function is within 5e-7
# for 1 to 199 degrees of freedom and c from 0.5 to 8.
chisq_nodes <- function(df) {
  key <- as.character(df)
  if (!is.null(chisq_node_cache[[key]])) return(chisq_node_cache[[key]])
  edges <- c(0, 1e-3, 0.03, 0.2, 0.5, 0.8, 0.97, 1 - 1e-3, 1)
  half <- diff(edges) / 2
  mid <- edges[-1L] - half
  p <- as.vector(outer(gauss_legendre$x, half) + rep(mid, each = 8L))
  nodes <- list(u = stats::qchisq(p, df) / df, weight = as.vector(outer(gauss_legendre$weight, half)))
  assign(key, nodes, envir = chisq_node_cache)
  nodes
}

chisq_node_cache <- new.env(parent = emptyenv())

# The bound of each pair type (rows of lf$supremum$types) at c, kept per
# threshold.
supremum_type_cdf <- function(lf, c) {
  memo <- lf$supremum$memo
  key <- sprintf("%.17g", c)
  if (is.null(memo[[key]])) {
    types <- lf$supremum$types
    assign(key, vapply(seq_len(nrow(types)), function(i) supremum_pair_cdf(c, types[i, 1L], types[i, 2L]), numeric(1)),
           envir = memo)
  }
  memo[[key]]
}

# log P(MAX <= c) bound of the combinations in `subset` and the worst
# component of each (index into lf$components).
supremum_log_cdf <- function(lf, c, subset = NULL) {
  cdf <- supremum_type_cdf(lf, c)
  pair <- cdf[lf$supremum$type_of]
  keep <- if (is.null(subset)) seq_along(lf$names) else subset
  worst <- vapply(keep, function(x) {
    k <- lf$of[[x]]
    f <- pair[lf$index[x, k]]
    c(min(f), k[which.min(f)])
  }, numeric(2))
  list(value = sum(log(worst[1L, ])), worst = as.integer(worst[2L, ]))
}

supremum_critical <- function(lf, id, alpha, subset = NULL) {
  if (id == "ave" && !is.null(lf$ave)) return(continuous_ave_critical(lf, alpha))
  target <- log1p(-alpha)
  size <- if (is.null(subset)) length(lf$names) else length(subset)
  # Every pair's bound is at most 1 - pair_cdf_margin, so no critical value
  # reaches a level below that of the margins.
  if (-expm1(size * log1p(-pair_cdf_margin)) >= alpha) return(list(value = Inf, se = 0))
  # The bound holds for c >= 0 only, where the p-values start (1 at and
  # below 0).
  f <- function(c) supremum_log_cdf(lf, c, subset)$value - target
  near <- if (f(0) >= 0) 0 else supremum_root(f)
  list(value = p_boundary(function(t) supremum_p_value(lf, id, t, subset)$value, alpha, near), se = 0)
}

# The root of f (increasing, f(0) < 0 and above 0 far enough up): the grid
# step of the pair bounds that holds it, found by doubling and halving over
# the grid points (which the cache shares between searches), then the root
# within that step, where every value is interpolated from its two ends.
supremum_root <- function(f) {
  low <- 0
  high <- pair_cdf_step
  while (f(high) < 0) {
    low <- high
    high <- 2 * high
  }
  if (high / pair_cdf_step >= 2^52) return(high)
  while (high - low > pair_cdf_step) {
    middle <- pair_cdf_step * floor((low + high) / (2 * pair_cdf_step))
    if (f(middle) < 0) low <- middle else high <- middle
  }
  stats::uniroot(f, c(low, high), tol = 1e-12 * max(1, high))$root
}

supremum_p_value <- function(lf, id, t, subset = NULL) {
  if (id == "ave" && !is.null(lf$ave)) return(continuous_ave_p_value(lf, t))
  if (is.na(t) || t == -Inf) return(list(value = 1, se = 0))
  list(value = -expm1(supremum_log_cdf(lf, t, subset)$value), se = 0)
}

supremum_worst <- function(lf, id, critical) {
  if (id == "ave" && !is.null(lf$ave)) return(continuous_ave_worst(lf, critical))
  if (is.na(critical) || critical <= 0) return(list(level = 1, se = 0, pattern = NULL))
  at <- supremum_log_cdf(lf, critical)
  list(level = -expm1(at$value), se = 0, pattern = if (is.finite(critical)) finite_pattern_of(lf, at$worst))
}

# The test table of the supremum over the variance ratios (see
# trial-null-interface.R).
supremum_tests <- function() {
  lapply(stats::setNames(nm = trial_test_ids()), function(id) {
    list(critical = function(lf, alpha, subset) supremum_critical(lf, id, alpha, subset),
         p_value = function(lf, t, subset) supremum_p_value(lf, id, t, subset),
         worst = function(lf, critical) supremum_worst(lf, id, critical))
  })
}
