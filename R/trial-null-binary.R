# Least-favourable values of binary trials at their own numbers of patients,
# computed exactly (no simulation): the MAX test's critical values, p-values
# and levels over the whole null, and the test table of both tests.

# Anywhere in the null, with b(x) the best component of combination x,
# T_x <= z(x, b(x)) on every sample, and the restricted statistics z(x, b(x))
# are largest in law when every combination shares its binding component's
# rate. The combinations bound to one component form a group; groups use
# disjoint cells, so P(max_x z(x, b(x)) <= c) is the product over the groups
# of F_g(c; p_g) at the group's common rate p_g, and
#   sup over the null of P(MAX > c) <= max over patterns b of
#                                      1 - prod_g inf_p F_g(c; p).
# F_g sums over the component's count the product of the members'
# binomial probabilities (trial_binary_bound.cpp, which bounds the infimum
# over p from below, so the rejection probability from above). Given the
# component's count every indicator {z <= c} of a group falls with that
# count, so by Harris's inequality splitting a group can only raise the
# bound: for MAX only the finest realisable patterns are evaluated, a
# combination on its own at the worst of its components, and a grid with
# too many patterns to search takes every combination on its own.

# The least-favourable null of a binary grid with `n` patients per cell and
# the pairwise statistic `statistic` ("score" or "wald").
binary_finite_null <- function(n, statistic) {
  d <- size_grid(n)
  patterns <- binding_patterns(d)
  groups <- if (is.null(patterns)) component_groups(d) else patterns
  n_comb <- n[groups$combination]
  n_comp <- n[groups$components]
  lf <- list(d = d, names = groups$names, components = groups$components, members = groups$members,
             of = groups$of, n_combination = as.integer(n_comb), n_component = as.integer(n_comp),
             statistic = statistic, all_patterns = !is.null(patterns), cache = bound_cache(statistic),
             tests = binary_tests())
  lf$subsets <- new.env(parent = emptyenv())
  lf$singles_key <- paste("singles", grid_key(d), paste(lf$n_combination, collapse = ","),
                          paste(lf$n_component, collapse = ","), sep = "|")
  lf$candidates <- statistic_candidates(lf)
  lf$unbounded <- lf$candidates$unbounded
  if (lf$all_patterns) {
    same_sizes <- length(unique(c(n_comb, n_comp[lengths(groups$members) > 0L]))) == 1L
    lf$finest <- patterns$finest
    lf$finest_full <- if (same_sizes) by_group_sizes(patterns$finest) else patterns$finest
  }
  structure(lf, class = "vantril_lf_binary")
}

# The bounds of groups depend only on their sizes, the statistic and the
# threshold, so one cache per statistic serves every design and trial of a
# session (the sizes of a power curve or a sample-size search come back);
# it starts afresh past `bound_cache_limit` entries.
bound_cache <- function(statistic) {
  cache <- bound_caches[[statistic]]
  if (is.null(cache) || length(cache) > bound_cache_limit) {
    cache <- new.env(parent = emptyenv())
    assign(statistic, cache, envir = bound_caches)
  }
  cache
}

bound_caches <- new.env(parent = emptyenv())
bound_cache_limit <- 100000L

# Merging values within this relative distance: different counts can give
# the same real value of a statistic rounded differently.
tie_tolerance <- function(x) 1e-9 * pmax(1, abs(x))

# The distinct values of a numeric vector in increasing order, as
# sort(unique(x)) gives them (-0 and 0 one value), by a radix sort: the
# values of large cells' pairs run to millions.
sorted_distinct <- function(x) {
  x <- sort(x, method = "radix")
  x[c(TRUE, diff(x) != 0)]
}

# The values the restricted statistics can take, merged into clusters of
# values within the tie tolerance: `value`, the largest of each cluster, and
# `threshold`, just above it (z <= threshold counts as "not above value").
statistic_candidates <- function(lf) {
  pairs <- unique(do.call(rbind, lapply(seq_along(lf$members), function(k) {
    if (!length(lf$members[[k]])) return(NULL)
    cbind(lf$n_combination[lf$members[[k]]], lf$n_component[k])
  })))
  values <- unlist(lapply(seq_len(nrow(pairs)), function(i) {
    .Call(C_vantril_binary_values, pairs[i, 1L], pairs[i, 2L], lf$statistic)
  }))
  unbounded <- any(values == Inf)
  values <- sorted_distinct(values[is.finite(values)])
  starts <- c(TRUE, diff(values) > tie_tolerance(values[-length(values)]))
  last <- c(which(starts)[-1L] - 1L, length(values))
  value <- values[last]
  list(value = value, threshold = value + tie_tolerance(value), unbounded = unbounded)
}

