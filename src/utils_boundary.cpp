// The .Call boundary that both layers share: errors, guarded R calls,
// argument conversion, the interrupt counter and result lists.
#include "utils_boundary.h"


#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace vantril {

namespace {
// Shared by all guarded calls and NULL until open_boundary() sets it, so that must run before the
// first guarded call.
SEXP unwind_token = NULL;

// R runs this cleanup after a normal return too, with jump FALSE, so it throws only on a real
// jump. The token travels in the exception to entry(), which hands it to R_ContinueUnwind.
void throw_on_jump(void* token, Rboolean jump) {
  if (jump) throw r_longjmp{static_cast<SEXP>(token)};
}

// A matching type returns x itself, not a copy, so writing through a wrapper of it would change
// the caller's R object. Strings, lists and NULL are refused; a double going to INTSXP is
// truncated, 2.7 to 2.
SEXP coerce(SEXP x, SEXPTYPE type) {
  if (TYPEOF(x) == static_cast<int>(type)) return x;
  switch (TYPEOF(x)) {  // the types that coerce to a number
    case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case RAWSXP:
      return r_guard([&] { return Rf_coerceVector(x, type); });
    default:
      not_compatible(type);
  }
}

template <class Wrapper> Wrapper wrap_as(SEXP x, SEXPTYPE type, bool matrix) {
  SEXP y = coerce(x, type);
  if (matrix && !Rf_isMatrix(y)) throw error("not a matrix");
  Wrapper out;
  // Constructing the wrapper calls into R and may raise an error, hence the guard. The wrapper is
  // assigned to `out` because the guarded lambda can only return a SEXP.
  r_guard([&] {
    out = Wrapper(y);
    return R_NilValue;
  });
  return out;
}
}  // namespace

void fail(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  // Output beyond 1023 characters is cut, still null-terminated.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw error(message);
}

void out_of_bounds() { throw error("index out of bounds"); }

void not_compatible(int target) {
  throw error(target == INTSXP ? "not compatible with INTSXP" : "not compatible with REALSXP");
}

SEXP guarded(SEXP (*call)(void*), void* data) {
  // The token is passed twice: first as the argument of throw_on_jump, then as the continuation R
  // stores the jump in.
  return R_UnwindProtect(call, data, throw_on_jump, unwind_token, unwind_token);
}

Rcpp::IntegerVector int_vector(SEXP x) { return wrap_as<Rcpp::IntegerVector>(x, INTSXP, false); }
Rcpp::NumericVector num_vector(SEXP x) { return wrap_as<Rcpp::NumericVector>(x, REALSXP, false); }
Rcpp::IntegerMatrix int_matrix(SEXP x) { return wrap_as<Rcpp::IntegerMatrix>(x, INTSXP, true); }
Rcpp::NumericMatrix num_matrix(SEXP x) { return wrap_as<Rcpp::NumericMatrix>(x, REALSXP, true); }

namespace {
const long long default_interval = 1LL << 22;
void check_interrupt(void*) { R_CheckUserInterrupt(); }
}  // namespace

interrupt_counter interrupt_work = {default_interval, default_interval};

void check_user_interrupt() {
  // FALSE means the check was left by a jump, which R_ToplevelExec stops here.
  if (R_ToplevelExec(check_interrupt, NULL) == FALSE) throw interrupted();
}

void set_check_interval(long long units) {
  interrupt_work.interval = units > 0 ? units : default_interval;
  // Restarting the count makes the new interval apply at once.
  interrupt_work.left = interrupt_work.interval;
}

int storage_size(long long n) {
  // entry() catches this as a std::exception, so it becomes an ordinary R error.
  if (n < 0 || n > INT_MAX) throw std::bad_alloc();
  return static_cast<int>(n);
}

Rcpp::NumericVector new_numeric(int n) {
  Rcpp::NumericVector out;
  r_guard([&] {
    out = Rcpp::NumericVector(n);
    return R_NilValue;
  });
  return out;
}

Rcpp::IntegerVector new_integer(int n) {
  Rcpp::IntegerVector out;
  r_guard([&] {
    out = Rcpp::IntegerVector(n);
    return R_NilValue;
  });
  return out;
}

// A scalar comes back unprotected, so the caller must store it before allocating again.
SEXP result_value::make() const {
  switch (kind_) {
    case real: return Rf_ScalarReal(real_);
    case integer: return Rf_ScalarInteger(integer_);
    case logical: return Rf_ScalarLogical(integer_);
    default: return object_;
  }
}

SEXP result_list(std::initializer_list<result_field> fields) {
  const R_xlen_t size = static_cast<R_xlen_t>(fields.size());
  return r_guard([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, size));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, size));
    R_xlen_t i = 0;
    for (const result_field& f : fields) {
      // Storing the value in the protected list first keeps it alive through the allocation in
      // Rf_mkChar.
      SET_VECTOR_ELT(out, i, f.value.make());
      SET_STRING_ELT(names, i, Rf_mkChar(f.name));
      ++i;
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
  });
}

// With duplicate names the first match wins. An element that is present but NULL is returned as
// R_NilValue; only an absent one fails.
SEXP list_field(SEXP list, const char* name, const char* what) {
  if (TYPEOF(list) != VECSXP) fail("%s must be a list", what);
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) == STRSXP) {
    for (R_xlen_t i = 0; i < Rf_xlength(list) && i < Rf_xlength(names); ++i)
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  fail("%s has no element '%s'", what, name);
}

void open_boundary() {
  unwind_token = R_MakeUnwindCont();
  // The static pointer is invisible to R's garbage collector, which would otherwise free the
  // token.
  R_PreserveObject(unwind_token);
}

}  // namespace vantril
