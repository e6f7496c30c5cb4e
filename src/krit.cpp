// Null distributions: the smallest and largest pairwise statistic of every
// run, from which critical values are taken.
#include "vantril.h"

using namespace vantril;

namespace {

// Each run fills `statistics` values; their extremes become mini[r], maxi[r].
template <class Run> SEXP null_distribution(int runs, int statistics, bool seed, Run&& run) {
  Rcpp::NumericVector mini = new_numeric(runs), maxi = new_numeric(runs);
  std::vector<double> stats(statistics);
  if (seed) seed_from_clock();
  draw_session session;
  for (int r = 0; r < runs; ++r) {
    run(stats.data());
    mini[r] = minimum_of(stats.data(), statistics);
    maxi[r] = maximum_of(stats.data(), statistics);
    run_done();
  }
  return result_list("mini", mini, "maxi", maxi);
}

int statistics_of(const binary_plan& plan) { return static_cast<int>(plan.pairs.size()); }
int statistics_of(const null_resampling& s) { return static_cast<int>(s.pairs.size()); }

}  // namespace

extern "C" SEXP kritbinomial2(SEXP probabilities, SEXP sizes, SEXP parameters) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters), n = int_vector(sizes);
    design d = read_design(par, 2);
    Rcpp::NumericVector p = num_vector(probabilities);
    require_runs(d.runs);
    storage_size(static_cast<long long>(d.a) * d.b);
    binary_plan plan = null_plan2(p, n, d);
    return null_distribution(d.runs, statistics_of(plan), false, [&](double* s) { run_binary(plan, s); });
  });
}

extern "C" SEXP kritbinomial3(SEXP probabilities, SEXP sizes, SEXP parameters) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters), n = int_vector(sizes);
    design d = read_design(par, 3);
    Rcpp::NumericVector p = num_vector(probabilities);
    require_runs(d.runs);
    require_levels(d, 3);
    storage_size(static_cast<long long>(d.a) * d.b * d.c);
    binary_plan plan = null_plan3(p, n, d);
    return null_distribution(d.runs, statistics_of(plan), false, [&](double* s) { run_binary(plan, s); });
  });
}

extern "C" SEXP kritstudent2(SEXP values, SEXP sizes, SEXP parameters) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters), n = int_vector(sizes);
    design d = read_design(par, 2);
    Rcpp::NumericVector data = num_vector(values);
    require_runs(d.runs);
    require_levels(d, 2);
    cells cl = cells_from_vector(n, storage_size(static_cast<long long>(d.a + 1) * (d.b + 1)), true);
    check_data(cl, data, true);
    null_resampling s = null_resampling2(cl, data, d);
    return null_distribution(d.runs, statistics_of(s), true, [&](double* st) { run_null_resampling(s, st); });
  });
}

extern "C" SEXP kritstudent3(SEXP values, SEXP sizes, SEXP parameters) {
  return entry([&] {
    Rcpp::IntegerVector par = int_vector(parameters), n = int_vector(sizes);
    design d = read_design(par, 3);
    Rcpp::NumericVector data = num_vector(values);
    require_runs(d.runs);
    require_levels(d, 3);
    cells cl = cells_from_vector(n, storage_size(static_cast<long long>(d.a + 1) * (d.b + 1) * (d.c + 1)), true);
    check_data(cl, data, true);
    null_resampling s = null_resampling3(cl, data, d);
    return null_distribution(d.runs, statistics_of(s), true, [&](double* st) { run_null_resampling(s, st); });
  });
}
