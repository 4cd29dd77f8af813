// The played scripting engine's compiler: what Zeziru does with a script
// before it runs any of it. The script is compiled with Free Pascal in Delphi
// mode against our model of Zeziru's scripting interface
// (agent/zeziru-script/); a script that does not compile is refused with the
// message and line Zeziru's error box shows.
//
// A script compiles into a shared library that the played engine loads and
// runs (script_host.hpp). A compile is paid once per script text: its
// outcome and its library are kept, in this process and on disk for later
// stand-ins, under the digest of the text and of the model. The inbox folder
// a filled agent script names (its AgentWorkspace string) is left out of that
// digest: the engine compiles it as a constant it sets when it loads the
// script for one inbox, since each played inbox would otherwise pay the
// compile again.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "state.hpp"

namespace standin::script_engine {

// Why a script did not compile, in Zeziru's words.
struct CompileError {
  std::string message;  // for example "Undeclared identifier: Foo"
  int line = 0;         // line of the script text, from 1; 0 when none is known

  // The text of Zeziru's box: "<message> at Line:<n>".
  std::string box_text() const { return message + " at Line:" + std::to_string(line); }
};

// Zeziru's script-error box for it: titled "X2", the box text, OK and Cancel.
DialogSpec error_box(const CompileError& error);

// Whether a script unit is an agent script: it declares the Dispatch its
// commands go to, and with it the StartAgent the engine runs.
bool is_agent_script(const std::string& text);

// Compiles a script unit: declarations only, run by naming one of its
// procedures (the agent script's StartAgent). Nothing when it compiles.
std::optional<CompileError> compile_unit(const std::string& text);
// The same, with the library it compiles to (kept under the digest; see
// script_host.hpp for running it).
std::expected<std::filesystem::path, CompileError> unit_library(const std::string& text);

// Compiles a caller's script text (ScriptingSystem:RunScriptText, the
// agent's eval): declarations, then the main block it runs, "Begin ... End;".
std::optional<CompileError> compile_text(const std::string& text);
std::expected<std::filesystem::path, CompileError> text_library(const std::string& text);

// The message of Zeziru's box for one line of the compiler's output (the
// part after "Error: "), for example "Undeclared identifier: Foo" for
// Identifier not found "Foo".
std::string zeziru_message(const std::string& compiler_message);

}  // namespace standin::script_engine
