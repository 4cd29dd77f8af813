// The stripline model against a finite-difference field solution of the
// cross-section, over centred and offset strips and pairs: h 0.1 to 1.5 mm,
// Dk 3 to 10.2, copper 17.5 to 70 um, 40 to 100 ohm.
//
// The reference widths were computed once by bench/bench_stripline_field.cpp
// (run it to print this table again): the five-point Laplace equation on a
// graded grid between the planes, the strip at potential 1, solved exactly on
// three nested grids and extrapolated; the width that meets the target is
// found on its answers. It shares no code with the engine, whose strip is a
// charge on panels of its outline in the planes' line-charge field; the
// solver agrees with the exact value for a thin centred strip to 0.07 %.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "eda_checks/impedance.hpp"

namespace imp = eda_checks::impedance;

namespace {

struct Case {
  double h1, h2, t, dk, z;
  double gap;    // below 0: single-ended; 0: a pair whose gap equals its width; else the pair's gap
  double width;  // mm, where the field solution meets the target
};

// As the tool prints it.
constexpr Case kCases[] = {
    // single-ended, centred
    {0.1, 0.1, 0.0175, 3, 40, -1, 0.16057},
    {0.2, 0.2, 0.035, 4.3, 50, -1, 0.14295},
    {0.5, 0.5, 0.035, 4.3, 50, -1, 0.41557},
    {0.5, 0.5, 0.07, 4.3, 40, -1, 0.59820},
    {1, 1, 0.035, 3.5, 75, -1, 0.43526},
    {1.5, 1.5, 0.035, 3, 100, -1, 0.36425},
    {0.3, 0.3, 0.0175, 10.2, 40, -1, 0.15662},
    {0.75, 0.75, 0.07, 10.2, 50, -1, 0.17128},
    // single-ended, offset
    {0.1, 0.2, 0.035, 3, 40, -1, 0.20067},
    {0.2, 0.1, 0.0175, 4.3, 40, -1, 0.15808},
    {0.2, 0.4, 0.0175, 4.3, 50, -1, 0.21840},
    {0.2, 1.065, 0.035, 4.45, 50, -1, 0.23218},
    {0.1, 1.5, 0.035, 4.3, 50, -1, 0.11155},
    {0.1, 1.5, 0.07, 4.3, 40, -1, 0.16261},
    {0.1, 0.5, 0.07, 3.5, 45, -1, 0.14418},
    {0.5, 1, 0.07, 4.3, 50, -1, 0.51505},
    {1.5, 0.5, 0.035, 3, 75, -1, 0.36509},
    {1.5, 0.2, 0.0175, 3, 90, -1, 0.09139},
    {1, 1.5, 0.035, 10.2, 40, -1, 0.66943},
    {0.3, 0.6, 0.035, 3, 90, -1, 0.10000},
    {0.4, 0.15, 0.035, 4.3, 60, -1, 0.09280},
    {0.15, 0.8, 0.0175, 10.2, 45, -1, 0.08149},
    // pairs, the gap equal to the width
    {0.1, 0.1, 0.0175, 3, 85, 0, 0.12945},
    {0.1, 0.2, 0.0175, 3, 85, 0, 0.17699},
    {0.2, 0.2, 0.035, 4.3, 80, 0, 0.16763},
    {0.5, 0.5, 0.0175, 3, 85, 0, 0.77270},
    {0.5, 0.5, 0.07, 3, 85, 0, 0.67853},
    {0.5, 1, 0.0175, 4.3, 100, 0, 0.33442},
    {1.5, 1.5, 0.0175, 4.3, 100, 0, 0.96548},
    {1, 1.5, 0.07, 3, 85, 0, 1.78381},
    {0.1, 1.5, 0.035, 4.3, 70, 0, 0.18133},
    // pairs at a given gap
    {0.1, 0.1, 0.0175, 3, 85, 0.15, 0.13367},
    {0.2, 1.065, 0.035, 4.45, 90, 0.15, 0.12380},
    {0.5, 1, 0.07, 3, 85, 0.25, 0.51214},
    {0.2, 0.5, 0.035, 4.3, 100, 0.2, 0.11867},
    {0.3, 0.3, 0.035, 10.2, 60, 0.2, 0.16673},
    {1.5, 0.5, 0.035, 3.5, 100, 0.3, 0.37312},
};

imp::LineModel stripline(const Case& c) { return {true, c.h1, c.h2, c.t, c.dk, c.h1 + c.h2 + c.t}; }

}  // namespace

// At the field solution's width the model's impedance is the target within
// 1 % (3 % for pairs), and so is the width the model solves for: the width
// error follows from the model's slope there, dZ / d ln(w).
TEST(StriplineField, ModelMeetsTheFieldSolution) {
  for (const Case& c : kCases) {
    const bool pair = c.gap >= 0.0;
    const imp::LineModel m = stripline(c);
    const std::optional<double> gap = pair && c.gap > 0.0 ? std::optional<double>(c.gap) : std::nullopt;
    const auto z = [&](double w) { return pair ? imp::differential_z(m, w, gap) : imp::line_z0(m, w); };
    const double at_width = z(c.width);
    const double slope = (z(c.width * 1.001) - at_width) / std::log(1.001);
    const double width_error = (at_width - c.z) / -slope;
    const double tolerance = pair ? 0.03 : 0.01;
    EXPECT_LT(std::abs(at_width / c.z - 1.0), tolerance)
        << c.h1 << "/" << c.h2 << " t " << c.t << " Dk " << c.dk << " gap " << c.gap << ": " << at_width << " ohm";
    EXPECT_LT(std::abs(width_error), tolerance)
        << c.h1 << "/" << c.h2 << " t " << c.t << " Dk " << c.dk << " gap " << c.gap << ": width off by "
        << width_error * 100.0 << " %";
  }
}

// A pair whose gap follows its width: its impedance rises from the narrowest
// width (the lines close in as they narrow) before it falls, and the width is
// found on the falling side. 0.1 mm either side at Dk 3 is below 70 ohm at
// 0.01 mm; the field solution meets 85 ohm at 0.1295 mm.
TEST(StriplineField, APairWhoseGapFollowsItsWidthIsSolvedPastItsPeak) {
  const imp::Dielectric d{0.1, 3.0};
  const std::vector<imp::ImpedanceLayer> layers = {{"In1", d, d, 0.0175}};
  const imp::LineModel m{true, 0.1, 0.1, 0.0175, 3.0, 0.2175};
  ASSERT_LT(imp::differential_z(m, 0.01, std::nullopt), 70.0);
  const auto r = imp::solve_layer(layers, std::nullopt, 85.0, std::nullopt);
  EXPECT_EQ(r[0]["diffWidth"], 0.13);
  EXPECT_EQ(r[0]["diffGap"], 0.13);
  EXPECT_EQ(r[0]["zdiff"], 85.0);
}