# log of a lower bound (`log`) and of an upper bound (`found`, a value
# attained) of inf_p P(every member's z <= threshold) for the combinations
# `x` bound to component k, the lower one within `tolerance` of the
# infimum, with the rate where the upper one was found; cached by the sizes
# and the tolerance, and within that by the threshold itself (a number
# matched exactly, one column of values per threshold).
group_log_bound <- function(lf, k, x, threshold, tolerance = precise) {
  members <- sort(lf$n_combination[x])
  key <- paste(lf$n_component[k], paste(members, collapse = ","), tolerance, sep = "|")
  seen <- lf$cache[[key]]
  at <- if (is.null(seen)) NA_integer_ else match(threshold, seen$threshold)
  if (!is.na(at)) return(seen$value[, at])
  out <- .Call(C_vantril_binary_group_bound, lf$n_component[k], members, threshold, lf$statistic, tolerance)
  value <- c(log = log(out$bound), found = log(out$found), rate = out$rate)
  seen <- list(threshold = c(seen$threshold, threshold), value = cbind(seen$value, value, deparse.level = 0L))
  assign(key, seen, envir = lf$cache)
  value
}

# The tolerance of values that are reported (p-values, levels), and those a
# search tries in turn until its decision is certain.
precise <- 1e-7
search_tolerances <- c(1e-4, 1e-6, 1e-8)

# For every combination on its own, the worst of its components at a
# threshold: list(log, found, component) per combination.
single_bounds <- function(lf, threshold, tolerance) threshold_memo(lf, threshold, tolerance)$singles

# The least log P(max of the restricted statistics over `subset` <= threshold)
# over the candidate patterns (`value`, from the lower bounds of the groups,
# so that -expm1(value) bounds the rejection probability from above, and
# `found`, from the values attained, below which the least lies), with the
# row of the pattern attaining it.
binary_max_log_cdf <- function(lf, threshold, subset = NULL, tolerance = precise) {
  subset <- if (is.null(subset)) seq_along(lf$names) else sort.int(subset)
  if (threshold == Inf) return(list(value = 0, found = 0, row = NA_integer_))
  memo <- threshold_memo(lf, threshold, tolerance)
  singles <- memo$singles
  single <- memo$single
  if (!lf$all_patterns) {
    return(list(value = sum(single[subset, "log"]), found = sum(single[subset, "found"]), row = NA_integer_))
  }
  patterns <- subset_patterns(lf, subset)
  values <- matrix(0, nrow(patterns$masks), 2L, dimnames = list(NULL, c("log", "found")))
  classes <- patterns$classes
  bounds <- rbind(0, unname(memo_class_bounds(lf, memo, classes$class, classes$k, classes$x, threshold, tolerance)))
  # per component, the bound of each distinct group of two or more members,
  # added to the rows of the patterns that form it (each row has one group
  # per component, so every row sums its groups in component order; a row
  # without a group there adds 0)
  for (j in seq_len(ncol(patterns$bound))) values <- values + bounds[patterns$bound[, j], , drop = FALSE]
  values <- values + patterns$alone %*% memo$single_finite
  values[values <= -1e300] <- -Inf
  row <- which.min(values[, "log"])
  list(value = values[row, "log"], found = min(values[, "found"]), row = patterns$row[row], set = patterns$set,
       masks = patterns$masks[row, ], singles = singles)
}

# The threshold of the largest candidate value below t (its cluster
# excluded): P(restricted MAX >= t) = 1 - P(all <= that threshold).
threshold_below <- function(lf, t) {
  below <- if (t == Inf) rep(TRUE, length(lf$candidates$value)) else lf$candidates$value < t - tie_tolerance(t)
  if (!any(below)) return(-Inf)
  lf$candidates$threshold[max(which(below))]
}

# The smallest candidate whose largest rejection probability is at most
# alpha (Inf when none is), by bisection: the bound falls as c grows. Each
# step decides with a coarse tolerance where that settles it (the bound
# from above at most alpha, or the one from below above it) and with finer
# ones where not; a step still unsettled at the finest counts as above
# alpha, the safe side.
binary_max_critical <- function(lf, alpha, subset = NULL) {
  thresholds <- lf$candidates$threshold
  at_most_alpha <- function(i) max_holds_at(lf, alpha, subset, i)
  high <- length(thresholds)
  if (!at_most_alpha(high)) return(Inf)
  low <- 0L
  while (high - low > 1L) {
    mid <- (low + high) %/% 2L
    if (at_most_alpha(mid)) high <- mid else low <- mid
  }
  thresholds[high]
}

# Whether the largest rejection probability over `subset` at the i-th
# candidate threshold is at most alpha, as the search decides it.
max_holds_at <- function(lf, alpha, subset, i) {
  for (tolerance in search_tolerances) {
    at <- binary_max_log_cdf(lf, lf$candidates$threshold[i], subset, tolerance)
    if (-expm1(at$value) <= alpha) return(TRUE)
    if (-expm1(at$found) > alpha) return(FALSE)
  }
  FALSE
}

