# Trial designs: binary, normal and resampled continuous designs, the null
# design nearest to a design, their format and print methods, the list the
# compiled run loop reads, and a checked design rebuilt from its fields.

#' Designs of a factorial combination trial
#'
#' A design says how every treatment group of a planned trial responds and
#' how many patients it has. [simulate_trials()], [critical_values()],
#' [trial_power()] and [trial_sample_size()] simulate whole trials under a
#' design; [test_trial()] fits a null design to the data of the finished
#' trial.
#'
#' Arrays are laid out as elsewhere in the package: a matrix whose rows are
#' the levels 0..a of factor A and whose columns are the levels 0..b of
#' factor B, or an array of dimension (a+1, b+1, c+1) for three factors. A
#' combination is a cell whose levels are all non-zero; its components are
#' the cells that set one of its levels to zero. Only the combinations and
#' their components enter a statistic: the other cells (such as the placebo
#' cell) are never simulated and may be left empty (`NA`, or 0 patients).
#'
#' A cell with 0 patients is not studied, and its probability, mean,
#' standard deviation or pilot values may then be `NA` (or missing from the
#' pilot data). A combination is studied only together with every component
#' it is compared with: a studied combination whose component has no
#' patients is an error naming both cells, and at least one combination
#' must be studied. Every function works over the studied combinations only
#' (MAX is the largest and AVE the mean of their min statistics), sizes and
#' allocations keep the cells not studied at 0 patients, and prints show
#' them as `-`. The same holds for the data of [test_trial()]: counts with 0
#' patients in a cell, or patient data without a cell's rows.
#'
#' * `binary_design()`: each cell's number of responders is binomial with the
#'   cell's response probability.
#' * `continuous_design(mean, sd, n)`: normal outcomes; the simulated cell
#'   mean and sample variance have the exact joint law of a normal sample's.
#' * `continuous_design(data = pilot)`: each cell's `n` values are drawn with
#'   replacement from the cell's pilot values centred at their own mean, and
#'   moved to `mean` (by default the pilot means).
#' * `null_design()`: every combination moved to its best component: the
#'   largest response probability or mean among its components. It is the
#'   null hypothesis "no combination beats all of its components" nearest to
#'   the design.
#'
#' @param prob Response probabilities, a matrix or array as above.
#' @param statistic The pairwise statistic of a binary design: `"score"`
#'   (the default) divides the difference of two rates by its standard error
#'   where the pair's null holds, from their pooled rate, and is 0 when both
#'   cells show no responders or only responders; `"wald"` by the sum of the
#'   cells' own variances, which is 0 whenever both cells show 0% or 100%
#'   responders (1 of 1 against 0 of 1 gives an infinite statistic) and
#'   which rejects far too often at small counts. Simulations, critical
#'   values, power, sample sizes and the analysis all use it.
#' @param n Patients per cell: one number for every cell, or an array of the
#'   design's shape. At least 1 per cell of a binary design and 2 of a
#'   continuous one, in every cell that enters a statistic; 0 in a cell not
#'   studied. For
#'   `continuous_design(data = )`, `NULL` takes the pilot sizes.
#' @param mean Cell means, a matrix or array; for the resampled form `NULL`
#'   takes the pilot means.
#' @param sd Standard deviations, one number or an array of the design's
#'   shape.
#' @inheritParams patient_data
#' @param data Pilot data of the resampled form: a data frame with one row
#'   per patient, the observed value and a column per factor, named by
#'   `formula` or `response`; or a matrix or array whose elements are the
#'   numeric vectors of the cells. How columns, levels and missing values
#'   are read: [patient_data]. Every cell that enters a statistic needs at
#'   least two pilot values; the others (such as the placebo cell) may have
#'   none (`NULL` in a matrix of cells). A formula or a data frame given by
#'   position is taken for what it is: `continuous_design(y ~ A + B, pilot,
#'   n = 50)`.
#' @param design A design made by one of these functions.
#' @param x A design.
#' @param ... Unused.
#' @return An object of class `"vantril_design"`: a list with `outcome`
#'   (`"binary"`, `"normal"` or `"resampled"`), the cell arrays (`prob`; or
#'   `mean` and `sd`; or `mean` and `pilot`, a list array of the pilot values),
#'   `n` (an integer array) and `names` (the factor names); a design whose
#'   levels carry labels (the dimnames of `prob` or `mean`, such as
#'   `list(A = c("none", "low", "high"), B = ...)`, or a resampled design's
#'   labelled pilot levels) holds them in `labels`, and its results name the
#'   combinations by them ("high:low").
#' @examples
#' prob <- matrix(c(0.20, 0.30, 0.35,
#'                  0.30, 0.40, 0.45,
#'                  0.35, 0.45, 0.50), 3, byrow = TRUE)
#' design <- binary_design(prob, n = 60)
#' design
#' null_design(design)$prob
#'
#' continuous_design(mean = array(c(0, 1, 1, 1.5, 1, 1.5, 1.5, 2.5), c(2, 2, 2)),
#'                   sd = 2, n = 40)
#' continuous_design(data = scores3x3, n = 50)
#' continuous_design(score ~ A + B, data = scores3x3, n = 50)
#' @name designs
NULL

