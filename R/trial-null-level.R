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
#' @param critical Critical values `c(max = , ave = )` as [critical_values()]
#'   gives them; by default the least-favourable ones at `alpha`.
#' @param alpha The nominal level, marked in the print and plot.
#' @param nsim The number of trials simulated at each worst configuration;
#'   0 simulates none.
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
#'   rejection probability against the critical value), `exact`, `alpha`,
#'   `nsim` and `title`.
#' @examples
#' prob <- matrix(c(0.20, 0.30, 0.35,
#'                  0.30, 0.40, 0.45,
#'                  0.35, 0.45, 0.50), 3, byrow = TRUE)
#' design <- binary_design(prob, n = 30)
#' set.seed(1)
#' level <- null_level(design, critical = c(max = 1.887, ave = 0.659), nsim = 2000)
#' level
#' summary(level)
#' plot(level)
#' @export
null_level <- function(design, critical = NULL, alpha = 0.05, nsim = 10000) {
  check_is_design(design)
  alpha <- check_single_alpha(alpha)
  nsim <- if (identical(nsim, 0) || identical(nsim, 0L)) 0L else check_nsim(nsim)
  lf <- design_least_favourable(design)
  sd <- ave_sd(lf)
  if (is.null(critical)) critical <- c(max = max_critical(lf, alpha), ave = ave_critical(lf, alpha, sd))
  critical <- check_critical_pair(critical)
  worst <- list(max = worst_max(lf, critical[["max"]]), ave = worst_ave(lf, sd, critical[["ave"]]))
  configurations <- lapply(worst, function(w) if (is.null(w$pattern)) NULL else worst_configuration(design, w$pattern))
  simulated <- lapply(names(worst), function(test) {
    simulated_rate(configurations[[test]], critical[[test]], test, nsim)
  })
  table <- data.frame(test = c("MAX", "AVE"), critical = unname(critical[c("max", "ave")]),
                      limit = c(worst$max$level, worst$ave$level),
                      simulated = vapply(simulated, `[[`, numeric(1), "rate"),
                      se = vapply(simulated, `[[`, numeric(1), "se"),
                      pattern = vapply(worst, function(w) pattern_text(w$pattern), ""))
  new_null_level(table, lapply(worst, `[[`, "pattern"), configurations, level_curve(lf, sd, critical, alpha),
                 lf$exact, alpha, nsim, design_title(design))
}

new_null_level <- function(table, patterns, configurations, curve, exact, alpha, nsim, title) {
  structure(list(table = table, patterns = patterns, configurations = configurations, curve = curve, exact = exact,
                 alpha = alpha, nsim = nsim, title = title),
            class = "vantril_null_level")
}

check_critical_pair <- function(critical) {
  if (!is.numeric(critical) || !all(c("max", "ave") %in% names(critical)) || anyNA(critical[c("max", "ave")])) {
    abort("`critical` must be the named critical values c(max = , ave = ), not %s.", describe(critical))
  }
  critical[c("max", "ave")]
}

worst_max <- function(lf, critical) {
  at <- max_log_cdf(lf, critical)
  list(level = -expm1(at$value), pattern = if (lf$exact && is.finite(critical)) binding_of(lf, at$set, at$row))
}

worst_ave <- function(lf, sd, critical) {
  level <- ave_p_value(lf, critical, sd)
  pattern <- NULL
  if (lf$exact && is.finite(critical)) {
    pattern <- if (critical >= 0) binding_of(lf, lf$coarsest, sd$max_row) else binding_of(lf, lf$finest, sd$min_row)
  }
  list(level = level, pattern = pattern)
}

pattern_text <- function(pattern) {
  if (is.null(pattern)) return(NA_character_)
  paste(names(pattern), "at", pattern, collapse = ", ")
}

# A design at the configuration of a binding pattern: every combination at
# its binding component's value, the components ordered by their height in
# the pattern's graph (edges from a binding component down to the other
# components of its combinations).
worst_configuration <- function(design, pattern) {
  d <- dim(design$n)
  table <- combination_table(d)
  cells <- which(statistic_cells(d))
  components <- setdiff(cells, table$combination)
  binding <- match(pattern[table$names], cell_names(d, components))
  height <- component_heights(table$components, components[binding], components)
  field <- location_field(design)
  value <- design[[field]]
  value[components] <- if (design$outcome == "binary") binary_levels(height) else height * continuous_gap(design)
  value[table$combination] <- value[components[binding]]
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
  used <- statistic_cells(dim(design$n))
  sd <- if (design$outcome == "normal") design$sd else
    array(vapply(design$pilot, function(p) if (length(p)) sqrt(mean((p - mean(p))^2)) else NA_real_, numeric(1)),
          dim(design$n))
  10 * sqrt(2) * max((sd / sqrt(design$n))[used])
}

