// Exact least-favourable values of binary trials at their own sizes: the
// values a pairwise statistic can take, and for a group of combinations that
// bind to one component a safe lower bound, over the common rate p of the
// group's cells, of the probability that every restricted statistic of the
// group stays at or below a threshold, or of the law of their sum.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "utils_boundary.h"
#include "trial_statistics.h"

using namespace vantril;

namespace {

constexpr double half_pi = 1.5707963267948966;

int read_statistic(SEXP statistic) {
  Rcpp::List holder = Rcpp::List::create(Rcpp::Named("statistic") = statistic);
  return read_binary_statistic(holder, "the binary bound");
}

int read_size(SEXP x, const char* what) {
  int n = at(int_vector(x), 0);
  if (n == NA_INTEGER || n < 1 || n > 100000) fail("%s must be a number of patients from 1 to 100000", what);
  return n;
}

std::vector<int> read_members(SEXP x) {
  Rcpp::IntegerVector v = int_vector(x);
  if (v.size() < 1 || v.size() > 64) fail("a group has 1 to 64 combinations, not %d", (int)v.size());
  std::vector<int> out(v.begin(), v.end());
  for (int n : out)
    if (n == NA_INTEGER || n < 1 || n > 100000) fail("a combination has %d patients", n);
  return out;
}

// The binomial probabilities of 0..n responders at rate p: exact at the
// mode, and by the ratio of neighbours away from it (each step loses at most
// a few units in the last place, far below the bounds' tolerances).
void binomial_pmf(int n, double p, std::vector<double>& out) {
  out.assign(n + 1, 0.0);
  if (p <= 0.0 || p >= 1.0) {
    out[p <= 0.0 ? 0 : n] = 1.0;
    return;
  }
  const int mode = std::min(n, static_cast<int>(std::floor((n + 1) * p)));
  const double odds = p / (1.0 - p);
  out[mode] = R::dbinom(mode, n, p, 0);
  for (int k = mode; k < n && out[k] > 0.0; ++k) out[k + 1] = out[k] * odds * (n - k) / (k + 1.0);
  for (int k = mode; k > 0 && out[k] > 0.0; --k) out[k - 1] = out[k] / odds * k / (n - k + 1.0);
}

// A group: the component's patients ny and the members' patients; for a
// threshold c, below[j][sy] is the number of counts sx of member j whose
// statistic against the component's count sy is at most c (a prefix
// 0..below - 1, as the statistic does not fall as sx grows).
class group_probability {
 public:
  group_probability(int ny, std::vector<int> members, int statistic)
      : ny_(ny), members_(std::move(members)), statistic_(statistic) {
    total_ = ny_;
    for (int n : members_) total_ += n;
    below_.assign(members_.size(), std::vector<int>(ny_ + 1, 0));
  }

  void set_threshold(double c) {
    for (std::size_t j = 0; j < members_.size(); ++j) {
      const int nx = members_[j];
      for (int sy = 0; sy <= ny_; ++sy) {
        int count = 0;
        bool above = false;
        for (int sx = 0; sx <= nx; ++sx) {
          const bool at_most = binary_pairwise(sx, nx, sy, ny_, statistic_) <= c;
          if (at_most && above) fail("the pairwise statistic falls as the combination's count grows");
          if (at_most) ++count; else above = true;
        }
        below_[j][sy] = count;
      }
      setup_step();
    }
  }

  // P(every member's statistic <= c) at rate p of every cell of the group.
  double at(double p) {
    binomial_pmf(ny_, p, pmf_y_);
    cdf_.resize(members_.size());
    for (std::size_t j = 0; j < members_.size(); ++j) {
      std::vector<double>& cdf = cdf_[j];
      if (j > 0 && members_[j] == members_[j - 1]) {
        cdf = cdf_[j - 1];  // members come sorted: equal sizes share one law
        continue;
      }
      binomial_pmf(members_[j], p, pmf_x_);
      cdf.assign(members_[j] + 2, 0.0);
      for (int k = 0; k <= members_[j]; ++k) cdf[k + 1] = cdf[k] + pmf_x_[k];
    }
    double sum = 0.0;
    for (int sy = 0; sy <= ny_; ++sy) {
      double product = pmf_y_[sy];
      for (std::size_t j = 0; j < members_.size() && product > 0.0; ++j) product *= cdf_[j][below_[j][sy]];
      sum += product;
    }
    work_done(total_);
    return std::min(1.0, sum);
  }

  int patients() const { return total_; }

