#' Null rejection proportions of the maximum test and the AVE test
#'
#' Simulates the maximum test or the AVE test of a two- or three-factor
#' design with both samples of each comparison drawn under one null level
#' (see How the samples are drawn), and reports how often it rejects. The
#' proportion is therefore a type I error at the design's response levels or
#' observed spread, not the power of the test: it does not grow with the
#' combinations' effects or with the sample size as power would. To plan a
#' trial by its power and sample size, use the trial functions
#' [simulate_trials()], [critical_values()], [trial_power()],
#' [trial_sample_size()] and [test_trial()]. Each proportion comes with its
#' Monte Carlo standard error and a 95% interval.
#'
#' @section The maximum test:
#' In every run each combination is compared with its best component, the
#' component cell with the highest response probability (binary outcomes) or
#' the highest observed mean (continuous outcomes), and the run's largest
#' statistic is compared with the critical value of every combination. The
#' count of a combination is the number of runs in which that largest
#' statistic reaches its critical value. With one critical value for all
#' combinations, as [critical_value()] gives it, all counts are equal and are
#' the number of runs in which the maximum test rejects.
#'
#' @section The AVE test:
#' In every run the statistics of all combinations against their best
#' component are averaged, and the mean is divided by its standard error; a
#' run counts when this AVE statistic reaches `critical`. The standard error
#' needs at least two combinations: a design with a single one (such as a
#' 2 x 2 x 2 design) has no AVE statistic, and its test never rejects.
#'
#' @section How the samples are drawn:
#' Binary outcomes: in the maximum test, and in the AVE test of three
#' factors, both samples of a comparison are drawn as Bernoulli samples with
#' the mean of the two cells' response probabilities; in the AVE test of two
#' factors both are drawn with the component's own probability.
#' Continuous outcomes: every cell's observed values are centred at their own
#' mean and resampled with replacement, so the proportion is that of the
#' null hypothesis with the observed spread and shape of every cell.
#'
#' @section Number of runs:
#' With `precision = NULL` exactly `nsim` runs are made. With a precision,
#' the proportion observed after run 900 decides whether more runs are
#' needed so that its standard error reaches `precision`; the number of runs
#' is then raised once, to the runs needed plus 100, and never lowered. The
#' number of runs made is reported as `nsim`. For the maximum test the
#' combination whose count after 900 runs is nearest to 450 decides.
#'
#' @section Reproducibility:
#' With `generator = "C"` (the default) the draws come from the C library's
#' generator, exactly as in the established simulations: use it to reproduce
#' their results. `rejection_ave_binary()` and `rejection_ave_continuous()` then seed
#' that generator from R's random stream: call [set.seed()] first and the
#' result can be reproduced. `rejection_max_binary()` and `rejection_max_continuous()`
#' seed it from the clock, in whole seconds: `set.seed()` has no influence on
#' them and their results cannot be reproduced later; calls with the same
#' arguments that start within the same second give identical results.
#'
#' With `generator = "R"` the draws come from R's generator, under the kinds
#' that [RNGkind()] sets: all four functions are reproducible with
#' [set.seed()], continue R's random stream, and record R's state before each
#' design's simulation in `$seed`. Use it for reproducible numbers and for
#' calibrated ones: the C library's generator has a lagged structure that
#' shifts the tails of the simulated statistics measurably at large numbers
#' of runs.
#'
#' @param prob Response probabilities: a matrix with rows for the levels 0..a
#'   of the first factor and columns for the levels 0..b of the second, or an
#'   array of dimension (a+1, b+1, c+1) for three factors.
#' @param n Sample sizes (patients per cell): an array with the dimensions of
#'   `prob`, or a number that every cell gets. A vector of numbers, or a list
#'   of arrays and numbers, gives one design per element, simulated one after
#'   another, and the result has one row per design.
#' @param data Observed values of a continuous outcome: a data frame with one
#'   row per observation, one column per factor giving its level (whole
#'   numbers 0, 1, ..., or a factor whose first level is level 0, or labels
#'   put in order by `levels`) and the observed value in the column named by
#'   `response`; or a matrix or array whose elements are the numeric vectors
#'   of the cells. Every cell needs at least two observations.
#' @param critical Maximum test: the critical value, a single number for all
#'   combinations, an array with one value per combination (dimensions a x b
#'   or a x b x c), or a null distribution from [simulate_null_binary()] or
#'   [simulate_null_continuous()] whose critical value at level `alpha` is
#'   used. For several designs, one of these for all of them or a list with
#'   exactly one per design. AVE test: a single number, or for several designs
#'   one number per design.
#' @param alpha Level at which the critical value is taken from a null
#'   distribution given as `critical`: one number strictly between 0 and 1,
#'   checked whatever `critical` is.
#' @param nsim Number of simulation runs (with `precision`, the least number).
#' @param precision `NULL` for exactly `nsim` runs, or the Monte Carlo
#'   standard error to aim at (see Number of runs); `nsim` must then be at
#'   least 900.
#' @param response Name of the column of `data` that holds the observed
#'   values; by default the last column.
#' @param levels For a data frame `data`, the order of the levels of some
#'   factor columns: a list named by those columns, each element giving the
#'   column's values from level 0 (the control) upward, for example
#'   `list(dose = c("placebo", "low", "high"))`. Without it a factor's levels
#'   are taken in the factor's order (that of an ordered factor, or the
#'   alphabetical one `factor()` gives); the printed result shows which label
#'   became which level.
#' @param generator The generator the draws come from: `"C"` (the default),
#'   the C library's, or `"R"`, R's (see Reproducibility).
#'
#' @return An object of class `"vantril_rejection"`: a list with
#'   \item{table}{a data frame with one row per design (AVE test) or per
#'     design and combination (maximum test): the sample size `n` (patients
#'     per cell when all cells have the same size, otherwise the total), the
#'     levels of the combination, `critical`, `count`, `nsim`, `proportion`,
#'     its standard error `se` and the exact binomial 95% interval `lower`,
#'     `upper`;}
#'   \item{raw}{the lists returned by the simulation, one per design;}
#'   \item{test, design, sizes, prob, critical, precision, seed, call}{what
#'     was simulated: the test, the design, the sample-size arrays, the
#'     probabilities (binary outcomes), the critical values, the precision,
#'     the seeds given to the C library's generator (`NA` when seeded from the
#'     clock; with `generator = "R"` a list of the values of `.Random.seed`
#'     before each design's simulation) and the call;}
#'   \item{generator}{`"C"` or `"R"`.}
#'   It has methods for [print()], [format()], [summary()], [plot()] (the
#'   proportions against the sample size) and [as.data.frame()].
#'
#' @seealso [simulate_null_binary()], [critical_value()]
#' @examples
#' set.seed(4)
#' null <- simulate_null_binary(design3x3$prob, design3x3$n, nsim = 1000)
#' # the type I error of the maximum test with that critical value
#' rej <- rejection_max_binary(design3x3$prob, design3x3$n, critical = null,
#'                             nsim = 500)
#' rej
#'
#' # the AVE test's rejection proportion at several numbers of patients per cell
#' curve <- rejection_ave_binary(design3x3$prob, n = c(10, 20, 40),
#'                               critical = 1.645, nsim = 300)
#' summary(curve)
#' plot(curve)
#'
#' rejection_max_continuous(scores3x3, critical = 2.5, nsim = 300)
#' rejection_ave_continuous(scores3x3, critical = 1.645, nsim = 300)
#'
#' # R's generator: reproducible with set.seed()
#' set.seed(6)
#' rejection_max_continuous(scores3x3, critical = 2.5, nsim = 300, generator = "R")
#' @name rejection
NULL

