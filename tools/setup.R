# Shared by the scripts in tools/: installs the CRAN packages that are missing
# (from the mirror R is configured with), installs vantril from its checkout,
# and regenerates its help pages for a developer who changed them. Each says
# what it installs before it installs it.

install_missing <- function(packages) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    message(sprintf("Installing the missing CRAN package%s %s into %s", if (length(missing) > 1L) "s" else "",
                    paste(missing, collapse = ", "), .libPaths()[1L]))
    install.packages(missing, quiet = TRUE)
  }
  still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
}

install_vantril <- function(root = ".") {
  message(sprintf("Installing vantril from %s into %s (R CMD INSTALL)", normalizePath(root), .libPaths()[1L]))
  # The C++ sources compile one by one unless make may run several jobs.
  if (!nzchar(Sys.getenv("MAKEFLAGS"))) {
    cores <- parallel::detectCores()
    Sys.setenv(MAKEFLAGS = sprintf("-j%d", if (is.na(cores)) 1L else min(cores, 8L)))
  }
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "--preclean", shQuote(root)),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) {
    system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", shQuote(root)))
    stop("R CMD INSTALL failed")
  }
}

# R CMD check --as-cran uses the qpdf tool to check the sizes of PDF files
# (and warns when it is missing) and pandoc to check README.md and NEWS.md
# (a note when it is missing). Where the system's package manager can be
# used (Debian's apt-get, as root), the missing ones are installed; elsewhere
# the check runs without them.
install_check_tools <- function(tools = c("qpdf", "pandoc")) {
  missing <- tools[!nzchar(Sys.which(tools))]
  if (!length(missing) || !nzchar(Sys.which("apt-get"))) return(invisible(!length(missing)))
  if (!identical(unname(Sys.info()["effective_user"]), "root")) return(invisible(FALSE))
  message(sprintf("Installing the system tool%s %s with apt-get, for R CMD check", if (length(missing) > 1L) "s" else "",
                  paste(missing, collapse = ", ")))
  apt <- function(...) system2("apt-get", c(...), stdout = FALSE, stderr = FALSE)
  if (apt("install", "-y", "-q", "--no-install-recommends", missing) != 0) {
    apt("update", "-q")
    apt("install", "-y", "-q", "--no-install-recommends", missing)
  }
  invisible(all(nzchar(Sys.which(missing))))
}

# Regenerates man/ and NAMESPACE from the roxygen comments in R/. Only a
# developer who changes the documentation needs roxygen2, so it is installed
# here and not by the test or example scripts. roxygen2 loads the package
# from the source, which leaves compiled objects in src/; they are removed.
document_vantril <- function(root = ".") {
  install_missing("roxygen2")
  roxygen2::roxygenise(root)
  unlink(Sys.glob(file.path(root, "src", c("*.o", "*.so", "*.dll"))))
}
