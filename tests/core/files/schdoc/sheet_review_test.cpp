// A saved sheet read with its pins goes through the engine's schematic
// review and pin-pad cross-check: the reader and the checks agree on
// designator, pins, number, name and electrical.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "eda_checks/eda_checks.hpp"
#include "files/schdoc/schdoc.hpp"
#include "eda_checks/schreview.hpp"
#include "support/compound_writer.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// One component to be written as records. An empty value means that no Value parameter is written
// for it.
struct SheetPart {
  std::string designator, lib_ref, value;
  std::vector<std::tuple<std::string, std::string, int>> pins;  // number, name, electrical
};

// The records of a saved sheet holding the parts, each owning its pins,
// designator and value.
std::vector<std::string> sheet_records(const std::vector<SheetPart>& parts) {
  std::vector<std::string> records;
  for (const SheetPart& part : parts) {
    // The owner index has to be taken before the component's own record is added, as it is that
    // record's position. U1 is at 0, its six pins at 1 to 6 and its designator at 7, so C1 gets
    // owner 8. This holds because the HEADER record added later takes no position.
    const std::string owner = std::to_string(records.size());
    // PARTCOUNT=2 stands for a single part, and CURRENTPARTID=1 matches the OWNERPARTID given to
    // the pins below; a different number there would leave the component without pins.
    records.push_back("|RECORD=1|LIBREFERENCE=" + part.lib_ref + "|CURRENTPARTID=1|PARTCOUNT=2");
    for (const auto& [number, name, electrical] : part.pins) {
      records.push_back("|RECORD=2|OWNERINDEX=" + owner + "|OWNERPARTID=1|DESIGNATOR=" + number + "|NAME=" + name +
                        "|ELECTRICAL=" + std::to_string(electrical));
    }
    records.push_back("|RECORD=34|OWNERINDEX=" + owner + "|TEXT=" + part.designator);
    if (!part.value.empty()) records.push_back("|RECORD=41|OWNERINDEX=" + owner + "|NAME=Value|TEXT=" + part.value);
  }
  return records;
}

// A 3.3 V regulator from +5V with its input capacitor, too little output
// capacitance and an LED with its resistor; the power-good pin is left open.
const std::vector<SheetPart> kParts = {
    {"U1", "Regulator_Linear:AP2112K-3.3", "", {{"1", "VIN", 7}, {"2", "GND", 7}, {"3", "EN", 0}, {"4", "NC", 4},
                                                {"5", "VOUT", 2}, {"6", "PG", 3}}},
    {"C1", "Device:C", "10uF", {{"1", "~", 4}, {"2", "~", 4}}},
    {"C2", "Device:C", "100nF", {{"1", "~", 4}, {"2", "~", 4}}},
    {"D1", "Device:LED", "", {{"1", "K", 4}, {"2", "A", 4}}},
    {"R1", "Device:R", "1k", {{"1", "~", 4}, {"2", "~", 4}}},
};

// A missing file leaves the text empty, and json::parse then throws, so the test fails here
// instead of running on empty input.
json read_fixture(const std::string& name) {
  std::ifstream in(std::string(FERROLINK_FIXTURES) + "/schreview/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

}  // namespace

TEST(SheetReview, ASavedSheetThroughTheReview) {
  TempDir dir;
  const std::string path = dir.write("Power.SchDoc", testcfb::sheet_file(sheet_records(kParts))).string();
  const json sheet = schdoc::read_sheet_file({{"path", path}, {"pins", true}});
  ASSERT_EQ(sheet["success"], true) << sheet;
  // The whole reply of the reader goes in as sheetParts, not just its components array.
  const json input = {{"sheetParts", sheet}, {"netlist", read_fixture("power-netlist.json")}};

  const json reply = eda_checks::schreview::schematic_review(input);
  ASSERT_EQ(reply["success"], true) << reply;
  // Six pins on U1 and two on each of the other four parts.
  EXPECT_EQ(reply["pins"], 14);
  EXPECT_EQ(reply["nets"], 4);
  EXPECT_EQ(reply["errors"], json::array());
  ASSERT_EQ(reply["warnings"].size(), 2u) << reply["warnings"];
  // The 100n is C2, whose value was written as 100nF. The 10uF of C1 is on the input side and does
  // not count towards the output.
  EXPECT_EQ(reply["warnings"][0]["message"], "Regulator U1 output +3V3 has only 100n of capacitance");
  // PG was written with electrical 3, which has to arrive here as open_collector.
  EXPECT_EQ(reply["warnings"][1],
            json::parse(R"({"check":"unconnected_pin","name":"PG","pin":"U1.6","type":"open_collector"})"));
  EXPECT_EQ(reply["infos"], json::array());
  EXPECT_EQ(reply["decoupling"],
            json::parse(R"([{"capacitors":["C1"],"ics":["U1"],"net":"+5V","ok":true,"switchNode":false}])"));

  // The same check started by name adds an engine key. Once that is removed, both replies have to
  // be identical.
  json through_run = eda_checks::run("schematic_review", input);
  EXPECT_EQ(through_run.value("engine", ""), eda_checks::kEngineId);
  through_run.erase("engine");
  EXPECT_EQ(through_run, reply);
}

TEST(SheetReview, ASavedSheetAgainstTheBoardPads) {
  TempDir dir;
  const std::string path = dir.write("Power.SchDoc", testcfb::sheet_file(sheet_records(kParts))).string();
  // No pins switch is passed, so this relies on pins being included by default.
  const json sheet = schdoc::read_sheet_file({{"path", path}});
  ASSERT_EQ(sheet["success"], true) << sheet;
  const json input = {{"sheetParts", sheet}, {"board", read_fixture("power-board.json")}};

  const json reply = eda_checks::schreview::pin_pad_check(input);
  ASSERT_EQ(reply["success"], true) << reply;
  // Pins and pads are matched by number: pin 6 finds no pad and pad 7 no pin.
  EXPECT_EQ(reply["mismatches"],
            json::parse(R"([{"pads":7,"padsWithoutPin":["7"],"pins":6,"pinsWithoutPad":["6"],"ref":"U1"}])"));
  // C1, C2, D1 and R1 agree with the board.
  EXPECT_EQ(reply["matching"], 4);
  EXPECT_EQ(reply["onBoardOnly"], json({"H1"}));
  // A mismatch is a finding and not a failure, so ok is false while success stays true.
  EXPECT_EQ(reply["ok"], false);

  json through_run = eda_checks::run("pin_pad_check", input);
  through_run.erase("engine");
  EXPECT_EQ(through_run, reply);
}
