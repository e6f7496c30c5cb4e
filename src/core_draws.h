// The grid draws: Bernoulli samples and resamples made from the generator's
// steps. The randomness of the twelve compiled simulations goes through
// them; the trial runs draw from their own stream (trial_generator.h).
#ifndef VANTRIL_CORE_DRAWS_H
#define VANTRIL_CORE_DRAWS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantril {

std::vector<int> binomial_sample(int n, double p);
std::vector<double> bootstrap(const std::vector<double>& v);

// The number of grid values at or below p: a Bernoulli draw is 1 exactly when
// its grid index lies below this threshold.
int grid_threshold(double p);
// The number of ones among n Bernoulli draws with the given threshold.
int binomial_successes(int n, int threshold);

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

// Opened around a simulation's runs: the generator's state may be held by
// the simulation for that time (R's always, when its draws come from R's
// generator), and it is handed back when the session ends, also by an error
// or an interrupt, and around every interrupt check. Also checks now and
// then for a user interrupt.
struct draw_session {
  draw_session();
  ~draw_session();
  draw_session(const draw_session&) = delete;
  draw_session& operator=(const draw_session&) = delete;
};
void run_done();  // counts one run towards the next interrupt check

// Whether the draws come from R's generator (else the C library's), and
// choosing it (vantril_generator); the setting holds for the calls that
// follow. The clock seeding of the C library's generator is skipped while
// the draws follow R's.
bool draws_follow_r();
void choose_r_generator(bool chosen);

}  // namespace vantril

#endif
