// Shared routines of all entry points: the call boundary, the numeric helpers,
// the grid draws, the run-count rule and the building blocks of the runs.
#include "vantril.h"

#include <R_ext/Rdynload.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace vantril {

// ======================================================== boundary ===

namespace {
SEXP unwind_token = NULL;

void throw_on_jump(void* token, Rboolean jump) {
  if (jump) throw r_longjmp{static_cast<SEXP>(token)};
}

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

SEXP guarded(SEXP (*call)(void*), void* data) {
  return R_UnwindProtect(call, data, throw_on_jump, unwind_token, unwind_token);
}

Rcpp::IntegerVector int_vector(SEXP x) { return wrap_as<Rcpp::IntegerVector>(x, INTSXP, false); }
Rcpp::NumericVector num_vector(SEXP x) { return wrap_as<Rcpp::NumericVector>(x, REALSXP, false); }
Rcpp::IntegerMatrix int_matrix(SEXP x) { return wrap_as<Rcpp::IntegerMatrix>(x, INTSXP, true); }
Rcpp::NumericMatrix num_matrix(SEXP x) { return wrap_as<Rcpp::NumericMatrix>(x, REALSXP, true); }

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
  const long long limit = 1LL << 31;
  return std::max(-limit, std::min(limit, x * y));
}
}  // namespace

long long combinations(const design& d, int factors) {
  long long n = product(d.a, d.b);
  return factors == 3 ? product(n, d.c) : n;
}

long long grid_cells(const design& d, int factors) {
  long long n = product(d.a + 1LL, d.b + 1LL);
  return factors == 3 ? product(n, d.c + 1LL) : n;
}

void require_grid(SEXP matrix, int rows, int cols, const char* what, const design& d) {
  int nrow = Rf_nrows(matrix), ncol = Rf_ncols(matrix);
  if (nrow >= rows && ncol >= cols) return;
  fail("%s has %d rows and %d columns; a = %d and b = %d need at least %d rows and %d columns", what, nrow,
       ncol, d.a, d.b, rows, cols);
}

int storage_size(long long n) {
  if (n < 0 || n > INT_MAX) throw std::bad_alloc();
  return static_cast<int>(n);
}

void require_levels(const design& d, int factors) {
  const char* names[] = {"a", "b", "c"};
  int levels[] = {d.a, d.b, d.c};
  for (int f = 0; f < factors; ++f)
    if (levels[f] < 0) fail("%s (element %d of the parameter vector) must not be negative, not %d", names[f], f + 2,
                            levels[f]);
}

void require_runs(int runs) {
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

SEXP result_list(const char* name1, SEXP value1, const char* name2, SEXP value2) {
  return r_guard([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, value1);
    SET_VECTOR_ELT(out, 1, value2);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar(name1));
    SET_STRING_ELT(names, 1, Rf_mkChar(name2));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
  });
}

namespace {
// A scalar result next to "nsim": both are made inside one guarded call so
// that the first is protected while the second is allocated.
template <class Make> SEXP scalar_result(Make make, int nsim) {
  return r_guard([&] {
    SEXP count = PROTECT(make());
    SEXP runs = PROTECT(Rf_ScalarInteger(nsim));
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, count);
    SET_VECTOR_ELT(out, 1, runs);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("count"));
    SET_STRING_ELT(names, 1, Rf_mkChar("nsim"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(4);
    return out;
  });
}
}  // namespace

SEXP count_result(SEXP count, int nsim) {
  return scalar_result([&] { return count; }, nsim);
}
SEXP count_result(double count, int nsim) {
  return scalar_result([&] { return Rf_ScalarReal(count); }, nsim);
}
SEXP count_result(int count, int nsim) {
  return scalar_result([&] { return Rf_ScalarInteger(count); }, nsim);
}

void seed_from_clock() { std::srand(static_cast<unsigned>(std::time(NULL))); }

// ================================================= numeric helpers ===

double mean(const std::vector<double>& v) {
  int n = static_cast<int>(v.size());
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += v[i];
  return sum / static_cast<double>(n);
}

double mean(const std::vector<int>& v) {
  int n = static_cast<int>(v.size());
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += v[i];
  return static_cast<double>(sum) / static_cast<double>(n);
}

namespace {
double squared_deviations(const double* v, int n, double m) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += (v[i] - m) * (v[i] - m);
  return sum;
}
}  // namespace

double var(const std::vector<double>& v) {
  int n = static_cast<int>(v.size());
  return squared_deviations(v.data(), n, mean(v)) / static_cast<double>(n - 1);
}

double summe(const std::vector<int>& v) {
  double sum = 0.0;
  for (int x : v) sum += static_cast<double>(x);
  return sum;
}

double min(double x, double y) { return x <= y ? x : y; }
double max(double x, double y) { return x >= y ? x : y; }

double minimum_of(const double* v, int n) {
  double r = 8000;
  for (int i = 0; i < n; ++i)
    if (v[i] < r) r = v[i];
  return r;
}

double maximum_of(const double* v, int n) {
  double r = -100000;
  for (int i = 0; i < n; ++i)
    if (v[i] > r) r = v[i];
  return r;
}

double minimalwert(const std::vector<double>& v) { return minimum_of(v.data(), static_cast<int>(v.size())); }
double maximalwert(const std::vector<double>& v) { return maximum_of(v.data(), static_cast<int>(v.size())); }

double betrag(double x) { return x >= 0 ? x : -x; }

int gaussklammer(double x) {
  if (x < 0 || std::isnan(x)) return -1;
  if (x >= 2147483647.0) fail("integer part of %g does not fit an integer", x);
  return static_cast<int>(x);
}

// =========================================================== draws ===

