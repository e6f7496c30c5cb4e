// Internal routines, not among the twelve entry points: the R layer uses them
// to seed the C library generator from R's own stream and to choose the
// generator of the draws, and the tests and the benchmark to follow the
// generator and to reach the helpers directly. They reach the draws only
// through probes.h.
#include "boundary.h"
#include "draws.h"
#include "lifecycle.h"
#include "numeric.h"
#include "probes.h"
#include "rules.h"
#include "sources.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantril {
namespace {
// A state that vantril_initstate() switched the process's generator to, and
// the state it replaced.
#ifdef VANTRIL_ADDITIVE
std::int32_t switched_state[64];
char* replaced_state = NULL;
#endif
}  // namespace

void undo_switched_state() {
#ifdef VANTRIL_ADDITIVE
  if (replaced_state != NULL) setstate(replaced_state);
  replaced_state = NULL;
#endif
}
}  // namespace vantril

using namespace vantril;

extern "C" SEXP vantril_srand(SEXP seed) {
  return entry([&] {
    double s = at(num_vector(seed), 0);
    if (!(s >= 0 && s <= 4294967295.0) || s != std::floor(s)) fail("seed must be a whole number in 0..4294967295");
    std::srand(static_cast<unsigned>(s));
    return R_NilValue;
  });
}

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

// The generator of the draws, a setting of the library for the calls that
// follow: vantril_generator("R") draws from R's generator, "C" from the C
// library's (the default); NA leaves it. Returns the setting before.
extern "C" SEXP vantril_generator(SEXP which) {
  return entry([&] {
    if (TYPEOF(which) != STRSXP || Rf_xlength(which) != 1) fail("the generator must be \"C\", \"R\" or NA");
    SEXP value = STRING_ELT(which, 0);
    bool r = r_generator_chosen();
    if (value != NA_STRING) {
      std::string name = CHAR(value);
      if (name != "C" && name != "R") fail("the generator must be \"C\", \"R\" or NA, not \"%s\"", name.c_str());
      choose_r_generator(name == "R");
    }
    return r_guard([&] { return Rf_mkString(r ? "R" : "C"); });
  });
}

// "available": the fast path of the C library's generator can run here
// (glibc, self-check passed); "used": the latest simulation ran on a fast
// path (that one, or the copy of R's Mersenne-Twister state).
extern "C" SEXP vantril_fast_status() {
  return entry([&] {
    bool available = fast_source_available(), used = fast_source_used();
    return r_guard([&] {
      SEXP out = PROTECT(Rf_allocVector(LGLSXP, 2));
      LOGICAL(out)[0] = available;
      LOGICAL(out)[1] = used;
      SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
      SET_STRING_ELT(names, 0, Rf_mkChar("available"));
      SET_STRING_ELT(names, 1, Rf_mkChar("used"));
      Rf_setAttrib(out, R_NamesSymbol, names);
      UNPROTECT(2);
      return out;
    });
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
#ifdef VANTRIL_ADDITIVE
    if (bytes == 0) {
      undo_switched_state();
      return R_NilValue;
    }
    if (bytes < 8 || bytes > static_cast<int>(sizeof switched_state)) fail("size must be 0 or 8..256 bytes");
    if (!(s >= 0 && s <= 4294967295.0)) fail("seed must be a whole number in 0..4294967295");
    char* before = initstate(static_cast<unsigned>(s), reinterpret_cast<char*>(switched_state), bytes);
    if (before == NULL) fail("initstate refused the state");
    if (replaced_state == NULL) replaced_state = before;
    return R_NilValue;
#else
    (void)s;
    (void)bytes;
    fail("initstate is not available here");
#endif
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
