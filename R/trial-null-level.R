# The level of given critical values over the whole null: null_level() and
# the methods of its result.

#' The level of critical values over the whole null
#'
#' The null hypothesis of the MAX and AVE tests holds wherever no
#' combination beats the best of its components, whatever the components'
#' own rates or means. `null_level()` gives, for critical values of a
#' design, the largest probability over that whole null that each test
#' rejects, and shows how close it comes at the design's own sizes.
#'
#' At any point of the null, take for every combination its largest
#' component: that choice is a *binding pattern*, and it is realisable when
#' some ordering of the components gives it. The rejection probability is
#' largest, in the normal limit of the pairwise statistics (many patients
#' per cell), at a configuration where every combination equals its binding
#' component and its other components lie far below. There the min
#' statistics are correlated normals whose law depends only on the pattern,
#' the numbers of patients and the variances, and the rejection probability
#' is computed exactly, without simulation, for every realisable pattern of
#' a two-factor design with up to 4 non-zero levels per factor or a
#' three-factor design with up to 2 (and larger ones whose patterns are few
#' enough); beyond, it is bounded from above (MAX: combinations taken as
#' independent; AVE: every pair of combinations that share a component
#' taken as correlated), and the result says so.
#'
#' Finite samples are only nearly normal, so `nsim` trials are simulated at
#' a finite configuration of the worst pattern of each test: every
#' combination at its binding component's rate or mean, the components
#' ordered as the pattern needs, spaced by ten standard errors of a
#' difference for continuous designs, and for binary ones the binding
#' components spread over 0.2 to 0.8 with the others at rate 0. Its
#' rejection rate shows how close the limit is at the design's sizes.
#'
#' @param design A design made by [binary_design()] or [continuous_design()];
#'   its numbers of patients (and for continuous designs its standard
#'   deviations or pilot values) are used, not its rates or means.
#' @param critical Critical values: a `"vantril_critical_values"` object of
#'   [critical_values()], the numbers `c(max = , ave = )`, or a
#'   `"vantril_trials"` null simulation of a design of the same grid (its
#'   critical values at `alpha`); by default the least-favourable ones at
#'   `alpha` that [critical_values()] gives (for a continuous design, those of
#'   its analysis, over the unknown variance ratios). Their level is that at
#'   the design's own variances.
#' @param alpha The nominal level, marked in the print and plot. Default: `r format(trial_alpha)`.
#' @param nsim The number of trials simulated at each worst configuration;
#'   0 simulates none. Default: `r format(trial_nsim)`.
#' @param x,object A `"vantril_null_level"` object.
#' @param digits Digits shown.
#' @param row.names,optional Unused, for the generic.
#' @param ... Passed to [graphics::plot()] by `plot()`; unused otherwise.
#' @return An object of class `"vantril_null_level"`: a list with `table`
#'   (one row per test: `critical`, `limit`, the largest rejection
#'   probability over the null in the normal limit, `simulated` and `se`,
#'   the rejection rate at the finite configuration and its Monte Carlo
#'   standard error, and `pattern`), `patterns` (per test the binding
#'   component of every combination, named as `"1:0"` and `"1:2"`),
#'   `configurations` (the simulated designs), `curve` (the largest
#'   rejection probability against the critical value, at these sizes and in
#'   the normal limit, with `max_bound` and `ave_bound` telling where the
#'   one at these sizes is an upper bound of a search that stopped early;
#'   `plot()` draws those stretches dotted), `all_patterns`
#'   (`FALSE` where the grid has too many binding patterns to search them
#'   all and the values are bounds), `alpha`,
#'   `nsim` and `grid`.
#' @examples
#' # the normal-limit values of a 2 x 2 with 60 patients in the combination
#' # and 20 in each component, Wald statistic, at the trial's own sizes
#' design <- binary_design(matrix(c(0.05, 0, 0.05, 0.05), 2), n = matrix(c(20, 20, 20, 60), 2),
#'                         statistic = "wald")
#' set.seed(1)
#' level <- null_level(design, critical = critical_values(design, null = "limit"), nsim = 2000)
#' level
#' summary(level)
#' plot(level)
#' @export
null_level <- function(design, critical = NULL, alpha = trial_alpha, nsim = trial_nsim) {
  design <- check_design(design)
  alpha <- check_alpha(alpha, single = TRUE)
  nsim <- if (identical(nsim, 0) || identical(nsim, 0L)) 0L else check_nsim(nsim)
  limit <- calibration(kind_of_null("limit"), design)
  runs <- if (nsim > 0L) nsim else finite_runs
  finite <- calibration(kind_of_null("least-favourable"), design, runs, variance = "known")
  ids <- stats::setNames(nm = trial_test_ids())
  critical <- given_critical(check_trial_critical(critical, design), alpha)
  if (is.null(critical)) critical <- lf_critical_values(calibration(kind_of_null("least-favourable"), design, runs), alpha)
  worst <- lapply(ids, function(id) level_at(limit, id, critical[[id]]))
  at_sizes <- lapply(ids, function(id) level_at(finite, id, critical[[id]]))
  configurations <- lapply(ids, function(id) worst_of(design, at_sizes[[id]]$pattern, worst[[id]]$pattern))
  simulated <- simulated_rates(configurations, critical, nsim, vapply(at_sizes, function(w) isTRUE(w$none), logical(1)))
  pattern <- lapply(ids, function(id) if (is.null(at_sizes[[id]]$pattern)) worst[[id]]$pattern else at_sizes[[id]]$pattern)
  table <- data.frame(test = vapply(ids, trial_test_label, ""), critical = unname(critical[ids]),
                      finite = vapply(at_sizes, `[[`, numeric(1), "level"),
                      finite_se = vapply(at_sizes, `[[`, numeric(1), "se"),
                      limit = vapply(worst, `[[`, numeric(1), "level"),
                      simulated = vapply(simulated, `[[`, numeric(1), "rate"),
                      se = vapply(simulated, `[[`, numeric(1), "se"),
                      pattern = vapply(pattern, pattern_text, ""),
                      pattern_from = ifelse(vapply(at_sizes, function(w) is.null(w$pattern), logical(1)), "limit",
                                            "sizes"), row.names = NULL)
  x <- new_null_level(table, pattern, configurations, level_curve(limit, finite, critical),
                      limit$all_patterns && finite$all_patterns, alpha, nsim, design$grid)
  x$unsettled <- any(vapply(at_sizes, function(w) isTRUE(w$bound), logical(1)))
  x$beyond_exact <- isTRUE(finite$beyond_exact)
  x
}

