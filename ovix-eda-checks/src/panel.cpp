// Panel geometry: the layout of the copies and the rails' holes and
// fiducials, cut positions, free stretches of an edge, and the two ways of
// separating the copies (V-score cuts, mouse-bite tabs).
#include "eda_checks/panel.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "eda_checks/input.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::panel {
namespace {

using nlohmann::json;

constexpr auto& r3 = eda_checks::round3;

json point(double x, double y) { return json::array({r3(x), r3(y)}); }

json line(double x1, double y1, double x2, double y2) {
  return {{"x1", r3(x1)}, {"y1", r3(y1)}, {"x2", r3(x2)}, {"y2", r3(y2)}, {"width", 0.1}};
}

json vcut_text(double x, double y, int rotation) {
  return {{"text", "V-CUT"}, {"x", r3(x)}, {"y", r3(y)}, {"size", 1.0}, {"rotation", rotation}};
}

// Width along the edge of the bridge left between a copy and its neighbour or rail. It must stay
// below the 6 mm at which tab_count starts giving tabs, so that a tab fits on its edge.
constexpr double kTabWidthMm = 5.0;

// The number of tabs on an edge of that length.
std::size_t tab_count(double length) {
  // The negated comparison also turns NaN into no tabs. A 6 mm edge takes one 5 mm tab with 0.5 mm
  // free on each side.
  if (!(length >= 6.0)) return 0;
  if (length < 15.0) return 1;
  // An edge of 15 to 110 mm gets two tabs, and one of 111 mm gets three, since 111 / 55 rounds up
  // to 3.
  return static_cast<std::size_t>(std::max(2.0, std::ceil(length / 55.0)));
}

// One copy edge that may carry tabs; side 0 bottom, 1 top, 2 left, 3 right.
struct Edge {
  int side = 0;
  // For a bottom or top edge this is y and start is an x; for the other two sides the roles swap.
  double fixed = 0.0;
  double start = 0.0;
  double length = 0.0;
  bool outer = false;
  bool horizontal() const { return side < 2; }
  // Sign of the step that leads out of the copy, towards the gap.
  double direction() const { return side == 0 || side == 2 ? -1.0 : 1.0; }
};

// A line along an edge at its fixed coordinate, from a to b along it.
json along(bool horizontal, double fixed, double a, double b) {
  return horizontal ? line(a, fixed, b, fixed) : line(fixed, a, fixed, b);
}

}  // namespace

// Two 50 mm columns with gap 2, rail 5 and rail gap 2 give e = 7 and a width of 2 + 100 + 14 =
// 116, with copies at x = 7 and 59. Copies are listed row by row, and tab_separation relies on
// that order to recover each row and column.
void build_panel_layout(json& out, double board_width, double board_height, std::uint64_t rows, std::uint64_t cols,
                        double gap, double rail, double rail_gap) {
  const double e = rail + rail_gap;
  const double n_cols = static_cast<double>(cols), n_rows = static_cast<double>(rows);
  const double width = (n_cols - 1.0) * gap + n_cols * board_width + 2.0 * e;
  const double height = (n_rows - 1.0) * gap + n_rows * board_height + 2.0 * e;
  json boards = json::array();
  for (std::uint64_t i = 0; i < rows; ++i) {
    for (std::uint64_t j = 0; j < cols; ++j) {
      boards.push_back(point(static_cast<double>(j) * (board_width + gap) + e,
                             static_cast<double>(i) * (board_height + gap) + e));
    }
  }
  json holes = json::array(), fiducials = json::array();
  // Narrower rails get neither holes nor fiducials. Three corners are filled and the upper right
  // stays empty; each fiducial sits 5 mm along the rail from its hole.
  if (rail >= 5.0) {
    const double h = rail / 2.0;
    holes = {point(h, h), point(width - h, h), point(h, height - h)};
    fiducials = {point(h + 5.0, h), point(width - h - 5.0, h), point(h + 5.0, height - h)};
  }
  out = {{"size", point(width, height)},
         {"boards", std::move(boards)},
         {"toolingHoles", std::move(holes)},
         {"fiducials", std::move(fiducials)}};
}

