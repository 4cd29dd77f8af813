// The agent command table and the agent template's dispatch name the same
// commands: a command the service sends that the agent inside Zeziru does not
// know would answer "unknown command" only at run time. Here every row is
// served by the template's own code under the played scripting engine, and
// every row is in one family's list, whose test sends it through the
// compiled template.
// The build checks the template's dispatch against the table
// (cmake/agent_compile_rows.hpp); that check is tested here on texts with
// faults of each kind.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "zeziru/agent/commands.hpp"
#include "agent_compile_rows.hpp"
#include "script_host.hpp"
#include "script_model/model.hpp"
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

std::vector<std::string> missing_from(const std::set<std::string>& from, const std::set<std::string>& in) {
  std::vector<std::string> out;
  for (const std::string& name : from) {
    if (!in.contains(name)) out.push_back(name);
  }
  return out;
}

}  // namespace

TEST(AgentCommandTable, TheTemplateDispatchesEveryRowAndNothingElse) {
  const auto table = table_commands();
  const auto dispatched = template_commands();
  ASSERT_FALSE(dispatched.empty()) << "no Dispatch branch found in agent/OvixAgent.pas.tmpl";
  EXPECT_EQ(missing_from(table, dispatched), std::vector<std::string>{}) << "rows the agent template does not dispatch";
  EXPECT_EQ(missing_from(dispatched, table), std::vector<std::string>{}) << "template branches without a row";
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

// Every row is in exactly one family's list of served rows, and each
// family's template test sends every row of its list through the compiled
// template and checks what the service reads: a row no family lists would go
// unsent.
TEST(AgentCommandTable, EveryRowTheTemplateServesIsInOneFamilysTest) {
  namespace sh = standin::script_host;
  std::map<std::string, int> listed;
  for (const auto family : {sh::board_commands_served, sh::document_commands_served, sh::sheet_commands_served,
                            sh::library_commands_served, sh::process_commands_served, sh::design_commands_served,
                            sh::simulation_commands_served, sh::symbol_library_commands_served}) {
    for (const std::string_view name : family()) ++listed[std::string(name)];
  }
  for (const std::string& name : table_commands()) {
    EXPECT_EQ(listed[name], 1) << name << ": in " << listed[name] << " families' lists of rows the template serves";
  }
  for (const auto& [name, count] : listed) {
    EXPECT_TRUE(table_commands().contains(name)) << name << " is listed as the template's but has no row";
  }
}

// The build's check of the dispatch: the template as it is passes; a text
// with one fault of each kind names it.
TEST(AgentCommandTable, TheBuildsDispatchCheckPassesTheTemplate) {
  const std::string text = read_text(source_root() / "agent/OvixAgent.pas.tmpl");
  EXPECT_EQ(agent_rows::check_dispatch(text, agent::kCommandTable), std::vector<std::string>{});
}

TEST(AgentCommandTable, TheBuildsDispatchCheckNamesEachFault) {
  using enum agent::ParamType;
  static constexpr agent::Command kTable[] = {
      {"ping", {}, {}, {"ok"}},
      {"zoom", {{"l", integer}, {"on", flag}}, {}, {"ok"}},
      {"edit", {{"op", text}}, "lines", {"ok"}},
  };
  // A routine the branch hands the request lines to is read through, under
  // the name it gives them; a comment that names a parameter reads nothing.
  const std::string good = R"(function ParamOf(Lines : TStringList; Name : String) : String;
begin
  Result := Lines.Values[Name];
end;

function OnOf(Req : TStringList) : Boolean;
begin
  Result := ParamOf(Req, 'on') = '1';
end;

function CmdZoom(L : Integer; Lines : TStringList) : String;
begin
  { ParamOf(Lines, 'gone') }
  if OnOf(Lines) then Result := IntToStr(L) else Result := '';
end;

function CmdEdit(Lines : TStringList; Payload : String) : String;
begin
  if Lines.IndexOfName('op') >= 0 then Result := Payload else Result := '';
end;

function Dispatch(Command : String; Lines : TStringList; Payload : String) : String;
begin
  if Command = 'ping' then Result := '{"ok":true}'
  else if Command = 'zoom' then Result := CmdZoom(StrToIntDef(ParamOf(Lines, 'l'), 0), Lines)
  else if Command = 'edit' then Result := CmdEdit(Lines, Payload)
  else Result := '';
end;
)";
  ASSERT_EQ(agent_rows::check_dispatch(good, kTable), std::vector<std::string>{});
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> faults;
  } cases[] = {
      {"a parameter renamed in a routine the branch calls",
       changed("ParamOf(Req, 'on')", "ParamOf(Req, 'On')"),
       {"'zoom' (line 8): reads the parameter 'On', which its row does not send",
        "'zoom': its row sends 'on', which the template never reads"}},
      {"a parameter renamed in the branch",
       changed("ParamOf(Lines, 'l')", "ParamOf(Lines, 'left')"),
       {"'zoom' (line 25): reads the parameter 'left', which its row does not send",
        "'zoom': its row sends 'l', which the template never reads"}},
      {"a row not dispatched",
       changed("  else if Command = 'edit' then Result := CmdEdit(Lines, Payload)\n", ""),
       {"the row 'edit' is not dispatched by the template"}},
      {"a row dispatched twice",
       changed("  else Result", "  else if Command = 'ping' then Result := ''\n  else Result"),
       {"Dispatch serves 'ping' 2 times"}},
      {"a branch without a row",
       changed("  else Result", "  else if Command = 'pong' then Result := ''\n  else Result"),
       {"Dispatch serves 'pong', which no row of the command table names"}},
      {"a name read that the check cannot follow",
       changed("Lines.IndexOfName('op')", "Lines.IndexOfName(Payload)"),
       {"'edit' (line 19): reads the request lines by a computed name",
        "'edit': its row sends 'op', which the template never reads"}},
      {"the request lines read by position",
       changed("Result := Payload else", "Result := Lines[0] else"),
       {"'edit' (line 19): reads the request lines by position"}},
      {"a flag compared with another text",
       changed("ParamOf(Req, 'on') = '1'", "ParamOf(Req, 'on') = 'true'"),
       {"'zoom' (line 8): compares the flag 'on' with something other than '1' or '0'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(agent_rows::check_dispatch(c.text, kTable), c.faults);
  }
}
