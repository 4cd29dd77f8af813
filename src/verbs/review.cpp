// The review verbs answered in the service. cross_check: the designators of
// the schematic against the board's, for a whole project (its saved sheets
// read from disk, its board read into the board model, compared by the
// engine) or for one sheet and one board that Zeziru opens in turn.
#include "verbs/review.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "bom.hpp"
#include "bom/bom.hpp"
#include "jsonio.hpp"
#include "routing/routing.hpp"
#include "schdoc/schdoc.hpp"
#include "support/support.hpp"
#include "verbs/branches.hpp"
#include "zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;

constexpr std::uint64_t kProjectBoardOpenSecs = 60;

json failure(std::string_view code, std::string error) {
  return {{"success", false}, {"errorCode", code}, {"error", std::move(error)}};
}

routing::BoardIo board_io(const ReviewIo& io) {
  return routing::BoardIo{
      [&io](const routing::AgentCommand& c) {
        return io.call_agent(agent::AgentRequest{c.command, c.params, c.payload, c.timeout, c.read_response});
      },
      [&io](const std::string& path, std::chrono::seconds timeout) {
        return io.open_document(path, static_cast<std::uint64_t>(timeout.count()));
      }};
}

// Every sheet of the project from its saved file against the board the
// project names (or the caller's), read through Zeziru into the board model.
json project_cross_check(const json& args, const std::string& project, const ReviewIo& io) {
  const auto bytes = support::read_caller_file(project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes || bytes->empty()) return failure("project_not_found", project + " could not be read");
  const bom::ProjectVariantInfo info =
      bom::read_project_variants(eda_checks::jsonio::lossy_utf8(*bytes), bom::parent_folder_text(project));

  std::optional<std::string> board = support::arg_text(args, "board");
  if (!board) board = support::arg_text(args, "pcbPath");
  if (!board && !info.board_documents.empty()) board = info.board_documents.front();
  if (!board) return failure("no_board", "the project lists no .PcbDoc: pass board");

  json parts = json::array();
  json unread = json::array();
  for (const std::string& sheet : info.schematic_documents) {
    const json read = schdoc::read_sheet_file({{"params", true}, {"path", sheet}});
    const auto components = read.find("components");
    if (components != read.end() && components->is_array()) {
      for (const json& part : *components) parts.push_back(part);
    } else {
      unread.push_back({{"error", support::member_or_null(read, "error")}, {"sheet", sheet}});
    }
  }

  if (auto refused = io.open_document(*board, kProjectBoardOpenSecs)) return std::move(*refused);
  json model = routing::routing_state(json::object(), board_io(io));
  const auto ok = model.find("success");
  if (ok == model.end() || !ok->is_boolean() || !ok->get<bool>()) return model;

  json reply = eda_checks::bom::cross_check({{"board", std::move(model)}, {"sheetParts", std::move(parts)}});
  reply["board"] = *board;
  reply["project"] = project;
  reply["sheets"] = info.schematic_documents;
  reply["unreadSheets"] = std::move(unread);
  return reply;
}

// cross_check joins this table once its sheet mode is built.
constexpr std::array<Branch, 0> kBranches = {};

}  // namespace

ReviewIo live_review_io() {
  return ReviewIo{[](const agent::AgentRequest& request) { return agent::call_agent(request); },
                  [](const std::string& path, std::uint64_t timeout_secs) {
                    return zeziru::open_or_error_reply(path, timeout_secs);
                  }};
}

json cross_check(const json& args, const ReviewIo& io) {
  if (const auto project = support::arg_text(args, "projectPath")) return project_cross_check(args, *project, io);
  // The sheet mode reads the current sheet through the agent's read_schematic,
  // which the service does not send yet; until then the verb's row stays unbuilt
  // (its branch table is empty) and this mode answers not_implemented.
  return failure("not_implemented", "cross_check compares one sheet with one board once the sheet read is built");
}

namespace families {
std::span<const Branch> review() { return kBranches; }
}  // namespace families

}  // namespace verbs
