#' vantril: simulation-based inference for factorial combination trials
#'
#' In a factorial combination trial two or three treatments are given at
#' several dose levels each and every combination of levels is a treatment
#' group. vantril asks of each combination whether it beats the cells it is
#' made of, the cells that leave out one of its treatments. It plans such a
#' trial by simulating it as it will be run and analysed (critical values,
#' power, sample size) and analyses the finished trial; the twelve compiled
#' simulations of its first layer give null distributions and rejection
#' proportions of the maximum and AVE tests.
#'
#' @section Designs:
#' A two-factor design is a matrix whose rows are the levels 0..a of the first
#' factor and whose columns are the levels 0..b of the second; row 1 and
#' column 1 hold the monotherapies and the control. A three-factor design is an
#' array of dimension (a+1, b+1, c+1). Observed data are a data frame with one
#' row per patient, or a matrix or array whose elements are the vectors of the
#' cells; binary trials can also be given as counts per cell.
#'
#' @section Planning and analysing a trial:
#' * [binary_design()], [continuous_design()]: the planned trial; [null_design()]
#'   moves every combination to its best component.
#' * [simulate_trials()]: whole trials simulated under a design, with the MAX
#'   and AVE statistics and every combination's min statistic.
#' * [critical_values()]: the critical values of the MAX and AVE tests at level
#'   alpha, by default held over the whole null (least favourable, computed
#'   without simulation), or from runs under the null design;
#'   [null_level()] their largest rejection probability over the null.
#' * [trial_power()]: the power of both tests and per combination, at one size
#'   or over a power curve.
#' * [trial_sample_size()]: the smallest number of patients per cell whose
#'   power reaches a target.
#' * [test_trial()]: the analysis of the finished trial, with p-values of both
#'   tests and step-down adjusted p-values per combination, by default
#'   least favourable (or at the null fitted to the data).
#'
#' Their simulations draw from R's random generator: [set.seed()] makes them
#' reproducible.
#'
#' @section The twelve compiled simulations:
#' * [simulate_null_binary()], [simulate_null_continuous()]: null
#'   distribution of the maximum test; [critical_value()] takes its critical
#'   value at a level alpha.
#' * [rejection_max_binary()], [rejection_max_continuous()]: rejection
#'   proportions of the maximum test, both samples of each comparison drawn
#'   under one null level.
#' * [rejection_ave_binary()], [rejection_ave_continuous()]: rejection
#'   proportion of the AVE test, drawn the same way.
#'
#' These give type I errors, not power; plan a trial by its power and sample
#' size with the functions above.
#'
#' The vignette, `vignette("planning", package = "vantril")`, plans and
#' analyses a 3 x 3 binary and a 2 x 2 x 2 continuous trial.
#'
#' @section Errors and warnings:
#' Every error is a condition of class `"vantril_error"`; an error about an
#' argument also has the class `"vantril_error_argument"` and the argument's
#' name in its field `arg` (and the cell's name in `cell` where one cell is
#' at fault), a call whose runs cannot fit in memory the class
#' `"vantril_error_memory"`, and one whose runs would draw more values than
#' a call may (resampled cells of very many patients, see [trial_streams])
#' the class `"vantril_error_size"`. Every warning is of class `"vantril_warning"`,
#' with the subclasses `"vantril_warning_not_null"` (critical values from
#' runs that are not null runs), `"vantril_warning_power"` (a target power
#' not reached within the range searched), `"vantril_warning_near_alpha"` (a
#' Monte Carlo decision within two standard errors of alpha) and
#' `"vantril_warning_no_spread"` (compared cells without spread). Catch them
#' with [tryCatch()] or [withCallingHandlers()] by class.
#'
#' @section Reproducibility:
#' By default (`generator = "C"`) the twelve compiled simulations draw from
#' the C library's random generator, not from R's, and reproduce the
#' established simulations exactly. [simulate_null_binary()],
#' [rejection_ave_binary()] and [rejection_ave_continuous()] seed it from R's
#' random stream, so `set.seed()` before the call makes their results
#' reproducible.
#' [simulate_null_continuous()], [rejection_max_binary()] and
#' [rejection_max_continuous()] seed it from the clock (whole seconds): their
#' results cannot be reproduced later, and `set.seed()` has no influence on
#' them; two calls with the same arguments that start within the same second
#' give identical results.
#'
#' With `generator = "R"` all six draw from R's generator under the kinds that
#' [RNGkind()] sets: they are reproducible with `set.seed()`, record R's state
#' before the call as `$seed`, and give calibrated numbers, free of the lagged
#' structure of the C library's generator. Use `"C"` to reproduce results of
#' the established simulations, `"R"` for reproducible and calibrated
#' numbers.
#'
#' @keywords internal
#' @useDynLib vantril, .registration = TRUE, .fixes = "C_"
#' @importFrom Rcpp evalCpp
"_PACKAGE"
