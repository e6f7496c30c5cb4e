// The step-down decisions of simulated trials: per run, which combinations
// closed testing declares, from the critical values of the subsets of
// combinations that R computes; subsets are looked up by their bit words.
// And the candidate patterns of the exact binary MAX values restricted to a
// subset, which each subset's value starts from.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils_boundary.h"

using namespace vantril;

namespace {

// A subset of k combinations as the bytes of its bit words, the key of the
// table of known critical values.
class subset_key {
 public:
  explicit subset_key(int k) : words_((k + 63) / 64, 0), bytes_(words_.size() * sizeof(std::uint64_t), '\0') {}
  void clear() { std::fill(words_.begin(), words_.end(), 0); }
  void add(int member) { words_[member / 64] |= std::uint64_t(1) << (member % 64); }
  void remove(int member) { words_[member / 64] &= ~(std::uint64_t(1) << (member % 64)); }
  const std::string& bytes() {
    std::memcpy(&bytes_[0], words_.data(), bytes_.size());
    return bytes_;
  }

 private:
  std::vector<std::uint64_t> words_;
  std::string bytes_;
};

// The columns of one run ordered from the largest statistic down, NaN last,
// ties in column order (as R's order(decreasing = TRUE, na.last = TRUE)): an
// insertion sort, stable and without storage of its own.
void rank_run(const Rcpp::NumericMatrix& statistic, int r, std::vector<int>& order) {
  const int k = static_cast<int>(order.size());
  auto before = [&](int a, int b) {  // a strictly before b
    const double x = statistic(r, a), y = statistic(r, b);
    if (ISNAN(y)) return !ISNAN(x);
    return !ISNAN(x) && x > y;
  };
  for (int j = 0; j < k; ++j) {
    int i = j;
    while (i > 0 && before(j, order[i - 1])) {
      order[i] = order[i - 1];
      --i;
    }
    order[i] = j;
  }
}

// A statistic on the scale of sorted thresholds: how many lie below it (NaN
// stays NaN); without thresholds the statistic itself.
double scaled(double t, const Rcpp::NumericVector& thresholds) {
  if (ISNAN(t) || thresholds.size() == 0) return t;
  return static_cast<double>(std::lower_bound(thresholds.begin(), thresholds.end(), t) - thresholds.begin());
}

}  // namespace

