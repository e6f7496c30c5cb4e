// The numeric helpers of the simulations, the index functions of the cell
// layouts and the folds that take a run's extremes.
#ifndef VANTRIL_CORE_NUMERIC_H
#define VANTRIL_CORE_NUMERIC_H

#include <vector>

namespace vantril {

// Sums run left to right on doubles (on ints for mean of ints); NaN carries
// on through mean and var and is skipped by minimalwert and maximalwert.
double mean(const std::vector<double>& v);
double mean(const std::vector<int>& v);
double var(const std::vector<double>& v);
double summe(const std::vector<int>& v);
double min(double x, double y);
double max(double x, double y);
double minimalwert(const std::vector<double>& v);
double maximalwert(const std::vector<double>& v);
double betrag(double x);
int gaussklammer(double x);

// Full layout (c2, c3): all cells, last factor fastest. Combination layout
// (c20, c30): the cells whose level indices are all non-zero, same order.
inline int c2(int i, int j, int b) { return j + i * (b + 1); }
inline int c20(int i, int j, int b) { return j + b * (i - 1) - 1; }
inline int c3(int i, int j, int k, int b, int c) { return k + (c + 1) * (j + (b + 1) * i); }
inline int c30(int i, int j, int k, int b, int c) { return k + c * (j + b * (i - 1) - 1) - 1; }

// Folds of a sequence as minimalwert and maximalwert make them.
double minimum_of(const double* v, int n);
double maximum_of(const double* v, int n);

}  // namespace vantril

#endif
