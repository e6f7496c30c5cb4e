# Critical values as prints show them: rounded up, away from the rejection
# region "statistic > c", at the digits shown, with more digits where a value
# the statistic can take lies between the critical value and its rounding,
# so that "reject when the statistic is above the printed value" makes the
# same decisions as the package.

# The rule every print of critical values states.
critical_rule_line <- function() "A test rejects when its statistic is above the value shown (rounded up)."

# Decimals never exceeded: beyond them two values of a statistic are one
# value to the package (see tie_tolerance()).
shown_digits_limit <- 10L

# The decimal text of `value` rounded up at `digits` decimals: the smallest
# such decimal that reads back as a number at least `value`.
round_up_text <- function(value, digits) {
  if (is.na(value) || !is.finite(value)) return(format(value))
  scale <- 10^digits
  # At this size a double is a whole number, printed exactly.
  if (abs(value) * scale >= 2^52) return(formatC(value, digits = digits, format = "f"))
  k <- ceiling(value * scale)
  text <- formatC(k / scale, digits = digits, format = "f")
  while (as.numeric(text) < value) {
    k <- k + 1
    text <- formatC(k / scale, digits = digits, format = "f")
  }
  text
}

# The text of a critical value `value` at `digits` decimals or more: rounded
# up, with as many more decimals as keep it below `above`, the smallest
# value the statistic can take above the critical value (Inf when none or
# not known: a continuous statistic).
critical_text <- function(value, digits, above = Inf) {
  if (is.na(above)) return(round_up_text(value, max(digits, shown_digits_limit)))
  for (d in seq.int(digits, max(digits, shown_digits_limit))) {
    text <- round_up_text(value, d)
    if (!is.finite(value) || as.numeric(text) < above) return(text)
  }
  text
}

# The critical values of a "vantril_critical_values" object as text, one per
# test (named by id): rounded up; for the values of binary trials, with the
# digits that keep every attainable statistic on the side of the package's
# decision.
shown_critical <- function(x, digits, ids = trial_test_ids()) {
  values <- unclass_critical(x)[ids]
  statistic <- attr(x, "pairwise_statistic")
  n <- attr(x, "n")
  above <- if (!isTRUE(statistic %in% binary_statistics) || is.null(n)) rep(Inf, length(ids)) else {
    vapply(ids, function(id) attainable_above(n, statistic, id, values[[id]]), numeric(1))
  }
  stats::setNames(vapply(seq_along(ids), function(i) critical_text(values[[i]], digits, above[[i]]), ""), ids)
}

# The smallest value of statistic `id` ("max" or "ave") of a binary trial of
# `n` patients per cell with pairwise statistic `statistic` above `value`
# (values within the tie tolerance of it are the same value); NA when there
# are too many sums to enumerate (AVE of large grids), so that the text
# takes every decimal allowed.
attainable_above <- function(n, statistic, id, value) {
  if (!is.finite(value)) return(Inf)
  key <- paste(c(dim(n), as.integer(n), statistic, id, format(value, digits = 17)), collapse = "|")
  hit <- attainable_cache[[key]]
  if (!is.null(hit)) return(hit)
  limit <- value + tie_tolerance(value)
  out <- if (id == "max") {
    smallest_pair_value_above(n, statistic, limit)
  } else if (max(n) > enumerated_sums_cells) {
    NA_real_
  } else {
    sets <- combination_value_sets(n, statistic)
    smallest_sum_above(sets, limit * length(sets)) / length(sets)
  }
  if (length(attainable_cache) > 1000L) rm(list = ls(attainable_cache), envir = attainable_cache)
  assign(key, out, envir = attainable_cache)
  out
}

attainable_cache <- new.env(parent = emptyenv())

# Cells of more patients than this have too many values per combination for
# the sums of AVE to be enumerated.
enumerated_sums_cells <- 1000L

# The smallest finite value above `limit` of any pair of a combination with
# one of its components (each pair's values as they come, unsorted: large
# cells' pairs have millions).
smallest_pair_value_above <- function(n, statistic, limit) {
  grid <- size_grid(n)
  out <- Inf
  for (i in seq_along(grid$combination)) {
    for (y in grid$components[[i]]) {
      values <- .Call(C_vantril_binary_values, as.integer(n[grid$combination[i]]), as.integer(n[y]), statistic)
      above <- values[values > limit & is.finite(values)]
      if (length(above)) out <- min(out, min(above))
    }
  }
  out
}

# Per combination, the finite values its min statistic can take (a superset:
# every value of a pair with one of its components).
combination_value_sets <- function(n, statistic) {
  grid <- size_grid(n)
  lapply(seq_along(grid$combination), function(i) {
    x <- grid$combination[i]
    values <- unlist(lapply(grid$components[[i]], function(y) {
      .Call(C_vantril_binary_values, as.integer(n[x]), as.integer(n[y]), statistic)
    }))
    sorted_distinct(values[is.finite(values)])
  })
}

# The smallest sum of one value from each set that is above `target`, by
# meeting in the middle (the sums of each half, then for each sum of one half
# the smallest partner above); NA past `sum_limit` sums in a half.
smallest_sum_above <- function(sets, target, sum_limit = 4e6) {
  half <- ceiling(length(sets) / 2)
  sums <- function(part) {
    if (!length(part)) return(0)
    if (prod(as.numeric(lengths(part))) > sum_limit) return(NULL)
    Reduce(function(a, b) as.vector(outer(a, b, `+`)), part)
  }
  a <- sums(sets[seq_len(half)])
  b <- sums(sets[-seq_len(half)])
  if (is.null(a) || is.null(b)) return(NA_real_)
  b <- sort(unique(b))
  at <- findInterval(target - a, b)
  candidates <- c(a + b[pmin(at + 1L, length(b))], a + b[pmax(at, 1L)])
  candidates <- candidates[candidates > target]
  if (length(candidates)) min(candidates) else Inf
}
