// The .Call boundary that both layers share: errors, guarded R calls,
// argument conversion, the interrupt counter and the result lists.
#ifndef VANTRIL_UTILS_BOUNDARY_H
#define VANTRIL_UTILS_BOUNDARY_H

#include <Rcpp.h>
#include <cstring>
#include <initializer_list>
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
// Makes the continuation token that guarded calls unwind through (at load).
void open_boundary();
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

// Asks R whether the user has interrupted, without letting R unwind through
// C++ frames: an interrupt is thrown as `interrupted`. The check may run any R
// code, so a caller holding state that R code could see hands it back first.
void check_user_interrupt();

// The library's one interrupt counter. Every loop counts its work in units
// of about one generator step (a few nanoseconds); after `interval` units
// (four million by default, a few milliseconds) the next check is due.
// count_work() says whether it is due now, and then restarts the count; the
// caller checks, handing back first what R code could see.
struct interrupt_counter {
  long long interval, left;
};
extern interrupt_counter interrupt_work;  // utils_boundary.cpp
inline bool count_work(long long units) {
  interrupt_work.left -= units;
  if (interrupt_work.left > 0) return false;
  interrupt_work.left = interrupt_work.interval;
  return true;
}
inline long long work_before_check() { return interrupt_work.left; }  // units left until the next check
void set_check_interval(long long units);  // 0 restores the default
inline void work_done(long long units) {
  if (count_work(units)) check_user_interrupt();
}

// Counts one step of a call's setup (a cell or a combination visited before
// the first run).
inline void setup_step() { work_done(4); }

// A working-storage size: negative or beyond an int fails as an allocation.
int storage_size(long long n);

// Zero-filled result vectors.
Rcpp::NumericVector new_numeric(int n);
Rcpp::IntegerVector new_integer(int n);

// One element of a result list: an R object made before (an Rcpp vector,
// which keeps it protected), or a scalar made inside the list's guarded call.
class result_value {
 public:
  result_value(SEXP value) : kind_(object), object_(value) {}
  result_value(const Rcpp::NumericVector& value) : kind_(object), object_(value) {}
  result_value(const Rcpp::IntegerVector& value) : kind_(object), object_(value) {}
  result_value(const Rcpp::NumericMatrix& value) : kind_(object), object_(value) {}
  result_value(double value) : kind_(real), real_(value) {}
  result_value(int value) : kind_(integer), integer_(value) {}
  result_value(bool value) : kind_(logical), integer_(value) {}
  SEXP make() const;  // inside a guarded call

 private:
  enum { object, real, integer, logical } kind_;
  SEXP object_ = R_NilValue;
  double real_ = 0.0;
  int integer_ = 0;
};
struct result_field {
  const char* name;
  result_value value;
};

// The named list that every routine returns, made in one guarded call.
SEXP result_list(std::initializer_list<result_field> fields);
// The result of the maximum and AVE tests: list(count, nsim).
inline SEXP count_result(result_value count, int nsim) { return result_list({{"count", count}, {"nsim", nsim}}); }

// The element `name` of a named list argument; `what` names the list in the
// error when it is not a list or lacks the element.
SEXP list_field(SEXP list, const char* name, const char* what);

}  // namespace vantril

#endif
