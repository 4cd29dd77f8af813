// The silkscreen of the open board: every part's designator and comment
// labels with the boxes Zeziru measures, the free overlay texts and lines
// with raw handles in Zeziru's units, and the edits of one "apply_silk"
// script (label moves, new free texts and lines, deletions by handle).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "zeziru/agent/commands.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

namespace pcb {
namespace {

using nlohmann::json;

// Reads and edits the silkscreen through two agent commands. For a read, silk_state fetches the
// agent's positional arrays and silk_state_reply turns them into named fields in millimetres,
// keeping raw handles in Zeziru's units beside them. For an edit, silk_lines writes the request as
// script lines, and apply_silkscreen sends them in one command and then calls silk_state again for
// the "after" part. The raw handles exist so that a later removal can send them back unrounded.
constexpr std::string_view kSilkHint =
    "mm, Zeziru's frame (y up). A text's x,y is its own location (lower left of the text before rotation); box is "
    "what Zeziru measures. texts/lines are the free overlay items, not a part's own.";
constexpr std::string_view kApplySilkHint =
    "after is silk_state once it landed: check each label's box (Zeziru's own measure) against pads, vias, bodies "
    "and the other labels.";
constexpr std::int64_t kDefaultLineWidth = 59055;  // 0.15 mm

json mm4(const json& v) { return units_to_mm4(v); }

std::int64_t side_layer_number(const json& v, std::int64_t fallback) {
  if (v.is_number_unsigned() || v.is_number_integer()) return json_int(v);
  return fallback;
}

// A handle value is written as its own JSON text and never goes through millimetres, where
// rounding would lose units and the handle would no longer equal the item's location.
std::string raw_text(const json& handle, std::string_view key) {
  return strip_line_breaks(eda_checks::jsonio::dump(support::member_or_null(handle, key)));
}

std::string whole_degrees(const json& item) {
  const double r = std::round(number_field(item, "rotation"));
  // The clamp stays just inside the 64-bit range, so the cast is defined; infinity and NaN become
  // 0. A rotation of 89.6 is written as 90.
  return std::to_string(static_cast<std::int64_t>(std::isfinite(r) ? std::clamp(r, -9.2e18, 9.2e18) : 0.0));
}

std::string label_line(std::string_view kind, const json& item) {
  return EditLine(kind)
      .text(strip_line_breaks(support::text_member(item, "ref")))
      .num(mm_to_units(number_field(item, "x")))
      .num(mm_to_units(number_field(item, "y")))
      .num(mm_to_units(std::max(number_field(item, "size"), 0.3)))
      .text(whole_degrees(item))
      .text(support::false_member(item, "show") ? "0" : "1")
      .take();
}

}  // namespace

// A value that is not a number reads as 0.0; 59055 units give 0.15.
double units_to_mm4(const json& v) {
  if (!v.is_number()) return 0.0;
  return round4(v.get<double>() / kUnitsPerMm);
}

// Each element yields one number, so a box keeps its length and order even when an element is not
// numeric. Anything but an array gives an empty list.
json units_list_to_mm(const json& v) {
  json out = json::array();
  if (!v.is_array()) return out;
  for (const json& x : v) out.push_back(units_to_mm4(x));
  return out;
}

std::string_view silk_side(const json& bottom, const json& top, const json& layer) {
  if (!(layer.is_number_integer() || layer.is_number_unsigned())) return "other";
  const std::int64_t l = json_int(layer);
  // The two fallbacks differ, so when the agent names neither layer, top and bottom still do not
  // share one number. Bottom is tested first and wins if both are the same.
  if (l == side_layer_number(bottom, -2)) return "bottom";
  if (l == side_layer_number(top, -1)) return "top";
  return "other";
}

// Expects the label as an array of text, x, y, size, rotation, shown and box. Rotation and shown
// are passed on as they came, without conversion.
json silk_text_record(const json& label) {
  return {{"text", item_at(label, 0)},      {"x", mm4(item_at(label, 1))},        {"y", mm4(item_at(label, 2))},
          {"size", mm4(item_at(label, 3))}, {"rotation", item_at(label, 4)},      {"shown", item_at(label, 5)},
          {"box", units_list_to_mm(item_at(label, 6))}};
}

// The item numbers below are the agent's array layout, so a change of order there must be matched
// here. In a component, items 7 and 8 are label arrays of their own, read by silk_text_record.
json silk_state_reply(const json& data) {
  const json top = support::member_or_null(data, "top");
  const json bottom = support::member_or_null(data, "bottom");
  json components = json::array();
  for (const json& c : json_array(data, "comps")) {
    const json& side = item_at(c, 5);
    components.push_back({{"ref", item_at(c, 0)},
                          {"pattern", item_at(c, 1)},
                          {"x", mm4(item_at(c, 2))},
                          {"y", mm4(item_at(c, 3))},
                          {"rotation", item_at(c, 4)},
                          {"side", side.is_boolean() && side.get<bool>() ? "bottom" : "top"},
                          {"body", units_list_to_mm(item_at(c, 6))},
                          {"name", silk_text_record(item_at(c, 7))},
                          {"comment", silk_text_record(item_at(c, 8))}});
  }
  json texts = json::array();
  for (const json& t : json_array(data, "texts")) {
    // The millimetre fields are rounded for reading, while raw repeats layer, x and y untouched. A
    // text removal needs these three and also the text, which stands outside raw.
    texts.push_back({{"side", std::string(silk_side(bottom, top, item_at(t, 0)))},
                     {"text", item_at(t, 1)},
                     {"x", mm4(item_at(t, 2))},
                     {"y", mm4(item_at(t, 3))},
                     {"size", mm4(item_at(t, 4))},
                     {"rotation", item_at(t, 5)},
                     {"mirror", item_at(t, 6)},
                     {"box", units_list_to_mm(item_at(t, 7))},
                     {"raw", {{"layer", item_at(t, 0)}, {"x", item_at(t, 2)}, {"y", item_at(t, 3)}}}});
  }
  json lines = json::array();
  for (const json& l : json_array(data, "lines")) {
    // Here raw holds all five values a line removal writes; the width is not among them.
    lines.push_back({{"side", std::string(silk_side(bottom, top, item_at(l, 0)))},
                     {"x1", mm4(item_at(l, 1))},
                     {"y1", mm4(item_at(l, 2))},
                     {"x2", mm4(item_at(l, 3))},
                     {"y2", mm4(item_at(l, 4))},
                     {"width", mm4(item_at(l, 5))},
                     {"raw",
                      {{"layer", item_at(l, 0)},
                       {"x1", item_at(l, 1)},
                       {"y1", item_at(l, 2)},
                       {"x2", item_at(l, 3)},
                       {"y2", item_at(l, 4)}}}});
  }
  return {{"success", true},
          {"components", std::move(components)},
          {"texts", std::move(texts)},
          {"lines", std::move(lines)},
          {"_hint", kSilkHint}};
}

json silk_state(zeziru::Port& io) {
  json reply = pcb::call_agent(io, AgentCommand{agent::cmd::silk_state, {}, std::nullopt, agent::cmd::silk_state.timeout});
  // Without data the agent's reply is handed on as it is, so the caller sees its error.
  const json* data = agent_data(reply);
  if (data == nullptr) return reply;
  return silk_state_reply(*data);
}

// Drops '|' as well as line breaks, since either would split a script line. Characters are
// removed, not replaced: "R1|A" becomes "R1A".
std::string strip_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\n' && c != '\r' && c != '|') out.push_back(c);
  }
  return out;
}

