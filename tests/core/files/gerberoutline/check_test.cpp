// The outline check over small Gerber files in a temporary output folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include "files/gerberoutline/gerberoutline.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

// A rectangle w x h mm (format 4.4 mm) drawn as four strokes from (x, y), the
// last corner moved by `gap` mm.
std::string rectangle(double x, double y, double w, double h, double gap = 0) {
  // Rounds to whole 0.0001 mm steps, so 50.05 becomes 500500 even if the product falls just under
  // it in binary; a plain cast could lose a step.
  const auto c = [](double v) { return std::to_string(static_cast<long long>(std::llround(v * 10000))); };
  return "X" + c(x) + "Y" + c(y) + "D02*X" + c(x + w) + "Y" + c(y) + "D01*X" + c(x + w) + "Y" + c(y + h) + "D01*X" + c(x) +
         "Y" + c(y + h) + "D01*X" + c(x + gap) + "Y" + c(y) + "D01*";
}
// Sets millimetres with four decimals, which is the scale rectangle() writes in, and selects the
// 0.1 mm aperture before the strokes.
constexpr const char* kHead = "G04 outline by a test*\n%FSLAX44Y44*%\n%MOMM*%\n%ADD10C,0.1*%\nD10*\nG01*\n";

struct OutlineGerber : ::testing::Test {
  TempDir dir;
  // Writes the given files into the temporary folder and hands their names to the check in the
  // same order, which is why the tests can index the layers. The size is the board's width and
  // height in mm; nullopt leaves the check without a shape to compare.
  json run(const std::vector<std::pair<std::string, std::string>>& files, std::optional<std::pair<double, double>> size) {
    json names = json::array();
    for (const auto& [name, text] : files) {
      dir.write(name, text);
      names.push_back(name);
    }
    return gerberoutline::check_outline_gerber({{"outputDir", dir.path().string()}, {"files", names}}, size);
  }
};

TEST_F(OutlineGerber, LoopsAndNotes) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::pair<double, double>> size;
    std::string note;
    json loops;
    std::size_t open;
    json board_shape;
  };
  // Each case is one file. The 0.02 mm gap is too wide to join, so all four draws stay open,
  // whereas a 50.05 mm loop still passes for a 50 mm board. In the inch case 10000 with four
  // decimals is 1 inch, hence 25.4 mm. The comments case has an X inside a G04 text that must not
  // be read as a coordinate, and no format lines, so 10000 is taken as 1.0 mm. Its stroke out and
  // back still counts as a closed loop of zero height.
  const Case cases[] = {
      {"four strokes", kHead + rectangle(0, 0, 50, 30) + "M02*", std::nullopt, "1 closed loop (50.0 x 30.0 mm)",
       json::array({{{"widthMm", 50.0}, {"heightMm", 30.0}, {"draws", 4}}}), 0, nullptr},
      {"0.02 mm gap", kHead + rectangle(0, 0, 50, 30, 0.02), std::nullopt,
       "no closed loop, 4 draws that close nothing", json::array(), 4, nullptr},
      {"two rectangles", kHead + rectangle(0, 0, 10, 5) + rectangle(20, 20, 50.05, 30), std::pair{50.0, 30.0},
       "2 closed loops (10.0 x 5.0, 50.05 x 30.0 mm): one is the board shape (50.000 x 30.000 mm)",
       json::array({{{"widthMm", 10.0}, {"heightMm", 5.0}, {"draws", 4}}, {{"widthMm", 50.05}, {"heightMm", 30.0}, {"draws", 4}}}),
       0, true},
      {"none the shape", kHead + rectangle(0, 0, 10, 5), std::pair{50.0, 30.0},
       "1 closed loop (10.0 x 5.0 mm), none the board shape (50.000 x 30.000 mm)",
       json::array({{{"widthMm", 10.0}, {"heightMm", 5.0}, {"draws", 4}}}), 0, false},
      {"inch X24", "%FSLAX24Y24*%%MOIN*%X0Y0D02*X10000Y0D01*X10000Y10000D01*X0Y10000D01*X0Y0D01*", std::nullopt,
       "1 closed loop (25.4 x 25.4 mm)", json::array({{{"widthMm", 25.4}, {"heightMm", 25.4}, {"draws", 4}}}), 0, nullptr},
      {"comments", "G04 X is not a coordinate*G04 plain words*X0Y0D02*G04 ignored*X10000Y0D01*X0Y0D01*", std::nullopt,
       "1 closed loop (1.0 x 0.0 mm)", json::array({{{"widthMm", 1.0}, {"heightMm", 0.0}, {"draws", 2}}}), 0, nullptr},
  };
  for (const auto& c : cases) {
    const json check = run({{"Board.GKO", c.text}}, c.size);
    ASSERT_EQ(check["layers"].size(), 1u) << c.what;
    const json& layer = check["layers"][0];
    EXPECT_EQ(layer["note"], c.note) << c.what;
    EXPECT_EQ(layer["closedLoops"], c.loops) << c.what;
    EXPECT_EQ(layer["openDraws"], c.open) << c.what;
    EXPECT_EQ(layer["boardShape"], c.board_shape) << c.what;
    // Without a board size boardShape is null, and any closed loop makes the outline present. With
    // a size, only a loop of that shape does.
    EXPECT_EQ(check["present"], c.board_shape.is_null() ? !c.loops.empty() : c.board_shape.get<bool>()) << c.what;
  }
}

