# Shared by the scripts in tools/: installs the CRAN packages that are missing
# (from the mirror R is configured with) and installs vantril from this folder.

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
