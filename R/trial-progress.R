# Progress of the trial simulations, reported through progressr so that the
# user chooses whether and how it is shown (progressr::handlers()), also from
# futures running elsewhere.

# A call reports in at most this many steps. progressr's handlers keep state
# per step and update it on every signal at a cost that grows with the number
# of steps, so one step per run made a long call many times slower; a
# hundred steps move a bar smoothly at a negligible cost.
progress_steps <- 100L

# The progress steps each job reports when it finishes: the runs of the call
# shared out over at most progress_steps steps, so that the steps reported
# once a job is done are those its runs complete (many jobs report none).
progress_amounts <- function(runs) {
  done <- cumsum(as.numeric(runs))
  steps <- min(progress_steps, length(runs))
  as.integer(diff(c(0, floor(steps * done / done[length(done)]))))
}

# A function to call with the steps of every finished job: a progressr
# progressor of `steps` steps, finished when the caller's frame exits, when
# progressr is loaded (any way of asking for progress loads it); otherwise
# no_progress(), so that a call nobody watches pays nothing.
job_progress <- function(steps, envir = parent.frame()) {
  if (!isNamespaceLoaded("progressr")) return(no_progress)
  progressr::progressor(steps = steps, envir = envir)
}

# Defined here and not as a closure, so that it reaches a worker without an
# environment to copy.
no_progress <- function(amount) invisible(NULL)
