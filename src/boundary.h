// The .Call boundary: errors, guarded R calls, argument conversion and the
// result lists that every entry point shares.
#ifndef VANTRIL_BOUNDARY_H
#define VANTRIL_BOUNDARY_H

#include <Rcpp.h>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vantril {

// ---------------------------------------------------------------- errors ---

// Every failure of a call is an exception whose message becomes the R error.
struct error : std::runtime_error {
  explicit error(const std::string& message) : std::runtime_error(message) {}
};
struct interrupted {};             // the user asked R to stop
struct r_longjmp { SEXP token; };  // an R error raised inside a guarded R call

[[noreturn]] void fail(const char* format, ...);
[[noreturn]] void out_of_bounds();
[[noreturn]] void not_compatible(int target);

// Runs an R API call that may raise an R error. The error is turned into an
// r_longjmp exception, so that C++ destructors run before R unwinds further.
SEXP guarded(SEXP (*call)(void*), void* data);
template <class F> SEXP r_guard(F&& f) {
  return guarded([](void* d) -> SEXP { return (*static_cast<F*>(d))(); }, &f);
}

// The frame of every entry point: body() runs with C++ objects; whatever it
// throws ends the call as an R error (or interrupt) only after all of them
// are destroyed, so no storage of the call remains.
template <class Body> SEXP entry(Body&& body) {
  enum { ok, failed, jumped, stopped } outcome = ok;
  char message[2048];
  SEXP result = R_NilValue, token = R_NilValue;
  try {
    result = body();
  } catch (const r_longjmp& jump) {
    outcome = jumped;
    token = jump.token;
  } catch (const interrupted&) {
    outcome = stopped;
  } catch (const std::exception& e) {
    outcome = failed;
    std::strncpy(message, e.what(), sizeof message - 1);
    message[sizeof message - 1] = '\0';
  } catch (...) {
    outcome = failed;
    std::strcpy(message, "unknown C++ exception");
  }
  if (outcome == jumped) R_ContinueUnwind(token);
  if (outcome == stopped) Rf_onintr();
  if (outcome == failed) Rf_error("%s", message);
  return result;
}

// ------------------------------------------------------- R arguments ---

Rcpp::IntegerVector int_vector(SEXP x);
Rcpp::NumericVector num_vector(SEXP x);
Rcpp::IntegerMatrix int_matrix(SEXP x);
Rcpp::NumericMatrix num_matrix(SEXP x);

// Checked access: "index out of bounds" unless 0 <= i < length.
template <class V> inline typename V::stored_type at(const V& v, R_xlen_t i) {
  if (i < 0 || i >= v.size()) out_of_bounds();
  return v[i];
}

// The parameter vector: runs, a, b (and c for three factors), read in order.
struct design {
  int runs, a, b, c;
};
design read_design(const Rcpp::IntegerVector& par, int factors);
long long combinations(const design& d, int factors);  // a·b (·c), exact
long long grid_cells(const design& d, int factors);    // (a+1)(b+1) (·(c+1)), exact

// Cell data in a grid matrix, read without checks once its size is known to
// cover the design; `what` names the argument in the error.
void require_grid(SEXP matrix, long long rows, long long cols, const char* what, const design& d);

// Asks R whether the user has interrupted, without letting R unwind through
// C++ frames: an interrupt is thrown as `interrupted`. The check may run any R
// code, so a caller holding state that R code could see hands it back first.
void check_user_interrupt();

// Counts one step of a call's setup (a cell or a combination visited before
// the first run); every million steps R is asked whether the user interrupted.
void setup_step();

// A working-storage size: negative or beyond an int fails as an allocation.
int storage_size(long long n);
void require_levels(const design& d, int factors);   // a, b (, c) >= 0
void require_runs(int runs);                          // runs >= 0

// Zero-filled result vectors and the two-element named result list.
Rcpp::NumericVector new_numeric(int n);
Rcpp::IntegerVector new_integer(int n);
SEXP result_list(const char* name1, SEXP value1, const char* name2, SEXP value2);
SEXP count_result(SEXP count, int nsim);       // maximum test
SEXP count_result(double count, int nsim);     // AVE test, binary outcomes
SEXP count_result(int count, int nsim);        // AVE test, continuous outcomes

// Seeds the C library generator from the calendar time in seconds, unless
// the draws come from R's generator.
void seed_from_clock();

}  // namespace vantril

#endif
