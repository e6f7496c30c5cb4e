# The conditions of the package: abort() for errors and warn() for
# warnings, both classed so that callers and tests catch them by class, and
# both without a call (the message names the argument or the cell instead).
#
# Classes a caller may catch:
#   vantril_error             every error of the package
#   vantril_error_argument    an argument is at fault (field `arg`, and
#                             `cell` where one cell is)
#   vantril_error_memory      the runs asked for cannot fit in memory
#   vantril_error_size        the runs asked for would draw more values than
#                             a call may (resampled cells of many patients)
#   vantril_warning           every warning of the package
#   vantril_warning_not_null  critical values from runs that are not null
#   vantril_warning_power     a target power not reached within the range
#   vantril_warning_near_alpha a Monte Carlo decision within two standard
#                             errors of alpha
#   vantril_warning_no_spread compared cells without spread, or too few
#                             patients for one

# Signals the error sprintf(message, ...) as a condition of class
# "vantril_error"; an error about an argument also has the class
# "vantril_error_argument" and the argument's name in the field `arg` (and
# the cell's name in `cell` where one cell is at fault). `.arg` defaults to
# the name that opens the message in backticks ("`nsim` must be ..."), the
# form of every argument message; `.class` adds classes in front.
abort <- function(message, ..., .arg = NULL, .cell = NULL, .class = NULL) {
  text <- sprintf(message, ...)
  if (is.null(.arg)) .arg <- leading_argument(text)
  classes <- c(.class, if (!is.null(.arg)) "vantril_error_argument", "vantril_error", "error", "condition")
  stop(structure(class = classes, list(message = text, call = NULL, arg = .arg, cell = .cell)))
}

leading_argument <- function(text) {
  found <- regmatches(text, regexec("^`([^`(]+)` ", text))[[1L]]
  if (length(found)) found[2L] else NULL
}

# Signals the warning sprintf(message, ...) (the message taken as it is
# when nothing follows it) as a condition of class "vantril_warning", with
# `.class` in front. Returns TRUE invisibly, for the warn_* helpers that
# report whether they warned.
warn <- function(message, ..., .class = NULL) {
  text <- if (...length()) sprintf(message, ...) else message
  warning(structure(class = c(.class, "vantril_warning", "warning", "condition"),
                    list(message = text, call = NULL)))
  invisible(TRUE)
}
