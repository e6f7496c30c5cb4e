// The grid draws. A draw turns a generator step into a grid index; the hot
// path (the sources, the step functions and the slices) lives in this one
// translation unit so that a sample's loop inlines down to the steps.
#include "core_draws.h"

#include "core_draws_hooks.h"
#include "core_state.h"
#include "utils_boundary.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vantril {
namespace {

// The probability grid: u = (k + 1) * 0.0001 for k = 0..9998, formed as the
// double product (one ulp above k/10000 for some k, never below).
inline double grid_value(int k) { return static_cast<double>(k + 1) * 0.0001; }
struct probability_grid {
  double u[9999];
  probability_grid() {
    for (int k = 0; k < 9999; ++k) u[k] = grid_value(k);
  }
};
const probability_grid grid;

// ------------------------------------------------------ step functions ---

// A step r gives the grid index k = r mod 10000; k = 9999 (u = 1) is
// discarded and drawn again. With c = ceil(2^64 / 10000), the 64-bit product
// L = c * r satisfies r mod 10000 = floor(L * 10000 / 2^64) for every r below
// 2^32, so k < t holds exactly when L < ceil(t * 2^64 / 10000): a Bernoulli
// draw needs one multiplication and a comparison with a bound made once per
// sample. 2^64 = 1844674407370955 * 10000 + 1616.
const std::uint64_t grid_quotient = 1844674407370955ULL, grid_rest = 1616;

inline std::uint64_t scaled_remainder(int r) {
  return (grid_quotient + 1) * static_cast<std::uint32_t>(r);
}

// ceil(t * 2^64 / 10000), for t = 0..9999.
constexpr std::uint64_t index_bound(int t) {
  return static_cast<std::uint64_t>(t) * grid_quotient + (static_cast<std::uint64_t>(t) * grid_rest + 9999) / 10000;
}
const std::uint64_t discarded = index_bound(9999);

// The steps of a sample of Bernoulli draws: draw(outcome) for each draw.
template <class Draw> struct bernoulli_steps {
  std::uint64_t bound;
  Draw draw;
  bool operator()(int r) {
    std::uint64_t x = scaled_remainder(r);
    if (x >= discarded) {
      return false;
    }
    draw(x < bound);
    return true;
  }
};
template <class Draw> bernoulli_steps<Draw> bernoulli(int threshold, Draw draw) {
  return {index_bound(threshold), draw};
}

// The index that grid index k picks from n values: floor(u(k) * n).
inline int resample_index(int k, double n) { return static_cast<int>(grid_value(k) * n); }

// The steps of a resample: draw(j) for each draw of index j of the n values.
template <class Draw> struct resample_steps {
  double size;
  Draw draw;
  bool operator()(int r) {
    unsigned k = static_cast<unsigned>(r) % 10000u;
    if (k == 9999u) {
      return false;
    }
    draw(resample_index(static_cast<int>(k), size));
    return true;
  }
};
template <class Draw> resample_steps<Draw> resample(int n, Draw draw) {
  return {static_cast<double>(n), draw};
}

// The same steps with the indices looked up in a pick table.
template <class Draw> struct picked_steps {
  const std::uint16_t* pick;
  Draw draw;
  bool operator()(int r) {
    unsigned j = pick[static_cast<unsigned>(r) % 10000u];
    if (j == no_pick) {
      return false;
    }
    draw(static_cast<int>(j));
    return true;
  }
};
template <class Draw> picked_steps<Draw> picked(const std::uint16_t* pick, Draw draw) { return {pick, draw}; }

// -------------------------------------------------------------- slices ---

// Generator steps taken by the draws, for the benchmark and the tests.
long long steps_taken = 0;

// Draws are made in slices that end where the library's interrupt counter
// (utils_boundary.h) makes the next check due; a draw counts one unit. Within a
// slice the source is chosen once.

// Tests can make the checks frequent and have each one read a value of the
// generator in use, as any other user of it might while R checks for an
// interrupt.
bool probing = false;
std::vector<int> probe_values;

int probe_value(bool r_state) {
  if (!r_state) return std::rand();
  int value = 0;
  r_guard([&] {
    GetRNGstate();
    value = static_cast<int>(unif_rand() * 2147483648.0);
    PutRNGstate();
    return R_NilValue;
  });
  return value;
}

// The check may run any R code: the state goes back to its generator first
// and is taken again afterwards.
void poll_interrupt() {
  held_states held = held_now();
  hand_back();
  if (probing) probe_values.push_back(probe_value(held.r_state));
  check_user_interrupt();
  take_again(held);
}

// The one place where a slice's source is chosen: R's generator (or the copy
// of its state) while a simulation holds its state, the copy of the C library's state while a
// simulation holds that, rand() itself otherwise. Returns the number of
// generator values used.
template <class Step> inline long long from_source(int m, Step& step) {
  if (hold.r_held) {
    if (hold.r_copy) {
      twister_cursor source(hold.twister);
      return source.draws(m, step);
    }
    r_generator source;
    return source.draws(m, step);
  }
#ifdef VANTRIL_ADDITIVE
  if (hold.held) {
    additive_cursor source(hold.copy);
    long long used = source.draws(m, step);
    source.save(hold.copy);
    return used;
  }
#endif
  c_library_rand source;
  return source.draws(m, step);
}

// Makes n accepted draws with the given steps (see c_library_rand::draws).
template <class Step> inline void draw_slices(int n, Step&& step) {
  for (int left = n; left > 0;) {
    const long long due = work_before_check();
    int m = left > due ? static_cast<int>(due < 1 ? 1 : due) : left;
    steps_taken += from_source(m, step);
    left -= m;
    if (count_work(m)) poll_interrupt();
  }
}

}  // namespace

