// zeziru_bom and zeziru_sheet_params with the agent, the opener, the guard
// and the save played by a scripted seam over a project file in a temporary
// folder; the checks engine runs for real.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "files/bom/materials.hpp"
#include "base/clocks/clocks.hpp"
#include "base/progress/internal.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// One command as the agent received it. The parameters are a list of pairs, so a comparison also
// checks their order.
struct Sent {
  std::string command;
  std::vector<std::pair<std::string, std::string>> params;
};

// The seam played from tables: each sheet's parts, open failures by path,
// the board's rows; every call recorded in order.
struct Script {
  std::map<std::string, json> sheet_parts;       // by sheet path
  std::map<std::string, int> open_failures;      // how many opens of the path fail
  std::map<std::string, json> sheet_params_data;  // "sheet_params" data by sheet path
  json board_rows = json::array();
  // Sets both the outer "success" and the inner "ok" of the board's answer.
  bool board_ok = true;
  bool save_ok = true;
  // Each entry is the path, "@" and the time limit in seconds, so a retry with a longer limit can
  // be told from the first try.
  std::vector<std::string> opened;
  std::vector<std::string> saved;
  std::vector<Sent> sent;
  // The percent of the running "bom" task, noted at each command sent.
  std::vector<std::int64_t> percents;
  // The path of the last open that succeeded. Commands name no sheet, so their answers are looked
  // up by this.
  std::string current;

  // The functions fill bom::MaterialsIo by position: the first has no objection, then come the
  // opener, the agent and the save. They hold a pointer to this Script, which therefore has to
  // outlive the returned object and stay in place.
  bom::MaterialsIo io() {
    return {[] { return std::optional<json>(); },
            [this](const std::string& path, std::uint64_t secs) -> std::optional<json> {
              // Noted before the outcome is known, so failed tries are in the list too.
              opened.push_back(path + "@" + std::to_string(secs));
              // With a count of 1 the first open fails and leaves 0, and the second succeeds and
              // leaves -1. A path not in the table starts at 0 and opens. A failed open leaves
              // `current` on the document before.
              if (open_failures[path]-- > 0) return json{{"success", false}, {"error", "no " + path}};
              current = path;
              return std::nullopt;
            },
            [this](std::string_view command, std::vector<std::pair<std::string, std::string>> params,
                   std::chrono::nanoseconds) -> json {
              // Progress can only be seen while the call is running, since the task is gone once
              // the verb returns. A task without a percent is noted as -1.
              for (const auto& task : progress::running_tasks()) {
                if (task.name == "bom") percents.push_back(task.percent.value_or(-1));
              }
              sent.push_back({std::string(command), params});
              if (command == "schematic_data") {
                return {{"success", true},
                        {"data", {{"ok", true}, {"document", current}, {"components", sheet_parts[current]}}}};
              }
              if (command == "bom_placement") {
                return {{"success", board_ok}, {"data", {{"ok", board_ok}, {"comps", board_rows}}}};
              }
              if (command == "sheet_params") {
                // The outer answer succeeds whatever the table holds, so a case makes the sheet
                // fail through "ok" false inside the data.
                return {{"success", true}, {"data", sheet_params_data[current]}};
              }
              return {{"success", false}};
            },
            [this](const json& args) -> json {
              // A save that is made to fail is still recorded.
              saved.push_back(args.value("filePath", ""));
              return {{"success", save_ok}};
            }};
  }
};

// Builds a component as the agent lists it. The parameters come out in name order, since a JSON
// object keeps its keys sorted. Comment, library reference and footprint carry no meaning for the
// cases.
json part(const std::string& ref, json params) {
  json list = json::array();
  for (const auto& [name, value] : params.items()) list.push_back({{"name", name}, {"value", value}});
  return {{"designator", ref}, {"comment", ref}, {"libReference", "X"}, {"footprint", "0603"}, {"params", list}};
}

