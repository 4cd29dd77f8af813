// The simulation copy over injected seams in a temporary folder: copy names,
// the copy's project text, the marker, the folder rules and the order of the
// agent's operations.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "simulation/simcopy/internal.hpp"
#include "simulation/simcopy/simcopy.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps "\r\n", which the comparison of the project text relies on. A file that can't
// be opened reads as an empty string, so a missing file shows up as a failed comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the missing folders first and replaces the content of a file that is already there.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A played Zeziru: the agent's answers and the verbs' replies, with a log of
// what the verb asked for in order.
struct Fake {
  // All the seams add to this one list, so it shows the order across agent commands, opens, saves
  // and verbs together.
  std::vector<std::string> log;
  json docs = json::array();
  // The same two parts are answered for each sheet, one changed and one without a value, so the
  // totals in the reply grow with the number of sheets.
  json generic_parts = json::array({json{{"designator", "R1"}, {"result", "ok"}}, json{{"designator", "C9"}, {"result", "no_value"}}});
  // Each pin of the placed source shares its net with another part's pin, which is what the
  // connection check wants. A test breaks the check by leaving VSIM1.1 alone on its net.
  json nets = {{"IN", {"VSIM1.1", "R1.1"}}, {"GND", {"VSIM1.2", "C1.2"}}};
  json connect_reply = {{"success", true}};
  project::ChangeState state = project::ChangeState::not_changed;

  // The functions capture this object and read its fields when called, so a test can change an
  // answer between two copies. The object must outlive the CopyIo it returns.
  simcopy::CopyIo io() {
    simcopy::CopyIo io;
    io.ready = [] { return std::nullopt; };
    io.change_state = [this](const std::string&) { return state; };
    io.close_project = [this](const std::string& p) { log.push_back("close " + p); };
    io.call_agent = [this](const agent::AgentRequest& r) -> json {
      // The payload is logged in brackets after the command, so the expected list can check what
      // was sent as well as when.
      log.push_back(r.command + (r.payload ? " [" + *r.payload + "]" : ""));
      if (r.command == "docs") return {{"data", {{"ok", true}, {"documents", docs}}}};
      if (r.command == "sim_refs") return {{"data", {{"ok", true}, {"renamed", 1}}}};
      if (r.command == "sim_generic") return {{"data", {{"ok", true}, {"parts", generic_parts}}}};
      if (r.command == "sim_part") return {{"data", {{"ok", true}, {"atMil", {4100, 1000}}}}};
      return {{"data", {{"ok", true}}}};
    };
    io.open = [this](const std::string& p) -> std::optional<json> {
      // Only the file name is logged, which keeps the expected list free of the temporary folder.
      // Returning nothing stands for a successful open.
      log.push_back("open " + fs::path(p).filename().string());
      return std::nullopt;
    };
    io.save_doc = [this](const std::string& p) { log.push_back("save " + fs::path(p).filename().string()); };
    io.sch_items = [this](const json&) -> json {
      log.push_back("sch_items");
      return {{"powerPorts", {{{"net", "vcc"}}}}};
    };
    io.sch_connect = [this](const json& a) -> json {
      // The JSON library sorts object keys, so this text is the same each time and can be compared
      // with a literal.
      log.push_back("sch_connect " + a["connections"].dump());
      return connect_reply;
    };
    io.netlist = [this](const json&) -> json {
      log.push_back("netlist");
      return {{"nets", nets}};
    };
    io.save = [this](const json&) -> json {
      log.push_back("save project");
      return {{"success", true}};
    };
    // A fixed time makes the marker's date predictable: 1700000000 is 2023-11-14T22:13:20Z.
    io.unix_now = [] { return std::int64_t{1700000000}; };
    return io;
  }
};

