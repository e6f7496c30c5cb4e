# The workloads of the benchmark: the twelve entry points on fixed designs,
# 20000 runs per call. Sourced by bench/run.R and bench/compare.R once the
# package's namespace is loaded.

runs <- 20000L
vcall <- function(name, ...) .Call(name, ..., PACKAGE = "vantril")

# Response probabilities rising with the levels; 50 patients per cell.
binary_design <- function(lev) {
  cells <- as.matrix(expand.grid(rev(lapply(lev, function(l) 0:l))))[, rev(seq_along(lev)), drop = FALSE]
  p <- 0.2 + drop(cells %*% c(0.04, 0.05, 0.06)[seq_along(lev)]) + 0.02 * apply(cells, 1, prod)
  list(lev = lev, p = p, n = rep(50L, length(p)))
}

# 30 values per cell with one decimal, the cell means rising with the levels.
continuous_design <- function(lev) {
  cells <- prod(lev + 1)
  set.seed(20261222)
  x <- unlist(lapply(seq_len(cells), function(q) round(rnorm(30, 0.1 * q, 1), 1)))
  list(lev = lev, x = x, n = rep(30L, cells))
}

grid_of <- function(values, lev) matrix(values, lev[1] + 1, lev[2] + 1, byrow = TRUE)

b2 <- binary_design(c(3L, 3L))
b3 <- binary_design(c(2L, 2L, 2L))
c2 <- continuous_design(c(3L, 3L))
c3 <- continuous_design(c(2L, 2L, 2L))
par2 <- c(runs, 3L, 3L)
par3 <- c(runs, 2L, 2L, 2L)
crit2 <- matrix(2, 3, 3)
crit3 <- rep(2, 8)
ave <- c(2, 9)  # critical value 2; precision 9 leaves the runs as they are

workloads <- list(
  kritbinomial2 = function() vcall("kritbinomial2", b2$p, b2$n, par2),
  kritbinomial3 = function() vcall("kritbinomial3", b3$p, b3$n, par3),
  binomial2 = function() vcall("binomial2", grid_of(b2$n, b2$lev), grid_of(b2$p, b2$lev), crit2, par2, 9),
  binomial3 = function() vcall("binomial3", b3$n, b3$p, crit3, par3, 9),
  avebinomial2 = function() vcall("avebinomial2", grid_of(b2$n, b2$lev), grid_of(b2$p, b2$lev), par2, ave),
  avebinomial3 = function() vcall("avebinomial3", b3$n, b3$p, par3, ave),
  kritstudent2 = function() vcall("kritstudent2", c2$x, c2$n, par2),
  kritstudent3 = function() vcall("kritstudent3", c3$x, c3$n, par3),
  student2 = function() vcall("student2", c2$x, grid_of(c2$n, c2$lev), crit2, par2, 9),
  student3 = function() vcall("student3", c3$x, c3$n, crit3, par3, 9),
  avestudent2 = function() vcall("avestudent2", c2$x, grid_of(as.double(c2$n), c2$lev), par2, ave),
  avestudent3 = function() vcall("avestudent3", c3$x, c3$n, par3, ave)
)


# The trial simulations of bench/trial.R (10^5 runs; the resampled design
# 2 x 10^4), timed by bench/compare.R beside the twelve.
trial_designs <- local({
  prob <- matrix(c(0.20, 0.30, 0.35, 0.30, 0.40, 0.45, 0.35, 0.45, 0.50), 3, byrow = TRUE)
  mean3 <- array(c(0, 1, 1, 1.5, 1, 1.5, 1.5, 2.5), c(2, 2, 2))
  set.seed(1)
  pilot <- array(lapply(1:9, function(i) rnorm(12, i / 3, 1)), c(3, 3))
  list(binary = vantril::binary_design(prob, n = 60), normal = vantril::continuous_design(mean = mean3, sd = 2, n = 40),
       resampled = vantril::continuous_design(data = pilot, n = 50))
})
trial_workloads <- list(
  trial_binary = function() vantril::simulate_trials(trial_designs$binary, 1e5),
  trial_normal = function() vantril::simulate_trials(trial_designs$normal, 1e5),
  trial_resampled = function() vantril::simulate_trials(trial_designs$resampled, 2e4)
)
