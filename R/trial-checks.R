# The argument checks of the trial functions: designs and their fields,
# patients per cell, simulated trials, sizes and allocations, target powers,
# critical values, tests and kinds of null. The generic checks they build on are in
# utils-checks.R; a checked design is rebuilt by check_design() in
# trial-designs.R, and the memory a simulation needs is checked in
# trial-streams.R.

check_is_design <- function(design, arg = "design") {
  if (!inherits(design, "vantril_design")) {
    abort("`%s` must be a design made by binary_design() or continuous_design(), not %s.", arg, describe(design),
          .arg = arg)
  }
  design
}

# The fields of a design wherever one enters a function: an object edited
# by hand may hold anything, so every field is checked with the
# constructors' rules, the field named as `design$prob` and the cell as
# cell_label() names it. Returns the checked fields, list(cells, n, grid),
# from which check_design() rebuilds the design.
check_design_fields <- function(design, arg = "design") {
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
  if (is.array(design$n) && length(design$n) != 1L && !identical(as.integer(dim(design$n)), d)) {
    abort("`%s` must have the dimensions of `%s` (%s), not %s.", field("n"), field(location),
          paste(d, collapse = " x "), paste(dim(design$n), collapse = " x "))
  }
  check_design_cells(outcome, design, design$n, grid, field)
}

# The rules of a design's cells, once, for its constructors and for
# check_design_fields(): the cell arrays of `outcome` in `values` (prob and
# statistic; mean and sd; or mean and pilot) and the patients per cell `n`,
# checked against `grid`, each named as `arg()` gives it ("prob" or
# "design$prob"). A cell with no patients is not studied
# (check_studied_cells()); its values may then be missing. Returns
# list(cells, n, grid), the cells as plain arrays and the grid of the
# studied cells.
check_design_cells <- function(outcome, values, n, grid, arg = identity) {
  d <- grid$dim
  n <- check_cell_sizes(n, grid = grid, least = least_patients(list(outcome = outcome)), arg = arg("n"))
  grid <- check_studied_cells(n, grid, arg("n"))
  mean <- function() check_cell_values(values$mean, arg("mean"), grid, is.finite, "means must be finite")
  cells <- switch(outcome,
    binary = list(prob = check_cell_values(values$prob, arg("prob"), grid, function(p) p >= 0 & p <= 1,
                                           "probabilities must lie in [0, 1]")),
    normal = list(mean = mean(),
                  sd = check_cell_values(cell_array(values$sd, d, arg("sd")), arg("sd"), grid,
                                         function(s) is.finite(s) & s > 0,
                                         "standard deviations must be positive and finite")),
    resampled = rev(list(pilot = check_design_pilot(values$pilot, grid, arg("pilot")), mean = mean())))
  cells <- lapply(cells, function(x) if (is.list(x)) x else plain_array(x, d))
  if (outcome == "binary") {
    cells$statistic <- if (is.null(values$statistic)) binary_statistics[1L] else
      check_binary_statistic(values$statistic, arg("statistic"))
  }
  list(cells = cells, n = n, grid = grid)
}

# The layout of a trial: a cell with no patients in `n` (checked sizes) is
# not studied. A combination is studied only together with every component
# it is compared with, and at least one combination must be studied; the
# placebo cell, compared with nothing, may be left out. Returns the grid of
# the studied cells (see new_grid()); `grid` is the full grid of the shape.
check_studied_cells <- function(n, grid, arg = "n") {
  studied <- n > 0L
  every <- new_grid(grid$dim, grid$names, grid$labels, grid$outcome)
  taken <- studied[every$combination]
  if (!any(taken)) {
    abort("`%s` gives no combination patients; at least one combination must be studied (a cell with 0 patients is not studied).",
          arg, .arg = arg)
  }
  for (x in which(taken)) {
    lacking <- every$components[[x]][!studied[every$components[[x]]]]
    if (length(lacking)) {
      cell <- every$combination[x]
      abort("in `%s`, %s has %d patients but its component, %s, has none; a combination is studied only together with every component it is compared with (give the component patients, or the combination none).",
            arg, cell_text(every, cell), n[cell], cell_text(every, lacking[1L]),
            .arg = arg, .cell = cell_name(every, c(cell, lacking[1L])))
    }
  }
  new_grid(grid$dim, grid$names, grid$labels, grid$outcome, studied = studied)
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
    rule <- if (grid$used[i]) "a cell that enters a statistic needs at least two pilot values, all finite numbers (a cell with 0 patients is not studied and needs none)" else
      "a cell that enters no statistic holds numbers or NULL"
    abort("%s is %s; %s.", sub("\\[([^]]*)\\]$", "[[\\1]]", cell_label(arg, grid, i)), describe(pilot[[i]]), rule,
          .arg = arg, .cell = cell_name(grid, i))
  }
  # the constructor's range: a mean and variance that doubles carry
  moments <- vapply(pilot[grid$used], scaled_moments, numeric(3))
  beyond <- which(!is.finite(moments[1L, ]) | !is.finite(moments[3L, ]))
  if (length(beyond)) {
    i <- which(grid$used)[beyond[1L]]
    abort("%s holds values beyond what doubles can carry: their %s is not finite (values up to about 1e150 in size can be used).",
          sub("\\[([^]]*)\\]$", "[[\\1]]", cell_label(arg, grid, i)),
          if (!is.finite(moments[1L, beyond[1L]])) "mean" else "variance", .arg = arg, .cell = cell_name(grid, i))
  }
  pilot
}


