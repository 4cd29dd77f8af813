// The handlers of the sheet wiring verbs and of the pin listing, each named by
// its manifest row. None has a readiness guard: each reads the open sheet
// through the agent, which answers a stopped Zeziru itself.
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <set>
#include <string>

#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "schematic/schwire/schwire.hpp"
#include "zeziru/zeziru/port.hpp"

namespace schwire {

using nlohmann::json;

namespace {

std::string_view pin_type_word(std::int64_t code) {
  static constexpr std::array<std::string_view, 8> kWords = {"input", "io",  "output",      "open_collector",
                                                             "passive", "hiz", "open_emitter", "power"};
  // The range is checked while the code is still signed, so a negative one gives "unknown" instead
  // of a huge index.
  return code >= 0 && code < 8 ? kWords[static_cast<std::size_t>(code)] : "unknown";
}

// Codes 0 to 2 are quarter turns counter-clockwise from right; whatever remains, including a code
// outside 0 to 3, reads as down.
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

}  // namespace

// Works out the sheet's connectivity once and then queries it for each listed pin. The references
// filter limits which pins are listed, not what is traced, so connectedPins can name pins of
// components that were filtered out.
json sch_pins_reply(const SheetDump& sheet, const json& args) {
  // No filter and an empty filter differ: without a references array each pin is listed, while an
  // empty array lists none.
  std::optional<std::set<std::string>> filter;
  if (const json* refs = support::member(args, "references"); refs != nullptr && refs->is_array()) {
    filter.emplace();
    for (const json& r : *refs) {
      // Both sides are put in upper case, here and at the lookup, so u1 finds U1.
      if (r.is_string()) filter->insert(eda_checks::text::to_upper(r.get_ref<const std::string&>()));
    }
  }
  // With connections off, neither the connectivity nor the nets are computed, and the touching,
  // connectedPins and nets fields are absent from the entries.
  const bool connections = support::flag_not_off(args, "connections");
  std::optional<SheetConnectivity> conn;
  json nets;
  std::size_t first_pin_node = 0;
  if (connections) {
    conn = connect_items(sheet);
    nets = trace_net(sheet, *conn);
    // Skips the leading wire nodes to find where the pin nodes begin. The lookup below takes
    // first_pin_node + i as the node of sheet.pins[i], so it relies on connect_items placing the
    // pins straight after the wires and in sheet order.
    while (first_pin_node < conn->nodes.size() && conn->nodes[first_pin_node].kind == NodeKind::wire) {
      ++first_pin_node;
    }
  }
  const std::int64_t t = sheet_tolerance(sheet.k);
  json pins = json::array();
  // i counts the sheet's pins and not the listed ones, because it also selects the node. Looping
  // over a filtered copy would break that link.
  for (std::size_t i = 0; i < sheet.pins.size(); ++i) {
    const SheetPin& pin = sheet.pins[i];
    if (filter && !filter->contains(eda_checks::text::to_upper(pin.ref))) continue;
    json entry = {{"ref", pin.ref},
                  {"number", pin.number},
                  {"name", pin.name},
                  {"type", pin_type_word(pin.type)},
                  {"at", point_to_mm(sheet.k, pin.at())},
                  {"direction", pin_direction_word(pin.dir)},
                  {"hidden", pin.hidden}};
    if (conn) {
      json touching = json::array();
      // pos is the cursor of the helper called in the loop and carries its place from one call to
      // the next. It has to be back at 0 before each of the three loops.
      std::size_t pos = 0;
      while (auto ref = item_ref_json(sheet.items, pin, t, pos)) touching.push_back(std::move(*ref));
      json peers = json::array();
      pos = 0;
      while (auto peer = net_peer_pins_next(sheet, *conn, first_pin_node + i, pos)) peers.push_back(*peer);
      json names = json::array();
      pos = 0;
      // Nets are searched by reference and pin number, for example U1.3, and not by pin name.
      const std::string text = pin.ref + "." + pin.number;
      while (auto name = net_names_with_pin_next(nets, text, pos)) names.push_back(std::move(*name));
      entry["touching"] = std::move(touching);
      entry["connectedPins"] = std::move(peers);
      entry["nets"] = std::move(names);
    }
    pins.push_back(std::move(entry));
  }
  return {{"_hint", kPinsHint}, {"pins", std::move(pins)}, {"sheet", sheet.sheet}, {"success", true}, {"units", "mm"}};
}

// These overloads fit the args-only functions to the handler signature. The port is left unnamed
// because they do not use it.
json sch_items(const zeziru::Call& call, zeziru::Port&) { return sch_items(call.args); }
json sch_trace_point(const zeziru::Call& call, zeziru::Port&) { return sch_trace_point(call.args); }
json sch_label(const zeziru::Call& call, zeziru::Port&) { return sch_label(call.args); }
json sch_no_connect(const zeziru::Call& call, zeziru::Port&) { return sch_no_connect(call.args); }
json sch_delete_wire(const zeziru::Call& call, zeziru::Port&) { return sch_delete_wire(call.args); }
json sch_connect_pins(const zeziru::Call& call, zeziru::Port&) { return sch_connect_pins(call.args); }
json sch_wire(const zeziru::Call& call, zeziru::Port&) { return sch_wire(call.args); }
json sch_bus(const zeziru::Call& call, zeziru::Port&) { return sch_bus(call.args); }
json sch_bus_entry(const zeziru::Call& call, zeziru::Port&) { return sch_bus_entry(call.args); }
json sch_text(const zeziru::Call& call, zeziru::Port&) { return sch_text(call.args); }
json sch_split_wire(const zeziru::Call& call, zeziru::Port&) { return sch_split_wire(call.args); }
json sch_move_region(const zeziru::Call& call, zeziru::Port&) { return sch_move_region(call.args); }
json sch_fix_connectivity(const zeziru::Call& call, zeziru::Port&) { return sch_fix_connectivity(call.args); }
json sch_edit_label(const zeziru::Call& call, zeziru::Port&) { return sch_edit_label(call.args); }
json sch_connect_to_bus(const zeziru::Call& call, zeziru::Port&) { return sch_connect_to_bus(call.args); }
json sch_junction(const zeziru::Call& call, zeziru::Port&) { return sch_junction(call.args); }

// Reads the dump itself, since a listing changes nothing and needs no operation runner. A failed
// read is returned as the reply.
json sch_pins(const zeziru::Call& call, zeziru::Port&) {
  auto dump = read_sheet_dump(call.args);
  if (!dump) return std::move(dump.error());
  return sch_pins_reply(*dump, call.args);
}

}  // namespace schwire
