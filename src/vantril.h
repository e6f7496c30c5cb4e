// The shared routines: draws, summaries, index functions, the run-count rule
// and the building blocks that the simulations are composed of.
#ifndef VANTRIL_H
#define VANTRIL_H

#include "boundary.h"
#include <cstdint>
#include <vector>

namespace vantril {

// --------------------------------------------------- numeric helpers ---

double mean(const std::vector<double>& v);
double mean(const std::vector<int>& v);
double var(const std::vector<double>& v);
double summe(const std::vector<int>& v);
double min(double x, double y);
double max(double x, double y);
double minimalwert(const std::vector<double>& v);
double maximalwert(const std::vector<double>& v);
double betrag(double x);
int gaussklammer(double x);

inline int c2(int i, int j, int b) { return j + i * (b + 1); }
inline int c20(int i, int j, int b) { return j + b * (i - 1) - 1; }
inline int c3(int i, int j, int k, int b, int c) { return k + (c + 1) * (j + (b + 1) * i); }
inline int c30(int i, int j, int k, int b, int c) { return k + c * (j + b * (i - 1) - 1) - 1; }

// Folds of a sequence as minimalwert and maximalwert make them.
double minimum_of(const double* v, int n);
double maximum_of(const double* v, int n);

// ------------------------------------------------------------ draws ---

// The grid draws. All randomness of the package goes through them.
std::vector<int> binomial_sample(int n, double p);
std::vector<double> bootstrap(const std::vector<double>& v);

// The number of grid values at or below p: a Bernoulli draw is 1 exactly when
// its grid index lies below this threshold.
int grid_threshold(double p);
// The number of ones among n Bernoulli draws with the given threshold.
int binomial_successes(int n, int threshold);

// Mean and variance of a resample of v[0..n-1], drawn into buf (n values).
struct moments {
  double mean, var;
};
// The value index that each remainder k = r mod 10000 picks from n values
// (the discarded remainder 9999 holds no_pick), made once per call for a
// cell size; it saves the conversions of the grid draw. Without a table
// (pick == NULL) the index is computed.
const std::uint16_t no_pick = 0xFFFF;
struct pick_tables {
  std::vector<std::uint16_t> table;  // 10000 entries per size
  std::vector<int> at;               // per cell: its table's start, or -1
  const std::uint16_t* of(int cell) const { return at[cell] < 0 ? NULL : table.data() + at[cell]; }
};
void append_pick_table(std::vector<std::uint16_t>& table, int n);

// The squared deviations of a finished resample from its mean, added in
// index order. The next resample adds one of them with each of its draws:
// the two sums are separate chains of additions, which the processor runs
// side by side. variance() adds the rest.
struct deviations {
  const double* buf = NULL;
  int n = 0, done = 0;
  double mean = 0.0, sum = 0.0;
  void start(const double* values, int count, double m);
  double variance();
};
// Resamples v[0..n-1] into buf and returns the sum of the values drawn, in
// order; `side` advances meanwhile (it must not read buf).
double resample_sum(const double* v, int n, double* buf, const std::uint16_t* pick, deviations& side);

// Opened around a simulation's runs: the generator may be held by the
// simulation for that time. Also checks now and then for a user interrupt.
struct draw_session {
  draw_session();
  ~draw_session();
  draw_session(const draw_session&) = delete;
  draw_session& operator=(const draw_session&) = delete;
};
void run_done();  // counts one run towards the next interrupt check

// The run loop of the maximum and AVE tests: runs r = 1, 2, ... are made
// while r <= R, and run(r, R) returns the number of runs in force after run
// r (the run-count rule). No run is made for R <= 0. Returns the final R.
template <class Run> int counted_runs(int R, Run&& run) {
  if (R < 1) return R;
  draw_session session;
  for (int r = 1;; ++r) {
    R = run(r, R);
    run_done();
    if (r >= R) return R;
  }
}

// -------------------------------------------------- run-count rule ---

int newnsim(const Rcpp::IntegerVector& count, int r, int R, double precision, int cells);
int ave_newnsim(double count, int r, int R, double precision);

// ----------------------------------------- building blocks of a run ---

// The work of one run that can fail in the first run (a short vector, say):
// the steps before the failure are kept, and the failure is raised after them.
struct deferred {
  std::string message;
  bool pending() const { return !message.empty(); }
  void raise() const {
    if (pending()) throw error(message);
  }
};

// Binary outcomes: a combination sample and a component sample, both drawn
// with one probability, give one pairwise statistic stored at `slot`.
struct binary_pair {
  int n_combination, n_component, threshold, slot;
};
struct binary_plan {
  std::vector<binary_pair> pairs;
  deferred failure;
};
void run_binary(const binary_plan& plan, double* stats);

// Visits the three two-factor components of a three-factor combination in a
// fixed test order; test t holds when value[target] >= max(value[first],
// value[second]), indices 0, 1, 2 standing for (i,j,0), (i,0,k), (0,j,k).
struct component_test {
  int target, first, second;
};
using test_order = component_test[3];
extern const test_order by_probability;    // binary maximum and AVE tests
extern const test_order by_mean;           // continuous maximum test
extern const test_order by_mean_reversed;  // continuous AVE test
int holding_tests(const test_order& order, const double value[3], int chosen[3]);

// Binary plans of the six binary entry points.
binary_plan null_plan2(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const design& d);
binary_plan null_plan3(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const design& d);
enum class draw_at { average, component };
binary_plan best_plan2(const Rcpp::NumericMatrix& p, const Rcpp::IntegerMatrix& n, const design& d,
                       draw_at probability);
binary_plan best_plan3(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const design& d);

// Continuous outcomes: every cell's values in the data vector, in full-layout
// order, with their starts and sizes. Cells from `ready` on cannot be read;
// the first run fails on reaching them.
struct cells {
  std::vector<int> start, size;
  std::vector<double> observed;  // observed means of the ready cells
  int ready = 0;
  deferred failure;
  int total() const { return size.empty() ? 0 : start.back() + size.back(); }
};
// Sizes from a sample-size vector (checked reads); with `deferred_last` the
// last size is read in the first run, as the null distributions do.
cells cells_from_vector(const Rcpp::IntegerVector& n, int count, bool deferred_last);
cells cells_from_grid(const Rcpp::IntegerMatrix& n, const design& d);
cells cells_from_grid(const Rcpp::NumericMatrix& n, const design& d);
// A data vector too short for the cells fails at once, or is kept for the
// first run when `deferred` is set.
void check_data(cells& cl, const Rcpp::NumericVector& data, bool deferred);
void observe_means(cells& cl, const Rcpp::NumericVector& data);

// Null distributions: every cell resampled as passed, then the statistics of
// each cell against its components, in full-layout order, into stats.
struct null_resampling {
  const cells* cl;
  const double* data;
  std::vector<std::pair<int, int>> pairs;
  std::vector<double> m, v, buf;  // v: variance over size; buf: two halves, for alternate cells
  pick_tables picks;
};
null_resampling null_resampling2(const cells& cl, const Rcpp::NumericVector& data, const design& d);
null_resampling null_resampling3(const cells& cl, const Rcpp::NumericVector& data, const design& d);
void run_null_resampling(null_resampling& s, double* stats);

// Maximum and AVE tests with continuous outcomes: each combination's centred
// resample against a centred resample of each chosen component.
struct centred_comparisons {
  struct combination {
    int cell, slot, components;
    int component[3];
  };
  const cells* cl;
  std::vector<combination> combinations;
  std::vector<double> centred, buf_x, buf_c;  // buf_c: two halves, for alternate components
  pick_tables picks;
};
centred_comparisons centred_comparisons2(const cells& cl, const Rcpp::NumericVector& data, const design& d);
centred_comparisons centred_comparisons3(const cells& cl, const Rcpp::NumericVector& data, const design& d,
                                         const test_order& order);
void run_centred(centred_comparisons& s, double* stats);

// Critical values per combination, in combination layout.
struct critical_values {
  std::vector<double> value;
  bool short_vector = false;  // the vector ends before the last combination
  void count(double M, int* count) const;
};
critical_values critical_matrix(const Rcpp::NumericMatrix& crit, const design& d);
critical_values critical_vector(const Rcpp::NumericVector& crit, int combinations);

// Statistics of one run, and the AVE statistic S / sqrt(V / N).
double ave_statistic(const std::vector<double>& stats, int combinations);

}  // namespace vantril

#endif
