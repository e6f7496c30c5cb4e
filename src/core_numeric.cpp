// The numeric helpers and folds. The start values of the folds (8000 and
// -100000) are part of the results: a run without statistics returns them.
#include "core_numeric.h"

#include "utils_boundary.h"

#include <cmath>

namespace vantril {

// An empty vector gives 0.0 / 0, which is NaN, not an error.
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
  // Converting before dividing keeps the fraction: {1, 2} gives 1.5.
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
  // The divisor n - 1 makes this the sample variance: {1, 3} gives 2 / 1 = 2, and a single value
  // gives 0 / 0, NaN.
  return squared_deviations(v.data(), n, mean(v)) / static_cast<double>(n - 1);
}

// Adding as doubles lets the total exceed the int range.
double summe(const std::vector<int>& v) {
  double sum = 0.0;
  for (int x : v) sum += static_cast<double>(x);
  return sum;
}

// A comparison with NaN is false, so y is returned: NaN in x is dropped, NaN in y is passed on.
double min(double x, double y) { return x <= y ? x : y; }
double max(double x, double y) { return x >= y ? x : y; }

double minimum_of(const double* v, int n) {
  // Only values below 8000 replace the start, so {9000, 9500} also returns 8000.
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
  // Every negative input gives -1, so -7.2 does too; from 0 up, the cast's truncation is the
  // floor.
  if (x < 0 || std::isnan(x)) return -1;
  // Must precede the cast, which is undefined for values outside int; infinity also stops here.
  if (x >= 2147483647.0) fail("integer part of %g does not fit an integer", x);
  return static_cast<int>(x);
}

}  // namespace vantril
