// The service and the stand-in Zeziru over the real inbox files: the played
// scripting engine runs the installed agent script, and the save verb's open
// and save_doc go through its loop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
class AgentE2e : public DemoE2e {};
}  // namespace

// With no loop running, the first verb that needs the agent starts it through
// an X2.exe helper process, gets its answer, and the loop leaves by itself
// once it has been idle for its idle time.
TEST_F(AgentE2e, AVerbStartsTheAgentThroughAHelperAndTheLoopLeavesWhenIdle) {
  ASSERT_EQ(control({{"action", "agent_settings"}, {"idleExitSec", 2}})["ok"], true);
  const fs::path inbox = local / "Ovix Bridge" / "bridges-cache" / "zeziru" / "agent" / "ADDevelop";
  const fs::path board = dir.write("work/Board.PcbDoc", "board bytes");
  const json saved = verb("zeziru_save", {{"filePath", board.string()}});
  EXPECT_EQ(saved["success"], true) << saved;
  EXPECT_EQ(saved["data"]["ok"], true);
  EXPECT_TRUE(fs::exists(inbox / "hb.txt"));

  const json forwarded = control({{"action", "forwarded"}})["forwarded"];
  ASSERT_EQ(forwarded.size(), 1u) << forwarded;
  EXPECT_EQ(forwarded[0]["process"], "ScriptingSystem:RunScript");
  EXPECT_EQ(forwarded[0]["params"]["ProcName"], "StartAgent");
  // The agent's project joined the open workspace, and the start cleared the change flag again.
  const json workspaces = control({{"action", "workspace_state"}})["workspaces"];
  ASSERT_EQ(workspaces.size(), 1u);
  EXPECT_EQ(workspaces[0]["modified"], false) << workspaces;
  EXPECT_TRUE(fs::exists(inbox / "keep_ws.txt"));

  EXPECT_TRUE(eventually([&] { return !fs::exists(inbox / "hb.txt"); }, std::chrono::seconds(20))) << "the idle loop left";
  // The loop removes its heartbeat file on its way out, a moment before it ends.
  EXPECT_TRUE(eventually([&] { return control({{"action", "agent_state"}})["running"] == false; },
                         std::chrono::seconds(5)))
      << "the loop ended";
}

TEST_F(AgentE2e, SaveOpensAndSavesThroughTheAgentLoop) {
  start_agent();
  const fs::path board = dir.write("work/Board.PcbDoc", "board bytes");
  const json first = verb("zeziru_save", {{"filePath", board.string()}});
  EXPECT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["saved"], false) << "nothing changed, nothing written";
  EXPECT_EQ(first["data"]["ok"], true);
  EXPECT_TRUE(first["_timing"].contains("postedAtMs"));

  const json pids = control({{"action", "state"}})["instances"];
  ASSERT_FALSE(pids.empty());
  ASSERT_EQ(control({{"action", "set_dirty"}, {"pid", pids[0]}, {"document", "Board.PcbDoc"}, {"dirty", true}})["ok"], true);
  const json second = verb("zeziru_save", {{"filePath", board.string()}});
  EXPECT_EQ(second["success"], true) << second;
  EXPECT_EQ(second["saved"], true);

  const json missing = verb("zeziru_save", {{"filePath", (dir.path() / "none.PcbDoc").string()}});
  EXPECT_EQ(missing["errorCode"], "file_not_found") << missing;

  const json focused = verb("zeziru_save", json::object());
  EXPECT_EQ(focused["success"], true) << focused;
  EXPECT_FALSE(focused.contains("saved"));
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
  EXPECT_EQ(verb("zeziru_open_project", {{"path", board.string()}})["data"], opened["data"]);

  const json title = control({{"action", "state"}});
  EXPECT_NE(title.dump().find("Board.PcbDoc - Zeziru Designer"), std::string::npos);

  EXPECT_EQ(verb("zeziru_open_document", {{"filePath", "board.kicad_pcb"}})["errorCode"], "unsupported_document");
  const json no_path = verb("zeziru_open_document", json::object());
  EXPECT_EQ(no_path["error"], "filePath is required (absolute Windows path)");
  EXPECT_FALSE(no_path.contains("errorCode"));
}

TEST_F(AgentE2e, RoutingStateReadsTheDemoBoard) {
  start_agent();
  const json reply = verb("zeziru_routing_state", json::object());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["file"], "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Demo.PcbDoc");
  // The line and the arc drawn on Mechanical 1 are tracks and arcs too, as
  // every line and arc is on a board.
  EXPECT_EQ(reply["counts"], json({{"arcs", 3}, {"components", 27}, {"nets", 22}, {"pads", 72},
                                   {"polygons", 1}, {"tracks", 95}, {"vias", 21}}));
  EXPECT_TRUE(std::regex_match(reply["revision"].get<std::string>(), std::regex("[0-9a-f]{16}"))) << reply["revision"];
  EXPECT_EQ(reply["unconnected"], 1);
}

