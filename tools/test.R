# Runs the test suite: installs what is missing, installs vantril from its
# checkout, runs the testthat tests and the short fuzz runs (tools/fuzz.R,
# tools/fuzz-trial.R),
# then R CMD check --as-cran on the built
# package. Exits with a non-zero status if anything fails.
# The checkout is the folder above this script, wherever it is started from.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
root <- normalizePath(if (is.na(script)) "." else file.path(dirname(script), ".."))
source(file.path(root, "tools", "setup.R"))
install_missing(c("Rcpp", "generics", "testthat", "knitr", "markdown", "mvtnorm"))
install_check_tools()
install_vantril(root)

Sys.setenv(NOT_CRAN = "true")
library(testthat)
results <- as.data.frame(test_dir(file.path(root, "tests", "testthat"), package = "vantril",
                                  load_package = "installed", reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("\ntestthat: %d passed, %d failed\n", sum(results$passed), failed))

# The short fuzz runs: random malformed calls of the entry points
# (tools/fuzz.R) and of the trial functions and their methods
# (tools/fuzz-trial.R), each batch in a child process; each fails on any
# crash, hang, malformed result or violated invariant.
run_fuzz <- function(script) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c(file.path(root, "tools", script), "short"),
                                  stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))))
  failed <- !identical(attr(out, "status"), NULL) || !grepl("^[0-9]+ passed, 0 failed$", tail(out, 1))
  if (failed) cat(out, sep = "\n") else cat(tail(out, 2), sep = "\n")
  failed
}
fuzz_failed <- any(vapply(c("fuzz.R", "fuzz-trial.R"), run_fuzz, logical(1)))

r <- file.path(R.home("bin"), "R")
check_dir <- tempfile("check")
dir.create(check_dir)
# R CMD build writes the tarball into the working folder: build in check_dir.
owd <- setwd(check_dir)
system2(r, c("CMD", "build", "--no-manual", shQuote(root)), stdout = FALSE, stderr = FALSE)
setwd(owd)
tarball <- list.files(check_dir, pattern = "^vantril_.*\\.tar\\.gz$")
# The check installs the package with R's compiler flags, which include -g:
# the debugging information of the sources (each includes Rcpp's headers)
# is most of the library's size and would trip the installed-size note.
# Stripping it, as binary packages are shipped, leaves the code as it is.
Sys.setenv(`_R_SHLIB_STRIP_` = "true")
Sys.setenv(`_R_CHECK_CRAN_INCOMING_REMOTE_` = "false", `_R_CHECK_FORCE_SUGGESTS_` = "false",
           `_R_CHECK_FUTURE_FILE_TIMESTAMPS_` = "false", `_R_CHECK_SYSTEM_CLOCK_` = "false")
Sys.unsetenv("NOT_CRAN")
log <- system2(r, c("CMD", "check", "--as-cran", "--no-manual", "-o", shQuote(check_dir),
                    shQuote(file.path(check_dir, tarball))), stdout = TRUE, stderr = TRUE)
status <- grep("^Status:", log, value = TRUE)
problems <- grep("\\.\\.\\. (ERROR|WARNING|NOTE)$", log, value = TRUE)
cat("\nR CMD check --as-cran:", if (length(status)) status else "did not finish", "\n")
if (length(problems)) cat(problems, sep = "\n")
# Without the qpdf tool, --as-cran warns that it cannot check the sizes of
# PDF files; the package ships none, so that warning says nothing about it.
count_of <- function(what) {
  m <- regmatches(status, regexpr(sprintf("[0-9]+ %s", what), status))
  if (length(m)) as.integer(sub(" .*", "", m)) else 0L
}
no_pdf_tool <- any(grepl("is needed for checks on size reduction of PDFs", log, fixed = TRUE))
ships_pdf <- length(grep("\\.pdf$", untar(file.path(check_dir, tarball), list = TRUE)))
warnings <- count_of("WARNING") - (no_pdf_tool && !ships_pdf)
check_failed <- !length(status) || count_of("ERROR") > 0 || warnings > 0
if (check_failed) cat(log, sep = "\n")

if (failed > 0 || fuzz_failed || check_failed) quit(status = 1)
