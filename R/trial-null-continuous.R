# Least-favourable values over the whole null at the sizes of a continuous
# trial (normal cells of given standard deviations, resampled pilot values,
# or the analysis of an observed trial with the variance ratios unknown or
# plugged in): the null object, its draws, the MAX test and the test table.

# Anywhere in the null, with b(x) the best component of combination x, the
# min statistic T_x is at most the restricted statistic z(x, b(x)), which is
# largest in law when x sits at b(x)'s mean. There it depends on the cells'
# sizes and spreads only (the Welch statistic is location-free), so the
# least-favourable values are those of max_x z(x, b(x)) and mean_x z(x,
# b(x)) at the worst realisable pattern b. The combinations bound to one
# component form a group; groups use disjoint cells and are independent, so
# P(max <= c) is the product over the groups of each group's distribution
# function.
#
# Normal and resampled cells: one simulation of every cell (R's generator,
# in a fixed order, so set.seed() reproduces it) gives every pairwise
# statistic z(x, y) per run. Each component's group distribution function is
# estimated for every subset of its members from the same runs, and every
# realisable pattern's P(max <= c) is the product of its groups' estimates;
# the MAX values are taken at the worst pattern. AVE is simulated pattern by
# pattern from the same runs. Every realisable pattern is evaluated (no
# pruning: a pattern costs one sum over the components), so the largest of
# the estimates errs, if anything, on the large side; only AVE on grids of
# very many patterns falls back to a search or a bound (see ave_patterns()).
#
# Observed trial, variance = "supremum": see supremum_pair_cdf() and
# supremum_ave_candidates() for the search over the unknown variances.

#' @noRd
#' @param n Patients per cell (an array of the grid's shape); taken from
#'   `observed` when that is given.
#' @param sd Standard deviations of normal cells (planning): the values are
#'   exact for them, up to Monte Carlo error.
#' @param pilot Pilot values per cell (a list array in cell order, as a
#'   resampled design holds them).
#' @param observed An observed continuous trial (read_observed_trial()).
#' @param variance For `observed`: "supremum" holds the level over every
#'   variance ratio; "plug-in" takes the observed standard deviations as
#'   known (approximate).
#' @param nsim Simulation runs (the draws behind every value).
#' @return An lf object of class "vantril_lf_continuous".
continuous_finite_null <- function(n = NULL, sd = NULL, pilot = NULL, observed = NULL,
                                   variance = variance_rules, nsim = finite_runs) {
  nsim <- check_nsim(nsim)
  given <- c(sd = !is.null(sd), pilot = !is.null(pilot), observed = !is.null(observed))
  if (sum(given) != 1L) abort("give exactly one of `sd`, `pilot` and `observed`.", .arg = "sd")
  variance <- check_choice(variance, variance_rules, "variance")
  if (!given[["observed"]] && (is.null(n) || is.null(dim(n)))) abort("`n` must be an array of patients per cell.")
  if (given[["observed"]]) {
    if (!identical(observed$outcome, "continuous")) abort("`observed` must be a trial with a continuous outcome.")
    n <- observed$n
    if (variance == "supremum") return(supremum_finite_null(n, observed$sd, nsim))
    sd <- observed$sd
  }
  source <- if (given[["pilot"]]) "pilot" else if (given[["observed"]]) "plug-in" else "known"
  lf <- finite_null_frame(size_grid(n), source, nsim)
  kind <- if (source == "pilot") pilot_cells(pilot, lf$cells) else normal_cells(sd, lf$cells)
  check_finite_memory(lf, nsim)
  z <- cell_runs(kind, n, lf$cells, nsim, lf$pairs)$z
  lf$tables <- group_samples(z, lf)
  if (length(lf$names) > 1L && !lf$complete[["max"]]) lf$ave <- ave_bound_samples(z, lf)
  if (length(lf$names) > 1L && lf$complete[["max"]]) {
    spread <- if (source == "pilot") array(vapply(pilot, resampled_sd, numeric(1)), dim(n)) else sd
    candidates <- ave_patterns(lf, n, spread, equal_laws = source != "pilot")
    lf$ave <- ave_samples(z, lf, candidates$rows)
    lf$complete[["ave"]] <- candidates$complete
  }
  lf$all_patterns <- all(lf$complete)
  lf
}

