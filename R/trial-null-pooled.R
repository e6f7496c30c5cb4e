# Least-favourable values of the pooled-variance analysis (ANOVA, ANCOVA):
# exact from the multivariate t of the restricted statistics of every
# realisable binding pattern, without simulation.

# At pattern b's configuration (every combination at its binding
# component's mean, the other components far below) the restricted
# statistics are t_x = Z_x / u with Z normal of correlation R_b, from the
# contrasts' covariance sigma^2 C (X'X)^-1 C', and u = s / sigma with
# u^2 ~ chi^2(df) / df, common to all: a multivariate t. Anywhere else in
# the null each T_x is at most its restricted t, whose mean is at most 0, so
# the largest over the patterns of P(max t > c) is the supremum of P(MAX >
# c) over the null (given the design and one common variance), and
# likewise for AVE, whose restricted value (mean of Z) / u is a scaled t.
#
# Without covariates the cells' means are independent, so Z has the group
# structure of the normal limit: given u, P(max Z <= c u) is a product over
# the groups of one-dimensional integrals, and the outer integral over u is
# a quadrature, all deterministic. Splitting a group lowers correlations,
# so (Slepian's inequality, given u) only the finest patterns need
# evaluating for MAX. With covariates every adjusted mean shares the
# slopes' error, correlations have no such structure, and every realisable
# pattern is integrated by mvtnorm's randomised lattice rule, whose
# estimated error is added to every rejection probability.

# The lf object of a fitted pooled model `fit` (pooled_model()) of the grid
# `d` of the studied cells (size_grid()).
pooled_least_favourable <- function(fit, d) {
  groups <- component_groups(d)
  choice <- finite_patterns(d)
  general <- length(fit$columns) > 0L
  lf <- list(d = d, names = groups$names, df = fit$df, components = groups$components, of = groups$of,
             combination = groups$combination, general = general, fit = fit,
             all_patterns = !is.null(choice), complete = c(max = !is.null(choice), ave = !is.null(choice)),
             error_bound = if (general) pooled_lattice_error else pooled_quadrature_margin,
             lattice_error = pooled_lattice_error, tests = pooled_tests())
  if (is.null(choice) && general) {
    abort("the grid has too many binding patterns for an exact pooled analysis with covariates.", .arg = "covariates")
  }
  if (!is.null(choice)) {
    lf$correlations <- lapply(seq_len(nrow(choice)), function(r) pattern_correlation(lf, choice[r, ]))
    lf$choice <- choice
    lf$ave_sd <- vapply(lf$correlations, function(r) sqrt(sum(r)) / nrow(r), numeric(1))
    lf$max_rows <- if (general) distinct_rows(lf$correlations) else finest_rows(d, choice)
  }
  structure(lf, class = "vantril_lf_pooled")
}

# The correlation of the restricted statistics of pattern `row` (component
# index per combination).
pattern_correlation <- function(lf, row) {
  fit <- lf$fit
  at <- function(cells) match(cells, fit$fitted_cells)
  contrast <- matrix(0, length(row), length(fit$fitted_cells))
  contrast[cbind(seq_along(row), at(lf$combination))] <- 1
  contrast[cbind(seq_along(row), at(lf$components[row]))] <- -1
  stats::cov2cor(contrast %*% fit$unscaled %*% t(contrast))
}

distinct_rows <- function(correlations) {
  which(!duplicated(vapply(correlations, function(r) paste(signif(r, 12), collapse = " "), "")))
}

# The rows of `choice` that are among the finest patterns of the grid.
finest_rows <- function(d, choice) {
  finest <- binding_patterns(d)$finest$choice
  which(do.call(paste, as.data.frame(choice)) %in% do.call(paste, as.data.frame(finest)))
}

# The error allowed to the deterministic quadrature, taken off every
# distribution function so that the values stay on the safe side.
pooled_quadrature_margin <- 1e-6

# The lattice rule's requested error (estimated at three standard errors of
# its randomisation) and its fixed seed: the values do not depend on the
# caller's random numbers, whose state is put back.
pooled_lattice_error <- 2e-5
pooled_lattice_seed <- 20270103L

# ----------------------------------------------------------------- MAX ---

# The smallest over the candidate patterns of P(max over `subset` of t <=
# c), less its integration error: list(value, error, row).
pooled_max_cdf <- function(lf, c, subset = NULL, rows = NULL, screen = TRUE) {
  keep <- if (is.null(subset)) seq_along(lf$names) else sort(subset)
  if (c == Inf) return(list(value = 1, error = 0, row = NA_integer_))
  if (c == -Inf) return(list(value = 0, error = 0, row = NA_integer_))
  if (!lf$all_patterns) return(list(value = independent_t_cdf(c, length(keep), lf$df) - pooled_quadrature_margin,
                             error = pooled_quadrature_margin, row = NA_integer_))
  rows <- if (is.null(rows)) lf$max_rows else rows
  if (screen && lf$general && length(rows) > 2L && lf$lattice_error < screen_error) rows <- screened_rows(lf, rows, keep, c)
  values <- vapply(rows, function(r) {
    if (lf$general) return(lattice_cdf(lf$correlations[[r]][keep, keep, drop = FALSE], c, lf$df, lf$lattice_error))
    c(grouped_t_cdf(lf, lf$choice[r, ], keep, c) - pooled_quadrature_margin, pooled_quadrature_margin)
  }, numeric(2))
  i <- which.min(values[1L, ])
  list(value = max(0, values[1L, i]), error = values[2L, i], row = rows[i])
}

