// The hierarchy verb over saved sheets: the tree and duplicate pages, the
// renumbering plan (depth-first, once per file) and how it is written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/hier/hier.hpp"
#include "support/compound_writer.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// A saved sheet placing the given child files, with its own page number.
std::string sheet_with(const std::vector<std::string>& children, std::string page = "") {
  std::vector<std::string> records;
  if (!page.empty()) records.push_back("|RECORD=41|NAME=SheetNumber|TEXT=" + page);
  for (std::size_t i = 0; i < children.size(); ++i) {
    // The index is taken before the symbol record is added, so it is that record's own position.
    // The name and file records point back to it as their owner: 0 for the first child, or 1 when
    // a page record comes first.
    const std::string at = std::to_string(records.size());
    records.push_back("|RECORD=15|LOCATION.X=100|LOCATION.Y=20|XSIZE=50|YSIZE=30");
    // The symbols are named S1, S2 and so on in placing order; these names become the parts of
    // sheet paths such as /Top/S1.
    records.push_back("|RECORD=32|OWNERINDEX=" + at + "|TEXT=S" + std::to_string(i + 1));
    records.push_back("|RECORD=33|OWNERINDEX=" + at + "|TEXT=" + children[i]);
  }
  return testcfb::sheet_file(records);
}

// Stands in for the editor: each callback logs itself in `calls`, so a test can compare the exact
// order of steps. The callbacks hold `this`, so the recorder must outlive the io made from it.
struct Recorder {
  std::optional<json> refuse_ready;
  std::string refuse_open;  // a path whose open fails
  std::vector<std::string> calls;
  hier::HierarchyIo io() {
    return {[this] {
              calls.push_back("ready");
              // An empty optional means go ahead; a JSON value is the refusal that the verb hands
              // back as its reply.
              return refuse_ready;
            },
            [this](const std::string& path) -> std::optional<json> {
              // Logged before the refusal is decided, so an open that fails still shows up in the
              // list.
              calls.push_back("open " + path);
              if (path == refuse_open) return json{{"success", false}, {"errorCode", "open_failed"}};
              return std::nullopt;
            },
            [this](std::span<const std::string> lines) -> std::expected<json, json> {
              std::string joined;
              for (const auto& l : lines) joined += (joined.empty() ? "" : ";") + l;
              calls.push_back("set " + joined);
              return json::array();
            },
            [this](const json&, std::string_view path) {
              calls.push_back("save " + std::string(path));
              return true;
            }};
  }
};

TEST(Hierarchy, TreeDuplicatesAndPlanOncePerFile) {
  TempDir dir;
  // The root places the same file twice, and both files carry page 3. That gives three placements
  // of two files, which the tree, the duplicates and the plan each count in their own way.
  const std::string root = dir.write("Top.SchDoc", sheet_with({"Child.SchDoc", "Child.SchDoc"}, "3")).string();
  const std::string child = (dir.path() / "Child.SchDoc").string();
  dir.write("Child.SchDoc", sheet_with({}, "3"));
  Recorder r;
  const json reply = hier::sch_hierarchy({{"sheet", root}, {"renumber", true}, {"dryRun", true}}, r.io());
  EXPECT_EQ(reply["success"], true);
  // Page 3 is held by three placements but is listed once.
  EXPECT_EQ(reply["duplicatePages"], json::array({3}));
  EXPECT_EQ(reply["tree"][0]["children"].size(), 2u);
  EXPECT_EQ(reply["tree"][0]["children"][1]["page"], 3);
  // The shared file gets one entry, under the path of its first placement; /Top/S2 has none, since
  // a second number would overwrite the first.
  EXPECT_EQ(reply["renumbered"], (json::array({{{"from", 3}, {"sheet", "/Top"}, {"to", 1}},
                                               {{"from", 3}, {"sheet", "/Top/S1"}, {"to", 2}}})));
  EXPECT_EQ(reply["dryRun"], true);
  // A dry run touches nothing, not even the readiness check.
  EXPECT_TRUE(r.calls.empty());

  const json written = hier::sch_hierarchy({{"sheet", root}, {"renumber", true}}, r.io());
  EXPECT_EQ(written["success"], true);
  // Each sheet is opened, set and saved before the next one is opened. SheetTotal is 2 because it
  // counts files, not the three placements.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"ready", "open " + root, "set SheetNumber=1;SheetTotal=2",
                                               "save " + root, "open " + child, "set SheetNumber=2;SheetTotal=2",
                                               "save " + child}));
}

TEST(Hierarchy, GuardRunsEvenForAnEmptyPlanAndOpenFailureStops) {
  TempDir dir;
  const std::string root = dir.write("Top.SchDoc", sheet_with({"A.SchDoc", "B.SchDoc"}, "1")).string();
  dir.write("A.SchDoc", sheet_with({}, "2"));
  dir.write("B.SchDoc", sheet_with({}));
  Recorder guard;
  guard.refuse_ready = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
  // This replaces the sheet without a number written above. The pages are now 1, 2 and 3 in
  // depth-first order, so there is nothing to renumber, and yet the guard's refusal must still
  // come back.
  dir.write("B.SchDoc", sheet_with({}, "3"));
  const json empty_plan = hier::sch_hierarchy({{"sheet", root}, {"renumber", true}}, guard.io());
  EXPECT_EQ(empty_plan, *guard.refuse_ready);

  // Without their numbers A and B both need a change, while the root already has page 1. The first
  // open is therefore A, the one set to fail.
  dir.write("A.SchDoc", sheet_with({}));
  dir.write("B.SchDoc", sheet_with({}));
  Recorder stop;
  stop.refuse_open = (dir.path() / "A.SchDoc").string();
  const json stopped = hier::sch_hierarchy({{"sheet", root}, {"renumber", true}}, stop.io());
  EXPECT_EQ(stopped["errorCode"], "open_failed");
  // Nothing follows the failed open: no set or save for A, and B is not tried.
  EXPECT_EQ(stop.calls, (std::vector<std::string>{"ready", "open " + stop.refuse_open}));
}

TEST(Hierarchy, ArgumentsAndProjectRoot) {
  TempDir dir;
  Recorder r;
  EXPECT_EQ(hier::sch_hierarchy(json::object(), r.io())["error"], "give sheet (the root sheet) or project");
  dir.write("Top.SchDoc", sheet_with({"Child.SchDoc"}));
  dir.write("Child.SchDoc", sheet_with({}));
  // The child is listed first on purpose: the root has to be found as the sheet that no other
  // sheet places, not as the first document.
  const std::string project =
      dir.write("P.PrjPcb", "[Document1]\r\nDocumentPath=Child.SchDoc\r\n[Document2]\r\nDocumentPath=Top.SchDoc\r\n").string();
  // Only a JSON true asks for renumbering; the text "true" leaves the call a plain listing.
  const json reply = hier::sch_hierarchy({{"projectPath", project}, {"renumber", "true"}}, r.io());
  EXPECT_EQ(reply["root"], (dir.path() / "Top.SchDoc").string());
  EXPECT_FALSE(reply.contains("renumbered"));
}

}  // namespace
