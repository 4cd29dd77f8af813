#include "script_engine.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string_view>
#include <vector>

#include "eda_base/text_ascii.hpp"

extern char** environ;

// Set by the build (cmake/agent_compile.cmake): the compiler, the model unit's
// folder, and the folder the compile outcomes are kept in.
#ifndef ZEZIRU_SCRIPT_FPC
#define ZEZIRU_SCRIPT_FPC "fpc"
#endif
#ifndef ZEZIRU_SCRIPT_MODEL_DIR
#define ZEZIRU_SCRIPT_MODEL_DIR "agent/zeziru-script"
#endif
#ifndef ZEZIRU_SCRIPT_CACHE_DIR
#define ZEZIRU_SCRIPT_CACHE_DIR "played-engine"
#endif

namespace standin::script_engine {

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The text with its constant `name` (a run of quoted pieces and #codes)
// turned into a typed constant of the empty text, which the engine sets when
// it loads the script (the program compiles typed constants writable). The
// rest of the line stays, so line numbers hold.
std::string without_constant(const std::string& text, const std::string& name) {
  const std::regex pattern("\\b" + name + "\\s*=\\s*");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return text;
  const std::size_t start = static_cast<std::size_t>(m.position(0) + m.length(0));
  std::size_t at = start;
  for (;;) {
    if (at < text.size() && text[at] == '\'') {
      ++at;
      while (at < text.size()) {
        if (text[at] == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
          at += 2;
        } else if (text[at] == '\'') {
          ++at;
          break;
        } else {
          ++at;
        }
      }
    } else if (at < text.size() && text[at] == '#') {
      ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    } else {
      break;
    }
  }
  if (at == start) return text;
  return text.substr(0, static_cast<std::size_t>(m.position(0))) + name + " : String = ''" + text.substr(at);
}

// The inbox folder (AgentWorkspace) and the generation (AgentGeneration) a
// filled agent script names are set by the engine when it loads the script,
// so that neither an inbox nor a generation pays a compile of its own.
std::string without_workspace(const std::string& text) {
  return without_constant(without_constant(text, "AgentWorkspace"), "AgentGeneration");
}

const std::string& model_digest() {
  static const std::string digest = [] {
    const fs::path dir(ZEZIRU_SCRIPT_MODEL_DIR);
    return sha256_hex(read_file(dir / "ZeziruScript.pas") + read_file(dir / "ZeziruPlayedGlobals.inc") +
                      read_file(dir / "ZeziruScriptCommon.inc"));
  }();
  return digest;
}

// Runs the compiler in `folder` with its output in out.txt, the model unit
// taken from `model` (its source, or its compiled unit); its exit status, or
// nothing when it could not be started.
std::optional<int> run_compiler(const fs::path& folder, const fs::path& model, const std::string& program) {
  const std::string compiler = ZEZIRU_SCRIPT_FPC;
  const std::string units = "-FU" + folder.string();
  const std::string exe = "-FE" + folder.string();
  const std::string out = (folder / "out.txt").string();
  // -Cg: position-independent, as a library's units must be.
  std::vector<std::string> args = {compiler, "-Mdelphi", "-vewq", "-O1", "-Cg", "-Fu" + model.string(), units, exe,
                                   program};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, compiler.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first error the compiler reports in the script file itself, else its
// first error of any kind.
CompileError first_error(const std::string& output, const std::string& script_name) {
  static const std::regex line_re(R"(^(\S+)\((\d+)(?:,\d+)?\) (?:Error|Fatal): (?:\(\d+\) )?(.*)$)");
  static const std::regex plain_re(R"(^(?:Error|Fatal): (?:\(\d+\) )?(.*)$)");
  std::optional<CompileError> other;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, line_re)) {
      CompileError e{zeziru_message(m[3]), std::stoi(m[2])};
      if (m[1] == script_name) return e;
      if (!other) other = CompileError{e.message, 0};
    } else if (!other && std::regex_match(line, m, plain_re)) {
      other = CompileError{zeziru_message(m[1]), 0};
    }
  }
  return other.value_or(CompileError{"the script could not be compiled", 0});
}

