// The built-in JLCPCB limits by layer count and copper weight, and the
// choice among capability records.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/fab/fab.hpp"

using nlohmann::json;

// Checks the limits on both sides of the copper weight step and for layer counts that have no
// entry of their own.
TEST(JlcpcbLimits, ByLayersAndCopperWeight) {
  struct Case {
    std::int64_t layers;
    double oz;
    double track, ring;
    json max_board;
  };
  // The step to heavy copper lies at 1.75 oz: 1.7499 still gives the 1 oz values 0.1 and 0.18,
  // while 1.75 gives a ring of 0.254. Counts 0 and 3 take the two-layer track and ring, but the
  // 656 x 586 board that six layers have.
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
    // Track and clearance share one expected number in each case.
    EXPECT_EQ(limits["minClearance"], c.track);
    EXPECT_EQ(limits["minPadAnnularRing"], c.ring);
    EXPECT_EQ(limits["maxBoardMm"], c.max_board);
    // Needs its own check because json compares numbers by value: 670.0 would equal 670 and pass
    // the line above.
    EXPECT_TRUE(limits["maxBoardMm"][0].is_number_integer());
    EXPECT_EQ(notes.size(), 4u);
  }
}

// With no process asked for, a record passes if it is "standard" or names none. A requested
// process must match the whole name, so a trailing space fails, and a record without a process
// does not count as "standard".
TEST(FabRecords, ProcessSelectionAndLayerCount) {
  const json standard = {{"process", "standard"}}, none = json::object(), advanced = {{"process", "advanced"}};
  EXPECT_TRUE(fab::select_process_record(standard, std::nullopt));
  EXPECT_TRUE(fab::select_process_record(none, std::nullopt));
  EXPECT_FALSE(fab::select_process_record(advanced, std::nullopt));
  EXPECT_TRUE(fab::select_process_record(advanced, "advanced"));
  EXPECT_TRUE(fab::select_process_record(advanced, "ADVANCED"));  // ASCII case does not matter
  EXPECT_FALSE(fab::select_process_record(advanced, "advanced "));
  EXPECT_FALSE(fab::select_process_record(none, "standard"));
  // Ignoring case applies to a requested process only; the default looks for the exact lower-case
  // word.
  EXPECT_FALSE(fab::select_process_record({{"process", "Standard"}}, std::nullopt));
  EXPECT_EQ(fab::record_layer_count({{"layerCount", 4}}), 4);
  // The count is not converted: neither the string "4" nor the floating-point 2.0 is taken as a
  // layer count.
  EXPECT_EQ(fab::record_layer_count({{"layerCount", "4"}}), std::nullopt);
  EXPECT_EQ(fab::record_layer_count({{"layerCount", 2.0}}), std::nullopt);
  EXPECT_EQ(fab::record_layer_count(none), std::nullopt);
}

namespace {

// The chosen record, or the failure's error text.
json choose(json fab_arg, std::optional<std::string_view> process = std::nullopt, std::int64_t layers = 2) {
  // The pointer is to this function's own copy and so is never null; the case without a fab has to
  // call choose_fab_record directly. Success and failure both come back as json, and callers tell
  // them apart by content.
  const auto got = fab::choose_fab_record(&fab_arg, process, layers);
  return got ? *got : got.error();
}

std::string picked(const json& record) {
  // A failure reply has no layerCount, so it is dumped whole and the mismatch message shows the
  // actual error.
  if (!record.is_object() || !record.contains("layerCount")) return record.dump();
  // The vendor belongs to the document around the records, not to the record itself, so finding it
  // here shows that the choice copied it in.
  return record.value("vendor", "") + " " + record.value("process", "") + " " + std::to_string(record.value("layerCount", 0));
}

}  // namespace

TEST(FabRecords, ChoiceByNameProcessAndLayers) {
  struct Case {
    json fab;
    std::optional<std::string_view> process;
    std::int64_t layers;
    std::string want;
  };
  // Process narrows the records first, then layers picks among those left. For jlcpcb with 2, 4
  // and 6 layers, a request for 3 takes 4, the next count up. For aisler "hasl" the one record
  // left has 2 layers, so it is taken even though 4 were asked for.
  const Case cases[] = {
      {"JLC", std::nullopt, 2, "JLCPCB standard 2"},
      {"jlc", std::nullopt, 2, "JLCPCB standard 2"},
      {"JLCPCB", std::nullopt, 2, "JLCPCB standard 2"},
      {"Seeed Fusion", std::nullopt, 4, "Seeed Fusion standard 4"},
      {"seeed_fusion", std::nullopt, 2, "Seeed Fusion standard 2"},
      {"OSH Park", std::nullopt, 2, "OSH Park standard 2"},
      {"advanced circuits (4pcb)", std::nullopt, 2, "Advanced Circuits (4PCB) standard 2"},  // by vendor name
      {"aisler", std::nullopt, 4, "Aisler enig 4"},  // no standard record: all are candidates
      {"aisler", "hasl", 4, "Aisler hasl 2"},
      {"jlcpcb", std::nullopt, 3, "JLCPCB standard 4"},
      {"jlcpcb", std::nullopt, 8, "JLCPCB standard 2"},  // none reaches 8: the first candidate
      {"jlcpcb", "STANDARD", 6, "JLCPCB standard 6"},
      {"osh-park", "flex", 2, "OSH Park flex 2"},
      {"pcbway", "ADVANCED", 4, "PCBWay advanced 4"},
      {"pcbway", "no-such-process", 4, "PCBWay standard 4"},  // nothing kept: every record is a candidate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picked(choose(c.fab, c.process, c.layers)), c.want) << c.fab << " " << c.process.value_or("-");
  }
}

TEST(FabRecords, ChoiceWithoutNameOrWithOwnRecord) {
  // No fab is not an error: the result holds a json null, even though a process and a layer count
  // were given.
  const auto none = fab::choose_fab_record(nullptr, "standard", 4);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  const json own = {{"minTraceWidth", {{"mm", 0.2}}}};
  EXPECT_EQ(choose(own), own);  // no file is read, no vendor set
  // An array is handed back as it came too; it is not looked up as a name.
  EXPECT_EQ(choose(json::array({1})), json::array({1}));
}

TEST(FabRecords, UnknownFab) {
  const json reply = choose("acme");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "unknown_fab");
  // The names are the slugs in the order of the built-in files, so adding, removing or reordering
  // a file changes this text.
  EXPECT_EQ(reply["error"],
            "no record for acme: the bundled vendors are ovix-3rdpartyfab, advanced-circuits-4pcb, aisler, allpcb, "
            "elecrow, eurocircuits, jlcpcb, macrofab, nextpcb, osh-park, pcbway, seeed-fusion, sierra-circuits");
  EXPECT_EQ(reply["_hint"],
            "Pass a vendor ovix/fabvault covers (fab:\"jlcpcb\"), a record from it, or any fab's numbers as limits.");
}

