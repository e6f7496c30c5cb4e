// Continuous outcomes: the cells read from the sample sizes and the data
// vector, and the runs that resample them. Each resample's variance is added
// while the next one is drawn (see deviations in core_draws.h).
#include "core_continuous.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vantril {

namespace {
// Mean and variance of a resample.
struct moments {
  double mean, var;
};

// Appends a cell of the given size; its start follows the cells before it,
// and every start and end must stay within an int.
void add_cell(cells& cl, long long size) {
  if (size < 0) fail("sample sizes must not be negative (found %lld)", size);
  long long start = cl.start.empty() ? 0 : static_cast<long long>(cl.start.back()) + cl.size.back();
  if (start + size > INT_MAX) fail("the sample sizes add up to more than an integer can hold");
  cl.start.push_back(static_cast<int>(start));
  cl.size.push_back(static_cast<int>(size));
}

template <class Size> cells cells_of(int count, Size&& size_of) {
  cells cl;
  cl.start.reserve(count);
  cl.size.reserve(count);
  for (int q = 0; q < count; ++q) {
    setup_step();
    add_cell(cl, size_of(q));
  }
  return cl;
}

// The size of the largest ready cell: the resample buffers hold one or two.
std::size_t largest_ready(const cells& cl) {
  int largest = 0;
  for (int q = 0; q < cl.ready; ++q) largest = std::max(largest, cl.size[q]);
  return static_cast<std::size_t>(largest);
}

bool beyond(const cells& cl, int q, const Rcpp::NumericVector& data) {
  return static_cast<R_xlen_t>(cl.start[q]) + cl.size[q] > data.size();
}

double pairwise(const moments& x, int nx, const moments& y, int ny) {
  return (x.mean - y.mean) / std::sqrt(x.var / static_cast<double>(nx) + y.var / static_cast<double>(ny));
}
}  // namespace

cells cells_from_vector(const Rcpp::IntegerVector& n, int count, bool deferred_last) {
  int now = deferred_last ? count - 1 : count;
  cells cl = cells_of(std::max(now, 0), [&](int q) { return at(n, q); });
  if (now < count && count > 0) {
    if (count - 1 < n.size())
      add_cell(cl, n[count - 1]);
    else
      cl.failure.message = "index out of bounds";
  }
  cl.ready = static_cast<int>(cl.size.size());
  return cl;
}

cells cells_from_grid(const Rcpp::IntegerMatrix& n, const grid_parameters& g) {
  int cols = g.b + 1;
  cells cl = cells_of(storage_size(grid_cells(g, 2)), [&](int q) { return n(q / cols, q % cols); });
  cl.ready = static_cast<int>(cl.size.size());
  return cl;
}