#' @rdname designs
#' @export
binary_design <- function(prob, n, statistic = binary_statistics) {
  d <- check_design_shape(prob, "prob")
  grid <- new_grid(d, factor_names(prob), dimnames_labels(prob), outcome = "binary")
  checked <- check_design_cells("binary", list(prob = prob, statistic = statistic), n, grid)
  new_design(checked$cells, checked$n, checked$grid)
}

#' @rdname designs
#' @export
continuous_design <- function(mean = NULL, sd = NULL, n = NULL, data = NULL, response = NULL, levels = NULL,
                              na.action = NULL, formula = NULL) {
  # A formula or a data frame given by position lands in `mean` (or, when
  # `mean` is named, in `sd` or `n`): it is taken for what it is.
  if (is.null(formula)) {
    if (inherits(mean, "formula")) {
      formula <- mean
      mean <- NULL
    } else if (inherits(sd, "formula")) {
      formula <- sd
      sd <- NULL
    } else if (inherits(n, "formula")) {
      formula <- n
      n <- NULL
    }
  }
  if (is.null(data) && is.data.frame(mean)) {
    data <- mean
    mean <- NULL
  } else if (is.null(data) && is.data.frame(sd)) {
    data <- sd
    sd <- NULL
  }
  if (!is.null(data)) return(resampled_design(data, mean, n, response, sd, levels, na.action, formula))
  if (!is.null(formula) || !is.null(levels)) abort("`formula` and `levels` name columns of `data`, but no `data` is given.")
  check_normal_arguments(mean, sd, n)
  d <- check_design_shape(mean, "mean")
  grid <- new_grid(d, factor_names(mean), dimnames_labels(mean), outcome = "normal")
  checked <- check_design_cells("normal", list(mean = mean, sd = sd), n, grid)
  new_design(checked$cells, checked$n, checked$grid)
}

# The pilot's cell means; NA in a cell that enters no statistic where its
# values have no finite mean (that cell is never drawn).
observed_means <- function(pilot, grid) {
  m <- cell_moments(pilot)$m
  m[!grid$used & !is.finite(m)] <- NA
  m
}

resampled_design <- function(data, mean, n, response, sd, levels = NULL, na_action = NULL, formula = NULL) {
  check_no_sd(sd)
  pilot <- read_patient_data(data, formula, response, levels, na_action)
  pilot <- check_patient_cells(pilot, least = 2L, compared_only = TRUE)
  cells <- pilot$cells
  d <- dim(cells)
  grid <- new_grid(d, pilot$names, pilot$labels, outcome = "resampled")
  mean <- if (is.null(mean)) observed_means(pilot, grid) else check_pilot_mean(mean, grid)
  n <- if (is.null(n)) cell_sizes(cells) else n
  checked <- check_design_cells("resampled", list(mean = mean, pilot = cells), n, grid)
  design <- new_design(checked$cells, checked$n, checked$grid)
  if (!is.null(pilot$labels)) design$labels <- pilot$labels
  design
}

#' @rdname designs
#' @export
null_design <- function(design) {
  design <- check_design(design)
  grid <- design$grid
  field <- location_field(design)
  value <- design[[field]]
  for (x in seq_along(grid$combination)) value[grid$combination[x]] <- max(value[grid$components[[x]]])
  design[[field]] <- value
  design
}

