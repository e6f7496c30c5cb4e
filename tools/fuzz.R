# Fuzz driver for the twelve .Call entry points of vantril: random malformed
# calls (wrong types and shapes, NULL, empty and length-one vectors, NA and
# NaN, negative, huge and wrapping values, matrices too small, data too short,
# one argument too few or too many), drawing from the C library's or R's
# generator, made in forked child R processes, a batch at a time. A call that
# crashes its child, hangs, or returns something other than a two-element
# named list is recorded with a reproducer, and the run goes on with the rest
# of the batch in a new child.
#
#   Rscript tools/fuzz.R [short|long] [--calls=N] [--cores=K] [--seed=S]
#                        [--batch=B] [--hang=SECONDS] [--memory=GB] [--out=FILE]
#                        [--cores-file=FILE] [--child-calls=N]
#
# short: 20000 calls on up to 8 cores, two left free (the test script runs
# it); long: 200000 calls on up to 8 cores; a number written to --cores-file
# during the run becomes the number of children from then on; a child makes
# at most --child-calls calls (by default half a batch). The reproducers go to --out (default
# fuzz-failures.R in the current folder), each as soon as it is found. Each
# child's address space is limited to --memory gigabytes where prlimit is
# available (0: no limit, as AddressSanitizer needs), so that a call asking
# for more memory than the machine has fails instead of exhausting it. The last line of the output is
# "N passed, M failed"; the exit status is 1 when M > 0.

options(warn = -1)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
source(file.path(dirname(script), "fuzz-children.R"))
mode <- fuzz_mode()
settings <- fuzz_settings(mode, calls = if (mode == "long") 200000 else 20000, seed = 20261222, batch = 500,
                          hang = 20, memory = 4, out = "fuzz-failures.R")
suppressPackageStartupMessages(library(vantril))

# ------------------------------------------------------------ arguments ---

big <- .Machine$integer.max
# The twelve entry points and their numbers of arguments, as the library
# registers them (its internal routines are named vantril_*).
registered <- getDLLRegisteredRoutines("vantril")$.Call
arity <- vapply(registered, function(routine) routine$numParameters, numeric(1))
arity <- arity[!startsWith(names(arity), "vantril_")]
if (length(arity) != 12L) stop("expected the twelve entry points among the registered routines, found ", length(arity))
factors <- function(name) if (grepl("3$", name)) 3L else 2L
family <- function(name) if (grepl("^krit", name)) "null" else if (grepl("^ave", name)) "ave" else "max"
binary <- function(name) grepl("binomial", name)
parameter_position <- function(name) if (family(name) == "max") 4L else 3L
pick <- function(x) x[[sample.int(length(x), 1)]]

special_doubles <- c(NA, NaN, Inf, -Inf, 0, -0.5, 1e300, -1e300, 2^31, -2^31 - 1, 4294967296, 1e-300)
special_ints <- c(NA, big, -big, 0L, -1L, 46341L, 65536L, 1291L, 2L^30L)

# Any R value, of any type and shape.
wild_value <- function() {
  len <- pick(list(0L, 1L, 2L, 3L, 4L, 9L, 27L, 40L))
  switch(sample.int(17, 1),
    NULL,
    integer(0),
    sample(c(-3:12, special_ints), len, replace = TRUE),
    runif(len, -0.5, 1.5),
    sample(special_doubles, len, replace = TRUE),
    matrix(sample(-2:9, 4, replace = TRUE), 2, 2),
    matrix(runif(6), pick(list(1L, 2L, 3L)), 2)[, 1, drop = FALSE],
    matrix(numeric(0), 0, 3),
    as.character(seq_len(len)),
    list(1, 2L),
    complex(real = seq_len(len), imaginary = 1),
    as.raw(seq_len(len)),
    sample(c(TRUE, FALSE, NA), len, replace = TRUE),
    function() 1,
    new.env(),
    quote(x),
    structure(1:4, dim = c(2L, 2L, 1L)))
}

