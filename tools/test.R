# Runs the test suite, each part once: installs what is missing; builds the
# source package and compiles and installs it once; runs the short fuzz run
# of the entry points (tools/fuzz.R); then, side by side in their own
# processes, the short fuzz run of the trial functions (tools/fuzz-trial.R),
# the one knit of the vignette with that installation into the tarball, and
# the testthat tests (with NOT_CRAN=true, so that the snapshot and long tests
# run too; their files spread over worker processes); then R CMD check
# --as-cran on the tarball against the same installation, without installing,
# testing or knitting again, while the trial fuzz run ends. Exits with a
# non-zero status if anything fails, the check has an error or warning, or a
# NOTE other than those listed in `accepted_notes` below.
#
#   Rscript tools/test.R [--cores=K]
#
# About K busy processes at a time, at least three (by default up to 8, two
# cores left to the rest of the machine). The checkout is the folder above
# this script, wherever it is started from.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
root <- normalizePath(if (is.na(script)) "." else file.path(dirname(script), ".."))
source(file.path(root, "tools", "setup.R"))
install_missing(c("Rcpp", "generics", "testthat", "knitr", "markdown", "mvtnorm"))
install_check_tools()

# The package's own calls of its compiled routines name their registered
# symbols (.Call(C_name, ...)), which the check matches with the library's
# table; a routine named by a string escapes that match.
by_name <- Filter(function(f) any(grepl(".Call(\"", readLines(f, warn = FALSE), fixed = TRUE)),
                  list.files(file.path(root, "R"), pattern = "\\.R$", full.names = TRUE))
if (length(by_name)) stop(".Call by a routine's name instead of its symbol in ", paste(basename(by_name), collapse = ", "))

# The seconds each part took, printed at the end: where the time goes.
started <- Sys.time()
marks <- numeric(0)
mark <- function(part) marks[[part]] <<- as.numeric(difftime(Sys.time(), started, units = "secs"))

# The processes the parts running side by side take at most: the tests'
# files spread over a third of them (the longest file takes about a minute),
# the knit one, the trial fuzz run the rest and each one freed as the others
# end (its children read their number from a file).
budget_arg <- sub("^--cores=", "", grep("^--cores=", commandArgs(TRUE), value = TRUE)[1L])
available <- parallel::detectCores()
budget <- if (!is.na(budget_arg)) suppressWarnings(as.integer(budget_arg)) else
  max(1L, min(8L, if (is.na(available)) 1L else available - 2L))
if (is.na(budget) || budget < 1L) stop("--cores must be a positive whole number")
test_workers <- max(1L, budget %/% 3L)

r <- file.path(R.home("bin"), "R")
rscript <- file.path(R.home("bin"), "Rscript")
work <- tempfile("vantril-test")
dir.create(work)
lib <- .libPaths()[1L]
libs_env <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
run_or_stop <- function(what, command, args, dir = work, log = file.path(work, paste0(what, ".log"))) {
  owd <- setwd(dir)
  on.exit(setwd(owd))
  status <- system2(command, args, stdout = log, stderr = log, env = libs_env)
  if (status != 0) {
    cat(readLines(log), sep = "\n")
    stop(what, " failed")
  }
  invisible(log)
}

# The source package without its vignette's output, as R CMD build makes it
# (R CMD build writes the tarball into the working folder).
run_or_stop("build", r, c("CMD", "build", "--no-build-vignettes", "--no-manual", shQuote(root)))
source_tarball <- list.files(work, pattern = "^vantril_.*\\.tar\\.gz$", full.names = TRUE)

# The one compile. The compiler flags include -g: the debugging information
# of the sources (each includes Rcpp's headers) is most of the library's size
# and would trip the check's installed-size note. It is stripped, as binary
# packages are shipped; the symbol table stays, which the check reads to see
# the library's registration and the C functions it calls.
message(sprintf("Installing vantril from %s into %s (R CMD INSTALL)", root, lib))
if (!nzchar(Sys.getenv("MAKEFLAGS"))) {
  cores <- parallel::detectCores()
  Sys.setenv(MAKEFLAGS = sprintf("-j%d", if (is.na(cores)) 1L else min(cores, 8L)))
}
# R's strip command for libraries (GNU strip --strip-unneeded on Linux) also
# removes the symbol table; --strip-debug keeps it.
strip <- sub("--strip-unneeded", "--strip-debug", Sys.getenv("R_STRIP_SHARED_LIB"), fixed = TRUE)
Sys.setenv(`_R_SHLIB_STRIP_` = if (nzchar(strip)) "true" else "false", R_STRIP_SHARED_LIB = strip)
install_log <- run_or_stop("install", r, c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(source_tarball)))
mark("build and install")