# The parts every kind shares: the grid's combinations, components and
# their groups, the realisable patterns (NULL beyond the limit: a bound is
# then used) and the pairs (combination, component) whose statistics are
# simulated. `complete` tells per test whether every realisable pattern is
# evaluated (FALSE: a bound, or for AVE a search), `exact` whether both are.
# `d` is the grid of the studied cells (size_grid()); `lf$d` keeps it.
finite_null_frame <- function(d, source, nsim) {
  groups <- component_groups(d)
  choice <- finite_patterns(d)
  pairs <- do.call(rbind, lapply(seq_along(groups$of), function(x) cbind(x = x, k = groups$of[[x]])))
  index <- matrix(NA_integer_, length(groups$of), length(groups$components))
  index[pairs] <- seq_len(nrow(pairs))
  lf <- list(d = d, names = groups$names, all_patterns = !is.null(choice), complete = c(max = !is.null(choice), ave = !is.null(choice)),
             source = source, approximate = source == "plug-in",
             nsim = nsim, combination = groups$combination, components = groups$components, of = groups$of,
             members = groups$members, cells = sort(c(groups$combination, groups$components)),
             pairs = cbind(x = groups$combination[pairs[, "x"]], y = groups$components[pairs[, "k"]]), index = index,
             tests = continuous_tests())
  if (!is.null(choice)) {
    lf$choice <- choice
    lf$masks <- full_masks(choice, groups$members)
  }
  structure(lf, class = "vantril_lf_continuous")
}

# The memory of simulated values, checked before anything is drawn: per run
# each pair's statistic (twice while the chunks are joined) and each
# component's largest over every subset of its members, and the AVE samples
# (at most ave_memory, see ave_runs()).
check_finite_memory <- function(lf, nsim) {
  subsets <- sum(2^lengths(lf$members) - 1)
  bytes <- 8 * nsim * (2 * nrow(lf$pairs) + subsets) + ave_memory
  check_memory(bytes, nsim, sprintf("least-favourable values of %d pairs and %d subsets of groups", nrow(lf$pairs), subsets))
}

# Every realisable pattern as a row of component indices (one column per
# combination), computed once per grid shape; NULL beyond pattern_limit.
finite_patterns <- function(d) {
  key <- grid_key(as_grid(d))
  if (is.null(finite_pattern_cache[[key]])) {
    groups <- component_groups(d)
    choice <- if (length(groups$components) <= 30L) realisable_patterns(groups$of, length(groups$components), pattern_limit)
    finite_pattern_cache[[key]] <- list(value = choice)
  }
  finite_pattern_cache[[key]]$value
}

finite_pattern_cache <- new.env(parent = emptyenv())

# ------------------------------------------------------------- draws ---

# The cells of normal samples of the given sds, as the compiled engine
# draws them (see simulate_cells()): centred means ~ N(0, sd^2 / n), sample
# variances ~ sd^2 chi^2(n - 1) / (n - 1). Only ratios of the sd count; they
# are scaled by the largest (cells of no spread, as an observed trial may
# show, stay at 0).
normal_cells <- function(sd, cells) {
  top <- max(sd[cells])
  list(kind = "normal", sd = as.double(if (top > 0) sd / top else sd), pilot = double(0), pilot_start = integer(0))
}

# The cells of n values drawn with replacement from each cell's pilot values
# centred at their mean (scaled by a power of two, as a resampled design's
# are, which leaves the statistics unchanged).
pilot_cells <- function(pilot, cells) {
  centred <- lapply(pilot, centred_values)
  e <- unit_exponent(unlist(centred[cells], use.names = FALSE), 0)
  list(kind = "resampled", sd = double(0), pilot = times_two_to(as.double(unlist(centred, use.names = FALSE)), e),
       pilot_start = as.integer(c(0L, cumsum(lengths(centred)))))
}

# nsim runs of the cells (1-based, of a grid of sizes n) drawn by the
# compiled engine: with `pairs` (columns x and y of cells) the nsim x pairs
# matrix of their Welch statistics, without them the runs' means and
# variances (simulate_cells()).
cell_runs <- function(kind, n, cells, nsim, pairs = matrix(integer(0), 0, 2, dimnames = list(NULL, c("x", "y")))) {
  design <- c(kind, list(n = as.integer(n), location = double(length(n)), cells = as.integer(cells - 1L),
                         statistic = NA_character_, pair_x = as.integer(pairs[, "x"] - 1L),
                         pair_y = as.integer(pairs[, "y"] - 1L)),
              compiled_table(size_grid(n)))
  simulate_cells(design, nsim)
}

