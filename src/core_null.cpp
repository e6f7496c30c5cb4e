// Null distributions: the smallest and largest pairwise statistic of every
// run, from which critical values are taken.
#include "core_entries.h"

#include "core_binary.h"
#include "core_continuous.h"
#include "core_draws.h"
#include "core_grid.h"
#include "core_numeric.h"
#include "core_seeding.h"
#include "utils_boundary.h"

#include <vector>

namespace vantril {
namespace {

// Each run fills `statistics` values; their extremes become mini[r], maxi[r].
template <class Run> SEXP null_distribution(int runs, int statistics, bool seed, Run&& run) {
  Rcpp::NumericVector mini = new_numeric(runs), maxi = new_numeric(runs);
  std::vector<double> stats(statistics);
  if (seed) seed_from_clock();
  {
    draw_session session;
    for (int r = 0; r < runs; ++r) {
      run(stats.data());
      mini[r] = minimum_of(stats.data(), statistics);
      maxi[r] = maximum_of(stats.data(), statistics);
      run_done();
    }
  }
  return result_list({{"mini", mini}, {"maxi", maxi}});
}

// The runs of one outcome: binary outcomes draw from the probabilities and
// sample sizes in full layout and continue the generator's sequence;
// continuous outcomes resample every cell's values as passed, with the
// generator seeded from the clock just before the first run.
template <outcome kind, int factors> struct null_runs;

template <int factors> struct null_runs<outcome::binary, factors> {
  static SEXP make(SEXP probabilities, const Rcpp::IntegerVector& n, const grid_parameters& g) {
    Rcpp::NumericVector p = num_vector(probabilities);
    require_runs(g.runs);
    if (factors == 3) require_levels(g, 3);
    storage_size(combinations(g, factors));
    binary_plan plan = factors == 2 ? null_plan2(p, n, g) : null_plan3(p, n, g);
    int statistics = static_cast<int>(plan.pairs.size());
    return null_distribution(g.runs, statistics, false, [&](double* s) { run_binary(plan, s); });
  }
};

template <int factors> struct null_runs<outcome::continuous, factors> {
  static SEXP make(SEXP values, const Rcpp::IntegerVector& n, const grid_parameters& g) {
    Rcpp::NumericVector data = num_vector(values);
    require_runs(g.runs);
    require_levels(g, factors);
    cells cl = cells_from_vector(n, storage_size(grid_cells(g, factors)), true);
    check_data(cl, data, true);
    null_resampling s = factors == 2 ? null_resampling2(cl, data, g) : null_resampling3(cl, data, g);
    int statistics = static_cast<int>(s.pairs.size());
    return null_distribution(g.runs, statistics, true, [&](double* st) { run_null_resampling(s, st); });
  }
};

}  // namespace

template <outcome kind, int factors> SEXP null_entry(SEXP first, SEXP sizes, SEXP parameters) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters), n = int_vector(sizes);
    grid_parameters g = read_grid_parameters(par, factors);
    return null_runs<kind, factors>::make(first, n, g);
  });
}

template SEXP null_entry<outcome::binary, 2>(SEXP, SEXP, SEXP);
template SEXP null_entry<outcome::binary, 3>(SEXP, SEXP, SEXP);
template SEXP null_entry<outcome::continuous, 2>(SEXP, SEXP, SEXP);
template SEXP null_entry<outcome::continuous, 3>(SEXP, SEXP, SEXP);

}  // namespace vantril
