# The machinery the fuzz drivers (tools/fuzz.R, tools/fuzz-trial.R) share:
# their command-line options, and batches of calls run in forked child R
# processes, each under a memory limit, watched through a progress file for
# crashes and hangs.
#
# A child writes the number of each call to its progress file before making
# it, lines starting "bad" after a call that failed a check, a line starting
# "time" with the seconds of a call where the driver reports them, and
# "done <calls that returned a result>" at the end; the parent reads that file
# to see whether the child moves on and, once it has ended, which call it
# ended on.

arg_value <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), commandArgs(TRUE), value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
fuzz_mode <- function() if ("long" %in% commandArgs(TRUE)) "long" else "short"

# The children of a run by default: up to 8, and in the short mode two
# cores left to the rest of the machine. The calls are the same on any
# number: each batch is drawn from its own seed, its calls run in fresh
# children.
default_cores <- function(mode, available) {
  if (mode == "long") min(8L, available) else max(1L, min(8L, available - 2L))
}

# The options both drivers take; the defaults are each driver's own.
fuzz_settings <- function(mode, calls, seed, batch, hang, memory, out) {
  cores_available <- max(1L, parallel::detectCores(), na.rm = TRUE)
  settings <- list(
    calls = as.integer(arg_value("calls", calls)),
    cores = as.integer(arg_value("cores", default_cores(mode, cores_available))),
    seed = as.integer(arg_value("seed", seed)),
    batch = as.integer(arg_value("batch", batch)),
    hang = as.numeric(arg_value("hang", hang)),
    memory = as.numeric(arg_value("memory", memory)),
    out = arg_value("out", out),
    cores_file = arg_value("cores-file", "")
  )
  # half a batch per child by default
  settings$child_calls <- as.integer(arg_value("child-calls", ceiling(settings$batch / 2)))
  settings
}

# The children allowed now: --cores, or the number a --cores-file holds once
# it holds one (the test script raises it when its tests end and their cores
# are free).
cores_now <- function(settings) {
  if (!nzchar(settings$cores_file) || !file.exists(settings$cores_file)) return(settings$cores)
  k <- suppressWarnings(as.integer(readLines(settings$cores_file, n = 1L, warn = FALSE)))
  if (length(k) && !is.na(k) && k >= 1L) k else settings$cores
}
cores_text <- function(settings) {
  now <- cores_now(settings)
  if (now == settings$cores) format(now) else sprintf("%d, then %d,", settings$cores, now)
}

# Batch k of a run: calls (k - 1) * batch + 1, ..., each drawn by draw() from
# the seed plus k, so that a child makes its own batch and the parent can make
# it again to write the reproducer of a failed call.
batch_of <- function(k, settings, draw) {
  set.seed(settings$seed + k)
  size <- min(settings$batch, settings$calls - (k - 1) * settings$batch)
  replicate(size, draw(), simplify = FALSE)
}

# In the child: limits its address space to `memory` gigabytes where prlimit
# is available (0: no limit), then runs calls from..size of its batch.
# run_call(i) makes call i and gives list(returned = TRUE/FALSE, bad = lines to
# write after it).
run_children_batch <- function(size, from, progress, memory, run_call) {
  if (memory > 0 && nzchar(Sys.which("prlimit")))
    system2("prlimit", c("--pid", Sys.getpid(), sprintf("--as=%.0f", memory * 2^30)))
  con <- file(progress, "w")
  returned <- 0L
  for (i in from:size) {
    writeLines(as.character(i), con)
    flush(con)
    r <- run_call(i)
    returned <- returned + r$returned
    if (length(r$bad)) {
      writeLines(r$bad, con)
      flush(con)
    }
  }
  writeLines(paste("done", returned), con)
  close(con)
  TRUE
}

# The progress files live outside R's session folder: a child that crashes
# removes that folder, which it shares with the parent.
progress_folder <- function(name) {
  dir <- file.path(dirname(tempdir()), sprintf("%s-%d", name, Sys.getpid()))
  dir.create(dir, showWarnings = FALSE)
  dir
}

# Forks a child that evaluates child(item, progress) for a queued item
# (list(batch = k, from = i, to = j): calls i..j of batch k).
start_child <- function(item, progress_dir, child) {
  progress <- tempfile("progress", tmpdir = progress_dir)
  job <- parallel::mcparallel(child(item, progress), silent = TRUE)
  c(item, list(job = job, progress = progress, seen = 0L, since = Sys.time()))
}

