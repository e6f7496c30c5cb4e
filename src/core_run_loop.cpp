// The run-count rule of the maximum and AVE tests, the critical values a
// run is counted against and the AVE statistic.
#include "core_run_loop.h"

#include "core_components.h"
#include "core_numeric.h"

#include <algorithm>
#include <cmath>

namespace vantril {

namespace {
// The run count at which the standard error of a proportion f reaches the
// precision, plus 100; it must fit an int.
int runs_for_precision(double f, double precision) {
  double q = (1 - f) * f / (precision * precision);
  if (q >= 2147483548.0)
    fail("precision %g asks for more runs than an integer can hold; use a larger precision", precision);
  return gaussklammer(q) + 100;
}
}  // namespace

int newnsim(const Rcpp::IntegerVector& count, int r, int R, double precision, int cells) {
  if (precision == 9 || r != 900) return R;
  double nearest = 8000;
  for (int i = 0; i < cells; ++i) nearest = std::min(nearest, betrag(at(count, i) - 450.0));
  int idx = 0;
  for (int i = 0; i < cells; ++i)
    if (betrag(at(count, i) - 450.0) == nearest) idx = i;
  int candidate = runs_for_precision(at(count, idx) / 900.0, precision);
  return candidate > R ? candidate : R;
}

int ave_newnsim(double count, int r, int R, double precision) {
  if (precision == 9 || r != 900) return R;
  int candidate = runs_for_precision(count / 900.0, precision);
  return candidate > R ? candidate : R;
}

critical_values critical_matrix(const Rcpp::NumericMatrix& crit, const grid_parameters& g) {
  critical_values cv;
  if (!has_combinations(g, 2)) return cv;
  for (int k = 1; k <= g.a; ++k)
    for (int l = 1; l <= g.b; ++l) {
      setup_step();
      cv.value.push_back(crit(k - 1, l - 1));
    }
  return cv;
}

critical_values critical_vector(const Rcpp::NumericVector& crit, int combinations) {
  critical_values cv;
  int available = static_cast<int>(std::min<R_xlen_t>(crit.size(), combinations));
  cv.value.assign(crit.begin(), crit.begin() + available);
  cv.short_vector = available < combinations;
  return cv;
}

void critical_values::count(double M, int* counts) const {
  int n = static_cast<int>(value.size());
  for (int i = 0; i < n; ++i)
    if (M >= value[i]) ++counts[i];
  if (short_vector) out_of_bounds();
}

double ave_statistic(const std::vector<double>& stats, int combinations) {
  return mean(stats) / std::sqrt(var(stats) / static_cast<double>(combinations));
}

}  // namespace vantril