# Per cell (in `cells` order) of normal samples: list(e = centred means, v =
# sample variances, n), named by the cell.
normal_cell_draws <- function(sd, n, cells, nsim) {
  runs <- cell_runs(normal_cells(sd, cells), n, cells, nsim)
  draws <- lapply(seq_along(cells), function(j) list(e = runs$mean[, j], v = runs$variance[, j], n = n[cells[j]]))
  stats::setNames(draws, cells)
}

# ------------------------------------------------------------- MAX ---

# Per component, for every mask of its members, the sorted sample of the
# largest restricted statistic of the members in the mask (NULL for the
# empty mask).
group_samples <- function(z, lf) {
  lapply(seq_along(lf$members), function(k) {
    columns <- lf$index[lf$members[[k]], k]
    bits <- mask_bits(length(columns))
    lapply(seq_len(nrow(bits)), function(m) {
      chosen <- columns[bits[m, ] == 1]
      if (length(chosen)) sort(do.call(pmax, unname(as.data.frame(z[, chosen, drop = FALSE]))), method = "radix")
    })
  })
}

# Per component and mask, the estimated log P(max of the group <= c), or
# P(max < c) with strict = TRUE; the empty mask gives 0.
group_log_cdf <- function(lf, c, strict = FALSE) {
  lapply(lf$tables, function(masks) {
    counts <- .Call(C_vantril_sorted_counts, masks, as.double(c), strict)
    out <- numeric(length(masks))
    drawn <- counts >= 0L
    out[drawn] <- log(counts[drawn] / lengths(masks)[drawn])
    out
  })
}

# log P(MAX <= c) (of the combinations in `subset`) at every candidate
# pattern, with the groups' distribution functions of the worst one. Beyond
# the enumerated patterns the bound takes every combination on its own at
# its worst component: Harris's inequality (below) puts each group at or
# above the product of its members' distribution functions.
max_pattern_log_cdf <- function(lf, c, subset = NULL, strict = FALSE) {
  tables <- group_log_cdf(lf, c, strict)
  if (!lf$complete[["max"]]) {
    single <- lone_log_cdf(lf, tables)
    keep <- if (is.null(subset)) seq_along(lf$names) else subset
    worst <- vapply(keep, function(x) min(single[[x]]), numeric(1))
    return(list(value = sum(worst), row = NA_integer_, groups = exp(worst)))
  }
  masks <- if (is.null(subset)) lf$masks else restrict_masks(lf$masks, lf$members, subset)
  values <- pattern_values(tables, masks)
  row <- which.min(values)
  groups <- exp(vapply(seq_along(tables), function(k) tables[[k]][masks[row, k] + 1L], numeric(1)))
  list(value = values[row], row = row, groups = groups[masks[row, ] != 0L])
}

# Per combination, log P(z(x, y) <= c) against each of its components.
lone_log_cdf <- function(lf, tables) {
  lapply(seq_along(lf$of), function(x) {
    vapply(lf$of[[x]], function(k) tables[[k]][positions_mask(match(x, lf$members[[k]])) + 1L], numeric(1))
  })
}

# The Monte Carlo standard error of a product of independent estimated
# distribution functions (nsim runs each), by the delta method.
product_se <- function(f, nsim) {
  p <- prod(f)
  if (p <= 0) return(0)
  sqrt(sum(p^2 * (1 - f) / f) / nsim)
}

# The smallest c at which P(MAX <= c) reaches `target` at every pattern:
# bisection between the smallest and largest simulated values.
max_inverse <- function(lf, target, subset = NULL) {
  samples <- unlist(lapply(lf$tables, function(m) unlist(lapply(m, function(s) s[c(1L, length(s))]))))
  samples <- samples[is.finite(samples)]
  if (!length(samples)) samples <- 0  # every run infinite: the search starts around 0
  low <- min(samples) - 1
  high <- max(samples)
  if (max_pattern_log_cdf(lf, high, subset)$value < log(target)) return(Inf)
  while (high - low > 1e-12 * max(1, abs(high))) {
    middle <- (low + high) / 2
    if (max_pattern_log_cdf(lf, middle, subset)$value >= log(target)) high <- middle else low <- middle
  }
  high
}

