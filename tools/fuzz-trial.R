# Fuzz driver for the trial functions of vantril: binary_design(),
# continuous_design() (normal and resampled), null_design(),
# simulate_trials(), critical_values(), trial_power(), trial_sample_size(),
# null_level(), test_trial(), and print(), summary(), as.data.frame(), tidy(), glance(),
# confint() (analyses) and plot() of each
# result. Calls are mostly well formed, with one or two mutations (wrong
# types, NA/NaN/Inf, extreme scales 10^k, huge sizes, duplicated names,
# extra columns, factors, empty cells, wrong shapes, hand-edited design
# objects, critical runs of another grid). Every result is checked against
# the invariants of the trial functions:
#
#   * probabilities and power in [0, 1], simulated p-values in (0, 1] and on
#     the grid (1 + k) / (nsim + 1), least-favourable ones (computed, nsim
#     NA) in [0, 1], standard errors in [0, 1];
#   * dimensions and names that follow the design's grid, MAX the largest
#     and AVE the mean of the min statistics, the critical values the k-th
#     smallest null runs, NaN only in AVE;
#   * scale invariance: multiplying means, sds, pilot values or data by 10^k
#     leaves the statistics, p-values and power as they were (or gives a
#     clear error);
#   * an error is an R error with a message of the package, not one of R's
#     internals (a call attached, "subscript out of bounds", 0-based cell
#     numbers of the compiled code, ...); no warning from R's internals;
#   * a design edited by hand into an invalid one, or critical runs of
#     another grid, are refused;
#   * null_level() with every form of critical values (numbers, infinite
#     ones, critical_values() objects, null runs): levels in [0, 1], 0 at
#     Inf and 1 at -Inf;
#   * analyses with every statistic, variance (the pooled one with a
#     covariate too), adjust and null: p-values
#     never 0, a statistic at its critical value does not reject (p <= alpha
#     exactly when the statistic is above it), confint() at another level
#     agrees with a re-analysis at that alpha, tidy(pairs = TRUE) and
#     glance() have their columns and ranges;
#   * resampled designs give the same values at every power-of-two scale of
#     their pilot values; combination targets of trial_sample_size() search
#     the combination's column;
#   * no call takes longer than --slow seconds (20 by default).
#
# Calls run in forked child R processes, a batch at a time, each with a
# memory limit (prlimit) and watched for hangs; a crash or hang is recorded
# and the rest of the batch goes on in a new child.
#
#   Rscript tools/fuzz-trial.R [short|long] [--calls=N] [--cores=K] [--seed=S]
#                              [--batch=B] [--hang=SECONDS] [--memory=GB]
#                              [--out=FOLDER] [--strict] [--slow=SECONDS]
#                              [--cores-file=FILE] [--child-calls=N]
#
# short: 3000 calls on up to 8 cores, two left free (the test script runs
# it); long: 100000 calls on up to 8 cores; a number written to
# --cores-file during the run becomes the number of children from then on;
# a child makes at most --child-calls calls (by default half a batch). The
# calls are the same on any number of cores and children. Each call's seconds are
# summed per function at the end, with the slowest calls: where the time
# goes. For every failing call a self-contained R script
# goes to --out (default fuzz-trial-failures/ in the current folder; at most
# five per class, and the shortest of each class named in classes.txt).
# Violations of the classes in `known` below are counted but let the run
# pass, unless --strict (or VANTRIL_FUZZ_STRICT=true) is given; the short
# mode writes no reproducers for them. The last line of the output is
# "N passed, M failed"; the exit status is 1 when M > 0.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
source(file.path(dirname(script), "fuzz-children.R"))
mode <- fuzz_mode()
settings <- c(fuzz_settings(mode, calls = if (mode == "long") 100000 else 3000, seed = 20261224, batch = 100,
                            hang = 60, memory = 4, out = "fuzz-trial-failures"),
              strict = "--strict" %in% commandArgs(TRUE) || identical(Sys.getenv("VANTRIL_FUZZ_STRICT"), "true"))
suppressPackageStartupMessages(library(vantril))
# A call of the kit's inputs that takes longer than this is a violation.
slow_seconds <- as.numeric(arg_value("slow", 20))

# Violation classes known on the current code, each with the reason; a run
# counts them but does not fail on them. Remove a line once its fault is
# mended; `known <- c()` once all are.
slow_reason <- paste("some analyses of the kit's inputs are slow, not stuck: binary analyses of wide grids (4 x 3,",
                     "4 x 4) of small unequal cells, whose exact AVE critical value's search runs to its budget",
                     "(12 to 14 s of some 17)")
known <- c(`test_trial: call past 20 s` = slow_reason)

# ------------------------------------------------------------ values ---

pick <- function(x) x[[sample.int(length(x), 1L)]]
chance <- function(p) runif(1) < p
factor_pool <- c("A", "B", "C", "dose", "drug", "n", "mean", "rate", "sd", "se", "estimate", "statistic",
                 "combination", "superior", "max")

# A grid: 2 or 3 factors, 1..3 non-zero levels each (fewer for 3 factors).
random_grid <- function() {
  k <- if (chance(0.65)) 2L else 3L
  levels <- sample(if (k == 2L) 1:3 else 1:2, k, replace = TRUE)
  names <- if (chance(0.3)) sample(factor_pool, k) else c("A", "B", "C")[seq_len(k)]
  list(d = levels + 1L, names = names)
}
with_names <- function(x, grid) {
  if (chance(0.4)) dimnames(x) <- stats::setNames(lapply(grid$d, function(k) as.character(seq_len(k) - 1L)), grid$names)
  x
}
# The cells that enter a statistic: no level zero, or exactly one; with
# patients per cell `n`, only the combinations with patients (studied) and
# their components.
compared_cells <- function(d, n = NULL) {
  levels <- arrayInd(seq_len(prod(d)), d) - 1L
  if (is.null(n)) return(rowSums(levels == 0L) <= 1L)
  stride <- cumprod(c(1L, d[-length(d)]))
  used <- logical(prod(d))
  for (x in which(rowSums(levels == 0L) == 0L & !is.na(n) & n > 0)) {
    used[c(x, x - levels[x, ] * stride)] <- TRUE
  }
  used
}
combination_names <- function(d, n = NULL) {
  levels <- arrayInd(seq_len(prod(d)), d) - 1L
  combo <- rowSums(levels == 0L) == 0L
  if (!is.null(n)) combo <- combo & !is.na(n) & n > 0
  combos <- levels[combo, , drop = FALSE]
  combos <- combos[do.call(order, unname(as.data.frame(combos))), , drop = FALSE]
  apply(combos, 1L, paste, collapse = ":")
}
# The studied combinations of a size array.
studied_names <- function(n) combination_names(dim(n), n)

# Cells left out of a grid's design (TRUE: not studied, 0 patients): none
# most of the time, else some combinations (never all) and perhaps the
# placebo cell, or, rarely, a component of a studied combination, which
# every function must refuse naming both cells.
left_out <- function(grid, p = 0.3, components = TRUE) {
  d <- grid$d
  out <- logical(prod(d))
  if (!chance(p)) return(out)
  levels <- arrayInd(seq_len(prod(d)), d) - 1L
  combos <- which(rowSums(levels == 0L) == 0L)
  if (length(combos) > 1L) out[sample(combos, sample.int(length(combos) - 1L, 1L))] <- TRUE
  if (chance(0.3)) out[1L] <- TRUE
  if (components && chance(0.3)) out[pick(as.list(which(rowSums(levels == 0L) == 1L)))] <- TRUE
  out
}
# Whether a studied combination of the sizes `n` has a component not
# studied.
component_left_out <- function(n) {
  d <- dim(n)
  levels <- arrayInd(seq_len(prod(d)), d) - 1L
  stride <- cumprod(c(1L, d[-length(d)]))
  studied <- n > 0
  any(vapply(which(rowSums(levels == 0L) == 0L & studied), function(x) !all(studied[x - levels[x, ] * stride]),
             logical(1)))
}
# Constructor arguments whose only fault is a studied combination with a
# component not studied (nothing mutated) must give an error naming the
# cells: the attribute "cell_error" says so.
layout_expectation <- function(args, unmutated) {
  n <- unmutated$n
  if (identical(args, unmutated) && is.array(n) && component_left_out(n)) attr(args, "cell_error") <- TRUE
  args
}

with_layout_expectation <- function(case, args) {
  case$expect$cell_error <- isTRUE(attr(args, "cell_error"))
  attr(args, "cell_error") <- NULL
  case$args <- args
  case
}

