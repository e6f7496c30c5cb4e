// What the test and benchmark routines (core_probes.cpp) may reach of the
// held generator state: the choice of the fast sources and whether they ran.
#ifndef VANTRIL_CORE_STATE_HOOKS_H
#define VANTRIL_CORE_STATE_HOOKS_H

namespace vantril {

// Whether the fast sources may be used; allowing them or forcing the plain
// rand() and R_unif_index() sources.
bool fast_source_allowed();
void allow_fast_source(bool allowed);
// The fast source can run here; the latest simulation ran on it.
bool fast_source_available();
bool fast_source_used();

}  // namespace vantril

#endif
