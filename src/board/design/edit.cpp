// The pour edit: selectors matched against the pour list, each property
// checked (in byte order of the names) and turned into one "name|key|value"
// line, all lines sent together only when every selector passed.
#include "board/design/editpours.hpp"

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

#include "zeziru/agent/commands.hpp"
#include "board/design/design.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace design {
namespace {

using nlohmann::json;
using support::member;
using support::member_or_null;

// Turns selectors and their "set" objects into one agent script plus a list of clearances, then
// reports what changed. edit_pours drives it: it opens the board, reads the pour state once, lets
// matched pick pours from that reading and set_lines fill a shared Lines value. A refusal while
// selectors are being read returns before anything is sent. After that the order is fixed: agent
// edit, clearance rules, repour, second state reading. Pours are addressed by name in the script,
// the rules and the before and after records.
constexpr std::string_view kHint =
    "Each pour is changed in place and repoured (repour:false skips it). Clearance and thermals are Zeziru design "
    "rules, not the polygon's own: rulesWritten names the rules scoped to each polygon (connect writes its OvixPC "
    "rule). The board is left unsaved: zeziru_save keeps it.";
// 0.254 mm is 10 mil; it stands in separately for a relief width or a relief gap that is absent or
// not a number.
constexpr double kDefaultReliefMm = 0.254;

json bad_args(std::string error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", std::move(error)}}; }

// `index` is the selector's zero-based place in `pours`. `mutated` can be false here because
// edit_pours returns this reply before it sends the script or writes a rule.
json refusal(std::string error, std::size_t index) {
  json reply = bad_args(std::move(error));
  reply["index"] = index;
  reply["mutated"] = false;
  return reply;
}

// A value that is not a text counts as absent, while an empty text counts as present.
std::optional<std::string> text(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v != nullptr && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

std::string units_of(const json& v) {
  return std::to_string(pcb::mm_to_units(v.is_number() ? v.get<double>() : 0.0));
}

// Kept apart from the script lines because a clearance becomes a design rule through add_rule, not
// an agent edit.
struct Clearance {
  std::string pour;
  double gap_mm = 0;
};

// One value collects the work of all selectors, so nothing is sent until the last one has been
// checked.
struct Lines {
  std::vector<std::string> lines;
  std::vector<Clearance> clearances;
};

// The connect value "style,width,gap,entries", or the refusal text.
std::expected<std::string, std::string> connect_value(const json& set, const json& connect) {
  if (!connect.is_string()) return std::unexpected("connect is direct, relief or none (got " + connect.dump() + ")");
  const std::string word = eda_checks::text::ascii_lower(connect.get<std::string>());
  std::string code;
  if (word == "direct" || word == "solid") code = "D";
  else if (word == "relief" || word == "thermal") code = "R";
  else if (word == "none") code = "N";
  else return std::unexpected("connect is direct, relief or none (got " + word + ")");
  std::int64_t entries = 4;
  // Entries stay 4 when the key is absent or not an integer; an integer other than 2 or 4, such as
  // 3, is refused.
  if (const json* e = member(set, "reliefEntries"); e != nullptr && e->is_number_integer()) {
    const auto n = support::int_value(*e);
    if (!n || (*n != 2 && *n != 4)) return std::unexpected(std::string("reliefEntries is 2 or 4"));
    entries = *n;
  }
  // Width and gap are read from the whole "set", where they sit beside `connect` rather than
  // inside it.
  const auto relief = [&](std::string_view key) {
    const json* v = member(set, key);
    return std::to_string(pcb::mm_to_units(v != nullptr && v->is_number() ? v->get<double>() : kDefaultReliefMm));
  };
  // All four fields are written for every style, so "none" also carries a width, a gap and an
  // entry count. For "Thermal" with reliefEntries 2 the value starts with "R" and ends with "2".
  return code + "," + relief("reliefWidthMm") + "," + relief("reliefGapMm") + "," + std::to_string(entries);
}

// The edit lines of one matched pour's "set", or the refusal text.
std::optional<std::string> set_lines(const std::string& pour, const json& set, Lines& out) {
  const auto line = [&](std::string_view key, const std::string& value) {
    out.lines.push_back(pour + "|" + std::string(key) + "|" + value);
  };
  for (const auto& [key, value] : set.items()) {  // std::map: byte order of the names
    if (key == "net") {
      // A '|' or a line break would add fields or whole lines to the script.
      if (!value.is_string() || value.get<std::string>().find_first_of("|\r\n") != std::string::npos) {
        return "net is a name";
      }
      line("net", value.get<std::string>());
    } else if (key == "layer") {
      const auto layer = pcb::layer_number_from_arg(value);
      if (!layer) return "unknown layer " + value.dump();
      line("layer", std::to_string(*layer));
    } else if (key == "hatch") {
      // A value that is not a text becomes the empty text and fails the list below: the number 45
      // is refused, the text "45" passes.
      const auto h = value.is_string() ? value.get<std::string>() : std::string();
      if (h != "solid" && h != "45" && h != "90" && h != "none") return "hatch is solid, 45, 90 or none";
      line("hatch", h);
    } else if (key == "minWidthMm" || key == "gridMm") {
      if (!value.is_number()) return key + " is mm";
      line(key == "minWidthMm" ? "track" : "grid", units_of(value));
    } else if (key == "removeDead" || key == "removeIslands") {
      // Only a JSON true writes "1". pourOverSameNet below leans the other way: only a JSON false
      // writes "none".
      line(key == "removeDead" ? "dead" : "islands", value.is_boolean() && value.get<bool>() ? "1" : "0");
    } else if (key == "neckMm") {
      line("neck", units_of(value));
    } else if (key == "pourOverSameNet") {
      line("over", value.is_boolean() && !value.get<bool>() ? "none" : "same");
    } else if (key == "pourIndex" || key == "priority") {
      // Both names write the same "index" line. If a set holds both, pourIndex comes first in byte
      // order, so the line from priority follows it in the script.
      if (!value.is_number_integer()) return std::string("pourIndex is an integer");
      line("index", value.dump());
    } else if (key == "clearanceMm") {
      if (!value.is_number()) return std::string("clearanceMm is mm");
      // Adds no script line; the gap stays in mm until edit_pours passes it to add_rule.
      out.clearances.push_back({pour, value.get<double>()});
    } else if (key == "connect") {
      auto connect = connect_value(set, value);
      if (!connect) return connect.error();
      line("connect", *connect);
    } else if (key == "reliefWidthMm" || key == "reliefGapMm" || key == "reliefEntries") {
      // These keys write no line of their own, since connect_value has already read them or will
      // do so. Without `connect` they would have no effect, so they are refused.
      if (member(set, "connect") == nullptr) return key + " goes with connect";
    } else {
      // An unknown key refuses the whole call, so a misspelt property is reported instead of being
      // dropped.
      return key + " is not a pour property this verb changes";
    }
  }
  // No text means success. After a refusal the lines already added remain in `out`; the caller
  // discards them by returning.
  return std::nullopt;
}

// The pours a selector matches, in list order.
std::vector<const json*> matched(const json& selector, const std::vector<json>& pours) {
  // The pointers refer to elements of the caller's `pours`, which must outlive them and not be
  // resized meanwhile.
  std::vector<const json*> out;
  // The first of id, name and net that is a text decides alone: an id that matches nothing gives
  // an empty result, even if the selector's name would match.
  if (const auto id = text(selector, "id")) {
    for (const json& p : pours) {
      // The pour needs a name as well, because the script and the rules address it by name.
      if (text(p, "id") == id && text(p, "name")) {
        out.push_back(&p);
        break;
      }
    }
    return out;
  }
  if (const auto name = text(selector, "name")) {
    for (const json& p : pours) {
      // Names need not be unique in the list, so each pour bearing this one is taken.
      if (text(p, "name") == name) out.push_back(&p);
    }
    return out;
  }
  const auto net = text(selector, "net");
  if (!net) return out;
  const json* layer_arg = member(selector, "layer");
  const auto layer = layer_arg != nullptr ? pcb::layer_number_from_arg(*layer_arg) : std::nullopt;
  for (const json& p : pours) {
    if (text(p, "net") != net) continue;
    if (layer) {
      const json* id = member(p, "layerId");
      // Once a layer number is known, a pour without a layerId cannot match.
      if (id == nullptr || support::int_value(*id) != layer) continue;
    }
    out.push_back(&p);
  }
  return out;
}

// Used for both readings. No property set_lines accepts renames a pour, so the same names select
// the pours before and after the edit. Records follow the order of the reply, not of `names`.
json state_records(const json& reply, const std::vector<std::string>& names) {
  json out = json::array();
  for (const json& p : unfilled_zones(reply)) {
    const auto name = text(p, "name");
    if (!name || std::ranges::find(names, *name) == names.end()) continue;
    json record = json::object();
    for (const char* key : {"name", "net", "layer", "pourIndex", "filled", "filledMm2", "hatchedPieces", "islands"}) {
      record[key] = member_or_null(p, key);
    }
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

std::vector<json> unfilled_zones(const json& reply) {
  // The state lists every pour under "zones" and an unfilled one again under
  // "unfilled": each pour (by its id) is taken once, or an unfilled pour
  // would be edited, ruled and reported twice.
  std::vector<json> out;
  std::vector<std::string> seen;
  for (json& zone : pcb::zones_of_object(reply)) {
    // A zone without a text id cannot be compared with the others, so it is kept each time it
    // appears.
    if (const auto id = text(zone, "id")) {
      if (std::ranges::find(seen, *id) != seen.end()) continue;
      seen.push_back(*id);
    }
    out.push_back(std::move(zone));
  }
  return out;
}

json edit_pours(const json& args, zeziru::Port& port, const pcb::HelperIo& helper) {
  const auto path = support::arg_text(args, "filePath");
  if (!path || !eda_checks::text::ascii_lower(*path).ends_with(".pcbdoc")) {
    return bad_args("filePath (the .PcbDoc) is required");
  }
  const json* selectors = member(args, "pours");
  if (selectors == nullptr || !selectors->is_array() || selectors->empty()) {
    return bad_args("pours: [{name (from pour_state) | net + layer?, set: {...}}] is required");
  }
  // The open comes before the revision check and the state reading, since pour_state takes no path
  // and has to find this board current.
  if (auto refused = port.open_document(*path, pcb::kOpenBoardTimeout)) return std::move(*refused);
  if (auto checked = pcb::check_board_revision(args, port); !checked) return std::move(checked.error());

  const json before = pcb::pour_state(port);
  // Selectors are matched against this one reading. If selector 0 moves a pour from net A to net
  // B, selector 1 asking for net B does not pick that pour up.
  const std::vector<json> pours = unfilled_zones(before);
  Lines lines;
  std::vector<std::string> edited;
  for (std::size_t index = 0; index < selectors->size(); ++index) {
    const json& selector = (*selectors)[index];
    const std::vector<const json*> found = matched(selector, pours);
    // One selector without a match ends the call with nothing sent; the reply lists the pours
    // there are, so the caller can correct the selector.
    if (found.empty()) {
      json listed = json::array();
      for (const json& p : pours) {
        listed.push_back({{"name", member_or_null(p, "name")}, {"net", member_or_null(p, "net")}, {"layer", member_or_null(p, "layer")}});
      }
      return {{"success", false},
              {"errorCode", "no_such_pour"},
              {"index", index},
              {"error", "no pour matches " + selector.dump()},
              {"pours", std::move(listed)}};
    }
    for (const json* pour : found) {
      const json* set = member(selector, "set");
      if (set == nullptr || !set->is_object()) return refusal("set is an object of the properties to change", index);
      const std::string name = text(*pour, "name").value_or("");
      if (auto refused = set_lines(name, *set, lines)) return refusal(std::move(*refused), index);
      // A pour hit by two selectors is listed once here, but the lines of both go into the script
      // in selector order.
      if (std::ranges::find(edited, name) == edited.end()) edited.push_back(name);
    }
  }

  json results = nullptr;
  // A request that only sets clearances has no lines: the agent edit is skipped and `results`
  // stays null.
  if (!lines.lines.empty()) {
    const json reply = pcb::call_agent(port, pcb::AgentCommand{agent::cmd::edit_pour, {}, pcb::join_lines(lines.lines),
                                                       agent::cmd::edit_pour.timeout});
    const json data = member_or_null(reply, "data");
    // Anything but `ok` true stops here, before a rule is written or a pour is repoured.
    if (!support::true_member(data, "ok")) {
      const json* error = member(data, "error");
      return {{"success", false},
              {"errorCode", "edit_failed"},
              {"error", error != nullptr ? *error : json("the pours were not edited")},
              {"reply", reply}};
    }
    results = member_or_null(data, "results");
  }
  json rules = json::array();
  bool all = true;
  for (const Clearance& c : lines.clearances) {
    const std::string rule_name = "Pour " + c.pour;
    // For a pour named GND_TOP the rule is sent as "Pour GND_TOP" with scope1
    // IsNamedPolygon('GND_TOP') against All.
    const json added = port.run_verb("add_rule", {{"kind", "clearance"},
                                                  {"name", rule_name},
                                                  {"scope1", "IsNamedPolygon('" + c.pour + "')"},
                                                  {"scope2", "All"},
                                                  {"gap", c.gap_mm}});
    const bool ok = support::true_member(added, "success");
    // A failed rule makes the final `success` false but does not stop the remaining rules or the
    // repour.
    all = all && ok;
    // The rule as Zeziru holds it: the name the agent answers, else the one sent.
    const std::string written = support::text_member(added, "name");
    rules.push_back({{"pour", c.pour}, {"rule", written.empty() ? rule_name : written}, {"kind", "clearance"}, {"gapMm", c.gap_mm},
                     {"ok", ok}, {"error", design::rule_reply_error(added)}});
  }
  const json* repour = member(args, "repour");
  // Only a JSON false skips the repour; an absent key, null or a text such as "no" still repours.
  if (!(repour != nullptr && repour->is_boolean() && !repour->get<bool>())) {
    pcb::repour(json::object(), port, helper);
  }
  // Read after the repour, so that the fill figures in `after` belong to the edited pours.
  const json after = pcb::pour_state(port);
  if (results.is_array()) {
    // The agent can answer `ok` and still report single lines as failed: a result text starting
    // with "err" turns `success` false.
    for (const json& r : results) {
      if (r.is_string() && r.get<std::string>().starts_with("err")) all = false;
    }
  }
  // `mutated` is true whatever `success` says, because a failed line or rule does not undo the
  // others.
  return {{"success", all},
          {"mutated", true},
          {"edited", edited},
          {"results", std::move(results)},
          {"rulesWritten", std::move(rules)},
          {"before", state_records(before, edited)},
          {"after", state_records(after, edited)},
          {"_hint", kHint}};
}

}  // namespace design