// A project of two sheets and one board, with a fresh folder and Script for each test. Only the
// project file is on disk; the sheets and the board exist in the Script's tables alone.
class BomVerb : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Default variant leaves C1 out (Kind=1) and gives R1 an alternate part (Kind=2). The
    // cases with a variant rest on these two records.
    project = dir.write("p/Demo.PrjPcb",
                        "[Document1]\r\nDocumentPath=A.SchDoc\r\n[Document2]\r\nDocumentPath=B.SchDoc\r\n"
                        "[Document3]\r\nDocumentPath=Demo.PcbDoc\r\n"
                        "[ProjectVariant1]\r\nDescription=Default\r\nVariationCount=2\r\n"
                        "Variation1=Designator=C1|UniqueId=\\X|Kind=1|AlternatePart=\r\n"
                        "Variation2=Designator=R1|UniqueId=\\Y|Kind=2|AlternatePart=RC0603-22K\r\n")
                  .string();
    folder = (dir.path() / "p").string();
    // These texts are keys of the Script's tables, so they must equal the paths that the project
    // reader builds from the folder.
    a = folder + "/A.SchDoc";
    b = folder + "/B.SchDoc";
    // Each part stands for a case: R1 has both numbers, C1 has no MPN, U1 has an MPN only, and the
    // MPN "none" marks TP1 as not purchased.
    script.sheet_parts[a] = json::array({part("R1", {{"MPN", "RC0603-10K"}, {"LCSC", "C1"}}), part("C1", {{"Value", "100n"}})});
    script.sheet_parts[b] = json::array({part("U1", {{"MPN", "AP2112"}}), part("TP1", {{"MPN", "none"}})});
    // Rows are read by position. The coordinates are in units of which 1000000 make 2.54 mm, so
    // 393700 is 1 mm and 787401 is 2 mm after rounding.
    script.board_rows = json::array({json::array({"R1", "0603", 393700, 0, 90000, false, "10k", false}),
                                     json::array({"U1", "SOT-223", 787401, 393701, -90000, true, "LDO", false})});
  }

  // Takes the arguments by value to add the project path, and builds a new seam over the same
  // Script, so records add up over several runs in one test.
  json run(json args) {
    args["projectPath"] = project;
    return bom::bom(args, script.io());
  }

  TempDir dir;
  std::string project, folder, a, b;
  Script script;
};

}  // namespace

TEST(BomParamFilter, IsTheSortedUpperCasedNameList) {
  const std::string& filter = bom::bom_param_filter();
  EXPECT_EQ(filter.size(), 520u);
  // DESCRIPTION shows up twice because two spellings meet after upper-casing. The second stands
  // behind DNP since the sort comes first, and a small "e" sorts after a capital "N".
  EXPECT_TRUE(filter.starts_with("|CASE/PACKAGE|DESCRIPTION|DIGIKEY_PN|DNF|DNP|DESCRIPTION|")) << filter;
  EXPECT_TRUE(filter.ends_with("|PART_NUMBER|VALUE|VALUE|")) << filter;
}

TEST(BomCoordMm, RoundsToFourDecimals) {
  EXPECT_EQ(bom::coord_mm(393700.78740157484), 1.0);
  EXPECT_EQ(bom::coord_mm(1000000), 2.54);
  EXPECT_EQ(bom::coord_mm(-19685), -0.05);  // -0.049999 rounds to -0.05
  // A value that is no number counts as 0 instead of failing.
  EXPECT_EQ(bom::coord_mm("12"), 0.0);
  EXPECT_EQ(bom::json_text(nullptr), "null");
  // Texts come without the quotes that a JSON dump would add.
  EXPECT_EQ(bom::json_text("R1"), "R1");
}