#' @rdname rejection
#' @export
rejection_max_binary <- function(prob, n, critical, nsim = 10000, precision = NULL, alpha = 0.05,
                                 generator = c("C", "R")) {
  generator <- check_generator(generator)
  design <- design_info("binary", check_design_shape(prob, "prob"), factor_names(prob))
  prob <- check_prob(prob, design)
  sizes <- check_sizes(n, dim(prob))
  nsim <- check_nsim(nsim)
  precision_arg <- check_precision(precision, nsim)
  alpha <- check_alpha(alpha, single = TRUE)
  warn_no_spread(lapply(sizes, `<`, 2L), TRUE, few_patients, test_effect)
  critical <- max_critical_arrays(check_max_critical(critical, design, length(sizes)), design, alpha)
  runs <- lapply(seq_along(sizes), function(i) {
    run_max("binary", prob, sizes[[i]], critical[[i]], nsim, precision_arg, generator)
  })
  new_rejection("max", design, sizes, runs, critical, prob, precision, nsim, match.call())
}

#' @rdname rejection
#' @export
rejection_max_continuous <- function(data, critical, nsim = 10000, precision = NULL, alpha = 0.05,
                                     response = NULL, levels = NULL, generator = c("C", "R")) {
  generator <- check_generator(generator)
  obs <- check_data(data, response, levels)
  nsim <- check_nsim(nsim)
  precision_arg <- check_precision(precision, nsim)
  alpha <- check_alpha(alpha, single = TRUE)
  sizes <- cell_sizes(obs$cells)
  warn_no_spread(list(no_spread(obs$cells)), TRUE, all_equal, test_effect)
  design <- design_info("continuous", dim(sizes), obs$names, obs$labels)
  critical <- max_critical_arrays(check_max_critical(critical, design, 1L), design, alpha)
  run <- run_max("continuous", data_vector(obs$cells), sizes, critical[[1L]], nsim, precision_arg, generator)
  new_rejection("max", design, list(sizes), list(run), critical, NULL, precision, nsim, match.call())
}

