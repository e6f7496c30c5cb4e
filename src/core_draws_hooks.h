// What the test and benchmark routines (core_probes.cpp) may reach of the
// draws beyond core_draws.h: the generator steps taken, advancing the
// generator as a simulation does, and probing the interrupt checks.
#ifndef VANTRIL_CORE_DRAWS_HOOKS_H
#define VANTRIL_CORE_DRAWS_HOOKS_H

#include <cstdint>
#include <vector>

namespace vantril {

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