// --------------------------------------------------------------- draws ---

draw_session::draw_session() {
  take_state();
  hold.last = hold.held || hold.r_copy;
}
draw_session::~draw_session() { hand_back(); }

void run_done() {
  if (count_work(1)) poll_interrupt();
}

int grid_threshold(double p) {
  if (!(p >= grid.u[0])) return 0;
  return static_cast<int>(std::upper_bound(grid.u, grid.u + 9999, p) - grid.u);
}

int binomial_successes(int n, int threshold) {
  if (n < 0) fail("sample sizes must not be negative (found %d)", n);
  int ones = 0;
  draw_slices(n, bernoulli(threshold, [&](bool one) { ones += one; }));
  return ones;
}

void deviations::start(const double* values, int count, double m) {
  buf = values;
  n = count;
  done = 0;
  mean = m;
  sum = 0.0;
}

double deviations::variance() {
  for (; done < n; ++done) {
    double d = buf[done] - mean;
    sum += d * d;
  }
  return sum / static_cast<double>(n - 1);
}

double resample_sum(const double* v, int n, double* buf, const std::uint16_t* pick, deviations& side) {
  double sum = 0.0, squares = side.sum, mean = side.mean;
  const double* pending = side.buf;
  int i = 0, done = side.done, count = side.n;
  auto take = [&](int j) {
    double x = v[j];
    buf[i++] = x;
    sum += x;
    if (done < count) {
      double d = pending[done++] - mean;
      squares += d * d;
    }
  };
  if (pick != NULL)
    draw_slices(n, picked(pick, take));
  else
    draw_slices(n, resample(n, take));
  side.done = done;
  side.sum = squares;
  return sum;
}

std::vector<int> binomial_sample(int n, double p) {
  if (n < 0) throw std::bad_alloc();
  std::vector<int> out(n);
  int i = 0;
  draw_slices(n, bernoulli(grid_threshold(p), [&](bool one) { out[i++] = one; }));
  return out;
}

std::vector<double> bootstrap(const std::vector<double>& v) {
  int n = static_cast<int>(v.size());
  std::vector<double> out(n);
  int i = 0;
  draw_slices(n, resample(n, [&](int j) { out[i++] = v[j]; }));
  return out;
}

void append_pick_table(std::vector<std::uint16_t>& table, int n) {
  double size = static_cast<double>(n);
  for (int k = 0; k < 9999; ++k) table.push_back(static_cast<std::uint16_t>(resample_index(k, size)));
  table.push_back(no_pick);
}

// -------------------------------------------------------------- probes ---

long long generator_steps() { return steps_taken; }

bool draws_follow_r() { return hold.source == generator::r; }

std::uint32_t advance_generator(long long left) {
  std::uint32_t sum = 0;
  draw_session session;
  while (left > 0) {
    int chunk = static_cast<int>(std::min<long long>(left, 1 << 30));
    draw_slices(chunk, [&](int r) {
      sum += static_cast<std::uint32_t>(r);
      return true;
    });
    left -= chunk;
  }
  return sum;
}

std::vector<int> probe_interrupt_checks(int interval) {
  probing = interval > 0;
  set_check_interval(interval);
  std::vector<int> values;
  values.swap(probe_values);
  return values;
}

}  // namespace vantril
