# Plans and analyses the package's example 3 x 3 binary trial: installs what
# is missing and the package, then prints the least-favourable critical
# values of the MAX and AVE tests with their level over the whole null (and
# at a simulated worst configuration), a power curve over a few sizes, the
# sample size for 80% power and the analysis of the finished example trial
# `trial3x3`.
# The checkout is the folder above this script, wherever it is started from.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
root <- normalizePath(if (is.na(script)) "." else file.path(dirname(script), ".."))
source(file.path(root, "tools", "setup.R"))
install_missing(c("Rcpp", "generics"))
install_vantril(root)

library(vantril)
runs <- 10000
heading <- function(text) cat("\n==", text, "==\n\n")

# The trial as planned: the combinations add 15 to 20 percentage points to
# their better component; 30 patients per cell.
design <- binary_design(alternative3x3$prob, n = 30)
set.seed(20261222)

heading("The planned trial and its null design (every combination at its best component)")
print(design)
cat("\n")
print(null_design(design))

heading("Critical values at level 0.05, held over the whole null (least-favourable)")
critical <- critical_values(design, alpha = 0.05)
print(critical)
cat("\n")
print(null_level(design, critical, nsim = runs))

heading("Power curve")
print(trial_power(design, n = c(20, 30, 45, 60), nsim = runs))

heading("Sample size for 80% power of the MAX test")
print(trial_sample_size(design, power = 0.8, nsim = runs, range = c(5, 300)))

heading("Analysis of the finished trial `trial3x3` (30 patients per cell)")
print(test_trial(trial3x3))
