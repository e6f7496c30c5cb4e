// The statistics of one trial: the pairwise z of each combination against
// each of its components, the combination's min statistic T, and over the
// combinations their maximum (MAX) and mean (AVE). The simulated runs and the
// observed trial both compute them here.
#ifndef VANTRIL_TRIAL_STATISTICS_H
#define VANTRIL_TRIAL_STATISTICS_H

#include <Rcpp.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace vantril {

// The combinations of a grid with their components, as 0-based cells in R's
// array order: the components of combination x are component[k] for k in
// component_start[x] .. component_start[x + 1] - 1.
struct combination_table {
  std::vector<int> combination, component_start, component;
  int size() const { return static_cast<int>(combination.size()); }
};

// The table from the elements combination, component_start and component of
// a named list (`what` names it in errors), checked against a grid of
// `cells` cells: every combination has a component, every index is a cell.
combination_table read_combination_table(SEXP list, int cells, const char* what);

// z(x, y) from the two means and the variances of the means (v / n): 0 for a
// zero denominator and equal means, +Inf or -Inf by the sign of the
// difference for a zero denominator otherwise.
inline double pairwise(double mx, double vx_n, double my, double vy_n) {
  double diff = mx - my, var = vx_n + vy_n;
  if (var > 0.0) return diff / std::sqrt(var);
  if (diff > 0.0) return std::numeric_limits<double>::infinity();
  if (diff < 0.0) return -std::numeric_limits<double>::infinity();
  return 0.0;
}

// The pairwise statistic of two binary cells from their responders and
// patients: "score" divides by the variance of the difference where the
// pair's null holds, from the pooled rate q (0 only when both cells show no
// responders or only responders, and then z = 0); "wald" by the sum of the
// cells' own variances m (1 - m) / n.
enum binary_statistic { score_statistic = 0, wald_statistic = 1 };

inline double binary_pairwise(int sx, int nx, int sy, int ny, int statistic) {
  const double mx = static_cast<double>(sx) / nx, my = static_cast<double>(sy) / ny;
  if (statistic == wald_statistic) return pairwise(mx, mx * (1.0 - mx) / nx, my, my * (1.0 - my) / ny);
  const double q = static_cast<double>(sx + sy) / (nx + ny), pooled = q * (1.0 - q);
  return pairwise(mx, pooled / nx, my, pooled / ny);
}

// The score statistic of p1 - p2 = delta for x1 of n1 against x2 of n2:
// (x1 / n1 - x2 / n2 - delta) / sqrt(V), V the variance of the difference at
// the rates that maximise the likelihood under p1 - p2 = delta (the root of
// the likelihood equations' cubic in closed form). A zero variance gives 0
// when the difference is within 1e-15 of delta and +-Inf by its sign
// otherwise. At delta = 0 exactly it is binary_pairwise()'s pooled
// statistic. Defined in trial_statistics.cpp.
double score_at_margin(double delta, int x1, int n1, int x2, int n2);

// The binary statistic named by a string element of an R list ("score" or
// "wald"); `what` names the list in errors.
int read_binary_statistic(SEXP list, const char* what);

struct max_ave {
  double max, ave;
};

// T of every combination x, written to t[x * stride], with MAX and AVE.
// z(k, cx, cy) gives the pairwise statistic of combination cell cx against
// its component cell cy, the k-th entry of the table's components. A mean
// of +Inf and -Inf is NaN, as the sum gives it.
template <class Z>
inline max_ave trial_statistics(const combination_table& table, Z&& z, double* t, R_xlen_t stride) {
  const int combos = table.size();
  double largest = -std::numeric_limits<double>::infinity(), sum = 0.0;
  for (int x = 0; x < combos; ++x) {
    const int cx = table.combination[x];
    double tx = std::numeric_limits<double>::infinity();
    for (int k = table.component_start[x]; k < table.component_start[x + 1]; ++k) {
      tx = std::min(tx, z(k, cx, table.component[k]));
    }
    t[x * stride] = tx;
    largest = std::max(largest, tx);
    sum += tx;
  }
  return {largest, sum / combos};
}

}  // namespace vantril

#endif
