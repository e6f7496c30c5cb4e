// Simulated trials: the design read from R, and the runs, each drawing every
// cell that enters a statistic and then computing the statistics of the trial
// (trial_statistics.h); the same draws of continuous cells kept per cell (the
// least-favourable values simulate from them); raw draws of the trial
// generator for the tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "utils_boundary.h"
#include "trial_distributions.h"
#include "trial_generator.h"
#include "trial_statistics.h"

using namespace vantril;

namespace {

// The kinds of outcome, named as the R side names them (the design's
// outcome).
enum outcome_kind { binary, normal, resampled };
const char* const outcome_kinds[] = {"binary", "normal", "resampled"};

// The design as the R side prepares it: a named list of flat vectors, cells
// in R's array order, indices 0-based.
struct trial_design {
  int kind = binary, statistic = score_statistic;
  Rcpp::IntegerVector n, pilot_start, cells;
  Rcpp::NumericVector location, sd, pilot;
  combination_table table;
};

const char* const design_what = "the trial design";
SEXP field(SEXP list, const char* name) { return list_field(list, name, design_what); }

int read_kind(SEXP kind) {
  if (TYPEOF(kind) != STRSXP || Rf_xlength(kind) != 1 || STRING_ELT(kind, 0) == NA_STRING) {
    fail("the design's kind must be one of \"binary\", \"normal\", \"resampled\"");
  }
  const char* name = CHAR(STRING_ELT(kind, 0));
  for (int k = binary; k <= resampled; ++k)
    if (std::strcmp(name, outcome_kinds[k]) == 0) return k;
  fail("unknown outcome kind \"%s\"", name);
}

void require_length(R_xlen_t actual, R_xlen_t expected, const char* what) {
  if (actual != expected) fail("%s has length %lld, not %lld", what, (long long)actual, (long long)expected);
}

// A normal cell needs a positive sd, or one of 0 or more with `flat_cells`
// (a cell with no spread, as an observed trial may show).
void check_cell(const trial_design& d, int c, int least, bool flat_cells) {
  if (d.n[c] < least || d.n[c] == NA_INTEGER) fail("cell %d has %d patients", c, d.n[c]);
  double loc = d.location[c];
  if (d.kind == binary && !(loc >= 0.0 && loc <= 1.0)) fail("cell %d has probability %g", c, loc);
  if (d.kind != binary && !std::isfinite(loc)) fail("cell %d has mean %g", c, loc);
  const double sd = d.kind == normal ? d.sd[c] : 1.0;
  if (!((flat_cells ? sd >= 0.0 : sd > 0.0) && std::isfinite(sd))) fail("cell %d has sd %g", c, sd);
  if (d.kind == resampled) {
    int from = d.pilot_start[c], to = d.pilot_start[c + 1];
    if (from < 0 || to > d.pilot.size() || to - from < 1) fail("cell %d has no pilot values", c);
    for (int i = from; i < to; ++i) {
      if (!std::isfinite(d.pilot[i])) fail("cell %d has a pilot value %g", c, d.pilot[i]);
    }
  }
}

trial_design read_trial_design(SEXP list, bool flat_cells = false) {
  trial_design d;
  d.kind = read_kind(field(list, "kind"));
  if (d.kind == binary) d.statistic = read_binary_statistic(list, design_what);
  d.n = int_vector(field(list, "n"));
  d.location = num_vector(field(list, "location"));
  d.sd = num_vector(field(list, "sd"));
  d.pilot = num_vector(field(list, "pilot"));
  d.pilot_start = int_vector(field(list, "pilot_start"));
  d.cells = int_vector(field(list, "cells"));

  const int grid = static_cast<int>(d.n.size());
  require_length(d.location.size(), grid, "location");
  if (d.kind == normal) require_length(d.sd.size(), grid, "sd");
  if (d.kind == resampled) require_length(d.pilot_start.size(), grid + 1, "pilot_start");

  std::vector<char> drawn(grid, 0);
  for (int c : d.cells) {
    if (c < 0 || c >= grid) fail("cell index %d is out of range", c);
    if (drawn[c]) fail("cell %d is drawn twice", c);
    drawn[c] = 1;
    check_cell(d, c, d.kind == binary ? 1 : 2, flat_cells);
  }
  d.table = read_combination_table(list, grid, design_what);
  for (int x = 0; x < d.table.size(); ++x)
    if (!drawn[d.table.combination[x]]) fail("combination %d is not drawn", x);
  for (int y : d.table.component)
    if (!drawn[y]) fail("component cell %d is not drawn", y);
  return d;
}

// The six integers of a stream seed, checked as R checks an L'Ecuyer-CMRG
// seed: each triple below its modulus and not all zero.
void read_stream_seed(SEXP seed, uint32_t out[6]) {
  Rcpp::IntegerVector s = int_vector(seed);
  require_length(s.size(), 6, "seed");
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint32_t>(s[i]);
  bool ok = out[0] < mrg32k3a::m1 && out[1] < mrg32k3a::m1 && out[2] < mrg32k3a::m1 &&
            out[3] < mrg32k3a::m2 && out[4] < mrg32k3a::m2 && out[5] < mrg32k3a::m2 &&
            (out[0] | out[1] | out[2]) != 0 && (out[3] | out[4] | out[5]) != 0;
  if (!ok) fail("seed is not a valid L'Ecuyer-CMRG stream seed");
}

// One call's runs. All storage is made in the constructor (the design's
// vectors read into plain arrays, the samplers prepared per cell); a run
// allocates nothing.
class trial_runner {
 public:
  trial_runner(const trial_design& d, const uint32_t seed[6])
      : kind_(d.kind), statistic_(d.statistic), g_(seed), cells_(d.cells.begin(), d.cells.end()), table_(d.table),
        n_(d.n.begin(), d.n.end()),
        location_(d.location.begin(), d.location.end()), mean_(n_.size()), var_n_(n_.size()),
        scale_(n_.size()), variance_(n_.size()) {
    const int grid = static_cast<int>(n_.size());
    if (kind_ == binary) {
      binomial_.resize(grid);
      count_.resize(grid);
    }
    if (kind_ == normal) chisq_.resize(grid);
    if (kind_ == resampled) {
      pilot_.assign(d.pilot.begin(), d.pilot.end());
      pilot_start_.assign(d.pilot_start.begin(), d.pilot_start.end());
    }
    work_ = unit * static_cast<long long>(table_.component.size());
    for (int c : cells_) {
      const int n = n_[c];
      if (kind_ == binary) binomial_[c] = binomial_sampler(n, location_[c]);
      if (kind_ == normal) {
        chisq_[c] = chisq_sampler(n - 1.0);
        scale_[c] = d.sd[c] / std::sqrt(static_cast<double>(n));
        variance_[c] = d.sd[c] * d.sd[c] / ((n - 1.0) * n);
      }
      work_ += kind_ != resampled ? unit : n < block ? n : block;  // larger cells count as they draw
    }
  }