# Whether sizes `n` break the layout of a design whose cell values are
# `values` (prob or mean, sd, pilot): a size from 1 to least - 1 or
# missing where the full grid compares, no combination studied, a studied
# combination with a component not studied, or a missing value (or too
# few pilot values) in a cell that enters a statistic.
bad_layout <- function(n, least, values = list()) {
  d <- dim(n)
  full <- compared_cells(d)
  if (anyNA(n[full]) || any(n[full] > 0 & n[full] < least) || any(n < 0, na.rm = TRUE)) return(TRUE)
  levels <- arrayInd(seq_len(prod(d)), d) - 1L
  studied <- n > 0
  taken <- which(rowSums(levels == 0L) == 0L & studied)
  if (!length(taken)) return(TRUE)
  stride <- cumprod(c(1L, d[-length(d)]))
  if (!all(vapply(taken, function(x) all(studied[x - levels[x, ] * stride]), logical(1)))) return(TRUE)
  used <- compared_cells(d, n)
  for (v in values) {
    if (is.list(v) && any(lengths(v)[used] < 2L)) return(TRUE)
    if (!is.list(v) && length(v) > 1L && anyNA(v[used])) return(TRUE)
  }
  FALSE
}

scales <- c(-300, -160, -150, -100, -50, -12, -6, 6, 12, 50, 100, 150, 160, 300)
specials <- list(NA, NaN, Inf, -Inf, 0, -1, 0.5, 1e10, 2^31, 1e300, -1e300, 1e-300, .Machine$integer.max)

# An array without its first row (level 0 of the first factor), or a
# vector without its first element.
drop_first <- function(x, along = 1L) {
  if (!is.array(x)) return(x[-1L])
  index <- lapply(dim(x), seq_len)
  index[[along]] <- index[[along]][-1L]
  do.call(`[`, c(list(x), index, list(drop = FALSE)))
}

# One value replaced by something of another type, value or shape.
mutant <- function(x) {
  switch(sample.int(16, 1L),
    NULL,
    numeric(0),
    as.character(x),
    if (is.array(x)) array(as.logical(round(abs(unlist(x)) %% 2)), dim(x)) else TRUE,
    as.list(x),
    factor(x),
    { x[] <- pick(specials); x },
    pick(specials),
    x * 10^pick(scales),
    if (is.array(x)) drop_first(x) else c(x, x),
    if (is.array(x)) as.vector(x) else matrix(x, 1L),
    matrix(1, 1L, 1L),
    if (is.array(x)) array(x, c(dim(x), 1L, 1L)) else x[0],
    -x,
    x + 0.5,
    "x")
}
# One cell of an array set to a special value.
cell_mutant <- function(x) {
  if (!length(x)) return(x)
  x[sample.int(length(x), 1L)] <- pick(specials)
  x
}
maybe_mutate <- function(x, p = 0.1) if (chance(p)) { if (chance(0.5)) mutant(x) else cell_mutant(x) } else x

nsim_value <- function() {
  if (chance(0.93)) return(pick(list(20, 50, 99, 100L, 150)))
  pick(list(0, -5, 1, 2, 2.5, NA, NaN, Inf, 1e300, 2^31, 2^53 + 2, "100", factor(100), matrix(100, 1, 1),
            c(100, 200), TRUE, list(100), numeric(0), NULL))
}
alpha_value <- function() {
  if (chance(0.9)) return(pick(list(0.05, 0.1, 0.2, 0.01, 0.5)))
  pick(list(0, 1, -0.1, 1.5, NA, NaN, Inf, c(0.05, 0.1), "0.05", factor(0.05), 1e-300, 1 - 1e-16, NULL))
}

binary_args <- function(grid) {
  prob <- with_names(array(round(runif(prod(grid$d), 0.05, 0.95), 3), grid$d), grid)
  if (chance(0.15)) prob[1L] <- NA
  n <- if (chance(0.7)) pick(list(5, 10, 20L, 40)) else array(sample(3:30, prod(grid$d), TRUE), grid$d)
  out <- left_out(grid)
  if (any(out)) {
    n <- array(n, grid$d)
    n[out] <- 0
    if (chance(0.5)) prob[out] <- NA
  }
  args <- list(prob = maybe_mutate(prob), n = maybe_mutate(n))
  layout_expectation(args, list(prob = prob, n = n))
}
normal_args <- function(grid, k = 0) {
  mean <- with_names(array(round(rnorm(prod(grid$d), 0, 2), 3), grid$d), grid)
  sd <- if (chance(0.6)) pick(list(1, 2, 0.5)) else array(round(runif(prod(grid$d), 0.5, 3), 2), grid$d)
  n <- if (chance(0.7)) pick(list(4, 10, 20L, 40)) else array(sample(2:30, prod(grid$d), TRUE), grid$d)
  out <- left_out(grid)
  if (any(out)) {
    n <- array(n, grid$d)
    n[out] <- 0
    if (chance(0.5)) mean[out] <- NA
  }
  args <- list(mean = maybe_mutate(mean * 10^k), sd = maybe_mutate(sd * 10^k), n = maybe_mutate(n))
  layout_expectation(args, list(mean = mean * 10^k, sd = sd * 10^k, n = n))
}
# One row per patient: factor columns, then the response.
patient_frame <- function(grid, binary = FALSE, k = 0, per_cell = NULL) {
  levels <- arrayInd(seq_len(prod(grid$d)), grid$d) - 1L
  size <- if (is.null(per_cell)) sample(2:8, prod(grid$d), TRUE) else rep_len(per_cell, prod(grid$d))
  if (chance(0.3)) size[1L] <- 0L
  size[left_out(grid, if (is.null(per_cell)) 0.3 else 0.2, components = is.null(per_cell))] <- 0L
  rows <- levels[rep(seq_len(nrow(levels)), size), , drop = FALSE]
  centre <- rnorm(prod(grid$d), 0, 1)[rep(seq_len(nrow(levels)), size)]
  rate <- if (chance(0.1)) sample(c(0, 1), prod(grid$d), TRUE)[rep(seq_len(nrow(levels)), size)] else 0.4
  y <- if (binary) as.numeric(runif(nrow(rows)) < rate) else round((centre + rnorm(nrow(rows))) * 10^k, 6 - k)
  frame <- as.data.frame(rows)
  names(frame) <- grid$names
  frame$y <- y
  if (chance(0.15)) frame <- frame[sample.int(nrow(frame)), , drop = FALSE]
  frame
}
# The frame with one change of its columns or cells.
frame_mutant <- function(frame, grid) {
  f <- sample.int(length(grid$names), 1L)
  switch(sample.int(14, 1L),
    { names(frame)[2L] <- names(frame)[1L]; frame },
    { frame$extra <- frame[[1L]]; frame },
    { frame[[f]] <- factor(frame[[f]]); frame },
    { frame[[f]] <- factor(frame[[f]], labels = paste0("L", seq_along(unique(frame[[f]])))); frame },
    { frame[[f]] <- frame[[f]] * pick(list(10, 5, 2.5, 100)); frame },
    { frame[[f]][sample.int(nrow(frame), 1L)] <- pick(list(1e8, 2^31, -1, 0.5, NA, 50)); frame },
    { frame[[f]] <- as.character(frame[[f]]); frame },
    { frame$y[sample.int(nrow(frame), 1L)] <- pick(specials); frame },
    { frame$y <- as.character(frame$y); frame },
    { frame$y <- factor(frame$y); frame },
    frame[0L, , drop = FALSE],
    frame[, -f, drop = FALSE],
    { frame[[f]] <- as.logical(frame[[f]] > 0); frame },
    { frame[[f]][frame[[f]] == 1] <- NA; frame })
}
pilot_frame <- function(grid, k = 0) {
  frame <- patient_frame(grid, k = k)
  if (chance(0.25)) frame <- frame_mutant(frame, grid)
  frame
}
cell_list <- function(frame, grid) {
  index <- 1L + drop(as.matrix(frame[grid$names]) %*% cumprod(c(1L, grid$d[-length(grid$d)])))
  array(split(frame$y, factor(index, levels = seq_len(prod(grid$d)))), grid$d)
}

