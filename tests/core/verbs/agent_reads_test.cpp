// The agent read verbs: the command, parameters and time-out each verb sends
// for its arguments, the missing-argument refusals, and the no-document hint.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>

#include "verbs/verbs.hpp"
#include "board/board/internal.hpp"
#include "zeziru/zeziru/port.hpp"

using nlohmann::json;

namespace {

struct PlanCase {
  const char* verb;
  const char* args;
  verbs::AgentParams params;
  std::uint64_t timeout_secs;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.verb << ' ' << c.args; }

class AgentReadPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(AgentReadPlans, SendsTheVerbsCommandWithItsParameters) {
  const PlanCase& c = GetParam();
  const board::AgentReadPlan plan = board::plan_agent_read(c.verb, json::parse(c.args));
  EXPECT_EQ(plan.missing, "");
  EXPECT_EQ(plan.command, c.verb);
  EXPECT_EQ(plan.params, c.params);
  EXPECT_EQ(plan.timeout_secs, c.timeout_secs);
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, AgentReadPlans,
    ::testing::Values(
        // The caller's timeout never changes the fixed time-out.
        PlanCase{"list_nets", R"({"timeout": 600})", {}, 90},
        PlanCase{"list_designators", "{}", {}, 90}, PlanCase{"layers", "{}", {}, 90},
        PlanCase{"copper_layers", "{}", {}, 90}, PlanCase{"read_rules", "{}", {}, 90},
        PlanCase{"component_data", "{}", {{"designator", ""}, {"limit", "500"}}, 90},
        PlanCase{"component_data", R"({"designator": "U1", "limit": 25})", {{"designator", "U1"}, {"limit", "25"}},
                 90},
        PlanCase{"component_pins", R"({"designator": "U3"})", {{"designator", "U3"}}, 90},
        // A null designator counts as given and travels as its JSON text.
        PlanCase{"component_pins", R"({"designator": null})", {{"designator", "null"}}, 90},
        PlanCase{"set_layer_visibility", R"({"layerId": 57})", {{"layerId", "57"}, {"displayed", "1"}}, 60},
        PlanCase{"set_layer_visibility", R"({"layerId": "1", "displayed": false})",
                 {{"layerId", "1"}, {"displayed", "0"}}, 60},
        // Only the boolean false hides: the text "false" shows.
        PlanCase{"set_layer_visibility", R"({"layerId": "1", "displayed": "false"})",
                 {{"layerId", "1"}, {"displayed", "1"}}, 60},
        PlanCase{"layer_stack", R"({"timeout": 5})", {}, 60},
        PlanCase{"net_connections", "{}", {{"net", ""}, {"limit", "4000"}}, 120},
        PlanCase{"net_connections", R"({"net": "GND", "limit": 10})", {{"net", "GND"}, {"limit", "10"}}, 120},
        PlanCase{"footprint_primitives", R"({"designator": "U1"})", {{"designator", "U1"}}, 120}));

struct MissingCase {
  const char* verb;
  const char* error;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.verb; }

class AgentReadMissing : public ::testing::TestWithParam<MissingCase> {};

// Answered before the readiness guard: no Zeziru runs in these tests.
TEST_P(AgentReadMissing, RefusesWithOnlyTheError) {
  const MissingCase& c = GetParam();
  EXPECT_EQ(verbs::dispatch_verb(std::string("zeziru_") + c.verb, json::object()),
            json({{"success", false}, {"error", c.error}}));
}

INSTANTIATE_TEST_SUITE_P(Verbs, AgentReadMissing,
                         ::testing::Values(MissingCase{"component_pins", "designator is required (e.g. U1)"},
                                           MissingCase{"set_layer_visibility",
                                                       "layerId is required (from zeziru_layers)"},
                                           MissingCase{"footprint_primitives",
                                                       "designator is required (a placed component, e.g. U1)"}));

TEST(AgentReadHint, NamesTheDocumentToOpen) {
  const std::string board = "Open a .PcbDoc first (zeziru_activate_document {path}), then retry.";
  const std::string sheet = "Open a .SchDoc first (zeziru_activate_document {path}), then retry.";
  const auto hinted = [](json reply) {
    zeziru::add_no_document_hint(reply);
    return reply;
  };
  const json no_board = {{"success", false}, {"data", {{"ok", false}, {"error", "no current PCB board"}}}};
  json expected = no_board;
  expected["_hint"] = board;
  EXPECT_EQ(hinted(no_board), expected);
  // The hint replaces an earlier one.
  json old_hint = no_board;
  old_hint["_hint"] = "old";
  EXPECT_EQ(hinted(old_hint)["_hint"], board);
  EXPECT_EQ(hinted({{"data", {{"error", "agent: no current schematic document"}}}})["_hint"], sheet);
  // Other errors, a top-level error and data without an error text stay as they are.
  for (const json& reply : {json{{"data", {{"error", "unknown command 'x'"}}}},
                            json{{"error", "no current PCB board"}}, json{{"data", {{"error", 3}}}},
                            json{{"data", "no current PCB board"}}, json("text")}) {
    EXPECT_EQ(hinted(reply), reply);
  }
}

}  // namespace
