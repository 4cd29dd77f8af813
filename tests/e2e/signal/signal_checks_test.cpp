// The signal integrity checks over HTTP against the demo machine's four-layer
// stack-up board: impedance widths written as one rule per layer, current
// capacity of the VIN net, the copper balance of the mirrored layers, and the
// B.Cu track that leaves the In2.Cu pour.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Runs four signal checks in turn on one board and holds their replies to fixed expectations:
// widths, rule scopes, layer pairs and the net without a reference. The impedance verb is called
// three times, first to compute widths, then to write them as rules, then to see a second write
// refused. The rules are read back between the two writes, so the order of the calls is part of
// the test. Calls after the first carry no path, yet expect this board's values, so the first must
// name it.
const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Stackup\\Stackup.PcbDoc";

// Collects names in rule order and skips entries without a string name. Duplicates are kept, so
// counting a name also shows a rule written twice.
std::vector<std::string> rule_names(const json& rules) {
  std::vector<std::string> names;
  for (const json& r : rules) {
    if (r.is_object() && r.contains("name") && r["name"].is_string()) names.push_back(r["name"]);
  }
  return names;
}

}  // namespace

TEST_F(DemoE2e, SignalChecksOnTheStackupBoard) {
  start_agent();
  const json impedance = verb("zeziru_impedance", {{"filePath", kBoard}});
  // Fatal checks come before indexing: a const json must not be indexed by a missing key, and a
  // failed call would lack the members read below.
  ASSERT_EQ(impedance["success"], true) << impedance.dump().substr(0, 600);
  ASSERT_EQ(impedance["layers"].size(), 4u);
  EXPECT_EQ(impedance["layers"][0]["layer"], "Top Layer");
  EXPECT_EQ(impedance["layers"][0]["width"], 0.366);
  EXPECT_EQ(impedance["layers"][1]["boardLayer"], "In1.Cu");

  const json applied = verb("zeziru_impedance", {{"apply", {{"scope", "InNetClass('RF')"}}}});
  ASSERT_EQ(applied["success"], true) << applied.dump().substr(0, 800);
  ASSERT_EQ(applied["applied"].size(), 4u);
  const json read = verb("zeziru_read_rules");
  ASSERT_TRUE(read.contains("data")) << read.dump().substr(0, 600);
  const auto names = rule_names(read["data"]["rules"]);
  // Rules carry the stack-up's own layer names, such as GND Plane, while boardLayer and later
  // replies use names such as In1.Cu.
  for (const char* layer : {"Top Layer", "GND Plane", "Mid Layer 2", "Bottom Layer"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("Impedance ") + layer), 1) << layer;
  }
  for (const json& r : read["data"]["rules"]) {
    if (r["name"] == "Impedance Top Layer") {
      // The caller's scope is put in parentheses before And is added, so a scope that itself holds
      // an Or still applies as a whole on this one layer.
      EXPECT_EQ(r["scope1"], "(InNetClass('RF')) And OnLayer('Top Layer')");
    }
  }
  // The same names again are refused by the board, and the reply says so.
  const json again = verb("zeziru_impedance", {{"apply", {{"scope", "All"}}}});
  EXPECT_EQ(again["success"], false);
  EXPECT_EQ(again["errorCode"], "some_not_applied");
  // The refusal is also reported per layer, each entry with its own success and error, so a caller
  // can tell which rules were not written.
  EXPECT_EQ(again["applied"][0]["success"], false);
  EXPECT_TRUE(again["applied"][0]["error"].is_string()) << again["applied"];

  const json current = verb("zeziru_current_capacity", {{"nets", {{"VIN", 2}}}});
  ASSERT_EQ(current["success"], true) << current.dump().substr(0, 600);
  EXPECT_EQ(current["nets"][0]["layers"][0]["layer"], "F.Cu");
  EXPECT_EQ(current["nets"][0]["vias"]["count"], 1);
  EXPECT_EQ(current["assumed"], nullptr);

  const json balance = verb("zeziru_copper_balance");
  ASSERT_EQ(balance["success"], true) << balance.dump().substr(0, 600);
  ASSERT_EQ(balance["pairs"].size(), 2u);
  // Pairs run from the outside in: index 1 is the inner pair of the four layers, which leaves
  // index 0 for the outer one.
  EXPECT_EQ(balance["pairs"][1]["layers"], json({"In1.Cu", "In2.Cu"}));
  EXPECT_EQ(balance["layers"][1]["plane"], "GND");

  const json ret = verb("zeziru_return_path");
  ASSERT_EQ(ret["success"], true) << ret.dump().substr(0, 600);
  EXPECT_EQ(ret["referenceNets"], json({"GND"}));
  ASSERT_EQ(ret["nets"].size(), 1u) << ret["nets"];
  EXPECT_EQ(ret["nets"][0]["net"], "USB_DP");
  EXPECT_EQ(ret["nets"][0]["layer"], "B.Cu");
  EXPECT_FALSE(ret["nets"][0]["gapRuns"].empty());
  // The proposed fix is a ready call, a verb with its arguments, that pours GND on In2.Cu, the
  // layer next to the B.Cu track.
  ASSERT_TRUE(ret["fix"].is_object());
  EXPECT_EQ(ret["fix"]["verb"], "zeziru_apply_pours");
  EXPECT_EQ(ret["fix"]["args"]["pours"][0]["layer"], "In2.Cu");
  EXPECT_EQ(ret["fix"]["args"]["pours"][0]["net"], "GND");
}
