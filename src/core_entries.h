// The entry points of the twelve simulations: one per family (null
// distribution, maximum test, AVE test), made for an outcome and a number of
// factors; vantril_routines.h registers them under their .Call names.
#ifndef VANTRIL_CORE_ENTRIES_H
#define VANTRIL_CORE_ENTRIES_H

#include <Rcpp.h>

namespace vantril {

enum class outcome { binary, continuous };

// The first argument: binary, the probabilities; continuous, the values.
template <outcome kind, int factors> SEXP null_entry(SEXP first, SEXP sizes, SEXP parameters);
// Binary: (sizes, probabilities, ...); continuous: (values, sizes, ...).
template <outcome kind, int factors>
SEXP maximum_entry(SEXP first, SEXP second, SEXP critical, SEXP parameters, SEXP precision);
template <outcome kind, int factors> SEXP ave_entry(SEXP first, SEXP second, SEXP parameters, SEXP settings);

}  // namespace vantril

#endif
