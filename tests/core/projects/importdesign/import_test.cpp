// The design import with the wizard, the agent and the verbs played through
// the seams: the file list, the project search, the board check, the
// importer's warnings, the rename and the KiCad hand-over.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "projects/importdesign/importdesign.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, since an output stream does not create them, and writes in
// binary so that the "\r\n" in a played log reaches the reader unchanged.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Builds board text with known counts. The vias all follow the last opened signal, and one more
// via stands after the closing signals tag. A right count leaves that one out: brd_text(40, 12,
// 30) holds 31 via tags but must count as 30. The signal tags are never closed, so this is text to
// be scanned and not well-formed XML.
std::string brd_text(int elements, int signals, int vias) {
  std::string t = "<board><elements>";
  for (int i = 0; i < elements; ++i) t += "<element name=\"U" + std::to_string(i) + "\"/>";
  t += "</elements><signals>";
  for (int i = 0; i < signals; ++i) t += "<signal name=\"N" + std::to_string(i) + "\">";
  for (int i = 0; i < vias; ++i) t += "<via x=\"1\"/>";
  return t + "</signals><via x=\"9\"/></board>";
}

// A played import: what the wizard writes, and what was asked.
struct Played {
  // The design folder used by the tests is "d" under this one, and the played wizard writes its
  // project below that same folder.
  TempDir dir;
  bool wizard_ok = true;
  bool stop_ok = true;
  json rename_reply = {{"success", true}};
  // What the played dispatch reports for the imported board. A source made with brd_text(40, 12,
  // 30) agrees with it, and other numbers make the check report a mismatch.
  json counts = {{"components", 40}, {"nets", 12}, {"vias", 30}};
  std::vector<std::string> files_given;
  // The first parameter's value of each agent call, in call order. The tests read it as the paths
  // of the documents that were closed.
  std::vector<std::string> closed;
  int starts = 0;
  int ended_runs = 0;
  // The project the wizard writes, relative to the design folder.
  std::string writes = "Imported/Blinky.PrjPcb";
  // Mixed line ends, padding and repeats on purpose: three errors "a", one "b" and an INFO line
  // must come out as two warnings, "a (3 times)" and "b".
  std::string log = "ERROR: a\r\n  ERROR:  b \nINFO: c\nERROR: a\nERROR: a\n";

  // Most of the callbacks hold a pointer to this object, so it must outlive the returned io and
  // stay where it is. They read the flags when called, not when built, so a test can change
  // stop_ok after taking the io and still see the effect.
  importdesign::ImportIo io() {
    importdesign::ImportIo io;
    io.ready = [] { return std::nullopt; };
    io.shell_approval = [](std::string_view) { return std::nullopt; };
    io.agent_stop = [this] { return json{{"success", stop_ok}}; };
    io.agent_start = [this](std::chrono::seconds) {
      ++starts;
      return json{{"success", true}};
    };
    // Hands the given path back as the project, so a test can follow it into the "design" of the
    // final reply.
    io.import_kicad = [](const json& args) { return json{{"success", true}, {"project", args["filePath"]}}; };
    io.call_agent = [this](const agent::AgentRequest& r) {
      closed.push_back(r.params.empty() ? "" : r.params[0].second);
      return json{{"success", true}};
    };
    io.save = [](const json&) { return json{{"success", true}}; };
    // One answer serves every dispatched verb: the counts for the board check, plus two
    // unconnected.
    io.dispatch = [this](std::string_view, const json&) { return json{{"success", true}, {"counts", counts}, {"unconnected", 2}}; };
    io.project_rename = [this](const json&) { return rename_reply; };
    io.register_run = [](std::string_view) { return std::uint64_t{7}; };
    io.end_run = [this](std::uint64_t) { ++ended_runs; };
    // The wizard, played: it writes the project, its board and log.
    io.run_wizard = [this](const std::vector<std::string>& files, const std::optional<std::string>&,
                           json& steps) -> std::expected<void, std::string> {
      files_given = files;
      // Recorded before the failure is played, so a failed wizard still leaves one step for the
      // reply to carry.
      steps.push_back({{"step", "finish"}});
      if (!wizard_ok) return std::unexpected(std::string("Zeziru's Import Wizard did not open"));
      // Placed below the design folder because that is where the import searches. Changing writes
      // moves the project deeper without touching anything else.
      const fs::path project = dir.path() / "d" / writes;
      write(project, "[Design]\n");
      // Written during the import (a file's time can read a little behind the clock).
      fs::last_write_time(project, fs::file_time_type::clock::now() + std::chrono::seconds(1));
      // Board and log take the project's name with another extension, for example
      // Imported/Blinky.PcbDoc. No .SchDoc is written, though the import asks for one to be
      // closed.
      write(fs::path(project).replace_extension(".PcbDoc"), "{}");
      write(fs::path(project).replace_extension(".LOG"), log);
      return {};
    };
    return io;
  }
};

}  // namespace

