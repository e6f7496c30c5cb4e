// The combination table read from R, the score statistic at a shifted
// margin, the pairwise statistics of many pairs at once for R, and the
// statistics of an observed trial from its cell summaries.
#include "trial_statistics.h"

#include "utils_boundary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace vantril {

namespace {
void require_index(int i, int size, const char* what) {
  if (i < 0 || i >= size) fail("%s index %d is out of range", what, i);
}
}  // namespace

combination_table read_combination_table(SEXP list, int cells, const char* what) {
  combination_table t;
  Rcpp::IntegerVector combination = int_vector(list_field(list, "combination", what));
  Rcpp::IntegerVector start = int_vector(list_field(list, "component_start", what));
  Rcpp::IntegerVector component = int_vector(list_field(list, "component", what));
  const int combos = static_cast<int>(combination.size());
  if (combos < 1) fail("%s has no combination", what);
  if (start.size() != combos + 1) fail("component_start has length %lld, not %d", (long long)start.size(), combos + 1);
  if (start[0] != 0 || start[combos] != component.size()) fail("component_start does not cover the components");
  for (int x = 0; x < combos; ++x) {
    require_index(combination[x], cells, "combination");
    if (start[x + 1] <= start[x]) fail("combination %d has no component", x);
  }
  for (int y : component) require_index(y, cells, "component");
  t.combination.assign(combination.begin(), combination.end());
  t.component_start.assign(start.begin(), start.end());
  t.component.assign(component.begin(), component.end());
  return t;
}

int read_binary_statistic(SEXP list, const char* what) {
  SEXP value = list_field(list, "statistic", what);
  if (TYPEOF(value) == STRSXP && Rf_xlength(value) == 1 && STRING_ELT(value, 0) != NA_STRING) {
    const char* name = CHAR(STRING_ELT(value, 0));
    if (std::strcmp(name, "score") == 0) return score_statistic;
    if (std::strcmp(name, "wald") == 0) return wald_statistic;
  }
  fail("%s: the binary statistic must be \"score\" or \"wald\"", what);
}

namespace {
// R's sign(): -1, 0 or 1.
double sign_of(double x) { return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : x; }

// The restricted maximum-likelihood rate of the first sample under p1 - p2
// = delta: the trigonometric root of the cubic, kept inside [0, 1] and
// [delta, 1 + delta].
double restricted_rate(double delta, int x1, int n1, int x2, int n2) {
  const double p1 = static_cast<double>(x1) / n1, p2 = static_cast<double>(x2) / n2;
  const double theta = static_cast<double>(n2) / n1;
  const double a = 1.0 + theta;
  const double b = -(1.0 + theta + p1 + theta * p2 + delta * (theta + 2.0));
  const double c = delta * delta + delta * (2.0 * p1 + theta + 1.0) + p1 + theta * p2;
  const double d = -p1 * delta * (1.0 + delta);
  const double v = std::pow(b, 3.0) / (27.0 * std::pow(a, 3.0)) - b * c / (6.0 * (a * a)) + d / (2.0 * a);
  const double u = sign_of(v) * std::sqrt(std::max(b * b / (9.0 * (a * a)) - c / (3.0 * a), 0.0));
  const double ratio = u == 0.0 ? 0.0 : v / std::pow(u, 3.0);
  const double w = (M_PI + std::acos(std::min(std::max(ratio, -1.0), 1.0))) / 3.0;
  const double r1 = std::min(std::max(2.0 * u * std::cos(w) - b / (3.0 * a), 0.0), 1.0);
  return std::min(std::max(r1, delta), 1.0 + delta);
}
}  // namespace

double score_at_margin(double delta, int x1, int n1, int x2, int n2) {
  if (delta == 0.0) return binary_pairwise(x1, n1, x2, n2, score_statistic);
  const double r1 = restricted_rate(delta, x1, n1, x2, n2), r2 = r1 - delta;
  const double v = r1 * (1.0 - r1) / n1 + r2 * (1.0 - r2) / n2;
  const double e = static_cast<double>(x1) / n1 - static_cast<double>(x2) / n2 - delta;
  if (v > 0.0) return e / std::sqrt(v);
  if (std::fabs(e) < 1e-15) return 0.0;
  return e > 0.0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
}

