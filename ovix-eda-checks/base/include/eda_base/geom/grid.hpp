// The one spatial index of the engine: a uniform grid of square cells over item
// bounding boxes. Every "what lies near this item" question asks it for the
// candidates whose boxes meet a query box, then tests the exact geometry on
// those few, so no check walks all pairs of items.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "eda_base/geom/bbox.hpp"

namespace eda_checks::geom {

class Grid {
 public:
  using Id = std::uint32_t;
  // The most cells a grid holds; a finer cell size asked for is coarsened.
  static constexpr std::size_t kMaxCells = std::size_t{1} << 18;

  // A grid over `extent` with square cells of `cell_size` (a size that is not
  // a positive number, or that would need more than kMaxCells cells, is
  // replaced by a fitting one). Items may lie outside the extent: they go to
  // the border cells and are still found.
  Grid(const BBox& extent, double cell_size);
  // A grid over the boxes' extent holding box i under id i, with cells of
  // about one item per cell but no smaller than the items' mean extent.
  static Grid over(std::span<const BBox> boxes);
  // A cell size giving about one item per cell over the extent.
  static double cell_size_for(const BBox& extent, std::size_t items);

  // Stores an item under its box; an empty box (or one with NaN) is not stored.
  void insert(Id id, const BBox& box);

  // Calls fn(id, box) once for every stored item whose box meets the query box
  // (touching counts), in an order fixed by the grid's contents.
  template <class Fn>
  void visit(const BBox& query, Fn&& fn) const;
  // Whether pred(id, box) holds for one of those items; the walk stops at the
  // first that it holds for.
  template <class Pred>
  bool any(const BBox& query, Pred&& pred) const;
  // The ids of the items whose boxes meet the query box, ascending.
  std::vector<Id> query(const BBox& query) const;
  // The same, appended to `out` (which is not cleared).
  void query(const BBox& query, std::vector<Id>& out) const;

  std::size_t size() const { return entries_.size(); }
  std::uint32_t columns() const { return cols_; }
  std::uint32_t rows() const { return rows_; }
  double cell_size() const { return cell_; }

 private:
  struct Entry {
    BBox box;
    Id id;
    std::uint32_t c0;  // the first column and row the item covers
    std::uint32_t r0;
  };
  struct Range {
    std::uint32_t c0, r0, c1, r1;  // inclusive
  };
  std::uint32_t column_of(double x) const;
  std::uint32_t row_of(double y) const;
  Range range_of(const BBox& box) const {
    return {column_of(box.min_x), row_of(box.min_y), column_of(box.max_x), row_of(box.max_y)};
  }
  // Calls fn(id, box) for the items whose boxes meet the query box until it
  // answers true; answers whether it did.
  template <class Fn>
  bool walk(const BBox& query, Fn&& fn) const;

  double origin_x_ = 0.0;
  double origin_y_ = 0.0;
  double cell_ = 1.0;
  double inv_cell_ = 1.0;
  std::uint32_t cols_ = 1;
  std::uint32_t rows_ = 1;
  std::vector<Entry> entries_;
  std::vector<std::vector<std::uint32_t>> cells_;  // entry indices, row-major
  std::vector<std::uint32_t> large_;               // entries covering too many cells to list in each
};

template <class Fn>
bool Grid::walk(const BBox& query, Fn&& fn) const {
  if (query.is_empty()) return false;
  for (const std::uint32_t k : large_) {
    const Entry& e = entries_[k];
    if (e.box.intersects(query) && fn(e.id, e.box)) return true;
  }
  const Range q = range_of(query);
  for (std::uint32_t r = q.r0; r <= q.r1; ++r) {
    for (std::uint32_t c = q.c0; c <= q.c1; ++c) {
      for (const std::uint32_t k : cells_[std::size_t{r} * cols_ + c]) {
        const Entry& e = entries_[k];
        // An item covering several cells of the query is reported only from
        // the first cell the two share, so each comes once without marks.
        if (c != (e.c0 > q.c0 ? e.c0 : q.c0) || r != (e.r0 > q.r0 ? e.r0 : q.r0)) continue;
        if (e.box.intersects(query) && fn(e.id, e.box)) return true;
      }
    }
  }
  return false;
}

template <class Fn>
void Grid::visit(const BBox& query, Fn&& fn) const {
  walk(query, [&fn](Id id, const BBox& box) {
    fn(id, box);
    return false;
  });
}

template <class Pred>
bool Grid::any(const BBox& query, Pred&& pred) const {
  return walk(query, [&pred](Id id, const BBox& box) { return static_cast<bool>(pred(id, box)); });
}

}  // namespace eda_checks::geom
