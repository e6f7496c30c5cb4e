// Exact samplers of the trial simulations, each handed the generator:
// binomial counts, standard normals, chi-square variates and resampling
// indices. Parameters that depend only on the cell are prepared once per
// call, so a draw costs the same whatever the number of patients.
#ifndef VANTRIL_TRIAL_DISTRIBUTIONS_H
#define VANTRIL_TRIAL_DISTRIBUTIONS_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace vantril {

// Standard normal variates by the ziggurat method with 256 layers
// (Marsaglia and Tsang 2000, in Doornik's form): the layer and the
// position inside it come from disjoint bits of one 64-bit draw, and the
// wedges and the tail beyond r are sampled exactly, so the law is the
// normal law itself. The layer table is built per sampler.
class normal_sampler {
 public:
  normal_sampler() {
    const double r = 3.6541528853610088, v = 0.00492867323399;
    x_[0] = v / density(r);
    x_[1] = r;
    for (int i = 2; i < layers; ++i) x_[i] = std::sqrt(-2.0 * std::log(v / x_[i - 1] + density(x_[i - 1])));
    x_[layers] = 0.0;
    for (int i = 0; i < layers; ++i) ratio_[i] = x_[i + 1] / x_[i];
  }

  // The rectangle test accepts 99% of the draws; the rest goes to
  // rejected(), kept out of line so that this part inlines.
  template <class G> double operator()(G& g) const {
    uint64_t bits = g.next64();
    int i = static_cast<int>(bits & (layers - 1));
    double u = signed_unit(bits);
    if (std::fabs(u) < ratio_[i]) return u * x_[i];
    return rejected(g, i, u);
  }

 private:
  static constexpr int layers = 256;
  static double density(double x) { return std::exp(-0.5 * x * x); }
  // The top 52 bits as a point of (-1, 1), (k + 1/2) 2^-51 - 1 exactly.
  static double signed_unit(uint64_t bits) {
    return (static_cast<double>(static_cast<int64_t>(bits >> 12)) + 0.5) * 0x1.0p-51 - 1.0;
  }

  // Layer i at u fell outside its rectangle: the base layer's tail, or the
  // wedge test, then fresh draws until one is accepted.
  template <class G> double rejected(G& g, int i, double u) const {
    for (;;) {
      if (i == 0) return u < 0.0 ? -tail(g) : tail(g);
      double x = u * x_[i];
      double f0 = std::exp(-0.5 * (x_[i] * x_[i] - x * x)), f1 = std::exp(-0.5 * (x_[i + 1] * x_[i + 1] - x * x));
      if (f1 + g.uniform() * (f0 - f1) < 1.0) return x;
      uint64_t bits = g.next64();
      i = static_cast<int>(bits & (layers - 1));
      u = signed_unit(bits);
      if (std::fabs(u) < ratio_[i]) return u * x_[i];
    }
  }
  // |Z| given |Z| > r, by Marsaglia's exponential rejection.
  template <class G> double tail(G& g) const {
    const double r = x_[1];
    double x, y;
    do {
      x = -std::log(g.uniform()) / r;
      y = -std::log(g.uniform());
    } while (y + y < x * x);
    return r + x;
  }
  double x_[layers + 1];
  double ratio_[layers];
};

// Gamma(shape, 1) by Marsaglia and Tsang; a shape below 1 draws
// Gamma(shape + 1) and multiplies by U^(1/shape).
class gamma_sampler {
 public:
  gamma_sampler() = default;
  explicit gamma_sampler(double shape) : boost_(shape < 1.0), shape_(shape) {
    d_ = (boost_ ? shape + 1.0 : shape) - 1.0 / 3.0;
    c_ = 1.0 / std::sqrt(9.0 * d_);
  }
  template <class G> double operator()(G& g, const normal_sampler& normal) const {
    double x, v;
    for (;;) {
      do {
        x = normal(g);
        v = 1.0 + c_ * x;
      } while (v <= 0.0);
      v = v * v * v;
      double u = g.uniform(), x2 = x * x;
      if (u < 1.0 - 0.0331 * x2 * x2) break;
      if (std::log(u) < 0.5 * x2 + d_ * (1.0 - v + std::log(v))) break;
    }
    return scaled(g, d_ * v);
  }

 private:
  template <class G> double scaled(G& g, double value) const {
    return boost_ ? value * std::pow(g.uniform(), 1.0 / shape_) : value;
  }

  bool boost_ = false;
  double shape_ = 1.0, d_ = 2.0 / 3.0, c_ = 1.0 / std::sqrt(6.0);
};

// Chi-square with k degrees of freedom: twice a Gamma(k / 2).
class chisq_sampler {
 public:
  chisq_sampler() = default;
  explicit chisq_sampler(double df) : gamma_(df / 2.0) {}
  template <class G> double operator()(G& g, const normal_sampler& normal) const { return 2.0 * gamma_(g, normal); }

 private:
  gamma_sampler gamma_;
};

