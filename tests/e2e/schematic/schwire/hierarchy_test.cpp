// Sheets in a project end to end: a child sheet created in the demo project
// and placed on its root sheet, ports placed inside it and imported as the
// symbol's entries, the hierarchy read back with the child's page, the page
// and title block of a sheet, and the project-wide annotation.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Exercises the verbs that work on a whole project: creating and linking a child sheet, page
// setup, the netlist and annotation. The main test is a chain in which each step needs the one
// before: the child must exist before ports are placed in it, and the ports must exist before the
// root's symbol can import them. Paths are built from the demo folder, and replies are checked
// against further reads or the project file itself.
class HierarchyE2e : public DemoE2e {
 protected:
  std::filesystem::path folder() const {
    return dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop";
  }
  std::string root() const { return (folder() / "Demo.SchDoc").string(); }
  std::string project() const { return (folder() / "Demo.PrjPcb").string(); }
};

// Binary mode keeps line ends as they are, which the search for "\r\n" in the project file relies
// on. A file that can't be opened gives an empty string, so that search then fails.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(HierarchyE2e, ChildSheetPortsEntriesAndHierarchy) {
  start_agent();
  const std::string child = (folder() / "Child.SchDoc").string();
  // The dry run reports the page number and root but must leave no child file behind: an existing
  // sheet is refused with "exists", so the real call below would fail.
  const json dry = verb("zeziru_sch_create", {{"sheet", child}, {"project", project()}, {"dryRun", true}});
  ASSERT_EQ(dry["success"], true) << dry.dump().substr(0, 600);
  EXPECT_EQ(dry["page"], 2);
  EXPECT_EQ(dry["root"], root());

  const json created = verb("zeziru_sch_create", {{"sheet", child}, {"project", project()}, {"at", {25.4, 50.8}},
                                                  {"title", "Clock"}});
  ASSERT_EQ(created["success"], true) << created.dump().substr(0, 800);
  EXPECT_EQ(created["page"], 2);
  EXPECT_EQ(created["paper"], "B");
  EXPECT_EQ(created["titleBlock"]["title"], "Clock");
  ASSERT_TRUE(created["sheetSymbol"].is_object()) << created.dump().substr(0, 800);
  EXPECT_EQ(created["sheetSymbol"]["name"], "Child");
  EXPECT_EQ(created["sheetSymbol"]["at"], json::array({25.4, 50.8}));
  // The sheet was passed as a full path, but the project file, which lies in the same folder, must
  // hold it relative and with a CRLF line end.
  EXPECT_NE(read_all(project()).find("DocumentPath=Child.SchDoc\r\n"), std::string::npos);
  // An existing file is refused even when only a dry run is asked for.
  EXPECT_EQ(verb("zeziru_sch_create", {{"sheet", child}, {"dryRun", true}})["errorCode"], "exists");

  // Two ports inside the child, then the symbol's entries from them.
  const json ports = verb("zeziru_sch_label", {{"sheet", child},
                                               {"labels", {{{"text", "CLK"}, {"kind", "hierarchical"}, {"at", {50.8, 101.6}}},
                                                           {{"text", "EN"}, {"kind", "hierarchical"}, {"at", {50.8, 96.52}}}}}});
  ASSERT_EQ(ports["success"], true) << ports.dump().substr(0, 600);
  // The symbol is named "Child" but asked for as "child", so the lookup must ignore case.
  // Validation comes before the import, while both ports are still unmatched.
  const json check = verb("zeziru_sch_sheet_pins", {{"sheet", root()}, {"sheetSymbol", "child"}, {"validate", true}});
  ASSERT_EQ(check["success"], true) << check.dump().substr(0, 600);
  EXPECT_EQ(check["problems"].size(), 2u);  // both ports lack a pin
  const json imported = verb("zeziru_sch_sheet_pins", {{"sheet", root()}, {"sheetSymbol", "Child"}, {"import", true}});
  ASSERT_EQ(imported["success"], true) << imported.dump().substr(0, 600);
  EXPECT_EQ(imported["added"], json::array({"CLK", "EN"}));
  ASSERT_EQ(imported["pins"].size(), 2u);
  EXPECT_EQ(imported["pins"][0]["side"], "right");
  // A repeated import must add nothing, since the child's ports and the symbol's pins now agree.
  const json again = verb("zeziru_sch_sheet_pins", {{"sheet", root()}, {"sheetSymbol", "Child"}, {"import", true}});
  EXPECT_EQ(again["_hint"], "Nothing to do: every port of the child already has a pin.");
  // With no sheetSymbol the pins of all symbols on the root are listed together: 1 + 2 = 3.
  const json listed = verb("zeziru_sch_sheet_pins", {{"sheet", root()}});
  EXPECT_EQ(listed["pins"].size(), 3u);  // the Power symbol's VIN and the child's two

  const json tree = verb("zeziru_sch_hierarchy", {{"project", project()}});
  ASSERT_EQ(tree["success"], true) << tree.dump().substr(0, 600);
  EXPECT_EQ(tree["root"], root());
  // A reference into the reply, so the tree must stay alive while it is used. Power comes before
  // the newly placed Child, and the indexes below depend on that order.
  const json& children = tree["tree"][0]["children"];
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]["name"], "Power");
  EXPECT_EQ(tree["problems"][0]["problem"], "missing");
  EXPECT_EQ(children[1]["name"], "Child");
  EXPECT_EQ(children[1]["page"], 2);
  EXPECT_EQ(children[1]["pins"].size(), 2u);
  // Only the root is in the plan: it has no page number yet and gets 1, while the child already
  // holds page 2 from its creation.
  const json plan = verb("zeziru_sch_hierarchy", {{"project", project()}, {"renumber", true}, {"dryRun", true}});
  EXPECT_EQ(plan["renumbered"], json::array({{{"from", nullptr}, {"sheet", "/Demo"}, {"to", 1}}}));
}

