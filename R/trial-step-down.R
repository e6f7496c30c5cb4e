# Per-combination power as the analysis decides: in every simulated trial,
# which combinations the step-down (closed testing) or single-step MAX
# procedure declares better than all their components, with the critical
# values of the subsets of combinations computed once per design.

# The critical value of the MAX statistic over a subset of the combinations
# (indices in combination order) of one design with `k` combinations at
# level `alpha`, from its calibration `lf`, cached by level and subset (its
# bit mask) in the calibration object where it has a cache, so that every
# use of one calibration computes a subset's value once. The whole set
# takes `full`, the MAX critical value of the single-step decisions. Where
# the calibration can place a subset's value among given statistics
# without computing it (its test table's `subset_search`), the function
# carries that search in its attribute "search", for step_down_decisions().
subset_critical_function <- function(lf, alpha, full, k) {
  cache <- if (is.environment(lf$subset_values)) lf$subset_values else new.env(parent = emptyenv())
  level <- sprintf("%.17g", alpha)
  by <- combination_test()
  compute <- function(subset) lf_critical(lf, by, alpha, subset)$value
  critical_of <- function(subset) {
    if (length(subset) == k) return(full)
    key <- paste(level, subset_key(subset, k))
    if (is.null(value <- cache[[key]])) {
      value <- compute(subset)
      assign(key, value, envir = cache)
    }
    value
  }
  make_search <- lf$tests[[by]]$subset_search
  if (!is.null(make_search)) {
    search <- make_search(lf, alpha)
    if (!is.na(search$critical(full))) attr(critical_of, "search") <- search
  }
  critical_of
}

# Which combinations the step-down procedure declares superior in each run
# of `statistic` (one row per run, one column per combination): order the
# T of a run from the largest, x_1, ..., x_N; x_j is declared while every
# T_{x_i}, i <= j, is above the critical value of {x_i, ..., x_N}. A NaN T is
# ranked last and declares nothing. `critical_of` gives the critical value
# of a subset (all combinations: the MAX critical value).
#
# The compiled loop decides every run it can from what is known of the
# subsets' values, an interval per subset, and names the subsets it lacks
# with the statistics that need them; those are resolved and the loop runs
# again, at most once per step of the procedure. A subset's value is
# computed (an interval of one point), or, where `critical_of` carries a
# search (see subset_critical_function()), located among the statistics
# that need it only, on the search's scale: the same decisions, with a few
# evaluations of the level where few runs reach a subset.
step_down_decisions <- function(statistic, critical_of) {
  runs <- nrow(statistic)
  k <- ncol(statistic)
  if (!runs) return(matrix(FALSE, runs, k, dimnames = dimnames(statistic)))
  if (!is.double(statistic)) storage.mode(statistic) <- "double"
  search <- attr(critical_of, "search")
  full <- critical_of(seq_len(k))
  if (is.null(search)) {
    thresholds <- numeric()
    locate <- function(subset, points, bounds) rep(critical_of(subset), 2L)
  } else {
    thresholds <- search$thresholds
    full <- search$critical(full)
    locate <- search$locate
  }
  known <- list()
  bounds <- matrix(numeric(), 0L, 2L)
  declared <- matrix(FALSE, runs, k, dimnames = dimnames(statistic))
  # the runs not yet decided, all at first; each round the loop runs these only
  pending <- seq_len(runs)
  values <- statistic
  repeat {
    out <- .Call(C_vantril_step_down, values, thresholds, as.double(full), known, bounds)
    complete <- setdiff(seq_along(pending), out$missing_run)
    declared[pending[complete], ] <- matrix(out$declared == 1L, length(pending), k)[complete, ]
    if (!length(out$missing_run)) break
    for (id in unique(out$missing_id)) {
      needs <- which(out$missing_id == id)
      first <- needs[1L]
      # the run's combinations from its step on, ranked as the compiled loop ranks them
      subset <- sort(rank_within_runs(values[out$missing_run[first], , drop = FALSE])[out$missing_step[first]:k])
      at <- out$missing_known[first]
      if (is.na(at)) {
        known <- c(known, list(subset))
        bounds <- rbind(bounds, locate(subset, out$missing_value[needs], c(-Inf, Inf)))
      } else {
        bounds[at, ] <- locate(subset, out$missing_value[needs], bounds[at, ])
      }
    }
    pending <- pending[out$missing_run]
    values <- statistic[pending, , drop = FALSE]
  }
  declared
}

