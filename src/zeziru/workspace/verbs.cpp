// The verbs workspace_search and workspace_place.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/workspace/workspace.hpp"
#include "zeziru/zeziru/port.hpp"

namespace workspace {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Used when "limit" is missing, negative or not an integer, and for the row lists in
// workspace_place's failure replies.
constexpr std::size_t kDefaultLimit = 25;
// A temporary designator for the part just placed, so that the move can address it by a name its
// neighbours on the sheet do not carry.
constexpr std::string_view kPlaceholder = "OVIXNEW1";

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Looks at the windows again while building the reply, so "seen" shows the state after the failed
// attempt. Only workspace_search asks for the hint, since workspace_place has already opened its
// sheet by then.
json panel_not_found(const PanelIo& io, bool with_hint) {
  json reply = {{"success", false},
                {"errorCode", "components_panel_not_found"},
                {"error", "the Components panel did not come up"},
                {"seen", list_panel_hosts(io)}};
  if (with_hint) reply["_hint"] = "Open a schematic first (zeziru_show_schematic); the panel needs a document.";
  return reply;
}

// Zero is accepted and gives an empty result list; result_rows cuts a limit above the row count
// down to that count.
std::size_t limit_of(const json& args) {
  const json* v = support::member(args, "limit");
  if (v != nullptr && v->is_number_unsigned()) return static_cast<std::size_t>(v->get<std::uint64_t>());
  if (v != nullptr && v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::size_t>(v->get<std::int64_t>());
  return kDefaultLimit;
}

// A component without a text uniqueId gives none, so workspace_place neither counts it as known
// nor takes it for the new part.
std::optional<std::string> text_uid(const json& component) {
  const json* uid = support::member(component, "uniqueId");
  if (uid == nullptr || !uid->is_string()) return std::nullopt;
  return uid->get<std::string>();
}

// The row `pick` chooses: a non-negative integer by index, a text by the
// first name holding it (lower case), anything else the first row.
std::optional<std::size_t> pick_row(const json& args, const std::vector<PanelRow>& rows) {
  const json* pick = support::member(args, "pick");
  if (pick != nullptr && (pick->is_number_unsigned() || (pick->is_number_integer() && pick->get<std::int64_t>() >= 0))) {
    const auto index = pick->get<std::uint64_t>();
    // An index past the end gives none instead of the last row: with 3 rows, pick 3 fails and pick
    // 2 is the last that works. A wrong part must not be placed in silence.
    if (index >= rows.size()) return std::nullopt;
    return static_cast<std::size_t>(index);
  }
  if (pick != nullptr && pick->is_string()) {
    // Both sides are lowered, so "tps54202" finds "TPS54202DDCR". Only the name is searched, not
    // the description or the footprint.
    const std::string wanted = eda_checks::text::ascii_lower(pick->get<std::string>());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (eda_checks::text::ascii_lower(rows[i].name).find(wanted) != std::string::npos) return i;
    }
    return std::nullopt;
  }
  if (rows.empty()) return std::nullopt;
  return 0;
}

std::optional<std::pair<std::int64_t, std::int64_t>> centre_of(const json& rect) {
  const json* x = support::member(rect, "centerX");
  const json* y = support::member(rect, "centerY");
  if (x == nullptr || y == nullptr || !x->is_number_integer() || !y->is_number_integer()) return std::nullopt;
  return std::pair{x->get<std::int64_t>(), y->get<std::int64_t>()};
}

// The agent command in rename_at is split by bars, so a bar or line break in a user's designator
// would shift its fields. Each becomes a space: "R1|2" turns into "R1 2".
std::string designator_field(std::string text) {
  for (char& c : text) {
    if (c == '|' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Names the part by its old designator and its position together, since several parts can share a
// designator such as "R?". The coordinates must be where the part is at the time of the call. The
// agent's reply is not looked at.
void rename_at(const PanelIo& io, const std::string& from, const std::string& to, std::int64_t x, std::int64_t y) {
  io.call_agent({agent::cmd::sch_rename_at, {},
                 from + "|" + to + "|" + std::to_string(x) + "|" + std::to_string(y), 60s});
}

}  // namespace

std::int64_t rounded_i64(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                   : static_cast<std::int64_t>(u);
  }
  if (!value.is_number_float()) return 0;
  const double d = value.get<double>();
  if (std::isnan(d)) return 0;
  const double r = std::round(d);  // halves away from zero
  // The largest 64-bit integer has no exact double, so this constant is really 2^63, one above the
  // limit. Values from there on must be caught before the cast, which is undefined for a double
  // out of range.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Opens the sheet first and then asks the agent for its components without pins and parameters.
// The error side carries the refusal or the agent's whole reply, which the callers can return as
// their own answer.
std::expected<json, json> read_sheet_components(const std::string& sheet, const PanelIo& io) {
  if (auto refused = io.open_document(sheet, 60)) return std::unexpected(std::move(*refused));
  json reply = io.call_agent({agent::cmd::schematic_data, {{"pins", "0"}, {"params", "0"}, {"limit", "5000"}}, std::nullopt, 120s});
  const json* data = support::member(reply, "data");
  // Only a data object whose ok is true counts as a read.
  if (data == nullptr || !data->is_object() || support::member_or_null(*data, "ok") != true) {
    return std::unexpected(std::move(reply));
  }
  const json* components = support::member(*data, "components");
  // A good reply without a component list is an empty sheet, not a failure.
  return components != nullptr && components->is_array() ? *components : json::array();
}

// Checks readiness and arguments before touching the desktop, then stops the agent loops, opens
// the panel and types the search. Each failure returns at once with its own reply. elapsedSec
// covers the search only, as the clock starts once the panel is open.
json workspace_search(const json& args, const PanelIo& io) {
  if (auto refused = io.ready()) return *refused;
  const auto query = support::arg_text(args, "query");
  if (!query || blank(*query)) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "query is required (e.g. '100nF 0402', an MPN, 'TPS54202')"}};
  }
  io.stop_all_agent_loops();
  const auto host = open_components_panel(io);
  if (!host) return panel_not_found(io, true);
  const double started = support::now_unix_secs();
  auto rows = type_components_search(*host, *query, io);
  if (!rows) return rows.error();
  // The count covers all rows read, while "results" is cut by limit: 40 rows and no limit give
  // count 40 and 25 entries.
  const std::size_t count = rows->size();
  return {{"success", true},
          {"query", *query},
          {"count", count},
          {"results", result_rows(*rows, limit_of(args))},
          {"elapsedSec", support::secs_since(started)},
          {"_hint", count == 0 ? "No results in the workspace for that text: try fewer words, the MPN, or the value and "
                                 "package ('100nF 0402')."
                               : "These come from the Zeziru workspace Zeziru is signed in to (and whatever library the "
                                 "panel's selector shows). zeziru_workspace_place {sheet, query, pick} puts one on a sheet "
                                 "with its workspace link, parameters and footprint."}};
}