# A valid design of a random kind, made directly.
make_design <- function(grid, kind = pick(list("binary", "normal", "resampled", "binary", "normal", "resampled",
                                              "degenerate"))) {
  # cells left out: combinations only (and perhaps the placebo cell), so
  # that the design is valid
  out <- left_out(grid, 0.25)
  levels <- arrayInd(seq_len(prod(grid$d)), grid$d) - 1L
  out <- out & (rowSums(levels == 0L) == 0L | rowSums(levels == 0L) == length(grid$d))
  n_of <- function(n) {
    n <- array(n, grid$d)
    n[out] <- 0
    n
  }
  switch(kind,
    # Responses of 0 and 1 only: zero variances, infinite and NaN statistics.
    degenerate = binary_design(array(sample(c(0, 1), prod(grid$d), TRUE), grid$d), n = n_of(pick(list(1, 3)))),
    binary = binary_design(array(runif(prod(grid$d), 0.1, 0.9), grid$d), n = n_of(pick(list(5, 10, 30)))),
    normal = continuous_design(array(rnorm(prod(grid$d)), grid$d), sd = 1, n = n_of(pick(list(4, 10, 30)))),
    resampled = continuous_design(data = patient_frame(list(d = grid$d, names = c("A", "B", "C")[seq_along(grid$d)]),
                                                       per_cell = 4L)))
}

# A design edited by hand: one field changed. `invalid` says whether the edit
# breaks what a design must hold (in a cell that enters a statistic, or the
# object's own fields); such a design must be refused.
edit_design <- function(design) {
  d <- dim(design$n)
  used <- which(compared_cells(d, design$n))
  cell <- if (chance(0.8)) pick(as.list(used)) else pick(as.list(seq_len(prod(d))))
  in_use <- compared_cells(d, design$n)[cell]
  values <- design[intersect(c("prob", "mean", "sd", "pilot"), names(design))]
  field <- if (design$outcome == "binary") "prob" else "mean"
  what <- sample.int(13, 1L)
  original <- design$outcome
  least <- if (original == "binary") 1L else 2L
  invalid <- TRUE
  if (what == 1L) {
    value <- pick(list(NA, NaN, Inf, -1, 2))
    if (field == "mean" && identical(value, 2)) value <- NA
    design[[field]][cell] <- value
    # -1 is a valid mean; a cell that enters no statistic may be missing but
    # must hold what a constructor accepts (a probability in [0, 1], a
    # finite mean)
    invalid <- if (field == "mean") !is.finite(value) && (in_use || !is.na(value)) else
      in_use || !is.na(value) && (value < 0 || value > 1)
  } else if (what == 2L) {
    value <- pick(list(0L, NA_integer_, -1L, 1L))
    design$n[cell] <- value
    invalid <- bad_layout(design$n, least, values)
  } else if (what == 3L) {
    design$outcome <- pick(list("weird", NA_character_, 1, c("binary", "normal"), NULL))
  } else if (what == 4L) {
    design$names <- pick(list(NULL, "A", c("A", "A", "A")[seq_along(d)], letters[1:4], 1:3))
  } else if (what == 5L) {
    design[[pick(list(field, "n", "names", "outcome"))]] <- NULL
  } else if (what == 6L) {
    design$n <- drop_first(design$n)
  } else if (what == 7L) {
    design$n <- as.vector(design$n)
  } else if (what == 8L) {
    # Not a number of patients, in any cell.
    value <- pick(list(2.5, 1e10, 2^31, -2^31))
    design$n[cell] <- value
    invalid <- TRUE
  } else if (what == 9L && original == "normal") {
    design$sd[cell] <- pick(list(0, -1, NA, Inf))
    invalid <- in_use
  } else if (what == 9L && original == "resampled") {
    design$pilot[[cell]] <- pick(list(numeric(0), 1, c(NA, 1, 2), c(Inf, 1), "a"))
    invalid <- in_use || is.character(design$pilot[[cell]])
  } else if (what == 9L) {
    design$prob[] <- design$prob * 1.5
    invalid <- any(design$prob[compared_cells(d, design$n)] > 1)
  } else if (what == 10L) {
    design[[field]] <- as.character(design[[field]])
  } else if (what == 11L) {
    design[[field]] <- drop_first(design[[field]], 2L)
  } else if (what == 12L) {
    design$outcome <- pick(list("binary", "normal", "resampled"))
    invalid <- design$outcome != original
  } else {
    # Every cell at the largest size an integer holds: cheap to draw for
    # binary and normal cells, not for resampled ones, which get 0.
    design$n[] <- if (original == "resampled") 0L else .Machine$integer.max
    invalid <- original == "resampled" || bad_layout(design$n, least, values)
  }
  list(design = design, invalid = invalid)
}

# ------------------------------------------------------------ calls ---

# A case: the function, its arguments, the seed set before the call, what
# to expect, and for scale cases the arguments of the scaled call.
random_case <- function() {
  grid <- random_grid()
  kind <- sample.int(130, 1L)
  case <- list(seed = sample.int(1e6, 1L), expect = list(), scaled = NULL)
  if (kind > 100) return(newer_case(grid, kind, case))
  if (kind <= 8) {
    case$fn <- "binary_design"
    case <- with_layout_expectation(case, binary_args(grid))
  } else if (kind <= 16) {
    case$fn <- "continuous_design"
    case <- with_layout_expectation(case, normal_args(grid))
  } else if (kind <= 24) {
    case$fn <- "continuous_design"
    frame <- pilot_frame(grid)
    data <- if (chance(0.2)) cell_list(patient_frame(grid, per_cell = 3L), grid) else frame
    case$args <- list(data = data)
    if (chance(0.3)) case$args$n <- maybe_mutate(pick(list(4, 10, array(5, grid$d))), 0.3)
    if (chance(0.2)) case$args$mean <- maybe_mutate(array(rnorm(prod(grid$d)), grid$d), 0.3)
    if (chance(0.05)) case$args$sd <- 1
    if (chance(0.1)) case$args$response <- pick(list("y", "z", 1, NA))
    case$expect$frame <- if (is.data.frame(data)) data else NULL
  } else if (kind <= 30) {
    case$fn <- "null_design"
    edited <- edit_design(make_design(grid))
    case$args <- list(design = if (chance(0.7)) edited$design else pick(list(NULL, list(1), "design", 1)))
    case$expect$invalid <- edited$invalid
  } else if (kind <= 44) {
    case$fn <- "simulate_trials"
    edited <- if (chance(0.3)) edit_design(make_design(grid)) else list(design = make_design(grid), invalid = FALSE)
    case$args <- list(design = edited$design, nsim = nsim_value())
    case$expect$invalid <- edited$invalid
  } else if (kind <= 52) {
    case$fn <- "critical_values"
    x <- make_design(grid)
    case$args <- list(x = if (chance(0.5)) x else quote_trials(x), alpha = alpha_value())
    if (chance(0.5)) case$args$nsim <- nsim_value()
  } else if (kind <= 66) {
    case$fn <- "trial_power"
    edited <- if (chance(0.15)) edit_design(make_design(grid)) else list(design = make_design(grid), invalid = FALSE)
    case$args <- list(design = edited$design, nsim = nsim_value(), alpha = alpha_value())
    case$expect$invalid <- edited$invalid
    if (chance(0.35)) {
      other <- random_grid()
      case$args$critical <- pick(list(c(max = 2, ave = 1), c(ave = 0.5, max = 2.5), c(max = Inf, ave = NaN),
                                      c(max = NA, ave = 1), c(1, 2), c(max = 1), c(max = "2", ave = "1"),
                                      c(max = 2, ave = 1, x = 0), matrix(1, 2, 2), quote_trials(make_design(other))))
      case$expect$other_grid <- !identical(other$d, grid$d)
    }
    if (chance(0.35)) case$args$n <- maybe_mutate(pick(list(c(5, 10), 20, c(10, 5, 30), c(4, 4))), 0.4)
    # Resampled cells draw every value: a size near the integer limit is a
    # valid but endless call.
    n <- case$args$n
    if (identical(edited$design$outcome, "resampled") && is.numeric(n) && any(n > 1e4 & n <= .Machine$integer.max, na.rm = TRUE)) {
      case$args$n <- 50
    }
  } else if (kind <= 76) {
    case$fn <- "trial_sample_size"
    design <- make_design(grid, pick(list("binary", "binary", "normal", "resampled")))
    case$args <- list(design = design, nsim = pick(list(20, 40)), power = pick(list(0.5, 0.8, 0.9)),
                      range = pick(list(c(2, 40), c(4, 80), c(2, 10))))
    if (chance(0.4)) case$args$test <- pick(list("max", "ave", "AVE", c("max", "ave"), NA))
    if (chance(0.15)) case$args$power <- pick(list(0, 1, NA, 1.5, "0.8", c(0.8, 0.9)))
    if (chance(0.2)) {
      case$args$range <- pick(list(c(2, .Machine$integer.max), c(2, 1e10), c(10, 2), c(2.5, 10), c(NA, 10),
                                   c(1, 10), c(2, 2), 10, c(2, 10, 20), c(-5, 10), c(0, Inf), c("2", "10")))
      if (design$outcome == "resampled" && identical(case$args$range, c(2, .Machine$integer.max))) {
        case$args$range <- c(2, 1e10)
      }
    }
    if (chance(0.25)) {
      allocation <- array(1, grid$d)
      allocation[!compared_cells(grid$d, design$n)] <- pick(list(0, NA, 1e10, 2))
      case$args$allocation <- maybe_mutate(allocation, 0.3)
    }
  } else if (kind <= 92) {
    case$fn <- "test_trial"
    binary <- chance(0.4)
    if (binary && chance(0.4)) {
      n <- array(sample(3:20, prod(grid$d), TRUE), grid$d)
      n[left_out(grid)] <- 0L
      successes <- with_names(array(rbinom(prod(grid$d), n, 0.4), grid$d), grid)
      if (chance(0.5)) successes[n == 0] <- NA
      case$args <- list(successes = maybe_mutate(successes, 0.2), n = maybe_mutate(if (chance(0.5)) n else 25, 0.2))
    } else {
      frame <- patient_frame(grid, binary = binary)
      if (chance(0.3)) frame <- frame_mutant(frame, grid)
      data <- if (chance(0.15)) cell_list(patient_frame(grid, per_cell = 3L), grid) else frame
      case$args <- list(data = data)
      if (chance(0.1)) case$args$outcome <- pick(list("binary", "continuous", "other", NA))
      if (chance(0.1)) case$args$levels <- pick(list(stats::setNames(list(c(2, 1, 0)), grid$names[1L]), list(q = 1:2),
                                                     list(1:2), stats::setNames(list(c("0", "0")), grid$names[1L])))
      if (chance(0.05)) case$args$response <- pick(list("y", grid$names[1L], "nope", 2))
      case$expect$frame <- if (is.data.frame(data)) data else NULL
    }
    case$args$nsim <- nsim_value()
    if (chance(0.3)) case$args$alpha <- alpha_value()
  } else {
    # Scale invariance: the same call on values multiplied by 10^k.
    k <- pick(as.list(scales))
    case$scale <- k
    which <- pick(list("normal", "resampled", "test", "power"))
    if (which == "normal" || which == "power") {
      args <- list(mean = array(round(rnorm(prod(grid$d), 0, 2), 3), grid$d),
                   sd = if (chance(0.5)) 1 else array(round(runif(prod(grid$d), 0.5, 3), 2), grid$d),
                   n = pick(list(4, 10, 30)))
      scaled <- args
      scaled$mean <- args$mean * 10^k
      scaled$sd <- args$sd * 10^k
      make <- function(a) bquote(continuous_design(mean = .(a$mean), sd = .(a$sd), n = .(a$n)))
    } else {
      frame <- patient_frame(grid)
      frame$y <- round(frame$y, 3)
      scaled_frame <- frame
      scaled_frame$y <- frame$y * 10^k
      make <- function(f) if (which == "test") f else bquote(continuous_design(data = .(f)))
      args <- frame
      scaled <- scaled_frame
    }
    nsim <- pick(list(50, 100))
    wrap <- function(x) switch(which, normal = list(design = x, nsim = nsim), resampled = list(design = x, nsim = nsim),
                               test = list(data = x, nsim = nsim), power = list(design = x, nsim = nsim))
    case$fn <- switch(which, normal = "simulate_trials", resampled = "simulate_trials", test = "test_trial",
                      power = "trial_power")
    case$args <- wrap(make(args))
    case$scaled <- wrap(make(scaled))
  }
  case
}

