# The print() method of every result of both layers: the lines of its
# format() method, written out, the result returned invisibly; and tables
# laid out to fit 80 columns.

print_lines <- function(x, ...) {
  writeLines(format(x, ...))
  invisible(x)
}

# A table printed in blocks of columns that fit `width`, each block with the
# first `keep` columns (the rows' names), as print() of a data frame would
# wrap it without them.
table_lines <- function(table, keep = 1L, width = 80L, right = TRUE) {
  # print() wraps at the console's width itself; here each block is measured whole.
  old <- options(width = 10000L)
  on.exit(options(old))
  shown <- function(columns) utils::capture.output(print(table[columns], row.names = FALSE, right = right))
  rest <- setdiff(seq_along(table), seq_len(keep))
  lines <- character(0)
  while (length(rest)) {
    take <- 1L
    while (take < length(rest) && max(nchar(shown(c(seq_len(keep), rest[seq_len(take + 1L)])))) <= width) {
      take <- take + 1L
    }
    lines <- c(lines, if (length(lines)) "", shown(c(seq_len(keep), rest[seq_len(take)])))
    rest <- rest[-seq_len(take)]
  }
  lines
}