#' @rdname rejection
#' @export
rejection_ave_binary <- function(prob, n, critical, nsim = 10000, precision = NULL,
                                 generator = c("C", "R")) {
  generator <- check_generator(generator)
  design <- design_info("binary", check_design_shape(prob, "prob"), factor_names(prob))
  prob <- check_prob(prob, design)
  sizes <- check_sizes(n, dim(prob))
  nsim <- check_nsim(nsim)
  precision_arg <- check_precision(precision, nsim)
  warn_no_spread(lapply(sizes, `<`, 2L), TRUE, few_patients, test_effect)
  critical <- check_ave_critical(critical, length(sizes))
  warn_single_combination(design)
  runs <- lapply(seq_along(sizes), function(i) {
    run_ave("binary", prob, sizes[[i]], critical[[i]], nsim, precision_arg, generator)
  })
  new_rejection("ave", design, sizes, runs, as.list(critical), prob, precision, nsim, match.call())
}

#' @rdname rejection
#' @export
rejection_ave_continuous <- function(data, critical, nsim = 10000, precision = NULL, response = NULL,
                                     levels = NULL, generator = c("C", "R")) {
  generator <- check_generator(generator)
  obs <- check_data(data, response, levels)
  nsim <- check_nsim(nsim)
  precision_arg <- check_precision(precision, nsim)
  critical <- check_ave_critical(critical, 1L)
  sizes <- cell_sizes(obs$cells)
  warn_no_spread(list(no_spread(obs$cells)), TRUE, all_equal, test_effect)
  design <- design_info("continuous", dim(sizes), obs$names, obs$labels)
  warn_single_combination(design)
  run <- run_ave("continuous", data_vector(obs$cells), sizes, critical, nsim, precision_arg, generator)
  new_rejection("ave", design, list(sizes), list(run), as.list(critical), NULL, precision, nsim, match.call())
}

# The critical values of the maximum test per design as checked by
# check_max_critical(): an array of the combinations, or a null
# distribution's critical value at `alpha` in every combination.
max_critical_arrays <- function(critical, design, alpha) {
  lapply(critical, function(x) if (inherits(x, "vantril_null")) array(critical_value(x, alpha), design$levels) else x)
}

# The AVE statistic divides by the standard error of the combinations'
# statistics, which one combination alone does not have.
warn_single_combination <- function(design) {
  if (prod(design$levels) == 1L) {
    warn(paste("the design has a single combination, so the AVE statistic (the mean of the combinations'",
               "statistics over its standard error) is undefined and the test never rejects."))
  }
}

# ---------------------------------------------------------------------------
# The result object

# Exact (Clopper-Pearson) 95% interval of a binomial proportion.
binomial_interval <- function(count, nsim) {
  lower <- ifelse(count <= 0, 0, stats::qbeta(0.025, count, nsim - count + 1))
  upper <- ifelse(count >= nsim, 1, stats::qbeta(0.975, count + 1, nsim - count))
  list(lower = lower, upper = upper)
}

