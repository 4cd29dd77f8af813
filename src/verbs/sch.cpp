// The schematic verbs of the open sheet: its items and pins with what touches
// them, what lies at a point, and its parts read live through the agent, with
// the saved file as fallback.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>

#include "zeziru/agent/agent.hpp"
#include "schematic/sch/sch.hpp"
#include "files/schdoc/schdoc.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "eda_base/text.hpp"
#include "verbs/branches.hpp"
#include "schematic/sch/annotate.hpp"
#include "verbs/sch.hpp"
#include "verbs/sch_parts.hpp"
#include "verbs/port.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {

using nlohmann::json;

// Answers the schematic verbs and holds the table through which they are reached. Many verbs only
// forward their arguments to schwire or sch; the reading verbs do their work here. sch_pins turns
// a sheet dump into a pin list, read_schematic reshapes the agent's answer for the current sheet,
// and schematic_data runs in three steps: plan the agent parameters, read live, then complete or
// replace the answer from the saved file. Failures travel as ready-made JSON replies, so a caller
// returns them as they are.
bool flag_is_true(const json& object, std::string_view key) { return support::true_member(object, key); }

// The parts sit two levels down: data.components is an object with its own ok flag, and the array
// is the components member inside it. A failed or misshapen section gives an empty array, so
// callers can count and iterate without further checks.
json schematic_components(const json& data) {
  const json* components = support::member(data, "components");
  if (components == nullptr || !support::true_member(*components, "ok")) return json::array();
  const json* inner = support::member(*components, "components");
  return inner != nullptr && inner->is_array() ? *inner : json::array();
}

// Works as a cursor: pos moves past every element looked at, including those without a text
// designator, so the next call resumes after the last hit. Start with pos at 0; nullopt means the
// end was reached or the input is no array.
std::optional<std::string> first_designator(const json& components, std::size_t& pos) {
  if (!components.is_array()) return std::nullopt;
  while (pos < components.size()) {
    const json* d = support::member(components[pos++], "designator");
    if (d != nullptr && d->is_string()) return d->get<std::string>();
  }
  return std::nullopt;
}

json schematic_designators(const json& components) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (auto d = first_designator(components, pos)) names.push_back(std::move(*d));
  // Sorting has to come before the erase below, because std::unique drops only neighbouring equal
  // names.
  std::ranges::stable_sort(names, [](const std::string& a, const std::string& b) { return agent::natural_cmp(a, b) < 0; });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

json reply_document(const json& data) {
  const json* document = support::member(data, "document");
  return document != nullptr && document->is_string() ? *document : json(nullptr);
}