  // Run r: writes MAX, AVE and the combinations' statistics.
  void run(R_xlen_t r, R_xlen_t nsim, double* max, double* ave, double* statistic) {
    if (kind_ == binary) {
      for (int c : cells_) draw_binary(c);
    } else if (kind_ == normal) {
      for (int c : cells_) draw_normal(c);
    } else {
      for (int c : cells_) draw_resampled(c);
    }
    const double *mean = mean_.data(), *var_n = var_n_.data();
    const int *count = count_.data(), *n = n_.data();
    max_ave s = kind_ == binary
                    ? trial_statistics(
                          table_,
                          [&](int, int cx, int cy) {
                            return binary_pairwise(count[cx], n[cx], count[cy], n[cy], statistic_);
                          },
                          statistic + r, nsim)
                    : trial_statistics(
                          table_, [&](int, int cx, int cy) { return pairwise(mean[cx], var_n[cx], mean[cy], var_n[cy]); },
                          statistic + r, nsim);
    max[r] = s.max;
    ave[r] = s.ave;
    work_done(work_);
  }

  // Run r of a continuous design without its statistics: the mean and the
  // sample variance of every drawn cell, in column j for the j-th of the
  // design's cells.
  void run_cells(R_xlen_t r, R_xlen_t nsim, double* mean, double* variance) {
    for (std::size_t j = 0; j < cells_.size(); ++j) {
      const int c = cells_[j];
      if (kind_ == normal) draw_normal(c); else draw_resampled(c);
      mean[j * nsim + r] = mean_[c];
      variance[j * nsim + r] = var_n_[c] * n_[c];
    }
    work_done(work_);
  }

  // Run r of a continuous design, keeping of it only the Welch statistic of
  // every pair (x[i], y[i]) of drawn cells, in column i.
  void run_pairs(R_xlen_t r, R_xlen_t nsim, const std::vector<int>& x, const std::vector<int>& y, double* z) {
    for (int c : cells_) {
      if (kind_ == normal) draw_normal(c); else draw_resampled(c);
    }
    for (std::size_t i = 0; i < x.size(); ++i) z[i * nsim + r] = pairwise(mean_[x[i]], var_n_[x[i]], mean_[y[i]], var_n_[y[i]]);
    work_done(work_);
  }

 private:
  void draw_binary(int c) { count_[c] = binomial_[c](g_); }