# The design: runs, a, b (and c). Huge runs only where no combination
# exists, and huge level counts only where they fail or give no combination,
# so that every call is cheap.
design_values <- function(name) {
  k <- factors(name)
  levels <- sample(c(0:3, if (runif(1) < 0.3) c(-1L, NA, pick(special_ints))), k, replace = TRUE)
  runs <- pick(list(0L, 1L, 2L, 3L, 5L, -1L, NA_integer_, -big, 900L, 901L, big))
  combos <- prod(as.double(levels))
  any_zero <- any(!is.na(levels) & levels <= 0)
  if ((is.na(runs) || runs > 1000) && (family(name) == "null" || !any_zero)) runs <- pick(list(3L, -1L))
  if (!is.na(runs) && runs >= 900 && !is.na(combos) && abs(combos) > 27) runs <- 3L
  # A design of many combinations that no run visits (no runs, or a negative
  # level count) returns one zero counter for each: a valid, large result.
  no_visits <- is.na(runs) || runs < 1 || any(!is.na(levels) & levels < 1)
  if (no_visits && !is.na(combos) && combos > 27 && combos <= big) levels[1] <- 0L
  if (is.na(combos) && (is.na(runs) || runs < 1)) runs <- 2L
  c(runs, levels)
}

# Sample sizes: small, with negative and NA values now and then; huge ones
# only for the continuous entry points, whose sums must fit an int.
sizes_for <- function(name, cells) {
  pool <- c(0:6, if (runif(1) < 0.2) c(-1L, NA, if (!binary(name)) c(big, 2L^30L)))
  sample(pool, cells, replace = TRUE)
}

# A call that the checks would mostly let through, on a small design of the
# entry point; the mutations below break it.
well_formed <- function(name) {
  par <- design_values(name)
  lv <- pmax(0L, pmin(4L, par[-1]), na.rm = TRUE)
  lv[is.na(lv)] <- 1L
  cells <- prod(lv + 1L)
  dims <- c(lv[1] + 1L, lv[2] + 1L)
  n <- sizes_for(name, cells)
  data_len <- max(0L, sum(pmax(0L, pmin(n, 50L)), na.rm = TRUE) + pick(list(0L, 0L, 0L, -1L, -5L, 3L)))
  x <- rnorm(data_len)
  if (runif(1) < 0.1) x[sample.int(max(1L, data_len), 1)] <- pick(list(NA, NaN, Inf))
  p <- runif(cells)
  if (runif(1) < 0.1) p[sample.int(cells, 1)] <- pick(list(NA, NaN, Inf, -1, 2))
  precision <- pick(list(9, 0.1, 0.05, 0.5, 1, 0, -0.1, NA, NaN, Inf, 1e-300))
  settings <- c(pick(list(1, 0, -Inf, Inf, NA, 1.5)), precision)
  crit <- pick(list(rep(1, prod(lv)), rep(1, max(0L, prod(lv) - 1L)), rep(-1e6, prod(lv)), numeric(0)))
  shrink <- function(m) if (runif(1) < 0.1 && nrow(m) > 1) m[-1, , drop = FALSE] else m
  nmat <- shrink(matrix(n, dims[1], dims[2], byrow = TRUE))
  pmat <- shrink(matrix(p, dims[1], dims[2], byrow = TRUE))
  cmat <- matrix(1, max(1L, lv[1]), max(1L, lv[2]))
  switch(family(name),
    null = list(if (binary(name)) p else x, n, par),
    max = if (binary(name)) {
      if (factors(name) == 2) list(nmat, pmat, cmat, par, precision) else list(n, p, crit, par, precision)
    } else {
      if (factors(name) == 2) list(x, nmat, cmat, par, precision) else list(x, n, crit, par, precision)
    },
    ave = if (binary(name)) {
      if (factors(name) == 2) list(nmat, pmat, par, settings) else list(n, p, par, settings)
    } else {
      if (factors(name) == 2) list(x, nmat + 0, par, settings) else list(x, n, par, settings)
    })
}

# Bernoulli samples are drawn one value at a time: a huge sample size that a
# run reaches is a long but valid call, so the binary entry points get NA in
# its place.
tame_sizes <- function(name, args) {
  at <- if (family(name) == "null") 2L else 1L
  if (binary(name) && length(args) >= at && is.numeric(args[[at]]) && !is.complex(args[[at]])) {
    n <- args[[at]]
    n[!is.na(n) & n > 1000] <- NA
    args[[at]] <- n
  }
  args
}

