// The combination table read from R, and the statistics of an observed
// trial from its cell summaries.
#include "trial_statistics.h"

#include "utils_boundary.h"

#include <cmath>
#include <cstring>

namespace vantril {

namespace {
void require_index(int i, int size, const char* what) {
  if (i < 0 || i >= size) fail("%s index %d is out of range", what, i);
}
}  // namespace

combination_table read_combination_table(SEXP list, int cells, const char* what) {
  combination_table t;
  Rcpp::IntegerVector combination = int_vector(list_field(list, "combination", what));
  Rcpp::IntegerVector start = int_vector(list_field(list, "component_start", what));
  Rcpp::IntegerVector component = int_vector(list_field(list, "component", what));
  const int combos = static_cast<int>(combination.size());
  if (combos < 1) fail("%s has no combination", what);
  if (start.size() != combos + 1) fail("component_start has length %lld, not %d", (long long)start.size(), combos + 1);
  if (start[0] != 0 || start[combos] != component.size()) fail("component_start does not cover the components");
  for (int x = 0; x < combos; ++x) {
    require_index(combination[x], cells, "combination");
    if (start[x + 1] <= start[x]) fail("combination %d has no component", x);
  }
  for (int y : component) require_index(y, cells, "component");
  t.combination.assign(combination.begin(), combination.end());
  t.component_start.assign(start.begin(), start.end());
  t.component.assign(component.begin(), component.end());
  return t;
}

int read_binary_statistic(SEXP list, const char* what) {
  SEXP value = list_field(list, "statistic", what);
  if (TYPEOF(value) == STRSXP && Rf_xlength(value) == 1 && STRING_ELT(value, 0) != NA_STRING) {
    const char* name = CHAR(STRING_ELT(value, 0));
    if (std::strcmp(name, "score") == 0) return score_statistic;
    if (std::strcmp(name, "wald") == 0) return wald_statistic;
  }
  fail("%s: the binary statistic must be \"score\" or \"wald\"", what);
}

namespace {
// The summaries of one observed cell.
struct observed_cell {
  double mean, variance;
  int n;
};

// The power of two 2^s that brings the larger variance of a pair near 1,
// applied to both cells before the variances are divided by the sizes and
// added (exact, so that the statistic does not depend on the unit of the
// data); 0 where the variances are within a range that needs none.
int pair_scale(double vx, double vy) {
  const double v = std::max(vx, vy);
  if (!(v > 0.0)) return 0;
  const int e = std::ilogb(v);
  return e >= -800 && e <= 800 ? 0 : -(e / 2);
}

double observed_pairwise(const observed_cell& x, const observed_cell& y) {
  const int s = pair_scale(x.variance, y.variance);
  if (s == 0) return pairwise(x.mean, x.variance / x.n, y.mean, y.variance / y.n);
  return pairwise(std::ldexp(x.mean, s), std::ldexp(x.variance, 2 * s) / x.n, std::ldexp(y.mean, s),
                  std::ldexp(y.variance, 2 * s) / y.n);
}
}  // namespace

}  // namespace vantril

using namespace vantril;

// The statistics of an observed trial. `cells` is a named list: mean,
// variance and n per cell of the grid (R's array order), the combination
// table (combination, component_start, component; 0-based cells) and
// `successes`, NULL for a continuous trial or the responders per cell of a
// binary one, whose statistic `statistic` names. Every cell of the table
// needs a finite mean, a finite variance of 0 or more and at least one
// patient (binary: between 0 and n responders). Returns list(pairs,
// statistic, max, ave): z of every entry of the table's components in
// order, T per combination, MAX, AVE.
extern "C" SEXP vantril_trial_statistics(SEXP cells_) {
  return entry([&] {
    const char* what = "the observed cells";
    Rcpp::NumericVector mean = num_vector(list_field(cells_, "mean", what));
    Rcpp::NumericVector variance = num_vector(list_field(cells_, "variance", what));
    Rcpp::IntegerVector n = int_vector(list_field(cells_, "n", what));
    const int grid = static_cast<int>(n.size());
    if (mean.size() != grid || variance.size() != grid) fail("mean, variance and n must have one value per cell");
    combination_table table = read_combination_table(cells_, grid, what);
    std::vector<observed_cell> cell(grid);
    auto read = [&](int c) {
      if (n[c] < 1 || n[c] == NA_INTEGER) fail("cell %d has %d patients", c + 1, n[c]);
      if (!std::isfinite(mean[c])) fail("cell %d has mean %g", c + 1, mean[c]);
      if (!(variance[c] >= 0.0 && std::isfinite(variance[c]))) fail("cell %d has variance %g", c + 1, variance[c]);
      cell[c] = {mean[c], variance[c], n[c]};
    };
    for (int c : table.combination) read(c);
    for (int c : table.component) read(c);
    SEXP successes_ = list_field(cells_, "successes", what);
    const bool binary = successes_ != R_NilValue;
    Rcpp::IntegerVector successes;
    int kind = score_statistic;
    if (binary) {
      successes = int_vector(successes_);
      if (successes.size() != grid) fail("successes must have one value per cell");
      kind = read_binary_statistic(cells_, what);
      auto check = [&](int c) {
        if (!(successes[c] >= 0 && successes[c] <= n[c])) fail("cell %d has %d responders", c + 1, successes[c]);
      };
      for (int c : table.combination) check(c);
      for (int c : table.component) check(c);
    }
    Rcpp::NumericVector pairs = new_numeric(static_cast<int>(table.component.size()));
    Rcpp::NumericVector statistic = new_numeric(table.size());
    max_ave s = trial_statistics(
        table,
        [&](int k, int cx, int cy) {
          return pairs[k] = binary ? binary_pairwise(successes[cx], n[cx], successes[cy], n[cy], kind)
                                   : observed_pairwise(cell[cx], cell[cy]);
        },
        statistic.begin(), 1);
    return result_list({{"pairs", pairs}, {"statistic", statistic}, {"max", s.max}, {"ave", s.ave}});
  });
}
