# Seeding of the C library's generator, which all simulations draw from.
# Which entry points seed themselves from the clock, and a seed from R's
# random stream for the others, so that set.seed() makes them reproducible.

# The maximum-test entry points and the continuous null distributions seed
# the C library's generator from the clock themselves; the others continue
# its sequence and are seeded from R's random stream first.
seeds_from_clock <- function(family, outcome) {
  family == "max" || family == "null" && outcome == "continuous"
}

# Draws a seed for the C library's generator from R's random stream, so that
# set.seed() before a simulation makes it reproducible, and sets it.
seed_c_generator <- function() {
  seed <- floor(stats::runif(1L) * 4294967296)
  .Call("vantril_srand", seed, PACKAGE = "vantril")
  seed
}
