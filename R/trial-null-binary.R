# Least-favourable values of binary trials at their own numbers of patients,
# computed exactly (no simulation): critical values, p-values and the level
# of given critical values of the MAX and AVE tests over the whole null.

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
  d <- dim(n)
  patterns <- binding_patterns(d)
  groups <- if (is.null(patterns)) component_groups(d) else patterns
  n_comb <- n[groups$combination]
  n_comp <- n[groups$components]
  lf <- list(d = d, names = groups$names, components = groups$components, members = groups$members,
             of = groups$of, n_combination = as.integer(n_comb), n_component = as.integer(n_comp),
             statistic = statistic, all_patterns = !is.null(patterns), cache = bound_cache(statistic),
             tests = binary_tests())
  lf$candidates <- statistic_candidates(lf)
  lf$unbounded <- lf$candidates$unbounded
  lf$ave_step <- ave_step(lf)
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
  values <- sort(unique(values[is.finite(values)]))
  starts <- c(TRUE, diff(values) > tie_tolerance(values[-length(values)]))
  last <- c(which(starts)[-1L] - 1L, length(values))
  value <- values[last]
  list(value = value, threshold = value + tie_tolerance(value), unbounded = unbounded)
}

# log of a lower bound (`log`) and of an upper bound (`found`, a value
# attained) of inf_p P(every member's z <= threshold) for the combinations
# `x` bound to component k, the lower one within `tolerance` of the
# infimum, with the rate where the upper one was found; cached by the sizes.
group_log_bound <- function(lf, k, x, threshold, tolerance = precise) {
  members <- sort(lf$n_combination[x])
  key <- paste(lf$n_component[k], paste(members, collapse = ","), format(threshold, digits = 17), tolerance, sep = "|")
  hit <- lf$cache[[key]]
  if (!is.null(hit)) return(hit)
  out <- .Call(C_vantril_binary_group_bound, lf$n_component[k], members, threshold, lf$statistic, tolerance)
  value <- c(log = log(out$bound), found = log(out$found), rate = out$rate)
  assign(key, value, envir = lf$cache)
  value
}

# The tolerance of values that are reported (p-values, levels), and those a
# search tries in turn until its decision is certain.
precise <- 1e-7
search_tolerances <- c(1e-4, 1e-6, 1e-8)

# For every combination on its own, the worst of its components at a
# threshold: list(log, found, component) per combination.
single_bounds <- function(lf, threshold, tolerance) {
  lapply(seq_along(lf$names), function(x) {
    values <- vapply(lf$of[[x]], function(k) group_log_bound(lf, k, x, threshold, tolerance), numeric(3))
    list(log = min(values["log", ]), found = min(values["found", ]), component = lf$of[[x]][which.min(values["log", ])])
  })
}

