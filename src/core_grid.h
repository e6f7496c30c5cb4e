// The grid parameters of the twelve simulations: the runs and the level
// counts read from the parameter vector, the sizes they imply and the checks
// of the arguments against them.
#ifndef VANTRIL_CORE_GRID_H
#define VANTRIL_CORE_GRID_H

#include "utils_boundary.h"

namespace vantril {

// The parameter vector: runs, a, b (and c for three factors), read in order.
struct grid_parameters {
  int runs, a, b, c;
};
grid_parameters read_grid_parameters(const Rcpp::IntegerVector& par, int factors);
long long combinations(const grid_parameters& g, int factors);  // a·b (·c), exact
long long grid_cells(const grid_parameters& g, int factors);    // (a+1)(b+1) (·(c+1)), exact

// Cell data in a grid matrix, read without checks once its size is known to
// cover the grid; `what` names the argument in the error.
void require_grid(SEXP matrix, long long rows, long long cols, const char* what, const grid_parameters& g);

void require_levels(const grid_parameters& g, int factors);  // a, b (, c) >= 0
void require_runs(int runs);                                  // runs >= 0

}  // namespace vantril

#endif