# The calls of the newer arguments and functions: null_level() with every
# form of critical values, analyses with every statistic, variance, adjust
# and null (their confint() at another level, tidy(pairs = TRUE) and
# glance() are checked), the scale invariance of resampled designs over
# powers of two, and combination targets of trial_sample_size().
newer_case <- function(grid, kind, case) {
  if (kind <= 108) {
    case$fn <- "null_level"
    design <- make_design(grid, pick(list("binary", "binary", "normal", "resampled", "degenerate")))
    case$args <- list(design = design, nsim = pick(list(0, 50, 100)))
    case$args$critical <- pick(list(NULL, c(max = 2, ave = 1), c(max = Inf, ave = -Inf), c(max = -Inf, ave = Inf),
                                    c(max = 1e300, ave = 1e300), c(ave = 0.5, max = 40), c(max = 0, ave = -5),
                                    c(max = 1.5, ave = NaN), bquote(critical_values(.(design), nsim = 200)),
                                    bquote(critical_values(.(design), null = "limit")), quote_trials(design)))
    if (chance(0.3)) case$args$alpha <- pick(list(0.01, 0.1, 0.5, 1e-6))
  } else if (kind <= 118) {
    case$fn <- "test_trial"
    binary <- chance(0.5)
    if (binary) {
      n <- if (chance(0.5)) array(sample(1:30, prod(grid$d), TRUE), grid$d) else pick(list(1, 5, 25, 3000))
      if (is.array(n)) n[left_out(grid, 0.25, components = FALSE)] <- 0L
      rate <- if (chance(0.2)) sample(c(0, 1), prod(grid$d), TRUE) else runif(prod(grid$d), 0.1, 0.9)
      case$args <- list(successes = array(rbinom(prod(grid$d), n, rate), grid$d), n = n,
                        statistic = pick(list("score", "wald")))
    } else {
      frame <- patient_frame(grid)
      if (chance(0.1)) frame$y <- 2.5
      case$args <- list(data = frame, variance = pick(list("supremum", "plug-in", "pooled")))
      if (identical(case$args$variance, "pooled") && chance(0.5)) {
        # the pooled analysis with a covariate (ANCOVA): a number, or a factor
        frame$x <- if (chance(0.7)) round(rnorm(nrow(frame)), 2) else factor(sample(c("u", "v"), nrow(frame), TRUE))
        case$args$data <- frame
        case$args$covariates <- "x"
      }
    }
    case$args$null <- pick(list("least-favourable", "least-favourable", "limit", "fitted"))
    case$args$adjust <- pick(list("step-down", "single-step"))
    case$args$alpha <- pick(list(0.05, 0.05, 0.2, 0.5, 1e-4, 1e-6, 1 - 1e-12))
    case$args$nsim <- pick(list(99, 200, 500))
    case$expect$level <- pick(list(0.9, 0.99, 0.5, 1 - 1e-6))
  } else if (kind <= 124) {
    case$fn <- "critical_values"
    frame <- patient_frame(list(d = grid$d, names = c("A", "B", "C")[seq_along(grid$d)]), per_cell = 4L)
    k <- pick(list(-555, -300, -100, 100, 300, 500))
    case$scale <- k
    case$power_of_two <- TRUE
    n <- pick(list(5, 10))
    make <- function(e) bquote(continuous_design(data = transform(.(frame), y = y * 2^.(e)), n = .(n)))
    case$args <- list(x = make(0), nsim = pick(list(100, 200)))
    case$scaled <- list(x = make(k), nsim = case$args$nsim)
  } else {
    case$fn <- "trial_sample_size"
    design <- make_design(grid, pick(list("binary", "normal", "resampled")))
    names <- studied_names(design$n)
    case$args <- list(design = design, nsim = pick(list(20, 40)), power = pick(list(0.5, 0.8)),
                      range = pick(list(c(2, 40), c(4, 80), c(2, 200))),
                      combination = pick(c(as.list(names), list("any", "9:9", NA, 1))),
                      adjust = pick(list("step-down", "single-step")))
    if (chance(0.2)) case$args$alpha <- pick(list(0.2, 1 - 1e-12, 1e-6))
  }
  case
}

# Trials simulated from a design, as a call made when the case runs (so
# that the reproducer shows how they were made).
quote_trials <- function(design) bquote(simulate_trials(null_design(.(design)), nsim = .(pick(list(30, 60)))))

# --------------------------------------------------------- checking ---