// The played engine compiles the agent script filled from the template beside
// the executable: with one statement that is not Pascal after its first
// routine, the run raises Zeziru's script-error box and no loop starts; with
// the template as shipped, the next verb starts the agent and the board reads.
TEST_F(AgentE2e, ATemplateThatDoesNotCompileDoesNotStartTheAgent) {
  const fs::path tmpl = dir.path() / "agent" / "OvixAgent.pas.tmpl";
  const std::string shipped = TempDir::read(tmpl);
  const auto first_routine_end = shipped.find("\nend;\n");
  ASSERT_NE(first_routine_end, std::string::npos);
  std::string broken = shipped;
  broken.insert(first_routine_end + 6, "this is not pascal;\n");
  const auto bad_line = std::ranges::count(shipped.substr(0, first_routine_end + 6), '\n') + 1;
  std::ofstream(tmpl, std::ios::binary | std::ios::trunc) << broken;

  const fs::path inbox = local / "Ovix Bridge" / "bridges-cache" / "zeziru" / "agent" / "ADDevelop";
  fs::create_directories(inbox);
  const std::string filled = lifecycle::fill_agent_template(broken, inbox);
  const fs::path script = inbox / (lifecycle::agent_project_name(filled) + ".pas");
  std::ofstream(script, std::ios::binary) << filled;
  const json run = control({{"action", "run_agent_script"}, {"script", script.string()}});
  EXPECT_EQ(run["ok"], false) << run;
  EXPECT_EQ(run["scriptError"]["line"], bad_line) << run;
  const auto listed = relay->Get("/desktop/windows");
  ASSERT_TRUE(listed);
  const json windows = json::parse(listed->body, nullptr, false)["windows"];
  const auto box = std::ranges::find_if(windows, [](const json& w) { return w["title"] == "X2"; });
  ASSERT_NE(box, windows.end()) << windows;
  std::vector<std::string> texts;
  for (const json& child : (*box)["children"]) texts.push_back(child["text"]);
  const std::string expected =
      "Syntax error, \"BEGIN\" expected but \"identifier THIS\" found at Line:" + std::to_string(bad_line);
  EXPECT_NE(std::ranges::find(texts, expected), texts.end()) << *box;
  EXPECT_FALSE(fs::exists(inbox / "hb.txt"));
  EXPECT_EQ(control({{"action", "agent_state"}})["running"], false);

  // The service has seen the box; it is answered, as the user would, and the
  // next verb at once finds it gone.
  ASSERT_TRUE(eventually([&] { return verb("zeziru_check_dialogs", {{"screenshots", false}})["dialogsDetected"] == 1; }));
  ASSERT_EQ(control({{"action", "press_button"}, {"hwnd", (*box)["hwnd"]}, {"button", "OK"}})["ok"], true);
  std::ofstream(tmpl, std::ios::binary | std::ios::trunc) << shipped;
  const json reply = verb("zeziru_routing_state", json::object());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["counts"]["tracks"], 95);
}

