// Closing every document open in Zeziru (or those under one folder) without
// losing work: changed documents are saved first, kept open, or closed with
// their changes dropped only when the caller says so; documents without a file
// are kept unless asked for; the agent's own scripts are never touched, and
// projects close after everything else.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {
namespace {

using nlohmann::json;

// Goes with the reply of each completed run, whichever documents were closed or kept.
constexpr std::string_view kCloseHint =
    "Zeziru closes a document without asking: a changed document stays open unless save:true (saved first) or "
    "discardUnsaved:true (its changes are lost: ask the person first). Changed means changed by this bridge and not "
    "saved since, or flagged by Zeziru: Zeziru's API does not always report edits made by hand, so ask the person "
    "before closing their work.";

// The form in which paths are compared: "C:/Work/A" becomes "c:\work\a". It is not meant for paths
// handed on to the agent.
std::string slashed_lower(std::string_view path) {
  std::string text(path);
  std::ranges::replace(text, '/', '\\');
  return eda_checks::text::to_lower(text);
}

// An error while looking counts as no file, so such a document is handled as scratch and stays
// open unless includeScratch is set.
bool names_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(support::local_path(path), ec);
}

// Only the separators are changed. The letter case is kept, unlike in slashed_lower, because this
// path goes to the agent and is not compared.
agent::AgentRequest close_request(std::string_view path) {
  std::string slashed(path);
  std::ranges::replace(slashed, '/', '\\');
  return {agent::cmd::close_document, {{"path", slashed}}, std::nullopt, agent::cmd::close_document.timeout};
}

}  // namespace

// Trailing separators are cut and exactly one is put back, so "C:/Work" and "C:/Work/" both give
// "c:\work\". That last separator keeps C:\Work2\a from counting as inside C:\Work.
std::string folder_prefix(std::string_view under) {
  std::string prefix(under);
  std::ranges::replace(prefix, '/', '\\');
  while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
  return eda_checks::text::to_lower(prefix) + "\\";
}

// Only `path` is normalised here; `prefix` must already come from folder_prefix or the comparison
// fails on case or slashes.
bool lies_under(std::string_view path, std::string_view prefix) { return slashed_lower(path).starts_with(prefix); }

json close_agent_document(std::string_view path) { return agent::call_agent(close_request(path)); }
json close_agent_document(zeziru::Port& port, std::string_view path) { return port.call_agent(close_request(path)); }

json close_all_documents_in(const json& args, const json& open, zeziru::Port& port) {
  const bool save = support::flag_on(args, "save");
  const bool discard = support::flag_on(args, "discardUnsaved");
  const bool scratch = support::flag_on(args, "includeScratch");
  const auto under = support::arg_text(args, "under");
  const std::string prefix = under ? folder_prefix(*under) : std::string();

  std::vector<json> documents;
  if (const json* listed = support::member(open, "documents"); listed != nullptr && listed->is_array()) {
    documents.assign(listed->begin(), listed->end());
  }
  // Documents that are not projects move to the front, and the stable form keeps the listed order
  // within both groups.
  std::ranges::stable_partition(documents, [](const json& doc) {
    return document_kind(support::json_text(support::member_or_null(doc, "file"))) != "project";
  });

  json closed = json::array(), saved = json::array(), kept = json::array();
  for (const json& doc : documents) {
    const std::string path = support::json_text(support::member_or_null(doc, "file"));
    // Documents without a path or outside the folder are passed over silently; they do not appear
    // in keptOpen.
    if (path.empty() || (under && !lies_under(path, prefix))) continue;
    std::string name(support::path_file_name(path));
    if (name.starts_with("OvixAgent_")) continue;
    if (name.empty()) name = path;
    // Either sign is enough: Zeziru's own flag, or an edit recorded by this bridge that the flag
    // may not show.
    const bool changed = support::true_member(doc, "modified") || has_unsaved_edit(path);
    const auto keep = [&](std::string_view why) { kept.push_back({{"name", name}, {"why", why}}); };
    bool close = false;
    if (names_file(path)) {
      // `save` is tested before `discard`, so with both set a changed file is saved. If that save
      // fails the document stays open, and discardUnsaved does not override it.
      if (changed && save) {
        const json reply = port.save(json{{"filePath", path}});
        if (support::true_member(reply, "success")) {
          saved.push_back(name);
          close = true;
        } else {
          kept.push_back({{"name", name}, {"why", "save failed"}, {"detail", support::member_or_null(reply, "error")}});
        }
      } else if (changed && !discard) {
        keep("unsaved changes");
      } else {
        close = true;
      }
    } else if (!scratch) {
      keep("scratch");
    } else if (!changed || discard) {
      close = true;
    } else {
      keep("unsaved changes");
    }
    if (!close) continue;
    const json reply = close_agent_document(port, path);
    const json* data = support::member(reply, "data");
    // Only the agent's own "closed" counts. The record of unsaved edits is cleared after that and
    // not before, so a document that did not close is still known as changed on the next call.
    if (data != nullptr && support::true_member(*data, "closed")) {
      clear_unsaved_edit(path);
      closed.push_back(name);
    }
  }
  return {{"success", true}, {"closed", std::move(closed)}, {"saved", std::move(saved)}, {"keptOpen", std::move(kept)},
          {"_hint", kCloseHint}};
}

json close_all_documents(const json& args, zeziru::Port& port) {
  // Readiness is checked before the document list is asked for, and a refusal or a failed listing
  // is returned as the reply with nothing closed.
  if (auto refused = port.require_ready()) return std::move(*refused);
  const auto open = agent_open_documents(port);
  if (!open) return open.error();
  return close_all_documents_in(args, *open, port);
}

}  // namespace project