# What a child has written so far: whether it is done, how many of its calls
# returned a result, the last call it started, its "bad" lines and its "time"
# lines.
progress_of <- function(run) {
  lines <- if (file.exists(run$progress)) readLines(run$progress, warn = FALSE) else character(0)
  numbers <- suppressWarnings(as.integer(lines))
  done <- grep("^done", lines, value = TRUE)
  list(done = length(done) > 0, returned = as.integer(sub("^done ", "", done[1])),
       last = max(c(0L, numbers), na.rm = TRUE), bad = grep("^bad[ \t]", lines, value = TRUE),
       times = grep("^time\t", lines, value = TRUE))
}

# A child that ended: record_bad(lines) records its bad lines,
# record_times(lines) its time lines, record_lost(at, hung) the call it
# crashed or hung on. Gives the number of calls that returned a result (NULL
# for a child that did not finish) and the rest of its calls to queue again
# (NULL when nothing is left).
finish_child <- function(run, hung, record_bad, record_lost, record_times = function(lines) NULL) {
  p <- progress_of(run)
  record_bad(p$bad)
  record_times(p$times)
  unlink(run$progress)
  if (p$done) return(list(returned = p$returned, rest = NULL))
  at <- max(run$from, p$last)
  record_lost(at, hung)
  list(returned = NULL, rest = if (at < run$to) list(batch = run$batch, from = at + 1L, to = run$to))
}

# Runs the queued items on up to cores() children at a time; a child whose
# progress has not moved for `hang` seconds is killed. finish(run, hung) is
# called for every child that ended and gives the item to queue again, or
# NULL.
run_batches <- function(queue, start_job, finish, cores, hang) {
  running <- list()
  while (length(queue) || length(running)) {
    while (length(running) < cores() && length(queue)) {
      running[[length(running) + 1]] <- start_job(queue[[1]])
      queue <- queue[-1]
    }
    Sys.sleep(0.01)
    keep <- list()
    for (run in running) {
      ended <- !is.null(parallel::mccollect(run$job, wait = FALSE))
      hung <- FALSE
      if (!ended) {
        seen <- progress_of(run)$last
        if (seen != run$seen) {
          run$seen <- seen
          run$since <- Sys.time()
        } else if (as.numeric(difftime(Sys.time(), run$since, units = "secs")) > hang) {
          tools::pskill(run$job$pid, tools::SIGKILL)
          parallel::mccollect(run$job, wait = TRUE)
          hung <- ended <- TRUE
        }
      }
      if (!ended) {
        keep[[length(keep) + 1]] <- run
        next
      }
      rest <- finish(run, hung)
      if (!is.null(rest)) queue <- c(queue, list(rest))
    }
    running <- keep
  }
  invisible()
}

# A whole run: the batches of settings$calls calls, batch(k) making batch k
# and run_batch(calls, from, progress) running its calls from..end in a
# child, each child taking at most settings$child_calls calls of a batch (the
# same calls whatever that number; shorter children even out the cores' work
# at the end of a run). record_bad(k, lines) and record_lost(k, at, hung)
# record what the child of batch k reported or the call it ended on,
# record_times(k, lines) the seconds of its calls. Gives the number of calls
# that returned a result.
fuzz_run <- function(settings, name, batch, run_batch, record_bad, record_lost, record_times = function(k, lines) NULL) {
  progress_dir <- progress_folder(name)
  returned <- 0L
  start_job <- function(item) {
    start_child(item, progress_dir, function(item, progress) {
      run_batch(batch(item$batch)[seq_len(item$to)], item$from, progress)
    })
  }
  finish <- function(run, hung) {
    f <- finish_child(run, hung, function(lines) record_bad(run$batch, lines),
                      function(at, hung) record_lost(run$batch, at, hung), function(lines) record_times(run$batch, lines))
    if (!is.null(f$returned)) returned <<- returned + f$returned
    f$rest
  }
  queue <- unlist(lapply(seq_len(ceiling(settings$calls / settings$batch)), function(k) {
    size <- min(settings$batch, settings$calls - (k - 1L) * settings$batch)
    starts <- seq(1L, size, by = settings$child_calls)
    Map(function(from, to) list(batch = k, from = from, to = to), starts, pmin(starts + settings$child_calls - 1L, size))
  }), recursive = FALSE)
  run_batches(queue, start_job, finish, function() cores_now(settings), settings$hang)
  unlink(progress_dir, recursive = TRUE)
  returned
}
