// What the tests of the rows the agent script's own code serves share: the
// demo machine they start the agent on, the table of what each row sends and
// the JSON types of what the service reads of its answer (with the rows a
// family's test file adds to the board table), the check of a family's served
// rows against a table, and one-line sends.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "script_model/model.hpp"
#include "support/live_agent.hpp"
#include "support/paths.hpp"

// What each served row sends, and the JSON type of each member it reads (the
// failure members "error" and "errorCode" come only with ok false).
struct Row {
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> payload;
  std::map<std::string, nlohmann::json::value_t> types;
};

// The rows of board commands that a family's test file sends, first sends and
// further ones (sent after the first, in order), added by a static FamilyRows
// there; the board table test sends them with its own.
inline std::map<std::string, Row>& family_rows() {
  static std::map<std::string, Row> rows;
  return rows;
}
inline std::multimap<std::string, Row>& family_other_sends() {
  static std::multimap<std::string, Row> sends;
  return sends;
}
struct FamilyRows {
  FamilyRows(std::map<std::string, Row> rows, std::multimap<std::string, Row> others = {}) {
    family_rows().merge(rows);
    family_other_sends().merge(others);
  }
};

inline bool same_kind(nlohmann::json::value_t want, const nlohmann::json& got) {
  using enum nlohmann::json::value_t;
  if (want == number_float) return got.is_number();
  if (want == number_unsigned || want == number_integer) return got.is_number_integer();
  return got.type() == want;
}

// A STEP solid of 10 x 20 x 3 mm on the played disk of the demo machine.
inline constexpr const char* kDemoStep = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Box.step";

inline nlohmann::json demo_machine() {
  const std::string board = std::string(FERROLINK_FIXTURES) + "/boards/demo-routing-state.json";
  const nlohmann::json step = {{"path", "Box.step"},
                               {"content", std::string(FERROLINK_FIXTURES) + "/boards/box-10x20x3.step"}};
  return {{"installs", {{{"key", "ADDevelop"}, {"files", {step}}}}},
          {"instances", {{{"install", "ADDevelop"}, {"documents", {{{"name", "Board.PcbDoc"}, {"board", board}}}}}}}};
}

// Sends every served row of a family (and the further sends of a row whose
// ops answer different members, in order) through the running agent: each
// answer carries ok true and the members the row names, of their types, and
// the row names a type for every member the service reads.
inline void expect_rows_answer(std::span<const std::string_view> served, const std::map<std::string, Row>& rows,
                               const std::multimap<std::string, Row>& other_ops) {
  for (const std::string_view name : served) {
    SCOPED_TRACE(std::string(name));
    const agent::Command* row = agent::find_command(name);
    ASSERT_NE(row, nullptr) << "a served command without a row";
    const auto first = rows.find(std::string(name));
    ASSERT_NE(first, rows.end()) << "a served command this test does not send";
    std::vector<const Row*> sends{&first->second};
    for (auto [at, end] = other_ops.equal_range(std::string(name)); at != end; ++at) sends.push_back(&at->second);
    std::set<std::string> checked;
    for (const Row* sent : sends) {
      agent::AgentRequest request{std::string(name), sent->params, sent->payload, row->timeout, {}};
      const nlohmann::json reply = agent::call_agent(request);
      ASSERT_TRUE(reply.contains("data")) << reply;
      const nlohmann::json& data = reply["data"];
      EXPECT_EQ(data.value("ok", nlohmann::json()), true) << data.dump().substr(0, 400);
      for (const auto& [member, type] : sent->types) {
        ASSERT_TRUE(data.contains(member)) << "no " << member << " in " << data.dump().substr(0, 400);
        EXPECT_TRUE(same_kind(type, data[member])) << member << " is " << data[member].type_name();
        checked.insert(member);
      }
    }
    for (const std::string_view read : row->reads()) {
      const std::string member(read);
      if (member == "ok" || member == "error" || member == "errorCode") continue;
      EXPECT_TRUE(checked.contains(member)) << "the test names no type for " << member;
    }
  }
}

// The agent's data for one command with its parameters and payload.
inline nlohmann::json agent_send(const std::string& command, std::vector<std::pair<std::string, std::string>> params,
                                 const std::optional<std::string>& payload = std::nullopt) {
  return send_to_agent(command, std::move(params), payload);
}

inline nlohmann::json agent_data(const std::string& command, const std::optional<std::string>& payload = std::nullopt) {
  return agent_send(command, {}, payload);
}

inline nlohmann::json agent_with(const std::string& command,
                                 std::vector<std::pair<std::string, std::string>> params = {}) {
  return agent_send(command, std::move(params));
}

inline std::size_t count_of(const nlohmann::json& state, const char* key, const std::function<bool(const nlohmann::json&)>& pick) {
  std::size_t n = 0;
  for (const nlohmann::json& item : state[key]) n += pick(item) ? 1 : 0;
  return n;
}
