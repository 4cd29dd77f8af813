// The removal of registered libraries: matching by path and by file stem, the
// dry run, the path the agent parameter cannot carry, and the agent's replies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/hier/hier.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;

namespace {

TEST(InstalledLibraries, Matching) {
  struct Case {
    const char* registered;
    std::optional<std::string> path;
    std::optional<std::string> name;
    bool matches;
  };
  const Case cases[] = {
      {"C:\\Libs\\Power.SchLib", std::nullopt, "POWER", true},
      {"c:/libs/power.PcbLib", std::nullopt, "power", true},
      {"C:\\Libs\\Power.SchLib", std::nullopt, "Pow", false},                // only a whole stem
      {"C:\\Libs\\Power.v2.SchLib", std::nullopt, "Power", true},            // up to the first dot
      {"C:\\Libs\\Power.SchLib", "c:/LIBS/power.schlib", std::nullopt, true},  // slashes and case aside
      {"C:\\Libs\\Power.SchLib", "C:\\Libs\\Power", std::nullopt, false},
      {"C:\\Libs\\\u00C9lan.SchLib", std::nullopt, "\u00E9lan", true},          // Unicode lower case
      {"C:\\Libs\\Other.SchLib", "C:\\Libs\\Power.SchLib", "Other", true},     // either test
  };
  for (const auto& c : cases) {
    const std::string registered = c.registered;
    EXPECT_EQ(hier::find_document_by_path(std::span(&registered, 1), c.path, c.name).has_value(), c.matches)
        << c.registered;
  }
}

// The agent's answers in the order of its calls, whatever the command.
struct Agent {
  FakePort port;
  const std::vector<pcb::AgentCommand>& calls = port.sent;
  std::vector<json> answers;
  Agent() {
    for (const char* command : {"list_installed_libraries", "uninstall_library"}) {
      port.answers[command] = [this](const pcb::AgentCommand&) {
        return calls.size() <= answers.size() ? answers[calls.size() - 1] : json{{"success", false}};
      };
    }
  }
  zeziru::Port& ports() { return port; }
};

json listed(json libraries) {
  return {{"success", true}, {"data", {{"ok", true}, {"libraries", std::move(libraries)}}}};
}

TEST(InstalledLibraries, UninstallFlows) {
  const json libs = {"C:\\L\\Power.SchLib", 7, "C:/L/power.PcbLib", "C:\\L\\Other.SchLib"};
  {
    Agent a;  // the stem matches both libraries; both travel joined by ";"
    a.answers = {listed(libs), {{"success", true},
                                {"data", {{"ok", true}, {"removed", {"x", "y"}}, {"remaining", 1}}}}};
    const json r = hier::uninstall_library(a.ports(), {{"libraryName", "POWER"}});
    EXPECT_EQ(r["success"], true) << r;
    EXPECT_EQ(r["removed"], json({"x", "y"}));
    EXPECT_EQ(r["closedDocuments"], nullptr);
    EXPECT_EQ(r["remaining"], 1);
    EXPECT_EQ(r["windowEtiquette"], "background");
    ASSERT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(a.calls[0].command, "list_installed_libraries");
    EXPECT_EQ(a.calls[0].timeout, std::chrono::seconds(30));
    EXPECT_EQ(a.calls[1].command, "uninstall_library");
    EXPECT_EQ(a.calls[1].params,
              (std::vector<std::pair<std::string, std::string>>{{"paths", "C:\\L\\Power.SchLib;C:/L/power.PcbLib"}}));
  }
  {
    Agent a;
    a.answers = {listed(libs), listed(libs)};
    EXPECT_EQ(hier::uninstall_library(a.ports(), {{"libraryName", "Power"}, {"dryRun", true}}),
              json({{"success", true},
                    {"dryRun", true},
                    {"wouldRemove", {"C:\\L\\Power.SchLib", "C:/L/power.PcbLib"}},
                    {"remaining", 3}}));
    const json none = hier::uninstall_library(a.ports(), {{"libraryPath", "C:\\L\\Missing.SchLib"}});
    EXPECT_EQ(none["notInstalled"], true);
    EXPECT_EQ(none["removed"], json::array());
    EXPECT_EQ(none["remaining"], 3);
  }
  {
    Agent a;  // one path with ";" refuses the whole call
    a.answers = {listed({"C:\\L\\A;B\\Power.SchLib", "C:\\L\\Power.PcbLib"})};
    EXPECT_EQ(hier::uninstall_library(a.ports(), {{"libraryName", "Power"}}),
              json({{"success", false},
                    {"errorCode", "unsupported_path"},
                    {"error", "a ';' in C:\\L\\A;B\\Power.SchLib cannot be passed to the agent"}}));
    EXPECT_EQ(a.calls.size(), 1u);
  }
  {
    Agent a;  // an agent that cannot list is answered as it came
    a.answers = {{{"success", false}, {"data", {{"ok", false}, {"error", "no"}}}}};
    EXPECT_EQ(hier::uninstall_library(a.ports(), {{"libraryName", "Power"}}), a.answers[0]);
  }
  Agent a;
  const json required = hier::uninstall_library(a.ports(), {{"libraryPath", ""}});
  EXPECT_EQ(required["errorCode"], "library_required");
  EXPECT_TRUE(a.calls.empty());
}

}  // namespace
