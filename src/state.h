// The process's generator state while a simulation holds it: taken out of
// the C library at the start of the draws and handed back before anything
// else can call rand().
#ifndef VANTRIL_STATE_H
#define VANTRIL_STATE_H

#include "sources.h"

namespace vantril {

struct holding {
  bool wanted = true;  // the fast source may be used (vantril_fast_path)
  int checked = 0;     // self-check: 0 not run yet, 1 passed, -1 failed
  bool held = false;   // a simulation holds the process's state now
  bool last = false;   // the latest simulation took the state
#ifdef VANTRIL_ADDITIVE
  char* theirs = NULL;  // the process's state, while held
  additive_state copy;  // stepped by the fast source while held
#endif
};
extern holding hold;

// Whether the fast source can run here: glibc, and the self-check passed
// (run once, on the first call).
bool fast_available();
// Takes the process's state into hold.copy, where the fast source is wanted
// and available and the state has the default type; otherwise the draws use
// rand() and nothing is taken.
void take_state();
// Writes a held state back into the C library's layout and gives it back to
// the C library.
void hand_back();

}  // namespace vantril

#endif