// Binomial(n, p), on min(p, 1 - p) with the count reflected:
// - n <= table_limit: inversion of the whole distribution function, tabulated
//   once (by the ratio recursion from the mode) with a guide table, so that
//   a draw is one uniform and one or two comparisons;
// - larger n: inversion by sequential search when n min(p, 1 - p) < 10,
//   otherwise Hoermann's transformed rejection with squeeze (BTRS), whose
//   cost does not grow with n.
class binomial_sampler {
 public:
  binomial_sampler() = default;
  binomial_sampler(int n, double p) : n_(n) {
    flip_ = p > 0.5;
    p_ = flip_ ? 1.0 - p : p;
    q_ = 1.0 - p_;
    if (p_ <= 0.0 || n <= 0) {
      method_ = constant;
      return;
    }
    if (n <= table_limit) {
      method_ = table;
      tabulate();
      return;
    }
    if (n * p_ < 10.0) {
      method_ = inversion;
      q_n_ = std::pow(q_, n);
      ratio_ = p_ / q_;
      return;
    }
    method_ = btrs;
    spq_ = std::sqrt(n * p_ * q_);
    b_ = 1.15 + 2.53 * spq_;
    a_ = -0.0873 + 0.0248 * b_ + 0.01 * p_;
    c_ = n * p_ + 0.5;
    v_r_ = 0.92 - 4.2 / b_;
    alpha_ = (2.83 + 5.1 / b_) * spq_;
    lpq_ = std::log(p_ / q_);
    m_ = std::floor((n + 1.0) * p_);
    h_ = std::lgamma(m_ + 1.0) + std::lgamma(n - m_ + 1.0);
    r_ = p_ / q_;
    nr_ = (n + 1.0) * r_;
  }

  template <class G> int operator()(G& g) const {
    int k = method_ == table ? look_up(g) : method_ == constant ? 0 : method_ == inversion ? invert(g) : reject(g);
    return flip_ ? n_ - k : k;
  }

  static constexpr int table_limit = 4096;

 private:
  void tabulate() {
    cdf_.assign(n_ + 1, 0.0);
    int m = static_cast<int>(std::floor((n_ + 1) * p_));
    if (m > n_) m = n_;
    double r = p_ / q_;
    cdf_[m] = 1.0;  // probabilities relative to the mode's, cumulated below
    for (int k = m; k < n_; ++k) cdf_[k + 1] = cdf_[k] * r * (n_ - k) / (k + 1);
    for (int k = m; k > 0; --k) cdf_[k - 1] = cdf_[k] * k / (r * (n_ - k + 1));
    for (int k = 1; k <= n_; ++k) cdf_[k] += cdf_[k - 1];
    total_ = cdf_[n_];
    guide_.assign(n_ + 1, 0);
    int k = 0;
    for (int j = 0; j <= n_; ++j) {
      double level = total_ * j / (n_ + 1.0);
      while (cdf_[k] < level) ++k;
      guide_[j] = k;
    }
  }

  // The smallest k with cdf(k) >= u total, searched from u's guide entry
  // (both ways, so that rounding of the guide levels cannot move it).
  template <class G> int look_up(G& g) const {
    double u = g.uniform(), target = u * total_;
    int k = guide_[static_cast<int>(u * (n_ + 1))];
    while (cdf_[k] < target) ++k;
    while (k > 0 && cdf_[k - 1] >= target) --k;
    return k;
  }

  template <class G> int invert(G& g) const {
    for (;;) {
      double u = g.uniform(), pk = q_n_;
      int k = 0;
      while (u > pk) {
        u -= pk;
        ++k;
        if (k > n_) break;  // rounding left u above the total: draw again
        pk *= ratio_ * (n_ - k + 1) / k;
      }
      if (k <= n_) return k;
    }
  }

  template <class G> int reject(G& g) const {
    for (;;) {
      double u = g.uniform() - 0.5, v = g.uniform();
      double us = 0.5 - std::fabs(u);
      double k = std::floor((2.0 * a_ / us + b_) * u + c_);
      if (k < 0.0 || k > n_) continue;
      if (us >= 0.07 && v <= v_r_) return static_cast<int>(k);
      // Accept when v alpha / (a / us^2 + b) <= f(k) / f(m), the ratio of the
      // binomial probabilities of k and of the mode m: by its product form
      // near the mode, by log-gamma further out.
      v *= alpha_ / (a_ / (us * us) + b_);
      int ki = static_cast<int>(k), mi = static_cast<int>(m_);
      if (std::abs(ki - mi) <= 15) {
        double f = 1.0;
        for (int i = mi + 1; i <= ki; ++i) f *= nr_ / i - r_;
        for (int i = ki + 1; i <= mi; ++i) v *= nr_ / i - r_;
        if (v <= f) return ki;
        continue;
      }
      if (std::log(v) <= h_ - std::lgamma(k + 1.0) - std::lgamma(n_ - k + 1.0) + (k - m_) * lpq_) return ki;
    }
  }

  enum { constant, table, inversion, btrs } method_ = constant;
  int n_ = 0;
  bool flip_ = false;
  double p_ = 0.0, q_ = 1.0, q_n_ = 1.0, ratio_ = 0.0;
  double spq_ = 0.0, b_ = 0.0, a_ = 0.0, c_ = 0.0, v_r_ = 0.0, alpha_ = 0.0, lpq_ = 0.0, m_ = 0.0, h_ = 0.0, r_ = 0.0, nr_ = 0.0;
  double total_ = 1.0;
  std::vector<double> cdf_;
  std::vector<int> guide_;
};

}  // namespace vantril

#endif
