// Internal routines that only the tests and the benchmark call: they read
// the C library's generator, force or report the fast paths, count and time
// generator steps, switch the process's generator state, probe the interrupt
// checks and reach the helpers directly. They reach the draws through
// the hook headers of the draws, the held state and the seeding, and for
// the helpers' draws through core_draws.h.
#include "core_draws.h"
#include "core_draws_hooks.h"
#include "core_numeric.h"
#include "core_run_loop.h"
#include "core_seeding.h"
#include "core_seeding_hooks.h"
#include "core_state_hooks.h"
#include "utils_boundary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vantril;

extern "C" SEXP vantril_rand(SEXP n) {
  return entry([&] {
    int count = at(int_vector(n), 0);
    Rcpp::IntegerVector out = new_integer(storage_size(count));
    for (int i = 0; i < count; ++i) out[i] = std::rand();
    return SEXP(out);
  });
}

// The fast generator paths. vantril_fast_path(TRUE / FALSE) allows them or
// forces the plain paths, rand() and R_unif_index() (NA leaves it), and
// returns the setting before.
extern "C" SEXP vantril_fast_path(SEXP on) {
  return entry([&] {
    int value = at(int_vector(on), 0);
    bool before = fast_source_allowed();
    if (value != NA_INTEGER) allow_fast_source(value != 0);
    return r_guard([&] { return Rf_ScalarLogical(before); });
  });
}

// "available": the fast path of the C library's generator can run here
// (glibc, self-check passed); "used": the latest simulation ran on a fast
// path (that one, or the copy of R's Mersenne-Twister state).
extern "C" SEXP vantril_fast_status() {
  return entry([&] {
    bool available = fast_source_available(), used = fast_source_used();
    return result_list({{"available", available}, {"used", used}});
  });
}

// Generator steps taken by the draws since the library was loaded.
extern "C" SEXP vantril_steps() {
  return entry([&] {
    double steps = static_cast<double>(generator_steps());
    return r_guard([&] { return Rf_ScalarReal(steps); });
  });
}

// Advances the generator by n steps the way a simulation does, on the fast or
// the plain path as set; returns the sum of the values modulo 2^32. This is
// the bare cost of a step.
extern "C" SEXP vantril_advance(SEXP n) {
  return entry([&] {
    double count = at(num_vector(n), 0);
    if (!(count >= 0 && count <= 9007199254740992.0)) fail("n must be a number of steps");
    std::uint32_t sum = advance_generator(static_cast<long long>(count));
    return r_guard([&] { return Rf_ScalarReal(sum); });
  });
}

// Switches the process's generator to a fresh state of `size` bytes seeded
// with `seed` (initstate), as another part of the process might; size 0
// switches back to the state it replaced.
extern "C" SEXP vantril_initstate(SEXP seed, SEXP size) {
  return entry([&] {
    double s = at(num_vector(seed), 0);
    int bytes = at(int_vector(size), 0);
    if (bytes == 0) {
      undo_switched_state();
      return R_NilValue;
    }
    switch_process_state(s, bytes);
    return R_NilValue;
  });
}

// Interrupt checks every `interval` draws, each reading one rand() value as
// another user of the generator would; 0 restores the usual interval. Returns
// the values read since the previous call.
extern "C" SEXP vantril_poll_probe(SEXP interval) {
  return entry([&] {
    int every = at(int_vector(interval), 0);
    if (every < 0) fail("interval must not be negative");
    std::vector<int> values = probe_interrupt_checks(every);
    Rcpp::IntegerVector out = new_integer(static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), out.begin());
    return SEXP(out);
  });
}

namespace {
SEXP arg(SEXP args, int i) {
  if (i >= Rf_xlength(args)) out_of_bounds();
  return VECTOR_ELT(args, i);
}
std::vector<double> doubles(SEXP args, int i) {
  Rcpp::NumericVector v = num_vector(arg(args, i));
  return std::vector<double>(v.begin(), v.end());
}
std::vector<int> ints(SEXP args, int i) {
  Rcpp::IntegerVector v = int_vector(arg(args, i));
  return std::vector<int>(v.begin(), v.end());
}
double real_at(SEXP args, int i) { return at(num_vector(arg(args, i)), 0); }
int int_at(SEXP args, int i) { return at(int_vector(arg(args, i)), 0); }

SEXP reals(const std::vector<double>& v) {
  return r_guard([&] {
    SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), REAL(out));
    return out;
  });
}
SEXP integers(const std::vector<int>& v) {
  return r_guard([&] {
    SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), INTEGER(out));
    return out;
  });
}
SEXP real(double x) { return reals({x}); }

// The draws of a helper, made the way a simulation makes them (on the fast
// path where it is allowed). The arguments are read before, so that no R
// call runs while the state is held.
template <class Draws> auto drawn(Draws&& draws) -> decltype(draws()) {
  draw_session session;
  return draws();
}
SEXP integer(int x) { return integers({x}); }

SEXP helper(const std::string& name, SEXP args) {
  auto i = [&](int k) { return int_at(args, k); };
  auto x = [&](int k) { return real_at(args, k); };
  if (name == "mean") return real(mean(doubles(args, 0)));
  if (name == "mean_int") return real(mean(ints(args, 0)));
  if (name == "var") return real(var(doubles(args, 0)));
  if (name == "summe") return real(summe(ints(args, 0)));
  if (name == "minimalwert") return real(minimalwert(doubles(args, 0)));
  if (name == "maximalwert") return real(maximalwert(doubles(args, 0)));
  if (name == "betrag") return real(betrag(x(0)));
  if (name == "min") return real(min(x(0), x(1)));
  if (name == "max") return real(max(x(0), x(1)));
  if (name == "gaussklammer") return integer(gaussklammer(x(0)));
  if (name == "grid_threshold") return integer(grid_threshold(x(0)));
  if (name == "c2") return integer(c2(i(0), i(1), i(2)));
  if (name == "c20") return integer(c20(i(0), i(1), i(2)));
  if (name == "c3") return integer(c3(i(0), i(1), i(2), i(3), i(4)));
  if (name == "c30") return integer(c30(i(0), i(1), i(2), i(3), i(4)));
  if (name == "newnsim") return integer(newnsim(int_vector(arg(args, 0)), i(1), i(2), x(3), i(4)));
  if (name == "ave_newnsim") return integer(ave_newnsim(x(0), i(1), i(2), x(3)));
  if (name == "binomial_sample") {
    int n = i(0);
    double p = x(1);
    return integers(drawn([&] { return binomial_sample(n, p); }));
  }
  if (name == "pick_table") {
    int n = i(0);
    if (n < 1 || n > 65535) fail("a pick table is made for 1..65535 values");
    std::vector<std::uint16_t> table;
    append_pick_table(table, n);
    return integers(std::vector<int>(table.begin(), table.end()));
  }
  if (name == "bootstrap") {
    std::vector<double> v = doubles(args, 0);
    return reals(drawn([&] { return bootstrap(v); }));
  }
  fail("unknown helper '%s'", name.c_str());
}
}  // namespace

extern "C" SEXP vantril_helper(SEXP name, SEXP args) {
  return entry([&] {
    if (TYPEOF(name) != STRSXP || Rf_xlength(name) != 1 || TYPEOF(args) != VECSXP)
      fail("a helper name and a list of its arguments are expected");
    return helper(CHAR(STRING_ELT(name, 0)), args);
  });
}
