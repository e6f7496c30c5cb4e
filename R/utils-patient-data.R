# Patient data as trials record it: a data frame with one row per patient
# (the columns named by a formula, or the response and the factor columns),
# or a matrix or array whose elements are the cells' vectors of values, read
# into a list array with one numeric vector per cell, the factor names and
# the labels of their levels. One reader serves the trial functions (rules
# "trial") and the compiled simulations (rules "core", which keep their
# reading of numeric level columns as grid positions, of factors by their
# level order, and of a missing value as an error). Its argument checks
# (check_levels(), check_na_action() and the others) are in utils-checks.R.

#' Patient data of a trial
#'
#' How [test_trial()] reads the data of a finished trial and
#' [continuous_design()] the pilot data of a resampled design.
#'
#' @section Columns:
#' Data come one row per patient in a data frame. A formula names the
#' columns: `response ~ A + B` (or `A * B`; `response ~ .` takes every other
#' column as a factor), with two or three factors; every other column (a
#' patient id, a covariate) is ignored. Without a formula, `response = "y"`
#' names the response and every other column is a factor, and without
#' either the last column is the response and every other column a factor:
#' these two forms suit data frames that hold the factor and response
#' columns only, so give a formula whenever the data hold anything else (an
#' id column then stops the call with its count of distinct values, but a
#' 0/1 covariate would be read as a third factor). Column names (and the
#' names of a formula) must be distinct.
#'
#' The formula comes first and the data second, as in [stats::lm()]:
#' `test_trial(y ~ A + B, data = d)` or `test_trial(y ~ A + B, d)`; a data
#' frame given first is taken as the data, so `test_trial(d)` and
#' `test_trial(d, response = "y")` work as well. A formula given to
#' `continuous_design()` by position (where it lands in `mean`) is taken as
#' the formula: `continuous_design(y ~ A + B, data = pilot, n = 50)`, and a
#' data frame given by position is taken as `data`.
#'
#' A matrix or array whose elements are the cells' vectors of values (rows
#' the levels 0..a of the first factor, columns 0..b of the second) is read
#' too; a cell given as `NULL` (as in `matrix(list(NULL, ...))`) is empty,
#' which is allowed in the cells that enter no statistic, such as the
#' placebo cell.
#'
#' @section Levels:
#' Level 0 of every factor is its control. A factor column is read as
#' * numbers (numeric, logical, or labels that are all numbers): its values
#'   are the levels, ordered by value, with 0 the control; so doses 0, 10,
#'   20 mg are the levels 0, 1, 2 and keep their values as labels, and a
#'   stray code is one more level (whose cells then lack patients). A column
#'   without the value 0, or with values below 0, is an error that names the
#'   control it would have: say the order with `levels`;
#' * an ordered factor ([ordered()]): its levels in their order, the first
#'   the control;
#' * a factor whose labels are not numbers, with its levels set in an order
#'   that is not alphabetical (`factor(x, c("none", "drug"))`): its levels
#'   in that order, the first the control, as R's modelling functions take
#'   it; the print states the levels taken;
#' * other labels that are not numbers (text, or a factor whose levels are
#'   in R's default alphabetical order): an error listing them, unless
#'   `levels` gives their order, because alphabetical order would make, say,
#'   "high" the control of "high", "low", "none".
#'
#' `levels = list(dose = c("none", "low", "high"))` gives the levels of some
#' columns from the control upward, whatever their type. A factor has at
#' most 50 levels: a column with more distinct values (a patient id, a
#' measurement) is an error naming it and the count.
#'
#' @section Missing values:
#' Rows with a missing value in a column that is read follow `na.action`,
#' as in [stats::lm()]: by default (`getOption("na.action")`, normally
#' `na.omit`) they are left out with a message giving their number;
#' `na.fail` stops with an error; `na.pass` keeps them, which is then an
#' error in a cell that enters a statistic and harmless in one that does not
#' (the placebo cell). In a matrix of cells, missing values are left out of
#' their cells the same way.
#'
#' @section Values:
#' Every cell that enters a statistic (a combination or one of its
#' components) needs at least two patients with a continuous outcome and one
#' with a binary outcome, and finite values. Means and variances are
#' computed with the values scaled by a power of two, so values up to about
#' 1e150 in size can be analysed; a cell whose mean or variance is beyond
#' what doubles can carry is an error naming the cell. Errors name the
#' argument, the column and the cell, as `0:1 (A = 0, B = 1)` with the
#' levels' labels where they have them.
#'
#' @param formula A formula `response ~ A + B` (or `~ A + B + C`) naming the
#'   response and the factor columns of `data`; see the section "Columns".
#' @param response Without a formula, the name of the response column of
#'   `data` (by default the last column); every other column is a factor.
#' @param levels The order of the levels of some factor columns: a list
#'   named by those columns, each giving the column's values from level 0
#'   (the control) upward, for example `list(dose = c("none", "low",
#'   "high"))`.
#' @param na.action What to do with rows that have missing values: `na.omit`
#'   (leave them out, with a message), `na.fail` (an error), `na.exclude`
#'   (as `na.omit`) or `na.pass` (keep them), or the name of one; `NULL`
#'   takes `getOption("na.action")`.
#' @name patient_data
NULL