 private:
  int ny_;
  std::vector<int> members_;
  int statistic_, total_;
  std::vector<std::vector<int>> below_;
  std::vector<double> pmf_y_, pmf_x_;
  std::vector<std::vector<double>> cdf_;
};

// A lower bound of the smallest value over p in [0, 1] of a probability
// F(p) of an event of n independent binomial counts at one rate p, within
// `tol` of the smallest value found. With p = sin^2(theta) the score of the
// counts in theta has variance 4n, so |dF/dtheta| <= sqrt(n) and, with u =
// sin(theta) cos(theta), |d2F/dtheta2| <= 4n + sqrt(n) / u: on an interval
// of width h with end values fa, fb, F >= (fa + fb) / 2 - sqrt(n) h / 2 and
// F >= min(fa, fb) - M h^2 / 8. Intervals whose bound lies more than `tol`
// below the smallest value found are halved.
struct smallest {
  double bound, found, rate;  // bound <= the smallest value <= found, found at rate
};

template <class F> smallest smallest_over_rates(F&& value, int n, double tol) {
  const double root_n = std::sqrt(static_cast<double>(n));
  struct interval {
    double a, fa, b, fb;
  };
  auto lower = [&](const interval& i) {
    const double h = i.b - i.a;
    double bound = 0.5 * (i.fa + i.fb) - 0.5 * root_n * h;
    const double u = std::min(std::sin(i.a) * std::cos(i.a), std::sin(i.b) * std::cos(i.b));
    if (u > 0.0) bound = std::max(bound, std::min(i.fa, i.fb) - (4.0 * n + root_n / u) * h * h / 8.0);
    return bound;
  };
  auto rate = [](double theta) {
    const double s = std::sin(theta);
    return std::min(1.0, std::max(0.0, s * s));
  };
  const int start = 64;
  std::vector<interval> open;
  double best = std::numeric_limits<double>::infinity(), best_rate = 0.0;
  std::vector<double> f(start + 1);
  for (int i = 0; i <= start; ++i) {
    const double theta = half_pi * i / start;
    f[i] = value(rate(theta));
    if (f[i] < best) {
      best = f[i];
      best_rate = rate(theta);
    }
  }
  for (int i = 0; i < start; ++i) open.push_back({half_pi * i / start, f[i], half_pi * (i + 1) / start, f[i + 1]});
  double bound = best;
  while (!open.empty()) {
    interval i = open.back();
    open.pop_back();
    const double low = lower(i);
    if (low >= best - tol || i.b - i.a < 1e-12) {
      bound = std::min(bound, low);
      continue;
    }
    const double mid = 0.5 * (i.a + i.b), fm = value(rate(mid));
    if (fm < best) {
      best = fm;
      best_rate = rate(mid);
    }
    open.push_back({i.a, i.fa, mid, fm});
    open.push_back({mid, fm, i.b, i.fb});
  }
  return {std::max(0.0, std::min(bound, best)), best, best_rate};
}

}  // namespace

// Every value of the pairwise statistic of nx against ny patients: element
// sx + (nx + 1) sy for sx responders of the combination and sy of the
// component.
extern "C" SEXP vantril_binary_values(SEXP nx_, SEXP ny_, SEXP statistic_) {
  return entry([&] {
    const int nx = read_size(nx_, "nx"), ny = read_size(ny_, "ny"), statistic = read_statistic(statistic_);
    storage_size(static_cast<long long>(nx + 1) * (ny + 1));
    Rcpp::NumericVector out = new_numeric((nx + 1) * (ny + 1));
    for (int sy = 0; sy <= ny; ++sy)
      for (int sx = 0; sx <= nx; ++sx) out[sx + (nx + 1) * sy] = binary_pairwise(sx, nx, sy, ny, statistic);
    return SEXP(out);
  });
}

// For a group of combinations with `members` patients each, bound to one
// component of ny patients, and every threshold c: a lower bound, within
// `tolerance`, of the smallest over the common rate p of P(every
// combination's statistic against the component <= c), the smallest value
// found (an upper bound of it) and the rate where it was found.
// list(bound, found, rate).
extern "C" SEXP vantril_binary_group_bound(SEXP ny_, SEXP members_, SEXP thresholds_, SEXP statistic_,
                                           SEXP tolerance_) {
  return entry([&] {
    const int ny = read_size(ny_, "ny"), statistic = read_statistic(statistic_);
    const double tolerance = at(num_vector(tolerance_), 0);
    if (!(tolerance >= 1e-12 && tolerance <= 0.1)) fail("the tolerance must lie in [1e-12, 0.1]");
    group_probability group(ny, read_members(members_), statistic);
    Rcpp::NumericVector thresholds = num_vector(thresholds_);
    const int count = static_cast<int>(thresholds.size());
    Rcpp::NumericVector bound = new_numeric(count), found = new_numeric(count), rate = new_numeric(count);
    for (int i = 0; i < count; ++i) {
      if (std::isnan(thresholds[i])) fail("a threshold is NaN");
      group.set_threshold(thresholds[i]);
      smallest s = smallest_over_rates([&](double p) { return group.at(p); }, group.patients(), tolerance);
      bound[i] = s.bound;
      found[i] = s.found;
      rate[i] = s.rate;
    }
    return result_list({{"bound", bound}, {"found", found}, {"rate", rate}});
  });
}

