# Plain-R reference models of the six continuous-outcome simulations
# (kritstudent2, kritstudent3, student2, student3, avestudent2, avestudent3).
# Each model takes a stream from ref_stream() and the same arguments as the
# compiled entry point, consumes the stream exactly as the compiled code
# consumes rand(), and returns the same list. Reads that the compiled code
# bounds-checks go through ref_at(), which raises the same error, so a model
# also stops where the compiled call stops.
#
# The draws and summaries (ref_bootstrap, ref_mean, ref_var, ref_minimalwert,
# ref_maximalwert, ref_max, ref_newnsim, ref_ave_rule) come from
# helper-stream.R.

# Arguments converted as the call boundary converts them: to integer or double
# storage, keeping the dimensions of a matrix.
rc_ints <- function(x) {
  storage.mode(x) <- "integer"
  x
}
rc_reals <- function(x) {
  storage.mode(x) <- "double"
  x
}

# Checked access, matrix elements, level ranges and layout positions are those
# of the binary models (ref_at, ref_el, ref_levels, ref_c2, ref_c3).

# Sample sizes of a grid matrix, flattened into full-layout order (row by row,
# second factor fastest), so that the two-factor models that take a matrix
# share the routines below with the ones that take a flat vector.
rc_grid_sizes <- function(m, a, b) {
  out <- vector(typeof(m), (a + 1L) * (b + 1L))
  for (i in 0:a) for (j in 0:b) out[ref_c2(i, j, b) + 1L] <- ref_el(m, i, j)
  out
}

# Cell starts in full layout: the start of cell q is the sum of the sizes of
# cells 0..q-1, formed as an int; the size reads are checked, so a size
# vector shorter than ncell - 1 fails here. Element q + 1 holds cell q.
rc_cell_starts <- function(size, ncell) {
  starts <- integer(ncell)
  acc <- 0L
  for (q in seq_len(ncell)) {
    starts[q] <- acc
    if (q < ncell) acc <- acc + as.integer(ref_at(size, q - 1L))
  }
  starts
}

# The n values of a cell from its start, each read checked.
rc_cell_values <- function(data, start, n) {
  out <- numeric(n)
  for (q in seq_len(n)) out[q] <- ref_at(data, start + q - 1L)
  out
}

# Observed mean of every cell (full layout): the mean of its values as passed,
# NaN for a cell without values.
rc_observed_means <- function(data, starts, size) {
  mu <- numeric(length(starts))
  for (q in seq_along(starts)) {
    mu[q] <- ref_mean(rc_cell_values(data, starts[q], ref_at(size, q - 1L)))
  }
  mu
}

# A cell's values centred at its observed mean, resampled.
rc_centred_resample <- function(s, data, starts, size, mu, q) {
  v <- rc_cell_values(data, starts[q], ref_at(size, q - 1L))
  ref_bootstrap(s, v - mu[q])
}

# Pairwise statistic from two resamples' means and variances with their sample
# sizes: each quotient first, then the sum, then the square root.
rc_tstat <- function(mx, vx, nx, my, vy, ny) {
  (mx - my) / sqrt(vx / as.double(nx) + vy / as.double(ny))
}

rc_tstat_resamples <- function(xs, nx, ys, ny) {
  rc_tstat(ref_mean(xs), ref_var(xs), nx, ref_mean(ys), ref_var(ys), ny)
}

# Null distribution: every cell is resampled unchanged once per run, then
# each cell is compared with each of `comps(cell)` (full-layout positions,
# 0-based), in order. Shared by the two- and three-factor models.
rc_krit <- function(s, data, n, runs, cells, comps) {
  ncell <- length(cells)
  starts <- rc_cell_starts(n, ncell)
  mini <- numeric(runs)
  maxi <- numeric(runs)
  m <- numeric(ncell)
  v <- numeric(ncell)
  for (r in ref_levels(runs)) {
    for (q in seq_len(ncell)) {
      nq <- ref_at(n, q - 1L)
      rs <- ref_bootstrap(s, rc_cell_values(data, starts[q], nq))
      m[q] <- ref_mean(rs)
      v[q] <- ref_var(rs)
    }
    st <- numeric(0)
    for (x in cells) {
      for (y in comps(x)) {
        st <- c(st, rc_tstat(m[x + 1L], v[x + 1L], ref_at(n, x),
                             m[y + 1L], v[y + 1L], ref_at(n, y)))
      }
    }
    mini[r] <- ref_minimalwert(st)
    maxi[r] <- ref_maximalwert(st)
  }
  list(mini = mini, maxi = maxi)
}