# The sample size shown for a design: patients per cell when all cells have
# the same size, otherwise the total.
size_label <- function(sizes) {
  per_cell <- all(vapply(sizes, function(s) length(unique(as.vector(s))) == 1L, logical(1)))
  value <- vapply(sizes, function(s) if (per_cell) as.double(s[1L]) else sum(as.double(s)), double(1))
  list(value = value, kind = if (per_cell) "patients per cell" else "patients in total")
}

new_rejection <- function(test, design, sizes, runs, critical, prob, precision, requested, call) {
  label <- size_label(sizes)
  rows <- lapply(seq_along(runs), function(i) {
    raw <- runs[[i]]$raw
    if (test == "max") {
      combos <- combination_frame(design)
      crit <- full_layout(critical[[i]])
    } else {
      combos <- NULL
      crit <- critical[[i]]
    }
    count <- as.double(raw$count)
    nsim <- as.double(raw$nsim)
    row <- data.frame(design = i, n = label$value[i], check.names = FALSE)
    row <- row[rep(1L, length(count)), , drop = FALSE]
    if (!is.null(combos)) row <- cbind(row, combos)
    ci <- binomial_interval(count, nsim)
    p <- count / nsim
    cbind(row, critical = crit, count = count, nsim = nsim, proportion = p,
          se = sqrt(p * (1 - p) / nsim), lower = ci$lower, upper = ci$upper)
  })
  table <- do.call(rbind, rows)
  rownames(table) <- NULL
  generator <- runs[[1L]]$generator
  seed <- if (generator == "R") lapply(runs, `[[`, "seed") else vapply(runs, function(r) as.double(r$seed), double(1))
  structure(list(table = table, raw = lapply(runs, `[[`, "raw"), test = test, design = design,
                 sizes = sizes, size_kind = label$kind, prob = prob, critical = critical,
                 precision = precision, requested = requested,
                 seed = seed, generator = generator, call = call),
            class = "vantril_rejection")
}

core_test_name <- function(test) if (test == "max") "Maximum test" else "AVE test"

rejection_header <- function(x) {
  runs <- if (is.null(x$precision)) sprintf("%d runs per design", x$requested) else
    sprintf("at least %d runs per design, more after run 900 to reach a standard error of %s",
            x$requested, format(x$precision))
  seeded <- if (identical(x$generator, "R")) "R's generator" else
    if (all(is.na(x$seed))) "C generator seeded from the clock" else "C generator seeded from R's random stream"
  c(sprintf("%s: %s", core_test_name(x$test), grid_title(x$design)), paste0(runs, "; ", seeded),
    labels_line(x$design))
}

# The rows shown by print() and plot(): for the maximum test, the
# combinations of a design share one row when they share their critical
# value (they are then compared with the same maximum and have one count).
shown_rows <- function(x) {
  t <- x$table
  if (x$test != "max") return(t)
  parts <- lapply(split(t, t$design), function(d) {
    if (length(unique(d$critical)) == 1L) {
      d <- d[1L, , drop = FALSE]
      d[x$design$names] <- NA
    }
    d
  })
  t <- do.call(rbind, parts)
  rownames(t) <- NULL
  t
}

#' @rdname rejection
#' @param x,object A result of one of the rejection functions.
#' @param digits Number of significant digits of the proportions.
#' @param ... Passed on to the methods; for `plot()`, graphical arguments.
#' @export
format.vantril_rejection <- function(x, digits = 3, ...) {
  t <- if (is.data.frame(x)) x else x$table
  sprintf("%s (SE %s, 95%% CI %s to %s)", formatC(t$proportion, digits = digits, format = "f"),
          formatC(t$se, digits = digits, format = "f"), formatC(t$lower, digits = digits, format = "f"),
          formatC(t$upper, digits = digits, format = "f"))
}

rejection_display <- function(t, names, digits) {
  shown <- data.frame(n = t$n, check.names = FALSE)
  level_cols <- intersect(names, names(t))
  if (all(is.na(t[level_cols]))) level_cols <- character(0)
  for (nm in level_cols) shown[[nm]] <- ifelse(is.na(t[[nm]]), "all", as.character(t[[nm]]))
  shown$critical <- signif(t$critical, 4)
  shown$nsim <- t$nsim
  shown$`rejection proportion` <- format.vantril_rejection(t, digits = digits)
  shown
}

