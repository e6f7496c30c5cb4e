# What the exact binary MAX values keep and offer beyond their search: the
# bounds of a grid's sizes kept per threshold, and the step-down decisions
# of simulated trials from the subsets' values located among the statistics.

# What the bounds of one grid's sizes at one threshold and tolerance are made
# of, kept in the cache (the searches of the step-down subsets come back to
# a threshold many times): an environment with `singles` (single_bounds()),
# `single` (their log and found as a matrix) and per component `groups`, the
# masks of its groups evaluated so far with their bounds. Thresholds and
# tolerances are numbers matched exactly.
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
  memo$singles <- lapply(seq_along(lf$names), function(x) {
    values <- vapply(lf$of[[x]], function(k) group_log_bound(lf, k, x, threshold, tolerance), numeric(3))
    list(log = min(values["log", ]), found = min(values["found", ]), component = lf$of[[x]][which.min(values["log", ])])
  })
  memo$single <- sapply(c("log", "found"), function(f) vapply(memo$singles, `[[`, numeric(1), f))
  if (!is.matrix(memo$single)) memo$single <- matrix(memo$single, ncol = 2L, dimnames = list(NULL, c("log", "found")))
  memo$groups <- replicate(length(lf$members), list(mask = integer(), bounds = matrix(0, 0L, 2L)), simplify = FALSE)
  assign(by, list(threshold = c(seen$threshold, threshold), memos = c(seen$memos, list(memo))), envir = store)
  memo
}

# The bounds (log, found; one row per mask) of the groups `masks` (of two or
# more members) of component k at the memo's threshold, evaluated once.
memo_group_bounds <- function(lf, memo, k, masks, threshold, tolerance) {
  kept <- memo$groups[[k]]
  new <- masks[!masks %in% kept$mask]
  if (length(new)) {
    m <- lf$members[[k]]
    bounds <- vapply(new, function(mask) {
      group_log_bound(lf, k, mask_members(mask, m), threshold, tolerance)[c("log", "found")]
    }, numeric(2))
    kept <- list(mask = c(kept$mask, new), bounds = rbind(kept$bounds, t(bounds)))
    memo$groups[[k]] <- kept
  }
  kept$bounds[match(masks, kept$mask), , drop = FALSE]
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
           middle <- pending[(length(pending) + 1L) %/% 2L]
           if (max_holds_at(lf, alpha, subset, middle)) holds <- middle else below <- middle
           pending <- pending[pending > below & pending < holds]
         }
         c(below + 0.5, holds - 0.5)
       })
}