namespace {
// A double as R prints the values that are not finite numbers.
std::string r_number(double x) {
  if (ISNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}
}  // namespace

cells cells_from_grid(const Rcpp::NumericMatrix& n, const grid_parameters& g) {
  int cols = g.b + 1;
  cells cl = cells_of(storage_size(grid_cells(g, 2)), [&](int q) -> long long {
    double x = n(q / cols, q % cols);
    if (!std::isfinite(x) || x != std::floor(x))
      fail("the sample-size matrix must hold whole numbers; cell (%d, %d) holds %s", q / cols, q % cols,
           r_number(x).c_str());
    if (x < 0) fail("sample sizes must not be negative (found %g)", x);
    if (x > INT_MAX) fail("the sample sizes add up to more than an integer can hold");
    return static_cast<long long>(x);
  });
  cl.ready = static_cast<int>(cl.size.size());
  return cl;
}

void check_data(cells& cl, const Rcpp::NumericVector& data, bool deferred) {
  for (int q = 0; q < cl.ready; ++q)
    if (beyond(cl, q, data)) {
      if (!deferred) out_of_bounds();
      cl.ready = q;
      cl.failure.message = "index out of bounds";
      return;
    }
}

void observe_means(cells& cl, const Rcpp::NumericVector& data) {
  cl.observed.assign(cl.ready, 0.0);
  for (int q = 0; q < cl.ready; ++q) {
    setup_step();
    double sum = 0.0;
    for (int t = 0; t < cl.size[q]; ++t) sum += data[cl.start[q] + t];
    cl.observed[q] = sum / static_cast<double>(cl.size[q]);
  }
}


namespace {
// Pick tables for the sizes of the ready cells, the first few distinct sizes
// up to 65535 values (more tables would crowd the cache); others compute.
pick_tables pick_tables_of(const cells& cl) {
  const int most_tables = 8;
  pick_tables t;
  std::vector<int> sizes;
  t.at.assign(cl.size.size(), -1);
  for (int q = 0; q < cl.ready; ++q) {
    int n = cl.size[q];
    if (n < 1 || n > 65535) continue;
    int found = static_cast<int>(std::find(sizes.begin(), sizes.end(), n) - sizes.begin());
    if (found == static_cast<int>(sizes.size())) {
      if (found == most_tables) continue;
      sizes.push_back(n);
      append_pick_table(t.table, n);
    }
    t.at[q] = found * 10000;
  }
  return t;
}

null_resampling null_resampling_of(const cells& cl, const Rcpp::NumericVector& data) {
  null_resampling s{&cl, data.begin(), {}, {}, {}, {}, pick_tables_of(cl)};
  int count = static_cast<int>(cl.size.size());
  s.m.assign(count, 0.0);
  s.v.assign(count, 0.0);
  s.buf.resize(2 * largest_ready(cl));
  return s;
}
}  // namespace

null_resampling null_resampling2(const cells& cl, const Rcpp::NumericVector& data, const grid_parameters& g) {
  null_resampling s = null_resampling_of(cl, data);
  int b = g.b;
  for (int i = 0; i <= g.a; ++i)
    for (int j = 0; j <= b; ++j) {
      setup_step();
      s.pairs.emplace_back(c2(i, j, b), c2(i, 0, b));
      s.pairs.emplace_back(c2(i, j, b), c2(0, j, b));
    }
  return s;
}

null_resampling null_resampling3(const cells& cl, const Rcpp::NumericVector& data, const grid_parameters& g) {
  null_resampling s = null_resampling_of(cl, data);
  int b = g.b, c = g.c, cell[3];
  for (int i = 0; i <= g.a; ++i)
    for (int j = 0; j <= b; ++j)
      for (int k = 0; k <= c; ++k) {
        setup_step();
        components3(i, j, k, b, c, cell);
        for (int t = 0; t < 3; ++t) s.pairs.emplace_back(c3(i, j, k, b, c), cell[t]);
      }
  return s;
}

// Each cell's variance is added while the next cell is drawn. A cell takes
// part in several comparisons, so its variance over its size is kept.
void run_null_resampling(null_resampling& s, double* stats) {
  const cells& cl = *s.cl;
  std::size_t half = s.buf.size() / 2;
  deviations side;
  for (int q = 0; q < cl.ready; ++q) {
    double* buf = s.buf.data() + (q % 2) * half;
    double sum = resample_sum(s.data + cl.start[q], cl.size[q], buf, s.picks.of(q), side);
    if (q > 0) s.v[q - 1] = side.variance() / static_cast<double>(cl.size[q - 1]);
    s.m[q] = sum / static_cast<double>(cl.size[q]);
    side.start(buf, cl.size[q], s.m[q]);
  }
  if (cl.ready > 0) s.v[cl.ready - 1] = side.variance() / static_cast<double>(cl.size[cl.ready - 1]);
  cl.failure.raise();
  int t = 0;
  for (const auto& pair : s.pairs) {
    int x = pair.first, y = pair.second;
    stats[t++] = (s.m[x] - s.m[y]) / std::sqrt(s.v[x] + s.v[y]);
  }
}

namespace {
centred_comparisons centred_of(const cells& cl, const Rcpp::NumericVector& data) {
  centred_comparisons s;
  s.cl = &cl;
  s.centred.resize(cl.total());
  for (int q = 0; q < cl.ready; ++q) {
    setup_step();
    for (int t = 0; t < cl.size[q]; ++t) s.centred[cl.start[q] + t] = data[cl.start[q] + t] - cl.observed[q];
  }
  std::size_t largest = largest_ready(cl);
  s.buf_x.resize(largest);
  s.buf_c.resize(2 * largest);
  s.picks = pick_tables_of(cl);
  return s;
}
}  // namespace

centred_comparisons centred_comparisons2(const cells& cl, const Rcpp::NumericVector& data, const grid_parameters& g) {
  centred_comparisons s = centred_of(cl, data);
  const std::vector<double>& mu = cl.observed;
  int b = g.b;
  if (!has_combinations(g, 2)) return s;
  for (int i = 1; i <= g.a; ++i)
    for (int j = 1; j <= b; ++j) {
      setup_step();
      int row = c2(i, 0, b), column = c2(0, j, b);
      int component = mu[row] - mu[column] >= 0 ? row : column;
      s.combinations.push_back({c2(i, j, b), (i - 1) * b + (j - 1), 1, {component, 0, 0}});
    }
  return s;
}

centred_comparisons centred_comparisons3(const cells& cl, const Rcpp::NumericVector& data, const grid_parameters& g,
                                         const test_order& order) {
  centred_comparisons s = centred_of(cl, data);
  const std::vector<double>& mu = cl.observed;
  int b = g.b, c = g.c, cell[3], chosen[3];
  if (!has_combinations(g, 3)) return s;
  for (int i = 1; i <= g.a; ++i)
    for (int j = 1; j <= b; ++j)
      for (int k = 1; k <= c; ++k) {
        setup_step();
        components3(i, j, k, b, c, cell);
        double value[3] = {mu[cell[0]], mu[cell[1]], mu[cell[2]]};
        centred_comparisons::combination x{c3(i, j, k, b, c), c30(i, j, k, b, c), 0, {0, 0, 0}};
        x.components = holding_tests(order, value, chosen);
        for (int h = 0; h < x.components; ++h) x.component[h] = cell[chosen[h]];
        s.combinations.push_back(x);
      }
  return s;
}

namespace {
// The resamples of run_centred in their order, each one's variance added
// while the next one is drawn; a comparison's statistic is stored once its
// component's variance is complete.
struct centred_pipeline {
  double* stats;
  deviations side;
  enum { nothing, combination, component } adding = nothing;  // whose variance side adds
  moments mx{0.0, 0.0}, my{0.0, 0.0};
  int nx = 0, ny = 0, slot = 0;

