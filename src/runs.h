// What the plans of the runs share: a failure kept for the first run, the
// components of a combination and the tests that choose among them.
#ifndef VANTRIL_RUNS_H
#define VANTRIL_RUNS_H

#include "boundary.h"
#include "numeric.h"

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

// The three two-factor components of combination (i, j, k), full layout.
inline void components3(int i, int j, int k, int b, int c, int cell[3]) {
  cell[0] = c3(i, j, 0, b, c);
  cell[1] = c3(i, 0, k, b, c);
  cell[2] = c3(0, j, k, b, c);
}

// Visits the three two-factor components of a three-factor combination in a
// fixed test order; test t holds when value[target] >= max(value[first],
// value[second]), indices 0, 1, 2 standing for (i,j,0), (i,0,k), (0,j,k).
struct component_test {
  int target, first, second;
};
using test_order = component_test[3];
extern const test_order by_probability;    // binary maximum and AVE tests
extern const test_order by_mean;           // continuous maximum test
extern const test_order by_mean_reversed;  // continuous AVE test
int holding_tests(const test_order& order, const double value[3], int chosen[3]);

// Whether the design has a combination cell: every level count at least 1.
// Without one no combination is visited and nothing is drawn for it.
inline bool has_combinations(const design& d, int factors) {
  return d.a >= 1 && d.b >= 1 && (factors == 2 || d.c >= 1);
}

// What the runs of a plan need: whether a run draws anything, whether the
// first run ends in a deferred failure, and then how many statistics it
// writes before the failure (the storage the failing run needs).
struct workload {
  bool draws, fails;
  int written;
};

// The two-factor grid matrices of the maximum and AVE tests are read only
// when a run visits a combination.
inline bool reads_grid(const design& d) { return d.runs >= 1 && d.a >= 1 && d.b >= 1; }

}  // namespace vantril

#endif
