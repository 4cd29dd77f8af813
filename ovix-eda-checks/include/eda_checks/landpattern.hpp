// Land patterns from a datasheet's recommended land pattern numbers: named
// copper pads for the chip, dual, sot, quad and bga families (plus an optional
// exposed pad), silkscreen cut round the pads, an assembly outline, a courtyard
// on a 0.01 mm grid and a pin-1 dot. The frame is millimetres, Y up, origin at
// the centre of the pattern, pin 1 top-left. The generator derives no pad size
// of its own: it places, names and rounds what the datasheet gives.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace eda_checks::landpattern {

// The most pads one pattern may hold, and the most bga rows the ball names
// reach (A to YY); larger requests are refused before anything is built.
inline constexpr std::size_t kMaxPads = 100000;
inline constexpr std::size_t kMaxBgaRows = 420;

struct LandPad {
  std::string name;   // "1", "A1", or the exposed pad's number
  std::string shape;  // the padShape word as written, "rect" for the exposed pad
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;  // centre and copper size, rounded to 0.001 mm
  double hole = 0.0;  // always 0: every pad made here is a surface pad
};

struct PatternLine {
  std::string layer;  // "overlay" (silkscreen), "fab" (assembly outline) or "courtyard"
  double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
  double width = 0.0;
};

struct PatternDisc {
  std::string layer;  // "overlay"
  double x = 0.0, y = 0.0, r = 0.0;
};

struct LandPattern {
  std::vector<LandPad> pads;        // in creation order, never empty
  std::vector<PatternLine> lines;   // silkscreen, then assembly outline, then the four courtyard lines
  std::vector<PatternDisc> discs;   // at most one: the pin-1 dot
  std::array<double, 4> courtyard{};  // x1, y1, x2, y2 (lower-left, upper-right)
};

// The layout of the land pattern that `args` describes, or the text of the
// first step that fails ("dual needs pitch (mm)", "no pads", ...). Numbers are
// JSON numbers or texts that parse whole as finite decimals; counts truncate
// toward zero. Never throws.
std::expected<LandPattern, std::string> build_land_pattern(const nlohmann::json& args);

// The engine check "footprint_from_land_pattern": the generator's layout of
// the input's `args` as one JSON reply (pads, lines, discs, courtyard, a pad
// table, a description), or bad_args with the generator's text.
nlohmann::json footprint_from_land_pattern(const nlohmann::json& input);

}  // namespace eda_checks::landpattern
