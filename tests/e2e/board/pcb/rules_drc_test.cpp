// Board rules and the routing check end to end: the service writes the
// JLCPCB preset and one scoped rule into the stand-in's demo board, and the
// routing check finds a short that an edit made.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Adds nothing to the demo machine; it gives these tests a suite name of their own.
class RulesDrcE2e : public DemoE2e {};

// Returns the first rule of exactly this name, or null. The pointer leads into the array passed
// in, so the reply that holds it has to be kept while the pointer is used.
const json* rule_named(const json& rules, const std::string& name) {
  for (const json& r : rules) {
    if (r.value("name", "") == name) return &r;
  }
  return nullptr;
}

}  // namespace

TEST_F(RulesDrcE2e, PresetAndScopedRuleLandInTheBoardsRules) {
  start_agent();
  const json preset = verb("zeziru_set_design_rules", {{"fab", "jlcpcb"}});
  ASSERT_EQ(preset["success"], true) << preset.dump().substr(0, 600);
  ASSERT_TRUE(preset["rules"].is_array()) << preset.dump().substr(0, 600);
  // Counts the rules the preset reports as landed; the lookups below then go by name through the
  // rules in the same reply.
  EXPECT_EQ(preset["landed"].size(), 7u);
  const json* clearance = rule_named(preset["rules"], "Clearance");
  ASSERT_NE(clearance, nullptr) << preset["rules"];
  EXPECT_EQ((*clearance)["gapMm"], 0.1);
  // A kind the board had no rule of gets the agent's own.
  EXPECT_NE(rule_named(preset["rules"], "Ovix holetohole"), nullptr) << preset["rules"];

  const json added = verb("zeziru_add_rule", {{"kind", "clearance"}, {"name", "SW 0.3"}, {"scope1", "InNet('SW')"}, {"gap", 0.3}});
  ASSERT_EQ(added["success"], true) << added.dump();
  EXPECT_EQ(added["priority"], 1);
  const json read = verb("zeziru_read_rules");
  // Checked before the lookup because indexing a const json by a missing key is undefined. The
  // rules lie under data here, but at the top level of the preset's reply.
  ASSERT_TRUE(read.contains("data")) << read.dump().substr(0, 600);
  const json* scoped = rule_named(read["data"]["rules"], "SW 0.3");
  ASSERT_NE(scoped, nullptr) << read.dump().substr(0, 600);
  EXPECT_EQ((*scoped)["scope1"], "InNet('SW')");

  // Kind and name are enough to remove the rule; neither scope nor gap is sent.
  const json removed = verb("zeziru_add_rule", {{"kind", "clearance"}, {"name", "SW 0.3"}, {"remove", true}});
  ASSERT_EQ(removed["success"], true) << removed.dump();
  // The reply is a temporary, so the pointer is only compared with null and not followed.
  EXPECT_EQ(rule_named(verb("zeziru_read_rules")["data"]["rules"], "SW 0.3"), nullptr);
}

TEST_F(RulesDrcE2e, ATrackAcrossAnotherNetsPadShowsAsAShort) {
  start_agent();
  // The baseline: the board may have errors of its own, so the test looks for a rise, not for a
  // fixed count.
  const json before = verb("zeziru_routing_drc");
  ASSERT_EQ(before["success"], true) << before.dump().substr(0, 400);
  const json board = verb("zeziru_routing_state");
  // U1 pad 1 (+3V3) lies at (21.5, 21.2) mm on the top layer; a BTN track runs over it.
  const json routed = verb("zeziru_route_net", {{"net", "BTN"},
                                                {"expectedRevision", board["revision"]},
                                                {"paths", {{{20.5, 21.2}, {22.5, 21.2}}}}});
  // The track runs from x 20.5 to 22.5 at y 21.2, so its middle, x 21.5, falls on the pad. The
  // route has to succeed all the same: finding the short is left to the check that follows.
  ASSERT_EQ(routed["success"], true) << routed.dump().substr(0, 400);
  const json after = verb("zeziru_routing_drc");
  ASSERT_EQ(after["success"], true);
  EXPECT_GT(after["errors"].get<std::int64_t>(), before["errors"].get<std::int64_t>());
  bool short_found = false;
  for (const json& v : after["violations"]) {
    // The rise in errors shows that the edit added some; this shows that a short between two
    // objects is among those listed.
    if (v["rule"] == "ShortCircuit" && v["objects"].size() == 2) short_found = true;
  }
  EXPECT_TRUE(short_found) << after["violations"].dump().substr(0, 600);
  EXPECT_EQ(after["clean"], false);
}

