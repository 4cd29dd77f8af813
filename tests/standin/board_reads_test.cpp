// The board-read verbs against the stand-in's resident agent: the verb runs
// the readiness guard, then reads the current document's board through the
// agent's "routing_state" and "layer_stack" commands.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "live_agent.hpp"
#include "verbs.hpp"

using nlohmann::json;

namespace {

const std::string kDemoBoard = std::string(FERROLINK_FIXTURES) + "/boards/demo-routing-state.json";

// One instance whose first (current) document is `first`, the demo board's
// PcbDoc carrying the demo board file.
json machine_showing(const char* first) {
  json docs = json::array();
  if (std::string_view(first) != "Board.PcbDoc") docs.push_back({{"name", first}});
  docs.push_back({{"name", "Board.PcbDoc"}, {"board", kDemoBoard}});
  return {{"installs", {{{"key", "ADDevelop"}}}},
          {"instances", {{{"install", "ADDevelop"}, {"documents", docs}}}}};
}

class BoardReads : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { start_live_agent(live); }
  void TearDown() override { stop_live_agent(); }

  LiveStandin live{machine_showing(GetParam())};
};

}  // namespace

class CurrentBoard : public BoardReads {};
class NoCurrentBoard : public BoardReads {};

TEST_P(CurrentBoard, RoutingStateReadsTheCurrentBoard) {
  const json reply = verbs::dispatch_verb("zeziru_routing_state", json::object());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["file"], "C:\\Users\\Demo\\Documents\\Zeziru\\Demo\\Demo.PcbDoc");
  EXPECT_EQ(reply["counts"]["tracks"], 87);
  EXPECT_EQ(reply["counts"]["components"], 27);
  EXPECT_EQ(reply["unconnected"], 1);
  EXPECT_TRUE(std::regex_match(reply["revision"].get<std::string>(), std::regex("[0-9a-f]{16}")));
  // A wrong expected board is refused after the read.
  const json wrong = verbs::dispatch_verb("zeziru_routing_state", {{"expectPath", "C:\\other.PcbDoc"}});
  EXPECT_EQ(wrong["errorCode"], "wrong_board") << wrong;
}
INSTANTIATE_TEST_SUITE_P(Board, CurrentBoard, ::testing::Values("Board.PcbDoc"));

TEST_P(NoCurrentBoard, RoutingStateAnswersNoCurrentBoard) {
  const json reply = verbs::dispatch_verb("zeziru_routing_state", json::object());
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_EQ(reply["errorCode"], "no_current_board");
  EXPECT_EQ(reply["error"], "no current PCB board");
  EXPECT_FALSE(reply.contains("file"));
}
// A schematic, or a board document without a board file, is not a board to read.
INSTANTIATE_TEST_SUITE_P(NotABoard, NoCurrentBoard, ::testing::Values("Sheet.SchDoc", "Other.PcbDoc"));

TEST(BoardReadsGuard, RoutingStateRefusesWhileZeziruIsDown) {
  LiveStandin empty(json::object());
  EXPECT_EQ(verbs::dispatch_verb("zeziru_routing_state", json::object()),
            json({{"success", false}, {"errorCode", "zeziru_not_running"}, {"_hint", "zeziru_launch first."}}));
}
