// The per-net copper measure over small board models.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "gloss/gloss.hpp"

using nlohmann::json;

namespace {

json track(double x1, double y1, double x2, double y2, std::string net, std::string layer = "F.Cu") {
  return {{"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}, {"net", std::move(net)}, {"layer", std::move(layer)}};
}

json model(json tracks, json arcs = json::array()) { return {{"tracks", std::move(tracks)}, {"arcs", std::move(arcs)}}; }

// A second track leaving (10, 0) at `degrees` from straight on.
json bend(double degrees) {
  // The turn is measured from the first track's direction, so 0 runs straight on to (20, 0) and 90
  // ends at (10, 10).
  const double r = degrees * std::numbers::pi / 180;
  return model({track(0, 0, 10, 0, "N"), track(10, 0, 10 + 10 * std::cos(r), 10 * std::sin(r), "N")});
}

}  // namespace

TEST(NetCopper, CornersLengthsAndPieces) {
  struct Case {
    const char* name;
    json board;
    std::uint64_t segments, corners;
  };
  // The corner threshold lies above 1 degree and at or below 2. A corner needs exactly two track
  // ends on one layer: three ends at (10, 0) are a junction, and a change of layer is no corner.
  // The zero-length track counts as a segment but not as an end at (5, 5), so the other two still
  // make their corner.
  const Case cases[] = {
      {"right angle", bend(90), 2, 1},
      {"1 degree", bend(1), 2, 0},
      {"2 degrees", bend(2), 2, 1},
      {"straight on", bend(0), 2, 0},
      {"junction", model({track(0, 0, 10, 0, "N"), track(10, 0, 10, 10, "N"), track(10, 0, 20, 5, "N")}), 3, 0},
      {"layers", model({track(0, 0, 10, 0, "N"), track(10, 0, 10, 10, "N", "B.Cu")}), 2, 0},
      {"zero length", model({track(5, 5, 5, 5, "N"), track(0, 0, 5, 5, "N"), track(5, 5, 10, 0, "N")}), 3, 1},
  };
  for (const Case& c : cases) {
    const auto copper = gloss::read_net_copper(c.board);
    ASSERT_EQ(copper.size(), 1u) << c.name;
    EXPECT_EQ(copper.at("N").segments, c.segments) << c.name;
    EXPECT_EQ(copper.at("N").corners, c.corners) << c.name;
  }
  // Lengths are rounded to three decimals: 1.23456 becomes 1.235.
  EXPECT_EQ(gloss::read_net_copper(model({track(0, 0, 1.23456, 0, "N")})).at("N").length_mm, 1.235);
  EXPECT_EQ(gloss::read_net_copper(model({track(1, 1, 1, 1, "N")})).at("N").length_mm, 0.0);
}

TEST(NetCopper, ArcsNamesAndSkippedEntries) {
  // Equal start and end angles mean a full circle, not an empty arc. The entries whose net is a
  // number or an empty string are left out.
  const json arcs = {{{"net", "A"}, {"startAngle", 90}, {"endAngle", 90}, {"radius", 1}},
                     {{"net", "A"}, {"startAngle", 0}, {"endAngle", 90}, {"radius", 2}},
                     {{"net", 5}, {"startAngle", 0}, {"endAngle", 90}, {"radius", 2}},
                     {{"net", ""}, {"radius", 2}}};
  const auto copper = gloss::read_net_copper(model({track(0, 0, 1, 0, "gnd"), track(0, 0, 2, 0, "GND")}, arcs));
  // Net names keep their case, so "gnd" and "GND" are two nets beside "A".
  ASSERT_EQ(copper.size(), 3u);
  EXPECT_EQ(copper.at("A").segments, 2u);
  EXPECT_EQ(copper.at("A").corners, 0u);
  // The full circle of radius 1 gives 2 pi and the quarter of radius 2 gives pi, together 9.425 mm
  // after rounding.
  EXPECT_EQ(copper.at("A").length_mm, std::round((2 * std::numbers::pi + std::numbers::pi) * 1000) / 1000);
  EXPECT_EQ(copper.at("gnd").length_mm, 1.0);
  EXPECT_EQ(copper.at("GND").length_mm, 2.0);
  EXPECT_TRUE(gloss::read_net_copper(json::object()).empty());
}