TEST_F(BomVerb, ReadsTheSheetsAndTheBoardAndWritesTheFiles) {
  // The wait before the retry runs on this clock, so the three seconds checked below pass without
  // a real delay.
  clocks::TestClock clock;
  script.open_failures[b] = 1;  // the first try alone fails: forgotten after the retry
  const json reply = run(json::object());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(3));
  // The retry of B gets 120 seconds instead of 60, A is not opened again, and the board comes
  // after the sheets.
  EXPECT_EQ(script.opened, (std::vector<std::string>{a + "@60", b + "@60", b + "@120", folder + "/Demo.PcbDoc@60"}));
  ASSERT_EQ(script.sent.size(), 3u);
  EXPECT_EQ(script.sent[0].params, (std::vector<std::pair<std::string, std::string>>{
                                       {"pins", "0"}, {"params", "1"}, {"limit", "5000"}, {"paramFilter", bom::bom_param_filter()}}));
  EXPECT_EQ(script.sent[2].command, "bom_placement");
  // One value for each command: the first sheet starts at 0, the second at 45 and the board read
  // at 92.
  EXPECT_EQ(script.percents, (std::vector<std::int64_t>{0, 45, 92}));
  EXPECT_TRUE(std::ranges::none_of(progress::running_tasks(), [](const auto& t) { return t.name == "bom"; }));

  EXPECT_EQ(reply["sheets"], (json{{{"sheet", a}, {"components", 2}}, {{"sheet", b}, {"components", 2}}}));
  EXPECT_EQ(reply["board"], (json{{"board", folder + "/Demo.PcbDoc"}, {"components", 2}}));
  EXPECT_EQ(reply["variant"], nullptr);
  // Braces around a single text make a JSON array of one element, here and in the checks below.
  EXPECT_EQ(reply["variants"], json{"Default"});
  EXPECT_EQ(reply["boards"], 1);
  EXPECT_EQ(reply["lineCount"], reply["lines"].size());
  EXPECT_EQ(reply["windowEtiquette"], "background");

  const std::string out = folder + "/BOM";
  // Without an outputDir the files go to a BOM folder beside the project. The comparison covers
  // the order of the list too.
  const json want_files = {out + "/bom.csv", out + "/bom-jlcpcb.csv", out + "/cpl-jlcpcb.csv",
                           out + "/bom-mouser.csv", out + "/bom-digikey.csv", out + "/bom.json"};
  EXPECT_EQ(reply["files"], want_files);
  const std::string cpl = TempDir::read(out + "/cpl-jlcpcb.csv");
  EXPECT_NE(cpl.find("R1"), std::string::npos) << cpl;
  EXPECT_NE(cpl.find("\r\n"), std::string::npos);
  const std::string copy = TempDir::read(out + "/bom.json");
  // The copy is indented by two blanks with its keys sorted, so "checks" comes first.
  EXPECT_TRUE(copy.starts_with("{\n  \"checks\": {")) << copy;
  EXPECT_FALSE(copy.ends_with("\n"));
  const json parsed = json::parse(copy);
  EXPECT_EQ(parsed["project"], project);
  EXPECT_EQ(parsed["variant"], nullptr);
  EXPECT_EQ(parsed["lines"], reply["lines"]);
}