# A command started in the background from `dir`, its output to `out` and
# its exit status to `out`.status once it ends.
start_background <- function(out, args, dir = work) {
  command <- sprintf("cd %s && %s > %s 2>&1; echo $? > %s.status", shQuote(dir), paste(shQuote(args), collapse = " "),
                     shQuote(out), shQuote(out))
  system2("sh", c("-c", shQuote(command)), wait = FALSE, env = libs_env)
  out
}
# The exit status of a background command ("" while it runs).
status_of <- function(out) {
  status <- paste0(out, ".status")
  lines <- if (file.exists(status)) readLines(status, warn = FALSE) else character(0)
  if (length(lines)) lines[1L] else ""
}
wait_for <- function(out) {
  while (!nzchar(status_of(out))) Sys.sleep(0.5)
  status_of(out)
}

# The short fuzz runs: random malformed calls of the entry points and of the
# trial functions and their methods, each batch in a child process; each
# fails on any crash, hang, malformed result or violated invariant. The
# entry points' run takes seconds, on every core before the rest starts; the
# trial functions' run goes on beside the knit, the tests and the check.
start_fuzz <- function(script, cores, ...) {
  start_background(file.path(work, paste0(script, ".out")),
                   c(rscript, file.path(root, "tools", script), "short", sprintf("--cores=%d", cores), ...))
}
finish_fuzz <- function(out) {
  status <- wait_for(out)
  lines <- readLines(out, warn = FALSE)
  failed <- status != "0" || !length(lines) || !grepl("^[0-9]+ passed, 0 failed$", tail(lines, 1L))
  # a run that passed: its summary, with the seconds per function where the
  # run reports them
  from <- c(grep("^(violations by class|seconds by function)", lines), length(lines) - 1L)[1L]
  if (failed) cat(lines, sep = "\n") else cat(lines[max(1L, from):length(lines)], sep = "\n")
  failed
}
entry_fuzz <- start_fuzz("fuzz.R", budget)
wait_for(entry_fuzz)
mark("entry-point fuzz run")
fuzz_cores_file <- file.path(work, "fuzz-trial-cores")
fuzz_cores <- function(k) writeLines(as.character(max(1L, k)), fuzz_cores_file)
trial_fuzz <- start_fuzz("fuzz-trial.R", max(1L, budget - test_workers - 1L), paste0("--cores-file=", fuzz_cores_file))

# The vignette, knitted once with the installed package as R CMD build knits
# it; its output, sources and index go into the tarball that the check reads.
stage <- file.path(work, "stage")
untar(source_tarball, exdir = stage)
package_dir <- file.path(stage, "vantril")
# It is knitted from a folder of its own, so that a file its code leaves in
# the working folder (Rplots.pdf) stays out of the package.
knit_dir <- file.path(work, "knit")
dir.create(knit_dir)
knit <- sprintf("tools::buildVignettes(dir = %s, tangle = TRUE)", deparse(package_dir))
knit_log <- start_background(file.path(work, "vignette.log"), c(rscript, "--vanilla", "--default-packages=", "-e", knit),
                             dir = knit_dir)

# The testthat tests, their files spread over the workers (each file in one
# worker, in a fresh R process): the results go to a file, the report to a log.
test_results <- file.path(work, "testthat.rds")
tests <- sprintf(paste("Sys.setenv(NOT_CRAN = 'true', TESTTHAT_PARALLEL = '%s', TESTTHAT_CPUS = '%d');",
                       "r <- testthat::test_dir(%s, package = 'vantril', load_package = 'installed', reporter = 'summary',",
                       "stop_on_failure = FALSE); saveRDS(as.data.frame(r), %s)"),
                 if (test_workers > 1L) "true" else "false", test_workers, deparse(file.path(root, "tests", "testthat")),
                 deparse(test_results))
test_log <- start_background(file.path(work, "testthat.log"), c(rscript, "-e", tests))

# While the knit and the tests run, the trial fuzz run takes the cores they
# leave.
repeat {
  running <- c(knit = !nzchar(status_of(knit_log)), tests = !nzchar(status_of(test_log)))
  fuzz_cores(budget - running[["knit"]] - running[["tests"]] * test_workers - 1L * !any(running))
  if (!any(running)) break
  Sys.sleep(0.5)
}
mark("the knit and the tests side by side")
if (status_of(knit_log) != "0") {
  cat(readLines(knit_log), sep = "\n")
  stop("vignette failed")
}
cat(readLines(test_log), sep = "\n")
results <- if (file.exists(test_results)) readRDS(test_results)
failed <- if (is.null(results)) 1L else sum(results$failed) + sum(results$error)
cat(sprintf("\ntestthat: %d passed, %d failed%s\n", sum(results$passed), failed,
            if (is.null(results)) " (the tests did not finish)" else ""))

vignettes <- tools::pkgVignettes(dir = package_dir, output = TRUE, source = TRUE)
doc_dir <- file.path(package_dir, "inst", "doc")
dir.create(doc_dir, recursive = TRUE, showWarnings = FALSE)
stopifnot(file.copy(unique(c(vignettes$docs, vignettes$outputs, unlist(vignettes$sources))), doc_dir, copy.date = TRUE))
unlink(c(vignettes$outputs, unlist(vignettes$sources)))
dir.create(file.path(package_dir, "build"), showWarnings = FALSE)
saveRDS(tools:::.build_vignette_index(vignettes), file.path(package_dir, "build", "vignette.rds"), version = 2L)
unlink(source_tarball)
run_or_stop("build-with-vignette", r, c("CMD", "build", "--no-build-vignettes", "--no-manual", shQuote(package_dir)))
tarball <- list.files(work, pattern = "^vantril_.*\\.tar\\.gz$", full.names = TRUE)