namespace {
// The summaries of one observed cell.
struct observed_cell {
  double mean, variance;
  int n;
};

// The power of two 2^s that brings the larger variance of a pair near 1,
// applied to both cells before the variances are divided by the sizes and
// added (exact, so that the statistic does not depend on the unit of the
// data); 0 where the variances are within a range that needs none.
int pair_scale(double vx, double vy) {
  const double v = std::max(vx, vy);
  if (!(v > 0.0)) return 0;
  const int e = std::ilogb(v);
  return e >= -800 && e <= 800 ? 0 : -(e / 2);
}

double observed_pairwise(const observed_cell& x, const observed_cell& y) {
  const int s = pair_scale(x.variance, y.variance);
  if (s == 0) return pairwise(x.mean, x.variance / x.n, y.mean, y.variance / y.n);
  return pairwise(std::ldexp(x.mean, s), std::ldexp(x.variance, 2 * s) / x.n, std::ldexp(y.mean, s),
                  std::ldexp(y.variance, 2 * s) / y.n);
}
}  // namespace

}  // namespace vantril

using namespace vantril;

namespace {
// Element i of a vector of one or `size` values.
template <class V> auto recycled(const V& v, R_xlen_t i) -> decltype(v[0]) { return v[v.size() == 1 ? 0 : i]; }

R_xlen_t common_length(std::initializer_list<R_xlen_t> lengths) {
  R_xlen_t size = 1;
  for (R_xlen_t l : lengths) {
    if (l == 0) return 0;
    if (l != 1) {
      if (size != 1 && l != size) fail("the pairs' vectors have lengths that differ (%lld and %lld)", (long long)size,
                                       (long long)l);
      size = l;
    }
  }
  return size;
}
}  // namespace

// The pairwise statistic of many pairs (x, y) at once, each vector of one
// value or one per pair. statistic "welch": x and y are list(m, v, n), the
// cells' means, sample variances and sizes, and z = (m_x - m_y) / sqrt(v_x /
// n_x + v_y / n_y) with the zero-variance convention of pairwise();
// "score" and "wald": x and y are list(s, n), responders and patients, and
// `delta` the margin p_x - p_y of the score statistic (score_at_margin();
// "wald" takes delta = 0 only). Returns z, one per pair.
extern "C" SEXP vantril_pair_statistics(SEXP statistic_, SEXP x_, SEXP y_, SEXP delta_) {
  return entry([&] {
    SEXP kind = statistic_;
    if (TYPEOF(kind) != STRSXP || Rf_xlength(kind) != 1 || STRING_ELT(kind, 0) == NA_STRING)
      fail("statistic must be \"welch\", \"score\" or \"wald\"");
    const char* name = CHAR(STRING_ELT(kind, 0));
    Rcpp::NumericVector delta = num_vector(delta_);
    if (std::strcmp(name, "welch") == 0) {
      const char* what = "a cell of the pairs";
      Rcpp::NumericVector mx = num_vector(list_field(x_, "m", what)), vx = num_vector(list_field(x_, "v", what));
      Rcpp::NumericVector my = num_vector(list_field(y_, "m", what)), vy = num_vector(list_field(y_, "v", what));
      Rcpp::NumericVector nx = num_vector(list_field(x_, "n", what)), ny = num_vector(list_field(y_, "n", what));
      const R_xlen_t size = common_length({mx.size(), vx.size(), nx.size(), my.size(), vy.size(), ny.size()});
      storage_size(size);
      Rcpp::NumericVector z = new_numeric(static_cast<int>(size));
      for (R_xlen_t i = 0; i < size; ++i) {
        const double n1 = recycled(nx, i), n2 = recycled(ny, i);
        if (!(n1 > 0.0) || !(n2 > 0.0)) fail("pair %lld has a cell of %g patients", (long long)i + 1, n1 > 0.0 ? n2 : n1);
        z[i] = pairwise(recycled(mx, i), recycled(vx, i) / n1, recycled(my, i), recycled(vy, i) / n2);
      }
      return SEXP(z);
    }
    int binary = std::strcmp(name, "score") == 0 ? score_statistic : std::strcmp(name, "wald") == 0 ? wald_statistic : -1;
    if (binary < 0) fail("unknown statistic \"%s\"", name);
    const char* what = "a binary cell of the pairs";
    Rcpp::IntegerVector sx = int_vector(list_field(x_, "s", what)), nx = int_vector(list_field(x_, "n", what));
    Rcpp::IntegerVector sy = int_vector(list_field(y_, "s", what)), ny = int_vector(list_field(y_, "n", what));
    const R_xlen_t size = common_length({sx.size(), nx.size(), sy.size(), ny.size(), delta.size()});
    storage_size(size);
    Rcpp::NumericVector z = new_numeric(static_cast<int>(size));
    for (R_xlen_t i = 0; i < size; ++i) {
      const int s1 = recycled(sx, i), n1 = recycled(nx, i), s2 = recycled(sy, i), n2 = recycled(ny, i);
      const double margin = recycled(delta, i);
      if (n1 < 1 || n2 < 1 || n1 == NA_INTEGER || n2 == NA_INTEGER) fail("pair %lld has a cell without patients", (long long)i + 1);
      if (s1 < 0 || s1 > n1 || s2 < 0 || s2 > n2) fail("pair %lld has responders outside 0 to n", (long long)i + 1);
      if (!(margin >= -1.0 && margin <= 1.0)) fail("pair %lld has a margin %g outside [-1, 1]", (long long)i + 1, margin);
      if (binary == wald_statistic && margin != 0.0) fail("the Wald statistic is taken at the margin 0 only");
      z[i] = binary == wald_statistic ? binary_pairwise(s1, n1, s2, n2, binary) : score_at_margin(margin, s1, n1, s2, n2);
    }
    return SEXP(z);
  });
}

