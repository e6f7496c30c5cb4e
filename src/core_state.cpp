// Holding the generator state for a simulation: R's, or the C library's with
// the self-check that decides whether its copy may be used at all. Where the
// C library's state has another type, the library is not glibc, or the
// self-check fails, the plain source is used; the results are the same.
#include "core_state.h"

#include "core_state_hooks.h"
#include "utils_boundary.h"

#include <R_ext/Random.h>

namespace vantril {

holding hold;

#ifdef VANTRIL_ADDITIVE
namespace {

bool same_steps(additive_state& s, int n) {
  additive_cursor c(s);
  bool same = true;
  for (int i = 0; i < n; ++i) same &= c.next() == std::rand();
  c.save(s);
  return same;
}

bool same_steps(additive_state& x, additive_state& y, int n) {
  additive_cursor cx(x), cy(y);
  bool same = true;
  for (int i = 0; i < n; ++i) same &= cx.next() == cy.next();
  cx.save(x);
  cy.save(y);
  return same;
}

// While a simulation holds the process's state, the C library works on this
// scratch state (a valid TYPE_3 state once the self-check has run).
std::int32_t scratch[32];

// Run once, on scratch states only: the copy reproduces rand(), rand()
// continues from a state handed to it, and a state handed out again is the
// one rand() reached. The process's own state is switched away and back, and
// its sequence is not touched.
bool self_check() {
  static std::int32_t other[32];
  char* theirs = initstate(20240611u, reinterpret_cast<char*>(scratch), sizeof scratch);
  if (theirs == NULL) return false;
  additive_state s, t;
  bool ok = default_info(scratch[0]);
  if (ok) {
    load(s, scratch + 1, scratch[0] / state_types);
    ok = same_steps(s, 1000);
  }
  if (ok) {
    additive_cursor c(s);
    for (int i = 0; i < 77; ++i) c.next();
    c.save(s);
    other[0] = state_types * store(s, other + 1) + default_type;
    ok = setstate(reinterpret_cast<char*>(other)) != NULL && same_steps(s, 1000);
  }
  if (ok) {
    ok = setstate(reinterpret_cast<char*>(scratch)) != NULL && default_info(other[0]);
    if (ok) {
      load(t, other + 1, other[0] / state_types);
      ok = same_steps(s, t, 1000);
    }
  }
  return setstate(theirs) != NULL && ok && default_info(scratch[0]);
}

}  // namespace
#endif

bool fast_available() {
#ifdef VANTRIL_ADDITIVE
  if (hold.checked == 0) hold.checked = self_check() ? 1 : -1;
  return hold.checked > 0;
#else
  return false;
#endif
}

namespace {
void take_c_state() {
#ifdef VANTRIL_ADDITIVE
  if (hold.held || !hold.wanted || !fast_available()) return;
  char* theirs = setstate(reinterpret_cast<char*>(scratch));
  if (theirs == NULL) return;
  const std::int32_t* w = reinterpret_cast<const std::int32_t*>(theirs);
  if (!default_info(w[0])) {  // another type: the process keeps its state
    setstate(theirs);
    return;
  }
  load(hold.copy, w + 1, w[0] / state_types);
  hold.theirs = theirs;
  hold.held = true;
#endif
}

void hand_back_c_state() {
#ifdef VANTRIL_ADDITIVE
  if (!hold.held) return;
  std::int32_t* w = reinterpret_cast<std::int32_t*>(hold.theirs);
  w[0] = state_types * store(hold.copy, w + 1) + default_type;
  setstate(hold.theirs);
  hold.held = false;
#endif
}

// .Random.seed of R's default generator: the kinds word (generator + 100 *
// normal kind + 10000 * sample kind + ...), the next word's position, the
// 624 words.
const int twister_kind = 3, rejection = 1, seed_length = 626;

SEXP random_seed() { return Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol); }

// Reads .Random.seed into `s` when it holds a state of the default kinds
// that the copy can step; returns its kinds word, or -1.
int read_twister(twister_state& s) {
  SEXP seed = random_seed();
  if (TYPEOF(seed) != INTSXP || Rf_xlength(seed) != seed_length) return -1;
  const int* w = INTEGER(seed);
  if (w[0] < 0 || w[0] % 100 != twister_kind || w[0] % 100000 / 10000 != rejection) return -1;
  if (w[1] < 1 || w[1] > twister_words) return -1;
  for (int i = 0; i < twister_words; ++i) s.mt[i] = static_cast<std::uint32_t>(w[i + 2]);
  load(s, w[1]);
  return w[0];
}

// A fresh .Random.seed vector (never the old one, which may be shared with a
// copy the caller kept).
void write_twister(const twister_state& s, int kinds) {
  SEXP seed = PROTECT(Rf_allocVector(INTSXP, seed_length));
  int* w = INTEGER(seed);
  w[0] = kinds;
  w[1] = s.position();
  for (int i = 0; i < twister_words; ++i) w[i + 2] = static_cast<int>(s.mt[i]);
  Rf_defineVar(R_SeedsSymbol, seed, R_GlobalEnv);
  UNPROTECT(1);
}

// Run once, on the first copy: its indices are those of R_unif_index() from
// the same state, over several blocks. R's own state moves on meanwhile and
// is read back from .Random.seed afterwards.
bool twister_self_check(const twister_state& taken) {
  static twister_state s;
  s = taken;
  twister_cursor c(s);
  bool same = true;
  for (int i = 0; i < 3000; ++i) same &= c.next_index() == static_cast<unsigned>(R_unif_index(9999.0));
  return same;
}

// In R: GetRNGstate, then PutRNGstate so that .Random.seed shows the state
// as R holds it, then the copy where it can be used.
void take_r_copy() {
  GetRNGstate();
  if (!hold.wanted) return;
  PutRNGstate();
  int kinds = read_twister(hold.twister);
  if (kinds < 0) return;
  if (hold.r_checked == 0) {
    hold.r_checked = twister_self_check(hold.twister) ? 1 : -1;
    GetRNGstate();
  }
  if (hold.r_checked < 0) return;
  hold.r_kinds = kinds;
  hold.r_copy = true;
}

void take_r_state() {
  if (hold.r_held) return;
  hold.r_copy = false;
  r_guard([] {
    take_r_copy();
    return R_NilValue;
  });
  hold.r_held = true;
}

// Writing .Random.seed allocates and could fail (out of memory); at the top
// level that failure ends here instead of unwinding through C++ frames.
void put_r_state(void*) {
  if (hold.r_copy) {
    write_twister(hold.twister, hold.r_kinds);
    GetRNGstate();
  } else {
    PutRNGstate();
  }
}
void hand_back_r_state() {
  if (!hold.r_held) return;
  hold.r_held = false;
  R_ToplevelExec(put_r_state, NULL);
  hold.r_copy = false;
}
}  // namespace

void take_state() {
  if (hold.source == generator::r)
    take_r_state();
  else
    take_c_state();
}

void hand_back() {
  hand_back_r_state();
  hand_back_c_state();
}

held_states held_now() { return {hold.held, hold.r_held}; }

void take_again(held_states what) {
  if (what.c_copy) take_c_state();
  if (what.r_state) take_r_state();
}

bool fast_source_allowed() { return hold.wanted; }
void allow_fast_source(bool allowed) { hold.wanted = allowed; }
bool fast_source_available() { return fast_available(); }
bool fast_source_used() { return hold.last; }
void choose_r_generator(bool chosen) { hold.source = chosen ? generator::r : generator::c_library; }

}  // namespace vantril
