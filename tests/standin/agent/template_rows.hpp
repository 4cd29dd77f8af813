// What the tests of the rows the agent script serves share: what a row sends,
// the JSON type of each member the service reads, and the check of the
// template's answers against them. Each family's rows live in the test file
// of that family, sent against a machine that holds what its commands work on.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent.hpp"
#include "agent/commands.hpp"

// What a served row sends, and the JSON type of each member it reads (the
// failure members "error" and "errorCode" come only with ok false).
struct Row {
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> payload;
  std::map<std::string, nlohmann::json::value_t> types;
};

inline bool same_kind(nlohmann::json::value_t want, const nlohmann::json& got) {
  using enum nlohmann::json::value_t;
  if (want == number_float) return got.is_number();
  if (want == number_unsigned || want == number_integer) return got.is_number_integer();
  return got.type() == want;
}

// Sends each of `sends` as the command `name` through the running agent: each
// answer carries ok and the members its row names, of their types, and
// together they name a type for every member the service reads.
inline void expect_template_answers(std::string_view name, const std::vector<const Row*>& sends) {
  SCOPED_TRACE(std::string(name));
  const agent::Command* row = agent::find_command(name);
  ASSERT_NE(row, nullptr) << "a served command without a row";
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