# The check reads the installation above through its log, and neither runs
# the tests (run above, with more of them) nor the vignette's code (knitted
# above); it runs the examples once, with their \donttest parts (--as-cran
# would otherwise run them all twice).
Sys.setenv(`_R_CHECK_CRAN_INCOMING_REMOTE_` = "false", `_R_CHECK_FORCE_SUGGESTS_` = "false",
           `_R_CHECK_FUTURE_FILE_TIMESTAMPS_` = "false", `_R_CHECK_SYSTEM_CLOCK_` = "false")
log <- suppressWarnings(system2(r, c("CMD", "check", "--as-cran", "--no-manual", "--run-donttest", "--no-tests", "--no-vignettes",
                                     paste0("--install=check:", shQuote(install_log)), paste0("--library=", shQuote(lib)),
                                     "-o", shQuote(work), shQuote(tarball)),
                                stdout = TRUE, stderr = TRUE, env = libs_env))
mark("R CMD check")
fuzz_cores(budget)
fuzz_failed <- any(vapply(c(entry_fuzz, trial_fuzz), finish_fuzz, logical(1)))
mark("the rest of the trial fuzz run")

status <- grep("^Status:", log, value = TRUE)
cat("\nR CMD check --as-cran:", if (length(status)) status else "did not finish", "\n")
count_of <- function(what) {
  m <- regmatches(status, regexpr(sprintf("[0-9]+ %s", what), status))
  if (length(m)) as.integer(sub(" .*", "", m)) else 0L
}
# Each NOTE or WARNING with the lines that explain it, up to the next check.
findings <- function(level) {
  starts <- grep(sprintf("\\.\\.\\. (\\[[^]]*\\] )?%s$", level), log)
  checks <- grep("^\\* ", log)
  lapply(starts, function(s) {
    end <- min(c(checks[checks > s], length(log) + 1L)) - 1L
    list(check = sub("^\\* (checking )?(.*) \\.\\.\\..*$", "\\2", log[s]), text = log[s:end])
  })
}
# The NOTEs the script lets pass: the twelve simulations draw from the C
# library's generator (rand, srand), which the check notes in the compiled
# code; a machine without pandoc or HTML Tidy cannot have README.md, NEWS.md
# or the HTML help checked. Any other NOTE fails the run.
accepted_notes <- list(
  list(check = "compiled code", found = c("rand", "srand"),
       text = "Compiled code should not call entry points which might terminate R"),
  list(check = "top-level files", text = "cannot be checked without .pandoc. being installed"),
  list(check = "HTML version of manual", text = "^Skipping checking (HTML validation|math rendering)")
)
accepted <- function(finding) {
  for (a in accepted_notes) {
    if (finding$check != a$check || !any(grepl(a$text, finding$text))) next
    if (is.null(a$found)) return(TRUE)
    found <- grep("Found .*, possibly from", finding$text, value = TRUE)
    found <- sub("^ *Found [^[:alnum:]_]*([[:alnum:]_]+).*$", "\\1", found)
    other <- any(grepl("Found no calls to", finding$text, fixed = TRUE))
    if (!other && length(found) && all(found %in% a$found)) return(TRUE)
  }
  FALSE
}
notes <- findings("NOTE")
rejected <- Filter(Negate(accepted), notes)
for (f in rejected) cat(f$text, sep = "\n")
for (f in Filter(accepted, notes)) {
  cat(sprintf("accepted NOTE (%s):\n", f$check), sep = "")
  cat(grep("Found|cannot be checked|^Skipping", f$text, value = TRUE), sep = "\n")
}
# Without the qpdf tool, --as-cran warns that it cannot check the sizes of
# PDF files; the package ships none, so that warning says nothing about it.
no_pdf_tool <- any(grepl("is needed for checks on size reduction of PDFs", log, fixed = TRUE))
ships_pdf <- length(grep("\\.pdf$", untar(tarball, list = TRUE)))
warnings <- count_of("WARNING") - (no_pdf_tool && !ships_pdf)
# A NOTE the log shows in a form the parser above does not read fails too.
unread_notes <- count_of("NOTE") > length(notes)
check_failed <- !length(status) || count_of("ERROR") > 0 || warnings > 0 || length(rejected) > 0 || unread_notes
if (check_failed) cat(log, sep = "\n")

cat(sprintf("\nseconds: %s; %.0f in all\n", paste(sprintf("%s %.0f", names(marks), diff(c(0, marks))), collapse = ", "),
            marks[[length(marks)]]))
if (failed > 0 || fuzz_failed || check_failed) quit(status = 1)
