# The argument checks of the compiled simulations (the first layer): the
# generator, the run-count rule, response probabilities and sample sizes,
# observed data, null distributions and the critical values of the maximum
# and AVE tests. The generic checks they build on are in utils-checks.R.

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

# Response probabilities of the compiled simulations: every cell in [0, 1].
check_prob <- function(prob, grid = as_grid(dim(prob))) {
  check_cell_values(prob, "prob", grid, function(p) p >= 0 & p <= 1, "probabilities must lie in [0, 1]",
                    required = array(TRUE, grid$dim))
}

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
# array of the combinations or a null distribution of the same design; one
# for all designs or a list of one per design. Returns a list of one per
# design, each an array of the combinations or the null distribution (whose
# critical value the caller takes, max_critical_arrays()).
check_max_critical <- function(critical, design, k) {
  one <- function(x, label) {
    if (inherits(x, "vantril_null")) {
      if (!identical(as.integer(x$design$levels), as.integer(design$levels)) ||
          x$design$outcome != design$outcome) {
        abort("`%s` must be a null distribution of the same design (%s), not of another (%s).", label,
              grid_title(design), grid_title(x$design))
      }
      return(x)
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

# Observed data of the compiled simulations: every cell needs two finite
# values.
check_data <- function(data, response = NULL, levels = NULL) {
  obs <- read_patient_data(data, response = response, levels = levels, rules = "core")
  check_patient_cells(obs, least = 2L, compared_only = FALSE)
}
