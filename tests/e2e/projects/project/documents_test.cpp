// The documents open in the demo Zeziru end to end: the document in front,
// closing everything without losing the one with unsaved changes, projects
// made, read, changed and renamed, the board paired with its sheet, and a
// snapshot of the demo project.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "support/demo_machine.hpp"

using nlohmann::json;

// Drives the service through verb calls and compares its JSON replies, while control calls change
// the played Zeziru behind its back, as when a sheet is marked dirty. A test starts the agent
// before its first verb. Several then take the project path from the document in front and pass it
// on. Open documents, the selection and the files on disk carry over from call to call, so later
// checks rest on earlier steps and the order inside a test matters. Expected lists are compared
// whole, order included.
TEST_F(DemoE2e, DocumentInFrontAndCloseAllKeepsUnsavedWork) {
  start_agent();
  const json info = verb("zeziru_document_info");
  ASSERT_EQ(info["success"], true) << info;
  EXPECT_EQ(info["name"], "Demo.PcbDoc");
  EXPECT_EQ(info["kind"], "board");
  EXPECT_EQ(info["saved"], true);
  EXPECT_EQ(info["modified"], false);
  // get<std::string>() throws on a value that isn't a string, so the type is asserted before the
  // path's ending is read.
  ASSERT_TRUE(info["project"].is_string()) << info;
  EXPECT_TRUE(info["project"].get<std::string>().ends_with("Demo.PrjPcb"));
  ASSERT_EQ(info["openDocuments"].size(), 3u) << info;
  EXPECT_EQ(info["openDocuments"][0]["zeziruKind"], "PCB");
  EXPECT_EQ(info["openDocuments"][2]["kind"], "project");

  // A project open as a document and then opened as a project is listed once.
  ASSERT_EQ(verb("zeziru_open_project", {{"path", info["project"]}})["success"], true);
  EXPECT_EQ(verb("zeziru_document_info")["openDocuments"].size(), 3u);

  const json pids = control({{"action", "state"}})["instances"];
  // Indexing a const JSON array past its end is undefined, so an empty list has to stop the test
  // here.
  ASSERT_FALSE(pids.empty());
  ASSERT_EQ(control({{"action", "set_dirty"}, {"pid", pids[0]}, {"document", "Demo.SchDoc"}, {"dirty", true}})["ok"], true);
  const json first = verb("zeziru_close_all_documents");
  ASSERT_EQ(first["success"], true) << first;
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces. The clean board and the project close although the project's sheet stays open.
  EXPECT_EQ(first["closed"], (json{"Demo.PcbDoc", "Demo.PrjPcb"}));
  EXPECT_EQ(first["keptOpen"], (json{{{"name", "Demo.SchDoc"}, {"why", "unsaved changes"}}}));
  // Keeping the sheet open mustn't turn into saving it; the empty list says no document was
  // written.
  EXPECT_EQ(first["saved"], json::array());

  const json still = verb("zeziru_document_info");
  EXPECT_EQ(still["name"], "Demo.SchDoc") << still;
  EXPECT_EQ(still["modified"], true);

  // The same verb now drops the unsaved sheet, the last document left, so the next query has
  // nothing to describe.
  const json second = verb("zeziru_close_all_documents", {{"discardUnsaved", true}});
  EXPECT_EQ(second["closed"], json{"Demo.SchDoc"}) << second;
  EXPECT_EQ(verb("zeziru_document_info")["errorCode"], "no_document");
}