namespace {

// The probability grid: u = (k + 1) * 0.0001 for k = 0..9998, formed as the
// double product (one ulp above k/10000 for some k, never below).
inline double grid_value(int k) { return static_cast<double>(k + 1) * 0.0001; }
struct probability_grid {
  double u[9999];
  probability_grid() {
    for (int k = 0; k < 9999; ++k) u[k] = grid_value(k);
  }
};
const probability_grid grid;

// ------------------------------------------------------ generators ---
//
// Every draw takes one or more steps of the C library's generator, and that
// generator is the only source: seeding with srand() and every other user of
// rand() in the process see the sequence they would see without this
// library. The plain source calls rand() for each step.
//
// On glibc, rand() is random(): an additive feedback generator whose default
// state (TYPE_3) is 31 words and a rear index r. A step adds the rear word to
// the front word at f = r + 3 (mod 31), returns the new front word shifted
// right by one bit, and moves both indices on. rand() takes a lock on every
// call, and the lock costs more than the rest of a draw. So a simulation takes
// the process's state out through setstate(), steps the same recurrence in its
// own loop, and writes the state back before anything else can call rand():
// at the end of the simulation (also on an error or an interrupt) and around
// every interrupt check. setstate() records the rear index and the type in
// the word before the state, as 5 * r + type. Where the state has another
// type, the library is not glibc, or the self-check below fails, the plain
// source is used; the results are the same.

// A source makes n accepted draws with draws(n, step): step(r) is given the
// generator's values r in order and returns whether r made a draw (false: r
// was discarded, and another value follows). It returns the number of
// values used.
struct c_library_rand {
  template <class Step> long long draws(int n, Step& step) {
    long long used = 0;
    for (int i = 0; i < n; ++used) i += step(std::rand());
    return used;
  }
};

// Generator steps taken by the draws, for the benchmark and the tests.
long long steps_taken = 0;

#if defined(__GLIBC__) && RAND_MAX == 2147483647
#define VANTRIL_ADDITIVE 1

const int lag = 31, separation = 3, default_type = 3, state_types = 5;

// The copy of the state, one lap of 31 steps at a time: word i of a lap is the
// front word of the lap's step i, whose rear word is word i - 3 of the same
// lap or, for i < 3, word i + 28 of the lap before. The whole lap is computed
// ahead; `front` is the number of its words already used.
struct additive_state {
  std::uint32_t word[31];
  int front;
};

// Three interleaved chains: a, b and c carry the words of steps i, i + 1 and
// i + 2, each the rear word three steps later.
inline void next_lap(std::uint32_t* w) {
  std::uint32_t a = w[28], b = w[29], c = w[30];
  for (int i = 0; i < 30; i += 3) {
    w[i] = a += w[i];
    w[i + 1] = b += w[i + 1];
    w[i + 2] = c += w[i + 2];
  }
  w[30] = a + w[30];
}

// From the C library's layout (31 words and the rear index) to a lap: the
// steps from the front index to the end of the lap are computed ahead.
void load(additive_state& s, const std::int32_t* words, int rear) {
  for (int i = 0; i < lag; ++i) s.word[i] = static_cast<std::uint32_t>(words[i]);
  int front = (rear + separation) % lag;
  for (int i = front; i < lag; ++i) s.word[i] += s.word[(i + lag - separation) % lag];
  s.front = front;
}

// Back to the C library's layout: the steps computed ahead are undone, last
// first. Returns the rear index.
int store(const additive_state& s, std::int32_t* words) {
  std::uint32_t w[31];
  std::copy(s.word, s.word + lag, w);
  for (int i = lag - 1; i >= s.front; --i) w[i] -= w[(i + lag - separation) % lag];
  for (int i = 0; i < lag; ++i) words[i] = static_cast<std::int32_t>(w[i]);
  return (s.front + lag - separation) % lag;
}

// The fast source: steps a copy with the position kept in a register, and
// saves the position back into the copy when a slice of draws ends.
struct additive_cursor {
  std::uint32_t* w;
  int front;
  explicit additive_cursor(additive_state& s) : w(s.word), front(s.front) {}
  void save(additive_state& s) const { s.front = front; }
  int next() {
    if (front == lag) {
      next_lap(w);
      front = 0;
    }
    return static_cast<int>(w[front++] >> 1);
  }
  // The rest of the lap at a time; a discarded value makes one more round.
  template <class Step> long long draws(int n, Step& step) {
    long long used = 0;
    while (n > 0) {
      if (front == lag) {
        next_lap(w);
        front = 0;
      }
      int m = std::min(n, lag - front);
      const std::uint32_t* lap = w + front;
      int made = 0;
      for (int j = 0; j < m; ++j) made += step(static_cast<int>(lap[j] >> 1));
      front += m;
      used += m;
      n -= made;
    }
    return used;
  }
};

bool same_steps(additive_state& s, int n) {
  additive_cursor c(s);
  bool same = true;
  for (int i = 0; i < n; ++i) same &= c.next() == std::rand();
  c.save(s);
  return same;
}

bool same_steps(additive_state& x, additive_state& y, int n) {
  additive_cursor cx(x), cy(y);
  bool same = true;
  for (int i = 0; i < n; ++i) same &= cx.next() == cy.next();
  cx.save(x);
  cy.save(y);
  return same;
}

bool default_info(std::int32_t info) {
  return info >= 0 && info % state_types == default_type && info / state_types < lag;
}

// While a simulation holds the process's state, the C library works on this
// scratch state (a valid TYPE_3 state once the self-check has run).
std::int32_t scratch[32];

// Run once, on scratch states only: the copy reproduces rand(), rand()
// continues from a state handed to it, and a state handed out again is the
// one rand() reached. The process's own state is switched away and back, and
// its sequence is not touched.
bool self_check() {
  static std::int32_t other[32];
  char* theirs = initstate(20240611u, reinterpret_cast<char*>(scratch), sizeof scratch);
  if (theirs == NULL) return false;
  additive_state s, t;
  bool ok = default_info(scratch[0]);
  if (ok) {
    load(s, scratch + 1, scratch[0] / state_types);
    ok = same_steps(s, 1000);
  }
  if (ok) {
    additive_cursor c(s);
    for (int i = 0; i < 77; ++i) c.next();
    c.save(s);
    other[0] = state_types * store(s, other + 1) + default_type;
    ok = setstate(reinterpret_cast<char*>(other)) != NULL && same_steps(s, 1000);
  }
  if (ok) {
    ok = setstate(reinterpret_cast<char*>(scratch)) != NULL && default_info(other[0]);
    if (ok) {
      load(t, other + 1, other[0] / state_types);
      ok = same_steps(s, t, 1000);
    }
  }
  return setstate(theirs) != NULL && ok && default_info(scratch[0]);
}
#endif

struct holding {
  bool wanted = true;  // the fast source may be used (vantril_fast_path)
  int checked = 0;     // self-check: 0 not run yet, 1 passed, -1 failed
  bool held = false;   // a simulation holds the process's state now
  bool last = false;   // the latest simulation took the state
#ifdef VANTRIL_ADDITIVE
  char* theirs = NULL;  // the process's state, while held
  additive_state copy;
#endif
};
holding hold;

bool fast_available() {
#ifdef VANTRIL_ADDITIVE
  if (hold.checked == 0) hold.checked = self_check() ? 1 : -1;
  return hold.checked > 0;
#else
  return false;
#endif
}

void take_state() {
#ifdef VANTRIL_ADDITIVE
  if (hold.held || !hold.wanted || !fast_available()) return;
  char* theirs = setstate(reinterpret_cast<char*>(scratch));
  if (theirs == NULL) return;
  const std::int32_t* w = reinterpret_cast<const std::int32_t*>(theirs);
  if (!default_info(w[0])) {  // another type: the process keeps its state
    setstate(theirs);
    return;
  }
  load(hold.copy, w + 1, w[0] / state_types);
  hold.theirs = theirs;
  hold.held = true;
#endif
}

void hand_back() {
#ifdef VANTRIL_ADDITIVE
  if (!hold.held) return;
  std::int32_t* w = reinterpret_cast<std::int32_t*>(hold.theirs);
  w[0] = state_types * store(hold.copy, w + 1) + default_type;
  setstate(hold.theirs);
  hold.held = false;
#endif
}

// ------------------------------------------------------ grid draws ---

// A step r gives the grid index k = r mod 10000; k = 9999 (u = 1) is
// discarded and drawn again. With c = ceil(2^64 / 10000), the 64-bit product
// L = c * r satisfies r mod 10000 = floor(L * 10000 / 2^64) for every r below
// 2^32, so k < t holds exactly when L < ceil(t * 2^64 / 10000): a Bernoulli
// draw needs one multiplication and a comparison with a bound made once per
// sample. 2^64 = 1844674407370955 * 10000 + 1616.
const std::uint64_t grid_quotient = 1844674407370955ULL, grid_rest = 1616;

inline std::uint64_t scaled_remainder(int r) {
  return (grid_quotient + 1) * static_cast<std::uint32_t>(r);
}

// ceil(t * 2^64 / 10000), for t = 0..9999.
constexpr std::uint64_t index_bound(int t) {
  return static_cast<std::uint64_t>(t) * grid_quotient + (static_cast<std::uint64_t>(t) * grid_rest + 9999) / 10000;
}
const std::uint64_t discarded = index_bound(9999);

// The steps of a sample of Bernoulli draws: draw(outcome) for each draw.
template <class Draw> struct bernoulli_steps {
  std::uint64_t bound;
  Draw draw;
  bool operator()(int r) {
    std::uint64_t x = scaled_remainder(r);
    if (x >= discarded) {
      return false;
    }
    draw(x < bound);
    return true;
  }
};
template <class Draw> bernoulli_steps<Draw> bernoulli(int threshold, Draw draw) {
  return {index_bound(threshold), draw};
}

// The index that grid index k picks from n values: floor(u(k) * n).
inline int resample_index(int k, double n) { return static_cast<int>(grid_value(k) * n); }

// The steps of a resample: draw(j) for each draw of index j of the n values.
template <class Draw> struct resample_steps {
  double size;
  Draw draw;
  bool operator()(int r) {
    unsigned k = static_cast<unsigned>(r) % 10000u;
    if (k == 9999u) {
      return false;
    }
    draw(resample_index(static_cast<int>(k), size));
    return true;
  }
};
template <class Draw> resample_steps<Draw> resample(int n, Draw draw) {
  return {static_cast<double>(n), draw};
}

// The same steps with the indices looked up in a pick table.
template <class Draw> struct picked_steps {
  const std::uint16_t* pick;
  Draw draw;
  bool operator()(int r) {
    unsigned j = pick[static_cast<unsigned>(r) % 10000u];
    if (j == no_pick) {
      return false;
    }
    draw(static_cast<int>(j));
    return true;
  }
};
template <class Draw> picked_steps<Draw> picked(const std::uint16_t* pick, Draw draw) { return {pick, draw}; }

// Draws are made in slices, with an interrupt check between slices: about
// every four million draws, a few milliseconds of work. Within a slice the
// source is chosen once.
long long poll_interval = 1 << 22;
long long draws_left = poll_interval;

// Tests can make the checks frequent and have each one read rand(), as any
// other user of the generator might while R checks for an interrupt.
bool probing = false;
std::vector<int> probe_values;

void check_interrupt(void*) { R_CheckUserInterrupt(); }

// The check may run any R code: the state goes back to the C library first
// and is taken again afterwards.
void poll_interrupt() {
  draws_left = poll_interval;
  bool held = hold.held;
  hand_back();
  if (probing) probe_values.push_back(std::rand());
  if (R_ToplevelExec(check_interrupt, NULL) == FALSE) throw interrupted();
  if (held) take_state();
}

// Makes n accepted draws with the given steps (see c_library_rand::draws).
template <class Step> inline void draw_slices(int n, Step&& step) {
  for (int left = n; left > 0;) {
    int m = left > draws_left ? static_cast<int>(draws_left) : left;
    draws_left -= m;
#ifdef VANTRIL_ADDITIVE
    if (hold.held) {
      additive_cursor source(hold.copy);
      steps_taken += source.draws(m, step);
      source.save(hold.copy);
    } else
#endif
    {
      c_library_rand source;
      steps_taken += source.draws(m, step);
    }
    left -= m;
    if (draws_left <= 0) poll_interrupt();
  }
}

}  // namespace