// The model unit compiled once for every script (in the cache, under its
// digest): a script's compile then reads the compiled unit instead of
// compiling the unit again. Nothing when the compiler could not be started.
std::optional<fs::path> compiled_model(const fs::path& cache) {
  const fs::path folder = cache / ("model-" + model_digest().substr(0, 32));
  std::error_code ec;
  if (fs::exists(folder / "ZeziruScript.ppu", ec)) return folder;
  std::random_device random;
  const fs::path work = cache / ("model-work-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  fs::create_directories(work, ec);
  for (const char* file : {"ZeziruScript.pas", "ZeziruPlayedGlobals.inc", "ZeziruScriptCommon.inc"}) {
    fs::copy_file(fs::path(ZEZIRU_SCRIPT_MODEL_DIR) / file, work / file, ec);
  }
  const auto status = run_compiler(work, work, "ZeziruScript.pas");
  if (!status) {
    fs::remove_all(work, ec);
    return std::nullopt;
  }
  if (*status != 0) {
    // The unit itself does not compile: each script's compile then reports
    // it from the unit's source.
    fs::remove_all(work, ec);
    return fs::path(ZEZIRU_SCRIPT_MODEL_DIR);
  }
  // Renamed into place whole; another stand-in may have put it there first.
  fs::rename(work, folder, ec);
  if (ec) fs::remove_all(work, ec);
  return folder;
}

// Compiles once, without any cache, into `library`: nothing inside when the
// script compiles, nothing at all when the compiler could not be started.
std::optional<std::optional<CompileError>> compile_now(const std::string& text, const std::string& program,
                                                       const fs::path& cache, const fs::path& library) {
  std::error_code ec;
  fs::create_directories(cache, ec);
  std::random_device random;
  const fs::path folder = cache / ("work-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  fs::create_directories(folder, ec);
  std::ofstream(folder / "Script.pas", std::ios::binary) << text;
  // The engine gives every script the runtime library and its own interface;
  // the script itself names no unit.
  std::ofstream(folder / "ScriptRun.pas", std::ios::binary) << program;
  const auto model = compiled_model(cache);
  if (!model) {
    fs::remove_all(folder, ec);
    return std::nullopt;
  }
  const auto status = run_compiler(folder, *model, "ScriptRun.pas");
  std::optional<std::optional<CompileError>> outcome;
  if (status) {
    outcome.emplace();
    if (*status != 0) {
      *outcome = first_error(read_file(folder / "out.txt"), "Script.pas");
    } else {
      // Renamed into place, so that a stand-in loading it meanwhile never
      // sees half of it.
      fs::rename(folder / "libScriptRun.so", library, ec);
      if (ec) *outcome = CompileError{"the played scripting engine could not keep the compiled script", 0};
    }
  }
  fs::remove_all(folder, ec);
  return outcome;
}

// The outcome as kept on disk: "ok", or "error", the line and the message.
std::string stored(const std::optional<CompileError>& error) {
  if (!error) return "ok\n";
  return "error\n" + std::to_string(error->line) + "\n" + error->message + "\n";
}

std::optional<std::optional<CompileError>> parse_stored(const std::string& text) {
  if (text == "ok\n") return std::optional<CompileError>();
  if (!text.starts_with("error\n")) return std::nullopt;
  const std::size_t line_end = text.find('\n', 6);
  if (line_end == std::string::npos || !text.ends_with('\n')) return std::nullopt;
  try {
    const int line = std::stoi(text.substr(6, line_end - 6));
    return std::optional<CompileError>(CompileError{text.substr(line_end + 1, text.size() - line_end - 2), line});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::mutex g_mutex;
std::map<std::string, std::optional<CompileError>> g_outcomes;

// The engine gives every script the runtime library and its own interface;
// the script itself names no unit. A script is compiled into a library the
// stand-in loads: it is attached to the played documents (played_attach)
// and then runs what it was asked to. A unit is declarations only; the agent
// script, loaded for one inbox and generation (played_workspace,
// played_generation), runs its StartAgent until it returns (played_start),
// and a command alone can be handed to its Dispatch (played_dispatch, the
// engine's tests). A script text's main block is the body of the procedure
// the engine runs (played_run). A runtime error that escapes answers 1 with
// its message; 2 says that the engine ended the script.
// Real constants are doubles, as the script engine's reals are (Free Pascal
// would otherwise compute C / 10000.0 in single precision).
// What both kinds of script library start with: the engine's settings, and
// the entry that attaches the model to the played documents.
const std::string kAttach = R"(
var
  Answer : String;

function played_attach(Host : Pointer) : Integer; cdecl;
begin
  PlayedAttach(Host);
  Result := 0;
end;

{ What an entry answers when its work raised: the message, and 1. }
function PlayedRaised(E : Exception) : Integer;
begin
  Answer := E.Message;
  Result := 1;
end;

{ The answer an entry hands back to the stand-in. }
procedure PlayedHandAnswer(out Text : PAnsiChar; out Len : Int64);
begin
  Text := PAnsiChar(Answer);
  Len := Length(Answer);
end;

{ An entry that runs a procedure of the script until it returns: 0 when it
  did, 1 with the message of an exception it did not catch, 2 when the
  engine ended it. }
function PlayedRunToEnd(Work : TProcedure; out Text : PAnsiChar; out Len : Int64) : Integer;
begin
  Answer := '';
  try
    Work;
    Result := 0;
  except
    on E : Exception do Result := PlayedRaised(E);
    else Result := 2;
  end;
  PlayedHandAnswer(Text, Len);
end;
)";

const std::string kUnitHead = R"(library ScriptRun;
{$mode delphi}
{$J+}
{$MINFPCONSTPREC 64}
uses cthreads, SysUtils, Classes, Variants, ZeziruScript;
{$I Script.pas}
)" + kAttach;

// A unit without the agent's Dispatch: declarations the engine only checks.
const std::string kUnitProgram = kUnitHead + R"(
exports played_attach;
begin
end.
)";

// The agent script: its inbox folder and its Dispatch as entries.
const std::string kAgentProgram = kUnitHead + R"(
procedure played_workspace(Folder : PAnsiChar); cdecl;
begin
  AgentWorkspace := Folder;
end;

procedure played_generation(Generation : PAnsiChar); cdecl;
begin
  AgentGeneration := Generation;
end;

{ The procedure the engine was asked to run, StartAgent, until it returns. }
function played_start(out Text : PAnsiChar; out Len : Int64) : Integer; cdecl;
begin
  Result := PlayedRunToEnd(StartAgent, Text, Len);
end;

function played_dispatch(Command, Request, Payload : PAnsiChar; HasPayload : Integer; out Text : PAnsiChar;
                         out Len : Int64) : Integer; cdecl;
var
  Lines, PayloadLines : TStringList;
  Data : String;
begin
  Lines := TStringList.Create;
  PayloadLines := TStringList.Create;
  try
    try
      Lines.Text := Request;
      { as the loop reads request.payload: line by line, its Text }
      Data := '';
      if HasPayload <> 0 then
      begin
        PayloadLines.Text := Payload;
        Data := PayloadLines.Text;
      end;
      Answer := Dispatch(Command, Lines, Data);
      Result := 0;
    except
      on E : Exception do Result := PlayedRaised(E);
      else Result := 2;
    end;
  finally
    PayloadLines.Free;
    Lines.Free;
  end;
  PlayedHandAnswer(Text, Len);
end;

exports played_attach, played_workspace, played_generation, played_dispatch, played_start;
begin
end.
)";

