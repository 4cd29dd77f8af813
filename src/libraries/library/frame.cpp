// The frame the library verbs share: the readiness guard, the library made
// current, one agent command; the reply finishers; and the small text and
// path helpers that build the agents' single-line parameter values.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "zeziru/agent/agent.hpp"
#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace library {

using nlohmann::json;

namespace {

// Trimmed of blanks, tabs and line ends at both ends.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text made of blanks alone has to leave here: substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The prefix must already be lower case, as with kKey below; folding the text side lets
// "DocumentPath=" match it.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (a != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers. The overloads that take arguments alone run on these ports.
const Ports& live_ports() {
  // The initialisers are positional and must follow the member order of Ports: the readiness
  // check, the open that yields just a failure, the open that yields its whole reply, the agent
  // call and the screenshot.
  static const Ports ports{
      zeziru::require_zeziru_ready,
      [](std::string_view path, std::uint64_t secs) { return zeziru::open_or_error_reply(path, secs); },
      [](std::string_view path, std::uint64_t secs) { return zeziru::open_in_zeziru(path, secs); },
      [](const agent::AgentRequest& request) { return agent::call_agent(request); },
      shot::capture_zeziru_background};
  return ports;
}

// Each step can end the verb with its own reply, so the command is not sent when Zeziru is not
// ready or the library fails to open. Without libraryPath nothing is opened and the command goes
// out directly.
json library_agent_op(const Ports& ports, const json& args, const agent::Command& command, Params params,
                      std::uint64_t default_secs) {
  if (auto refused = ports.ready()) return *refused;
  if (const auto path = support::arg_text(args, "libraryPath")) {
    if (auto failed = ports.open_or_error(*path, 60)) return *failed;
  }
  return ports.call_agent({command, std::move(params), std::nullopt, support::timeout_duration(args, default_secs)});
}

// Differs from library_agent_op in that the caller picks the document instead of it being read
// from libraryPath, and a failed open comes back as the full reply of that open. With nullopt, as
// compile_intlib passes, the open is skipped.
json agent_op_on_document(const Ports& ports, const json& args, const agent::Command& command, Params params,
                          const std::optional<std::string>& document, std::uint64_t default_secs) {
  if (auto refused = ports.ready()) return *refused;
  if (document) {
    json opened = ports.open(*document, 60);
    if (!support::true_member(opened, "success")) return opened;
  }
  return ports.call_agent({command, std::move(params), std::nullopt, support::timeout_duration(args, default_secs)});
}

json attach_background_shot(const Ports& ports, json reply) {
  if (!reply.is_object()) return reply;
  // The key is present on failures too, as null; the capture is taken just for a success.
  reply["shot"] = support::true_member(reply, "success") ? ports.shot() : json(nullptr);
  reply["windowEtiquette"] = "background";
  return reply;
}

void confirm_saved_file(json& reply, std::string_view path) {
  if (path.empty() || !reply.is_object()) return;
  std::error_code ec;
  const bool exists = std::filesystem::exists(std::filesystem::path(std::string(path)), ec);
  reply["saved"] = exists;
  // A reply that had already failed keeps its own error code and gains nothing but "saved": false.
  if (exists || !support::true_member(reply, "success")) return;
  reply["success"] = false;
  reply["errorCode"] = "not_saved";
  reply["error"] = "the document was built but " + std::string(path) +
                   " was not written; check the folder is writable and the name is a valid file name";
}

// ";" separates entries and "|" separates fields in the agents' texts, so either one inside a
// value would split it. "10k; 1|4W" becomes "10k, 1/4W".
std::string sanitize_agent_value(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ';') c = ',';
  }
  for (char& c : out) {
    if (c == '|') c = '/';
  }
  return out;
}

// The value alone is cleaned; the key goes in as given and "|" is left in place. Key "Value" with
// "a;b" gives "Value=a,b".
std::string param_pair_text(std::string_view key, const json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : support::json_text(value);
  for (char& c : text) {
    if (c == ';') c = ',';
  }
  return std::string(key) + "=" + text;
}

// {"B": "x;y", "A": 1} gives "A=1;B=x,y": the ";" inside the value is replaced first, so the ones
// left are separators.
std::string params_to_agent_text(const json& value) {
  if (!value.is_object()) return {};
  std::string out;
  for (const auto& [key, member] : value.items()) {
    if (!out.empty()) out += ';';
    out += param_pair_text(key, member);
  }
  return out;
}

// An absent field looks the same as an empty text to the caller. A field that is there but holds
// no text comes back as its JSON text, so the number 5 gives "5".
std::string field_text_or_empty(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end()) return {};
  return it->is_string() ? it->get<std::string>() : support::json_text(*it);
}

// Zero stands for a missing field as well as a stored 0. Fractions, booleans and digits held as
// text also give 0, since they are not converted.
std::int64_t int_field_or_zero(const json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (!it->is_number_integer() && !it->is_number_unsigned()) return 0;
  return support::int_value(*it).value_or(0);
}

void ensure_parent_dir(std::string_view path) {
  const std::filesystem::path parent = support::local_path(path).parent_path();
  // A bare file name such as "a.PcbLib" has no parent, so there is no folder to create.
  if (parent.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
}

std::vector<std::string> next_project_document(std::string_view project_folder, std::string_view lines) {
  std::vector<std::string> out;
  constexpr std::string_view kKey = "documentpath=";
  // A package on this machine's own POSIX disk keeps its "/" separators.
  const bool posix = project_folder.starts_with('/') && project_folder.find('\\') == std::string_view::npos;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view line = trimmed(lines.substr(0, end));
    // A last line without a line end leaves an empty view here, which ends the loop after that
    // line is handled.
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    if (!iequals_prefix(line, kKey)) continue;
    std::string value(trimmed(line.substr(kKey.size())));
    // An entry without a path would otherwise be joined to the folder and name the folder itself
    // as a document.
    if (value.empty()) continue;
    if (posix) {
      out.push_back(value.starts_with('/') ? value : std::string(project_folder) + "/" + value);
      continue;
    }
    for (char& c : value) {
      if (c == '/') c = '\\';
    }
    // A drive letter or a leading "\\" marks a full path, kept as it is. Under "C:\pkg" the entry
    // "Libs/a.SchLib" becomes "C:\pkg\Libs\a.SchLib". An entry listed twice is returned twice.
    if ((value.size() > 1 && value[1] == ':') || value.starts_with("\\\\")) {
      out.push_back(std::move(value));
    } else {
      out.push_back(std::string(project_folder) + "\\" + value);
    }
  }
  return out;
}

// The library to read comes from libraryPath inside library_agent_op; a missing symbolName is sent
// as an empty name.
json read_symbol(const Ports& ports, const json& args) {
  return library_agent_op(ports, args, agent::cmd::read_symbol, {{"name", support::arg_text_or(args, "symbolName", "")}},
                          90);
}

json read_symbol(const json& args) { return read_symbol(live_ports(), args); }

json list_installed_libraries(const json& args) { return list_installed_libraries(live_ports(), args); }

}  // namespace library
