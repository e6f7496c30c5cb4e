# The calls into the compiled code. One routine per family turns checked
# arguments into the argument list of the entry point for the outcome kind
# and the number of factors, and calls it through its registered symbol.

entry_name <- function(family, outcome, factors) {
  paste0(switch(family, null = "krit", max = "", ave = "ave"),
         switch(outcome, binary = "binomial", continuous = "student"), factors)
}

# The twelve entry points, one function per family: each call names its
# routine's registered symbol (C_ and the routine's name) with the routine's
# number of arguments, so that R's package check matches every call against
# the library's table, and a misspelt routine or a wrong count fails there.
call_null <- function(name, values, n, par) {
  switch(name,
    kritbinomial2 = .Call(C_kritbinomial2, values, n, par),
    kritbinomial3 = .Call(C_kritbinomial3, values, n, par),
    kritstudent2 = .Call(C_kritstudent2, values, n, par),
    kritstudent3 = .Call(C_kritstudent3, values, n, par),
    no_entry_point(name))
}

call_max <- function(name, first, second, critical, par, precision) {
  switch(name,
    binomial2 = .Call(C_binomial2, first, second, critical, par, precision),
    binomial3 = .Call(C_binomial3, first, second, critical, par, precision),
    student2 = .Call(C_student2, first, second, critical, par, precision),
    student3 = .Call(C_student3, first, second, critical, par, precision),
    no_entry_point(name))
}

call_ave <- function(name, first, second, par, settings) {
  switch(name,
    avebinomial2 = .Call(C_avebinomial2, first, second, par, settings),
    avebinomial3 = .Call(C_avebinomial3, first, second, par, settings),
    avestudent2 = .Call(C_avestudent2, first, second, par, settings),
    avestudent3 = .Call(C_avestudent3, first, second, par, settings),
    no_entry_point(name))
}

no_entry_point <- function(name) abort("no compiled entry point is named '%s'", name, .arg = "name")

# Runs `call` with the draws of the compiled code taken from `generator`:
# "C" the C library's generator, "R" R's. The choice is a setting of the
# library, put back as it was when the call ends, also on an error.
with_generator <- function(generator, call) {
  before <- .Call(C_vantril_generator, generator)
  on.exit(.Call(C_vantril_generator, before), add = TRUE)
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
    with_generator(generator, function() call_null(name, values, n, parameters(runs, levels)))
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
      call_max(name, n, cells_arg(cells, factors), crit, par, precision)
    } else {
      call_max(name, cells, n, crit, par, precision)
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
      call_ave(name, cells_arg(sizes, factors), cells_arg(cells, factors), par, settings)
    } else {
      n <- if (factors == 2L) array(as.double(sizes), dim(sizes)) else full_layout(sizes)
      call_ave(name, cells, n, par, settings)
    }
  })
  list(raw = raw, seed = seed, generator = generator)
}
