// The .Call boundary: errors, guarded R calls, argument conversion, the
// design read from the parameter vector, the interrupt counter, result lists
// and seeding.
#include "boundary.h"

#include "draws.h"
#include "lifecycle.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace vantril {

namespace {
// Turns R-level failures and bad arguments into C++ exceptions, so that the frame around an entry
// point can end the call after its objects are destroyed. R calls that may fail go through
// guarded(), which shares one continuation token across the library; open_boundary() creates that
// token and has to run before the first guarded call. Arguments pass from coercion to typed
// wrappers, then to the design and its size checks, and results leave as freshly allocated vectors
// or named lists.
SEXP unwind_token = NULL;

// R calls this on normal exit too, with jump false, and then nothing is thrown.
void throw_on_jump(void* token, Rboolean jump) {
  if (jump) throw r_longjmp{static_cast<SEXP>(token)};
}

// A value already of the wanted type comes back uncopied, so wrappers built on it share memory
// with the caller's R object and must not be written to.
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
  r_guard([&] {
    out = Wrapper(y);
    return R_NilValue;
  });
  return out;
}
}  // namespace

// Text beyond 1023 characters is cut off; the exception keeps its own copy, so the local buffer
// may go.
void fail(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw error(message);
}

void out_of_bounds() { throw error("index out of bounds"); }

void not_compatible(int target) {
  throw error(target == INTSXP ? "not compatible with INTSXP" : "not compatible with REALSXP");
}

// The token is passed twice: once as the argument of throw_on_jump, which puts it in the
// exception, and once as the continuation that R_ContinueUnwind later resumes.
SEXP guarded(SEXP (*call)(void*), void* data) {
  return R_UnwindProtect(call, data, throw_on_jump, unwind_token, unwind_token);
}

Rcpp::IntegerVector int_vector(SEXP x) { return wrap_as<Rcpp::IntegerVector>(x, INTSXP, false); }
Rcpp::NumericVector num_vector(SEXP x) { return wrap_as<Rcpp::NumericVector>(x, REALSXP, false); }
Rcpp::IntegerMatrix int_matrix(SEXP x) { return wrap_as<Rcpp::IntegerMatrix>(x, INTSXP, true); }
Rcpp::NumericMatrix num_matrix(SEXP x) { return wrap_as<Rcpp::NumericMatrix>(x, REALSXP, true); }

// With two factors c stays 0 and a fourth element is not looked at.
design read_design(const Rcpp::IntegerVector& par, int factors) {
  design d{0, 0, 0, 0};
  d.runs = at(par, 0);
  d.a = at(par, 1);
  d.b = at(par, 2);
  if (factors == 3) d.c = at(par, 3);
  return d;
}

namespace {
// A product of level counts, exact within the int range; beyond it only its
// sign and its being out of range matter, so it is held at +-2^31.
long long product(long long x, long long y) {
  // Both factors stay within 2^31 in size, so x * y is at most 2^62 and cannot overflow. For
  // example, 70000 * 70000 is held at 2147483648, which storage_size still rejects.
  const long long limit = 1LL << 31;
  return std::max(-limit, std::min(limit, x * y));
}
}  // namespace

long long combinations(const design& d, int factors) {
  long long n = product(d.a, d.b);
  return factors == 3 ? product(n, d.c) : n;
}

long long grid_cells(const design& d, int factors) {
  // Each factor has an extra level 0, so a = 2 and b = 3 give 3 * 4 = 12 cells. Adding 1LL widens
  // first, so a level count of INT_MAX does not overflow.
  long long n = product(d.a + 1LL, d.b + 1LL);
  return factors == 3 ? product(n, d.c + 1LL) : n;
}

void require_grid(SEXP matrix, long long rows, long long cols, const char* what, const design& d) {
  int nrow = Rf_nrows(matrix), ncol = Rf_ncols(matrix);
  if (nrow >= rows && ncol >= cols) return;
  fail("%s has %d rows and %d columns; a = %d and b = %d need at least %lld rows and %lld columns", what, nrow,
       ncol, d.a, d.b, rows, cols);
}

namespace {
const long long default_interval = 1LL << 22;
void check_interrupt(void*) { R_CheckUserInterrupt(); }
}  // namespace

interrupt_counter interrupt_work = {default_interval, default_interval};

void check_user_interrupt() {
  // R_ToplevelExec returns FALSE when the check jumped out instead of returning.
  if (R_ToplevelExec(check_interrupt, NULL) == FALSE) throw interrupted();
}

void set_check_interval(long long units) {
  interrupt_work.interval = units > 0 ? units : default_interval;
  interrupt_work.left = interrupt_work.interval;
}

int storage_size(long long n) {
  if (n < 0 || n > INT_MAX) throw std::bad_alloc();
  return static_cast<int>(n);
}

void require_levels(const design& d, int factors) {
  const char* names[] = {"a", "b", "c"};
  int levels[] = {d.a, d.b, d.c};
  // The parameter vector starts with the runs, so a is element 2. An NA level is the smallest int
  // and is rejected here as negative.
  for (int f = 0; f < factors; ++f)
    if (levels[f] < 0) fail("%s (element %d of the parameter vector) must not be negative, not %d", names[f], f + 2,
                            levels[f]);
}

void require_runs(int runs) {
  // NA has to be tested first, because as the smallest int it would otherwise be reported as a
  // negative number.
  if (runs == NA_INTEGER) fail("the number of runs (element 1 of the parameter vector) is NA");
  if (runs < 0) fail("the number of runs (element 1 of the parameter vector) must not be negative, not %d", runs);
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
      // make() may return a new unprotected object, so it is stored in the protected list before
      // the next allocation.
      SET_VECTOR_ELT(out, i, f.value.make());
      SET_STRING_ELT(names, i, Rf_mkChar(f.name));
      ++i;
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
  });
}

SEXP list_field(SEXP list, const char* name, const char* what) {
  if (TYPEOF(list) != VECSXP) fail("%s must be a list", what);
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) == STRSXP) {
    // The first match wins, and an element that holds NULL is returned like any other.
    for (R_xlen_t i = 0; i < Rf_xlength(list) && i < Rf_xlength(names); ++i)
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  fail("%s has no element '%s'", what, name);
}

void seed_from_clock() {
  if (draws_follow_r()) return;  // the draws follow R's state instead
  // Calls within the same second get the same seed.
  std::srand(static_cast<unsigned>(std::time(NULL)));
}


void open_boundary() {
  unwind_token = R_MakeUnwindCont();
  // Only a C++ variable refers to the token, so R's garbage collector would otherwise reclaim it.
  R_PreserveObject(unwind_token);
}

}  // namespace vantril
