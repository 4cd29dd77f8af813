// The built-in JLCPCB limits by layer count and copper weight, and the
// choice among capability records.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fab/fab.hpp"

using nlohmann::json;

TEST(JlcpcbLimits, ByLayersAndCopperWeight) {
  struct Case {
    std::int64_t layers;
    double oz;
    double track, ring;
    json max_board;
  };
  // The copper limit lies at 1.75 oz: 1.7499 still gets the 0.1 track, 1.75 gets 0.16. The board
  // size follows the layer count alone: 1, 2 and 4 have their own, while 0, 3 and 6 share 656 x
  // 586.
  const Case cases[] = {
      {2, 1.0, 0.1, 0.18, {670, 600}},  {4, 1.0, 0.09, 0.15, {663, 593}}, {6, 2.0, 0.15, 0.254, {656, 586}},
      {3, 1.0, 0.1, 0.18, {656, 586}},  {1, 1.75, 0.16, 0.254, {606, 510}}, {2, 1.7499, 0.1, 0.18, {670, 600}},
      {0, 1.0, 0.1, 0.18, {656, 586}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.layers) + " layers, " + std::to_string(c.oz) + " oz");
    const auto [limits, notes] = fab::jlcpcb_limits(c.layers, c.oz);
    EXPECT_EQ(limits.size(), 14u);
    EXPECT_EQ(limits["minTrack"], c.track);
    EXPECT_EQ(limits["minClearance"], c.track);
    EXPECT_EQ(limits["minPadAnnularRing"], c.ring);
    EXPECT_EQ(limits["maxBoardMm"], c.max_board);
    // JSON equality treats 670 and 670.0 as equal, so the integer type needs its own check.
    EXPECT_TRUE(limits["maxBoardMm"][0].is_number_integer());
    EXPECT_EQ(notes.size(), 4u);
  }
}

TEST(FabRecords, ProcessSelectionAndLayerCount) {
  const json standard = {{"process", "standard"}}, none = json::object(), advanced = {{"process", "advanced"}};
  // With no process asked for, a standard record and one that names no process are taken, and an
  // advanced one is not.
  EXPECT_TRUE(fab::select_process_record(standard, std::nullopt));
  EXPECT_TRUE(fab::select_process_record(none, std::nullopt));
  EXPECT_FALSE(fab::select_process_record(advanced, std::nullopt));
  EXPECT_TRUE(fab::select_process_record(advanced, "advanced"));
  // A process asked for must match letter for letter, and a record that names none does not count
  // as standard here.
  EXPECT_FALSE(fab::select_process_record(advanced, "Advanced"));
  EXPECT_FALSE(fab::select_process_record(none, "standard"));
  EXPECT_EQ(fab::record_layer_count({{"layerCount", 4}}), 4);
  // Only a JSON integer is a layer count. A text, the float 2.0 and a missing key all give 99.
  EXPECT_EQ(fab::record_layer_count({{"layerCount", "4"}}), 99);
  EXPECT_EQ(fab::record_layer_count({{"layerCount", 2.0}}), 99);
  EXPECT_EQ(fab::record_layer_count(none), 99);
}
