// Library parts turned into part projects and exported into libraries of
// their own, with the verbs, the agent and Zeziru answered by the test and
// the libraries written as compound files in a temporary folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "zeziru/agent/agent.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "outputs/render/render.hpp"
#include "support/fake_port.hpp"
#include "support/schlib_fixture.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A symbol library with "Op Amp/Dual" (its PCB model SOIC-8) and "Bare" (no
// model), and a footprint library beside it that holds SOIC-8.
struct Libraries {
  TempDir dir;
  std::string symbols;
  // The file name can be changed so that a test can try an extension in another case.
  Libraries(std::string_view symbol_file = "Parts.SchLib") {
    // A slash is not allowed in a compound file's entry names, so the stream is called "Op
    // Amp_Dual" while the record inside keeps the real name "Op Amp/Dual". The lookup has to go by
    // the name in the record.
    symbols = dir.write(std::string(symbol_file),
                        schlib_fixture::library_file(
                            {{.stream = "Op Amp_Dual/Data",
                              .libref = "Op Amp/Dual",
                              .more = {"|RECORD=45|OWNERINDEX=0|MODELNAME=SOIC-8|MODELTYPE=PCBLib"}},
                             {.stream = "Bare/Data", .libref = "Bare"}}))
                  .string();
    // It lies in the same folder as the symbols, which is where the sibling search looks. The
    // stream SOIC-8/Data is what marks the footprint as present.
    dir.write("Footprints.PcbLib",
              testcfb::write_compound({{"SOIC-8/Data", "x"}, {"FileHeader", "PCB library"}}).bytes);
  }
  std::string path(std::string_view name) const { return (dir.path() / name).string(); }
};

// These are the real render functions, so the lookups in these tests read the files that Libraries
// wrote. Only the agent and the verbs are faked.
project::PartLookupIo live_lookup() {
  return {[](const schdoc::CompoundFileStreams& s, std::string_view part) {
            return render::symbol_footprint_model_name(s, part);
          },
          [](std::string_view folder, std::string_view fp) { return render::find_sibling_pcblib(folder, fp); }};
}

TEST(PartLookup, FindsThePartItsModelAndTheFootprintLibraryBesideIt) {
  const Libraries libs;
  // The part is matched without regard to case, and the result keeps the caller's spelling, not
  // the library's.
  const auto found = project::find_symbol_in_schlib({{"part", "op amp/DUAL"}, {"libraryPath", libs.symbols}}, live_lookup());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->part, "op amp/DUAL");
  EXPECT_EQ(found->footprint, "SOIC-8");
  EXPECT_EQ(found->footprint_library, libs.path("Footprints.PcbLib"));

  // A footprint and library named by the caller are returned as they are. /l/X.PcbLib does not
  // exist beside these files, so the lookup does not search for it or refuse it.
  const auto given = project::find_symbol_in_schlib(
      {{"part", "Bare"}, {"libraryPath", libs.symbols}, {"footprint", "X"}, {"footprintLibrary", "/l/X.PcbLib"}},
      live_lookup());
  ASSERT_TRUE(given);
  EXPECT_EQ(given->footprint, "X");
  EXPECT_EQ(given->footprint_library, "/l/X.PcbLib");

  // A symbol without a model is still found, with the footprint left empty. The lookup reports no
  // error for it; create_part_project is what refuses such a part, with no_footprint.
  const auto bare = project::find_symbol_in_schlib({{"part", "Bare"}, {"libraryPath", libs.symbols}}, live_lookup());
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->footprint);
  const auto unknown = project::find_symbol_in_schlib(
      {{"part", "Bare"}, {"libraryPath", libs.symbols}, {"footprint", "SOT-23"}}, live_lookup());
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->footprint_library) << "no library beside it holds SOT-23";
}

