#' Example designs of a 3 x 3 binary trial
#'
#' Two factors with levels 0, 1 and 2 each, crossed into nine treatment
#' groups of 30 patients. `design3x3` is the trial under the null hypothesis:
#' every combination responds as its better component. `alternative3x3` is
#' the same trial when the combinations add 15 to 20 percentage points to
#' their better component.
#'
#' @format Each is a list with
#' \describe{
#'   \item{prob}{a 3 x 3 matrix of response probabilities: rows are the levels
#'     0..2 of factor A, columns the levels 0..2 of factor B;}
#'   \item{n}{a 3 x 3 integer matrix of sample sizes, in the same layout.}
#' }
#' @examples
#' design3x3$prob
#' alternative3x3$prob - design3x3$prob
"design3x3"

#' @rdname design3x3
"alternative3x3"

#' Example data of a 3 x 3 trial with a continuous outcome
#'
#' Simulated change from baseline in a symptom score (higher is better) of
#' 12 patients in each of the nine groups of two crossed factors with levels
#' 0, 1 and 2.
#'
#' @format A data frame with 108 rows and the columns
#' \describe{
#'   \item{A, B}{the levels (0, 1 or 2) of the two factors;}
#'   \item{score}{the observed value.}
#' }
#' @examples
#' with(scores3x3, tapply(score, list(A = A, B = B), mean))
"scores3x3"

#' Example data of a 2 x 2 x 2 trial with a continuous outcome
#'
#' Simulated observations of 10 patients in each of the eight groups of three
#' crossed factors, each given (1) or not (0).
#'
#' @format A data frame with 80 rows and the columns
#' \describe{
#'   \item{A, B, C}{the levels (0 or 1) of the three factors;}
#'   \item{response}{the observed value.}
#' }
#' @examples
#' with(trial2x2x2, tapply(response, list(A = A, B = B, C = C), mean))
"trial2x2x2"

#' Example data of a finished 3 x 3 trial with a binary outcome
#'
#' Simulated responses of 30 patients in each of the nine groups of two
#' crossed factors with levels 0, 1 and 2, drawn with the response
#' probabilities of [alternative3x3]. [test_trial()] analyses it.
#'
#' @format A data frame with 270 rows and the columns
#' \describe{
#'   \item{A, B}{the levels (0, 1 or 2) of the two factors;}
#'   \item{response}{1 for a responder, 0 otherwise.}
#' }
#' @examples
#' with(trial3x3, tapply(response, list(A = A, B = B), mean))
"trial3x3"
