# Every argument check of the package (the patient-data reader keeps its own
# in utils-observations.R for now) and the errors they signal. Each check
# returns the checked, coerced value and stops, before anything is drawn or
# simulated, with a message that names the argument (and the cell, as
# cell_label() does) and says what is wrong with it.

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

# A short description of a value for error messages.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (!is.atomic(x)) return(paste("an object of class", class(x)[1]))
  if (length(x) != 1L) {
    type <- typeof(x)
    return(sprintf("%s %s vector of length %d", if (type == "integer") "an" else "a", type, length(x)))
  }
  if (is.character(x)) return(sprintf("\"%s\"", x))
  format(x)
}

is_number <- function(x) is.numeric(x) && length(x) == 1L && !is.na(x)

is_whole <- function(x) is.finite(x) & x == round(x)

check_nsim <- function(nsim) {
  if (!is_number(nsim) || !is_whole(nsim) || nsim < 1 || nsim > .Machine$integer.max) {
    abort("`nsim` must be a positive whole number of simulation runs (at most %d), not %s.",
          .Machine$integer.max, describe(nsim))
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


# ---------------------------------------------------------------------------
# Designs and the arguments of the trial functions

check_is_design <- function(design, arg = "design") {
  if (!inherits(design, "vantril_design")) {
    abort("`%s` must be a design made by binary_design() or continuous_design(), not %s.", arg, describe(design),
          .arg = arg)
  }
  design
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

# A per-cell argument given as one number or an array of the grid's shape.
cell_array <- function(x, d, arg) {
  if (is.numeric(x) && length(x) == 1L && is.null(dim(x))) return(array(as.double(x), d))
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
  n <- cell_array(n, grid$dim, arg)
  if (!is.numeric(n)) abort("`%s` must be numeric, not %s.", arg, typeof(n), .arg = arg)
  n[!grid$used & is.na(n)] <- 0
  bad <- is.na(n) | bad_sizes(n, ifelse(grid$used, least, 0))
  if (any(bad)) {
    i <- which(bad)[1L]
    abort("%s is %s; patients per cell must be whole numbers of at least %d and at most %d.",
          cell_label(arg, grid, i), format(n[i]), if (grid$used[i]) least else 0L, .Machine$integer.max,
          .arg = arg, .cell = cell_name(grid, i))
  }
  array(as.integer(n), grid$dim)
}

# The fewest patients a cell that enters a statistic needs.
least_patients <- function(design) if (design$outcome == "binary") 1L else 2L

# Sizes of a power curve: NULL or whole numbers of patients per cell.
check_size_values <- function(n, least) {
  if (is.null(n)) return(NULL)
  if (!is.numeric(n) || !length(n) || !is.null(dim(n)) || anyNA(n) || any(bad_sizes(n, least))) {
    abort("`n` must be NULL or a vector of whole numbers of patients per cell, each at least %d and at most %d; not %s.",
          least, .Machine$integer.max, describe(n))
  }
  as.integer(n)
}

# Critical values given to trial_power(): NULL, one per test of the
# registry (named), or null runs whose critical values at `alpha` are taken.
check_trial_critical <- function(critical, alpha) {
  if (is.null(critical)) return(NULL)
  if (inherits(critical, "vantril_trials")) return(critical_values(critical, alpha))
  ids <- names(trial_tests)
  if (!is.numeric(critical) || length(critical) != length(ids) || !setequal(names(critical), ids) ||
      any(is.na(critical) & !is.nan(critical))) {
    abort("`critical` must be NULL, c(%s) or a \"vantril_trials\" null simulation, not %s.",
          paste0(ids, " = ", collapse = ", "), describe(critical))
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
          lowest, .Machine$integer.max, if (is.numeric(range) && length(range) == 2L) paste(format(range), collapse = ", ") else describe(range))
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
# an error naming the choices.
check_null <- function(null, stage) {
  choices <- names(Filter(function(kind) kind$stage == stage, null_kinds))
  check_choice(null, choices, "null")
}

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
