// Every agent command the service sends names its row of the agent command
// table through a handle: no sender spells a command as a text of its own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "support/paths.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path source_root() { return fs::path(FERROLINK_FIXTURES).parent_path().parent_path(); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A text literal where a command is named: the first member of a request
// built in place, the command of an agent read or of the not-running call, or
// the command of the layer stack editor's agent call.
const std::regex& raw_command() {
  static const std::regex pattern(
      R"re((\b(call_agent|AgentRequest|AgentCommand)\s*\(?\s*\{\s*")|(\bagent_round_trip\s*\([^;{]*\{\s*")|)re"
      R"re((\b(agent_not_running_reply|agent_read_op|call)\s*\(\s*"))re");
  return pattern;
}

// The raw commands of a source text, as a regex_iterator over the whole text
// finds them, with their line numbers. Every match begins at one of the
// pattern's first words, each holding "call", "agent_" or "Agent": the pattern
// is tried only where one of those begins (with the character before it seen,
// for its \b), since trying it at each of the source's 3 MB is what took long.
std::vector<std::pair<long, std::string>> raw_commands(const std::string& text) {
  std::vector<std::size_t> starts;
  for (const char* word : {"call", "agent_", "Agent"}) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) starts.push_back(at);
  }
  std::ranges::sort(starts);
  std::vector<std::pair<long, std::string>> found;
  std::size_t free_from = 0;  // matches do not overlap: the next one begins after the last
  for (const std::size_t at : starts) {
    if (at < free_from) continue;
    std::smatch m;
    auto flags = std::regex_constants::match_continuous;
    if (at > 0) flags |= std::regex_constants::match_prev_avail;
    if (!std::regex_search(text.begin() + static_cast<long>(at), text.end(), m, raw_command(), flags)) continue;
    found.emplace_back(1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'), m.str());
    free_from = at + std::max<std::size_t>(m.length(), 1);
  }
  return found;
}

}  // namespace

TEST(AgentCommandSenders, NameEveryCommandThroughTheTable) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(source_root() / "src")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const std::string text = read_text(entry.path());
    for (const auto& [line, match] : raw_commands(text)) {
      found.push_back(fs::relative(entry.path(), source_root()).string() + ":" + std::to_string(line) + ": " + match);
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{}) << "send these through agent::cmd";
}

// The scan itself finds the forms it is there to find.
TEST(AgentCommandSenders, TheScanSeesARawCommand) {
  for (const std::string text :
       {R"(agent::call_agent({"list_nets", {}, std::nullopt, 90s}))", R"(io.call_agent(AgentCommand{"layer_stack", {}}))",
        R"(agent_round_trip(chosen->folder, {"state", {}, std::nullopt, 15s}))", R"(agent_read_op("layers", {}, 90))",
        R"(call("layer_stack_edit", params, timeout))", "ports.call_agent(\n      {\"run_process\", {}})"}) {
    EXPECT_TRUE(std::regex_search(text, raw_command())) << text;
  }
  for (const std::string text : {R"(agent::call_agent({agent::cmd::list_nets, {}, std::nullopt, 90s}))",
                                 R"(call(agent::cmd::layer_stack.name, {}, timeout))"}) {
    EXPECT_FALSE(std::regex_search(text, raw_command())) << text;
  }
  // The scan finds what the pattern run over the whole text finds, on the
  // line it stands on: several forms in one text, a word ending in "call"
  // (recall) or holding "Agent" mid-word, and a form split over lines.
  for (const std::string& text :
       {std::string("recall(\"x\");\nio.call_agent({\"a\"});\nMyAgentRequest{\"b\"};\nagent_read_op(\"c\");"),
        std::string("ports.call_agent(\n  {\"run_process\", {}}); call(\"d\"); agent_round_trip(f, g, {\"e\"})"),
        std::string("call_agent({agent::cmd::x}); AgentCommand{agent::cmd::y}")}) {
    std::vector<std::pair<long, std::string>> whole;
    for (std::sregex_iterator it(text.begin(), text.end(), raw_command()), end; it != end; ++it) {
      whole.emplace_back(1 + std::count(text.begin(), text.begin() + it->position(), '\n'), it->str());
    }
    EXPECT_EQ(raw_commands(text), whole) << text;
  }
}

// A failed agent command answers success false with the agent's error and a
// code; a failure that already names its code or its error keeps them.
TEST(AgentCommandFailure, NamesTheAgentsError) {
  struct Case {
    json reply;
    json want;
  };
  const json failed_data = {{"ok", false}, {"error", "unknown command 'list_nets'"}};
  const std::vector<Case> cases = {
      {{{"success", false}, {"command", "list_nets"}, {"data", failed_data}},
       {{"success", false}, {"command", "list_nets"}, {"data", failed_data},
        {"errorCode", "agent_command_failed"}, {"error", "unknown command 'list_nets'"}}},
      {{{"success", false}, {"command", "layers"}, {"data", {{"ok", false}}}},
       {{"success", false}, {"command", "layers"}, {"data", {{"ok", false}}}, {"errorCode", "agent_command_failed"},
        {"error", "the agent answered that 'layers' failed, without saying why"}}},
      {{{"success", false}, {"errorCode", "no_current_board"}, {"error", "no current PCB board"}, {"data", failed_data}},
       {{"success", false}, {"errorCode", "no_current_board"}, {"error", "no current PCB board"}, {"data", failed_data}}},
      {{{"success", false}, {"error", "file not found: C:\\x.PcbDoc"}, {"data", failed_data}},
       {{"success", false}, {"error", "file not found: C:\\x.PcbDoc"}, {"data", failed_data},
        {"errorCode", "agent_command_failed"}}},
      // Not an agent command's failure: left alone.
      {{{"success", false}, {"error", "designator is required (e.g. U1)"}},
       {{"success", false}, {"error", "designator is required (e.g. U1)"}}},
      {{{"success", true}, {"data", {{"ok", false}}}}, {{"success", true}, {"data", {{"ok", false}}}}},
      {{{"success", false}, {"data", {{"ok", true}}}}, {{"success", false}, {"data", {{"ok", true}}}}},
      {json::array(), json::array()},
  };
  for (const Case& c : cases) {
    json reply = c.reply;
    agent::name_command_failure(reply);
    EXPECT_EQ(reply, c.want) << c.reply;
  }
}