simulated_rate <- function(configuration, critical, test, nsim) {
  if (is.null(configuration) || nsim == 0L) return(list(rate = NA_real_, se = NA_real_))
  runs <- simulate_trials(configuration, nsim)
  rate <- mean(rejects(runs[[test]], critical))
  list(rate = rate, se = sqrt(rate * (1 - rate) / nsim))
}

# The largest rejection probability of each test over the null against its
# critical value, in the normal limit.
level_curve <- function(lf, sd, critical, alpha) {
  top <- max(3.5, critical[is.finite(critical)] + 0.5)
  at <- seq(0, top, length.out = 71L)
  data.frame(critical = at, max = vapply(at, function(c) -expm1(max_log_cdf(lf, c)$value), numeric(1)),
             ave = vapply(at, function(c) ave_p_value(lf, c, sd), numeric(1)))
}

level_heading <- function(x) {
  scope <- if (x$exact) "exact over every realisable binding pattern" else
    "an upper bound: too many binding patterns to search them all"
  c(sprintf("Level over the whole null: %s", x$title),
    sprintf("Largest rejection probability in the normal limit (%s); nominal level %s.", scope,
            format(x$alpha)))
}

format_level_table <- function(x, digits) {
  t <- x$table
  out <- data.frame(critical = formatC(t$critical, digits = digits, format = "f"),
                    limit = formatC(t$limit, digits = digits + 1L, format = "f"), row.names = t$test)
  names(out)[2] <- "largest (limit)"
  if (x$nsim > 0L) {
    out[[sprintf("simulated (%d trials)", x$nsim)]] <- ifelse(is.na(t$simulated), "",
      sprintf("%.*f (%.*f)", digits + 1L, t$simulated, digits + 1L, t$se))
  }
  out
}

#' @rdname null_level
#' @export
format.vantril_null_level <- function(x, digits = 3, ...) {
  patterns <- ifelse(is.na(x$table$pattern), "", sprintf("  %s: %s", x$table$test, x$table$pattern))
  c(level_heading(x), "", utils::capture.output(print(format_level_table(x, digits))),
    if (any(nzchar(patterns))) c("", "Worst binding pattern (combination at component):", patterns[nzchar(patterns)]))
}

#' @rdname null_level
#' @export
print.vantril_null_level <- function(x, digits = 3, ...) {
  cat(format(x, digits = digits), sep = "\n")
  invisible(x)
}

#' @rdname null_level
#' @export
summary.vantril_null_level <- function(object, ...) {
  structure(list(level = object, cells = lapply(object$configurations, configuration_cells)),
            class = "summary.vantril_null_level")
}

configuration_cells <- function(design) {
  if (is.null(design)) return(NULL)
  table <- combination_table(dim(design$n))
  value <- design[[location_field(design)]]
  out <- data.frame(combination = table$names, value = value[table$combination])
  for (f in seq_along(design$names)) {
    out[[paste("without", design$names[f])]] <- value[vapply(table$components, `[`, numeric(1), f)]
  }
  out
}

#' @rdname null_level
#' @export
print.summary.vantril_null_level <- function(x, digits = 3, ...) {
  print(x$level, digits = digits)
  what <- if (x$level$configurations[[1L]]$outcome %in% "binary") "rates" else "means"
  for (test in names(x$cells)) {
    if (is.null(x$cells[[test]])) next
    cat(sprintf("\nSimulated configuration of the %s pattern (%s of each combination and its components):\n",
                toupper(test), what))
    print(x$cells[[test]], digits = digits, row.names = FALSE)
  }
  invisible(x)
}

#' @rdname null_level
#' @export
as.data.frame.vantril_null_level <- function(x, row.names = NULL, optional = FALSE, ...) x$table

#' @rdname null_level
#' @export
plot.vantril_null_level <- function(x, ...) {
  old <- graphics::par(mfrow = c(1L, 2L))
  on.exit(graphics::par(old))
  for (test in c("max", "ave")) {
    row <- x$table[x$table$test == toupper(test), ]
    graphics::plot(x$curve$critical, x$curve[[test]], type = "l", log = "y", ylim = c(x$alpha / 20, 1),
                   main = toupper(test), xlab = "critical value",
                   ylab = "largest rejection probability over the null", ...)
    graphics::abline(h = x$alpha, lty = 3)
    if (is.finite(row$critical)) {
      graphics::abline(v = row$critical, col = "red", lty = 2)
      if (!is.na(row$simulated) && row$simulated > 0) graphics::points(row$critical, row$simulated, pch = 19)
    }
  }
  invisible(x)
}
