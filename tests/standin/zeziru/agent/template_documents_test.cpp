// The document client's, the workspace's and the session's rows as the agent
// script's own code serves them under the played scripting engine: each row
// sent through the compiled template answers what the service reads, and the
// documents, projects and Messages panel it reads and changes are the played
// instance's.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "script_model/model.hpp"
#include "support/live_agent.hpp"
#include "support/paths.hpp"
#include "template_fixture.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The drive path of the project on the played disk, and where it lies here.
constexpr const char* kProject = "C:\\Designs\\Demo\\Demo.PrjPcb";
fs::path project_folder(const fs::path& machine) { return machine / "drive_c" / "Designs" / "Demo"; }

// The demo board open in front; on the disk, a project listing the board
// and a sheet, with two variants, and the sheet.
json machine(const fs::path& folder) {
  TempDir::write_at(project_folder(folder) / "Demo.PrjPcb",
        "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Board.PcbDoc\r\n\r\n[Document2]\r\n"
        "DocumentPath=Main.SchDoc\r\n\r\n[ProjectVariant1]\r\nDescription=NoLed\r\nVariationCount=2\r\n"
        "Variation1=Designator=D1|UniqueId=X|Kind=1\r\nVariation2=Designator=R3|Kind=2\r\n\r\n"
        "[ProjectVariant2]\r\nDescription=Full\r\n");
  TempDir::write_at(project_folder(folder) / "Main.SchDoc", "");
  const std::string board = std::string(FERROLINK_FIXTURES) + "/boards/demo-routing-state.json";
  return {{"installs", {{{"key", "ADDevelop"}}}},
          {"instances",
           {{{"install", "ADDevelop"},
             {"edition", "Develop"},
             {"version", "25.3.1"},
             {"documents", {{{"name", "Board.PcbDoc"}, {"path", "C:\\Designs\\Demo\\Board.PcbDoc"}, {"board", board}}}}}}}};
}

json send(const std::string& command, std::vector<std::pair<std::string, std::string>> params = {}) {
  return send_to_agent(command, std::move(params));
}

// Each row in the order sent (a project is open before the rows that read
// it); the deliberate error's row answers ok false.
struct Sent {
  std::string command;
  Row row;
  bool ok = true;
};

std::vector<Sent> sends() {
  using enum json::value_t;
  return {
      {"state", {{}, std::nullopt, {{"documents", array}, {"edition", string}, {"version", string}}}},
      {"open", {{{"path", kProject}}, std::nullopt, {{"shown", boolean}, {"path", string}}}},
      {"docs", {{}, std::nullopt, {{"current", string}, {"documents", array}}}},
      {"workspace_info", {{}, std::nullopt, {{"path", string}, {"modified", boolean}, {"projects", array}}}},
      {"workspace_set_unmodified", {}},
      {"project_variants", {{{"path", kProject}}, std::nullopt, {{"path", string}, {"variants", array}}}},
      {"compile",
       {{{"objectKind", "Project"}, {"limit", "10"}}, std::nullopt, {{"messages", array}, {"messageCount", number_unsigned}}}},
      {"project_nets",
       {{}, std::nullopt, {{"project", string}, {"nets", object}, {"netCount", number_unsigned}}}},
      {"messages", {{}, std::nullopt, {{"messages", array}}}},
      {"save_doc", {{{"path", kProject}}, std::nullopt, {{"saved", boolean}, {"path", string}}}},
      {"close_document", {{{"path", "C:\\Designs\\Demo\\Demo.PrjPcb"}}, std::nullopt, {{"closed", boolean}}}},
      {"ping", {}},
      {"tx_clear", {}},
      {"pcb_postprocess", {}},
      {"close_old_agents", {{}, std::nullopt, {{"closed", number_unsigned}}}},
      {"selftest_halt", {{}, std::nullopt, {{"error", string}}}, false},
  };
}

}  // namespace

TEST(AgentCommandTable, TheTemplateAnswersTheDocumentRowsTheServiceReads) {
  LiveStandin live(machine);
  start_live_agent(live);
  const std::vector<Sent> all = sends();
  for (const std::string_view name : standin::script_host::document_commands_served()) {
    SCOPED_TRACE(std::string(name));
    const agent::Command* row = agent::find_command(name);
    ASSERT_NE(row, nullptr) << "a served command without a row";
    const auto sent = std::ranges::find(all, name, &Sent::command);
    ASSERT_NE(sent, all.end()) << "a served command this test does not send";
  }
  for (const Sent& sent : all) {
    SCOPED_TRACE(sent.command);
    const agent::Command* row = agent::find_command(sent.command);
    agent::AgentRequest request{sent.command, sent.row.params, sent.row.payload, row->timeout, {}};
    const json reply = agent::call_agent(request);
    ASSERT_TRUE(reply.contains("data")) << reply;
    const json& data = reply["data"];
    EXPECT_EQ(data.value("ok", json()), sent.ok) << data.dump().substr(0, 400);
    for (const auto& [member, type] : sent.row.types) {
      ASSERT_TRUE(data.contains(member)) << "no " << member << " in " << data.dump().substr(0, 400);
      EXPECT_TRUE(same_kind(type, data[member])) << member << " is " << data[member].type_name();
    }
    for (const std::string_view read : row->reads()) {
      const std::string member(read);
      if (member == "ok" || (member == "error" && sent.ok) || member == "errorCode") continue;
      EXPECT_TRUE(sent.row.types.contains(member)) << "the test names no type for " << member;
    }
  }
  stop_live_agent();
}

