# Simultaneous coverage of the margins' lower bounds (confint() of an
# analysis): the proportion of simulated trials in which every combination's
# bound at 95% lies at or below its true margin over its best component, at
# null and non-null configurations: binary at small counts and at rates near
# 0 and 1 (score and Wald), normal at 10 per cell with unequal standard
# deviations, and a resampled design with skewed (log-normal) pilot values.
# Each trial is analysed as test_trial() does at its sizes: step-down
# decisions with bounds compatible with them (the default) or single-step
# bounds, from the finite-sample least-favourable values (the default; for
# a continuous outcome with the variance ratios at their supremum) and, for
# comparison, the normal-limit values (null = "limit"). A combination
# declared superior whose true margin is not above 0 counts as not covered.
#
#   Rscript bench/coverage.R          (a few minutes)
#
# Run from the package's root folder; the package is loaded from the library
# path (R_LIBS / .libPaths()).

suppressPackageStartupMessages(library(vantril))
coverage <- vantril:::simultaneous_coverage
level <- 0.95

grid3 <- function(values) matrix(values, 3, byrow = TRUE)
null3 <- grid3(c(0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3))
alt3 <- alternative3x3$prob
rare <- function(p, pb = p) matrix(c(p, pb, p, p), 2, byrow = TRUE)
unequal_n <- matrix(c(20, 20, 20, 60), 2)

binary <- list(
  list("3 x 3 null, all 0.3, 10 per cell", binary_design(null3, 10)),
  list("3 x 3 null, all 0.03, 30 per cell", binary_design(grid3(rep(0.03, 9)), 30)),
  list("3 x 3 null, all 0.97, 30 per cell", binary_design(grid3(rep(0.97, 9)), 30)),
  list("3 x 3 alternative, 10 per cell", binary_design(alt3, 10)),
  list("3 x 3 alternative, 30 per cell", binary_design(alt3, 30)),
  list("2 x 2 all 0.05, 20 per cell", binary_design(rare(0.05), 20)),
  list("2 x 2 all 0.95, 20 per cell", binary_design(rare(0.95), 20)),
  list("2 x 2 x:0.05 A:0.05 B:0, 60 vs 20", binary_design(matrix(c(0.05, 0.05, 0, 0.05), 2), unequal_n)),
  list("2 x 2 x:0.98 A:0.98 B:0, 60 vs 20", binary_design(matrix(c(0.98, 0.98, 0, 0.98), 2), unequal_n)),
  list("2 x 2 x:0.15 over 0.02, 30 per cell", binary_design(matrix(c(0.02, 0.02, 0.02, 0.15), 2), 30)))

sds <- grid3(c(1, 0.5, 2, 2, 0.5, 1, 0.5, 2, 1))
pilot <- function(mean) {
  set.seed(11)
  cells <- array(lapply(seq_len(9), function(i) rlnorm(40, 0, 1)), c(3, 3))
  continuous_design(mean = mean, data = cells, n = 20)
}
continuous <- list(
  list("normal 3 x 3 null, 10 per cell, sd 0.5 to 2", continuous_design(grid3(rep(0, 9)), sds, 10)),
  list("normal 3 x 3 alternative, 10 per cell, sd 0.5 to 2",
       continuous_design(grid3(c(0, 0, 0, 0, 1, 0.5, 0.5, 1.5, 0.8)), sds, 10)),
  list("resampled log-normal 3 x 3 null, 20 per cell", pilot(grid3(rep(1, 9)))),
  list("resampled log-normal 3 x 3 alternative, 20 per cell", pilot(grid3(c(1, 1, 1, 1, 2, 1.5, 1, 2, 1)))))

run <- function(cases, nsim, statistics, nulls = c("least-favourable", "limit"),
                bounds = c("compatible", "single-step")) {
  settings <- expand.grid(null = nulls, bounds = bounds, stringsAsFactors = FALSE)
  rows <- lapply(cases, function(case) {
    do.call(rbind, lapply(statistics, function(statistic) {
      do.call(rbind, lapply(seq_len(nrow(settings)), function(i) {
        null <- settings$null[i]
        set.seed(2027)
        c <- coverage(case[[2L]], nsim, level, statistic, null, settings$bounds[i])
        data.frame(case = case[[1L]], statistic = statistic, null = null, bounds = settings$bounds[i], nsim = nsim,
                   coverage = round(c[["coverage"]], 4), se = round(c[["se"]], 4),
                   `below 0.95 - 2 se` = c[["coverage"]] < level - 2 * c[["se"]], check.names = FALSE)
      }))
    }))
  })
  do.call(rbind, rows)
}

started <- Sys.time()
table <- rbind(run(binary, 20000L, c("score", "wald")), run(continuous, 2000L, "welch"))
options(width = 150)
print(table, row.names = FALSE, right = FALSE)
cat(sprintf("\n%.0f s\n", as.numeric(Sys.time() - started, units = "secs")))
