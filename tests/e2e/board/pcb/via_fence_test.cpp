// The via fence over HTTP against the demo board: planned as a dry run, then
// placed on the ANT_RF track and read back as GND vias on the board.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

TEST_F(DemoE2e, ViaFencePlacedBesideTheRfTrack) {
  const json args = {{"viaNet", "GND"}, {"nets", {"ANT_RF"}}};
  const json before = verb("zeziru_routing_state");
  ASSERT_EQ(before["success"], true) << before.dump().substr(0, 400);

  json dry = args;
  dry["dryRun"] = true;
  const json planned = verb("zeziru_via_fence", dry);
  ASSERT_EQ(planned["success"], true) << planned.dump().substr(0, 600);
  EXPECT_EQ(planned["dryRun"], true);
  EXPECT_TRUE(planned["engine"].is_string());
  EXPECT_EQ(verb("zeziru_routing_state")["revision"], before["revision"]);

  const json placed = verb("zeziru_via_fence", args);
  ASSERT_EQ(placed["success"], true) << placed.dump().substr(0, 600);
  const int vias = planned["planned"]["vias"].get<int>();
  EXPECT_GT(vias, 0);
  EXPECT_EQ(placed["applied"], vias);
  EXPECT_EQ(placed["failed"], 0);
  EXPECT_TRUE(placed["_hint"].get<std::string>().starts_with("Fence vias placed as one undo step"));

  const json after = verb("zeziru_routing_state");
  EXPECT_EQ(after["revision"], placed["revision"]);
  std::size_t gnd_before = 0, gnd_after = 0;
  for (const json& v : before["vias"]) gnd_before += v["net"] == "GND";
  for (const json& v : after["vias"]) gnd_after += v["net"] == "GND";
  EXPECT_EQ(gnd_after, gnd_before + static_cast<std::size_t>(vias));
}