# A violation: its class (what kind of fault, in which function) and a
# detail for the reproducer.
violation <- function(class, detail = "") list(class = class, detail = detail)
normalize <- function(message) {
  m <- gsub("[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?", "N", message)
  m <- gsub("`[^`]*`", "`.`", m)
  substr(gsub("\\s+", " ", m), 1L, 70L)
}
# The messages of the compiled code's own checks, which the R checks should
# have caught first, grouped into one class each.
message_family <- function(message) {
  if (grepl("^cell [0-9]+ has", message)) return("compiled code's message on a 0-based cell (cell N has ...)")
  if (grepl("^[a-z_]+ has length [0-9]+, not", message)) return("compiled code's message on a field's length")
  normalize(message)
}
internal_patterns <- c("subscript out of bounds", "missing value where TRUE/FALSE needed", "invalid number of 'breaks'",
                       "cell [0-9]+ has", "unknown outcome kind", "'dims' cannot be", "non-numeric argument",
                       "argument of length 0", "argument is of length zero", "cannot allocate", "non-conformable",
                       "operator is invalid", "differing number of rows", "replacement has", "undefined columns",
                       "NAs are not allowed", "incorrect number of dimensions", "is missing, with no default",
                       "no applicable method", "invalid argument to unary", "need finite", "std::", "bad_alloc",
                       "negative length", "invalid 'times'", "too long a vector", "not compatible with",
                       "index out of bounds", "object of type", "dims \\[product", "is not TRUE", "invalid '",
                       "vector memory", "not a matrix", "attempt to", "'x' must be numeric", "recursive indexing",
                       "invalid subscript", "arguments imply", "duplicate 'row.names'", "is.na\\(\\) applied")
internal_error <- function(e) {
  call <- conditionCall(e)
  called <- if (is.call(call)) deparse(call[[1L]])[1L] else ""
  !is.null(call) && !called %in% c("abort", "stop") ||
    any(vapply(internal_patterns, grepl, logical(1), x = conditionMessage(e))) ||
    !nzchar(conditionMessage(e))
}
internal_warning <- function(w) {
  !is.null(conditionCall(w)) ||
    grepl("NAs introduced|integer overflow|coercion|longer object length|number of items", conditionMessage(w))
}

# Evaluates `expr`, collecting warnings and muffling the package's messages;
# returns list(value, error, warnings).
capture <- function(expr) {
  warnings <- list()
  value <- withCallingHandlers(tryCatch(expr, error = function(e) structure(list(e), class = "caught")),
                               warning = function(w) {
                                 warnings[[length(warnings) + 1L]] <<- w
                                 invokeRestart("muffleWarning")
                               },
                               message = function(m) invokeRestart("muffleMessage"))
  error <- if (inherits(value, "caught")) value[[1L]] else NULL
  list(value = if (is.null(error)) value else NULL, error = error, warnings = warnings)
}

in_unit <- function(p) is.numeric(p) && all(!is.na(p) & p >= 0 & p <= 1)
same_names <- function(a, b) identical(as.character(a), as.character(b))

# The invariants of each kind of result; returns a list of violations.
check_design <- function(x, fn) {
  out <- list()
  add <- function(what, detail = "") out[[length(out) + 1L]] <<- violation(paste(fn, what, sep = ": "), detail)
  if (!inherits(x, "vantril_design")) return(list(violation(paste(fn, "result is not a design"))))
  d <- dim(x$n)
  if (is.null(d) || !is.integer(x$n) || length(x$names) != length(d)) add("malformed design (n, names)")
  field <- if (identical(x$outcome, "binary")) "prob" else "mean"
  if (!identical(dim(x[[field]]), d)) add("cell array not of the grid's shape")
  used <- compared_cells(d, x$n)
  loc <- x[[field]][used]
  if (anyNA(loc) || any(!is.finite(loc))) add("missing or infinite value in a compared cell")
  if (field == "prob" && !in_unit(loc)) add("probability outside [0, 1]")
  least <- if (identical(x$outcome, "binary")) 1L else 2L
  if (anyNA(x$n[used]) || any(x$n[used] < least)) add("compared cell with too few patients")
  if (anyDuplicated(x$names)) add("duplicated factor names")
  if (identical(x$outcome, "normal") && (anyNA(x$sd[used]) || any(x$sd[used] <= 0))) add("sd not positive")
  out
}

check_trials <- function(x, nsim, fn = "simulate_trials") {
  out <- list()
  add <- function(what, detail = "") out[[length(out) + 1L]] <<- violation(paste(fn, what, sep = ": "), detail)
  if (!inherits(x, "vantril_trials")) return(list(violation(paste(fn, "result is not trials"))))
  names <- studied_names(x$design$n)
  s <- x$statistic
  if (!is.matrix(s) || !identical(dim(s), c(as.integer(nsim), length(names))) || !same_names(colnames(s), names)) {
    add("statistic matrix not nsim x combinations", paste(dim(s), collapse = " x "))
    return(out)
  }
  if (length(x$max) != nsim || length(x$ave) != nsim) add("MAX or AVE not one value per run")
  if (anyNA(s)) add("NaN in a min statistic")
  if (anyNA(x$max)) add("NaN in MAX")
  if (!isTRUE(all(x$max == apply(s, 1L, max)))) add("MAX is not the largest min statistic")
  ave <- rowMeans(s)
  if (!identical(is.nan(ave), is.nan(x$ave)) || !isTRUE(all.equal(ave[!is.nan(ave)], x$ave[!is.nan(ave)], tolerance = 1e-9))) {
    add("AVE is not the mean of the min statistics")
  }
  if (identical(x$design$outcome, "normal") && any(!is.finite(s))) add("infinite statistic in a normal design")
  out
}

expected_critical <- function(values, alpha) {
  k <- max(1, ceiling((1 - alpha) * (length(values) + 1) - 1e-9))
  if (k > length(values)) Inf else sort(values, na.last = FALSE)[k]
}

check_critical <- function(x, alpha, trials = NULL, fn = "critical_values") {
  if (!is.numeric(x) || length(x) != 2L || !same_names(names(x), c("max", "ave"))) {
    return(list(violation(paste(fn, "critical values not c(max = , ave = )"))))
  }
  out <- list()
  if (is.na(x[["max"]])) out <- c(out, list(violation(paste(fn, "NaN critical value of MAX"))))
  if (!is.null(trials)) {
    want <- c(max = expected_critical(trials$max, alpha), ave = expected_critical(trials$ave, alpha))
    if (!identical(unname(c(x)), unname(want))) {
      out <- c(out, list(violation(paste(fn, "critical value is not the k-th smallest null run"))))
    }
  }
  out
}

check_power <- function(x, args) {
  out <- list()
  add <- function(what, detail = "") out[[length(out) + 1L]] <<- violation(paste("trial_power", what, sep = ": "), detail)
  if (!inherits(x, "vantril_trial_power")) return(list(violation("trial_power: result is not power")))
  sizes <- if (is.null(args$n)) 1L else length(args$n)
  names <- studied_names(x$design$n)
  if (length(x$max) != sizes || length(x$ave) != sizes || length(x$n) != sizes) add("not one power per size")
  if (!is.matrix(x$combination) || !identical(dim(x$combination), c(sizes, length(names))) ||
      !same_names(colnames(x$combination), names)) {
    add("combination power not sizes x combinations")
    return(out)
  }
  if (!in_unit(c(x$max, x$ave, x$combination))) add("power outside [0, 1]")
  se <- c(x$se_max, x$se_ave, x$se_combination)
  if (!in_unit(se)) add("standard error missing or outside [0, 1]")
  if (!is.matrix(x$critical) || !identical(dim(x$critical), c(sizes, 2L)) ||
      !same_names(colnames(x$critical), c("max", "ave"))) add("critical not sizes x (max, ave)")
  else if (anyNA(x$critical[, "max"])) add("NaN critical value of MAX")
  if (in_unit(c(x$max, x$combination)) && any(sweep(x$combination, 1L, x$max) > 1e-12)) {
    add("a combination found more often than the MAX test rejects")
  }
  out
}

