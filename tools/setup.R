# Shared by the scripts in tools/: installs the CRAN packages that are missing
# (from the mirror R is configured with), installs vantril from this folder,
# and regenerates its help pages for a developer who changed them.

install_missing <- function(packages) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) install.packages(missing, quiet = TRUE)
  still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
}

install_vantril <- function(root = ".") {
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "--preclean", shQuote(root)),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) {
    system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", shQuote(root)))
    stop("R CMD INSTALL failed")
  }
}

# R CMD check --as-cran uses the qpdf tool to check the sizes of PDF files
# and warns when it is missing. Where the system's package manager can be
# used (Debian's apt-get, as root), it is installed; elsewhere the check runs
# without it.
install_qpdf <- function() {
  if (nzchar(Sys.which("qpdf")) || !nzchar(Sys.which("apt-get"))) return(invisible(FALSE))
  if (!identical(unname(Sys.info()["effective_user"]), "root")) return(invisible(FALSE))
  apt <- function(...) system2("apt-get", c(...), stdout = FALSE, stderr = FALSE)
  if (apt("install", "-y", "-q", "qpdf") != 0) {
    apt("update", "-q")
    apt("install", "-y", "-q", "qpdf")
  }
  invisible(nzchar(Sys.which("qpdf")))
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
