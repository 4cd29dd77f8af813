// zeziru_schematic_review: the engine input it builds from the saved sheets,
// the live drawings and the netlist, and the members it adds to the answer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "schematic/schwire/schwire.hpp"
#include "support/compound_writer.hpp"
#include "support/temp_dir.hpp"
#include "verbs/review.hpp"

namespace {

using nlohmann::json;

// The pin and the designator text both name record 0 through OWNERINDEX, so these records give one
// part, R1, with pin 1. The sheetParts checks rest on that.
const std::vector<std::string> kSheet = {
    "|RECORD=1|LIBREFERENCE=RES|UNIQUEID=AAAA|PARTCOUNT=1|CURRENTPARTID=1|LOCATION.X=100|LOCATION.Y=50",
    "|RECORD=2|OWNERINDEX=0|OWNERPARTID=1|DESIGNATOR=1|NAME=A|ELECTRICAL=4",
    "|RECORD=34|OWNERINDEX=0|TEXT=R1",
};

// The seams with a recorded engine input and dump requests.
struct Recorder {
  // Holds the sheet paths in the order they were asked for, so a test can check both the count and
  // the sequence.
  std::vector<std::string> dumped;
  // Stays null until the engine seam is called, which lets Refusals show that a request stopped
  // before the engine.
  json input;
  std::optional<verbs::SchematicReviewIo::Drawings> drawings;  // what the engine was given beside its input
  json netlist = {{"success", true}, {"nets", {{"N1", {"R1.1"}}}}};
  // The "sheets" text clashes on purpose with a member the verb adds: the reply must carry the
  // verb's list of two paths, not this string.
  json engine_reply = {{"success", true}, {"ok", true}, {"sheets", "engine's own"}};
  std::string failing_dump;  // this sheet's dump fails

  // The three lambdas hold `this`, so the Recorder must outlive the io made from it. They read
  // netlist and engine_reply when called, so a test may change those between two requests.
  verbs::SchematicReviewIo io() {
    return {[this](const json& args) -> std::expected<schwire::SheetDump, json> {
              const std::string sheet = args["sheet"];
              dumped.push_back(sheet);
              if (sheet == failing_dump) return std::unexpected(json{{"success", false}, {"error", "not open"}});
              schwire::SheetDump d;
              d.sheet = sheet;
              return d;
            },
            [this](const json&) { return netlist; },
            [this](const json& in, const verbs::SchematicReviewIo::Drawings* given) {
              input = in;
              // A null pointer leaves `drawings` empty, which keeps "no drawings given" apart from
              // a list with no entries.
              if (given) drawings = *given;
              return engine_reply;
            }};
  }
};

class SchematicReview : public ::testing::Test {
 protected:
  TempDir dir;
  std::string project;
  std::string main_sheet, gone_sheet;
  void SetUp() override {
    dir.write("Main.SchDoc", testcfb::sheet_file(kSheet));
    // The project lists three documents. Main.SchDoc exists, Gone.SCHDOC is never written and has
    // an upper case extension and a backslash path, and the board file must be passed over, so two
    // sheets are expected.
    project = dir.write("p.PrjPcb",
                        "[Document1]\r\nDocumentPath=Main.SchDoc\r\n[Document2]\r\nDocumentPath=sub\\Gone.SCHDOC\r\n"
                        "[Document3]\r\nDocumentPath=Board.PcbDoc\r\n")
                  .string();
  }
};

TEST_F(SchematicReview, BuildsTheEngineInputAndAddsItsMembers) {
  Recorder r;
  r.failing_dump = "";
  r.netlist["compileErrors"] = json::array({"E1"});
  const json reply = verbs::schematic_review({{"projectPath", project}}, r.io());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  ASSERT_EQ(reply["sheets"].size(), 2u);
  const std::string main = reply["sheets"][0], gone = reply["sheets"][1];
  EXPECT_TRUE(main.ends_with("Main.SchDoc")) << main;
  EXPECT_TRUE(gone.ends_with("Gone.SCHDOC")) << gone;
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["compileErrors"], json::array({"E1"}));
  // The sheet missing on disk is read for its drawing all the same.
  ASSERT_EQ(reply["unreadSheets"].size(), 1u);
  EXPECT_EQ(reply["unreadSheets"][0]["sheet"], gone);
  EXPECT_TRUE(reply["unreadSheets"][0]["error"].is_string()) << reply.dump();
  // Both dumps are asked for in project order and with full paths, although Gone.SCHDOC has no
  // file to read.
  EXPECT_EQ(r.dumped, (std::vector<std::string>{main, gone}));

  // Main.SchDoc alone could be read from disk, so its one part is the whole list.
  ASSERT_EQ(r.input["sheetParts"].size(), 1u);
  EXPECT_EQ(r.input["sheetParts"][0]["designator"], "R1");
  EXPECT_TRUE(r.input["sheetParts"][0].contains("pins"));
  // The engine gets a reduced netlist: success and compileErrors are dropped, and names, which the
  // reply did not hold, is passed as null.
  EXPECT_EQ(r.input["netlist"], (json{{"names", nullptr}, {"nets", {{"N1", {"R1.1"}}}}}));
  EXPECT_FALSE(r.input.contains("sheetDrawing"));  // the drawings go beside the input
  ASSERT_TRUE(r.drawings.has_value());
  ASSERT_EQ(r.drawings->size(), 2u);
  // The dump was requested by full path, but the engine is given the bare file name.
  EXPECT_EQ((*r.drawings)[0].sheet, "Main.SchDoc");
  EXPECT_EQ((*r.drawings)[1].sheet, "Gone.SCHDOC");  // the name after the last backslash
}

