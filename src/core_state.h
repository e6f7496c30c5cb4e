// The generator state while a simulation holds it: the C library's, taken
// out at the start of the draws and handed back before anything else can call
// rand(), or R's, taken with GetRNGstate and handed back with PutRNGstate.
#ifndef VANTRIL_CORE_STATE_H
#define VANTRIL_CORE_STATE_H

#include "core_sources.h"

namespace vantril {

// Where the draws come from (vantril_generator): the C library's generator,
// or R's with each step an index uniform on 0..9998.
enum class generator { c_library, r };

struct holding {
  generator source = generator::c_library;
  bool r_held = false;  // a simulation holds R's generator state now
  bool r_copy = false;  // ... as a copy of the Mersenne-Twister state
  int r_checked = 0;    // self-check of that copy, as `checked`
  int r_kinds = 0;      // the kinds word of .Random.seed, while copied
  twister_state twister;
  bool wanted = true;   // the fast sources may be used (vantril_fast_path)
  int checked = 0;      // self-check: 0 not run yet, 1 passed, -1 failed
  bool held = false;    // a simulation holds the C library's state now
  bool last = false;    // the latest simulation ran on a fast source
#ifdef VANTRIL_ADDITIVE
  char* theirs = NULL;  // the process's state, while held
  additive_state copy;  // stepped by the fast source while held
#endif
};
extern holding hold;

// Whether the fast source can run here: glibc, and the self-check passed
// (run once, on the first call).
bool fast_available();
// Takes the state of the chosen generator for a simulation's draws. R's
// generator: GetRNGstate (an R error in it becomes an r_longjmp exception),
// and a copy of the state for the fast source where it is wanted and the
// kinds are R's defaults (Mersenne-Twister, "Rejection" sampling).
// The C library's: its state goes into hold.copy where the fast source is
// wanted and available and the state has the default type; otherwise the
// draws use rand() and nothing is taken.
void take_state();
// Hands back whatever is held: a copy of R's state written to .Random.seed
// and taken into R with GetRNGstate, or else PutRNGstate; and a held copy
// written back into the C library's layout. Raises no R error and throws
// nothing, so it may run while the stack unwinds.
void hand_back();

// What a simulation holds, so that an interrupt check can hand it back and
// take the same again afterwards.
struct held_states {
  bool c_copy, r_state;
};
held_states held_now();
void take_again(held_states what);

}  // namespace vantril

#endif
