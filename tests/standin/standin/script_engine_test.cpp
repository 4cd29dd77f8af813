// The played scripting engine compiles a script before it runs it: a script
// that does not compile is refused with the message and line of Zeziru's box,
// and the agent it holds does not start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "script_engine.hpp"
#include "support/live_standin.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A filled agent script of a few lines; `extra` follows its constants (from line 4).
std::string agent_text(const fs::path& inbox, const std::string& extra) {
  return "const\r\n  AgentWorkspace = '" + inbox.string() + "';\r\n  AgentGeneration = 'g7';\r\n" + extra;
}

}  // namespace

TEST(ScriptEngineMessage, SaysWhatZeziruSays) {
  // The compiler's wording is translated for an unknown identifier, and its quotes are dropped;
  // the syntax error in the next check passes through unchanged.
  EXPECT_EQ(standin::script_engine::zeziru_message(R"(Identifier not found "PCBServr")"),
            "Undeclared identifier: PCBServr");
  EXPECT_EQ(standin::script_engine::zeziru_message(R"(Syntax error, "BEGIN" expected but ";" found)"),
            R"(Syntax error, "BEGIN" expected but ";" found)");
}

// The match ignores case, takes any run of white space between the two words and optional white
// space before the bracket. The opening bracket is required, and `function` must start a word:
// "(function" counts, "myfunction" does not. In "function\nfunction Dispatch(" the first
// `function` leads nowhere, and the search must still find the second.
TEST(ScriptEngineAgent, AScriptIsAnAgentWhenItDeclaresDispatch) {
  struct Case {
    const char* text;
    bool agent;
  };
  const Case cases[] = {
      {"function Dispatch(Command : String) : String;", true},
      {"FUNCTION\r\n\tdispatch  (C : String)", true},
      {"begin end;\nfunction Dispatch(", true},
      {"(function Dispatch(", true},
      {"function DispatchAll(C : String)", false},
      {"function Dispatch;", false},
      {"functionDispatch(", false},
      {"myfunction Dispatch(", false},
      {"procedure Dispatch(C : String);", false},
      {"function Dispatch", false},
      {"function Dispatch  ", false},
      {"function\nfunction Dispatch(", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(standin::script_engine::is_agent_script(c.text), c.agent) << c.text;
}

// One script and its expected outcome. `text` is the part after the constants, while `line` counts
// from the top of the whole script; `line` is not looked at when `message` is null.
struct CompileCase {
  const char* name;
  const char* text;
  const char* message;  // nullptr: it compiles
  int line;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of CompileCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const CompileCase& c, std::ostream* os) { *os << c.name; }

class ScriptEngineCompile : public ::testing::TestWithParam<CompileCase> {};

TEST_P(ScriptEngineCompile, RefusesWhatDoesNotCompile) {
  const CompileCase& c = GetParam();
  const auto error = standin::script_engine::compile_unit(agent_text("C:\\Inbox\\", c.text));
  // A script that compiles gives an empty result, so there is no message or line to compare.
  if (c.message == nullptr) {
    EXPECT_FALSE(error) << error->box_text();
    return;
  }
  // An ASSERT, because the checks below read through the result and must not run on an empty one.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, c.message);
  EXPECT_EQ(error->line, c.line);
  // The box joins both parts into one text, for example "Undeclared identifier: PCBServr at
  // Line:7".
  EXPECT_EQ(error->box_text(), std::string(c.message) + " at Line:" + std::to_string(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptEngineCompile,
    ::testing::Values(
        CompileCase{"Compiles", "\r\nfunction Board : IPCB_Board;\r\nbegin\r\n  Result := PCBServer.GetCurrentPCBBoard;\r\nend;\r\n",
                    nullptr, 0},
        CompileCase{"NotPascal", "\r\nthis is not pascal;\r\n", "Syntax error, \"=\" expected but \"is\" found", 5},
        CompileCase{"Undeclared", "\r\nprocedure Go;\r\nbegin\r\n  PCBServr.PreProcess;\r\nend;\r\n",
                    "Undeclared identifier: PCBServr", 7},
        CompileCase{"ArgumentCount", "\r\nprocedure Go;\r\nbegin\r\n  PCBServer.PreProcess(1);\r\nend;\r\n",
                    "Wrong number of parameters specified for call to \"PreProcess\"", 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptEngineCompile, TheInboxFolderDoesNotChangeTheOutcome) {
  // The second inbox finds the first one's outcome; both are refused alike.
  const auto first = standin::script_engine::compile_unit(agent_text("C:\\One\\", "\r\nbad one;\r\n"));
  // The doubled quote and the #252 character code are Pascal spelling inside the quoted constant.
  // The path is longer but adds no line, so the error stays on the same line as in the first
  // script.
  const auto second = standin::script_engine::compile_unit(agent_text("C:\\Two''s\\B'#252'ro\\", "\r\nbad one;\r\n"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->box_text(), second->box_text());
}

TEST(ScriptEngineRun, AnAgentScriptThatDoesNotCompileRaisesTheBoxAndDoesNotStart) {
  LiveStandin live(machine_with({"ADDevelop"}));
  const fs::path inbox = live.dir.path() / "inbox";
  const fs::path script = live.dir.write("agent/OvixAgent.pas", agent_text(inbox, "\r\nthis is not pascal;\r\n"));
  const json run = live.machine().run_agent_script(script);
  EXPECT_EQ(run["ok"], false) << run;
  EXPECT_EQ(run["scriptError"]["line"], 5) << run;
  EXPECT_EQ(live.machine().agent_state()["running"], false);
  EXPECT_FALSE(fs::exists(inbox / "hb.txt"));
  const json windows = live.machine().desktop_windows()["windows"];
  const auto box = std::ranges::find_if(windows, [](const json& w) { return w["title"] == "X2"; });
  // Stops here if no box is open, since the loop below reads through the iterator.
  ASSERT_NE(box, windows.end()) << windows;
  // The children's texts are copied into strings so that message and buttons can be looked up
  // without relying on their order.
  std::vector<std::string> texts;
  for (const json& child : (*box)["children"]) texts.push_back(child["text"]);
  EXPECT_NE(std::ranges::find(texts, "Syntax error, \"=\" expected but \"is\" found at Line:5"),
            texts.end())
      << *box;
  EXPECT_NE(std::ranges::find(texts, "OK"), texts.end()) << *box;
  EXPECT_NE(std::ranges::find(texts, "Cancel"), texts.end()) << *box;
}

TEST(ScriptEngineRun, AScriptTextThatDoesNotCompileRaisesTheBox) {
  LiveStandin live(machine_with({"ADDevelop"}));
  // A script that compiles goes first, to show that the same command route does run a good text.
  const json ran = live.machine().forward("X2.exe", "-RScriptingSystem:RunScriptText(Text=\"Begin ShowMessage('hi'); End;\")");
  EXPECT_EQ(ran["outcome"], "ran") << ran;
  const json refused = live.machine().forward("X2.exe", "-RScriptingSystem:RunScriptText(Text=\"Begin Foo; End;\")");
  EXPECT_EQ(refused["outcome"], "script does not compile") << refused;
  const json windows = live.machine().desktop_windows()["windows"];
  const auto box = std::ranges::find_if(windows, [](const json& w) { return w["title"] == "X2"; });
  ASSERT_NE(box, windows.end()) << windows;
  std::vector<std::string> texts;
  for (const json& child : (*box)["children"]) texts.push_back(child["text"]);
  EXPECT_NE(std::ranges::find(texts, "Undeclared identifier: Foo at Line:1"), texts.end()) << *box;
}
