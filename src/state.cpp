// Holding the generator state for a simulation: R's, or the C library's with
// the self-check that decides whether its copy may be used at all. Where the
// C library's state has another type, the library is not glibc, or the
// self-check fails, the plain source is used; the results are the same.
#include "state.h"

#include "boundary.h"
#include "probes.h"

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

void take_r_state() {
  if (hold.r_held) return;
  r_guard([] {
    GetRNGstate();
    return R_NilValue;
  });
  hold.r_held = true;
}

// PutRNGstate allocates .Random.seed and could fail (out of memory); at the
// top level that failure ends here instead of unwinding through C++ frames.
void put_r_state(void*) { PutRNGstate(); }
void hand_back_r_state() {
  if (!hold.r_held) return;
  hold.r_held = false;
  R_ToplevelExec(put_r_state, NULL);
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
bool r_generator_chosen() { return hold.source == generator::r; }
void choose_r_generator(bool chosen) { hold.source = chosen ? generator::r : generator::c_library; }

}  // namespace vantril
