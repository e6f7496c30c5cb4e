// Counts of sorted simulated values at or below a threshold: the
// distribution functions of the continuous least-favourable values, read
// many times per critical value (a bisection over the threshold), each in
// logarithmic time.
#include <algorithm>
#include <cmath>

#include "utils_boundary.h"

using namespace vantril;

// For every element of `tables` (a list of numeric vectors sorted
// increasingly, or NULL), the number of its values <= threshold, or <
// threshold with `strict`; -1 for NULL, NA for a threshold that is NA. The
// order is trusted: R sorts the tables once when they are made.
extern "C" SEXP vantril_sorted_counts(SEXP tables_, SEXP threshold_, SEXP strict_) {
  return entry([&] {
    if (TYPEOF(tables_) != VECSXP) fail("the tables must be a list");
    const double c = at(num_vector(threshold_), 0);
    const bool strict = at(int_vector(strict_), 0) == 1;
    const int count = static_cast<int>(Rf_xlength(tables_));
    Rcpp::IntegerVector out = new_integer(count);
    for (int i = 0; i < count; ++i) {
      SEXP table = VECTOR_ELT(tables_, i);
      if (table == R_NilValue) {
        out[i] = -1;
        continue;
      }
      if (TYPEOF(table) != REALSXP) fail("table %d is not a numeric vector", i + 1);
      if (std::isnan(c)) {
        out[i] = NA_INTEGER;
        continue;
      }
      const double *begin = REAL(table), *end = begin + Rf_xlength(table);
      const double* at_c = strict ? std::lower_bound(begin, end, c) : std::upper_bound(begin, end, c);
      out[i] = static_cast<int>(at_c - begin);
    }
    return SEXP(out);
  });
}
