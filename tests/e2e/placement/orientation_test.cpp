// The orientation advice over HTTP against the demo machine's orientation
// board: R1's quarter turn is suggested with the move verb in the hint; C1,
// both pads on GND, is checked but never worth a turn; `parts` as one text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kBoard =
    "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Orientation\\Orientation.PcbDoc";

}  // namespace

TEST_F(DemoE2e, OrientationAdviceOnTheOrientationBoard) {
  const json advice = verb("zeziru_check_orientation", {{"filePath", kBoard}});
  ASSERT_EQ(advice["success"], true) << advice;
  EXPECT_EQ(advice["checked"], 2);  // R1 and C1; the headers have three pads
  ASSERT_EQ(advice["suggestions"].size(), 1u) << advice;
  const json& r1 = advice["suggestions"][0];
  EXPECT_EQ(r1["ref"], "R1");
  EXPECT_EQ(r1["rotation"], 0);
  EXPECT_EQ(r1["suggested"], 90);
  EXPECT_GT(r1["savesMm"].get<double>(), 0.6);
  ASSERT_TRUE(advice["_hint"].is_string());
  EXPECT_NE(advice["_hint"].get<std::string>().find("zeziru_move_parts"), std::string::npos);

  const json named = verb("check_orientation", {{"parts", "r1; C1"}, {"minImprovementMm", 0}});
  ASSERT_EQ(named["success"], true) << named;
  EXPECT_EQ(named["checked"], 2);
  ASSERT_EQ(named["suggestions"].size(), 2u);
  EXPECT_EQ(named["suggestions"][1]["ref"], "C1");
  EXPECT_EQ(verb("check_orientation", {{"parts", "C1"}})["checked"], 1);
}
