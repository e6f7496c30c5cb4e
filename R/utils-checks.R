# The errors of the package and every argument check: of the compiled
# simulations, of the per-cell arguments both layers share, of patient data
# and of the trial functions. Each check returns the checked, coerced value
# and stops, before anything is drawn or simulated, with a message that names
# the argument (and the cell, as cell_label() does) and says what is wrong
# with it.

# Signals the error sprintf(message, ...) as a condition of class
# "vantril_error"; an error about an argument also has the class
# "vantril_error_argument" and the argument's name in the field `arg` (and
# the cell's name in `cell` where one cell is at fault), so that callers and
# tests can catch it by class. `.arg` defaults to the name that opens the
# message in backticks ("`nsim` must be ..."), the form of every argument
# message.
abort <- function(message, ..., .arg = NULL, .cell = NULL, .class = NULL) {
  text <- sprintf(message, ...)
  if (is.null(.arg)) .arg <- leading_argument(text)
  classes <- c(.class, if (!is.null(.arg)) "vantril_error_argument", "vantril_error", "error", "condition")
  stop(structure(class = classes, list(message = text, call = NULL, arg = .arg, cell = .cell)))
}

leading_argument <- function(text) {
  found <- regmatches(text, regexec("^`([^`(]+)` ", text))[[1L]]
  if (length(found)) found[2L] else NULL
}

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

