// Maximum test: per combination, the runs whose largest pairwise statistic
// reaches the combination's critical value.
#include "core_entries.h"

#include "core_binary.h"
#include "core_components.h"
#include "core_continuous.h"
#include "core_numeric.h"
#include "core_run_loop.h"
#include "core_seeding.h"
#include "core_workload.h"
#include "utils_boundary.h"

#include <vector>

namespace vantril {
namespace {

// The run loop with the run-count rule; "count" holds one counter per
// combination. Counters and statistics are allocated once the checks before
// the runs have passed; a first run that is bound to fail gets only the
// statistics it writes. Without draws and without critical values to count
// against, the runs are idle and need no statistics.
template <class Run>
SEXP maximum_test(const grid_parameters& g, double precision, int combinations, const critical_values& crit,
                  const workload& work, Run&& run) {
  // With zero runs a failing first run is never reached, so the counters then keep their full
  // length. The continuous variants pass a workload whose fails is false and always take the
  // full-length path.
  bool fails = work.fails && g.runs >= 1;
  // A critical vector marked short_vector keeps the loop from being idle even when it holds no
  // values.
  bool idle = !work.draws && !work.fails && crit.value.empty() && !crit.short_vector;
  Rcpp::IntegerVector count = new_integer(fails ? 0 : combinations);
  int cells = static_cast<int>(count.size());
  // The length matters beyond storage, since the maximum below is taken over exactly this many
  // statistics.
  std::vector<double> stats(idle ? 0 : fails ? work.written : combinations);
  // Each run overwrites the same statistics, so their maximum must be counted before the next run
  // starts.
  int nsim = counted_runs(g.runs, idle, [&](int r, int R) {
    run(stats.data());
    // One maximum over the whole grid serves every combination: at 2.4, a combination with
    // critical value 2.1 is counted and one with 2.6 is not.
    crit.count(maximum_of(stats.data(), static_cast<int>(stats.size())), count.begin());
    // Called after the counting, so that the precision rule sees this run's result too.
    return newnsim(count, r, R, precision, cells);
  });
  return count_result(count, nsim);
}

// The arguments of one variant after the parameter and precision vectors,
// read and checked in the variant's order; the maximum test follows.
template <outcome kind, int factors> struct maximum_variant;

template <> struct maximum_variant<outcome::binary, 2> {
  static SEXP run(SEXP sizes, SEXP probabilities, SEXP critical, const Rcpp::IntegerVector& par,
                  const Rcpp::NumericVector& prec) {
    Rcpp::IntegerMatrix n = int_matrix(sizes);
    Rcpp::NumericMatrix p = num_matrix(probabilities);
    grid_parameters g = read_grid_parameters(par, 2);
    double precision = at(prec, 0);
    bool reads = reads_grid(g);
    // The grid matrices are read without bounds checks later, so their dimensions must be settled
    // before the plan is made. With a = 2 and b = 3, sizes and probabilities need 3 rows and 4
    // columns, the critical values 2 rows and 3 columns.
    if (reads) {
      require_grid(n, g.a + 1LL, g.b + 1LL, "sample-size matrix", g);
      require_grid(p, g.a + 1LL, g.b + 1LL, "probability matrix", g);
    }
    int combos = storage_size(combinations(g, 2));
    Rcpp::NumericMatrix crit = num_matrix(critical);
    if (reads) require_grid(crit, g.a, g.b, "critical-value matrix", g);
    // When reads is false the matrices were not checked, so the plan and the critical values stay
    // empty instead of touching them.
    binary_plan plan = reads ? best_plan2(p, n, g, draw_at::average) : binary_plan();
    critical_values cv = reads ? critical_matrix(crit, g) : critical_values();
    return maximum_test(g, precision, combos, cv, workload_of(plan), [&](double* s) { run_binary(plan, s); });
  }
};

template <> struct maximum_variant<outcome::binary, 3> {
  static SEXP run(SEXP sizes, SEXP probabilities, SEXP critical, const Rcpp::IntegerVector& par,
                  const Rcpp::NumericVector& prec) {
    grid_parameters g = read_grid_parameters(par, 3);
    double precision = at(prec, 0);
    Rcpp::NumericVector p = num_vector(probabilities), crit = num_vector(critical);
    // Must come before the product of the levels: a = -2, b = -3 and c = 1 would multiply to a
    // plausible 6 combinations.
    require_levels(g, 3);
    int combos = storage_size(combinations(g, 3));
    Rcpp::IntegerVector n = int_vector(sizes);
    binary_plan plan = best_plan3(p, n, g);
    critical_values cv = critical_vector(crit, combos);
    return maximum_test(g, precision, combos, cv, workload_of(plan), [&](double* s) { run_binary(plan, s); });
  }
};

template <> struct maximum_variant<outcome::continuous, 2> {
  static SEXP run(SEXP values, SEXP sizes, SEXP critical, const Rcpp::IntegerVector& par,
                  const Rcpp::NumericVector& prec) {
    Rcpp::NumericVector data = num_vector(values);
    grid_parameters g = read_grid_parameters(par, 2);
    double precision = at(prec, 0);
    require_levels(g, 2);
    int combos = storage_size(combinations(g, 2));
    Rcpp::NumericMatrix crit = num_matrix(critical);
    Rcpp::IntegerMatrix n = int_matrix(sizes);
    // Not guarded by reads, unlike the critical values, because cells_from_grid runs in every
    // case: a = 0 and b = 3 give no combination but still 4 cells.
    require_grid(n, g.a + 1LL, g.b + 1LL, "sample-size matrix", g);
    bool reads = reads_grid(g);
    if (reads) require_grid(crit, g.a, g.b, "critical-value matrix", g);
    cells cl = cells_from_grid(n, g);
    // Needs the starts and sizes in cl, and must precede the comparisons, which are built from the
    // checked data and the observed means.
    observe_checked(cl, data);
    // The comparisons refer to cl through a pointer, so cl has to stay in place until the runs are
    // over.
    centred_comparisons s = centred_comparisons2(cl, data, g);
    critical_values cv = reads ? critical_matrix(crit, g) : critical_values();
    return maximum_test(g, precision, combos, cv, workload_of(s), [&](double* st) { run_centred(s, st); });
  }
};

template <> struct maximum_variant<outcome::continuous, 3> {
  static SEXP run(SEXP values, SEXP sizes, SEXP critical, const Rcpp::IntegerVector& par,
                  const Rcpp::NumericVector& prec) {
    Rcpp::NumericVector data = num_vector(values);
    grid_parameters g = read_grid_parameters(par, 3);
    double precision = at(prec, 0);
    require_levels(g, 3);
    // The cells outnumber the combinations, as a = 2, b = 2 and c = 1 show with 18 against 4, so a
    // grid too large for an int is met here first.
    int grid = storage_size(grid_cells(g, 3));
    int combos = storage_size(combinations(g, 3));
    Rcpp::NumericVector crit = num_vector(critical);
    Rcpp::IntegerVector n = int_vector(sizes);
    // The false makes the last size be read now and not in the first run, so all sizes are known
    // when the data are checked.
    cells cl = cells_from_vector(n, grid, false);
    observe_checked(cl, data);
    centred_comparisons s = centred_comparisons3(cl, data, g, by_mean);
    critical_values cv = critical_vector(crit, combos);
    return maximum_test(g, precision, combos, cv, workload_of(s), [&](double* st) { run_centred(s, st); });
  }
};

}  // namespace

template <outcome kind, int factors>
SEXP maximum_entry(SEXP first, SEXP second, SEXP critical, SEXP parameters, SEXP precision) {
  // Comes before any argument is read, so a call that then stops on a bad argument has already
  // gone through the seeding step.
  seed_from_clock();
  return entry([&] {
    // These two vectors are common to all variants and are converted first, ahead of the arguments
    // whose order differs.
    Rcpp::IntegerVector par = int_vector(parameters);
    Rcpp::NumericVector prec = num_vector(precision);
    return maximum_variant<kind, factors>::run(first, second, critical, par, prec);
  });
}

// The header only declares the template, so these instantiations provide the code that other
// translation units link to; a new outcome or factor count needs its own line here.
template SEXP maximum_entry<outcome::binary, 2>(SEXP, SEXP, SEXP, SEXP, SEXP);
template SEXP maximum_entry<outcome::binary, 3>(SEXP, SEXP, SEXP, SEXP, SEXP);
template SEXP maximum_entry<outcome::continuous, 2>(SEXP, SEXP, SEXP, SEXP, SEXP);
template SEXP maximum_entry<outcome::continuous, 3>(SEXP, SEXP, SEXP, SEXP, SEXP);

}  // namespace vantril
