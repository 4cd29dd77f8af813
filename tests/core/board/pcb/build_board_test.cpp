// build_board: the script sent to the agent, the argument refusals, the
// pin-by-pin read-back and the reopening of the project that lists the board.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// Gives each test a temporary folder and a scripted agent that stands at the other end of
// build_board. A test fills pads and comps with what the agent will report, passes io() to the
// call, then inspects the reply, the files and what the agent recorded. The handlers capture this,
// so a Bench must stay where it was made while its port is in use.
struct Bench {
  TempDir dir;
  ScriptedAgent agent;
  std::vector<std::string> saved;
  json pads = json::array();
  json comps = json::array();
  // False keeps the agent's ok answer but puts no board on disk, which is how the not_saved case
  // is reached.
  bool writes_file = true;

  // The out folder does not exist until something is written into it, and the refusal test relies
  // on that.
  std::string pcb() const { return (dir.path() / "out" / "New.PcbDoc").string(); }

  // Each call assigns these handlers again, so a test's own build_board answer has to be set after
  // the last io() call. Keys not assigned here, such as state, can be set earlier. The fields are
  // read when a command is answered, not when io() runs.
  FakePort& io() {
    agent.answers["build_board"] = [this](const pcb::AgentCommand&) {
      if (writes_file) dir.write("out/New.PcbDoc", "board");
      // The counts are fixed whatever parts were asked for, so a test can tell that the reply
      // passes them on.
      return agent_ok({{"ok", true}, {"placed", 2}, {"padsWired", 3}});
    };
    agent.answers["routing_state"] = [this](const pcb::AgentCommand&) {
      return agent_ok({{"ok", true}, {"file", pcb()}, {"comps", comps}, {"pads", pads}});
    };
    agent.save_answer = [this](const json& a) { saved.push_back(a["filePath"]); return json{{"success", true}}; };
    agent.changes = [](const std::string&) { return project::ChangeState::cannot_tell; };
    return agent;
  }
  // The library path is only recorded by the scripted agent; no such file has to exist.
  json args(json parts, json nets = json::object()) const {
    return {{"pcbPath", pcb()}, {"libraryPath", "C:\\Lib\\Parts.PcbLib"}, {"parts", std::move(parts)}, {"nets", std::move(nets)}};
  }
};

json comp(const std::string& ref) { return {ref, 0, 0, 0, 1, "0603", 0, "Parts.PcbLib"}; }
// A pad without a net is a row of nine elements; a net becomes the tenth. The read-back reports
// the short row's net as null.
json pad(const std::string& ref, const std::string& name, const json& net) {
  json p = {ref, name, 0, 0, 100, 100, 0, 1, 0};
  if (!net.is_null()) p.push_back(net);
  return p;
}

}  // namespace

TEST(BuildBoard, ScriptEncodesPartsNetsAndOutline) {
  json args = {{"outline", {{"rect", {0, 0, 10, 5}}}},
               {"parts",
                {{{"ref", "R1"}, {"footprint", "0603"}, {"x", 12.7}, {"y", -1.5}, {"rotation", 45.5}, {"comment", "10k|1%\nx"}},
                 {{"ref", "U1"}, {"footprint", "SO-G3"}, {"x", "2"}, {"rotation", 90}}}},
               {"nets", {{"VCC", {"U1.3", "R1.1"}}, {"GND", {"R1.2", 5, "U1", "J1.A.2"}}, {"Z", "not an array"}}}};
  // Net lines follow the key order of the JSON object, so GND precedes VCC although VCC is written
  // first. Within a net the array order holds. The number 5 and "U1", which has no dot, give no
  // line, and neither does Z, whose value is no array.
  const auto script = pcb::board_script(args);
  ASSERT_TRUE(script) << script.error();
  ASSERT_EQ(script->lines.size(), 7u);
  EXPECT_EQ(script->lines[0].substr(0, 2), "O|");
  // Lengths go from mm to 1/10000 mil: 12.7 mm is 500 mil, hence 5000000. The angle is in
  // thousandths of a degree. In the comment '|' becomes '/' and the line break a space, so the
  // text cannot split the line.
  EXPECT_EQ(script->lines[1], "C|R1|0603|5000000|-590551|45500|10k/1% x");
  // An x given as text counts as 0, as does the absent y.
  EXPECT_EQ(script->lines[2], "C|U1|SO-G3|0|0|90000|");
  EXPECT_EQ(script->lines[3], "N|R1|2|GND");
  // The reference ends at the first dot, so J1.A.2 is pin A.2 of J1. J1 keeps its line although
  // parts does not hold it.
  EXPECT_EQ(script->lines[4], "N|J1|A.2|GND");
  EXPECT_EQ(script->lines[5], "N|U1|3|VCC");
  EXPECT_EQ(script->lines[6], "N|R1|1|VCC");
  ASSERT_EQ(script->pins.size(), 4u);
  EXPECT_EQ(script->pins[1].pin, "A.2");
  EXPECT_FALSE(pcb::board_script({{"parts", args["parts"]}})->lines[0].starts_with("O|"));
}