TEST_F(HierarchyE2e, PageAndTitleBlock) {
  start_agent();
  const json read = verb("zeziru_sch_page", {{"sheet", root()}});
  ASSERT_EQ(read["success"], true) << read.dump().substr(0, 600);
  EXPECT_EQ(read["paper"], "A1");
  // A call that passes only the sheet is a plain read and must report no change.
  EXPECT_EQ(read["changed"], false);
  EXPECT_EQ(read["titleBlock"]["title"], "Demo");
  // The inputs are chosen to come back altered: paper "a3" returns as "A3", the semicolon in the
  // company name as a comma, and of the three comments, with a blank second one, only the first is
  // expected back.
  const json set = verb("zeziru_sch_page", {{"sheet", root()}, {"paper", "a3"}, {"orientation", "portrait"},
                                            {"company", "Ovix; Ltd"}, {"comments", {"one", "", "three"}}});
  ASSERT_EQ(set["success"], true) << set.dump().substr(0, 600);
  EXPECT_EQ(set["paper"], "A3");
  EXPECT_EQ(set["orientation"], "portrait");
  // This is 11.1 inches, narrower than the 297 mm short side of ISO A3, so the value must not be
  // replaced by the standard size.
  EXPECT_EQ(set["widthMm"], 281.94);
  EXPECT_EQ(set["titleBlock"]["company"], "Ovix, Ltd");
  EXPECT_EQ(set["titleBlock"]["comments"], json::array({"one"}));
  EXPECT_EQ(set["changed"], true);
  // Orientation is matched by exact case, unlike the paper name, which was accepted in lower case.
  EXPECT_EQ(verb("zeziru_sch_page", {{"sheet", root()}, {"orientation", "Portrait"}})["errorCode"], "bad_args");
}

TEST_F(HierarchyE2e, NetlistOfTheDemoProject) {
  start_agent();
  const json all = verb("zeziru_netlist", {{"projectPath", project()}});
  ASSERT_EQ(all["success"], true) << all.dump().substr(0, 600);
  EXPECT_EQ(all["project"], project());
  ASSERT_TRUE(all["nets"].is_object());
  ASSERT_FALSE(all["nets"].empty());
  EXPECT_EQ(all["netCount"], all["nets"].size());
  // Taking whichever net comes first keeps the test free of net names. The check above that the
  // nets aren't empty must come first, as begin() of an empty object has no key.
  const std::string first = all["nets"].begin().key();
  // The filter limits the returned nets to one, but the expectation is still compared with the
  // whole netlist: the matching net gives no mismatch, and the nets not listed in it may come back
  // as unexpected.
  const json one = verb("zeziru_netlist", {{"projectPath", project()}, {"net", first}, {"expect", {{first, all["nets"][first]}}}});
  EXPECT_EQ(one["nets"].size(), 1u);
  ASSERT_TRUE(one["mismatches"].is_array());
  for (const json& m : one["mismatches"]) EXPECT_TRUE(m.contains("unexpected")) << m.dump();  // only the other nets
  EXPECT_EQ(verb("zeziru_netlist", {{"projectPath", "x.PcbDoc"}})["errorCode"], "bad_args");
}

TEST_F(HierarchyE2e, AnnotateWithNothingToNumber) {
  start_agent();
  // The demo parts already carry numbers, so success with an empty list is the right outcome, not
  // an error.
  const json reply = verb("zeziru_annotate", {{"projectPath", project()}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
  EXPECT_EQ(reply["renamed"], json::array());
  EXPECT_EQ(verb("zeziru_annotate", json::object())["errorCode"], "bad_args");
}