TEST_F(DemoE2e, CreateAProjectReadItAndCloseEverything) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  // This is the host path of C:\Work on the played disk. Later expectations append to it with
  // forward slashes and compare whole strings.
  const std::string parent = (dir.path() / "machine" / "drive_c" / "Work").string();
  const json created = verb("zeziru_project_create", {{"parentDir", parent},
                                                      {"name", "Amp"},
                                                      {"layers", 4},
                                                      {"title", "Amplifier"},
                                                      {"textVariables", {{"REV", "A"}}}});
  ASSERT_EQ(created["success"], true) << created;
  const std::string project = created["project"];
  ASSERT_EQ(created["steps"].size(), 2u) << created;
  // Four layers come back as two outer ones with In1 and In2 between them, in stacking order.
  EXPECT_EQ(created["steps"][1], (json{{"layers", {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}}, {"success", true}})) << created;

  // The folder is given instead of the project file, and the reply must still resolve it to the
  // full project path.
  const json info = verb("zeziru_project_info", {{"project", parent + "/Amp"}});
  ASSERT_EQ(info["success"], true) << info;
  EXPECT_EQ(info["project"], project);
  EXPECT_EQ(info["textVariables"], (json{{"REV", "A"}}));
  EXPECT_EQ(info["open"], false);  // creation closes both documents
  ASSERT_EQ(info["files"].size(), 3u) << info;
  EXPECT_EQ(info["files"][1]["exists"], true);
  EXPECT_EQ(info["files"][2]["exists"], true);
  // While the board is closed, its entry holds a note; the live figures are checked further down,
  // once it is open.
  EXPECT_TRUE(info["board"].contains("note")) << info;

  // A variant written into the closed project; Zeziru reads it back on the reopen.
  const json variant = verb("zeziru_variants", {{"projectPath", project}, {"name", "Lite"}, {"fitted", "R1"}});
  ASSERT_EQ(variant["success"], true) << variant;
  EXPECT_EQ(variant["zeziru"]["variants"][0]["name"], "Lite");
  // Without a name the verb lists what is there; with one it creates or changes that variant.
  // Fitting R1 records no exception, so notFitted stays empty.
  const json listed = verb("zeziru_variants", {{"projectPath", project}});
  EXPECT_EQ(listed["variants"], (json{{{"name", "Lite"}, {"notFitted", json::array()}, {"alternates", json::array()}}}));

  // With its board open, Zeziru adds the board's layers, parts, nets and size.
  const json opened = verb("zeziru_activate_document", {{"path", parent + "/Amp/Amp.PcbDoc"}});
  ASSERT_EQ(opened["success"], true) << opened;
  const json live = verb("zeziru_project_info", {{"project", project}});
  EXPECT_EQ(live["open"], true) << live;
  EXPECT_EQ(live["board"]["layers"], 4) << live;
  EXPECT_EQ(live["board"]["parts"], 0);
  // In mils this is 6000 by 4000: 6000 × 0.0254 = 152.4 and 4000 × 0.0254 = 101.6.
  EXPECT_EQ(live["board"]["sizeMm"], (json{152.4, 101.6}));

  // "under" limits the closing to documents below this folder, so the expected list names the Amp
  // files and no demo document.
  const json closed = verb("zeziru_close_all_documents", {{"under", parent}});
  ASSERT_EQ(closed["success"], true) << closed;
  // The variant's saves opened the sheet and its reopen the project; Zeziru
  // lists the documents editor by editor, the board editor first (it was
  // loaded when the project was created), the projects last.
  EXPECT_EQ(closed["closed"], (json{"Amp.PcbDoc", "Amp.SchDoc", "Amp.PrjPcb"})) << closed;
  EXPECT_EQ(verb("zeziru_project_info", {{"project", project}})["open"], false);

  const json renamed = verb("zeziru_project_rename", {{"project", project}, {"newName", "Preamp"}});
  ASSERT_EQ(renamed["success"], true) << renamed;
  // Project, sheet and board make three. The folder keeps its old name, so the sheet is found next
  // at Amp/Preamp.SchDoc.
  EXPECT_EQ(renamed["renamed"].size(), 3u);
  const json after = verb("zeziru_project_info", {{"project", parent + "/Amp"}});
  ASSERT_EQ(after["success"], true) << after;
  EXPECT_EQ(after["name"], "Preamp");
  EXPECT_EQ(after["files"][1]["path"], parent + "/Amp/Preamp.SchDoc");
  EXPECT_EQ(after["files"][1]["exists"], true);
  EXPECT_EQ(after["files"][2]["exists"], true);
}

