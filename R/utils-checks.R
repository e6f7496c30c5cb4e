# The generic argument checks, shared by both layers: value descriptions for
# messages, counts, levels, choices and flags, per-cell arrays of a grid,
# and the checks of patient data as read_patient_data() reads it. Each check
# returns the checked, coerced value and stops, before anything is drawn or
# simulated, with a message that names the argument (and the cell, as
# cell_label() does) and says what is wrong with it. The checks of each
# layer are in core-checks.R and trial-checks.R.

# A short description of a value as it was given, for error messages: its
# class where it has one, its shape where it is an array, and its values
# where they are few ("c(max = NA, ave = 1)").
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) {
    if (length(x) == 1L) return(sprintf("a factor (with the value \"%s\")", as.character(x)))
    return(sprintf("a factor of length %d", length(x)))
  }
  if (is.function(x)) return("a function")
  if (is.list(x) && !is.object(x)) return(sprintf("a list of length %d", length(x)))
  if (!is.atomic(x) || is.object(x)) return(paste("an object of class", class(x)[1L]))
  if (!is.null(dim(x))) {
    shape <- sprintf("%s %s", paste(dim(x), collapse = " x "), if (length(dim(x)) == 2L) "matrix" else "array")
    if (length(x) == 1L) return(sprintf("a %s (%s)", shape, value_text(as.vector(x))))
    return(sprintf("a %s of type %s", shape, typeof(x)))
  }
  if (!length(x)) return(sprintf("an empty %s vector", typeof(x)))
  if (length(x) <= 6L) return(value_text(x))
  sprintf("%s %s vector of length %d", if (typeof(x) == "integer") "an" else "a", typeof(x), length(x))
}

# The values as R code gives them: 100, "a", c(1, NA), c(max = 1, ave = 2).
value_text <- function(x) {
  values <- vapply(as.vector(x), function(v) if (is.character(v) && !is.na(v)) sprintf("\"%s\"", v) else format(v),
                   "", USE.NAMES = FALSE)
  if (!is.null(names(x))) values <- ifelse(names(x) == "", values, paste(names(x), "=", values))
  if (length(values) == 1L) values else sprintf("c(%s)", paste(values, collapse = ", "))
}

is_number <- function(x) is.numeric(x) && length(x) == 1L && !is.na(x)

is_whole <- function(x) is.finite(x) & x == round(x)

check_nsim <- function(nsim) {
  if (!is_number(nsim) || !is_whole(nsim) || nsim < 1 || nsim > .Machine$integer.max) {
    abort("`nsim` must be a whole number of simulation runs from 1 to %d, not %s.", .Machine$integer.max,
          describe(nsim))
  }
  as.integer(nsim)
}

# Levels strictly between 0 and 1: one (`single`) or several.
check_alpha <- function(alpha, single = FALSE) {
  ok <- if (single) is_number(alpha) else is.numeric(alpha) && length(alpha) && !anyNA(alpha)
  if (!ok || any(alpha <= 0 | alpha >= 1)) {
    abort("`alpha` must be %s strictly between 0 and 1, not %s.", if (single) "one level" else "a level",
          describe(alpha))
  }
  alpha
}

# The dimensions of a design: a matrix for two factors, a three-dimensional
# array for three, with at least the levels 0 and 1 of every factor.
check_design_shape <- function(x, arg) {
  d <- dim(x)
  if (!is.array(x) || !length(d) %in% 2:3) {
    abort(paste0("`%s` must be a matrix (rows: levels 0..a of the first factor, columns: levels 0..b ",
                 "of the second) or a three-dimensional array for three factors, not %s."),
          arg, describe(x))
  }
  if (any(d < 2L)) {
    abort("`%s` must have at least the levels 0 and 1 of every factor; its dimensions are %s.",
          arg, paste(d, collapse = " x "))
  }
  d
}

# The position of the first TRUE in a logical array, as R would index it.
first_cell <- function(bad) {
  where <- which(bad, arr.ind = TRUE)[1L, ]
  paste0("[", paste(where, collapse = ", "), "]")
}

# Whole numbers of patients of at least `least` (and within an integer).
bad_sizes <- function(x, least) !is_whole(x) | x < least | x > .Machine$integer.max

# One of a few named choices; the default (all of them) takes the first.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || !x %in% choices) {
    abort("`%s` must be one of %s, not %s.", arg, paste0("\"", choices, "\"", collapse = ", "), describe(x),
          .arg = arg)
  }
  x
}

# TRUE or FALSE.
check_flag <- function(x, arg) {
  if (!isTRUE(x) && !isFALSE(x)) abort("`%s` must be TRUE or FALSE, not %s.", arg, describe(x), .arg = arg)
  x
}

