# Random streams of the trial simulations: the base seed drawn from the
# caller's generator, one L'Ecuyer-CMRG stream per chunk of runs, the one
# place where the jobs of a call are run, and the memory they need.

#' Random numbers, parallel runs, progress and memory of the trial simulations
#'
#' How [simulate_trials()], [critical_values()], [trial_power()] and the
#' other trial functions draw their random numbers, spread their runs over
#' the workers of a [future::plan()] and report their progress.
#'
#' @section Random numbers:
#' A call takes six uniforms from R's generator (so [set.seed()] makes it
#' reproducible and [RNGkind()] is respected) and makes of them an
#' L'Ecuyer-CMRG seed. The caller's stream advances by exactly these six
#' uniforms per call (and six for each set of continuous least-favourable
#' values, below), also when the call fails or is interrupted after
#' drawing them, and whether or not the runs are made by futures or watched
#' by progress handlers; a call stopped by its argument checks draws
#' nothing. The runs of every design are made in chunks of
#' `getOption("vantril.chunk_size", 10000)` runs; the chunks of all designs
#' of a call (say, the sizes of a power curve and their null designs) are
#' numbered in one sequence, and chunk k draws from the k-th stream after
#' that seed ([parallel::nextRNGStream()]), which seeds the package's own
#' fast generator. The least-favourable values of a continuous design or
#' trial are simulated the same way, from six further uniforms for each set
#' of sizes they are computed at (one per size of a power curve or sample
#' size search). The results depend on the seeds, the arguments and the
#' chunk size only: not on the number of workers, nor on where or in which
#' order the chunks run.
#'
#' @section Parallel runs and progress:
#' The chunks of a call run through [future.apply::future_lapply()], one
#' element per chunk with its stream as the element's seed, when the future
#' package is loaded, the current [future::plan()] is not `sequential` and
#' future.apply is installed. Otherwise (no plan set, `plan(sequential)`, or
#' future.apply not installed) they run in order in this session. Both give
#' identical results. All chunks of a call, over every design and size, are
#' spread over the workers together; each future receives the call's designs
#' once, and the workers load vantril from their own library. Every run's
#' statistics come back to this session, so a design whose runs are cheap
#' (a binary run takes well under a microsecond) gains little from workers;
#' the gain approaches the number of workers when runs cost more, as with
#' large resampled cells.
#'
#' When progressr is loaded, the finished chunks report their runs through
#' [progressr::progressor()], from workers too, in at most 100 steps per
#' call (so that watching a long call costs next to nothing); progressr
#' shows it inside [progressr::with_progress()] or after
#' `progressr::handlers(global = TRUE)`, in the form chosen with
#' [progressr::handlers()] (and only where its option `progressr.enable` is
#' `TRUE`, by default in interactive sessions). Otherwise nothing is reported
#' or printed.
#'
#' @section Memory:
#' Every run's statistics are kept: 8 bytes for each combination's min
#' statistic, for MAX and for AVE, per run of every design of the call (a
#' power curve simulates each size and its null design), and about as much
#' again while the chunks are joined. A call that would need more than the
#' option `vantril.max_memory` (in bytes; by default the machine's memory
#' where R can read it from `/proc/meminfo`, and 16 GiB elsewhere) is refused
#' before anything is drawn, with a message that gives `nsim` and the memory
#' it needs. The least-favourable values of a continuous design are refused
#' the same way: per run they keep each compared pair's statistic and, per
#' component, the largest over every subset of the combinations it binds.
#'
#' @section Work:
#' A resampled cell draws each of its patients' values in every run (binary
#' and normal cells draw a few numbers per cell, whatever its size). A call
#' that would draw more than `getOption("vantril.max_draws", 1e12)` values
#' from resampled cells (about a quarter of an hour of one core) is refused
#' before anything is drawn, with a message that gives the sizes and runs.
#'
#' @examples
#' design <- binary_design(matrix(c(0.2, 0.3, 0.3, 0.45), 2), n = 60)
#' set.seed(1)
#' in_session <- trial_power(design, n = c(40, 60), nsim = 2000)
#' \donttest{
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   old <- future::plan(future::multisession, workers = 2)
#'   set.seed(1)
#'   on_workers <- trial_power(design, n = c(40, 60), nsim = 2000)
#'   future::plan(old)
#'   identical(on_workers, in_session)
#' }
#' }
#' if (requireNamespace("progressr", quietly = TRUE)) {
#'   progressr::with_progress(trial_power(design, n = c(40, 60), nsim = 2000))
#' }
#' @name trial_streams
NULL