TEST_F(DemoE2e, VariantsOfTheDemoProject) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  const std::string project = verb("zeziru_document_info")["project"];
  const json listed = verb("zeziru_variants", {{"projectPath", project}});
  ASSERT_EQ(listed["success"], true) << listed;
  EXPECT_EQ(listed["variants"], (json{{{"name", "Lite"}, {"notFitted", {"C1"}}, {"alternates", json::array()}}}));

  // R9 is on no sheet, so the request is refused. The next change lists R1 alone, which shows that
  // nothing of this one was kept.
  const json missing = verb("zeziru_variants", {{"projectPath", project}, {"name", "Lite"}, {"notFitted", "R9"}});
  EXPECT_EQ(missing["errorCode"], "designator_not_found") << missing;
  EXPECT_EQ(missing["notOnSheets"], json{"R9"});

  // "lite" finds the stored "Lite" and keeps its spelling instead of adding a second variant. The
  // one exception moves from C1 to R1.
  const json changed = verb("zeziru_variants", {{"projectPath", project}, {"name", "lite"}, {"notFitted", "R1"}, {"fitted", "C1"}});
  ASSERT_EQ(changed["success"], true) << changed;
  EXPECT_EQ(changed["reopened"], true);
  // Not fitted is stored as kind 1; C1, fitted again, has no entry left.
  EXPECT_EQ(changed["zeziru"]["variants"],
            (json{{{"name", "Lite"}, {"variations", {{{"designator", "R1"}, {"kind", 1}}}}}}));
  // The file itself is read, since the reply alone wouldn't prove the save. UniqueId is a
  // backslash followed by the symbol's id, and lines end in CRLF.
  const std::string text = TempDir::read(project);
  EXPECT_NE(text.find("Variation1=Designator=R1|UniqueId=\\RAAAAAAA|Kind=1|AlternatePart=\r\n"), std::string::npos) << text;
  // A section unrelated to variants must survive the rewrite unchanged.
  EXPECT_NE(text.find("[Parameter1]\r\nName=REVISION\r\nValue=B\r\n"), std::string::npos) << text;

  const json removed = verb("zeziru_variants", {{"projectPath", project}, {"name", "Lite"}, {"remove", true}});
  ASSERT_EQ(removed["success"], true) << removed;
  EXPECT_EQ(removed["zeziru"]["variants"], json::array());
}

TEST_F(DemoE2e, PartParametersOfTheDemoProject) {
  start_agent();
  const std::string project = verb("zeziru_document_info")["project"];
  const json names = verb("zeziru_part_parameters", {{"projectPath", project}});
  ASSERT_EQ(names["success"], true) << names;
  // Names come in byte order, capitals before small letters, so MPN precedes Manufacturer. The
  // number tells how many parts carry the parameter.
  EXPECT_EQ(names["names"], (json{{{"name", "LCSC"}, {"parts", 1}},
                                  {{"name", "MPN"}, {"parts", 2}},
                                  {{"name", "Manufacturer"}, {"parts", 1}},
                                  {{"name", "Tolerance"}, {"parts", 1}},
                                  {{"name", "Value"}, {"parts", 3}}}));
  // The name is matched without regard to case: MANUFACTURER finds Manufacturer.
  const json values = verb("zeziru_part_parameters", {{"projectPath", project}, {"name", "MANUFACTURER"}});
  ASSERT_EQ(values["success"], true) << values;
  ASSERT_EQ(values["count"], 1) << values;
  EXPECT_EQ(values["values"][0]["designator"], "U1");
  EXPECT_EQ(values["values"][0]["value"], "Acme");
}