TEST(PartLookup, RefusesWhatItCannotRead) {
  // The extension check ignores case, so PARTS.SCHLIB is accepted as a symbol library.
  const Libraries upper("PARTS.SCHLIB");
  EXPECT_TRUE(project::find_symbol_in_schlib({{"part", "Bare"}, {"libraryPath", upper.symbols}}, live_lookup()));
  const std::string not_compound = upper.dir.write("Plain.SchLib", "plain text").string();
  // Parts.LibPkg does not exist, yet its code is bad_args and not library_unreadable, so the
  // extension is checked before the file is read. A missing .SchLib and one that is no compound
  // file share library_unreadable, and symbol_not_found needs a library that could be read.
  struct Case {
    json args;
    std::string code;
    std::string error;
  } cases[] = {
      {{{"libraryPath", upper.symbols}}, "bad_args", "part (the symbol's name) is required"},
      {{{"part", "Bare"}, {"libraryPath", upper.path("Parts.LibPkg")}}, "bad_args",
       "libraryPath (the .SchLib that holds the part) is required: Zeziru has no global library table to resolve a "
       "library id"},
      {{{"part", "Bare"}, {"libraryPath", not_compound}}, "library_unreadable", not_compound + " could not be read"},
      {{{"part", "Bare"}, {"libraryPath", upper.path("None.SchLib")}}, "library_unreadable",
       upper.path("None.SchLib") + " could not be read"},
      {{{"part", "LM358"}, {"libraryPath", upper.symbols}}, "symbol_not_found", "LM358 is not in " + upper.symbols},
  };
  for (const Case& c : cases) {
    const auto found = project::find_symbol_in_schlib(c.args, live_lookup());
    ASSERT_FALSE(found) << c.args;
    EXPECT_EQ(found.error()["errorCode"], c.code) << c.args;
    EXPECT_EQ(found.error()["error"], c.error) << c.args;
  }
}

TEST(LibraryParts, TheSiblingLibraryAndTheModelNameFromTheFiles) {
  TempDir dir;
  dir.write("a.txt", "x");
  // Two files must be passed over before the match: one holds another footprint, and one is no
  // compound file, which must not end the search. Chips.PCBLIB then matches although its extension
  // and its soic-8 differ in case from what was asked.
  dir.write("Other.PcbLib", testcfb::write_compound({{"R0603/Data", "x"}}).bytes);
  dir.write("Plain.PCBLIB", "not a compound file");
  dir.write("Chips.PCBLIB", testcfb::write_compound({{"soic-8/Data", "x"}, {"FileHeader", "h"}}).bytes);
  EXPECT_EQ(render::find_sibling_pcblib(dir.path().string(), "SOIC-8"), (dir.path() / "Chips.PCBLIB").string());
  EXPECT_FALSE(render::find_sibling_pcblib(dir.path().string(), "SOT-23"));
  // A folder that does not exist gives an empty result, not an exception.
  EXPECT_FALSE(render::find_sibling_pcblib((dir.path() / "none").string(), "SOIC-8"));

  // Stream A holds a PCB model under another part's name, and B lists a SIM model before its PCB
  // one. Asking for "opa" must therefore choose the stream by LIBREFERENCE and the model by
  // MODELTYPE, both without regard to case, and give SO8.
  const schdoc::CompoundFileStreams streams = {
      {"A/Data", testcfb::text_record("|RECORD=1|LIBREFERENCE=Other") +
                     testcfb::text_record("|RECORD=45|MODELNAME=WRONG|MODELTYPE=PCBLIB")},
      {"B/Data", testcfb::text_record("|RECORD=1|LIBREFERENCE=OPA") +
                     testcfb::text_record("|RECORD=45|MODELNAME=SIM|MODELTYPE=SIM") +
                     testcfb::text_record("|RECORD=45|MODELNAME=SO8|MODELTYPE=pcblib")},
      {"C/Data", testcfb::text_record("|RECORD=1|LIBREFERENCE=Bare")}};
  EXPECT_EQ(render::symbol_footprint_model_name(streams, "opa"), "SO8");
  EXPECT_FALSE(render::symbol_footprint_model_name(streams, "Bare"));
  EXPECT_FALSE(render::symbol_footprint_model_name(streams, "None"));
}

// The verbs of a part project answered by the fake port, each call recorded
// under a short name in order.
struct FakeProject : FakePort {
  // Each recorded call adds one entry here and one to args, so args[i] always belongs to calls[i].
  // A new answer in this fake must add to both or the indexes used in the tests shift.
  std::vector<std::string> calls;
  std::vector<json> args;
  // The replies below are the good case. A test changes them before create(), and they are read
  // when the verb runs.
  json created = {{"success", true}};
  json placed = {{"success", true}, {"placement", "library"}, {"models", {"PCB"}}};
  json updated = {{"success", true}, {"executed", true}};
  json pads = json::array({{{"x", 0}, {"y", 0}, {"sizeX", 1}, {"sizeY", 2}}, {{"x", 0}, {"y", 0}, {"sizeX", 1}, {"sizeY", 2}}});
  bool board_opens = true;

