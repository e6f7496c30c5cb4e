# The observed data of a finished trial: read from successes and patients per
# cell or from one row per patient, summarised per cell (mean or rate,
# variance, patients), with the observed statistics and the null fitted to
# the data.

# The observed trial: list(outcome, m, v, n, successes, cells, names,
# labels), cell arrays of the grid's shape; `cells` (a list array of the
# values) for continuous outcomes, `successes` for binary ones. `data` is
# read by read_patient_data() (see there for `formula`, `response`, `levels`
# and `na_action`).
read_observed_trial <- function(data, successes, n, response, outcome, levels, formula = NULL,
                                na_action = NULL, covariates = NULL) {
  if (!is.null(data)) {
    if (!is.null(successes) || !is.null(n)) {
      abort("give either `data` (one row per patient) or `successes` and `n` (binary counts per cell), not both.",
            .arg = "data")
    }
    return(observed_from_data(data, response, outcome, levels, formula, na_action, covariates))
  }
  if (length(covariates)) abort("`covariates` name columns of `data`, but no `data` is given.", .arg = "covariates")
  if (!is.null(formula)) abort("`formula` names columns of `data`, but no `data` is given.")
  if (is.null(successes) || is.null(n)) {
    abort("`test_trial()` needs `data` (one row per patient) or both `successes` and `n` (binary counts per cell).",
          .arg = if (is.null(successes) && !is.null(n)) "successes" else if (is.null(n) && !is.null(successes)) "n" else "data")
  }
  if (outcome == "continuous") abort("`successes` and `n` describe a binary outcome, but `outcome` is \"continuous\".")
  if (!is.null(response) || !is.null(levels)) abort("`response` and `levels` apply to `data` only.")
  observed_from_counts(successes, n)
}

# A cell of 0 patients is not studied (check_studied_cells()); its
# successes may then be missing.
observed_from_counts <- function(successes, n) {
  d <- check_design_shape(successes, "successes")
  names <- factor_names(successes)
  n <- check_cell_sizes(n, d, names, 1L)
  grid <- check_studied_cells(n, new_grid(d, names))
  check_cell_values(successes, "successes", grid, function(s) is_whole(s) & s >= 0,
                    "successes must be whole numbers of 0 or more")
  s <- plain_array(successes, d)
  over <- !is.na(s) & s > n
  if (any(over)) {
    i <- which(over)[1L]
    abort("%s is %s, more than the %d patients that `n` gives the cell.", cell_label("successes", d, i, names),
          format(s[i]), n[i], .arg = "successes")
  }
  s[is.na(s)] <- 0
  binary_observed(s, n, names, NULL)
}

observed_from_data <- function(data, response, outcome, levels, formula = NULL, na_action = NULL,
                               covariates = NULL) {
  obs <- read_patient_data(data, formula, response, levels, na_action, covariates = covariates)
  values <- unlist(obs$cells, use.names = FALSE)
  zero_one <- obs$logical || all(values %in% c(0, 1, NA))
  if (outcome == "auto") outcome <- if (zero_one) "binary" else "continuous"
  if (outcome == "binary" && !zero_one) {
    abort("a binary response must be logical or 0/1, but the response %s holds other values; use outcome = \"continuous\" for a continuous one.",
          obs$response)
  }
  obs <- check_patient_cells(obs, least = if (outcome == "binary") 1L else 2L, compared_only = TRUE)
  check_studied_cells(cell_sizes(obs$cells), patient_grid(obs), "data")
  if (outcome == "binary") {
    s <- array(vapply(obs$cells, sum, numeric(1)), dim(obs$cells))
    return(binary_observed(s, cell_sizes(obs$cells), obs$names, obs$labels))
  }
  moments <- cell_moments(obs)
  list(outcome = "continuous", m = moments$m, v = moments$v, sd = moments$sd, n = cell_sizes(obs$cells),
       successes = NULL, cells = obs$cells, names = obs$names, labels = obs$labels, rows = obs$rows)
}

binary_observed <- function(s, n, names, labels) {
  m <- ifelse(n > 0L, s / pmax(n, 1L), NA_real_)
  list(outcome = "binary", m = m, v = m * (1 - m), sd = sqrt(m * (1 - m)), n = n, successes = s, cells = NULL,
       names = names, labels = labels)
}

# z(x, y) of every combination against each of its components, each
# combination's min statistic T, MAX and AVE, computed by the same compiled
# routine as the simulated trials. The reader has checked that every cell
# entering a statistic has a finite mean and variance.
observed_statistics <- function(obs) {
  grid <- size_grid(obs$n)
  unit <- observed_unit(obs, grid)
  binary <- obs$outcome == "binary"
  cells <- c(list(mean = as.double(unit$m), variance = as.double(unit$sd^2), n = as.integer(obs$n),
                  successes = if (binary) as.integer(obs$successes), statistic = if (binary) obs$statistic),
             compiled_table(grid))
  out <- .Call(C_vantril_trial_statistics, cells)
  pairs <- unname(split(out$pairs, rep(seq_along(grid$combination), lengths(grid$components))))
  list(statistic = stats::setNames(out$statistic, grid$combination_names), pairs = pairs, max = out$max,
       ave = out$ave, grid = grid)
}

# The observed statistic of every test, by test id, from the compiled
# statistics of the observed cells (observed_statistics()).
observed_tests <- function(stats) vapply(trial_test_ids(), function(id) stats[[id]], numeric(1))

# The observed means and standard deviations in a unit of a power of two
# (exact) that keeps their squares within the range of doubles, as
# prepare_design() scales a design: the statistics do not depend on the unit.
observed_unit <- function(obs, grid = size_grid(obs$n)) {
  used <- grid$used & !is.na(obs$m)
  e <- unit_exponent(obs$sd[used & !is.na(obs$sd)], obs$m[used])
  list(m = times_two_to(obs$m, e), sd = times_two_to(obs$sd, e), e = e)
}

# The null fitted to the observed data: a design of the observed sizes with
# every cell at its observed rate (binary) or resampled from its own centred
# values at its observed mean (continuous), then every combination moved to
# its best component.
fitted_null_design <- function(obs) {
  cells <- if (obs$outcome == "binary") list(prob = obs$m, statistic = obs$statistic) else list(mean = obs$m, pilot = obs$cells)
  kind <- if (obs$outcome == "binary") "binary" else "resampled"
  null_design(new_design(cells, obs$n, size_grid(obs$n, obs$names, obs$labels, kind)))
}
