// The schematic sheet verbs end to end: the service reads the stand-in's demo
// sheet through the agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

class SheetE2e : public DemoE2e {
 protected:
  std::string sheet() const {
    return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Demo.SchDoc").string();
  }
};

// Returns the first entry whose key equals the value, or null; the pointer leads into the list,
// which must outlive it. The key is tested for first because const operator[] must not be used on
// an absent key.
const json* find_by(const json& list, const char* key, const json& value) {
  for (const json& e : list) {
    if (e.contains(key) && e[key] == value) return &e;
  }
  return nullptr;
}

}  // namespace

TEST_F(SheetE2e, ItemsPinsAndTracePoint) {
  start_agent();
  const json items = verb("zeziru_sch_items", {{"sheet", sheet()}});
  ASSERT_EQ(items["success"], true) << items.dump().substr(0, 400);
  EXPECT_EQ(items["units"], "mm");
  EXPECT_EQ(items["counts"]["wires"], 7);
  EXPECT_EQ(items["counts"]["labels"], 4);  // three net labels and one port
  EXPECT_EQ(items["counts"]["powerPorts"], 2);
  EXPECT_EQ(items["counts"]["sheets"], 1);
  ASSERT_EQ(items["stacked"].size(), 1u);  // the two VOUT labels drawn on one another
  EXPECT_EQ(items["stacked"][0]["kind"], "labels");
  EXPECT_EQ(items["stacked"][0]["count"], 2);
  EXPECT_EQ(items["sheets"][0]["pins"][0], json({{"at", {101.6, 71.12}}, {"name", "VIN"}}));

  // Filtering by kind keeps the count of a kind left out, but as 0 rather than the 7 wires seen
  // above, and drops its list altogether.
  const json only = verb("zeziru_sch_items", {{"sheet", sheet()}, {"kinds", {"junctions"}}});
  EXPECT_EQ(only["counts"]["junctions"], 1);
  EXPECT_EQ(only["counts"]["wires"], 0);
  EXPECT_FALSE(only.contains("wires"));

  // References are given in lower case and still match. Two parts with two pins each give 4
  // entries, and index 1 is R1's second pin because R1's pins come first.
  const json pins = verb("zeziru_sch_pins", {{"sheet", sheet()}, {"references", {"r1", "c1"}}});
  ASSERT_EQ(pins["success"], true) << pins.dump().substr(0, 400);
  ASSERT_EQ(pins["pins"].size(), 4u);
  const json& r1_2 = pins["pins"][1];
  EXPECT_EQ(r1_2["ref"], "R1");
  EXPECT_EQ(r1_2["number"], "2");
  EXPECT_EQ(r1_2["type"], "passive");
  EXPECT_EQ(r1_2["direction"], "right");
  // The pin itself isn't listed among its connections, only the others on the same net.
  EXPECT_EQ(r1_2["connectedPins"], json::array({"C1.1", "U1.1"}));
  EXPECT_EQ(r1_2["nets"], json::array({"VOUT"}));
  ASSERT_EQ(r1_2["touching"].size(), 1u);
  EXPECT_EQ(r1_2["touching"][0]["kind"], "wire");
  // Without references the whole sheet is returned: 8 pins, of which R1 and C1 have 4, leaving 4
  // for U1. With connections off, the first entry is down to seven fields.
  const json bare = verb("zeziru_sch_pins", {{"sheet", sheet()}, {"connections", false}});
  ASSERT_EQ(bare["pins"].size(), 8u);
  EXPECT_EQ(bare["pins"][0].size(), 7u);

  // The crossing of two wires without a junction, right of U1.
  const json cross = verb("zeziru_sch_trace_point", {{"sheet", sheet()}, {"at", {88.9, 53.34}}});
  ASSERT_EQ(cross["success"], true) << cross.dump().substr(0, 400);
  EXPECT_EQ(cross["crossingWithoutJunction"], true);
  EXPECT_EQ(cross["items"].size(), 2u);
  ASSERT_EQ(cross["nets"].size(), 1u);  // the bare vertical wire has no net
  EXPECT_EQ(cross["nets"][0]["name"], "OUT");
  EXPECT_EQ(cross["nets"][0]["leavesSheet"], true);
  // A point with nothing on it isn't an error; the reply has an empty item list and still carries
  // the nearest array.
  const json empty = verb("zeziru_sch_trace_point", {{"sheet", sheet()}, {"at", {1, 1}}});
  EXPECT_EQ(empty["items"], json::array());
  EXPECT_TRUE(empty["nearest"].is_array());
  EXPECT_EQ(verb("zeziru_sch_trace_point", {{"sheet", sheet()}})["error"], "at: [x, y] mm is required");
}

TEST_F(SheetE2e, SchematicDataTakesSkippedParametersFromTheSavedFile) {
  start_agent();
  ASSERT_EQ(control({{"action", "sheet_misbehave"}, {"paramsSkipped", {"U1"}}})["ok"], true);
  const json data = verb("zeziru_schematic_data", {{"filePath", sheet()}, {"params", true}});
  ASSERT_EQ(data["success"], true) << data.dump().substr(0, 400);
  const json& parts = data["data"]["components"];
  ASSERT_EQ(parts.size(), 3u);
  const json* u1 = find_by(parts, "designator", "U1");
  ASSERT_NE(u1, nullptr);
  EXPECT_EQ((*u1)["paramsFromFile"], true);
  // The agent withheld U1's parameters, so finding this one shows that the saved file was really
  // read, not just that the flag was set.
  EXPECT_NE(find_by((*u1)["params"], "name", "Manufacturer"), nullptr) << (*u1)["params"];
  EXPECT_FALSE(find_by(parts, "designator", "R1")->contains("paramsFromFile"));
  // Stays false although the gap was filled from the file, so a caller can tell that the live read
  // was partial.
  EXPECT_EQ(data["data"]["paramsComplete"], false);

  const json read = verb("zeziru_read_schematic");
  ASSERT_EQ(read["success"], true) << read.dump().substr(0, 400);
  EXPECT_EQ(read["designators"], json::array({"C1", "R1", "U1"}));
  EXPECT_EQ(read["count"], 3);
}
