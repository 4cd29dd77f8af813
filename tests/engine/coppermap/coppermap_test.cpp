#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "coppermap.hpp"

using eda_checks::coppermap::fold_max;

TEST(CopperMapFolds, FoldMaxSkipsNaNAndKeepsTheStart) {
  const double nan = std::nan("");
  const double lowest = -std::numeric_limits<double>::max();
  struct Case {
    std::vector<double> values;
    double start;
    double want;
  };
  const Case cases[] = {
      {{}, 0.0, 0.0},
      {{}, 7.5, 7.5},
      {{1.0, 3.0, 2.0}, 0.0, 3.0},
      {{-4.0, -2.0}, 0.0, 0.0},         // the start wins over smaller values
      {{-4.0, -2.0}, lowest, -2.0},
      {{nan, 2.0, nan}, 0.0, 2.0},      // NaN elements are passed over
      {{4.0, 9.0, 1.0}, nan, 9.0},      // a NaN start gives way to the first element
      {{nan, -3.0, -5.0}, nan, -3.0},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_max(c.values, c.start), c.want);
  EXPECT_TRUE(std::isnan(fold_max({}, nan)));
  EXPECT_TRUE(std::isnan(fold_max(std::vector<double>{nan, nan}, nan)));
}