TEST_F(RulesDrcE2e, FourLayersAndBackToTwo) {
  start_agent();
  const json board = verb("zeziru_routing_state");
  const json dry = verb("zeziru_set_layer_count", {{"count", 4}, {"dryRun", true}});
  ASSERT_EQ(dry["success"], true) << dry.dump();
  // Going from two layers to four adds two, planned here before anything is changed.
  EXPECT_EQ(dry["plan"]["add"].size(), 2u);
  EXPECT_EQ(dry["plan"]["totalMm"], 1.6);
  // The revision sent is the one read before the dry run, not a fresh one.
  const json four = verb("zeziru_set_layer_count", {{"count", 4}, {"expectedRevision", board["revision"]}});
  ASSERT_EQ(four["success"], true) << four.dump().substr(0, 600);
  // The parentheses keep the commas inside the braces from splitting the macro's arguments. The
  // array comparison also fixes the order, with the inner layers between top and bottom.
  EXPECT_EQ(four["layers"], (json{"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}));
  EXPECT_EQ(four["from"], 2);
  const json two = verb("zeziru_set_layer_count", {{"count", 2}});
  ASSERT_EQ(two["success"], true) << two.dump().substr(0, 600);
  EXPECT_EQ(two["layers"], (json{"F.Cu", "B.Cu"}));
  // Asking for the count the board already has is answered as no change.
  EXPECT_EQ(verb("zeziru_set_layer_count", {{"count", 2}})["changed"], false);
}

TEST_F(RulesDrcE2e, ViewSelectionReportAndTrackWidth) {
  start_agent();
  const json zoomed = verb("zeziru_zoom_to", {{"ref", "U1"}});
  ASSERT_EQ(zoomed["success"], true) << zoomed.dump();
  const json net = verb("zeziru_select_net", {{"net", "GND"}, {"zoom", true}});
  ASSERT_EQ(net["success"], true) << net.dump();
  EXPECT_GT(net["selected"].get<std::int64_t>(), 0);
  EXPECT_TRUE(net["zoom"].is_array());
  const json picked = verb("zeziru_select_items", {{"refs", "u1; R1"}});
  ASSERT_EQ(picked["success"], true) << picked.dump();
  // One string names both parts, split at the semicolon, and the lower-case u1 comes back in the
  // board's spelling, U1.
  EXPECT_EQ(picked["selected"], (json{"U1", "R1"}));
  const json cleared = verb("zeziru_select_items", {{"clear", true}});
  EXPECT_EQ(cleared["verified"], true) << cleared.dump();
  const json report = verb("zeziru_pcb_report", {{"want", "summary"}});
  ASSERT_EQ(report["success"], true) << report.dump();
  EXPECT_EQ(report["data"]["report"]["want"], "summary");
  const json widened = verb("zeziru_set_track_width", {{"widthMm", 0.3}, {"nets", "XTAL1"}, {"layer", "Top Layer"}});
  ASSERT_EQ(widened["success"], true) << widened.dump();
  // Limited to one net on one layer, the change is counted as 3 under that net's name.
  EXPECT_EQ(widened["byNet"]["XTAL1"], 3);
  // Only the type is checked, so the test does not depend on how many errors the wider tracks
  // cause.
  EXPECT_TRUE(widened["drcAfter"]["errors"].is_number_integer());
  const json by_class = verb("zeziru_set_track_width", {{"widthMm", 0.5}, {"netClass", "Power"}});
  ASSERT_EQ(by_class["success"], true) << by_class.dump();
  // The class is resolved to its member nets, which the reply lists.
  EXPECT_EQ(by_class["nets"], (json{"+3V3", "GND"}));
  // Class names are matched by case, unlike the part u1 above: "power" does not find "Power".
  EXPECT_EQ(verb("zeziru_set_track_width", {{"widthMm", 0.5}, {"netClass", "power"}})["errorCode"], "class_not_found");
}