  FakeProject() = default;
  // The callbacks from io() hold this, so a copy would record into the first object.
  FakeProject(const FakeProject&) = delete;
  json run_verb(std::string_view verb, const json& a) override {
    const std::string name(verb);
    if (name == "project_create") {
      calls.push_back("project_create");
      args.push_back(a);
      json reply = created;
      // Only the boolean true counts, so a reply with "yes" makes no folder.
      if (reply["success"] == true) {
        const std::string folder = a["parentDir"].get<std::string>() + "/" + a["name"].get<std::string>();
        // The folder and project file are really made on disk. A second create() with the same
        // name in the same place would then be refused as existing, which is why the tests below
        // use different names or output folders.
        fs::create_directories(folder);
        std::ofstream(folder + "/" + a["name"].get<std::string>() + ".PrjPcb") << "[Design]\r\n";
        reply["project"] = folder + "/" + a["name"].get<std::string>() + ".PrjPcb";
      }
      return reply;
    }
    // The verbs given a path record the path alone.
    if (name == "open_document" || name == "save") {
      calls.push_back(name == "save" ? "save" : "open_sheet");
      args.push_back(a["filePath"]);
      return json{{"success", true}};
    }
    // The map is built on each call, so it takes the current placed and updated. A verb that is
    // not in it makes at() throw std::out_of_range. The outline is answered with a failure by
    // default.
    const std::map<std::string, std::pair<std::string, json>> answers_of = {
        {"close_all_documents", {"close_all", {{"success", true}}}},
        {"sch_place_part", {"place", placed}},
        {"update_pcb", {"update", updated}},
        {"move_parts", {"move", {{"success", true}}}},
        {"set_outline", {"outline", {{"success", false}}}},
    };
    const auto& [shown, reply] = answers_of.at(name);
    calls.push_back(shown);
    args.push_back(a);
    return reply;
  }
  // An empty optional means that the board opened; a value is the refusal.
  std::optional<json> open_document(const std::string& board, std::chrono::seconds) override {
    calls.push_back("open_board");
    args.push_back(board);
    if (board_opens) return std::nullopt;
    return json{{"success", false}};
  }
  project::PartProjectIo io() {
    return {live_lookup(),
            [this](const std::string& project, const std::string& document) -> std::optional<json> {
              // The call shows only the document's file name, which keeps the temporary folder out
              // of the expected lists. The project it was added to goes into args.
              calls.push_back("add " + fs::path(document).filename().string());
              args.push_back(project);
              return std::nullopt;
            },
            [this](const json& a) {
              calls.push_back("routing_state");
              args.push_back(a);
              return json{{"success", true}, {"pads", pads}};
            }};
  }
  json create(const json& a) { return project::create_part_project(a, *this, io()); }
};