# The generator of the draws: "C" (the default of the argument's two
# choices) or "R".
check_generator <- function(generator) {
  if (identical(generator, c("C", "R"))) return("C")
  if (!is.character(generator) || length(generator) != 1L || !generator %in% c("C", "R")) {
    abort("`generator` must be \"C\" (the C library's generator) or \"R\" (R's generator), not %s.",
          describe(generator))
  }
  generator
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

# The precision is the target Monte Carlo standard error of the rejection
# proportion. The compiled code switches its run-count rule off with the value
# 9; a precision so small that the raised number of runs would not fit an
# integer is refused here.
check_precision <- function(precision, nsim) {
  if (is.null(precision)) return(9)
  smallest <- sqrt(0.25 / (.Machine$integer.max - 100))
  if (!is_number(precision) || precision <= 0 || precision >= 1) {
    abort("`precision` must be NULL (a fixed number of runs) or a standard error strictly between 0 and 1, not %s.",
          describe(precision))
  }
  if (precision < smallest) {
    abort("`precision` of %s would need more runs than fit an integer; use at least %.2g.",
          format(precision), smallest)
  }
  if (nsim < 900) {
    abort("`precision` takes effect after run 900, so `nsim` must be at least 900 when it is given (it is %d).",
          nsim)
  }
  precision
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

# Response probabilities of the compiled simulations: every cell in [0, 1].
check_prob <- function(prob, grid = as_grid(dim(prob))) {
  check_cell_values(prob, "prob", grid, function(p) p >= 0 & p <= 1, "probabilities must lie in [0, 1]",
                    required = array(TRUE, grid$dim))
}

# Whole numbers of patients of at least `least` (and within an integer).
bad_sizes <- function(x, least) !is_whole(x) | x < least | x > .Machine$integer.max

# Sample sizes of a binary design: one array with the dimensions of `prob`, a
# vector of numbers that each give every cell the same size, or a list of
# either. The result is a list with one integer array per design.
check_sizes <- function(n, d, single = FALSE) {
  shape <- paste(d, collapse = " x ")
  one <- function(x, label) {
    if (!is.numeric(x) && !is.logical(x) || !length(x)) {
      abort("`%s` must hold sample sizes (whole numbers of 0 or more), not %s.", label, describe(x))
    }
    bad <- bad_sizes(x, 0)
    if (any(bad)) {
      abort("`%s` must hold whole numbers of 0 or more; %s is %s.", label,
            if (is.null(dim(x))) sprintf("element %d", which(bad)[1L]) else paste0("the cell ", first_cell(bad)),
            format(x[which(bad)[1L]]))
    }
    if (!is.null(dim(x))) {
      if (!identical(as.integer(dim(x)), as.integer(d))) {
        abort("`%s` must have the dimensions of `prob` (%s), not %s.", label, shape,
              paste(dim(x), collapse = " x "))
      }
      return(list(array(as.integer(x), d)))
    }
    lapply(as.integer(x), function(size) array(size, d))
  }
  if (is.list(n)) {
    if (!length(n)) abort("`n` must not be an empty list.")
    out <- lapply(seq_along(n), function(i) {
      if (is.null(dim(n[[i]])) && length(n[[i]]) != 1L) {
        abort("each element of the list `n` must be a single number or an array with the dimensions of `prob` (%s); n[[%d]] is %s.",
              shape, i, describe(n[[i]]), .arg = "n")
      }
      one(n[[i]], sprintf("n[[%d]]", i))[[1L]]
    })
    if (single && length(out) != 1L) one_design()
    return(out)
  }
  out <- one(n, "n")
  if (single && length(out) != 1L) one_design()
  out
}

one_design <- function() {
  abort("`n` must describe one design here: an array with the dimensions of `prob` or a single number.")
}

check_is_null <- function(x, arg = "x") {
  if (!inherits(x, "vantril_null")) {
    abort("`%s` must be a null distribution from simulate_null_binary() or simulate_null_continuous(), not %s.",
          arg, describe(x), .arg = arg)
  }
  x
}

# Critical values of the maximum test: one per combination, given as a single
# number for all of them or as an array with one row (and column, and layer)
# per non-zero level. Returned as an array of the combinations.
check_critical <- function(critical, levels, arg = "critical") {
  shape <- paste(levels, collapse = " x ")
  if (!is.numeric(critical) || !length(critical) || anyNA(critical)) {
    abort("`%s` must hold numbers (critical values of the maximum test), not %s.", arg, describe(critical))
  }
  if (length(critical) == 1L && is.null(dim(critical))) return(array(as.double(critical), levels))
  if (is.null(dim(critical)) || !identical(as.integer(dim(critical)), as.integer(levels))) {
    abort(paste0("`%s` must hold one value per combination: a single number or an array of ",
                 "dimensions %s (one entry per non-zero level of every factor), not %s."),
          arg, shape, if (is.null(dim(critical))) describe(critical) else paste("an array of dimensions", paste(dim(critical), collapse = " x ")))
  }
  array(as.double(critical), levels)
}

# Critical values of the maximum test for `k` designs: each a number, an
# array of the combinations or a null distribution of the same design (its
# critical value at `alpha`); one for all designs or a list of one per design.
check_max_critical <- function(critical, design, k, alpha) {
  one <- function(x, label) {
    if (inherits(x, "vantril_null")) {
      if (!identical(as.integer(x$design$levels), as.integer(design$levels)) ||
          x$design$outcome != design$outcome) {
        abort("`%s` must be a null distribution of the same design (%s), not of another (%s).", label,
              grid_title(design), grid_title(x$design))
      }
      return(array(critical_value(x, check_alpha(alpha)[1L]), design$levels))
    }
    check_critical(x, design$levels, label)
  }
  # A list is read as one entry per design, so a list of another length is
  # refused rather than recycled.
  if (is.list(critical) && !inherits(critical, "vantril_null")) {
    if (length(critical) != k) {
      abort("`critical` must be one critical value (or array, or null distribution) for all designs or a list of %d, one per design; it is a list of %d.",
            k, length(critical))
    }
    return(lapply(seq_along(critical), function(i) one(critical[[i]], sprintf("critical[[%d]]", i))))
  }
  rep_len(list(one(critical, "critical")), k)
}

# The critical value of the AVE statistic: one number, or one per design.
check_ave_critical <- function(critical, k) {
  if (!is.numeric(critical) || !is.null(dim(critical)) || !length(critical) %in% c(1L, k) ||
      anyNA(critical)) {
    abort("`critical` must be a single number (the critical value of the AVE statistic)%s, not %s.",
          if (k > 1L) sprintf(" or %d numbers, one per design", k) else "", describe(critical))
  }
  rep_len(as.double(critical), k)
}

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

# Patients per cell of a design: one number or an array of the grid's
# shape; whole numbers, at least `least` in every cell that enters a
# statistic and 0 or more (or missing, taken as 0) elsewhere. The grid may
# be given by its dimensions `d` and `names`. Returns an integer array.
check_cell_sizes <- function(n, d = grid$dim, names = grid$names, least, arg = "n", grid = new_grid(d, names)) {
  single <- is.numeric(n) && length(n) == 1L && !is.object(n)
  n <- cell_array(n, grid$dim, arg)
  if (!is.numeric(n)) abort("`%s` must be numeric, not %s.", arg, describe(n), .arg = arg)
  n[!grid$used & is.na(n)] <- 0
  bad <- is.na(n) | bad_sizes(n, ifelse(grid$used, least, 0))
  if (any(bad)) {
    i <- which(bad)[1L]
    # One number stands for every cell: the rule of the compared cells holds.
    if (single) {
      abort("`%s` is %s; patients per cell must be whole numbers from %d to %d.", arg, format(n[i]), least,
            .Machine$integer.max, .arg = arg)
    }
    abort("%s is %s; patients per cell must be whole numbers from %d to %d%s.", cell_label(arg, grid, i),
          format(n[i]), if (grid$used[i]) least else 0L, .Machine$integer.max,
          if (grid$used[i]) "" else " (or missing) in a cell that enters no statistic",
          .arg = arg, .cell = cell_name(grid, i))
  }
  array(as.integer(n), grid$dim)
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

# Observed data of the compiled simulations: every cell needs two finite
# values.
check_data <- function(data, response = NULL, levels = NULL) {
  obs <- read_patient_data(data, response = response, levels = levels, rules = "core")
  check_patient_cells(obs, least = 2L, compared_only = FALSE)
}

# Every cell needs `least` observations and finite values; with
# `compared_only` only the cells that enter a statistic of the trial
# functions (combinations and their components) do, and the others, such as
# the placebo cell, may be empty.
check_patient_cells <- function(obs, least, compared_only) {
  cells <- obs$cells
  grid <- patient_grid(obs)
  checked <- if (compared_only) grid$used else array(TRUE, grid$dim)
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
          if (least > 1L) "s" else "", where, shown(which(few)[1L]), lengths(cells)[which(few)[1L]])
  }
  if (sum(lengths(cells)) > .Machine$integer.max) abort("`data` has more observations than fit an integer.")
  dimnames(obs$cells) <- NULL
  obs
}

# ---------------------------------------------------------------------------
# The trial functions: designs, simulated trials, sizes, critical values,
# tests, kinds of null, memory.

check_is_design <- function(design, arg = "design") {
  if (!inherits(design, "vantril_design")) {
    abort("`%s` must be a design made by binary_design() or continuous_design(), not %s.", arg, describe(design),
          .arg = arg)
  }
  design
}

# The one check of a design wherever one enters a function: an object
# edited by hand may hold anything, so every field is checked with the
# constructors' rules, the field named as `design$prob` and the cell as
# cell_label() names it. Returns the design rebuilt from its checked fields
# with a fresh grid, so that nothing downstream meets a malformed one.
check_design <- function(design, arg = "design") {
  check_is_design(design, arg)
  field <- function(name) sprintf("%s$%s", arg, name)
  outcome <- design$outcome
  if (!is.character(outcome) || length(outcome) != 1L || !outcome %in% design_outcomes) {
    abort("`%s` must be one of %s, not %s.", field("outcome"), paste0("\"", design_outcomes, "\"", collapse = ", "),
          describe(outcome))
  }
  location <- location_field(design)
  d <- check_design_shape(design[[location]], field(location))
  names <- check_design_names(design$names, d, field("names"))
  grid <- new_grid(d, names, check_design_labels(design$labels, names, d, field("labels")), outcome)
  mean <- function() check_cell_values(design$mean, field("mean"), grid, is.finite, "means must be finite")
  cells <- switch(outcome,
    binary = list(prob = check_cell_values(design$prob, field("prob"), grid, function(p) p >= 0 & p <= 1,
                                           "probabilities must lie in [0, 1]")),
    normal = list(mean = mean(),
                  sd = check_cell_values(cell_array(design$sd, d, field("sd")), field("sd"), grid,
                                         function(s) is.finite(s) & s > 0,
                                         "standard deviations must be positive and finite")),
    resampled = list(mean = mean(), pilot = check_design_pilot(design$pilot, grid, field("pilot"))))
  cells <- lapply(cells, function(x) if (is.list(x)) x else plain_array(x, d))
  if (is.array(design$n) && length(design$n) != 1L && !identical(as.integer(dim(design$n)), d)) {
    abort("`%s` must have the dimensions of `%s` (%s), not %s.", field("n"), field(location),
          paste(d, collapse = " x "), paste(dim(design$n), collapse = " x "))
  }
  n <- check_cell_sizes(design$n, grid = grid, least = least_patients(design), arg = field("n"))
  if (outcome == "binary") {
    cells$statistic <- if (is.null(design$statistic)) "score" else check_binary_statistic(design$statistic, field("statistic"))
  }
  rebuilt <- new_design(cells, n, grid)
  if (!is.null(grid$labels)) rebuilt$labels <- grid$labels
  rebuilt
}

design_outcomes <- c("binary", "normal", "resampled")

# The pairwise statistic of a binary design or analysis: "score" or "wald"
# (the first of the default vector when not chosen).
check_binary_statistic <- function(statistic, arg = "statistic") {
  if (identical(statistic, binary_statistics)) return(binary_statistics[1L])
  check_choice(statistic, binary_statistics, arg)
}

# Factor names of a design: one per dimension, distinct, none missing or
# empty.
check_design_names <- function(names, d, arg) {
  if (!is.character(names) || length(names) != length(d) || anyNA(names) || any(names == "") ||
      anyDuplicated(names)) {
    abort("`%s` must give the %d factors %d distinct names, not %s.", arg, length(d), length(d), describe(names))
  }
  names
}

# Labels of the levels (a resampled design from labelled pilot data): NULL,
# or a list named by the factors, each NULL or one label per level 0, 1, ...
check_design_labels <- function(labels, names, d, arg) {
  if (is.null(labels)) return(NULL)
  fits <- function(f) {
    l <- labels[[f]]
    is.null(l) || is.character(l) && length(l) == d[match(f, names)] && !anyNA(l)
  }
  if (!is.list(labels) || is.null(names(labels)) || !all(names(labels) %in% names) ||
      !all(vapply(names(labels), fits, logical(1)))) {
    abort("`%s` must be NULL or a list named by the factors, each NULL or one label per level; it is %s.", arg,
          describe(labels))
  }
  labels
}

# Pilot values of a resampled design: a list array of the grid's shape;
# finite numbers, at least two, in every cell that enters a statistic, and
# numbers or NULL in the others (never drawn).
check_design_pilot <- function(pilot, grid, arg) {
  if (!is.list(pilot) || !identical(as.integer(dim(pilot)), grid$dim)) {
    abort("`%s` must be a list array of dimensions %s holding every cell's pilot values, not %s.", arg,
          paste(grid$dim, collapse = " x "), describe(pilot))
  }
  ok <- vapply(seq_along(pilot), function(i) {
    v <- pilot[[i]]
    if (!grid$used[i]) return(is.null(v) || is.numeric(v) && !is.object(v))
    is.numeric(v) && !is.object(v) && length(v) >= 2L && all(is.finite(v))
  }, logical(1))
  if (!all(ok)) {
    i <- which(!ok)[1L]
    rule <- if (grid$used[i]) "a cell that enters a statistic needs at least two pilot values, all finite numbers" else
      "a cell that enters no statistic holds numbers or NULL"
    abort("%s is %s; %s.", sub("\\[([^]]*)\\]$", "[[\\1]]", cell_label(arg, grid, i)), describe(pilot[[i]]), rule,
          .arg = arg, .cell = cell_name(grid, i))
  }
  pilot
}


# Simulated trials; `or` names what else the argument may be.
check_is_trials <- function(x, arg, or = "") {
  if (!inherits(x, "vantril_trials")) {
    abort("`%s` must be %sa \"vantril_trials\" object from simulate_trials(), not %s.", arg, or, describe(x),
          .arg = arg)
  }
  x
}

# The normal form of continuous_design() needs all three of its arguments.
check_normal_arguments <- function(mean, sd, n) {
  if (is.null(mean) || is.null(sd) || is.null(n)) {
    abort("`continuous_design()` needs `mean`, `sd` and `n` for normal outcomes, or `data` (pilot values) to resample.",
          .arg = c("mean", "sd", "n")[c(is.null(mean), is.null(sd), is.null(n))][1L])
  }
}

check_no_sd <- function(sd) {
  if (!is.null(sd)) abort("`sd` is not used with `data`: a resampled design takes the spread of the pilot values.")
}

# Means of a resampled design: an array of the pilot data's shape.
check_pilot_mean <- function(mean, grid) {
  if (!is.array(mean) || !identical(dim(mean), grid$dim)) {
    abort("`mean` must be an array of the pilot data's shape (%s), not %s.", paste(grid$dim, collapse = " x "),
          describe(mean))
  }
  check_cell_values(mean, "mean", grid, is.finite, "means must be finite")
}

# The fewest patients a cell that enters a statistic needs.
least_patients <- function(design) if (design$outcome == "binary") 1L else 2L

# Sizes of a power curve: NULL or whole numbers of patients per cell; one
# number may come with dimensions (a 1 x 1 matrix), as for every count.
check_size_values <- function(n, least) {
  if (is.null(n)) return(NULL)
  rule <- sprintf("`n` must be NULL or a vector of whole numbers of patients per cell, each from %d to %d",
                  least, .Machine$integer.max)
  if (!is.numeric(n) || is.object(n) || !length(n) || length(n) > 1L && !is.null(dim(n))) {
    abort("%s; not %s.", rule, describe(n), .arg = "n")
  }
  bad <- is.na(n) | bad_sizes(n, least)
  if (any(bad)) {
    i <- which(bad)[1L]
    abort("%s; %s is %s.", rule, if (length(n) == 1L) "it" else sprintf("n[%d]", i), format(n[i]), .arg = "n")
  }
  as.integer(n)
}

# Critical values given to trial_power() and null_level(): NULL, critical
# values of critical_values() or one per test of the registry (named; NaN
# allowed, as the rejection rule ranks it), or null runs of the design's grid
# whose critical values at `alpha` are taken. Returns NULL or a
# "vantril_critical_values" object.
check_trial_critical <- function(critical, alpha, design) {
  if (is.null(critical)) return(NULL)
  if (inherits(critical, "vantril_trials")) {
    runs <- check_design(critical$design, "critical$design")
    if (!identical(runs$grid$dim, design$grid$dim)) {
      abort("`critical` must be null runs of a %s design like `design`, not of a %s one.",
            grid_shape(design$grid), grid_shape(runs$grid))
    }
    return(critical_values(critical, alpha))
  }
  if (inherits(critical, "vantril_critical_values")) {
    check_critical_numbers(critical, or_runs = TRUE)
    return(critical)
  }
  given_critical_values(check_critical_numbers(critical, or_runs = TRUE), alpha)
}

# Critical values given as numbers: NULL or one per test of the registry,
# named (or critical values of critical_values()); NaN allowed, as the
# rejection rule ranks it. `or_runs` says whether null runs are the other
# choice. Returns the plain named numbers.
check_critical_numbers <- function(critical, or_runs = FALSE) {
  if (is.null(critical)) return(NULL)
  if (inherits(critical, "vantril_critical_values")) critical <- unclass_critical(critical)
  ids <- names(trial_tests)
  form <- sprintf("c(%s)", paste0(ids, " = ", collapse = ", "))
  if (!is.numeric(critical) || is.object(critical) || !is.null(dim(critical))) {
    abort("`critical` must be NULL, %s%s, not %s.", form, if (or_runs) " or a \"vantril_trials\" null simulation" else "",
          describe(critical))
  }
  if (length(critical) == length(ids) && is.null(names(critical))) {
    abort("`critical` must name its values, %s; it is %s, without names.", form, describe(critical))
  }
  if (length(critical) != length(ids) || !setequal(names(critical), ids)) {
    abort("`critical` must hold one critical value per test, %s; it is %s.", form, describe(critical))
  }
  missing <- ids[is.na(critical[ids]) & !is.nan(critical[ids])]
  if (length(missing)) {
    abort("`critical[[\"%s\"]]` is NA; every critical value must be a number (Inf rejects nothing).", missing[1L],
          .arg = "critical")
  }
  critical[ids]
}

check_target_power <- function(power) {
  if (!is_number(power) || power <= 0 || power >= 1) {
    abort("`power` must be one target power strictly between 0 and 1, not %s.", describe(power))
  }
  power
}

check_size_range <- function(range, least, per_cell) {
  lowest <- if (per_cell) least else 1L
  if (!is.numeric(range) || length(range) != 2L || anyNA(range) || any(!is_whole(range)) ||
      range[1L] < lowest || range[1L] >= range[2L] || range[2L] > .Machine$integer.max) {
    abort("`range` must be two whole numbers of patients per cell, the first at least %d and below the second, the second at most %d; not %s.",
          lowest, .Machine$integer.max, describe(range))
  }
  as.integer(range)
}

# The allocation that sizes scale (see allocation_sizes()): NULL, the
# design's own (design_allocation()), or relative cell sizes, finite and not
# negative, 0 or NA in cells that enter no statistic (those get no
# patients). The smallest of `sizes` (the start of `range`, or the smallest
# `n`) must give every compared cell `least` patients, and the largest may
# give no cell more patients than an integer holds.
check_allocation <- function(allocation, design, sizes, least, arg = c("range", "n")) {
  arg <- match.arg(arg)
  grid <- design$grid
  d <- grid$dim
  if (is.null(allocation)) {
    a <- design_allocation(design)
  } else {
    if (!is.array(allocation) || !identical(as.integer(dim(allocation)), d)) {
      abort("`allocation` must be NULL or an array of the design's shape (%s), not %s.", paste(d, collapse = " x "),
            if (is.array(allocation)) paste("an array of dimensions", paste(dim(allocation), collapse = " x ")) else
              describe(allocation))
    }
    a <- array(as.vector(check_cell_values(allocation, "allocation", grid, function(a) is.finite(a) & a >= 0,
                                           "relative sizes must be finite and not negative")), d)
    a[!grid$used & is.na(a)] <- 0
  }
  ends <- if (arg == "range") c("the start of `range`", "the end of `range`") else c("the smallest `n`", "the largest `n`")
  smallest <- min(sizes)
  largest <- max(sizes)
  huge <- largest * a * (1 - 1e-12) > .Machine$integer.max
  if (any(huge)) {
    i <- which(huge)[1L]
    if (is.null(allocation)) {
      abort("`%s` reaches %d, and %s has %s times the patients of the design's smallest compared cell: at that size it gets more patients than an integer holds (%d).",
            arg, largest, cell_text(grid, i), format(a[i]), .Machine$integer.max, .cell = cell_name(grid, i))
    }
    abort("%s is %s, so at %d patients per cell (%s) the cell gets more patients than an integer holds (%d).",
          cell_label("allocation", grid, i), format(a[i]), largest, ends[2L], .Machine$integer.max,
          .arg = "allocation", .cell = cell_name(grid, i))
  }
  few <- grid$used & allocation_sizes(smallest, a) < least
  if (any(few)) {
    i <- which(few)[1L]
    abort("%s is %s, so at %d patients per cell (%s) the cell gets %d patients; it needs at least %d.",
          cell_label("allocation", grid, i), format(a[i]), smallest, ends[1L], allocation_sizes(smallest, a)[i],
          least, .arg = "allocation", .cell = cell_name(grid, i))
  }
  a
}

# One test of the registry (trial_tests), by its name.
check_test <- function(test) check_choice(test, names(trial_tests), "test")

# The kind of null of `stage` ("planning" or "analysis") that critical
# values and p-values are calibrated at, from the registry null_kinds: the
# choices of the stage, the first by default; a kind of the other stage is
# an error naming the choices. Returns the kind object (null_kind()).
check_null <- function(null, stage) null_kind(check_choice(null, stage_null_kinds(stage), "null"))

# The memory a trial simulation keeps, checked before anything is drawn:
# every run of every design keeps each combination's min statistic, MAX and
# AVE (8 bytes each), and the chunks' copies are joined into one, so about
# twice that is needed at once. `combinations` gives one count per design.
check_trial_memory <- function(nsim, combinations) {
  bytes <- 2 * 8 * nsim * sum(combinations + 2)
  limit <- trial_memory_limit()
  if (bytes > limit$bytes) {
    abort(paste0("`nsim` = %s runs need about %s of memory (%d design%s of %s combination%s), more than %s, ",
                 "%s; use fewer runs, or set the option `vantril.max_memory` (in bytes)."),
          format(nsim, scientific = FALSE), format_bytes(bytes), length(combinations),
          if (length(combinations) == 1L) "" else "s", paste(unique(combinations), collapse = " or "),
          if (all(combinations == 1L)) "" else "s", format_bytes(limit$bytes), limit$source)
  }
  invisible(bytes)
}

# The option `vantril.max_memory` (bytes) when set; otherwise the machine's
# memory where /proc/meminfo gives it, and 16 GiB elsewhere.
trial_memory_limit <- function() {
  option <- getOption("vantril.max_memory")
  if (!is.null(option)) {
    if (!is_number(option) || option <= 0) {
      abort("option `vantril.max_memory` must be a positive number of bytes, not %s.", describe(option))
    }
    return(list(bytes = option, source = "the limit set by the option `vantril.max_memory`"))
  }
  total <- machine_memory()
  if (is.na(total)) return(list(bytes = 16 * 2^30, source = "the default limit"))
  list(bytes = total, source = "the memory of this machine")
}

machine_memory <- function() {
  if (!file.exists("/proc/meminfo")) return(NA_real_)
  line <- grep("^MemTotal:", tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) ""), value = TRUE)
  kb <- suppressWarnings(as.numeric(sub("^MemTotal:[[:space:]]*([0-9]+).*$", "\\1", line[1L])))
  if (is.finite(kb) && kb > 0) kb * 1024 else NA_real_
}

format_bytes <- function(bytes) {
  if (bytes >= 2^30) sprintf("%.1f GiB", bytes / 2^30) else sprintf("%.0f MiB", ceiling(bytes / 2^20))
}