TEST_F(OutlineGerber, FullCircleIsOneLoop) {
  // G02 from (10, 0) round the centre (0, 0) back to itself.
  const json check = run({{"Board.GM1", "%FSLAX44Y44*%%MOMM*%X100000Y0D02*G02X100000Y0I-100000J0D01*"}}, std::nullopt);
  const json& loop = check["layers"][0]["closedLoops"][0];
  EXPECT_EQ(loop["draws"], 1);
  EXPECT_NEAR(loop["widthMm"].get<double>(), 20.0, 0.002);
  EXPECT_NEAR(loop["heightMm"].get<double>(), 20.0, 0.002);
}

TEST_F(OutlineGerber, WhichFilesAreRead) {
  const std::string rect = kHead + rectangle(0, 0, 5, 5);
  // All five files hold the same rectangle, so only the name decides. A plain .GBR is skipped
  // unless its name speaks of an outline, as in the fourth file, and .GML is taken by its
  // extension.
  const json check = run({{"Board.GTO", rect}, {"Board.GBL", rect}, {"Drawing.GBR", rect}, {"Board Outline.gbr", rect},
                          {"Board.GML", rect}},
                         std::nullopt);
  ASSERT_EQ(check["layers"].size(), 2u);
  EXPECT_EQ(check["layers"][0]["file"], "Board Outline.gbr");
  EXPECT_EQ(check["layers"][1]["file"], "Board.GML");
}

TEST_F(OutlineGerber, UnreadableAndMissingFiles) {
  // Gone.GKO was never written: it still gets a layer, with zero draws, instead of an error. The
  // number 7 among the names must not make the check throw.
  json check = gerberoutline::check_outline_gerber(
      {{"outputDir", dir.path().string()}, {"files", json::array({"Gone.GKO", 7})}}, std::pair{10.0, 10.0});
  EXPECT_EQ(check["present"], false);
  EXPECT_EQ(check["layers"][0]["draws"], 0);
  EXPECT_EQ(check["layers"][0]["note"], "no closed loop, none the board shape (10.000 x 10.000 mm)");
  EXPECT_EQ(check["boardMm"], json::array({10.0, 10.0}));
  // Without an output folder the answer is null, meaning unknown. With a folder but no files, as
  // in the next call, it is a definite false.
  check = gerberoutline::check_outline_gerber({{"files", json::array()}}, std::nullopt);
  EXPECT_EQ(check["present"], nullptr);
  EXPECT_FALSE(check.contains("boardMm"));
  check = gerberoutline::check_outline_gerber({{"outputDir", dir.path().string()}, {"files", json::array()}}, std::nullopt);
  EXPECT_EQ(check["present"], false);
}

TEST_F(OutlineGerber, OnlyTheSecondFileHoldsTheBoard) {
  // One matching layer is enough for present, even when the layer before it fails.
  const json check = run({{"Board.GKO", kHead + rectangle(0, 0, 10, 10)}, {"Board.GM1", kHead + rectangle(0, 0, 40, 20)}},
                         std::pair{40.0, 20.0});
  EXPECT_EQ(check["present"], true);
  EXPECT_EQ(check["layers"][0]["boardShape"], false);
  EXPECT_EQ(check["layers"][1]["boardShape"], true);
}

// Compares the grid join with the plain pairwise one on 40 random sets of 30 strokes. The fixed
// seed makes the generator repeat its sequence, so the round number printed on failure can be run
// again.
TEST(OutlineGerberJoin, GridEqualsThePairwiseScan) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 12);
  for (int round = 0; round < 40; ++round) {
    std::vector<gerberoutline::OutlineDraw> draws;
    for (int i = 0; i < 30; ++i) {
      // Ends on a coarse lattice with small offsets, so many meet and some
      // miss by just over the tolerance.
      const auto p = [&] {
        // The offset is 0, 0.006 or 0.012, added to x and taken from y. Two ends on the same
        // lattice point are therefore 0, about 0.0085 or about 0.017 apart.
        const double off = (pick(rng) % 3) * 0.006;
        return gerberoutline::Point{pick(rng) * 0.5 + off, pick(rng) * 0.5 - off};
      };
      const auto a = p(), b = p();
      // A draw holds its points and then its two ends again.
      draws.push_back({{a, b}, a, b});
    }
    EXPECT_EQ(gerberoutline::join_draws(draws), gerberoutline::join_draws_pairwise(draws)) << round;
  }
}

TEST(OutlineGerberCoord, Values) {
  // The value is the raw signed count, not yet scaled to mm, and it ends at the next letter. A
  // missing letter or a sign without digits gives nullopt rather than 0.
  EXPECT_EQ(gerberoutline::coord_value("X-1250Y+30D01", 'X'), -1250.0);
  EXPECT_EQ(gerberoutline::coord_value("X-1250Y+30D01", 'Y'), 30.0);
  EXPECT_EQ(gerberoutline::coord_value("Y30", 'X'), std::nullopt);
  EXPECT_EQ(gerberoutline::coord_value("X-D01", 'X'), std::nullopt);
}

}  // namespace