TEST(PartProject, MakesTheProjectPlacesThePartAndFitsTheBoard) {
  const Libraries libs;
  FakeProject fake;
  const json reply = fake.create({{"part", "Op Amp/Dual"}, {"libraryPath", libs.symbols}});
  ASSERT_EQ(reply["success"], true) << reply;
  // Both the space and the slash become underscores in the project name, while the title and the
  // symbol sent to the verbs keep "Op Amp/Dual".
  const std::string folder = libs.path("part-projects") + "/Op_Amp_Dual-demo";
  EXPECT_EQ(reply["project"], folder + "/Op_Amp_Dual-demo.PrjPcb");
  EXPECT_EQ(reply["schematic"], folder + "/Op_Amp_Dual-demo.SchDoc");
  EXPECT_EQ(reply["board"], folder + "/Op_Amp_Dual-demo.PcbDoc");
  // The order matters: both libraries are in the project before the part is placed, the board is
  // opened only after the update, and its pads are read before the part is moved and the outline
  // drawn. Saving comes last, so it covers both changes.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"project_create", "add Parts.SchLib", "add Footprints.PcbLib", "open_sheet",
                                                  "place", "update", "open_board", "routing_state", "move", "outline",
                                                  "save"}));
  EXPECT_EQ(fake.args[0], json({{"parentDir", libs.path("part-projects")}, {"name", "Op_Amp_Dual-demo"},
                                {"title", "Op Amp/Dual demo"}}));
  // No designator or position was given, so these are the defaults. The footprint and its library
  // come from the lookup, not from the caller.
  EXPECT_EQ(fake.args[4], json({{"sheet", reply["schematic"]}, {"library", libs.symbols}, {"symbol", "Op Amp/Dual"},
                                {"designator", "U1"}, {"x", 4000}, {"y", 4000}, {"footprint", "SOIC-8"},
                                {"pcbLib", libs.path("Footprints.PcbLib")}}));
  EXPECT_EQ(fake.args[5], json({{"projectPath", reply["project"]}, {"execute", true}}));
  EXPECT_EQ(fake.args[7], json::object());
  // Pads at the origin sized 1 by 2 make the box (-1, -2)..(1, 2).
  EXPECT_EQ(fake.args[8], json({{"parts", {{{"ref", "U1"}, {"dx", 6.0}, {"dy", 7.0}}}}}));
  // The outline leaves 5 on each side of the pad box: 2 + 10 is 12 wide and 4 + 10 is 14 high. The
  // move of 6 and 7 above takes the box's corner from (-1, -2) to (5, 5), which centres it in that
  // rectangle.
  EXPECT_EQ(fake.args[9], json({{"outline", {{"rect", {0, 0, 12.0, 14.0}}, {"cornerRadius", 1}}}}));
  // The failed outline is reported as false in its step, yet the reply as a whole is still a
  // success.
  EXPECT_EQ(reply["steps"], json::parse(R"([{"project": ")" + folder + R"(/Op_Amp_Dual-demo.PrjPcb"},
      {"symbolPlaced": true, "detail": null, "placement": "library", "models": ["PCB"]},
      {"updatePcb": true, "detail": null}, {"moved": true}, {"outline": false}])"));
}