namespace {

// "1" or "0" for a flag that is on unless it is the JSON false, or off unless it is the JSON true.
std::string flag_text(bool on) { return on ? "1" : "0"; }

// This and the following one-line functions adapt calls that take plain JSON arguments to the Call
// signature the branch table needs. Only call.args is passed on, so nothing else in the Call
// reaches them.
json sch_items(const Call& call) { return schwire::sch_items(call.args); }
json sch_trace_point(const Call& call) { return schwire::sch_trace_point(call.args); }
json sch_label(const Call& call) { return schwire::sch_label(call.args); }
json sch_no_connect(const Call& call) { return schwire::sch_no_connect(call.args); }
json sch_delete_wire(const Call& call) { return schwire::sch_delete_wire(call.args); }
json sch_connect_pins(const Call& call) { return schwire::sch_connect_pins(call.args); }
json sch_wire(const Call& call) { return schwire::sch_wire(call.args); }
json sch_bus(const Call& call) { return schwire::sch_bus(call.args); }
json sch_bus_entry(const Call& call) { return schwire::sch_bus_entry(call.args); }
json sch_text(const Call& call) { return schwire::sch_text(call.args); }
json sch_split_wire(const Call& call) { return schwire::sch_split_wire(call.args); }
json sch_move_region(const Call& call) { return schwire::sch_move_region(call.args); }
json sch_fix_connectivity(const Call& call) { return schwire::sch_fix_connectivity(call.args); }
json sch_edit_label(const Call& call) { return schwire::sch_edit_label(call.args); }
json sch_connect_to_bus(const Call& call) { return schwire::sch_connect_to_bus(call.args); }
json sch_junction(const Call& call) { return schwire::sch_junction(call.args); }
json update_pcb(const Call& call) { return sch::update_pcb(call.args); }

// The range test comes before the cast and the lookup, so a negative or too large code cannot
// index outside the table: 7 gives "power", while 8 and -1 give "unknown".
std::string_view pin_type_word(std::int64_t code) {
  static constexpr std::array<std::string_view, 8> kWords = {"input", "io",  "output",      "open_collector",
                                                             "passive", "hiz", "open_emitter", "power"};
  return code >= 0 && code < 8 ? kWords[static_cast<std::size_t>(code)] : "unknown";
}

// There is no word for an unknown code here: whatever is not 0, 1 or 2 answers "down".
std::string_view pin_direction_word(std::int64_t code) {
  switch (code) {
    case 0: return "right";
    case 1: return "up";
    case 2: return "left";
    default: return "down";
  }
}

constexpr std::string_view kPinsHint =
    "at is the pin's outer end: where a wire or label must land. connectedPins are the other pins on the same wiring "
    "of this sheet; nets leaving the sheet continue through power ports and ports (zeziru_netlist has the compiled "
    "nets).";

// The error side of the dump is already a complete reply and is returned unchanged. The listing
// itself is a separate function so that it can run on a dump obtained elsewhere.
json sch_pins(const Call& call) {
  auto dump = schwire::read_sheet_dump(call.args);
  if (!dump) return std::move(dump.error());
  return sch_pins_reply(*dump, call.args);
}

}  // namespace

json sch_pins_reply(const schwire::SheetDump& sheet, const json& args) {
  // An unset filter and an empty one differ: without a references array all pins are listed, while
  // an empty array, or one holding no text, matches no reference. Both sides are upper-cased, so
  // "u1" finds the pins of "U1".
  std::optional<std::set<std::string>> filter;
  if (const json* refs = support::member(args, "references"); refs != nullptr && refs->is_array()) {
    filter.emplace();
    for (const json& r : *refs) {
      if (r.is_string()) filter->insert(eda_checks::text::to_upper(r.get_ref<const std::string&>()));
    }
  }
  const bool connections = support::flag_not_off(args, "connections");
  // conn doubles as the switch for the connection part of each entry: it stays unset when
  // connections is off, and then the tracing work and the three connection fields are skipped.
  std::optional<schwire::SheetConnectivity> conn;
  json nets;
  std::size_t first_pin_node = 0;
  if (connections) {
    conn = schwire::connect_items(sheet);
    nets = schwire::trace_net(sheet, *conn);
    // Counts the leading wire nodes to find where the pins start. With three wires they are nodes
    // 0 to 2, and pin i is node 3 + i. This relies on connect_items placing the pins right after
    // the wires, in the order of sheet.pins; changing that order breaks connectedPins.
    while (first_pin_node < conn->nodes.size() && conn->nodes[first_pin_node].kind == schwire::NodeKind::wire) {
      ++first_pin_node;
    }
  }
  const std::int64_t t = schwire::sheet_tolerance(sheet.k);
  json pins = json::array();
  for (std::size_t i = 0; i < sheet.pins.size(); ++i) {
    const schwire::SheetPin& pin = sheet.pins[i];
    // Skipping leaves i as the index into the full pin list, which the node number below needs. A
    // separate counter of listed pins would point at the wrong nodes.
    if (filter && !filter->contains(eda_checks::text::to_upper(pin.ref))) continue;
    json entry = {{"ref", pin.ref},
                  {"number", pin.number},
                  {"name", pin.name},
                  {"type", pin_type_word(pin.type)},
                  {"at", schwire::point_to_mm(sheet.k, pin.at())},
                  {"direction", pin_direction_word(pin.dir)},
                  {"hidden", pin.hidden}};
    if (conn) {
      json touching = json::array();
      // The three lookups below share this cursor, so it must go back to 0 before each loop;
      // otherwise the next one would start where the last ended.
      std::size_t pos = 0;
      while (auto ref = schwire::item_ref_json(sheet.items, pin, t, pos)) touching.push_back(std::move(*ref));
      json peers = json::array();
      pos = 0;
      while (auto peer = schwire::net_peer_pins_next(sheet, *conn, first_pin_node + i, pos)) peers.push_back(*peer);
      json names = json::array();
      pos = 0;
      // Nets are searched by the pin's text form, reference and number joined by a dot, such as
      // "U1.3".
      const std::string text = pin.ref + "." + pin.number;
      while (auto name = schwire::net_names_with_pin_next(nets, text, pos)) names.push_back(std::move(*name));
      entry["touching"] = std::move(touching);
      entry["connectedPins"] = std::move(peers);
      entry["nets"] = std::move(names);
    }
    pins.push_back(std::move(entry));
  }
  return {{"_hint", kPinsHint}, {"pins", std::move(pins)}, {"sheet", sheet.sheet}, {"success", true}, {"units", "mm"}};
}