binary_max_p_value <- function(lf, t, subset = NULL) {
  if (is.na(t) || t == -Inf) return(1)
  -expm1(binary_max_log_cdf(lf, threshold_below(lf, t), subset)$value)
}

# The largest rejection probability of the MAX critical value `critical`
# and the pattern attaining it.
binary_max_worst <- function(lf, critical) {
  if (is.na(critical)) return(list(level = 1, se = 0, pattern = NULL))
  if (critical > max_attainable(lf)) return(list(level = 0, se = 0, pattern = NULL, none = TRUE))
  threshold <- threshold_at(lf, critical)
  at <- binary_max_log_cdf(lf, threshold)
  list(level = -expm1(at$value), se = 0, pattern = binary_pattern(lf, at, threshold))
}

# The largest value a restricted statistic can take: +Inf where a pair's
# statistic can be infinite (Wald), else the largest finite candidate.
max_attainable <- function(lf) {
  if (lf$unbounded || !length(lf$candidates$value)) return(Inf)
  top <- lf$candidates$value[length(lf$candidates$value)]
  top + tie_tolerance(top)
}

# The threshold that decides as a critical value `critical` does: that of the
# largest candidate at most `critical` (ties within the tolerance do not
# reject), so that any critical value between two attainable values gives
# the same, cached, bounds; `critical` itself below every candidate.
threshold_at <- function(lf, critical) {
  if (!is.finite(critical)) return(critical)
  below <- which(lf$candidates$value <= critical + tie_tolerance(critical))
  if (!length(below)) return(critical)
  lf$candidates$threshold[max(below)]
}

# An AVE value as the test table returns it: `unsettled` where it is an
# upper bound left by a search stopped at its budget.
ave_value <- function(value) list(value = as.vector(value), se = 0, unsettled = isTRUE(attr(value, "bound")))

# The test table of the exact binary values (see trial-null-interface.R).
binary_tests <- function() {
  list(max = list(critical = function(lf, alpha, subset) without_error(binary_max_critical(lf, alpha, subset)),
                  p_value = function(lf, t, subset) without_error(binary_max_p_value(lf, t, subset)),
                  worst = binary_max_worst, subset_search = binary_max_subset_search),
       ave = list(critical = function(lf, alpha, subset) ave_value(binary_ave_critical(lf, alpha)),
                  p_value = function(lf, t, subset) ave_value(binary_ave_p_value(lf, t)),
                  worst = binary_ave_level,
                  curve = function(lf, critical) binary_ave_curve(lf, critical, binary_ave_level)))
}

binary_ave_level <- function(lf, critical) {
  if (is.na(critical)) return(list(level = 1, se = 0, pattern = NULL))
  if (critical > max_attainable(lf)) return(list(level = 0, se = 0, pattern = NULL, none = TRUE))
  c(binary_ave_worst(lf, critical), list(se = 0))
}

# The binding pattern of the worst row as a named vector (combination ->
# component, "1:2" -> "1:0"), with the rate of each group's cells where the
# bound was attained in the attribute `rate`.
binary_pattern <- function(lf, at, threshold) {
  if (is.na(at$row) || !is.finite(threshold)) return(NULL)
  grid <- lf$d
  # a combination on its own is bounded at the worst of its components: the
  # row's choice where it is as bad (it keeps the combinations on their own
  # apart), that worst one otherwise; a grouped one binds to its group's
  # component
  choice <- as.integer(at$set$choice[at$row, ])
  component <- vapply(seq_along(lf$names), function(x) {
    worst <- at$singles[[x]]
    mine <- group_log_bound(lf, choice[x], x, threshold)[["log"]]
    # (a bound of log 0 = -Inf, where every rate rejects, has no tolerance)
    tolerance <- if (is.finite(worst$log)) 1e-9 * max(1, abs(worst$log)) else 0
    if (mine <= worst$log + tolerance) choice[x] else worst$component
  }, numeric(1))
  rate <- vapply(seq_along(lf$names), function(x) {
    group_log_bound(lf, component[x], x, threshold)[["rate"]]
  }, numeric(1))
  for (k in seq_along(lf$members)) {
    m <- lf$members[[k]]
    mask <- at$masks[k]
    if (length(m) < 2L || mask == 0L) next
    x <- mask_members(mask, m)
    # a group of one is bounded as a combination on its own
    if (length(x) < 2L) next
    component[x] <- k
    rate[x] <- group_log_bound(lf, k, x, threshold)[["rate"]]
  }
  pattern <- stats::setNames(cell_name(grid, lf$components[component]), lf$names)
  attr(pattern, "rate") <- stats::setNames(rate, lf$names)
  pattern
}

binary_max_level <- function(lf, critical) -expm1(binary_max_log_cdf(lf, threshold_at(lf, critical))$value)
