// The laws the exact AVE values combine: a group's sum of restricted
// statistics on a lattice at one rate, distribution functions and
// probabilities on lattices, their sums by direct products or the fast
// Fourier transform, and the tail and quantile of a sum of groups. Included
// by trial_binary_ave.cpp only.
#ifndef VANTRIL_TRIAL_BINARY_LAWS_H
#define VANTRIL_TRIAL_BINARY_LAWS_H

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "trial_binary_rates.h"
#include "trial_statistics.h"
#include "utils_boundary.h"

namespace vantril {
namespace binary_laws {

constexpr double infinite_index = std::numeric_limits<double>::infinity();

// The work of one search (in units of about one multiplication), which its
// budget caps, counted where the interrupt counter counts it.
inline long long& search_work() {
  static long long units = 0;
  return units;
}
inline void spend(long long units) {
  search_work() += units;
  work_done(units);
}

// A distribution function on the lattice points origin, origin + 1, ...
// (times the step); the mass it leaves below 1 lies at +Inf.
struct lattice_cdf {
  long long origin = 0;
  std::vector<double> cdf;
  double finite() const { return cdf.empty() ? 0.0 : cdf.back(); }
  double at(long long point) const {
    if (point < origin) return 0.0;
    const long long i = point - origin;
    return i < static_cast<long long>(cdf.size()) ? cdf[i] : finite();
  }
};

// Each tail that a group's binomial laws leave out has at most this
// probability; its mass counts at +Inf, so a distribution function computed
// is never above the true one (and below it by at most the tails left out).
constexpr double ave_dropped_tail = 1e-9;

// The law of the sum of one group's restricted statistics at a common rate,
// each statistic rounded up to the lattice of spacing `step`, those above
// `cap` taken at +Inf and those below -cap at -cap (both only raise the
// sum), the binomial tails beyond `ave_dropped_tail` at +Inf.
class group_law {
 public:
  group_law(int ny, std::vector<int> members, int statistic, double step, double cap)
      : ny_(ny), members_(std::move(members)), statistic_(statistic), step_(step) {
    patients_ = ny_;
    for (int n : members_) patients_ += n;
    low_ = static_cast<long long>(std::ceil(-cap / step));
    high_ = static_cast<long long>(std::ceil(cap / step));
    span_ = high_ - low_;
    size_ = static_cast<long long>(members_.size()) * span_ + 1;
    running_.assign(size_, 0.0);
    next_.assign(size_, 0.0);
  }

  double patients() const { return patients_; }
  long long size() const { return size_; }
  long long origin() const { return static_cast<long long>(members_.size()) * low_; }
  // The most probability the dropped tails take from a distribution function.
  double missing() const { return 2.0 * ave_dropped_tail * (members_.size() + 1.0) + dropped_; }

  // The distribution function at rate p on the group's lattice.
  void cdf_at(double p, std::vector<double>& cdf) {
    const binomial_range y = binomial_pmf(ny_, p, pmf_y_, ave_dropped_tail);
    const std::size_t m = members_.size();
    pmf_x_.resize(m);
    range_.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
      if (j > 0 && members_[j] == members_[j - 1]) {
        pmf_x_[j] = pmf_x_[j - 1];
        range_[j] = range_[j - 1];
      } else {
        range_[j] = binomial_pmf(members_[j], p, pmf_x_[j], ave_dropped_tail);
      }
    }
    cdf.assign(size_, 0.0);
    if (m == 2 && members_[0] == members_[1]) {
      pair_of_equals(y, cdf);
    } else {
      members_in_turn(y, cdf);
    }
    double sum = 0.0;
    for (long long i = 0; i < size_; ++i) {
      sum += cdf[i];
      cdf[i] = std::min(1.0, sum);
    }
    spend(size_ / 4);
  }

