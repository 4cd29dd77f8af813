// The wiring edit verbs end to end: the service draws on the demo machine's
// wiring sheet through the agent and reads the result back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Draws one wire between two pins, puts a net name on it, reads the connection back from both
// pins, then deletes the wire and compares the sheet's counts with those taken at the start. The
// fixture adds only the path of the sheet, which lies in the test's own folder, and the requests
// are copies of one args object that holds it. The steps build on each other: the label has to lie
// on the drawn wire, the pin check needs both, and the delete needs the id the connect call
// returned.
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
  // The junction lies inside the route: 88.9 is between 50.8 and 101.6 on the same y of 73.66.
  EXPECT_EQ(wired["junctionsAdded"], json::parse("[[88.9, 73.66]]"));
  // The delete below passes on only the first id, so a route of several wires would not be wholly
  // removed by it.
  ASSERT_EQ(wired["routes"][0]["ids"].size(), 1u);
  const json wire_id = wired["routes"][0]["ids"][0];
  EXPECT_EQ(wired["saved"], true);

  json label = args;
  label["text"] = "DATA";
  // On the wire drawn above, since 63.5 is between 50.8 and 101.6 at y 73.66; that is why offWire
  // must be empty.
  label["at"] = {63.5, 73.66};
  const json named = verb("zeziru_sch_label", label);
  ASSERT_EQ(named["success"], true) << named.dump().substr(0, 600);
  EXPECT_EQ(named["offWire"], json::array());
  EXPECT_TRUE(named["label"]["id"].is_string());

  json pins_args = args;
  pins_args["references"] = {"U1", "U2"};
  const json pins = verb("zeziru_sch_pins", pins_args);
  ASSERT_EQ(pins["success"], true) << pins.dump().substr(0, 400);
  // The pins are picked by position in the reply, so the two asserts stop the test if the order
  // changes and index 7 is no longer U1.8.
  const json& u1_8 = pins["pins"][7];
  ASSERT_EQ(u1_8["ref"], "U1");
  ASSERT_EQ(u1_8["number"], "8");
  EXPECT_EQ(u1_8["connectedPins"], json::array({"U2.2"}));
  EXPECT_EQ(u1_8["nets"], json::array({"DATA"}));
  EXPECT_EQ(pins["pins"][13]["connectedPins"], json::array({"U1.8"}));
  EXPECT_EQ(pins["pins"][13]["nets"], json::array({"DATA"}));

  json remove = args;
  remove["ids"] = {wire_id};
  // A copy, so that remove itself stays a real delete. The dry run has to name the junction yet
  // leave the wire, or the delete after it would find nothing.
  json dry = remove;
  dry["dryRun"] = true;
  EXPECT_EQ(verb("zeziru_sch_delete_wire", dry)["junctionsRemoved"], json::parse("[[88.9, 73.66]]"));
  const json deleted = verb("zeziru_sch_delete_wire", remove);
  ASSERT_EQ(deleted["success"], true) << deleted.dump().substr(0, 600);
  EXPECT_EQ(deleted["deleted"][0]["id"], wire_id);
  EXPECT_EQ(deleted["junctionsRemoved"], json::parse("[[88.9, 73.66]]"));

  const json after = verb("zeziru_sch_items", args);
  EXPECT_EQ(after["counts"]["wires"], before["counts"]["wires"]);
  EXPECT_EQ(after["counts"]["junctions"], 0);
  // The label outlives its wire: only the wire and its junction go, so one label more than at the
  // start remains.
  EXPECT_EQ(after["counts"]["labels"], before["counts"]["labels"].get<int>() + 1);
  // Gone once: deleting it again is refused before anything is sent.
  EXPECT_EQ(verb("zeziru_sch_delete_wire", remove)["errorCode"], "not_found");
}
