// The test orders in which a three-factor combination's components are
// compared, and the tests that hold for given component values.
#include "core_components.h"

namespace vantril {

const test_order by_probability = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
const test_order by_mean = {{0, 2, 1}, {1, 2, 0}, {2, 0, 1}};
const test_order by_mean_reversed = {{2, 1, 0}, {1, 2, 0}, {0, 1, 2}};

int holding_tests(const test_order& order, const double value[3], int chosen[3]) {
  int held = 0;
  for (const component_test& t : order)
    if (value[t.target] >= max(value[t.first], value[t.second])) chosen[held++] = t.target;
  return held;
}

}  // namespace vantril
