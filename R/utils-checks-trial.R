# The argument checks of the trial functions (designs, simulated trials,
# sizes, critical values, tests, kinds of null, memory), signalling their
# errors with abort() of utils-checks.R.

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

# The fewest patients a cell that enters a statistic needs.
least_patients <- function(design) if (design$outcome == "binary") 1L else 2L

# The fields the least-favourable values read from a design: patients (and
# standard deviations or pilot values) per cell, arrays of the grid's shape
# with usable values in every cell that enters a statistic. A design edited
# by hand that breaks this is refused here rather than deep in the search.
check_least_favourable_design <- function(design, arg = "design") {
  grid <- design$grid
  ok_grid <- inherits(grid, "vantril_grid") && is.logical(grid$used) && identical(dim(grid$used), grid$dim)
  same_shape <- function(x) ok_grid && identical(as.integer(dim(x)), as.integer(grid$dim))
  bad <- if (!ok_grid || !is.character(design$outcome) || length(design$outcome) != 1L ||
             !design$outcome %in% c("binary", "normal", "resampled")) "its grid or outcome" else
    if (!is.numeric(design$n) || !same_shape(design$n) || anyNA(design$n[grid$used]) ||
        any(design$n[grid$used] < least_patients(design))) "`n`" else
    if (design$outcome == "normal" && (!is.numeric(design$sd) || !same_shape(design$sd) ||
                                       !all(is.finite(design$sd[grid$used]) & design$sd[grid$used] > 0))) "`sd`" else
    if (design$outcome == "resampled" && (!is.list(design$pilot) || !same_shape(design$pilot) ||
                                          !all(lengths(design$pilot[grid$used]) >= 2L))) "`pilot`"
  if (!is.null(bad)) {
    abort("`%s` has been edited so that %s no longer fits its grid of %s cells; make it again with binary_design() or continuous_design().",
          arg, bad, if (ok_grid) paste(grid$dim, collapse = " x ") else "unknown", .arg = arg)
  }
  design
}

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
  choices <- names(Filter(function(kind) stage %in% kind$stage, null_kinds))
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