draw_session::draw_session() {
  take_state();
  hold.last = hold.held;
}
draw_session::~draw_session() { hand_back(); }

void run_done() {
  if (--draws_left <= 0) poll_interrupt();
}

int grid_threshold(double p) {
  if (!(p >= grid.u[0])) return 0;
  return static_cast<int>(std::upper_bound(grid.u, grid.u + 9999, p) - grid.u);
}

int binomial_successes(int n, int threshold) {
  if (n < 0) fail("sample sizes must not be negative (found %d)", n);
  int ones = 0;
  draw_slices(n, bernoulli(threshold, [&](bool one) { ones += one; }));
  return ones;
}

void deviations::start(const double* values, int count, double m) {
  buf = values;
  n = count;
  done = 0;
  mean = m;
  sum = 0.0;
}

double deviations::variance() {
  for (; done < n; ++done) {
    double d = buf[done] - mean;
    sum += d * d;
  }
  return sum / static_cast<double>(n - 1);
}

double resample_sum(const double* v, int n, double* buf, const std::uint16_t* pick, deviations& side) {
  double sum = 0.0, squares = side.sum, mean = side.mean;
  const double* pending = side.buf;
  int i = 0, done = side.done, count = side.n;
  auto take = [&](int j) {
    double x = v[j];
    buf[i++] = x;
    sum += x;
    if (done < count) {
      double d = pending[done++] - mean;
      squares += d * d;
    }
  };
  if (pick != NULL)
    draw_slices(n, picked(pick, take));
  else
    draw_slices(n, resample(n, take));
  side.done = done;
  side.sum = squares;
  return sum;
}