class SimCopyVerb : public ::testing::Test {
 protected:
  void SetUp() override {
    project = dir.path() / "design" / "Amp.PrjPcb";
    // The text mixes what the copy must treat differently: two sheets, a board, a library, a
    // device sheet, a generated document and an output group. Blanks after "[Design]" and
    // "Name=Out" check that line ends are trimmed.
    write(project,
          "[Design]  \r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Amp.SchDoc\r\n\r\n[Document2]\r\n"
          "DocumentPath=Sheets\\Power.SchDoc\r\n\r\n[Document3]\r\nDocumentPath=Amp.PcbDoc\r\n\r\n[Document4]\r\n"
          "DocumentPath=Lib\\Parts.SchLib\r\n\r\n[DeviceSheet1]\r\nDocumentPath=Dev\\Ref.SchDoc\r\n\r\n"
          "[GeneratedDocument1]\r\nDocumentPath=Out\\Amp.xls\r\n\r\n[OutputGroup1]\r\nName=Out \r\n\r\n\r\n");
    // Just the three sheets are put on disk. The board and the library are only names in the
    // project text, and the copy succeeds without their files.
    write(dir.path() / "design" / "Amp.SchDoc", "main sheet");
    write(dir.path() / "design" / "Sheets" / "Power.SchDoc", "power sheet");
    write(dir.path() / "design" / "Dev" / "Ref.SchDoc", "device sheet");
  }
  // The source names its plus net but no minus net; the expected connections put its second pin on
  // GND.
  json args() const {
    return {{"schematic", (dir.path() / "design" / "Amp.SchDoc").string()},
            {"sources", {{{"plus", "IN"}, {"dc", 5}}}}};
  }
  // The folder used when no copyDir is given. It lies inside the design's own folder.
  fs::path copy_dir() const { return dir.path() / "design" / "OvixSim" / "Amp"; }

  TempDir dir;
  fs::path project;
};

}  // namespace

// A sheet below the project folder keeps its subfolder, and one outside keeps only its file name.
// Slashes and letter case don't matter when the two are compared. The dot in "sub.d" is not taken
// for an extension, so "Noext" gets its suffix at the very end.
TEST(SimCopyNames, CopyNamesOfSheets) {
  const struct {
    const char* document;
    const char* name;
  } cases[] = {
      {"C:\\p\\Main.SchDoc", "Main_sim.SchDoc"},
      {"C:/p/Sheets/Power.SchDoc", "Sheets\\Power_sim.SchDoc"},
      {"c:\\P\\sub.d\\Noext", "sub.d\\Noext_sim"},
      {"D:\\other\\Far.SchDoc", "Far_sim.SchDoc"},
      {"C:\\p\\..\\Up.SchDoc", "Up_sim.SchDoc"},
      {"C:\\p\\Sheets\\..\\..\\Out.SchDoc", "Out_sim.SchDoc"},  // a ".." part anywhere lies outside
      {"/home/u/p/Sheets/A.SchDoc", "A_sim.SchDoc"},
  };
  for (const auto& c : cases) EXPECT_EQ(simcopy::copy_name_of("C:\\p\\", c.document), c.name) << c.document;
  EXPECT_EQ(simcopy::copy_name_of("/home/u/p", "/home/u/p/Sheets/A.SchDoc"), "Sheets\\A_sim.SchDoc");
  // The key puts a path into one form, lower case with backslashes, so two spellings of a file
  // compare as equal. The last part is found after either kind of separator.
  EXPECT_EQ(simcopy::path_key("C:/P/A.SchDoc"), "c:\\p\\a.schdoc");
  EXPECT_EQ(simcopy::last_path_part("C:\\p/x\\A.SchDoc"), "A.SchDoc");
}

