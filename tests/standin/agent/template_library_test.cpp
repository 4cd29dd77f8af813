// The library commands the agent script serves under the played scripting
// engine: each row sent through the compiled template against a machine with
// installed libraries and library files on its played disk answers what the
// service reads; the installed libraries the template changes are the
// instance's.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "agent/agent.hpp"
#include "agent/commands.hpp"
#include "script_model/model.hpp"
#include "support/live_agent.hpp"
#include "template_rows.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The sends of each served library row, in order.
const std::multimap<std::string, Row>& library_rows() {
  using enum json::value_t;
  static const std::multimap<std::string, Row> table = {
      {"list_installed_libraries", {{}, std::nullopt, {{"count", number_unsigned}, {"libraries", array}}}},
      {"install_library", {{{"path", "C:\\Libs\\New.PcbLib"}}, std::nullopt, {{"installed", string}}}},
      {"cleanup_libs", {{}, std::nullopt, {{"removed", number_unsigned}}}},
      {"uninstall_library",
       {{{"paths", "C:\\Libs\\Old.PcbLib"}},
        std::nullopt,
        {{"removed", array}, {"closedDocuments", array}, {"remaining", number_unsigned}}}},
  };
  return table;
}

// One instance with two installed libraries; the played disk holds New.PcbLib.
json library_machine(const fs::path& folder) {
  fs::create_directories(folder / "drive_c" / "Libs");
  std::ofstream(folder / "drive_c" / "Libs" / "New.PcbLib") << "{\"items\": []}";
  return {{"installs", {{{"key", "ADDevelop"}}}},
          {"instances",
           {{{"install", "ADDevelop"}, {"libraries", {"C:\\Libs\\Parts.IntLib", "C:\\Libs\\Old.PcbLib"}}}}}};
}

json agent_with(const std::string& command, std::vector<std::pair<std::string, std::string>> params = {}) {
  const agent::Command* row = agent::find_command(command);
  agent::AgentRequest request{command, std::move(params), std::nullopt, row->timeout, {}};
  return agent::call_agent(request).value("data", json());
}

}  // namespace

TEST(AgentLibraryCommands, TheTemplateAnswersWhatTheServiceReads) {
  LiveStandin live{library_machine};
  start_live_agent(live);
  for (const std::string_view name : standin::script_host::library_commands_served()) {
    std::vector<const Row*> sends;
    for (auto [at, end] = library_rows().equal_range(std::string(name)); at != end; ++at) sends.push_back(&at->second);
    ASSERT_FALSE(sends.empty()) << "a served library command this test does not send: " << name;
    expect_template_answers(name, sends);
  }
  stop_live_agent();
}

// The template installs a library file of the played disk once, whatever
// separators its path is spelt with, refuses a path with no file, and
// uninstalls only the paths the instance holds.
TEST(AgentLibraryCommands, TheInstalledLibrariesAreTheInstances) {
  LiveStandin live{library_machine};
  start_live_agent(live);
  EXPECT_EQ(agent_with("install_library", {{"path", "C:\\Libs\\New.PcbLib"}})["installed"], "C:\\Libs\\New.PcbLib");
  EXPECT_EQ(agent_with("install_library", {{"path", "C:/Libs/New.PcbLib"}})["ok"], true);
  const json missing = agent_with("install_library", {{"path", "C:\\Libs\\Gone.PcbLib"}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "file not found: C:\\Libs\\Gone.PcbLib");
  const json listed = agent_with("list_installed_libraries");
  EXPECT_EQ(listed["libraries"], json({"C:\\Libs\\Parts.IntLib", "C:\\Libs\\Old.PcbLib", "C:\\Libs\\New.PcbLib"}))
      << listed;
  EXPECT_EQ(listed["count"], 3);

  const json removed = agent_with("uninstall_library", {{"paths", "c:\\libs\\old.pcblib;C:\\Libs\\Never.PcbLib"}});
  EXPECT_EQ(removed["removed"], json({"c:\\libs\\old.pcblib"})) << removed;
  EXPECT_EQ(removed["remaining"], 2);
  EXPECT_EQ(agent_with("list_installed_libraries")["libraries"],
            json({"C:\\Libs\\Parts.IntLib", "C:\\Libs\\New.PcbLib"}));
  EXPECT_EQ(live.machine().store().with([](standin::State& s) { return s.instances.at(0).libraries.size(); }), 2u);

  // Parts.IntLib has no file on the played disk; New.PcbLib has one.
  EXPECT_EQ(agent_with("cleanup_libs")["removed"], 1);
  EXPECT_EQ(agent_with("list_installed_libraries")["libraries"], json({"C:\\Libs\\New.PcbLib"}));
  stop_live_agent();
}