std::vector<int> binomial_sample(int n, double p) {
  if (n < 0) throw std::bad_alloc();
  std::vector<int> out(n);
  int i = 0;
  draw_slices(n, bernoulli(grid_threshold(p), [&](bool one) { out[i++] = one; }));
  return out;
}

std::vector<double> bootstrap(const std::vector<double>& v) {
  int n = static_cast<int>(v.size());
  std::vector<double> out(n);
  int i = 0;
  draw_slices(n, resample(n, [&](int j) { out[i++] = v[j]; }));
  return out;
}

// ================================================== run-count rule ===

namespace {
// The run count at which the standard error of a proportion f reaches the
// precision, plus 100; it must fit an int.
int runs_for_precision(double f, double precision) {
  double q = (1 - f) * f / (precision * precision);
  if (q >= 2147483548.0)
    fail("precision %g asks for more runs than an integer can hold; use a larger precision", precision);
  return gaussklammer(q) + 100;
}
}  // namespace

int newnsim(const Rcpp::IntegerVector& count, int r, int R, double precision, int cells) {
  if (precision == 9 || r != 900) return R;
  double nearest = 8000;
  for (int i = 0; i < cells; ++i) nearest = std::min(nearest, betrag(at(count, i) - 450.0));
  int idx = 0;
  for (int i = 0; i < cells; ++i)
    if (betrag(at(count, i) - 450.0) == nearest) idx = i;
  int candidate = runs_for_precision(at(count, idx) / 900.0, precision);
  return candidate > R ? candidate : R;
}

int ave_newnsim(double count, int r, int R, double precision) {
  if (precision == 9 || r != 900) return R;
  int candidate = runs_for_precision(count / 900.0, precision);
  return candidate > R ? candidate : R;
}

// ===================================================== binary runs ===

namespace {
double proportion(int ones, int n) { return static_cast<double>(ones) / static_cast<double>(n); }

double binary_statistic(const binary_pair& pair) {
  int nx = pair.n_combination, nc = pair.n_component;
  double px = proportion(binomial_successes(nx, pair.threshold), nx);
  double pc = proportion(binomial_successes(nc, pair.threshold), nc);
  return (px - pc) / std::sqrt((1 - px) * px / static_cast<double>(nx) + (1 - pc) * pc / static_cast<double>(nc));
}

// Builds a plan combination by combination. A checked read that fails ends
// the plan there; the first run raises it after the pairs before it, which
// is where reading the vectors inside the run would have failed.
template <class Build> binary_plan plan_of(Build&& build) {
  binary_plan plan;
  try {
    build(plan.pairs);
  } catch (const error& e) {
    plan.failure.message = e.what();
  }
  return plan;
}

binary_pair pair_at(int n_combination, int n_component, double probability, int slot) {
  return {n_combination, n_component, grid_threshold(probability), slot};
}

// The three two-factor components of combination (i, j, k), full layout.
void components3(int i, int j, int k, int b, int c, int cell[3]) {
  cell[0] = c3(i, j, 0, b, c);
  cell[1] = c3(i, 0, k, b, c);
  cell[2] = c3(0, j, k, b, c);
}
}  // namespace

void run_binary(const binary_plan& plan, double* stats) {
  for (const binary_pair& pair : plan.pairs) stats[pair.slot] = binary_statistic(pair);
  plan.failure.raise();
}

const test_order by_probability = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
const test_order by_mean = {{0, 2, 1}, {1, 2, 0}, {2, 0, 1}};
const test_order by_mean_reversed = {{2, 1, 0}, {1, 2, 0}, {0, 1, 2}};

int holding_tests(const test_order& order, const double value[3], int chosen[3]) {
  int held = 0;
  for (const component_test& t : order)
    if (value[t.target] >= max(value[t.first], value[t.second])) chosen[held++] = t.target;
  return held;
}

binary_plan null_plan2(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const design& d) {
  return plan_of([&](std::vector<binary_pair>& pairs) {
    int b = d.b;
    for (int k = 1; k <= d.a; ++k)
      for (int l = 1; l <= b; ++l) {
        double t1 = 0.5 * (at(p, c2(k, l, b)) + at(p, c2(k, 0, b)));
        int nkl = at(n, c2(k, l, b)), nk0 = at(n, c2(k, 0, b));
        double t2 = 0.5 * (at(p, c2(k, l, b)) + at(p, c2(0, l, b)));
        int n0l = at(n, c2(0, l, b));
        int slot = static_cast<int>(pairs.size());
        pairs.push_back(pair_at(nkl, nk0, t1, slot));
        pairs.push_back(pair_at(nkl, n0l, t2, slot + 1));
      }
  });
}

