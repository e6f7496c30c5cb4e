# Summaries of patient data by cell: means and variances, sizes, centred
# values and cells without spread.

# Mean and sample variance of every cell (NA where a cell has too few
# values). The values are scaled by a power of two before squaring, which
# changes no digit but lets values up to about 1e150 through; a mean or
# variance beyond what doubles can carry, in a cell that enters a
# statistic, is an error naming the cell.
cell_moments <- function(obs) {
  cells <- obs$cells
  d <- dim(cells)
  moments <- vapply(cells, scaled_moments, numeric(3))
  m <- array(moments[1L, ], d)
  sd <- array(moments[2L, ], d)
  v <- array(moments[3L, ], d)
  grid <- patient_grid(obs)
  beyond <- grid$used & lengths(cells) > 1L & (!is.finite(m) | !is.finite(v))
  if (any(beyond)) {
    abort("%s of `data` holds values beyond what doubles can carry: its %s is not finite (values up to about 1e150 in size can be analysed; rescale the response).",
          cell_text(grid, which(beyond)[1L]), if (!is.finite(m[which(beyond)[1L]])) "mean" else "variance")
  }
  list(m = m, v = v, sd = sd)
}

# The mean, standard deviation and variance of one cell's values, computed in
# a unit of a power of two near their size so that no square leaves the
# range of doubles; the standard deviation is kept because the variance of
# values near 1e-160 or below is not representable in full precision. A cell
# whose values are all equal has exactly its value as mean and no spread,
# whatever the rounding of a sum would give.
scaled_moments <- function(v) {
  if (!length(v)) return(c(NA_real_, NA_real_, NA_real_))
  if (isTRUE(all(v == v[1L]))) return(c(v[1L], if (length(v) > 1L) c(0, 0) else c(NA_real_, NA_real_)))
  e <- power_of_two_exponent(v)
  w <- times_two_to(v, -e)
  sd <- stats::sd(w)
  c(times_two_to(mean(w), e), times_two_to(sd, e), times_two_to(sd^2, 2 * e))
}

# The sample-size array of a list array of cells.
cell_sizes <- function(cells) array(lengths(cells), dim(cells))

centre_cells <- function(cells) array(lapply(cells, function(v) v - mean(v)), dim(cells))

# The cells whose observed values are all equal.
no_spread <- function(cells) array(vapply(cells, function(v) all(v == v[1L]), logical(1)), dim(cells))
