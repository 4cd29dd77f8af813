// The played Zeziru's own checks end to end: a pour over other nets' tracks
// keeps its clearance, a route clears an unrouted connection, and the batch
// DRC and the routing check list the same violations of the same board.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// A verb does all its work within one HTTP call, so the read time-out has to cover a pour or a
// check of the whole board: 240 seconds here.
class PlayedDrcE2e : public DemoE2e {
 protected:
  void SetUp() override {
    DemoE2e::SetUp();
    // A fatal failure in the base SetUp leaves only that function, so this line can still be
    // reached with no client made.
    if (client) client->set_read_timeout(std::chrono::seconds(240));
  }
};

// Sorting lets two checks be compared whatever order they list their violations in. Duplicates
// stay, so one listed twice here and once there is a difference.
std::vector<std::pair<std::string, std::string>> listed(const json& violations) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const json& v : violations) out.emplace_back(v.value("rule", ""), v.value("description", ""));
  std::ranges::sort(out);
  return out;
}

// True when a short circuit's description names a polygon region; shorts between other objects do
// not count. The description is read only once the rule has matched.
bool pour_short(const json& drc) {
  return std::ranges::any_of(drc["violations"], [](const json& v) {
    return v["rule"] == "ShortCircuit" && v["description"].get<std::string>().find("Polygon Region") != std::string::npos;
  });
}

}  // namespace

TEST_F(PlayedDrcE2e, APourOverOtherNetsKeepsItsClearanceAndBothChecksAgree) {
  start_agent();
  const json board = verb("zeziru_routing_state");
  ASSERT_EQ(board["success"], true) << board.dump().substr(0, 400);
  // A GND pour over the whole board on the top layer, where the other nets' tracks run.
  json outline = json::array();
  for (const json& p : board["outline"]) outline.push_back(p);
  const json poured = verb("zeziru_apply_pours", {{"expectedRevision", board["revision"]},
                                                  {"pours", {{{"net", "GND"}, {"layer", "F.Cu"}, {"points", outline}, {"name", "GND top"}}}}});
  ASSERT_EQ(poured["success"], true) << poured.dump().substr(0, 1500);
  const json state = verb("zeziru_pour_state");
  ASSERT_EQ(state["success"], true) << state.dump().substr(0, 400);
  // Takes the last zone to be the pour just applied. The reference points into state, which has to
  // outlive it.
  const json& zone = state["zones"].back();
  // The area rules out a zone left unfilled, the hole count below one filled solid.
  EXPECT_GT(zone["filledMm2"].get<double>(), 10.0) << zone.dump().substr(0, 400);
  EXPECT_GT(zone["fills"][0]["holes"].size(), 10u) << "holes round the other nets' copper";

  const json routing = verb("zeziru_routing_drc");
  ASSERT_EQ(routing["success"], true) << routing.dump().substr(0, 400);
  // Only shorts of the pour are ruled out; other violations may remain, and both checks then have
  // to list them alike.
  EXPECT_FALSE(pour_short(routing)) << routing["violations"].dump().substr(0, 1500);
  const json batch = verb("zeziru_run_drc");
  ASSERT_EQ(batch["success"], true) << batch.dump().substr(0, 1500);
  EXPECT_EQ(listed(batch["violations"]), listed(routing["violations"]));
  EXPECT_EQ(batch["violationCount"], routing["errors"]);
}

TEST_F(PlayedDrcE2e, ARouteClearsTheUnroutedConnection) {
  start_agent();
  const json before = verb("zeziru_routing_drc");
  ASSERT_EQ(before["success"], true) << before.dump().substr(0, 400);
  const json board = verb("zeziru_routing_state");
  EXPECT_EQ(board["zeziruRatsnest"], before["unconnected"]);
  // The first connection still to route between two top-side pads, as the check names it.
  const auto pad_of = [&](const std::string& label) -> const json* {
    for (const json& p : board["pads"]) {
      // The bracket ends the pad name: without it pad 1 of U1 would also match the label "Pad
      // U1-10(".
      const std::string name = "Pad " + p["ref"].get<std::string>() + "-" + p["name"].get<std::string>() + "(";
      if (label.starts_with(name) && (p["layer"] == "F.Cu" || p["layer"] == "*.Cu")) return &p;
    }
    return nullptr;
  };
  const json* a = nullptr;
  const json* b = nullptr;
  std::string net;
  for (const json& v : before["violations"]) {
    if (v["rule"] != "UnRoutedNet" || v["objects"].size() != 2) continue;
    // Both pads have to come from the same violation; if either is null, the search goes on to the
    // next.
    a = pad_of(v["objects"][0]), b = pad_of(v["objects"][1]);
    if (a && b) {
      net = (*a)["net"];
      break;
    }
  }
  // With no such pair there is nothing to route, and the test ends here as skipped.
  if (!a || !b) GTEST_SKIP() << "no unrouted connection between top pads: " << before["violations"].dump().substr(0, 600);
  const json routed = verb("zeziru_route_net", {{"net", net}, {"expectedRevision", board["revision"]},
                                                {"paths", {{{(*a)["x"], (*a)["y"]}, {(*b)["x"], (*b)["y"]}}}}});
  ASSERT_EQ(routed["success"], true) << routed.dump().substr(0, 400);
  const json after = verb("zeziru_routing_drc");
  // The route is one straight segment that plans round nothing, so only the unconnected count is
  // judged, not the errors.
  EXPECT_LT(after["unconnected"].get<std::int64_t>(), before["unconnected"].get<std::int64_t>()) << after.dump().substr(0, 600);
  EXPECT_EQ(verb("zeziru_routing_state")["zeziruRatsnest"], after["unconnected"]);
}
