// Net lengths: tracks and arcs per net and layer, vias counted, requested
// nets, pairs by suffix and matched groups.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <numbers>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/lengths.hpp"

using nlohmann::json;

namespace {

// The track runs along x from the origin, so the end's x is the length in mm. A null net leaves
// the key out, while "" keeps the key with an empty name; the tests need both forms.
json track(const char* net, double length, const char* layer = "F.Cu") {
  json t = {{"start", {{"x", 0}, {"y", 0}}}, {"end", {{"x", length}, {"y", 0}}}, {"layer", layer}};
  if (net) t["net"] = net;
  return t;
}

json arc(const char* net, double start, double end, double radius = 1.0) {
  return {{"net", net}, {"layer", "F.Cu"}, {"startAngle", start}, {"endAngle", end}, {"radius", radius}};
}

json run(const json& board, const json& args = json::object()) {
  return eda_checks::run("net_lengths", {{"board", board}, {"args", args}});
}

}  // namespace

TEST(NetLengths, ArcsSweepCounterClockwise) {
  struct Case {
    double start, end, degrees;
  };
  // Equal angles mean a full circle, not an empty arc. An end below the start wraps through 0: 350
  // to 10 sweeps 10 - 350 + 360 = 20 degrees, and 10 to 350 takes the long way, 340.
  for (const Case& c : {Case{30, 30, 360}, Case{350, 10, 20}, Case{10, 350, 340}}) {
    const auto m = eda_checks::lengths::measure_net_lengths({{"arcs", json::array({arc("A", c.start, c.end)})}});
    // With a radius of 1 the length is the sweep in radians, so 20 degrees gives 0.349. The 0.0006
    // leaves room for a result rounded to three decimals.
    EXPECT_NEAR(m.at("A")["lengthMm"].get<double>(), c.degrees * std::numbers::pi / 180.0, 0.0006) << c.start;
  }
}

TEST(NetLengths, TracksLayersAndVias) {
  // The fifth track has neither start nor layer: its start counts as the origin, giving 1 mm, and
  // that length is filed under layer "?".
  const json board = {{"tracks", json::array({track("GND", 3), track("GND", 2, "B.Cu"), track(nullptr, 5), track("", 5),
                                              {{"net", "GND"}, {"end", {{"x", 1}, {"y", 0}}}}})},
                      {"vias", json::array({{{"net", "VCC"}}, {{"net", "GND"}}, {{"net", ""}}})}};
  const auto m = eda_checks::lengths::measure_net_lengths(board);
  // Copper without a net, or with an empty one, makes no entry. Only GND and VCC remain, and GND
  // adds up to 3 + 2 + 1 = 6 mm.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("GND"), json::parse(R"({"byLayer": {"?": 1.0, "B.Cu": 2.0, "F.Cu": 3.0}, "lengthMm": 6.0,
                                          "net": "GND", "segments": 3, "vias": 1})"));
  // A net with a via but no track still gets an entry, with a length of zero.
  EXPECT_EQ(m.at("VCC")["lengthMm"], 0.0);
  EXPECT_EQ(m.at("VCC")["vias"], 1);
}

TEST(NetLengths, RequestedNetsIgnoreCase) {
  const json board = {{"tracks", json::array({track("GND", 3), track("SIG", 1)})}};
  EXPECT_EQ(run(board, {{"nets", json::array({1, 2})}})["nets"].size(), 2u);
  // Entries come back in the order asked for. A match takes the board's spelling, and a net
  // without copper keeps its place, marked unrouted.
  const json reply = run(board, {{"nets", {"gnd", "NOPE"}}});
  EXPECT_EQ(reply["nets"][0]["net"], "GND");
  EXPECT_EQ(reply["nets"][1], json::parse(R"({"lengthMm": 0, "net": "NOPE", "unrouted": true})"));
}

TEST(NetLengths, PairsFromSuffixes) {
  // The suffix match accepts lower case. X_D+ and X_D- pair up twice, as "X_D" by the sign alone
  // and as "X" by the longer ending. CLK_P has no partner, so it makes no pair.
  const json board = {{"tracks", json::array({track("usb_p", 10), track("usb_n", 9.5), track("X_D+", 2),
                                              track("X_D-", 3), track("CLK_P", 1)})}};
  const json reply = run(board);
  EXPECT_EQ(reply["pairsFrom"], "net names (_P/_N, +/-): pass pairs for the board's own differential pairs");
  // Skew is positive minus negative, so its sign tells which side is longer: 2 - 3 = -1 and 10 -
  // 9.5 = 0.5. Comparing whole arrays fixes the order of the pairs too.
  const json want = json::parse(R"([
    {"name": "X_D", "neg": "X_D-", "negMm": 3.0, "pos": "X_D+", "posMm": 2.0, "skewMm": -1.0},
    {"name": "X", "neg": "X_D-", "negMm": 3.0, "pos": "X_D+", "posMm": 2.0, "skewMm": -1.0},
    {"name": "usb", "neg": "usb_n", "negMm": 9.5, "pos": "usb_p", "posMm": 10.0, "skewMm": 0.5}])");
  EXPECT_EQ(reply["pairs"], want);
  // Pairs given in the arguments replace the suffix search. CLK_N has no copper and counts as 0
  // mm, and a pair without a name is called by its two nets.
  const json given = run(board, {{"pairs", json::array({{{"pos", "CLK_P"}, {"neg", "CLK_N"}}})}});
  EXPECT_EQ(given["pairsFrom"], "args");
  EXPECT_EQ(given["pairs"][0]["name"], "CLK_P/CLK_N");
  EXPECT_EQ(given["pairs"][0]["negMm"], 0.0);
  // An empty list is an answer too: it gives no pairs and doesn't fall back to the suffixes.
  EXPECT_TRUE(run(board, {{"pairs", json::array()}})["pairs"].empty());
}

TEST(NetLengths, MatchedGroups) {
  const json board = {{"tracks", json::array({track("A", 10), track("B", 10.2), track("C", 10.2)})}};
  const json reply = run(board, {{"groups", json::array({{{"nets", {"A", "B", "C"}}},
                                                         json::object(),
                                                         {{"nets", {"A", "B"}}, {"toleranceMm", 0.1}}})}});
  // The spread is 10.2 - 10 = 0.2, inside the default tolerance of 0.5. B and C tie at 10.2, and C
  // is the one reported as longest.
  const json& g = reply["groups"][0];
  EXPECT_EQ(g["spreadMm"], 0.2);
  EXPECT_EQ(g["toleranceMm"], 0.5);
  EXPECT_EQ(g["withinTolerance"], true);
  EXPECT_EQ(g["longest"], "C");
  EXPECT_EQ(g["nets"][0]["shortByMm"], 0.2);
  EXPECT_EQ(g["nets"][2]["shortByMm"], 0.0);
  // A group without nets gives zeros and a null longest net, and counts as within tolerance.
  EXPECT_EQ(reply["groups"][1], json::parse(R"({"longest": null, "maxMm": 0.0, "minMm": 0.0, "nets": [],
                                                 "spreadMm": 0.0, "toleranceMm": 0.5, "withinTolerance": true})"));
  // The same 0.2 spread fails once the group sets its own tolerance of 0.1, and this is the one
  // group counted below.
  EXPECT_EQ(reply["groups"][2]["withinTolerance"], false);
  EXPECT_EQ(reply["groupsOutOfTolerance"], 1);
}