# Runs per chunk: the package option `vantril.chunk_size` (default 10000).
# Results depend on it (each chunk has its own stream), never on where or in
# which order the chunks run.
trial_chunk_size <- function() {
  size <- getOption("vantril.chunk_size", 10000L)
  if (!is_number(size) || !is_whole(size) || size < 1 || size > .Machine$integer.max) {
    abort("option `vantril.chunk_size` must be a whole number of runs from 1 to %d, not %s.", .Machine$integer.max,
          describe(size))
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
  # -2^31 is NA's bit pattern: the seed holds it as NA, which is what
  # .Random.seed holds for that word too.
  s[s == -2147483648] <- NA
  c(10407L, as.integer(s))
}

# Runs every design of `designs` (prepared for the compiled code) `nsim`
# times. The runs of all designs are cut into chunks; the k-th chunk of the
# call draws from the k-th stream after the base seed. Returns, per design,
# list(max, ave, statistic) with the statistic columns named `names[[i]]`.
# A given `seed` (one base_stream_seed() value) replaces the draw of a new
# one, so that several calls use the same random numbers.
simulate_designs <- function(designs, nsim, names, seed = NULL) {
  check_resampled_draws(designs, nsim)
  chunk <- trial_chunk_size()
  if (is.null(seed)) seed <- base_stream_seed()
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

# The draws of the cells of one continuous design (prepared for the compiled
# code, see cell_runs()) in `nsim` runs, cut into chunks with their streams as
# simulate_designs() cuts trials: list(mean, variance), nsim x cells
# matrices in the order of the design's cells, or list(z) of its pairs.
simulate_cells <- function(design, nsim, seed = NULL) {
  check_resampled_draws(list(design), nsim)
  chunk <- trial_chunk_size()
  if (is.null(seed)) seed <- base_stream_seed()
  jobs <- list()
  for (start in seq.int(1L, nsim, by = chunk)) {
    seed <- parallel::nextRNGStream(seed)
    jobs[[length(jobs) + 1L]] <- list(design = 1L, runs = min(chunk, nsim - start + 1L), seed = seed[-1L],
                                      cells = TRUE)
  }
  parts <- run_jobs(jobs, list(design))
  join <- function(field) if (length(parts) == 1L) parts[[1L]][[field]] else do.call(rbind, lapply(parts, `[[`, field))
  lapply(stats::setNames(nm = names(parts[[1L]])), join)
}

# The one place where the jobs of a call run. Through future.apply when a
# parallel plan is set (see use_futures()), in order in this session
# otherwise; each job brings its own stream, so both give the same values.
# The designs travel once per future, the jobs carry only their index.
# future.apply forwards the caller's generator, and progress handlers may
# draw from it; it is put back as it was, also after an error, so that a
# call advances it by the base seed's six uniforms only.
run_jobs <- function(jobs, designs) {
  caller_stream <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_stream(caller_stream))
  steps <- progress_amounts(vapply(jobs, `[[`, integer(1), "runs"))
  for (i in seq_along(jobs)) jobs[[i]]$steps <- steps[i]
  progress <- job_progress(sum(steps))
  if (use_futures()) {
    seeds <- lapply(jobs, function(job) c(10407L, job$seed))
    without_cancel_note(future.apply::future_lapply(
      jobs, run_job, designs = designs, progress = progress, future.seed = seeds, future.packages = "vantril",
      future.globals = FALSE, future.scheduling = round_robin(length(jobs), future::nbrOfWorkers())))
  } else {
    lapply(jobs, run_job, designs = designs, progress = progress)
  }
}

restore_stream <- function(seed) {
  if (!is.null(seed)) {
    assign(".Random.seed", seed, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}

# A job draws whole trials, or with `cells` only the draws of the cells.
run_job <- function(job, designs, progress) {
  out <- if (isTRUE(job$cells)) {
    .Call(C_vantril_cell_runs, designs[[job$design]], job$runs, job$seed)
  } else {
    .Call(C_vantril_trial_runs, designs[[job$design]], job$runs, job$seed)
  }
  if (job$steps > 0L) progress(amount = job$steps)
  out
}

# One future per worker, as each future costs tens of milliseconds; worker w
# takes the jobs w, w + workers, ..., so that the chunks of the costly
# designs of a grid (the largest sizes, listed together) are shared out.
round_robin <- function(jobs, workers) {
  if (!is.finite(workers) || workers < 2 || jobs < 2) return(1)
  structure(1, ordering = order((seq_len(jobs) - 1L) %% workers))
}

# future.apply announces with a message that it cancels the other futures
# when one fails; the error that follows says what happened.
without_cancel_note <- function(expr) {
  withCallingHandlers(expr, message = function(m) {
    if (grepl("Canceling all iterations", conditionMessage(m), fixed = TRUE)) invokeRestart("muffleMessage")
  })
}

# Futures are used when the caller has set a plan other than sequential and
# future.apply is installed. A plan is set through the future package, so a
# session that has not loaded it has none, and it is not loaded here.
use_futures <- function() {
  isNamespaceLoaded("future") && !inherits(future::plan(), "sequential") &&
    requireNamespace("future.apply", quietly = TRUE)
}

# ---------------------------------------------------------------------------
# Memory

# The memory a trial simulation keeps, checked before anything is drawn:
# every run of every design keeps each combination's min statistic, MAX and
# AVE (8 bytes each), and the chunks' copies are joined into one, so about
# twice that is needed at once. `combinations` gives one count per design.
check_trial_memory <- function(nsim, combinations) {
  bytes <- 2 * 8 * nsim * sum(combinations + 2)
  check_memory(bytes, nsim, sprintf("%d design%s of %s combination%s", length(combinations),
                                    if (length(combinations) == 1L) "" else "s", paste(unique(combinations), collapse = " or "),
                                    if (all(combinations == 1L)) "" else "s"))
}

# Refuses a call whose `nsim` runs need `bytes` of memory (`what` says for
# what) beyond the limit.
check_memory <- function(bytes, nsim, what) {
  limit <- trial_memory_limit()
  if (bytes > limit$bytes) {
    abort(paste0("`nsim` = %s runs need about %s of memory (%s), more than %s, ",
                 "%s; use fewer runs, or set the option `vantril.max_memory` (in bytes)."),
          format(nsim, scientific = FALSE), format_bytes(bytes), what, format_bytes(limit$bytes), limit$source,
          .class = "vantril_error_memory")
  }
  invisible(bytes)
}

# The option `vantril.max_memory` (bytes) when set; otherwise the machine's
# memory where /proc/meminfo gives it, and 16 GiB elsewhere.
trial_memory_limit <- function() {
  option <- getOption("vantril.max_memory")
  if (!is.null(option)) {
    if (!is_number(option) || option <= 0) {
      abort("option `vantril.max_memory` must be a positive number of bytes, not %s.", describe(option))
    }
    return(list(bytes = option, source = "the limit set by the option `vantril.max_memory`"))
  }
  total <- machine_memory()
  if (is.na(total)) return(list(bytes = 16 * 2^30, source = "the default limit"))
  list(bytes = total, source = "the memory of this machine")
}

machine_memory <- function() {
  if (!file.exists("/proc/meminfo")) return(NA_real_)
  line <- grep("^MemTotal:", tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) ""), value = TRUE)
  kb <- suppressWarnings(as.numeric(sub("^MemTotal:[[:space:]]*([0-9]+).*$", "\\1", line[1L])))
  if (is.finite(kb) && kb > 0) kb * 1024 else NA_real_
}

# ---------------------------------------------------------------------------
# Work

# The values that `nsim` runs of each of the (prepared) designs draw from
# resampled cells, each patient's value in every run, checked before
# anything is drawn against the option `vantril.max_draws`.
check_resampled_draws <- function(designs, nsim) {
  cell_sizes <- lapply(designs, function(d) if (identical(d$kind, "resampled")) as.double(d$n[d$cells + 1L]) else 0)
  drawn <- as.double(nsim) * sum(vapply(cell_sizes, sum, numeric(1)))
  runs <- as.double(nsim) * length(designs)
  limit <- getOption("vantril.max_draws", 1e12)
  if (!is_number(limit) || limit <= 0) abort("option `vantril.max_draws` must be a positive number of values, not %s.", describe(limit))
  if (drawn > limit) {
    abort(paste0("`n`: resampled cells of up to %s patients would draw about %s values in %s runs, more than %s ",
                 "(the option `vantril.max_draws`, by default 1e12, about a quarter of an hour of one core); ",
                 "use fewer patients per cell or fewer runs, or a normal design of the pilot values' spread."),
          format(max(unlist(cell_sizes)), scientific = FALSE), format(signif(drawn, 2)),
          format(runs, scientific = FALSE), format(limit), .arg = "n", .class = "vantril_error_size")
  }
  invisible(drawn)
}

format_bytes <- function(bytes) {
  if (bytes >= 2^30) sprintf("%.1f GiB", bytes / 2^30) else sprintf("%.0f MiB", ceiling(bytes / 2^20))
}
