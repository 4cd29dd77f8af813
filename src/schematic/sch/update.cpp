// The board update from the sheets: its front (the Yes/No answer held for the
// run, the questions Zeziru asked added to the reply), its body (the parts of
// the sheets and of the board read through the agent, the preview and its
// refusals) and the live seams.
#include "schematic/sch/update.hpp"

#include <algorithm>
#include <unordered_set>

#include "zeziru/agent/agent.hpp"
#include "files/bom/bom.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "files/inspect/inspect.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "desktop/ob/ob.hpp"
#include "schematic/sch/sch.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace sch {

using nlohmann::json;

namespace {

constexpr std::uint64_t kOpenSecs = 60;
constexpr std::uint64_t kReadSecs = 120;
// Limits the names quoted in the hints; the lists in the preview are complete.
constexpr std::size_t kListedParts = 10;

json failure(std::string_view code, std::string_view error) {
  return {{"success", false}, {"errorCode", code}, {"error", error}};
}

// Wraps a refusal from opening or reading a document, so the caller sees one error code and finds
// the cause under reply.
json read_failed(json reply) { return {{"success", false}, {"errorCode", "read_failed"}, {"reply", std::move(reply)}}; }

// std::unique drops adjacent repeats alone, hence the sort before it. The order is plain byte
// order, so "R10" comes before "R2".
std::vector<std::string> sorted_unique(std::vector<std::string> list) {
  std::ranges::sort(list);
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// Joins the leading names with commas. With 12 parts the first ten appear and nothing marks the
// cut; the hints give the full count beside the list.
std::string first_parts(const json& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size() && i < kListedParts; ++i) {
    if (i > 0) out += ", ";
    out += json_text(list[i]);
  }
  return out;
}

// Returns a reference, either into object, which must outlive its use, or to one shared empty
// array that lives as long as the program. Callers can loop over the result without testing for a
// missing or wrongly typed member.
const json& array_member(const json& object, std::string_view key) {
  static const json empty = json::array();
  const json* v = support::member(object, key);
  return v != nullptr && v->is_array() ? *v : empty;
}

// The graphical kind (2 in the agent's numbering), given as a number or, as
// Zeziru's script writes it, as the text of the number.
bool graphical(const json* kind) {
  return kind != nullptr && ((kind->is_number_integer() && *kind == 2) || (kind->is_string() && *kind == "2"));
}

}  // namespace

// Compares the two designator lists in both directions by exact text. Sheets with R1 and R2
// against a board with R1 and TP1 give addParts [R2], removeParts [TP1] and a count of 2 for each
// side. The counts are the lengths of the lists as given, repeats included.
json update_preview(const std::vector<std::string>& sheet_parts, const std::vector<std::string>& board_parts) {
  // The sets hold views into the argument vectors, which spares copies and holds good because
  // those vectors stay unchanged until the return.
  const std::unordered_set<std::string_view> on_sheets(sheet_parts.begin(), sheet_parts.end());
  const std::unordered_set<std::string_view> on_board(board_parts.begin(), board_parts.end());
  std::vector<std::string> add, remove;
  for (const std::string& d : sheet_parts) {
    if (!on_board.contains(d)) add.push_back(d);
  }
  for (const std::string& d : board_parts) {
    if (!on_sheets.contains(d)) remove.push_back(d);
  }
  return {{"addParts", sorted_unique(std::move(add))},
          {"boardParts", board_parts.size()},
          {"removeParts", sorted_unique(std::move(remove))},
          {"sheetParts", sheet_parts.size()}};
}