namespace {

// The law of the sum of a group's restricted statistics, each rounded up to
// a lattice of spacing `step` (so the sum is never smaller than the true
// one): the lattice points origin .. origin + size - 1, and an atom at +Inf
// for a statistic that is +Inf; -Inf is taken at the lowest lattice point,
// which can only raise the sum.
class group_sum_law {
 public:
  group_sum_law(int ny, std::vector<int> members, int statistic, double step)
      : ny_(ny), members_(std::move(members)) {
    total_ = ny_;
    for (int n : members_) total_ += n;
    const std::size_t m = members_.size();
    index_.resize(m);
    low_.resize(m);
    high_.resize(m);
    long long lowest = 0, highest = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const int nx = members_[j];
      double least = std::numeric_limits<double>::infinity(), most = -least;
      for (int sy = 0; sy <= ny_; ++sy)
        for (int sx = 0; sx <= nx; ++sx) {
          double z = binary_pairwise(sx, nx, sy, ny_, statistic);
          if (std::isfinite(z)) {
            least = std::min(least, z);
            most = std::max(most, z);
          }
        }
      if (!std::isfinite(least)) least = most = 0.0;
      low_[j] = static_cast<long long>(std::ceil(least / step));
      high_[j] = static_cast<long long>(std::ceil(most / step));
      index_[j].assign(static_cast<std::size_t>(nx + 1) * (ny_ + 1), 0);
      for (int sy = 0; sy <= ny_; ++sy)
        for (int sx = 0; sx <= nx; ++sx) {
          double z = binary_pairwise(sx, nx, sy, ny_, statistic);
          long long k = z == std::numeric_limits<double>::infinity() ? infinite
                        : std::isfinite(z) ? static_cast<long long>(std::ceil(z / step)) : low_[j];
          index_[j][sx + static_cast<std::size_t>(nx + 1) * sy] = k == infinite ? infinite : k - low_[j];
        }
      lowest += low_[j];
      highest += high_[j];
      setup_step();
    }
    origin_ = lowest;
    size_ = highest - lowest + 1;
    if (size_ > 2000000) fail("the lattice of a group's sum has %lld points", size_);
    running_.assign(size_, 0.0);
    next_.assign(size_, 0.0);
  }

  long long origin() const { return origin_; }
  long long size() const { return size_; }
  int patients() const { return total_; }

  // P(sum <= each lattice point) at rate p, written to cdf (size points).
  void cdf_at(double p, std::vector<double>& cdf) {
    binomial_pmf(ny_, p, pmf_y_);
    pmf_members_.resize(members_.size());
    for (std::size_t j = 0; j < members_.size(); ++j) {
      if (j > 0 && members_[j] == members_[j - 1]) pmf_members_[j] = pmf_members_[j - 1];
      else binomial_pmf(members_[j], p, pmf_members_[j]);
    }
    cdf.assign(size_, 0.0);
    for (int sy = 0; sy <= ny_; ++sy) {
      if (pmf_y_[sy] < negligible) continue;
      running_[0] = pmf_y_[sy];
      long long width = 1;  // points of running_ in use
      for (std::size_t j = 0; j < members_.size(); ++j) {
        const int nx = members_[j];
        const std::vector<double>& pmf_x = pmf_members_[j];
        const long long span = high_[j] - low_[j];
        std::fill(next_.begin(), next_.begin() + std::min(size_, width + span), 0.0);
        const long long* index = index_[j].data() + static_cast<std::size_t>(nx + 1) * sy;
        for (long long i = 0; i < width; ++i) {
          const double r = running_[i];
          if (r == 0.0) continue;
          for (int sx = 0; sx <= nx; ++sx) {
            if (index[sx] != infinite && pmf_x[sx] >= negligible) next_[i + index[sx]] += r * pmf_x[sx];
          }
        }
        width = std::min(size_, width + span);
        std::swap(running_, next_);
        work_done(width);
      }
      for (long long i = 0; i < width; ++i) {
        cdf[i] += running_[i];
        running_[i] = 0.0;  // ready for the next count of the component
      }
    }
    double sum = 0.0;
    for (long long i = 0; i < size_; ++i) {
      sum += cdf[i];
      cdf[i] = std::min(1.0, sum);
    }
  }

