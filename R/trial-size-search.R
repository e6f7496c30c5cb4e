# The search over sizes of trial_sample_size(): bisection, brackets from a
# start, the settling of an answer where the power is not monotone, and the
# sizes whose power lies near the target; the rows of sizes tried.

# The smallest size in low..high at which `reached` holds, assuming that it
# holds from some size on; NA when it fails at `high`. The middle is taken so
# that it cannot overflow.
first_size <- function(reached, low, high) {
  if (reached(low)) return(low)
  if (!reached(high)) return(NA_integer_)
  while (high - low > 1L) {
    middle <- low + (high - low) %/% 2L
    if (reached(middle)) high <- middle else low <- middle
  }
  high
}

# The sizes whose power lies within two standard errors of the target: from
# the first whose power plus two standard errors reaches it to the last
# whose power minus two standard errors does not exceed it (both searched
# from the answer, on the same random numbers). An end is NA where the sizes
# reach that end of `range` (and may go beyond it); both are NA when even
# the end of `range` is further below the target.
sizes_near_target <- function(power_at, se_at, target, range, answer) {
  top <- if (is.na(answer)) range[2L] else answer
  step <- max(1L, ceiling(0.01 * top))
  from <- bracketed_size(function(s) power_at(s) + 2 * se_at(s) >= target, top, c(range[1L], top), step)
  if (is.na(from)) return(c(from = NA_integer_, to = NA_integer_))
  if (from == range[1L]) from <- NA_integer_
  if (is.na(answer)) return(c(from = from, to = NA_integer_))
  beyond <- bracketed_size(function(s) power_at(s) - 2 * se_at(s) > target, answer, c(answer, range[2L]), step)
  c(from = from, to = if (is.na(beyond)) NA_integer_ else beyond - 1L)
}

# The smallest size in `range` at which `reached` holds with the size below
# not (or the lower end), searched from `start`: steps away from it, doubling
# from `step`, until the sizes bracket the change, then a bisection between
# them; NA where `reached` fails at the upper end. Near a good start this
# tries a few sizes only.
bracketed_size <- function(reached, start, range, step = max(1L, ceiling(0.02 * start))) {
  low <- as.integer(range[1L])
  high <- as.integer(range[2L])
  step <- as.integer(step)
  start <- min(max(as.integer(start), low), high)
  if (reached(start)) {
    above <- start
    repeat {
      if (above == low) return(low)
      below <- max(low, above - step)
      if (!reached(below)) break
      above <- below
      step <- 2L * step
    }
  } else {
    below <- start
    repeat {
      if (below == high) return(NA_integer_)
      above <- min(high, below + step)
      if (reached(above)) break
      below <- above
      step <- 2L * step
    }
  }
  while (above - below > 1L) {
    middle <- below + (above - below) %/% 2L
    if (reached(middle)) above <- middle else below <- middle
  }
  above
}

# The answer where the power is not monotone in the size (binary counts are
# discrete and the critical values move in steps): from a size `found` that
# reaches the target with the size below not, the sizes above are tried
# until `width` of them in a row (at least 3, 1% of the size) reach it; where
# one falls short, the answer moves to the next size above it that reaches.
settled_size <- function(found, reached, range) {
  answer <- found
  while (!is.na(answer)) {
    width <- max(3L, ceiling(0.01 * answer))
    short <- NA_integer_
    for (size in seq_len(min(width, range[2L] - answer)) + answer) {
      if (!reached(size)) {
        short <- size
        break
      }
    }
    if (is.na(short)) return(answer)
    answer <- if (short == range[2L]) NA_integer_ else bracketed_size(reached, short + 1L, c(short + 1L, range[2L]))
  }
  answer
}

# The smallest size tried from which every larger size tried reaches the
# target (NA when the largest does not).
stable_size <- function(n, reach) {
  if (!length(reach) || !reach[length(reach)]) return(NA_integer_)
  from <- max(c(0L, which(!reach))) + 1L
  as.integer(n[from])
}

# A row of the curve with the columns of the tests `tests` (their critical
# values and power) taken from `more`, computed at the same size on the same
# runs.
fill_row <- function(row, more, tests) {
  for (id in tests) {
    for (name in c(paste0("critical_", id), id, paste0("se_", id))) row[[name]] <- more[[name]]
  }
  row
}

sorted_curve <- function(tried) {
  curve <- do.call(rbind, tried)
  curve <- curve[order(curve$n), , drop = FALSE]
  rownames(curve) <- NULL
  curve
}