TEST(PartProject, TheBoardUpdateAloneDecidesSuccess) {
  const Libraries libs;
  const json args = {{"part", "Op Amp/Dual"}, {"libraryPath", libs.symbols}, {"projectName", "P"}};
  FakeProject without;
  // This reply has no success field at all, and that does not count as a failure. The step still
  // reports executed, so updatePcb is false while the project succeeds.
  without.updated = {{"executed", false}, {"error", "no change order"}};
  without.pads = json::array();
  const json kept = without.create(args);
  EXPECT_EQ(kept["success"], true) << "an update reply without success";
  EXPECT_EQ(kept["steps"].size(), 3u) << "no pads: neither move nor outline";
  EXPECT_EQ(kept["steps"][2], json({{"updatePcb", false}, {"detail", "no change order"}}));

  FakeProject failed;
  // The opposite case: an update with success false fails the whole run even though executed is
  // true.
  failed.updated = {{"success", false}, {"executed", true}};
  failed.board_opens = false;
  // With no projectName the default name is used, in another output folder, so the project P made
  // above is not in the way.
  const json reply = failed.create({{"part", "Op Amp/Dual"}, {"libraryPath", libs.symbols},
                                                   {"outputDir", libs.path("out")}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(failed.calls.back(), "open_board") << "a board that does not open is neither moved nor saved";

  // The project is already on disk when placing fails, so the error reply carries its path along
  // with the verb's own reply.
  FakeProject unplaced;
  unplaced.placed = {{"success", false}, {"error", "no sheet"}};
  // P exists since the first run, and using it again would end in the exists refusal before
  // anything is placed.
  json other = args;
  other["projectName"] = "P2";
  const json place = unplaced.create(other);
  EXPECT_EQ(place["errorCode"], "place_failed");
  EXPECT_EQ(place["error"], "the symbol could not be placed");
  EXPECT_EQ(place["reply"], unplaced.placed);
  EXPECT_EQ(place["project"], libs.path("part-projects") + "/P2/P2.PrjPcb");

  FakeProject refused;
  // A success that is not the boolean true stops the run, and the verb's reply is handed back
  // unchanged.
  refused.created = {{"success", "yes"}, {"errorCode", "template_missing"}};
  EXPECT_EQ(refused.create({{"part", "Op Amp/Dual"}, {"libraryPath", libs.symbols}, {"projectName", "Q"}}),
            refused.created);
}

TEST(PartProject, RefusesBeforeTouchingAnything) {
  const Libraries libs;
  const std::string lib = libs.symbols;
  // A footprint whose library cannot be found is refused just like a part without one. The project
  // name is checked even with overwrite set: ".." would otherwise name the parent of the output
  // folder as the one to replace. An empty name is an error and does not fall back to the default.
  struct Case {
    json args;
    std::string code;
    std::string error;
  } cases[] = {
      {{{"part", "Bare"}, {"libraryPath", lib}}, "no_footprint",
       "the part needs a footprint: name footprint and footprintLibrary, or give the symbol a PCB model"},
      {{{"part", "Bare"}, {"libraryPath", lib}, {"footprint", "SOT-23"}}, "no_footprint",
       "the part needs a footprint: name footprint and footprintLibrary, or give the symbol a PCB model"},
      {{{"part", "Op Amp/Dual"}, {"libraryPath", lib}, {"projectName", ".."}, {"overwrite", true}}, "bad_args",
       ".. is not a usable file name"},
      {{{"part", "Op Amp/Dual"}, {"libraryPath", lib}, {"projectName", "a\\b"}, {"overwrite", true}}, "bad_args",
       "a\\b is not a usable file name"},
      {{{"part", "Op Amp/Dual"}, {"libraryPath", lib}, {"projectName", ""}}, "bad_args", " is not a usable file name"},
  };
  for (const Case& c : cases) {
    FakeProject fake;
    const json reply = fake.create(c.args);
    EXPECT_EQ(reply["errorCode"], c.code) << c.args;
    EXPECT_EQ(reply["error"], c.error) << c.args;
    // No recorded call means that not even the closing of documents was asked for.
    EXPECT_TRUE(fake.calls.empty()) << c.args;
  }
}

TEST(PartProject, OverwriteReplacesOnlyAPartProject) {
  const Libraries libs;
  const std::string folder = libs.path("part-projects") + "/Op_Amp_Dual-demo";
  fs::create_directories(folder);
  // The file's name differs from the project's in case and must still mark the folder as a part
  // project of that name.
  std::ofstream(folder + "/op_amp_dual-demo.prjpcb") << "old";
  const json args = {{"part", "Op Amp/Dual"}, {"libraryPath", libs.symbols}};

  // Only the boolean true allows replacing. The null entry stands for no overwrite argument at
  // all; the text "true" and the number 1 are refused in the same way.
  for (const json& overwrite : {json(), json("true"), json(1)}) {
    json given = args;
    if (!overwrite.is_null()) given["overwrite"] = overwrite;
    FakeProject fake;
    const json reply = fake.create(given);
    EXPECT_EQ(reply["errorCode"], "exists") << overwrite;
    EXPECT_EQ(reply["error"], folder + " exists: overwrite:true replaces it");
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fs::exists(folder + "/op_amp_dual-demo.prjpcb"));
  }

  json replace = args;
  replace["overwrite"] = true;
  FakeProject fake;
  const json reply = fake.create(replace);
  ASSERT_EQ(reply["success"], true) << reply;
  // Open documents under the folder are closed first, with their unsaved changes dropped, and only
  // then is the folder replaced. Closing later would leave documents open whose files are gone.
  EXPECT_EQ(fake.calls.front(), "close_all");
  EXPECT_EQ(fake.args.front(), json({{"under", folder}, {"discardUnsaved", true}}));
  EXPECT_FALSE(fs::exists(folder + "/op_amp_dual-demo.prjpcb")) << "the old project was deleted";

  // A folder that is no part project of that name stays as it is.
  const std::string other = libs.path("mine");
  // The folder does hold a project file, but under another name. Any .PrjPcb is therefore not
  // enough; it has to be P.PrjPcb.
  fs::create_directories(other + "/P");
  std::ofstream(other + "/P/Notes.txt") << "mine";
  std::ofstream(other + "/P/Other.PrjPcb") << "mine";
  FakeProject kept;
  const json refused = kept.create(
      {{"part", "Op Amp/Dual"}, {"libraryPath", libs.symbols}, {"outputDir", other}, {"projectName", "P"}, {"overwrite", true}});
  EXPECT_EQ(refused["errorCode"], "exists");
  EXPECT_EQ(refused["error"], other + "/P exists and holds no P.PrjPcb: overwrite replaces only a part project");
  EXPECT_TRUE(kept.calls.empty()) << "nothing closed";
  EXPECT_TRUE(fs::exists(other + "/P/Notes.txt"));
}

// The agent and the verbs of an export answered by the fake port, each call
// recorded in order.
struct FakeExport : FakePort {
  std::vector<std::string> calls;
  std::string model;  // the footprint's first model path
  std::set<std::string> refuse;  // commands the agent refuses
  // Filled at the moment of the call, because afterwards the test could not tell an old library
  // from a new one.
  std::vector<std::string> existed;  // the library paths that existed when "ensure_lib" came

  FakeExport() = default;
  FakeExport(const FakeExport&) = delete;
  json call_agent(const agent::AgentRequest& r) override {
    std::string line = r.command;
    // Paths are cut to their file names, so the expected lines do not depend on the temporary
    // folder. The other values are recorded in full.
    for (const auto& [k, v] : r.params) line += " " + k + "=" + (k == "path" || k == "fromLib" ? fs::path(v).filename().string() : v);
    calls.push_back(line);
    // This counts on ensure_lib sending kind first and path second. If that order changes, the
    // index must change with it.
    if (r.command == "ensure_lib" && fs::exists(r.params[1].second)) existed.push_back(r.params[1].second);
    // A refusal has success true outside and ok false inside data: the agent was reached but did
    // not do the work. The export has to read the inner ok, and its error becomes the reason in
    // missing.
    if (refuse.contains(r.command)) return json{{"success", true}, {"data", {{"ok", false}, {"error", "refused"}}}};
    return json{{"success", true}, {"data", {{"ok", true}}}};
  }
  json run_verb(std::string_view verb, const json& a) override {
    // Only save is answered and recorded here; other verbs go to the base fake.
    if (verb != "save") return FakePort::run_verb(verb, a);
    calls.push_back("save " + fs::path(a["filePath"].get<std::string>()).filename().string());
    return json{{"success", true}};
  }
  project::LibraryPartIo io() {
    // Stands in for reading the footprint. An empty model gives a good reply with no models, which
    // the export reports as a missing model and not as a failed read.
    return {live_lookup(), [this](const json& a) {
              calls.push_back("read " + a["name"].get<std::string>());
              if (model.empty()) return json{{"success", true}, {"models", json::array()}};
              return json{{"success", true}, {"models", {{{"path", model}}}}};
            }};
  }
  json export_part(const json& a) { return project::export_library_part(a, *this, io()); }
};

TEST(LibraryPartExport, ExportsInOrderAndReportsWhatIsMissing) {
  const Libraries libs;
  const json base = {{"part", "Op Amp/Dual"}, {"libraryPath", libs.symbols}};
  // Here only the slash is replaced and the space stays, unlike in a part project's name, where
  // both become underscores.
  const std::string folder = libs.path("exports") + "/Op Amp_Dual";

  FakeExport all;
  const json reply = all.export_part(base);
  // The two flags differ: complete is false as soon as something is missing, while success
  // forgives a missing model if the caller gave no what.
  EXPECT_EQ(reply["success"], true) << "only the model is missing and what was not named";
  EXPECT_EQ(reply["complete"], false);
  EXPECT_EQ(reply["outputDir"], folder);
  EXPECT_EQ(reply["footprint"], "SOIC-8");
  EXPECT_EQ(reply["exports"], json({{"symbol", folder + "/Op Amp_Dual.SchLib"}, {"footprint", folder + "/SOIC-8.PcbLib"}}));
  ASSERT_EQ(reply["missing"].size(), 1u);
  EXPECT_EQ(reply["missing"][0]["what"], "model");
  // Each library goes through the same four steps: make, copy, save, close. The symbol comes
  // before the footprint, and the model is looked up last, by the footprint's name.
  EXPECT_EQ(all.calls, (std::vector<std::string>{
                           "ensure_lib kind=SCHLIB path=Op Amp_Dual.SchLib", "xcopy_symbol fromLib=Parts.SchLib from=Op Amp/Dual",
                           "save Op Amp_Dual.SchLib", "close_document path=Op Amp_Dual.SchLib",
                           "ensure_lib kind=PCBLIB path=SOIC-8.PcbLib",
                           "xcopy_footprint fromLib=Footprints.PcbLib from=SOIC-8 to=SOIC-8", "save SOIC-8.PcbLib",
                           "close_document path=SOIC-8.PcbLib", "read SOIC-8"}))
      << "the agent gets the real names; the files are named safely";

  FakeExport model_only;
  json only = base;
  // The model was asked for by name and there is none, so the same gap is now a failure.
  only["what"] = {"model"};
  EXPECT_EQ(model_only.export_part(only)["success"], false);

  FakeExport text;
  json as_text = base;
  // A plain string does not narrow the export: the symbol and the footprint are both written. It
  // still counts as a given what.
  as_text["what"] = "symbol";
  const json text_reply = text.export_part(as_text);
  EXPECT_EQ(text_reply["success"], false) << "a named what makes the missing model a failure";
  EXPECT_EQ(text_reply["exports"].size(), 2u);

  FakeExport none;
  json empty = base;
  // An empty list is not the same as no list. Nothing is asked for, so nothing is missing and the
  // agent is not called.
  empty["what"] = json::array();
  const json nothing = none.export_part(empty);
  EXPECT_EQ(nothing["success"], true);
  EXPECT_EQ(nothing["complete"], true);
  EXPECT_EQ(nothing["missing"], json::array());
  EXPECT_TRUE(none.calls.empty());

  FakeExport two;
  json both = base;
  // The number is skipped, and the order of the list has no effect: the symbol is exported first.
  // The 8 calls are four for each library, with no read because the model was not named.
  both["what"] = {"footprint", 3, "symbol"};
  both["outputDir"] = libs.path("given");
  const json pair = two.export_part(both);
  EXPECT_EQ(pair["success"], true);
  EXPECT_EQ(pair["outputDir"], libs.path("given")) << "a given folder is used as it is";
  EXPECT_EQ(two.calls.front(), "ensure_lib kind=SCHLIB path=Op Amp_Dual.SchLib") << "the symbol first";
  EXPECT_EQ(two.calls.size(), 8u);
}

TEST(LibraryPartExport, StartsEachLibraryAfreshAndCopiesTheModel) {
  const Libraries libs;
  const std::string folder = libs.path("out");
  fs::create_directories(folder);
  // The old library sits where the new footprint library goes. It has to be deleted first, or
  // ensure_lib would find it and its old content could stay.
  std::ofstream(folder + "/SOIC-8.PcbLib") << "old";
  FakeExport fake;
  // The model lies in a folder of its own, and the copy keeps its file name beside the exported
  // libraries.
  fake.model = libs.dir.write("models/soic8.step", "ISO-10303-21;").string();
  // The symbol copy is refused, yet the footprint and the model are still exported: one failed
  // item does not stop the others.
  fake.refuse = {"xcopy_symbol"};
  const json reply = fake.export_part(
      {{"part", "Op Amp/Dual"}, {"libraryPath", libs.symbols}, {"outputDir", folder}});
  EXPECT_TRUE(fake.existed.empty()) << "the old library was deleted before ensure_lib";
  EXPECT_EQ(reply["exports"], json({{"footprint", folder + "/SOIC-8.PcbLib"}, {"model", folder + "/soic8.step"}}));
  EXPECT_EQ(reply["missing"], json({{{"what", "symbol"}, {"why", "refused"}}}));
  // No what was given here either, but a refused symbol is a failure; only a missing model is
  // forgiven.
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(fs::is_regular_file(folder + "/soic8.step"));
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "save Op Amp_Dual.SchLib"), 0) << "a failed copy is not saved";
}