# A per-cell argument given as one number or an array of the grid's shape.
cell_array <- function(x, d, arg) {
  if (is.numeric(x) && length(x) == 1L && !is.object(x)) return(array(as.double(x), d))
  if (!is.array(x) || !identical(as.integer(dim(x)), as.integer(d))) {
    abort("`%s` must be one number or an array of dimensions %s, not %s.", arg, paste(d, collapse = " x "),
          describe(x), .arg = arg)
  }
  x
}

# Values of a cell array: numeric; every value given must pass `ok`, and
# `rule` says what that means. A missing value is allowed only outside
# `required` (by default the cells that enter a statistic). `grid` may also
# be given as the factor names. Returns `x` stored as doubles.
check_cell_values <- function(x, arg, grid, ok, rule, required = grid$used) {
  if (!inherits(grid, "vantril_grid")) grid <- new_grid(dim(x), grid)
  if (!is.numeric(x)) abort("`%s` must be numeric, not %s.", arg, typeof(x), .arg = arg)
  bad <- (is.na(x) & required) | (!is.na(x) & !ok(x))
  if (any(bad)) {
    i <- which(bad)[1L]
    abort("%s is %s; %s.", cell_label(arg, grid, i), format(x[i]), rule, .arg = arg, .cell = cell_name(grid, i))
  }
  storage.mode(x) <- "double"
  x
}

# ---------------------------------------------------------------------------
# Patient data (see read_patient_data()), for both layers

# More distinct values than this in a factor column is no trial's factor (a
# patient id, a measurement): the reader refuses it before any grid exists.
max_factor_levels <- 50L

# na.omit (and na.exclude) or na.fail, as in lm(); na.pass keeps missing
# values, which then stop the reading where they enter a statistic.
check_na_action <- function(na_action) {
  if (is.null(na_action)) na_action <- getOption("na.action", "na.omit")
  choices <- list(na.omit = stats::na.omit, na.exclude = stats::na.exclude, na.fail = stats::na.fail,
                  na.pass = stats::na.pass)
  if (is.character(na_action) && length(na_action) == 1L && na_action %in% names(choices)) return(na_action)
  if (is.function(na_action)) {
    hit <- names(choices)[vapply(choices, identical, logical(1), na_action)]
    if (length(hit)) return(hit[1L])
  }
  abort("`na.action` must be na.omit, na.exclude, na.fail or na.pass (or its name), not %s.", describe(na_action))
}

# The `levels` argument: for some factor columns of `data`, their levels from
# level 0 upward.
check_levels <- function(levels, factors, rules = "core") {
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
    if (rules == "trial") check_level_count(length(v), sprintf("`levels$%s`", nm), "levels")
  }
  levels
}

check_level_count <- function(count, what, unit, advice = "") {
  if (count > max_factor_levels) {
    abort("%s has %d %s, more than the %d levels a factor of a trial can have%s.", what, count, unit,
          max_factor_levels, advice)
  }
}

# Every cell needs `least` observations and finite values; with
# `compared_only` only the cells that enter a statistic of the trial
# functions (combinations and their components) and have observations do:
# the others, such as the placebo cell, may be empty, and a cell without
# observations is not studied (the trial layer checks its layout).
check_patient_cells <- function(obs, least, compared_only) {
  cells <- obs$cells
  grid <- patient_grid(obs)
  checked <- if (compared_only) grid$used & lengths(cells) > 0L else array(TRUE, grid$dim)
  # The compiled simulations keep their wording of a cell.
  shown <- function(i) {
    if (obs$rules == "core") return(sprintf("the cell at levels (%s)", paste(grid$cell_levels[i, ], collapse = ", ")))
    cell_text(grid, i)
  }
  bad_value <- vapply(cells, function(v) any(!is.finite(v)), logical(1)) & checked
  where <- if (compared_only) " in every cell that enters a statistic (the combinations and their components)" else
    " in every cell"
  if (any(bad_value)) {
    abort("`data` must hold finite observed values%s; %s has a missing or infinite one.",
          if (obs$rules == "trial") where else "", shown(which(bad_value)[1L]))
  }
  few <- lengths(cells) < least & checked
  if (any(few)) {
    abort("`data` needs at least %s observation%s%s; %s has %d.", c("one", "two")[least],
          if (least > 1L) "s" else "", if (compared_only) paste0(where, " studied (a cell without observations is not studied)") else where, shown(which(few)[1L]), lengths(cells)[which(few)[1L]])
  }
  if (sum(lengths(cells)) > .Machine$integer.max) abort("`data` has more observations than fit an integer.")
  dimnames(obs$cells) <- NULL
  obs
}
