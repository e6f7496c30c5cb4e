// The cells that the runs of the twelve simulations visit: whether a grid
// has combinations and grid matrices to read, the components of a
// three-factor combination and the test orders that choose among them.
#ifndef VANTRIL_CORE_COMPONENTS_H
#define VANTRIL_CORE_COMPONENTS_H

#include "core_grid.h"
#include "core_numeric.h"

namespace vantril {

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

// Whether the grid has a combination cell: every level count at least 1.
// Without one no combination is visited and nothing is drawn for it.
inline bool has_combinations(const grid_parameters& g, int factors) {
  return g.a >= 1 && g.b >= 1 && (factors == 2 || g.c >= 1);
}

// The two-factor grid matrices of the maximum and AVE tests are read only
// when a run visits a combination.
inline bool reads_grid(const grid_parameters& g) { return g.runs >= 1 && g.a >= 1 && g.b >= 1; }

}  // namespace vantril

#endif