  // The mean and the sample variance (over n) of a normal sample.
  void draw_normal(int c) {
    mean_[c] = location_[c] + scale_[c] * normal_(g_);
    var_n_[c] = variance_[c] * chisq_[c](g_, normal_);
  }

  // The mean and the sample variance (over n) of n values drawn with
  // replacement from the cell's centred pilot values. When every drawn
  // value is the same one, the sample has no spread: its variance is 0
  // exactly (the sums would leave rounding noise that depends on the unit of
  // the values) and its mean is that value.
  void draw_resampled(int c) {
    const int n = n_[c];
    const double* e = pilot_.data() + pilot_start_[c];
    const uint64_t count = static_cast<uint64_t>(pilot_start_[c + 1] - pilot_start_[c]);
    sums t = {0.0, 0.0, 0.0, false, false};
    if (n <= block) {
      accumulate(e, count, n, t);
    } else {
      for (long long from = 0; from < n; from += block) {
        const int m = n - from < block ? static_cast<int>(n - from) : block;
        accumulate(e, count, m, t);
        work_done(m);
      }
    }
    if (!t.differs) {
      mean_[c] = location_[c] + t.first;
      var_n_[c] = 0.0;
      return;
    }
    double centre = t.s / n;
    mean_[c] = location_[c] + centre;
    var_n_[c] = std::max(0.0, (t.ss - t.s * centre) / (n - 1.0)) / n;
  }

  // The sum and sum of squares of the values drawn so far, the first of
  // them (once one is drawn) and whether any other differs from it.
  struct sums {
    double s, ss, first;
    bool started, differs;
  };

  // m values drawn with replacement from e[0..count-1], added to t.
  void accumulate(const double* e, uint64_t count, int m, sums& t) {
    double sum = 0.0, squares = 0.0;
    bool differs = false;
    int i = 0;
    if (!t.started && m > 0) {
      // the first value of the sample: the others are compared with it
      t.started = true;
      t.first = e[g_.bounded(count)];
      sum = t.first;
      squares = t.first * t.first;
      i = 1;
    }
    for (; i < m; ++i) {
      double x = e[g_.bounded(count)];
      sum += x;
      squares += x * x;
      differs |= x != t.first;
    }
    t.s += sum;
    t.ss += squares;
    t.differs = t.differs || differs;
  }

  // The interrupt counter's units per drawn count, mean or statistic (a
  // resampled value counts one).
  static constexpr long long unit = 4;
  static constexpr int block = 1 << 16;  // resampled values between interrupt counts
  int kind_, statistic_;
  trial_generator g_;
  normal_sampler normal_;
  std::vector<int> cells_;
  combination_table table_;
  std::vector<int> n_, pilot_start_, count_;
  std::vector<double> location_, mean_, var_n_, scale_, variance_, pilot_;
  std::vector<binomial_sampler> binomial_;
  std::vector<chisq_sampler> chisq_;
  long long work_ = 0;
};

}  // namespace

// nsim runs of a trial design from one stream seed: list(max, ave,
// statistic), the last an nsim x combinations matrix.
extern "C" SEXP vantril_trial_runs(SEXP design_, SEXP nsim_, SEXP seed_) {
  return entry([&] {
    trial_design d = read_trial_design(design_);
    int nsim = at(int_vector(nsim_), 0);
    if (nsim < 0 || nsim == NA_INTEGER) fail("nsim must be a whole number of 0 or more");
    uint32_t seed[6];
    read_stream_seed(seed_, seed);
    const int combos = d.table.size();
    storage_size(static_cast<long long>(nsim) * combos);
    Rcpp::NumericVector max = new_numeric(nsim), ave = new_numeric(nsim);
    Rcpp::NumericMatrix statistic;
    r_guard([&] {
      statistic = Rcpp::NumericMatrix(nsim, combos);
      return R_NilValue;
    });
    trial_runner runner(d, seed);
    for (int r = 0; r < nsim; ++r) runner.run(r, nsim, max.begin(), ave.begin(), statistic.begin());
    return result_list({{"max", max}, {"ave", ave}, {"statistic", statistic}});
  });
}

