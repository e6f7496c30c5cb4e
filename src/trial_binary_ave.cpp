// The exact AVE values of binary trials: the supremum, over the rates of the
// groups of a binding pattern, of the law of the sum of the restricted
// statistics, bounded by branch and bound over boxes of rates. A box gives
// every group an interval of rates; the variable whose distribution function
// is the lower envelope of a group's sum over its interval is stochastically
// at least as large as that sum at every rate of the interval, so the law of
// the sum of these variables bounds every point of the box from above, and
// the law at the box's centre is attained. Only the boxes whose upper bound
// could still be the largest are halved.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <queue>
#include <vector>

#include "trial_binary_ave_tree.h"
#include "trial_binary_laws.h"
#include "trial_binary_rates.h"
#include "trial_statistics.h"
#include "utils_boundary.h"

using namespace vantril;
using namespace vantril::binary_laws;
using namespace vantril::binary_laws::ave_tree;

// The largest AVE sum value (mode 0: the smallest lattice point v with
// P(sum > v) <= alpha) or tail probability (mode 1: P(sum > point), point a
// lattice index) over the patterns' structures (each a vector of 1-based
// kinds of group) and the groups' rates. `kinds`: list of list(ny, members).
// Stops once the largest upper bound is within `tolerance` (lattice points,
// or probability) of the largest value attained, or after `budget` units of
// work (about multiplications). A tail search given a level `decide` (at
// least 0) goes on while that level lies between the two, so that its
// answer says on which side of the level the supremum lies.
// A quantile search past an eighth of its budget, its bound more than 8
// tolerances above the value found, also stops where rates it has seen
// reject at its bound within `relative` (settings[6]) of alpha
// ("level_settled"; not converged).
// list(value, found, converged, boxes, structure, rate).
extern "C" SEXP vantril_binary_ave(SEXP kinds_, SEXP structures_, SEXP statistic_, SEXP settings_) {
  return entry([&] {
    Rcpp::List holder = Rcpp::List::create(Rcpp::Named("statistic") = statistic_);
    const int statistic = read_binary_statistic(holder, "the binary AVE bound");
    Rcpp::NumericVector settings = num_vector(settings_);
    if (settings.size() != 9) fail("the AVE settings are 9 numbers");
    const double step = settings[0], cap = settings[1], target = settings[3], tolerance = settings[4];
    const int mode = static_cast<int>(settings[2]);
    const double budget = settings[5];
    const double relative = settings[6];
    const int depth = static_cast<int>(settings[7]);
    const double decide = mode == 1 ? settings[8] : -1.0;  // negative: no level to decide
    if (depth < 0 || depth > 12) fail("the depth of the first intervals lies in 0 to 12");
    if (!(step >= 1e-4 && step <= 1.0) || !(cap >= 1.0 && cap <= 100.0) || cap / step > 1e6)
      fail("the AVE lattice must have a step in [1e-4, 1] and a cap in [1, 100]");
    if (mode != 0 && mode != 1) fail("the AVE mode is 0 or 1");
    if (!(tolerance >= 0.0) || !(budget >= 1.0) || std::isnan(target) || !(relative >= 0.0) || std::isnan(settings[8]))
      fail("bad AVE settings");
    if (mode == 1 && !(std::fabs(target) <= 1e15)) fail("the AVE tail's lattice index lies in [-1e15, 1e15]");
    search_work() = 0;
    held_bytes() = 0;
    Rcpp::List kinds(kinds_), structures(structures_);
    if (kinds.size() < 1 || kinds.size() > 1000 || structures.size() < 1) fail("the AVE bound needs 1 to 1000 kinds of group and a pattern");
    std::vector<std::vector<int>> ny_of;  // the component's sizes of a kind's alternatives
    std::vector<std::vector<int>> members_of;
    long long lattice_points = 0;  // of every kind's law
    const long long span = static_cast<long long>(std::ceil(cap / step)) - static_cast<long long>(std::ceil(-cap / step));
    for (R_xlen_t k = 0; k < kinds.size(); ++k) {
      Rcpp::List kind(static_cast<SEXP>(kinds[k]));
      Rcpp::IntegerVector ny = int_vector(list_field(kind, "ny", "a kind of group"));
      if (ny.size() < 1 || ny.size() > 64) fail("a kind of group has 1 to 64 alternatives");
      ny_of.emplace_back();
      for (int n : ny) {
        if (n == NA_INTEGER || n < 1 || n > largest_cell) fail("ny must be a number of patients from 1 to 100000");
        ny_of.back().push_back(n);
      }
      members_of.push_back(read_group_members(list_field(kind, "members", "a kind of group")));
      lattice_points += static_cast<long long>(ny_of.back().size()) * (static_cast<long long>(members_of.back().size()) * span + 1);
    }
    // The first intervals of the trees: narrow enough that their envelopes
    // are tight, some 0.15 / sqrt(patients) wide in the angle (the laws
    // change on that scale), at least `depth` levels; less deep where their
    // laws would take more than 3/4 of the budget of work (a law costs about
    // the product of its cells' ranges of counts, 0.45 of the largest on
    // average over the angles: a small budget, as the levels of a curve
    // have, gets coarse trees and a bound) or the trees more than the
    // memory of the search.
    double patients = 0.0, law_work = 0.0;
    for (std::size_t k = 0; k < ny_of.size(); ++k) {
      for (int ny : ny_of[k]) {
        double n = ny, work = 2.0 * 6.0 * std::sqrt(0.25 * ny) + 1.0;
        for (int m : members_of[k]) {
          n += m;
          work *= 2.0 * 6.0 * std::sqrt(0.25 * m) + 1.0;
        }
        patients = std::max(patients, n);
        law_work += 0.45 * work / (members_of[k].size() > 1 ? 3.0 : 1.0);
      }
    }
    int first_depth = std::max(depth, static_cast<int>(std::ceil(std::log2(half_pi * std::sqrt(patients) / 0.15))));
    first_depth = std::min(first_depth, 12);
    while (first_depth > 0 && law_work * static_cast<double>(1LL << first_depth) > 0.75 * budget) --first_depth;
    while (first_depth > 0 && 24 * lattice_points * (1LL << first_depth) > held_limit) --first_depth;
    std::vector<std::unique_ptr<group_tree>> trees;
    for (std::size_t k = 0; k < ny_of.size(); ++k)
      trees.emplace_back(new group_tree(ny_of[k], members_of[k], statistic, step, cap, first_depth));
    std::vector<std::vector<int>> kind_of(structures.size());
    for (R_xlen_t s = 0; s < structures.size(); ++s) {
      Rcpp::IntegerVector v = int_vector(structures[s]);
      if (v.size() < 1 || v.size() > 64) fail("a pattern has 1 to 64 groups");
      for (int k : v) {
        if (k == NA_INTEGER || k < 1 || k > kinds.size()) fail("a pattern names a kind of group that is not given");
        kind_of[s].push_back(k - 1);
      }
    }
    const lattice_pmf unit{0, {1.0}};
    double reached = 0.0;  // the largest P(sum > value) attained at a point at or above the quantile's bound
    // The convolutions of all groups but the last, kept for the boxes that
    // differ only in the last group's interval, and the transforms of the
    // groups' laws (each up to a number of them).
    std::map<std::vector<int>, lattice_pmf> heads_made;
    std::map<std::vector<long long>, spectrum> spectra;
    long long spectra_size = 0;
    long long heads_size = 0;
    auto score = [&](const std::vector<const lattice_cdf*>& head_laws, const std::vector<long long>& names,
                     const lattice_cdf* last, std::vector<int> key, double floor, double ceiling, double attained_at) {
      lattice_pmf one;
      const lattice_pmf* head = &unit;
      if (head_laws.size() == 1) {
        one = trimmed_pmf(*head_laws[0]);
        spend(static_cast<long long>(head_laws[0]->cdf.size()));
        head = &one;
      }
      if (head_laws.size() > 1) {
        auto found = heads_made.find(key);
        if (found == heads_made.end()) {
          if (heads_size > 8000000LL) {  // some 64 MB of sums: start afresh
            heads_made.clear();
            heads_size = 0;
          }
          std::vector<lattice_pmf> parts;
          for (const lattice_cdf* f : head_laws) parts.push_back(trimmed_pmf(*f));
          std::vector<const lattice_pmf*> heads;
          for (const lattice_pmf& p : parts) heads.push_back(&p);
          auto spectrum_of = [&](std::size_t i, std::size_t n) -> const spectrum& {
            std::vector<long long> name{names[i], static_cast<long long>(n)};
            auto hit = spectra.find(name);
            if (hit != spectra.end()) return hit->second;
            if (spectra_size > 4000000LL) {  // some 64 MB of transforms: start afresh
              spectra.clear();
              spectra_size = 0;
            }
            spectra_size += static_cast<long long>(n);
            return spectra.emplace(name, transform(*heads[i], n)).first->second;
          };
          found = heads_made.emplace(std::move(key), convolve(heads, spectrum_of)).first;
          heads_size += static_cast<long long>(found->second.pmf.size());
        }
        head = &found->second;
      }
      sum_law sum(head, last, 1e-11 * static_cast<double>(head_laws.size() + 1));
      if (mode == 1) return sum.tail(static_cast<long long>(target));
      // the law at a box's middle is attained: its tail at the search's
      // bound when the box was made (never below the bounds after it),
      // uncharged, so that the boxes a budget buys are as without it
      if (attained_at < infinite_index) {
        const long long work = search_work();
        reached = std::max(reached, sum.tail(static_cast<long long>(attained_at)));
        search_work() = work;
      }
      return sum.quantile(target, floor, ceiling);
    };
    double best = -infinite_index;
    // the distance between the largest bound and the largest value attained
    // at which the search stops
    auto gap = [&] { return mode == 0 ? tolerance : std::max(tolerance, relative * std::max(0.0, best)); };
    // whether an upper bound leaves nothing to find: within the gap of the
    // largest value attained, and not with the level to decide between them
    auto settled = [&](double upper) {
      return upper <= best + gap() && !(decide >= 0.0 && best <= decide && upper > decide);
    };
    // A box's upper bound, and where it could still matter its value at the
    // centre (a box never popped needs none). Group `last` enters by its
    // distribution function, the others by the law of their sum, kept for
    // the boxes that differ from this one in group `last` only (the two
    // halves of a split group share it).
    auto evaluate = [&](box& b, double ceiling, std::size_t last_group) {
      std::vector<const lattice_cdf*> upper, lower;
      std::vector<long long> upper_names, lower_names;  // (kind, node, envelope or middle) as one number
      std::vector<int> key;
      for (std::size_t g = 0; g < b.nodes.size(); ++g) {
        if (g == last_group) continue;
        const int kind = kind_of[b.structure][g];
        const node& n = trees[kind]->at(b.nodes[g]);
        upper.push_back(&n.envelope);
        lower.push_back(n.mid);
        upper_names.push_back((static_cast<long long>(b.nodes[g]) * 1024 + kind) * 2);
        lower_names.push_back(upper_names.back() + 1);
        key.push_back(b.nodes[g]);
      }
      const node& last = trees[kind_of[b.structure][last_group]]->at(b.nodes[last_group]);
      key.push_back(static_cast<int>(last_group));
      key.push_back(b.structure);
      key.push_back(0);
      b.upper = std::min(ceiling, score(upper, upper_names, &last.envelope, key, best + gap(), ceiling, infinite_index));
      key.back() = 1;
      b.lower = settled(b.upper) ? -infinite_index : score(lower, lower_names, last.mid, key, best, b.upper, ceiling);
    };
    std::priority_queue<box> open;
    // Groups of one kind can trade intervals without changing the law of
    // the sum: a box that is another's mirror so is not searched twice.
    std::set<std::vector<int>> seen;
    auto first_time = [&](const box& b) {
      std::vector<std::pair<int, int>> groups;
      for (std::size_t g = 0; g < b.nodes.size(); ++g) groups.emplace_back(kind_of[b.structure][g], b.nodes[g]);
      std::sort(groups.begin(), groups.end());
      std::vector<int> name{b.structure};
      for (const auto& g : groups) name.push_back(g.second);
      return seen.insert(std::move(name)).second;
    };
    box best_box;
    for (R_xlen_t s = 0; s < structures.size(); ++s) {
      box b{0.0, 0.0, static_cast<int>(s), std::vector<int>(kind_of[s].size(), 0)};
      evaluate(b, infinite_index, b.nodes.size() - 1);
      if (b.lower > best) {
        best = b.lower;
        best_box = b;
      }
      open.push(b);
    }
    long long boxes = static_cast<long long>(open.size());
    bool converged = false, level_settled = false;
    double value = open.top().upper;
    while (true) {
      box top = open.top();
      value = top.upper;
      if (settled(value)) {
        converged = true;
        break;
      }
      // A flat tail: past an eighth of its budget, a quantile search whose
      // bound lies still many tolerances above the value found, but where
      // rates it has seen (the middles of its boxes) already reject within
      // `relative` of the level, stops there. The bound falls slowly in
      // such a tail, and the smaller value it would reach rejects hardly
      // more often. The value stays an upper bound, not converged.
      if (mode == 0 && static_cast<double>(search_work()) >= budget / 8.0 && value - best > 8.0 * tolerance &&
          target - reached <= relative * target) {
        level_settled = true;
        break;
      }
      if (static_cast<double>(search_work()) >= budget || held_bytes() >= held_limit) break;
      // halve the group whose envelope lies farthest below its law at the
      // middle of its interval
      std::size_t widest = 0;
      double loosest = -1.0;
      for (std::size_t g = 0; g < top.nodes.size(); ++g) {
        const node& n = trees[kind_of[top.structure][g]]->at(top.nodes[g]);
        if (n.b - n.a > 1e-9 && n.looseness > loosest) {
          loosest = n.looseness;
          widest = g;
        }
      }
      if (loosest < 0.0) break;  // as fine as the angles go: the upper bound stands
      open.pop();
      group_tree& tree = *trees[kind_of[top.structure][widest]];
      tree.split(top.nodes[widest]);
      for (int half : {tree.at(top.nodes[widest]).left, tree.at(top.nodes[widest]).right}) {
        box child = top;
        child.nodes[widest] = half;
        if (!first_time(child)) continue;
        evaluate(child, top.upper, widest);  // a sub-box's bound is never above its parent's
        if (child.lower > best) {
          best = child.lower;
          best_box = child;
        }
        open.push(child);
        ++boxes;
      }
    }
    const box& stands = open.top();
    Rcpp::NumericVector top_rates = new_numeric(2 * static_cast<int>(stands.nodes.size()));
    for (std::size_t g = 0; g < stands.nodes.size(); ++g) {
      const node& n = trees[kind_of[stands.structure][g]]->at(stands.nodes[g]);
      top_rates[2 * g] = rate_of(n.a);
      top_rates[2 * g + 1] = rate_of(n.b);
    }
    Rcpp::NumericVector rate = new_numeric(static_cast<int>(best_box.nodes.size()));
    for (std::size_t g = 0; g < best_box.nodes.size(); ++g) {
      const node& n = trees[kind_of[best_box.structure][g]]->at(best_box.nodes[g]);
      rate[g] = rate_of(0.5 * (n.a + n.b));
    }
    return result_list({{"value", value},
                        {"found", best},
                        {"converged", converged},
                        {"level_settled", level_settled},
                        {"boxes", static_cast<double>(boxes)},
                        {"work", static_cast<double>(search_work())},
                        {"structure", best_box.structure + 1},
                        {"rate", rate},
                        {"top_structure", stands.structure + 1},
                        {"top_rates", top_rates}});
  });
}