# The data as a list: `cells` (a list array of dimensions (a+1, b+1[, c+1])
# holding each cell's response values as doubles), `names` (the factors),
# `labels` (per factor the labels of its levels 0, 1, ..., or NULL when the
# levels are the numbers 0, 1, ... themselves, NULL overall when no factor
# has labels), `response` (how messages name the response), `logical`
# (whether the response was logical) and `rules`. Counts and finiteness of
# the cells are checked by check_patient_cells().
read_patient_data <- function(data, formula = NULL, response = NULL, levels = NULL, na_action = NULL,
                              rules = "trial", covariates = NULL) {
  if (is.data.frame(data)) return(read_patient_frame(data, formula, response, levels, na_action, rules, covariates))
  if (length(covariates)) abort("`covariates` name columns of a data frame `data`; here `data` is %s.", describe(data))
  if (!is.null(levels)) abort("`levels` applies to a data frame `data` only; here `data` is %s.", describe(data))
  if (!is.null(formula)) abort("`formula` applies to a data frame `data` only; here `data` is %s.", describe(data))
  if (!is.list(data) || is.null(dim(data))) {
    abort(paste0("`data` must be a data frame with one row per observation (one column per factor, ",
                 "then the observed value), or a matrix or array whose elements are the numeric vectors ",
                 "of the cells; not %s."), describe(data))
  }
  d <- check_design_shape(data, "data")
  ok <- vapply(data, function(v) is.null(v) || is.numeric(v) || is.logical(v), logical(1))
  if (!all(ok)) {
    abort("`data` must hold a numeric vector of observations in every cell; data%s is not numeric.",
          first_cell(array(!ok, d)))
  }
  logical <- all(vapply(data, function(v) is.logical(v) || is.null(v), logical(1))) &&
    any(vapply(data, is.logical, logical(1)))
  cells <- array(lapply(data, as.double), d)
  if (rules == "trial") cells <- cells_without_missing(cells, na_action)
  list(cells = cells, names = factor_names(data), labels = NULL, response = "in the cells of `data`",
       logical = logical, rules = rules)
}

read_patient_frame <- function(data, formula, response, levels, na_action, rules, covariates = NULL) {
  columns <- frame_columns(data, formula, response, rules, covariates)
  frame <- data[c(columns$response, columns$factors, columns$covariates)]
  if (rules == "trial") frame <- rows_without_missing(frame, na_action)
  if (!nrow(frame)) {
    abort("`data` has no observations%s; every cell that enters a statistic needs some.",
          if (nrow(data)) " once the rows with missing values are left out" else "")
  }
  levels <- check_levels(levels, columns$factors, rules)
  y <- frame[[columns$response]]
  if (!is.numeric(y) && !is.logical(y)) {
    abort("the response column `%s` of `data` must be numeric%s", columns$response, columns$hint)
  }
  read <- lapply(columns$factors, function(nm) {
    if (rules == "core") return(position_codes(frame[[nm]], nm, levels[[nm]], columns$hint))
    level_codes(frame[[nm]], nm, levels[[nm]], columns$implicit)
  })
  d <- vapply(read, `[[`, integer(1), "count")
  if (any(d < 2L)) {
    abort("every factor in `data` needs the levels 0 and 1 at least; column `%s` has only level 0.",
          columns$factors[which(d < 2L)[1L]])
  }
  if (rules == "core" && prod(d) * 2 > nrow(frame)) {
    abort("`data` has %d observations, too few for the %s grid of its factor columns (%s), whose every cell needs two.",
          nrow(frame), paste(d, collapse = " x "), paste0("`", columns$factors, "`", collapse = ", "))
  }
  labels <- lapply(read, `[[`, "labels")
  labels <- if (all(vapply(labels, is.null, logical(1)))) NULL else stats::setNames(labels, columns$factors)
  index <- 1L
  stride <- 1L
  for (f in seq_along(read)) {
    index <- index + read[[f]]$codes * stride
    stride <- stride * d[f]
  }
  cells <- array(split(as.double(y), factor(index, levels = seq_len(prod(d)))), d)
  out <- list(cells = cells, names = columns$factors, labels = labels,
              response = sprintf("column `%s` of `data`", columns$response), logical = is.logical(y), rules = rules)
  if (length(columns$covariates)) {
    out$rows <- list(cell = index, y = as.double(y), covariates = frame[columns$covariates])
  }
  out
}

