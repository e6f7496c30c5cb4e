# Runs R code in a child R process with vantril loaded, under a time limit,
# so that a call that hangs or crashes fails the test instead of the suite.
# Returns the value of the code, or a string saying how the child ended.
in_child <- function(code, seconds = 30) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  writeLines(c("suppressPackageStartupMessages(library(vantril))",
               sprintf("saveRDS(local({%s}), %s)", paste(deparse(code), collapse = "\n"), deparse(out))),
             script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  status <- system2("timeout", c(seconds, shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script)),
                    env = paste0("R_LIBS=", shQuote(libs)), stdout = FALSE, stderr = FALSE)
  if (status == 124) return(sprintf("timed out after %d seconds", seconds))
  if (!file.exists(out)) return(sprintf("ended with status %d", status))
  readRDS(out)
}

skip_without_timeout <- function() {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("timeout")), "no timeout command")
}

# Starts a child R process that loads vantril, runs `setup`, prints
# "started", runs `long` inside tryCatch(), prints "interrupted" (or
# "finished"), then prints the value of `after`; the child gets an interrupt
# `seconds` after it starts. Gives the lines it printed (without blank ones)
# and the seconds until it ended.
interrupted_child <- function(setup, long, after, seconds) {
  script <- tempfile(fileext = ".R")
  writeLines(c("library(vantril)", setup, "cat('started\\n')",
               sprintf("r <- tryCatch({%s}, interrupt = function(e) 'interrupted')", long),
               "cat(if (identical(r, 'interrupted')) r else 'finished', '\\n')",
               sprintf("cat(%s, '\\n')", after)), script)
  out <- tempfile()
  rscript <- file.path(R.home("bin"), "Rscript")
  started <- Sys.time()
  system(sprintf("%s %s > %s 2>&1 & pid=$!; sleep %g; kill -INT $pid; wait $pid", shQuote(rscript), script, out, seconds))
  elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  lines <- trimws(readLines(out))
  list(lines = lines[lines != ""], elapsed = elapsed)
}
