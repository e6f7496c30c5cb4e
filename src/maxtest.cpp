// Maximum test: per combination, the runs whose largest pairwise statistic
// reaches the combination's critical value.
#include "binary.h"
#include "boundary.h"
#include "components.h"
#include "continuous.h"
#include "numeric.h"
#include "run_loop.h"
#include "workload.h"

#include <vector>

using namespace vantril;

namespace {

// The run loop with the run-count rule; "count" holds one counter per
// combination. Counters and statistics are allocated once the checks before
// the runs have passed; a first run that is bound to fail gets only the
// statistics it writes. Without draws and without critical values to count
// against, the runs are idle and need no statistics.
template <class Run>
SEXP maximum_test(const design& d, double precision, int combinations, const critical_values& crit,
                  const workload& work, Run&& run) {
  // A deferred failure surfaces only when a run executes, so with zero runs the full set of
  // counters is still allocated.
  bool fails = work.fails && d.runs >= 1;
  bool idle = !work.draws && !work.fails && crit.value.empty() && !crit.short_vector;
  Rcpp::IntegerVector count = new_integer(fails ? 0 : combinations);
  int cells = static_cast<int>(count.size());
  // The values start at zero and the maximum is taken over all of them, so a slot that no
  // component test writes takes part as 0.
  std::vector<double> stats(idle ? 0 : fails ? work.written : combinations);
  int nsim = counted_runs(d.runs, idle, [&](int r, int R) {
    run(stats.data());
    // The one maximum is compared with every critical value: statistics 1.2, 2.5 and 0.3 against
    // 2.0, 2.5 and 3.0 raise the first two counters. A NaN statistic is passed over.
    crit.count(maximum_of(stats.data(), static_cast<int>(stats.size())), count.begin());
    // The run count can change only at r = 900 and never falls below R. The counter nearest 450
    // decides: 450 at precision 1/64 gives 0.25 * 4096 + 100 = 1124 runs. A precision of 9 turns
    // the rule off.
    return newnsim(count, r, R, precision, cells);
  });
  return count_result(count, nsim);
}

}  // namespace

// Seeding comes before the argument checks, so even a refused call restarts the C library's
// sequence.
extern "C" SEXP binomial2(SEXP sizes, SEXP probabilities, SEXP critical, SEXP parameters, SEXP precision_) {
  seed_from_clock();
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters);
    Rcpp::NumericVector prec = num_vector(precision_);
    Rcpp::IntegerMatrix n = int_matrix(sizes);
    Rcpp::NumericMatrix p = num_matrix(probabilities);
    design d = read_design(par, 2);
    double precision = at(prec, 0);
    // Without a run or a combination the matrices' dimensions go unchecked, and the plan and
    // critical values stay empty.
    bool reads = reads_grid(d);
    if (reads) {
      require_grid(n, d.a + 1LL, d.b + 1LL, "sample-size matrix", d);
      require_grid(p, d.a + 1LL, d.b + 1LL, "probability matrix", d);
    }
    // Negative or oversized products end here, before any plan is built: a = b = 65536 is held at
    // 2^31, one more than an int can hold.
    int combos = storage_size(combinations(d, 2));
    Rcpp::NumericMatrix crit = num_matrix(critical);
    if (reads) require_grid(crit, d.a, d.b, "critical-value matrix", d);
    // Both samples of a pair are drawn at the average probability: components 0.4 and 0.3 with
    // combination 0.6 select 0.4 and draw at 0.5. A tie selects the row component.
    binary_plan plan = reads ? best_plan2(p, n, d, draw_at::average) : binary_plan();
    critical_values cv = reads ? critical_matrix(crit, d) : critical_values();
    return maximum_test(d, precision, combos, cv, workload_of(plan), [&](double* s) { run_binary(plan, s); });
  });
}

extern "C" SEXP binomial3(SEXP sizes, SEXP probabilities, SEXP critical, SEXP parameters, SEXP precision_) {
  seed_from_clock();
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters);
    Rcpp::NumericVector prec = num_vector(precision_);
    design d = read_design(par, 3);
    double precision = at(prec, 0);
    Rcpp::NumericVector p = num_vector(probabilities), crit = num_vector(critical);
    require_levels(d, 3);
    int combos = storage_size(combinations(d, 3));
    Rcpp::IntegerVector n = int_vector(sizes);
    // Tied components each add a pair with the same slot; all are drawn, and the last one's
    // statistic stays. A vector too short for the plan fails in the first run, not here.
    binary_plan plan = best_plan3(p, n, d);
    // A short critical vector is only flagged here; the error comes when the first run is counted.
    critical_values cv = critical_vector(crit, combos);
    return maximum_test(d, precision, combos, cv, workload_of(plan), [&](double* s) { run_binary(plan, s); });
  });
}

extern "C" SEXP student2(SEXP values, SEXP sizes, SEXP critical, SEXP parameters, SEXP precision_) {
  seed_from_clock();
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters);
    Rcpp::NumericVector prec = num_vector(precision_), data = num_vector(values);
    design d = read_design(par, 2);
    double precision = at(prec, 0);
    require_levels(d, 2);
    int combos = storage_size(combinations(d, 2));
    Rcpp::NumericMatrix crit = num_matrix(critical);
    Rcpp::IntegerMatrix n = int_matrix(sizes);
    // This check does not depend on reads, because cells_from_grid reads the sizes even when there
    // are no runs.
    require_grid(n, d.a + 1LL, d.b + 1LL, "sample-size matrix", d);
    bool reads = reads_grid(d);
    if (reads) require_grid(crit, d.a, d.b, "critical-value matrix", d);
    cells cl = cells_from_grid(n, d);
    // This must precede observe_means, which indexes the data unchecked. Sizes 3, 4 and 2 start at
    // 0, 3 and 7 and need 9 values.
    check_data(cl, data, false);
    observe_means(cl, data);
    // The comparisons keep a pointer to cl, so cl must outlive the runs.
    centred_comparisons s = centred_comparisons2(cl, data, d);
    critical_values cv = reads ? critical_matrix(crit, d) : critical_values();
    return maximum_test(d, precision, combos, cv, workload_of(s), [&](double* st) { run_centred(s, st); });
  });
}

extern "C" SEXP student3(SEXP values, SEXP sizes, SEXP critical, SEXP parameters, SEXP precision_) {
  seed_from_clock();
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters);
    Rcpp::NumericVector prec = num_vector(precision_), data = num_vector(values);
    design d = read_design(par, 3);
    double precision = at(prec, 0);
    require_levels(d, 3);
    int grid = storage_size(grid_cells(d, 3));
    int combos = storage_size(combinations(d, 3));
    Rcpp::NumericVector crit = num_vector(critical);
    Rcpp::IntegerVector n = int_vector(sizes);
    cells cl = cells_from_vector(n, grid, false);
    check_data(cl, data, false);
    observe_means(cl, data);
    // The order matters for ties: components share the combination's slot, so with three equal
    // means the statistic against (0, j, k) remains.
    centred_comparisons s = centred_comparisons3(cl, data, d, by_mean);
    critical_values cv = critical_vector(crit, combos);
    return maximum_test(d, precision, combos, cv, workload_of(s), [&](double* st) { run_centred(s, st); });
  });
}