// Gives n + 1 positions, or n - 1 without rails, because the first and last would then lie on the
// panel's rim. With origin and rail 5, step 50 and n = 2 the cuts are 5, 55 and 105. The step
// holds no gap, so the copies must touch.
std::vector<double> cut_offsets(double origin, double step, std::uint64_t n, double rail) {
  std::vector<double> out;
  for (std::uint64_t i = 0; i <= n; ++i) {
    if ((i == 0 || i == n) && !(rail > 0.0)) continue;
    out.push_back(r3(static_cast<double>(i) * step + origin));
  }
  return out;
}

// Sweeps from a to b and returns what the intervals leave uncovered: 0 to 50 with 10-15 and 35-40
// taken gives 0-10, 15-35 and 40-50. The sort makes the input order irrelevant.
std::vector<Interval> free_stretches(double a, double b, std::vector<Interval> intervals) {
  std::ranges::stable_sort(intervals, [](const Interval& x, const Interval& y) { return x.first < y.first; });
  std::vector<Interval> out;
  double cur = a;
  for (const auto& [lo, hi] : intervals) {
    if (cur < lo) out.emplace_back(cur, std::min(lo, b));
    // Taking the maximum keeps the sweep from moving back when an interval lies within an earlier
    // one.
    cur = std::max(cur, hi);
  }
  if (b > cur) out.emplace_back(cur, b);
  return out;
}

bool is_copper_layer(const json& value) {
  return value.is_string() && is_copper_layer_name(value.get_ref<const std::string&>());
}

bool is_copper_layer_name(std::string_view layer) { return layer.ends_with(".Cu"); }

// The edges come in the order min x, max x, min y, max y.
bool on_panel_edge(const std::array<double, 4>& edges, double x, double y) {
  constexpr double kNear = 0.05;
  return std::abs(x - edges[0]) < kNear || std::abs(x - edges[1]) < kNear || std::abs(y - edges[2]) < kNear ||
         std::abs(y - edges[3]) < kNear;
}

json bad_args_reply(std::string_view text) { return input::error_reply("bad_args", text); }

// An empty ok becomes JSON null, which marks a note; panelize counts just false as a failure.
json rule_row(std::string_view rule, std::optional<bool> ok, std::string_view detail) {
  return {{"rule", rule}, {"ok", ok ? json(*ok) : json(nullptr)}, {"detail", detail}};
}

Separation vscore_separation(const PanelFrame& f) {
  Separation s;
  s.lines = json::array();
  s.texts = json::array();
  s.holes = json::array();
  const std::vector<double> xs = cut_offsets(f.rail, f.board_width, f.cols, f.rail);
  const std::vector<double> ys = cut_offsets(f.rail, f.board_height, f.rows, f.rail);
  const bool inside = f.rail >= 3.0;  // marks on the rails, else outside the panel
  for (const double x : xs) {
    s.lines.push_back(line(x, 0.0, x, f.panel_height));
    // The label goes right of its cut unless it would come within 0.5 mm of the panel's side. On a
    // 110 mm panel the cut at 55 is labelled at 55.4, while the one at 105 flips to 99.6.
    const double tx = x + 5.4 > f.panel_width - 0.5 ? x - 5.4 : x + 0.4;
    s.texts.push_back(vcut_text(tx, inside ? f.rail - 1.3 : -2.0, 0));
    s.texts.push_back(vcut_text(tx, inside ? f.panel_height - f.rail + 0.3 : f.panel_height + 1.0, 0));
  }
  for (const double y : ys) {
    s.lines.push_back(line(0.0, y, f.panel_width, y));
    const double ty = y + 5.4 > f.panel_height - 0.5 ? y - 5.4 : y + 0.4;
    s.texts.push_back(vcut_text(inside ? f.rail - 0.3 : -1.0, ty, 90));
    s.texts.push_back(vcut_text(inside ? f.panel_width - f.rail + 1.3 : f.panel_width + 2.0, ty, 90));
  }
  s.cuts_x = xs.size();
  s.cuts_y = ys.size();
  s.kind = {{"kind", "vscore"}, {"cutsX", xs}, {"cutsY", ys}};
  return s;
}