TEST_F(BomVerb, VariantArgumentAndBoardCount) {
  // "None" is matched in any letter case with blanks around it, and null and an empty text mean
  // the same. A real name ignores case but keeps its blanks, so "Default " is not found. The reply
  // repeats the caller's spelling, "default".
  const struct {
    json variant;
    json reply_variant;  // null: none applied; a text: the reply's variant
    const char* code;    // a failure's errorCode, else null
  } cases[] = {
      {"None", nullptr, nullptr},
      {" none ", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
      {"", nullptr, nullptr},
      {"default", "default", nullptr},
      {"Default ", nullptr, "variant_not_found"},
  };
  for (const auto& c : cases) {
    const json reply = run({{"variant", c.variant}, {"write", false}});
    if (c.code != nullptr) {
      EXPECT_EQ(reply["errorCode"], c.code) << c.variant;
      // The name is quoted as it was given, with its blank at the end.
      EXPECT_EQ(reply["error"], "no variant named Default ");
      EXPECT_EQ(reply["variants"], json{"Default"});
      continue;
    }
    ASSERT_EQ(reply["success"], true) << c.variant << reply;
    EXPECT_EQ(reply["variant"], c.reply_variant) << c.variant;
    // With write false the list is empty, but the key is still there.
    EXPECT_EQ(reply["files"], json::array());
  }
  // The variant reaches the engine: C1 is not fitted, R1 takes its alternate.
  const json chosen = run({{"variant", "default"}, {"write", false}});
  EXPECT_EQ(chosen["checks"]["dnp"], json{"C1"}) << chosen;
  EXPECT_FALSE(chosen["alternates"].empty()) << chosen;

  // A fraction, a negative number and a text each fall back to one board without an error.
  for (const json& boards : {json(2.5), json(-1), json("3")}) EXPECT_EQ(run({{"boards", boards}, {"write", false}})["boards"], 1);
  EXPECT_EQ(run({{"boards", 4}, {"write", false}})["boards"], 4);
  // Only the boolean false keeps the files from being written.
  const json text_false = run({{"write", "false"}, {"outputDir", (dir.path() / "out").string()}});
  EXPECT_EQ(text_false["files"].size(), 6u) << text_false;
}

TEST_F(BomVerb, FailuresEndTheProgressTask) {
  // Has to hold after each way out: a task left behind would go on showing as running.
  const auto no_task = [] {
    return std::ranges::none_of(progress::running_tasks(), [](const auto& t) { return t.name == "bom"; });
  };
  EXPECT_EQ(bom::bom(json::object(), script.io()),
            (json{{"success", false}, {"errorCode", "bad_args"}, {"error", "projectPath (.PrjPcb) is required"},
                  {"_hint", "Pass the project file; the BOM reads every schematic sheet it lists and its board."}}));
  const json missing = bom::bom({{"projectPath", folder + "/No.PrjPcb"}}, script.io());
  EXPECT_EQ(missing["errorCode"], "project_not_found");
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with(folder + "/No.PrjPcb: ")) << missing;
  // The file can be read, but its one section lists no document, which is a different failure from
  // a missing project.
  const std::string empty = dir.write("p/Empty.PrjPcb", "[Design]\r\n").string();
  EXPECT_EQ(bom::bom({{"projectPath", empty}}, script.io()),
            (json{{"success", false}, {"errorCode", "no_sheets"}, {"error", "the project lists no .SchDoc"}, {"projectPath", empty}}));

  {
    clocks::TestClock clock;
    // Two failures use up both the first try and the retry. The count is then back at 0, so the
    // later runs in this test open the sheet again.
    script.open_failures[a] = 2;
    const json reply = run(json::object());
    // Both answers are kept, under "first" and "retry".
    EXPECT_EQ(reply, (json{{"success", false},
                           {"errorCode", "sheet_read_failed"},
                           {"sheet", a},
                           {"reply", {{"first", {{"success", false}, {"error", "no " + a}}},
                                      {"retry", {{"success", false}, {"error", "no " + a}}}}}}));
    EXPECT_TRUE(no_task());
  }
  // One failure is enough: unlike a sheet, the board is not tried a second time.
  script.open_failures[folder + "/Demo.PcbDoc"] = 1;
  const json board_open = run(json::object());
  EXPECT_EQ(board_open["errorCode"], "board_open_failed");
  EXPECT_EQ(board_open["board"], folder + "/Demo.PcbDoc");
  EXPECT_FALSE(board_open.contains("error"));
  EXPECT_TRUE(no_task());
  // The single open failure is used up, so this run opens the board and fails at reading it.
  script.board_ok = false;
  const json board_read = run(json::object());
  EXPECT_EQ(board_read["errorCode"], "board_read_failed");
  EXPECT_EQ(board_read["reply"]["data"]["ok"], false);
  EXPECT_TRUE(no_task());

  // A folder where the output folder should be.
  script.board_ok = true;
  // A plain file, so the folder BOM cannot be made beneath it.
  dir.write("p/blocked", "x");
  const json blocked = run({{"outputDir", folder + "/blocked/BOM"}});
  EXPECT_EQ(blocked["errorCode"], "output_dir");
  EXPECT_TRUE(blocked["error"].get<std::string>().starts_with(folder + "/blocked/BOM: ")) << blocked;
  // A folder in bom.json's place is never written over: a failure, not a listed file.
  std::filesystem::create_directories(dir.path() / "out2" / "bom.json");
  const json json_blocked = run({{"outputDir", (dir.path() / "out2").string()}});
  EXPECT_EQ(json_blocked["errorCode"], "not_a_file") << json_blocked;
  EXPECT_TRUE(json_blocked["error"].get<std::string>().starts_with((dir.path() / "out2" / "bom.json").string() + ": "));
}

TEST(BomAdvice, IsBuiltPieceByPiece) {
  const std::string pricing =
      "Price and stock the lines with ovix-parts-search / ovix-mouser part <MPN>; bom-mouser.csv and bom-digikey.csv "
      "upload to those sites' BOM tools; bom-jlcpcb.csv + cpl-jlcpcb.csv go to JLCPCB assembly (check rotations on "
      "their preview).";
  // An empty list, a missing key and "ready" true add no sentence; only the counts and the closing
  // advice remain.
  EXPECT_EQ(bom::bom_advice(12, 40, {{"dnp", json::array()}, {"jlcpcb", {{"ready", true}}}}),
            "12 lines, 40 fitted parts. " + pricing);
  // Each entry calls up one sentence with its count. The empty digikey list shows that a
  // distributor with nothing missing is not named.
  const json checks = {{"dnp", {"C1", "C2"}},
                       {"missingMpn", {"R1"}},
                       {"missingPartNumbers", {{"mouser", {"R1", "R2"}}, {"digikey", json::array()}, {"lcsc", {"U1"}}}},
                       {"inconsistent", {{{"mpn", "X"}}}},
                       {"jlcpcb", {{"ready", false}, {"linesWithoutLcsc", {"a", "b", "c"}}}},
                       {"notPurchased", {"TP1"}}};
  EXPECT_EQ(bom::bom_advice(3, 5, checks),
            "3 lines, 5 fitted parts, 2 DNP. "
            "1 part(s) have no MPN: find them (ovix-parts-search search <value> <package>) and write them back with "
            "zeziru_sheet_params. "
            "Distributor numbers: 2 without a mouser number, 1 without a lcsc number; look them up by MPN "
            "(ovix-parts-search search <MPN>) and write them back with zeziru_sheet_params. "
            "Some lines mix values for one part number (checks.inconsistent): fix the sheets so every part of a line "
            "agrees. "
            "JLCPCB assembly: 3 purchased line(s) have no LCSC number (checks.jlcpcb.linesWithoutLcsc): find one with "
            "ovix-parts-search / ovix-jlcpcb, or plan them as consigned. "
            "checks.notPurchased (copper pads and the like, MPN 'none') stay in bom.csv and out of the ordering and "
            "JLCPCB files. " +
                pricing);
}

