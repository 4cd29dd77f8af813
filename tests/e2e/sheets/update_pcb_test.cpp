// Carrying a project's sheets to its board end to end: the demo machine's
// Update project, whose board lacks two sheet parts (U5, C7) and holds one
// part on no sheet (the test pad TP1). The pin and pad check before, the
// quick preview, the change order run through the stand-in's relay with the
// test pad kept, and the pin and pad check after.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

class UpdatePcbE2e : public DemoE2e {
 protected:
  // The played change order is done at once: the service reads it a quarter
  // of a second apart until it stays the same, as a user's setting paces it.
  void adjust_environment(std::map<std::string, std::string>& environment, const std::filesystem::path&) override {
    environment["FERROLINK_CHANGE_ORDER_SETTLE_MS"] = "250";
  }
  std::string example(std::string_view name) const {
    return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Examples/Update" / name).string();
  }
};

bool has_row(const json& groups, const std::string& group_prefix, const std::string& change, bool enabled) {
  return std::ranges::any_of(groups, [&](const json& g) {
    return g["group"].get<std::string>().starts_with(group_prefix) &&
           std::ranges::any_of(g["rows"], [&](const json& r) { return r["change"] == change && r["enabled"] == enabled; });
  });
}

}  // namespace

TEST_F(UpdatePcbE2e, PreviewThenExecuteKeepingTheBoardOnlyPart) {
  // The change order waits for Zeziru's window, its rows and its run.
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  const std::string project = example("Update.PrjPcb");
  const std::string board = example("Update.PcbDoc");

  const json before = verb("zeziru_pin_pad_check", {{"projectPath", project}, {"pcbPath", board}});
  ASSERT_EQ(before["success"], true) << before;
  EXPECT_EQ(before["onSheetsOnly"], json::array({"C7", "U5"}));
  EXPECT_EQ(before["onBoardOnly"], json::array({"TP1"}));
  EXPECT_EQ(before["matching"], 2);
  EXPECT_EQ(before["ok"], true);

  const json preview = verb("zeziru_update_pcb", {{"projectPath", project}});
  ASSERT_EQ(preview["success"], true) << preview;
  EXPECT_EQ(preview["executed"], false);
  EXPECT_EQ(preview["preview"],
            (json{{"addParts", {"C7", "U5"}}, {"boardParts", 3}, {"removeParts", {"TP1"}}, {"sheetParts", 4}}));

  const json refused = verb("zeziru_update_pcb", {{"projectPath", project}, {"execute", true}});
  EXPECT_EQ(refused["errorCode"], "would_remove_parts") << refused;

  const json run = verb("zeziru_update_pcb", {{"projectPath", project}, {"execute", true}, {"keepBoardOnly", true}});
  ASSERT_EQ(run["success"], true) << run;
  EXPECT_EQ(run["executed"], true);
  const json& order = run["changeOrder"];
  EXPECT_TRUE(has_row(order, "Add Components", "Add U5", true)) << order;
  EXPECT_TRUE(has_row(order, "Add Components", "Add C7", true)) << order;
  EXPECT_TRUE(has_row(order, "Add Nets", "Add VOUT To Update.PcbDoc", true)) << order;
  EXPECT_TRUE(has_row(order, "Add Pins To Nets", "Add U5-1 To VIN", true)) << order;
  EXPECT_TRUE(has_row(order, "Add Pins To Nets", "Add U5-2 To GND", true)) << order;
  EXPECT_TRUE(has_row(order, "Add Pins To Nets", "Add C7-1 To VOUT", true)) << order;
  EXPECT_TRUE(has_row(order, "Remove Components", "Remove TP1", false)) << order;
  EXPECT_TRUE(has_row(order, "Remove Pins From Nets", "Remove TP1-1 From TPNET", false)) << order;
  EXPECT_TRUE(has_row(order, "Remove Nets", "Remove TPNET From Update.PcbDoc", false)) << order;
  EXPECT_TRUE(has_row(order, "Remove Net Classes", "Remove Power", false)) << order;
  EXPECT_TRUE(has_row(order, "Remove Rules", "Remove Width_Power", false)) << order;
  const json& steps = run["steps"];
  EXPECT_TRUE(std::ranges::any_of(steps, [](const json& s) { return s.contains("saveBoard") && s["saveBoard"] == true; }))
      << steps;
  EXPECT_TRUE(std::ranges::any_of(steps, [](const json& s) { return s.contains("stillOpen") && s["stillOpen"] == false; }))
      << steps;

  const json after = verb("zeziru_pin_pad_check", {{"projectPath", project}, {"pcbPath", board}});
  ASSERT_EQ(after["success"], true) << after;
  EXPECT_EQ(after["onSheetsOnly"], json::array());
  EXPECT_EQ(after["onBoardOnly"], json::array({"TP1"}));
  EXPECT_EQ(after["matching"], 4);
  EXPECT_EQ(after["mismatches"], json::array());

  // The placed parts carry their implementation and the sheet's nets.
  const json state = verb("zeziru_routing_state", {{"filePath", board}});
  ASSERT_EQ(state["success"], true) << state;
  std::map<std::string, json> parts, nets;
  for (const json& c : state["components"]) parts[c["ref"]] = c;
  for (const json& p : state["pads"]) nets[p["ref"].get<std::string>() + "-" + p["name"].get<std::string>()] = p["net"];
  EXPECT_EQ(parts["U5"]["pattern"], "SOT23-3");
  EXPECT_EQ(parts["U5"]["library"], "Update.PcbLib");
  EXPECT_EQ(parts["C7"]["library"], "Update.PcbLib") << "from the board's parts of that footprint";
  EXPECT_EQ(nets["U5-1"], "VIN");
  EXPECT_EQ(nets["U5-2"], "GND");
  EXPECT_EQ(nets["U5-3"], "VOUT");
  EXPECT_EQ(nets["C7-1"], "VOUT");
  EXPECT_EQ(nets["C7-2"], "GND");
}
