# Random streams of the trial simulations: the base seed drawn from the
# caller's generator, one L'Ecuyer-CMRG stream per chunk of runs, and the one
# place where the jobs of a call are run.

# Runs per chunk: the package option `vantril.chunk_size` (default 10000).
# Results depend on it (each chunk has its own stream), never on where or in
# which order the chunks run.
trial_chunk_size <- function() {
  size <- getOption("vantril.chunk_size", 10000L)
  if (!is_number(size) || !is_whole(size) || size < 1 || size > .Machine$integer.max) {
    abort("option `vantril.chunk_size` must be a positive whole number of runs, not %s.", describe(size))
  }
  as.integer(size)
}

# The base seed of a call: six runif() values of the caller's generator made
# into an L'Ecuyer-CMRG seed (so set.seed() and RNGkind() govern it, and the
# caller's stream advances by exactly six uniforms per call).
base_stream_seed <- function() {
  u <- stats::runif(6L)
  s <- floor(u * rep(c(4294967087, 4294944443), each = 3L))
  if (all(s[1:3] == 0)) s[1L] <- 1
  if (all(s[4:6] == 0)) s[4L] <- 1
  s <- ifelse(s > 2147483647, s - 4294967296, s)
  c(10407L, as.integer(s))
}

# Runs every design of `designs` (prepared for the compiled code) `nsim`
# times. The runs of all designs are cut into chunks; the k-th chunk of the
# call draws from the k-th stream after the base seed. Returns, per design,
# list(max, ave, statistic) with the statistic columns named `names[[i]]`.
simulate_designs <- function(designs, nsim, names) {
  chunk <- trial_chunk_size()
  seed <- base_stream_seed()
  jobs <- list()
  for (i in seq_along(designs)) {
    for (start in seq.int(1L, nsim, by = chunk)) {
      seed <- parallel::nextRNGStream(seed)
      jobs[[length(jobs) + 1L]] <- list(design = i, runs = min(chunk, nsim - start + 1L), seed = seed[-1L])
    }
  }
  parts <- run_jobs(jobs, designs)
  owner <- vapply(jobs, `[[`, integer(1), "design")
  lapply(seq_along(designs), function(i) {
    mine <- parts[owner == i]
    statistic <- if (length(mine) == 1L) mine[[1L]]$statistic else do.call(rbind, lapply(mine, `[[`, "statistic"))
    colnames(statistic) <- names[[i]]
    list(max = unlist(lapply(mine, `[[`, "max")), ave = unlist(lapply(mine, `[[`, "ave")), statistic = statistic)
  })
}

# The one place where the jobs of a call run: in order, in this session.
run_jobs <- function(jobs, designs) {
  lapply(jobs, function(job) .Call("vantril_trial_runs", designs[[job$design]], job$runs, job$seed, PACKAGE = "vantril"))
}
