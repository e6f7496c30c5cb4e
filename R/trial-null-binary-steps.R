# What the exact binary MAX values keep and offer beyond their search: the
# bounds of a grid's sizes kept per threshold, and the step-down decisions
# of simulated trials from the subsets' values located among the statistics.

# What the bounds of one grid's sizes at one threshold and tolerance are made
# of, kept in the cache (the searches of the step-down subsets come back to
# a threshold many times): an environment with `singles` (single_bounds()),
# `single` (their log and found as a matrix) and `classes`, the bounds (log,
# found; a row per class) of the groups of two or more members evaluated so
# far, one per class of sizes (group_class()): groups of the same sizes
# have the same bounds. Thresholds and tolerances are numbers matched
# exactly.
threshold_memo <- function(lf, threshold, tolerance) {
  key <- if (is.null(lf$singles_key)) "singles" else lf$singles_key
  store <- lf$cache[[key]]
  if (is.null(store) || is.null(lf$singles_key)) {
    store <- new.env(parent = emptyenv())
    if (!is.null(lf$singles_key)) assign(key, store, envir = lf$cache)
  }
  by <- paste("tolerance", tolerance)
  seen <- store[[by]]
  at <- if (is.null(seen)) NA_integer_ else match(threshold, seen$threshold)
  if (!is.na(at)) return(seen$memos[[at]])
  memo <- new.env(parent = emptyenv())
  memo$singles <- threshold_singles(lf, threshold, tolerance)
  memo$single <- sapply(c("log", "found"), function(f) vapply(memo$singles, `[[`, numeric(1), f))
  if (!is.matrix(memo$single)) memo$single <- matrix(memo$single, ncol = 2L, dimnames = list(NULL, c("log", "found")))
  # the same with a bound of log 0 (-Inf) as a finite stand-in, for sums over patterns
  memo$single_finite <- ifelse(is.finite(memo$single), memo$single, -1e300)
  memo$classes <- matrix(0, 0L, 2L, dimnames = list(NULL, c("log", "found")))
  assign(by, list(threshold = c(seen$threshold, threshold), memos = c(seen$memos, list(memo))), envir = store)
  memo
}

# For every combination on its own, the worst of its components at a
# threshold (list(log, found, component)), each pair of sizes evaluated
# once: the bound of a combination against a component depends on their
# numbers of patients only.
threshold_singles <- function(lf, threshold, tolerance) {
  pairs <- lapply(seq_along(lf$names), function(x) paste(lf$n_component[lf$of[[x]]], lf$n_combination[x]))
  keys <- unlist(pairs)
  first <- !duplicated(keys)
  x_of <- rep(seq_along(lf$names), lengths(pairs))[first]
  k_of <- unlist(lf$of)[first]
  values <- vapply(seq_along(x_of), function(i) group_log_bound(lf, k_of[i], x_of[i], threshold, tolerance), numeric(3))
  values <- values[, match(keys, keys[first]), drop = FALSE]
  at <- cumsum(c(0L, lengths(pairs)))
  lapply(seq_along(lf$names), function(x) {
    v <- values[, at[x] + seq_along(lf$of[[x]]), drop = FALSE]
    list(log = min(v["log", ]), found = min(v["found", ]), component = lf$of[[x]][which.min(v["log", ])])
  })
}

# The class of sizes of the groups `masks` of component k: the group bound's
# numbers of patients (the component's, and the members' in increasing
# order). Components of up to 12 members keep the classes of all their
# masks in the calibration object.
group_class <- function(lf, k, masks) {
  m <- lf$members[[k]]
  if (length(m) > 12L || is.null(lf$subsets)) return(mask_classes(lf, k, masks))
  key <- paste("classes", k)
  if (is.null(table <- lf$subsets[[key]])) {
    table <- mask_classes(lf, k, seq_len(2^length(m)) - 1L)
    assign(key, table, envir = lf$subsets)
  }
  table[masks + 1L]
}

mask_classes <- function(lf, k, masks) {
  m <- lf$members[[k]]
  sizes <- lf$n_combination[m]
  if (all(sizes == sizes[1L])) return(paste(lf$n_component[k], strrep(paste0(sizes[1L], ","), bit_count(masks))))
  vapply(masks, function(mask) {
    paste(lf$n_component[k], paste0(sort.int(lf$n_combination[mask_members(mask, m)]), ",", collapse = ""))
  }, "")
}

# The bounds (log, found; one row per class) of the classes `classes` at the
# memo's threshold, each evaluated once, from a group of that class (its
# component and members: `k` and `x`, one per class).
memo_class_bounds <- function(lf, memo, classes, k, x, threshold, tolerance) {
  new <- which(!classes %in% rownames(memo$classes))
  if (length(new)) {
    bounds <- vapply(new, function(i) group_log_bound(lf, k[i], x[[i]], threshold, tolerance)[c("log", "found")],
                     numeric(2))
    rows <- t(bounds)
    rownames(rows) <- classes[new]
    memo$classes <- rbind(memo$classes, rows)
  }
  memo$classes[match(classes, rownames(memo$classes)), , drop = FALSE]
}

