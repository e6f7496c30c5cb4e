# The calls into the compiled code. One routine per family turns checked
# arguments into the argument list of the entry point for the outcome kind
# and the number of factors, and calls it through call_entry().

entry_name <- function(family, outcome, factors) {
  paste0(switch(family, null = "krit", max = "", ave = "ave"),
         switch(outcome, binary = "binomial", continuous = "student"), factors)
}

# Calls the entry point `name` with its three to five arguments. Each call
# names its routine literally, so that R's package checks can match it with
# the registered routine and its number of arguments.
call_entry <- function(name, x1, x2, x3, x4, x5) {
  switch(name,
    kritbinomial2 = .Call("kritbinomial2", x1, x2, x3, PACKAGE = "vantril"),
    kritbinomial3 = .Call("kritbinomial3", x1, x2, x3, PACKAGE = "vantril"),
    kritstudent2 = .Call("kritstudent2", x1, x2, x3, PACKAGE = "vantril"),
    kritstudent3 = .Call("kritstudent3", x1, x2, x3, PACKAGE = "vantril"),
    binomial2 = .Call("binomial2", x1, x2, x3, x4, x5, PACKAGE = "vantril"),
    binomial3 = .Call("binomial3", x1, x2, x3, x4, x5, PACKAGE = "vantril"),
    student2 = .Call("student2", x1, x2, x3, x4, x5, PACKAGE = "vantril"),
    student3 = .Call("student3", x1, x2, x3, x4, x5, PACKAGE = "vantril"),
    avebinomial2 = .Call("avebinomial2", x1, x2, x3, x4, PACKAGE = "vantril"),
    avebinomial3 = .Call("avebinomial3", x1, x2, x3, x4, PACKAGE = "vantril"),
    avestudent2 = .Call("avestudent2", x1, x2, x3, x4, PACKAGE = "vantril"),
    avestudent3 = .Call("avestudent3", x1, x2, x3, x4, PACKAGE = "vantril"),
    stop("no entry point named ", name))
}

# Runs `call` with the draws of the compiled code taken from `generator`:
# "C" the C library's generator, "R" R's. The choice is a setting of the
# library, put back as it was when the call ends, also on an error.
with_generator <- function(generator, call) {
  before <- .Call("vantril_generator", generator, PACKAGE = "vantril")
  on.exit(.Call("vantril_generator", before, PACKAGE = "vantril"), add = TRUE)
  call()
}

# Null distribution. `cells` holds the probabilities (binary outcomes) or the
# observed values (continuous outcomes, already a data vector), `sizes` the
# sample-size array. An entry point that does not seed continues one
# generator sequence from call to call, so its runs can be made in chunks
# with a progress bar in between and give the same values as one call. The
# bar is shown on long runs in interactive sessions; `chunk` forces a chunk
# size (the tests use it to compare chunked and whole runs). With R's
# generator every entry point continues R's stream from chunk to chunk.
run_null <- function(outcome, cells, sizes, nsim, progress = FALSE, chunk = NULL, generator = "C") {
  factors <- length(dim(sizes))
  name <- entry_name("null", outcome, factors)
  levels <- dim(sizes) - 1L
  values <- if (outcome == "binary") full_layout(cells) else cells
  n <- full_layout(sizes)
  call_runs <- function(runs) {
    with_generator(generator, function() call_entry(name, values, n, parameters(runs, levels)))
  }
  if (generator == "C" && seeds_from_clock("null", outcome)) {
    return(list(raw = call_runs(nsim), seed = NA_real_, generator = generator))
  }
  seed <- seed_generator(generator)
  long <- as.double(nsim) * sum(as.double(sizes)) >= 2e6
  show <- isTRUE(progress) && interactive() && long
  if (is.null(chunk) && show) chunk <- max(100L, as.integer(ceiling(nsim / 50)))
  if (is.null(chunk) || chunk >= nsim) return(list(raw = call_runs(nsim), seed = seed, generator = generator))
  bar <- if (show) utils::txtProgressBar(min = 0, max = nsim, style = 3) else NULL
  if (!is.null(bar)) on.exit(close(bar), add = TRUE)
  starts <- seq.int(1L, nsim, by = chunk)
  parts <- lapply(starts, function(start) {
    runs <- min(chunk, nsim - start + 1L)
    part <- call_runs(runs)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, start + runs - 1L)
    part
  })
  raw <- list(mini = unlist(lapply(parts, `[[`, "mini")), maxi = unlist(lapply(parts, `[[`, "maxi")))
  list(raw = raw, seed = seed, generator = generator)
}

# Maximum test for one design: `cells` is the probability array (binary
# outcomes) or the data vector (continuous outcomes), `sizes` the sample-size
# array and `critical` the array of the combinations' critical values.
run_max <- function(outcome, cells, sizes, critical, nsim, precision, generator = "C") {
  factors <- length(dim(sizes))
  par <- parameters(nsim, dim(sizes) - 1L)
  n <- cells_arg(sizes, factors)
  crit <- cells_arg(critical, factors)
  name <- entry_name("max", outcome, factors)
  seed <- if (generator == "R") seed_generator(generator) else NA_real_
  raw <- with_generator(generator, function() {
    if (outcome == "binary") {
      call_entry(name, n, cells_arg(cells, factors), crit, par, precision)
    } else {
      call_entry(name, cells, n, crit, par, precision)
    }
  })
  list(raw = raw, seed = seed, generator = generator)
}

# AVE test for one design, with the arguments of run_max() and a single
# critical value.
run_ave <- function(outcome, cells, sizes, critical, nsim, precision, generator = "C") {
  factors <- length(dim(sizes))
  par <- parameters(nsim, dim(sizes) - 1L)
  settings <- c(critical, precision)
  name <- entry_name("ave", outcome, factors)
  seed <- seed_generator(generator)
  raw <- with_generator(generator, function() {
    if (outcome == "binary") {
      call_entry(name, cells_arg(sizes, factors), cells_arg(cells, factors), par, settings)
    } else {
      n <- if (factors == 2L) array(as.double(sizes), dim(sizes)) else full_layout(sizes)
      call_entry(name, cells, n, par, settings)
    }
  })
  list(raw = raw, seed = seed, generator = generator)
}
