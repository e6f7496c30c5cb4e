// What the exact binary bounds share: reading a group's sizes, the binomial
// probabilities of a cell with its negligible tails left out, and the lower
// bound over an interval of rates of the probability of an event of the
// group's counts.
#ifndef VANTRIL_TRIAL_BINARY_RATES_H
#define VANTRIL_TRIAL_BINARY_RATES_H

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "utils_boundary.h"

namespace vantril {

constexpr double half_pi = 1.5707963267948966;
constexpr int largest_cell = 100000;

inline int read_cell_size(SEXP x, const char* what) {
  int n = at(int_vector(x), 0);
  if (n == NA_INTEGER || n < 1 || n > largest_cell) fail("%s must be a number of patients from 1 to 100000", what);
  return n;
}

inline std::vector<int> read_group_members(SEXP x) {
  Rcpp::IntegerVector v = int_vector(x);
  if (v.size() < 1 || v.size() > 64) fail("a group has 1 to 64 combinations, not %d", (int)v.size());
  std::vector<int> out(v.begin(), v.end());
  for (int n : out)
    if (n == NA_INTEGER || n < 1 || n > largest_cell) fail("a combination has %d patients", n);
  std::sort(out.begin(), out.end());
  return out;
}

// The rate sin^2(theta) of the angle theta in [0, pi / 2]: with it the score
// of n binomial trials has variance 4 n whatever the rate.
inline double rate_of(double theta) {
  const double s = std::sin(theta);
  return std::min(1.0, std::max(0.0, s * s));
}

// Each tail left out of a binomial law has at most this probability; what
// is left out counts as mass above every value (a distribution function
// computed without it is never above the true one).
constexpr double dropped_tail = 1e-13;

// The binomial probabilities of 0..n responders at rate p in out (sized
// n + 1), nonzero only on [first, last]: exact at the mode and by the ratio
// of neighbours away from it, stopping on each side once the terms left, a
// tail bounded by a geometric series (the ratios fall away from the mode),
// sum to at most `tail` (`dropped_tail` unless given). The cost grows with
// sqrt(n), not n.
struct binomial_range {
  int first, last;
};
inline binomial_range binomial_pmf(int n, double p, std::vector<double>& out, double tail = dropped_tail) {
  out.assign(n + 1, 0.0);
  if (p <= 0.0 || p >= 1.0) {
    const int k = p <= 0.0 ? 0 : n;
    out[k] = 1.0;
    return {k, k};
  }
  const int mode = std::min(n, static_cast<int>(std::floor((n + 1) * p)));
  const double odds = p / (1.0 - p);
  out[mode] = R::dbinom(mode, n, p, 0);
  int last = mode, first = mode;
  for (int k = mode; k < n && out[k] > 0.0; ++k) {
    const double ratio = odds * (n - k) / (k + 1.0);
    if (ratio < 1.0 && out[k] * ratio / (1.0 - ratio) <= tail) break;
    out[k + 1] = out[k] * ratio;
    last = k + 1;
  }
  for (int k = mode; k > 0 && out[k] > 0.0; --k) {
    const double ratio = k / (odds * (n - k + 1.0));
    if (ratio < 1.0 && out[k] * ratio / (1.0 - ratio) <= tail) break;
    out[k - 1] = out[k] * ratio;
    first = k - 1;
  }
  return {first, last};
}

// A lower bound, over theta in [a, b], of F(theta), the probability of an
// event of n binomial trials at the rate sin^2(theta), from its values fa
// and fb at the ends. The score in theta has variance 4 n, so |F'| <=
// sqrt(n) and, with u = sin(theta) cos(theta) (smallest at an end),
// |F''| <= 4 n + sqrt(n) / u: F >= (fa + fb) / 2 - sqrt(n) h / 2 and
// F >= min(fa, fb) - M h^2 / 8 on an interval of width h; and as the law of
// the n counts moves by at most n |p - q| in total variation, F >=
// max(fa, fb) - n (rate(b) - rate(a)), the tightest of the three near the
// ends of the range.
inline double lower_over_rates(double a, double fa, double b, double fb, double n) {
  const double h = b - a, root_n = std::sqrt(n);
  double bound = 0.5 * (fa + fb) - 0.5 * root_n * h;
  bound = std::max(bound, std::max(fa, fb) - n * std::fabs(rate_of(b) - rate_of(a)));
  const double u = std::min(std::sin(a) * std::cos(a), std::sin(b) * std::cos(b));
  if (u > 0.0) bound = std::max(bound, std::min(fa, fb) - (4.0 * n + root_n / u) * h * h / 8.0);
  return bound;
}

}  // namespace vantril

#endif
