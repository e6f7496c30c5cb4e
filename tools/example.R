# Plans and analyses the package's example 3 x 3 binary trial: installs what
# is missing and the package, then prints the critical values of the MAX and
# AVE tests calibrated on the null design (with their level checked on fresh
# runs), a power curve over a few sizes, the sample size for 80% power and the
# analysis of the finished example trial `trial3x3`.
# The checkout is the folder above this script, wherever it is started from.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
root <- normalizePath(if (is.na(script)) "." else file.path(dirname(script), ".."))
source(file.path(root, "tools", "setup.R"))
install_missing("Rcpp")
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

heading(sprintf("Critical values at level 0.05 from %d trials under the null design", runs))
critical <- critical_values(design, alpha = 0.05, nsim = runs)
print(critical)
fresh <- simulate_trials(null_design(design), nsim = runs)
cat(sprintf("Level on %d fresh null trials: MAX test %.4f, AVE test %.4f\n", runs,
            mean(fresh$max > critical[["max"]]), mean(!is.na(fresh$ave) & fresh$ave > critical[["ave"]])))

heading("Power curve")
print(trial_power(design, n = c(20, 30, 45, 60), nsim = runs))

heading("Sample size for 80% power of the MAX test")
print(trial_sample_size(design, power = 0.8, nsim = runs, range = c(5, 300)))

heading("Analysis of the finished trial `trial3x3` (30 patients per cell)")
print(test_trial(trial3x3, nsim = runs))
