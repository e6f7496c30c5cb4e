// The exact AVE values of binary trials: the supremum, over the rates of the
// groups of a binding pattern, of the law of the sum of the restricted
// statistics, bounded by branch and bound over boxes of rates. A box gives
// every group an interval of rates; the variable whose distribution function
// is the lower envelope of a group's sum over its interval is stochastically
// at least as large as that sum at every rate of the interval, so the law of
// the sum of these variables bounds every point of the box from above, and
// the law at the box's centre is attained. Only the boxes whose upper bound
// could still be the largest are halved.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <vector>

#include "trial_binary_rates.h"
#include "trial_statistics.h"
#include "utils_boundary.h"

using namespace vantril;

namespace {

constexpr double infinite_index = std::numeric_limits<double>::infinity();

// The work of one search (in units of about one multiplication), which its
// budget caps, counted where the interrupt counter counts it.
long long search_work = 0;
inline void spend(long long units) {
  search_work += units;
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

// The law of the sum of one group's restricted statistics at a common rate,
// each statistic rounded up to the lattice of spacing `step`, those above
// `cap` taken at +Inf and those below -cap at -cap (both only raise the
// sum), the negligible binomial tails at +Inf.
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

  // The distribution function at rate p on the group's lattice.
  void cdf_at(double p, std::vector<double>& cdf) {
    const binomial_range y = binomial_pmf(ny_, p, pmf_y_);
    const std::size_t m = members_.size();
    pmf_x_.resize(m);
    range_.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
      if (j > 0 && members_[j] == members_[j - 1]) {
        pmf_x_[j] = pmf_x_[j - 1];
        range_[j] = range_[j - 1];
      } else {
        range_[j] = binomial_pmf(members_[j], p, pmf_x_[j]);
      }
    }
    cdf.assign(size_, 0.0);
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
        for (long long i = used_from; i <= used_to; ++i) {
          const double r = running_[i];
          if (r == 0.0) continue;
          for (int sx = range_[j].first; sx <= range_[j].last; ++sx)
            if (offsets_[sx] >= 0) next_[i + offsets_[sx]] += r * pmf[sx];
        }
        spend((used_to - used_from + 1) * (range_[j].last - range_[j].first + 1));
        std::fill(running_.begin() + used_from, running_.begin() + used_to + 1, 0.0);
        used_from += least;
        used_to += most;
        std::swap(running_, next_);
      }
      for (long long i = used_from; i <= used_to; ++i) {
        cdf[i] += running_[i];
        running_[i] = 0.0;
      }
    }
    double sum = 0.0;
    for (long long i = 0; i < size_; ++i) {
      sum += cdf[i];
      cdf[i] = std::min(1.0, sum);
    }
  }

 private:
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
  std::vector<double> pmf_y_, running_, next_;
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
lattice_pmf trimmed_pmf(const lattice_cdf& f) {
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

// A group's interval of angles [a, b] (rates sin^2), halved on demand: its
// envelope (a lower bound of the distribution function at every rate of
// the interval, from the laws at a, its middle and b) and the law at its
// middle.
struct node {
  double a, b;
  int law_a, law_mid, law_b;  // indices of the group's evaluated laws
  lattice_cdf envelope;
  lattice_pmf envelope_pmf, mid_pmf;  // trimmed, for the sums of several groups
  lattice_cdf mid;
  double looseness = 0.0;  // the largest distance of the law at the middle above the envelope
  int left = -1, right = -1;
};

// One kind of group (the component's patients and its members'): its laws
// at the angles evaluated so far and its tree of intervals.
class group_tree {
 public:
  // The tree made `depth` levels deep at once, every interval's envelope
  // raised to the least of its halves' where that is larger: the whole
  // range of rates starts with an envelope as tight as its 2^depth pieces'.
  group_tree(int ny, std::vector<int> members, int statistic, double step, double cap, int depth)
      : law_(ny, std::move(members), statistic, step, cap) {
    const int a = evaluate(0.0), b = evaluate(half_pi);
    nodes_.push_back(make_node(0.0, a, half_pi, b));
    build(0, depth);
  }

  const node& at(int i) const { return nodes_[i]; }
  const std::vector<double>& law(int i) const { return laws_[i]; }
  long long origin() const { return law_.origin(); }

  // The two halves of interval i, made the first time they are asked for.
  void split(int i) {
    if (nodes_[i].left >= 0) return;
    const node parent = nodes_[i];
    const double mid = 0.5 * (parent.a + parent.b);
    node left = make_node(parent.a, parent.law_a, mid, parent.law_mid);
    node right = make_node(mid, parent.law_mid, parent.b, parent.law_b);
    nodes_.push_back(std::move(left));
    nodes_[i].left = static_cast<int>(nodes_.size()) - 1;
    nodes_.push_back(std::move(right));
    nodes_[i].right = static_cast<int>(nodes_.size()) - 1;
  }

 private:
  int evaluate(double theta) {
    laws_.emplace_back();
    law_.cdf_at(rate_of(theta), laws_.back());
    return static_cast<int>(laws_.size()) - 1;
  }

  void build(int i, int depth) {
    if (depth == 0) return;
    split(i);
    const int left = nodes_[i].left, right = nodes_[i].right;
    build(left, depth - 1);
    build(right, depth - 1);
    std::vector<double>& own = nodes_[i].envelope.cdf;
    const std::vector<double>&l = nodes_[left].envelope.cdf, &r = nodes_[right].envelope.cdf;
    double running = 0.0;
    for (std::size_t s = 0; s < own.size(); ++s) {
      running = std::max(running, std::max(own[s], std::min(l[s], r[s])));
      own[s] = running;
    }
    finish(nodes_[i]);
  }

  void finish(node& n) const {
    spend(8 * law_.size());  // the envelope, its trimmed law and the middle's
    n.looseness = distance(n);
    n.envelope_pmf = trimmed_pmf(n.envelope);
    n.mid.origin = law_.origin();
    n.mid.cdf = laws_[n.law_mid];
    n.mid_pmf = trimmed_pmf(n.mid);
  }

  double distance(const node& n) const {
    const std::vector<double>& mid = laws_[n.law_mid];
    double out = 0.0;
    for (std::size_t s = 0; s < mid.size(); ++s) out = std::max(out, mid[s] - n.envelope.cdf[s]);
    return out;
  }

  node make_node(double a, int law_a, double b, int law_b) {
    node out;
    out.a = a;
    out.b = b;
    out.law_a = law_a;
    out.law_b = law_b;
    const double mid = 0.5 * (a + b);
    out.law_mid = evaluate(mid);
    const std::vector<double>&fa = laws_[law_a], &fm = laws_[out.law_mid], &fb = laws_[law_b];
    out.envelope.origin = law_.origin();
    out.envelope.cdf.resize(law_.size());
    double running = 0.0;
    for (long long s = 0; s < law_.size(); ++s) {
      const double low = std::min(lower_over_rates(a, fa[s], mid, fm[s], law_.patients()),
                                  lower_over_rates(mid, fm[s], b, fb[s], law_.patients()));
      running = std::max(running, std::min(1.0, low));  // a distribution function
      out.envelope.cdf[s] = running;
    }
    finish(out);
    return out;
  }

  group_law law_;
  std::vector<std::vector<double>> laws_;
  std::vector<node> nodes_;
};

void fft(std::vector<std::complex<double>>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2.0 * M_PI / static_cast<double>(len) * (inverse ? 1.0 : -1.0);
    const std::complex<double> unit(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= unit;
      }
    }
    spend(4 * static_cast<long long>(n));  // a butterfly per pair of points: some 10 operations
  }
  if (inverse)
    for (auto& x : a) x /= static_cast<double>(n);
}