# step_down_decisions() over blocks of the runs, started in the workers of a
# parallel plan, one block per worker (step_down_blocks()), each with the
# calibration behind `critical_of` and what it has kept; returns the
# function that waits for them and joins their decisions, so that this
# session computes other values meanwhile. A run's decisions depend on its
# statistics and the subsets' values only: the same on any number of
# workers.
step_down_in_workers <- function(statistic, critical_of) {
  runs <- nrow(statistic)
  blocks <- step_down_blocks(runs)
  rows <- split(seq_len(runs), rep(seq_len(blocks), each = ceiling(runs / blocks), length.out = runs))
  decide <- step_down_decisions
  # the futures draw nothing; the caller's generator is put back as it was
  caller_stream <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_stream(caller_stream))
  futures <- lapply(rows, function(r) {
    block <- statistic[r, , drop = FALSE]
    future::future(decide(block, critical_of), globals = list(decide = decide, block = block, critical_of = critical_of),
                   packages = "vantril", seed = FALSE)
  })
  function() {
    caller_stream <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(restore_stream(caller_stream))
    do.call(rbind, unname(lapply(futures, future::value)))
  }
}

# The number of blocks of `runs` runs whose step-down decisions the workers
# make: one per worker of a parallel plan (see use_futures()), with at least
# `step_down_block` runs each (a future costs more than fewer runs'
# decisions); 1 (in this session) otherwise.
step_down_blocks <- function(runs) {
  workers <- if (use_futures()) future::nbrOfWorkers() else 1
  if (!is.finite(workers)) return(1L)
  max(1L, as.integer(min(workers, runs %/% step_down_block)))
}

step_down_block <- 2000L

# Per run (row), the columns ordered by their statistic from the largest,
# NA and NaN last, ties in column order: one order() over all runs at once,
# the same as ordering each row on its own, and as the compiled step-down
# loop orders a run.
rank_within_runs <- function(statistic) {
  runs <- nrow(statistic)
  k <- ncol(statistic)
  if (k == 1L) return(matrix(1L, runs, 1L))
  row <- rep(seq_len(runs), times = k)
  o <- order(row, as.vector(statistic), decreasing = c(FALSE, TRUE), method = "radix", na.last = TRUE)
  matrix(rep(seq_len(k), each = runs)[o], runs, k, byrow = TRUE)
}

# Per combination, the proportion of runs in which it is declared superior
# and its standard error. Single-step: T_x above the MAX critical value, with
# the error of a simulated critical value (rejection_se()). Step-down: the
# binomial error of the decisions, plus, for simulated critical values, the
# part the single-step decision of the same combination takes from the
# error of the MAX critical value (the subsets' values err alike; an
# approximation). `decisions`, where given, waits for the step-down decisions
# made elsewhere (step_down_in_workers()).
combination_power <- function(statistic, critical, law, adjust, critical_of, critical_se = 0, decisions = NULL) {
  single <- apply(statistic, 2L, function(values) {
    p <- mean(rejects(values, critical))
    c(p, rejection_se(values, critical, law, p, critical_se))
  })
  if (adjust == "single-step") return(list(p = single[1L, ], se = single[2L, ]))
  p <- colMeans(if (is.null(decisions)) step_down_decisions(statistic, critical_of) else decisions())
  runs <- nrow(statistic)
  from_critical <- pmax(single[2L, ]^2 - single[1L, ] * (1 - single[1L, ]) / runs, 0)
  list(p = p, se = sqrt(p * (1 - p) / runs + from_critical))
}
