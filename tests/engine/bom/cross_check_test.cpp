// The engine check "cross_check": designators only on the sheets or only on
// the board.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

json refs(std::initializer_list<const char*> names) {
  json out = json::array();
  for (const char* n : names) out.push_back({{"ref", n}});
  return out;
}

}  // namespace

TEST(CrossCheck, ComparesDesignators) {
  const json sheet = json::array({
      {{"designator", "R1"}},
      {{"designator", "R100"}},
      {{"designator", "R10"}},
      {{"designator", "R2"}},
      {{"designator", "G1"}, {"kind", 2}},       // graphical, not on the board: never missing
      {{"designator", "G2"}, {"kind", 2}},       // graphical, on the board: matched
      {{"designator", "C5"}, {"dnp", true}},     // not fitted and not on the board: missing
      {{"designator", "U?"}},                    // unannotated: ignored
  });
  const json reply = eda_checks::run(
      "cross_check", {{"sheetParts", {{"success", true}, {"data", {{"components", sheet}}}}},
                      {"board", {{"components", refs({"r1", "R1", "G2", "U?", "X1", ""})}}}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["schematicComponents"], 7);
  EXPECT_EQ(reply["matched"], 2);  // R1 once, whatever its letter case or count on the board; G2
  EXPECT_EQ(reply["onSheetNotOnBoard"], json({"C5", "R2", "R10", "R100"}));
  EXPECT_EQ(reply["onBoardNotOnSheet"], json({"U?", "X1"}));
  EXPECT_EQ(reply["boardComponents"], 4);
  EXPECT_EQ(reply["engine"], eda_checks::kEngineId);
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("onSheetNotOnBoard: update the board"));
}

TEST(CrossCheck, SheetPartsFailureComesBeforeTheBoardFailure) {
  const json no_parts = {{"success", false},
                         {"errorCode", "bad_args"},
                         {"error", "pass the sheets' parts as sheetParts"},
                         {"engine", eda_checks::kEngineId}};
  EXPECT_EQ(eda_checks::run("cross_check", json::object()), no_parts);
  EXPECT_EQ(eda_checks::run("cross_check", {{"board", {{"components", json::array()}}}}), no_parts);
  const json no_board = eda_checks::run("cross_check", {{"sheetParts", json::array()}});
  EXPECT_EQ(no_board["errorCode"], "bad_args");
  EXPECT_EQ(no_board["error"], "the input has no board: pass the board model (routing_state) as board");
  const json failed_board = {{"success", false}, {"errorCode", "no_board"}, {"error", "no current PCB board"}};
  const json passed_on = eda_checks::run("cross_check", {{"sheetParts", json::array()}, {"board", failed_board}});
  EXPECT_EQ(passed_on["errorCode"], "no_board");
}
