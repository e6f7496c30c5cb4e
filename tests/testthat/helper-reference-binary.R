# Plain-R reference models of the six binary-outcome simulations. Each model
# takes a stream from ref_stream() and the same arguments as the compiled entry
# point, consumes the stream exactly as the compiled code consumes rand(), and
# returns the same list. Reads that the compiled code bounds-checks go through
# ref_at(), which raises the same "index out of bounds" error.

ref_at <- function(v, i) {
  if (i < 0L || i >= length(v)) stop("index out of bounds")
  v[[i + 1L]]
}

# Unchecked matrix element (i, j), 0-based, at i + j * nrow in column-major
# storage, with the matrix's own row count.
ref_el <- function(m, i, j) m[[i + j * nrow(m) + 1L]]

ref_levels <- function(n) if (n >= 1L) seq_len(n) else integer(0)

ref_c2 <- function(i, j, b) j + i * (b + 1L)
ref_c3 <- function(i, j, k, b, c) k + (c + 1L) * (j + (b + 1L) * i)
ref_c30 <- function(i, j, k, b, c) k + c * (j + b * (i - 1L) - 1L) - 1L

# Pairwise statistic of two observed proportions with their sample sizes:
# each quotient first, then the sum, then the square root.
ref_zstat <- function(px, nx, py, ny) {
  (px - py) / sqrt((1 - px) * px / as.double(nx) + (1 - py) * py / as.double(ny))
}

# Observed proportion of a fresh Bernoulli sample of size n at probability p.
ref_prop <- function(s, n, p) ref_mean_int(ref_binomial_sample(s, n, p))

# Runs a model, returning its result or the message of the error it raised.
ref_try <- function(expr) {
  tryCatch(list(result = expr, error = NULL),
           error = function(e) list(result = NULL, error = conditionMessage(e)))
}

ref_kritbinomial2 <- function(s, p, n, param) {
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L); b <- ref_at(param, 2L)
  mini <- numeric(runs); maxi <- numeric(runs)
  for (r in ref_levels(runs)) {
    st <- numeric(0)
    for (k in ref_levels(a)) for (l in ref_levels(b)) {
      nkl <- ref_at(n, ref_c2(k, l, b)); pkl <- ref_at(p, ref_c2(k, l, b))
      nk0 <- ref_at(n, ref_c2(k, 0L, b)); pk0 <- ref_at(p, ref_c2(k, 0L, b))
      n0l <- ref_at(n, ref_c2(0L, l, b)); p0l <- ref_at(p, ref_c2(0L, l, b))
      t1 <- 0.5 * (pkl + pk0)
      p1 <- ref_prop(s, nkl, t1)
      pa <- ref_prop(s, nk0, t1)
      t2 <- 0.5 * (pkl + p0l)
      p2 <- ref_prop(s, nkl, t2)
      pb <- ref_prop(s, n0l, t2)
      st <- c(st, ref_zstat(p1, nkl, pa, nk0), ref_zstat(p2, nkl, pb, n0l))
    }
    mini[r] <- ref_minimalwert(st)
    maxi[r] <- ref_maximalwert(st)
  }
  list(mini = mini, maxi = maxi)
}

ref_kritbinomial3 <- function(s, p, n, param) {
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L)
  b <- ref_at(param, 2L); c <- ref_at(param, 3L)
  mini <- numeric(runs); maxi <- numeric(runs)
  for (r in ref_levels(runs)) {
    st <- numeric(0)
    for (i in ref_levels(a)) for (j in ref_levels(b)) for (k in ref_levels(c)) {
      pij0 <- ref_at(p, ref_c3(i, j, 0L, b, c))
      p0jk <- ref_at(p, ref_c3(0L, j, k, b, c))
      pi0k <- ref_at(p, ref_c3(i, 0L, k, b, c))
      if (!isTRUE(pij0 >= ref_max(pi0k, p0jk))) next
      x <- ref_c3(i, j, k, b, c)
      for (comp in list(c(i, j, 0L), c(i, 0L, k), c(0L, j, k))) {
        y <- ref_c3(comp[1], comp[2], comp[3], b, c)
        q <- (ref_at(p, x) + ref_at(p, y)) / 2
        nx <- ref_at(n, x)
        px <- ref_prop(s, nx, q)
        ny <- ref_at(n, y)
        py <- ref_prop(s, ny, q)
        st <- c(st, ref_zstat(px, nx, py, ny))
      }
    }
    mini[r] <- ref_minimalwert(st)
    maxi[r] <- ref_maximalwert(st)
  }
  list(mini = mini, maxi = maxi)
}

# Run loop shared by the maximum and AVE models: run(r) makes run r, rule(r, R)
# returns the number of runs in force after it.
ref_run_loop <- function(R, run, rule) {
  r <- 1L
  while (r <= R) {
    run(r)
    R <- rule(r, R)
    r <- r + 1L
  }
  R
}