#' @rdname rejection
#' @export
print.vantril_rejection <- function(x, digits = 3, ...) {
  writeLines(c(rejection_header(x), sprintf("n: %s", x$size_kind),
               utils::capture.output(print(rejection_display(shown_rows(x), x$design$names, digits),
                                           row.names = FALSE, right = FALSE))))
  invisible(x)
}

#' @rdname rejection
#' @export
summary.vantril_rejection <- function(object, ...) {
  t <- object$table
  by_design <- do.call(rbind, lapply(split(t, t$design), function(d) {
    data.frame(n = d$n[1L], nsim = d$nsim[1L], lowest = min(d$proportion), highest = max(d$proportion),
               largest_se = max(d$se))
  }))
  rownames(by_design) <- NULL
  new_summary_rejection(rejection_header(object), t, by_design, object$design$names, object$size_kind,
                        object$precision, object$test)
}

new_summary_rejection <- function(header, table, by_design, names, size_kind, precision, test) {
  structure(list(header = header, table = table, by_design = by_design, names = names, size_kind = size_kind,
                 precision = precision, test = test),
            class = "summary.vantril_rejection")
}

#' @export
format.summary.vantril_rejection <- function(x, digits = 3, ...) {
  precision_note <- if (!is.null(x$precision) && any(x$by_design$largest_se > x$precision * 1.05)) {
    c("", sprintf("Some standard errors lie above the requested precision %s: the number of runs is set",
                  format(x$precision)),
      "once, from the proportion after run 900.")
  }
  c(x$header, sprintf("n: %s", x$size_kind), "",
    if (x$test == "max") "Rejection proportion per combination (its critical value):",
    utils::capture.output(print(rejection_display(x$table, x$names, digits), row.names = FALSE, right = FALSE)),
    "", "Per design: runs made and the range of the proportions",
    utils::capture.output(print(signif(x$by_design, digits + 1L), row.names = FALSE)),
    precision_note)
}

#' @export
print.summary.vantril_rejection <- function(x, ...) print_lines(x, ...)

#' @rdname rejection
#' @param row.names,optional Ignored; for compatibility with the generic.
#' @export
as.data.frame.vantril_rejection <- function(x, row.names = NULL, optional = FALSE, ...) x$table

#' @rdname rejection
#' @param ci Draw the 95% intervals as bars.
#' @param ylim,xlab,ylab,main Graphical parameters with defaults that suit
#'   the proportions against the sample size.
#' @export
plot.vantril_rejection <- function(x, ci = TRUE, ylim = c(0, 1), xlab = NULL, ylab = "rejection proportion",
                               main = NULL, ...) {
  t <- shown_rows(x)
  if (is.null(xlab)) xlab <- paste("sample size:", x$size_kind)
  if (is.null(main)) {
    main <- sprintf("%s, %s design, %s outcome", core_test_name(x$test),
                    paste(x$design$levels + 1L, collapse = " x "), x$design$outcome)
  }
  level_cols <- intersect(x$design$names, names(t))
  key <- if (length(level_cols)) {
    do.call(paste, c(lapply(level_cols, function(nm) ifelse(is.na(t[[nm]]), "all", t[[nm]])), sep = ","))
  } else rep("all", nrow(t))
  groups <- split(seq_len(nrow(t)), factor(key, levels = unique(key)))
  graphics::plot(range(t$n), ylim, type = "n", xlab = xlab, ylab = ylab, main = main, ...)
  colours <- seq_along(groups)
  for (g in seq_along(groups)) {
    i <- groups[[g]][order(t$n[groups[[g]]])]
    graphics::lines(t$n[i], t$proportion[i], type = "b", pch = 19, col = colours[g])
    if (ci) {
      wide <- t$upper[i] > t$lower[i]
      if (any(wide)) {
        graphics::arrows(t$n[i][wide], t$lower[i][wide], t$n[i][wide], t$upper[i][wide], angle = 90,
                         code = 3, length = 0.04, col = colours[g])
      }
    }
  }
  if (length(groups) > 1L) {
    graphics::legend("bottomright", legend = paste0("(", names(groups), ")"), col = colours, lty = 1,
                     pch = 19, title = paste(level_cols, collapse = ","), bty = "n", cex = 0.8)
  }
  invisible(x)
}
