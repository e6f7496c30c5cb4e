# Argument checks shared by all wrappers. Every check runs before the first
# call into the compiled code and stops with a message that names the
# argument and says what is wrong with it.

abort <- function(...) stop(sprintf(...), call. = FALSE)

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

check_alpha <- function(alpha) {
  if (!is.numeric(alpha) || !length(alpha) || anyNA(alpha) || any(alpha <= 0 | alpha >= 1)) {
    abort("`alpha` must be a level strictly between 0 and 1, not %s.", describe(alpha))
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

check_prob <- function(prob) {
  d <- check_design_shape(prob, "prob")
  if (!is.numeric(prob)) abort("`prob` must be numeric (response probabilities), not %s.", typeof(prob))
  bad <- is.na(prob) | prob < 0 | prob > 1
  if (any(bad)) {
    cell <- first_cell(bad)
    abort("`prob` must hold probabilities between 0 and 1; prob%s is %s.", cell,
          format(prob[which(bad)[1L]]))
  }
  storage.mode(prob) <- "double"
  prob
}

# Sample sizes of a binary design: one array with the dimensions of `prob`, a
# vector of numbers that each give every cell the same size, or a list of
# either. The result is a list with one integer array per design.
check_sizes <- function(n, d) {
  shape <- paste(d, collapse = " x ")
  one <- function(x, label) {
    if (!is.numeric(x) && !is.logical(x) || !length(x)) {
      abort("`%s` must hold sample sizes (whole numbers of 0 or more), not %s.", label, describe(x))
    }
    bad <- !is_whole(x) | x < 0 | x > .Machine$integer.max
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
              shape, i, describe(n[[i]]))
      }
      one(n[[i]], sprintf("n[[%d]]", i))[[1L]]
    })
    return(out)
  }
  one(n, "n")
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
        abort("`%s` must be a null distribution of the same design (%s), not of a %s.", label,
              design_label(design), design_label(x$design))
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

# Two compared cells that both have no spread (a continuous cell whose values
# are all equal, a binary cell with fewer than two patients) give their
# comparison a standard error of 0 in every run, so its statistic is infinite
# or missing. `flags` holds one logical array over the cells per design;
# `what` says what the flagged cells lack and `effect` what follows for the
# simulation at hand.
warn_no_spread <- function(flags, combinations_only, what, effect) {
  cells <- lapply(flags, flagged_pairs, combinations_only)
  hit <- which(lengths(cells) > 0L)
  if (!length(hit)) return(invisible(FALSE))
  shown <- unique(unlist(cells[hit]))
  if (length(shown) > 6L) shown <- c(shown[1:6], "...")
  where <- if (length(flags) > 1L) sprintf(" in design %s", paste(hit, collapse = ", ")) else ""
  warning(sprintf(paste0("the cells at levels %s%s %s, and they are compared with each other: those ",
                         "comparisons have a standard error of 0 in every run, so their statistics are ",
                         "infinite or missing; %s"),
                  paste(shown, collapse = ", "), where, what, effect), call. = FALSE)
  invisible(TRUE)
}

null_effect <- "a run left without any statistic gets the markers maxi -100000 and mini 8000."
few_patients <- "have fewer than two patients"
all_equal <- "have no spread (all their values are equal)"
test_effect <- paste("the maximum test passes over a missing statistic and rejects on an infinite one,",
                     "and the AVE statistic of such a run is missing and does not reject.")

# One of a few named choices; the default (all of them) takes the first.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || !x %in% choices) {
    abort("`%s` must be one of %s, not %s.", arg, paste0("\"", choices, "\"", collapse = ", "), describe(x))
  }
  x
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
