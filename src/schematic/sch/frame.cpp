// The schematic verb frame's text helpers and the agent reply reader.
#include <nlohmann/json.hpp>

#include <atomic>

#include "zeziru/agent/agent.hpp"
#include "projects/project/project.hpp"
#include "schematic/sch/sch.hpp"
#include "base/support/support.hpp"

namespace sch {

using nlohmann::json;

std::string json_text(const json& value) { return support::json_text(value); }

// Each '|', CR and LF turns into one space and nothing is dropped, so the length stays the same:
// "a|b\r\n" becomes "a b" followed by two spaces.
std::string flatten_field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '|' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::expected<json, json> agent_reply_data(const json& agent_reply) { return agent::agent_reply_data(agent_reply); }

namespace {
// Null until set_saver runs; save_document and save_if_asked then answer with a plain
// success:false reply instead of calling through it.
std::atomic<Saver> g_saver{nullptr};
}  // namespace

// "sheet" wins over "filePath". The extension is tested on a lowercased copy, so "Main.SCHDOC"
// passes and comes back in the caller's own spelling.
std::expected<std::string, json> sheet_arg(const json& args) {
  auto path = support::arg_text(args, "sheet");
  if (!path) path = support::arg_text(args, "filePath");
  if (!path) {
    return std::unexpected(json{{"success", false}, {"errorCode", "bad_args"}, {"error", "sheet (.SchDoc path) is required"}});
  }
  std::string lower = *path;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!lower.ends_with(".schdoc")) {
    return std::unexpected(json{{"success", false}, {"errorCode", "not_a_sheet"}, {"error", *path + " is not a .SchDoc"}});
  }
  return *path;
}

void set_saver(Saver saver) { g_saver.store(saver); }

json save_document(const json& args) {
  // Loaded once into a local, so the null test and the call see the same pointer even if set_saver
  // runs in between.
  const Saver saver = g_saver.load();
  return saver != nullptr ? saver(args) : json{{"success", false}};
}

// Returns true only after a save was tried and its reply did not report failure; both other ways
// out mark the path as holding an unsaved edit.
bool save_if_asked(const json& args, std::string_view path) {
  if (support::false_member(args, "save")) {
    project::mark_unsaved_edit(path);
    return false;
  }
  const Saver saver = g_saver.load();
  const json reply = saver != nullptr ? saver(json{{"filePath", path}}) : json{{"success", false}};
  if (support::false_member(reply, "success")) {
    project::mark_unsaved_edit(path);
    return false;
  }
  project::clear_unsaved_edit(path);
  return true;
}

}  // namespace sch