  void settle() {
    if (adding == combination) mx.var = side.variance();
    if (adding == component) {
      my.var = side.variance();
      stats[slot] = pairwise(mx, nx, my, ny);
    }
    adding = nothing;
  }
  // A combination without components leaves a variance nobody reads, in
  // the buffer the next combination is drawn into.
  void drop() {
    side = deviations();
    adding = nothing;
  }
  void combination_drawn(const double* buf, int n, double sum) {
    settle();
    nx = n;
    mx.mean = sum / static_cast<double>(n);
    side.start(buf, n, mx.mean);
    adding = combination;
  }
  void component_drawn(const double* buf, int n, double sum, int at) {
    settle();
    ny = n;
    slot = at;
    my.mean = sum / static_cast<double>(n);
    side.start(buf, n, my.mean);
    adding = component;
  }
};
}  // namespace

void run_centred(centred_comparisons& s, double* stats) {
  const cells& cl = *s.cl;
  const double* centred = s.centred.data();
  std::size_t half = s.buf_c.size() / 2;
  centred_pipeline run{stats, {}};
  for (const auto& x : s.combinations) {
    if (run.adding == centred_pipeline::combination) run.drop();
    int nx = cl.size[x.cell];
    double sum = resample_sum(centred + cl.start[x.cell], nx, s.buf_x.data(), s.picks.of(x.cell), run.side);
    run.combination_drawn(s.buf_x.data(), nx, sum);
    for (int h = 0; h < x.components; ++h) {
      int y = x.component[h], ny = cl.size[y];
      double* buf = s.buf_c.data() + (h % 2) * half;
      run.component_drawn(buf, ny, resample_sum(centred + cl.start[y], ny, buf, s.picks.of(y), run.side), x.slot);
    }
  }
  run.settle();
}

}  // namespace vantril