TEST(LibraryPartExport, NamesThatCouldLeaveTheFolderAreRefusedOrMadeSafe) {
  // The backslashes become underscores and the dots stay, which leaves one plain file name with no
  // folder in it.
  EXPECT_EQ(project::library_file_name("..\\..\\Lib"), ".._.._Lib");
  EXPECT_EQ(project::library_file_name("a/b:c*d?e\"f<g>h|i"), "a_b_c_d_e_f_g_h_i");
  // Replacing characters cannot help these three: two of them name a folder, and the last names
  // nothing. They give no file name at all.
  EXPECT_FALSE(project::library_file_name(".."));
  EXPECT_FALSE(project::library_file_name("."));
  EXPECT_FALSE(project::library_file_name(""));

  const Libraries libs;
  FakeExport fake;
  // The symbol's name is fine and would be exported first, but the footprint's name is already
  // refused before the first agent call and before the exports folder is made. Both names are
  // therefore checked before any work starts.
  const json reply = fake.export_part(
      {{"part", "Bare"}, {"libraryPath", libs.symbols}, {"footprint", ".."}, {"footprintLibrary", libs.path("Footprints.PcbLib")}});
  EXPECT_EQ(reply["errorCode"], "bad_args");
  EXPECT_EQ(reply["error"], ".. is not a usable file name");
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_FALSE(fs::exists(libs.path("exports")));
}

}  // namespace