 private:
  static constexpr long long infinite = std::numeric_limits<long long>::max();
  // Counts less likely than this are left out: their mass goes with that at
  // +Inf, so the distribution function only falls (the safe side).
  static constexpr double negligible = 1e-14;
  int ny_;
  std::vector<int> members_;
  int total_ = 0;
  std::vector<std::vector<long long>> index_;
  std::vector<long long> low_, high_;
  long long origin_ = 0, size_ = 0;
  std::vector<double> pmf_y_, running_, next_;
  std::vector<std::vector<double>> pmf_members_;
};

}  // namespace

// For a group of combinations with `members` patients each, bound to one
// component of ny patients: a lower bound, within 1e-4, of the smallest over
// the common rate p of P(sum of the group's statistics, each rounded up to
// the lattice of spacing `step`, <= each lattice point) - the distribution
// function of a variable that is stochastically at least as large as the sum
// at every rate; its remaining mass lies at +Inf. The bound over p is that of
// the group probabilities (see smallest_over_rates), taken at every lattice
// point at once. list(origin, cdf): lattice points origin, origin + 1, ...
extern "C" SEXP vantril_binary_group_envelope(SEXP ny_, SEXP members_, SEXP statistic_, SEXP step_) {
  return entry([&] {
    const int ny = read_size(ny_, "ny"), statistic = read_statistic(statistic_);
    const double step = at(num_vector(step_), 0);
    if (!(step >= 1e-4 && step <= 10.0)) fail("the lattice step must lie in [1e-4, 10]");
    group_sum_law law(ny, read_members(members_), statistic, step);
    const long long size = law.size();
    const double root_n = std::sqrt(static_cast<double>(law.patients())), n = law.patients();
    const double tol = 1e-4;
    using values = std::shared_ptr<std::vector<double>>;
    struct interval {
      double a;
      values fa;
      double b;
      values fb;
    };
    auto rate = [](double theta) {
      const double s = std::sin(theta);
      return std::min(1.0, std::max(0.0, s * s));
    };
    auto evaluate = [&](double theta) {
      values v = std::make_shared<std::vector<double>>();
      law.cdf_at(rate(theta), *v);
      return v;
    };
    std::vector<double> best(size, std::numeric_limits<double>::infinity()), bound(size, 1.0);
    auto note = [&](const std::vector<double>& v) {
      for (long long i = 0; i < size; ++i) best[i] = std::min(best[i], v[i]);
    };
    const int start = 32;
    std::vector<values> first(start + 1);
    for (int i = 0; i <= start; ++i) {
      first[i] = evaluate(half_pi * i / start);
      note(*first[i]);
    }
    std::vector<interval> open;
    for (int i = 0; i < start; ++i) open.push_back({half_pi * i / start, first[i], half_pi * (i + 1) / start, first[i + 1]});
    first.clear();
    std::vector<double> low(size);
    while (!open.empty()) {
      interval iv = open.back();
      open.pop_back();
      const double h = iv.b - iv.a;
      const double u = std::min(std::sin(iv.a) * std::cos(iv.a), std::sin(iv.b) * std::cos(iv.b));
      const double curvature = u > 0.0 ? (4.0 * n + root_n / u) * h * h / 8.0 : std::numeric_limits<double>::infinity();
      double gap = 0.0;
      for (long long i = 0; i < size; ++i) {
        const double fa = (*iv.fa)[i], fb = (*iv.fb)[i];
        low[i] = std::max(0.5 * (fa + fb) - 0.5 * root_n * h, std::min(fa, fb) - curvature);
        gap = std::max(gap, best[i] - low[i]);
      }
      if (gap <= tol || h < 1e-12) {
        for (long long i = 0; i < size; ++i) bound[i] = std::min(bound[i], low[i]);
        continue;
      }
      const double mid = 0.5 * (iv.a + iv.b);
      values fm = evaluate(mid);
      note(*fm);
      open.push_back({iv.a, iv.fa, mid, fm});
      open.push_back({mid, fm, iv.b, iv.fb});
    }
    Rcpp::NumericVector cdf = new_numeric(static_cast<int>(size));
    double running = 0.0;
    for (long long i = 0; i < size; ++i) {
      running = std::max(running, std::max(0.0, std::min(bound[i], best[i])));  // a distribution function
      cdf[i] = running;
    }
    return result_list({{"origin", static_cast<double>(law.origin())}, {"cdf", cdf}});
  });
}