TEST_F(SchematicReview, DrawingSwitch) {
  struct Case {
    json drawing;
    std::size_t dumps;
  };
  // Only the JSON value false turns the drawings off. The text "false" and the number 0 leave them
  // on, so both sheets are dumped.
  const Case cases[] = {{false, 0}, {"false", 2}, {0, 2}, {true, 2}, {nullptr, 2}};
  for (const Case& c : cases) {
    Recorder r;
    json args = {{"projectPath", project}};
    // Null here means that the argument is left out altogether; it is not sent as a null value.
    if (!c.drawing.is_null()) args["drawing"] = c.drawing;
    const json reply = verbs::schematic_review(args, r.io());
    ASSERT_EQ(reply["success"], true) << args.dump();
    EXPECT_EQ(r.dumped.size(), c.dumps) << args.dump();
    EXPECT_EQ(r.drawings.has_value(), c.dumps > 0) << args.dump();
  }
}

TEST_F(SchematicReview, FailedDumpsAndNoDrawing) {
  Recorder r;
  r.failing_dump = (dir.path() / "Main.SchDoc").string();
  r.dumped.clear();
  // Both dumps fail: one with an error text, one (the missing sheet) too.
  verbs::SchematicReviewIo io = r.io();
  // Replaces the recorder's dump so that the first request fails with an error text and the second
  // without one.
  io.read_dump = [&r](const json& args) -> std::expected<schwire::SheetDump, json> {
    r.dumped.push_back(args["sheet"]);
    if (r.dumped.size() == 1) return std::unexpected(json{{"success", false}, {"error", "not open"}});
    return std::unexpected(json{{"success", false}});
  };
  const json reply = verbs::schematic_review({{"projectPath", project}}, io);
  ASSERT_EQ(reply["success"], true);
  const json& unread = reply["unreadSheets"];
  // Entries are per failure and not per sheet: one for the file that could not be read, then one
  // for each of the two failed dumps.
  ASSERT_EQ(unread.size(), 3u) << unread.dump();
  EXPECT_TRUE(unread[0].contains("error"));  // the missing file first
  EXPECT_EQ(unread[1]["drawing"], "not open");
  // A dump that fails without an error text still gets its entry, with a null drawing.
  EXPECT_EQ(unread[2]["drawing"], nullptr);
  EXPECT_EQ(unread[2]["sheet"], unread[0]["sheet"]);  // one sheet, both entries
  // With no dump succeeding, the engine is handed a null pointer and not an empty list.
  EXPECT_FALSE(r.drawings.has_value());
  // The netlist had no compileErrors, yet the member is there as null: the const operator[] used
  // here needs an existing key.
  EXPECT_EQ(reply["compileErrors"], nullptr);
}

TEST_F(SchematicReview, Refusals) {
  Recorder r;
  EXPECT_EQ(verbs::schematic_review(json::object(), r.io()),
            (json{{"success", false}, {"errorCode", "bad_args"}, {"error", "projectPath (.PrjPcb) is required"}}));
  const std::string missing = (dir.path() / "none.PrjPcb").string();
  const std::string empty = dir.write("empty.PrjPcb", "").string();
  // A project that does not exist and one that is empty get the same answer.
  for (const std::string& p : {missing, empty}) {
    EXPECT_EQ(verbs::schematic_review({{"projectPath", p}}, r.io()),
              (json{{"success", false}, {"errorCode", "project_not_found"}, {"error", p + " could not be read"}}));
  }
  EXPECT_TRUE(r.input.is_null());

  // The netlist's failure and the engine's failure pass through as they stand.
  r.netlist = {{"success", false}, {"errorCode", "compile_failed"}};
  // Comparing the whole reply shows that the verb adds none of its own members to a failure.
  EXPECT_EQ(verbs::schematic_review({{"projectPath", project}}, r.io()), r.netlist);
  EXPECT_TRUE(r.input.is_null());
  r.netlist = {{"success", true}, {"nets", json::object()}};
  r.engine_reply = {{"success", false}, {"errorCode", "bad_args"}};
  EXPECT_EQ(verbs::schematic_review({{"projectPath", project}}, r.io()), r.engine_reply);
}

// Both separators count, a bare name comes back whole, and a path that ends in a separator gives
// an empty name.
TEST(SchematicReviewNames, SheetFileName) {
  EXPECT_EQ(verbs::sheet_file_name("C:\\a\\b\\Main.SchDoc"), "Main.SchDoc");
  EXPECT_EQ(verbs::sheet_file_name("/a/b/Main.SchDoc"), "Main.SchDoc");
  EXPECT_EQ(verbs::sheet_file_name("Main.SchDoc"), "Main.SchDoc");
  EXPECT_EQ(verbs::sheet_file_name("C:\\a\\"), "");
}

}  // namespace