ref_kritstudent2 <- function(s, data, n, param) {
  data <- rc_reals(data); n <- rc_ints(n); param <- rc_ints(param)
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L); b <- ref_at(param, 2L)
  cells <- integer(0)
  comp <- list()
  for (i in 0:a) for (j in 0:b) {
    x <- ref_c2(i, j, b)
    cells <- c(cells, x)
    comp[[x + 1L]] <- c(ref_c2(i, 0L, b), ref_c2(0L, j, b))
  }
  rc_krit(s, data, n, runs, cells, function(x) comp[[x + 1L]])
}

ref_kritstudent3 <- function(s, data, n, param) {
  data <- rc_reals(data); n <- rc_ints(n); param <- rc_ints(param)
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L)
  b <- ref_at(param, 2L); c <- ref_at(param, 3L)
  cells <- integer(0)
  comp <- list()
  for (i in 0:a) for (j in 0:b) for (k in 0:c) {
    x <- ref_c3(i, j, k, b, c)
    cells <- c(cells, x)
    comp[[x + 1L]] <- c(ref_c3(i, j, 0L, b, c), ref_c3(i, 0L, k, b, c),
                        ref_c3(0L, j, k, b, c))
  }
  rc_krit(s, data, n, runs, cells, function(x) comp[[x + 1L]])
}

# One run's statistics of the two-factor maximum and AVE tests, combination
# (i, j) at (i-1)*b + j: the centred combination resample against the centred
# resample of (i,0) when mu(i,0) - mu(0,j) >= 0 (a NaN difference picks (0,j)).
rc_stats2 <- function(s, data, size, starts, mu, a, b, st) {
  for (i in ref_levels(a)) for (j in ref_levels(b)) {
    x <- ref_c2(i, j, b) + 1L
    xs <- rc_centred_resample(s, data, starts, size, mu, x)
    ci <- ref_c2(i, 0L, b) + 1L
    cj <- ref_c2(0L, j, b) + 1L
    y <- if (isTRUE(mu[ci] - mu[cj] >= 0)) ci else cj
    ys <- rc_centred_resample(s, data, starts, size, mu, y)
    st[(i - 1L) * b + j] <- rc_tstat_resamples(xs, size[[x]], ys, size[[y]])
  }
  st
}

# The component tests of the three-factor tests, as rows (tested, first and
# second argument of max), components numbered 1 = (i,j,0), 2 = (i,0,k),
# 3 = (0,j,k). The maximum test tests (i,j,0) first, the AVE test (0,j,k).
rc_tests_student3 <- rbind(c(1L, 3L, 2L), c(2L, 3L, 1L), c(3L, 1L, 2L))
rc_tests_avestudent3 <- rbind(c(3L, 2L, 1L), c(2L, 3L, 1L), c(1L, 2L, 3L))

# One run's statistics of the three-factor tests, combination (i,j,k) at
# c30(i,j,k) + 1: one combination resample, then one comparison for every test
# that holds, in row order; the last one made stays, and a combination without
# a comparison keeps its entry from earlier runs.
rc_stats3 <- function(s, data, size, starts, mu, a, b, c, st, tests) {
  for (i in ref_levels(a)) for (j in ref_levels(b)) for (k in ref_levels(c)) {
    x <- ref_c3(i, j, k, b, c) + 1L
    xs <- rc_centred_resample(s, data, starts, size, mu, x)
    mx <- ref_mean(xs); vx <- ref_var(xs)
    comp <- c(ref_c3(i, j, 0L, b, c), ref_c3(i, 0L, k, b, c), ref_c3(0L, j, k, b, c)) + 1L
    for (t in seq_len(nrow(tests))) {
      y <- comp[tests[t, 1L]]
      if (!isTRUE(mu[y] >= ref_max(mu[comp[tests[t, 2L]]], mu[comp[tests[t, 3L]]]))) next
      ys <- rc_centred_resample(s, data, starts, size, mu, y)
      st[k + c * ((j - 1L) + b * (i - 1L))] <-
        rc_tstat(mx, vx, size[[x]], ref_mean(ys), ref_var(ys), size[[y]])
    }
  }
  st
}

# Count the runs whose largest statistic M reaches each critical value
# (cvs in combination layout); a NaN on either side never counts.
rc_count_max <- function(count, st, cvs) {
  m <- ref_maximalwert(st)
  for (q in seq_along(count)) if (isTRUE(m >= cvs[[q]])) count[q] <- count[q] + 1L
  count
}