# Simulated trials; `or` names what else the argument may be. Runs made by
# hand need every test's values, one number per run, the same runs for every
# test; a design, where they carry one, is checked as any design.
check_is_trials <- function(x, arg, or = "") {
  if (!inherits(x, "vantril_trials")) {
    abort("`%s` must be %sa \"vantril_trials\" object from simulate_trials(), not %s.", arg, or, describe(x),
          .arg = arg)
  }
  ids <- trial_test_ids()
  for (id in ids) {
    values <- x[[id]]
    if (!is.numeric(values) || is.object(values) || !is.null(dim(values)) || !length(values)) {
      abort("`%s$%s` must hold the simulated %s statistic of every run, a numeric vector, not %s.", arg, id,
            trial_test_label(id), describe(values), .arg = arg)
    }
  }
  runs <- lengths(lapply(ids, function(id) x[[id]]))
  if (any(runs != runs[1L])) {
    abort("`%s` must hold the same runs for every test, not %s.", arg,
          paste(sprintf("%d of %s", runs, vapply(ids, trial_test_label, "")), collapse = " and "), .arg = arg)
  }
  if (!is.null(x$design)) x$design <- check_design(x$design, sprintf("%s$design", arg))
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

# Patients per cell of a design: one number or an array of the grid's
# shape; whole numbers, 0 (a cell not studied) or at least `least` in every
# cell that enters a statistic of the full grid and 0 or more (or missing,
# taken as 0) elsewhere. The grid may be given by its dimensions `d` and
# `names`. Returns an integer array.
check_cell_sizes <- function(n, d = grid$dim, names = grid$names, least, arg = "n", grid = new_grid(d, names)) {
  single <- is.numeric(n) && length(n) == 1L && !is.object(n)
  n <- cell_array(n, grid$dim, arg)
  if (!is.numeric(n)) abort("`%s` must be numeric, not %s.", arg, describe(n), .arg = arg)
  n[!grid$used & is.na(n)] <- 0
  bad <- is.na(n) | bad_sizes(n, 0) | grid$used & n > 0 & n < least
  if (single && any(n == 0)) bad <- bad | grid$used
  if (any(bad)) {
    i <- which(bad)[1L]
    # One number stands for every cell: the rule of the compared cells holds.
    if (single) {
      abort("`%s` is %s; patients per cell must be whole numbers from %d to %d.", arg, format(n[i]), least,
            .Machine$integer.max, .arg = arg)
    }
    abort("%s is %s; patients per cell must be whole numbers from %d to %d%s.", cell_label(arg, grid, i),
          format(n[i]), if (grid$used[i]) least else 0L, .Machine$integer.max,
          if (grid$used[i]) ", or 0 in a cell not studied" else " (or missing) in a cell that enters no statistic",
          .arg = arg, .cell = cell_name(grid, i))
  }
  array(as.integer(n), grid$dim)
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

# Critical values given to trial_power() or null_level(): NULL, one per test
# of the registry (named numbers), or null runs of the design's grid, which
# are returned as they are: the caller takes their critical values
# (given_critical()).
check_trial_critical <- function(critical, design) {
  if (inherits(critical, "vantril_critical_values")) {
    check_critical_numbers(critical, or_runs = TRUE)
    return(critical)
  }
  if (!inherits(critical, "vantril_trials")) return(check_critical_numbers(critical, or_runs = TRUE))
  critical <- check_is_trials(critical, "critical")
  runs <- check_design(critical$design, "critical$design")
  if (!identical(runs$grid$dim, design$grid$dim)) {
    abort("`critical` must be null runs of a %s design like `design`, not of a %s one.",
          grid_shape(design$grid), grid_shape(runs$grid))
  }
  if (!identical(runs$grid$combination, design$grid$combination)) {
    abort("`critical` must be null runs of a design that studies the combinations `design` studies (%s), not %s.",
          paste(design$grid$combination_names, collapse = ", "), paste(runs$grid$combination_names, collapse = ", "))
  }
  critical
}

# Critical values given as numbers: NULL or one number (Inf rejects
# nothing) per test of the registry, named. `or_runs` says whether null runs
# are the other choice; `nan` allows NaN, as the values of the null runs of
# a design whose AVE is NaN (the marks of a plot).
check_critical_numbers <- function(critical, or_runs = FALSE, nan = FALSE) {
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
  missing <- ids[is.na(critical[ids]) & !(nan & is.nan(critical[ids]))]
  if (length(missing)) {
    abort("`critical[[\"%s\"]]` is %s; every critical value must be a number (Inf rejects nothing).", missing[1L],
          if (is.nan(critical[[missing[1L]]])) "NaN" else "NA", .arg = "critical")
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
    check_allocation_layout(a, grid)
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

# Sizes scale a design's layout, never change it: a combination or
# component the design does not study keeps 0 patients at every size.
check_allocation_layout <- function(a, grid) {
  every <- new_grid(grid$dim, grid$names, grid$labels)
  added <- every$used & !grid$studied & a > 0
  if (any(added)) {
    i <- which(added)[1L]
    abort("%s is %s, but the design does not study the cell (it has no patients); sizes keep a cell not studied at 0, so its allocation must be 0 or missing.",
          cell_label("allocation", grid, i), format(a[i]), .arg = "allocation", .cell = cell_name(grid, i))
  }
}

# One test of the registry (trial_tests), by its name.
check_test <- function(test) check_choice(test, names(trial_tests), "test")

# The kind of null of `stage` ("planning" or "analysis") that critical
# values and p-values are calibrated at, from the registry null_kinds: the
# choices of the stage, the first by default; a kind of the other stage is
# an error naming the choices.
check_null <- function(null, stage) kind_of_null(check_choice(null, stage_null_kinds(stage), "null"))