// ---- zeziru_sheet_params

TEST(SheetParamsArgs, DesignatorsAndAssignments) {
  // A text is split at commas, blanks around a name are trimmed and empty pieces are dropped.
  EXPECT_EQ(bom::sheet_param_designators("R1, R2,,R3 "), (std::vector<std::string>{"R1", "R2", "R3"}));
  // Array items are taken as they are: 5 becomes a text, and " R2" keeps its blank.
  EXPECT_EQ(bom::sheet_param_designators(json{"R1", 5, " R2"}), (std::vector<std::string>{"R1", "5", " R2"}));
  EXPECT_TRUE(bom::sheet_param_designators(5).empty());
  EXPECT_EQ(bom::sheet_param_assignments({{"MPN", 123}}), std::vector<std::string>{"MPN=123"});
  // A semicolon separates assignments in the text form, so one inside a value is turned into a
  // comma to keep the value in one piece.
  EXPECT_EQ(bom::sheet_param_assignments({{"Note", "a;b"}}), std::vector<std::string>{"Note=a,b"});
  EXPECT_EQ(bom::sheet_param_assignments({{" Mfr ", true}}), std::vector<std::string>{"Mfr=true"});
  // The piece "x" has no equals sign and is dropped. Only the outer blanks of a piece are trimmed,
  // so "Mfr =" keeps its inner one, while a name from an object is trimmed.
  EXPECT_EQ(bom::sheet_param_assignments("MPN=1; x ;Mfr =Acme"), (std::vector<std::string>{"MPN=1", "Mfr =Acme"}));
  EXPECT_TRUE(bom::sheet_param_assignments("no equals").empty());
}

TEST_F(BomVerb, SheetParamsWritesSheetBySheet) {
  script.sheet_params_data[a] = {{"ok", true}, {"designators", {"R1"}}, {"paramsSet", {"MPN=X"}}};
  script.sheet_params_data[b] = {{"ok", true}, {"designators", {"U1"}}, {"paramsSet", {"MPN=X"}}};
  // The caller writes "r1" and the sheet answers "R1". The two are matched without regard to case,
  // and the reply uses the sheet's spelling.
  const json reply = bom::sheet_params({{"projectPath", project}, {"designators", "r1, U1"}, {"params", {{"MPN", "X"}}}},
                                       script.io());
  EXPECT_EQ(reply, (json{{"success", true},
                         {"errorCode", nullptr},
                         {"updated", {"R1", "U1"}},
                         {"notFound", json::array()},
                         {"sheets", {{{"sheet", a}, {"designators", {"R1"}}, {"paramsSet", {"MPN=X"}}},
                                     {{"sheet", b}, {"designators", {"U1"}}, {"paramsSet", {"MPN=X"}}}}},
                         {"_hint", "Written on the sheets (saved unless save:false). The board's components pick the "
                                   "parameters up with Design > Update PCB; the BOM reads the sheets, so zeziru_bom "
                                   "shows them now."}}));
  ASSERT_EQ(script.sent.size(), 2u);
  // The names go out joined by a bare comma, in the caller's spelling.
  EXPECT_EQ(script.sent[0].params, (std::vector<std::pair<std::string, std::string>>{{"designators", "r1,U1"}, {"params", "MPN=X"}}));
  EXPECT_EQ(script.sent[1].params[0].second, "U1");  // only what is still to find
  EXPECT_EQ(script.saved, (std::vector<std::string>{a, b}));

  // Found on the first sheet: the second is not opened. save false saves nothing.
  script = Script{};
  script.sheet_params_data[a] = {{"ok", true}, {"designators", {"R1"}}};
  const json first_only = bom::sheet_params(
      {{"projectPath", project}, {"designators", {"R1"}}, {"params", "MPN=Y"}, {"save", false}}, script.io());
  EXPECT_EQ(first_only["success"], true);
  // The agent's answer has no paramsSet here, and the reply shows null in its place.
  EXPECT_EQ(first_only["sheets"][0]["paramsSet"], nullptr);
  EXPECT_EQ(script.opened, std::vector<std::string>{a + "@60"});
  EXPECT_TRUE(script.saved.empty());

  // Found nowhere: the same reply shape with success false.
  script = Script{};
  script.sheet_params_data[a] = {{"ok", true}, {"designators", json::array()}};
  // A sheet given directly takes the place of the project's list.
  const json nowhere = bom::sheet_params({{"sheet", a}, {"designators", "Q9"}, {"params", "MPN=Y"}}, script.io());
  EXPECT_EQ(nowhere["success"], false);
  EXPECT_EQ(nowhere["errorCode"], "designator_not_found");
  EXPECT_EQ(nowhere["notFound"], json{"Q9"});
  EXPECT_EQ(nowhere["_hint"], "Some designators are on no sheet of the project: check the names (zeziru_bom lists every designator).");
}