ref_binomial2 <- function(s, nmat, pmat, cvmat, param, prec) {
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L); b <- ref_at(param, 2L)
  precision <- ref_at(prec, 0L)
  count <- integer(max(a * b, 0L))
  st <- numeric(max(a * b, 0L))
  run <- function(r) {
    if (a <= 0L) return()
    for (k in ref_levels(a)) for (l in ref_levels(b)) {
      pk0 <- ref_el(pmat, k, 0L); p0l <- ref_el(pmat, 0L, l)
      pkl <- ref_el(pmat, k, l)
      if (isTRUE(pk0 >= p0l)) {
        ci <- k; cj <- 0L; t <- 0.5 * (pk0 + pkl)
      } else {
        ci <- 0L; cj <- l; t <- 0.5 * (p0l + pkl)
      }
      nc <- ref_el(nmat, k, l); nm <- ref_el(nmat, ci, cj)
      pc <- ref_summe(ref_binomial_sample(s, nc, t)) / as.double(nc)
      pm <- ref_summe(ref_binomial_sample(s, nm, t)) / as.double(nm)
      st[(l - 1L) + b * (k - 1L) + 1L] <<- ref_zstat(pc, nc, pm, nm)
    }
    m <- ref_maximalwert(st)
    for (k in ref_levels(a)) for (l in ref_levels(b)) {
      if (isTRUE(m >= ref_el(cvmat, k - 1L, l - 1L))) {
        pos <- (l - 1L) + b * (k - 1L) + 1L
        count[pos] <<- count[pos] + 1L
      }
    }
  }
  rule <- function(r, R) ref_newnsim(count, r, R, precision, a * b)
  R <- ref_run_loop(runs, run, rule)
  list(count = count, nsim = as.integer(R))
}

# Per-combination statistics of the three-factor maximum and AVE tests: every
# test that holds makes its own comparison, the last one made stays in `st`
# (entries of combinations without a comparison keep their old value).
ref_stats3 <- function(s, n, p, a, b, c, st) {
  for (i in ref_levels(a)) for (j in ref_levels(b)) for (k in ref_levels(c)) {
    c1 <- ref_c3(i, j, 0L, b, c); c2 <- ref_c3(i, 0L, k, b, c)
    c3 <- ref_c3(0L, j, k, b, c)
    x <- ref_c3(i, j, k, b, c)
    tests <- list(list(c1, c2, c3), list(c2, c1, c3), list(c3, c1, c2))
    for (t in tests) {
      if (!isTRUE(ref_at(p, t[[1]]) >= ref_max(ref_at(p, t[[2]]), ref_at(p, t[[3]]))))
        next
      y <- t[[1]]
      q <- (ref_at(p, x) + ref_at(p, y)) / 2
      nx <- ref_at(n, x)
      px <- ref_prop(s, nx, q)
      ny <- ref_at(n, y)
      py <- ref_prop(s, ny, q)
      st[ref_c30(i, j, k, b, c) + 1L] <- ref_zstat(px, nx, py, ny)
    }
  }
  st
}

ref_binomial3 <- function(s, n, p, cv, param, prec) {
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L)
  b <- ref_at(param, 2L); c <- ref_at(param, 3L)
  precision <- ref_at(prec, 0L)
  ncomb <- a * b * c
  count <- integer(ncomb)
  st <- numeric(ncomb)
  run <- function(r) {
    st <<- ref_stats3(s, n, p, a, b, c, st)
    m <- ref_maximalwert(st)
    for (i in ref_levels(a)) for (j in ref_levels(b)) for (k in ref_levels(c)) {
      pos <- ref_c30(i, j, k, b, c)
      if (isTRUE(m >= ref_at(cv, pos))) count[pos + 1L] <<- count[pos + 1L] + 1L
    }
  }
  rule <- function(r, R) ref_newnsim(count, r, R, precision, ncomb)
  R <- ref_run_loop(runs, run, rule)
  list(count = count, nsim = as.integer(R))
}

# The AVE models append each run's AVE statistic to `trace` (an environment
# with a vector `A`) when one is given.
ref_avebinomial2 <- function(s, nmat, pmat, param, settings, trace = NULL) {
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L); b <- ref_at(param, 2L)
  crit <- ref_at(settings, 0L); precision <- ref_at(settings, 1L)
  count <- 0.0
  run <- function(r) {
    st <- numeric(0)
    for (k in ref_levels(a)) for (l in ref_levels(b)) {
      pk0 <- ref_el(pmat, k, 0L); p0l <- ref_el(pmat, 0L, l)
      if (isTRUE(pk0 >= p0l)) {
        ci <- k; cj <- 0L; t <- pk0
      } else {
        ci <- 0L; cj <- l; t <- p0l
      }
      nc <- ref_el(nmat, k, l); nm <- ref_el(nmat, ci, cj)
      pc <- ref_prop(s, nc, t)
      pm <- ref_prop(s, nm, t)
      st <- c(st, ref_zstat(pc, nc, pm, nm))
    }
    A <- ref_mean(st) / sqrt(ref_var(st) / as.double(a * b))
    if (!is.null(trace)) trace$A <- c(trace$A, A)
    if (isTRUE(A >= crit)) count <<- count + 1.0
  }
  rule <- function(r, R) ref_ave_rule(count, r, R, precision)
  R <- ref_run_loop(runs, run, rule)
  list(count = count, nsim = as.integer(R))
}

ref_avebinomial3 <- function(s, n, p, param, settings, trace = NULL) {
  runs <- ref_at(param, 0L); a <- ref_at(param, 1L)
  b <- ref_at(param, 2L); c <- ref_at(param, 3L)
  crit <- ref_at(settings, 0L); precision <- ref_at(settings, 1L)
  ncomb <- a * b * c
  st <- numeric(ncomb)
  count <- 0.0
  run <- function(r) {
    st <<- ref_stats3(s, n, p, a, b, c, st)
    A <- ref_mean(st) / sqrt(ref_var(st) / as.double(ncomb))
    if (!is.null(trace)) trace$A <- c(trace$A, A)
    if (isTRUE(A >= crit)) count <<- count + 1.0
  }
  rule <- function(r, R) ref_ave_rule(count, r, R, precision)
  R <- ref_run_loop(runs, run, rule)
  list(count = count, nsim = as.integer(R))
}