binary_plan null_plan3(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const design& d) {
  return plan_of([&](std::vector<binary_pair>& pairs) {
    int b = d.b, c = d.c, cell[3];
    const component_test& qualifies = by_probability[0];
    for (int i = 1; i <= d.a; ++i)
      for (int j = 1; j <= b; ++j)
        for (int k = 1; k <= c; ++k) {
          components3(i, j, k, b, c, cell);
          double value[3] = {at(p, cell[0]), at(p, cell[1]), at(p, cell[2])};
          if (!(value[0] >= max(value[qualifies.first], value[qualifies.second]))) continue;
          int x = c3(i, j, k, b, c);
          for (int t = 0; t < 3; ++t) {
            double q = (at(p, x) + value[t]) / 2;
            int nx = at(n, x);
            pairs.push_back(pair_at(nx, at(n, cell[t]), q, static_cast<int>(pairs.size())));
          }
        }
  });
}

binary_plan best_plan2(const Rcpp::NumericMatrix& p, const Rcpp::IntegerMatrix& n, const design& d,
                       draw_at probability) {
  return plan_of([&](std::vector<binary_pair>& pairs) {
    for (int k = 1; k <= d.a; ++k)
      for (int l = 1; l <= d.b; ++l) {
        bool first = p(k, 0) >= p(0, l);
        double own = first ? p(k, 0) : p(0, l);
        double t = probability == draw_at::component ? own : 0.5 * (own + p(k, l));
        int n_component = first ? n(k, 0) : n(0, l);
        pairs.push_back(pair_at(n(k, l), n_component, t, (l - 1) + d.b * (k - 1)));
      }
  });
}

binary_plan best_plan3(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const design& d) {
  return plan_of([&](std::vector<binary_pair>& pairs) {
    int b = d.b, c = d.c, cell[3], chosen[3];
    for (int i = 1; i <= d.a; ++i)
      for (int j = 1; j <= b; ++j)
        for (int k = 1; k <= c; ++k) {
          components3(i, j, k, b, c, cell);
          double value[3] = {at(p, cell[0]), at(p, cell[1]), at(p, cell[2])};
          int held = holding_tests(by_probability, value, chosen);
          int x = c3(i, j, k, b, c);
          for (int h = 0; h < held; ++h) {
            double q = (at(p, x) + value[chosen[h]]) / 2;
            int nx = at(n, x);
            pairs.push_back(pair_at(nx, at(n, cell[chosen[h]]), q, c30(i, j, k, b, c)));
          }
        }
  });
}

// ================================================= continuous runs ===

namespace {
// Appends a cell of the given size; its start follows the cells before it,
// and every start and end must stay within an int.
void add_cell(cells& cl, long long size) {
  if (size < 0) fail("sample sizes must not be negative (found %lld)", size);
  long long start = cl.start.empty() ? 0 : static_cast<long long>(cl.start.back()) + cl.size.back();
  if (start + size > INT_MAX) fail("the sample sizes add up to more than an integer can hold");
  cl.start.push_back(static_cast<int>(start));
  cl.size.push_back(static_cast<int>(size));
}

template <class Size> cells cells_of(int count, Size&& size_of) {
  cells cl;
  cl.start.reserve(count);
  cl.size.reserve(count);
  for (int q = 0; q < count; ++q) add_cell(cl, size_of(q));
  return cl;
}


bool beyond(const cells& cl, int q, const Rcpp::NumericVector& data) {
  return static_cast<R_xlen_t>(cl.start[q]) + cl.size[q] > data.size();
}

double pairwise(const moments& x, int nx, const moments& y, int ny) {
  return (x.mean - y.mean) / std::sqrt(x.var / static_cast<double>(nx) + y.var / static_cast<double>(ny));
}
}  // namespace

cells cells_from_vector(const Rcpp::IntegerVector& n, int count, bool deferred_last) {
  int now = deferred_last ? count - 1 : count;
  cells cl = cells_of(std::max(now, 0), [&](int q) { return at(n, q); });
  if (now < count && count > 0) {
    if (count - 1 < n.size())
      add_cell(cl, n[count - 1]);
    else
      cl.failure.message = "index out of bounds";
  }
  cl.ready = static_cast<int>(cl.size.size());
  return cl;
}

cells cells_from_grid(const Rcpp::IntegerMatrix& n, const design& d) {
  int cols = d.b + 1;
  cells cl = cells_of(storage_size(grid_cells(d, 2)), [&](int q) { return n(q / cols, q % cols); });
  cl.ready = static_cast<int>(cl.size.size());
  return cl;
}

