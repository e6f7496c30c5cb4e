// Exact samplers of the trial simulations, each handed the generator:
// binomial counts, standard normals, chi-square variates and resampling
// indices. Parameters that depend only on the cell are prepared once per
// call, so a draw costs the same whatever the number of patients.
#ifndef VANTRIL_TRIAL_DISTRIBUTIONS_H
#define VANTRIL_TRIAL_DISTRIBUTIONS_H

#include <cmath>
#include <cstdint>

namespace vantril {

// Standard normal variates by Marsaglia's polar method; the second variate
// of each accepted pair is kept for the next call.
class normal_sampler {
 public:
  template <class G> double operator()(G& g) {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double u, v, s;
    do {
      u = 2.0 * g.uniform() - 1.0;
      v = 2.0 * g.uniform() - 1.0;
      s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    double f = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * f;
    has_spare_ = true;
    return u * f;
  }

 private:
  double spare_ = 0.0;
  bool has_spare_ = false;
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
  template <class G> double operator()(G& g, normal_sampler& normal) const {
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
    double value = d_ * v;
    return boost_ ? value * std::pow(g.uniform(), 1.0 / shape_) : value;
  }

 private:
  bool boost_ = false;
  double shape_ = 1.0, d_ = 2.0 / 3.0, c_ = 1.0 / std::sqrt(6.0);
};

// Chi-square with k degrees of freedom: twice a Gamma(k / 2).
class chisq_sampler {
 public:
  chisq_sampler() = default;
  explicit chisq_sampler(double df) : gamma_(df / 2.0) {}
  template <class G> double operator()(G& g, normal_sampler& normal) const { return 2.0 * gamma_(g, normal); }

 private:
  gamma_sampler gamma_;
};

// Binomial(n, p): inversion by sequential search when n min(p, 1 - p) < 10,
// otherwise Hoermann's transformed rejection with squeeze (BTRS), whose cost
// does not grow with n. Both work on min(p, 1 - p) and reflect the count.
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
    m_ = std::floor((n + 1) * p_);
    h_ = std::lgamma(m_ + 1.0) + std::lgamma(n - m_ + 1.0);
  }

  template <class G> int operator()(G& g) const {
    int k = method_ == constant ? 0 : method_ == inversion ? invert(g) : reject(g);
    return flip_ ? n_ - k : k;
  }

 private:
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
      v = std::log(v * alpha_ / (a_ / (us * us) + b_));
      if (v <= h_ - std::lgamma(k + 1.0) - std::lgamma(n_ - k + 1.0) + (k - m_) * lpq_) return static_cast<int>(k);
    }
  }

  enum { constant, inversion, btrs } method_ = constant;
  int n_ = 0;
  bool flip_ = false;
  double p_ = 0.0, q_ = 1.0, q_n_ = 1.0, ratio_ = 0.0;
  double spq_ = 0.0, b_ = 0.0, a_ = 0.0, c_ = 0.0, v_r_ = 0.0, alpha_ = 0.0, lpq_ = 0.0, m_ = 0.0, h_ = 0.0;
};

}  // namespace vantril

#endif
