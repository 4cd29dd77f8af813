// The handlers of the part verbs of an open sheet that run agent commands of
// their own: parts edited by designator, the sheet's document parameters and
// parts framed (their rows guard them), and the part-placing, pin-connecting
// and part-swapping verbs; each named by its manifest row.
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <span>

#include "base/support/support.hpp"
#include "desktop/shot/shot.hpp"
#include "files/bom/pieces.hpp"
#include "schematic/sch/parts.hpp"
#include "schematic/sch/sch.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/port.hpp"

namespace sch {

using nlohmann::json;

namespace {

json bad_args(std::string error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", std::move(error)}}; }

// Changes just the bytes A to Z, so multi-byte UTF-8 characters pass through intact and the result
// does not depend on the locale.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Lengths are compared first, which keeps b[i] in range in the loop. "r10" equals "R10", but "R1"
// does not equal "R10".
bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// A missing member reads as the empty text, so callers need no null check of their own.
std::string text_of(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr ? json_text(*v) : std::string();
}

std::string number_of(const json& obj, std::string_view key) { return whole_number_text(support::member(obj, key)); }

// Collects the records whose "result" is not exactly the string "ok"; a record with no result, or
// one that is not a string, counts as failed too. Whole records are copied, so the caller sees the
// designator and the reason together. Without a results array the list is empty.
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

constexpr std::string_view kEditHint =
    "Positions are mils (the part's origin). A moved part's wires do not follow: reconnect with zeziru_sch_connect. "
    "The board learns about renames and deletions with zeziru_update_pcb.";
constexpr std::string_view kParamsHint =
    "The title block shows these through its =Title / =DocumentNumber / =Revision special strings. Set them on every "
    "sheet of a project to keep the drawings consistent.";
constexpr std::string_view kZoomHint =
    "The parts are selected and framed on the sheet (the board side: zeziru_zoom_to {designators}).";

}  // namespace

// All or nothing: the first unknown action drops the lines built so far, so no part of a batch is
// sent when one entry is wrong. The action is lowered before matching, so "moveBy" and "MOVEBY"
// both arrive as "moveby". For example, designator R1 with action moveBy, dx 100 and dy -50
// becomes "R1|moveby|100|-50".
std::expected<std::vector<std::string>, json> sch_edit_lines(const json& edits) {
  std::vector<std::string> lines;
  for (const json& edit : edits) {
    const std::string action = ascii_lower(text_of(edit, "action"));
    const std::string designator = flatten_field(text_of(edit, "designator"));
    // Values an action does not use stay empty but keep their bars, so each line has four fields:
    // a delete of R1 is "R1|delete||".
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
      first = flatten_field(text_of(edit, "to"));
    } else if (action == "comment") {
      // "delete" carries no value and so has no branch of its own; it is named only in the test
      // that turns away unknown words. A missing action is empty text and is turned away there
      // too.
      first = flatten_field(text_of(edit, "text"));
    } else if (action != "delete") {
      return std::unexpected(bad_args("unknown action " + action + ": move, moveBy, rotate, designator, comment, delete"));
    }
    lines.push_back(designator + "|" + action + "|" + first + "|" + second);
  }
  return lines;
}

std::vector<std::string> zoom_designators(const json& args) {
  const json* list = support::member(args, "designators");
  // The singular form is read only when "designators" is absent. A "designators" of an unsuitable
  // type gives an empty list rather than falling back.
  if (list == nullptr) list = support::member(args, "designator");
  std::vector<std::string> out;
  if (list == nullptr) return out;
  if (list->is_string()) {
    // Splitting "R1, ,C2" gives R1 and C2; the array branch below takes its members one to one,
    // without splitting or trimming them.
    const std::string& text = list->get_ref<const std::string&>();
    std::size_t pos = 0;
    while (auto piece = bom::nonempty_trimmed_pieces_next(text, ',', pos)) out.push_back(std::move(*piece));
  } else if (list->is_array()) {
    for (const json& d : *list) out.push_back(json_text(d));
  }
  return out;
}

// The cursor is moved past a name before it is returned, so calling again with the same `pos`
// continues the scan. With first {R1, R9, r9} and second {r1}, the calls give R9 (pos 2), r9 (pos
// 3), then nothing: duplicates in `first` are reported separately.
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

// The sheet argument and all edits are checked before the document is opened, so a malformed
// request is refused without touching Zeziru.
json sch_edit(const zeziru::Call& call, zeziru::Port& port) {
  const json& args = call.args;
  auto sheet = sheet_arg(args);
  if (!sheet) return std::move(sheet.error());
  const json* edits = support::member(args, "edits");
  if (edits == nullptr || !edits->is_array() || edits->empty()) {
    return bad_args("edits is required: [{designator, action, ...}]");
  }
  auto lines = sch_edit_lines(*edits);
  if (!lines) return std::move(lines.error());
  if (auto refusal = port.open_document(*sheet, std::chrono::seconds(60))) return std::move(*refusal);
  std::string payload;
  // An empty payload marks the first line, which works because a line always holds at least its
  // three bars and so is never empty itself.
  for (const std::string& line : *lines) payload += (payload.empty() ? "" : "\n") + line;
  const json reply = port.call_agent({agent::cmd::sch_edit, {}, std::move(payload), support::timeout_duration(args, 90)});
  auto data = agent_reply_data(reply);
  if (!data) return std::move(data.error());
  json failed = failed_results(*data);
  // Reached even when some edits failed, so the edits that did apply can still be saved. The reply
  // then has success false and "some_not_applied" next to the applied and saved values.
  const bool saved = save_if_asked(args, *sheet);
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

// Serves both reading and writing: without a "set" object an empty parameter text is sent and the
// reply still carries the sheet's "params".
json doc_params(const zeziru::Call& call, zeziru::Port& port) {
  const json& args = call.args;
  auto sheet = sheet_arg(args);
  if (!sheet) return std::move(sheet.error());
  std::string params;
  std::size_t count = 0;
  if (const json* set = support::member(args, "set"); set != nullptr && set->is_object()) {
    std::size_t pos = 0;
    while (auto line = doc_param_line(*set, pos)) {
      // The count decides the separator here and later whether anything was set. Revision B and
      // Title Amp give "Revision=B;Title=Amp" and a count of 2.
      params += (count++ == 0 ? "" : ";") + *line;
    }
  }
  if (auto refusal = port.open_document(*sheet, std::chrono::seconds(60))) return std::move(*refusal);
  const json reply =
      port.call_agent({agent::cmd::doc_params, {{"params", params}}, std::nullopt, support::timeout_duration(args, 60)});
  auto data = agent_reply_data(reply);
  if (!data) return std::move(data.error());
  // The count is tested first, so a call that sets nothing never reaches the save.
  const bool saved = count > 0 && save_if_asked(args, *sheet);
  return {{"success", true},
          {"sheet", *sheet},
          {"set", support::member_or_null(*data, "set")},
          {"params", support::member_or_null(*data, "params")},
          {"saved", saved},
          {"_hint", kParamsHint}};
}

json sch_zoom(const zeziru::Call& call, zeziru::Port& port) {
  using namespace std::chrono_literals;
  const json& args = call.args;
  auto sheet = sheet_arg(args);
  if (!sheet) return std::move(sheet.error());
  const std::vector<std::string> wanted = zoom_designators(args);
  if (wanted.empty()) return bad_args("designators is required");
  if (auto refusal = port.open_document(*sheet, std::chrono::seconds(60))) return std::move(*refusal);
  std::string joined;
  // Joined with ',' into a single parameter; `wanted` keeps the names as the caller wrote them for
  // the comparison and the notOnSheet list below.
  for (std::size_t i = 0; i < wanted.size(); ++i) joined += (i == 0 ? "" : ",") + flatten_field(wanted[i]);
  const json reply = port.call_agent(
      {agent::cmd::sch_zoom, {{"designators", joined}}, std::nullopt, support::timeout_duration(args, 60)});
  auto data = agent_reply_data(reply);
  if (!data) return std::move(data.error());
  // The wait has to come before the capture, or the picture could show the sheet before the view
  // has moved to the parts.
  port.sleep_for(600ms);  // Zeziru's view settles
  const json shot = support::false_member(args, "shot") ? json(nullptr) : shot::capture_zeziru_background();
  std::vector<std::string> found;
  if (const json* parts = support::member(*data, "parts"); parts != nullptr && parts->is_array()) {
    for (const json& p : *parts) found.push_back(text_of(p, "designator"));
  }
  json missing = json::array();
  // What was asked for minus what the agent reported, ignoring ASCII case. Asking for R1 and R9
  // when the agent returns r1 leaves R9, and the call reports "not_on_sheet" while still returning
  // the found parts and the shot.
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

json sch_place_part(const zeziru::Call& call, zeziru::Port&) { return place_part(call.args); }
// The one-argument call picks the overload that takes the JSON arguments, so this is no recursion;
// the port is left unnamed because that overload does not use it.
json sch_connect(const zeziru::Call& call, zeziru::Port&) { return sch_connect(call.args); }
json sch_swap_part(const zeziru::Call& call, zeziru::Port&) { return sch_swap_part(call.args); }

}  // namespace sch
