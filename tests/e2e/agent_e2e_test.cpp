// The service and the stand-in Zeziru over the real inbox files: the played
// scripting engine runs the installed agent script, and the save verb's open
// and save_doc go through its loop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <thread>

#include "child_process.hpp"
#include "lifecycle.hpp"
#include "temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class AgentE2e : public ::testing::Test {
 protected:
  // The ports are not known beforehand, so each child's first output line is read for the address
  // it listens on. regex_match wants the whole line to fit, so a change to either start message
  // breaks the set-up here. A fatal failure in SetUp makes gtest leave out the test body, so the
  // bodies can use client and relay without checking them.
  void SetUp() override {
    const fs::path bin(FERROLINK_BIN_DIR);
    const auto demo = fs::path(FERROLINK_FIXTURES).parent_path().parent_path() / "standin/fixtures/demo";
    standin.emplace((bin / "standin/zeziru-standin").string(),
                    std::vector<std::string>{"--fixture", demo.string(), "--folder", (dir.path() / "machine").string()});
    const auto standin_line = standin->read_line();
    ASSERT_TRUE(standin_line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*standin_line, m, std::regex(R"(\[standin\] listening on (http://127\.0\.0\.1:\d+))")));
    const std::string standin_url = m[1];
    const auto exe = dir.path() / "ferrolink";
    fs::copy_file(bin / "ferrolink", exe);
    fs::copy(bin / "agent", dir.path() / "agent", fs::copy_options::recursive);
    local = dir.path() / "local";
    service.emplace(exe.string(), std::vector<std::string>{"--port", "0"},
                    std::map<std::string, std::string>{{"OVIX_DIRECT_API_URL", standin_url},
                                                       {"FERROLINK_STANDIN_DESKTOP", standin_url},
                                                       {"LOCALAPPDATA", local.string()}});
    const auto line = service->read_line();
    ASSERT_TRUE(line);
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(\[zeziru\] bridge \S+ listening on 127\.0\.0\.1:(\d+))")));
    client.emplace("127.0.0.1", std::stoi(m[1]));
    relay.emplace(standin_url);
  }

  // An unanswered request comes back as null and a body that is not JSON as a discarded value,
  // because parse is told not to throw.
  json control(const json& request) {
    const auto r = relay->Post("/standin/control", request.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  // The HTTP status is not looked at: a refused verb still gives its JSON, so a test can read
  // errorCode from it.
  json verb(const std::string& name, const json& args) {
    const auto r = client->Post("/command", json{{"command", name}, {"args", args}}.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  // Installs the filled script into the shared inbox (no instance is selected
  // yet) the way the service does, and has the played engine run it.
  void start_agent() {
    std::ifstream in(dir.path() / "agent" / "OvixAgent.pas.tmpl", std::ios::binary);
    const std::string tmpl((std::istreambuf_iterator<char>(in)), {});
    // The command front selects the demo machine's one instance, whose inbox is
    // named after its install key.
    const fs::path inbox = local / "Ovix Bridge" / "bridges-cache" / "zeziru" / "agent" / "ADDevelop";
    fs::create_directories(inbox);
    const std::string filled = lifecycle::fill_agent_template(tmpl, inbox);
    // The script's file name comes from the project name within the filled text, so the template
    // has to be filled before this path can be built.
    const fs::path script = inbox / (lifecycle::agent_project_name(filled) + ".pas");
    std::ofstream(script, std::ios::binary) << filled;
    const json started = control({{"action", "run_agent_script"}, {"script", script.string()}});
    ASSERT_EQ(started["ok"], true) << started;
    for (int i = 0; i < 400 && !fs::exists(inbox / "hb.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(inbox / "hb.txt"));
  }

  TempDir dir;
  fs::path local;
  std::optional<ChildProcess> standin;
  std::optional<ChildProcess> service;
  std::optional<httplib::Client> client;
  std::optional<httplib::Client> relay;
};

}  // namespace

// With no loop running, the first verb that needs the agent starts it through
// an X2.exe helper process, gets its answer, and the loop leaves by itself
// once it has been idle for its idle time.
TEST_F(AgentE2e, AVerbStartsTheAgentThroughAHelperAndTheLoopLeavesWhenIdle) {
  // Set before the first verb, because that verb starts the loop. Two idle seconds lie well inside
  // the 20 second wait at the end.
  ASSERT_EQ(control({{"action", "agent_settings"}, {"idleExitSec", 2}})["ok"], true);
  const fs::path inbox = local / "Ovix Bridge" / "bridges-cache" / "zeziru" / "agent" / "ADDevelop";
  const fs::path board = dir.write("work/Board.PcbDoc", "board bytes");
  const json saved = verb("zeziru_save", {{"filePath", board.string()}});
  EXPECT_EQ(saved["success"], true) << saved;
  EXPECT_EQ(saved["data"]["ok"], true);
  EXPECT_TRUE(fs::exists(inbox / "hb.txt"));

  const json forwarded = control({{"action", "forwarded"}})["forwarded"];
  // One verb must lead to exactly one forwarded run; a second entry would mean that the agent was
  // started twice.
  ASSERT_EQ(forwarded.size(), 1u) << forwarded;
  EXPECT_EQ(forwarded[0]["process"], "ScriptingSystem:RunScript");
  EXPECT_EQ(forwarded[0]["params"]["ProcName"], "StartAgent");
  // The agent's project joined the open workspace, and the start cleared the change flag again.
  const json workspaces = control({{"action", "workspace_state"}})["workspaces"];
  ASSERT_EQ(workspaces.size(), 1u);
  EXPECT_EQ(workspaces[0]["modified"], false) << workspaces;
  EXPECT_TRUE(fs::exists(inbox / "keep_ws.txt"));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(inbox / "hb.txt") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(inbox / "hb.txt")) << "the idle loop left";
  EXPECT_EQ(control({{"action", "agent_state"}})["running"], false);
}

TEST_F(AgentE2e, SaveOpensAndSavesThroughTheAgentLoop) {
  start_agent();
  const fs::path board = dir.write("work/Board.PcbDoc", "board bytes");
  const json first = verb("zeziru_save", {{"filePath", board.string()}});
  EXPECT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["saved"], false) << "nothing changed, nothing written";
  EXPECT_EQ(first["data"]["ok"], true);
  EXPECT_TRUE(first["_timing"].contains("postedAtMs"));

  // The list must hold something before pids[0] is read, as indexing past the end of a const json
  // array is undefined.
  const json pids = control({{"action", "state"}})["instances"];
  ASSERT_FALSE(pids.empty());
  ASSERT_EQ(control({{"action", "set_dirty"}, {"pid", pids[0]}, {"document", "Board.PcbDoc"}, {"dirty", true}})["ok"], true);
  // The same call as the first save; only the dirty flag set in between turns `saved` from false
  // to true.
  const json second = verb("zeziru_save", {{"filePath", board.string()}});
  EXPECT_EQ(second["success"], true) << second;
  EXPECT_EQ(second["saved"], true);

  const json missing = verb("zeziru_save", {{"filePath", (dir.path() / "none.PcbDoc").string()}});
  EXPECT_EQ(missing["errorCode"], "file_not_found") << missing;

  const json focused = verb("zeziru_save", json::object());
  EXPECT_EQ(focused["success"], true) << focused;
  EXPECT_FALSE(focused.contains("saved"));
  // Three saves have succeeded by now, two with a filePath and one without, but only one process
  // is listed: not every save runs through WorkspaceManager:SaveObject.
  const json processes = control({{"action", "agent_processes"}})["processes"];
  ASSERT_EQ(processes.size(), 1u) << processes;
  EXPECT_EQ(processes[0]["process"], "WorkspaceManager:SaveObject");
}

TEST_F(AgentE2e, OpenDocumentAndOpenProjectSendOpenToTheAgent) {
  start_agent();
  const fs::path board = dir.write("work/Board.PcbDoc", "board bytes");
  const json opened = verb("zeziru_open_document", {{"filePath", board.string()}});
  EXPECT_EQ(opened["success"], true) << opened;
  EXPECT_EQ(opened["data"]["shown"], true);
  EXPECT_EQ(opened["windowEtiquette"], "background");
  // The project verb takes its file under `path` instead of `filePath`, and must give the same
  // data for the same board.
  EXPECT_EQ(verb("zeziru_open_project", {{"path", board.string()}})["data"], opened["data"]);

  const json title = control({{"action", "state"}});
  EXPECT_NE(title.dump().find("Board.PcbDoc - Zeziru Designer"), std::string::npos);

  // A wrong file type is refused with an errorCode, a missing path only with an error text, so a
  // caller cannot count on errorCode being there.
  EXPECT_EQ(verb("zeziru_open_document", {{"filePath", "board.kicad_pcb"}})["errorCode"], "unsupported_document");
  const json no_path = verb("zeziru_open_document", json::object());
  EXPECT_EQ(no_path["error"], "filePath is required (absolute Windows path)");
  EXPECT_FALSE(no_path.contains("errorCode"));
}

TEST_F(AgentE2e, RoutingStateReadsTheDemoBoard) {
  start_agent();
  const json reply = verb("zeziru_routing_state", json::object());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["file"], "C:\\Users\\Demo\\Documents\\Zeziru\\Demo\\Demo.PcbDoc");
  // These counts belong to the demo fixture and have to follow it when the demo board changes.
  EXPECT_EQ(reply["counts"], json({{"arcs", 1}, {"components", 27}, {"nets", 19}, {"pads", 71},
                                   {"polygons", 1}, {"tracks", 87}, {"vias", 21}}));
  EXPECT_TRUE(std::regex_match(reply["revision"].get<std::string>(), std::regex("[0-9a-f]{16}"))) << reply["revision"];
  EXPECT_EQ(reply["unconnected"], 1);
}
