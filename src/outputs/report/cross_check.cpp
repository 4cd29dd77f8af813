// The cross-check verb: the designators of the schematic against the board's,
// for a whole project (its saved sheets read from disk, its board read into
// the board model, compared by the engine) or for one sheet and one board that
// Zeziru opens in turn.
#include "outputs/report/review.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "eda_checks/bom.hpp"
#include "board/board/board.hpp"
#include "files/bom/bom.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/pcb.hpp"
#include "files/schdoc/schdoc.hpp"
#include "base/support/support.hpp"
#include "schematic/sch/sch.hpp"
#include "zeziru/zeziru/call.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace report {
namespace {

using sch::first_designator;
using sch::reply_document;
using sch::schematic_components;

using nlohmann::json;

// Used by the project mode alone; the sheet mode opens its documents under the timeout from its
// arguments.
constexpr std::uint64_t kProjectBoardOpenSecs = 60;

json failure(std::string_view code, std::string error) {
  return {{"success", false}, {"errorCode", code}, {"error", std::move(error)}};
}

// Every sheet of the project from its saved file against the board the
// project names (or the caller's), read through Zeziru into the board model.
json project_cross_check(const json& args, const std::string& project, zeziru::Port& port) {
  const auto bytes = support::read_caller_file(project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  // An empty file is answered like an unreadable one, so the variant reader gets only a project
  // with some content.
  if (!bytes || bytes->empty()) return failure("project_not_found", project + " could not be read");
  const bom::ProjectVariantInfo info =
      bom::read_project_variants(eda_checks::jsonio::lossy_utf8(*bytes), bom::parent_folder_text(project));

  // The caller's "board" wins over "pcbPath", and either wins over the project's own list, of
  // which only the first board is taken.
  std::optional<std::string> board = support::arg_text(args, "board");
  if (!board) board = support::arg_text(args, "pcbPath");
  if (!board && !info.board_documents.empty()) board = info.board_documents.front();
  if (!board) return failure("no_board", "the project lists no .PcbDoc: pass board");

  json parts = json::array();
  json unread = json::array();
  // A sheet that gives no components array does not stop the check: it is listed with its error in
  // unreadSheets. Its parts are then absent from the comparison, so read the differences together
  // with that list.
  for (const std::string& sheet : info.schematic_documents) {
    const json read = schdoc::read_sheet_file({{"params", true}, {"path", sheet}});
    const auto components = read.find("components");
    if (components != read.end() && components->is_array()) {
      for (const json& part : *components) parts.push_back(part);
    } else {
      unread.push_back({{"error", support::member_or_null(read, "error")}, {"sheet", sheet}});
    }
  }

  // The board has to be open before its state is read below, since that read is given no path. The
  // sheets come from disk and need no switch of document.
  if (auto refused = port.open_document(*board, std::chrono::seconds(kProjectBoardOpenSecs))) {
    return std::move(*refused);
  }
  json model = pcb::routing_state(json::object(), port);
  const auto ok = model.find("success");
  // A state without a true success is returned unchanged, so the caller gets the reader's own
  // error and not a comparison against a board that was not read.
  if (ok == model.end() || !ok->is_boolean() || !ok->get<bool>()) return model;

  // The model and the parts are moved into the engine's input and must not be used after this. The
  // keys set below are added to the engine's reply and replace any of the same name.
  json reply = eda_checks::bom::cross_check({{"board", std::move(model)}, {"sheetParts", std::move(parts)}});
  reply["board"] = *board;
  reply["project"] = project;
  reply["sheets"] = info.schematic_documents;
  reply["unreadSheets"] = std::move(unread);
  return reply;
}

constexpr std::string_view kScope =
    "The schematic side is ONE sheet. On a hierarchical design, run this per leaf sheet before calling anything "
    "'missing from the schematic'.";
// Added to the reply only when both folders are known and differ.
constexpr std::string_view kDifferentFolders =
    "The sheet and the board are in DIFFERENT folders, so they are probably not the same project \u2014 which makes "
    "every difference above meaningless.";
constexpr double kSheetModeTimeoutSecs = 45;

// The sheet mode waits `timeout` seconds (45 by default) with no floor; a
// negative or unreadable one waits the 1 s every other verb's floor gives,
// and a huge one at most kMaxTimeout.
std::chrono::nanoseconds sheet_mode_timeout(const json& args) {
  const double secs = support::timeout_secs(args, kSheetModeTimeoutSecs);
  // Written as a negation so that NaN, which fails every comparison, takes this branch with the
  // negatives. A timeout of 0 does not and stays 0.
  if (!(secs >= 0)) return std::chrono::seconds(1);
  const std::chrono::duration<double> wanted(secs);
  const std::chrono::duration<double> most(support::kMaxTimeout);
  // The limit is applied while both values are still floating point: a huge number of seconds
  // would not fit the integer nanoseconds of the cast.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(wanted < most ? wanted : most);
}

// Stage names the side that failed, "board" or "sheet", and error carries what the agent said, or
// null when it gave none.
json side_failure(std::string hint, const json& data, std::string_view side) {
  return {{"_hint", std::move(hint)}, {"error", support::member_or_null(data, "error")}, {"stage", side}, {"success", false}};
}

// Missing or non-object data becomes an empty object, so the callers can look up members without
// checking the reply's shape first.
json agent_data(const json& reply) {
  json data = support::member_or_null(reply, "data");
  return data.is_object() ? std::move(data) : json::object();
}

// An absent or non-boolean "ok" matches neither value: for an empty object both ok_is(data, true)
// and ok_is(data, false) are false. The open and the read below rely on this difference.
bool ok_is(const json& data, bool want) {
  const json* ok = support::member(data, "ok");
  return ok != nullptr && ok->is_boolean() && ok->get<bool>() == want;
}

std::optional<std::string> folder_of(const json& path) {
  return path.is_string() ? agent::parent_folder(path.get_ref<const std::string&>()) : std::nullopt;
}

// The sheet's designators and the board's, each once, compared as exact texts.
std::set<std::string> sheet_designators(const json& components) {
  std::set<std::string> out;
  // The position is carried from call to call, so each search goes on where the last one ended
  // until no designator is left.
  std::size_t pos = 0;
  while (auto d = first_designator(components, pos)) out.insert(std::move(*d));
  return out;
}

std::set<std::string> board_designators(const json& data) {
  std::set<std::string> out;
  for (const json& ref : board::component_refs(data)) {
    // References that are not texts are left out of the set, though boardComponents in the reply
    // counts the components array itself.
    if (ref.is_string()) out.insert(ref.get<std::string>());
  }
  return out;
}

// One sheet against one board, each opened (when a path is given) and read
// through the agent in turn: Zeziru holds one document current at a time.
json sheet_cross_check(const json& args, zeziru::Port& port) {
  // The one timeout applies to each agent call, not to the whole check: two opens and two reads at
  // the default 45 s can take up to 180 s.
  const auto timeout = sheet_mode_timeout(args);
  // The board's data is held here as a value, so opening the sheet next does not lose it. When
  // both paths are given, the sheet is the document opened last.
  auto board = open_and_read_side(timeout, "board", support::arg_text(args, "board"), port);
  if (!board) return std::move(board.error());
  auto sheet = open_and_read_side(timeout, "sheet", support::arg_text(args, "sheet"), port);
  if (!sheet) return std::move(sheet.error());

  const json components = schematic_components(*sheet);
  const std::set<std::string> on_sheet = sheet_designators(components);
  const std::set<std::string> on_board = board_designators(*board);
  json sheet_only = json::array();
  json board_only = json::array();
  std::size_t matched = 0;
  // With C1, R1, R2 on the sheet and R1, R2, U1 on the board, matched is 2, C1 is only on the
  // sheet and U1 only on the board. The sets list texts in byte order, so R10 comes before R2.
  for (const std::string& d : on_sheet) {
    if (on_board.contains(d)) {
      ++matched;
    } else {
      sheet_only.push_back(d);
    }
  }
  for (const std::string& d : on_board) {
    if (!on_sheet.contains(d)) board_only.push_back(d);
  }

  const json sheet_doc = reply_document(*sheet);
  const std::optional<std::string> board_doc = board::board_name(*board);
  const auto sheet_folder = folder_of(sheet_doc);
  const auto board_folder = board_doc ? agent::parent_folder(*board_doc) : std::nullopt;
  // Null when either folder is unknown, which keeps "cannot tell" apart from "different folders".
  const json same = sheet_folder && board_folder ? json(*sheet_folder == *board_folder) : json(nullptr);
  // Matched counts distinct designators while schematicComponents counts entries, so two entries
  // that share a designator add 2 to the latter and at most 1 to the former.
  json reply = {{"_scope", kScope},
                {"board", board_doc ? json(*board_doc) : json(nullptr)},
                {"boardComponents", board::components_array(*board).size()},
                {"matched", matched},
                {"onBoardNotOnSheet", std::move(board_only)},
                {"onSheetNotOnBoard", std::move(sheet_only)},
                {"sameProject", same},
                {"schematicComponents", components.size()},
                {"sheet", sheet_doc},
                {"success", true}};
  // A null does not equal false, so an unknown folder raises no warning.
  if (same == false) reply["_warning"] = kDifferentFolders;
  return reply;
}

}  // namespace

json cross_check(const json& args, zeziru::Port& port) {
  // A projectPath selects the project mode even when a sheet is also given; that mode does not
  // look at "sheet".
  if (const auto project = support::arg_text(args, "projectPath")) return project_cross_check(args, *project, port);
  return sheet_cross_check(args, port);
}

// With a path, opens that document and then reads it; without one, reads whatever is current. The
// error is a complete reply that the caller can return as it is.
std::expected<json, json> open_and_read_side(std::chrono::nanoseconds timeout, std::string_view side,
                                             const std::optional<std::string>& path, zeziru::Port& port) {
  if (path) {
    // The kind is checked before the agent is called, so a refused path causes no switch of
    // document.
    if (auto refused = zeziru::check_document_kind(*path)) return std::unexpected(std::move(*refused));
    const json opened = agent_data(port.call_agent(agent::AgentRequest{agent::cmd::open, {{"path", *path}}, std::nullopt, timeout}));
    // Only an explicit ok of false stops here. An open reply without one goes on to the read,
    // which has to answer with ok true.
    if (ok_is(opened, false)) return std::unexpected(side_failure("could not open " + *path, opened, side));
  }
  // Any side other than "board" is read as a schematic.
  const bool board = side == "board";
  const agent::Command& read = board ? agent::cmd::read_board : agent::cmd::read_schematic;
  json data = agent_data(port.call_agent(agent::AgentRequest{read, {{"sections", "components"}}, std::nullopt, timeout}));
  if (ok_is(data, true)) return data;
  return std::unexpected(side_failure(std::string("No current ") + (board ? "PCB board" : "schematic sheet") + ". Pass " +
                                          std::string(side) +
                                          ":<path>, or open one first \u2014 Zeziru can only hold ONE document "
                                          "current, so cross_check must switch between them.",
                                      data, side));
}

// The verb's handler: its row guards it.
json cross_check(const zeziru::Call& call, zeziru::Port& port) { return cross_check(call.args, port); }

}  // namespace report