TEST(BuildBoard, RefusesBadArgumentsBeforeAnythingIsSent) {
  const json part = {{"ref", "R1"}, {"footprint", "0603"}};
  struct Case {
    json args;
    const char* error;
  };
  // A '|' or line break in a reference, footprint, net or pin would shift the fields or start
  // another script line, so these are refused where a comment is merely rewritten.
  const std::vector<Case> cases = {
      {{{"libraryPath", "L.PcbLib"}, {"parts", {part}}}, "pcbPath (the .PcbDoc to write) and libraryPath (the .PcbLib with every footprint) are required"},
      {{{"pcbPath", "x/B.PcbDoc"}, {"libraryPath", 3}, {"parts", {part}}}, "pcbPath (the .PcbDoc to write) and libraryPath (the .PcbLib with every footprint) are required"},
      {{{"parts", json::array()}}, "parts is empty"},
      {{{"parts", "R1"}}, "parts is empty"},
      {{{"parts", {part, {{"ref", "R2"}, {"footprint", ""}}}}}, "every part needs ref and footprint"},
      {{{"parts", {{{"ref", 7}, {"footprint", "0603"}}}}}, "every part needs ref and footprint"},
      {{{"parts", {{{"ref", "R1|0603|0|0|0|"}, {"footprint", "0603"}}}}}, "parts[0].ref must not hold '|' or a line break"},
      {{{"parts", {part, {{"ref", "R2"}, {"footprint", "06\n03"}}}}}, "parts[1].footprint must not hold '|' or a line break"},
      {{{"parts", {part}}, {"nets", {{"A\rB", {"R1.1"}}}}}, "nets: a net name must not hold '|' or a line break"},
      {{{"parts", {part}}, {"nets", {{"A", {"R1.1|X"}}}}}, "nets: a pin text must not hold '|' or a line break"},
  };
  for (const Case& c : cases) {
    Bench bench;
    json args = c.args;
    // Cases about parts or nets name neither path and get usable ones here, so they pass the path
    // check. The first two keep their faulty paths.
    if (!args.contains("pcbPath") && !args.contains("libraryPath")) {
      args["pcbPath"] = bench.pcb();
      args["libraryPath"] = "L.PcbLib";
    }
    const json reply = pcb::build_board(args, bench.io());
    EXPECT_EQ(reply["errorCode"], "bad_args") << reply;
    EXPECT_EQ(reply["error"], c.error) << args;
    EXPECT_TRUE(bench.agent.sent.empty());
    EXPECT_TRUE(bench.agent.opened.empty());
    // Even the target folder must not have been created by a refused call.
    EXPECT_FALSE(std::filesystem::exists(bench.dir.path() / "out"));
  }
  Bench bench;
  const json bad_outline = pcb::build_board({{"pcbPath", bench.pcb()}, {"libraryPath", "L"}, {"outline", {{"rect", "x"}}}, {"parts", {part}}}, bench.io());
  EXPECT_EQ(bad_outline["success"], false);
  EXPECT_TRUE(bench.agent.sent.empty());
}

TEST(BuildBoard, ReadBackReportsWrongPinsAndMissingParts) {
  Bench bench;
  bench.comps = {comp("R1"), comp("U1")};
  bench.pads = {pad("R1", "1", "VCC"), pad("R1", "2", nullptr), pad("U1", "3", "GND"), pad("U1", "3", "VCC")};
  const json parts = {{{"ref", "R1"}, {"footprint", "0603"}}, {{"ref", "U1"}, {"footprint", "SO-G3"}},
                      {{"ref", "C9"}, {"footprint", "Missing"}}};
  // R1.2 has no net, U1.3 is wanted on two nets and can satisfy just one, and U1.9 has no pad. C9
  // is absent from comps, so it is reported as a missing part.
  const json nets = {{"GND", {"R1.2", "U1.3"}}, {"VCC", {"R1.1", "U1.3", "U1.9"}}};
  const json reply = pcb::build_board(bench.args(parts, nets), bench.io());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "readback_mismatch");
  EXPECT_FALSE(reply.contains("error"));
  EXPECT_EQ(reply["missingParts"], json({"C9"}));
  // The first U1.3 pad decides: it is on GND, so the VCC listing is wrong.
  EXPECT_EQ(reply["wrongPins"], json::parse(R"([{"got":null,"pin":"R1.2","want":"GND"},
      {"got":"GND","pin":"U1.3","want":"VCC"},{"got":"no such pad","pin":"U1.9","want":"VCC"}])"));
  EXPECT_EQ(reply["placed"], 2);
  EXPECT_TRUE(reply["outlineVertices"].is_null());
  // Pad rows are counted, so both U1.3 pads are included.
  EXPECT_EQ(reply["counts"]["pads"], 4);
  // The folder holds no project file, so there is nothing to reopen.
  EXPECT_EQ(reply["projectReopened"], nullptr);
  ASSERT_EQ(bench.agent.opened, std::vector<std::string>{"C:\\Lib\\Parts.PcbLib"});
  EXPECT_EQ(bench.agent.of("build_board")[0]->params, (std::vector<std::pair<std::string, std::string>>{{"pcb", bench.pcb()}}));
}