// statistic: runs x k min statistics; thresholds: empty, or sorted
// thresholds on whose scale (the number below) the critical values are
// given; full: the critical value of all combinations; known: a list of
// subsets (1-based columns) with `bounds`, one row per subset, an interval
// [lower, upper] that holds its critical value (lower == upper where it is
// known, NA where it is NA: every number is above it). A run orders its
// combinations from the largest statistic down and declares its j-th while
// each of the first j is above the value of the combinations from it down;
// a NaN statistic declares nothing. Returns list(declared: runs * k 0/1 in
// column order, and for every run whose decision needs more than is known:
// missing_run, missing_step (1-based: the subset is the run's ordered
// columns from that step on), missing_id (the same for the same subset),
// missing_known (the subset's row of `bounds`, NA where it has none) and
// missing_value (the run's statistic there, scaled)); `declared` is
// complete only where nothing is missing.
extern "C" SEXP vantril_step_down(SEXP statistic_, SEXP thresholds_, SEXP full_, SEXP known_, SEXP bounds_) {
  return entry([&] {
    Rcpp::NumericMatrix statistic = num_matrix(statistic_);
    Rcpp::NumericVector thresholds = num_vector(thresholds_);
    Rcpp::NumericMatrix bounds = num_matrix(bounds_);
    const double full = at(num_vector(full_), 0);
    const int runs = statistic.nrow(), k = statistic.ncol();
    if (TYPEOF(known_) != VECSXP || Rf_xlength(known_) != bounds.nrow() || bounds.ncol() != 2) {
      fail("one known subset per row of two bounds");
    }
    for (R_xlen_t i = 1; i < thresholds.size(); ++i) {
      if (!(thresholds[i - 1] < thresholds[i])) fail("the thresholds must increase");
    }
    subset_key key(k);
    std::unordered_map<std::string, int> table;  // subset -> its row of bounds
    for (int i = 0; i < bounds.nrow(); ++i) {
      Rcpp::IntegerVector members = int_vector(VECTOR_ELT(known_, i));
      key.clear();
      for (R_xlen_t m = 0; m < members.size(); ++m) {
        if (members[m] < 1 || members[m] > k) out_of_bounds();
        key.add(members[m] - 1);
      }
      table.emplace(key.bytes(), i);
      setup_step();
    }
    Rcpp::IntegerVector declared = new_integer(storage_size(static_cast<long long>(runs) * k));
    std::unordered_map<std::string, int> missing;  // subset -> its id
    std::vector<int> missing_run, missing_step, missing_id, missing_known;
    std::vector<double> missing_value;
    std::vector<int> order(k);
    for (int r = 0; r < runs; ++r) {
      rank_run(statistic, r, order);
      key.clear();
      for (int j = 0; j < k; ++j) key.add(j);
      for (int j = 0; j < k; ++j) {
        const int column = order[j];
        const double t = scaled(statistic(r, column), thresholds);
        double lower = full, upper = full;
        int row = NA_INTEGER;
        if (j > 0) {
          auto found = table.find(key.bytes());
          if (found != table.end()) {
            row = found->second;
            lower = bounds(row, 0);
            upper = bounds(row, 1);
          }
        }
        if (ISNAN(t)) break;
        const bool unknown = j > 0 && row == NA_INTEGER;
        if (unknown || (!ISNAN(lower) && t > lower && !(t > upper))) {
          // decided once the subset's value is resolved as far as t needs
          auto id = missing.emplace(key.bytes(), static_cast<int>(missing.size()) + 1).first->second;
          missing_run.push_back(r + 1);
          missing_step.push_back(j + 1);
          missing_id.push_back(id);
          missing_known.push_back(unknown ? NA_INTEGER : row + 1);
          missing_value.push_back(t);
          break;
        }
        if (!ISNAN(lower) && !(t > upper)) break;
        declared[static_cast<R_xlen_t>(column) * runs + r] = 1;
        key.remove(column);
      }
      work_done(4LL * k);
    }
    auto integers = [](const std::vector<int>& v) {
      Rcpp::IntegerVector out = new_integer(static_cast<int>(v.size()));
      std::copy(v.begin(), v.end(), out.begin());
      return out;
    };
    Rcpp::NumericVector values = new_numeric(static_cast<int>(missing_value.size()));
    std::copy(missing_value.begin(), missing_value.end(), values.begin());
    return result_list({{"declared", declared}, {"missing_run", integers(missing_run)},
                        {"missing_step", integers(missing_step)}, {"missing_id", integers(missing_id)},
                        {"missing_known", integers(missing_known)}, {"missing_value", values}});
  });
}

