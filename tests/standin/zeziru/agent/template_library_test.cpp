// The library commands the agent script serves under the played scripting
// engine, sent through the compiled template against a machine whose
// instance has installed libraries and a footprint library in front: each
// row answers what the service reads, and what the template changes is the
// instance's: its Installed Libraries and the library document it edits.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "script_model/model.hpp"
#include "support/live_agent.hpp"
#include "support/paths.hpp"
#include "template_fixture.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The sends of each served library row, in order.
const std::multimap<std::string, Row>& library_rows() {
  using enum json::value_t;
  // The sends follow the order of library_commands_served(), not of this table; the multimap only
  // keeps rows of one name in insertion order. Several rows lean on an earlier one:
  // rename_footprint takes the DIP8_COPY that copy_footprint makes, remove_footprint the DIP8_B of
  // that rename, extract_intlib the library compile_intlib writes, dim_apply the work board of
  // dim_work, and add_body the SOT-23 that build_footprint makes. A change to a name or path in
  // one row has to be carried into those that depend on it.
  static const std::multimap<std::string, Row> table = {
      {"list_installed_libraries", {{}, std::nullopt, {{"count", number_unsigned}, {"libraries", array}}}},
      {"install_library", {{{"path", "C:\\Libs\\Parts.PcbLib"}}, std::nullopt, {{"installed", string}}}},
      {"cleanup_libs", {{}, std::nullopt, {{"removed", number_unsigned}}}},
      {"uninstall_library",
       {{{"paths", "C:\\Libs\\Old.PcbLib"}},
        std::nullopt,
        {{"removed", array}, {"closedDocuments", array}, {"remaining", number_unsigned}}}},
      {"normalize_bodies", {{{"name", "SOT23"}}, std::nullopt, {{"moved", number_unsigned}, {"shifts", array}}}},
      {"plate_vias",
       {{{"name", "DIP8"}}, std::nullopt, {{"holes", number_unsigned}, {"plated", number_unsigned}, {"fixed", string}}}},
      {"copy_footprint",
       {{{"from", "DIP8"}, {"to", "DIP8_COPY"}},
        std::nullopt,
        {{"from", string}, {"to", string}, {"primitives", number_unsigned}}}},
      {"rename_footprint", {{{"from", "DIP8_COPY"}, {"to", "DIP8_B"}}, std::nullopt, {{"renamed", string}}}},
      {"remove_footprint", {{{"name", "DIP8_B"}}, std::nullopt, {{"removed", string}}}},
      {"place_on_pcb",
       {{{"pcb", "C:\\Proof\\One.PcbDoc"}, {"footprint", "DIP8"}},
        std::nullopt,
        {{"pcb", string}, {"placed", string}, {"libFile", string}, {"libBodies", number_unsigned},
         {"primitives", number_unsigned}, {"padsOnComp", number_unsigned}, {"bodiesOnComp", number_unsigned}}}},
      {"swap_footprint",
       {{{"footprint", "SOT23"}, {"assigns", "1=GND"}, {"libraryPath", "C:\\Libs\\Parts.PcbLib"}},
        std::nullopt,
        {{"placed", string}, {"designator", string}, {"previous", string}, {"padsOnComp", number_unsigned},
         {"bodiesOnComp", number_unsigned}}}},
      {"replace_fp",
       {{{"ref", "U1"}, {"libraryPath", "C:\\Libs\\Parts.PcbLib"}, {"footprint", "DIP8"}},
        std::nullopt,
        {{"netsKept", number_unsigned}, {"netsBefore", number_unsigned}}}},
      {"test_board",
       {{{"footprint", "DIP8;SOT23"}, {"wMm", "30"}, {"hMm", "15"}, {"pcb", "C:\\Proof\\Two.PcbDoc"}, {"assigns", "1=GND"}},
        std::nullopt,
        {{"placed", array}, {"count", number_unsigned}, {"pcb", string}, {"appended", boolean},
         {"existingParts", number_unsigned}, {"padsOnComp", number_unsigned}, {"bodiesOnComp", number_unsigned}}}},
      {"lib_fp",
       {{{"name", "DIP8"}, {"path", "C:\\Libs\\Parts.PcbLib"}},
        std::nullopt,
        {{"k", number_unsigned}, {"name", string}, {"description", string}, {"height", number_unsigned}, {"box", array},
         {"pads", array}, {"layers", array}, {"other", array}, {"bodies", array}}}},
      {"fp_geometry",
       {{{"name", "DIP8"}, {"path", "C:\\Libs\\Parts.PcbLib"}},
        std::nullopt,
        {{"k", number_unsigned}, {"tracks", array}, {"arcs", array}, {"texts", array}, {"fills", array}, {"pads", array}}}},
      {"edit_fp",
       {{{"name", "DIP8"}, {"path", "C:\\Libs\\Parts.PcbLib"}}, "PS|1|drill|1\nMD|edited\n", {{"failed", number_unsigned}, {"results", array}}}},
      {"compile_intlib",
       {{{"path", "C:\\Libs\\Parts.LibPkg"}, {"outfile", ""}}, std::nullopt, {{"projectOutputPath", string}}}},
      {"extract_intlib",
       {{{"path", "C:\\Libs\\Project Outputs for Parts\\Parts.IntLib"}}, std::nullopt, {{"intlib", string}, {"sources", array}}}},
      {"dim_work",
       {{{"path", "C:\\Libs\\Parts.PcbLib"}, {"name", "DIP8"}, {"work", "C:\\Libs\\Work\\DIP8.PcbDoc"}, {"lcode", "m13"},
         {"fcode", "m15"}, {"replace", "0"}},
        std::nullopt,
        {{"dimMech", number_unsigned}, {"fabMech", number_unsigned}, {"offsetMil", array}, {"skip", string}}}},
      {"dim_apply",
       {{{"path", "C:\\Libs\\Parts.PcbLib"}, {"name", "DIP8"}, {"work", "C:\\Libs\\Work\\DIP8.PcbDoc"}, {"skip", ""},
         {"multiRegions", "0"}},
        std::nullopt,
        {{"moved", number_unsigned}, {"bodies", number_unsigned}}}},
      {"dim_read",
       {{{"path", "C:\\Libs\\Parts.PcbLib"}, {"name", "DIP8"}}, std::nullopt,
        {{"k", number_unsigned}, {"dims", array}, {"style", array}}}},
      {"ensure_lib",
       {{{"kind", "PCBLIB"}, {"path", "C:\\Libs\\Made.PcbLib"}}, std::nullopt, {{"path", string}, {"state", string}}}},
      {"create_footprint",
       {{{"name", "R0603"}, {"libraryPath", "C:\\Libs\\Parts.PcbLib"}, {"description", "chip"},
         {"pads", "1,-30,0,35,37,rect,0;2,30,0,35,37,rect,0"}},
        std::nullopt,
        {{"footprint", string}, {"library", string}, {"libraryState", string}, {"pads", number_unsigned}}}},
      {"build_footprint",
       {{{"libraryPath", "C:\\Libs\\Parts.PcbLib"}, {"spec", std::string(FERROLINK_FIXTURES) + "/library/SOT-23.fpspec"}, {"lmap", ";fab>m13;"},
         {"tplLib", "C:\\Libs\\Parts.PcbLib"}, {"tplFp", "SOT23"}},
        std::nullopt,
        {{"footprint", string}, {"description", string}, {"library", string}, {"libraryState", string},
         {"pads", number_unsigned}, {"throughHolePads", number_unsigned}, {"drawingPrimitives", number_unsigned},
         {"layersUsed", array}, {"template", object}}}},
      {"xcopy_footprint",
       {{{"fromLib", "C:\\Libs\\Parts.PcbLib"}, {"from", "DIP8"}, {"to", "DIP8_X"}},
        std::nullopt,
        {{"from", string}, {"to", string}, {"primitives", number_unsigned}}}},
      {"add_body",
       {{{"libraryPath", "C:\\Libs\\Parts.PcbLib"}, {"name", "SOT-23"}, {"step", std::string(FERROLINK_FIXTURES) + "/library/TH3.step"}, {"keep", "0"}},
        std::nullopt,
        {{"footprint", string}, {"body", string}, {"replacedBodies", number_unsigned}, {"keptExisting", boolean},
         {"bodiesBefore", number_unsigned}, {"sameNameFootprints", number_unsigned}, {"bodiesNow", number_unsigned},
         {"bodiesOnCanvas", number_unsigned}, {"layersUsed", array}}}},
  };
  return table;
}