# The response and factor columns: those of the formula; or the column
# `response` (by default the last) and every other column as a factor.
frame_columns <- function(data, formula, response, rules, covariates = NULL) {
  covariates <- check_covariate_names(covariates, names(data))
  implicit <- is.null(formula) && is.null(response)
  hint <- if (implicit) {
    sprintf("; `response` was not given, so the last column, `%s`, was taken as the response (name another with `response = \"...\"`%s).",
            names(data)[ncol(data)], if (rules == "trial") " or the columns with a formula such as y ~ A + B" else "")
  } else "."
  if (!is.null(formula)) {
    named <- formula_columns(formula, names(data))
    if (!is.null(response) && !identical(response, named$response)) {
      abort("`response` is %s but `formula` names the response `%s`; give one of them.", describe(response),
            named$response)
    }
    response <- named$response
    factors <- setdiff(named$factors, covariates)
  } else {
    if (is.null(response)) response <- names(data)[ncol(data)]
    if (!is.character(response) || length(response) != 1L || !response %in% names(data)) {
      abort("`response` must name a column of `data`; %s is not one.", describe(response))
    }
    factors <- setdiff(names(data), c(response, covariates))
  }
  if (response %in% covariates) abort("`covariates` names the response `%s`.", response, .arg = "covariates")
  twice <- unique(names(data)[duplicated(names(data))])
  twice <- twice[twice %in% c(response, factors)]
  if (length(twice)) {
    abort("`data` has more than one column named %s; name every column once.", paste0("`", twice, "`", collapse = ", "))
  }
  if (!length(factors) %in% 2:3) {
    if (!is.null(formula)) {
      abort("`formula` must name two or three factor columns after `~`; it names %d (%s).", length(factors),
            paste0("`", factors, "`", collapse = ", "))
    }
    more <- if (rules == "trial" && length(factors) > 3L) {
      sprintf(" (%s); name the response and the factors with a formula, such as y ~ A + B, and the other columns are ignored",
              paste0("`", factors, "`", collapse = ", "))
    } else ""
    abort(paste0("`data` must have one column per factor (two or three) besides the response `%s`; ",
                 "it has %d other column%s%s."), response, length(factors), if (length(factors) == 1L) "" else "s",
          more)
  }
  list(response = response, factors = factors, covariates = covariates, implicit = is.null(formula), hint = hint)
}

# The covariates of a linear-model analysis: distinct names of columns of
# the data (NULL for none).
check_covariate_names <- function(covariates, columns) {
  if (is.null(covariates) || !length(covariates)) return(NULL)
  if (!is.character(covariates) || anyNA(covariates)) {
    abort("`covariates` must name columns of `data`, not %s.", describe(covariates), .arg = "covariates")
  }
  missing <- setdiff(covariates, columns)
  if (length(missing)) {
    abort("`covariates` names %s, which `data` does not have (its columns: %s).",
          paste0("`", missing, "`", collapse = ", "), paste0("`", columns, "`", collapse = ", "), .arg = "covariates")
  }
  unique(covariates)
}