const std::string kTextProgram = R"(library ScriptRun;
{$mode delphi}
{$MINFPCONSTPREC 64}
uses cthreads, SysUtils, Classes, Variants, ZeziruScript;

procedure RunScriptText;
{$I Script.pas}
)" + kAttach + R"(
function played_run(out Text : PAnsiChar; out Len : Int64) : Integer; cdecl;
begin
  Result := PlayedRunToEnd(RunScriptText, Text, Len);
end;

exports played_attach, played_run;
begin
end.
)";

std::expected<fs::path, CompileError> compile(const std::string& script, const std::string& program) {
  const std::string text =
      without_workspace(script);
  const std::string key = sha256_hex(model_digest() + "\n" + program + "\n" + text).substr(0, 32);
  const fs::path cache(ZEZIRU_SCRIPT_CACHE_DIR);
  const fs::path file = cache / (key + ".txt");
  const fs::path library = cache / (key + ".so");
  const auto answer = [&](const std::optional<CompileError>& outcome) -> std::expected<fs::path, CompileError> {
    if (outcome) return std::unexpected(*outcome);
    return library;
  };
  {
    std::lock_guard lock(g_mutex);
    if (const auto it = g_outcomes.find(key); it != g_outcomes.end()) return answer(it->second);
  }
  std::optional<CompileError> outcome;
  std::error_code ec;
  if (const auto kept = parse_stored(read_file(file)); kept && (*kept || fs::exists(library, ec))) {
    outcome = *kept;
  } else {
    const auto compiled = compile_now(text, program, cache, library);
    if (!compiled) {
      // Not kept: once the compiler is installed the script compiles.
      return std::unexpected(CompileError{std::string("the played scripting engine could not start its compiler (") +
                                              ZEZIRU_SCRIPT_FPC + "); scripts/setup installs fp-compiler",
                                          0});
    }
    outcome = *compiled;
    // Written beside and renamed, so that a stand-in reading it meanwhile
    // never sees half of it.
    std::random_device random;
    const fs::path part =
        cache / (key + "." + std::to_string(::getpid()) + "-" + std::to_string(random()) + ".part");
    std::ofstream(part, std::ios::binary) << stored(outcome);
    fs::rename(part, file, ec);
    if (ec) fs::remove(part, ec);
  }
  std::lock_guard lock(g_mutex);
  g_outcomes.emplace(key, outcome);
  return answer(outcome);
}

}  // namespace

