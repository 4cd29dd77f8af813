// The played design rule check on small boards: each fault with its rule,
// its two items and where it lies.
#include <gtest/gtest.h>

#include "played/played.hpp"
#include "standin/played/board_fixture.hpp"

using namespace played_fixture;
namespace played = standin::played;

namespace {

std::vector<played::Violation> of_rule(const json& b, const std::string& rule) {
  std::vector<played::Violation> out;
  for (auto& v : played::design_rule_check(b).violations) {
    if (v.rule == rule) out.push_back(v);
  }
  return out;
}

}  // namespace

TEST(PlayedDrc, ShortsAndClearancesBetweenNets) {
  struct Case {
    double y2;          // the second track's height (the first lies at y = 5)
    int second_layer;
    std::string net;
    std::size_t shorts, gaps;
  } cases[] = {
      {5.0, 1, "B", 1, 0},    // crossing
      {5.3, 1, "B", 0, 1},    // 0.1 mm apart
      {5.5, 1, "B", 0, 0},    // 0.3 mm apart
      {5.0, 32, "B", 0, 0},   // another layer
      {5.0, 1, "A", 0, 0},    // the same net
  };
  for (const Case& c : cases) {
    json b = board();
    track(b, 1, 5, 9, 5, 0.2, "A");
    track(b, 5, c.y2, 5, 9, 0.2, c.net, c.second_layer);
    const auto shorts = of_rule(b, "ShortCircuit");
    const auto gaps = of_rule(b, "Clearance");
    EXPECT_EQ(shorts.size(), c.shorts) << c.y2;
    EXPECT_EQ(gaps.size(), c.gaps) << c.y2;
    if (!gaps.empty()) {
      EXPECT_NE(gaps[0].description.find("(0.1mm < 0.2mm)"), std::string::npos) << gaps[0].description;
      EXPECT_EQ(gaps[0].first, "Track (1mm,5mm)(9mm,5mm) on Top Layer");
      EXPECT_EQ(gaps[0].second, "Track (5mm,5.3mm)(5mm,9mm) on Top Layer");
      // Between the tracks' centre lines' nearest points.
      EXPECT_EQ(gaps[0].x1, u(5));
      EXPECT_EQ(gaps[0].y1, u(5));
      EXPECT_EQ(gaps[0].y2, u(5.3));
    }
  }
}

TEST(PlayedDrc, TheBoardsClearanceRuleAndPadShapes) {
  json b = board();
  clearance_rule(b, 0.5);
  pad(b, "U1", "1", 2, 2, 1, 1, "A");           // rectangle to x = 2.5
  pad(b, "U1", "2", 3.2, 2, 1, 1, "B", 1);      // disc from x = 2.7
  const auto gaps = of_rule(b, "Clearance");
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_NE(gaps[0].description.find("(0.2mm < 0.5mm)"), std::string::npos) << gaps[0].description;
  EXPECT_EQ(gaps[0].first, "Pad U1-1(2mm,2mm) on Top Layer");
}

TEST(PlayedDrc, WidthByTheRuleThatApplies) {
  json b = board();
  b["net_classes"] = {{{"name", "Power"}, {"nets", {"VCC"}}}};
  b["rules"] = {{{"kind", 2}, {"name", "Width"}, {"enabled", true}, {"priority", 2}, {"minMm", 0.15}, {"maxMm", 1.0}, {"scope1", "All"}},
                {{"kind", 2}, {"name", "Width_Power"}, {"enabled", true}, {"priority", 1}, {"minMm", 0.3}, {"maxMm", 1.0},
                 {"scope1", "InNetClass('Power')"}}};
  track(b, 1, 1, 9, 1, 0.2, "SIG");   // fine by Width
  track(b, 1, 3, 9, 3, 0.2, "VCC");   // too thin for Width_Power
  track(b, 1, 5, 9, 5, 0.1, "SIG");   // too thin for Width
  track(b, 1, 7, 9, 7, 1.2, "SIG");   // too wide
  const auto all = played::design_rule_check(b).violations;
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].rule, "Width_Power");
  EXPECT_NE(all[0].description.find("(0.2mm < 0.3mm)"), std::string::npos);
  EXPECT_EQ(all[1].rule, "Width");
  EXPECT_NE(all[2].description.find("(1.2mm > 1mm)"), std::string::npos);
  EXPECT_EQ(all[2].y1, u(7));
}

TEST(PlayedDrc, UnroutedConnectionsFromTheCopper) {
  // The count alone (the board's connection count) agrees with the whole check's.
  const auto unrouted = [](const json& board) {
    const std::int64_t n = played::unrouted_connections(board);
    EXPECT_EQ(played::design_rule_check(board).unrouted, n);
    return n;
  };
  json b = board();
  pad(b, "R1", "1", 2, 2, 1, 1, "N1");
  pad(b, "R2", "1", 8, 2, 1, 1, "N1");
  pad(b, "R3", "1", 8, 8, 1, 1, "N1");
  auto drc = played::design_rule_check(b);
  EXPECT_EQ(drc.unrouted, 2);
  ASSERT_EQ(drc.violations.size(), 2u);
  EXPECT_EQ(drc.violations[0].rule, "UnRoutedNet");
  EXPECT_EQ(drc.violations[0].description,
            "Un-Routed Net Constraint: Net N1 Between Pad R1-1(2mm,2mm) on Top Layer And Pad R2-1(8mm,2mm) on Top Layer");
  EXPECT_NEAR(drc.violations[0].x1, u(2), 2);
  EXPECT_NEAR(drc.violations[0].x2, u(8), 2);
  // Copper of another net joins nothing, even where it crosses both pads.
  track(b, 2, 2, 8, 2, 0.25, "N2");
  EXPECT_EQ(unrouted(b), 2);
  track(b, 2, 2, 8, 2, 0.25, "N1");
  EXPECT_EQ(unrouted(b), 1);
  // A track on the bottom layer does not reach a top pad; vias join it.
  track(b, 8, 2, 8, 8, 0.25, "N1", 32);
  EXPECT_EQ(unrouted(b), 1);
  via(b, 8, 2, 0.6, 0.3, "N1");
  via(b, 8, 8, 0.6, 0.3, "N1");
  EXPECT_EQ(unrouted(b), 0);
  // A pour of the net joins what it reaches.
  json poured = board();
  pad(poured, "R1", "1", 2, 2, 1, 1, "N1");
  pad(poured, "R2", "1", 8, 8, 1, 1, "N1");
  pour(poured, "N1", 1, 1, 9, 9, {{"connect", "D"}});
  played::fill_pours(poured);
  EXPECT_EQ(unrouted(poured), 0);
}

TEST(PlayedDrc, RulesSwitchedOffAreNotChecked) {
  json b = board();
  b["rules"] = {{{"kind", 15}, {"name", "ShortCircuit"}, {"enabled", false}},
                {{"kind", 16}, {"name", "UnRoutedNet"}, {"enabled", false}}};
  track(b, 1, 5, 9, 5, 0.2, "A");
  track(b, 5, 1, 5, 9, 0.2, "B");
  pad(b, "R1", "1", 2, 2, 1, 1, "N1");
  pad(b, "R2", "1", 8, 2, 1, 1, "N1");
  const auto drc = played::design_rule_check(b);
  EXPECT_TRUE(drc.violations.empty());
  EXPECT_EQ(drc.unrouted, 1) << "the count stays";
}
