// Board rules and the routing check end to end: the service writes the
// JLCPCB preset and one scoped rule into the stand-in's demo board, and the
// routing check finds a short that an edit made.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Changes the rules and copper of the demo board through the service, then reads the board back to
// see that the change took effect. The first test applies a fab preset, then adds and removes one
// scoped rule, looking rules up by name. The second compares the routing check before and after a
// track is laid over another net's pad.
class RulesDrcE2e : public DemoE2e {};

// Returns the first rule with that name, or null. The pointer leads into the list passed in, so
// that list must outlive it; a rule without a name counts as unnamed and doesn't match the names
// sought here.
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
  EXPECT_EQ(preset["landed"].size(), 7u);
  const json* clearance = rule_named(preset["rules"], "Clearance");
  ASSERT_NE(clearance, nullptr) << preset["rules"];
  EXPECT_EQ((*clearance)["gapMm"], 0.1);
  EXPECT_NE(rule_named(preset["rules"], "HoleToHoleClearance"), nullptr);

  const json added = verb("zeziru_add_rule", {{"kind", "clearance"}, {"name", "SW 0.3"}, {"scope1", "InNet('SW')"}, {"gap", 0.3}});
  ASSERT_EQ(added["success"], true) << added.dump();
  EXPECT_EQ(added["priority"], 1);
  // The rule is looked up through a separate read, so the test doesn't rest on what the add call
  // says about itself.
  const json read = verb("zeziru_read_rules");
  ASSERT_TRUE(read.contains("data")) << read.dump().substr(0, 600);
  const json* scoped = rule_named(read["data"]["rules"], "SW 0.3");
  ASSERT_NE(scoped, nullptr) << read.dump().substr(0, 600);
  EXPECT_EQ((*scoped)["scope1"], "InNet('SW')");

  const json removed = verb("zeziru_add_rule", {{"kind", "clearance"}, {"name", "SW 0.3"}, {"remove", true}});
  ASSERT_EQ(removed["success"], true) << removed.dump();
  // The reply is a temporary, so the pointer may only be compared with null here, not followed.
  EXPECT_EQ(rule_named(verb("zeziru_read_rules")["data"]["rules"], "SW 0.3"), nullptr);
}

TEST_F(RulesDrcE2e, ATrackAcrossAnotherNetsPadShowsAsAShort) {
  start_agent();
  // Baseline for the error count: the test asks only for more errors than before, so it holds even
  // if the board already has some.
  const json before = verb("zeziru_routing_drc");
  ASSERT_EQ(before["success"], true) << before.dump().substr(0, 400);
  const json board = verb("zeziru_routing_state");
  // U1 pad 1 (+3V3) lies at (21.5, 21.2) mm on the top layer; a BTN track runs over it.
  const json routed = verb("zeziru_route_net", {{"net", "BTN"},
                                                {"expectedRevision", board["revision"]},
                                                {"paths", {{{20.5, 21.2}, {22.5, 21.2}}}}});
  ASSERT_EQ(routed["success"], true) << routed.dump().substr(0, 400);
  const json after = verb("zeziru_routing_drc");
  ASSERT_EQ(after["success"], true);
  EXPECT_GT(after["errors"].get<std::int64_t>(), before["errors"].get<std::int64_t>());
  bool short_found = false;
  for (const json& v : after["violations"]) {
    // A short needs two parties, so a violation that names only one object isn't accepted as
    // proof.
    if (v["rule"] == "ShortCircuit" && v["objects"].size() == 2) short_found = true;
  }
  EXPECT_TRUE(short_found) << after["violations"].dump().substr(0, 600);
  EXPECT_EQ(after["clean"], false);
}