# The largest rejection probability over the null of `critical` (lf_worst()),
# kept in [0, 1] against rounding. No statistic is above Inf, and every
# finite one is above -Inf: at a point of the null where all cells share one
# rate or mean every statistic is finite (or 0), so the level there is 1.
# `none` tells that no trial at these sizes can reject.
level_at <- function(lf, id, critical) {
  if (!is.na(critical) && is.infinite(critical)) {
    return(list(level = as.numeric(critical < 0), se = 0, pattern = NULL, none = critical > 0))
  }
  worst <- lf_worst(lf, id, critical)
  worst$level <- min(1, max(0, worst$level))
  worst
}

new_null_level <- function(table, patterns, configurations, curve, all_patterns, alpha, nsim, grid) {
  structure(list(table = table, patterns = patterns, configurations = configurations, curve = curve, all_patterns = all_patterns,
                 alpha = alpha, nsim = nsim, grid = grid),
            class = "vantril_null_level")
}

pattern_text <- function(pattern) {
  if (is.null(pattern)) return(NA_character_)
  rate <- attr(pattern, "rate")
  at <- if (is.null(rate)) pattern else sprintf("%s (rate %s)", pattern, format(signif(rate, 3)))
  paste(names(pattern), "at", at, collapse = ", ")
}

# The configuration to simulate: that of the worst pattern at the design's
# sizes where it is known with its rates (binary: every combination and
# its binding component at the group's worst rate, every other component at
# 0, a point of the null), else the limit's worst pattern spread out.
worst_of <- function(design, finite, limit) {
  if (!is.null(attr(finite, "rate"))) return(rate_configuration(design, finite))
  pattern <- if (is.null(finite)) limit else finite
  if (is.null(pattern)) NULL else worst_configuration(design, pattern)
}

rate_configuration <- function(design, pattern) {
  grid <- design$grid
  rate <- attr(pattern, "rate")
  prob <- design$prob
  prob[grid$used] <- 0
  cells <- function(names) match(names, cell_name(grid, seq_along(grid$used)))
  prob[cells(pattern)] <- rate
  prob[cells(names(pattern))] <- rate
  design$prob <- prob
  design
}