TEST_F(SimCopyVerb, CopyProjectTextAndTheOperationsInOrder) {
  Fake fake;
  const json reply = simcopy::sim_copy(args(), fake.io());
  ASSERT_EQ(reply["success"], true) << reply.dump(1);
  const std::string folder = (dir.path() / "design").string();
  // The sections that aren't documents come first, then the documents, numbered anew. The device
  // sheet becomes an ordinary Document3, while the board and the generated document are left out.
  // Sheets point to their copies; the library isn't copied and gets a full path back into the
  // original folder, since a relative one would no longer lead there.
  EXPECT_EQ(read(copy_dir() / "Amp_sim.PrjPcb"),
            "[Design]\r\nVersion=1.0\r\n\r\n[OutputGroup1]\r\nName=Out\r\n"
            "\r\n[Document1]\r\nDocumentPath=Amp_sim.SchDoc\r\nAnnotationEnabled=1\r\n"
            "\r\n[Document2]\r\nDocumentPath=Sheets\\Power_sim.SchDoc\r\nAnnotationEnabled=1\r\n"
            "\r\n[Document3]\r\nDocumentPath=Dev\\Ref_sim.SchDoc\r\nAnnotationEnabled=1\r\n"
            "\r\n[Document4]\r\nDocumentPath=" + folder + "/Lib/Parts.SchLib\r\n");
  EXPECT_EQ(read(copy_dir() / "Sheets" / "Power_sim.SchDoc"), "power sheet");
  // The marker records when the copy was made and from what. It is also what later lets the verb
  // know the folder as its own.
  EXPECT_EQ(json::parse(read(copy_dir() / "ovix-sim-copy.json")),
            json({{"made", "2023-11-14T22:13:20Z"}, {"sheet", args()["schematic"]}, {"source", project.string()}}));
  EXPECT_EQ(read(copy_dir() / "ovix-sim-copy.json").substr(0, 4), "{\n  ");
  // Every sheet gets the whole list of renames, since any sheet may refer to any other. The names
  // stand without their folders, one old and new pair to a line.
  const std::string renames = "[Amp.SchDoc|Amp_sim.SchDoc\nPower.SchDoc|Power_sim.SchDoc\nRef.SchDoc|Ref_sim.SchDoc]";
  // There are three rounds: references are renamed and saved on all sheets, then passives are
  // changed on all sheets, and then the source is placed on the main sheet. The nets are read back
  // after the connection, and the project is saved last. The bare "open" is an agent command; an
  // "open" with a file name comes from the open seam.
  const std::vector<std::string> expected = {
      "docs", "open",
      "open Amp_sim.SchDoc", "sim_refs " + renames, "save Amp_sim.SchDoc",
      "open Power_sim.SchDoc", "sim_refs " + renames, "save Power_sim.SchDoc",
      "open Ref_sim.SchDoc", "sim_refs " + renames, "save Ref_sim.SchDoc",
      "open Amp_sim.SchDoc", "sim_generic", "save Amp_sim.SchDoc",
      "open Power_sim.SchDoc", "sim_generic", "save Power_sim.SchDoc",
      "open Ref_sim.SchDoc", "sim_generic", "save Ref_sim.SchDoc",
      "open Amp_sim.SchDoc", "sch_items", "sim_part",
      R"(sch_connect [{"designator":"VSIM1","kind":"label","net":"IN","pin":"1"},{"designator":"VSIM1","kind":"power","net":"GND","pin":"2"}])",
      "netlist", "save project"};
  EXPECT_EQ(fake.log, expected);
  // Three sheets with two parts each make six, and one part without a value on each makes three.
  EXPECT_EQ(reply["genericPassives"].size(), 6u);
  EXPECT_EQ(reply["passivesWithoutValue"].size(), 3u);
  EXPECT_EQ(reply["parts"][0]["atMil"], json::array({4100, 1000}));
  EXPECT_EQ(reply["copy"]["schematic"], (copy_dir() / "Amp_sim.SchDoc").string());

  // Again: the old copy is closed in Zeziru and rebuilt; other copies are closed and listed.
  const fs::path other = dir.path() / "other" / "X_sim.PrjPcb";
  write(other, "[Design]\r\n");
  // The marker beside the project is what makes it a copy. plain.PrjPcb below has none beside it,
  // so it stays open and out of the reply.
  write(other.parent_path() / "ovix-sim-copy.json", "{}");
  fake.docs = {{{"file", other.string()}}, {{"file", (dir.path() / "plain.PrjPcb").string()}}};
  fake.log.clear();
  const json again = simcopy::sim_copy(args(), fake.io());
  ASSERT_EQ(again["success"], true);
  // The verb's own old copy is closed before the open documents are asked for, so its folder can
  // be rebuilt, and it isn't listed among the closed copies.
  EXPECT_EQ(fake.log[0], "close " + (copy_dir() / "Amp_sim.PrjPcb").string());
  EXPECT_EQ(fake.log[1], "docs");
  EXPECT_EQ(fake.log[2], "close " + other.string());
  EXPECT_EQ(again["closedCopies"], json::array({other.string()}));
}