TEST(ImportDesign, SourceCountsAndWarnings) {
  EXPECT_EQ(importdesign::eagle_source_counts(brd_text(40, 12, 30)), (json{{"components", 40}, {"nets", 12}, {"vias", 30}}));
  // Nothing here stands inside a signals section and the elements tag is empty, so the signal and
  // the via must not be counted.
  EXPECT_EQ(importdesign::eagle_source_counts("<elements/><signal name=\"x\"/><via/>"), (json{{"components", 0}, {"nets", 0}, {"vias", 0}}));
  EXPECT_EQ(importdesign::log_warnings("ERROR: a\r\n  ERROR:  b \nINFO: c\nERROR: a\nERROR: a\n"),
            json::array({"a (3 times)", "b"}));
  // The extension alone decides, in any letter case, and a path without an extension counts as not
  // a board.
  EXPECT_TRUE(importdesign::not_brd_file("a/b.sch"));
  EXPECT_TRUE(importdesign::not_brd_file("a/noext"));
  EXPECT_FALSE(importdesign::not_brd_file("a/b.BRD"));
}

// Three projects, of which one qualifies: Two is recent and two folders down, Three is too deep
// and Old is too old.
TEST(ImportDesign, ProjectSearchGoesTwoLevelsDown) {
  TempDir dir;
  const auto since = fs::file_time_type::clock::now() - std::chrono::hours(1);
  write(dir.path() / "a/b/Two.PrjPcb", "");
  write(dir.path() / "a/b/c/Three.PrjPcb", "");
  // Set two hours ahead of now, which makes it the newest of the three. Depth is then the one
  // thing that can rule it out, and a search that went a level further would return it.
  fs::last_write_time(dir.path() / "a/b/c/Three.PrjPcb", since + std::chrono::hours(3));
  write(dir.path() / "Old.prjpcb", "");
  // An hour before the limit, so a search that ignored the time limit would have this file to
  // consider as well.
  fs::last_write_time(dir.path() / "Old.prjpcb", since - std::chrono::hours(1));
  EXPECT_EQ(importdesign::newest_project(dir.path(), since), dir.path() / "a/b/Two.PrjPcb");
  // A folder that does not exist gives no result instead of an exception.
  EXPECT_EQ(importdesign::newest_project(dir.path() / "nothing", since), std::nullopt);
}

// Runs an import to its end twice, once with a rename that works and once with one that is
// refused.
TEST(ImportDesign, EagleImportChecksTheBoardAndRenames) {
  Played p;
  const fs::path d = p.dir.path() / "d";
  write(d / "Blinky.sch", "<sch/>");
  write(d / "Blinky.brd", brd_text(40, 12, 30));
  // Its counts of 1, 1 and 1 differ from those of Blinky.brd, so the check below shows which of
  // the two boards was read.
  write(d / "Other.BRD", brd_text(1, 1, 1));
  // The format is given in capitals, which must be accepted just as "eagle" is in the second
  // import.
  const json reply = importdesign::import_design(
      {{"format", "EAGLE"}, {"filePath", (d / "Blinky.brd").string()}, {"boardPath", (d / "Other.BRD").string()}, {"name", "New"}},
      p.io());
  ASSERT_EQ(reply["success"], true) << reply;
  // The board given replaces the one beside the design and goes last.
  EXPECT_EQ(p.files_given, (std::vector<std::string>{(d / "Blinky.sch").generic_string(), (d / "Other.BRD").generic_string()}));
  EXPECT_EQ(reply["check"]["source"], (json{{"components", 1}, {"nets", 1}, {"vias", 1}}));
  // The source says 1, 1, 1 and the played import 40, 12, 30. A mismatch is reported in the check
  // and does not fail the import.
  EXPECT_EQ(reply["check"]["matchesSource"], false);
  EXPECT_EQ(reply["warnings"], json::array({"a (3 times)", "b"}));
  EXPECT_EQ(reply["project"], (d / "Imported/New.PrjPcb").generic_string());
  // Comes from the imported board's count, since the source board given has one element.
  EXPECT_EQ(reply["parts"], 40);
  // The documents are closed under the wizard's names, the board and the sheet before the project,
  // although the reply above already carries the new name.
  EXPECT_EQ(p.closed, (std::vector<std::string>{(d / "Imported/Blinky.PcbDoc").generic_string(),
                                                (d / "Imported/Blinky.SchDoc").generic_string(),
                                                (d / "Imported/Blinky.PrjPcb").generic_string()}));
  EXPECT_EQ(p.ended_runs, 1);

  // The second import has a board and no schematic, and its rename is refused. The files are
  // already imported by then, so the reply stays a success, keeps the old path as the design and
  // passes the refusal on under "renamed".
  Played refused;
  refused.rename_reply = {{"success", false}, {"errorCode", "exists"}};
  write(refused.dir.path() / "d/Blinky.brd", brd_text(40, 12, 30));
  const json kept = importdesign::import_design(
      {{"format", "eagle"}, {"filePath", (refused.dir.path() / "d/Blinky.brd").string()}, {"name", "New"}}, refused.io());
  ASSERT_EQ(kept["success"], true) << kept;
  EXPECT_EQ(kept["check"]["matchesSource"], true);
  EXPECT_EQ(kept["design"], (refused.dir.path() / "d/Imported/Blinky.PrjPcb").generic_string());
  EXPECT_EQ(kept["renamed"]["errorCode"], "exists");
}

