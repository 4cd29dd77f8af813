// The board's bounding box from its outline vertices and sampled arc edges.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "board/fab/fab.hpp"

using nlohmann::json;

namespace {

json arc(double cx, double cy, double r, double a1, double a2) {
  return {{"kind", "arc"}, {"center", {cx, cy}}, {"radius", r}, {"angle1", a1}, {"angle2", a2}};
}

void expect_box(const std::optional<std::array<double, 4>>& got, std::array<double, 4> want, const char* what) {
  ASSERT_TRUE(got) << what;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR((*got)[i], want[i], 1e-9) << what << " [" << i << "]";
}

}  // namespace

TEST(OutlineBounds, NoPointsNoBox) {
  for (const json& board : {json::object(), json{{"outline", "x"}, {"outlineEdges", {{{"kind", "line"}}}}}, json("x"),
                            json{{"outlineEdges", {{{"kind", 1}, {"radius", 5}}}}}}) {
    EXPECT_EQ(fab::outline_points_and_bounds(board), std::nullopt) << board;
  }
}

TEST(OutlineBounds, VerticesAndArcs) {
  const double c10 = std::cos(10 * std::numbers::pi / 180), s10 = std::sin(10 * std::numbers::pi / 180);
  const double c90 = std::cos(90 * std::numbers::pi / 180);
  expect_box(fab::outline_points_and_bounds({{"outline", {{0, 0}, {100, 0}, {100, 80}, {0, 80}}}}), {0, 0, 100, 80},
             "rectangle");
  // Equal angles: a full circle of 181 samples, 0 to 360 degrees.
  expect_box(fab::outline_points_and_bounds({{"outlineEdges", {arc(10, 10, 5, 0, 0)}}}), {5, 5, 15, 15}, "circle");
  // 350 to 10 sweeps 20 degrees through 0, not 340 backwards.
  expect_box(fab::outline_points_and_bounds({{"outlineEdges", {arc(0, 0, 1, 350, 10)}}}), {c10, -s10, 1, s10}, "wrap");
  // 0 to 91 samples up to 90: the point at 91 degrees is not there.
  expect_box(fab::outline_points_and_bounds({{"outlineEdges", {arc(0, 0, 1, 0, 91)}}}), {c90, 0, 1, 1}, "short of end");
  // A bulge beyond the vertices widens the box; a missing number reads 0.
  expect_box(fab::outline_points_and_bounds(
                 {{"outline", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, {"outlineEdges", {arc(10, 5, 5, 270, 90)}}}),
             {0, 0, 15, 10}, "bulge");
  expect_box(fab::outline_points_and_bounds({{"outline", {{"a", 3}, {4}}}}), {0, 0, 4, 3}, "non-numbers");
  // A sweep of any size ends (the angles repeat after a full turn).
  expect_box(fab::outline_points_and_bounds({{"outlineEdges", {arc(0, 0, 1, 0, 1e300)}}}), {-1, -1, 1, 1}, "huge sweep");
}