// The candidate patterns restricted to a subset of the combinations, for the
// exact binary MAX values of that subset: patterns that restrict to the same
// masks have the same value there, so only the first of each is kept.
// masks: rows x components integer bit masks, bit b for the b-th member of
// the component; members: per component its combinations (1-based);
// subset: the combinations kept (1-based); combinations: their number.
// Returns list(row: the 1-based rows kept, in increasing order, masks: their
// masks restricted to the subset, group_component and group_mask: the
// groups, the distinct restricted masks of two or more members of each
// component in turn in order of first appearance, at: kept rows x
// components, the 1-based group of the row's mask, NA where it is none,
// alone: kept rows x combinations, 1 for the subset's members in no group of
// their row, else 0, as doubles for the sums over patterns).
extern "C" SEXP vantril_subset_patterns(SEXP masks_, SEXP members_, SEXP subset_, SEXP combinations_) {
  return entry([&] {
    Rcpp::IntegerMatrix masks = int_matrix(masks_);
    Rcpp::IntegerVector subset = int_vector(subset_);
    const int k = at(int_vector(combinations_), 0);
    const int rows = masks.nrow(), components = masks.ncol();
    if (TYPEOF(members_) != VECSXP || Rf_xlength(members_) != components) fail("one list of members per component");
    if (k < 0) out_of_bounds();
    std::vector<char> kept(k, 0);
    for (R_xlen_t i = 0; i < subset.size(); ++i) {
      if (subset[i] < 1 || subset[i] > k) out_of_bounds();
      kept[subset[i] - 1] = 1;
    }
    std::vector<Rcpp::IntegerVector> members(components);
    std::vector<unsigned> inside(components, 0);
    for (int c = 0; c < components; ++c) {
      members[c] = int_vector(VECTOR_ELT(members_, c));
      if (members[c].size() > 31) fail("a component of more than 31 combinations");
      for (int b = 0; b < members[c].size(); ++b) {
        if (members[c][b] < 1 || members[c][b] > k) out_of_bounds();
        if (kept[members[c][b] - 1]) inside[c] |= 1u << b;
      }
    }
    // the distinct restricted rows: a row's hash, then its masks compared
    // with those of the rows kept under that hash
    std::vector<int> restricted(components), distinct_rows, distinct_masks;
    std::unordered_multimap<std::uint64_t, int> rows_seen;  // hash -> index among the kept rows
    rows_seen.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      std::uint64_t hash = 1469598103934665603ULL;
      for (int c = 0; c < components; ++c) {
        restricted[c] = static_cast<int>(static_cast<unsigned>(masks(r, c)) & inside[c]);
        hash = (hash ^ static_cast<std::uint64_t>(static_cast<unsigned>(restricted[c]))) * 1099511628211ULL;
      }
      bool found = false;
      for (auto range = rows_seen.equal_range(hash); range.first != range.second && !found; ++range.first) {
        found = std::equal(restricted.begin(), restricted.end(),
                           distinct_masks.begin() + static_cast<std::ptrdiff_t>(range.first->second) * components);
      }
      if (!found) {
        rows_seen.emplace(hash, static_cast<int>(distinct_rows.size()));
        distinct_rows.push_back(r);
        distinct_masks.insert(distinct_masks.end(), restricted.begin(), restricted.end());
      }
      work_done(components);
    }
    const int n = static_cast<int>(distinct_rows.size());
    Rcpp::IntegerVector row = new_integer(n);
    Rcpp::IntegerMatrix out_masks = r_guard([&] { return Rf_allocMatrix(INTSXP, n, components); });
    Rcpp::NumericMatrix alone = r_guard([&] { return Rf_allocMatrix(REALSXP, n, k); });
    for (int i = 0; i < n; ++i) {
      row[i] = distinct_rows[i] + 1;
      for (int c = 0; c < components; ++c) out_masks(i, c) = distinct_masks[static_cast<std::size_t>(i) * components + c];
      for (int x = 0; x < k; ++x) alone(i, x) = kept[x];
    }
    // the groups of every component in turn, numbered from 1 in one sequence
    Rcpp::IntegerMatrix group_of = r_guard([&] { return Rf_allocMatrix(INTSXP, n, components); });
    std::vector<int> group_component, group_mask;
    std::unordered_map<int, int> seen;  // restricted mask -> its group
    for (int c = 0; c < components; ++c) {
      const int width = static_cast<int>(members[c].size());
      seen.clear();
      for (int i = 0; i < n; ++i) {
        const unsigned mask = static_cast<unsigned>(out_masks(i, c));
        group_of(i, c) = NA_INTEGER;
        if (width < 2 || std::bitset<32>(mask).count() < 2) continue;
        auto found = seen.emplace(static_cast<int>(mask), static_cast<int>(group_mask.size()) + 1);
        if (found.second) {
          group_component.push_back(c + 1);
          group_mask.push_back(static_cast<int>(mask));
        }
        group_of(i, c) = found.first->second;
        for (int b = 0; b < width; ++b) {
          if (mask & (1u << b)) alone(i, members[c][b] - 1) = 0;
        }
      }
      work_done(4LL * n);
    }
    auto integers = [](const std::vector<int>& v) {
      Rcpp::IntegerVector out = new_integer(static_cast<int>(v.size()));
      std::copy(v.begin(), v.end(), out.begin());
      return out;
    };
    return result_list({{"row", row}, {"masks", static_cast<SEXP>(out_masks)},
                        {"group_component", integers(group_component)}, {"group_mask", integers(group_mask)},
                        {"at", static_cast<SEXP>(group_of)}, {"alone", alone}});
  });
}
