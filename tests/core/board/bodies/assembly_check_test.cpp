// The assembly check on the stand-in's demo board: read into the board model
// the way the board verbs read it, then run through the service's engine call,
// whose rewrite prefixes the verb names the rule details mention.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/bodies/bodies.hpp"
#include "board/pcb/pcb.hpp"
#include "support/board_fixtures.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;

namespace {

json rule(const json& reply, const char* tier, std::string_view start) {
  for (const json& r : reply[tier]["rules"]) {
    if (r["rule"].get<std::string>().starts_with(start)) return r;
  }
  return nullptr;
}

}  // namespace

TEST(AssemblyCheckOnTheDemoBoard, AnswersItsTiers) {
  board_fixtures::ScopedLayerTable table;
  // The tiers below are those of a one-sided board: the demo board's two
  // holes on its bottom side go back on top for this check.
  json file = board_fixtures::standin_demo_board();
  for (json& comp : file["routing_state"]["comps"]) {
    if (comp[0] == "H2" || comp[0] == "H3") comp[4] = 1;
  }
  FakePort port;
  port.otherwise = [&](const pcb::AgentCommand& c) {
    return json{{"success", true},
                {"data", c.command == "routing_state" ? file["routing_state"] : file["layer_stack"]}};
  };
  const json model = pcb::routing_state(json::object(), port);
  ASSERT_EQ(model["success"], true) << model;

  const json reply = bodies::run_checks_engine(
      "assembly_check", {{"board", model}, {"stack", file["layer_stack"]}, {"args", {{"lcscMissing", 0}}}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["service"], "economic");
  EXPECT_EQ(reply["board"]["throughHoleParts"], json({"H1", "H2", "H3", "J1", "J2", "SW1"}));
  EXPECT_EQ(reply["board"]["finestPitch"]["ref"], "U1");
  EXPECT_EQ(rule(reply, "economic", "board 10")["detail"], "50 x 40 mm");
  EXPECT_EQ(rule(reply, "economic", "board 0.8")["detail"], "1.6 mm");
  EXPECT_EQ(rule(reply, "economic", "2, 4")["ok"], true);
  // Fewer than two fiducials: the verb to add them carries its prefix; panelize
  // (no underscore) stays bare.
  EXPECT_LT(reply["board"]["fiducials"].get<int>(), 2);
  const json fiducials = rule(reply, "standard", "fiducials");
  EXPECT_EQ(fiducials["ok"], false);
  EXPECT_NE(fiducials["detail"].get<std::string>().find("(zeziru_board_features fiducials)"), std::string::npos);
  EXPECT_EQ(rule(reply, "standard", "board 70")["detail"], "50 x 40 mm: a panel (panelize) can bring it to 70 x 70");
}
