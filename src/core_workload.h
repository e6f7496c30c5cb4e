// What the runs of a plan amount to: whether they draw, a failure deferred
// to the first run, and how many statistics that run writes before it.
#ifndef VANTRIL_CORE_WORKLOAD_H
#define VANTRIL_CORE_WORKLOAD_H

#include "utils_boundary.h"

#include <string>

namespace vantril {

// The work of one run that can fail in the first run (a short vector, say):
// the steps before the failure are kept, and the failure is raised after them.
struct deferred {
  std::string message;
  bool pending() const { return !message.empty(); }
  void raise() const {
    if (pending()) throw error(message);
  }
};

// What the runs of a plan need: whether a run draws anything, whether the
// first run ends in a deferred failure, and then how many statistics it
// writes before the failure (the storage the failing run needs).
struct workload {
  bool draws, fails;
  int written;
};

}  // namespace vantril

#endif