# The columns of `response ~ A + B` (also `A * B`, or `.` for every other
# column): names only, each once, all columns of the data.
formula_columns <- function(formula, columns) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    abort("`formula` must be a formula naming the response and the factor columns, such as y ~ A + B, not %s.",
          if (inherits(formula, "formula")) deparse(formula) else describe(formula))
  }
  lhs <- formula[[2L]]
  rhs <- formula[[3L]]
  if (!is.name(lhs)) abort("`formula` must have a column name before `~`, not %s.", deparse(lhs))
  response <- as.character(lhs)
  factors <- formula_terms(rhs)
  if (is.null(factors)) {
    abort("`formula` must name factor columns joined by `+` after `~`, such as y ~ A + B; %s is not that.",
          deparse(rhs))
  }
  if (identical(factors, ".")) factors <- setdiff(columns, response)
  twice <- unique(factors[duplicated(factors)])
  if (length(twice)) abort("`formula` names %s more than once.", paste0("`", twice, "`", collapse = ", "))
  if (response %in% factors) abort("`formula` names `%s` as the response and as a factor.", response)
  missing <- setdiff(c(response, factors), columns)
  if (length(missing)) {
    abort("`formula` names %s, which `data` does not have (its columns: %s).",
          paste0("`", missing, "`", collapse = ", "), paste0("`", columns, "`", collapse = ", "))
  }
  list(response = response, factors = factors)
}

# The names in `A + B` (also `A * B`, `A:B`, parentheses), each occurrence;
# NULL when anything else is there (a function, a number).
formula_terms <- function(term) {
  if (is.name(term)) return(as.character(term))
  if (!is.call(term) || !as.character(term[[1L]]) %in% c("+", "*", ":", "(")) return(NULL)
  parts <- lapply(as.list(term)[-1L], formula_terms)
  if (any(vapply(parts, is.null, logical(1)))) return(NULL)
  unlist(parts)
}

# The `formula` and `data` arguments of a trial function, which may come in
# either order: data given first (test_trial(trial3x3), as before `formula`
# was an argument) is taken as data, and a formula given as `data` as the
# formula.
formula_and_data <- function(formula, data) {
  if (!is.null(formula) && !inherits(formula, "formula")) {
    if (!is.null(data) && !inherits(data, "formula")) {
      abort("`formula` must be a formula such as y ~ A + B, not %s.", describe(formula))
    }
    return(list(formula = data, data = formula))
  }
  if (inherits(data, "formula")) abort("`data` must be the patient data, not a formula; the formula goes first.")
  list(formula = formula, data = data)
}

rows_without_missing <- function(frame, na_action) {
  action <- check_na_action(na_action)
  incomplete <- !stats::complete.cases(frame)
  if (!any(incomplete) || action == "na.pass") return(frame)
  where <- paste0("`", names(frame)[vapply(frame, anyNA, logical(1))], "`", collapse = ", ")
  if (action == "na.fail") {
    abort("`data` has missing values in %d row%s (column %s), and `na.action` is na.fail; leave those rows out or use na.omit.",
          sum(incomplete), if (sum(incomplete) > 1L) "s" else "", where)
  }
  message(sprintf("%d row%s of `data` with missing values (column %s) left out (`na.action` %s).",
                  sum(incomplete), if (sum(incomplete) > 1L) "s" else "", where, action))
  frame[!incomplete, , drop = FALSE]
}

cells_without_missing <- function(cells, na_action) {
  action <- check_na_action(na_action)
  missing <- sum(vapply(cells, function(v) sum(is.na(v)), numeric(1)))
  if (!missing || action == "na.pass") return(cells)
  if (action == "na.fail") {
    abort("the cells of `data` hold %d missing value%s, and `na.action` is na.fail; leave them out or use na.omit.",
          missing, if (missing > 1) "s" else "")
  }
  message(sprintf("%d missing value%s left out of the cells of `data` (`na.action` %s).", missing,
                  if (missing > 1) "s" else "", action))
  array(lapply(cells, function(v) v[!is.na(v)]), dim(cells))
}