// Once the agent has been stopped for the wizard, a failure must still start it again and end the
// run, or the user would be left without an agent.
TEST(ImportDesign, EveryPathThatReachedTheWizardRestartsTheAgent) {
  Played failing;
  failing.wizard_ok = false;
  write(failing.dir.path() / "d/Blinky.sch", "<sch/>");
  const json failed = importdesign::import_design({{"format", "eagle"}, {"filePath", (failing.dir.path() / "d/Blinky.sch").string()}},
                                                  failing.io());
  EXPECT_EQ(failed["errorCode"], "wizard_failed");
  EXPECT_EQ(failed["agentRestarted"], true);
  // The steps made before the failure travel in the error reply.
  EXPECT_EQ(failed["steps"].size(), 1u);
  EXPECT_EQ(failing.starts, 1);
  EXPECT_EQ(failing.ended_runs, 1);

  // Here the wizard succeeds, but its project lies out of the search's reach, so the import fails
  // after the wizard and not in it.
  Played deep;
  deep.writes = "a/b/c/Blinky.PrjPcb";  // three levels down: not found
  write(deep.dir.path() / "d/Blinky.sch", "<sch/>");
  const json none = importdesign::import_design({{"format", "eagle"}, {"filePath", (deep.dir.path() / "d/Blinky.sch").string()}},
                                                deep.io());
  EXPECT_EQ(none["errorCode"], "no_project");
  EXPECT_EQ(none["error"], "the wizard finished but no new .PrjPcb appeared under " + (deep.dir.path() / "d").generic_string());
  EXPECT_EQ(deep.starts, 1);
}

// Bad arguments and missing files are refused before the agent is stopped. The later parts reuse
// the same io with other outcomes.
TEST(ImportDesign, ArgumentsAndFiles) {
  Played p;
  const fs::path d = p.dir.path() / "d";
  write(d / "Blinky.sch", "<sch/>");
  write(d / "Blinky.brd", "<brd/>");
  write(d / "Alone.xyz", "x");
  write(d / "Other.brd", "<brd/>");
  auto io = p.io();
  // A null error means that just the code is compared, since those messages contain the temporary
  // folder's path.
  struct Case {
    json args;
    const char* code;
    const char* error;
  } cases[] = {
      {{{"format", "eagle"}}, "bad_args", "filePath (the design to import) is required"},
      {{{"filePath", "x"}}, "bad_args", "format is required: eagle or kicad"},
      {{{"format", "Zeziru"}, {"filePath", "x"}}, "unsupported", "this bridge does not drive Zeziru's zeziru importer yet"},
      {{{"format", "eagle"}, {"filePath", (d / "None.sch").string()}}, "file_not_found", nullptr},
      {{{"format", "eagle"}, {"filePath", (d / "Blinky.sch").string()}, {"boardPath", (d / "Gone.brd").string()}}, "file_not_found", nullptr},
  };
  // The third case also shows that the format is put in lower case before it goes into the
  // message: "Zeziru" comes back as "zeziru importer".
  for (const Case& c : cases) {
    const json reply = importdesign::import_design(c.args, io);
    EXPECT_EQ(reply["errorCode"], c.code) << reply;
    if (c.error != nullptr) {
      EXPECT_EQ(reply["error"], c.error);
    }
  }
  EXPECT_EQ(importdesign::import_design({{"format", "eagle"}, {"filePath", (d / "None.sch").string()}}, io)["error"],
            "no EAGLE .sch or .brd at " + (d / "None.sch").string());
  // The result follows the order of the extensions, not the path given: asked for the .brd, it
  // still lists the .sch first.
  EXPECT_EQ(importdesign::first_existing_path((d / "Blinky.brd").string(), {"sch", "brd"}),
            (std::vector<std::string>{(d / "Blinky.sch").generic_string(), (d / "Blinky.brd").generic_string()}));

  // Alone.xyz has neither extension but exists, so it passes the file check and the import gets as
  // far as stopping the agent, which is made to fail.
  p.stop_ok = false;
  const json stop = importdesign::import_design({{"format", "eagle"}, {"filePath", (d / "Alone.xyz").string()}}, io);
  EXPECT_EQ(stop["errorCode"], "agent_stop_failed");
  EXPECT_EQ(p.ended_runs, 0);  // no run was registered yet

  // stop_ok is still false and the file does not exist, yet the hand-over goes through: the KiCad
  // path does not need the agent stopped. "KiCad" comes back in lower case.
  const json kicad = importdesign::import_design({{"format", "KiCad"}, {"filePath", "a.kicad_pcb"}}, io);
  EXPECT_EQ(kicad["format"], "kicad");
  EXPECT_EQ(kicad["design"], "a.kicad_pcb");
  // A failed hand-over must not name a design, since nothing was imported.
  io.import_kicad = [](const json&) { return json{{"success", false}}; };
  EXPECT_FALSE(importdesign::import_design({{"format", "kicad"}, {"filePath", "a"}}, io).contains("design"));
}
