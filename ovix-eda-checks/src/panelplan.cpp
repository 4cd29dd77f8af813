// The panel planner: reads the counts, separation, gap and rails, measures
// the board (its size, the copper nearest its edge, copper outside it), lays
// out the panel, draws the separation and judges the plan by JLCPCB's panel
// rules for V-score or mouse bites. It never edits the board.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "eda_checks/input.hpp"
#include "eda_checks/panel.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::panel {
namespace {

using geom::Point;
using nlohmann::json;

// Also the clamp in count_arg: two oversized counts multiply to at most 401 x 401, which still
// fails the bound.
constexpr std::uint64_t kMaxCopies = 400;
// Later marks are dropped, so the warning shows the first ten in scan order: tracks, arcs, vias,
// pads, then pours.
constexpr std::size_t kMaxOutsideMarks = 10;

constexpr std::string_view kHint =
    "A plan in panel mm from its lower-left corner. Place each copy of the board shifted by copyShift (board "
    "coordinates plus the shift land it at boardsAt), draw the panel's outline (0, 0, panelMm) and outlineLayer's "
    "lines and texts on the outline layer, drill holes (non-plated mouse bites) and toolingHoles, and place the "
    "fiducials. jlcpcb.rules lists each rule with ok true, false or null (a note).";
constexpr std::string_view kMechanicalHint =
    "Use separation: \"vscore\", or panelize without separation and order the fab's own panel with mouse bites, or "
    "move the outline to a layer the Gerbers leave out.";

constexpr auto& r3 = eda_checks::round3;
std::string num(double v) { return text::plain_number(v); }

// A count argument: an integer value (written without a decimal point),
// else the default. Anything above the copy bound reads as one more than it,
// so the product of two counts never overflows.
std::int64_t count_arg(const json& args, std::string_view name, std::int64_t fallback) {
  constexpr auto kOver = static_cast<std::int64_t>(kMaxCopies) + 1;
  const json* v = input::member(args, name);
  if (!v || !v->is_number_integer()) return fallback;
  // The unsigned value is compared before it is converted, as one beyond the signed range would
  // not survive the conversion. Negative values pass through the line below unchanged, and
  // panelize refuses them.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() > kMaxCopies ? kOver : v->get<std::int64_t>();
  return std::min(v->get<std::int64_t>(), kOver);
}


// "L57" to "L72": the mechanical layers 1 to 16.
bool is_mechanical_layer(const json& layer) {
  if (!layer.is_string()) return false;
  const std::string& s = layer.get_ref<const std::string&>();
  if (s.size() < 2 || s[0] != 'L') return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(s.data() + 1, s.data() + s.size(), value);
  // The number must fill the rest of the string, so "L57" passes while "L57a" and "L73" do not.
  return ec == std::errc() && end == s.data() + s.size() && value >= 57 && value <= 72;
}

// The copper nearest the board's edge and the copper outside it.
struct CopperScan {
  const geom::BBox& bounds;
  json nearest = nullptr;
  double nearest_mm = 0.0;
  json outside = json::array();

  // Sorts one round spot of copper by its centre: inside the bounding box, sides included, it
  // competes for nearest; otherwise it is listed as outside. The naming is taken by value because
  // callers reuse one object for several points and each needs its own "at".
  void mark(json naming, double x, double y, double radius) {
    const bool inside = bounds.min_x <= x && x <= bounds.max_x && bounds.min_y <= y && y <= bounds.max_y;
    if (inside) {
      // Distance to the closest of the four box sides, less the copper's radius. A 0.25 mm track
      // centred 0.5 mm from a side gives 0.375; copper that sticks out over the side gives a
      // negative number.
      const double d =
          std::min({x - bounds.min_x, bounds.max_x - x, y - bounds.min_y, bounds.max_y - y}) - radius;
      // The strict comparison lets the first of equally near items keep its place.
      if (nearest.is_null() || d < nearest_mm) {
        nearest_mm = r3(d);
        naming["at"] = json::array({r3(x), r3(y)});
        nearest = std::move(naming);
      }
    } else if (outside.size() < kMaxOutsideMarks) {
      naming["at"] = json::array({r3(x), r3(y)});
      outside.push_back(std::move(naming));
    }
  }

