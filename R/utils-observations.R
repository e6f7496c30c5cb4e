# Observed data of continuous outcomes: a data frame with one row per
# observation, or a matrix or array of cells, read into a list array with one
# numeric vector per cell, checked, and turned into the data vector and the
# sample sizes of the compiled code.

# Factor levels of a data-frame column as whole numbers 0, 1, ...: the
# position of each value in `order` when it is given, otherwise numbers as
# they are and a factor by the position of its level (the first level is 0)
# unless all its labels are whole numbers. Returns the codes and the labels
# of the levels 0, 1, ... (NULL when the levels are the numbers themselves);
# `hint` ends every error message.
level_codes <- function(x, column, order = NULL, hint = ".") {
  fail <- function(what) abort("column `%s` of `data` must give factor levels as %s%s", column, what, hint)
  if (!is.null(order)) {
    codes <- match(as.character(x), as.character(order)) - 1L
    if (anyNA(codes)) {
      abort("column `%s` of `data` has the value %s, which `levels$%s` does not list.", column,
            describe(as.character(x[is.na(codes)][1L])), column)
    }
    return(list(codes = codes, labels = as.character(order)))
  }
  labels <- NULL
  if (is.factor(x)) {
    numbers <- suppressWarnings(as.numeric(levels(x)))
    whole <- !anyNA(numbers) && all(is_whole(numbers) & numbers >= 0)
    if (!whole) labels <- levels(x)
    x <- if (whole) numbers[as.integer(x)] else as.integer(x) - 1L
  } else if (is.character(x)) {
    parsed <- suppressWarnings(as.numeric(x))
    if (anyNA(parsed[!is.na(x)])) fail("whole numbers 0, 1, ..., as a factor, or in the order `levels` gives")
    x <- parsed
  } else if (!is.numeric(x) && !is.logical(x)) {
    fail("whole numbers 0, 1, ... or as a factor")
  }
  if (anyNA(x) || any(!is_whole(x) | x < 0)) fail("whole numbers of 0 or more, without missing values")
  list(codes = as.integer(x), labels = labels)
}

# The `levels` argument: for some factor columns of `data`, their levels from
# level 0 upward.
check_levels <- function(levels, factors) {
  if (is.null(levels) || identical(levels, list())) return(list())
  if (!is.list(levels) || is.null(names(levels)) || !all(names(levels) %in% factors) ||
      anyDuplicated(names(levels))) {
    abort(paste0("`levels` must be a list named by factor columns of `data` (%s), each giving that ",
                 "factor's levels from level 0 upward; not %s."),
          paste0("`", factors, "`", collapse = ", "), describe(levels))
  }
  for (nm in names(levels)) {
    v <- levels[[nm]]
    if (!is.atomic(v) || length(v) < 2L || anyNA(v) || anyDuplicated(as.character(v))) {
      abort("`levels$%s` must list the distinct levels of `%s` from level 0 upward (at least two), not %s.",
            nm, nm, describe(v))
    }
  }
  levels
}

# Observed data as a list array: one numeric vector per cell, dimensions
# (a+1, b+1[, c+1]). Every cell needs `least` observations; with
# `compared_only` only the cells that enter a statistic of the trial
# functions (combinations and their components) do, and the others, such as
# the placebo cell, may be empty.
check_data <- function(data, response = NULL, levels = NULL, least = 2L, compared_only = FALSE) {
  need <- list(least = least, compared_only = compared_only)
  if (is.data.frame(data)) return(cells_from_frame(data, response, levels, need))
  if (!is.null(levels)) abort("`levels` applies to a data frame `data` only; here `data` is %s.", describe(data))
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
  check_cells(cells, names, need = need)
}

cells_from_frame <- function(data, response, levels, need) {
  # When `response` is not given, the last column is taken; errors about the
  # other columns then say so, in case the response sits elsewhere.
  hint <- if (is.null(response)) {
    sprintf("; `response` was not given, so the last column, `%s`, was taken as the response (name another with `response = \"...\"`).",
            names(data)[ncol(data)])
  } else "."
  if (is.null(response)) response <- names(data)[ncol(data)]
  if (!is.character(response) || length(response) != 1L || !response %in% names(data)) {
    abort("`response` must name a column of `data`; %s is not one.", describe(response))
  }
  names <- setdiff(names(data), response)
  if (!length(names) %in% 2:3) {
    abort(paste0("`data` must have one column per factor (two or three) besides the response `%s`; ",
                 "it has %d other columns."), response, length(names))
  }
  levels <- check_levels(levels, names)
  y <- data[[response]]
  if (!is.numeric(y)) abort("the response column `%s` of `data` must be numeric%s", response, hint)
  read <- lapply(names, function(nm) level_codes(data[[nm]], nm, levels[[nm]], hint))
  codes <- lapply(read, `[[`, "codes")
  d <- vapply(codes, function(v) max(c(v, 0L)), integer(1)) + 1L
  if (any(d < 2L)) {
    abort("every factor in `data` needs the levels 0 and 1 at least; column `%s` has only level 0.",
          names[which(d < 2L)[1L]])
  }
  labels <- lapply(seq_along(read), function(f) utils::head(read[[f]]$labels, d[f]))
  labels <- if (all(vapply(labels, is.null, logical(1)))) NULL else stats::setNames(labels, names)
  index <- 1L
  stride <- 1L
  for (f in seq_along(codes)) {
    index <- index + codes[[f]] * stride
    stride <- stride * d[f]
  }
  cells <- array(split(as.double(y), factor(index, levels = seq_len(prod(d)))), d)
  check_cells(cells, names, labels, need)
}

# Every cell needs at least two finite observations, so that its variance
# exists (`need` as in check_data()). `labels` holds, per factor, the labels
# of its levels 0, 1, ... or NULL.
check_cells <- function(cells, names, labels = NULL, need = list(least = 2L, compared_only = FALSE)) {
  d <- dim(cells)
  bad_value <- vapply(cells, function(v) any(!is.finite(v)), logical(1))
  if (any(bad_value)) {
    abort("`data` must hold finite observed values; the cell at levels (%s) has a missing or infinite one.",
          paste(which(array(bad_value, d), arr.ind = TRUE)[1L, ] - 1L, collapse = ", "))
  }
  few <- lengths(cells) < need$least
  if (need$compared_only) few <- few & statistic_cells(d)
  if (any(few)) {
    where <- if (need$compared_only) "in every cell that enters a statistic (the combinations and their components)" else
      "in every cell"
    abort("`data` needs at least %s observation%s %s; the cell at levels (%s) has %d.",
          c("one", "two")[need$least], if (need$least > 1L) "s" else "", where,
          paste(which(array(few, d), arr.ind = TRUE)[1L, ] - 1L, collapse = ", "), lengths(cells)[which(few)[1L]])
  }
  if (sum(lengths(cells)) > .Machine$integer.max) abort("`data` has more observations than fit an integer.")
  dimnames(cells) <- NULL
  list(cells = cells, names = names, labels = labels)
}

# The data vector (cells one after another in full-layout order) and the
# sample-size array of a list array of cells.
data_vector <- function(cells) unlist(full_layout(cells), use.names = FALSE)
cell_sizes <- function(cells) array(lengths(cells), dim(cells))

centre_cells <- function(cells) array(lapply(cells, function(v) v - mean(v)), dim(cells))

# The cells whose observed values are all equal.
no_spread <- function(cells) array(vapply(cells, function(v) all(v == v[1L]), logical(1)), dim(cells))