# A design at the configuration of a binding pattern: every combination at
# its binding component's value, the components ordered by their height in
# the pattern's graph (edges from a binding component down to the other
# components of its combinations).
worst_configuration <- function(design, pattern) {
  grid <- design$grid
  components <- setdiff(which(grid$used), grid$combination)
  binding <- match(pattern[grid$combination_names], cell_name(grid, components))
  height <- component_heights(grid$components, components[binding], components)
  field <- location_field(design)
  value <- design[[field]]
  value[components] <- if (design$outcome == "binary") binary_levels(height) else height * continuous_gap(design)
  value[grid$combination] <- value[components[binding]]
  design[[field]] <- value
  design
}

# The longest path down from every component (0 for those that bind no
# combination).
component_heights <- function(of, binding, components) {
  below <- lapply(components, function(y) {
    unique(unlist(Map(function(comps, b) if (b == y) setdiff(comps, y), of, binding)))
  })
  height <- rep(NA_integer_, length(components))
  while (anyNA(height)) {
    for (k in which(is.na(height))) {
      h <- height[match(below[[k]], components)]
      if (!anyNA(h)) height[k] <- if (length(h)) max(h) + 1L else 0L
    }
  }
  height
}

binary_levels <- function(height) {
  top <- max(height)
  ifelse(height == 0L, 0, if (top == 1L) 0.5 else 0.2 + 0.6 * (height - 1L) / (top - 1L))
}

# Ten standard errors of the widest difference of two cells.
continuous_gap <- function(design) {
  used <- design$grid$used
  sd <- if (design$outcome == "normal") design$sd else array(vapply(design$pilot, resampled_sd, numeric(1)), dim(design$n))
  10 * sqrt(2) * max((sd / sqrt(design$n))[used])
}

# The rejection rate of every test at its worst configuration, tests with
# the same configuration sharing one simulation; 0 where no trial can reject
# (`none`), and 1 at a critical value of -Inf.
simulated_rates <- function(configurations, critical, nsim, none) {
  runs <- list()
  lapply(names(configurations), function(id) {
    if (nsim == 0L) return(list(rate = NA_real_, se = NA_real_))
    if (none[[id]]) return(list(rate = 0, se = 0))
    if (isTRUE(critical[[id]] == -Inf)) return(list(rate = 1, se = 0))
    if (is.null(configurations[[id]])) return(list(rate = NA_real_, se = NA_real_))
    key <- paste(format(configurations[[id]][[location_field(configurations[[id]])]], digits = 17), collapse = ",")
    if (is.null(runs[[key]])) runs[[key]] <<- simulate_trials(configurations[[id]], nsim)
    rate <- mean(rejects(runs[[key]][[id]], critical[[id]]))
    list(rate = rate, se = sqrt(rate * (1 - rate) / nsim))
  })
}

# The largest rejection probability of each test over the null against its
# critical value, at the design's sizes (`<id>`) and in the normal limit
# (`<id>_limit`), and where the one at the design's sizes is an upper bound
# from a search that stopped before it settled (`<id>_bound`).
# The curve reaches past every finite critical value up to curve_top, where
# the levels are far below any plotted.
level_curve <- function(limit, finite, critical) {
  top <- max(3.5, pmin(critical[is.finite(critical)], curve_top) + 0.5)
  out <- data.frame(critical = seq(0, top, length.out = 36L))
  for (id in trial_test_ids()) {
    levels <- curve_levels(finite, id, out$critical)
    out[[id]] <- vapply(levels, `[[`, numeric(1), "level")
    out[[paste0(id, "_bound")]] <- vapply(levels, function(l) isTRUE(l$bound), logical(1))
    out[[paste0(id, "_limit")]] <- vapply(out$critical, function(c) level_at(limit, id, c)$level, numeric(1))
  }
  out
}

curve_top <- 12

# The levels of level_at() at rising finite critical values, by the test's
# own walk of them where it has one.
curve_levels <- function(lf, id, critical) {
  walk <- lf$tests[[id]]$curve
  if (is.null(walk)) return(lapply(critical, function(c) level_at(lf, id, c)))
  lapply(walk(lf, critical), function(l) {
    l$level <- min(1, max(0, l$level))
    l
  })
}

