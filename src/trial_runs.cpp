// Simulated trials: every run draws each cell that enters a statistic, then
// computes the min statistic of every combination against its components,
// their maximum (MAX) and their mean (AVE).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "boundary.h"
#include "trial_distributions.h"
#include "trial_generator.h"

using namespace vantril;

namespace {

enum outcome_kind { binary = 0, normal = 1, resampled = 2 };

// The design as the R side prepares it: one list of flat vectors, cells in
// R's array order, indices 0-based.
struct trial_design {
  int kind = binary;
  Rcpp::IntegerVector n, pilot_start, cells, combination, component_start, component;
  Rcpp::NumericVector location, sd, pilot;
};

SEXP element(SEXP list, int i) {
  if (TYPEOF(list) != VECSXP || Rf_xlength(list) != 10) fail("the trial design must be a list of 10 vectors");
  return VECTOR_ELT(list, i);
}

void require_index(int i, int size, const char* what) {
  if (i < 0 || i >= size) fail("%s index %d is out of range", what, i);
}

void require_length(R_xlen_t actual, R_xlen_t expected, const char* what) {
  if (actual != expected) fail("%s has length %lld, not %lld", what, (long long)actual, (long long)expected);
}

trial_design read_trial_design(SEXP list) {
  trial_design d;
  d.kind = at(int_vector(element(list, 0)), 0);
  if (d.kind < binary || d.kind > resampled) fail("unknown outcome kind %d", d.kind);
  d.n = int_vector(element(list, 1));
  d.location = num_vector(element(list, 2));
  d.sd = num_vector(element(list, 3));
  d.pilot = num_vector(element(list, 4));
  d.pilot_start = int_vector(element(list, 5));
  d.cells = int_vector(element(list, 6));
  d.combination = int_vector(element(list, 7));
  d.component_start = int_vector(element(list, 8));
  d.component = int_vector(element(list, 9));

  const int grid = static_cast<int>(d.n.size());
  require_length(d.location.size(), grid, "location");
  if (d.kind == normal) require_length(d.sd.size(), grid, "sd");
  if (d.kind == resampled) require_length(d.pilot_start.size(), grid + 1, "pilot_start");

  std::vector<char> drawn(grid, 0);
  const int least = d.kind == binary ? 1 : 2;
  for (int c : d.cells) {
    require_index(c, grid, "cell");
    if (drawn[c]) fail("cell %d is drawn twice", c);
    drawn[c] = 1;
    if (d.n[c] < least || d.n[c] == NA_INTEGER) fail("cell %d has %d patients", c, d.n[c]);
    double loc = d.location[c];
    if (d.kind == binary && !(loc >= 0.0 && loc <= 1.0)) fail("cell %d has probability %g", c, loc);
    if (d.kind != binary && !std::isfinite(loc)) fail("cell %d has mean %g", c, loc);
    if (d.kind == normal && !(d.sd[c] > 0.0 && std::isfinite(d.sd[c]))) fail("cell %d has sd %g", c, d.sd[c]);
    if (d.kind == resampled) {
      int from = d.pilot_start[c], to = d.pilot_start[c + 1];
      if (from < 0 || to > d.pilot.size() || to - from < 1) fail("cell %d has no pilot values", c);
      for (int i = from; i < to; ++i) {
        if (!std::isfinite(d.pilot[i])) fail("cell %d has a pilot value %g", c, d.pilot[i]);
      }
    }
  }
  const int combos = static_cast<int>(d.combination.size());
  if (combos < 1) fail("the design has no combination");
  require_length(d.component_start.size(), combos + 1, "component_start");
  if (d.component_start[0] != 0 || d.component_start[combos] != d.component.size()) {
    fail("component_start does not cover the components");
  }
  for (int x = 0; x < combos; ++x) {
    require_index(d.combination[x], grid, "combination");
    if (!drawn[d.combination[x]]) fail("combination %d is not drawn", x);
    if (d.component_start[x + 1] <= d.component_start[x]) fail("combination %d has no component", x);
  }
  for (int y : d.component) {
    require_index(y, grid, "component");
    if (!drawn[y]) fail("component cell %d is not drawn", y);
  }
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

// Polls R for an interrupt after about `interval` units of work (one unit is
// a drawn count, mean or resampled value), well within half a second.
class interrupt_poll {
 public:
  void add(long long work) {
    done_ += work;
    if (done_ >= interval) {
      done_ = 0;
      check_user_interrupt();
    }
  }

 private:
  static constexpr long long interval = 1LL << 20;
  long long done_ = 0;
};

// z(x, y) with the conventions for a zero denominator.
inline double pairwise(double mx, double vx_n, double my, double vy_n) {
  double diff = mx - my, var = vx_n + vy_n;
  if (var > 0.0) return diff / std::sqrt(var);
  if (diff > 0.0) return std::numeric_limits<double>::infinity();
  if (diff < 0.0) return -std::numeric_limits<double>::infinity();
  return 0.0;
}

// One call's runs. All storage is made in the constructor (the design's
// vectors read into plain arrays, the samplers prepared per cell); a run
// allocates nothing.
class trial_runner {
 public:
  trial_runner(const trial_design& d, const uint32_t seed[6])
      : kind_(d.kind), g_(seed), cells_(d.cells.begin(), d.cells.end()),
        combination_(d.combination.begin(), d.combination.end()),
        component_start_(d.component_start.begin(), d.component_start.end()),
        component_(d.component.begin(), d.component.end()), n_(d.n.begin(), d.n.end()),
        location_(d.location.begin(), d.location.end()), mean_(n_.size()), var_n_(n_.size()),
        scale_(n_.size()), variance_(n_.size()) {
    const int grid = static_cast<int>(n_.size());
    if (kind_ == binary) binomial_.resize(grid);
    if (kind_ == normal) chisq_.resize(grid);
    if (kind_ == resampled) {
      pilot_.assign(d.pilot.begin(), d.pilot.end());
      pilot_start_.assign(d.pilot_start.begin(), d.pilot_start.end());
    }
    work_ = static_cast<long long>(component_.size());
    for (int c : cells_) {
      const int n = n_[c];
      if (kind_ == binary) binomial_[c] = binomial_sampler(n, location_[c]);
      if (kind_ == normal) {
        chisq_[c] = chisq_sampler(n - 1.0);
        scale_[c] = d.sd[c] / std::sqrt(static_cast<double>(n));
        variance_[c] = d.sd[c] * d.sd[c] / ((n - 1.0) * n);
      }
      work_ += kind_ != resampled ? 1 : n < block ? n : block;  // larger cells count as they draw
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
    const int combos = static_cast<int>(combination_.size());
    double largest = -std::numeric_limits<double>::infinity(), sum = 0.0;
    for (int x = 0; x < combos; ++x) {
      const int cx = combination_[x];
      double t = std::numeric_limits<double>::infinity();
      for (int k = component_start_[x]; k < component_start_[x + 1]; ++k) {
        const int cy = component_[k];
        t = std::min(t, pairwise(mean_[cx], var_n_[cx], mean_[cy], var_n_[cy]));
      }
      statistic[r + nsim * x] = t;
      largest = std::max(largest, t);
      sum += t;
    }
    max[r] = largest;
    ave[r] = sum / combos;
    poll_.add(work_);
  }

 private:
  void draw_binary(int c) {
    const int n = n_[c];
    double m = static_cast<double>(binomial_[c](g_)) / n;
    mean_[c] = m;
    var_n_[c] = m * (1.0 - m) / n;
  }

  // The mean and the sample variance (over n) of a normal sample.
  void draw_normal(int c) {
    mean_[c] = location_[c] + scale_[c] * normal_(g_);
    var_n_[c] = variance_[c] * chisq_[c](g_, normal_);
  }

  void draw_resampled(int c) {
    const int n = n_[c];
    const double* e = pilot_.data() + pilot_start_[c];
    const uint64_t count = static_cast<uint64_t>(pilot_start_[c + 1] - pilot_start_[c]);
    double s = 0.0, ss = 0.0;
    if (n <= block) {
      accumulate(e, count, n, s, ss);
    } else {
      for (long long from = 0; from < n; from += block) {
        const int m = n - from < block ? static_cast<int>(n - from) : block;
        accumulate(e, count, m, s, ss);
        poll_.add(m);
      }
    }
    double centre = s / n;
    mean_[c] = location_[c] + centre;
    var_n_[c] = std::max(0.0, (ss - s * centre) / (n - 1.0)) / n;
  }

  // m values drawn with replacement from e[0..count-1]: their sum and sum
  // of squares.
  void accumulate(const double* e, uint64_t count, int m, double& s, double& ss) {
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < m; ++i) {
      double x = e[g_.bounded(count)];
      sum += x;
      squares += x * x;
    }
    s += sum;
    ss += squares;
  }

  static constexpr int block = 1 << 16;  // resampled values between interrupt counts
  int kind_;
  trial_generator g_;
  normal_sampler normal_;
  std::vector<int> cells_, combination_, component_start_, component_, n_, pilot_start_;
  std::vector<double> location_, mean_, var_n_, scale_, variance_, pilot_;
  std::vector<binomial_sampler> binomial_;
  std::vector<chisq_sampler> chisq_;
  interrupt_poll poll_;
  long long work_ = 0;
};

SEXP named_list3(const char* n1, SEXP v1, const char* n2, SEXP v2, const char* n3, SEXP v3) {
  return r_guard([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_VECTOR_ELT(out, 0, v1);
    SET_VECTOR_ELT(out, 1, v2);
    SET_VECTOR_ELT(out, 2, v3);
    SET_STRING_ELT(names, 0, Rf_mkChar(n1));
    SET_STRING_ELT(names, 1, Rf_mkChar(n2));
    SET_STRING_ELT(names, 2, Rf_mkChar(n3));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
  });
}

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
    const int combos = static_cast<int>(d.combination.size());
    storage_size(static_cast<long long>(nsim) * combos);
    Rcpp::NumericVector max = new_numeric(nsim), ave = new_numeric(nsim);
    Rcpp::NumericMatrix statistic;
    r_guard([&] {
      statistic = Rcpp::NumericMatrix(nsim, combos);
      return R_NilValue;
    });
    trial_runner runner(d, seed);
    for (int r = 0; r < nsim; ++r) runner.run(r, nsim, max.begin(), ave.begin(), statistic.begin());
    return named_list3("max", max, "ave", ave, "statistic", statistic);
  });
}

