// The board-read verbs against the stand-in's resident agent: the verb runs
// the readiness guard, then reads the current document's board through the
// agent's "routing_state" and "layer_stack" commands.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "support/live_agent.hpp"
#include "support/paths.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {

// The counts, nets, rules and layers expected below all come from this file, so changing it means
// changing them.
const std::string kDemoBoard = std::string(FERROLINK_FIXTURES) + "/boards/demo-routing-state.json";

// One instance whose first (current) document is `first`, the demo board's
// PcbDoc carrying the demo board file.
json machine_showing(const char* first) {
  // Order decides which document is current. "Sheet.SchDoc" gives the sheet first and the demo
  // board second: the board is open but not current. "Board.PcbDoc" is not added twice, so it
  // stands alone and first.
  json docs = json::array();
  if (std::string_view(first) != "Board.PcbDoc") docs.push_back({{"name", first}});
  docs.push_back({{"name", "Board.PcbDoc"}, {"board", kDemoBoard}});
  return {{"installs", {{{"key", "ADDevelop"}}}},
          {"instances", {{{"install", "ADDevelop"}, {"documents", docs}}}}};
}

// The parameter names the first document and is already needed while `live` is being built, before
// SetUp runs. The agent is stopped in TearDown, while the machine it runs on still exists; members
// are destroyed after that.
class BoardReads : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { start_live_agent(live); }
  void TearDown() override { stop_live_agent(); }

  LiveStandin live{machine_showing(GetParam())};
};

}  // namespace

// Two empty fixtures split the tests into two suites, so that each gets its own list of first
// documents from its own instantiation.
class CurrentBoard : public BoardReads {};
class NoCurrentBoard : public BoardReads {};

TEST_P(CurrentBoard, RoutingStateReadsTheCurrentBoard) {
  const json reply = verbs::dispatch_verb("zeziru_routing_state", json::object());
  ASSERT_EQ(reply["success"], true) << reply;
  // The machine description gives just the document's name; the reply carries its full Windows
  // path.
  EXPECT_EQ(reply["file"], "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Board.PcbDoc");
  EXPECT_EQ(reply["counts"]["tracks"], 87);
  EXPECT_EQ(reply["counts"]["components"], 27);
  EXPECT_EQ(reply["unconnected"], 1);
  // The match covers the whole string: exactly sixteen lower-case hex digits. The value itself is
  // left open.
  EXPECT_TRUE(std::regex_match(reply["revision"].get<std::string>(), std::regex("[0-9a-f]{16}")));
  // A wrong expected board is refused after the read.
  const json wrong = verbs::dispatch_verb("zeziru_routing_state", {{"expectPath", "C:\\other.PcbDoc"}});
  EXPECT_EQ(wrong["errorCode"], "wrong_board") << wrong;
}
TEST_P(CurrentBoard, BoardViewsNetsFootprintsAndTheStack) {
  const json full = verbs::dispatch_verb("zeziru_read_board", json::object());
  ASSERT_EQ(full["success"], true) << full;
  EXPECT_EQ(full["board"], "Board.PcbDoc");
  EXPECT_EQ(full["summary"]["components"], 27);
  EXPECT_EQ(full["summary"]["nets"], 19);
  EXPECT_EQ(full["summary"]["copperLayersInUseNames"], json({"Top Layer", "Bottom Layer"}));
  EXPECT_EQ(full["summary"]["rulesEnabled"], 6);
  const json raw = verbs::dispatch_verb("zeziru_rules_by_kind", {{"sections", "rules,outline"}, {"raw", true}});
  EXPECT_EQ(raw["raw"]["outline"]["source"], "boardOutline") << raw;
  // With `raw`, the reply is limited to the named sections, so components, which were not asked
  // for, must be absent.
  EXPECT_FALSE(raw["raw"].contains("components"));
  const json kinds = verbs::dispatch_verb("zeziru_rules_by_kind", json::object());
  EXPECT_EQ(kinds["rulesByKind"]["Width"][0]["name"], "Width_Power") << kinds;

  const json nets = verbs::dispatch_verb("zeziru_net_connections", {{"net", "XTAL1"}});
  ASSERT_EQ(nets["success"], true) << nets;
  // Naming a net narrows the result to that one entry, and its airline length must be above zero.
  EXPECT_EQ(nets["data"]["airlineMm"].size(), 1u);
  EXPECT_GT(nets["data"]["airlineMm"]["XTAL1"].get<double>(), 0.0);

  const json fp = verbs::dispatch_verb("zeziru_footprint_primitives", {{"designator", "U1"}});
  ASSERT_EQ(fp["success"], true) << fp;
  EXPECT_EQ(fp["data"]["primitives"][0]["layer"], "F.Cu");
  EXPECT_EQ(fp["data"]["layerDetails"].back()["name"], "F.SilkS");
  EXPECT_EQ(fp["data"]["layerDetails"].back()["graphics"], 1);
  // A designator that is not on the board fails the verb; it is not answered with an empty list.
  EXPECT_EQ(verbs::dispatch_verb("zeziru_footprint_primitives", {{"designator", "Q9"}})["success"], false);

  // Adds a signal layer and sets the total thickness in one call: the two copper layers become
  // three, with two dielectrics between them.
  const json added = verbs::dispatch_verb("zeziru_layer_stack", {{"add", {{"kind", "signal"}}}, {"totalMm", 1.6}});
  ASSERT_EQ(added["success"], true) << added;
  EXPECT_EQ(added["copperLayers"], 3);
  // (1600 - 3 x 35) / 2 = 747.5 um a dielectric, whole microns: 748.
  EXPECT_EQ(added["totalUm"], 1601.0);
  // A call without arguments reads the stack back, which shows that the added layer was kept. It
  // sits between the outer layers, so the bottom layer moves to index 2. This must come after the
  // change above.
  const json read = verbs::dispatch_verb("zeziru_layer_stack", json::object());
  ASSERT_EQ(read["success"], true) << read;
  EXPECT_EQ(read["data"]["layers"][1]["layer"], "In1.Cu");
  EXPECT_EQ(read["data"]["layers"][2]["layer"], "B.Cu");
  // The layer is found by its display name although the case differs, and is then refused because
  // it is an outer one.
  const json outer = verbs::dispatch_verb("zeziru_layer_stack", {{"remove", {{"name", "bottom layer"}}}});
  EXPECT_EQ(outer["errorCode"], "outer_layer") << outer;
}
INSTANTIATE_TEST_SUITE_P(Board, CurrentBoard, ::testing::Values("Board.PcbDoc"));

TEST_P(NoCurrentBoard, RoutingStateAnswersNoCurrentBoard) {
  const json reply = verbs::dispatch_verb("zeziru_routing_state", json::object());
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_EQ(reply["errorCode"], "no_current_board");
  EXPECT_EQ(reply["error"], "no current PCB board");
  // A refused read must not name a file, or a caller could take the reply for one about a board.
  EXPECT_FALSE(reply.contains("file"));
}
// A schematic, or a board document without a board file, is not a board to read.
INSTANTIATE_TEST_SUITE_P(NotABoard, NoCurrentBoard, ::testing::Values("Sheet.SchDoc", "Other.PcbDoc"));

TEST(BoardReadsGuard, RoutingStateRefusesWhileZeziruIsDown) {
  // A machine with no instance, and no agent started. The whole reply is compared, so an
  // additional field would also fail the test.
  LiveStandin empty(json::object());
  EXPECT_EQ(verbs::dispatch_verb("zeziru_routing_state", json::object()),
            json({{"success", false}, {"errorCode", "zeziru_not_running"}, {"_hint", "zeziru_launch first."}}));
}
