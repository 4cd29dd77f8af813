/*
 * Sorts boxes into a uniform grid so that those near a place can be found by cell. The constructor
 * settles origin, cell size and cell table; insert then stores each non-empty box once in entries_
 * and puts its index into the cells it covers, or into large_ when they are too many. Grid::over
 * does both steps for a list of boxes, and query gathers ids through visit.
 */
#include "eda_base/geom/grid.hpp"

#include <algorithm>
#include <cmath>

namespace eda_checks::geom {
namespace {

// At least one cell, also for a zero or NaN span. The cap comes before the cast because converting
// an out-of-range double to an integer is undefined.
std::uint32_t cells_along(double span, double cell) {
  const double k = std::ceil(span / cell);
  if (!(k >= 1.0)) return 1;
  if (k >= static_cast<double>(Grid::kMaxCells)) return static_cast<std::uint32_t>(Grid::kMaxCells);
  return static_cast<std::uint32_t>(k);
}

}  // namespace

double Grid::cell_size_for(const BBox& extent, std::size_t items) {
  const double n = static_cast<double>(std::max<std::size_t>(items, 1));
  const double w = extent.width(), h = extent.height();
  // Aims at one cell per item: 100 by 50 with 50 items gives sqrt(100) = 10. A flat extent has no
  // area, so its longer side is divided instead.
  double cell = w > 0.0 && h > 0.0 ? std::sqrt(w * h / n) : std::max(w, h) / n;
  return std::isfinite(cell) && cell > 0.0 ? cell : 1.0;
}

Grid::Grid(const BBox& extent, double cell_size) {
  const bool usable = !extent.is_empty() && std::isfinite(extent.width()) && std::isfinite(extent.height());
  const BBox box = usable ? extent : BBox{0.0, 0.0, 0.0, 0.0};
  origin_x_ = box.min_x;
  origin_y_ = box.min_y;
  double cell = std::isfinite(cell_size) && cell_size > 0.0 ? cell_size : cell_size_for(box, 1);
  const double w = box.width(), h = box.height();
  for (;;) {
    cols_ = cells_along(w, cell);
    rows_ = cells_along(h, cell);
    const double cells = static_cast<double>(cols_) * rows_;
    if (cells <= static_cast<double>(kMaxCells)) break;
    // The cell count falls roughly with the square of the cell size, hence the root; the factor of
    // at least 1.01 keeps the loop moving when the count is just over the cap.
    cell *= std::max(1.01, std::sqrt(cells / static_cast<double>(kMaxCells)));
  }
  cell_ = cell;
  inv_cell_ = 1.0 / cell;
  cells_.resize(std::size_t{cols_} * rows_);
}

Grid Grid::over(std::span<const BBox> boxes) {
  BBox extent;
  double extent_sum = 0.0;
  std::size_t counted = 0;
  for (const BBox& b : boxes) {
    if (b.is_empty()) continue;
    extent.expand(b);
    extent_sum += std::max(b.width(), b.height());
    ++counted;
  }
  // Cells no smaller than a typical item, so that an item lies in a few cells.
  const double typical = counted ? extent_sum / static_cast<double>(counted) : 0.0;
  double cell = cell_size_for(extent, counted);
  if (std::isfinite(typical) && typical > cell) cell = typical;
  Grid grid(extent, cell);
  grid.entries_.reserve(boxes.size());
  // Ids are positions in boxes; an empty box is not stored but still uses up its number.
  for (std::size_t i = 0; i < boxes.size(); ++i) grid.insert(static_cast<Id>(i), boxes[i]);
  return grid;
}

std::uint32_t Grid::column_of(double x) const {
  const double k = (x - origin_x_) * inv_cell_;
  if (!(k > 0.0)) return 0;
  // An x on the far border gives k equal to cols_ and belongs to the last column; one beyond it is
  // clamped there too.
  if (k >= static_cast<double>(cols_)) return cols_ - 1;
  return static_cast<std::uint32_t>(k);
}

std::uint32_t Grid::row_of(double y) const {
  const double k = (y - origin_y_) * inv_cell_;
  if (!(k > 0.0)) return 0;
  if (k >= static_cast<double>(rows_)) return rows_ - 1;
  return static_cast<std::uint32_t>(k);
}

void Grid::insert(Id id, const BBox& box) {
  if (box.is_empty()) return;
  const Range r = range_of(box);
  const auto index = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(Entry{box, id, r.c0, r.r0});
  const std::size_t covered = std::size_t{r.c1 - r.c0 + 1} * (r.r1 - r.r0 + 1);
  // With 1600 cells the limit is max(64, 100) = 100, so a box over 110 cells goes to large_
  // instead of into 110 lists.
  if (covered > std::max<std::size_t>(64, cells_.size() / 16)) {
    large_.push_back(index);
    return;
  }
  for (std::uint32_t row = r.r0; row <= r.r1; ++row) {
    for (std::uint32_t c = r.c0; c <= r.c1; ++c) cells_[std::size_t{row} * cols_ + c].push_back(index);
  }
}

void Grid::query(const BBox& query, std::vector<Id>& out) const {
  const std::size_t first = out.size();
  visit(query, [&out](Id id, const BBox&) { out.push_back(id); });
  // Only the ids appended here are sorted; what out already held stays in place.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

std::vector<Grid::Id> Grid::query(const BBox& query) const {
  std::vector<Id> out;
  this->query(query, out);
  return out;
}

}  // namespace eda_checks::geom
