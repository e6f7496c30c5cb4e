// Binary outcomes: the plans of the six binary entry points and the run that
// carries a plan out.
#ifndef VANTRIL_CORE_BINARY_H
#define VANTRIL_CORE_BINARY_H

#include "core_components.h"
#include "core_workload.h"

#include <Rcpp.h>
#include <vector>

namespace vantril {

// A combination sample and a component sample, both drawn with one
// probability, give one pairwise statistic stored at `slot`.
struct binary_pair {
  int n_combination, n_component, threshold, slot;
};
struct binary_plan {
  std::vector<binary_pair> pairs;
  deferred failure;
};
void run_binary(const binary_plan& plan, double* stats);
workload workload_of(const binary_plan& plan);

// Null distributions: each combination against every component.
binary_plan null_plan2(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const grid_parameters& g);
binary_plan null_plan3(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const grid_parameters& g);
// Maximum and AVE tests: each combination against its best component(s),
// drawn at the pair's average probability or at the component's own.
enum class draw_at { average, component };
binary_plan best_plan2(const Rcpp::NumericMatrix& p, const Rcpp::IntegerMatrix& n, const grid_parameters& g,
                       draw_at probability);
binary_plan best_plan3(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const grid_parameters& g);

}  // namespace vantril

#endif