namespace {
template <class Draw> void fill(Rcpp::NumericVector& out, interrupt_poll& poll, Draw&& draw) {
  for (R_xlen_t i = 0; i < out.size(); ++i) {
    out[i] = draw();
    poll.add(1);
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
    interrupt_poll poll;
    switch (what) {
      case 0: {
        mrg32k3a stream(seed);
        fill(out, poll, [&] { return mrg32k3a::unit(stream.next()); });
        break;
      }
      case 1: fill(out, poll, [&] { return g.uniform(); }); break;
      case 2: {
        double n = at(par, 0), p = at(par, 1);
        if (!(n >= 0 && n <= 2147483647.0 && n == std::floor(n)) || !(p >= 0 && p <= 1)) fail("bad binomial parameters");
        binomial_sampler b(static_cast<int>(n), p);
        fill(out, poll, [&] { return static_cast<double>(b(g)); });
        break;
      }
      case 3: fill(out, poll, [&] { return normal(g); }); break;
      case 4: {
        double df = at(par, 0);
        if (!(df > 0 && std::isfinite(df))) fail("bad degrees of freedom");
        chisq_sampler chisq(df);
        fill(out, poll, [&] { return chisq(g, normal); });
        break;
      }
      case 5: {
        double range = at(par, 0);
        if (!(range >= 1 && range <= 4294967296.0 && range == std::floor(range))) fail("bad range");
        fill(out, poll, [&] { return static_cast<double>(g.bounded(static_cast<uint64_t>(range))); });
        break;
      }
      default: fail("unknown draw kind %d", what);
    }
    return SEXP(out);
  });
}