namespace {

// Takes no path and opens nothing, so the answer depends on which sheet is current in Zeziru. The
// agent parameters are texts, hence limit is "500" and params is "1" or "0"; params is on unless
// switched off.
json read_schematic(const Call& call) {
  if (auto refusal = zeziru::require_zeziru_ready()) return std::move(*refusal);
  const auto& args = call.args;
  agent::AgentRequest request{agent::cmd::read_schematic,
                              {{"sections", support::arg_text_or(args, "sections", "components")},
                               {"params", flag_text(support::flag_not_off(args, "params"))},
                               {"limit", support::arg_text_or(args, "limit", "500")}},
                              std::nullopt,
                              call.timeout(90)};
  json reply = agent::call_agent(request);
  const json* data = support::member(reply, "data");
  // When the agent reports no good data, its whole reply is passed on, so the caller sees the
  // original error instead of an empty part list.
  if (data == nullptr || !support::true_member(*data, "ok")) return reply;
  json components = schematic_components(*data);
  json designators = schematic_designators(components);
  // Taken before components is moved into the reply; the designators are likewise derived first,
  // since a moved-from array can no longer be relied on.
  const std::size_t count = components.size();
  return {{"_hint", "The CURRENT sheet only — a hierarchical parent holds sheet symbols, not parts."},
          {"components", std::move(components)},
          {"count", count},
          {"designators", std::move(designators)},
          {"document", reply_document(*data)},
          {"roundtripMs", support::member_or_null(reply, "roundtripMs")},
          {"success", true}};
}

// The shortest decimal form of a number: 60, 7.5.
std::string shortest_number(double v) {
  // std::to_chars writes no terminating zero, so the text is cut at end. The shortest form of a
  // double fits well within 64 characters; the "0" covers the error result.
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return ec == std::errc{} ? std::string(buf.data(), end) : std::string("0");
}

// Searches inside errorCode for either spelling, so a longer code containing "timed_out" or
// "timeout" counts too. A reply without a text errorCode is not a timeout.
bool timed_out(const json& reply) {
  const json* code = support::member(reply, "errorCode");
  if (code == nullptr || !code->is_string()) return false;
  const std::string& text = code->get_ref<const std::string&>();
  return text.find("timed_out") != std::string::npos || text.find("timeout") != std::string::npos;
}

// filePath wins over sheet when both are given. With neither, no document is opened and the
// saved-file fallback has no file to use, so the live answer is all the caller gets.
json schematic_data(const Call& call) {
  const json& args = call.args;
  if (auto refusal = surfaces::check_surface_path(args, {"filePath", "sheet"})) return std::move(*refusal);
  std::optional<std::string> path = support::arg_text(args, "filePath");
  if (!path) path = support::arg_text(args, "sheet");
  if (path) {
    // Only the lower-cased copy is tested, so "Main.SCHDOC" passes while the path is used later in
    // its own spelling.
    if (!eda_checks::text::to_lower(*path).ends_with(".schdoc")) {
      return support::error_reply("not_a_sheet", *path + " is not a .SchDoc",
                                  "schematic_data reads a schematic sheet; a .SchLib is read with zeziru_read_symbol / "
                                  "zeziru_list_library.");
    }
    if (auto refusal = zeziru::open_or_error_reply(*path, 60)) return std::move(*refusal);
  }
  // The plan is kept after the read because the reply step needs the same budget and flags that
  // were sent.
  SchematicDataPlan plan = schematic_data_plan(args);
  json live = zeziru::agent_read(live_port(), agent::cmd::schematic_data, plan.params, 120);
  return schematic_data_reply(std::move(live), path, plan);
}

json annotate(const Call& call) { return sch::annotate(call.args); }

// Names a caller can use, each with its function. Those ending in _verb are defined in
// sch_parts.cpp; a new schematic verb is reached through families::sch only once it has an entry
// here.
constexpr std::array kBranches = {
    Branch{"read_schematic", &read_schematic}, Branch{"schematic_data", &schematic_data},
    Branch{"sch_items", &sch_items},           Branch{"sch_pins", &sch_pins},
    Branch{"sch_trace_point", &sch_trace_point},
    Branch{"sch_label", &sch_label},           Branch{"sch_no_connect", &sch_no_connect},
    Branch{"sch_delete_wire", &sch_delete_wire}, Branch{"sch_connect_pins", &sch_connect_pins},
    Branch{"sch_wire", &sch_wire},             Branch{"sch_junction", &sch_junction},
    Branch{"sch_connect_to_bus", &sch_connect_to_bus}, Branch{"sch_edit_label", &sch_edit_label},
    Branch{"sch_bus", &sch_bus},               Branch{"sch_bus_entry", &sch_bus_entry},
    Branch{"sch_text", &sch_text},             Branch{"sch_split_wire", &sch_split_wire},
    Branch{"sch_move_region", &sch_move_region}, Branch{"sch_fix_connectivity", &sch_fix_connectivity},
    Branch{"annotate", &annotate},             Branch{"update_pcb", &update_pcb},
    Branch{"sch_edit", &sch_edit_verb},        Branch{"sch_zoom", &sch_zoom_verb},
    Branch{"sch_place_part", &sch_place_part_verb}, Branch{"sch_connect", &sch_connect_verb},
    Branch{"sch_swap_part", &sch_swap_part_verb}, Branch{"sch_batch", &sch_batch_verb},
};

// Parts whose parameters Zeziru did not read in time get those of the saved file.
void fill_skipped_params(json& reply, const std::optional<std::string>& path, double budget) {
  // The contains test guards the access: operator[] on a mutable object would insert a null "data"
  // member when it is missing. The pointer is mutable because the parts are completed in place.
  json* data = reply.is_object() && reply.contains("data") ? &reply["data"] : nullptr;
  if (data == nullptr || !data->is_object()) return;
  const json* skipped = support::member(*data, "paramsSkipped");
  if (skipped == nullptr || !skipped->is_array()) return;
  std::vector<std::string> names;
  for (const json& s : *skipped) {
    if (s.is_string()) names.push_back(s.get<std::string>());
  }
  if (names.empty()) return;
  if (path) {
    // Pins are left out because only parameters are copied. The map below stores pointers into
    // this JSON value, so it must stay alive and unchanged until the copying is done.
    const json file = schdoc::read_sheet_file(json{{"path", *path}, {"pins", false}, {"params", true}});
    std::map<std::string, const json*> by_designator;
    if (const json* parts = support::member(file, "components"); parts != nullptr && parts->is_array()) {
      for (const json& c : *parts) {
        // If two parts in the file share a designator, the later one replaces the earlier in the
        // map.
        if (const json* d = support::member(c, "designator"); d != nullptr && d->is_string()) by_designator[d->get<std::string>()] = &c;
      }
    }
    const std::set<std::string> wanted(names.begin(), names.end());
    if (auto live = data->find("components"); live != data->end() && live->is_array()) {
      for (json& c : *live) {
        if (!c.is_object()) continue;
        const std::string designator = support::text_member(c, "designator");
        const auto found = by_designator.find(designator);
        // A live part is touched only if the agent named it as skipped and the file has it too.
        // Other parts keep their live parameters and get no paramsFromFile mark.
        if (!wanted.contains(designator) || found == by_designator.end()) continue;
        c["params"] = support::member_or_null(*found->second, "params");
        c["paramsFromFile"] = true;
      }
    }
  }
  // Reached without a path as well: nothing was filled in then, but the reply still says that the
  // parameters are incomplete and names the parts concerned.
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
  (*data)["paramsComplete"] = false;
  (*data)["_paramsHint"] = "Zeziru took longer than " + shortest_number(budget) + " s over the parameters (ovix/ferrolink#28), so " +
                           joined +
                           "'s came from the SAVED sheet where filePath was given (paramsFromFile): unsaved edits to "
                           "them are not there. paramBudgetSec raises the budget (up to 100).";
}

}  // namespace

