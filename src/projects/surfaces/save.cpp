// The save verb: Zeziru saves, through the resident agent, either one named
// document (with proof from the file's modification time) or the focused one.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "zeziru/agent/agent.hpp"
#include "projects/project/project.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace surfaces {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The error_code overload reports a missing or unreadable file without throwing; the empty result
// then means that no time is known.
std::optional<std::filesystem::file_time_type> modified_time(std::string_view path) {
  std::error_code ec;
  const auto when = std::filesystem::last_write_time(support::local_path(path), ec);
  if (ec) return std::nullopt;
  return when;
}

// Looks at data.ok, not the top-level success, and accepts a boolean true alone: {"data": {"ok":
// 1}} gives false.
bool data_ok(const json& reply) {
  if (!reply.is_object()) return false;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return false;
  const auto ok = data->find("ok");
  return ok != data->end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

json save(const json& args) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  const auto file_path_arg = support::text_arg(args, "filePath");
  if (!file_path_arg) return file_path_arg.error();
  const auto& file_path = *file_path_arg;
  // Without a path there is no file whose time could be compared, so this branch returns the
  // agent's reply without a saved member. The tx_clear reply is not looked at.
  if (!file_path) {
    agent::call_agent({agent::cmd::tx_clear, {}, std::nullopt, agent::cmd::tx_clear.timeout});
    json reply = agent::call_agent(
        {agent::cmd::run_process, {{"process", "WorkspaceManager:SaveObject"}, {"params", "ObjectKind=FocusedDocument"}},
         std::nullopt, 60s});
    if (!reply.is_object()) reply = json{{"reply", reply}};
    reply["_hint"] = "Saved the focused document (filePath names one). A 'Save As' dialog means the document never "
                     "had a path — zeziru_check_dialogs.";
    return reply;
  }
  if (auto refusal = zeziru::open_or_error_reply(*file_path, 60)) return *refusal;
  // Read after the open and just before the save, so a change made to the file during the open is
  // not taken for the save.
  const auto before = modified_time(*file_path);
  std::string sent = *file_path;
  // The agent gets backslashes, "C:/p/a.SchDoc" becoming "C:\p\a.SchDoc". The caller's spelling is
  // kept for the time checks and the unsaved mark.
  std::ranges::replace(sent, '/', '\\');
  json reply = agent::call_agent({agent::cmd::save_doc, {{"path", sent}}, std::nullopt, agent::cmd::save_doc.timeout});
  const auto after = modified_time(*file_path);
  const bool ok = data_ok(reply);
  // After a failed save the unsaved mark has to stay, so it is cleared on data.ok alone.
  if (ok) project::clear_unsaved_edit(*file_path);
  if (!reply.is_object()) reply = json{{"reply", reply}};
  reply["success"] = ok;
  // A file with no earlier time counts as saved once it has one. Equal times, or no time
  // afterwards, give false even when ok is true.
  reply["saved"] = ok && after.has_value() && (!before || *before != *after);
  reply["_hint"] = "Saved this document. saved:false with ok means Zeziru found nothing to write, or the file did not "
                   "change on disk.";
  return reply;
}

}  // namespace surfaces