check_sample_size <- function(x, args) {
  out <- list()
  add <- function(what, detail = "") out[[length(out) + 1L]] <<- violation(paste("trial_sample_size", what, sep = ": "), detail)
  if (!inherits(x, "vantril_sample_size")) return(list(violation("trial_sample_size: result is not a sample size")))
  curve <- x$curve
  if (!is.data.frame(curve) || !all(c("n", "max", "ave") %in% names(curve))) return(list(violation("trial_sample_size: malformed curve")))
  # a test the search does not need is computed at the size reported only
  reported <- if (is.na(x$n)) x$range[2L] else x$n
  if (!in_unit(c(curve$max[!is.na(curve$max)], curve$ave[!is.na(curve$ave)], x$power)) ||
      anyNA(curve[curve$n == reported, c("max", "ave")])) {
    add("power outside [0, 1] or not computed at the size reported")
  }
  if (anyNA(curve$n) || is.unsorted(curve$n, strictly = TRUE) || any(curve$n < x$range[1L] | curve$n > x$range[2L])) {
    add("sizes tried not increasing within range")
  }
  if (!identical(dim(x$sizes), dim(x$design$n))) add("sizes not of the design's shape")
  test <- if (is.character(x$column) && x$column %in% names(curve)) x$column else x$test
  if (!is.null(args$combination) && !identical(args$combination, "any") && !identical(test, args$combination)) {
    add("combination target not the column searched")
  }
  if (!in_unit(curve[[test]])) add("power of the target outside [0, 1]")
  if (!is.na(x$n)) {
    at <- curve[[test]][curve$n == x$n]
    below <- curve[[test]][curve$n == x$n - 1L]
    if (length(at) != 1L || is.na(at) || at < x$target) add("power at the answer below the target")
    if (x$n > x$range[1L] && (length(below) != 1L || isTRUE(below >= x$target))) add("answer minus one not tried or reaches the target")
    if (x$n < x$range[1L] || x$n > x$range[2L]) add("answer outside range")
  } else if (!isTRUE(curve[[test]][curve$n == x$range[2L]] < x$target)) {
    add("no answer although the end of range reaches the target")
  }
  out
}

check_test <- function(x, args, frame) {
  out <- list()
  add <- function(what, detail = "") out[[length(out) + 1L]] <<- violation(paste("test_trial", what, sep = ": "), detail)
  if (!inherits(x, "vantril_trial_test")) return(list(violation("test_trial: result is not an analysis")))
  d <- dim(x$observed$n)
  names <- studied_names(x$observed$n)
  if (!same_names(names(x$statistic), names) || length(x$p_adjusted) != length(names)) add("statistics not one per combination")
  nsim <- x$nsim
  p <- c(x$p_max, x$p_ave, x$p_adjusted)
  if (is.na(nsim)) {
    if (!is.numeric(p) || anyNA(p) || any(p <= 0 | p > 1)) add("least-favourable p-value outside (0, 1]")
  } else if (!is.numeric(p) || anyNA(p) || any(p <= 0 | p > 1)) {
    add("p-value outside (0, 1]")
  } else if (any(abs(p * (nsim + 1) - round(p * (nsim + 1))) > 1e-6)) add("p-value not (1 + k) / (nsim + 1)")
  if (anyNA(x$statistic)) add("NaN in a min statistic")
  if (!identical(x$max, max(x$statistic))) add("MAX is not the largest min statistic")
  ave <- mean(x$statistic)
  if (!identical(is.nan(ave), is.nan(x$ave)) || (!is.nan(ave) && !isTRUE(all.equal(ave, x$ave)))) add("AVE is not the mean")
  if (!identical(unname(x$superior), unname(x$p_adjusted <= x$alpha))) add("superior is not p_adjusted <= alpha")
  # one rule: a statistic at its critical value does not reject, and a
  # p-value is at most alpha exactly when the statistic is above it
  for (id in c("max", "ave")) {
    p_id <- x[[paste0("p_", id)]]
    if (is.numeric(p_id) && !is.na(p_id) && !identical(p_id <= x$alpha, unname(x[[id]] > x$critical[[id]] & !is.na(x[[id]])))) {
      add(sprintf("p-value of %s and its critical value decide differently", toupper(id)))
    }
  }
  top <- which.max(x$statistic)
  if (length(top) && !isTRUE(all.equal(x$p_adjusted[[top]], x$p_max))) add("adjusted p of the largest T is not p of MAX")
  if (!is.null(frame) && is.data.frame(frame)) {
    response <- if (is.character(args$response)) args$response else names(frame)[ncol(frame)]
    factors <- setdiff(names(frame), response)
    if (length(x$names) != length(names(frame)) - 1L || anyDuplicated(names(frame))) {
      add("factors in the result differ from the data's factor columns", paste(names(frame), collapse = ","))
    }
    if (length(factors) == length(d) && is.null(args$levels)) {
      # Rows with a missing level are left out of the analysis.
      kept <- stats::complete.cases(frame[factors])
      counts <- vapply(factors, function(f) length(unique(frame[[f]][kept])), integer(1))
      if (!identical(unname(counts), as.integer(d))) add("grid is not the distinct levels of each factor column")
    }
  }
  out
}

# null_level(): every level in [0, 1] (the simulated one where simulated),
# 0 at an infinite critical value, 1 at -Inf.
check_level <- function(x, args) {
  out <- list()
  add <- function(what) out[[length(out) + 1L]] <<- violation(paste("null_level", what, sep = ": "))
  if (!inherits(x, "vantril_null_level")) return(list(violation("null_level: result is not a level")))
  t <- x$table
  critical <- t$critical
  given <- !is.na(critical)
  if (!in_unit(c(t$finite[given], t$limit[given]))) add("level missing or outside [0, 1]")
  if (x$nsim > 0 && !in_unit(t$simulated[given & !is.na(t$simulated)])) add("simulated level outside [0, 1]")
  if (x$nsim > 0 && anyNA(t$simulated[is.infinite(critical)])) add("simulated level NA at an infinite critical value")
  infinite <- given & is.infinite(critical)
  want <- as.numeric(critical[infinite] < 0)
  if (!identical(t$finite[infinite], want) || !identical(t$limit[infinite], want)) add("level at an infinite critical value not 0 (Inf) or 1 (-Inf)")
  curve <- x$curve
  if (!in_unit(unlist(curve[setdiff(names(curve), "critical")]))) add("level curve outside [0, 1]")
  out
}

# An analysis's confint() at another level against a re-analysis at that
# alpha, the columns and ranges of tidy(pairs = TRUE) and glance().
check_analysis_methods <- function(x, case) {
  out <- list()
  add <- function(what) out[[length(out) + 1L]] <<- violation(paste("test_trial", what, sep = ": "))
  if (!inherits(x, "vantril_trial_test")) return(out)
  level <- case$expect$level
  if (!is.null(level) && abs(1 - level - x$alpha) > 1e-9) {
    bounds <- capture(stats::confint(x, level = level, bounds = "single-step"))
    args <- lapply(case$args, function(a) if (is.call(a)) eval(a) else a)
    args$alpha <- 1 - level
    set.seed(case$seed)
    again <- capture(do.call(test_trial, args, quote = TRUE))
    if (!is.null(bounds$error) && internal_error(bounds$error)) add("confint() at another level failed")
    if (is.null(bounds$error) && is.null(again$error)) {
      same <- isTRUE(all.equal(bounds$value$critical, again$value$critical[["max"]], tolerance = 1e-9)) ||
        identical(bounds$value$critical, again$value$critical[["max"]])
      if (!same) add("confint() at another level disagrees with a re-analysis at that alpha")
      if (anyNA(bounds$value$combinations$lower)) add("confint() bound NA or NaN")
    }
  }
  pairs <- capture(vantril::tidy(x, pairs = TRUE))$value
  columns <- c("term", "code", "component", "estimate", "std.error", "statistic", "conf.low",
               "conf.low.unadjusted", "conf.high")
  if (!is.data.frame(pairs) || !identical(names(pairs), columns)) {
    add("tidy(pairs = TRUE) columns")
  } else {
    if (nrow(pairs) != length(unlist(x$grid$components))) add("tidy(pairs = TRUE) not one row per pair")
    if (anyNA(pairs$conf.low) || any(pairs$std.error < 0, na.rm = TRUE)) add("tidy(pairs = TRUE) bound NA or negative se")
    finite <- is.finite(pairs$conf.low) & is.finite(pairs$estimate)
    # at a critical value of at least 0 no bound lies above its estimate
    if (isTRUE(x$critical[["max"]] >= 0) &&
        any(pairs$conf.low[finite] > pairs$estimate[finite] + 1e-9 * pmax(1, abs(pairs$estimate[finite])))) {
      add("tidy(pairs = TRUE) bound above the estimate")
    }
  }
  combos <- capture(vantril::tidy(x))$value
  if (is.data.frame(combos) && !all(combos$p.value > 0 & combos$p.value <= 1)) add("tidy() p.value outside (0, 1]")
  g <- capture(vantril::glance(x))$value
  if (!is.data.frame(g) || nrow(g) != 1L) {
    add("glance() not one row")
  } else {
    if (!all(paste0(rep(c("max", "ave"), each = 3L), c(".statistic", ".critical", ".p.value")) %in% names(g))) add("glance() columns")
    if (!in_unit(c(g$max.p.value, g$ave.p.value)) || any(c(g$max.p.value, g$ave.p.value) == 0)) add("glance() p-value outside (0, 1]")
  }
  out
}

