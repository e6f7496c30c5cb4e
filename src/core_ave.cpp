// AVE test: the runs whose mean pairwise statistic, divided by its standard
// error, reaches the critical value.
#include "core_entries.h"

#include "core_binary.h"
#include "core_components.h"
#include "core_continuous.h"
#include "core_run_loop.h"
#include "core_workload.h"
#include "utils_boundary.h"

#include <algorithm>
#include <vector>

namespace vantril {
namespace {

// The run loop with the AVE form of the run-count rule. `statistics` values
// are filled per run (only those written when the first run is bound to
// fail); `combinations` is N of the AVE statistic. Without draws every run
// has the statistic of the zero-filled statistics, and the runs are idle
// when it does not count. That statistic is the same for any number of
// zeros from two on (mean 0, variance 0), so two stand for all of them.
template <class Count, class Run>
SEXP ave_test(const grid_parameters& g, double critical, double precision, int combinations, int statistics,
              const workload& work, Run&& run) {
  std::vector<double> zeros(std::min(statistics, 2));
  bool idle = !work.draws && !work.fails && !(ave_statistic(zeros, combinations) >= critical);
  std::vector<double> stats(idle ? 0 : work.fails && g.runs >= 1 ? work.written : statistics);
  Count count = 0;
  int nsim = counted_runs(g.runs, idle, [&](int r, int R) {
    run(stats.data());
    if (ave_statistic(stats, combinations) >= critical) count += 1;
    return ave_newnsim(count, r, R, precision);
  });
  return count_result(count, nsim);
}

// The arguments of one variant after the parameter vector, read and checked
// in the variant's order; the AVE test follows.
template <outcome kind, int factors> struct ave_variant;

template <> struct ave_variant<outcome::binary, 2> {
  static SEXP run(SEXP sizes, SEXP probabilities, const Rcpp::IntegerVector& par, SEXP settings_) {
    Rcpp::IntegerMatrix n = int_matrix(sizes);
    Rcpp::NumericVector settings = num_vector(settings_);
    Rcpp::NumericMatrix p = num_matrix(probabilities);
    grid_parameters g = read_grid_parameters(par, 2);
    double critical = at(settings, 0), precision = at(settings, 1);
    int combos = storage_size(combinations(g, 2));
    bool reads = reads_grid(g);
    if (reads) {
      require_grid(n, g.a + 1LL, g.b + 1LL, "sample-size matrix", g);
      require_grid(p, g.a + 1LL, g.b + 1LL, "probability matrix", g);
    }
    binary_plan plan = reads ? best_plan2(p, n, g, draw_at::component) : binary_plan();
    int visited = g.a >= 1 && g.b >= 1 ? combos : 0;
    return ave_test<double>(g, critical, precision, combos, visited, workload_of(plan),
                            [&](double* s) { run_binary(plan, s); });
  }
};

template <> struct ave_variant<outcome::binary, 3> {
  static SEXP run(SEXP sizes, SEXP probabilities, const Rcpp::IntegerVector& par, SEXP settings_) {
    Rcpp::IntegerVector n = int_vector(sizes);
    Rcpp::NumericVector settings = num_vector(settings_), p = num_vector(probabilities);
    grid_parameters g = read_grid_parameters(par, 3);
    double critical = at(settings, 0), precision = at(settings, 1);
    int combos = storage_size(combinations(g, 3));
    binary_plan plan = best_plan3(p, n, g);
    return ave_test<double>(g, critical, precision, combos, combos, workload_of(plan),
                            [&](double* s) { run_binary(plan, s); });
  }
};

template <> struct ave_variant<outcome::continuous, 2> {
  static SEXP run(SEXP values, SEXP sizes, const Rcpp::IntegerVector& par, SEXP settings_) {
    Rcpp::NumericMatrix n = num_matrix(sizes);
    grid_parameters g = read_grid_parameters(par, 2);
    Rcpp::NumericVector settings = num_vector(settings_), data = num_vector(values);
    require_levels(g, 2);
    int combos = storage_size(combinations(g, 2));
    double critical = at(settings, 0), precision = at(settings, 1);
    require_grid(n, g.a + 1LL, g.b + 1LL, "sample-size matrix", g);
    cells cl = cells_from_grid(n, g);
    observe_checked(cl, data);
    centred_comparisons s = centred_comparisons2(cl, data, g);
    return ave_test<int>(g, critical, precision, combos, combos, workload_of(s),
                         [&](double* st) { run_centred(s, st); });
  }
};

template <> struct ave_variant<outcome::continuous, 3> {
  static SEXP run(SEXP values, SEXP sizes, const Rcpp::IntegerVector& par, SEXP settings_) {
    Rcpp::IntegerVector n = int_vector(sizes);
    Rcpp::NumericVector settings = num_vector(settings_), data = num_vector(values);
    grid_parameters g = read_grid_parameters(par, 3);
    double critical = at(settings, 0), precision = at(settings, 1);
    require_levels(g, 3);
    int grid = storage_size(grid_cells(g, 3));
    int combos = storage_size(combinations(g, 3));
    // The observed means are read in every run, before its draws: a size or
    // data vector that is too short fails at the start of the first run.
    cells cl = cells_from_vector(n, grid, true);
    check_data(cl, data, true);
    if (cl.failure.pending()) {
      if (g.runs >= 1) cl.failure.raise();
      return count_result(0, g.runs);
    }
    observe_means(cl, data);
    centred_comparisons s = centred_comparisons3(cl, data, g, by_mean_reversed);
    return ave_test<int>(g, critical, precision, combos, combos, workload_of(s),
                         [&](double* st) { run_centred(s, st); });
  }
};

}  // namespace

template <outcome kind, int factors> SEXP ave_entry(SEXP first, SEXP second, SEXP parameters, SEXP settings) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters);
    return ave_variant<kind, factors>::run(first, second, par, settings);
  });
}

template SEXP ave_entry<outcome::binary, 2>(SEXP, SEXP, SEXP, SEXP);
template SEXP ave_entry<outcome::binary, 3>(SEXP, SEXP, SEXP, SEXP);
template SEXP ave_entry<outcome::continuous, 2>(SEXP, SEXP, SEXP, SEXP);
template SEXP ave_entry<outcome::continuous, 3>(SEXP, SEXP, SEXP, SEXP);

}  // namespace vantril
