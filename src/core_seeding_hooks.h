// What the test routines (core_probes.cpp) may reach of the seeding: switching
// the process's C library generator to another state, as another part of the
// process might.
#ifndef VANTRIL_CORE_SEEDING_HOOKS_H
#define VANTRIL_CORE_SEEDING_HOOKS_H

namespace vantril {

// Switches the process's C library generator to a fresh state of `bytes`
// bytes seeded with `seed` (undo_switched_state() in core_seeding.h
// switches back).
void switch_process_state(double seed, int bytes);

}  // namespace vantril

#endif
