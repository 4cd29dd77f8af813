// build_schematic: the sheet script and the expected netlist, the template
// by part count, the project file, the comparison with the compiled netlist,
// and the verb's flow against a scripted agent in a temporary folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "board/pcb/pcb.hpp"
#include "board/pcb/schematic.hpp"
#include "support/scripted_agent.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// Binary mode keeps "\r\n" as it is, so the project file is compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Numbered parts R1 to Rn with one symbol, for tests where just the part count matters.
json parts_of(std::size_t n) {
  json parts = json::array();
  for (std::size_t i = 0; i < n; ++i) parts.push_back({{"ref", "R" + std::to_string(i + 1)}, {"symbol", "RES"}});
  return parts;
}

// Sets up a folder with tpl for the templates and sch for the sheet, project and library, plus an
// agent whose answers come from the fields below. Tests change those fields to stage a wrong
// netlist, compiler messages or open documents; the handlers read them when a command arrives, so
// changes after io() still count. The port returned by io() points back into the Bench and must
// not outlive it.
struct Bench {
  TempDir dir;
  ScriptedAgent agent;
  std::vector<std::string> saved;
  // Agrees with the nets of args(), but lists the VCC pins in the other order, so a passing build
  // also shows that pin order does not matter.
  json compiled_nets = {{"VCC", {"R1.1", "U1.3"}}, {"GND", {"R1.2"}}};
  json messages = json::array();
  json state_documents = json::array();
  // False makes project_nets fail, so the netlist stays unread after the sheet is drawn.
  bool nets_answer = true;

  std::filesystem::path folder() const { return dir.path() / "sch"; }
  std::string sch() const { return (folder() / "Main.SchDoc").string(); }
  std::string project() const { return (folder() / "Main.PrjPcb").string(); }

  // Writes the template and library a build needs, then returns the agent with two callbacks. Only
  // the ANSI B template exists, so a sheet that needs a larger one fails in the lookup.
  pcb::SchematicIo io() {
    dir.write("tpl/Templates/ANSI B Landscape.SchDot", "template B");
    dir.write("sch/Parts.SchLib", "library");
    agent.answers["project_nets"] = [this](const pcb::AgentCommand&) {
      return nets_answer ? agent_ok({{"ok", true}, {"nets", compiled_nets}}) : json{{"success", false}, {"error", "no nets"}};
    };
    agent.answers["compile"] = [this](const pcb::AgentCommand&) {
      return agent_ok({{"ok", true}, {"messages", messages}});
    };
    agent.answers["build_schematic"] = [](const pcb::AgentCommand&) {
      // A fixed answer; U1.1 is reported without a net whatever the script holds.
      return agent_ok({{"ok", true}, {"placed", 2}, {"wires", 3}, {"labels", 3}, {"pinsWithoutNet", "U1.1"}});
    };
    agent.answers["state"] = [this](const pcb::AgentCommand&) {
      return agent_ok({{"ok", true}, {"documents", state_documents}});
    };
    agent.save_answer = [this](const json& a) {
      saved.push_back(a["filePath"]);
      return json{{"success", true}};
    };
    agent.changes = [](const std::string&) { return project::ChangeState::cannot_tell; };
    return {agent,
            [this](std::string_view relative) -> std::expected<std::string, std::string> {
              std::string rel(relative);
              // The verb asks with backslashes, which are no separators on every platform, so the
              // file test needs them turned round. The error below still quotes the path as it was
              // asked for.
              std::ranges::replace(rel, '\\', '/');
              const auto file = dir.path() / "tpl" / rel;
              if (std::filesystem::exists(file)) return file.string();
              return std::unexpected(std::string(relative) + " is not in any Zeziru documents folder");
            },
            [](const std::string&, const std::string&) -> std::expected<std::string, json> {
              return std::unexpected(json{{"success", false}, {"errorCode", "template_missing"}});
            }};
  }
  // U1 comes before R1 and VCC before GND on purpose: the script keeps the order of parts but
  // takes nets in key order.
  json args() const {
    return {{"schPath", sch()},
            {"libraryPath", (folder() / "Parts.SchLib").string()},
            {"parts", {{{"ref", "U1"}, {"symbol", "LDO"}}, {{"ref", "R1"}, {"symbol", "RES"}}}},
            {"nets", {{"VCC", {"U1.3", "R1.1"}}, {"GND", {"R1.2"}}}}};
  }
  // The command names in the order they were sent, for checking the flow as a whole.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : agent.sent) out.push_back(c.command);
    return out;
  }
};

}  // namespace

