// The handlers of the document verbs, each named by its manifest row: closing
// an open document without saving and making one current (their rows guard
// them; board verbs work on the current document), a saved OutJob read
// without Zeziru, the document in front, every open document closed, and the
// part parameters of the project's sheets, opened and read through the port's
// agent.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "desktop/win32/win32.hpp"
#include "files/inspect/inspect.hpp"
#include "projects/project/project.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace project {

using nlohmann::json;
using namespace std::chrono_literals;

json close_document(const zeziru::Call& call, zeziru::Port& port) {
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
  return port.call_agent({agent::cmd::close_document, {{"path", *path}}, std::nullopt, agent::cmd::close_document.timeout});
}

json activate_document(const zeziru::Call& call, zeziru::Port& port) {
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
      *path, port.call_agent({agent::cmd::open, {{"path", *path}}, std::nullopt, wait}), win32::is_file(*path));
  if (!reply.is_object()) reply = json{{"reply", reply}};
  if (agent::taken_and_unanswered(reply)) {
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
json outjob_info(const zeziru::Call& call, zeziru::Port&) {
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

json document_info(const zeziru::Call&, zeziru::Port& port) { return port.document_info(); }

json close_all_documents(const zeziru::Call& call, zeziru::Port& port) { return close_all_documents(call.args, port); }

json part_parameters(const zeziru::Call& call, zeziru::Port& port) { return part_parameters(call.args, port); }

}  // namespace project