  void scan(const json& board) {
    for (const json& t : input::array_items(board, "tracks")) {
      const json layer = input::member_or_null(t, "layer");
      if (!is_copper_layer(layer)) continue;
      const double radius = input::get_f64_or(t, "width", 0.0) / 2.0;
      const json naming = {{"track", input::member_or_null(t, "net")}, {"layer", layer}};
      // The two ends are enough for a straight track: the distance to a side changes linearly
      // along it, so the smallest value falls at an end.
      for (const char* end : {"start", "end"}) {
        const Point p = input::object_point(t, end);
        mark(naming, p.x, p.y, radius);
      }
    }
    for (const json& a : input::array_items(board, "arcs")) {
      const json layer = input::member_or_null(a, "layer");
      if (!is_copper_layer(layer)) continue;
      const double start = input::get_f64_or(a, "startAngle", 0.0);
      const double end = input::get_f64_or(a, "endAngle", 0.0);
      // The arc runs from start up to end in degrees, wrapping past 360: 350 to 10 is a sweep of
      // 20. Equal angles give a full circle.
      const double sweep = end > start ? end - start : end - start + 360.0;
      const auto on_arc = input::circle_point(input::object_point(a, "center").x, input::object_point(a, "center").y, input::get_f64_or(a, "radius", 0.0));
      const double radius = input::get_f64_or(a, "width", 0.0) / 2.0;
      const json naming = {{"arc", input::member_or_null(a, "net")}, {"layer", layer}};
      // Nine evenly spaced points, both ends included, stand for the arc; a 90 degree arc is
      // probed each 11.25 degrees. The distance is therefore that of the closest probe.
      for (int k = 0; k <= 8; ++k) {
        const Point p = on_arc(start + k * sweep / 8.0);
        mark(naming, p.x, p.y, radius);
      }
    }
    // Vias, and the pads below, are measured without a layer test.
    for (const json& v : input::array_items(board, "vias")) {
      const Point p = input::object_point(v, "position");
      mark({{"via", input::member_or_null(v, "net")}}, p.x, p.y, input::get_f64_or(v, "size", 0.0) / 2.0);
    }
    for (const json& pad : input::array_items(board, "pads")) {
      const std::string_view ref = input::get_str(pad, "ref");
      const std::string name(input::get_str(pad, "name"));
      // The pad is treated as a circle whose radius is half its longer side, without regard to
      // rotation. A 3 x 1 mm pad counts as reaching 1.5 mm every way.
      const double radius = std::max(input::get_f64_or(pad, "sizeX", 0.0), input::get_f64_or(pad, "sizeY", 0.0)) / 2.0;
      mark({{"pad", ref.empty() ? name : std::string(ref) + "." + name}}, input::get_f64_or(pad, "x", 0.0),
           input::get_f64_or(pad, "y", 0.0), radius);
    }
    for (const json& poly : input::array_items(board, "polygons")) {
      const json layer = input::member_or_null(poly, "layer");
      if (!is_copper_layer(layer)) continue;
      const json naming = {{"pour", input::member_or_null(poly, "net")}, {"layer", layer}};
      // Corners are enough for straight-sided pours, as with track ends; they carry no width,
      // hence radius 0.
      for (const json& pt : input::array_items(poly, "points")) {
        const Point p = input::point_from_array(pt);
        mark(naming, p.x, p.y, 0.0);
      }
    }
  }
};

bool outline_has_arcs(const json& board) {
  return std::ranges::any_of(input::array_items(board, "outlineEdges"),
                             [](const json& e) { return input::get_str(e, "kind") == "arc"; });
}

// Judges the finished frame and cuts, so it runs after vscore_separation has set cuts_x and
// cuts_y. Measured limits give true or false; a missing measurement or mere advice gives null,
// which does not stop the plan from fitting.
json vscore_rules(const PanelFrame& f, const Separation& sep, std::optional<double> t, const CopperScan& copper,
                  bool arcs) {
  json rules = json::array();
  // The size is the rounded one from the layout, rails included, so wider rails can lift a small
  // panel over 70 mm.
  const bool size_ok = f.panel_width >= 70 && f.panel_width <= 475 && f.panel_height >= 70 && f.panel_height <= 475;
  std::string size = num(f.panel_width) + " x " + num(f.panel_height) + " mm";
  if (!size_ok) size += ": add rows or columns, or widen the rails (railMm), to reach 70 mm each way";
  rules.push_back(rule_row("panel 70 x 70 mm to 475 x 475 mm", size_ok, size));
  if (t) {
    rules.push_back(rule_row("board 0.6 mm thick or more", *t >= 0.6,
                             num(r3(*t)) + " mm (V-cut is not offered on 0.4 mm boards)"));
  } else {
    rules.push_back(rule_row("board 0.6 mm thick or more", std::nullopt, "the stack-up's thickness could not be read"));
  }
  if (!copper.nearest.is_null()) {
    const double d = copper.nearest_mm;
    std::string detail = "nearest copper " + num(d) + " mm from the board edge";
    // Between 0.4 and 1.0 mm the row still passes and just the wording changes; at 0.375 mm it
    // fails.
    if (d >= 0.4 && d < 1.0) detail += ": passes, under the 1.0 mm JLCPCB recommends";
    rules.push_back(rule_row("copper 0.4 mm or more from every cut (1.0 mm recommended, 2.0 mm by tall parts)", d >= 0.4,
                             detail));
  } else {
    rules.push_back(rule_row("copper 0.4 mm or more from every cut", std::nullopt, "no copper on the board"));
  }
  // Rails add two cuts each way: 24 columns with rails make 25 vertical cuts, and so do 26 columns
  // without.
  rules.push_back(rule_row("at most 25 cuts each way", sep.cuts_x <= 25 && sep.cuts_y <= 25,
                           std::to_string(sep.cuts_x) + " vertical, " + std::to_string(sep.cuts_y) + " horizontal"));
  // Neighbouring cuts stand a board apart, and a rail's inner cut a rail from the panel edge.
  double closest = r3(std::min(f.board_width, f.board_height));
  // Boards of 50 x 30 mm with 5 mm rails have their closest pair at 5 mm; without rails it is 30
  // mm.
  if (f.rail > 0.0) closest = std::min(closest, f.rail);
  rules.push_back(rule_row("parallel cuts 2 mm apart or more", closest >= 2.0, "closest pair " + num(closest) + " mm apart"));
  if (f.rail > 0.0) {
    // An unknown thickness falls back to the 3 mm limit.
    const double need = t && *t <= 0.8 ? 5.0 : 3.0;
    rules.push_back(rule_row("rails 3 mm wide or more (5 mm on 0.8 mm boards and thinner)", f.rail >= need,
                             num(f.rail) + " mm, " + num(need) + " mm needed"));
  } else {
    rules.push_back(rule_row(
        "rails", std::nullopt,
        "none: fine for bare boards, assembly needs rails (JLCPCB adds tooling holes and fiducials on them)"));
  }
  rules.push_back(rule_row("straight board edges on the cuts (no arcs)", !arcs,
                           arcs ? "the outline has arcs (rounded corners): a V-cut is straight, so the corners come out "
                                  "square or need milling. Square the corners, or use tabs"
                                : "rectangular"));
  // Added for small boards alone, and as a note, since it concerns price and not feasibility.
  if (std::min(f.board_width, f.board_height) < 15.0) {
    rules.push_back(rule_row("pieces under 15 mm on a side cost extra", std::nullopt,
                             num(r3(f.board_width)) + " x " + num(r3(f.board_height)) + " mm boards"));
  }
  rules.push_back(rule_row("V-cut is not offered with Economic Assembly", std::nullopt,
                           "order Standard Assembly for an assembled V-cut panel"));
  return rules;
}

// Judges a tab plan from the gap, the panel size and the copper scan. The rows with a fixed true
// describe what tab_separation draws, so their texts must change together with its hole size,
// pitch and offset and with tab_count.
json tab_rules(const PanelFrame& f, const CopperScan& copper) {
  json rules = json::array();
  // panelize has already refused smaller gaps for tabs, so here the row mainly reports the value.
  rules.push_back(rule_row("gap between boards 1.2 mm or more (1.6 or 2.0 typical)", f.gap >= 1.2, num(f.gap) + " mm"));
  rules.push_back(rule_row("0.6 mm holes, 5 to a set, 0.35 to 0.4 mm apart", true,
                           "five 0.6 mm holes at 1.0 mm pitch (0.4 mm between them), centred a third of a hole into "
                           "the board"));
  rules.push_back(rule_row("at least 2 sets an edge, one every 50 to 60 mm", true,
                           "2 tabs on edges of 15 mm and longer, one more each 55 mm; 1 on shorter edges"));
  rules.push_back(rule_row("no mouse bites on the rail side", true, "holes on the board side only"));
  const double longest = std::max(f.panel_width, f.panel_height);
  rules.push_back(rule_row("longest panel side under 250 mm (recommended)", longest < 250.0, num(longest) + " mm"));
  // With no copper measured the row is left out, whereas the V-score list keeps a null row.
  if (!copper.nearest.is_null()) {
    rules.push_back(rule_row("copper clear of the bitten edge", copper.nearest_mm >= 0.5,
                             "nearest copper " + num(copper.nearest_mm) +
                                 " mm from the board edge (mouse bites leave about 0.5 mm of rough edge)"));
  }
  return rules;
}

}  // namespace

