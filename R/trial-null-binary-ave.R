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
# intervals as narrow as the laws' changes need. `structures`: past this
# many structures of groups, a combination binding alone enters as one kind
# of group standing for each of its components' sizes (its envelopes the
# least of theirs), not as one structure per choice of sizes.
# `level_relative`: a quantile search whose bound rejects, at rates it has
# found, within this fraction of alpha stops there (an upper bound still):
# where the tail is flat about alpha (levels near 0.5, small cells) the
# bound falls for billions of operations while the level hardly moves.

ave_lattice <- list(step = 0.005, cap = 9, tolerance = 0.003, p_relative = 0.15, p_absolute = 1e-5, budget = 6e9, p_budget = 4e7,
                    depth = 7, structures = 200, level_relative = 0.05)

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
    # the sizes of component a combination alone can bind to, as one kind of
    # alternatives ("12/15 20"), where trying each would make too many structures
    alternatives <- function(o) {
      sizes <- sort(unique(as.integer(sub(" .*", "", o))))
      paste(paste(sizes, collapse = "/"), sub("^[^ ]* ", "", o[1L]))
    }
    merged <- ave_alone_structures(lf, patterns) > ave_lattice$structures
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
      if (merged) return(list(sort(c(groups, vapply(options, alternatives, "")))))
      apply(as.matrix(expand.grid(options, stringsAsFactors = FALSE)), 1L, function(a) sort(c(groups, a)),
            simplify = FALSE)
    })
    structures <- unlist(structures, recursive = FALSE)
    structures <- unique(structures)
    kinds <- unique(unlist(structures))
    value <- list(kinds = lapply(strsplit(kinds, " "), function(g) {
      list(ny = as.integer(strsplit(g[1L], "/")[[1L]]), members = as.integer(strsplit(g[2L], ",")[[1L]]))
    }), structures = lapply(structures, match, table = kinds))
  }
  assign(key, list(value = value), envir = lf$cache)
  value
}

# How many structures trying every component of every combination alone
# would make over the patterns.
ave_alone_structures <- function(lf, patterns) {
  sizes <- vapply(seq_along(lf$names), function(x) length(unique(lf$n_component[lf$of[[x]]])), 1)
  grouped <- matrix(FALSE, nrow(patterns$masks), length(lf$names))
  for (k in seq_along(lf$members)) {
    m <- lf$members[[k]]
    for (j in seq_along(m)) grouped[, m[j]] <- grouped[, m[j]] | bitwAnd(patterns$masks[, k], bitwShiftL(1L, j - 1L)) != 0L
  }
  sum(apply(grouped, 1L, function(g) prod(sizes[!g])))
}

# The branch and bound of trial_binary_ave.cpp: mode "quantile" gives the
# largest sum value v (on the lattice) with P(sum > v) <= alpha, "tail" the
# largest P(sum > point), `point` a lattice index, refined until it says on
# which side of the level `decide` the supremum lies where one is given;
# cached.
ave_search <- function(lf, mode, target, budget = if (mode == "quantile") ave_lattice$budget else ave_lattice$p_budget,
                       decide = -1) {
  structures <- ave_structures(lf)
  k <- length(lf$names)
  tolerance <- if (mode == "quantile") ceiling(ave_lattice$tolerance * k / ave_lattice$step) else ave_lattice$p_absolute
  relative <- if (mode == "quantile") ave_lattice$level_relative else ave_lattice$p_relative
  settings <- c(ave_lattice$step, ave_lattice$cap, if (mode == "quantile") 0 else 1, target, tolerance,
                budget, relative, ave_lattice$depth, if (mode == "quantile") -1 else decide)
  key <- paste(ave_key(lf), paste(settings, collapse = ","), sep = "|")
  hit <- lf$cache[[key]]
  if (!is.null(hit)) return(hit)
  out <- .Call(C_vantril_binary_ave, structures$kinds, structures$structures, lf$statistic, settings)
  assign(key, out, envir = lf$cache)
  out
}

