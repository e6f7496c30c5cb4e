// Binary outcomes: plans built from the probabilities and sample sizes, and
// the run that draws each pair's two Bernoulli samples.
#include "core_binary.h"

#include "core_draws.h"

#include <algorithm>
#include <cmath>

namespace vantril {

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
// is where reading the vectors inside the run would have failed. A grid
// without combinations has an empty plan, whatever its level counts.
template <class Build> binary_plan plan_of(const grid_parameters& g, int factors, Build&& build) {
  binary_plan plan;
  if (!has_combinations(g, factors)) return plan;
  try {
    build(plan.pairs);
  } catch (const error& e) {
    plan.failure.message = e.what();
  }
  return plan;
}

// Full-layout positions in 64 bits: a grid can hold more cells
// than an int counts even where its combinations fit, and a read beyond the
// vector then fails as any other.
long long full2(long long i, long long j, long long b) { return j + i * (b + 1); }
long long full3(long long i, long long j, long long k, long long b, long long c) {
  return k + (c + 1) * (j + (b + 1) * i);
}
void components(long long i, long long j, long long k, long long b, long long c, long long cell[3]) {
  cell[0] = full3(i, j, 0, b, c);
  cell[1] = full3(i, 0, k, b, c);
  cell[2] = full3(0, j, k, b, c);
}

binary_pair pair_at(int n_combination, int n_component, double probability, int slot) {
  return {n_combination, n_component, grid_threshold(probability), slot};
}

}  // namespace

workload workload_of(const binary_plan& plan) {
  int written = 0;
  for (const binary_pair& pair : plan.pairs) written = std::max(written, pair.slot + 1);
  return {!plan.pairs.empty(), plan.failure.pending(), written};
}

void run_binary(const binary_plan& plan, double* stats) {
  for (const binary_pair& pair : plan.pairs) stats[pair.slot] = binary_statistic(pair);
  plan.failure.raise();
}

binary_plan null_plan2(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const grid_parameters& g) {
  return plan_of(g, 2, [&](std::vector<binary_pair>& pairs) {
    long long b = g.b;
    for (long long k = 1; k <= g.a; ++k)
      for (long long l = 1; l <= b; ++l) {
        setup_step();
        double t1 = 0.5 * (at(p, full2(k, l, b)) + at(p, full2(k, 0, b)));
        int nkl = at(n, full2(k, l, b)), nk0 = at(n, full2(k, 0, b));
        double t2 = 0.5 * (at(p, full2(k, l, b)) + at(p, full2(0, l, b)));
        int n0l = at(n, full2(0, l, b));
        int slot = static_cast<int>(pairs.size());
        pairs.push_back(pair_at(nkl, nk0, t1, slot));
        pairs.push_back(pair_at(nkl, n0l, t2, slot + 1));
      }
  });
}

binary_plan null_plan3(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const grid_parameters& g) {
  return plan_of(g, 3, [&](std::vector<binary_pair>& pairs) {
    long long b = g.b, c = g.c, cell[3];
    const component_test& qualifies = by_probability[0];
    for (long long i = 1; i <= g.a; ++i)
      for (long long j = 1; j <= b; ++j)
        for (long long k = 1; k <= c; ++k) {
          setup_step();
          components(i, j, k, b, c, cell);
          double value[3] = {at(p, cell[0]), at(p, cell[1]), at(p, cell[2])};
          if (!(value[0] >= max(value[qualifies.first], value[qualifies.second]))) continue;
          long long x = full3(i, j, k, b, c);
          for (int t = 0; t < 3; ++t) {
            double q = (at(p, x) + value[t]) / 2;
            int nx = at(n, x);
            pairs.push_back(pair_at(nx, at(n, cell[t]), q, static_cast<int>(pairs.size())));
          }
        }
  });
}

binary_plan best_plan2(const Rcpp::NumericMatrix& p, const Rcpp::IntegerMatrix& n, const grid_parameters& g,
                       draw_at probability) {
  return plan_of(g, 2, [&](std::vector<binary_pair>& pairs) {
    for (int k = 1; k <= g.a; ++k)
      for (int l = 1; l <= g.b; ++l) {
        setup_step();
        bool first = p(k, 0) >= p(0, l);
        double own = first ? p(k, 0) : p(0, l);
        double t = probability == draw_at::component ? own : 0.5 * (own + p(k, l));
        int n_component = first ? n(k, 0) : n(0, l);
        pairs.push_back(pair_at(n(k, l), n_component, t, (l - 1) + g.b * (k - 1)));
      }
  });
}

binary_plan best_plan3(const Rcpp::NumericVector& p, const Rcpp::IntegerVector& n, const grid_parameters& g) {
  return plan_of(g, 3, [&](std::vector<binary_pair>& pairs) {
    long long b = g.b, c = g.c, cell[3];
    int chosen[3];
    for (long long i = 1; i <= g.a; ++i)
      for (long long j = 1; j <= b; ++j)
        for (long long k = 1; k <= c; ++k) {
          setup_step();
          components(i, j, k, b, c, cell);
          double value[3] = {at(p, cell[0]), at(p, cell[1]), at(p, cell[2])};
          int held = holding_tests(by_probability, value, chosen);
          long long x = full3(i, j, k, b, c);
          int slot = static_cast<int>(k - 1 + c * (j - 1 + b * (i - 1)));
          for (int h = 0; h < held; ++h) {
            double q = (at(p, x) + value[chosen[h]]) / 2;
            int nx = at(n, x);
            pairs.push_back(pair_at(nx, at(n, cell[chosen[h]]), q, slot));
          }
        }
  });
}

}  // namespace vantril
