// Document verbs composed here from one agent command each: closing an open
// document without saving, and making an open document current (board verbs
// work on the current document).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "agent/agent.hpp"
#include "inspect/inspect.hpp"
#include "verbs/branches.hpp"
#include "support/support.hpp"
#include "win32/win32.hpp"
#include "zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json close_document(const Call& call) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  const auto path_arg = support::text_arg_of(call.args, {"path", "filePath"});
  if (!path_arg) return path_arg.error();
  auto path = *path_arg;
  if (!path) {
    return {{"success", false},
            {"error", "path (or filePath) is required (absolute path of the open document to close; never saves - "
                      "zeziru_save first if anything is worth keeping)"}};
  }
  if (auto refused = support::path_text_refusal(*path, true)) return *refused;
  std::ranges::replace(*path, '/', '\\');
  return agent::call_agent({agent::cmd::close_document, {{"path", *path}}, std::nullopt, agent::cmd::close_document.timeout});
}

json activate_document(const Call& call) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  const auto path_arg = support::text_arg_of(call.args, {"path", "document", "name"});
  if (!path_arg) return path_arg.error();
  const auto& path = *path_arg;
  if (!path) {
    return {{"success", false},
            {"error", "path is required (the document's full path)"},
            {"_hint", "zeziru_window_info lists what is open; board verbs need a .PcbDoc current."}};
  }
  if (auto refused = zeziru::check_document_kind(*path)) return *refused;
  const auto wait = std::min<std::chrono::nanoseconds>(support::timeout_duration(call.args, 60), 45s);
  json reply = zeziru::diagnose_open_reply(
      *path, agent::call_agent({agent::cmd::open, {{"path", *path}}, std::nullopt, wait}), win32::is_file(*path));
  if (!reply.is_object()) reply = json{{"reply", reply}};
  if (support::text_member(reply, "errorCode") == "agent_timeout") {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
    return {{"success", true},
            {"status", "in_progress"},
            {"path", *path},
            {"lane", "agent"},
            {"windowEtiquette", "background"},
            {"waitedSec", whole == wait ? json(whole.count()) : json(std::chrono::duration<double>(wait).count())},
            {"_hint", "Still opening — poll zeziru_status until the document is current."}};
  }
  reply["lane"] = "agent";
  reply["windowEtiquette"] = "background";
  if (!reply.contains("_hint")) reply["_hint"] = "The document is now current. An already-open document is activated, not reloaded.";
  return reply;
}

// Reads a saved OutJob and reports its groups, media and outputs; works on
// the file alone, with Zeziru closed too.
json outjob_info(const Call& call) {
  const auto path = support::arg_text(call.args, "outjobPath").or_else([&] { return support::arg_text(call.args, "filePath"); });
  if (!path) return support::error_reply("bad_args", "outjobPath (.OutJob) is required", "Pass the absolute path of a saved .OutJob file.");
  const auto bytes = support::read_caller_file(*path, {.absolute = true, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes) return bytes.error();
  return {{"success", true},
          {"outjobPath", *path},
          {"groups", inspect::outjob_info(inspect::utf8_lossy(*bytes))},
          {"_hint", "Run one container with zeziru_run_outjob {outjobPath, projectPath, medium:'<container name>'}. This "
                    "reads the saved file: save an OutJob open in Zeziru first."}};
}

constexpr std::array kBranches = {Branch{"activate_document", &activate_document},
                                  Branch{"close_document", &close_document},
                                  Branch{"outjob_info", &outjob_info}};

}  // namespace

namespace families {
std::span<const Branch> project() { return kBranches; }
}  // namespace families

}  // namespace verbs
