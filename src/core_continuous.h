// Continuous outcomes: the cells of the data vector, and the resamplings of
// the null distributions and of the maximum and AVE tests.
#ifndef VANTRIL_CORE_CONTINUOUS_H
#define VANTRIL_CORE_CONTINUOUS_H

#include "core_components.h"
#include "core_draws.h"
#include "core_workload.h"

#include <Rcpp.h>
#include <utility>
#include <vector>

namespace vantril {

// Every cell's values in the data vector, in full-layout order, with their
// starts and sizes. Cells from `ready` on cannot be read; the first run
// fails on reaching them.
struct cells {
  std::vector<int> start, size;
  std::vector<double> observed;  // observed means of the ready cells
  int ready = 0;
  deferred failure;
  int total() const { return size.empty() ? 0 : start.back() + size.back(); }
};
// Sizes from a sample-size vector (checked reads); with `deferred_last` the
// last size is read in the first run, as the null distributions do.
cells cells_from_vector(const Rcpp::IntegerVector& n, int count, bool deferred_last);
cells cells_from_grid(const Rcpp::IntegerMatrix& n, const grid_parameters& g);
cells cells_from_grid(const Rcpp::NumericMatrix& n, const grid_parameters& g);
// A data vector too short for the cells fails at once, or is kept for the
// first run when `deferred` is set.
void check_data(cells& cl, const Rcpp::NumericVector& data, bool deferred);
void observe_means(cells& cl, const Rcpp::NumericVector& data);
// A data vector that must cover the cells at once: checked, then the cells'
// observed means taken.
inline void observe_checked(cells& cl, const Rcpp::NumericVector& data) {
  check_data(cl, data, false);
  observe_means(cl, data);
}

// Null distributions: every cell resampled as passed, then the statistics of
// each cell against its components, in full-layout order, into stats.
struct null_resampling {
  const cells* cl;
  const double* data;
  std::vector<std::pair<int, int>> pairs;
  std::vector<double> m, v, buf;  // v: variance over size; buf: two halves, for alternate cells
  pick_tables picks;
};
null_resampling null_resampling2(const cells& cl, const Rcpp::NumericVector& data, const grid_parameters& g);
null_resampling null_resampling3(const cells& cl, const Rcpp::NumericVector& data, const grid_parameters& g);
void run_null_resampling(null_resampling& s, double* stats);

// Maximum and AVE tests: each combination's centred resample against a
// centred resample of each chosen component.
struct centred_comparisons {
  struct combination {
    int cell, slot, components;
    int component[3];
  };
  const cells* cl;
  std::vector<combination> combinations;
  std::vector<double> centred, buf_x, buf_c;  // buf_c: two halves, for alternate components
  pick_tables picks;
};
centred_comparisons centred_comparisons2(const cells& cl, const Rcpp::NumericVector& data, const grid_parameters& g);
centred_comparisons centred_comparisons3(const cells& cl, const Rcpp::NumericVector& data, const grid_parameters& g,
                                         const test_order& order);
void run_centred(centred_comparisons& s, double* stats);
// The comparisons' runs draw when there are combinations and never fail.
inline workload workload_of(const centred_comparisons& s) { return {!s.combinations.empty(), false, 0}; }

}  // namespace vantril

#endif
