# Benchmark of the least-favourable values at the trial's own sizes: the
# exact binary critical values (MAX and AVE) of the README's 3 x 3 example
# at 30 patients per cell and of a grid with 4 non-zero levels per factor at
# 50 per cell, the simulated values of the vignette's 2 x 2 x 2 normal
# design at its default precision, and a power curve computed once and
# again (the values of its sizes kept for the session). Each time is shown
# beside its budget, and the repeated curve beside the first, measured in
# the same rounds.
#
#   Rscript bench/finite-sample.R      (about a minute)
#
# Run from the package's root folder; it installs bench when it is missing.
# The package is loaded from the library path (R_LIBS / .libPaths()).

source(file.path("tools", "setup.R"))
install_missing("bench")
suppressPackageStartupMessages({
  library(bench)
  library(vantril)
})

forget <- function() {
  for (name in ls(vantril:::bound_caches)) rm(list = name, envir = vantril:::bound_caches)
}
means <- array(c(0, 0.8, 1.0, 2.7, 0.6, 2.3, 2.5, 3.3), c(2, 2, 2))
work <- list(
  "3 x 3 binary, 30 per cell" = list(budget = 1, run = function() {
    forget()
    critical_values(binary_design(alternative3x3$prob, n = 30))
  }),
  "5 x 5 binary, 50 per cell" = list(budget = 10, run = function() {
    forget()
    critical_values(binary_design(matrix(0.3, 5, 5), n = 50))
  }),
  "2 x 2 x 2 normal, 20 per cell" = list(budget = 5, run = function() {
    set.seed(1)
    critical_values(continuous_design(mean = means, sd = 1.5, n = 20))
  }))
rounds <- 3L
seconds <- sapply(names(work), function(name) {
  as.numeric(bench::mark(work[[name]]$run(), iterations = rounds, check = FALSE, memory = FALSE)$time[[1]])
})
table <- data.frame(workload = names(work), median_s = apply(seconds, 2, stats::median),
                    budget_s = vapply(work, `[[`, numeric(1), "budget"), row.names = NULL)
table$ratio_to_budget <- table$median_s / table$budget_s
print(table, digits = 3, row.names = FALSE)

# A power curve over four sizes: first with nothing kept, then again.
design <- binary_design(alternative3x3$prob, n = 30)
curve <- function() trial_power(design, n = c(20, 30, 45, 60), nsim = 200)
times <- replicate(rounds, {
  forget()
  first <- system.time(curve())[["elapsed"]]
  again <- system.time(curve())[["elapsed"]]
  c(first = first, again = again)
})
cat(sprintf("\npower curve over 4 sizes: first %.2f s, again %.2f s (ratio %.2f)\n",
            stats::median(times["first", ]), stats::median(times["again", ]),
            stats::median(times["again", ] / times["first", ])))
