// The panel layout: the panel's size, where each copy sits, the tooling holes
// and fiducials on the rails, the cut positions along an axis and the free
// stretches of an edge between its tabs.
#include <algorithm>

#include "eda_checks/input.hpp"
#include "outputs/panel/internal.hpp"

namespace panel {

using nlohmann::json;

std::int64_t zeziru_units(double mm) { return pcb::mm_to_units(mm); }

namespace {

// Rails this wide or wider carry three tooling holes and three fiducials.
constexpr double kRailForTooling = 5.0;
// A fiducial sits this far along the rail from its tooling hole.
constexpr double kFiducialOffset = 5.0;

json points_json(std::span<const Point> points) {
  json list = json::array();
  for (const Point p : points) list.push_back({p.x, p.y});
  return list;
}

}  // namespace

PanelFacts panel_facts(const PanelSpec& spec) {
  const double e = spec.offset();
  const auto rows = static_cast<double>(spec.rows), cols = static_cast<double>(spec.cols);
  PanelFacts facts;
  facts.width = cols * spec.bw + (cols - 1) * spec.gap + 2 * e;
  facts.height = rows * spec.bh + (rows - 1) * spec.gap + 2 * e;
  facts.size = {round_mm(facts.width), round_mm(facts.height)};
  facts.boards.reserve(static_cast<std::size_t>(spec.rows * spec.cols));
  for (std::uint64_t i = 0; i < spec.rows; ++i) {
    for (std::uint64_t j = 0; j < spec.cols; ++j) {
      facts.boards.push_back({round_mm(e + static_cast<double>(j) * (spec.bw + spec.gap)),
                              round_mm(e + static_cast<double>(i) * (spec.bh + spec.gap))});
    }
  }
  if (spec.rail >= kRailForTooling) {
    // The middle of the rail, from the unrounded size.
    const double h = spec.rail / 2, w = facts.width, t = facts.height;
    const auto at = [](double x, double y) { return Point{round_mm(x), round_mm(y)}; };
    facts.tooling_holes = {at(h, h), at(w - h, h), at(h, t - h)};
    facts.fiducials = {at(h + kFiducialOffset, h), at(w - h - kFiducialOffset, h), at(h + kFiducialOffset, t - h)};
  }
  return facts;
}

json facts_json(const PanelFacts& facts) {
  return {{"size", {facts.size[0], facts.size[1]}},
          {"boards", points_json(facts.boards)},
          {"toolingHoles", points_json(facts.tooling_holes)},
          {"fiducials", points_json(facts.fiducials)}};
}

bool grid_offset_value(double rail, std::uint64_t n, std::uint64_t index) {
  return rail > 0 || (index != 0 && index != n);
}

std::optional<double> next_grid_offset(GridOffsets& grid) {
  while (grid.index <= grid.n) {
    const std::uint64_t i = grid.index++;
    if (grid_offset_value(grid.rail, grid.n, i)) return round_mm(grid.rail + static_cast<double>(i) * grid.pitch);
  }
  return std::nullopt;
}

std::vector<Span> free_spans(double from, double to, std::vector<Span> intervals) {
  std::ranges::stable_sort(intervals, {}, &Span::first);
  std::vector<Span> spans;
  double cursor = from;
  for (const auto& [start, end] : intervals) {
    if (cursor < start) spans.emplace_back(cursor, std::min(start, to));
    cursor = std::max(cursor, end);
  }
  if (to > cursor) spans.emplace_back(cursor, to);
  return spans;
}

}  // namespace panel