#' @rdname designs
#' @export
format.vantril_design <- function(x, ...) {
  grid <- x$grid
  show <- function(label, v) c("", paste0(label, ":"), grid_lines(grid, v))
  sizes <- unique(as.vector(x$n[grid$used]))
  c(grid_title(grid), labels_line(grid),
    if (x$outcome == "binary") sprintf("Pairwise statistic: %s", binary_statistic_label(x$statistic)),
    if (x$outcome == "binary") show("Response probabilities", x$prob),
    if (x$outcome != "binary") show("Means", x$mean),
    if (x$outcome == "normal") show("Standard deviations", x$sd),
    if (x$outcome == "resampled") show("Pilot values per cell", array(lengths(x$pilot), grid$dim)),
    if (length(sizes) == 1L && !is_incomplete(grid)) c("", paste0("Patients per cell: ", sizes)) else
      show("Patients per cell", x$n))
}

#' @rdname designs
#' @export
print.vantril_design <- function(x, ...) print_lines(x, ...)

# ---------------------------------------------------------------------------

# A design: its outcome kind, cell arrays, patients per cell, factor names
# and grid (built once, here).
new_design <- function(cells, n, grid) {
  labels <- if (!is.null(grid$labels)) list(labels = grid$labels)
  structure(c(list(outcome = grid$outcome), cells, list(n = n, names = grid$names), labels, list(grid = grid)),
            class = "vantril_design")
}

location_field <- function(design) if (design$outcome == "binary") "prob" else "mean"

binary_statistic_label <- function(statistic) {
  switch(statistic, score = "score (pooled-rate standard error)", wald = "Wald (each cell's own standard error)")
}

plain_array <- function(x, d) array(as.vector(x), d)

# The combination table as the compiled code reads it (cells 0-based).
compiled_table <- function(table) {
  list(combination = as.integer(table$combination - 1L),
       component_start = as.integer(c(0L, cumsum(lengths(table$components)))),
       component = as.integer(unlist(table$components) - 1L))
}

# The design as the compiled run loop reads it, by name: its kind (the
# outcome), the flat cell vectors and the combination table. The means, sds
# and pilot values of a continuous design are scaled by one power of two
# (exact, and the statistics do not depend on the unit), so that their
# squares neither overflow nor lose precision below the normal range.
prepare_design <- function(design) {
  grid <- design$grid
  used <- grid$used
  location <- as.double(design[[location_field(design)]])
  location[is.na(location)] <- 0
  sd <- if (design$outcome == "normal") as.double(design$sd) else double(0)
  pilot <- double(0)
  starts <- integer(0)
  if (design$outcome == "resampled") {
    centred <- lapply(design$pilot, centred_values)
    pilot <- unlist(centred, use.names = FALSE)
    starts <- c(0L, cumsum(lengths(centred)))
    spread <- unlist(centred[used], use.names = FALSE)
  } else {
    spread <- sd[used]
  }
  if (design$outcome != "binary") {
    e <- unit_exponent(spread, location[used])
    location <- times_two_to(location, e)
    sd <- times_two_to(sd, e)
    pilot <- times_two_to(pilot, e)
    check_scaled_design(design, location, times_two_to(spread, e), used)
  }
  c(list(kind = design$outcome, n = as.integer(design$n), location = location, sd = sd, pilot = as.double(pilot),
         pilot_start = as.integer(starts), cells = as.integer(which(used) - 1L),
         statistic = if (design$outcome == "binary") design$statistic else NA_character_),
    compiled_table(grid))
}

# A cell's pilot values centred at their mean; values that are all equal
# give exact zeros (no spread), which the rounding of their mean need not.
centred_values <- function(v) if (isTRUE(all(v == v[1L]))) v - v[1L] else v - mean(v)

check_scaled_design <- function(design, location, spread, used) {
  if (any(!is.finite(spread))) {
    abort("the pilot values of the design spread beyond what doubles can carry (they differ from their cell's mean by more than about 1e308).")
  }
  bad <- which(used & !(abs(location) <= 2^1000))
  if (length(bad)) {
    abort("%s is %s, too far from 0 relative to the spread of the outcomes for doubles to carry the statistics.",
          cell_label("mean", dim(design$n), bad[1L], design$names), format(design$mean[bad[1L]]))
  }
}

# The one check of a design wherever one enters a function: the design
# rebuilt from its checked fields (check_design_fields()) with a fresh grid,
# so that nothing downstream meets a malformed one.
check_design <- function(design, arg = "design") {
  fields <- check_design_fields(design, arg)
  rebuilt <- new_design(fields$cells, fields$n, fields$grid)
  if (!is.null(fields$grid$labels)) rebuilt$labels <- fields$grid$labels
  rebuilt
}
