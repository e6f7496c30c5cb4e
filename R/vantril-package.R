#' vantril: simulation-based inference for factorial combination trials
#'
#' In a factorial combination trial two or three treatments are given at
#' several dose levels each and every combination of levels is a treatment
#' group. vantril asks of each combination whether it beats the cells it is
#' made of, the cells that leave out one of its treatments. It simulates, for
#' binary outcomes (response probabilities and sample sizes) and continuous
#' outcomes (observed values), the null distribution of the maximum test, from
#' which its critical value is taken, and the rejection proportions of the
#' maximum test and of the AVE test (the standardised mean of the combinations'
#' statistics).
#'
#' @section Designs:
#' A two-factor design is a matrix whose rows are the levels 0..a of the first
#' factor and whose columns are the levels 0..b of the second; row 1 and
#' column 1 hold the monotherapies and the control. A three-factor design is an
#' array of dimension (a+1, b+1, c+1). Observed data of continuous outcomes are
#' a data frame with one row per observation, or a matrix or array whose
#' elements are the numeric vectors of the cells.
#'
#' @section Functions:
#' * [simulate_null_binary()], [simulate_null_continuous()]: null
#'   distribution of the maximum test; [critical_value()] takes its critical
#'   value at a level alpha.
#' * [rejection_max_binary()], [rejection_max_continuous()]: rejection
#'   proportions of the maximum test, both samples of each comparison drawn
#'   under one null level.
#' * [rejection_ave_binary()], [rejection_ave_continuous()]: rejection
#'   proportion of the AVE test, drawn the same way.
#'
#' These give type I errors, not power. Planning a trial by its power and
#' sample size, and analysing the finished trial, is the work of the trial
#' functions `simulate_trials()`, `critical_values()`, `trial_power()`,
#' `trial_sample_size()` and `test_trial()`.
#'
#' The vignette, `vignette("planning", package = "vantril")`, walks through the
#' planning of a 3 x 3 binary and a 2 x 2 x 2 continuous trial.
#'
#' @section Reproducibility:
#' By default (`generator = "C"`) the simulations draw from the C library's
#' random generator, not from R's, and reproduce the established simulations
#' exactly. [simulate_null_binary()], [rejection_ave_binary()] and
#' [rejection_ave_continuous()] seed it from R's random stream, so `set.seed()`
#' before the call makes their results reproducible.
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
#' @useDynLib vantril
#' @importFrom Rcpp evalCpp
"_PACKAGE"