TEST(BuildBoard, AgentRefusalAndAFileNotOnDisk) {
  Bench bench;
  bench.io();
  FakePort& io = bench.io();
  // Replaces the handler that io() has just installed, which is why the call below uses the kept
  // reference instead of calling io() again.
  bench.agent.answers["build_board"] = [](const pcb::AgentCommand&) {
    return agent_ok({{"ok", false}, {"error", "footprint library not open"}});
  };
  const json parts = {{{"ref", "R1"}, {"footprint", "0603"}}};
  // The agent's own refusal comes back unchanged, with no read-back added.
  EXPECT_EQ(pcb::build_board(bench.args(parts), io), agent_ok({{"ok", false}, {"error", "footprint library not open"}}));

  Bench unsaved;
  unsaved.writes_file = false;
  // The read-back would match, so the absent file is the one thing left to fail on.
  unsaved.comps = json::array({comp("R1")});
  const json reply = pcb::build_board(unsaved.args(parts), unsaved.io());
  EXPECT_EQ(reply["errorCode"], "not_saved");
  EXPECT_EQ(reply["error"], "the board was built in Zeziru but " + unsaved.pcb() + " is not on disk");
}

TEST(BuildBoard, ReopensTheProjectThatListsTheBoard) {
  Bench bench;
  bench.comps = json::array({comp("R1")});
  const std::string folder = (bench.dir.path() / "out").string();
  bench.dir.write("out/Other.PrjPcb", "[Document1]\r\nDocumentPath=Else.PcbDoc\r\n");
  // The entry matches New.PcbDoc by file name, ignoring case and the Sub folder. Other.PrjPcb
  // lists a different board and is passed over.
  const std::string project = bench.dir.write("out/Demo.PrjPcb", "[Document1]\r\nDocumentPath=Sub\\NEW.pcbdoc\r\n").string();
  bench.agent.answers["state"] = [&](const pcb::AgentCommand&) {
    return agent_ok({{"ok", true},
                     {"documents", {{{"project", "Demo.PrjPcb"}, {"open", true}, {"path", folder + "/Sub/Sheet.SchDoc"}}}}});
  };
  const json parts = {{{"ref", "R1"}, {"footprint", "0603"}}};
  const json reply = pcb::build_board(bench.args(parts), bench.io());
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["projectReopened"],
            (json{{"project", project}, {"reopened", true}, {"closed", {folder + "/Sub/Sheet.SchDoc"}}}));
  // The agent cannot tell whether the sheet has changes, and it is saved.
  EXPECT_EQ(bench.saved, std::vector<std::string>{folder + "/Sub/Sheet.SchDoc"});
  EXPECT_EQ(bench.agent.of("close_document").size(), 2u);
  // Order matters here: the library is opened first, the project after the build, and the board
  // last.
  EXPECT_EQ(bench.agent.opened, (std::vector<std::string>{"C:\\Lib\\Parts.PcbLib", project, bench.pcb()}));

  // An open document of the project's folder that its file does not list: nothing is closed.
  Bench held;
  held.comps = json::array({comp("R1")});
  const std::string held_folder = (held.dir.path() / "out").string();
  // A DocumentPath line is found without a section heading and with a plain newline.
  const std::string held_project = held.dir.write("out/Demo.PrjPcb", "DocumentPath=New.PcbDoc\n").string();
  held.agent.answers["state"] = [&](const pcb::AgentCommand&) {
    return agent_ok({{"ok", true}, {"documents", {{{"project", "Demo.PrjPcb"}, {"open", true}, {"path", held_folder + "/Stray.SchDoc"}}}}});
  };
  const json skipped = pcb::build_board(held.args(parts), held.io());
  EXPECT_EQ(skipped["projectReopened"],
            (json{{"project", held_project},
                  {"reopened", false},
                  {"skipped", "the open project also holds documents its file does not list (" + held_folder +
                                  "/Stray.SchDoc); they are not this verb's to close"}}));
  // One unlisted document holds back the whole reopening, so not even the other documents are
  // closed.
  EXPECT_TRUE(held.agent.of("close_document").empty());
}