// Only the exact string "bottom" gives B; a missing side or another spelling such as "Bottom"
// gives T.
std::string_view silk_side_code(const json& item) {
  const json* side = support::member(item, "side");
  return side != nullptr && side->is_string() && side->get_ref<const std::string&>() == "bottom" ? "B" : "T";
}

// A number sent as a string, such as "1.5", counts as 0.0, the same as a missing member.
double number_field(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// Deletions are written before the additions, so a script carried out in order cannot delete an
// item it has just added. Lists that are missing add no lines, and an empty result is what
// apply_silkscreen takes as nothing to do.
std::vector<std::string> silk_lines(const json& args) {
  std::vector<std::string> lines;
  const json* remove = support::member(args, "remove");
  // A "remove" that is not an object is treated as empty, so both deletion loops below run zero
  // times.
  const json removals = remove != nullptr && remove->is_object() ? *remove : json::object();
  for (const json& h : json_array(removals, "texts")) {
    lines.push_back(EditLine("DT")
                        .text(raw_text(h, "layer"))
                        .text(strip_line_breaks(support::text_member(h, "text")))
                        .text(raw_text(h, "x"))
                        .text(raw_text(h, "y"))
                        .take());
  }
  for (const json& h : json_array(removals, "lines")) {
    EditLine line("DL");
    // The order of the keys is the order of the fields in the DL line.
    for (const char* key : {"layer", "x1", "y1", "x2", "y2"}) line.text(raw_text(h, key));
    lines.push_back(line.take());
  }
  for (const json& n : json_array(args, "names")) lines.push_back(label_line("N", n));
  for (const json& v : json_array(args, "comments")) lines.push_back(label_line("V", v));
  for (const json& t : json_array(args, "texts")) {
    lines.push_back(EditLine("T")
                        .text(silk_side_code(t))
                        .text(strip_line_breaks(support::text_member(t, "text")))
                        .num(mm_to_units(number_field(t, "x")))
                        .num(mm_to_units(number_field(t, "y")))
                        .num(mm_to_units(std::max(number_field(t, "size"), 0.3)))
                        .text(whole_degrees(t))
                        .take());
  }
  for (const json& l : json_array(args, "lines")) {
    // A missing, zero or negative width takes the default of 59055 units. Unlike text sizes, a
    // small positive width is not raised.
    const double width = number_field(l, "width");
    lines.push_back(EditLine("L")
                        .text(silk_side_code(l))
                        .num(mm_to_units(number_field(l, "x1")))
                        .num(mm_to_units(number_field(l, "y1")))
                        .num(mm_to_units(number_field(l, "x2")))
                        .num(mm_to_units(number_field(l, "y2")))
                        .num(width > 0 ? mm_to_units(width) : kDefaultLineWidth)
                        .take());
  }
  return lines;
}

json apply_silkscreen(const json& args, zeziru::Port& io) {
  const std::vector<std::string> lines = silk_lines(args);
  // Returns before the port is touched, so an empty request sends no command.
  if (lines.empty()) return support::error_reply("nothing_to_do", "no names, comments, texts, lines or removals", "");
  json agent = pcb::call_agent(io, AgentCommand{agent::cmd::apply_silk, {}, join_lines(lines), agent::cmd::apply_silk.timeout});
  const json* data = agent_data(agent);
  if (data == nullptr) return agent;
  const json* failed = support::member(*data, "failed");
  // Success needs a whole-number count of exactly 0; a missing or non-integer "failed" is reported
  // as no success.
  const bool none_failed = failed != nullptr && (failed->is_number_integer() || failed->is_number_unsigned()) &&
                           json_int(*failed) == 0;
  // The state is read again even when some lines failed, since others may have landed. If that
  // second read fails, "after" holds its error reply and "success" still speaks for the edit
  // alone.
  return {{"success", none_failed},
          {"applied", support::member_or_null(*data, "applied")},
          {"failed", support::member_or_null(*data, "failed")},
          {"results", support::member_or_null(*data, "results")},
          {"after", silk_state(io)},
          {"_hint", kApplySilkHint}};
}

}  // namespace pcb
