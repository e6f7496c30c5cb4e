# Regenerates the help pages (man/) and NAMESPACE from the roxygen comments,
# installing roxygen2 first when it is missing. Run after changing the
# documentation in R/.
# The checkout is the folder above this script, wherever it is started from.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
root <- normalizePath(if (is.na(script)) "." else file.path(dirname(script), ".."))
source(file.path(root, "tools", "setup.R"))
document_vantril(root)
