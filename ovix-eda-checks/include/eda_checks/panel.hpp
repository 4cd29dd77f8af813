// Step-and-repeat panels of one board: the layout of the copies, rails,
// tooling holes and fiducials, the cut positions and free edge stretches the
// separation is drawn from, and the planner panelize that judges the plan by
// JLCPCB's panel rules. Panel coordinates are mm from the panel's lower-left
// corner. The service's own panel code calls is_copper_layer and
// on_panel_edge directly, so their contracts stay fixed.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace eda_checks::panel {

// The panel layout {size: [w, h], boards: [[x, y]...], toolingHoles,
// fiducials}: the copies' lower-left corners row by row from the bottom, each
// row left to right; three tooling holes and three fiducials on rails of 5 mm
// and more. Every figure rounded to 0.001 mm.
void build_panel_layout(nlohmann::json& out, double board_width, double board_height, std::uint64_t rows,
                        std::uint64_t cols, double gap, double rail, double rail_gap);

// The cut positions origin + i * step for i from 0 to n, rounded to 0.001 mm;
// the outer two only when the rail is above 0 (else they are the panel edge).
std::vector<double> cut_offsets(double origin, double step, std::uint64_t n, double rail);

using Interval = std::pair<double, double>;
// The parts of [a, b] that the intervals leave uncovered, in order.
std::vector<Interval> free_stretches(double a, double b, std::vector<Interval> intervals);

// True for a layer name ending in ".Cu" (F.Cu, B.Cu, In1.Cu, *.Cu): a JSON
// value that is such a text, or the name itself.
bool is_copper_layer(const nlohmann::json& value);
bool is_copper_layer_name(std::string_view layer);
// True when (x, y) lies within 0.05 mm of one of the edges: left x, right x,
// bottom y, top y.
bool on_panel_edge(const std::array<double, 4>& edges, double x, double y);

// The bad_args failure reply with the text.
nlohmann::json bad_args_reply(std::string_view text);
// One rule verdict {rule, ok (true, false or null), detail}.
nlohmann::json rule_row(std::string_view rule, std::optional<bool> ok, std::string_view detail);

// The outline-layer drawing, holes and separation object of a panel.
struct Separation {
  nlohmann::json lines;      // {x1, y1, x2, y2, width}
  nlohmann::json texts;      // {text, x, y, size, rotation}
  nlohmann::json holes;      // mouse bites {x, y, drill, plated}
  nlohmann::json kind;       // {kind, cutsX and cutsY or tabs}
  std::size_t cuts_x = 0;
  std::size_t cuts_y = 0;
};
struct PanelFrame {
  double board_width = 0.0, board_height = 0.0;  // the board's own size
  std::uint64_t rows = 1, cols = 1;
  double gap = 0.0, rail = 0.0;
  double panel_width = 0.0, panel_height = 0.0;  // the layout's size
  std::vector<std::array<double, 2>> corners;    // the layout's copies
};
// V-score: cut lines across the whole panel with their V-CUT marks.
Separation vscore_separation(const PanelFrame& frame);
// Mouse bites: slots round every copy, the tabs bridging them with five
// holes each, and the slot edges along the rails.
Separation tab_separation(const PanelFrame& frame);

// The engine check panelize on {board, stack, args}.
nlohmann::json panelize(const nlohmann::json& input);

}  // namespace eda_checks::panel
