# Regenerates the help pages (man/) and NAMESPACE from the roxygen comments,
# installing roxygen2 first when it is missing. Run from the package's root
# folder after changing the documentation in R/.
source(file.path("tools", "setup.R"))
document_vantril(".")