// Reads the sheet, searches the panel, double-clicks the chosen row, clicks on the sheet and reads
// the sheet again; the part whose uniqueId was not there before is the new one. That part is then
// renamed, moved on request and saved. The failure returns all come before the first rename, so
// from there on the reply is a success with "saved" telling how the save went.
json workspace_place(const json& args, const PanelIo& io) {
  if (auto refused = io.ready()) return *refused;
  auto sheet = support::arg_text(args, "sheet");
  if (!sheet) sheet = support::arg_text(args, "filePath");
  if (!sheet || !eda_checks::text::ascii_lower(*sheet).ends_with(".schdoc")) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "sheet (.SchDoc path) is required"}};
  }
  const auto query = support::arg_text(args, "query");
  if (!query || blank(*query)) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "query is required: the search that finds the part (an MPN is best)"}};
  }
  const double started = support::now_unix_secs();

  // A sheet that cannot be read would make every part on it look new: the
  // renames and the move below must only ever touch the part just placed.
  auto before = read_sheet_components(*sheet, io);
  if (!before) return before.error();
  // The ids present before the placement. Designators would not do for this, since a new part can
  // arrive with one that is already in use.
  std::vector<std::string> known;
  for (const json& c : *before) {
    if (auto uid = text_uid(c)) known.push_back(*uid);
  }

  io.stop_all_agent_loops();
  const auto host = open_components_panel(io);
  if (!host) return panel_not_found(io, false);
  auto searched = type_components_search(*host, *query, io);
  if (!searched) return searched.error();
  const std::vector<PanelRow>& rows = *searched;
  if (rows.empty()) {
    return {{"success", false},
            {"errorCode", "no_results"},
            {"query", *query},
            {"_hint", "zeziru_workspace_search with other words; an MPN finds one part."}};
  }
  const auto chosen = pick_row(args, rows);
  if (!chosen) return {{"success", false}, {"errorCode", "pick_not_found"}, {"results", result_rows(rows, kDefaultLimit)}};
  // A copy, because its name is compared with fresh panel readings in each attempt and reported at
  // the end.
  const PanelRow row = rows[*chosen];
  auto pick_point = centre_of(row.rect);
  // Without a centre there is nothing to double-click, so the call ends before any placement click
  // is made.
  if (!pick_point) return {{"success", false}, {"errorCode", "row_not_on_screen"}, {"results", result_rows(rows, kDefaultLimit)}};

  const auto main = io.zeziru_hwnd();
  if (!main) return {{"success", false}, {"errorCode", "zeziru_not_running"}};
  std::optional<std::pair<std::int64_t, std::int64_t>> drop;
  for (const auto& w : io.child_windows(*main)) {
    if (w.visible && w.class_name == "TSCHView_GraphicalForm") {
      // A point 160 in from the left edge and 160 up from the bottom of the first visible
      // schematic view: left 300 and bottom 1000 give (460, 840). A position asked for in x and y
      // is applied later by the move, not by this click.
      drop = std::pair<std::int64_t, std::int64_t>{w.left + 160, w.bottom - 160};
      break;
    }
  }
  if (!drop) {
    return {{"success", false},
            {"errorCode", "no_schematic_view"},
            {"_hint", "The sheet must be the document on screen (zeziru_show_schematic)."}};
  }

  json steps = json::array();
  std::optional<json> placed;
  // Two attempts at most, and the second runs only when the first left no new part on the sheet.
  for (int attempt = 1; attempt <= 2 && !placed; ++attempt) {
    io.call_relay("desktop_bring_to_front", {{"hwnd", *main}, {"reason", "the placement clicks go to Zeziru"}}, 20);
    clocks::sleep_for(500ms);
    // Bringing windows forward or reopening the panel can shift the rows, so the row is looked up
    // again by name just before the click. If the panel or the row is not found, the earlier point
    // is kept.
    if (const auto again = open_components_panel(io)) {
      for (const PanelRow& now : panel_ui_tree(*again, io).rows) {
        if (now.name != row.name) continue;
        if (auto centre = centre_of(now.rect)) pick_point = centre;
        break;
      }
    }
    const json picked = io.call_relay("desktop_double_click",
                                      {{"hwnd", *main}, {"x", pick_point->first}, {"y", pick_point->second},
                                       {"reason", "pick a workspace part in Zeziru's Components panel"}},
                                      20);
    steps.push_back({{"attempt", attempt}, {"pickRow", row.name}, {"ok", support::member_or_null(picked, "success")}});
    // The pick needs time to take hold before the click that drops the part; a click sent too
    // early would find nothing to drop.
    clocks::sleep_for(2500ms);
    const json dropped = io.call_relay(
        "desktop_click",
        {{"hwnd", *main}, {"x", drop->first}, {"y", drop->second}, {"reason", "drop the workspace part on the sheet"}}, 20);
    steps.push_back({{"attempt", attempt}, {"drop", {drop->first, drop->second}}, {"ok", support::member_or_null(dropped, "success")}});
    clocks::sleep_for(1500ms);
    for (int i = 0; i < 2; ++i) {
      io.call_relay("desktop_press_key", {{"key", "Escape"}, {"hwnd", *main}, {"reason", "end Zeziru's part placement"}}, 20);
      clocks::sleep_for(500ms);
    }
    const json after = read_sheet_components(*sheet, io).value_or(json::array());
    for (const json& c : after) {
      const auto uid = text_uid(c);
      // A new uniqueId is the proof of placement. The relay's "ok" values in steps only report on
      // the clicks and decide nothing.
      if (uid && std::ranges::find(known, *uid) == known.end()) {
        placed = c;
        break;
      }
    }
    // The sheet read above went through the agent, so its loops are stopped again before the next
    // round of clicks.
    if (!placed) io.stop_all_agent_loops();
  }
  if (!placed) {
    return {{"success", false},
            {"errorCode", "not_placed"},
            {"steps", std::move(steps)},
            {"_hint",
             "Zeziru did not put the part on the sheet after two tries: the part may have no symbol, or a dialog took "
             "the clicks. zeziru_check_dialogs, then try again."}};
  }

  // The dereference holds because placed is set only for a component that has a text uniqueId.
  const std::string placed_uid = *text_uid(*placed);
  const std::string as_read = support::text_member(*placed, "designator");
  // A missing coordinate reads as null and becomes 0.
  std::int64_t x = rounded_i64(support::member_or_null(*placed, "xMil"));
  std::int64_t y = rounded_i64(support::member_or_null(*placed, "yMil"));
  // Comes before the move because the move finds its part by designator alone. With the designator
  // as read, such as "R?", it could reach another part of that name.
  rename_at(io, as_read, std::string(kPlaceholder), x, y);
  const json* want_x = support::member(args, "x");
  const json* want_y = support::member(args, "y");
  // The part moves only when both x and y are numbers; otherwise it stays where it was dropped.
  if (want_x != nullptr && want_y != nullptr && want_x->is_number() && want_y->is_number()) {
    x = rounded_i64(*want_x);
    y = rounded_i64(*want_y);
    io.call_agent({agent::cmd::sch_edit, {},
                   std::string(kPlaceholder) + "|move|" + std::to_string(x) + "|" + std::to_string(y), 60s});
  }
  const auto given = support::arg_text(args, "designator");
  // Uses x and y as they stand after a possible move, since rename_at looks for the part at its
  // current position. Without a given designator the one read after the drop is put back, so the
  // placeholder does not stay on the sheet.
  rename_at(io, std::string(kPlaceholder), given ? designator_field(*given) : as_read, x, y);

  json saved = false;
  // Saving is the default: only an explicit false skips it, and a missing or null "save" still
  // saves. The reply shows false when skipped, else the save's own "success" value, or null if it
  // has none.
  if (support::member_or_null(args, "save") != false) saved = support::member_or_null(io.save({{"filePath", *sheet}}), "success");

  // Starts from the record read right after the drop, as a fallback when the second read fails or
  // no longer lists the part. That record still has the designator and position from before the
  // rename and the move.
  json record = *placed;
  for (const json& c : read_sheet_components(*sheet, io).value_or(json::array())) {
    if (text_uid(c) == placed_uid) {
      record = c;
      break;
    }
  }
  json out_placed = json::object();
  for (const char* key : {"designator", "libReference", "comment", "itemGuid", "sourceLibrary", "xMil", "yMil"}) {
    // Every key is present in the reply, with null where the record lacks it.
    out_placed[key] = support::member_or_null(record, key);
  }
  return {{"success", true},
          {"sheet", *sheet},
          {"query", *query},
          {"picked", {{"name", row.name}, {"description", row.description}, {"footprint", row.footprint}}},
          {"placed", std::move(out_placed)},
          {"steps", std::move(steps)},
          {"saved", saved},
          {"elapsedSec", support::secs_since(started)},
          {"_hint",
           "The workspace part is on the sheet with its workspace link (itemGuid), parameters and footprint. Number it "
           "with zeziru_annotate (a '?' designator), wire it with zeziru_sch_connect, carry it to the board with "
           "zeziru_update_pcb."}};
}

// Starts from the live seams and replaces those the port provides. The lambdas hold the port by
// reference, so the result must not outlive it.
PanelIo panel_io(zeziru::Port& port) {
  PanelIo io = live_panel_io();
  io.ready = [&port] { return port.require_ready(); };
  io.call_agent = [&port](const agent::AgentRequest& request) { return port.call_agent(request); };
  io.open_document = [&port](const std::string& path, std::uint64_t secs) {
    return port.open_document(path, std::chrono::seconds(secs));
  };
  io.save = [&port](const json& args) { return port.save(args); };
  return io;
}

// The temporary PanelIo lives until the call has returned, well within the life of the port it
// refers to.
json workspace_search(const zeziru::Call& call, zeziru::Port& port) { return workspace_search(call.args, panel_io(port)); }
json workspace_place(const zeziru::Call& call, zeziru::Port& port) { return workspace_place(call.args, panel_io(port)); }

}  // namespace workspace