random_call <- function() {
  name <- pick(as.list(names(arity)))
  args <- well_formed(name)
  # The mutations below take one argument off or add one: relative to the
  # count the library registers, so the well-formed call must have it.
  if (length(args) != arity[[name]]) stop(sprintf("%s takes %d arguments, not %d", name, arity[[name]], length(args)))
  how <- sample.int(10, 1)
  if (how <= 5) {
    # One or two arguments replaced by anything, the design kept cheap.
    for (i in sample.int(length(args), sample.int(2, 1))) {
      if (i != parameter_position(name)) args[i] <- list(wild_value())
    }
  } else if (how <= 7) {
    # The parameter vector in another type, shape or length.
    par <- args[[parameter_position(name)]]
    args[[parameter_position(name)]] <- switch(sample.int(6, 1),
      as.double(par), par[seq_len(sample.int(length(par), 1) - 1L)], c(par, 7L), as.character(par),
      matrix(par, 1), as.logical(par))
  } else if (how == 8) {
    # One argument too few or too many.
    args <- if (runif(1) < 0.5) args[-length(args)] else c(args, list(1L))
  } else if (how == 9) {
    # Every argument replaced, with a cheap parameter vector.
    args <- replicate(length(args), wild_value(), simplify = FALSE)
    args[[min(length(args), parameter_position(name))]] <- design_values(name)
  }
  # A quarter of the calls draw from R's generator, the rest from the C
  # library's.
  list(name = name, args = tame_sizes(name, args), generator = if (runif(1) < 0.25) "R" else "C")
}

# ----------------------------------------------------------- the child ---

# Makes call i of a batch in the child; a result of the wrong shape gives the
# line "bad <i>".
run_call <- function(calls, i) {
  call <- calls[[i]]
  .Call("vantril_generator", call$generator, PACKAGE = "vantril")
  value <- tryCatch(do.call(.Call, c(list(call$name), call$args, list(PACKAGE = "vantril")), quote = TRUE),
                    error = function(e) e)
  malformed <- !inherits(value, "error") && !(is.list(value) && length(value) == 2L && length(names(value)) == 2L)
  list(returned = !inherits(value, "error"), bad = if (malformed) paste("bad", i))
}
run_batch <- function(calls, from, progress) {
  run_children_batch(length(calls), from, progress, settings$memory, function(i) run_call(calls, i))
}

# ---------------------------------------------------------- the parent ---

reproducer <- function(call, what) {
  text <- deparse(c(list(call$name), call$args, list(PACKAGE = "vantril")),
                  control = c("keepNA", "keepInteger", "niceNames", "showAttributes", "hexNumeric"))
  c(sprintf("# %s", what), sprintf('.Call("vantril_generator", "%s", PACKAGE = "vantril")', call$generator),
    sprintf("do.call(.Call, %s, quote = TRUE)", paste(text, collapse = "\n")), "")
}

# Batch k holds calls (k - 1) * batch + 1, ... and is made from the seed
# plus k: a child makes its own batch, and the parent makes it again only to
# write the reproducer of a failed call.
batch_calls <- function(k) batch_of(k, settings, random_call)
failed <- 0L
unlink(settings$out)
record <- function(k, i, what) {
  index <- (k - 1) * settings$batch + i
  call <- batch_calls(k)[[i]]
  failed <<- failed + 1L
  cat(reproducer(call, sprintf("call %d: %s", index, what)), file = settings$out, sep = "\n", append = TRUE)
  message(sprintf("call %d (%s): %s", index, call$name, what))
}

# Calls with bad results are recorded, and a call that a child did not
# finish as a crash (or hang); the rest of its batch runs in a new child.
record_bad <- function(k, lines) {
  for (i in as.integer(sub("^bad ", "", lines))) record(k, i, "result is not a two-element named list")
}
record_lost <- function(k, at, hung) {
  record(k, at, if (hung) sprintf("no progress for %g seconds (hang)", settings$hang) else "child R crashed")
}
started <- Sys.time()
returned <- fuzz_run(settings, "vantril-fuzz", batch_calls, run_batch, record_bad, record_lost)

elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
cat(sprintf("fuzz (%s): %d calls on %s cores in %.0f seconds, seed %d; %d returned a result, the others an R error%s\n",
            mode, settings$calls, cores_text(settings), elapsed, settings$seed, returned,
            if (failed > 0) paste0("; reproducers in ", settings$out) else ""))
cat(sprintf("%d passed, %d failed\n", settings$calls - failed, failed))
quit(status = if (failed > 0) 1 else 0)
