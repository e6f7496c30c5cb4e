# The print() method of every result of both layers: the lines of its
# format() method, written out; the result returned invisibly.

print_lines <- function(x, ...) {
  writeLines(format(x, ...))
  invisible(x)
}