TEST(BuildSchematic, ScriptAndExpectedNetlist) {
  // R5 is not among the parts, so its pins are dropped, and ONLY_FOREIGN is left with no pins and
  // disappears. "R5" without a dot, the number 5 and the text under BAD are skipped as well.
  const json args = {{"parts",
                      {{{"ref", "U1"}, {"symbol", "MCU"}, {"block", "core"}, {"comment", "a|b\r\n"}, {"footprint", "QFN"}},
                       {{"ref", "R1|x"}, {"symbol", "RES"}}}},
                     {"nets",
                      {{"SDA", {"U1.A.3", "R5.1", "R5", 5, "R1x.2"}},
                       {"N|X", {"U1.1"}},
                       {"ONLY_FOREIGN", {"R5.1"}},
                       {"BAD", "not an array"}}}};
  const auto script = pcb::schematic_script(args);
  ASSERT_TRUE(script) << script.error();
  // Here '|' and line breaks are removed, not replaced: "a|b\r\n" becomes "ab" and "R1|x" becomes
  // "R1x". Pins must name the part by its cleaned reference, as R1x.2 does.
  EXPECT_EQ(script->lines, (std::vector<std::string>{"C|U1|MCU|core|ab|QFN", "C|R1x|RES|||", "P|U1|1|NX",
                                                     "P|U1|A.3|SDA", "P|R1x|2|SDA"}));
  EXPECT_EQ(script->expected, (pcb::NetSets{{"N|X", {"U1.1"}}, {"SDA", {"R1x.2", "U1.A.3"}}}));

  // A net holding '|' is drawn without it but compared under its own name.
  const json mismatches = pcb::netlist_mismatches(
      script->expected, {{"NX", {"U1.1"}}, {"SDA", {"U1.A.3", "R1x.2"}}, {"LONE", {"U1.9"}}, {"PAIR", {"U1.8", "U1.7"}}});
  // SDA matches although its pins come in another order. LONE is not reported since it has a
  // single pin, while PAIR has two and counts as an unexpected net. NX escapes by the same rule,
  // though its pin is the one missing from N|X.
  EXPECT_EQ(mismatches, json::parse(R"([{"net":"N|X","missing":["U1.1"],"extra":[]},
                                        {"net":"PAIR","unexpected":["U1.7","U1.8"]}])"));
}

TEST(BuildSchematic, RefusalsBeforeAnythingIsSent) {
  struct Case {
    json args;
    const char* error;
  };
  const json part = {{"ref", "U1"}, {"symbol", "LDO"}};
  // The reference "\n" is empty once cleaned, so it fails as if it were absent. A line break in
  // title or drawnBy is refused, whereas one in a part's comment is simply removed.
  const std::vector<Case> cases = {
      {{{"libraryPath", "L.SchLib"}, {"parts", {part}}}, "schPath and libraryPath (.SchLib) are required"},
      {{{"schPath", "A.SchDoc"}, {"libraryPath", "L.SchLib"}, {"parts", json::array()}}, "parts is empty"},
      {{{"schPath", "A.SchDoc"}, {"libraryPath", "L.SchLib"}, {"parts", {{{"ref", "\n"}, {"symbol", "X"}}}}},
       "every part needs ref and symbol (its LibReference in the SchLib)"},
      {{{"schPath", "A.SchDoc"}, {"libraryPath", "L.SchLib"}, {"parts", {part}}, {"title", "two\nlines"}},
       "title must not hold a line break"},
      {{{"schPath", "A.SchDoc"}, {"libraryPath", "L.SchLib"}, {"parts", {part}}, {"drawnBy", "me\r"}},
       "drawnBy must not hold a line break"},
  };
  for (const Case& c : cases) {
    Bench bench;
    const json reply = pcb::build_schematic(c.args, bench.io());
    EXPECT_EQ(reply["errorCode"], "bad_args") << c.args;
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_TRUE(bench.agent.sent.empty()) << c.args;
  }
}

TEST(BuildSchematic, TemplateByPartCountAndProjectPaths) {
  // The counts sit on both sides of each limit: up to 12 parts take ANSI B, 13 to 40 take C, and
  // 41 takes D. Sizes are in mil, so 17000 is 17 inches.
  for (const auto& [n, name, w, h] : std::vector<std::tuple<std::size_t, std::string_view, int, int>>{
           {12, "ANSI B Landscape", 17000, 11000}, {13, "ANSI C Landscape", 22000, 17000},
           {40, "ANSI C Landscape", 22000, 17000}, {41, "ANSI D Landscape", 34000, 22000}}) {
    const pcb::SheetTemplate tpl = pcb::sheet_template(n);
    EXPECT_EQ(tpl.name, name) << n;
    EXPECT_EQ(tpl.width_mil, w);
    EXPECT_EQ(tpl.height_mil, h);
  }
  EXPECT_EQ(pcb::schematic_project_path({{"schPath", "C:\\work\\Buck.SchDoc"}}), "C:\\work\\Buck.PrjPcb");
  EXPECT_EQ(pcb::schematic_project_path({{"schPath", "Buck.SchDoc"}}), "\\Buck.PrjPcb");
  // A projectPath in the arguments wins over the path derived from the sheet.
  EXPECT_EQ(pcb::schematic_project_path({{"schPath", "Buck.SchDoc"}, {"projectPath", "D:\\p\\X.PrjPcb"}}),
            "D:\\p\\X.PrjPcb");
}

