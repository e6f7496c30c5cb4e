# The allocation of patients to the cells of a design and the one rule by
# which a size n scales it: a cell with relative size a gets ceiling(n a)
# patients.

# The design's own allocation: every cell's patients relative to the
# smallest cell that enters a statistic, so that at size n that cell gets n
# patients and the others keep their ratios to it (an equal design gets n
# per cell).
design_allocation <- function(design) {
  n <- design$n
  smallest <- min(n[design$grid$used])
  array(as.double(n) / smallest, dim(n))
}

# The design at size `size` of `allocation` (see allocation_sizes()).
scaled_design <- function(design, size, allocation) {
  design$n <- allocation_sizes(size, allocation)
  design
}

# ceiling(size * allocation), with cells of allocation NA given none. The
# product is rounded up only beyond a relative 1e-12, so that a ratio that
# is whole in exact arithmetic (60 / 30 * 30) is not raised by its last-bit
# error.
allocation_sizes <- function(size, allocation) {
  a <- allocation
  a[is.na(a)] <- 0
  array(as.integer(ceiling(size * a * (1 - 1e-12))), dim(a))
}

# The total number of patients of a design's size array.
total_patients <- function(n) sum(as.double(n), na.rm = TRUE)

# The patients of the smallest cell that enters a statistic: the n at which
# the design's own allocation gives back its sizes.
smallest_compared_size <- function(design) min(design$n[design$grid$used])

# The line prints show for an allocation that is not one patient count for
# every cell: how n scales it. Nothing for an equal allocation.
allocation_line <- function(allocation, grid) {
  used <- allocation[grid$used]
  if (all(used == used[1L]) && all(allocation[!grid$used] %in% c(0, used[1L]))) return(character(0))
  sprintf("Cells get ceiling(n x allocation) patients, the allocation %s to %s in the compared cells.",
          format(min(used)), format(max(used)))
}
