// The engine's via, length and teardrop plans on the demo board: the board
// model read over the stand-in's agent by the service, then each plan run
// through the service's way into the engine. Every planned via keeps clear
// of the board's copper, and the USB pair is measured with its arc.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "board/bodies/bodies.hpp"
#include "eda_checks/input.hpp"
#include "support/demo_machine.hpp"

using nlohmann::json;
namespace input = eda_checks::input;

namespace {

class EnginePlansE2e : public DemoE2e {};

// The least gap from a via of the given size at each point to the obstacles.
double least_gap(const json& points, double size, const std::vector<input::CopperObstacle>& obstacles) {
  double least = 1e9;
  for (const json& p : points) {
    const eda_checks::geom::Point at{p[0].get<double>(), p[1].get<double>()};
    for (const auto& o : obstacles) least = std::min(least, eda_checks::geom::distance(o.shape, at) - size / 2.0);
  }
  return least;
}

}  // namespace

TEST_F(EnginePlansE2e, ViaPlansLengthsAndTeardropsOfTheDemoBoard) {
  start_agent();
  const json board_reply = verb("zeziru_routing_state");
  ASSERT_EQ(board_reply["success"], true) << board_reply.dump().substr(0, 400);
  const json rules = verb("zeziru_read_rules");
  // The engine's input kept whole: the board points into it.
  const json engine_input = {{"board", board_reply}};
  const json* board = input::companion(engine_input, "board");
  ASSERT_NE(board, nullptr);

  const json thermal = bodies::run_checks_engine("thermal_vias", {{"board", board_reply}, {"rules", rules},
                                                                  {"args", {{"ref", "U1"}}}});
  ASSERT_EQ(thermal["success"], true) << thermal.dump().substr(0, 600);
  EXPECT_EQ(thermal["planned"]["pad"], "17");
  EXPECT_EQ(thermal["planned"]["net"], "GND");
  EXPECT_GT(thermal["planned"]["vias"].get<int>(), 0);
  // Inside its own GND pad a thermal via keeps clear of every other net's copper.
  json without_gnd_pads = *board;
  json pads = json::array();
  for (const json& pad : input::array_items(*board, "pads")) {
    if (input::get_str(pad, "net") != "GND") pads.push_back(pad);
  }
  without_gnd_pads["pads"] = pads;
  const double thermal_size = thermal["planned"]["via"]["sizeMm"];
  EXPECT_GE(least_gap(thermal["planned"]["points"], thermal_size,
                      input::read_copper_obstacles(without_gnd_pads, "GND").obstacles),
            0.0);

  const json fence = bodies::run_checks_engine(
      "via_fence", {{"board", board_reply}, {"rules", rules}, {"args", {{"viaNet", "GND"}, {"nets", {"ANT_RF"}},
                                                                        {"edge", true}}}});
  ASSERT_EQ(fence["success"], true) << fence.dump().substr(0, 600);
  EXPECT_GT(fence["planned"]["vias"].get<int>(), 4);
  const double fence_size = fence["planned"]["via"]["sizeMm"];
  EXPECT_GE(least_gap(fence["planned"]["points"], fence_size, input::read_copper_obstacles(*board, "GND").obstacles),
            0.2 - 1e-9);
  for (const json& v : fence["apply"]["args"]["vias"]) EXPECT_EQ(v["net"], "GND");

  const json lengths = bodies::run_checks_engine("net_lengths", {{"board", board_reply}, {"args", json::object()}});
  ASSERT_EQ(lengths["success"], true) << lengths.dump().substr(0, 600);
  json usb;
  for (const json& pair : lengths["pairs"]) {
    if (pair["name"] == "USB") usb = pair;
  }
  ASSERT_TRUE(usb.is_object()) << lengths["pairs"];
  // USB_DP: 4 mm, a quarter turn of 1 mm radius, 1.8 mm.
  EXPECT_NEAR(usb["posMm"].get<double>(), 5.8 + std::numbers::pi / 2.0, 0.002);
  EXPECT_NEAR(usb["negMm"].get<double>(), 4.6 + std::sqrt(2.0) + 2.4, 0.002);

  const json drops = bodies::run_checks_engine("teardrops", {{"board", board_reply}, {"rules", rules},
                                                             {"args", json::object()}});
  ASSERT_EQ(drops["success"], true) << drops.dump().substr(0, 600);
  EXPECT_EQ(drops["count"].get<std::size_t>(), drops["teardrops"].size());
  EXPECT_EQ(drops["targets"], json::parse(R"(["via", "tht"])"));
}