constexpr const char* kParts = R"({"items": [
  {"name": "SOT23", "description": "small outline", "pads": [{"name": "1", "offset": [-0.95, -1.1], "size": [0.6, 0.7]}],
   "bodies": [{"model": "SOT23.step", "offset": [0.5, -0.25]}, {"model": "lid.step", "offset": [0, 0]}]},
  {"name": "DIP8", "pads": [{"name": "1", "offset": [0, 0], "drill": 0.8, "plated": false},
                            {"name": "2", "offset": [2.54, 0], "drill": 0.8},
                            {"name": "3", "offset": [5.08, 0]}],
   "graphics": {"Top Overlay": 4}}
]})";

// One instance with two installed libraries (Parts.PcbLib on the played disk,
// Old.PcbLib not) and Parts.PcbLib open in front.
json library_machine(const fs::path& folder) {
  // An ofstream creates a file but not its folders, so the directory has to exist before the two
  // writes below.
  fs::create_directories(folder / "drive_c" / "Libs");
  // The machine description names the document by path only, so the footprints it holds come from
  // this file. The temporary stream closes at the end of the statement, which puts the text on
  // disk before the machine is described.
  std::ofstream(folder / "drive_c" / "Libs" / "Parts.PcbLib") << kParts;
  // The package that the compile_intlib row sends; its one source is named relative to the
  // package's own folder.
  std::ofstream(folder / "drive_c" / "Libs" / "Parts.LibPkg") << "[Document1]\r\nDocumentPath=Parts.PcbLib\r\n";
  // Neither installed path has a file on the played disk, which gives cleanup_libs something to
  // drop. Parts.PcbLib is open as a document but not in the installed list, so install_library has
  // a real entry to add.
  return {{"installs", {{{"key", "ADDevelop"}}}},
          {"instances",
           {{{"install", "ADDevelop"},
             {"libraries", {"C:\\Libs\\Old.PcbLib", "C:\\Libs\\Gone.SchLib"}},
             {"documents", {{{"name", "Parts.PcbLib"}, {"path", "C:\\Libs\\Parts.PcbLib"}}}}}}}};
}

