// The open schematic sheet as the schematic verbs see it: the agent's dump of
// the sheet read into the sheet model (integer sheet units, y up), the stable
// ids of its items, millimetres and sheet units, one batch of edit op lines
// sent to the agent, the sheet's geometry, its connected sets and traced nets,
// and the two read verbs that list a sheet's items and tell what lies at a
// point.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eda_checks/schreview.hpp"
#include "base/support/disjoint_sets.hpp"

namespace schwire {

// ---------------------------------------------------------------------------
// The sheet model

// The sheet units per inch when the dump names none: 10000 units a mil.
inline constexpr double kDefaultUnitsPerInch = 10000000.0;

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend constexpr auto operator<=>(const Point&, const Point&) = default;
};

// One entry of a sheet symbol: side 0 left, 1 right, 2 top, 3 bottom; the
// distance along that edge; the I/O kind code.
struct SheetEntry {
  std::string name;
  std::int64_t side = 0;
  std::int64_t distance = 0;
  std::int64_t io = 0;
};

// One item of the sheet that is not a part. `kind` is the first byte of the
// agent's `t` ('?' when it has none): B bus, E bus entry, J junction, N net
// label, O power port, P port, S sheet symbol, T text, W wire, X No ERC.
struct SheetItem {
  std::string key;
  char kind = '?';
  std::vector<Point> pts;
  std::vector<SheetEntry> entries;
  std::int64_t x = 0, y = 0, cx = 0, cy = 0;
  std::string text;
  std::int64_t rot = 0;  // quarter turns
  std::int64_t w = 0, h = 0;
  std::string file;
};

struct SheetComponent {
  std::string ref;
  std::int64_t x = 0, y = 0;
  std::string lib;
  std::string lib_path;
  std::int64_t rot = 0;
  bool mirror = false;
  std::array<std::int64_t, 4> des{};
  std::array<std::int64_t, 4> cmt{};
  std::optional<std::array<std::int64_t, 4>> box;  // x1, y1, x2, y2
};

// One pin of a part; (x, y) is its outer end, where wires and labels land.
struct SheetPin {
  std::string ref;
  std::string number;
  std::string name;
  std::int64_t type = 0;  // electrical code
  std::int64_t x = 0, y = 0;
  std::int64_t dir = 0;  // quarter turns
  bool hidden = false;
  Point at() const { return {x, y}; }
};

struct SheetDump {
  std::string sheet;  // as the caller named it
  std::vector<SheetItem> items;
  std::vector<SheetPin> pins;
  std::vector<SheetComponent> components;
  std::string document;
  nlohmann::json page;  // the agent's page object, unparsed; null when absent
  double k = kDefaultUnitsPerInch;
};

// Reads the open sheet: the readiness guard, the sheet argument, opening it
// in Zeziru (60 s), then "sch_dump" with `timeout` (default 120 s). The first
// step that fails answers its failure reply.
std::expected<SheetDump, nlohmann::json> read_sheet_dump(const nlohmann::json& args);

// ---------------------------------------------------------------------------
// Item ids

// The kind word of a key's first character and the 64-bit FNV-1a of the whole
// key in 16 lowercase hex digits: "abc" gives item-e71fa2190541574b.
std::string item_id(std::string_view key);

// ---------------------------------------------------------------------------
// Millimetres and sheet units

// round(mm x k / 25.4), halves away from zero, saturated to 64 bits (NaN: 0).
std::int64_t mm_to_unit(double mm, double k);
// The JSON pair [x, y] in millimetres with four decimals; not finite: null.
nlohmann::json point_to_mm(double k, Point p);
// round(v x 25.4 / k x 10000) / 10000: a length in millimetres.
double units_to_mm(double k, std::int64_t v);

// ---------------------------------------------------------------------------
// Geometry

// One micrometre in sheet units, at least 1: 394 for the default k.
std::int64_t sheet_tolerance(double k);
// Where an entry sits on its sheet symbol (x, y the upper-left corner).
Point sheet_entry_point(const SheetItem& symbol, std::int64_t side, std::int64_t distance);

// ---------------------------------------------------------------------------
// The sheet as the review sees it

// The sheet's drawing for the checks engine, y measured down from the paper's
// top edge: what the engine's drawing checks read (wires, junctions, labels,
// no-connects, visible pins, part boxes), and beside it the buses and the
// paper size rounded to 0.01 mm (none when unknown). Labels are net labels
// (local), power ports (power), ports and sheet entries (hierarchical) in item
// order; a port's `at` is its first end that meets a wire vertex or a pin
// (hidden pins too), else its (x, y). Never fails.
struct SheetDescription {
  eda_checks::schreview::SheetDrawing drawing;
  std::vector<eda_checks::geom::Segment> buses;
  std::optional<std::array<double, 2>> size_mm;
};
SheetDescription sheet_description(std::string_view name, const SheetDump& sheet);

// ---------------------------------------------------------------------------
// Connectivity

enum class NodeKind { wire, pin, item, entry };

