# Conversion between the shapes users give (matrices and arrays with the
# levels 0..a, 0..b, 0..c along their dimensions) and the flat layouts of the
# compiled code, the description of a design that travels with a result, and
# the warning about compared cells without spread.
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

# The data vector of a list array of cells: the cells one after another in
# full-layout order.
data_vector <- function(cells) unlist(full_layout(cells), use.names = FALSE)

# A cell-data argument as a given entry point takes it: two-factor grid
# matrices stay matrices; the three-factor entry points take flat vectors.
cells_arg <- function(x, factors) if (factors == 2L) x else full_layout(x)

# The parameter vector: number of runs, then a, b (and c).
parameters <- function(nsim, levels) as.integer(c(nsim, levels))

# The description of a design that travels with every result of the
# compiled simulations: its grid (see new_grid()).
design_info <- function(outcome, d, names, labels = NULL) new_grid(d, names, labels, outcome)

# Two compared cells that both have no spread (a continuous cell whose values
# are all equal, a binary cell with fewer than two patients) give their
# comparison a standard error of 0 in every run, so its statistic is infinite
# or missing. `flags` holds one logical array over the cells per design;
# `what` says what the flagged cells lack and `effect` what follows for the
# simulation at hand.
warn_no_spread <- function(flags, combinations_only, what, effect) {
  cells <- lapply(flags, flagged_pairs, combinations_only)
  hit <- which(lengths(cells) > 0L)
  if (!length(hit)) return(invisible(FALSE))
  shown <- unique(unlist(cells[hit]))
  if (length(shown) > 6L) shown <- c(shown[1:6], "...")
  where <- if (length(flags) > 1L) sprintf(" in design %s", paste(hit, collapse = ", ")) else ""
  warn(paste0("the cells at levels %s%s %s, and they are compared with each other: those ",
              "comparisons have a standard error of 0 in every run, so their statistics are ",
              "infinite or missing; %s"),
       paste(shown, collapse = ", "), where, what, effect, .class = "vantril_warning_no_spread")
}

null_effect <- "a run left without any statistic gets the markers maxi -100000 and mini 8000."
few_patients <- "have fewer than two patients"
all_equal <- "have no spread (all their values are equal)"
test_effect <- paste("the maximum test passes over a missing statistic and rejects on an infinite one,",
                     "and the AVE statistic of such a run is missing and does not reject.")
