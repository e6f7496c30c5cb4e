# Exact least-favourable AVE values of binary trials: the branch-and-bound
# search over the groups' rates, its critical values, p-values and levels.

# AVE is the mean of the restricted statistics, a sum of independent group
# sums whose law does not factorise over the groups' rates: its supremum is
# over the joint vector of the rates, for every realisable pattern (set of
# pairs). trial_binary_ave.cpp bounds it by branch and bound over boxes of
# rates, every statistic rounded up to a lattice of spacing `ave_lattice$step`
# (so the values err on the larger side by less than that): the value is an
# upper bound of the supremum, within `ave_lattice$tolerance` of a value
# attained at some rates when the search converges, and still an upper bound
# (the object says so) where it stops at its budget of work (about
# multiplications; 6e9 take some 5 to 9 s). `depth`: the least depth of the
# trees of rates made at once; larger cells get deeper ones, their
# intervals as narrow as the laws' changes need.

ave_lattice <- list(step = 0.005, cap = 9, tolerance = 0.003, p_relative = 0.15, p_absolute = 1e-5, budget = 6e9, p_budget = 4e7,
                    depth = 7)

# The kinds of group (component's patients and members') and, for every
# distinct structure in sizes of the realisable patterns, the kinds of its
# groups, a combination on its own a group of one; NULL for a grid whose
# patterns are too many to enumerate.
ave_structures <- function(lf) {
  key <- paste("ave", grid_key(lf$d), paste(lf$n_combination, collapse = ","),
               paste(lf$n_component, collapse = ","), sep = "|")
  if (!is.null(lf$cache[[key]])) return(lf$cache[[key]]$value)
  patterns <- if (lf$all_patterns) binding_patterns(lf$d)$distinct
  value <- NULL
  if (!is.null(patterns)) {
    kinds <- character(0)
    size_of <- function(k, x) paste(lf$n_component[k], paste(sort(lf$n_combination[x]), collapse = ","))
    structures <- lapply(seq_len(nrow(patterns$masks)), function(r) {
      grouped <- integer(0)
      groups <- unlist(lapply(seq_along(lf$members), function(k) {
        m <- lf$members[[k]]
        mask <- patterns$masks[r, k]
        if (!length(m) || mask == 0L) return(NULL)
        x <- m[bitwAnd(mask, bitwShiftL(1L, seq_along(m) - 1L)) != 0L]
        grouped <<- c(grouped, x)
        size_of(k, x)
      }))
      # a combination in no group binds on its own to any of its components
      # (each size of component tried: realisability ignored only adds
      # structures, which can only raise the value)
      alone <- setdiff(seq_along(lf$names), grouped)
      options <- lapply(alone, function(x) unique(vapply(lf$of[[x]], size_of, "", x = x)))
      if (!length(options)) return(list(sort(groups)))
      apply(as.matrix(expand.grid(options, stringsAsFactors = FALSE)), 1L, function(a) sort(c(groups, a)),
            simplify = FALSE)
    })
    structures <- unlist(structures, recursive = FALSE)
    structures <- unique(structures)
    kinds <- unique(unlist(structures))
    value <- list(kinds = lapply(strsplit(kinds, " "), function(g) {
      list(ny = as.integer(g[1L]), members = as.integer(strsplit(g[2L], ",")[[1L]]))
    }), structures = lapply(structures, match, table = kinds))
  }
  assign(key, list(value = value), envir = lf$cache)
  value
}

# The branch and bound of trial_binary_ave.cpp: mode "quantile" gives the
# largest sum value v (on the lattice) with P(sum > v) <= alpha, "tail" the
# largest P(sum > point), `point` a lattice index; cached.
ave_search <- function(lf, mode, target, budget = if (mode == "quantile") ave_lattice$budget else ave_lattice$p_budget) {
  structures <- ave_structures(lf)
  k <- length(lf$names)
  tolerance <- if (mode == "quantile") ceiling(ave_lattice$tolerance * k / ave_lattice$step) else ave_lattice$p_absolute
  settings <- c(ave_lattice$step, ave_lattice$cap, if (mode == "quantile") 0 else 1, target, tolerance,
                budget, ave_lattice$p_relative, ave_lattice$depth)
  key <- paste(ave_key(lf), paste(settings, collapse = ","), sep = "|")
  hit <- lf$cache[[key]]
  if (!is.null(hit)) return(hit)
  out <- .Call(C_vantril_binary_ave, structures$kinds, structures$structures, lf$statistic, settings)
  assign(key, out, envir = lf$cache)
  out
}

