# Conversion between the shapes users give (matrices and arrays with the
# levels 0..a, 0..b, 0..c along their dimensions) and the flat layouts of the
# compiled code, and the description of a design that travels with a result.
#
# Full layout: all cells, last factor fastest, so cell (i, j, k) sits at
# k + (c+1) * (j + (b+1) * i). Combination layout: the same order over the
# cells whose levels are all non-zero. R stores arrays first index fastest,
# so both are the array with its dimensions reversed, read column by column.

full_layout <- function(x) {
  x <- as.array(x)
  if (length(dim(x)) > 1L) x <- aperm(x, rev(seq_along(dim(x))))
  as.vector(x)
}

# The level indices (1..a, 1..b, 1..c) of the combinations in combination
# layout, one row per combination.
combination_levels <- function(levels, names) {
  grid <- expand.grid(rev(lapply(levels, seq_len)), KEEP.OUT.ATTRS = FALSE)
  grid <- grid[rev(seq_along(levels))]
  names(grid) <- names
  grid
}

# A cell-data argument as a given entry point takes it: two-factor grid
# matrices stay matrices; the three-factor entry points take flat vectors.
cells_arg <- function(x, factors) if (factors == 2L) x else full_layout(x)

# The parameter vector: number of runs, then a, b (and c).
parameters <- function(nsim, levels) as.integer(c(nsim, levels))

factor_names <- function(x) {
  nm <- names(dimnames(x))
  k <- length(dim(x))
  if (is.null(nm) || any(!nzchar(nm)) || anyDuplicated(nm)) nm <- c("A", "B", "C")[seq_len(k)]
  nm
}

# The description of a design that travels with every result.
design_info <- function(outcome, d, names) {
  list(outcome = outcome, factors = length(d), levels = d - 1L, names = names)
}

design_label <- function(design) {
  sprintf("%s outcomes, %d factors, %s design", design$outcome, design$factors,
          paste(design$levels + 1L, collapse = " x "))
}