namespace {
// A double as R prints the values that are not finite numbers.
std::string r_number(double x) {
  if (ISNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}
}  // namespace

cells cells_from_grid(const Rcpp::NumericMatrix& n, const design& d) {
  int cols = d.b + 1;
  cells cl = cells_of(storage_size(grid_cells(d, 2)), [&](int q) -> long long {
    double x = n(q / cols, q % cols);
    if (!std::isfinite(x) || x != std::floor(x))
      fail("the sample-size matrix must hold whole numbers; cell (%d, %d) holds %s", q / cols, q % cols,
           r_number(x).c_str());
    if (x < 0) fail("sample sizes must not be negative (found %g)", x);
    if (x > INT_MAX) fail("the sample sizes add up to more than an integer can hold");
    return static_cast<long long>(x);
  });
  cl.ready = static_cast<int>(cl.size.size());
  return cl;
}

void check_data(cells& cl, const Rcpp::NumericVector& data, bool deferred) {
  for (int q = 0; q < cl.ready; ++q)
    if (beyond(cl, q, data)) {
      if (!deferred) out_of_bounds();
      cl.ready = q;
      cl.failure.message = "index out of bounds";
      return;
    }
}

void observe_means(cells& cl, const Rcpp::NumericVector& data) {
  cl.observed.assign(cl.ready, 0.0);
  for (int q = 0; q < cl.ready; ++q) {
    double sum = 0.0;
    for (int t = 0; t < cl.size[q]; ++t) sum += data[cl.start[q] + t];
    cl.observed[q] = sum / static_cast<double>(cl.size[q]);
  }
}

void append_pick_table(std::vector<std::uint16_t>& table, int n) {
  double size = static_cast<double>(n);
  for (int k = 0; k < 9999; ++k) table.push_back(static_cast<std::uint16_t>(resample_index(k, size)));
  table.push_back(no_pick);
}

namespace {
// Pick tables for the sizes of the ready cells, the first few distinct sizes
// up to 65535 values (more tables would crowd the cache); others compute.
pick_tables pick_tables_of(const cells& cl) {
  const int most_tables = 8;
  pick_tables t;
  std::vector<int> sizes;
  t.at.assign(cl.size.size(), -1);
  for (int q = 0; q < cl.ready; ++q) {
    int n = cl.size[q];
    if (n < 1 || n > 65535) continue;
    int found = static_cast<int>(std::find(sizes.begin(), sizes.end(), n) - sizes.begin());
    if (found == static_cast<int>(sizes.size())) {
      if (found == most_tables) continue;
      sizes.push_back(n);
      append_pick_table(t.table, n);
    }
    t.at[q] = found * 10000;
  }
  return t;
}

null_resampling null_resampling_of(const cells& cl, const Rcpp::NumericVector& data) {
  null_resampling s{&cl, data.begin(), {}, {}, {}, {}, pick_tables_of(cl)};
  int count = static_cast<int>(cl.size.size());
  s.m.assign(count, 0.0);
  s.v.assign(count, 0.0);
  s.buf.resize(2 * (cl.size.empty() ? 0 : *std::max_element(cl.size.begin(), cl.size.end())));
  return s;
}
}  // namespace

null_resampling null_resampling2(const cells& cl, const Rcpp::NumericVector& data, const design& d) {
  null_resampling s = null_resampling_of(cl, data);
  int b = d.b;
  for (int i = 0; i <= d.a; ++i)
    for (int j = 0; j <= b; ++j) {
      s.pairs.emplace_back(c2(i, j, b), c2(i, 0, b));
      s.pairs.emplace_back(c2(i, j, b), c2(0, j, b));
    }
  return s;
}

null_resampling null_resampling3(const cells& cl, const Rcpp::NumericVector& data, const design& d) {
  null_resampling s = null_resampling_of(cl, data);
  int b = d.b, c = d.c, cell[3];
  for (int i = 0; i <= d.a; ++i)
    for (int j = 0; j <= b; ++j)
      for (int k = 0; k <= c; ++k) {
        components3(i, j, k, b, c, cell);
        for (int t = 0; t < 3; ++t) s.pairs.emplace_back(c3(i, j, k, b, c), cell[t]);
      }
  return s;
}

// Each cell's variance is added while the next cell is drawn. A cell takes
// part in several comparisons, so its variance over its size is kept.
void run_null_resampling(null_resampling& s, double* stats) {
  const cells& cl = *s.cl;
  std::size_t half = s.buf.size() / 2;
  deviations side;
  for (int q = 0; q < cl.ready; ++q) {
    double* buf = s.buf.data() + (q % 2) * half;
    double sum = resample_sum(s.data + cl.start[q], cl.size[q], buf, s.picks.of(q), side);
    if (q > 0) s.v[q - 1] = side.variance() / static_cast<double>(cl.size[q - 1]);
    s.m[q] = sum / static_cast<double>(cl.size[q]);
    side.start(buf, cl.size[q], s.m[q]);
  }
  if (cl.ready > 0) s.v[cl.ready - 1] = side.variance() / static_cast<double>(cl.size[cl.ready - 1]);
  cl.failure.raise();
  int t = 0;
  for (const auto& pair : s.pairs) {
    int x = pair.first, y = pair.second;
    stats[t++] = (s.m[x] - s.m[y]) / std::sqrt(s.v[x] + s.v[y]);
  }
}

namespace {
centred_comparisons centred_of(const cells& cl, const Rcpp::NumericVector& data) {
  centred_comparisons s;
  s.cl = &cl;
  s.centred.resize(cl.total());
  for (int q = 0; q < cl.ready; ++q)
    for (int t = 0; t < cl.size[q]; ++t) s.centred[cl.start[q] + t] = data[cl.start[q] + t] - cl.observed[q];
  int largest = cl.size.empty() ? 0 : *std::max_element(cl.size.begin(), cl.size.end());
  s.buf_x.resize(largest);
  s.buf_c.resize(2 * largest);
  s.picks = pick_tables_of(cl);
  return s;
}
}  // namespace

centred_comparisons centred_comparisons2(const cells& cl, const Rcpp::NumericVector& data, const design& d) {
  centred_comparisons s = centred_of(cl, data);
  const std::vector<double>& mu = cl.observed;
  int b = d.b;
  for (int i = 1; i <= d.a; ++i)
    for (int j = 1; j <= b; ++j) {
      int row = c2(i, 0, b), column = c2(0, j, b);
      int component = mu[row] - mu[column] >= 0 ? row : column;
      s.combinations.push_back({c2(i, j, b), (i - 1) * b + (j - 1), 1, {component, 0, 0}});
    }
  return s;
}

centred_comparisons centred_comparisons3(const cells& cl, const Rcpp::NumericVector& data, const design& d,
                                         const test_order& order) {
  centred_comparisons s = centred_of(cl, data);
  const std::vector<double>& mu = cl.observed;
  int b = d.b, c = d.c, cell[3], chosen[3];
  for (int i = 1; i <= d.a; ++i)
    for (int j = 1; j <= b; ++j)
      for (int k = 1; k <= c; ++k) {
        components3(i, j, k, b, c, cell);
        double value[3] = {mu[cell[0]], mu[cell[1]], mu[cell[2]]};
        centred_comparisons::combination x{c3(i, j, k, b, c), c30(i, j, k, b, c), 0, {0, 0, 0}};
        x.components = holding_tests(order, value, chosen);
        for (int h = 0; h < x.components; ++h) x.component[h] = cell[chosen[h]];
        s.combinations.push_back(x);
      }
  return s;
}

namespace {
// The resamples of run_centred in their order, each one's variance added
// while the next one is drawn; a comparison's statistic is stored once its
// component's variance is complete.
struct centred_pipeline {
  double* stats;
  deviations side;
  enum { nothing, combination, component } adding = nothing;  // whose variance side adds
  moments mx{0.0, 0.0}, my{0.0, 0.0};
  int nx = 0, ny = 0, slot = 0;