// Checks the arguments first, then the outline, so a bad request is answered before any copper is
// scanned. After that the order matters: the layout fills the frame, the separation is drawn from
// the frame, and the rules judge both. A plan that breaks a rule still returns success, with fits
// false.
json panelize(const json& input) {
  const auto board_read = input::require_board(input);
  if (!board_read) return board_read.error();
  const json& board = **board_read;
  const json& args = input::args_of(input);

  const std::int64_t rows = count_arg(args, "rows", 1);
  const std::int64_t cols = count_arg(args, "cols", 2);
  // The tests for less than 1 come first, so the product is formed just from counts between 1 and
  // 401 and cannot overflow.
  if (rows < 1 || cols < 1 || rows * cols > static_cast<std::int64_t>(kMaxCopies)) {
    return bad_args_reply("rows and cols are 1 or more, at most 400 boards");
  }
  const json* sep_arg = input::member(args, "separation");
  // A missing or non-string value means none, and letter case does not matter.
  const std::string kind = sep_arg && sep_arg->is_string() ? text::ascii_lower(sep_arg->get_ref<const std::string&>())
                                                           : std::string("none");
  if (kind != "none" && kind != "vscore" && kind != "tabs") {
    return bad_args_reply("separation is none, vscore (V-cut lines, boards edge to edge) or tabs (mouse bites)");
  }
  double gap = input::get_f64_or(args, "gapMm", 2.0);
  if (kind == "vscore") {
    // Looks at the argument itself and not at gap, which already holds the default 2.0: leaving
    // gapMm out is fine, but an explicit 2 is refused.
    if (const json* g = input::member(args, "gapMm"); g && g->is_number() && g->get<double>() != 0.0) {
      return bad_args_reply("V-score boards sit edge to edge: leave gapMm out or pass 0");
    }
    // cut_offsets steps by the bare board size, so any gap left here would shift the cuts off the
    // board edges.
    gap = 0.0;
  }
  const double rail = input::get_f64_or(args, "railMm", 5.0);
  if (gap < 0.0 || rail < 0.0) return bad_args_reply("gapMm and railMm are 0 or more");
  if (kind == "tabs" && gap < 1.2) {
    return bad_args_reply("mouse bites need a gap of 1.2 mm or more (JLCPCB: 1.6 or 2.0 typical)");
  }
  const auto bounds = input::board_bounds(board);
  if (!bounds) return input::error_reply("no_outline", "the board has no outline to step and repeat");
  // Checked for tabs alone, as their outline must stay open at the bridges. One track on a
  // mechanical layer with both ends at the board's sides is enough to refuse.
  if (kind == "tabs") {
    const std::array<double, 4> edges = {bounds->min_x, bounds->max_x, bounds->min_y, bounds->max_y};
    for (const json& t : input::array_items(board, "tracks")) {
      if (!is_mechanical_layer(input::member_or_null(t, "layer"))) continue;
      const Point a = input::object_point(t, "start"), b = input::object_point(t, "end");
      if (on_panel_edge(edges, a.x, a.y) && on_panel_edge(edges, b.x, b.y)) {
        json reply = input::error_reply(
            "outline_on_mechanical_layer",
            "the board draws its outline on a mechanical layer, and every copy in the panel brings that outline "
            "along closed: a router following it cuts each board free, so mouse-bite tabs cannot hold");
        reply["_hint"] = kMechanicalHint;
        return reply;
      }
    }
  }

  // The scan holds a reference into bounds, which stays alive until the function returns.
  CopperScan copper{*bounds};
  copper.scan(board);
  const bool arcs = outline_has_arcs(board);
  // Stays empty when the stack-up or its total is not readable; the thickness rule then turns into
  // a note.
  std::optional<double> thickness;
  if (const auto stack = input::read_stack(input)) {
    if (const json* total = input::member(*stack, "totalUm"); total && total->is_number()) {
      // Micrometres to millimetres: 1600 becomes 1.6.
      thickness = total->get<double>() / 1000.0;
    }
  }

  PanelFrame frame;
  frame.board_width = bounds->max_x - bounds->min_x;
  frame.board_height = bounds->max_y - bounds->min_y;
  frame.rows = static_cast<std::uint64_t>(rows);
  frame.cols = static_cast<std::uint64_t>(cols);
  frame.gap = gap;
  frame.rail = rail;
  json layout;
  build_panel_layout(layout, frame.board_width, frame.board_height, frame.rows, frame.cols, gap, rail,
                     kind == "tabs" && rail > 0.0 ? gap : 0.0);
  // Read back from the layout, so cuts and labels are placed against the same rounded size that
  // the reply reports.
  frame.panel_width = layout["size"][0].get<double>();
  frame.panel_height = layout["size"][1].get<double>();
  json shifts = json::array();
  for (const json& corner : layout["boards"]) {
    const double x = corner[0].get<double>(), y = corner[1].get<double>();
    // Keeps the layout's row-by-row order, from which tab_separation works out which edges face a
    // rail.
    frame.corners.push_back({x, y});
    // Moves the board's lower-left corner onto the copy's place: a board starting at (100, 50)
    // with a copy at (5, 5) is shifted by (-95, -45).
    shifts.push_back(json::array({r3(x - bounds->min_x), r3(y - bounds->min_y)}));
  }

  Separation sep;
  json jlcpcb = nullptr;
  if (kind == "vscore" || kind == "tabs") {
    sep = kind == "vscore" ? vscore_separation(frame) : tab_separation(frame);
    json rules = kind == "vscore" ? vscore_rules(frame, sep, thickness, copper, arcs) : tab_rules(frame, copper);
    // Null does not equal false, so notes leave fits true.
    const bool fits = std::ranges::none_of(rules, [](const json& r) { return r["ok"] == false; });
    jlcpcb = {{"rules", std::move(rules)}, {"fits", fits}};
  } else {
    // Empty arrays keep the reply's shape the same for a plan without separation, where jlcpcb
    // stays null.
    sep.lines = json::array();
    sep.texts = json::array();
    sep.holes = json::array();
    sep.kind = {{"kind", "none"}};
  }

  const json* tooling_arg = input::member(args, "toolingHoles");
  // Just an explicit false switches the holes off, and the fiducials go with them. With rails
  // under 5 mm both lists are empty anyway.
  const bool tooling = !(tooling_arg && tooling_arg->is_boolean() && !tooling_arg->get<bool>());
  json tooling_holes = json::array(), fiducials = json::array();
  if (tooling) {
    for (const json& h : layout["toolingHoles"]) tooling_holes.push_back({{"x", h[0]}, {"y", h[1]}, {"drill", 2.0}});
    for (const json& h : layout["fiducials"]) fiducials.push_back({{"x", h[0]}, {"y", h[1]}});
  }
  json nearest = copper.nearest;
  // The null test matters: assigning a key on a JSON null would turn it into an object and report
  // copper that is not there.
  if (!nearest.is_null()) nearest["mm"] = copper.nearest_mm;
  json warnings = json::array();
  // Outside copper is a warning of its own and does not change success or fits.
  if (!copper.outside.empty()) {
    warnings.push_back({{"copperOutsideOutline", std::move(copper.outside)},
                        {"why", "every copy repeats it into the rails and the neighbouring boards: move it onto the "
                                "board or delete it"}});
  }
  // The layout and separation parts are moved out here, so anything that still reads them has to
  // come before this statement.
  return {{"success", true},
          {"rows", frame.rows},
          {"cols", frame.cols},
          {"boardMm", json::array({r3(frame.board_width), r3(frame.board_height)})},
          {"panelMm", std::move(layout["size"])},
          {"gapMm", gap},
          {"railMm", rail},
          {"boardsAt", std::move(layout["boards"])},
          {"copyShift", std::move(shifts)},
          {"outlineLayer", {{"lines", std::move(sep.lines)}, {"texts", std::move(sep.texts)}}},
          {"holes", std::move(sep.holes)},
          {"toolingHoles", std::move(tooling_holes)},
          {"fiducials", std::move(fiducials)},
          {"separation", std::move(sep.kind)},
          {"jlcpcb", std::move(jlcpcb)},
          {"nearestCopperToEdge", std::move(nearest)},
          {"warnings", std::move(warnings)},
          {"_hint", kHint}};
}

}  // namespace eda_checks::panel
