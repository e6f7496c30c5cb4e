// Null distributions: the smallest and largest pairwise statistic of every
// run, from which critical values are taken.
#include "binary.h"
#include "boundary.h"
#include "continuous.h"
#include "draws.h"
#include "numeric.h"

#include <vector>

using namespace vantril;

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

// Binary outcomes: probabilities and sample sizes in full layout. The draws
// continue the generator's sequence.
template <int factors> SEXP null_binomial(SEXP probabilities, SEXP sizes, SEXP parameters) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters), n = int_vector(sizes);
    design d = read_design(par, factors);
    Rcpp::NumericVector p = num_vector(probabilities);
    require_runs(d.runs);
    if (factors == 3) require_levels(d, 3);
    storage_size(combinations(d, factors));
    binary_plan plan = factors == 2 ? null_plan2(p, n, d) : null_plan3(p, n, d);
    int statistics = static_cast<int>(plan.pairs.size());
    return null_distribution(d.runs, statistics, false, [&](double* s) { run_binary(plan, s); });
  });
}

// Continuous outcomes: every cell's values resampled as passed; the
// generator is seeded from the clock just before the first run.
template <int factors> SEXP null_student(SEXP values, SEXP sizes, SEXP parameters) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters), n = int_vector(sizes);
    design d = read_design(par, factors);
    Rcpp::NumericVector data = num_vector(values);
    require_runs(d.runs);
    require_levels(d, factors);
    cells cl = cells_from_vector(n, storage_size(grid_cells(d, factors)), true);
    check_data(cl, data, true);
    null_resampling s = factors == 2 ? null_resampling2(cl, data, d) : null_resampling3(cl, data, d);
    int statistics = static_cast<int>(s.pairs.size());
    return null_distribution(d.runs, statistics, true, [&](double* st) { run_null_resampling(s, st); });
  });
}

}  // namespace

extern "C" SEXP kritbinomial2(SEXP p, SEXP n, SEXP par) { return null_binomial<2>(p, n, par); }
extern "C" SEXP kritbinomial3(SEXP p, SEXP n, SEXP par) { return null_binomial<3>(p, n, par); }
extern "C" SEXP kritstudent2(SEXP x, SEXP n, SEXP par) { return null_student<2>(x, n, par); }
extern "C" SEXP kritstudent3(SEXP x, SEXP n, SEXP par) { return null_student<3>(x, n, par); }
