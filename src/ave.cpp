// AVE test: the runs whose mean pairwise statistic, divided by its standard
// error, reaches the critical value.
#include "binary.h"
#include "boundary.h"
#include "components.h"
#include "continuous.h"
#include "run_loop.h"
#include "workload.h"

#include <algorithm>
#include <vector>

using namespace vantril;

namespace {

// The run loop with the AVE form of the run-count rule. `statistics` values
// are filled per run (only those written when the first run is bound to
// fail); `combinations` is N of the AVE statistic. Without draws every run
// has the statistic of the zero-filled statistics, and the runs are idle
// when it does not count. That statistic is the same for any number of
// zeros from two on (mean 0, variance 0), so two stand for all of them.
template <class Count, class Run>
SEXP ave_test(const design& d, double critical, double precision, int combinations, int statistics,
              const workload& work, Run&& run) {
  std::vector<double> zeros(std::min(statistics, 2));
  bool idle = !work.draws && !work.fails && !(ave_statistic(zeros, combinations) >= critical);
  std::vector<double> stats(idle ? 0 : work.fails && d.runs >= 1 ? work.written : statistics);
  Count count = 0;
  int nsim = counted_runs(d.runs, idle, [&](int r, int R) {
    run(stats.data());
    if (ave_statistic(stats, combinations) >= critical) count += 1;
    return ave_newnsim(count, r, R, precision);
  });
  return count_result(count, nsim);
}

}  // namespace

extern "C" SEXP avebinomial2(SEXP sizes, SEXP probabilities, SEXP parameters, SEXP settings_) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters);
    Rcpp::IntegerMatrix n = int_matrix(sizes);
    Rcpp::NumericVector settings = num_vector(settings_);
    Rcpp::NumericMatrix p = num_matrix(probabilities);
    design d = read_design(par, 2);
    double critical = at(settings, 0), precision = at(settings, 1);
    int combos = storage_size(combinations(d, 2));
    bool reads = reads_grid(d);
    if (reads) {
      require_grid(n, d.a + 1LL, d.b + 1LL, "sample-size matrix", d);
      require_grid(p, d.a + 1LL, d.b + 1LL, "probability matrix", d);
    }
    binary_plan plan = reads ? best_plan2(p, n, d, draw_at::component) : binary_plan();
    int visited = d.a >= 1 && d.b >= 1 ? combos : 0;
    return ave_test<double>(d, critical, precision, combos, visited, workload_of(plan),
                            [&](double* s) { run_binary(plan, s); });
  });
}

extern "C" SEXP avebinomial3(SEXP sizes, SEXP probabilities, SEXP parameters, SEXP settings_) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters), n = int_vector(sizes);
    Rcpp::NumericVector settings = num_vector(settings_), p = num_vector(probabilities);
    design d = read_design(par, 3);
    double critical = at(settings, 0), precision = at(settings, 1);
    int combos = storage_size(combinations(d, 3));
    binary_plan plan = best_plan3(p, n, d);
    return ave_test<double>(d, critical, precision, combos, combos, workload_of(plan),
                            [&](double* s) { run_binary(plan, s); });
  });
}

extern "C" SEXP avestudent2(SEXP values, SEXP sizes, SEXP parameters, SEXP settings_) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters);
    Rcpp::NumericMatrix n = num_matrix(sizes);
    design d = read_design(par, 2);
    Rcpp::NumericVector settings = num_vector(settings_), data = num_vector(values);
    require_levels(d, 2);
    int combos = storage_size(combinations(d, 2));
    double critical = at(settings, 0), precision = at(settings, 1);
    require_grid(n, d.a + 1LL, d.b + 1LL, "sample-size matrix", d);
    cells cl = cells_from_grid(n, d);
    check_data(cl, data, false);
    observe_means(cl, data);
    centred_comparisons s = centred_comparisons2(cl, data, d);
    return ave_test<int>(d, critical, precision, combos, combos, workload_of(s),
                         [&](double* st) { run_centred(s, st); });
  });
}

extern "C" SEXP avestudent3(SEXP values, SEXP sizes, SEXP parameters, SEXP settings_) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters), n = int_vector(sizes);
    Rcpp::NumericVector settings = num_vector(settings_), data = num_vector(values);
    design d = read_design(par, 3);
    double critical = at(settings, 0), precision = at(settings, 1);
    require_levels(d, 3);
    int grid = storage_size(grid_cells(d, 3));
    int combos = storage_size(combinations(d, 3));
    // The observed means are read in every run, before its draws: a size or
    // data vector that is too short fails at the start of the first run.
    cells cl = cells_from_vector(n, grid, true);
    check_data(cl, data, true);
    if (cl.failure.pending()) {
      if (d.runs >= 1) cl.failure.raise();
      return count_result(0, d.runs);
    }
    observe_means(cl, data);
    centred_comparisons s = centred_comparisons3(cl, data, d, by_mean_reversed);
    return ave_test<int>(d, critical, precision, combos, combos, workload_of(s),
                         [&](double* st) { run_centred(s, st); });
  });
}