 private:
  // Two members of one size given the component's count: the law of the sum
  // of two independent copies of one statistic, each unordered pair of
  // counts once. Terms of the three counts whose probability is below
  // `joint_cut` are left out (a ball in place of the box of counts), their
  // mass, worked out from running sums, at +Inf and counted in `dropped_`.
  void pair_of_equals(const binomial_range& y, std::vector<double>& pmf) {
    constexpr double joint_cut = 1e-14;
    const int nx = members_[0];
    const std::vector<double>& px = pmf_x_[0];
    const int first = range_[0].first, last = range_[0].last;
    int mode = first;
    for (int sx = first; sx <= last; ++sx)
      if (px[sx] > px[mode]) mode = sx;
    before_.assign(last + 2, 0.0);  // before_[k]: the mass of the counts first..k-1
    for (int sx = first; sx <= last; ++sx) before_[sx + 1] = before_[sx] + px[sx];
    offsets_.resize(nx + 1);
    double dropped = 0.0;
    for (int sy = y.first; sy <= y.last; ++sy) {
      const double w = pmf_y_[sy];
      for (int sx = first; sx <= last; ++sx) offsets_[sx] = offset(binary_pairwise(sx, nx, sy, ny_, statistic_));
      long long terms = 0;
      for (int a = first; a <= last; ++a) {
        const long long oa = offsets_[a];
        if (oa < 0) continue;
        const double pa = w * px[a];
        pmf[2 * oa] += pa * px[a];
        const double twice = 2.0 * pa, least = joint_cut / twice;
        // the counts b > a whose term reaches the cut: an interval around the mode
        int lo = std::max(a + 1, first), hi = last;
        if (!(px[mode] >= least) || lo > last) {
          lo = last + 1;
          hi = last;
        } else {
          if (lo < mode) lo = first_reaching(px, lo, mode, least);
          hi = last_reaching(px, std::max(lo, mode), last, least);
        }
        if (lo <= hi) {
          dropped += twice * ((before_[lo] - before_[std::min(a + 1, lo)]) + (before_[last + 1] - before_[hi + 1]));
        } else {
          dropped += twice * (before_[last + 1] - before_[std::min(a + 1, last + 1)]);
        }
        for (int b = lo; b <= hi; ++b)
          if (offsets_[b] >= 0) pmf[oa + offsets_[b]] += twice * px[b];
        terms += std::max(0, hi - lo + 1);
      }
      spend(terms + (last - first + 1));
    }
    dropped_ = std::max(dropped_, dropped);
  }

  // The first count in [from, to] (probabilities rising up to `to`) whose
  // probability is at least `least`, `to` if none before it is.
  static int first_reaching(const std::vector<double>& p, int from, int to, double least) {
    while (from < to) {
      const int mid = from + (to - from) / 2;
      if (p[mid] >= least) to = mid; else from = mid + 1;
    }
    return from;
  }
  // The last count in [from, to] (probabilities falling from `from`) whose
  // probability is at least `least`, from - 1 if none is.
  static int last_reaching(const std::vector<double>& p, int from, int to, double least) {
    if (!(p[from] >= least)) return from - 1;
    while (from < to) {
      const int mid = to - (to - from) / 2;
      if (p[mid] >= least) from = mid; else to = mid - 1;
    }
    return from;
  }

  // Any members: given the component's count, each member's statistic
  // added in turn to the law of the sum so far.
  void members_in_turn(const binomial_range& y, std::vector<double>& cdf) {
    const std::size_t m = members_.size();
    for (int sy = y.first; sy <= y.last; ++sy) {
      running_[0] = pmf_y_[sy];
      long long used_from = 0, used_to = 0;  // the points of running_ that can be nonzero
      for (std::size_t j = 0; j < m; ++j) {
        const int nx = members_[j];
        const std::vector<double>& pmf = pmf_x_[j];
        offsets_.resize(nx + 1);
        long long least = span_ + 1, most = -1;
        for (int sx = range_[j].first; sx <= range_[j].last; ++sx) {
          offsets_[sx] = offset(binary_pairwise(sx, nx, sy, ny_, statistic_));
          if (offsets_[sx] >= 0) {
            least = std::min(least, offsets_[sx]);
            most = std::max(most, offsets_[sx]);
          }
        }
        if (most < 0) {  // every count of this member is at +Inf
          std::fill(running_.begin() + used_from, running_.begin() + used_to + 1, 0.0);
          used_from = 1;
          used_to = 0;
          break;
        }
        std::fill(next_.begin() + used_from + least, next_.begin() + used_to + most + 1, 0.0);
        const int width = range_[j].last - range_[j].first + 1;
        long long filled = 0;
        for (long long i = used_from; i <= used_to; ++i) {
          const double r = running_[i];
          if (r == 0.0) continue;
          ++filled;
          for (int sx = range_[j].first; sx <= range_[j].last; ++sx)
            if (offsets_[sx] >= 0) next_[i + offsets_[sx]] += r * pmf[sx];
        }
        spend(filled * width + (used_to - used_from + 1) / 8 + width);
        std::fill(running_.begin() + used_from, running_.begin() + used_to + 1, 0.0);
        used_from += least;
        used_to += most;
        std::swap(running_, next_);
      }
      for (long long i = used_from; i <= used_to; ++i) {
        cdf[i] += running_[i];
        running_[i] = 0.0;
      }
      spend((used_to - used_from + 1) / 4);
    }
  }

