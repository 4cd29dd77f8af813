// The wiring edit verbs end to end: the service draws on the demo machine's
// wiring sheet through the agent and reads the result back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Draws on the wiring sheet and reads the effect back. The first test follows one wire through its
// life: connected, labelled, traced from both pins, planned for deletion, deleted and refused a
// second time. The second runs the other edit verbs in one session, where later steps use earlier
// ones: the bus entry needs the bus, the region move needs the text, and the snap needs the short
// wire. The order of calls therefore matters.
class WiringE2e : public DemoE2e {
 protected:
  std::string sheet() const {
    return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Examples/Wiring/Wiring.SchDoc").string();
  }
};

}  // namespace

TEST_F(WiringE2e, ConnectLabelReadAndDelete) {
  start_agent();
  const json args = {{"sheet", sheet()}};
  const json before = verb("zeziru_sch_items", args);
  ASSERT_EQ(before["success"], true) << before.dump().substr(0, 400);

  // U1.8 to U2.2 straight across the bus; the stub wire ending on the route gets a junction.
  json connect = args;
  connect["pairs"] = {{{"from", "U1.8"}, {"to", "U2.2"}}};
  const json wired = verb("zeziru_sch_connect_pins", connect);
  ASSERT_EQ(wired["success"], true) << wired.dump().substr(0, 600);
  EXPECT_EQ(wired["routes"][0]["points"], json::parse("[[50.8, 73.66], [101.6, 73.66]]"));
  // The junction at x 88.9 lies within the route from 50.8 to 101.6 at the same y, so it splits
  // nothing at the pins themselves.
  EXPECT_EQ(wired["junctionsAdded"], json::parse("[[88.9, 73.66]]"));
  ASSERT_EQ(wired["routes"][0]["ids"].size(), 1u);
  // Copied out because the deletion at the end addresses the wire by this id.
  const json wire_id = wired["routes"][0]["ids"][0];
  EXPECT_EQ(wired["saved"], true);

  json label = args;
  label["text"] = "DATA";
  // Same y as the route and x between its ends, so the label sits on the wire and offWire must be
  // empty.
  label["at"] = {63.5, 73.66};
  const json named = verb("zeziru_sch_label", label);
  ASSERT_EQ(named["success"], true) << named.dump().substr(0, 600);
  EXPECT_EQ(named["offWire"], json::array());
  EXPECT_TRUE(named["label"]["id"].is_string());

  json pins_args = args;
  pins_args["references"] = {"U1", "U2"};
  const json pins = verb("zeziru_sch_pins", pins_args);
  ASSERT_EQ(pins["success"], true) << pins.dump().substr(0, 400);
  // Entries are in pin order, U1 first: index 7 is U1.8, and index 13 is U2.2 because U1's 12 pins
  // come before it. The two asserts below guard the first index before the connections are
  // checked.
  const json& u1_8 = pins["pins"][7];
  ASSERT_EQ(u1_8["ref"], "U1");
  ASSERT_EQ(u1_8["number"], "8");
  EXPECT_EQ(u1_8["connectedPins"], json::array({"U2.2"}));
  EXPECT_EQ(u1_8["nets"], json::array({"DATA"}));
  EXPECT_EQ(pins["pins"][13]["connectedPins"], json::array({"U1.8"}));
  EXPECT_EQ(pins["pins"][13]["nets"], json::array({"DATA"}));

  json remove = args;
  remove["ids"] = json::array({wire_id});
  json dry = remove;
  dry["dryRun"] = true;
  // The plan must name the same junction as the real deletion. It must also leave the wire alone,
  // or the next call would find nothing to delete.
  EXPECT_EQ(verb("zeziru_sch_delete_wire", dry)["junctionsRemoved"], json::parse("[[88.9, 73.66]]"));
  const json deleted = verb("zeziru_sch_delete_wire", remove);
  ASSERT_EQ(deleted["success"], true) << deleted.dump().substr(0, 600);
  EXPECT_EQ(deleted["deleted"][0]["id"], wire_id);
  EXPECT_EQ(deleted["junctionsRemoved"], json::parse("[[88.9, 73.66]]"));

  const json after = verb("zeziru_sch_items", args);
  EXPECT_EQ(after["counts"]["wires"], before["counts"]["wires"]);
  EXPECT_EQ(after["counts"]["junctions"], 0);
  // Deleting the wire takes its junction along but not the label, so one label more than at the
  // start remains.
  EXPECT_EQ(after["counts"]["labels"], before["counts"]["labels"].get<int>() + 1);
  // Gone once: deleting it again is refused before anything is sent.
  EXPECT_EQ(verb("zeziru_sch_delete_wire", remove)["errorCode"], "not_found");
}

