// The documents open in Zeziru as the agent lists them ("docs"), whether one
// of them has unsaved changes, and the document in front.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace project {
namespace {

using nlohmann::json;

// Explains the null version that document_info_of puts into its reply.
constexpr std::string_view kInfoHint =
    "Zeziru keeps no version numbers for local files (version is null); Zeziru 365 items have revisions "
    "(zeziru_a365_*).";

// The last component of a path text; none when it has none.
json file_name_of(std::string_view path) {
  // Either slash ends a folder, so "C:\a\b.SchDoc" gives "b.SchDoc", while a path that ends in a
  // slash gives null.
  const std::size_t cut = path.find_last_of("\\/");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty()) return nullptr;
  return std::string(name);
}

// The error code keeps a malformed or unreachable path from throwing; it then counts as no file.
bool names_existing_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Gives json null rather than an empty string when no project lists the document.
json project_of(std::string_view path) {
  auto found = find_project_for_document(path);
  return found ? json(std::move(*found)) : json();
}

}  // namespace

std::expected<json, json> agent_open_documents() {
  return agent::agent_reply_data(
      agent::call_agent({agent::cmd::docs, {}, std::nullopt, agent::cmd::docs.timeout}));
}

// Sends the same command with the same timeout as the overload above, but over the port the caller
// already holds.
std::expected<json, json> agent_open_documents(zeziru::Port& port) {
  return agent::agent_reply_data(port.call_agent({agent::cmd::docs, {}, std::nullopt, agent::cmd::docs.timeout}));
}

// An edit recorded on this side settles the answer even when the list could not be had. A failed
// or malformed list gives cannot_tell, never not_changed; a document absent from a good list
// counts as not changed.
ChangeState change_state_in(std::string_view path, const std::expected<json, json>& open) {
  if (has_unsaved_edit(path)) return ChangeState::changed;
  if (!open) return ChangeState::cannot_tell;
  const json* documents = support::member(*open, "documents");
  if (documents == nullptr || !documents->is_array()) return ChangeState::cannot_tell;
  const std::string key = normalize_document_path(path);
  for (const json& doc : *documents) {
    // The search goes on past an entry with the same path that is not modified, so if a path is
    // listed twice, one modified entry is enough.
    if (normalize_document_path(support::json_text(support::member_or_null(doc, "file"))) == key &&
        support::true_member(doc, "modified")) {
      return ChangeState::changed;
    }
  }
  return ChangeState::not_changed;
}

// Repeats the first test of change_state_in because the argument of that call would already have
// fetched the list.
ChangeState open_documents(std::string_view path) {
  if (has_unsaved_edit(path)) return ChangeState::changed;  // the agent is not asked
  return change_state_in(path, agent_open_documents());
}

// Works on a list fetched beforehand and sends no agent command itself; a failed list is handed
// back as the reply.
json document_info_of(const std::expected<json, json>& open) {
  if (!open) return open.error();
  const std::string current = support::json_text(support::member_or_null(*open, "current"));
  if (current.empty()) {
    return {{"success", false}, {"errorCode", "no_document"}, {"error", "no document is in front in Zeziru"}};
  }
  const json* documents = support::member(*open, "documents");
  // Points into the caller's list, not at a copy. It stays null when the document in front is not
  // among those listed.
  const json* entry = nullptr;
  json listed = json::array();
  if (documents != nullptr && documents->is_array()) {
    for (const json& doc : *documents) {
      const std::string path = support::json_text(support::member_or_null(doc, "file"));
      // Paths are compared without regard to ASCII case, and the first match is kept.
      if (entry == nullptr && eda_checks::text::iequals_ascii(path, current)) entry = &doc;
      listed.push_back({{"name", file_name_of(path)},
                        {"path", support::member_or_null(doc, "file")},
                        {"kind", document_kind(path)},
                        {"modified", support::true_member(doc, "modified") || has_unsaved_edit(path)},
                        {"zeziruKind", support::member_or_null(doc, "kind")}});
    }
  }
  // Means that a file exists at that path, not that its content is up to date: saved and modified
  // can both be true. Without a file the reply's path is null, though name and kind still come
  // from the current text.
  const bool saved = names_existing_file(current);
  return {{"success", true},
          {"name", file_name_of(current)},
          {"kind", document_kind(current)},
          {"saved", saved},
          {"modified", entry != nullptr && support::true_member(*entry, "modified") ? true : has_unsaved_edit(current)},
          {"path", saved ? json(current) : json()},
          {"version", nullptr},
          {"project", project_of(current)},
          {"openDocuments", std::move(listed)},
          {"_hint", kInfoHint}};
}

// Readiness is checked first so that the caller gets that refusal instead of a failed list
// command.
json document_info() {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  return document_info_of(agent_open_documents());
}

}  // namespace project
