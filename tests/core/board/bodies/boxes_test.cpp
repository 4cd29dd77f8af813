// The body boxes from the agent's records and the glue of the body and board
// check verbs, through scripted board seams.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "board/bodies/bodies.hpp"
#include "board/pcb/pcb.hpp"
#include "support/board_fixtures.hpp"
#include "support/fake_port.hpp"
#include "support/paths.hpp"

using nlohmann::json;
using board_fixtures::U;

namespace {

// The stand-in's placement board as the agent answers it.
json placement_board() {
  std::ifstream in(std::string(FERROLINK_FIXTURES) + "/../../standin/fixtures/demo/placement-board.json");
  return json::parse(in);
}

// As the agent layer answers: `success` false when the agent's `ok` is false.
json agent_reply(json data) {
  const bool ok = !(data.contains("ok") && data["ok"] == false);
  return {{"success", ok}, {"roundtripMs", 3}, {"data", std::move(data)}};
}

// The fake port answering the board reads from the placement board and the
// bodies with `bodies_reply`; an open fails with `refused_open`.
struct FakeZeziru : FakePort {
  json board = placement_board();
  std::optional<json> bodies_reply;  // none: the board file's records
  std::optional<json> refused_open;

  FakeZeziru() {
    answers["routing_state"] = [this](const pcb::AgentCommand&) { return agent_reply(board["routing_state"]); };
    answers["layer_stack"] = [this](const pcb::AgentCommand&) { return agent_reply(board["layer_stack"]); };
    otherwise = [this](const pcb::AgentCommand&) {
      if (bodies_reply) return *bodies_reply;
      return agent_reply({{"ok", true}, {"bodies", board["bodies"]}});
    };
    open_failure = [this](const std::string&) { return refused_open; };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  FakeZeziru(const FakeZeziru&) = delete;
  FakeZeziru& operator=(const FakeZeziru&) = delete;
};

json record(const char* ref, int layer, double z1, double z0, double x0, double y0, double x1, double y1) {
  return {ref, layer, U(z1), U(z0), U(x0), U(y0), U(x1), U(y1)};
}

}  // namespace

TEST(BodyBoxes, FromAgentRecords) {
  json turned = record("U1", 1, 1, 0, 0, 0, 2, 2);
  turned.push_back(45000);
  turned.push_back(json::array({{U(1), 0}, {U(2), U(1)}, {U(1), U(2)}, {0, U(1)}}));
  json two_points = record("U2", 1, 1, 0, 0, 0, 2, 2);
  two_points.push_back(45000);
  two_points.push_back(json::array({{0, 0}, {U(1), U(1)}}));
  json square = record("U3", 1, 1, 0, 0, 0, 2, 2);
  square.push_back(-90000);
  square.push_back(json::array({{0, 0}, {U(1), 0}, {U(1), U(1)}}));
  const json records = {record("R1", 1, 0.6, 0, 1, 2, 3, 4), record("R1", 1, 1.2, 0.6, 1, 2, 3, 4),
                        record("-", 1, 1, 0, 0, 0, 1, 1), record("J1", 32, 5, 0, 0, 0, 1, 1), "not a record",
                        json::array({7}), turned, two_points, square};
  const json boxes = bodies::component_body_boxes(records);
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes[0], (json{{"ref", "R1"}, {"side", "top"}, {"x0", 1.0}, {"y0", 2.0}, {"x1", 3.0}, {"y1", 4.0}, {"z0", 0.0}, {"z1", 0.6}}));
  EXPECT_EQ(boxes[1]["ref"], "R1");  // two bodies, two boxes
  EXPECT_EQ(boxes[2]["side"], "bottom");
  EXPECT_EQ(boxes[3]["cx"], 1.0);
  EXPECT_EQ(boxes[3]["cy"], 1.0);
  EXPECT_EQ(boxes[3]["w"], 1.414);
  EXPECT_EQ(boxes[3]["h"], 1.414);
  EXPECT_EQ(boxes[3]["rotation"], 45.0);
  EXPECT_FALSE(boxes[4].contains("cx"));  // an outline of 2 points
  EXPECT_FALSE(boxes[5].contains("cx"));  // a quarter turn
}

TEST(BodyBoxes, RefsFilterAndPartsWithoutBodies) {
  FakeZeziru z;
  const json all = bodies::bodies(json::object(), z);
  ASSERT_EQ(all["success"], true) << all;
  EXPECT_EQ(all["noBody"], (json{"TP1", "R4"}));
  EXPECT_EQ(all["count"], 9);
  const json u1 = bodies::bodies({{"refs", {"u1", 5, "tp1"}}}, z);
  EXPECT_EQ(u1["count"], 1);
  EXPECT_EQ(u1["noBody"], (json{"TP1"}));
  const json none = bodies::bodies({{"refs", json::array()}}, z);
  EXPECT_EQ(none["count"], 0);
  EXPECT_EQ(none["noBody"], json::array());
  // A part whose body names it in another letter case has no body.
  z.bodies_reply = agent_reply({{"ok", true}, {"bodies", {record("r4", 1, 1, 0, 9, 34, 11, 36)}}});
  const json cased = bodies::bodies(json::object(), z);
  EXPECT_NE(std::ranges::find(cased["noBody"], json("R4")), cased["noBody"].end());
}

TEST(BodyBoxes, GlueOfTheBoardChecks) {
  FakeZeziru z;
  const json placement = bodies::placement_check({{"filePath", "C:\\b.PcbDoc"}, {"marginMm", 0.1}}, z);
  ASSERT_EQ(placement["success"], true) << placement;
  EXPECT_EQ(placement["bodiesUsed"], true);
  EXPECT_EQ(z.opened, std::vector<std::string>{"C:\\b.PcbDoc"});

  // The body read fails: both board checks run without bodies, the height check answers the failure.
  const json agent_failure = {{"success", false}, {"errorCode", "agent_timeout"}, {"error", "no answer"}};
  z.bodies_reply = agent_failure;
  const json without = bodies::placement_check(json::object(), z);
  EXPECT_EQ(without["bodiesUsed"], false);
  const json clearance = bodies::check_clearance({{"filePath", "C:\\b.PcbDoc"}}, z);
  EXPECT_EQ(clearance["measuredOn"], "part box: its pads only (pass bodies to add the 3D bodies)");
  EXPECT_EQ(bodies::height_check(json::object(), z), agent_failure);
  z.bodies_reply = agent_reply({{"ok", false}, {"error", "no current PCB board"}});
  EXPECT_EQ(bodies::bodies(json::object(), z)["data"]["ok"], false);

  // No open board: the board read's failure, before any body read.
  z.board["routing_state"] = {{"ok", false}, {"error", "no current PCB board"}};
  z.sent.clear();
  const json no_board = bodies::check_clearance(json::object(), z);
  EXPECT_EQ(no_board["success"], false);
  EXPECT_EQ(z.of("bodies").size(), 0u);
  // A file that cannot be opened answers the opener's failure.
  z.refused_open = json{{"success", false}, {"errorCode", "file_not_found"}};
  EXPECT_EQ(bodies::placement_check({{"filePath", "C:\\none.PcbDoc"}}, z)["errorCode"], "file_not_found");
}
