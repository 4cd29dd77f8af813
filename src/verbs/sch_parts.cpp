// Parts edited by designator, document parameters and parts framed on an
// open sheet, each one agent command of its own; and the routes of the
// part-placing and pin-connecting verbs.
#include "verbs/sch_parts.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "files/bom/pieces.hpp"
#include "base/clocks/clocks.hpp"
#include "schematic/sch/parts.hpp"
#include "schematic/schbatch/schbatch.hpp"
#include "schematic/sch/sch.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {

using nlohmann::json;

namespace {

// Edits parts, sets document parameters and frames parts on a sheet through the agent, and
// forwards the placing, connecting, swapping and batch verbs. The three agent verbs share one
// path: ready_sheet checks readiness and yields the sheet, the arguments are turned into the
// agent's text form, the sheet is opened, one command is sent, and agent_reply_data unpacks the
// answer or yields the error reply. Opening must precede the command, because the command itself
// does not carry the sheet path.
json bad_args(std::string error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", std::move(error)}}; }

// Changes only A to Z, independent of the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Compares byte by byte without building lowered copies. Letters outside A to Z must match
// exactly, so "r1" equals "R1" but "É" and "é" differ.
bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

std::string text_of(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr ? sch::json_text(*v) : std::string();
}

std::string number_of(const json& obj, std::string_view key) { return sch::whole_number_text(support::member(obj, key)); }

// Counts an entry as failed unless its result is exactly the text "ok"; a missing or non-text
// result fails too. The whole entry is kept so the caller can see what it was about. Without a
// results array nothing counts as failed.
json failed_results(const json& data) {
  json failed = json::array();
  if (const json* results = support::member(data, "results"); results != nullptr && results->is_array()) {
    for (const json& r : *results) {
      const json* result = support::member(r, "result");
      if (result == nullptr || !result->is_string() || *result != "ok") failed.push_back(r);
    }
  }
  return failed;
}

// The readiness guard and the sheet argument every part verb begins with.
std::expected<std::string, json> ready_sheet(const json& args) {
  if (auto refusal = zeziru::require_zeziru_ready()) return std::unexpected(std::move(*refusal));
  return sch::sheet_arg(args);
}

constexpr std::string_view kEditHint =
    "Positions are mils (the part's origin). A moved part's wires do not follow: reconnect with zeziru_sch_connect. "
    "The board learns about renames and deletions with zeziru_update_pcb.";
constexpr std::string_view kParamsHint =
    "The title block shows these through its =Title / =DocumentNumber / =Revision special strings. Set them on every "
    "sheet of a project to keep the drawings consistent.";
constexpr std::string_view kZoomHint =
    "The parts are selected and framed on the sheet (the board side: zeziru_zoom_to {designators}).";

}  // namespace

// Writes one line per edit with four fields, designator|action|first|second, leaving unused ones
// empty: deleting R1 gives "R1|delete||". Since "|" and the line break are separators, free text
// goes through sch::flatten_field first. One unknown action rejects the whole list, so no part of
// it is sent.
std::expected<std::vector<std::string>, json> sch_edit_lines(const json& edits) {
  std::vector<std::string> lines;
  for (const json& edit : edits) {
    // Lower-casing makes "moveBy" and "MOVEBY" equal, which is why the comparisons below use
    // "moveby".
    const std::string action = ascii_lower(text_of(edit, "action"));
    const std::string designator = sch::flatten_field(text_of(edit, "designator"));
    std::string first, second;
    if (action == "move") {
      first = number_of(edit, "x");
      second = number_of(edit, "y");
    } else if (action == "moveby") {
      first = number_of(edit, "dx");
      second = number_of(edit, "dy");
    } else if (action == "rotate") {
      first = number_of(edit, "degrees");
    } else if (action == "designator") {
      first = sch::flatten_field(text_of(edit, "to"));
    } else if (action == "comment") {
      first = sch::flatten_field(text_of(edit, "text"));
    } else if (action != "delete") {
      return std::unexpected(bad_args("unknown action " + action + ": move, moveBy, rotate, designator, comment, delete"));
    }
    lines.push_back(designator + "|" + action + "|" + first + "|" + second);
  }
  return lines;
}

// Looks at designator only when designators is not found. Text is split at commas, so "R1, R2"
// gives two names, while array elements are taken whole. An empty result means nothing usable was
// given, which sch_zoom_verb refuses.
std::vector<std::string> zoom_designators(const json& args) {
  const json* list = support::member(args, "designators");
  if (list == nullptr) list = support::member(args, "designator");
  std::vector<std::string> out;
  if (list == nullptr) return out;
  if (list->is_string()) {
    const std::string& text = list->get_ref<const std::string&>();
    std::size_t pos = 0;
    while (auto piece = bom::nonempty_trimmed_pieces_next(text, ',', pos)) out.push_back(std::move(*piece));
  } else if (list->is_array()) {
    for (const json& d : *list) out.push_back(sch::json_text(d));
  }
  return out;
}

// Returns one unlisted name per call, in the order of first, and leaves pos behind it for the next
// call. With R1, r2, C9 against r1, R2 the first call gives C9 and the second nullopt.
std::optional<std::string> first_name_not_listed(std::span<const std::string> first,
                                                 std::span<const std::string> second, std::size_t& pos) {
  while (pos < first.size()) {
    const std::string& name = first[pos++];
    bool listed = false;
    for (const std::string& other : second) {
      if (iequal_ascii(name, other)) {
        listed = true;
        break;
      }
    }
    if (!listed) return name;
  }
  return std::nullopt;
}

json sch_edit_verb(const Call& call) {
  const json& args = call.args;
  auto sheet = ready_sheet(args);
  if (!sheet) return std::move(sheet.error());
  const json* edits = support::member(args, "edits");
  if (edits == nullptr || !edits->is_array() || edits->empty()) {
    return bad_args("edits is required: [{designator, action, ...}]");
  }
  // The lines are built before the sheet is opened, so a bad action is refused without touching
  // Zeziru's documents.
  auto lines = sch_edit_lines(*edits);
  if (!lines) return std::move(lines.error());
  if (auto refusal = zeziru::open_or_error_reply(*sheet, 60)) return std::move(*refusal);
  std::string payload;
  for (const std::string& line : *lines) payload += (payload.empty() ? "" : "\n") + line;
  const json reply = agent::call_agent({agent::cmd::sch_edit, {}, std::move(payload), support::timeout_duration(args, 90)});
  auto data = sch::agent_reply_data(reply);
  if (!data) return std::move(data.error());
  json failed = failed_results(*data);
  // Saving does not depend on failed: if some edits were refused, those that were applied are
  // still saved when the caller asked for it.
  const bool saved = sch::save_if_asked(args, *sheet);
  const bool ok = failed.empty();
  return {{"success", ok},
          {"errorCode", ok ? json(nullptr) : json("some_not_applied")},
          {"sheet", *sheet},
          {"applied", support::member_or_null(*data, "applied")},
          {"results", support::member_or_null(*data, "results")},
          {"failed", std::move(failed)},
          {"saved", saved},
          {"_hint", kEditHint}};
}

json doc_params_verb(const Call& call) {
  const json& args = call.args;
  auto sheet = ready_sheet(args);
  if (!sheet) return std::move(sheet.error());
  std::string params;
  std::size_t count = 0;
  // Without a set object params stays empty, yet the command is still sent, so the verb also
  // serves to read the parameters.
  if (const json* set = support::member(args, "set"); set != nullptr && set->is_object()) {
    std::size_t pos = 0;
    while (auto line = sch::doc_param_line(*set, pos)) {
      // The count both places the ";" between entries, with none before the first, and later tells
      // whether anything was set.
      params += (count++ == 0 ? "" : ";") + *line;
    }
  }
  if (auto refusal = zeziru::open_or_error_reply(*sheet, 60)) return std::move(*refusal);
  const json reply =
      agent::call_agent({agent::cmd::doc_params, {{"params", params}}, std::nullopt, support::timeout_duration(args, 60)});
  auto data = sch::agent_reply_data(reply);
  if (!data) return std::move(data.error());
  // The count is tested first, so a call that only reads never reaches the save.
  const bool saved = count > 0 && sch::save_if_asked(args, *sheet);
  return {{"success", true},
          {"sheet", *sheet},
          {"set", support::member_or_null(*data, "set")},
          {"params", support::member_or_null(*data, "params")},
          {"saved", saved},
          {"_hint", kParamsHint}};
}

json sch_zoom_verb(const Call& call) {
  using namespace std::chrono_literals;
  const json& args = call.args;
  auto sheet = ready_sheet(args);
  if (!sheet) return std::move(sheet.error());
  const std::vector<std::string> wanted = zoom_designators(args);
  if (wanted.empty()) return bad_args("designators is required");
  if (auto refusal = zeziru::open_or_error_reply(*sheet, 60)) return std::move(*refusal);
  std::string joined;
  for (std::size_t i = 0; i < wanted.size(); ++i) joined += (i == 0 ? "" : ",") + sch::flatten_field(wanted[i]);
  const json reply = agent::call_agent(
      {agent::cmd::sch_zoom, {{"designators", joined}}, std::nullopt, support::timeout_duration(args, 60)});
  auto data = sch::agent_reply_data(reply);
  if (!data) return std::move(data.error());
  clocks::sleep_for(600ms);  // Zeziru's view settles
  // Must follow the pause, or the picture could show the view before the parts are framed. Only an
  // explicit false for shot leaves it out.
  const json shot = support::false_member(args, "shot") ? json(nullptr) : shot::capture_zeziru_background();
  std::vector<std::string> found;
  if (const json* parts = support::member(*data, "parts"); parts != nullptr && parts->is_array()) {
    for (const json& p : *parts) found.push_back(text_of(p, "designator"));
  }
  json missing = json::array();
  // The wanted names are checked against the parts the agent returned, ignoring ASCII case. A
  // single missing one makes success false, though the parts found are still reported.
  std::size_t pos = 0;
  while (auto name = first_name_not_listed(wanted, found, pos)) missing.push_back(std::move(*name));
  const bool ok = missing.empty();
  return {{"success", ok},
          {"errorCode", ok ? json(nullptr) : json("not_on_sheet")},
          {"sheet", *sheet},
          {"parts", support::member_or_null(*data, "parts")},
          {"notOnSheet", std::move(missing)},
          {"shot", shot},
          {"_hint", kZoomHint}};
}

json sch_place_part_verb(const Call& call) { return sch::place_part(call.args); }
json sch_connect_verb(const Call& call) { return sch::sch_connect(call.args); }
json sch_swap_part_verb(const Call& call) { return sch::sch_swap_part(call.args); }
json sch_batch_verb(const Call& call) {
  // The batch gets dispatch_verb as a callback, so its steps can run by name through the same
  // dispatch as other verbs.
  return schbatch::sch_batch(call.args, schbatch::live_batch_io([](std::string_view verb, const json& args) {
    return dispatch_verb(verb, args);
  }));
}

}  // namespace verbs