TEST_F(AgentE2e, ListCommandsReadsTheInstallsResourceFiles) {
  const json reply = verb("zeziru_list_commands", {{"query", "zoom"}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["count"], 2);
  EXPECT_EQ(reply["hits"][0]["command"], "PCB:Zoom");
  EXPECT_EQ(reply["hits"][0]["captions"], json({"Zoom All", "Zoom In", "Zoom Out"}));
  EXPECT_EQ(reply["hits"][1]["command"], "Sch:Zoom");
  EXPECT_EQ(reply["servers"]["PCB"], 4);
  const json quoted = verb("zeziru_list_commands", {{"query", "don't"}});
  ASSERT_EQ(quoted["count"], 1) << quoted;
  EXPECT_EQ(quoted["hits"][0]["command"], "PCB:RunQuery");
}

TEST_F(AgentE2e, EvalAndRunCommandGoThroughTheLiveLoop) {
  start_agent();
  const json eval = verb("zeziru_eval", {{"text", "Begin ShowMessage('hi'); End;"}});
  EXPECT_EQ(eval["success"], true) << eval;
  EXPECT_EQ(eval["lane"], "agent");
  // The script reads the payload as lines, so its text ends with a line break.
  EXPECT_EQ(eval["data"]["bytes"], 30);
  const json run = verb("zeziru_run_command", {{"command", "PCB:Zoom"}, {"params", {{"Action", "All"}}}});
  EXPECT_EQ(run["success"], true) << run;
  const json processes = control({{"action", "agent_processes"}})["processes"];
  ASSERT_EQ(processes.size(), 1u) << processes;
  EXPECT_EQ(processes[0], json({{"params", "Action=All"}, {"process", "PCB:Zoom"}}));
}

// A caller's script runs in the played engine against the played board: the
// part it moves is where the next routing state finds it (x in mm).
TEST_F(AgentE2e, EvalMovesAPartThatTheNextRoutingStateShows) {
  start_agent();
  const auto x_of = [](const json& state, const std::string& ref) -> std::optional<double> {
    for (const json& c : state["components"]) {
      if (c["ref"] == ref) return c["x"].get<double>();
    }
    return std::nullopt;
  };
  const auto before = x_of(verb("zeziru_routing_state", json::object()), "R1");
  ASSERT_TRUE(before);
  const std::string text =
      "var\n  Part : IPCB_Component;\nBegin\n"
      "  Part := PCBServer.GetCurrentPCBBoard.GetPcbComponentByRefDes('R1');\n"
      "  Part.MoveToXY(Part.x + MMsToCoord(2.5), Part.y);\nEnd;";
  const json eval = verb("zeziru_eval", {{"text", text}});
  ASSERT_EQ(eval["success"], true) << eval;
  const auto after = x_of(verb("zeziru_routing_state", json::object()), "R1");
  ASSERT_TRUE(after);
  EXPECT_NEAR(*after, *before + 2.5, 1e-3);
}

// A caller's script that does not compile raises Zeziru's script-error box,
// which the service photographs and answers while the loop stays resident.
TEST_F(AgentE2e, EvalOfAScriptThatDoesNotCompileAnswersTheScriptError) {
  start_agent();
  const json eval = verb("zeziru_eval", {{"text", "Begin PCBServr.PreProcess; End;"}});
  EXPECT_EQ(eval["success"], false) << eval;
  EXPECT_EQ(eval["errorCode"], "agent_script_error") << eval;
  EXPECT_EQ(eval["answered"], "OK") << eval;
  EXPECT_EQ(eval["agentAlive"], true) << eval;
  EXPECT_EQ(eval["answeredOk"], true) << eval;
}

TEST_F(AgentE2e, InstalledLibrariesAreListedAndRemoved) {
  start_agent();
  const json listed = verb("zeziru_list_installed_libraries", json::object());
  ASSERT_EQ(listed["success"], true) << listed;
  EXPECT_EQ(listed["count"], 2);
  const json dry = verb("zeziru_uninstall_library", {{"libraryName", "demo"}, {"dryRun", true}});
  EXPECT_EQ(dry["wouldRemove"].size(), 2u) << dry;
  const json removed = verb("zeziru_uninstall_library",
                            {{"libraryPath", "c:/users/public/documents/zeziru/addevelop/library/demo.schlib"}});
  EXPECT_EQ(removed["success"], true) << removed;
  EXPECT_EQ(removed["remaining"], 1);
  EXPECT_EQ(verb("zeziru_list_installed_libraries", json::object())["count"], 1);
}

TEST_F(AgentE2e, PanelBringsADockTabToTheFront) {
  const json reply = verb("zeziru_panel", {{"name", "Components"}});
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["lane"], "ui_select");
  EXPECT_EQ(reply["selected"], true);
  EXPECT_EQ(verb("zeziru_panel", {{"name", "Components"}})["lane"], "already");
  EXPECT_EQ(verb("zeziru_panel", {{"name", "Nowhere"}})["errorCode"], "panel_not_found");
}

TEST_F(AgentE2e, Show2dBoardAnswersAPictureAndTheTitleNamesTheBoard) {
  start_agent();
  const fs::path board = dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Demo.PcbDoc";
  const json reply = verb("zeziru_show_2d_board", {{"filePath", board.string()}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["demoFallback"], false);
  // A base64 PNG starts with the encoded signature.
  EXPECT_EQ(reply["shot"]["image"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);
  EXPECT_GT(reply["shot"]["width"].get<int>(), 400);
  EXPECT_EQ(reply["title"].get<std::string>().rfind("Demo.PcbDoc - Zeziru Designer", 0), 0u) << reply["title"];
  const json processes = control({{"action", "agent_processes"}})["processes"];
  ASSERT_EQ(processes.size(), 2u) << processes;
  EXPECT_EQ(processes[0]["process"], "PCB:SwitchTo2D");
  EXPECT_EQ(processes[1]["params"], "Action=Board");
}

TEST_F(AgentE2e, BoardSummaryReadsTheDemoBoard) {
  start_agent();
  const json reply = verb("zeziru_board_summary", json::object());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["summary"]["board"], "Demo.PcbDoc");
  EXPECT_EQ(reply["summary"]["components"], 27);
  EXPECT_EQ(reply["summary"]["componentsTop"], 25);  // H2 and H3 sit on the bottom side
  EXPECT_EQ(reply["summary"]["copperLayersAddressable"], 2);
  EXPECT_EQ(reply["summary"]["ruleKinds"], 5);
  EXPECT_EQ(reply["_hint"], "One agent round trip; every view below is derived in the bridge.");
}
