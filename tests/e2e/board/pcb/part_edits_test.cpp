// Part edits, alignment, board graphics and routing copies over HTTP against
// the stand-in: a part renamed with a new value, three parts aligned, the
// board's graphics listed and one removed by id, and the routing of one
// channel of the channels board copied onto the other by designator pattern,
// a copy at a wrong offset taken back out again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kChannels = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Channels\\Channels.PcbDoc";

const json* component(const json& state, const std::string& ref) {
  for (const json& c : state["components"]) {
    if (c["ref"] == ref) return &c;
  }
  return nullptr;
}

std::size_t tracks_on(const json& state, const std::string& net) {
  std::size_t n = 0;
  for (const json& t : state["tracks"]) n += t["net"] == net ? 1 : 0;
  return n;
}

}  // namespace

TEST_F(DemoE2e, PartsRenamedAlignedAndGraphicsRemoved) {
  start_agent();
  const json edited = verb("zeziru_edit_parts", {{"edits", {{{"ref", "R2"}, {"newRef", "R20"}, {"value", "4k7"}}}}});
  ASSERT_EQ(edited["success"], true) << edited.dump().substr(0, 600);
  EXPECT_EQ(edited["edited"],
            json({{{"ref", "R2"}, {"after", {{"ref", "R20"}, {"value", "4k7"}, {"locked", false}, {"excludeFromBom", false}}}}}));
  EXPECT_NE(edited["revision"], edited["revisionBefore"]) << "a new value is a new revision";
  const json state = verb("zeziru_routing_state");
  EXPECT_NE(component(state, "R20"), nullptr);
  EXPECT_EQ(component(state, "R2"), nullptr);

  // U1 is locked on the demo board: it stays unless allowed.
  const json locked = verb("zeziru_remove_parts", {{"refs", {"U1"}}});
  EXPECT_EQ(locked["errorCode"], "part_locked");
  EXPECT_EQ(locked["failedParts"], json({{{"error", "part_locked: pass allowLocked:true"}, {"ref", "U1"}}}));

  // D1 to D3 sit in a row: on one line they would lie on one another.
  const json blocked = verb("zeziru_align_parts", {{"refs", {"D1", "D2", "D3"}}, {"mode", "left"}});
  EXPECT_EQ(blocked["errorCode"], "align_blocked");
  const json aligned = verb("zeziru_align_parts", {{"refs", {"c8", "R1", "C1"}}, {"mode", "left"}});
  ASSERT_EQ(aligned["success"], true) << aligned.dump().substr(0, 600);
  const json after = verb("zeziru_routing_state");
  for (const json& target : aligned["targets"]) {
    const json* c = component(after, target["ref"]);
    ASSERT_NE(c, nullptr) << target;
    EXPECT_NEAR((*c)["x"].get<double>(), target["x"].get<double>(), 0.001) << target;
  }

  const json listed = verb("zeziru_remove_graphics");
  ASSERT_EQ(listed["success"], true) << listed.dump().substr(0, 600);
  ASSERT_EQ(listed["count"], 4);
  const json text = listed["graphics"][2];
  EXPECT_EQ(text["text"], "REV A: draft");
  EXPECT_EQ(verb("zeziru_remove_graphics")["graphics"], listed["graphics"]);
  const json removed = verb("zeziru_remove_graphics", {{"ids", {text["id"]}}});
  ASSERT_EQ(removed["success"], true) << removed.dump().substr(0, 600);
  EXPECT_EQ(removed["removed"], json::array({text}));
  EXPECT_NE(removed["revision"], removed["revisionBefore"]) << "a removed text is a new revision";
  const json left = verb("zeziru_remove_graphics");
  EXPECT_EQ(left["count"], 3);
}

TEST_F(DemoE2e, RoutingCopiedOntoTheSecondChannel) {
  start_agent();
  const json args = {{"filePath", kChannels},
                     {"box", {4, 5, 15, 13}},
                     {"offset", {20, 0}},
                     {"refPattern", {{"from", "CH1_*"}, {"to", "CH2_*"}}}};
  const json copied = verb("zeziru_copy_routing", args);
  ASSERT_EQ(copied["success"], true) << copied.dump().substr(0, 800);
  EXPECT_EQ(copied["copied"], json({{"tracks", 3}, {"vias", 1}}));
  EXPECT_EQ(copied["netMap"], json({{"CH1_IN", "CH2_IN"}, {"CH1_MID", "CH2_MID"}, {"CH1_OUT", "CH2_OUT"}, {"GND", "GND"}}));
  // The copy adds no error; connecting the second channel can only take some away.
  EXPECT_LE(copied["drc"]["newErrors"].get<int>(), 0) << copied["drc"];
  const json state = verb("zeziru_routing_state");
  EXPECT_EQ(tracks_on(state, "CH2_MID"), 1u);
  EXPECT_EQ(tracks_on(state, "CH2_OUT"), 1u);
  EXPECT_EQ(tracks_on(state, "GND"), 2u);

  // Two millimetres too far the copied CH2_MID track runs into CH2_OUT's pad.
  json wrong = args;
  wrong["offset"] = {22, 0};
  const json shorted = verb("zeziru_copy_routing", wrong);
  EXPECT_EQ(shorted["errorCode"], "drc_errors") << shorted.dump().substr(0, 800);
  EXPECT_EQ(shorted["rolledBack"], true);
  EXPECT_GE(shorted["drc"]["newErrors"].get<std::int64_t>(), 1);
  const json back = verb("zeziru_routing_state");
  EXPECT_EQ(back["revision"], shorted["revision"]);
  EXPECT_EQ(back["revision"], state["revision"]);
}
