// The distribution function of a pair's restricted Welch statistic at its
// least favourable variance ratio: for each threshold c, the minimum over
// theta in [0, pi / 2] of
//
//   P(z <= c) = E Phi(c sqrt(cos^2(theta) U_x + sin^2(theta) U_y))
//
// by a product quadrature over the nodes of U_x and U_y (see
// supremum_pair_cdf() in R/trial-null-variances.R, which gives the nodes and
// the values at both ends, Student's t).
#include <cmath>
#include <vector>

#include "utils_boundary.h"

using namespace vantril;

namespace {

constexpr double half_pi = 1.57079632679489661923;
constexpr int angle_count = 17;  // the grid of angles, both ends included
constexpr double angle_tolerance = 1e-4;

struct nodes {
  std::vector<double> u, weight;
};

nodes read_nodes(SEXP u_, SEXP weight_, const char* what) {
  Rcpp::NumericVector u = num_vector(u_), weight = num_vector(weight_);
  if (u.size() == 0 || u.size() != weight.size()) fail("the %s nodes and weights must be non-empty and of one length", what);
  nodes out{std::vector<double>(u.begin(), u.end()), std::vector<double>(weight.begin(), weight.end())};
  for (double v : out.u) {
    if (!(v > 0) || !std::isfinite(v)) fail("the %s nodes must be positive and finite", what);
  }
  return out;
}

// E Phi(c S) at one angle; Phi through erfc, which keeps its relative
// accuracy in the lower tail.
double pair_cdf_at(double c, double theta, const nodes& x, const nodes& y) {
  const double a = std::cos(theta) * std::cos(theta), b = std::sin(theta) * std::sin(theta);
  const double scale = -c * M_SQRT1_2;
  double total = 0.0;
  for (std::size_t i = 0; i < x.u.size(); ++i) {
    const double ax = a * x.u[i];
    double inner = 0.0;
    for (std::size_t j = 0; j < y.u.size(); ++j) inner += y.weight[j] * std::erfc(scale * std::sqrt(ax + b * y.u[j]));
    total += x.weight[i] * inner;
  }
  work_done(static_cast<long long>(4 * x.u.size() * y.u.size()));
  return 0.5 * total;
}

// Brent's minimisation without derivatives on [low, high] to `tol`: the
// smallest value of f it evaluated.
template <class F> double brent_minimum(F f, double low, double high, double tol) {
  const double golden = (3.0 - std::sqrt(5.0)) / 2.0;
  const double eps = std::sqrt(2.220446049250313e-16);
  double x = low + golden * (high - low), w = x, v = x;
  double fx = f(x), fw = fx, fv = fx;
  double d = 0.0, e = 0.0;
  for (;;) {
    const double middle = (low + high) / 2.0, tol1 = eps * std::fabs(x) + tol / 3.0, tol2 = 2.0 * tol1;
    if (std::fabs(x - middle) <= tol2 - (high - low) / 2.0) break;
    double p = 0.0, q = 0.0, r = 0.0;
    if (std::fabs(e) > tol1) {
      r = (x - w) * (fx - fv);
      q = (x - v) * (fx - fw);
      p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p; else q = -q;
      r = e;
      e = d;
    }
    if (std::fabs(p) >= std::fabs(0.5 * q * r) || p <= q * (low - x) || p >= q * (high - x)) {
      e = x < middle ? high - x : low - x;
      d = golden * e;
    } else {
      d = p / q;
      const double u = x + d;
      if (u - low < tol2 || high - u < tol2) d = x < middle ? tol1 : -tol1;
    }
    const double u = std::fabs(d) >= tol1 ? x + d : (d > 0.0 ? x + tol1 : x - tol1);
    const double fu = f(u);
    if (fu <= fx) {
      if (u < x) high = x; else low = x;
      v = w; fv = fw;
      w = x; fw = fx;
      x = u; fx = fu;
    } else {
      if (u < x) low = u; else high = u;
      if (fu <= fw || w == x) {
        v = w; fv = fw;
        w = u; fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u; fv = fu;
      }
    }
  }
  return fx;
}

// The minimum over the angles: the grid's values, then Brent's search
// between the neighbours of the grid's smallest.
double least_pair_cdf(double c, double at_x, double at_y, const nodes& x, const nodes& y) {
  double values[angle_count];
  const double step = half_pi / (angle_count - 1);
  values[0] = at_x;
  values[angle_count - 1] = at_y;
  for (int k = 1; k < angle_count - 1; ++k) values[k] = pair_cdf_at(c, k * step, x, y);
  int smallest = 0;
  for (int k = 1; k < angle_count; ++k) {
    if (values[k] < values[smallest]) smallest = k;
  }
  const double low = (smallest > 0 ? smallest - 1 : 0) * step;
  const double high = (smallest < angle_count - 1 ? smallest + 1 : angle_count - 1) * step;
  const double refined = brent_minimum([&](double theta) { return pair_cdf_at(c, theta, x, y); }, low, high, angle_tolerance);
  return std::fmin(values[smallest], refined);
}

}  // namespace

// For each threshold c_i, the minimum over the angle of P(z <= c_i), given
// P(z <= c_i) at theta = 0 and pi / 2 (ends, a matrix of one row per
// threshold); NA for a threshold that is NA.
extern "C" SEXP vantril_variance_ratio_cdf(SEXP c_, SEXP x_u_, SEXP x_weight_, SEXP y_u_, SEXP y_weight_, SEXP ends_) {
  return entry([&] {
    Rcpp::NumericVector c = num_vector(c_);
    Rcpp::NumericMatrix ends = num_matrix(ends_);
    if (ends.nrow() != c.size() || ends.ncol() != 2) fail("the ends must be a matrix of one row per threshold and two columns");
    const nodes x = read_nodes(x_u_, x_weight_, "first");
    const nodes y = read_nodes(y_u_, y_weight_, "second");
    const int count = static_cast<int>(c.size());
    Rcpp::NumericVector out = new_numeric(count);
    for (int i = 0; i < count; ++i) {
      out[i] = std::isnan(c[i]) ? NA_REAL : least_pair_cdf(c[i], ends(i, 0), ends(i, 1), x, y);
    }
    return SEXP(out);
  });
}
