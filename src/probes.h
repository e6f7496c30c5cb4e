// What the internal routines for the tests and the benchmark may reach of the
// draws: the choice of generator and source, the steps taken, and the interrupt checks.
#ifndef VANTRIL_PROBES_H
#define VANTRIL_PROBES_H

#include <cstdint>
#include <vector>

namespace vantril {

// Whether the fast sources may be used; allowing them or forcing the plain
// rand() and R_unif_index() sources.
bool fast_source_allowed();
void allow_fast_source(bool allowed);
// The fast source can run here; the latest simulation ran on it.
bool fast_source_available();
bool fast_source_used();

// Switches the process's C library generator to a fresh state of `bytes`
// bytes seeded with `seed`, as another part of the process might
// (undo_switched_state() in lifecycle.h switches back).
void switch_process_state(double seed, int bytes);

// Generator steps taken by the draws since the library was loaded.
long long generator_steps();
// Advances the generator by n steps the way a simulation does and returns
// the sum of the values modulo 2^32.
std::uint32_t advance_generator(long long n);

// Interrupt checks every `interval` draws, each reading one value of the
// generator the draws use (rand(), or R's as floor(unif_rand() * 2^31)) as
// another user of it would; 0 restores the usual interval.
// Returns the values read since the previous call.
std::vector<int> probe_interrupt_checks(int interval);

}  // namespace vantril

#endif
