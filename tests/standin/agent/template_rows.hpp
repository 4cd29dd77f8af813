// What the template row tests share: a row's send and the types of the
// members it reads, the rows each family's test file adds to the table test,
// the demo board machine, and one agent call.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent.hpp"
#include "agent/commands.hpp"
#include "support/paths.hpp"

// What a served row sends, and the JSON type of each member it reads (the
// failure members "error" and "errorCode" come only with ok false).
struct TemplateRow {
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> payload;
  std::map<std::string, nlohmann::json::value_t> types;
};

// The rows of a family's commands, first sends and further ones (sent after
// the first, in order), added by a static FamilyRows in the family's test file.
inline std::map<std::string, TemplateRow>& family_rows() {
  static std::map<std::string, TemplateRow> rows;
  return rows;
}
inline std::multimap<std::string, TemplateRow>& family_other_sends() {
  static std::multimap<std::string, TemplateRow> sends;
  return sends;
}
struct FamilyRows {
  FamilyRows(std::map<std::string, TemplateRow> rows, std::multimap<std::string, TemplateRow> others = {}) {
    family_rows().merge(rows);
    family_other_sends().merge(others);
  }
};

// A STEP solid of 10 x 20 x 3 mm on the played disk of the demo machine.
inline constexpr const char* kDemoStep = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Box.step";

inline nlohmann::json demo_machine() {
  const std::string board = std::string(FERROLINK_FIXTURES) + "/boards/demo-routing-state.json";
  const nlohmann::json step = {{"path", "Box.step"},
                                {"content", std::string(FERROLINK_FIXTURES) + "/boards/box-10x20x3.step"}};
  return {{"installs", {{{"key", "ADDevelop"}, {"files", {step}}}}},
          {"instances", {{{"install", "ADDevelop"}, {"documents", {{{"name", "Board.PcbDoc"}, {"board", board}}}}}}}};
}

// The agent's data for one command with its parameters and payload.
inline nlohmann::json agent_send(const std::string& command, std::vector<std::pair<std::string, std::string>> params,
                                 const std::optional<std::string>& payload = std::nullopt) {
  const agent::Command* row = agent::find_command(command);
  agent::AgentRequest request{command, std::move(params), payload, row->timeout, {}};
  return agent::call_agent(request).value("data", nlohmann::json());
}