# The patterns whose coarsely integrated distribution function can be the
# smallest: each coarse value is within its estimated error above or below
# the exact one (and is returned less it), so a pattern more than twice
# that error above the smallest cannot be it.
screened_rows <- function(lf, rows, keep, c) {
  coarse <- vapply(rows, function(r) {
    lattice_cdf(lf$correlations[[r]][keep, keep, drop = FALSE], c, lf$df, screen_error)
  }, numeric(2))
  upper <- coarse[1L, ] + 2 * coarse[2L, ]
  rows[coarse[1L, ] <= min(upper)]
}

screen_error <- 1e-3

# P(max t <= c) of pattern `row` over the combinations `keep` without
# covariates: the groups' integrals given u, then the quadrature over u.
grouped_t_cdf <- function(lf, row, keep, c) {
  u <- chisq_nodes(lf$df)
  scale <- sqrt(u$u)
  unscaled <- lf$fit$unscaled
  at <- function(cells) match(cells, lf$fit$fitted_cells)
  log_product <- numeric(length(scale))
  for (members in split(keep, row[keep])) {
    x <- at(lf$combination[members])
    y <- at(lf$components[row[members[1L]]])
    a <- sqrt(unscaled[y, y] / (unscaled[cbind(x, x)] + unscaled[y, y]))
    log_product <- log_product + group_log_cdf_at(a, c * scale)
  }
  sum(exp(log_product) * u$weight)
}

# log P(max Z <= v) of a group with loadings `a`, for every v: the
# one-dimensional integral over the component's standard normal W.
group_log_cdf_at <- function(a, v) {
  if (length(a) == 1L) return(stats::pnorm(v, log.p = TRUE))
  nodes <- quadrature_nodes(a, 0)
  inner <- matrix(0, length(v), length(nodes$w))
  for (i in seq_along(a)) {
    inner <- inner + stats::pnorm(outer(v, a[i] * nodes$w, `-`) / sqrt(1 - a[i]^2), log.p = TRUE)
  }
  log(pmax(as.vector(exp(inner) %*% nodes$weight), 0))
}

# P(max t <= c) of independent normals over one common u: the bound of a
# grid whose patterns are too many to enumerate (by Slepian's inequality
# given u, no pattern gives less).
independent_t_cdf <- function(c, size, df) {
  u <- chisq_nodes(df)
  sum(stats::pnorm(c * sqrt(u$u))^size * u$weight)
}

# mvtnorm's P(max t <= c) for correlation `r`, less its estimated error:
# c(value, error).
lattice_cdf <- function(r, c, df, error = pooled_lattice_error) {
  if (nrow(r) == 1L) return(c(stats::pt(c, df), 0))
  p <- with_lattice_seed(mvtnorm::pmvt(upper = rep(c, nrow(r)), corr = r, df = df,
                                       algorithm = mvtnorm::GenzBretz(maxpts = 2e6, abseps = error, releps = 0)))
  error <- attr(p, "error")
  c(as.double(p) - error, error)
}

# Evaluates `expr` with R's generator seeded at the lattice rule's seed and
# puts the caller's random state (or its absence) back on every exit.
with_lattice_seed <- function(expr) with_seed_state(pooled_lattice_seed, expr, c("Mersenne-Twister", "Inversion", "Rejection"))

# Evaluates `expr` after set.seed(seed) (under the generator `kind`, or the
# caller's), and puts the caller's random state (or its absence) and kind
# back on every exit.
with_seed_state <- function(seed, expr, kind = NULL) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = globalenv(), inherits = FALSE)
  caller <- RNGkind()
  on.exit({
    if (had) assign(".Random.seed", old, envir = globalenv()) else {
      RNGkind(caller[1L], caller[2L], caller[3L])
      if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) rm(".Random.seed", envir = globalenv())
    }
  })
  if (!is.null(kind)) suppressWarnings(RNGkind(kind[1L], kind[2L], kind[3L]))
  set.seed(seed)
  expr
}