# The methods of a result: each must run without error or warning, and the
# tables must keep their own columns apart from the factor names.
check_methods <- function(x, fn) {
  out <- list()
  methods <- list(print = function() utils::capture.output(print(x)),
                  summary = function() utils::capture.output(print(summary(x))),
                  plot = function() { grDevices::pdf(NULL); on.exit(grDevices::dev.off()); plot(x) })
  methods$as.data.frame <- function() as.data.frame(x)
  if (inherits(x, c("vantril_trial_test", "vantril_trial_power", "vantril_sample_size"))) {
    methods$tidy <- function() vantril::tidy(x)
    methods$glance <- function() vantril::glance(x)
  }
  if (inherits(x, "vantril_sample_size")) {
    g <- capture(vantril::glance(x))$value
    if (is.data.frame(g) && nrow(g) != 1L) out <- c(out, list(violation("trial_sample_size: glance() not one row")))
  }
  if (inherits(x, "vantril_trial_test")) {
    methods$confint <- function() utils::capture.output(print(stats::confint(x)))
    methods$margins_plot <- function() { grDevices::pdf(NULL); on.exit(grDevices::dev.off()); plot(x, type = "margins") }
  }
  if (inherits(x, "vantril_design")) methods <- methods["print"]
  if (inherits(x, "vantril_critical_values")) methods <- methods[c("print", "as.data.frame")]
  for (m in names(methods)) {
    r <- capture(methods[[m]]())
    if (!is.null(r$error)) {
      out <- c(out, list(violation(sprintf("%s: %s() failed: %s", fn, m, normalize(conditionMessage(r$error))))))
    }
    for (w in r$warnings) {
      out <- c(out, list(violation(sprintf("%s: %s() warned: %s", fn, m, normalize(conditionMessage(w))))))
    }
  }
  if (inherits(x, "vantril_trials")) {
    df <- capture(as.data.frame(x))$value
    if (is.data.frame(df) && (nrow(df) != x$nsim || !identical(df$max, x$max))) {
      out <- c(out, list(violation("simulate_trials: as.data.frame() is not one row per run")))
    }
  }
  if (inherits(x, "vantril_trial_test")) {
    df <- capture(as.data.frame(x))$value
    if (is.data.frame(df)) {
      if (anyDuplicated(names(df))) out <- c(out, list(violation("test_trial: as.data.frame() has duplicated columns")))
      levels <- do.call(rbind, strsplit(studied_names(x$observed$n), ":"))
      for (f in seq_along(x$names)) {
        if (!isTRUE(all(as.character(df[[paste0("level_", x$names[f])]]) == levels[, f]))) {
          out <- c(out, list(violation("test_trial: as.data.frame() factor column overwritten")))
          break
        }
      }
    }
    # a single-step bound is above 0 exactly when T is above the MAX
    # critical value; a step-down analysis's compatible one is at or above
    # 0 exactly when the combination is declared superior
    compatible <- capture(stats::confint(x))$value
    if (identical(x$adjust, "step-down") && inherits(compatible, "vantril_margins") &&
        !identical(compatible$combinations$lower >= 0 & !is.na(compatible$combinations$lower), unname(x$superior))) {
      out <- c(out, list(violation("test_trial: a compatible bound disagrees with the decision")))
    }
    bounds <- capture(stats::confint(x, bounds = "single-step"))$value
    if (inherits(bounds, "vantril_margins") &&
        !identical(bounds$combinations$bound_above_0, unname(x$statistic > x$critical[["max"]] & !is.na(x$statistic)))) {
      out <- c(out, list(violation("test_trial: a margin's bound disagrees with T > the MAX critical value")))
    }
    s <- capture(summary(x))$value
    if (!is.null(s$cells) && anyDuplicated(names(s$cells))) {
      out <- c(out, list(violation("test_trial: summary() cells have duplicated columns")))
    }
  }
  if (inherits(x, "vantril_trial_power")) {
    df <- capture(as.data.frame(x))$value
    if (is.data.frame(df) && anyDuplicated(names(df))) out <- c(out, list(violation("trial_power: as.data.frame() has duplicated columns")))
  }
  out
}

# Results of the scaled call that differ from the unscaled one.
compare_scaled <- function(a, b, fn, k) {
  scale <- if (abs(k) > 150) "10^+-160..300" else if (abs(k) >= 100) "10^+-100..150" else if (abs(k) >= 50) "10^+-50" else
    "10^+-6..12"
  values <- function(x) switch(fn, simulate_trials = c(x$statistic, x$max, x$ave),
                               test_trial = c(x$statistic, x$max, x$ave), trial_power = numeric(0))
  u <- as.numeric(values(a))
  w <- as.numeric(values(b))
  if (length(u) != length(w)) return(list(violation(sprintf("%s: not scale invariant (result shape)", fn))))
  if (!identical(is.finite(u), is.finite(w)) || !identical(u[is.infinite(u)], w[is.infinite(w)])) {
    return(list(violation(sprintf("%s: not scale invariant (a statistic finite at one scale, infinite or NaN at the other)", fn))))
  }
  finite <- is.finite(u)
  off <- abs(u - w)[finite] > 1e-6 * pmax(1, abs(u[finite]))
  if (any(off)) {
    # A statistic of millions comes from a variance that should be 0 but
    # holds rounding noise (a cell whose values are all equal).
    huge <- all(abs(u[finite][off]) > 1e6)
    return(list(violation(sprintf("%s: not scale invariant (statistics differ, %s)", fn,
                                  if (huge) "huge statistics from a rounding-noise variance" else scale))))
  }
  # p-values in units of one run (computed ones, nsim NA, to 1e-6)
  p <- function(x) switch(fn, test_trial = c(x$p_max, x$p_ave, x$p_adjusted) * if (is.na(x$nsim)) 1.5e6 else x$nsim + 1,
                          trial_power = c(x$max, x$ave, x$combination) * x$nsim, numeric(0))
  if (any(abs(p(a) - p(b)) > 1.5)) {
    return(list(violation(sprintf("%s: not scale invariant (%s differ, %s)", fn,
                                  if (fn == "test_trial") "p-values" else "power", scale))))
  }
  list()
}

# Runs a case: evaluates the quoted arguments, calls the function, checks
# the result and its methods. Returns the violations and whether it returned.
run_case <- function(case) {
  args <- NULL
  set.seed(case$seed)
  took <- system.time(r <- capture({
    args <- lapply(case$args, function(a) if (is.call(a)) eval(a) else a)
    set.seed(case$seed)
    do.call(case$fn, args, quote = TRUE)
  }))[["elapsed"]]
  v <- list()
  if (took > slow_seconds) v <- c(v, list(violation(sprintf("%s: call past %g s", case$fn, slow_seconds))))
  for (w in r$warnings) {
    if (internal_warning(w)) v <- c(v, list(violation(paste(case$fn, "warning from R internals:", normalize(conditionMessage(w))))))
  }
  # a studied combination with a component not studied: refused, naming
  # both cells
  if (isTRUE(case$expect$cell_error) && (is.null(r$error) || length(r$error$cell) != 2L)) {
    v <- c(v, list(violation(paste(case$fn, if (is.null(r$error)) "a studied combination without its component accepted" else
      "the error of a combination without its component does not name both cells"))))
  }
  if (!is.null(r$error)) {
    if (internal_error(r$error)) {
      v <- c(v, list(violation(paste(case$fn, "internal error:", message_family(conditionMessage(r$error))))))
    }
    return(list(violations = v, returned = FALSE))
  }
  x <- r$value
  # A design edited into an invalid one must be refused; what follows from
  # accepting it is not checked further.
  if (isTRUE(case$expect$invalid)) {
    return(list(violations = c(v, list(violation(paste(case$fn, "invalid hand-edited design accepted")))), returned = TRUE))
  }
  alpha <- if (is.numeric(args$alpha)) args$alpha else 0.05
  v <- c(v, switch(case$fn,
    binary_design = , continuous_design = , null_design = check_design(x, case$fn),
    simulate_trials = check_trials(x, args$nsim),
    critical_values = check_critical(x, alpha, if (inherits(args$x, "vantril_trials")) args$x),
    trial_power = check_power(x, args),
    trial_sample_size = check_sample_size(x, args),
    null_level = check_level(x, args),
    test_trial = c(check_test(x, args, case$expect$frame), check_analysis_methods(x, case))))
  if (isTRUE(case$expect$other_grid) && inherits(args$critical, "vantril_trials")) {
    v <- c(v, list(violation("trial_power: critical runs of another grid accepted")))
  }
  if (inherits(x, "vantril_trials")) {
    crit <- capture(critical_values(x, alpha))
    if (is.null(crit$error)) v <- c(v, check_critical(crit$value, alpha, x))
  }
  if (!is.numeric(x) || !is.null(attr(x, "class"))) v <- c(v, check_methods(x, case$fn))
  if (!is.null(case$scaled)) {
    s <- capture({
      scaled_args <- lapply(case$scaled, function(a) if (is.call(a)) eval(a) else a)
      set.seed(case$seed)
      do.call(case$fn, scaled_args, quote = TRUE)
    })
    if (!is.null(s$error) && internal_error(s$error)) {
      v <- c(v, list(violation(paste(case$fn, "internal error:", message_family(conditionMessage(s$error))))))
    } else if (is.null(s$error) && isTRUE(case$power_of_two)) {
      if (!identical(c(x), c(s$value))) {
        v <- c(v, list(violation(sprintf("%s: resampled values differ at another power-of-two scale", case$fn))))
      }
    } else if (is.null(s$error)) {
      v <- c(v, compare_scaled(x, s$value, case$fn, case$scale))
    }
    for (w in s$warnings) {
      if (internal_warning(w)) v <- c(v, list(violation(paste(case$fn, "warning from R internals:", normalize(conditionMessage(w))))))
    }
  }
  list(violations = v, returned = TRUE)
}