ref_student2 <- function(s, data, nmat, cvmat, param, prec) {
  data <- rc_reals(data); nmat <- rc_ints(nmat); cvmat <- rc_reals(cvmat)
  param <- rc_ints(param); prec <- rc_reals(prec)
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L); b <- ref_at(param, 2L)
  precision <- ref_at(prec, 0L)
  ncomb <- a * b
  size <- rc_grid_sizes(nmat, a, b)
  starts <- rc_cell_starts(size, length(size))
  mu <- rc_observed_means(data, starts, size)
  count <- integer(ncomb)
  st <- numeric(ncomb)
  cvs <- numeric(ncomb)
  for (i in ref_levels(a)) for (j in ref_levels(b)) {
    cvs[(i - 1L) * b + j] <- ref_el(cvmat, i - 1L, j - 1L)
  }
  run <- function(r) {
    if (a < 1L || b < 1L) return()
    st <<- rc_stats2(s, data, size, starts, mu, a, b, st)
    count <<- rc_count_max(count, st, cvs)
  }
  rule <- function(r, R) ref_newnsim(count, r, R, precision, ncomb)
  R <- ref_run_loop(runs, run, rule)
  list(count = count, nsim = as.integer(R))
}

ref_student3 <- function(s, data, n, cv, param, prec) {
  data <- rc_reals(data); n <- rc_ints(n); cv <- rc_reals(cv)
  param <- rc_ints(param); prec <- rc_reals(prec)
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L)
  b <- ref_at(param, 2L); c <- ref_at(param, 3L)
  precision <- ref_at(prec, 0L)
  ncomb <- a * b * c
  starts <- rc_cell_starts(n, (a + 1L) * (b + 1L) * (c + 1L))
  mu <- rc_observed_means(data, starts, n)
  count <- integer(ncomb)
  st <- numeric(ncomb)
  run <- function(r) {
    st <<- rc_stats3(s, data, n, starts, mu, a, b, c, st, rc_tests_student3)
    cvs <- numeric(ncomb)
    for (q in seq_len(ncomb)) cvs[q] <- ref_at(cv, q - 1L)
    count <<- rc_count_max(count, st, cvs)
  }
  rule <- function(r, R) ref_newnsim(count, r, R, precision, ncomb)
  R <- ref_run_loop(runs, run, rule)
  list(count = count, nsim = as.integer(R))
}

# AVE statistic of a run's statistics: mean / sqrt(var / N).
rc_ave_stat <- function(st, ncomb) ref_mean(st) / sqrt(ref_var(st) / as.double(ncomb))

# The AVE models append each run's AVE statistic to `trace$A` when an
# environment `trace` is given.
# The AVE models' runs: next_stats(st) gives a run's statistics from the
# vector that the run before left (it is not cleared), and a run counts when
# the AVE statistic reaches the critical value.
rc_ave_runs <- function(runs, ncomb, crit, precision, trace, next_stats) {
  st <- numeric(ncomb)
  count <- 0L
  run <- function(r) {
    st <<- next_stats(st)
    A <- rc_ave_stat(st, ncomb)
    if (!is.null(trace)) trace$A <- c(trace$A, A)
    if (isTRUE(A >= crit)) count <<- count + 1L
  }
  rule <- function(r, R) ref_ave_rule(count, r, R, precision)
  R <- ref_run_loop(runs, run, rule)
  list(count = count, nsim = as.integer(R))
}

ref_avestudent2 <- function(s, data, nmat, param, settings, trace = NULL) {
  data <- rc_reals(data); nmat <- rc_reals(nmat)
  param <- rc_ints(param); settings <- rc_reals(settings)
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L); b <- ref_at(param, 2L)
  crit <- ref_at(settings, 0L); precision <- ref_at(settings, 1L)
  ncomb <- a * b
  size <- rc_grid_sizes(nmat, a, b)
  starts <- rc_cell_starts(size, length(size))
  mu <- rc_observed_means(data, starts, size)
  rc_ave_runs(runs, ncomb, crit, precision, trace, function(st) {
    if (a >= 1L && b >= 1L) rc_stats2(s, data, size, starts, mu, a, b, st) else st
  })
}

ref_avestudent3 <- function(s, data, n, param, settings, trace = NULL) {
  data <- rc_reals(data); n <- rc_ints(n)
  param <- rc_ints(param); settings <- rc_reals(settings)
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L)
  b <- ref_at(param, 2L); c <- ref_at(param, 3L)
  crit <- ref_at(settings, 0L); precision <- ref_at(settings, 1L)
  ncomb <- a * b * c
  starts <- rc_cell_starts(n, (a + 1L) * (b + 1L) * (c + 1L))
  rc_ave_runs(runs, ncomb, crit, precision, trace, function(st) {
    # The observed means are formed anew in every run, before its draws.
    mu <- rc_observed_means(data, starts, n)
    rc_stats3(s, data, n, starts, mu, a, b, c, st, rc_tests_avestudent3)
  })
}

# Number of accepted grid draws among the stream values consumed so far
# (values with r mod 10000 = 9999 are discarded by the grid draw).
rc_accepted <- function(s) sum(s$vals[seq_len(s$pos)] %% 10000L != 9999L)
