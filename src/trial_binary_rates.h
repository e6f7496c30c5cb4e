// What the exact binary bounds share: reading a group's sizes, the binomial
// probabilities of a cell with its negligible tails left out, and the lower
// bounds over an interval of rates of the probability of an event of the
// group's counts (from its values at the ends and from how fast the law of
// the counts can move with the rate).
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

// The smallest, over t in [0, 1], of fa + (fb - fa) t - c t (1 - t) / 2: the
// lowest a function can fall between two points a step apart whose second
// derivative is at most M in size, c = M step^2.
inline double lowest_between(double fa, double fb, double c) {
  if (!(c > 0.0)) return std::min(fa, fb);
  const double t = std::min(1.0, std::max(0.0, 0.5 - (fb - fa) / c));
  return fa + (fb - fa) * t - 0.5 * c * t * (1.0 - t);
}

// A lower bound, over theta in [a, b], of F(theta), the probability of an
// event of a group's counts when all its N patients have the rate
// sin^2(theta), from the values fa and fb computed at the ends (at most
// `missing` below the true ones). The law of the counts depends on theta only
// through their total T ~ Bin(N, sin^2 theta): its score U has variance 4 N,
// and W = U^2 + U' (the likelihood's second derivative over itself) mean 0
// and variance 32 N^2 + 4 N / v - 48 N, v = p (1 - p). So
//   |F'| <= 2 sqrt(N) sqrt(F (1 - F)): asin(sqrt(F)) moves at most sqrt(N)
//     per unit of theta;
//   |F''| = |cov(1_E, W)| <= sqrt(F (1 - F)) sd(W), with the largest
//     F (1 - F) that the first bounds leave on the interval;
// and the law of the counts moves by at most N |p - q| in total variation.
// What depends on the interval only is worked out once.
class lower_over_group_rates {
 public:
  lower_over_group_rates(double a, double b, double n, double missing)
      : missing_(missing), angle_step_(0.5 * std::sqrt(n) * (b - a)), moved_(n * std::fabs(rate_of(b) - rate_of(a))) {
    const double u = std::min(std::sin(a) * std::cos(a), std::sin(b) * std::cos(b));
    if (u > 0.0) sd_w_h2_ = std::sqrt(std::max(0.0, 32.0 * n * n + 4.0 * n / (u * u) - 48.0 * n)) * (b - a) * (b - a);
  }

  double operator()(double fa, double fb) const {
    const double angle = 0.5 * (std::asin(std::sqrt(std::min(1.0, fa))) + std::asin(std::sqrt(std::min(1.0, fb)))) -
                         angle_step_;
    double bound = angle > 0.0 ? std::sin(angle) * std::sin(angle) : 0.0;
    bound = std::max(bound, std::max(fa, fb) - moved_);
    if (sd_w_h2_ < 0.0) return bound;
    const double crude = 0.5 * sd_w_h2_;
    const double low = std::max(bound, lowest_between(fa, fb, crude));
    const double high = std::min(1.0, std::max(fa, fb) + missing_ + crude / 8.0);
    const double spread = low > 0.5 ? low * (1.0 - low) : high < 0.5 ? high * (1.0 - high) : 0.25;
    return std::max(low, lowest_between(fa, fb, std::sqrt(spread) * sd_w_h2_));
  }

 private:
  double missing_, angle_step_, moved_;
  double sd_w_h2_ = -1.0;  // sd(W) times the squared width; negative where a rate is 0 or 1
};

}  // namespace vantril

#endif