# ----------------------------------------------------------- the child ---

# Runs calls from..end of a batch: the number of each call goes to the
# progress file before the call, "bad<TAB>i<TAB>class<TAB>detail" after a call
# with violations, "time<TAB>i<TAB>function<TAB>seconds" after every call
# (the call with its checks and methods), and "done <calls that returned a
# result>" at the end.
run_call <- function(cases, i) {
  took <- system.time(r <- tryCatch(run_case(cases[[i]]), error = function(e) {
    list(violations = list(violation(paste("checker failed:", normalize(conditionMessage(e))))), returned = FALSE)
  }))[["elapsed"]]
  list(returned = r$returned, bad = c(vapply(unique(lapply(r$violations, `[[`, "class")),
                                             function(v) paste("bad", i, v, sep = "\t"), ""),
                                      sprintf("time\t%d\t%s\t%.3f", i, cases[[i]]$fn, took)))
}
run_batch <- function(cases, from, progress) {
  run_children_batch(length(cases), from, progress, settings$memory, function(i) run_call(cases, i))
}

# ---------------------------------------------------------- the parent ---

deparse_all <- function(x) {
  paste(deparse(x, control = c("keepNA", "keepInteger", "niceNames", "showAttributes", "digits17"),
                width.cutoff = 100L), collapse = "\n")
}
reproducer <- function(case, what) {
  call_lines <- function(args, target) {
    c(sprintf("args <- %s", deparse_all(args)), "args <- lapply(args, function(a) if (is.call(a)) eval(a) else a)",
      sprintf("set.seed(%d)", case$seed), sprintf("%s <- do.call(%s, args, quote = TRUE)", target, deparse(case$fn)))
  }
  lines <- c(sprintf("# %s", what), "library(vantril)", call_lines(case$args, "x"))
  if (!is.null(case$scaled)) {
    lines <- c(lines, sprintf("# the same call with every value multiplied by %s^%d:",
                              if (isTRUE(case$power_of_two)) "2" else "10", case$scale),
               call_lines(case$scaled, "y"), "str(x[c(\"max\", \"ave\")]); str(y[c(\"max\", \"ave\")])")
  } else {
    lines <- c(lines, "print(x)", "if (is.list(x)) print(summary(x))",
               "if (inherits(x, c(\"vantril_trial_power\", \"vantril_sample_size\", \"vantril_trial_test\"))) print(as.data.frame(x))",
               "if (is.list(x)) { pdf(NULL); plot(x); dev.off() }")
  }
  c(lines, "")
}

batch_cases <- function(k) batch_of(k, settings, random_case)
unlink(settings$out, recursive = TRUE)
dir.create(settings$out, showWarnings = FALSE, recursive = TRUE)
counts <- integer(0)
shortest <- list()
failing_calls <- integer(0)
known_calls <- integer(0)
record <- function(k, i, class) {
  index <- (k - 1L) * settings$batch + i
  counts[class] <<- if (is.na(counts[class])) 1L else counts[class] + 1L
  if (class %in% names(known) && !settings$strict) known_calls <<- union(known_calls, index) else
    failing_calls <<- union(failing_calls, index)
  case <- batch_cases(k)[[i]]
  text <- reproducer(case, sprintf("call %d: %s", index, class))
  size <- sum(nchar(text))
  allowed <- class %in% names(known) && !settings$strict
  if (allowed && mode == "short") {
    if (is.null(shortest[[class]])) shortest[[class]] <<- list(size = Inf, file = "-")
    return(invisible())
  }
  if (counts[class] <= 5L || size < shortest[[class]]$size) {
    file <- file.path(settings$out, sprintf("call-%06d.R", index))
    writeLines(text, file)
    if (is.null(shortest[[class]]) || size < shortest[[class]]$size) shortest[[class]] <<- list(size = size, file = file)
  }
  if (!class %in% names(known) || settings$strict) message(sprintf("call %d (%s): %s", index, case$fn, class))
}

record_bad <- function(k, lines) for (b in strsplit(lines, "\t")) record(k, as.integer(b[2L]), b[3L])
record_lost <- function(k, at, hung) {
  record(k, at, sprintf("%s: %s", batch_cases(k)[[at]]$fn, if (hung) "hang" else "crash"))
}
# Where the time goes: seconds per function (calls, total, the slowest call).
seconds <- list()
record_times <- function(k, lines) {
  for (t in strsplit(lines, "\t")) {
    seconds[[t[3L]]] <<- c(seconds[[t[3L]]], stats::setNames(as.numeric(t[4L]), (k - 1L) * settings$batch + as.integer(t[2L])))
  }
}
started <- Sys.time()
returned <- fuzz_run(settings, "vantril-fuzz-trial", batch_cases, run_batch, record_bad, record_lost, record_times)

elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
if (length(counts)) {
  classes <- names(counts)[order(names(counts))]
  table <- sprintf("%6d  %s%s  %s", counts[classes], classes,
                   ifelse(classes %in% names(known) & !settings$strict, " [known]", ""),
                   vapply(classes, function(cl) basename(shortest[[cl]]$file), ""))
  if (length(list.files(settings$out))) writeLines(table, file.path(settings$out, "classes.txt")) else
    unlink(settings$out, recursive = TRUE)
  cat("violations by class (calls, class, shortest reproducer):\n", paste0(table, "\n"), sep = "")
} else {
  unlink(settings$out, recursive = TRUE)
}
if (length(seconds)) {
  total <- vapply(seconds, sum, numeric(1))
  cat("seconds by function (calls, total, slowest call):\n",
      sprintf("%6d %8.1f %7.1f  %s\n", lengths(seconds), total, vapply(seconds, max, numeric(1)), names(seconds))[order(-total)],
      sep = "")
  slowest <- sort(unlist(unname(lapply(names(seconds), function(f) stats::setNames(seconds[[f]], paste(f, names(seconds[[f]])))))),
                  decreasing = TRUE)[seq_len(min(10L, settings$calls))]
  cat("slowest calls:", paste(sprintf("%s (%.1f s)", names(slowest), slowest), collapse = ", "), "\n")
}
cat(sprintf("fuzz-trial (%s): %d calls on %s cores in %.0f seconds, seed %d; %d returned a result, the others an R error; %d violation classes%s%s\n",
            mode, settings$calls, cores_text(settings), elapsed, settings$seed, returned, length(counts),
            if (length(known_calls) && !settings$strict) sprintf(", %d calls only in known classes (allowed)", length(setdiff(known_calls, failing_calls))) else "",
            if (dir.exists(settings$out)) paste0("; reproducers in ", settings$out) else ""))
failed <- length(failing_calls)
cat(sprintf("%d passed, %d failed\n", settings$calls - failed, failed))
quit(status = if (failed > 0) 1 else 0)
