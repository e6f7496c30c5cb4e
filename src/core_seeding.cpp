// Seeding: the clock seed the simulations start with; the internal routines
// that the R layer calls in normal use, seeding the C library's generator
// from R's stream and choosing the generator of the draws; and the process's
// generator state that a test switched, which the unload hook puts back.
#include "core_seeding.h"

#include "core_draws.h"
#include "core_seeding_hooks.h"
#include "core_sources.h"  // VANTRIL_ADDITIVE: the C library keeps an additive state
#include "utils_boundary.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace vantril {
namespace {
// A state that switch_process_state() switched the process's generator to,
// and the state it replaced.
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

void seed_from_clock() {
  if (draws_follow_r()) return;  // the draws follow R's state instead
  std::srand(static_cast<unsigned>(std::time(NULL)));
}

void switch_process_state(double seed, int bytes) {
#ifdef VANTRIL_ADDITIVE
  if (bytes < 8 || bytes > static_cast<int>(sizeof switched_state)) fail("size must be 0 or 8..256 bytes");
  if (!(seed >= 0 && seed <= 4294967295.0)) fail("seed must be a whole number in 0..4294967295");
  char* before = initstate(static_cast<unsigned>(seed), reinterpret_cast<char*>(switched_state), bytes);
  if (before == NULL) fail("initstate refused the state");
  if (replaced_state == NULL) replaced_state = before;
#else
  (void)seed;
  (void)bytes;
  fail("initstate is not available here");
#endif
}
}  // namespace vantril

using namespace vantril;

// Seeds the C library's generator with srand(seed), a whole number in
// 0..2^32 - 1; the R layer seeds it from R's stream (core-seeding.R).
extern "C" SEXP vantril_srand(SEXP seed) {
  return entry([&] {
    double s = at(num_vector(seed), 0);
    if (!(s >= 0 && s <= 4294967295.0) || s != std::floor(s)) fail("seed must be a whole number in 0..4294967295");
    std::srand(static_cast<unsigned>(s));
    return R_NilValue;
  });
}

// The generator of the draws, a setting of the library for the calls that
// follow: vantril_generator("R") draws from R's generator, "C" from the C
// library's (the default); NA leaves it. Returns the setting before.
extern "C" SEXP vantril_generator(SEXP which) {
  return entry([&] {
    if (TYPEOF(which) != STRSXP || Rf_xlength(which) != 1) fail("the generator must be \"C\", \"R\" or NA");
    SEXP value = STRING_ELT(which, 0);
    bool r = draws_follow_r();
    if (value != NA_STRING) {
      std::string name = CHAR(value);
      if (name != "C" && name != "R") fail("the generator must be \"C\", \"R\" or NA, not \"%s\"", name.c_str());
      choose_r_generator(name == "R");
    }
    return r_guard([&] { return Rf_mkString(r ? "R" : "C"); });
  });
}

