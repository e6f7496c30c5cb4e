// Exact least-favourable values of binary trials at their own sizes: the
// values a pairwise statistic can take, and for a group of combinations that
// bind to one component a safe lower bound, over the common rate p of the
// group's cells, of the probability that every restricted statistic of the
// group stays at or below a threshold (the law of their sum for AVE is in
// trial_binary_ave.cpp).
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "utils_boundary.h"
#include "trial_binary_rates.h"
#include "trial_statistics.h"

using namespace vantril;

namespace {

int read_statistic(SEXP statistic) {
  Rcpp::List holder = Rcpp::List::create(Rcpp::Named("statistic") = statistic);
  return read_binary_statistic(holder, "the binary bound");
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

  // The statistic does not fall as the combination's count grows, so the
  // counts at or below c form a prefix found by bisection: the cost grows
  // with ny log(nx), not with every pair of counts.
  void set_threshold(double c) {
    for (std::size_t j = 0; j < members_.size(); ++j) {
      const int nx = members_[j];
      for (int sy = 0; sy <= ny_; ++sy) {
        int low = 0, high = nx + 1;  // z(sx) <= c for sx < low, > c for sx >= high
        while (low < high) {
          const int mid = (low + high) / 2;
          if (binary_pairwise(mid, nx, sy, ny_, statistic_) <= c) low = mid + 1; else high = mid;
        }
        below_[j][sy] = low;
      }
      work_done(static_cast<long long>(ny_) * 8);
    }
  }

  // P(every member's statistic <= c) at rate p of every cell of the group,
  // the binomial tails left out (so never above the true value).
  double at(double p) {
    const binomial_range y = binomial_pmf(ny_, p, pmf_y_);
    cdf_.resize(members_.size());
    for (std::size_t j = 0; j < members_.size(); ++j) {
      std::vector<double>& cdf = cdf_[j];
      if (j > 0 && members_[j] == members_[j - 1]) {
        cdf = cdf_[j - 1];  // members come sorted: equal sizes share one law
        continue;
      }
      const binomial_range x = binomial_pmf(members_[j], p, pmf_x_);
      cdf.assign(members_[j] + 2, 0.0);
      for (int k = x.first; k <= members_[j]; ++k) cdf[k + 1] = cdf[k] + pmf_x_[k];
    }
    double sum = 0.0;
    for (int sy = y.first; sy <= y.last; ++sy) {
      double product = pmf_y_[sy];
      for (std::size_t j = 0; j < members_.size() && product > 0.0; ++j) product *= cdf_[j][below_[j][sy]];
      sum += product;
    }
    work_done(y.last - y.first + 1);
    return std::min(1.0, sum);
  }

  int patients() const { return total_; }
  // The most probability that the binomial tails left out take from a value.
  double missing() const { return 2.0 * dropped_tail * (members_.size() + 1.0); }

 private:
  int ny_;
  std::vector<int> members_;
  int statistic_, total_;
  std::vector<std::vector<int>> below_;
  std::vector<double> pmf_y_, pmf_x_;
  std::vector<std::vector<double>> cdf_;
};

// A lower bound of the smallest value over p in [0, 1] of a probability
// F(p) of an event of n independent binomial counts at one rate p (computed
// at most `missing` below the true one), within `tol` of the smallest value
// found: intervals in theta (p = sin^2 theta) whose lower bound lies more
// than `tol` below the smallest value found are halved. The bound is the
// larger of lower_over_rates and lower_over_group_rates, whose curvature
// shrinks with F (1 - F): near F = 1, as far in the tail as a small p-value
// is, its intervals can be far wider.
struct smallest {
  double bound, found, rate;  // bound <= the smallest value <= found, found at rate
};

template <class F> smallest smallest_over_rates(F&& value, int n, double tol, double missing) {
  struct interval {
    double a, fa, b, fb;
  };
  auto lower = [&](const interval& i) {
    const lower_over_group_rates group(i.a, i.b, n, missing);
    return std::max(lower_over_rates(i.a, i.fa, i.b, i.fb, n), group(i.fa, i.fb));
  };
  auto rate = rate_of;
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
    const int nx = read_cell_size(nx_, "nx"), ny = read_cell_size(ny_, "ny"), statistic = read_statistic(statistic_);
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
    const int ny = read_cell_size(ny_, "ny"), statistic = read_statistic(statistic_);
    const double tolerance = at(num_vector(tolerance_), 0);
    if (!(tolerance >= 1e-12 && tolerance <= 0.1)) fail("the tolerance must lie in [1e-12, 0.1]");
    group_probability group(ny, read_group_members(members_), statistic);
    Rcpp::NumericVector thresholds = num_vector(thresholds_);
    const int count = static_cast<int>(thresholds.size());
    Rcpp::NumericVector bound = new_numeric(count), found = new_numeric(count), rate = new_numeric(count);
    for (int i = 0; i < count; ++i) {
      if (std::isnan(thresholds[i])) fail("a threshold is NaN");
      group.set_threshold(thresholds[i]);
      smallest s = smallest_over_rates([&](double p) { return group.at(p); }, group.patients(), tolerance,
                                       group.missing());
      bound[i] = s.bound;
      found[i] = s.found;
      rate[i] = s.rate;
    }
    return result_list({{"bound", bound}, {"found", found}, {"rate", rate}});
  });
}