# The smallest c with rejection probability (integration error included) at
# most alpha at every pattern: a root of the smallest distribution
# function, between the quantile of one t and Bonferroni's.
pooled_max_critical <- function(lf, alpha, subset = NULL) {
  size <- if (is.null(subset)) length(lf$names) else length(subset)
  target <- 1 - alpha
  if (size == 1L && !lf$general) return(list(value = stats::qt(target, lf$df), se = 0, error = 0))
  low <- stats::qt(target, lf$df)
  high <- stats::qt(1 - alpha / size / 2, lf$df)
  rows <- critical_candidates(lf, target, low, high, subset)
  repeat {
    f <- function(c) pooled_max_cdf(lf, c, subset, rows, screen = FALSE)$value - target
    high <- upper_end(f, low, high)
    if (high == Inf) return(list(value = Inf, se = 0, error = pooled_max_cdf(lf, high, subset)$error))
    root <- stats::uniroot(f, c(low, high), tol = 1e-6)$root
    at <- pooled_max_cdf(lf, root, subset)
    if (at$row %in% rows) break
    rows <- c(rows, at$row)
  }
  if (at$value < target) root <- root + 1e-5
  list(value = root, se = 0, error = at$error)
}

# An upper end of the search for the root of f (increasing): `high`, or
# beyond it by doubling steps until f is at least 0 there; Inf where f is
# below 0 even at the largest double (a level below what the distribution
# functions, less their margin or error, reach: no finite critical value
# holds it).
upper_end <- function(f, low, high) {
  if (f(high) >= 0) return(high)
  if (f(.Machine$double.xmax) < 0) return(Inf)
  step <- max(1, high - low)
  repeat {
    high <- high + step
    if (f(high) >= 0) return(high)
    step <- 2 * step
  }
}

# The patterns worth the search of a critical value: with covariates those
# that can have the smallest distribution function at the root of the
# coarsely integrated search; the answer is checked against every pattern
# at the root, and the search repeated with the pattern found there if
# another is smaller.
critical_candidates <- function(lf, target, low, high, subset) {
  if (!lf$general || !lf$all_patterns) return(lf$max_rows)
  coarse <- lf
  coarse$lattice_error <- screen_error
  f <- function(c) pooled_max_cdf(coarse, c, subset)$value - target
  high <- upper_end(f, low, high)
  if (high == Inf) return(lf$max_rows)
  root <- stats::uniroot(f, c(low, high), tol = 1e-4)$root
  keep <- if (is.null(subset)) seq_along(lf$names) else sort(subset)
  screened_rows(lf, lf$max_rows, keep, root)
}

pooled_max_p_value <- function(lf, t, subset = NULL) {
  if (is.na(t)) return(list(value = 1, se = 0, error = 0))
  at <- pooled_max_cdf(lf, t, subset)
  list(value = min(1, 1 - at$value), se = 0, error = at$error)
}

pooled_max_worst <- function(lf, critical) {
  if (is.na(critical)) return(list(level = 1, se = 0, pattern = NULL))
  at <- pooled_max_cdf(lf, critical)
  list(level = min(1, 1 - at$value), se = 0, error = at$error,
       pattern = if (!is.na(at$row)) finite_pattern_of(lf, lf$choice[at$row, ]))
}

# ----------------------------------------------------------------- AVE ---

# AVE at pattern b is sd_b times a t on the residual degrees of freedom, so
# its values are those of the largest sd_b; where the patterns are not
# enumerated the MAX values bound it (AVE > c only where MAX > c).
pooled_ave_critical <- function(lf, alpha) {
  if (is.null(lf$ave_sd)) return(pooled_max_critical(lf, alpha))
  list(value = stats::qt(1 - alpha, lf$df) * max(lf$ave_sd), se = 0, error = 0)
}

pooled_ave_p_value <- function(lf, t) {
  if (is.na(t)) return(list(value = 1, se = 0, error = 0))
  if (is.null(lf$ave_sd)) return(pooled_max_p_value(lf, t))
  list(value = stats::pt(t / max(lf$ave_sd), lf$df, lower.tail = FALSE), se = 0, error = 0)
}

pooled_ave_worst <- function(lf, critical) {
  if (is.na(critical)) return(list(level = 1, se = 0, pattern = NULL))
  if (is.null(lf$ave_sd)) return(pooled_max_worst(lf, critical))
  row <- which.max(lf$ave_sd)
  list(level = stats::pt(critical / lf$ave_sd[row], lf$df, lower.tail = FALSE), se = 0, error = 0,
       pattern = finite_pattern_of(lf, lf$choice[row, ]))
}

# --------------------------------------------------------- interface ---

# The functions of the calibration object (trial-null-interface.R), per test.
pooled_tests <- function() {
  list(max = list(critical = pooled_max_critical, p_value = pooled_max_p_value, worst = pooled_max_worst),
       ave = list(critical = function(lf, alpha, subset) pooled_ave_critical(lf, alpha),
                  p_value = function(lf, t, subset) pooled_ave_p_value(lf, t),
                  worst = pooled_ave_worst))
}
