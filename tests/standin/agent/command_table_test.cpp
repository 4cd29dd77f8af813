// The agent command table, the agent template's dispatch and what the
// stand-in serves name the same commands: a command the service sends that
// the agent inside Zeziru or the stand-in does not know would answer "unknown
// command" only at run time. The stand-in serves a row either through the
// template's own code under its played scripting engine or, for the families
// not moved over yet, with its own answer; never both.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "agent/commands.hpp"
#include "commands/table.hpp"
#include "script_host.hpp"
#include "support/paths.hpp"

namespace fs = std::filesystem;

namespace {

fs::path source_root() { return fs::path(FERROLINK_FIXTURES).parent_path().parent_path(); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The body of the template's Dispatch function.
std::string template_dispatch() {
  const std::string text = read_text(source_root() / "agent/OvixAgent.pas.tmpl");
  const auto start = text.find("function Dispatch(");
  if (start == std::string::npos) return {};
  const auto end = text.find("\nend;", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::set<std::string> template_commands() {
  std::set<std::string> names;
  const std::string body = template_dispatch();
  const std::regex branch(R"(Command\s*=\s*'([A-Za-z0-9_]+)')");
  for (std::sregex_iterator it(body.begin(), body.end(), branch), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

std::set<std::string> table_commands() {
  std::set<std::string> names;
  for (const agent::Command& row : agent::kCommandTable) names.emplace(row.name);
  return names;
}

std::set<std::string> standin_commands() {
  const auto names = standin::commands::commands().names();
  return {names.begin(), names.end()};
}

std::set<std::string> played_commands() {
  const auto names = standin::script_host::PlayedAgent::served();
  return {names.begin(), names.end()};
}

std::vector<std::string> missing_from(const std::set<std::string>& from, const std::set<std::string>& in) {
  std::vector<std::string> out;
  for (const std::string& name : from) {
    if (!in.contains(name)) out.push_back(name);
  }
  return out;
}

}  // namespace

TEST(AgentCommandTable, TheTemplateAndTheStandinServeEveryRowAndNothingElse) {
  const auto table = table_commands();
  const auto dispatched = template_commands();
  const auto own = standin_commands();
  const auto played = played_commands();
  std::set<std::string> served = own;
  served.insert(played.begin(), played.end());
  ASSERT_FALSE(dispatched.empty()) << "no Dispatch branch found in agent/OvixAgent.pas.tmpl";
  EXPECT_EQ(missing_from(table, dispatched), std::vector<std::string>{}) << "rows the agent template does not dispatch";
  EXPECT_EQ(missing_from(table, served), std::vector<std::string>{}) << "rows the stand-in's agent does not serve";
  EXPECT_EQ(missing_from(dispatched, table), std::vector<std::string>{}) << "template branches without a row";
  EXPECT_EQ(missing_from(served, table), std::vector<std::string>{}) << "stand-in commands without a row";
  for (const std::string& name : played) EXPECT_FALSE(own.contains(name)) << name << " is served twice";
}

TEST(AgentCommandTable, RowsAreWhole) {
  std::set<std::string_view> names;
  for (const agent::Command& row : agent::kCommandTable) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(names.insert(row.name).second) << "two rows";
    EXPECT_GT(row.timeout.count(), 0);
    EXPECT_FALSE(row.reads().empty());
    EXPECT_EQ(row.reads().front(), "ok") << "every answer carries ok";
    std::set<std::string_view> params;
    for (const agent::CommandParam& param : row.params()) EXPECT_TRUE(params.insert(param.name).second) << param.name;
    EXPECT_EQ(agent::find_command(row.name), &row);
  }
  EXPECT_EQ(agent::find_command("no_such_command"), nullptr);
}

// The template reads every parameter a row sends by its name.
TEST(AgentCommandTable, TheTemplateReadsEveryParameter) {
  const std::string text = read_text(source_root() / "agent/OvixAgent.pas.tmpl");
  for (const agent::Command& row : agent::kCommandTable) {
    for (const agent::CommandParam& param : row.params()) {
      const std::string read = "ParamOf(Lines, '" + std::string(param.name) + "')";
      EXPECT_NE(text.find(read), std::string::npos) << row.name << " sends " << param.name << ", never read";
    }
  }
}
