// The played STEP export read by Open CASCADE's DRAW: one valid solid a body,
// each the box of its `bodies` record, a bottom part's below the board.
#include <gtest/gtest.h>

#include "commands/step.hpp"
#include "standin/played/board_fixture.hpp"
#include "support/step_reader.hpp"
#include "support/temp_dir.hpp"

using namespace played_fixture;

TEST(PlayedStep, ASolidForEveryBody) {
  const auto reader = find_step_reader();
  if (!reader) GTEST_SKIP() << "DRAWEXE is not installed";
  json b = board();
  b["layer_stack"]["totalUm"] = 1600;
  b["routing_state"]["comps"] = {{"U1", u(3), u(3), 0, 1, "SOIC", 2, "L"},
                                 {"C1", u(7), u(7), 0, 32, "0603", 1, "L"},
                                 {"TP1", u(5), u(5), 0, 1, "TP", 0, "L"}};
  // [ref, layer, top, bottom, x1, y1, x2, y2]: U1 has a body and a standoff piece.
  b["bodies"] = {{"U1", 1, u(1.5), u(0.1), u(2), u(2), u(4), u(4)},
                 {"U1", 1, u(0.1), 0, u(2.5), u(2.5), u(3.5), u(3.5)},
                 {"C1", 32, u(0.8), 0, u(6.5), u(6.8), u(7.5), u(7.2)}};
  TempDir dir;
  const auto file = dir.write("board.step", standin::commands::step_file(b, "Board"));
  const auto reports = read_step_files(*reader, {{"board", file}}, dir.path());
  ASSERT_TRUE(reports.contains("board"));
  const StepReport& r = reports.at("board");
  ASSERT_TRUE(r.read);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.solids, 3);
  EXPECT_EQ(r.non_positive, 0);
  const std::array<double, 6> want = {2, 2, -1.6 - 0.8, 7.5, 7.2, 1.5};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(r.bounds[i], want[i], 0.01) << i;
}
