// The schematic review: the sheets' parts with their pins joined with the
// compiled netlist (pins on no net, one-pin nets, outputs tied together,
// undriven inputs, supplies without decoupling), the design checks on that
// joined data (I2C pull-ups, reset and enable pins, LED resistors, regulator
// and bulk capacitors, annotation, wired no-connect pins), the drawing checks
// of the sheets (dangling wire ends, floating labels, overlapping symbols) and
// the pin-against-pad cross-check of the parts and the board's footprints.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/point.hpp"
#include "eda_base/geom/segment.hpp"

namespace eda_checks::schreview {

// True when the name, its ASCII letters upper-cased, is GND, 0V, VSS, AGND,
// DGND, PGND, GNDA or GNDD, starts with "GND_" or ends with "_GND". The whole
// name is tested: a sheet prefix before GND makes it not ground.
bool is_ground_name(std::string_view name);

// The pin name names are matched by: every "~{" removed, then every "}", "~",
// "/", "#" and space, then ASCII letters upper-cased (~{RESET} gives RESET).
std::string clean_pin_name(std::string_view name);

// The normalised electrical type of a pin from its `electrical` member: a text
// cleaned and mapped to input, io, output, open_collector, passive, hiz,
// open_emitter, power (takes supply), supply (gives supply), not_connected or
// unknown (other cleaned texts pass through), or the application's integer
// order 0..7; anything else is "unknown".
std::string pin_type_word(const nlohmann::json* electrical);

// The leading ASCII letters of a designator, upper-cased (ic3 gives IC).
std::string designator_prefix(std::string_view designator);

// True when a sheet part's pins count: its designator is annotated (not
// empty, no "?") and its pins array is empty or has a pin whose number holds
// more than blanks.
bool is_counted_part(const nlohmann::json& part);

// One pin of a sheet part as the review knows it.
struct SchPinInfo {
  std::string designator;  // as the part gives it
  std::string number;
  std::string name;
  std::string type;  // pin type word
};
// Pin key (designator "." number, ASCII upper-cased) to pin; the first pin of a key stays.
using SchPinTable = std::map<std::string, SchPinInfo>;
// Upper-cased net member text to its net name; the net last in name order wins.
using SchPinNetMap = std::map<std::string, std::string>;

// The pin and net checks on the part list (a JSON array) and the nets object:
// {decoupling, errors, infos, nets, ok, pins, warnings}. Never fails.
nlohmann::json review_pins(const nlohmann::json& parts, const nlohmann::json& nets);

enum class SchPartKind { capacitor, resistor, led, regulator, ic, connector, other };

// One part as the design checks see it: its pins in pin-key order.
struct SchDesignPin {
  std::string number;
  std::string name;
  std::string type;
};
struct SchDesignPart {
  std::string designator;
  std::string lib_reference;
  std::string value;
  std::vector<SchDesignPin> pins;
};
// LED, capacitor, resistor, connector or regulator by designator prefix,
// library reference and value; a U or IC part is a regulator when it has an
// input pin and a supply-typed output pin by name, else an IC; else other.
SchPartKind classify_part(const SchDesignPart& part);

// A capacitance in farads from a value text (100nF, 4u7, 0.1uF/50V); none
// when the text has no unit letter or does not read.
std::optional<double> parse_capacitance(std::string_view value);
// A capacitance as text: 470n, 1u, 22p, 1.5u.
std::string format_farads(double farads);

// One sheet's drawing as the drawing checks read it, in millimetres with y
// measured down from the paper's top edge: the JSON sheet object
// {sheet, wires [{a, b}], junctions, noConnects, labels [{at, kind, text}],
// pins [{at, number, ref}], symbols [{box, ref}]} read into plain values.
struct DrawnLabel {
  std::string text;
  std::string kind;  // local, power or hierarchical
  geom::Point at;
  friend bool operator==(const DrawnLabel&, const DrawnLabel&) = default;
};
struct DrawnPin {
  std::string ref;
  std::string number;
  geom::Point at;
  friend bool operator==(const DrawnPin&, const DrawnPin&) = default;
};
struct DrawnSymbol {
  std::string ref;
  std::array<double, 4> box{};  // two opposite corners: x1, y1, x2, y2
  friend bool operator==(const DrawnSymbol&, const DrawnSymbol&) = default;
};
struct SheetDrawing {
  std::string sheet;
  std::vector<geom::Segment> wires;
  std::vector<geom::Point> junctions;
  std::vector<geom::Point> no_connects;
  std::vector<DrawnLabel> labels;
  std::vector<DrawnPin> pins;
  std::vector<DrawnSymbol> symbols;
  friend bool operator==(const SheetDrawing&, const SheetDrawing&) = default;
};

// The sheets of a JSON list (anything else is no sheets), each read as the
// checks read it: members missing or of the wrong type are empty, and list
// elements that do not read (a wire end or an `at` that is no point, a label
// without text, a pin without ref or number, a box without four numbers) are
// skipped. A pin's number may be a JSON integer, read as its digits.
std::vector<SheetDrawing> read_sheet_drawings(const nlohmann::json& sheets);

// The drawing checks of every sheet: findings in sheet order, each sheet's
// dangling wire ends, then floating labels, then overlapping symbols. Never
// fails. The JSON form reads the list as read_sheet_drawings does.
std::vector<nlohmann::json> review_drawing(const std::vector<SheetDrawing>& sheets);
std::vector<nlohmann::json> review_drawing(const nlohmann::json& sheets);
// The points of an object's array member, in order; elements that are no point skipped.
std::vector<geom::Point> read_point_list(const nlohmann::json& object, std::string_view name);

// The engine check "schematic_review": {sheetParts, netlist, sheetDrawing?}.
nlohmann::json schematic_review(const nlohmann::json& input);
// The same check with the sheets' drawings given as values, which stand for
// sheetDrawing (the input's own is not read); null: no drawing, and the
// drawing checks are reported unread.
nlohmann::json schematic_review(const nlohmann::json& input, const std::vector<SheetDrawing>* drawings);
// The engine check "pin_pad_check": {board, sheetParts}.
nlohmann::json pin_pad_check(const nlohmann::json& input);

}  // namespace eda_checks::schreview