// Draws each copy's outline with openings at the tabs, the tab sides across the gap and the bite
// holes, then opens the rails' inner edges at the same places. It needs the corners row by row and
// cols above zero.
Separation tab_separation(const PanelFrame& f) {
  Separation s;
  s.lines = json::array();
  s.texts = json::array();
  s.holes = json::array();
  std::vector<Interval> outer_tabs[4];
  std::size_t tabs = 0;
  const bool rails = f.rail > 0.0;
  for (std::size_t c = 0; c < f.corners.size(); ++c) {
    const std::uint64_t row = c / f.cols, col = c % f.cols;
    const double bx = f.corners[c][0], by = f.corners[c][1];
    const Edge edges[] = {
        {0, by, bx, f.board_width, row == 0},
        {1, by + f.board_height, bx, f.board_width, row + 1 == f.rows},
        {2, bx, by, f.board_height, col == 0},
        {3, bx + f.board_width, by, f.board_height, col + 1 == f.cols},
    };
    for (const Edge& edge : edges) {
      // Without rails an outer edge is the panel's own rim, so there is nothing for a tab to hold.
      if (edge.outer && !rails) continue;
      const std::size_t n = tab_count(edge.length);
      std::vector<Interval> spans;
      for (std::size_t k = 0; k < n; ++k) {
        // Tabs sit in the middle of n equal parts: a 50 mm edge with two has centres 12.5 and
        // 37.5, so spans 10-15 and 35-40.
        const double centre = edge.start + (static_cast<double>(k) + 0.5) * edge.length / static_cast<double>(n);
        spans.emplace_back(centre - kTabWidthMm / 2.0, centre + kTabWidthMm / 2.0);
      }
      // Counts per copy edge, so a bridge between two copies adds one from each side.
      tabs += n;
      for (const auto& [a, b] : free_stretches(edge.start, edge.start + edge.length, spans)) {
        s.lines.push_back(along(edge.horizontal(), edge.fixed, a, b));
      }
      // Between two copies the neighbour's top or right edge draws the tab sides.
      if (edge.side == 1 || edge.side == 3 || edge.outer) {
        // For an outer edge this reaches the rail because panelize passes the gap as the rail gap
        // too.
        const double across = edge.fixed + edge.direction() * f.gap;
        for (const auto& [lo, hi] : spans) {
          for (const double p : {lo, hi}) {
            s.lines.push_back(edge.horizontal() ? line(p, edge.fixed, p, across) : line(edge.fixed, p, across, p));
          }
        }
      }
      // Spans are in panel coordinates, so those of all copies along one rail can be pooled and
      // cut out of its edge below.
      if (edge.outer) outer_tabs[edge.side].insert(outer_tabs[edge.side].end(), spans.begin(), spans.end());
      // Five holes a tab, 0.1 mm outside the copy: a third of each hole bites into the board.
      const double across = edge.fixed + 0.1 * edge.direction();
      for (const auto& [lo, hi] : spans) {
        const double centre = (lo + hi) / 2.0;
        for (int h = -2; h <= 2; ++h) {
          const double at = centre + h;
          const double x = edge.horizontal() ? at : across, y = edge.horizontal() ? across : at;
          s.holes.push_back({{"x", r3(x)}, {"y", r3(y)}, {"drill", 0.6}, {"plated", false}});
        }
      }
    }
  }
  if (rails) {
    const double x0 = f.rail, x1 = f.panel_width - f.rail, y0 = f.rail, y1 = f.panel_height - f.rail;
    const struct {
      int side;
      double fixed, a, b;
    } rail_edges[] = {{0, y0, x0, x1}, {1, y1, x0, x1}, {2, x0, y0, y1}, {3, x1, y0, y1}};
    for (const auto& r : rail_edges) {
      for (const auto& [a, b] : free_stretches(r.a, r.b, outer_tabs[r.side])) {
        s.lines.push_back(along(r.side < 2, r.fixed, a, b));
      }
    }
  }
  s.kind = {{"kind", "tabs"}, {"tabs", tabs}};
  return s;
}

}  // namespace eda_checks::panel
