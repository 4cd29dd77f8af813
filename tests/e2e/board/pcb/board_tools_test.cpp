// Zeziru's own board tools over HTTP against the stand-in: the teardrop tool,
// the silkscreen preparation and the autorouter, each run through its dialog
// and the relay's UI Automation on the demo machine's tools board.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Tools\\Tools.PcbDoc";

// The tool runs wait a few seconds for Zeziru to come back.
class BoardToolsE2e : public DemoE2e {
 protected:
  // The base set-up has to run first, since the timeout is set on the client it leaves behind.
  // Without a client the timeout is skipped.
  void SetUp() override {
    DemoE2e::SetUp();
    if (client) client->set_read_timeout(std::chrono::seconds(60));
  }
};

// Points into the given silkscreen reply, which must outlive the result; null when no component
// has that designator.
const json* component(const json& silk, const std::string& ref) {
  for (const json& c : silk["components"]) {
    if (c["ref"] == ref) return &c;
  }
  return nullptr;
}

}  // namespace

TEST_F(BoardToolsE2e, TeardropsAreAddedThroughTheDialogAndTheBoardSaved) {
  start_agent();
  const json added = verb("zeziru_teardrops", {{"filePath", kBoard}});
  ASSERT_EQ(added["success"], true) << added.dump().substr(0, 800);
  EXPECT_EQ(added["teardropsBefore"], 0);
  EXPECT_EQ(added["teardropsAfter"], 2);  // the two SMD pads a track reaches
  EXPECT_EQ(added["saved"], true);
  // An empty list means the run left no dialog open that could stand in the way of the next call.
  EXPECT_EQ(added["dialogsLeft"], json::array());
  // The dialog opened with "Tracks" off and "Generate report" on: both flipped.
  EXPECT_EQ(added["steps"], json::parse(R"([
    {"mode": "Add", "success": true}, {"objects": "All", "success": true},
    {"success": true, "to": true, "toggle": "Tracks"}, {"success": true, "to": false, "toggle": "Generate report"},
    {"success": true, "uiClick": "OK"}])"));

  // No filePath is given here, so the call works on the board already open. The two teardrops it
  // counts beforehand are those the first call added, and with save off the removal is not written
  // to disk.
  const json removed = verb("zeziru_teardrops", {{"remove", true}, {"save", false}});
  ASSERT_EQ(removed["success"], true) << removed.dump().substr(0, 800);
  EXPECT_EQ(removed["teardropsBefore"], 2);
  EXPECT_EQ(removed["teardropsAfter"], 0);
  EXPECT_EQ(removed["saved"], false);
}

TEST_F(BoardToolsE2e, SilkscreenPreparationMovesADesignatorOffItsPad) {
  start_agent();
  // The silkscreen reads name no board, so this call with the path comes first to settle which
  // board they read.
  ASSERT_EQ(verb("zeziru_routing_state", {{"filePath", kBoard}})["success"], true);
  const json before = verb("zeziru_silk_state");
  ASSERT_EQ(before["success"], true) << before.dump().substr(0, 300);
  // With check off, the reply's before and silkOffCopper are expected to be null.
  const json prep = verb("zeziru_silkscreen_prep", {{"filePath", kBoard}, {"minRemainingMil", 4}, {"check", false}});
  ASSERT_EQ(prep["success"], true) << prep.dump().substr(0, 800);
  EXPECT_EQ(prep["board"], kBoard);
  EXPECT_EQ(prep["saved"], true);
  EXPECT_EQ(prep["before"], nullptr);
  EXPECT_EQ(prep["silkOffCopper"], nullptr);
  // The whole array is compared, so a missing, extra or reordered step fails, while the order of
  // keys inside a step does not matter.
  EXPECT_EQ(prep["steps"], json::parse(R"([
    {"minRemainingMil": 4, "success": true}, {"success": true, "to": true, "toggle": "Use Design Rules"},
    {"success": true, "uiClick": "OK"}])"));
  const json after = verb("zeziru_silk_state");
  const json* r1_before = component(before, "R1");
  const json* r1_after = component(after, "R1");
  // Both pointers are checked before the lines below dereference them.
  ASSERT_TRUE(r1_before && r1_after);
  EXPECT_NE((*r1_before)["name"]["y"], (*r1_after)["name"]["y"]);
  EXPECT_NEAR((*r1_after)["name"]["y"].get<double>(), 5.7, 1e-3);  // above the part's pads

  // A board file that does not exist fails before any dialog step is taken, so the reply has no
  // steps at all.
  const json missing = verb("zeziru_silkscreen_prep", {{"filePath", "C:\\nowhere\\Gone.PcbDoc"}});
  EXPECT_EQ(missing["success"], false);
  EXPECT_FALSE(missing.contains("steps"));
}

TEST_F(BoardToolsE2e, TheAutorouterJoinsTheUnroutedConnections) {
  start_agent();
  // Save is not asked for, and the reply below is expected to report the board as unsaved.
  const json routed = verb("zeziru_autoroute", {{"filePath", kBoard}, {"strategy", "Default 2 Layer Board"}});
  ASSERT_EQ(routed["success"], true) << routed.dump().substr(0, 800);
  EXPECT_EQ(routed["before"]["unconnected"], 2);
  EXPECT_EQ(routed["after"]["unconnected"], 0);
  // Only the first step is compared, which shows that the strategy was found and selected by its
  // name; later steps are left open.
  EXPECT_EQ(routed["steps"][0], json({{"selected", true}, {"strategy", "Default 2 Layer Board"}}));
  EXPECT_EQ(routed["saved"], false);
  EXPECT_EQ(verb("zeziru_routing_state")["tracks"].size(), 3u);

  // A strategy name that is not offered must come back as its own error code, not as a run with
  // some other strategy.
  const json unknown = verb("zeziru_autoroute", {{"strategy", "Fastest"}});
  EXPECT_EQ(unknown["errorCode"], "strategy_not_found");
}
