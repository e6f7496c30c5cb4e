// The seeding of the draws that the simulations start with, and putting back
// the process's generator state that a test switched.
#ifndef VANTRIL_CORE_SEEDING_H
#define VANTRIL_CORE_SEEDING_H

namespace vantril {

// Seeds the C library generator from the calendar time in seconds, unless
// the draws come from R's generator.
void seed_from_clock();

// Gives the process back a generator state that vantril_initstate() replaced
// (at unload, and before a test switches it again).
void undo_switched_state();

}  // namespace vantril

#endif