// The statistics of an observed trial. `cells` is a named list: mean,
// variance and n per cell of the grid (R's array order), the combination
// table (combination, component_start, component; 0-based cells) and
// `successes`, NULL for a continuous trial or the responders per cell of a
// binary one, whose statistic `statistic` names. Every cell of the table
// needs a finite mean, a finite variance of 0 or more and at least one
// patient (binary: between 0 and n responders). Returns list(pairs,
// statistic, max, ave): z of every entry of the table's components in
// order, T per combination, MAX, AVE.
extern "C" SEXP vantril_trial_statistics(SEXP cells_) {
  return entry([&] {
    const char* what = "the observed cells";
    Rcpp::NumericVector mean = num_vector(list_field(cells_, "mean", what));
    Rcpp::NumericVector variance = num_vector(list_field(cells_, "variance", what));
    Rcpp::IntegerVector n = int_vector(list_field(cells_, "n", what));
    const int grid = static_cast<int>(n.size());
    if (mean.size() != grid || variance.size() != grid) fail("mean, variance and n must have one value per cell");
    combination_table table = read_combination_table(cells_, grid, what);
    std::vector<observed_cell> cell(grid);
    auto read = [&](int c) {
      if (n[c] < 1 || n[c] == NA_INTEGER) fail("cell %d has %d patients", c + 1, n[c]);
      if (!std::isfinite(mean[c])) fail("cell %d has mean %g", c + 1, mean[c]);
      if (!(variance[c] >= 0.0 && std::isfinite(variance[c]))) fail("cell %d has variance %g", c + 1, variance[c]);
      cell[c] = {mean[c], variance[c], n[c]};
    };
    for (int c : table.combination) read(c);
    for (int c : table.component) read(c);
    SEXP successes_ = list_field(cells_, "successes", what);
    const bool binary = successes_ != R_NilValue;
    Rcpp::IntegerVector successes;
    int kind = score_statistic;
    if (binary) {
      successes = int_vector(successes_);
      if (successes.size() != grid) fail("successes must have one value per cell");
      kind = read_binary_statistic(cells_, what);
      auto check = [&](int c) {
        if (!(successes[c] >= 0 && successes[c] <= n[c])) fail("cell %d has %d responders", c + 1, successes[c]);
      };
      for (int c : table.combination) check(c);
      for (int c : table.component) check(c);
    }
    Rcpp::NumericVector pairs = new_numeric(static_cast<int>(table.component.size()));
    Rcpp::NumericVector statistic = new_numeric(table.size());
    max_ave s = trial_statistics(
        table,
        [&](int k, int cx, int cy) {
          return pairs[k] = binary ? binary_pairwise(successes[cx], n[cx], successes[cy], n[cy], kind)
                                   : observed_pairwise(cell[cx], cell[cy]);
        },
        statistic.begin(), 1);
    return result_list({{"pairs", pairs}, {"statistic", statistic}, {"max", s.max}, {"ave", s.ave}});
  });
}