# The k-th order statistic rule of a simulated critical value (k =
# critical_rank()), carried over to a product of group estimates: the
# smallest c with P(MAX <= c) >= k / nsim at every pattern. Its standard
# error: the spread of c over two standard errors of the probability either
# side, divided by four.
#
# With a `confidence` (planning values), the value is an upper confidence
# bound of that quantile: the target probability is raised by
# qnorm(confidence) standard errors of the estimate, so that the value
# holds the level with that confidence (the delta-method normal
# approximation of the product's error).
continuous_max_critical <- function(lf, alpha, subset = NULL) {
  k <- critical_rank(lf$nsim, alpha)
  if (k > lf$nsim) return(list(value = Inf, se = 0))
  target <- k / lf$nsim
  value <- max_inverse(lf, target, subset)
  se_p <- product_se(max_pattern_log_cdf(lf, value, subset)$groups, lf$nsim)
  high <- max_inverse(lf, min(1, target + 2 * se_p), subset)
  low <- max_inverse(lf, max(1 / lf$nsim, target - 2 * se_p), subset)
  se <- if (is.finite(high)) (high - low) / 4 else Inf
  if (!is.null(lf$confidence)) {
    raised <- target + stats::qnorm(lf$confidence) * se_p
    value <- if (raised > 1) Inf else max_inverse(lf, raised, subset)
  } else if (is.finite(value)) {
    # an analysis's critical value is the boundary of its p-values, so that
    # both decide alike also where a product of groups falls between the
    # steps of k / nsim (with one group it is the same value)
    value <- p_boundary(function(t) continuous_max_p_value(lf, t, subset)$value, alpha, value)
  }
  list(value = value, se = se)
}

# P(MAX >= t) at the worst pattern, as (1 + nsim (1 - P(MAX < t))) / (nsim +
# 1): with one group exactly (1 + #{runs >= t}) / (nsim + 1), never 0.
continuous_max_p_value <- function(lf, t, subset = NULL) {
  if (is.na(t)) return(list(value = 1, se = 0))
  at <- max_pattern_log_cdf(lf, t, subset, strict = TRUE)
  list(value = (1 + lf$nsim * -expm1(at$value)) / (lf$nsim + 1), se = product_se(at$groups, lf$nsim))
}

continuous_max_worst <- function(lf, critical) {
  if (is.na(critical)) return(list(level = 1, se = 0, pattern = NULL))
  at <- max_pattern_log_cdf(lf, critical)
  list(level = -expm1(at$value), se = product_se(at$groups, lf$nsim),
       pattern = if (lf$complete[["max"]] && is.finite(critical)) finite_pattern_of(lf, lf$choice[at$row, ]))
}

# A pattern (component index per combination) as a named vector.
finite_pattern_of <- function(lf, choice) {
  stats::setNames(cell_name(as_grid(lf$d), lf$components[choice]), lf$names)
}

# --------------------------------------------------------- interface ---

# The test table of the simulated continuous values (see
# trial-null-interface.R).
continuous_tests <- function() {
  list(max = list(critical = continuous_max_critical, p_value = continuous_max_p_value,
                  worst = continuous_max_worst),
       ave = list(critical = function(lf, alpha, subset) continuous_ave_critical(lf, alpha),
                  p_value = function(lf, t, subset) continuous_ave_p_value(lf, t),
                  worst = continuous_ave_worst))
}

# The finite-sample null of a continuous design or of an observed continuous
# trial. A design is calibrated as its analysis will be, at the supremum over
# the variance ratios (`variance = "supremum"`), or at the variances it
# gives ("known": a normal design's sds, a resampled design's pilot values).
# A design's simulated values (planning) are upper confidence bounds at
# planning_confidence (see continuous_max_critical()); those at known
# variances take at least planning_runs runs per pattern.
continuous_finite_of <- function(x, variance = variance_rules, nsim = finite_runs) {
  if (!inherits(x, "vantril_design")) return(continuous_finite_null(observed = x, variance = variance, nsim = nsim))
  if (identical(variance, "supremum")) {
    spread <- if (x$outcome == "resampled") array(vapply(x$pilot, resampled_sd, numeric(1)), dim(x$n)) else x$sd
    lf <- supremum_finite_null(x$n, spread, nsim)
  } else {
    nsim <- max(nsim, planning_runs)
    lf <- switch(x$outcome,
                 normal = continuous_finite_null(x$n, sd = x$sd, nsim = nsim),
                 resampled = continuous_finite_null(x$n, pilot = x$pilot, nsim = nsim),
                 abort("`x` must be a continuous design or trial, not a %s one.", x$outcome, .arg = "x"))
  }
  lf$confidence <- planning_confidence
  lf$runs <- c(max = lf$nsim, ave = if (is.null(lf$ave)) lf$nsim else nrow(lf$ave$samples))
  lf
}
