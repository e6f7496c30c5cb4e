# Progress of the trial simulations, reported through progressr so that the
# user chooses whether and how it is shown (progressr::handlers()), also from
# futures running elsewhere.

# A function to call with the runs of every finished chunk: a progressr
# progressor of `runs` steps, finished when the caller's frame exits, when
# progressr is loaded (any way of asking for progress loads it); otherwise
# no_progress(), so that a call nobody watches pays nothing.
job_progress <- function(runs, envir = parent.frame()) {
  if (!isNamespaceLoaded("progressr")) return(no_progress)
  progressr::progressor(steps = runs, envir = envir)
}

# Defined here and not as a closure, so that it reaches a worker without an
# environment to copy.
no_progress <- function(amount) invisible(NULL)