  // The offset of a statistic's rounded value from the member's lowest
  // lattice point, -1 for +Inf.
  long long offset(double z) const {
    if (std::isnan(z) || z == -std::numeric_limits<double>::infinity()) return 0;
    if (z == std::numeric_limits<double>::infinity()) return -1;
    const double k = std::ceil(z / step_);
    if (k > static_cast<double>(high_)) return -1;
    return std::max(low_, static_cast<long long>(k)) - low_;
  }

  int ny_;
  std::vector<int> members_;
  int statistic_;
  double step_, patients_ = 0;
  long long low_, high_, span_, size_;
  std::vector<double> pmf_y_, running_, next_, before_;
  double dropped_ = 0.0;  // the most mass that the cut of joint terms has left out of a law
  std::vector<std::vector<double>> pmf_x_;
  std::vector<binomial_range> range_;
  std::vector<long long> offsets_;
};

// Points of a distribution function below `trim` are taken at the first
// point above it and those whose mass above is below `trim` at +Inf (both
// only raise the variable): the law that remains, as probabilities.
constexpr double trim = 1e-14;
struct lattice_pmf {
  long long origin;
  std::vector<double> pmf;
};
inline lattice_pmf trimmed_pmf(const lattice_cdf& f) {
  const long long size = static_cast<long long>(f.cdf.size());
  long long first = 0, last = size - 1;
  while (first < size && f.cdf[first] <= trim) ++first;
  while (last > first && f.finite() - f.cdf[last - 1] <= trim) --last;  // the mass above last - 1 is negligible
  lattice_pmf out{f.origin + first, {}};
  if (first >= size) return out;  // every mass at +Inf
  out.pmf.resize(last - first + 1);
  double before = 0.0;
  for (long long i = first; i <= last; ++i) {
    out.pmf[i - first] = std::max(0.0, f.cdf[i] - before);
    before = f.cdf[i];
  }
  return out;
}

// The roots of unity exp(-2 pi i k / n), k < n / 2, of a transform of length
// n (a power of two), computed once per length.
inline const std::vector<std::complex<double>>& unit_roots(std::size_t n) {
  static std::vector<std::vector<std::complex<double>>> made(64);
  std::size_t log2 = 0;
  while ((std::size_t(1) << log2) < n) ++log2;
  std::vector<std::complex<double>>& roots = made[log2];
  if (roots.size() != n / 2) {
    roots.resize(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
      const double angle = -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
      roots[k] = std::complex<double>(std::cos(angle), std::sin(angle));
    }
  }
  return roots;
}

inline void fft(std::vector<std::complex<double>>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  const std::vector<std::complex<double>>& roots = unit_roots(n);
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t stride = n / len;
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        // the product by the root written out (std::complex's checks its
        // operands for infinities and NaN, which cost more than the product)
        const double wr = roots[k * stride].real(), wi = inverse ? -roots[k * stride].imag() : roots[k * stride].imag();
        const std::complex<double> x = a[i + k + len / 2];
        const std::complex<double> u = a[i + k], v(x.real() * wr - x.imag() * wi, x.real() * wi + x.imag() * wr);
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
    spend(static_cast<long long>(n));
  }
  if (inverse)
    for (auto& x : a) x /= static_cast<double>(n);
}

using spectrum = std::vector<std::complex<double>>;

// The transform of a lattice law at length n (a power of two), its points
// from its origin on.
inline spectrum transform(const lattice_pmf& p, std::size_t n) {
  spectrum out(n, 0.0);
  std::copy(p.pmf.begin(), p.pmf.end(), out.begin());
  fft(out, false);
  spend(4 * static_cast<long long>(n));
  return out;
}