SchematicDataPlan schematic_data_plan(const json& args) {
  double budget = 60;
  if (const json* b = support::member(args, "paramBudgetSec"); b != nullptr && b->is_number()) budget = b->get<double>();
  // Clamping before the conversion keeps the millisecond value small enough for the integer cast:
  // 7.5 is sent as "7500", and 250 becomes 100 and is sent as "100000". The clamped seconds are
  // also returned for the hint text.
  budget = std::clamp(budget, 0.0, 100.0);
  return {{{"designator", support::arg_text_or(args, "designator", "")},
           {"limit", support::arg_text_or(args, "limit", "500")},
           {"pins", flag_text(support::flag_not_off(args, "pins"))},
           {"params", flag_text(support::flag_on(args, "params"))},
           {"paramNamesOnly", flag_text(support::flag_on(args, "paramNamesOnly"))},
           {"paramBudgetMs", std::to_string(static_cast<std::int64_t>(budget * 1000))}},
          budget};
}

json schematic_data_reply(json live, const std::optional<std::string>& path, const SchematicDataPlan& plan) {
  // Can run ahead of the timeout test because it leaves a reply without data or paramsSkipped
  // unchanged.
  fill_skipped_params(live, path, plan.budget);
  if (!timed_out(live) || !path) return live;
  // Reads the flags back from the parameters that were sent, so the file is read with the same
  // choice of pins and parameters as the live request. A name that is not in the plan counts as
  // off.
  const auto sent = [&](std::string_view name) {
    for (const auto& [n, v] : plan.params) {
      if (n == name) return v == "1";
    }
    return false;
  };
  json file = schdoc::read_sheet_file(json{{"path", *path}, {"pins", sent("pins")}, {"params", sent("params")}});
  // If the file cannot be read either, the live reply goes out with its timeout error, which tells
  // the caller more than a second failure would.
  if (!support::true_member(file, "success")) return live;
  file["fromFile"] = true;
  // Keeps the reason for the fallback visible, since the file's reply itself reports success.
  file["liveReadError"] = support::member_or_null(live, "errorCode");
  file["_hint"] =
      "Zeziru did not answer in time, so this is the SAVED file read without Zeziru (zeziru_read_sheet_file): "
      "unsaved edits are not in it. Report the live timeout on ovix/ferrolink#28 with the sheet if you can.";
  return file;
}

namespace families {
// The span refers to a constexpr array at namespace scope, so it stays valid for the whole run of
// the program.
std::span<const Branch> sch() { return kBranches; }
}  // namespace families

}  // namespace verbs