  void settle() {
    if (adding == combination) mx.var = side.variance();
    if (adding == component) {
      my.var = side.variance();
      stats[slot] = pairwise(mx, nx, my, ny);
    }
    adding = nothing;
  }
  // A combination without components leaves a variance nobody reads, in
  // the buffer the next combination is drawn into.
  void drop() {
    side = deviations();
    adding = nothing;
  }
  void combination_drawn(const double* buf, int n, double sum) {
    settle();
    nx = n;
    mx.mean = sum / static_cast<double>(n);
    side.start(buf, n, mx.mean);
    adding = combination;
  }
  void component_drawn(const double* buf, int n, double sum, int at) {
    settle();
    ny = n;
    slot = at;
    my.mean = sum / static_cast<double>(n);
    side.start(buf, n, my.mean);
    adding = component;
  }
};
}  // namespace

void run_centred(centred_comparisons& s, double* stats) {
  const cells& cl = *s.cl;
  const double* centred = s.centred.data();
  std::size_t half = s.buf_c.size() / 2;
  centred_pipeline run{stats, {}};
  for (const auto& x : s.combinations) {
    if (run.adding == centred_pipeline::combination) run.drop();
    int nx = cl.size[x.cell];
    double sum = resample_sum(centred + cl.start[x.cell], nx, s.buf_x.data(), s.picks.of(x.cell), run.side);
    run.combination_drawn(s.buf_x.data(), nx, sum);
    for (int h = 0; h < x.components; ++h) {
      int y = x.component[h], ny = cl.size[y];
      double* buf = s.buf_c.data() + (h % 2) * half;
      run.component_drawn(buf, ny, resample_sum(centred + cl.start[y], ny, buf, s.picks.of(y), run.side), x.slot);
    }
  }
  run.settle();
}

// ================================================ run summaries ===

critical_values critical_matrix(const Rcpp::NumericMatrix& crit, const design& d) {
  critical_values cv;
  for (int k = 1; k <= d.a; ++k)
    for (int l = 1; l <= d.b; ++l) cv.value.push_back(crit(k - 1, l - 1));
  return cv;
}

critical_values critical_vector(const Rcpp::NumericVector& crit, int combinations) {
  critical_values cv;
  int available = static_cast<int>(std::min<R_xlen_t>(crit.size(), combinations));
  cv.value.assign(crit.begin(), crit.begin() + available);
  cv.short_vector = available < combinations;
  return cv;
}

void critical_values::count(double M, int* counts) const {
  int n = static_cast<int>(value.size());
  for (int i = 0; i < n; ++i)
    if (M >= value[i]) ++counts[i];
  if (short_vector) out_of_bounds();
}

double ave_statistic(const std::vector<double>& stats, int combinations) {
  return mean(stats) / std::sqrt(var(stats) / static_cast<double>(combinations));
}

}  // namespace vantril

extern "C" void R_init_vantril(DllInfo*) {
  vantril::unwind_token = R_MakeUnwindCont();
  R_PreserveObject(vantril::unwind_token);
}

namespace vantril {
namespace {
// A state that vantril_initstate() switched the process's generator to, and
// the state it replaced.
#ifdef VANTRIL_ADDITIVE
std::int32_t switched_state[64];
char* replaced_state = NULL;
#endif

void switch_back() {
#ifdef VANTRIL_ADDITIVE
  if (replaced_state != NULL) setstate(replaced_state);
  replaced_state = NULL;
#endif
}
}  // namespace
}  // namespace vantril

extern "C" void R_unload_vantril(DllInfo*) { vantril::switch_back(); }

// ============================================== internal routines ===
// Not among the twelve entry points: the R layer uses them to seed the C
// library generator from R's own stream, and the tests to follow the
// generator and to reach the helpers directly.

using namespace vantril;

extern "C" SEXP vantril_srand(SEXP seed) {
  return entry([&] {
    double s = at(num_vector(seed), 0);
    if (!(s >= 0 && s <= 4294967295.0) || s != std::floor(s)) fail("seed must be a whole number in 0..4294967295");
    std::srand(static_cast<unsigned>(s));
    return R_NilValue;
  });
}

extern "C" SEXP vantril_rand(SEXP n) {
  return entry([&] {
    int count = at(int_vector(n), 0);
    Rcpp::IntegerVector out = new_integer(storage_size(count));
    for (int i = 0; i < count; ++i) out[i] = std::rand();
    return SEXP(out);
  });
}

// The fast generator path. vantril_fast_path(TRUE / FALSE) allows it or forces
// the plain rand() path (NA leaves it), and returns the setting before.
extern "C" SEXP vantril_fast_path(SEXP on) {
  return entry([&] {
    int value = at(int_vector(on), 0);
    bool before = hold.wanted;
    if (value != NA_INTEGER) hold.wanted = value != 0;
    return r_guard([&] { return Rf_ScalarLogical(before); });
  });
}

// "available": the fast path can run here (glibc, self-check passed);
// "used": the latest simulation ran on it.
extern "C" SEXP vantril_fast_status() {
  return entry([&] {
    bool available = fast_available(), used = hold.last;
    return r_guard([&] {
      SEXP out = PROTECT(Rf_allocVector(LGLSXP, 2));
      LOGICAL(out)[0] = available;
      LOGICAL(out)[1] = used;
      SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
      SET_STRING_ELT(names, 0, Rf_mkChar("available"));
      SET_STRING_ELT(names, 1, Rf_mkChar("used"));
      Rf_setAttrib(out, R_NamesSymbol, names);
      UNPROTECT(2);
      return out;
    });
  });
}

// Generator steps taken by the draws since the library was loaded.
extern "C" SEXP vantril_steps() {
  return entry([&] {
    double steps = static_cast<double>(steps_taken);
    return r_guard([&] { return Rf_ScalarReal(steps); });
  });
}

