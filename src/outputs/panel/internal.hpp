// The declarations of src/outputs/panel/ that only the module itself, its
// tests and benchmarks use: the layout, the separation marks, the survey, the
// rule rows and the verb on its seams. Other modules reach the panel only
// through its verb's handler, which the build declares from its manifest row.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eda_base/rounding.hpp"
#include "board/pcb/pcb.hpp"
#include "outputs/panel/panel.hpp"

namespace panel {

// ---- Layout (layout.cpp) ---------------------------------------------------

// Millimetres to 3 decimals, halves away from zero, never -0.
inline constexpr auto& round_mm = eda_checks::round3;

struct Point {
  double x = 0.0, y = 0.0;
};

// What the layout is made from: the board's size, the copies and the spaces.
// `margin` is the extra room between rail and boards that a tab rout needs.
struct PanelSpec {
  double bw = 0.0, bh = 0.0;
  std::uint64_t rows = 1, cols = 1;
  double gap = 0.0, rail = 0.0, margin = 0.0;
  // The distance from the panel edge to the first copy, in x and in y.
  double offset() const { return rail + margin; }
};

struct PanelFacts {
  double width = 0.0, height = 0.0;  // unrounded
  std::array<double, 2> size{};      // [W, H], rounded
  std::vector<Point> boards;         // each copy's lower-left outline corner, row by row from the bottom
  std::vector<Point> tooling_holes;  // three on rails of 5 mm or more, else none
  std::vector<Point> fiducials;      // likewise
};
PanelFacts panel_facts(const PanelSpec& spec);
// The facts as the reply's members: size, boards, toolingHoles and fiducials
// as [x, y] lists.
nlohmann::json facts_json(const PanelFacts& facts);

// The keep test of the cut positions along one axis: true when the rail is
// above 0 or the index is neither 0 nor n (without rails the outermost board
// edges are the panel's own edges).
bool grid_offset_value(double rail, std::uint64_t n, std::uint64_t index);

// The cut positions along one axis for indexes 0 to n inclusive, read one at
// a time with next_grid_offset: rounded rail + index x pitch for each index
// the keep test keeps.
struct GridOffsets {
  double rail = 0.0, pitch = 0.0;
  std::uint64_t n = 0;      // the copies along the axis, at most 400
  std::uint64_t index = 0;  // the next index to look at
};
std::optional<double> next_grid_offset(GridOffsets& grid);

using Span = std::pair<double, double>;
// The parts of [from, to] that no interval covers, in order.
std::vector<Span> free_spans(double from, double to, std::vector<Span> intervals);

// A length in millimetres in Zeziru's internal units, as an edit line field:
// multiplied by 393700.787..., rounded half away from zero, saturating.
std::int64_t zeziru_units(double mm);

// ---- Separation marks (marks.cpp) ------------------------------------------

// The edit lines of a separation (every T line first, then the X or P lines),
// the members it adds to the reply's separation object and the kept cut
// counts the rule rows judge.
struct Marks {
  pcb::EditScript script;
  nlohmann::json members = nlohmann::json::object();
  std::size_t cuts_x = 0, cuts_y = 0;
};
// V-cut lines across the whole panel with "V-CUT" labels beside them.
Marks vscore_marks(const PanelSpec& spec, const PanelFacts& facts, Point origin);
// The rout path around every copy with mouse-bite tabs holding the copies.
Marks tab_marks(const PanelSpec& spec, const PanelFacts& facts, Point origin);
// The number of tabs on an edge of that length: none below 6 mm, 1 below
// 15 mm, else ceil(length / 55) but at least 2.
std::size_t tab_count(double length);

// ---- Source board survey (survey.cpp) --------------------------------------

// The outline's bounding box, mm.
struct Bounds {
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};

struct Survey {
  // The copper nearest the board's edge inside the outline box: its label
  // members with `at` and `mm`; null when no copper lies inside the box.
  nlohmann::json nearest;
  std::optional<double> nearest_mm;  // the distance, rounded
  // The first 10 copper samples outside the box, each its label with `at`.
  nlohmann::json outside = nlohmann::json::array();
};
inline constexpr std::size_t kMaxOutsideSamples = 10;

// One pass over the board model's copper samples (tracks, arcs, vias, pads,
// pours, in that order). The labels hold the items' values as the model's
// JSON form has them.
Survey survey_copper(const pcb::BoardModel& board, const Bounds& box);
// True when a track on Mechanical 1 to 16 (L57 to L72) has both ends on the
// outline box: the board draws its outline on a mechanical layer.
bool outline_on_mechanical_layer(const pcb::BoardModel& board, const Bounds& box);
// True when any outline edge of the board model is an arc.
bool outline_has_arcs(const pcb::BoardModel& board);
// The stack's total thickness in mm from a layer_stack reply (its
// `data.totalUm`); none when it is not a number.
std::optional<double> stack_thickness_mm(const nlohmann::json& stack_reply);

// ---- Panel rule rows (rules.cpp) -------------------------------------------

// What the rule rows judge.
struct RuleInputs {
  double width = 0.0, height = 0.0;  // the facts' size
  double bw = 0.0, bh = 0.0, gap = 0.0, rail = 0.0;
  std::size_t cuts_x = 0, cuts_y = 0;
  std::optional<double> nearest_mm;  // rounded; none without copper inside the outline box
  bool outline_arcs = false;
  std::optional<double> thickness_mm;
};
// One row {rule, ok (true, false or null for a note), detail}.
nlohmann::json rule_result(std::string_view rule, std::optional<bool> ok, std::string_view detail);
nlohmann::json vscore_rules(const RuleInputs& in);
nlohmann::json tab_rules(const RuleInputs& in);
// The step of the iterator over the rows whose `ok` is false: the next such
// row at or after `pos` (which moves past it); none at the end.
const nlohmann::json* first_failed_rule(const nlohmann::json& rows, std::size_t& pos);
// True when no row has `ok` false (notes, whose `ok` is null, never count).
bool rules_fit(const nlohmann::json& rows);

// ---- The verb (panelize.cpp) -----------------------------------------------

// The seams of the verb: the port (the agent round trip, the
// document opener, the save of the current document, the documents' change
// state) and the readiness guard.
struct PanelIo {
  zeziru::Port& port;
  std::function<std::optional<nlohmann::json>()> ready;
};
// Number of Zeziru units in a millimetre when coordinates come back from the
// agent (the panel origin).
inline constexpr double kAgentUnitsPerMm = 393701.0;

nlohmann::json panelize(const nlohmann::json& args, const PanelIo& io);

}  // namespace panel