level_heading <- function(x) {
  scope <- if (x$all_patterns) "over every realisable binding pattern" else
    "an upper bound: too many binding patterns to search them all"
  how <- if (identical(x$grid$outcome, "binary")) "exact" else "simulated, with its Monte Carlo standard error"
  c(sprintf("Level over the whole null, nominal level %s", format(x$alpha)),
    grid_title(x$grid),
    strwrap(sprintf("Largest rejection probability at the design's numbers of patients (%s) and in the normal limit (%s).",
                    how, scope), 80L),
    held_lines(x),
    if (isTRUE(x$unsettled)) {
      strwrap("The AVE level is an upper bound: the search over the groups' rates stopped before it settled.", 80L)
    },
    if (isTRUE(x$beyond_exact)) strwrap(beyond_exact_line, 80L))
}

# Whether each test holds its level at the design's sizes: held where the
# largest rejection probability is at most alpha; a simulated figure above
# alpha but within two Monte Carlo standard errors of it says by how many.
held_lines <- function(x) {
  t <- x$table
  held <- t$finite <= x$alpha + 1e-12
  near <- !held & t$finite_se > 0 & t$finite <= x$alpha + 2 * t$finite_se
  figure <- format_level(t$finite, 3L)
  above <- sprintf("largest %s, above %s by %.1f Monte Carlo standard errors (within Monte Carlo error).", figure,
                   format(x$alpha), (t$finite - x$alpha) / pmax(t$finite_se, 1e-300))
  sprintf("%s: %s", t$test, ifelse(held, sprintf("level held at these sizes (at most %s).", figure),
                                   ifelse(near, above, sprintf("level not guaranteed at these sizes: up to %s.", figure))))
}

format_level <- function(p, digits) formatC(p, digits = digits + 1L, format = "f")

level_table <- function(x, digits) {
  t <- x$table
  finite <- format_level(t$finite, digits)
  finite <- ifelse(t$finite_se > 0, sprintf("%s (%s)", finite, format_level(t$finite_se, digits)), finite)
  out <- data.frame(test = t$test, critical = vapply(t$critical, critical_text, "", digits = digits),
                    `largest (these sizes)` = finite, `largest (limit)` = format_level(t$limit, digits),
                    check.names = FALSE)
  if (x$nsim > 0L) {
    out[[sprintf("simulated (%d trials)", x$nsim)]] <- ifelse(is.na(t$simulated), "",
      sprintf("%.*f (%.*f)", digits + 1L, t$simulated, digits + 1L, t$se))
  }
  out
}

#' @rdname null_level
#' @export
format.vantril_null_level <- function(x, digits = 3, ...) {
  shown <- !is.na(x$table$pattern)
  c(level_heading(x), "", utils::capture.output(print(level_table(x, digits), row.names = FALSE, right = FALSE)),
    if (any(shown)) c("", "Worst binding pattern (combination at component), where the simulation runs:",
                      sprintf("  %s: %s", x$table$test[shown], x$table$pattern[shown]),
                      limit_pattern_note(x$table[shown, , drop = FALSE]), below_bound_note(x$table)))
}

# Tests whose simulated configuration rejects clearly less (by more than
# three standard errors) than the figure at the design's sizes: that figure
# is an upper bound this configuration does not reach.
below_bound_note <- function(t) {
  short <- !is.na(t$simulated) & t$se > 0 & t$simulated + 3 * t$se < t$finite & !t$pattern_from %in% "limit"
  if (!any(short)) return(NULL)
  strwrap(sprintf("%s: the figure at these sizes is an upper bound; the configuration simulated rejects %s.",
                  t$test[short], formatC(t$simulated[short], digits = 4L, format = "f")), 80L, indent = 2L, exdent = 2L)
}

# Tests whose figure at the design's sizes comes with no configuration that
# reaches it (a bound over every rate and pattern): their pattern is the
# normal limit's, and the simulation checks that configuration only.
limit_pattern_note <- function(t) {
  from_limit <- !is.null(t$pattern_from) & t$pattern_from %in% "limit"
  if (!any(from_limit)) return(NULL)
  c(sprintf("  %s: the worst pattern of the normal limit; the figure at these sizes bounds",
            paste(t$test[from_limit], collapse = ", ")),
    "  every rate and pattern, and no one configuration is known to reach it.")
}

#' @rdname null_level
#' @export
print.vantril_null_level <- function(x, ...) print_lines(x, ...)