TEST_F(BomVerb, SheetParamsRefusalsAndFailures) {
  // An empty list of names is refused as if the argument were missing.
  const json none = bom::sheet_params({{"sheet", a}, {"designators", ""}, {"params", "MPN=1"}}, script.io());
  EXPECT_EQ(none["error"], "designators and params are required");
  EXPECT_EQ(none["_hint"].get<std::string>().size(), 95u);
  // Refused before a sheet is opened, so no part of the request has been written when the error
  // comes back.
  const json line_break =
      bom::sheet_params({{"sheet", a}, {"designators", "R1"}, {"params", {{"Note", "a\nb"}}}}, script.io());
  EXPECT_EQ(line_break, (json{{"success", false}, {"errorCode", "bad_args"}, {"error", "parameter values may not contain line breaks"}}));
  EXPECT_TRUE(script.opened.empty());
  EXPECT_EQ(bom::sheet_params({{"designators", "R1"}, {"params", "MPN=1"}}, script.io())["error"],
            "sheet (.SchDoc) or projectPath (.PrjPcb) is required");

  // The second sheet fails: the first stays written and saved.
  const json args = {{"projectPath", project}, {"designators", "R1,U1"}, {"params", "MPN=1"}};
  script.sheet_params_data[a] = {{"ok", true}, {"designators", {"R1"}}};
  script.sheet_params_data[b] = {{"ok", false}, {"errorCode", "no_sheet"}, {"error", "no sheet is open"}};
  const json agent_failed = bom::sheet_params(args, script.io());
  // The agent's own code and text are passed on, with the sheet added to show how far the run
  // came.
  EXPECT_EQ(agent_failed["errorCode"], "no_sheet");
  EXPECT_EQ(agent_failed["error"], "no sheet is open");
  EXPECT_EQ(agent_failed["sheet"], b);
  EXPECT_EQ(script.saved, std::vector<std::string>{a});
  script.sheet_params_data[b] = {{"ok", false}};
  const json plain_failed = bom::sheet_params(args, script.io());
  // With no code from the agent a general one stands in, and the missing text becomes null.
  EXPECT_EQ(plain_failed["errorCode"], "sheet_params_failed");
  EXPECT_EQ(plain_failed["error"], nullptr);

  script.sheet_params_data[b] = {{"ok", true}, {"designators", {"U1"}}};
  // Set, not added to: the earlier opens have taken this count below zero. One failure ends the
  // run, so there is no retry as in the BOM.
  script.open_failures[b] = 1;
  EXPECT_EQ(bom::sheet_params(args, script.io())["errorCode"], "sheet_open_failed");
  script.save_ok = false;
  const json save_failed = bom::sheet_params(args, script.io());
  // The save of the first sheet fails and the run stops there, before the second sheet; the save's
  // answer is handed back under "reply".
  EXPECT_EQ(save_failed, (json{{"success", false}, {"errorCode", "save_failed"}, {"sheet", a}, {"reply", {{"success", false}}}}));
}