TEST_F(DemoE2e, CrossProbeTheDemoBoardWithItsSheet) {
  start_agent();
  const std::string project = verb("zeziru_document_info")["project"];
  const std::string sheet = (std::filesystem::path(project).parent_path() / "Demo.SchDoc").string();
  const json reply = verb("zeziru_cross_probe", {{"schematic", sheet}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["sheets"], json{sheet});
  EXPECT_EQ(reply["symbolWithoutPart"], json::array());  // R1, C1 and U1 are all on the board
  // Board parts without a symbol are listed too, such as Y1 below, whose schematic side is null.
  ASSERT_EQ(reply["matches"].size(), 27u) << reply;
  std::map<std::string, json> by_ref;
  // Keyed by designator, so the checks don't depend on the order of the matches.
  for (const json& m : reply["matches"]) by_ref[m["board"]["ref"]] = m;
  // U1 carries its symbol's unique id; R1 and C1 match by designator alone.
  EXPECT_EQ(by_ref["U1"]["linked"], true);
  // The board holds the symbol's id with a leading backslash: \UAAAAAAA here against UAAAAAAA on
  // the sheet. The link must be found despite that difference.
  EXPECT_EQ(by_ref["U1"]["board"]["id"], "\\UAAAAAAA");
  EXPECT_EQ(by_ref["U1"]["board"]["side"], "top");
  EXPECT_EQ(by_ref["U1"]["schematic"],
            (json{{"id", "UAAAAAAA"}, {"ref", "U1"}, {"sheet", sheet}, {"symbol", "LDO"}, {"value", "LDO 3V3"}}));
  EXPECT_EQ(by_ref["R1"]["linked"], false);
  EXPECT_EQ(by_ref["R1"]["schematic"]["id"], "RAAAAAAA");
  EXPECT_EQ(by_ref["Y1"]["schematic"], nullptr);

  // The lower-case ref still finds U1, and "select" also changes the editor's selection, which the
  // next verb reads back without altering it.
  const json one = verb("zeziru_cross_probe", {{"schematic", sheet}, {"ref", "u1"}, {"select", true}});
  ASSERT_EQ(one["success"], true) << one;
  ASSERT_EQ(one["matches"].size(), 1u);
  const json selected = verb("zeziru_selection");
  ASSERT_EQ(selected["count"], 1) << selected;
  EXPECT_EQ(selected["selected"][0]["ref"], "U1");

  const json none = verb("zeziru_cross_probe", {{"schematic", sheet}, {"ref", "R9"}});
  EXPECT_EQ(none["success"], false);
  EXPECT_EQ(none["errorCode"], "part_not_found");
  EXPECT_EQ(none["error"], "no board part matches");
  // R9 has no symbol either, so the failed lookup doesn't report it as a symbol lacking its part.
  EXPECT_EQ(none["symbolWithoutPart"], json::array());
}

TEST_F(DemoE2e, SnapshotOfTheDemoProject) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  const std::string project = verb("zeziru_document_info")["project"];
  const std::filesystem::path folder = std::filesystem::path(project).parent_path();
  const json reply = verb("zeziru_project_snapshot", {{"project", project}, {"label", "rev A"}});
  ASSERT_EQ(reply["success"], true) << reply;
  const std::string snapshot = reply["folder"];
  EXPECT_EQ(std::filesystem::path(snapshot).parent_path(), folder / "snapshots");
  // The space in the label becomes an underscore in the folder name: "rev A" ends as "-rev_A".
  EXPECT_TRUE(snapshot.ends_with("-rev_A")) << snapshot;
  // A lower bound is enough here, and it guards the index below.
  ASSERT_GE(reply["files"].size(), 3u) << reply;
  EXPECT_EQ(reply["files"][0], snapshot + "/Demo.PrjPcb");
  EXPECT_EQ(TempDir::read(snapshot + "/Demo.PrjPcb"), TempDir::read(project));
  EXPECT_TRUE(std::filesystem::is_regular_file(snapshot + "/Demo.SchDoc"));
  const std::string pdf = snapshot + "/schematic-and-board.pdf";
  // A null "skipped" means that no reason was given for leaving PDFs out; "made" is an array even
  // for one file.
  EXPECT_EQ(reply["pdfs"], (json{{"made", {pdf}}, {"skipped", nullptr}})) << reply;
  // A PDF file begins with these four characters, so an empty or foreign file fails here.
  EXPECT_TRUE(TempDir::read(pdf).starts_with("%PDF")) << pdf;

  // The project is named by its folder and under the other key, projectPath. PDFs that weren't
  // asked for leave "skipped" null.
  const json plain = verb("zeziru_project_snapshot", {{"projectPath", folder.string()}, {"label", "plain"}, {"pdfs", false}});
  ASSERT_EQ(plain["success"], true) << plain;
  EXPECT_EQ(plain["pdfs"], (json{{"made", json::array()}, {"skipped", nullptr}}));
  // Equal counts show that "files" leaves out the PDF, and that the first snapshot isn't copied
  // into the second.
  EXPECT_EQ(plain["files"].size(), reply["files"].size());
}