# The levels of a factor column under the trial rules: in the order `order`
# gives; an ordered factor in its order; numbers (also as labels of a factor
# or as text) by value, 0 the control, the values kept as labels. Labels
# that are not numbers need an order. Returns the codes 0, 1, ..., the count
# of levels and their labels (NULL when they are 0, 1, ... themselves).
level_codes <- function(x, column, order, implicit) {
  if (!is.null(order)) return(listed_codes(x, column, order))
  if (anyNA(x)) {
    abort("column `%s` of `data` has missing values; every patient needs a level of every factor (`na.action` na.pass keeps them).",
          column)
  }
  if (is.ordered(x)) {
    check_level_count(nlevels(x), sprintf("column `%s` of `data`", column), "levels")
    return(list(codes = as.integer(x) - 1L, count = nlevels(x), labels = levels(x)))
  }
  if (is.factor(x) || is.character(x)) {
    text <- as.character(x)
    numbers <- suppressWarnings(as.numeric(text))
    if (anyNA(numbers)) {
      if (!is.factor(x) || identical(levels(x), sort(levels(x)))) ask_order(x, column)
      # Levels put in an order of their own: taken in it, the first the
      # control, as R's modelling functions take a factor's reference level.
      check_level_count(nlevels(x), sprintf("column `%s` of `data`", column), "levels")
      return(list(codes = as.integer(x) - 1L, count = nlevels(x), labels = levels(x)))
    }
    x <- numbers
  }
  if (is.logical(x)) x <- as.double(x)
  if (!is.numeric(x)) {
    abort("column `%s` of `data` must give factor levels as numbers, labels or a factor, not %s.", column,
          describe(x))
  }
  if (!all(is.finite(x))) abort("column `%s` of `data` must give factor levels as finite numbers; it holds %s.",
                                column, format(x[!is.finite(x)][1L]))
  values <- sort(unique(as.double(x)))
  advice <- if (implicit) "; if it is no factor, name the response and the factor columns with a formula, such as y ~ A + B" else ""
  check_level_count(length(values), sprintf("column `%s` of `data`", column), "distinct values", advice)
  shown <- paste(as.character(values[seq_len(min(6L, length(values)))]), collapse = ", ")
  if (values[1L] < 0) {
    abort("column `%s` of `data` has levels below 0 (%s): level 0 is the control, the lowest level; give the order of the levels, control first, with `levels = list(%s = c(...))`.",
          column, shown, column)
  }
  if (values[1L] != 0) {
    abort("column `%s` of `data` has no level 0, the control: its levels are %s%s, so %s would be the control; code the control as 0 or say so with `levels = list(%s = c(%s))`.",
          column, shown, if (length(values) > 6L) ", ..." else "", as.character(values[1L]), column,
          paste(as.character(values), collapse = ", "))
  }
  labels <- if (identical(values, seq_along(values) - 1)) NULL else as.character(values)
  list(codes = match(x, values) - 1L, count = length(values), labels = labels)
}

listed_codes <- function(x, column, order) {
  codes <- match(as.character(x), as.character(order)) - 1L
  if (anyNA(codes)) {
    abort("column `%s` of `data` has the value %s, which `levels$%s` does not list.", column,
          describe(as.character(x[is.na(codes)][1L])), column)
  }
  list(codes = codes, count = length(order), labels = as.character(order))
}

# Labels in R's default (alphabetical) order, or text, say nothing of which
# is the control: the error lists them in the column's own order.
ask_order <- function(x, column) {
  found <- if (is.factor(x)) levels(x) else sort(unique(as.character(x)))
  check_level_count(length(found), sprintf("column `%s` of `data`", column), "distinct labels")
  own <- if (is.factor(x)) "a factor whose levels are in alphabetical order" else "text, in alphabetical order"
  abort("column `%s` of `data` gives its levels as labels, not numbers: %s (%s), which would make \"%s\" the control; give their order, the control first, with `levels = list(%s = c(...))`, or set the factor's levels in their order (the control first) or make it an ordered factor.",
        column, own, paste0("\"", found, "\"", collapse = ", "), found[1L], column)
}

# The levels of a factor column under the rules of the compiled simulations:
# the position of each value in `order` when it is given, otherwise whole
# numbers as they are and a factor by the position of its level (the first
# level is 0) unless all its labels are whole numbers; `hint` ends every
# error message.
position_codes <- function(x, column, order = NULL, hint = ".") {
  fail <- function(what) abort("column `%s` of `data` must give factor levels as %s%s", column, what, hint)
  if (!is.null(order)) return(listed_codes(x, column, order))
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
  if (any(x > .Machine$integer.max - 1)) fail("whole numbers that fit an integer")
  count <- as.integer(max(c(x, 0))) + 1L
  list(codes = as.integer(x), count = count, labels = utils::head(labels, count))
}

# The grid of the data's shape, with its factor names and the labels of
# their levels.
patient_grid <- function(obs) new_grid(dim(obs$cells), obs$names, obs$labels)