# What binary_max_log_cdf() needs of a subset whatever the threshold, kept
# per subset (by its bit mask) in the calibration object, as a search asks
# a subset at many thresholds: the candidate patterns (`set`) restricted to
# the subset, the first of those that restrict alike (rows `row` of the
# set, their restricted `masks`); `bound`, per row and component holding
# groups of two or more members, the row of its group's class among the
# classes' bounds below a first row of zeros (1 where the row has no group
# there); `alone`, per row, the members of the subset in no group; and each
# class once (`classes`, with a group of it: component `k`, members `x`).
subset_patterns <- function(lf, subset) {
  key <- subset_key(subset, length(lf$names))
  kept <- if (!is.null(lf$subsets)) lf$subsets[[key]]
  if (!is.null(kept)) return(kept)
  set <- if (length(subset) == length(lf$names)) lf$finest_full else lf$finest
  out <- .Call(C_vantril_subset_patterns, set$masks, lf$members, as.integer(subset), length(lf$names))
  component <- out$group_component
  classes <- character(length(component))
  for (k in unique(component)) classes[component == k] <- group_class(lf, k, out$group_mask[component == k])
  first <- which(!duplicated(classes))
  bound <- match(classes, classes[first]) + 1L
  at <- matrix(bound[out$at], nrow(out$at))
  at[is.na(at)] <- 1L
  bound <- at[, unique(component), drop = FALSE]
  x <- lapply(first, function(g) mask_members(out$group_mask[g], lf$members[[component[g]]]))
  patterns <- list(set = set, row = out$row, masks = out$masks, bound = bound,
                   alone = out$alone,
                   classes = list(class = classes[first], k = component[first], x = x))
  if (!is.null(lf$subsets)) assign(key, patterns, envir = lf$subsets)
  patterns
}

# The key of a subset of the `k` combinations of a grid in a cache: its bit
# mask in decimal digits (exact up to 53 combinations), else its members.
subset_key <- function(subset, k) {
  if (k <= 53L) sprintf("%.0f", positions_mask(subset)) else paste(sort(subset), collapse = ",")
}

# The step-down decisions of simulated trials without the subsets' critical
# values themselves: a statistic t is above the value of a subset exactly
# when the candidate threshold just below t holds the level there (the
# search's rule is monotone in the threshold), so t is scaled to the number
# of candidate thresholds below it (by the compiled loop), and a subset's value is located among
# the scaled statistics that need it only, by bisection over them (see
# step_down_decisions()): one evaluation of the level where one run reaches
# a subset, against the some 16 steps of a search over every candidate. On
# that scale the value of the i-th threshold lies between i - 1 and i, at
# i - 0.5.
binary_max_subset_search <- function(lf, alpha) {
  thresholds <- lf$candidates$threshold
  # the thresholds with bounds computed, kept up to date as the bisections ask new ones
  evaluated <- evaluated_thresholds(lf)
  list(thresholds = thresholds,
       # NA for a value that is not a candidate threshold (nor Inf)
       critical = function(value) {
         if (identical(value, Inf)) return(length(thresholds) + 0.5)
         match(value, thresholds) - 0.5
       },
       locate = function(subset, points, bounds) {
         # the last threshold known not to hold the level and the first known to
         below <- if (is.finite(bounds[1L])) bounds[1L] - 0.5 else 0
         holds <- if (is.finite(bounds[2L])) bounds[2L] + 0.5 else length(thresholds) + 1
         pending <- sort(unique(points[points > below & points < holds]))
         while (length(pending)) {
           middle <- subset_probe(pending, below, holds, evaluated)
           if (max_holds_at(lf, alpha, subset, middle)) holds <- middle else below <- middle
           pending <- pending[pending > below & pending < holds]
           if (!middle %in% evaluated) evaluated <<- sort.int(c(evaluated, middle))
         }
         c(below + 0.5, holds - 0.5)
       })
}

# The next threshold a subset's bisection asks (see
# binary_max_subset_search()): a threshold whose group bounds are computed
# already (`evaluated`, the indices asked before in the session) between
# the bracket's ends where there is one, the nearest to the middle of the
# statistics still pending, as it costs no group bound; else that middle
# statistic. Any threshold inside the bracket narrows it, and the decisions
# are those of the subset's value whichever are asked.
subset_probe <- function(pending, below, holds, evaluated) {
  middle <- pending[(length(pending) + 1L) %/% 2L]
  inside <- evaluated[evaluated > below & evaluated < holds]
  if (!length(inside)) return(middle)
  inside[which.min(abs(inside - middle))]
}

# The indices of the candidate thresholds at which the bounds of `lf`'s
# sizes have been computed at the first tolerance of a search (in
# increasing order).
evaluated_thresholds <- function(lf) {
  store <- lf$cache[[if (is.null(lf$singles_key)) "singles" else lf$singles_key]]
  seen <- if (!is.null(store)) store[[paste("tolerance", search_tolerances[1L])]]
  if (is.null(seen)) return(integer())
  sort.int(match(seen$threshold, lf$candidates$threshold, nomatch = 0L))
}