// For the tests: the intervals of angles of a group's tree made `depth`
// levels deep (settings: step, cap, depth) and every interval's envelope,
// beside the group's distribution functions at `angles`, all on the group's
// lattice of `size` points. list(a, b, size, envelope, law), the last two one
// law after another (a column each, as matrices of `size` rows).
extern "C" SEXP vantril_binary_ave_envelopes(SEXP ny_, SEXP members_, SEXP statistic_, SEXP settings_, SEXP angles_) {
  return entry([&] {
    Rcpp::List holder = Rcpp::List::create(Rcpp::Named("statistic") = statistic_);
    const int statistic = read_binary_statistic(holder, "the binary AVE envelopes");
    const int ny = read_cell_size(ny_, "ny");
    std::vector<int> members = read_group_members(members_);
    Rcpp::NumericVector settings = num_vector(settings_), angles = num_vector(angles_);
    if (settings.size() != 3) fail("the envelope settings are 3 numbers");
    const double step = settings[0], cap = settings[1];
    const int depth = static_cast<int>(settings[2]);
    if (!(step >= 1e-3 && step <= 1.0) || !(cap >= 1.0 && cap <= 20.0) || depth < 0 || depth > 8)
      fail("the envelopes need a step in [1e-3, 1], a cap in [1, 20] and a depth in 0 to 8");
    for (double t : angles)
      if (!(t >= 0.0 && t <= half_pi)) fail("an angle lies in [0, pi / 2]");
    const double points = (members.size() * std::ceil(2.0 * cap / step) + 1.0) * ((2 << depth) + angles.size());
    if (points > 5e7) fail("the envelopes asked for would hold %.0f lattice points, more than 5e7", points);
    search_work() = 0;
    held_bytes() = 0;
    group_tree tree({ny}, members, statistic, step, cap, depth);
    const long long size = tree.lattice_size();
    Rcpp::NumericVector a = new_numeric(tree.size()), b = new_numeric(tree.size());
    Rcpp::NumericVector envelope = new_numeric(storage_size(size * tree.size()));
    for (int i = 0; i < tree.size(); ++i) {
      a[i] = tree.at(i).a;
      b[i] = tree.at(i).b;
      const std::vector<double>& e = tree.at(i).envelope.cdf;
      std::copy(e.begin(), e.end(), envelope.begin() + static_cast<R_xlen_t>(i) * size);
    }
    Rcpp::NumericVector law = new_numeric(storage_size(size * angles.size()));
    for (R_xlen_t k = 0; k < angles.size(); ++k) {
      const std::vector<double> f = tree.law_at(angles[k]);
      std::copy(f.begin(), f.end(), law.begin() + k * size);
    }
    return result_list({{"a", a}, {"b", b}, {"size", static_cast<double>(size)}, {"envelope", envelope}, {"law", law}});
  });
}
