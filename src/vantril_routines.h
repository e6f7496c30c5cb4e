// Every .Call routine of the library with its number of arguments: the list
// that the load routine registers with R. A new routine gets a line here;
// R calls it through its registered symbol, .Call(C_name, ...).
#ifndef VANTRIL_ROUTINES_H
#define VANTRIL_ROUTINES_H

// The twelve simulations: the .Call name, the number of arguments, and the
// entry of core_entries.h that serves it (family, outcome, factors).
#define VANTRIL_SIMULATIONS(X)                          \
  X(kritbinomial2, 3, null_entry, binary, 2)            \
  X(kritbinomial3, 3, null_entry, binary, 3)            \
  X(kritstudent2, 3, null_entry, continuous, 2)         \
  X(kritstudent3, 3, null_entry, continuous, 3)         \
  X(binomial2, 5, maximum_entry, binary, 2)             \
  X(binomial3, 5, maximum_entry, binary, 3)             \
  X(student2, 5, maximum_entry, continuous, 2)          \
  X(student3, 5, maximum_entry, continuous, 3)          \
  X(avebinomial2, 4, ave_entry, binary, 2)              \
  X(avebinomial3, 4, ave_entry, binary, 3)              \
  X(avestudent2, 4, ave_entry, continuous, 2)           \
  X(avestudent3, 4, ave_entry, continuous, 3)

// The internal routines, each a C function of the same name.
#define VANTRIL_ROUTINES(X)            \
  X(vantril_srand, 1)                  \
  X(vantril_rand, 1)                   \
  X(vantril_fast_path, 1)              \
  X(vantril_generator, 1)              \
  X(vantril_fast_status, 0)            \
  X(vantril_steps, 0)                  \
  X(vantril_advance, 1)                \
  X(vantril_initstate, 2)              \
  X(vantril_poll_probe, 1)             \
  X(vantril_helper, 2)                 \
  X(vantril_trial_runs, 3)             \
  X(vantril_cell_runs, 3)              \
  X(vantril_sorted_counts, 3)          \
  X(vantril_trial_draws, 4)            \
  X(vantril_trial_statistics, 1)       \
  X(vantril_pair_statistics, 4)        \
  X(vantril_binary_values, 3)          \
  X(vantril_binary_group_bound, 5)     \
  X(vantril_binary_ave, 4)              \
  X(vantril_step_down, 5)              \
  X(vantril_subset_patterns, 4)        \
  X(vantril_binary_ave_envelopes, 5)    \
  X(vantril_variance_ratio_cdf, 6)

// The parameter lists of routines with 0 to 6 arguments.
#define VANTRIL_ARGS_0 void
#define VANTRIL_ARGS_1 SEXP
#define VANTRIL_ARGS_2 SEXP, SEXP
#define VANTRIL_ARGS_3 SEXP, SEXP, SEXP
#define VANTRIL_ARGS_4 SEXP, SEXP, SEXP, SEXP
#define VANTRIL_ARGS_5 SEXP, SEXP, SEXP, SEXP, SEXP
#define VANTRIL_ARGS_6 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP

#endif