TEST_F(SimCopyVerb, FailuresAndTheirReplies) {
  Fake fake;
  // Passives are changed unless the argument says false, so both the sources and that default have
  // to go before nothing is left to do.
  json only_generic = args();
  only_generic.erase("sources");
  only_generic["genericPassives"] = false;
  EXPECT_EQ(simcopy::sim_copy(only_generic, fake.io()),
            simcopy::error_reply("bad_args", "nothing to do: give sources, loads or genericPassives"));

  // Copying reads the files on disk, which would lack the unsaved edits. The refusal comes before
  // the copy's folder is made.
  fake.state = project::ChangeState::changed;
  const json unsaved = simcopy::sim_copy(args(), fake.io());
  EXPECT_EQ(unsaved["errorCode"], "unsaved_changes");
  EXPECT_EQ(unsaved["_hint"], "zeziru_save it first.");
  EXPECT_FALSE(fs::exists(copy_dir()));
  // A state that can't be told doesn't stop the copy, as the calls below succeed with it.
  fake.state = project::ChangeState::cannot_tell;

  // This folder has content but no marker, so it may hold someone's work. It is refused, and the
  // file in it must be left untouched.
  const fs::path foreign = dir.path() / "mine";
  write(foreign / "keep.txt", "x");
  json into_foreign = args();
  into_foreign["copyDir"] = foreign.string();
  const json refused = simcopy::sim_copy(into_foreign, fake.io());
  EXPECT_EQ(refused["errorCode"], "copy_dir_not_ours");
  EXPECT_EQ(refused["error"], foreign.string() + " exists and is not a simulation copy this verb made");
  EXPECT_EQ(read(foreign / "keep.txt"), "x");

  // An empty folder has nothing to lose, so it is accepted without a marker and gets one.
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  json into_empty = args();
  into_empty["copyDir"] = empty.string();
  into_empty["genericPassives"] = false;
  fake.log.clear();
  EXPECT_EQ(simcopy::sim_copy(into_empty, fake.io())["success"], true);
  EXPECT_TRUE(fs::exists(empty / "ovix-sim-copy.json"));
  EXPECT_EQ(std::ranges::count(fake.log, std::string("sim_generic")), 0);

  // A net that holds only the source's own pin counts as not connected, even though the connect
  // step reported success. The GND pin still shares its net with C1.2, so the plus pin's check,
  // listed first, is the one that fails.
  fake.nets = {{"IN", {"VSIM1.1"}}, {"GND", {"VSIM1.2", "C1.2"}}};
  const json lone = simcopy::sim_copy(args(), fake.io());
  EXPECT_EQ(lone["success"], false);
  EXPECT_EQ(lone["errorCode"], "not_connected");
  EXPECT_FALSE(lone.contains("error"));
  EXPECT_EQ(lone["checks"][0]["ok"], false);
  EXPECT_TRUE(lone["_hint"].get<std::string>().starts_with("A source or load pin is not on the net"));

  // A refused connection passes on its own error code. The copy already exists by then, so the
  // reply still says where it is, but it has no checks.
  fake.connect_reply = {{"success", false}, {"errorCode", "agent_refused"}, {"error", "no pin"}};
  const json unconnected = simcopy::sim_copy(args(), fake.io());
  EXPECT_EQ(unconnected["errorCode"], "agent_refused");
  EXPECT_EQ(unconnected["copy"], json({{"project", (copy_dir() / "Amp_sim.PrjPcb").string()},
                                      {"schematic", (copy_dir() / "Amp_sim.SchDoc").string()}}));
  EXPECT_FALSE(unconnected.contains("checks"));

  // The sheet is still on disk and this is the only project beside it, so the project is found,
  // but it no longer lists the sheet. Other.SchDoc is written too, so a missing file can't be the
  // cause of the refusal.
  write(project, "[Document1]\r\nDocumentPath=Other.SchDoc\r\n");
  write(dir.path() / "design" / "Other.SchDoc", "x");
  EXPECT_EQ(simcopy::sim_copy(args(), fake.io())["errorCode"], "sheet_not_in_project");
}
