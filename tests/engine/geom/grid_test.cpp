/*
 * Checks a spatial grid of boxes by asking it and a plain linear scan the same questions and
 * requiring identical answers. Seeded random boxes are loaded through Grid::over, and brute_force
 * supplies the expected ids, which are positions in the box vector. The early-exit walk is judged
 * by recording the ids its predicate is handed. A last test builds grids by extent and cell size
 * to pin borders, touching boxes, empty boxes and the cell limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "eda_base/geom/grid.hpp"

namespace g = eda_checks::geom;

namespace {

// Ids come out ascending and once each, so comparing with query by equality also demands sorted
// output without duplicates from the grid.
std::vector<g::Grid::Id> brute_force(const std::vector<g::BBox>& boxes, const g::BBox& q) {
  std::vector<g::Grid::Id> out;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (!boxes[i].is_empty() && boxes[i].intersects(q)) out.push_back(static_cast<g::Grid::Id>(i));
  }
  return out;
}

}  // namespace

TEST(GeomGrid, QueriesMatchAScanOfAllBoxes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(-10, 110), size(0, 3);
  std::vector<g::BBox> boxes;
  for (int i = 0; i < 2000; ++i) {
    const double x = pos(rng), y = pos(rng);
    boxes.push_back({x, y, x + size(rng), y + size(rng)});
  }
  boxes.push_back({-50, -50, 200, 200});  // covers everything: kept outside the cells
  boxes.push_back({200, 200, 201, 201});  // far outside the rest
  const g::Grid grid = g::Grid::over(boxes);
  EXPECT_EQ(grid.size(), boxes.size());
  for (int i = 0; i < 300; ++i) {
    const double x = pos(rng), y = pos(rng), w = size(rng) * 4;
    const g::BBox q{x, y, x + w, y + w};
    EXPECT_EQ(grid.query(q), brute_force(boxes, q));
  }
  // The random boxes take ids 0 to 1999 and the covering box 2000, which ends at 200 and so misses
  // this query.
  EXPECT_EQ(grid.query(g::BBox{200.5, 200.5, 300, 300}), (std::vector<g::Grid::Id>{2001}));
  EXPECT_TRUE(grid.query(g::BBox{500, 500, 600, 600}).empty());
}

TEST(GeomGrid, AnyStopsAtTheFirstItemItHoldsFor) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> pos(0, 50), size(0, 2);
  std::vector<g::BBox> boxes;
  for (int i = 0; i < 500; ++i) {
    const double x = pos(rng), y = pos(rng);
    boxes.push_back({x, y, x + size(rng), y + size(rng)});
  }
  const g::Grid grid = g::Grid::over(boxes);
  for (int i = 0; i < 200; ++i) {
    const double x = pos(rng), y = pos(rng), w = size(rng) * 3;
    const g::BBox q{x, y, x + w, y + w};
    const std::vector<g::Grid::Id> want = brute_force(boxes, q);
    std::vector<g::Grid::Id> asked;
    const bool odd = grid.any(q, [&](g::Grid::Id id, const g::BBox& box) {
      EXPECT_EQ(box, boxes[id]);
      asked.push_back(id);
      return id % 2 == 1;
    });
    EXPECT_EQ(odd, std::ranges::any_of(want, [](g::Grid::Id id) { return id % 2 == 1; }));
    // Every item asked meets the query; the walk ends at the first odd one.
    for (const g::Grid::Id id : asked) EXPECT_TRUE(std::ranges::binary_search(want, id));
    // With no match asked may be empty, and back() on an empty vector is undefined.
    if (odd) {
      EXPECT_EQ(asked.back() % 2, 1u);
    }
    EXPECT_EQ(std::ranges::count_if(asked, [](g::Grid::Id id) { return id % 2 == 1; }), odd ? 1 : 0);
  }
  // The predicate accepts anything, so false means no item was offered to it.
  EXPECT_FALSE(grid.any(g::BBox::empty(), [](g::Grid::Id, const g::BBox&) { return true; }));
}

TEST(GeomGrid, EdgeCases) {
  g::Grid grid(g::BBox{0, 0, 10, 10}, 1.0);
  EXPECT_EQ(grid.columns(), 10u);
  grid.insert(4, g::BBox{2, 2, 3, 3});
  grid.insert(9, g::BBox{3, 3, 3, 3});          // a point box
  grid.insert(1, g::BBox{-20, -20, -19, -19});  // outside the extent: in the border cell
  grid.insert(5, g::BBox::empty());             // not stored
  EXPECT_EQ(grid.size(), 3u);
  EXPECT_EQ(grid.query(g::BBox{3, 3, 4, 4}), (std::vector<g::Grid::Id>{4, 9}));  // touching counts
  EXPECT_EQ(grid.query(g::BBox{-19.5, -19.5, -19.5, -19.5}), (std::vector<g::Grid::Id>{1}));
  EXPECT_TRUE(grid.query(g::BBox::empty()).empty());
  std::size_t seen = 0;
  grid.visit(g::BBox{0, 0, 10, 10}, [&](g::Grid::Id, const g::BBox&) { ++seen; });
  // Ids 4 and 9; id 1 is stored in a border cell, but its own box does not meet the query.
  EXPECT_EQ(seen, 2u);
  // A cell size that would need too many cells is coarsened.
  const g::Grid coarse(g::BBox{0, 0, 1e6, 1e6}, 1e-3);
  // Uncoarsened, 1e6 / 1e-3 gives 1e9 cells a side, 1e18 in all; the product is taken in size_t.
  EXPECT_LE(std::size_t{coarse.columns()} * coarse.rows(), g::Grid::kMaxCells);
  // No items at all: one cell.
  const g::Grid none = g::Grid::over({});
  EXPECT_EQ(none.columns() * none.rows(), 1u);
}
