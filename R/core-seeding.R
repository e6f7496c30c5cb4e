# Seeding of the generator the simulations draw from. With the C library's
# generator: which entry points seed themselves from the clock, and a seed
# from R's random stream for the others, so that set.seed() makes them
# reproducible. With R's generator the draws follow R's state itself.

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
  .Call(C_vantril_srand, seed)
  seed
}

# R's generator state before the draws, as .Random.seed holds it: assigning
# it back to .Random.seed repeats the draws. When R's generator has not been
# used yet in the session, set.seed(NULL) first seeds it from the time, as
# its first use would.
r_generator_state <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) set.seed(NULL)
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# What a simulation records as its seed: the C library generator's seed
# (set here), or R's state before the draws.
seed_generator <- function(generator) {
  if (generator == "R") r_generator_state() else seed_c_generator()
}
