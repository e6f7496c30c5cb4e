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

# The cells of `flag` (a logical array over all cells) that are compared with
# a flagged cell: a cell and each of its components, the same levels with one
# non-zero level set to 0. With `combinations_only` only the combinations
# (all levels non-zero) are compared with their components. Returns the
# levels of those cells as "(i, j)", from 0.
flagged_pairs <- function(flag, combinations_only) {
  d <- dim(flag)
  at <- function(levels) flag[matrix(levels + 1L, 1L)]
  found <- character(0)
  for (cell in seq_along(flag)) {
    levels <- arrayInd(cell, d)[1L, ] - 1L
    if (!flag[cell] || all(levels == 0L) || combinations_only && any(levels == 0L)) next
    for (f in which(levels > 0L)) {
      component <- replace(levels, f, 0L)
      if (at(component)) found <- c(found, levels_text(levels), levels_text(component))
    }
  }
  unique(found)
}

levels_text <- function(levels) sprintf("(%s)", paste(levels, collapse = ", "))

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
# `labels` holds, per factor, the labels of its levels 0, 1, ... when they
# came from labels rather than numbers, or is NULL.
design_info <- function(outcome, d, names, labels = NULL) {
  list(outcome = outcome, factors = length(d), levels = d - 1L, names = names, labels = labels)
}

design_label <- function(design) {
  sprintf("%s outcomes, %d factors, %s design", design$outcome, design$factors,
          paste(design$levels + 1L, collapse = " x "))
}

# Which label is taken as level 0, 1, ... of each factor given by labels, so
# that a result shows which group it treats as the control.
labels_line <- function(design) {
  shown <- Filter(Negate(is.null), design$labels)
  if (!length(shown)) return(character(0))
  sprintf("Factor levels taken as 0, 1, ...: %s",
          paste(names(shown), vapply(shown, paste, "", collapse = ", "), sep = " = ", collapse = "; "))
}