TEST(BuildSchematic, DrawsComparesAndLeavesAnUnchangedProjectAlone) {
  Bench bench;
  // Kept for both calls below, so the second one meets the files the first one left.
  const auto io = bench.io();
  const json reply = pcb::build_schematic(bench.args(), io);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["project"], bench.project());
  EXPECT_EQ(reply["nets"], 2);
  EXPECT_EQ(reply["compiledNets"], 2);
  EXPECT_EQ(reply["placed"], 2);
  // A pin without a net is passed on to the caller and does not make the build fail.
  EXPECT_EQ(reply["pinsWithoutNet"], "U1.1");
  EXPECT_EQ(reply["sheetMil"], nullptr);
  EXPECT_EQ(reply["mismatches"], json::array());
  EXPECT_EQ(reply["projectSaved"], true);
  EXPECT_FALSE(reply.contains("errorCode"));
  // The sheet is closed before its file is replaced and opened afterwards, and the compile has to
  // come before project_nets, which reads the compiled result.
  EXPECT_EQ(bench.commands(), (std::vector<std::string>{"close_document", "open", "open", "build_schematic", "compile",
                                                        "project_nets"}));
  const auto& build = *bench.agent.of("build_schematic").front();
  // Two parts select ANSI B, whose size goes along as tplW and tplH. No footprint library was
  // given, so pcblib is empty.
  EXPECT_EQ(build.params, (std::vector<std::pair<std::string, std::string>>{
                              {"sch", bench.sch()}, {"pcblib", ""}, {"tplW", "17000"}, {"tplH", "11000"}}));
  // Lines are joined by "\n" with none at the end. GND comes first by key order, and within VCC
  // the pins keep the order of the arguments.
  EXPECT_EQ(build.payload, "C|U1|LDO|||\nC|R1|RES|||\nP|R1|2|GND\nP|U1|3|VCC\nP|R1|1|VCC");
  // The sheet is the template; the project lists the sheet and the library, no OutJob.
  EXPECT_EQ(read(bench.sch()), "template B");
  // No temporary copy may stay beside the sheet.
  EXPECT_FALSE(std::filesystem::exists(bench.sch() + ".tmp"));
  // Document paths are relative to the project's folder, sections are numbered from 1, and both
  // output folders take their name from the project file.
  EXPECT_EQ(read(bench.project()),
            "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\nOutputPath=Project Outputs for Main\r\n"
            "LogFolderPath=Project Logs for Main\r\n\r\n[Document1]\r\nDocumentPath=Main.SchDoc\r\n\r\n"
            "[Document2]\r\nDocumentPath=Parts.SchLib\r\n");
  // The project is the one file saved through this route; the sheet does not appear here.
  EXPECT_EQ(bench.saved, std::vector<std::string>{bench.project()});

  // The same call again: the project file is not rewritten and nothing of it is closed.
  const auto written = std::filesystem::last_write_time(bench.project());
  // Clears the record so that the counts below belong to the second call alone.
  bench.agent.sent.clear();
  bench.state_documents = {{{"path", bench.sch()}, {"project", "Main.PrjPcb"}, {"open", true}}};
  ASSERT_EQ(pcb::build_schematic(bench.args(), io)["success"], true);
  EXPECT_EQ(std::filesystem::last_write_time(bench.project()), written);
  // The open documents matter only when the project file has to change. It already lists the sheet
  // and the library, so the agent is not even asked for them.
  EXPECT_EQ(bench.agent.of("state").size(), 0u);
  EXPECT_EQ(bench.agent.of("close_document").size(), 1u);  // the sheet only
}

TEST(BuildSchematic, AMissingLibraryWritesNothing) {
  Bench bench;
  json args = bench.args();
  // io() does write Parts.SchLib, so the path is pointed at a name that does not exist.
  args["libraryPath"] = (bench.folder() / "Gone.SchLib").string();
  const json reply = pcb::build_schematic(args, bench.io());
  EXPECT_EQ(reply["errorCode"], "file_not_found") << reply;
  // The library is checked before the template is copied or the project written, so a failed call
  // leaves no half-made files.
  EXPECT_FALSE(std::filesystem::exists(bench.sch()));
  EXPECT_FALSE(std::filesystem::exists(bench.project()));
  EXPECT_TRUE(bench.agent.sent.empty());
}