std::string zeziru_message(const std::string& compiler_message) {
  static const std::regex undeclared(R"re(^Identifier not found "([^"]*)"$)re");
  std::smatch m;
  if (std::regex_match(compiler_message, m, undeclared)) return "Undeclared identifier: " + m[1].str();
  return compiler_message;
}

DialogSpec error_box(const CompileError& error) {
  DialogSpec box;
  box.title = "X2";
  box.body = error.box_text();
  box.buttons = {"OK", "Cancel"};
  return box;
}

// "function", white space, "Dispatch", white space that may be none and "(",
// letter case aside, where "function" starts a word. Read by hand: a regular
// expression over a whole agent script takes most of a second unoptimised.
bool is_agent_script(const std::string& text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  const auto word_at = [&text](std::size_t at, std::string_view lower) {
    return eda_checks::text::iequals_ascii(std::string_view(text).substr(at, lower.size()), lower);
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!word_at(at, "function") || (at > 0 && word(text[at - 1]))) continue;
    std::size_t pos = at + 8;
    const std::size_t spaced = pos;
    while (pos < text.size() && space(text[pos])) ++pos;
    if (pos == spaced || !word_at(pos, "dispatch")) continue;
    pos += 8;
    while (pos < text.size() && space(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '(') return true;
  }
  return false;
}

std::expected<std::filesystem::path, CompileError> unit_library(const std::string& text) {
  // The agent script declares the Dispatch its commands go to; a unit that
  // does not is compiled whole all the same, with no command entry.
  return compile(text, is_agent_script(text) ? kAgentProgram : kUnitProgram);
}

std::expected<std::filesystem::path, CompileError> text_library(const std::string& text) {
  return compile(text, kTextProgram);
}

std::optional<CompileError> compile_unit(const std::string& text) {
  const auto library = unit_library(text);
  if (library) return std::nullopt;
  return library.error();
}

std::optional<CompileError> compile_text(const std::string& text) {
  const auto library = text_library(text);
  if (library) return std::nullopt;
  return library.error();
}

}  // namespace standin::script_engine
