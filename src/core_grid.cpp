// The grid parameters of the twelve simulations: reading them from the
// parameter vector, the sizes they imply and the checks against them.
#include "core_grid.h"

#include <algorithm>

namespace vantril {

grid_parameters read_grid_parameters(const Rcpp::IntegerVector& par, int factors) {
  grid_parameters g{0, 0, 0, 0};
  g.runs = at(par, 0);
  g.a = at(par, 1);
  g.b = at(par, 2);
  if (factors == 3) g.c = at(par, 3);
  return g;
}

namespace {
// A product of level counts, exact within the int range; beyond it only its
// sign and its being out of range matter, so it is held at +-2^31.
long long product(long long x, long long y) {
  const long long limit = 1LL << 31;
  return std::max(-limit, std::min(limit, x * y));
}
}  // namespace

long long combinations(const grid_parameters& g, int factors) {
  long long n = product(g.a, g.b);
  return factors == 3 ? product(n, g.c) : n;
}

long long grid_cells(const grid_parameters& g, int factors) {
  long long n = product(g.a + 1LL, g.b + 1LL);
  return factors == 3 ? product(n, g.c + 1LL) : n;
}

void require_grid(SEXP matrix, long long rows, long long cols, const char* what, const grid_parameters& g) {
  int nrow = Rf_nrows(matrix), ncol = Rf_ncols(matrix);
  if (nrow >= rows && ncol >= cols) return;
  fail("%s has %d rows and %d columns; a = %d and b = %d need at least %lld rows and %lld columns", what, nrow,
       ncol, g.a, g.b, rows, cols);
}

void require_levels(const grid_parameters& g, int factors) {
  const char* names[] = {"a", "b", "c"};
  int levels[] = {g.a, g.b, g.c};
  for (int f = 0; f < factors; ++f)
    if (levels[f] < 0) fail("%s (element %d of the parameter vector) must not be negative, not %d", names[f], f + 2,
                            levels[f]);
}

void require_runs(int runs) {
  if (runs == NA_INTEGER) fail("the number of runs (element 1 of the parameter vector) is NA");
  if (runs < 0) fail("the number of runs (element 1 of the parameter vector) must not be negative, not %d", runs);
}

}  // namespace vantril
