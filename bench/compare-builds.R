# The part the side-by-side timings of two builds share (compare.R,
# compare-trial.R): the two libraries from the command line, the rounds of
# one process per build in alternating order, and the median times per build
# with their ratio (after / before).

# list(libs, rounds) from the command line of `script`: LIB_BEFORE LIB_AFTER
# [ROUNDS]; installs bench when it is missing.
build_arguments <- function(args, script) {
  source(file.path("tools", "setup.R"), local = TRUE)
  install_missing("bench")
  if (length(args) < 2L) stop(sprintf("usage: Rscript %s LIB_BEFORE LIB_AFTER [ROUNDS]", script))
  list(libs = c(before = normalizePath(args[1]), after = normalizePath(args[2])),
       rounds = if (length(args) >= 3L) as.integer(args[3]) else 15L)
}

# The lines a child process of `script` prints, split into their fields; the
# child runs with the build's library `lib`.
child_fields <- function(script, lib) {
  lines <- system2(file.path(R.home("bin"), "Rscript"), c(script, "--child"), env = paste0("R_LIBS=", lib),
                   stdout = TRUE)
  strsplit(trimws(lines), " ")
}

# The times of every round: `child(lib)` gives one build's data frame of
# times, and the builds take turns at going first.
timed_rounds <- function(libs, rounds, child) {
  do.call(rbind, lapply(seq_len(rounds), function(r) {
    order <- if (r %% 2L) c("before", "after") else c("after", "before")
    do.call(rbind, lapply(order, function(build) cbind(child(libs[[build]]), build = build)))
  }))
}

# The median time per build of every workload named by the columns `keys`,
# and their ratio.
median_ratios <- function(times, keys) {
  med <- aggregate(stats::reformulate(c(keys, "build"), "seconds"), times, median)
  wide <- reshape(med, idvar = keys, timevar = "build", direction = "wide")
  names(wide) <- sub("seconds\\.", "", names(wide))
  wide <- wide[c(keys, "before", "after")]
  wide$ratio <- wide$after / wide$before
  wide
}

# The title line, the two libraries and the table of medians in ms.
print_ratios <- function(wide, title, libs, rounds) {
  cat(sprintf("%s, %d rounds, one process per build and round, %s\n", title, rounds,
              format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")))
  cat(sprintf("before: %s\nafter:  %s\n\n", libs[["before"]], libs[["after"]]))
  shown <- wide
  shown$before <- sprintf("%.1f", 1e3 * wide$before)
  shown$after <- sprintf("%.1f", 1e3 * wide$after)
  shown$ratio <- sprintf("%.3f", wide$ratio)
  names(shown)[match(c("before", "after"), names(shown))] <- c("before_ms", "after_ms")
  print(shown, row.names = FALSE)
}