TEST_F(WiringE2e, BusesTextsSplitsMovesAndSnaps) {
  start_agent();
  // Adds the sheet to every call; args is taken by value, so the addition stays local. A failed
  // call is recorded with the verb's name, but the test goes on.
  const auto call = [&](const char* verb_name, json args) {
    args["sheet"] = sheet();
    const json reply = verb(verb_name, args);
    EXPECT_EQ(reply["success"], true) << verb_name << " " << reply.dump().substr(0, 600);
    return reply;
  };
  const json bus = call("zeziru_sch_bus", {{"points", {{25.4, 25.4}, {25.4, 50.8}}}, {"label", "A[0..3]"}});
  EXPECT_EQ(bus["ids"].size(), 1u);
  EXPECT_TRUE(bus["label"]["id"].is_string());
  // The entry starts at x 22.86, which is 2.54 left of the bus at 25.4, and leans right towards
  // it. The bus must already be drawn for onBus to be true.
  const json entry = call("zeziru_sch_bus_entry", {{"entries", {{{"at", {22.86, 30.48}}, {"direction", "up-right"}}}}});
  EXPECT_EQ(entry["added"][0]["onBus"], true);
  const json text = call("zeziru_sch_text", {{"texts", {{{"text", "note"}, {"at", {10, 10}}}}}});
  const json split = call("zeziru_sch_split_wire", {{"at", {114.3, 40.64}}});
  EXPECT_EQ(split["ids"].size(), 2u);
  EXPECT_TRUE(split["junction"]["id"].is_string());
  // The box is given with its larger corner first and must still enclose the text at (10, 10).
  // Only that text is expected in the reply, so nothing else may lie inside.
  const json moved = call("zeziru_sch_move_region", {{"box", {15, 15, 5, 5}}, {"by", {2.54, 0}}});
  EXPECT_EQ(moved["moved"], json({{"texts", {text["added"][0]["id"]}}}));

  // A wire drawn 0.3 mm short of U1.12 is snapped onto it, first as a plan.
  call("zeziru_sch_wire", {{"points", {{51.1, 63.5}, {60, 63.5}}}});
  // Looks for the one move onto U1.12 instead of comparing the whole list, since the sheet may
  // call for other moves too.
  const auto snaps_onto_pin = [](const json& reply) {
    for (const json& m : reply["moves"]) {
      if (m["onto"] == json({{"kind", "pin"}, {"id", "U1.12"}})) return true;
    }
    return false;
  };
  // With no arguments the verb only plans; the change needs dryRun set to false explicitly.
  const json plan = call("zeziru_sch_fix_connectivity", json::object());
  EXPECT_EQ(plan["dryRun"], true);
  EXPECT_TRUE(snaps_onto_pin(plan)) << plan["moves"];
  const json fixed = call("zeziru_sch_fix_connectivity", {{"dryRun", false}});
  EXPECT_TRUE(snaps_onto_pin(fixed));
  EXPECT_EQ(fixed["saved"], true);
  // A fresh plan no longer holds the move, which shows that the wire end now really lies on the
  // pin and a repeat would not shift it again.
  EXPECT_FALSE(snaps_onto_pin(call("zeziru_sch_fix_connectivity", json::object())));
}
