// The played pour fill, read back against the board it was poured on: the
// filled area is the outline less the other nets' copper grown by the gap,
// the fill keeps that gap (the played DRC finds no short or clearance), and
// the connect style, dead copper and island settings decide what stays.
#include <gtest/gtest.h>

#include <numbers>

#include "played/played.hpp"
#include "standin/played/board_fixture.hpp"

using namespace played_fixture;
namespace played = standin::played;

namespace {

// A GND pour of 8 x 8 mm over a 1 x 1 mm GND pad and a 4 mm SIG track 0.2 mm wide.
json poured_board(json info, std::optional<double> gap) {
  json b = board();
  if (gap) clearance_rule(b, *gap);
  pad(b, "U1", "1", 5, 2, 1, 1, "GND");
  track(b, 3, 6, 7, 6, 0.2, "SIG");
  pour(b, "GND", 1, 1, 9, 9, std::move(info));
  played::fill_pours(b);
  return b;
}

std::size_t copper_faults(const json& b) {
  std::size_t n = 0;
  for (const auto& v : played::design_rule_check(b).violations) n += v.rule == "ShortCircuit" || v.rule == "Clearance";
  return n;
}

}  // namespace

TEST(PlayedPours, AreaIsTheOutlineLessOtherCopperGrownByTheGap) {
  struct Case {
    std::optional<double> gap;
    double reach;  // the track's half width plus the gap that applies
  } cases[] = {{std::nullopt, 0.3}, {0.3, 0.4}, {0.1, 0.2}};
  for (const Case& c : cases) {
    const json b = poured_board({{"connect", "D"}}, c.gap);
    const double hole = 4 * 2 * c.reach + std::numbers::pi * c.reach * c.reach;
    EXPECT_NEAR(filled_mm2(b, 0), 64 - hole, 0.05) << c.reach;  // the gap grows 2 um more
    ASSERT_EQ(b["pour_info"][0]["regions"].size(), 1u);
    EXPECT_EQ(b["pour_info"][0]["regions"][0][1].size(), 1u) << "one hole round the track";
    EXPECT_EQ(copper_faults(b), 0u);
  }
}

TEST(PlayedPours, ConnectStyleDecidesHowItsOwnPadsJoin) {
  const double direct = filled_mm2(poured_board({{"connect", "D"}}, std::nullopt), 0);
  const json relief = poured_board({{"connect", "R"}}, std::nullopt);
  // The relief's air gap less its spokes is taken out round the pad.
  EXPECT_LT(filled_mm2(relief, 0), direct - 0.5);
  EXPECT_EQ(relief["pour_info"][0]["regions"].size(), 1u) << "the spokes join the pad: not dead";
  EXPECT_EQ(copper_faults(relief), 0u);
  // No connection: the pour reaches nothing of its net and goes as dead copper.
  EXPECT_TRUE(poured_board({{"connect", "N"}}, std::nullopt)["pour_info"][0]["regions"].empty());
  EXPECT_EQ(poured_board({{"connect", "N"}, {"removeDead", false}}, std::nullopt)["pour_info"][0]["regions"].size(), 1u);
}

TEST(PlayedPours, DeadCopperAndSmallIslandsGo) {
  // A SIG track across the whole pour cuts off a 8 x 0.7 mm strip with no GND in it.
  struct Case {
    json info;
    std::size_t regions;
  } cases[] = {
      {{{"connect", "D"}}, 1},
      {{{"connect", "D"}, {"removeDead", false}}, 2},
      {{{"connect", "D"}, {"removeDead", false}, {"removeIslands", true}}, 2},  // 5.6 mm² is above 2500 mil²
      {{{"connect", "D"}, {"removeDead", false}, {"removeIslands", true}, {"minArea", 6 * 393700.787 * 393700.787}}, 1},
  };
  for (const Case& c : cases) {
    json b = board();
    pad(b, "U1", "1", 5, 2, 1, 1, "GND");
    track(b, 0, 8, 10, 8, 0.2, "SIG");
    pour(b, "GND", 1, 1, 9, 9, c.info);
    played::fill_pours(b);
    EXPECT_EQ(b["pour_info"][0]["regions"].size(), c.regions) << c.info;
  }
}

TEST(PlayedPours, OtherLayersAndCutoutsAndEarlierPours) {
  json b = board();
  pad(b, "U1", "1", 5, 2, 1, 1, "GND");
  track(b, 3, 6, 7, 6, 0.2, "SIG", 32);                   // another layer: no hole
  via(b, 5, 5, 0.6, 0.3, "SIG");                           // every layer: a hole of radius 0.5
  b["cutouts"] = {{{"layer", 1}, {"points", {{u(1), u(8)}, {u(3), u(8)}, {u(3), u(9)}, {u(1), u(9)}}}}};
  pour(b, "GND", 1, 1, 9, 9, {{"connect", "D"}});
  played::fill_pours(b);
  EXPECT_NEAR(filled_mm2(b, 0), 64 - std::numbers::pi * 0.25 - 2, 0.02);
  // A second pour of another net over the first keeps clear of its fill.
  pour(b, "SIG", 6.5, 2, 8.5, 4, {{"removeDead", false}});
  played::fill_pours(b);
  EXPECT_TRUE(b["pour_info"][1]["regions"].empty());
  EXPECT_EQ(copper_faults(b), 0u);
}