// The library the instance's document holds, as the template left it.
json library_held(LiveStandin& live) {
  // Index 0 is Parts.PcbLib, the only document library_machine lists. The library is returned by
  // value, so what a test holds is a snapshot: edits sent afterwards do not show in it, and it
  // must be fetched again to see them.
  return live.machine().store().with([](standin::State& s) { return s.instances.at(0).documents.at(0).library_data; });
}

}  // namespace

// Coverage is checked from both ends: each served command must have a command row and a send in
// library_rows(), and each member that row reads must have a type named here. A newly served
// command, or a new member in a row's reads, therefore fails this test until the table is
// extended.
TEST(AgentLibraryCommands, TheTemplateAnswersWhatTheServiceReads) {
  LiveStandin live{library_machine};
  start_live_agent(live);
  // All commands run against one machine, so each one meets the libraries and boards left by those
  // before it.
  for (const std::string_view name : standin::script_host::library_commands_served()) {
    SCOPED_TRACE(std::string(name));
    const agent::Command* row = agent::find_command(name);
    ASSERT_NE(row, nullptr) << "a served command without a row";
    const auto [first, end] = library_rows().equal_range(std::string(name));
    ASSERT_NE(first, end) << "a served library command this test does not send";
    // Collected over all sends of one command, so several rows for a command can share out the
    // members it reads.
    std::set<std::string> checked;
    for (auto at = first; at != end; ++at) {
      const json data = agent_send(std::string(name), at->second.params, at->second.payload);
      // Answers such as footprint geometry can be long, so the failure message shows just the
      // first 400 characters.
      EXPECT_EQ(data.value("ok", json()), true) << data.dump().substr(0, 400);
      for (const auto& [member, type] : at->second.types) {
        // This has to stop the test rather than carry on: indexing a const json object with a key
        // it lacks is undefined, and the next line does index it.
        ASSERT_TRUE(data.contains(member)) << "no " << member << " in " << data.dump().substr(0, 400);
        EXPECT_TRUE(same_kind(type, data[member])) << member << " is " << data[member].type_name();
        checked.insert(member);
      }
    }
    for (const std::string_view read : row->reads()) {
      // "ok" is compared for each send above, and the two error members belong to refusals, which
      // none of these sends should get.
      if (read == "ok" || read == "error" || read == "errorCode") continue;
      EXPECT_TRUE(checked.contains(std::string(read))) << "the test names no type for " << read;
    }
  }
  stop_live_agent();
}