// Advances the generator by n steps the way a simulation does, on the fast or
// the plain path as set; returns the sum of the values modulo 2^32. This is
// the bare cost of a step.
extern "C" SEXP vantril_advance(SEXP n) {
  return entry([&] {
    double count = at(num_vector(n), 0);
    if (!(count >= 0 && count <= 9007199254740992.0)) fail("n must be a number of steps");
    long long left = static_cast<long long>(count);
    std::uint32_t sum = 0;
    {
      draw_session session;
      while (left > 0) {
        int chunk = static_cast<int>(std::min<long long>(left, 1 << 30));
        draw_slices(chunk, [&](int r) {
          sum += static_cast<std::uint32_t>(r);
          return true;
        });
        left -= chunk;
      }
    }
    return r_guard([&] { return Rf_ScalarReal(sum); });
  });
}

// Switches the process's generator to a fresh state of `size` bytes seeded
// with `seed` (initstate), as another part of the process might; size 0
// switches back to the state it replaced.
extern "C" SEXP vantril_initstate(SEXP seed, SEXP size) {
  return entry([&] {
    double s = at(num_vector(seed), 0);
    int bytes = at(int_vector(size), 0);
#ifdef VANTRIL_ADDITIVE
    if (bytes == 0) {
      switch_back();
      return R_NilValue;
    }
    if (bytes < 8 || bytes > static_cast<int>(sizeof switched_state)) fail("size must be 0 or 8..256 bytes");
    if (!(s >= 0 && s <= 4294967295.0)) fail("seed must be a whole number in 0..4294967295");
    char* before = initstate(static_cast<unsigned>(s), reinterpret_cast<char*>(switched_state), bytes);
    if (before == NULL) fail("initstate refused the state");
    if (replaced_state == NULL) replaced_state = before;
    return R_NilValue;
#else
    (void)s;
    (void)bytes;
    fail("initstate is not available here");
#endif
  });
}

// Interrupt checks every `interval` draws, each reading one rand() value as
// another user of the generator would; 0 restores the usual interval. Returns
// the values read since the previous call.
extern "C" SEXP vantril_poll_probe(SEXP interval) {
  return entry([&] {
    int every = at(int_vector(interval), 0);
    if (every < 0) fail("interval must not be negative");
    probing = every > 0;
    poll_interval = every > 0 ? every : 1 << 22;
    draws_left = poll_interval;
    Rcpp::IntegerVector out = new_integer(static_cast<int>(probe_values.size()));
    std::copy(probe_values.begin(), probe_values.end(), out.begin());
    probe_values.clear();
    return SEXP(out);
  });
}

namespace {
SEXP arg(SEXP args, int i) {
  if (i >= Rf_xlength(args)) out_of_bounds();
  return VECTOR_ELT(args, i);
}
std::vector<double> doubles(SEXP args, int i) {
  Rcpp::NumericVector v = num_vector(arg(args, i));
  return std::vector<double>(v.begin(), v.end());
}
std::vector<int> ints(SEXP args, int i) {
  Rcpp::IntegerVector v = int_vector(arg(args, i));
  return std::vector<int>(v.begin(), v.end());
}
double real_at(SEXP args, int i) { return at(num_vector(arg(args, i)), 0); }
int int_at(SEXP args, int i) { return at(int_vector(arg(args, i)), 0); }

SEXP reals(const std::vector<double>& v) {
  return r_guard([&] {
    SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), REAL(out));
    return out;
  });
}
SEXP integers(const std::vector<int>& v) {
  return r_guard([&] {
    SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), INTEGER(out));
    return out;
  });
}
SEXP real(double x) { return reals({x}); }

// The draws of a helper, made the way a simulation makes them (on the fast
// path where it is allowed). The arguments are read before, so that no R
// call runs while the state is held.
template <class Draws> auto drawn(Draws&& draws) -> decltype(draws()) {
  draw_session session;
  return draws();
}
SEXP integer(int x) { return integers({x}); }

SEXP helper(const std::string& name, SEXP args) {
  auto i = [&](int k) { return int_at(args, k); };
  auto x = [&](int k) { return real_at(args, k); };
  if (name == "mean") return real(mean(doubles(args, 0)));
  if (name == "mean_int") return real(mean(ints(args, 0)));
  if (name == "var") return real(var(doubles(args, 0)));
  if (name == "summe") return real(summe(ints(args, 0)));
  if (name == "minimalwert") return real(minimalwert(doubles(args, 0)));
  if (name == "maximalwert") return real(maximalwert(doubles(args, 0)));
  if (name == "betrag") return real(betrag(x(0)));
  if (name == "min") return real(min(x(0), x(1)));
  if (name == "max") return real(max(x(0), x(1)));
  if (name == "gaussklammer") return integer(gaussklammer(x(0)));
  if (name == "grid_threshold") return integer(grid_threshold(x(0)));
  if (name == "c2") return integer(c2(i(0), i(1), i(2)));
  if (name == "c20") return integer(c20(i(0), i(1), i(2)));
  if (name == "c3") return integer(c3(i(0), i(1), i(2), i(3), i(4)));
  if (name == "c30") return integer(c30(i(0), i(1), i(2), i(3), i(4)));
  if (name == "newnsim") return integer(newnsim(int_vector(arg(args, 0)), i(1), i(2), x(3), i(4)));
  if (name == "ave_newnsim") return integer(ave_newnsim(x(0), i(1), i(2), x(3)));
  if (name == "binomial_sample") {
    int n = i(0);
    double p = x(1);
    return integers(drawn([&] { return binomial_sample(n, p); }));
  }
  if (name == "pick_table") {
    int n = i(0);
    if (n < 1 || n > 65535) fail("a pick table is made for 1..65535 values");
    std::vector<std::uint16_t> table;
    append_pick_table(table, n);
    return integers(std::vector<int>(table.begin(), table.end()));
  }
  if (name == "bootstrap") {
    std::vector<double> v = doubles(args, 0);
    return reals(drawn([&] { return bootstrap(v); }));
  }
  fail("unknown helper '%s'", name.c_str());
}
}  // namespace

extern "C" SEXP vantril_helper(SEXP name, SEXP args) {
  return entry([&] {
    if (TYPEOF(name) != STRSXP || Rf_xlength(name) != 1 || TYPEOF(args) != VECSXP)
      fail("a helper name and a list of its arguments are expected");
    return helper(CHAR(STRING_ELT(name, 0)), args);
  });
}
