/*
 * Checks that rounding to decimal places sends halves away from zero, turns tiny negatives into
 * plain zero and passes NaN through. Most results are compared as reply text, where infinity reads
 * null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "eda_base/jsonio.hpp"
#include "eda_base/rounding.hpp"

namespace {

using eda_checks::round_places;

TEST(Rounding, PlacesHalvesAwayAndNeverMinusZero) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // What each value reads as after rounding, in the reply's text form.
  const struct {
    double value;
    int places;
    const char* text;
  } cases[] = {
      {1.23456, 3, "1.235"},      {-1.23456, 3, "-1.235"},  {2.5, 0, "3.0"},        {-2.5, 0, "-3.0"},
      {0.125, 2, "0.13"},         {-0.0004, 3, "0.0"},      {-0.0, 3, "0.0"},       {-0.04, 1, "0.0"},
      {-0.00004, 4, "0.0"},       {-0.4, 0, "0.0"},         {12.34, 1, "12.3"},     {0.00005, 4, "0.0001"},
      {1e306, 3, "1e306"},        {-1e306, 3, "-1e306"},    {kInf, 3, "null"},      {123.456789, 9, "123.456789"},
  };
  for (const auto& c : cases) {
    const double r = round_places(c.value, c.places);
    EXPECT_EQ(eda_checks::jsonio::format_double(r), c.text) << c.value << " to " << c.places;
    // -0.0 == 0.0 is true, so only the sign bit shows a minus zero: -0.0004 to 3 places must give
    // +0.0.
    EXPECT_FALSE(r == 0.0 && std::signbit(r)) << c.value << " to " << c.places;
  }
  // NaN never equals itself, so an equality test could not pass here.
  EXPECT_TRUE(std::isnan(round_places(std::nan(""), 3)));
  // The named places are the same rounding.
  EXPECT_EQ(eda_checks::round1(-0.04), 0.0);
  EXPECT_FALSE(std::signbit(eda_checks::round2(-0.004)));
  EXPECT_EQ(eda_checks::round3(0.0015), 0.002);
  EXPECT_EQ(eda_checks::round4(1.00005), round_places(1.00005, 4));
}

}  // namespace
