# Benchmark of the least-favourable values: the search over binding patterns
# and the critical values, p-values and step-down adjusted p-values of MAX
# and AVE, for the largest grids searched exactly (two factors with 4
# non-zero levels each, three factors with 2), balanced and unbalanced, and
# one grid beyond them (its bounds). "cold" includes the pattern search,
# which is done once per grid shape; "warm" finds it already done.
#
#   Rscript bench/least-favourable.R      (about half a minute)
#
# Run from the package's root folder; it installs bench when it is missing.
# The package is loaded from the library path (R_LIBS / .libPaths()).

source(file.path("tools", "setup.R"))
install_missing("bench")
suppressPackageStartupMessages({
  library(bench)
  library(vantril)
})

set.seed(1)
grids <- list(
  `4 x 4 balanced` = list(n = array(30, c(5, 5)), v = array(1, c(5, 5))),
  `4 x 4 unbalanced` = list(n = array(sample(10:90, 25, TRUE), c(5, 5)), v = array(runif(25, 0.5, 2), c(5, 5))),
  `2 x 2 x 2 balanced` = list(n = array(30, c(3, 3, 3)), v = array(1, c(3, 3, 3))),
  `2 x 2 x 2 unbalanced` = list(n = array(sample(10:90, 27, TRUE), c(3, 3, 3)),
                                v = array(runif(27, 0.5, 2), c(3, 3, 3))),
  `5 x 5 (bound)` = list(n = array(30, c(6, 6)), v = array(1, c(6, 6))))

forget_patterns <- function() {
  cache <- vantril:::pattern_cache
  rm(list = ls(cache), envir = cache)
}

# Everything an analysis needs: both critical values, both p-values and the
# step-down adjusted p-values of random min statistics.
everything <- function(g) {
  lf <- vantril:::least_favourable_null(g$n, sqrt(g$v))
  t <- stats::rnorm(length(lf$names), 1)
  list(vantril:::max_critical(lf, 0.05), vantril:::ave_critical(lf, 0.05), vantril:::max_p_value(lf, max(t)),
       vantril:::ave_p_value(lf, mean(t)), vantril:::adjusted_p_values(lf, t))
}

rows <- lapply(names(grids), function(name) {
  g <- grids[[name]]
  cold <- suppressWarnings(bench::mark(cold = {
    forget_patterns()
    everything(g)
  }, iterations = 5, check = FALSE, memory = FALSE))
  warm <- suppressWarnings(bench::mark(warm = everything(g), iterations = 5, check = FALSE, memory = FALSE))
  patterns <- vantril:::binding_patterns(dim(g$n))
  data.frame(grid = name,
             realisable = if (is.null(patterns)) NA else patterns$realisable,
             `pair sets` = if (is.null(patterns)) NA else patterns$pair_sets,
             `MAX candidates` = if (is.null(patterns)) NA else nrow(patterns$finest$masks),
             `AVE candidates` = if (is.null(patterns)) NA else nrow(patterns$coarsest$masks),
             `cold median (s)` = round(as.numeric(cold$median), 3),
             `warm median (s)` = round(as.numeric(warm$median), 3), check.names = FALSE)
})
options(width = 120)
cat("Least-favourable values per grid: realisable binding patterns, their distinct sets of pairs, the\n",
    "candidates left for each test, and the median time of everything an analysis needs\n",
    "(5 iterations each, one core)\n\n", sep = "")
print(do.call(rbind, rows), row.names = FALSE)