struct SchNode {
  NodeKind kind = NodeKind::wire;
  std::size_t index = 0;  // into items (wires, point items, sheet symbols) or pins
  std::size_t entry = 0;  // a sheet entry's position in its symbol's entries
};

struct SheetConnectivity {
  std::vector<SchNode> nodes;
  std::vector<std::size_t> group;  // each node's root
};

using support::find_root;
// The connected sets, through a grid over the nodes' boxes; the roots are
// exactly those of connect_items_plain.
SheetConnectivity connect_items(const SheetDump& sheet);
// One traced net per set that holds a pin, label, power port, port or sheet
// entry, in ascending order of the sets' roots.
nlohmann::json trace_net(const SheetDump& sheet, const SheetConnectivity& connectivity);

// ---------------------------------------------------------------------------
// List steps: each gives the next element from `pos` on (and moves `pos`
// past it), or none at the end.

// The next item touching the pin's outer end, as {kind, id}.
std::optional<nlohmann::json> item_ref_json(std::span<const SheetItem> items, const SheetPin& pin,
                                            std::int64_t tolerance, std::size_t& pos);
// The next other pin in the pin node's set, as "Ref.Number".
std::optional<std::string> net_peer_pins_next(const SheetDump& sheet, const SheetConnectivity& connectivity,
                                              std::size_t pin_node, std::size_t& pos);
// The `name` of the next traced net whose `pins` hold the text.
std::optional<nlohmann::json> net_names_with_pin_next(const nlohmann::json& nets, std::string_view pin_text,
                                                      std::size_t& pos);
// The next pair of two lists walked in step; ends with the shorter one.
template <class A, class B>
auto pair_items_next(const A& a, const B& b, std::size_t& pos)
    -> std::optional<std::pair<decltype(*std::begin(a)), decltype(*std::begin(b))>> {
  if (pos >= std::size(a) || pos >= std::size(b)) return std::nullopt;
  const std::size_t i = pos++;
  return std::pair<decltype(*std::begin(a)), decltype(*std::begin(b))>{*(std::begin(a) + i), *(std::begin(b) + i)};
}

// ---------------------------------------------------------------------------
// Edit ops

// Sends the op lines as one "sch_ops" batch (`timeout`, default 120 s) and
// answers the agent's result objects in line order; no lines: none, without
// calling the agent. An agent failure answers its failure reply.
std::expected<std::vector<nlohmann::json>, nlohmann::json> run_sch_ops(const nlohmann::json& args,
                                                                       std::span<const std::string> lines);
// The results whose `result` is not the text "ok".
nlohmann::json failed_results(std::span<const nlohmann::json> results);

// Sends one batch of op lines: the agent for the verbs, a recorder in tests.
using OpRunner = std::function<std::expected<std::vector<nlohmann::json>, nlohmann::json>(std::span<const std::string>)>;

// The value as compact JSON text, invalid UTF-8 replaced.
std::string compact_text(const nlohmann::json& value);

// {success false, errorCode code, error message}, without `_hint`.
nlohmann::json failure_reply(std::string_view code, std::string_view message);
// {success false, errorCode "bad_args", error message}, without `_hint`.
nlohmann::json bad_args_reply(std::string_view message);
nlohmann::json bad_args_reply_owned(std::string message);

// ---------------------------------------------------------------------------
// Verbs

// zeziru_sch_items: the sheet's items by kind, with ids, counts and stacked ids.
nlohmann::json sch_items(const nlohmann::json& args);
// zeziru_sch_trace_point: what lies at a point and the nets that meet there.
nlohmann::json sch_trace_point(const nlohmann::json& args);
// The wiring edit verbs; each reads one dump, checks every input before
// anything is sent, answers a plan on `dryRun`, sends one batch and saves
// unless `save` is false.
nlohmann::json sch_label(const nlohmann::json& args);
nlohmann::json sch_no_connect(const nlohmann::json& args);
nlohmann::json sch_edit_label(const nlohmann::json& args);
nlohmann::json sch_delete_wire(const nlohmann::json& args);
nlohmann::json sch_connect_pins(const nlohmann::json& args);
nlohmann::json sch_wire(const nlohmann::json& args);
nlohmann::json sch_connect_to_bus(const nlohmann::json& args);
nlohmann::json sch_junction(const nlohmann::json& args);
nlohmann::json sch_bus(const nlohmann::json& args);
nlohmann::json sch_bus_entry(const nlohmann::json& args);
nlohmann::json sch_text(const nlohmann::json& args);
nlohmann::json sch_split_wire(const nlohmann::json& args);
nlohmann::json sch_move_region(const nlohmann::json& args);
nlohmann::json sch_fix_connectivity(const nlohmann::json& args);
// The reply of sch_pins on a sheet already read: each pin with its outer end
// and, unless `connections` is false, what touches it, its peer pins and nets.
nlohmann::json sch_pins_reply(const SheetDump& sheet, const nlohmann::json& args);

}  // namespace schwire
