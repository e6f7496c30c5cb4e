// The run loop of the maximum and AVE tests with its run-count rule, the
// critical values a run's statistic is counted against, and the AVE
// statistic.
#ifndef VANTRIL_CORE_RUN_LOOP_H
#define VANTRIL_CORE_RUN_LOOP_H

#include "core_draws.h"
#include "core_grid.h"
#include "utils_boundary.h"

#include <Rcpp.h>
#include <vector>

namespace vantril {

// The run-count rule: after run 900 the number of runs R may be raised so
// that the estimated rejection proportion reaches the precision (9 leaves R).
int newnsim(const Rcpp::IntegerVector& count, int r, int R, double precision, int cells);
int ave_newnsim(double count, int r, int R, double precision);

// The run loop of the maximum and AVE tests: runs r = 1, 2, ... are made
// while r <= R, and run(r, R) returns the number of runs in force after run
// r (the run-count rule). No run is made for R <= 0. Returns the final R.
// An idle run (one that draws nothing and counts nothing) leaves everything
// as it was, so of idle runs only run 900, where the rule acts, is made.
template <class Run> int counted_runs(int R, bool idle, Run&& run) {
  if (R < 1) return R;
  if (idle) return R >= 900 ? run(900, R) : R;
  draw_session session;
  for (int r = 1;; ++r) {
    R = run(r, R);
    run_done();
    if (r >= R) return R;
  }
}

// Critical values per combination, in combination layout.
struct critical_values {
  std::vector<double> value;
  bool short_vector = false;  // the vector ends before the last combination
  void count(double M, int* count) const;
};
critical_values critical_matrix(const Rcpp::NumericMatrix& crit, const grid_parameters& g);
critical_values critical_vector(const Rcpp::NumericVector& crit, int combinations);

// The AVE statistic S / sqrt(V / N) of one run's statistics.
double ave_statistic(const std::vector<double>& stats, int combinations);

}  // namespace vantril

#endif