// The template installs a library file of the played disk once, whatever
// separators its path is spelt with, refuses a path with no file, uninstalls
// only the paths the instance holds, and cleans up the entries whose file is
// gone.
TEST(AgentLibraryCommands, TheInstalledLibrariesAreTheInstances) {
  LiveStandin live{library_machine};
  start_live_agent(live);
  EXPECT_EQ(agent_with("install_library", {{"path", "C:\\Libs\\Parts.PcbLib"}})["installed"], "C:\\Libs\\Parts.PcbLib");
  // The same file spelt with forward slashes is answered as a success but adds no second entry;
  // the list read below shows the path once.
  EXPECT_EQ(agent_with("install_library", {{"path", "C:/Libs/Parts.PcbLib"}})["ok"], true);
  const json missing = agent_with("install_library", {{"path", "C:\\Libs\\Nowhere.PcbLib"}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "file not found: C:\\Libs\\Nowhere.PcbLib");
  const json listed = agent_with("list_installed_libraries");
  // The two entries the machine began with keep their places and the new one goes to the end; the
  // refused path left nothing behind.
  EXPECT_EQ(listed["libraries"], json({"C:\\Libs\\Old.PcbLib", "C:\\Libs\\Gone.SchLib", "C:\\Libs\\Parts.PcbLib"}))
      << listed;
  EXPECT_EQ(listed["count"], 3);

  // Paths are matched without regard to case, so the lower-case spelling takes out Old.PcbLib, and
  // "removed" repeats the path as it was sent. The path that was not installed is passed over
  // without an error. Of three entries, Gone.SchLib and Parts.PcbLib remain.
  const json removed = agent_with("uninstall_library", {{"paths", "c:\\libs\\old.pcblib;C:\\Libs\\Never.PcbLib"}});
  EXPECT_EQ(removed["removed"], json({"c:\\libs\\old.pcblib"})) << removed;
  EXPECT_EQ(removed["remaining"], 2);
  // Gone.SchLib is the one remaining entry with no file on the played disk.
  EXPECT_EQ(agent_with("cleanup_libs")["removed"], 1);
  EXPECT_EQ(agent_with("list_installed_libraries")["libraries"], json({"C:\\Libs\\Parts.PcbLib"}));
  // Read from the machine's own state, so the result does not rest on the template's answers
  // alone.
  EXPECT_EQ(live.machine().store().with([](standin::State& s) { return s.instances.at(0).libraries; }),
            std::vector<std::string>{"C:\\Libs\\Parts.PcbLib"});
  stop_live_agent();
}

// The footprint edits land in the library document in front: bodies moved to
// the origin, drilled pads plated, a copy with every primitive, a rename and
// a removal; the document is dirty after them, and a name the library lacks
// or a copy onto a name it holds is refused.
TEST(AgentLibraryCommands, TheFootprintEditsAreTheLibraryDocuments) {
  LiveStandin live{library_machine};
  start_live_agent(live);
  const json normalized = agent_with("normalize_bodies", {{"name", "SOT23"}});
  // Just the body at (0.5, -0.25) counts; lid.step already lies at the origin. The shift is the
  // offset negated, hence -0.5 and 0.25 below.
  EXPECT_EQ(normalized["moved"], 1) << normalized;
  ASSERT_EQ(normalized["shifts"].size(), 1u);
  EXPECT_NEAR(normalized["shifts"][0]["dx"].get<double>(), -0.5, 1e-6);
  EXPECT_NEAR(normalized["shifts"][0]["dy"].get<double>(), 0.25, 1e-6);
  EXPECT_EQ(agent_with("normalize_bodies", {{"name", "SOT23"}})["moved"], 0) << "already at the origin";

  const json plated = agent_with("plate_vias", {{"name", "DIP8"}});
  // "holes" counts the drilled pads, 1 and 2, whether plated or not, while "fixed" names only
  // those changed, as footprint:pad. Pad 2 has no plated key and is taken as plated already.
  EXPECT_EQ(plated["holes"], 2) << plated;
  EXPECT_EQ(plated["fixed"], "DIP8:1");
  // A second run finds nothing left to plate, so the list of fixed pads comes back empty.
  EXPECT_EQ(agent_with("plate_vias", {{"name", "DIP8"}})["fixed"], "");

  const json copied = agent_with("copy_footprint", {{"from", "DIP8"}, {"to", "DIP8_B"}});
  EXPECT_EQ(copied["primitives"], 7) << "three pads and four graphics: " << copied;
  EXPECT_EQ(agent_with("copy_footprint", {{"from", "DIP8"}, {"to", "SOT23"}})["ok"], false) << "a name the library holds";
  EXPECT_EQ(agent_with("copy_footprint", {{"from", "DIP8"}, {"to", ""}})["ok"], false) << "no name";
  EXPECT_EQ(agent_with("rename_footprint", {{"from", "DIP8_B"}, {"to", "DIP8_C"}})["renamed"], "DIP8_C");
  EXPECT_EQ(agent_with("remove_footprint", {{"name", "SOT23"}})["removed"], "SOT23");
  const json gone = agent_with("remove_footprint", {{"name", "SOT23"}});
  EXPECT_EQ(gone["error"], "footprint not found: SOT23") << gone;

  const json held = library_held(live);
  // SOT23 is gone, so DIP8 moves up to index 0, and the copy, added at the end and then renamed,
  // follows it. The refused copies added no item.
  ASSERT_EQ(held["items"].size(), 2u) << held;
  EXPECT_EQ(held["items"][0]["name"], "DIP8");
  EXPECT_EQ(held["items"][0]["pads"][0]["plated"], true);
  EXPECT_EQ(held["items"][1]["name"], "DIP8_C");
  EXPECT_EQ(held["items"][1]["pads"].size(), 3u);
  EXPECT_EQ(held["items"][1]["graphics"], json({{"Top Overlay", 4}}));
  EXPECT_TRUE(live.machine().store().with([](standin::State& s) { return s.instances.at(0).documents.at(0).dirty; }));
  stop_live_agent();
}

// A footprint's dimensions go through a work board in record text as the
// service drives them: dim_work saves the footprint on a new board as
// "PCB ASCII" (lengths in mils from the board's origin, the dimensions left
// off with replace); the dimension records added to that file come back into
// the footprint with dim_apply, its other primitives with them; dim_read
// validates a dimension while both its references lie on pad centres and
// reads its length along its angle, its layer and its style.
TEST(AgentLibraryCommands, AFootprintsDimensionsGoThroughAWorkBoardInRecordText) {
  LiveStandin live{library_machine};
  start_live_agent(live);
  const std::string lib = "C:\\Libs\\Parts.PcbLib", work = "C:\\Libs\\Work\\DIP8.PcbDoc";
  // The two dim_work sends differ only in "replace", so everything else is kept the same here.
  const auto work_params = [&](const char* replace) {
    return std::vector<std::pair<std::string, std::string>>{{"path", lib}, {"name", "DIP8"}, {"work", work}, {"lcode", "m13"}, {"fcode", "m15"},
                                              {"replace", replace}};
  };
  const json worked = agent_with("dim_work", work_params("0"));
  EXPECT_EQ(worked["dimMech"], 13) << worked;
  EXPECT_EQ(worked["fabMech"], 15);
  // The work path is one of the played Windows disk; the test needs the matching file on the host
  // to read and rewrite it.
  const fs::path file = live.machine().setup().local_path(work);
  // Reads the file afresh at each call, because dim_work writes it again later in the test. Binary
  // mode keeps the line ends as they were written.
  const auto text_of_file = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string text = text_of_file();
  EXPECT_TRUE(text.starts_with("|RECORD=Board|")) << text.substr(0, 200);
  EXPECT_NE(text.find("|RECORD=Pad|INDEXFORSAVE=1|"), std::string::npos) << text;
  // Pad 2 lies 2.54 mm from the footprint's origin, and 2.54 mm is 100 mil.
  EXPECT_NE(text.find("|NAME=2|X=100.0000mil|Y=0.0000mil|"), std::string::npos) << "from the origin, in mils: " << text;
  EXPECT_EQ(text.find("|RECORD=Embedded|"), std::string::npos) << "the footprint has no dimensions yet";

  // Shared by both dimensions. The lengths come back from dim_read in units of 1/10000 mil, so the
  // 40 mil text height reads as 400000 and the 8 mil extension offset as 80000.
  const std::string style =
      "|LINEWIDTH=4mil|TEXTHEIGHT=40mil|TEXTLINEWIDTH=4mil|ARROWSIZE=20mil|ARROWLENGTH=40mil|EXTENSIONOFFSET=8mil|REFERENCES_COUNT=2";
  // Builds the fields of the n-th reference point, counted from 0; two of them go with the
  // REFERENCES_COUNT=2 of the style.
  const auto reference = [](int n, const char* x, const char* y) {
    return "|REFERENCE" + std::to_string(n) + "OBJECTSTRING=Pad|REFERENCE" + std::to_string(n) + "POINTX=" + x + "|REFERENCE" +
           std::to_string(n) + "POINTY=" + y;
  };
  // Pads 1 and 2 measured along x on Mechanical 13; a second one, along y on
  // Mechanical 14, whose second reference lies on no pad.
  text += "|RECORD=Embedded|INDEXFORSAVE=0|LAYER=MECHANICAL13|DIMENSIONKIND=1|X1=0mil|Y1=-40mil|X2=100mil|Y2=-40mil" + style +
          reference(0, "0mil", "0mil") + reference(1, "100mil", "0mil") + "|ANGLE= 0.00000000000000E+0000\n";
  // The references are 50 mil apart in x and 75 in y. At an angle of 90 degrees only the y part is
  // measured, giving 750000, and the point (50, 75) is off the pads, which sit at x 0, 100 and 200
  // on y 0, so the dimension reads as not valid.
  text += "|RECORD=Embedded|INDEXFORSAVE=1|LAYER=MECHANICAL14|DIMENSIONKIND=1|X1=-30mil|Y1=0mil|X2=-30mil|Y2=75mil" +
          style + reference(0, "0mil", "0mil") + reference(1, "50mil", "75mil") + "|ANGLE= 9.00000000000000E+0001\n";
  // The whole text is written back over the file, and the stream closes with the statement, so
  // dim_apply finds the added records complete.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  const json applied = agent_with("dim_apply", {{"path", lib}, {"name", "DIP8"}, {"work", work}, {"skip", ""}, {"multiRegions", "0"}});
  EXPECT_EQ(applied["moved"], 9) << "three pads, four graphics, two dimensions: " << applied;
  EXPECT_EQ(applied["bodies"], 0);
  const json read = agent_with("dim_read", {{"path", lib}, {"name", "DIP8"}});
  EXPECT_EQ(read["k"], 10000000) << read;
  // Each entry holds whether the dimension is valid, its length and its layer: 100 mil is 1000000,
  // and Mechanical 13 and 14 read as 69 and 70.
  EXPECT_EQ(read["dims"], json::parse("[[true, 1000000, 69], [false, 750000, 70]]"));
  ASSERT_EQ(read["style"].size(), 2u) << read;
  EXPECT_EQ(read["style"][0], json::parse("[400000, 40000, 40000, 200000, 400000, 80000]"));

  const json held = library_held(live);
  // The footprint keeps its place after SOT23 although its primitives were replaced by those of
  // the work board.
  const json& dip = held["items"][1];
  ASSERT_EQ(dip["name"], "DIP8") << held;
  ASSERT_EQ(dip["pads"].size(), 3u) << dip;
  // The pad went out as 100 mil and comes back as 2.54 mm, so the trip through the text loses
  // nothing beyond the tolerance.
  EXPECT_NEAR(dip["pads"][1]["offset"][0].get<double>(), 2.54, 1e-6);
  EXPECT_EQ(dip["pads"][0]["plated"], false) << "an unplated hole stays unplated: " << dip["pads"][0];
  EXPECT_NEAR(dip["pads"][0]["drill"].get<double>(), 0.8, 1e-6);
  // Still four, not eight: the graphics from the work board take the place of the old ones.
  EXPECT_EQ(dip["graphics"], json({{"Top Overlay", 4}}));
  EXPECT_EQ(dip["dimensions"].size(), 2u);

  // With replace the work board holds no dimensions; the footprint keeps them until the apply.
  EXPECT_EQ(agent_with("dim_work", work_params("1"))["ok"], true);
  EXPECT_EQ(text_of_file().find("|RECORD=Embedded|"), std::string::npos);
  // Still two, because dim_work writes to the board and leaves the library's footprint alone.
  EXPECT_EQ(agent_with("dim_read", {{"path", lib}, {"name", "DIP8"}})["dims"].size(), 2u);
  EXPECT_EQ(agent_with("dim_work", {{"path", lib}, {"name", "NONE"}, {"work", work}})["error"], "footprint not found: NONE");
  EXPECT_EQ(agent_with("dim_apply", {{"path", lib}, {"name", "DIP8"}, {"work", "C:\\Libs\\Work\\None.PcbDoc"}})["error"],
            "cannot open C:\\Libs\\Work\\None.PcbDoc");
  stop_live_agent();
}