// The client's documents through the template: the board in front with the
// instance's edition; a project opened into the workspace shows no document
// but lists its own, so the board names it; a sheet opened comes to the
// front; a save writes only a changed document; a closed one is gone and a
// second close is refused; a file the disk lacks is not opened.
TEST(AgentCommandTable, TheDocumentsTheTemplateOpensAreTheInstancesDocuments) {
  LiveStandin live(machine);
  start_live_agent(live);
  const json before = send("state");
  ASSERT_EQ(before["documents"].size(), 1u) << before;
  EXPECT_EQ(before["documents"][0]["name"], "Board.PcbDoc");
  EXPECT_EQ(before["documents"][0]["focused"], true);
  EXPECT_EQ(before["documents"][0]["project"], "");
  EXPECT_EQ(before["edition"], "Develop");
  EXPECT_EQ(before["version"], "25.3.1");

  EXPECT_EQ(send("open", {{"path", "C:\\Designs\\Demo\\Missing.SchDoc"}}),
            (json{{"ok", false}, {"shown", false}, {"error", "file not found: C:\\Designs\\Demo\\Missing.SchDoc"}}));
  EXPECT_EQ(send("open", {{"path", kProject}}), (json{{"ok", true}, {"shown", false}, {"path", kProject}}));
  const json with_project = send("state");
  ASSERT_EQ(with_project["documents"].size(), 2u) << with_project;
  EXPECT_EQ(with_project["documents"][0]["project"], "Demo.PrjPcb");
  const json docs = send("docs");
  EXPECT_EQ(docs["documents"][1], (json{{"file", kProject}, {"modified", false}, {"kind", "PCBPROJECT"}}));

  const std::string sheet = "C:\\Designs\\Demo\\Main.SchDoc";
  EXPECT_EQ(send("open", {{"path", sheet}}), (json{{"ok", true}, {"shown", true}, {"path", sheet}}));
  EXPECT_EQ(send("docs")["current"], sheet);
  EXPECT_EQ(send("save_doc", {{"path", sheet}}), (json{{"ok", true}, {"saved", false}, {"path", sheet}}));
  ASSERT_TRUE(live.machine().set_dirty(live.pid(), "Main.SchDoc", true));
  EXPECT_EQ(send("save_doc", {{"path", sheet}}), (json{{"ok", true}, {"saved", true}, {"path", sheet}}));
  EXPECT_EQ(send("docs")["documents"][2]["modified"], false);
  EXPECT_EQ(send("save_doc", {{"path", "C:\\Designs\\Other.SchDoc"}}),
            (json{{"ok", false}, {"saved", false}, {"error", "document not open: C:\\Designs\\Other.SchDoc"}}));

  EXPECT_EQ(send("close_document", {{"path", sheet}}), (json{{"ok", true}, {"closed", true}, {"path", sheet}}));
  EXPECT_EQ(send("close_document", {{"path", sheet}}), (json{{"ok", false}, {"error", "document not open: " + sheet}}));
  const json after = send("state");
  ASSERT_EQ(after["documents"].size(), 2u) << after;
  EXPECT_EQ(after["documents"][0]["focused"], true);
  stop_live_agent();
}

// The workspace through the template: its file and change flag, the project
// opened joining its projects, the flag cleared; a project's variants as its
// file holds them, and a project that is not open refused.
TEST(AgentCommandTable, TheWorkspaceAndVariantsTheTemplateReadsAreTheInstances) {
  LiveStandin live(machine);
  start_live_agent(live);
  ASSERT_EQ(send("open", {{"path", kProject}})["ok"], true);
  const json info = send("workspace_info");
  EXPECT_TRUE(info["path"].get<std::string>().ends_with("Workspace1.DsnWrk")) << info;
  EXPECT_NE(std::ranges::find(info["projects"], json(kProject)), info["projects"].end()) << info;
  EXPECT_EQ(info["modified"], true) << "the agent's script project joined it";
  EXPECT_EQ(send("workspace_set_unmodified"), (json{{"ok", true}}));
  EXPECT_EQ(send("workspace_info")["modified"], false);

  const json variants = send("project_variants", {{"path", kProject}});
  EXPECT_EQ(variants, (json{{"ok", true},
                            {"path", kProject},
                            {"variants",
                             {{{"name", "NoLed"},
                               {"variations", {{{"designator", "D1"}, {"kind", 1}}, {{"designator", "R3"}, {"kind", 2}}}}},
                              {{"name", "Full"}, {"variations", json::array()}}}}}));
  EXPECT_EQ(send("project_variants", {{"path", "C:\\Designs\\None.PrjPcb"}}),
            (json{{"ok", false}, {"error", "project not open: C:\\Designs\\None.PrjPcb"}}));
  stop_live_agent();
}