// The law of the sum of independent lattice variables given by their
// probabilities: directly for small ones, else as the inverse transform of
// the product of their transforms, which `spectrum_of(i, n)` gives for part
// i (kept by the caller); the rounding of the transforms is covered by the
// slack of sum_law.
template <class Spectra>
lattice_pmf convolve(const std::vector<const lattice_pmf*>& parts, Spectra&& spectrum_of) {
  lattice_pmf out{0, {1.0}};
  std::size_t total = 1;
  double product = 1.0;
  for (const lattice_pmf* p : parts) {
    if (p->pmf.empty()) return {0, {}};  // a part wholly at +Inf
    out.origin += p->origin;
    total += p->pmf.size() - 1;
    product *= static_cast<double>(p->pmf.size());
  }
  if (product <= 2e5 || parts.size() == 1) {
    for (const lattice_pmf* p : parts) {
      std::vector<double> next(out.pmf.size() + p->pmf.size() - 1, 0.0);
      for (std::size_t i = 0; i < out.pmf.size(); ++i)
        for (std::size_t j = 0; j < p->pmf.size(); ++j) next[i + j] += out.pmf[i] * p->pmf[j];
      spend(static_cast<long long>(out.pmf.size() * p->pmf.size()));
      out.pmf.swap(next);
    }
    return out;
  }
  std::size_t n = 1;
  while (n < total) n <<= 1;
  spectrum acc = spectrum_of(0, n);
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const spectrum& each = spectrum_of(k, n);
    for (std::size_t i = 0; i < n; ++i)
      acc[i] = std::complex<double>(acc[i].real() * each[i].real() - acc[i].imag() * each[i].imag(),
                                    acc[i].real() * each[i].imag() + acc[i].imag() * each[i].real());
    spend(4 * static_cast<long long>(n));
  }
  fft(acc, true);
  out.pmf.resize(total);
  for (std::size_t i = 0; i < total; ++i) out.pmf[i] = std::max(0.0, acc[i].real());
  return out;
}

// P(sum > point) of independent variables: all but the last convolved, the
// last by its distribution function; plus a slack for the rounding of the
// sums and transforms.
struct sum_law {
  const lattice_pmf* head;
  const lattice_cdf* last;
  std::vector<double> prefix;  // prefix[i]: the head's mass at its points below i
  double slack;

  // `heads`: one law, or the convolution of several already made.
  sum_law(const lattice_pmf* heads, const lattice_cdf* last_law, double slack_)
      : head(heads), last(last_law), slack(slack_) {
    prefix.assign(head->pmf.size() + 1, 0.0);
    for (std::size_t i = 0; i < head->pmf.size(); ++i) prefix[i + 1] = prefix[i] + head->pmf[i];
  }

  double tail(long long point) const {
    const long long h = static_cast<long long>(head->pmf.size()), size = static_cast<long long>(last->cdf.size());
    const long long j0 = point - head->origin - last->origin;  // the index into last at head point 0
    // head points i < j0 - size + 1 meet all of last's finite mass, those above j0 none of it
    const long long from = std::max(0LL, j0 - size + 1), to = std::min(h - 1, j0);
    double below = last->finite() * prefix[std::min(h, std::max(0LL, from))];
    const double* pmf = head->pmf.data();
    const double* cdf = last->cdf.data();
    for (long long i = from; i <= to; ++i) below += pmf[i] * cdf[j0 - i];
    spend(std::max(0LL, to - from + 1));
    return std::min(1.0, std::max(0.0, 1.0 - below) + slack);
  }
  long long lowest() const { return head->origin + last->origin; }
  long long highest() const {
    return head->origin + static_cast<long long>(head->pmf.size()) + last->origin + static_cast<long long>(last->cdf.size());
  }
  // The smallest point with P(sum > point) <= alpha, +Inf where none is;
  // `ceiling` a point known to have it (or +Inf), and where the point
  // `floor` has it too, floor itself (an upper bound of the quantile that
  // settles the search as well).
  double quantile(double alpha, double floor, double ceiling) const {
    long long low = lowest() - 1, high = highest();
    if (ceiling < static_cast<double>(high)) {
      high = static_cast<long long>(ceiling);
    } else if (tail(high) > alpha) {
      return infinite_index;
    }
    if (floor > static_cast<double>(low)) {
      const long long at = static_cast<long long>(std::floor(floor));
      if (at >= high) return static_cast<double>(high);
      if (tail(at) <= alpha) return static_cast<double>(at);
      low = at;
    }
    while (high - low > 1) {  // tail(low) > alpha (or low below every point), tail(high) <= alpha
      const long long mid = low + (high - low) / 2;
      if (tail(mid) <= alpha) high = mid; else low = mid;
    }
    return static_cast<double>(high);
  }
};

}  // namespace binary_laws
}  // namespace vantril

#endif