// Reads the project, collects the parts of its sheets and its board, and compares them. From there
// the flags decide: neither execute nor detail ends with the quick preview, unapproved removals
// stop an execute, and the rest goes to run_change_order.
json update_pcb_run(const json& args, const UpdateIo& io) {
  const auto project = support::arg_text(args, "projectPath");
  if (!project) return failure("bad_args", "projectPath (.PrjPcb) is required");

  const auto bytes = support::read_caller_file(*project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  const std::string text = bytes ? inspect::utf8_lossy(*bytes) : std::string();
  const bom::ProjectVariantInfo info = bom::read_project_variants(text, bom::parent_folder_text(*project));
  if (info.schematic_documents.empty()) return failure("no_sheets", "the project lists no sheet");
  if (info.board_documents.empty()) {
    json reply = failure("no_board", "the project has no .PcbDoc to update");
    reply["_hint"] = "Add a board to the project first (zeziru_build_board makes one).";
    return reply;
  }
  // With several boards in the project, the first one listed is the one read and updated.
  const std::string& board = info.board_documents.front();
  const double started = support::now_unix_secs();
  const auto read_timeout = support::timeout_duration(args, kReadSecs);

  // The sheets are saved for each kind of run, the quick preview included, because the flags are
  // looked at further down.
  for (const std::string& sheet : info.schematic_documents) io.save(json{{"filePath", sheet}});

  std::vector<std::string> sheet_parts;
  // Shared by all sheets, so a designator met again, on the same sheet or another, is counted
  // once. If U1 has parts on two sheets, sheet_parts holds one U1, at the place where it was first
  // met.
  std::unordered_set<std::string> seen;
  for (const std::string& sheet : info.schematic_documents) {
    // The read request names no sheet, so each sheet is opened just before its own request. One
    // sheet that cannot be opened or read ends the run, since a partial list would make its parts
    // look like removals.
    if (auto refused = io.open_document(sheet, kOpenSecs)) return read_failed(std::move(*refused));
    auto data = agent_reply_data(io.call_agent(agent::AgentRequest{
        std::string(agent::cmd::schematic_data.name), {{"pins", "0"}, {"params", "0"}, {"limit", "5000"}}, std::nullopt,
        read_timeout}));
    if (!data) return read_failed(std::move(data.error()));
    for (const json& c : array_member(*data, "components")) {
      const std::string designator = json_text(support::member_or_null(c, "designator"));
      const json* kind = support::member(c, "kind");
      // Graphical components and those with a missing, null or empty designator are left out of
      // the comparison.
      if (graphical(kind) || designator.empty()) continue;
      if (seen.insert(designator).second) sheet_parts.push_back(designator);
    }
  }

  // The placement request has no parameters either, so the board must be opened after the last
  // sheet and before this call.
  if (auto refused = io.open_document(board, kOpenSecs)) return read_failed(std::move(*refused));
  auto placement = agent_reply_data(
      io.call_agent(agent::AgentRequest{std::string(agent::cmd::bom_placement.name), {}, std::nullopt, read_timeout}));
  if (!placement) return read_failed(std::move(placement.error()));
  std::vector<std::string> board_parts;
  for (const json& comp : array_member(*placement, "comps")) {
    // Each entry of comps is expected to be an array with the designator first, so ["R1", ...]
    // gives "R1". Any other form gives empty text and still counts in boardParts.
    board_parts.push_back(comp.is_array() && !comp.empty() ? json_text(comp[0]) : std::string());
  }

  json preview = update_preview(sheet_parts, board_parts);
  // A reference into preview, so it may be used until preview is moved. The hint texts below are
  // therefore built before each move.
  const json& removals = preview["removeParts"];
  const std::string count = std::to_string(removals.size());
  const bool execute = support::true_member(args, "execute");
  // With both flags set execute wins, and detail counts as not asked for.
  const bool detail = !execute && support::true_member(args, "detail");
  if (!execute && !detail) {
    const std::string hint =
        removals.empty()
            ? std::string("Quick preview (parts only). detail:true opens Zeziru's change order and lists EVERY change "
                          "(parameters, footprints, nets, classes, rules) without running it; execute:true runs it.")
            : "Quick preview. The change order would REMOVE " + count +
                  " part(s) from the board that are on no sheet (" + first_parts(removals) +
                  "): board-only test pads, fiducials or mounting holes usually. execute:true with keepBoardOnly:true "
                  "leaves them on the board; allowRemovals:true deletes them. detail:true lists every change first.";
    return {{"success", true},
            {"executed", false},
            {"preview", std::move(preview)},
            {"elapsedSec", support::secs_since(started)},
            {"_hint", hint}};
  }
  const bool keep = support::true_member(args, "keepBoardOnly");
  // Stops an execute that would delete board parts the caller has not decided about. With TP1 on
  // the board alone, execute by itself is refused; adding keepBoardOnly or allowRemovals lets it
  // through. A detail run passes without either flag.
  if (execute && !removals.empty() && !keep && !support::true_member(args, "allowRemovals")) {
    json reply = {{"success", false},
                  {"errorCode", "would_remove_parts"},
                  {"executed", false},
                  {"_hint", "Not run: the change order would delete " + count + " board part(s) that are on no sheet (" +
                                first_parts(removals) +
                                "). keepBoardOnly:true runs it and leaves them on the board; allowRemovals:true "
                                "deletes them; or add them to a sheet (zeziru_sch_place_part)."}};
    reply["preview"] = std::move(preview);
    return reply;
  }

  // The project is opened first and the board last. A refusal here is returned as it is, without
  // the read_failed wrapper used in the reading phase.
  if (auto refused = io.open_document(*project, kOpenSecs)) return std::move(*refused);
  if (auto refused = io.open_document(board, kOpenSecs)) return std::move(*refused);

  ChangeOrderInput input;
  input.execute = execute;
  // Both lists are copied out before preview is moved into the input below; the other way round
  // they would be read from a moved-from value.
  input.add_parts = preview["addParts"].get<std::vector<std::string>>();
  input.remove_parts = preview["removeParts"].get<std::vector<std::string>>();
  input.preview = std::move(preview);
  input.keep_board_only = keep;
  input.remove_board_only_classes = support::true_member(args, "removeBoardOnlyClasses");
  input.args = args;
  input.project_path = *project;
  input.board_path = board;
  input.started_unix_secs = started;
  return run_change_order(input, io);
}

// Wraps the run with the answer for Yes/No questions and adds what was asked to the reply. Just
// the text "yes" in any case selects Yes; a missing confirm or any other word means No.
json update_pcb_front(const json& args, const UpdateIo& io) {
  const auto confirm = support::arg_text(args, "confirm");
  const bool yes = confirm && eda_checks::text::ascii_lower(*confirm) == "yes";
  // Must be a named local: it lives until the function returns and so covers the whole run, while
  // an unnamed temporary would end at this semicolon, before the run starts.
  const dialogs::ConfirmAnswerScope answer(yes ? "Yes" : "No");
  json reply = update_pcb_run(args, io);
  const json asked = io.asked();
  if (!asked.is_array() || asked.empty()) return reply;
  reply["zeziruAsked"] = asked;
  // One question answered No is enough, whatever the others got; the case of the pressed text does
  // not matter.
  const bool answered_no = std::ranges::any_of(asked, [](const json& entry) {
    return eda_checks::text::ascii_lower(support::text_member(entry, "pressed")) == "no";
  });
  // The error is replaced just when the run failed as well. A successful run with a No keeps its
  // reply and gains zeziruAsked alone.
  if (answered_no && !support::true_member(reply, "success")) {
    // Keeps the run's own error code under readError, which has to happen before the next line
    // overwrites it.
    reply["readError"] = support::member_or_null(reply, "errorCode");
    reply["errorCode"] = "zeziru_asked";
    reply["error"] =
        "Zeziru asked a Yes/No question during the update and it was answered No, which stopped it; the question is in "
        "zeziruAsked[].shot";
    reply["_hint"] =
        "Read the question in zeziruAsked[].shot. If Yes is the right answer (Zeziru's 'automatically create component "
        "links' question, say), call again with confirm:\"yes\"; nothing was changed on the board.";
  }
  return reply;
}

// The readiness check sits here, outside the front, so the front and the run use nothing but the
// seams they are given for talking to Zeziru.
json update_pcb(const json& args) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  return update_pcb_front(args, live_update_io());
}

UpdateIo live_update_io() {
  UpdateIo io;
  io.call_agent = [](const agent::AgentRequest& request) { return agent::call_agent(request); };
  io.open_document = [](const std::string& path, std::uint64_t secs) { return zeziru::open_or_error_reply(path, secs); };
  io.call_relay = [](std::string_view op, const json& args, std::uint64_t secs) { return ob::call_relay(op, args, secs); };
  io.windows = [] {
    // Drops the cached instance data first, so each call of this seam looks the windows up anew
    // instead of repeating an earlier list.
    instance::invalidate_instance_cache();
    return instance::instance_windows();
  };
  io.dialogs = [] { return dialogs::scan_selected_instance_dialogs(false); };
  io.heartbeat_fresh = [] { return agent::heartbeat_fresh(); };
  io.recover = [](std::string_view reason) { lifecycle::agent_recover(reason, false); };
  // Goes through the saver set at start-up; with none set the answer is success false.
  io.save = [](const json& args) { return save_document(args); };
  io.asked = [] { return dialogs::confirm_answers(); };
  return io;
}

}  // namespace sch
