# The inverse of the package's full_layout() for an array of dimensions `d`,
# to check that the flat layout loses nothing.
from_full_layout <- function(v, d) {
  if (length(d) == 1L) return(array(v, d))
  aperm(array(v, rev(d)), rev(seq_along(d)))
}
