# Observed data of continuous outcomes: a data frame with one row per
# observation, or a matrix or array of cells, read into a list array with one
# numeric vector per cell, checked, and turned into the data vector and the
# sample sizes of the compiled code.

# Factor levels of a data-frame column as whole numbers 0, 1, ...: numbers as
# they are, a factor by the position of its level (the first level is 0)
# unless all its labels are whole numbers.
level_codes <- function(x, column) {
  if (is.factor(x)) {
    labels <- suppressWarnings(as.numeric(levels(x)))
    x <- if (!anyNA(labels) && all(is_whole(labels) & labels >= 0)) labels[as.integer(x)] else as.integer(x) - 1L
  } else if (is.character(x)) {
    parsed <- suppressWarnings(as.numeric(x))
    if (anyNA(parsed[!is.na(x)])) {
      abort("column `%s` of `data` must give factor levels as whole numbers 0, 1, ... or as a factor.", column)
    }
    x <- parsed
  } else if (!is.numeric(x) && !is.logical(x)) {
    abort("column `%s` of `data` must give factor levels as whole numbers 0, 1, ... or as a factor.", column)
  }
  if (anyNA(x) || any(!is_whole(x) | x < 0)) {
    abort("column `%s` of `data` must give factor levels as whole numbers of 0 or more, without missing values.",
          column)
  }
  as.integer(x)
}

# Observed data as a list array: one numeric vector per cell, dimensions
# (a+1, b+1[, c+1]).
check_data <- function(data, response = NULL) {
  if (is.data.frame(data)) return(cells_from_frame(data, response))
  if (is.list(data) && !is.null(dim(data))) {
    d <- check_design_shape(data, "data")
    ok <- vapply(data, function(v) is.numeric(v) || is.logical(v) && all(is.na(v)), logical(1))
    if (!all(ok)) {
      abort("`data` must hold a numeric vector of observations in every cell; data%s is not numeric.",
            first_cell(array(!ok, d)))
    }
    names <- factor_names(data)
    cells <- array(lapply(data, as.double), d)
  } else {
    abort(paste0("`data` must be a data frame with one row per observation (one column per factor, ",
                 "then the observed value), or a matrix or array whose elements are the numeric vectors ",
                 "of the cells; not %s."), describe(data))
  }
  check_cells(cells, names)
}

cells_from_frame <- function(data, response) {
  if (is.null(response)) response <- names(data)[ncol(data)]
  if (!is.character(response) || length(response) != 1L || !response %in% names(data)) {
    abort("`response` must name a column of `data`; %s is not one.", describe(response))
  }
  names <- setdiff(names(data), response)
  if (!length(names) %in% 2:3) {
    abort(paste0("`data` must have one column per factor (two or three) besides the response `%s`; ",
                 "it has %d other columns."), response, length(names))
  }
  y <- data[[response]]
  if (!is.numeric(y)) abort("the response column `%s` of `data` must be numeric.", response)
  codes <- lapply(names, function(nm) level_codes(data[[nm]], nm))
  d <- vapply(codes, function(v) max(c(v, 0L)), integer(1)) + 1L
  if (any(d < 2L)) {
    abort("every factor in `data` needs the levels 0 and 1 at least; column `%s` has only level 0.",
          names[which(d < 2L)[1L]])
  }
  index <- 1L
  stride <- 1L
  for (f in seq_along(codes)) {
    index <- index + codes[[f]] * stride
    stride <- stride * d[f]
  }
  cells <- array(split(as.double(y), factor(index, levels = seq_len(prod(d)))), d)
  check_cells(cells, names)
}

# Every cell needs at least two finite observations, so that its variance
# exists.
check_cells <- function(cells, names) {
  d <- dim(cells)
  bad_value <- vapply(cells, function(v) any(!is.finite(v)), logical(1))
  if (any(bad_value)) {
    abort("`data` must hold finite observed values; the cell at levels (%s) has a missing or infinite one.",
          paste(which(array(bad_value, d), arr.ind = TRUE)[1L, ] - 1L, collapse = ", "))
  }
  few <- lengths(cells) < 2L
  if (any(few)) {
    abort("`data` needs at least two observations in every cell; the cell at levels (%s) has %d.",
          paste(which(array(few, d), arr.ind = TRUE)[1L, ] - 1L, collapse = ", "), lengths(cells)[which(few)[1L]])
  }
  if (sum(lengths(cells)) > .Machine$integer.max) abort("`data` has more observations than fit an integer.")
  dimnames(cells) <- NULL
  list(cells = cells, names = names)
}

# The data vector (cells one after another in full-layout order) and the
# sample-size array of a list array of cells.
data_vector <- function(cells) unlist(full_layout(cells), use.names = FALSE)
cell_sizes <- function(cells) array(lengths(cells), dim(cells))

centre_cells <- function(cells) array(lapply(cells, function(v) v - mean(v)), dim(cells))