using spectrum = std::vector<std::complex<double>>;

// The transform of a lattice law at length n (a power of two), its points
// from its origin on.
spectrum transform(const lattice_pmf& p, std::size_t n) {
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
    for (std::size_t i = 0; i < n; ++i) acc[i] *= each[i];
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

struct box {
  double upper, lower;
  int structure;
  std::vector<int> nodes;
  bool operator<(const box& other) const { return upper < other.upper; }
};

}  // namespace

// The largest AVE sum value (mode 0: the smallest lattice point v with
// P(sum > v) <= alpha) or tail probability (mode 1: P(sum > point), point a
// lattice index) over the patterns' structures (each a vector of 1-based
// kinds of group) and the groups' rates. `kinds`: list of list(ny, members).
// Stops once the largest upper bound is within `tolerance` (lattice points,
// or probability) of the largest value attained, or after `budget` units of
// work (about multiplications).
// list(value, found, converged, boxes, structure, rate).
extern "C" SEXP vantril_binary_ave(SEXP kinds_, SEXP structures_, SEXP statistic_, SEXP settings_) {
  return entry([&] {
    Rcpp::List holder = Rcpp::List::create(Rcpp::Named("statistic") = statistic_);
    const int statistic = read_binary_statistic(holder, "the binary AVE bound");
    Rcpp::NumericVector settings = num_vector(settings_);
    if (settings.size() != 8) fail("the AVE settings are 8 numbers");
    const double step = settings[0], cap = settings[1], target = settings[3], tolerance = settings[4];
    const int mode = static_cast<int>(settings[2]);
    const double budget = settings[5];
    const double relative = settings[6];
    const int depth = static_cast<int>(settings[7]);
    if (depth < 0 || depth > 12) fail("the depth of the first intervals lies in 0 to 12");
    if (!(step >= 1e-4 && step <= 1.0) || !(cap >= 1.0 && cap <= 100.0) || cap / step > 1e6)
      fail("the AVE lattice must have a step in [1e-4, 1] and a cap in [1, 100]");
    if (mode != 0 && mode != 1) fail("the AVE mode is 0 or 1");
    if (!(tolerance >= 0.0) || !(budget >= 1.0) || std::isnan(target) || !(relative >= 0.0)) fail("bad AVE settings");
    search_work = 0;
    Rcpp::List kinds(kinds_), structures(structures_);
    if (kinds.size() < 1 || kinds.size() > 1000 || structures.size() < 1) fail("the AVE bound needs 1 to 1000 kinds of group and a pattern");
    std::vector<std::unique_ptr<group_tree>> trees;
    for (R_xlen_t k = 0; k < kinds.size(); ++k) {
      Rcpp::List kind(static_cast<SEXP>(kinds[k]));
      trees.emplace_back(new group_tree(read_cell_size(list_field(kind, "ny", "a kind of group"), "ny"),
                                        read_group_members(list_field(kind, "members", "a kind of group")), statistic,
                                        step, cap, depth));
    }
    std::vector<std::vector<int>> kind_of(structures.size());
    for (R_xlen_t s = 0; s < structures.size(); ++s) {
      Rcpp::IntegerVector v = int_vector(structures[s]);
      if (v.size() < 1 || v.size() > 64) fail("a pattern has 1 to 64 groups");
      for (int k : v) {
        if (k == NA_INTEGER || k < 1 || k > kinds.size()) fail("a pattern names a kind of group that is not given");
        kind_of[s].push_back(k - 1);
      }
    }
    const lattice_pmf unit{0, {1.0}};
    // The convolutions of all groups but the last, kept for the boxes that
    // differ only in the last group's interval, and the transforms of the
    // groups' laws (each up to a number of them).
    std::map<std::vector<int>, lattice_pmf> heads_made;
    std::map<std::vector<long long>, spectrum> spectra;
    long long spectra_size = 0;
    auto score = [&](const std::vector<const lattice_pmf*>& heads, const std::vector<long long>& names,
                     const lattice_cdf* last, std::vector<int> key, double floor, double ceiling) {
      const lattice_pmf* head = heads.empty() ? &unit : heads[0];
      if (heads.size() > 1) {
        auto found = heads_made.find(key);
        if (found == heads_made.end()) {
          if (heads_made.size() >= 400) heads_made.clear();
          auto spectrum_of = [&](std::size_t i, std::size_t n) -> const spectrum& {
            std::vector<long long> name{names[i], static_cast<long long>(n)};
            auto hit = spectra.find(name);
            if (hit != spectra.end()) return hit->second;
            if (spectra_size > 30000000LL) {  // some 500 MB of transforms: start afresh
              spectra.clear();
              spectra_size = 0;
            }
            spectra_size += static_cast<long long>(n);
            return spectra.emplace(name, transform(*heads[i], n)).first->second;
          };
          found = heads_made.emplace(std::move(key), convolve(heads, spectrum_of)).first;
        }
        head = &found->second;
      }
      sum_law sum(head, last, 1e-11 * static_cast<double>(heads.size() + 1));
      return mode == 0 ? sum.quantile(target, floor, ceiling) : sum.tail(static_cast<long long>(target));
    };
    double best = -infinite_index;
    // the distance between the largest bound and the largest value attained
    // at which the search stops
    auto gap = [&] { return mode == 0 ? tolerance : std::max(tolerance, relative * std::max(0.0, best)); };
    // A box's upper bound, and where it could still matter its value at the
    // centre (a box never popped needs none).
    auto evaluate = [&](box& b, double ceiling) {
      std::vector<const lattice_pmf*> upper, lower;
      std::vector<long long> upper_names, lower_names;  // (kind, node, envelope or middle) as one number
      const node* last = nullptr;
      for (std::size_t g = 0; g < b.nodes.size(); ++g) {
        const int kind = kind_of[b.structure][g];
        const node& n = trees[kind]->at(b.nodes[g]);
        if (g + 1 == b.nodes.size()) {
          last = &n;
          break;
        }
        upper.push_back(&n.envelope_pmf);
        lower.push_back(&n.mid_pmf);
        upper_names.push_back((static_cast<long long>(b.nodes[g]) * 1024 + kind) * 2);
        lower_names.push_back(upper_names.back() + 1);
      }
      std::vector<int> key(b.nodes.begin(), b.nodes.end() - 1);
      key.push_back(b.structure);
      key.push_back(0);
      b.upper = std::min(ceiling, score(upper, upper_names, &last->envelope, key, best + gap(), ceiling));
      key.back() = 1;
      b.lower = b.upper <= best + gap() ? -infinite_index : score(lower, lower_names, &last->mid, key, best, b.upper);
    };
    std::priority_queue<box> open;
    box best_box;
    for (R_xlen_t s = 0; s < structures.size(); ++s) {
      box b{0.0, 0.0, static_cast<int>(s), std::vector<int>(kind_of[s].size(), 0)};
      evaluate(b, infinite_index);
      if (b.lower > best) {
        best = b.lower;
        best_box = b;
      }
      open.push(b);
    }
    long long boxes = static_cast<long long>(open.size());
    bool converged = false;
    double value = open.top().upper;
    while (true) {
      box top = open.top();
      value = top.upper;
      if (value <= best + gap()) {
        converged = true;
        break;
      }
      if (static_cast<double>(search_work) >= budget) break;
      // halve the group whose envelope lies farthest below its law at the
      // middle of its interval
      std::size_t widest = 0;
      double loosest = -1.0;
      for (std::size_t g = 0; g < top.nodes.size(); ++g) {
        const node& n = trees[kind_of[top.structure][g]]->at(top.nodes[g]);
        if (n.b - n.a > 1e-9 && n.looseness > loosest) {
          loosest = n.looseness;
          widest = g;
        }
      }
      if (loosest < 0.0) break;  // as fine as the angles go: the upper bound stands
      open.pop();
      group_tree& tree = *trees[kind_of[top.structure][widest]];
      tree.split(top.nodes[widest]);
      for (int half : {tree.at(top.nodes[widest]).left, tree.at(top.nodes[widest]).right}) {
        box child = top;
        child.nodes[widest] = half;
        evaluate(child, top.upper);  // a sub-box's bound is never above its parent's
        if (child.lower > best) {
          best = child.lower;
          best_box = child;
        }
        open.push(child);
        ++boxes;
      }
    }
    const box& stands = open.top();
    Rcpp::NumericVector top_rates = new_numeric(2 * static_cast<int>(stands.nodes.size()));
    for (std::size_t g = 0; g < stands.nodes.size(); ++g) {
      const node& n = trees[kind_of[stands.structure][g]]->at(stands.nodes[g]);
      top_rates[2 * g] = rate_of(n.a);
      top_rates[2 * g + 1] = rate_of(n.b);
    }
    Rcpp::NumericVector rate = new_numeric(static_cast<int>(best_box.nodes.size()));
    for (std::size_t g = 0; g < best_box.nodes.size(); ++g) {
      const node& n = trees[kind_of[best_box.structure][g]]->at(best_box.nodes[g]);
      rate[g] = rate_of(0.5 * (n.a + n.b));
    }
    return result_list({{"value", value},
                        {"found", best},
                        {"converged", converged},
                        {"boxes", static_cast<double>(boxes)},
                        {"work", static_cast<double>(search_work)},
                        {"structure", best_box.structure + 1},
                        {"rate", rate},
                        {"top_structure", stands.structure + 1},
                        {"top_rates", top_rates}});
  });
}
