// The trees of a binary AVE search: each kind of group's intervals of rates,
// halved on demand, with their envelopes and the laws at their middles, and
// the boxes of rates (one interval per group) that the search orders by
// their upper bounds.
#ifndef VANTRIL_TRIAL_BINARY_AVE_TREE_H
#define VANTRIL_TRIAL_BINARY_AVE_TREE_H

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "trial_binary_laws.h"
#include "trial_binary_rates.h"

namespace vantril {
namespace binary_laws {
namespace ave_tree {

// The bytes the trees of one search hold: their laws and intervals, which
// grow with every box halved. A search stops (its value an upper bound) once
// they pass held_limit, so that a small trial's bound costs little memory.
inline long long& held_bytes() {
  static long long bytes = 0;
  return bytes;
}
constexpr long long held_limit = 640LL << 20;

// A group's interval of angles [a, b] (rates sin^2), halved on demand: its
// envelope (a lower bound of the distribution function at every rate of
// the interval, from the laws at a, its middle and b) and the law at its
// middle. Their probabilities, which the sums of several groups take, are
// worked out when needed: a tree deep enough for large cells would not hold
// them.
struct node {
  double a, b;
  int law_a, law_mid, law_b;  // indices of the group's evaluated laws
  lattice_cdf envelope;
  const lattice_cdf* mid = nullptr;  // the law at the middle, held by the tree
  double looseness = 0.0;  // the largest distance of the law at the middle above the envelope
  int left = -1, right = -1;
};

// One kind of group (the component's patients and its members'): its laws
// at the angles evaluated so far and its tree of intervals. A kind may
// stand for several alternatives, groups of the same members whose
// component differs in size (a combination binding alone to any of its
// components): its envelopes are the least of theirs, so they bound every
// alternative, and its law at a middle is that of the alternative largest
// there on average, a value attained.
class group_tree {
 public:
  // The tree made `depth` levels deep at once, every interval's envelope
  // raised to the least of its halves' where that is larger: the whole
  // range of rates starts with an envelope as tight as its 2^depth pieces'.
  group_tree(const std::vector<int>& ny, const std::vector<int>& members, int statistic, double step, double cap,
             int depth) {
    for (int n : ny) options_.emplace_back(n, members, statistic, step, cap);
    const int a = evaluate(0.0), b = evaluate(half_pi);
    nodes_.push_back(make_node(0.0, a, half_pi, b));
    build(0, depth);
  }

  const node& at(int i) const { return nodes_[i]; }
  int size() const { return static_cast<int>(nodes_.size()); }
  long long lattice_size() const { return options_[0].size(); }
  // The distribution function of the (first alternative's) sum at the angle theta.
  std::vector<double> law_at(double theta) {
    std::vector<double> out;
    options_[0].cdf_at(rate_of(theta), out);
    return out;
  }
  long long origin() const { return options_[0].origin(); }

  // The two halves of interval i, made the first time they are asked for.
  void split(int i) {
    if (nodes_[i].left >= 0) return;
    const node parent = nodes_[i];
    const double mid = 0.5 * (parent.a + parent.b);
    node left = make_node(parent.a, parent.law_a, mid, parent.law_mid);
    node right = make_node(mid, parent.law_mid, parent.b, parent.law_b);
    nodes_.push_back(std::move(left));
    nodes_[i].left = static_cast<int>(nodes_.size()) - 1;
    nodes_.push_back(std::move(right));
    nodes_[i].right = static_cast<int>(nodes_.size()) - 1;
  }

 private:
  // The laws of every alternative at theta, one after another from the
  // index returned; `largest_` names the one of least mean distribution
  // function.
  int evaluate(double theta) {
    const int first = static_cast<int>(laws_.size());
    double least = infinite_index;
    int chosen = 0;
    for (std::size_t j = 0; j < options_.size(); ++j) {
      laws_.emplace_back();
      laws_.back().origin = options_[j].origin();
      options_[j].cdf_at(rate_of(theta), laws_.back().cdf);
      held_bytes() += 8 * options_[j].size();
      if (options_.size() > 1) {
        double total = 0.0;
        for (double f : laws_.back().cdf) total += f;
        if (total < least) {
          least = total;
          chosen = static_cast<int>(j);
        }
      }
    }
    largest_.resize(laws_.size(), 0);
    largest_[first] = chosen;
    return first;
  }

  void build(int i, int depth) {
    if (depth == 0) return;
    split(i);
    const int left = nodes_[i].left, right = nodes_[i].right;
    build(left, depth - 1);
    build(right, depth - 1);
    std::vector<double>& own = nodes_[i].envelope.cdf;
    const std::vector<double>&l = nodes_[left].envelope.cdf, &r = nodes_[right].envelope.cdf;
    double running = 0.0;
    for (std::size_t s = 0; s < own.size(); ++s) {
      running = std::max(running, std::max(own[s], std::min(l[s], r[s])));
      own[s] = running;
    }
    finish(nodes_[i]);
  }

  void finish(node& n) const {
    spend(2 * lattice_size());
    held_bytes() += 8 * lattice_size();  // the node's envelope
    n.mid = &laws_[n.law_mid + largest_[n.law_mid]];
    n.looseness = distance(n);
  }

  double distance(const node& n) const {
    const std::vector<double>& mid = n.mid->cdf;
    double out = 0.0;
    for (std::size_t s = 0; s < mid.size(); ++s) out = std::max(out, mid[s] - n.envelope.cdf[s]);
    return out;
  }

  node make_node(double a, int law_a, double b, int law_b) {
    node out;
    out.a = a;
    out.b = b;
    out.law_a = law_a;
    out.law_b = law_b;
    const double mid = 0.5 * (a + b);
    out.law_mid = evaluate(mid);
    out.envelope.origin = origin();
    out.envelope.cdf.assign(lattice_size(), 1.0);
    for (std::size_t j = 0; j < options_.size(); ++j) {
      const group_law& law = options_[j];
      const std::vector<double>&fa = laws_[law_a + j].cdf, &fm = laws_[out.law_mid + j].cdf, &fb = laws_[law_b + j].cdf;
      const lower_over_group_rates left(a, mid, law.patients(), law.missing()), right(mid, b, law.patients(), law.missing());
      // the laws are step functions on a lattice much finer than their
      // jumps: along a run where none of the three moves, the bound repeats
      double last_a = -1.0, last_m = -1.0, last_b = -1.0, lower = 0.0;
      for (long long s = 0; s < lattice_size(); ++s) {
        if (fa[s] != last_a || fm[s] != last_m || fb[s] != last_b) {
          last_a = fa[s];
          last_m = fm[s];
          last_b = fb[s];
          lower = std::min(left(last_a, last_m), right(last_m, last_b));
        }
        out.envelope.cdf[s] = std::min(out.envelope.cdf[s], lower);
      }
    }
    double running = 0.0;
    for (double& f : out.envelope.cdf) {
      running = std::max(running, std::min(1.0, f));  // a distribution function
      f = running;
    }
    finish(out);
    return out;
  }

  std::vector<group_law> options_;
  std::deque<lattice_cdf> laws_;  // a deque: the nodes point into it
  std::vector<int> largest_;  // at the first law of an evaluation, its alternative of largest sum
  std::vector<node> nodes_;
};

struct box {
  double upper, lower;
  int structure;
  std::vector<int> nodes;
  bool operator<(const box& other) const { return upper < other.upper; }
};

}  // namespace ave_tree
}  // namespace binary_laws
}  // namespace vantril

#endif