# What the AVE searches of `lf` depend on besides their settings, as a
# short name: the full description (which can pass the 10000 bytes of a
# variable name) is numbered in the cache the first time it is seen.
ave_key <- function(lf) {
  structures <- ave_structures(lf)
  described <- paste(lf$statistic,
                     paste(vapply(structures$kinds, function(g) paste(g$ny, paste(g$members, collapse = ",")), ""),
                           collapse = ";"),
                     paste(vapply(structures$structures, paste, "", collapse = ","), collapse = ";"), sep = "|")
  seen <- lf$cache[["ave-search-keys"]]
  id <- match(described, seen)
  if (is.na(id)) {
    seen <- c(seen, described)
    assign("ave-search-keys", seen, envir = lf$cache)
    id <- length(seen)
  }
  paste0("ave-search-", id)
}

# The levels that the critical-value searches have proven: a search at
# level alpha that settles at lattice index v proves P(sum > v) <= alpha at
# every rate, and so at every index above v. The tail searches, whose own
# bound stops within a tolerance, take the smaller of the two, so that a
# level or p-value agrees with the critical value it belongs to.
proven_level <- function(lf, index) {
  proven <- lf$cache[[paste(ave_key(lf), "proven", sep = "|")]]
  if (is.null(proven) || !any(proven$index <= index)) return(1)
  min(proven$alpha[proven$index <= index])
}

prove_level <- function(lf, index, alpha) {
  key <- paste(ave_key(lf), "proven", sep = "|")
  assign(key, rbind(lf$cache[[key]], data.frame(index = index, alpha = alpha)), envir = lf$cache)
}

# The largest P(sum > index) over the rates: list(value, converged); the
# levels of null_level()'s curve take a small budget each.
ave_tail <- function(lf, index, budget = ave_lattice$p_budget) {
  out <- ave_search(lf, "tail", index, budget)
  proven <- proven_level(lf, index)
  if (proven < out$value) return(list(value = proven, converged = TRUE))
  list(value = out$value, converged = out$converged)
}

# The lattice index below which a sum counts as not above `value` (strict)
# or not at or above it: P(sum > value) <= P(rounded sum > that index).
# Indices beyond +-1e15 (far outside every lattice of sums) are taken at
# +-1e15, which the compiled search reads as a whole number.
ave_index <- function(value, strict) {
  step <- ave_lattice$step
  index <- if (strict) floor((value + tie_tolerance(value)) / step) else ceiling((value - tie_tolerance(value)) / step) - 1
  min(max(index, -1e15), 1e15)
}

# A grid whose patterns are too many to enumerate, or of one combination
# (where AVE is MAX), takes the MAX values.
ave_as_max <- function(lf) length(lf$names) == 1L || is.null(ave_structures(lf))

binary_ave_critical <- function(lf, alpha) {
  if (ave_as_max(lf)) return(binary_max_critical(lf, alpha))
  out <- ave_search(lf, "quantile", alpha)
  if (is.finite(out$value)) prove_level(lf, out$value, alpha)
  critical <- out$value * ave_lattice$step / length(lf$names)
  critical <- critical + tie_tolerance(critical)
  # A search stopped at its budget leaves an upper bound; where the MAX value
  # is smaller it bounds AVE too (AVE > c only where MAX > c). Both are
  # marked as bounds.
  if (!out$converged) critical <- min(critical, binary_max_critical(lf, alpha))
  structure(critical, bound = !out$converged)
}

# Where a search stops before it settles, its p-value and level are upper
# bounds; the MAX ones at the same value bound them too (AVE >= t only where
# MAX >= t), and taking the smaller keeps p <= alpha where AVE is above the
# critical value, which takes the smaller of the two values alike.
binary_ave_p_value <- function(lf, ave) {
  if (is.na(ave) || ave == -Inf) return(1)
  if (ave_as_max(lf)) return(binary_max_p_value(lf, ave))
  out <- if (ave == Inf) ave_search(lf, "tail", 1e15) else  # P(some statistic is +Inf)
    # an observed trial's one p-value takes the budget of a critical value
    ave_tail(lf, ave_index(ave * length(lf$names), strict = FALSE), ave_lattice$budget)
  p <- if (out$converged) out$value else min(out$value, binary_max_p_value(lf, ave))
  structure(p, bound = !out$converged)
}

binary_ave_worst <- function(lf, critical) {
  if (ave_as_max(lf)) return(list(level = binary_max_level(lf, critical), pattern = NULL))
  if (critical == Inf) return(list(level = 0, pattern = NULL))
  out <- ave_tail(lf, ave_index(critical * length(lf$names), strict = TRUE))
  level <- if (out$converged) out$value else min(out$value, binary_max_level(lf, critical))
  list(level = level, pattern = NULL, bound = !out$converged)
}