#' @rdname null_level
#' @export
summary.vantril_null_level <- function(object, ...) {
  new_summary_null_level(object, lapply(object$configurations, configuration_cells))
}

new_summary_null_level <- function(level, cells) {
  structure(list(level = level, cells = cells), class = "summary.vantril_null_level")
}

# Per combination the configuration's rate or mean of it and of its
# components.
configuration_cells <- function(design) {
  if (is.null(design)) return(NULL)
  grid <- design$grid
  value <- design[[location_field(design)]]
  out <- data.frame(combination = grid$combination_names, value = value[grid$combination])
  for (f in seq_along(grid$names)) {
    out[[paste("without", grid$names[f])]] <- value[vapply(grid$components, `[`, numeric(1), f)]
  }
  out
}

#' @rdname null_level
#' @export
format.summary.vantril_null_level <- function(x, digits = 3, ...) {
  what <- if (identical(x$level$grid$outcome, "binary")) "rates" else "means"
  lines <- format(x$level, digits = digits)
  for (id in names(x$cells)) {
    if (is.null(x$cells[[id]])) next
    lines <- c(lines, "", sprintf("Simulated configuration of the %s pattern (%s of each combination and its components):",
                                  trial_test_label(id), what),
               utils::capture.output(print(x$cells[[id]], digits = digits, row.names = FALSE)))
  }
  lines
}

#' @rdname null_level
#' @export
print.summary.vantril_null_level <- function(x, ...) print_lines(x, ...)

#' @rdname null_level
#' @export
as.data.frame.vantril_null_level <- function(x, row.names = NULL, optional = FALSE, ...) x$table

#' @rdname null_level
#' @export
plot.vantril_null_level <- function(x, ...) {
  ids <- trial_test_ids()
  old <- graphics::par(mfrow = c(1L, length(ids)), mar = c(5, 4, 5, 1) + 0.1)
  on.exit(graphics::par(old))
  for (i in seq_along(ids)) {
    row <- x$table[i, ]
    floor <- x$alpha / 500
    # levels below the axis (0 among them) are drawn at its floor
    on_axis <- function(p) pmax(p, floor)
    level <- on_axis(x$curve[[ids[i]]])
    bound <- curve_bounds(x$curve, ids[i])
    graphics::plot(x$curve$critical, level, type = "n", log = "y", ylim = c(floor, 1),
                   main = "", xlab = "critical value", ylab = "largest rejection probability over the null", ...)
    graphics::lines(x$curve$critical, ifelse(bound, NA, level), lwd = 2)
    # upper bounds of searches that stopped early, dotted from their neighbours on
    near_bound <- bound | c(bound[-1L], FALSE) | c(FALSE, bound[-length(bound)])
    graphics::lines(x$curve$critical, ifelse(near_bound, level, NA), lwd = 2, lty = 3)
    graphics::lines(x$curve$critical, on_axis(x$curve[[paste0(ids[i], "_limit")]]), lwd = 2, lty = 2, col = "grey45")
    graphics::title(main = row$test, line = 3)
    # the curves fall from the left: the label of alpha at the right, clear of them
    reference_lines(x$alpha, sprintf("alpha = %s", format(x$alpha)), "right")
    if (is.finite(row$critical)) {
      draw_mark(critical_mark(row$critical), line = 0.2)
      if (!is.na(row$simulated) && row$simulated > 0) {
        estimate_with_bars(row$critical, row$simulated, row$se, col = critical_colour, pch = 19)
      }
    }
    keys <- c(TRUE, any(bound), TRUE, TRUE)
    graphics::legend("bottomleft", bty = "n", cex = 0.75, lwd = c(2, 2, 2, NA)[keys], lty = c(1, 3, 2, NA)[keys],
                     pch = c(NA, NA, NA, 19)[keys], col = c("black", "black", "grey45", critical_colour)[keys], inset = 0.01,
                     legend = c("these sizes", "these sizes, upper bound", "normal limit",
                                sprintf("simulated, %d trials", x$nsim))[keys])
  }
  invisible(x)
}

# Which points of a test's curve are upper bounds (none in a curve made
# without the column).
curve_bounds <- function(curve, id) {
  bound <- curve[[paste0(id, "_bound")]]
  if (is.null(bound)) rep(FALSE, nrow(curve)) else bound
}