TEST(BuildSchematic, UnlistedDocumentsRefuseAndLeaveTheSheet) {
  Bench bench;
  bench.dir.write("sch/Main.SchDoc", "the user's sheet");
  // This file does not list Parts.SchLib, so the project would have to be rewritten, and that
  // brings its open documents into play. Notes.SchDoc is open but unlisted, hence the refusal.
  bench.dir.write("sch/Main.PrjPcb", "[Design]\r\n\r\n[Document1]\r\nDocumentPath=Main.SchDoc\r\n");
  bench.state_documents = {{{"path", (bench.folder() / "Notes.SchDoc").string()}, {"project", "Main.PrjPcb"}, {"open", true}}};
  const json reply = pcb::build_schematic(bench.args(), bench.io());
  EXPECT_EQ(reply["errorCode"], "project_has_unlisted_documents");
  EXPECT_EQ(reply["error"], bench.project() + ": is open in Zeziru with documents its file does not list: " +
                                (bench.folder() / "Notes.SchDoc").string());
  // The refusal has to come before the template replaces the sheet, or the user's drawing would be
  // lost.
  EXPECT_EQ(read(bench.sch()), "the user's sheet");
  EXPECT_FALSE(std::filesystem::exists(bench.sch() + ".tmp"));
  EXPECT_TRUE(bench.agent.of("build_schematic").empty());
}

TEST(BuildSchematic, MismatchesUnreadNetlistAndMissingTemplate) {
  {
    Bench bench;
    // U1.3 is left out of VCC, so one net differs, with that pin under missing and nothing under
    // extra.
    bench.compiled_nets = {{"VCC", {"R1.1"}}, {"GND", {"R1.2"}}};
    const json reply = pcb::build_schematic(bench.args(), bench.io());
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errorCode"], "netlist_mismatch");
    EXPECT_EQ(reply["error"], "the compiled sheet's netlist differs from nets on 1 net(s): see mismatches[]");
    EXPECT_EQ(reply["mismatches"], json::parse(R"([{"net":"VCC","missing":["U1.3"],"extra":[]}])"));
  }
  {
    Bench bench;
    bench.compiled_nets = {{"VCC", {"R1.1"}}, {"GND", {"R1.2"}}};
    // The class is matched by the word error in any letter case, even inside brackets, so "[Fatal
    // ERROR]" is counted and "Warning" is not.
    bench.messages = {{{"class", "Warning"}, {"text", "w"}}, {{"class", "[Fatal ERROR]"}, {"text", "Duplicate"}}};
    const json reply = pcb::build_schematic(bench.args(), bench.io());
    EXPECT_EQ(reply["compileErrors"], json::parse(R"([{"class":"[Fatal ERROR]","text":"Duplicate"}])"));
    EXPECT_EQ(reply["error"],
              "the compiled sheet's netlist differs from nets on 1 net(s): see mismatches[]; Zeziru's compiler also "
              "reported 1 error(s), see compileErrors[] (duplicate designators usually mean the project holds another "
              "sheet with the same parts)");
  }
  {
    Bench bench;
    bench.messages = {{{"class", "Error"}, {"text", "e"}}};
    const json reply = pcb::build_schematic(bench.args(), bench.io());
    EXPECT_EQ(reply["success"], true);  // the note on compile errors comes only with a mismatch
    EXPECT_EQ(reply["compileErrors"].size(), 1u);
  }
  {
    Bench bench;
    // The sheet has been drawn by the time the netlist fails, so the reply carries the agent's
    // failure under netlist and the drawing's counts under build.
    bench.nets_answer = false;
    const json reply = pcb::build_schematic(bench.args(), bench.io());
    EXPECT_EQ(reply["errorCode"], "netlist_unread");
    EXPECT_FALSE(reply.contains("error"));
    EXPECT_FALSE(reply.contains("_hint"));
    EXPECT_EQ(reply["netlist"]["error"], "no nets");
    EXPECT_EQ(reply["build"]["placed"], 2);
  }
  {
    Bench bench;
    json args = bench.args();
    // Thirteen parts are one too many for ANSI B, and the C template is not in the folder. The
    // error text is the lookup's own, and the project file has not been written at that point.
    args["parts"] = parts_of(13);
    const json reply = pcb::build_schematic(args, bench.io());
    EXPECT_EQ(reply["errorCode"], "template_missing");
    EXPECT_EQ(reply["error"], "Templates\\ANSI C Landscape.SchDot is not in any Zeziru documents folder");
    EXPECT_FALSE(std::filesystem::exists(bench.project()));
  }
}