# The lattice index below which every sum lies: each statistic is taken at
# -cap at least, so the sum of k is above any index below k * (-cap).
ave_lowest_index <- function(lf) length(lf$names) * ceiling(-ave_lattice$cap / ave_lattice$step) - 1

# What the AVE searches of `lf` depend on besides their settings, as a
# short name: the full description (which can pass the 10000 bytes of a
# variable name) is numbered in the cache the first time it is seen.
ave_key <- function(lf) {
  structures <- ave_structures(lf)
  described <- paste(lf$statistic,
                     paste(vapply(structures$kinds, function(g) paste(paste(g$ny, collapse = "/"), paste(g$members, collapse = ",")), ""),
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

# What the searches have established about the tail of the sum, so that
# every value taken from them agrees with every other: "proven", pairs
# (index, level) with P(sum > index) <= level at every rate (a quantile
# search at level alpha settling at v, the upper bound of a tail search, a
# MAX bound), which hold at every index above too; "attained", pairs
# (index, level, strict) with P(sum > index) at least level at some rate
# (the largest value a tail search attained), above it where `strict`
# (alpha just below a quantile search's attained quantile), which hold at
# every index below too.
ave_facts <- function(lf, what) lf$cache[[paste(ave_key(lf), what, sep = "|")]]

ave_record <- function(lf, what, index, level, strict = FALSE) {
  # no index proves a level where the quantile is infinite; every one attains it
  if (is.na(index) || is.infinite(level) || (what == "proven" && is.infinite(index))) return(invisible())
  key <- paste(ave_key(lf), what, sep = "|")
  assign(key, unique(rbind(lf$cache[[key]], data.frame(index = index, level = level, strict = strict))), envir = lf$cache)
}

# The least level proven at lattice index `index` (1 where none is).
proven_level <- function(lf, index) {
  proven <- ave_facts(lf, "proven")
  if (is.null(proven) || !any(proven$index <= index)) return(1)
  min(proven$level[proven$index <= index])
}

# The least lattice index at which level alpha is proven (Inf where none).
proven_index <- function(lf, alpha) {
  proven <- ave_facts(lf, "proven")
  if (is.null(proven) || !any(proven$level <= alpha)) return(Inf)
  min(proven$index[proven$level <= alpha])
}

# The largest level P(sum > index) is known to reach at some rate (0 where
# none is).
attained_level <- function(lf, index) {
  attained <- ave_facts(lf, "attained")
  if (is.null(attained) || !any(attained$index >= index)) return(0)
  max(attained$level[attained$index >= index])
}

# Whether P(sum > index) is known to exceed `level` at some rate.
attained_above <- function(lf, index, level) {
  attained <- ave_facts(lf, "attained")
  !is.null(attained) &&
    any(attained$index >= index & (attained$level > level | (attained$strict & attained$level == level)))
}

# The largest P(sum > index) over the rates: list(value, converged).
# Where the calibration decides at a level (an analysis at its alpha) that
# no search has settled at this index, the search goes on until the
# supremum's side of it is known; the levels of null_level()'s curve take a
# small budget each.
ave_tail <- function(lf, index, budget = ave_lattice$p_budget) {
  if (index <= ave_lowest_index(lf)) return(list(value = 1, converged = TRUE))
  # the last search at this index, whatever level it decided (the facts it
  # recorded say whether it settles this one)
  key <- paste(ave_key(lf), "tail", index, budget, sep = "|")
  out <- lf$cache[[key]]
  alpha <- lf$decision_level
  open <- !is.null(alpha) && proven_level(lf, index) > alpha && !attained_above(lf, index, alpha)
  if (is.null(out) || open) {
    # a p-value whose decision is known already is refined with less work
    if (!open && !is.null(alpha)) budget <- budget / 4
    out <- ave_search(lf, "tail", index, budget, if (open) alpha else -1)
    assign(key, out, envir = lf$cache)
    ave_record(lf, "proven", index, out$value)
    ave_record(lf, "attained", index, out$found)
  }
  value <- min(out$value, proven_level(lf, index))
  settled <- value <= out$found + max(ave_lattice$p_absolute, ave_lattice$p_relative * out$found)
  list(value = value, converged = out$converged || settled)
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
  ave_record(lf, "proven", out$value, alpha)
  ave_record(lf, "attained", out$found - 1, alpha, strict = TRUE)
  # a tail search that proved the level at a smaller index settles the value there
  index <- min(out$value, proven_index(lf, alpha))
  critical <- index * ave_lattice$step / length(lf$names)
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
# critical value, which takes the smaller of the two values alike. Every
# bound found is recorded, so that the critical value at a level it proves
# falls to its index.
binary_ave_p_value <- function(lf, ave) {
  if (is.na(ave) || ave == -Inf) return(1)
  if (ave_as_max(lf)) return(binary_max_p_value(lf, ave))
  if (ave == Inf) {  # P(some statistic is +Inf)
    out <- ave_search(lf, "tail", 1e15)
  } else {
    index <- ave_index(ave * length(lf$names), strict = FALSE)
    # an observed trial's one p-value takes the budget of a critical value
    out <- ave_tail(lf, index, ave_lattice$budget)
  }
  p <- if (out$converged) out$value else min(out$value, binary_max_p_value(lf, ave))
  if (ave != Inf) ave_record(lf, "proven", index, p)
  structure(p, bound = !out$converged)
}

binary_ave_worst <- function(lf, critical) {
  if (ave_as_max(lf)) return(list(level = binary_max_level(lf, critical), pattern = NULL))
  if (critical == Inf) return(list(level = 0, pattern = NULL))
  index <- ave_index(critical * length(lf$names), strict = TRUE)
  out <- ave_tail(lf, index)
  level <- if (out$converged) out$value else min(out$value, binary_max_level(lf, critical))
  ave_record(lf, "proven", index, level)
  list(level = level, pattern = NULL, bound = !out$converged)
}

# The levels of `worst` (binary_ave_level()) at rising critical values, as
# null_level()'s curve takes them. The level falls as the critical value
# rises, so between two points it lies below the bound proven at the left
# one and above the value attained at the right one: the ends are searched
# first, then the middles of the stretches between, and a stretch takes no
# search where its ends decide it already: settled where the bound at its
# left end is within the searches' tolerance of the value attained at its
# right end, stuck where both ends' searches stopped at their budget on one
# bound (the right one no lower than the left's), which the points between
# then take, marked as bounds. Every point ends at the least bound proven.
binary_ave_curve <- function(lf, critical, worst) {
  n <- length(critical)
  if (n < 3L || ave_as_max(lf)) return(lapply(critical, worst, lf = lf))
  index <- vapply(critical, function(c) ave_index(c * length(lf$names), strict = TRUE), numeric(1))
  points <- vector("list", n)
  bound_at <- function(i) min(points[[i]]$level, proven_level(lf, index[i]))
  fill <- function(left, right) {
    if (right - left < 2L) return(invisible())
    upper <- bound_at(left)
    lower <- attained_level(lf, index[right])
    settled <- upper <= lower + max(ave_lattice$p_absolute, ave_lattice$p_relative * lower)
    stuck <- isTRUE(points[[left]]$bound) && isTRUE(points[[right]]$bound) && bound_at(right) >= upper
    if (settled || stuck) {
      for (i in seq(left + 1L, right - 1L)) points[[i]] <<- list(level = upper, pattern = NULL, bound = stuck, se = 0)
      return(invisible())
    }
    middle <- (left + right) %/% 2L
    points[[middle]] <<- worst(lf, critical[middle])
    fill(left, middle)
    fill(middle, right)
  }
  points[[1L]] <- worst(lf, critical[1L])
  points[[n]] <- worst(lf, critical[n])
  fill(1L, n)
  lapply(seq_len(n), function(i) {
    point <- points[[i]]
    point$level <- bound_at(i)
    point
  })
}
