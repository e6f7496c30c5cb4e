// The step-down decisions of simulated trials: per run, which combinations
// closed testing declares, from the critical values of the subsets of
// combinations that R computes; subsets are looked up by their bit words.
#include <algorithm>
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

}  // namespace

// statistic: runs x k min statistics (or their images on a scale that keeps
// the decisions); ranked: runs x k, per run the columns (1-based) from the
// largest statistic down; full: the critical value of all combinations;
// known: a list of subsets (1-based columns) with `bounds`, one row per
// subset, an interval [lower, upper] that holds its critical value (lower ==
// upper where it is known, NA where it is NA: every number is above it). A
// run declares its j-th ranked combination while each of the first j is
// above the value of the combinations from it down; a NaN statistic
// declares nothing. Returns list(declared: runs * k 0/1 in column order,
// and for every run whose decision needs more than is known: missing_run,
// missing_step (1-based: the subset is the run's ranked columns from that
// step on), missing_id (the same for the same subset) and missing_known (the
// subset's row of `bounds`, NA where it has none)); `declared` is complete
// only where nothing is missing.
extern "C" SEXP vantril_step_down(SEXP statistic_, SEXP ranked_, SEXP full_, SEXP known_, SEXP bounds_) {
  return entry([&] {
    Rcpp::NumericMatrix statistic = num_matrix(statistic_);
    Rcpp::IntegerMatrix ranked = int_matrix(ranked_);
    Rcpp::NumericMatrix bounds = num_matrix(bounds_);
    const double full = at(num_vector(full_), 0);
    const int runs = statistic.nrow(), k = statistic.ncol();
    if (ranked.nrow() != runs || ranked.ncol() != k) fail("the ranks must have the shape of the statistics");
    if (TYPEOF(known_) != VECSXP || Rf_xlength(known_) != bounds.nrow() || bounds.ncol() != 2) {
      fail("one known subset per row of two bounds");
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
    for (int r = 0; r < runs; ++r) {
      key.clear();
      for (int j = 0; j < k; ++j) key.add(j);
      for (int j = 0; j < k; ++j) {
        const int column = ranked(r, j) - 1;
        if (column < 0 || column >= k) out_of_bounds();
        const double t = statistic(r, column);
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
          break;
        }
        if (!ISNAN(lower) && !(t > upper)) break;
        declared[static_cast<R_xlen_t>(column) * runs + r] = 1;
        key.remove(column);
      }
      work_done(k);
    }
    auto vector_of = [](const std::vector<int>& v) {
      Rcpp::IntegerVector out = new_integer(static_cast<int>(v.size()));
      std::copy(v.begin(), v.end(), out.begin());
      return out;
    };
    return result_list({{"declared", declared}, {"missing_run", vector_of(missing_run)},
                        {"missing_step", vector_of(missing_step)}, {"missing_id", vector_of(missing_id)},
                        {"missing_known", vector_of(missing_known)}});
  });
}