# The least log P(max of the restricted statistics over `subset` <= threshold)
# over the candidate patterns (`value`, from the lower bounds of the groups,
# so that -expm1(value) bounds the rejection probability from above, and
# `found`, from the values attained, below which the least lies), with the
# row of the pattern attaining it.
binary_max_log_cdf <- function(lf, threshold, subset = NULL, tolerance = precise) {
  subset <- if (is.null(subset)) seq_along(lf$names) else sort(subset)
  if (threshold == Inf) return(list(value = 0, found = 0, row = NA_integer_))
  singles <- single_bounds(lf, threshold, tolerance)
  single <- sapply(c("log", "found"), function(f) vapply(singles, `[[`, numeric(1), f))
  if (!lf$all_patterns) {
    return(list(value = sum(single[subset, "log"]), found = sum(single[subset, "found"]), row = NA_integer_))
  }
  set <- if (length(subset) == length(lf$names)) lf$finest_full else lf$finest
  masks <- restrict_masks(set$masks, lf$members, subset)
  values <- matrix(0, nrow(masks), 2L, dimnames = list(NULL, c("log", "found")))
  grouped <- matrix(FALSE, nrow(masks), length(lf$names))
  for (k in seq_along(lf$members)) {
    m <- lf$members[[k]]
    if (length(m) < 2L) next
    for (mask in setdiff(unique(masks[, k]), 0L)) {
      x <- mask_members(mask, m)
      if (length(x) < 2L) next
      rows <- masks[, k] == mask
      group <- group_log_bound(lf, k, x, threshold, tolerance)
      values[rows, ] <- values[rows, ] + rep(group[c("log", "found")], each = sum(rows))
      grouped[rows, x] <- TRUE
    }
  }
  alone <- !grouped
  alone[, -subset] <- FALSE
  values <- values + alone %*% ifelse(is.finite(single), single, -1e300)
  values[values <= -1e300] <- -Inf
  row <- which.min(values[, "log"])
  list(value = values[row, "log"], found = min(values[, "found"]), row = row, set = set, masks = masks[row, ],
       singles = singles)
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
  at_most_alpha <- function(i) {
    for (tolerance in search_tolerances) {
      at <- binary_max_log_cdf(lf, thresholds[i], subset, tolerance)
      if (-expm1(at$value) <= alpha) return(TRUE)
      if (-expm1(at$found) > alpha) return(FALSE)
    }
    FALSE
  }
  high <- length(thresholds)
  if (!at_most_alpha(high)) return(Inf)
  low <- 0L
  while (high - low > 1L) {
    mid <- (low + high) %/% 2L
    if (at_most_alpha(mid)) high <- mid else low <- mid
  }
  thresholds[high]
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

# The test table of the exact binary values (see trial-null-interface.R).
binary_tests <- function() {
  list(max = list(critical = function(lf, alpha, subset) without_error(binary_max_critical(lf, alpha, subset)),
                  p_value = function(lf, t, subset) without_error(binary_max_p_value(lf, t, subset)),
                  worst = binary_max_worst),
       ave = list(critical = function(lf, alpha, subset) without_error(binary_ave_critical(lf, alpha)),
                  p_value = function(lf, t, subset) without_error(binary_ave_p_value(lf, t)),
                  worst = function(lf, critical) {
                    if (is.na(critical)) return(list(level = 1, se = 0, pattern = NULL))
                    if (critical > max_attainable(lf)) return(list(level = 0, se = 0, pattern = NULL, none = TRUE))
                    c(binary_ave_worst(lf, critical), list(se = 0))
                  }))
}

# The binding pattern of the worst row as a named vector (combination ->
# component, "1:2" -> "1:0"), with the rate of each group's cells where the
# bound was attained in the attribute `rate`.
binary_pattern <- function(lf, at, threshold) {
  if (is.na(at$row) || !is.finite(threshold)) return(NULL)
  grid <- new_grid(lf$d)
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

# ----------------------------------------------------------------- AVE ---

# AVE is the mean of the restricted statistics, a sum of independent group
# sums. Its law does not factorise over patterns and rates, so each group's
# sum is replaced by a variable with the lower envelope over the rate of its
# distribution function (each statistic rounded up to a lattice): it is
# stochastically at least as large as the group's sum at every rate, and so
# is the convolution of these variables for the AVE at every point of the
# pattern's null. Every realisable pattern (set of pairs) is evaluated, a
# combination on its own at the pointwise least distribution function over
# its components. Grids with more patterns than `ave_pattern_limit` use the
# MAX values, which hold for AVE too (AVE > c only where MAX > c).


# The lattice spacing of the rounded statistics: 0.01, or coarser for large
# groups so that a member's lattice keeps about 1000 points.
ave_step <- function(lf) {
  widest <- 2 * sqrt(max(lf$n_combination) + max(lf$n_component))
  max(0.01, widest / 1000)
}

# The envelope of the sum of the group of combinations `x` bound to
# component k: list(origin, pmf, top), lattice points origin + 0, 1, ...
# (times the step) and the mass at +Inf.
group_envelope <- function(lf, k, x) {
  members <- sort(lf$n_combination[x])
  key <- paste("ave", lf$n_component[k], paste(members, collapse = ","), sep = "|")
  hit <- lf$cache[[key]]
  if (!is.null(hit)) return(hit)
  out <- .Call(C_vantril_binary_group_envelope, lf$n_component[k], members, lf$statistic, lf$ave_step)
  value <- list(origin = out$origin, cdf = out$cdf)
  assign(key, value, envir = lf$cache)
  value
}

# The least distribution function of several on their lattices.
least_cdf <- function(laws) {
  origin <- min(vapply(laws, `[[`, numeric(1), "origin"))
  end <- max(vapply(laws, function(l) l$origin + length(l$cdf) - 1, numeric(1)))
  at <- function(l) {
    i <- seq(origin, end) - l$origin + 1
    ifelse(i < 1, 0, l$cdf[pmin(pmax(i, 1), length(l$cdf))])
  }
  list(origin = origin, cdf = Reduce(pmin, lapply(laws, at)))
}

# The law of the sum of independent lattice variables given by their
# distribution functions: list(origin, pmf, top).
sum_law <- function(laws) {
  pmf <- 1
  origin <- 0
  top <- 0
  for (l in laws) {
    p <- diff(c(0, l$cdf))
    top <- top + (1 - top) * max(0, 1 - l$cdf[length(l$cdf)])
    pmf <- convolution(pmf, p)
    origin <- origin + l$origin
  }
  list(origin = origin, pmf = pmf, top = top)
}

# The law of the sum of two independent lattice variables, by the fast
# Fourier transform at a length with small prime factors (rounding can
# leave tiny negative masses, set to 0).
convolution <- function(a, b) {
  size <- length(a) + length(b) - 1L
  padded <- stats::nextn(size)
  pad <- function(x) c(x, numeric(padded - length(x)))
  out <- Re(stats::fft(stats::fft(pad(a)) * stats::fft(pad(b)), inverse = TRUE))[seq_len(size)] / padded
  pmax(out, 0)
}

# The sum laws of the candidate patterns (cached): every distinct set of
# pairs, or NULL where there are too many.
ave_laws <- function(lf) {
  key <- paste("laws", paste(lf$d, collapse = "x"), paste(lf$n_combination, collapse = ","),
               paste(lf$n_component, collapse = ","), sep = "|")
  if (!is.null(lf$cache[[key]])) return(lf$cache[[key]]$value)
  patterns <- if (lf$all_patterns) binding_patterns(lf$d)$distinct
  laws <- NULL
  if (!is.null(patterns)) {
    structures <- pattern_structures(lf, patterns$masks)
    if (length(structures) <= ave_pattern_limit && envelope_work(lf, structures) <= ave_work_limit) {
      singles <- lapply(seq_along(lf$names), function(x) least_cdf(lapply(lf$of[[x]], function(k) group_envelope(lf, k, x))))
      laws <- lapply(structures, function(s) {
        groups <- lapply(s$groups, function(g) group_envelope(lf, g$k, g$x))
        c(sum_law(c(groups, singles[s$alone])), list(row = s$row))
      })
    }
  }
  assign(key, list(value = laws), envir = lf$cache)
  laws
}

# About the number of operations of the group envelopes that the patterns
# need: per rate tried (some 40 sqrt(N) for N patients) and count of the
# component, each member past the first adds its counts to every point the
# sum of the members before it can take (at most its lattice).
envelope_work <- function(lf, structures) {
  groups <- unique(unlist(lapply(structures, function(s) {
    vapply(s$groups, function(g) paste(lf$n_component[g$k], paste(sort(lf$n_combination[g$x]), collapse = ",")), "")
  })))
  sum(vapply(strsplit(groups, " "), function(g) {
    ny <- as.numeric(g[1L])
    nx <- as.numeric(strsplit(g[2L], ",")[[1]])
    width <- 2 * sqrt(max(nx) + ny) / lf$ave_step
    # the counts that are not negligible: within some 8 standard deviations
    counts <- function(n) pmin(n + 1, 8.5 * sqrt(n) + 1)
    points <- pmin(seq_along(nx) * width, cumprod(counts(nx)))
    40 * sqrt(ny + sum(nx)) * counts(ny) * sum(points[-length(nx)] * counts(nx[-1L]))
  }, numeric(1)))
}

# Beyond about this much work (a few seconds) the AVE values are those of
# MAX.
ave_work_limit <- 2e9

# The groups (component and members, two or more) and the combinations on
# their own of every row of `masks`, without repeats of the same structure
# in sizes.
pattern_structures <- function(lf, masks) {
  out <- list()
  seen <- character(0)
  for (r in seq_len(nrow(masks))) {
    groups <- list()
    grouped <- integer(0)
    for (k in seq_along(lf$members)) {
      m <- lf$members[[k]]
      if (length(m) < 2L || masks[r, k] == 0L) next
      x <- mask_members(masks[r, k], m)
      groups[[length(groups) + 1L]] <- list(k = k, x = x)
      grouped <- c(grouped, x)
    }
    alone <- setdiff(seq_along(lf$names), grouped)
    key <- paste(sort(c(vapply(groups, function(g) paste(lf$n_component[g$k], paste(sort(lf$n_combination[g$x]), collapse = ",")), ""),
                        paste0("alone", alone))), collapse = ";")
    if (key %in% seen) next
    seen <- c(seen, key)
    out[[length(out) + 1L]] <- list(groups = groups, alone = alone, row = r)
  }
  out
}

# P(sum of the law > value) per law, values on the scale of the sum.
# `top` is the mass at +Inf: nothing lies above +Inf, and only it at +Inf.
law_above <- function(law, value, strict = TRUE) {
  if (value == Inf) return(if (strict) 0 else law$top)
  points <- (law$origin + seq_along(law$pmf) - 1) * law$step
  tolerance <- if (is.finite(value)) tie_tolerance(value) else 0
  above <- if (strict) points > value + tolerance else points >= value - tolerance
  min(1, sum(law$pmf[above]) + law$top)
}

binary_ave_critical <- function(lf, alpha) {
  laws <- ave_laws_stepped(lf)
  if (is.null(laws)) return(binary_max_critical(lf, alpha))
  size <- length(lf$names)
  values <- vapply(laws, function(law) {
    if (law$top > alpha) return(Inf)
    tail <- rev(cumsum(rev(law$pmf))) + law$top  # P(sum >= point)
    # the smallest point v with P(sum > v) <= alpha
    beyond <- c(tail[-1L], law$top)
    i <- which(beyond <= alpha)[1L]
    (law$origin + i - 1) * law$step / size
  }, numeric(1))
  critical <- max(values)
  # the MAX value holds for AVE too (AVE > c only where MAX > c)
  min(critical + tie_tolerance(critical), binary_max_critical(lf, alpha))
}

binary_ave_p_value <- function(lf, ave) {
  if (is.na(ave) || ave == -Inf) return(1)
  laws <- ave_laws_stepped(lf)
  if (is.null(laws)) return(binary_max_p_value(lf, ave))
  size <- length(lf$names)
  min(max(vapply(laws, law_above, numeric(1), value = ave * size, strict = FALSE)), binary_max_p_value(lf, ave))
}

binary_ave_worst <- function(lf, critical) {
  laws <- ave_laws_stepped(lf)
  by_max <- -expm1(binary_max_log_cdf(lf, threshold_at(lf, critical))$value)
  if (is.null(laws)) return(list(level = by_max, pattern = NULL))
  size <- length(lf$names)
  level <- max(vapply(laws, law_above, numeric(1), value = critical * size))
  list(level = min(level, by_max), pattern = NULL)
}

ave_laws_stepped <- function(lf) {
  laws <- ave_laws(lf)
  if (is.null(laws)) return(NULL)
  lapply(laws, function(l) c(l, list(step = lf$ave_step)))
}