// nsim runs of the cells of a continuous design from one stream seed, drawn
// as vantril_trial_runs draws them. Without pairs (the design's `pair_x` and
// `pair_y` empty): list(mean, variance), nsim x cells matrices in the order
// of the design's `cells`; with pairs of drawn cells (0-based): list(z), the
// nsim x pairs matrix of their Welch statistics. Normal cells may have an sd
// of 0.
extern "C" SEXP vantril_cell_runs(SEXP design_, SEXP nsim_, SEXP seed_) {
  return entry([&] {
    trial_design d = read_trial_design(design_, true);
    if (d.kind == binary) fail("the cells' draws are those of a continuous design");
    Rcpp::IntegerVector px = int_vector(field(design_, "pair_x")), py = int_vector(field(design_, "pair_y"));
    require_length(py.size(), px.size(), "pair_y");
    std::vector<char> drawn(d.n.size(), 0);
    for (int c : d.cells) drawn[c] = 1;
    std::vector<int> x(px.begin(), px.end()), y(py.begin(), py.end());
    for (std::size_t i = 0; i < x.size(); ++i) {
      for (int c : {x[i], y[i]}) {
        if (c < 0 || c >= d.n.size() || !drawn[c]) fail("pair %d names cell %d, which is not drawn", (int)i + 1, c);
      }
    }
    int nsim = at(int_vector(nsim_), 0);
    if (nsim < 0 || nsim == NA_INTEGER) fail("nsim must be a whole number of 0 or more");
    uint32_t seed[6];
    read_stream_seed(seed_, seed);
    const int cells = static_cast<int>(d.cells.size()), pairs = static_cast<int>(x.size());
    storage_size(2LL * nsim * (pairs ? pairs : cells));
    Rcpp::NumericMatrix mean, variance, z;
    r_guard([&] {
      if (pairs) {
        z = Rcpp::NumericMatrix(nsim, pairs);
      } else {
        mean = Rcpp::NumericMatrix(nsim, cells);
        variance = Rcpp::NumericMatrix(nsim, cells);
      }
      return R_NilValue;
    });
    trial_runner runner(d, seed);
    if (pairs) {
      for (int r = 0; r < nsim; ++r) runner.run_pairs(r, nsim, x, y, z.begin());
      return result_list({{"z", z}});
    }
    for (int r = 0; r < nsim; ++r) runner.run_cells(r, nsim, mean.begin(), variance.begin());
    return result_list({{"mean", mean}, {"variance", variance}});
  });
}

namespace {
// The kinds of raw draw, numbered as the tests' helper numbers them.
enum draw_kind { stream_unit = 0, unit_uniform = 1, binomial_count = 2, standard_normal = 3, chi_square = 4,
                 bounded_integer = 5 };

template <class Draw> void fill(Rcpp::NumericVector& out, Draw&& draw) {
  for (R_xlen_t i = 0; i < out.size(); ++i) {
    out[i] = draw();
    work_done(4);
  }
}
}  // namespace

// Raw draws of the trial generator for the tests: what = 0 the stream's
// L'Ecuyer-CMRG uniforms, 1 uniforms, 2 binomial(parameters[0],
// parameters[1]), 3 standard normals, 4 chi-square(parameters[0]), 5
// bounded integers in 0..parameters[0]-1.
extern "C" SEXP vantril_trial_draws(SEXP what_, SEXP parameters_, SEXP count_, SEXP seed_) {
  return entry([&] {
    int what = at(int_vector(what_), 0);
    Rcpp::NumericVector par = num_vector(parameters_);
    int count = at(int_vector(count_), 0);
    if (count < 0 || count == NA_INTEGER) fail("count must be a whole number of 0 or more");
    uint32_t seed[6];
    read_stream_seed(seed_, seed);
    Rcpp::NumericVector out = new_numeric(count);
    trial_generator g(seed);
    normal_sampler normal;
    switch (what) {
      case stream_unit: {
        mrg32k3a stream(seed);
        fill(out, [&] { return mrg32k3a::unit(stream.next()); });
        break;
      }
      case unit_uniform: fill(out, [&] { return g.uniform(); }); break;
      case binomial_count: {
        double n = at(par, 0), p = at(par, 1);
        if (!(n >= 0 && n <= 2147483647.0 && n == std::floor(n)) || !(p >= 0 && p <= 1)) fail("bad binomial parameters");
        binomial_sampler b(static_cast<int>(n), p);
        fill(out, [&] { return static_cast<double>(b(g)); });
        break;
      }
      case standard_normal: fill(out, [&] { return normal(g); }); break;
      case chi_square: {
        double df = at(par, 0);
        if (!(df > 0 && std::isfinite(df))) fail("bad degrees of freedom");
        chisq_sampler chisq(df);
        fill(out, [&] { return chisq(g, normal); });
        break;
      }
      case bounded_integer: {
        double range = at(par, 0);
        if (!(range >= 1 && range <= 4294967296.0 && range == std::floor(range))) fail("bad range");
        fill(out, [&] { return static_cast<double>(g.bounded(static_cast<uint64_t>(range))); });
        break;
      }
      default: fail("unknown draw kind %d", what);
    }
    return SEXP(out);
  });
}
