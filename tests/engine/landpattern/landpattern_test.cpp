// The land pattern generator and the footprint_from_land_pattern check: the
// families' pads and names, silkscreen cut round the pads, the chamfer, the
// courtyard grid, the pin-1 dot, the exposed pad, the errors in step order and
// the size refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/landpattern.hpp"

namespace lp = eda_checks::landpattern;
using nlohmann::json;

namespace {

// An SO-8 that several tests start from. Each takes a copy before changing or adding members, so
// the shared value stays as it is here.
const json kSo8 = {{"family", "dual"}, {"pins", 8},        {"pitch", 1.27},
                   {"span", 5.4},      {"padLength", 1.55}, {"padWidth", 0.6},
                   {"body", {{"w", 3.9}, {"l", 4.9}}}};

// Builds a pattern that is meant to succeed. A failure is recorded with the arguments and the
// generator's message, then an empty pattern is returned so the caller keeps running. Callers that
// index into pads therefore check the count with ASSERT_EQ first, which ends the test before a
// read past the end.
lp::LandPattern built(const json& args) {
  auto r = lp::build_land_pattern(args);
  EXPECT_TRUE(r.has_value()) << args << " -> " << (r ? "" : r.error());
  return r ? *r : lp::LandPattern{};
}

// Returns the message of a refused request. A request that builds gives "(built)" instead, so a
// case that should have failed shows up as a plain text mismatch.
std::string error_of(const json& args) {
  auto r = lp::build_land_pattern(args);
  return r ? "(built)" : r.error();
}

// Copies the lines of one layer and keeps their order, so callers can index the result: silk[0] is
// the top line and silk[1] the bottom one.
std::vector<lp::PatternLine> on_layer(const lp::LandPattern& p, std::string_view layer) {
  std::vector<lp::PatternLine> out;
  for (const auto& l : p.lines) {
    if (l.layer == layer) out.push_back(l);
  }
  return out;
}

// Finds the first pad of that name, or null when there is none. The pointer refers into p.pads, so
// the pattern must outlive it.
const lp::LandPad* pad(const lp::LandPattern& p, std::string_view name) {
  for (const auto& d : p.pads) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

}  // namespace

TEST(LandPattern, So8SilkscreenKeepsTopAndBottomAndDotBesidePadOne) {
  const auto p = built(kSo8);
  ASSERT_EQ(p.pads.size(), 8u);
  EXPECT_EQ(p.pads[0].name, "1");
  // Pad centres sit at half the span, 5.4 / 2 = 2.7. The four pads of a side are centred on zero,
  // so the first lies 1.5 pitches up: 1.5 * 1.27 = 1.905.
  EXPECT_DOUBLE_EQ(p.pads[0].x, -2.7);
  EXPECT_DOUBLE_EQ(p.pads[0].y, 1.905);
  EXPECT_DOUBLE_EQ(p.pads[4].x, 2.7);  // pad 5: right side, bottom to top
  EXPECT_DOUBLE_EQ(p.pads[4].y, -1.905);
  EXPECT_EQ(p.pads[0].shape, "roundrect");
  const auto silk = on_layer(p, "overlay");
  ASSERT_EQ(silk.size(), 2u);
  // The lines lie half a line width outside the body: 4.9 / 2 + 0.075 = 2.525 in y and 3.9 / 2 +
  // 0.075 = 2.025 in x. The body's sides would run across the pads, whose inner edges are at 2.7 -
  // 0.775 = 1.925, so just the top and bottom are expected.
  for (const auto& [line, y] : {std::pair{silk[0], 2.525}, std::pair{silk[1], -2.525}}) {
    EXPECT_DOUBLE_EQ(line.x1, -2.025);
    EXPECT_DOUBLE_EQ(line.x2, 2.025);
    EXPECT_DOUBLE_EQ(line.y1, y);
    EXPECT_DOUBLE_EQ(line.y2, y);
    EXPECT_DOUBLE_EQ(line.width, 0.15);
  }
  ASSERT_EQ(p.discs.size(), 1u);
  // Pad 1 ends at -2.7 - 0.775 = -3.475, and the dot's centre is 0.5 further left, level with the
  // pad.
  EXPECT_DOUBLE_EQ(p.discs[0].x, -3.975);
  EXPECT_DOUBLE_EQ(p.discs[0].y, 1.905);
  EXPECT_DOUBLE_EQ(p.discs[0].r, 0.15);
  // Five lines rather than four, because the outline has one corner cut off; the courtyard is a
  // plain rectangle of four.
  EXPECT_EQ(on_layer(p, "fab").size(), 5u);
  EXPECT_EQ(on_layer(p, "courtyard").size(), 4u);
  // Lines come silkscreen first, then the assembly outline, then the courtyard.
  EXPECT_EQ(p.lines.front().layer, "overlay");
  // Index 2 is the first assembly line only because exactly two silkscreen lines come before it,
  // as checked above.
  EXPECT_EQ(p.lines[2].layer, "fab");
  EXPECT_EQ(p.lines.back().layer, "courtyard");
}

// By the SO-8's rule the silkscreen would lie at y = 0.4 + 0.075 = 0.475, level with the pads'
// edge at 0.95 / 2, and the pads leave only 0.7 mm between them in x. No line is expected to
// remain.
TEST(LandPattern, ChipOfItsBodySizeGetsNoSilkscreenAndNoDot) {
  const auto p = built({{"family", "chip"},
                        {"span", 1.6},
                        {"padLength", 0.9},
                        {"padWidth", 0.95},
                        {"body", {{"w", 1.6}, {"l", 0.8}}}});
  ASSERT_EQ(p.pads.size(), 2u);
  EXPECT_DOUBLE_EQ(p.pads[0].x, -0.8);
  EXPECT_TRUE(on_layer(p, "overlay").empty());
  EXPECT_TRUE(p.discs.empty());
}

// The family is matched without regard to case, and "two" and "2pad" place pads as "chip" does.
// Only the dot differs: "chip" leaves it out unless polarized is true, the other spellings draw
// it.
TEST(LandPattern, ChipSpellingsBuildTheSamePadsAndOnlyChipSkipsTheDot) {
  struct Case {
    json family;
    bool polarized;
    std::size_t discs;
  };
  for (const auto& c : {Case{"CHIP", false, 0}, Case{"Chip", false, 0}, Case{"chip", false, 0},
                        Case{"chip", true, 1}, Case{"two", false, 1}, Case{"Two", false, 1}, Case{"2pad", false, 1}}) {
    json args = {{"family", c.family}, {"span", 1.6}, {"padLength", 0.9}, {"padWidth", 0.95}};
    // Set only when true, so the other cases also cover a request without the member.
    if (c.polarized) args["polarized"] = true;
    const auto p = built(args);
    ASSERT_EQ(p.pads.size(), 2u) << c.family;
    EXPECT_DOUBLE_EQ(p.pads[1].x, 0.8);
    EXPECT_EQ(p.discs.size(), c.discs) << c.family;
  }
}

// The side with fewer pins is spread so that its outer pads line up with the longer side's. With 3
// + 2 pins at 0.95, the right pads are 1.9 apart, not 0.95.
TEST(LandPattern, SotSidesStretchToLineUpWithTheLongerSide) {
  const json base = {{"family", "sot"}, {"span", 2.2}, {"pitch", 0.95}, {"padLength", 1.0}, {"padWidth", 0.6}};
  json three_two = base;
  three_two["leftPins"] = 3;
  three_two["rightPins"] = 2;
  const auto p = built(three_two);
  ASSERT_EQ(p.pads.size(), 5u);
  // In pad order: the left side runs top to bottom (pads 1 to 3), the right side bottom to top
  // (pads 4 and 5).
  const std::vector<double> ys = {0.95, 0.0, -0.95, -0.95, 0.95};
  for (std::size_t i = 0; i < ys.size(); ++i) EXPECT_DOUBLE_EQ(p.pads[i].y, ys[i]) << i;
  EXPECT_DOUBLE_EQ(p.pads[3].x, 1.1);

  json two_one = base;
  two_one["leftPins"] = 2;
  two_one["rightPins"] = 1;
  // With two pins on the left the pitch is the distance between those two, so 1.9 puts them at y =
  // 0.95 and -0.95. The single right pad has nothing to spread over and sits at 0.
  two_one["pitch"] = 1.9;
  const auto q = built(two_one);
  ASSERT_EQ(q.pads.size(), 3u);
  EXPECT_EQ(q.pads[2].name, "3");
  EXPECT_DOUBLE_EQ(q.pads[2].y, 0.0);
  EXPECT_DOUBLE_EQ(q.pads[0].y, 0.95);
}

// A SOT-23 (or SC-70) asked with the datasheet's e as the pitch would put its
// two pads of a row half as far apart as they are: refused, with the hint that
// pitch is the row's spacing, e1. Five-lead parts take e as it is.
TEST(LandPattern, ThreeLeadSotRefusesThePitchOfItsLeads) {
  json args = {{"family", "sot"}, {"span", 2.2}, {"padLength", 1.0}, {"padWidth", 0.6}, {"leftPins", 2}, {"rightPins", 1}};
  // The suggested e1 is twice the refused pitch: 0.95 gives 1.9 and 0.65 gives 1.3. The message
  // must print it without trailing digits.
  for (const auto& [pitch, e1] : {std::pair{0.95, "1.9"}, std::pair{0.65, "1.3"}}) {
    args["pitch"] = pitch;
    const auto refused = eda_checks::landpattern::build_land_pattern(args);
    ASSERT_FALSE(refused) << pitch;
    EXPECT_EQ(refused.error(), "sot with 2 + 1 pins: pitch " + std::string(pitch == 0.95 ? "0.95" : "0.65") +
                                   " is the datasheet's e (lead to lead through the missing middle lead); pitch is the "
                                   "spacing of the two pads in one row, the datasheet's e1 (" + e1 + " here)");
  }
  // The rule holds with the sides swapped, too. The 2 + 3 part below keeps the same 0.95 pitch and
  // must build, so the refusal depends on the pin counts and not on the pitch alone.
  args["leftPins"] = 1;
  args["rightPins"] = 2;
  args["pitch"] = 0.95;
  EXPECT_FALSE(eda_checks::landpattern::build_land_pattern(args));
  args["rightPins"] = 3;
  args["leftPins"] = 2;
  EXPECT_TRUE(eda_checks::landpattern::build_land_pattern(args));
}

// Without `courtyard`, the excess is IPC-7351B's for the package and the
// density level: ball grid arrays 2.0 / 1.0 / 0.5, chips under 0603 0.2 /
// 0.15 / 0.1, the rest 0.5 / 0.25 / 0.1 (levels A, B, C; B by default).
TEST(LandPattern, CourtyardExcessByPackageAndDensity) {
  // Neither chip gives a body, so the span and pad sizes are all that tell the two apart.
  const json chip0603 = {{"family", "chip"}, {"span", 1.6}, {"padLength", 0.9}, {"padWidth", 0.95}};
  const json chip0402 = {{"family", "chip"}, {"span", 1.0}, {"padLength", 0.6}, {"padWidth", 0.6}};
  const json bga = {{"family", "bga"}, {"pitch", 0.8}, {"ballPad", 0.4}, {"rows", 4}, {"cols", 4}};
  // One package at one density level, with the courtyard excess expected in millimetres. Levels
  // are given as letters in either case and as words, to cover each spelling.
  struct Case {
    const char* name;
    json args;
    json density;  // null: not given
    double excess;
  };
  const std::vector<Case> cases = {
      {"0603 nominal", chip0603, nullptr, 0.25}, {"0603 most", chip0603, "A", 0.5},   {"0603 least", chip0603, "least", 0.1},
      {"0402 nominal", chip0402, nullptr, 0.15}, {"0402 most", chip0402, "most", 0.2}, {"0402 least", chip0402, "C", 0.1},
      {"bga nominal", bga, "B", 1.0},            {"bga most", bga, "a", 2.0},          {"bga least", bga, "C", 0.5},
      {"so8 nominal", kSo8, nullptr, 0.25},      {"so8 most", kSo8, "A", 0.5},
  };
  for (const Case& c : cases) {
    json args = c.args;
    if (!c.density.is_null()) args["density"] = c.density;
    const auto p = built(args);
    double right = -INFINITY;
    // The copper's right edge, the largest pad centre plus half a width. For the 0402 it is 0.5 +
    // 0.3 = 0.8.
    for (const auto& pad : p.pads) right = std::max(right, pad.x + pad.w / 2.0);
    // The courtyard's right edge is the excess beyond the copper, up to the 0.01 mm grid.
    EXPECT_GE(p.courtyard[2] - right, c.excess - 1e-9) << c.name;
    // Rounding outward to the grid may add up to 0.01 to the excess but never take from it; the
    // 1e-9 on both sides absorbs floating-point error.
    EXPECT_LE(p.courtyard[2] - right, c.excess + 0.01 + 1e-9) << c.name;
  }
  // An explicit courtyard outranks the density: level A alone would give this chip 0.2, yet 0.3 is
  // expected.
  json given = chip0402;
  given["courtyard"] = 0.3;
  given["density"] = "A";
  const double with_given = built(given).courtyard[2] - 0.8;  // the pads reach x = 0.8
  EXPECT_GE(with_given, 0.3 - 1e-9);
  EXPECT_LE(with_given, 0.31 + 1e-9);
  // With the explicit value gone the density decides again, so an unknown level is refused rather
  // than replaced by the default.
  given.erase("courtyard");
  given["density"] = "D";
  const auto refused = eda_checks::landpattern::build_land_pattern(given);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "density is A (most), B (nominal) or C (least)");
}

// Eleven pins a side: 1 to 11 run down the left, 12 starts the bottom row at its left end, and the
// top row runs right to left, so 44 ends beside pin 1.
TEST(LandPattern, QuadNumbersCounterClockwiseFromTopLeft) {
  const json args = {{"family", "quad"}, {"pins", 44}, {"pitch", 0.8}, {"span", 11.0}, {"padLength", 1.5}, {"padWidth", 0.5}};
  const auto p = built(args);
  ASSERT_EQ(p.pads.size(), 44u);
  const auto* twelve = pad(p, "12");
  const auto* last = pad(p, "44");
  ASSERT_TRUE(twelve && last);
  // The starting value lies far outside the part, so if no pad is found in a row the comparison
  // with pins 12 and 44 fails.
  double bottom_left = 1e9;
  double top_left = 1e9;
  for (const auto& d : p.pads) {
    // Exact comparison works because 11.0 / 2 has an exact binary value. Pads on the left and
    // right sides reach only 5 * 0.8 = 4.0 in y, so they are not picked up.
    if (d.y == -5.5) bottom_left = std::min(bottom_left, d.x);
    if (d.y == 5.5) top_left = std::min(top_left, d.x);
  }
  EXPECT_DOUBLE_EQ(twelve->y, -5.5);
  EXPECT_DOUBLE_EQ(twelve->x, bottom_left);
  EXPECT_DOUBLE_EQ(twelve->w, 0.5);  // the bottom row turns the pad
  EXPECT_DOUBLE_EQ(twelve->h, 1.5);
  EXPECT_DOUBLE_EQ(last->y, 5.5);
  EXPECT_DOUBLE_EQ(last->x, top_left);

  json only_x = args;
  only_x["pinsPerSideX"] = 3;  // without its partner the per-side pair is not given
  EXPECT_EQ(built(only_x).pads.size(), 44u);
  // Once both per-side counts are given they replace pins: 2 * (3 + 5) = 16 pads, although pins
  // still says 44.
  json pair = only_x;
  pair["pinsPerSideY"] = 5;
  EXPECT_EQ(built(pair).pads.size(), 16u);
}

TEST(LandPattern, BgaRowNamesSkipLettersAndMissingBallsCompareUpperCased) {
  // Twenty letters are used for rows, so 21 rows is the smallest count that reaches a two-letter
  // name.
  const auto p = built({{"family", "bga"}, {"rows", 21}, {"cols", 1}, {"pitch", 0.8}, {"ballPad", 0.4}});
  std::vector<std::string> rows;
  // Dropping one character leaves the row name only because the single column has a one-digit
  // number.
  for (const auto& d : p.pads) rows.push_back(d.name.substr(0, d.name.size() - 1));
  EXPECT_EQ(rows, (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L",
                                            "M", "N", "P", "R", "T", "U", "V", "W", "Y", "AA"}));
  EXPECT_EQ(p.pads[0].shape, "round");
  // Row A is ten pitches above the middle of the 21 rows: 10 * 0.8 = 8.0.
  EXPECT_DOUBLE_EQ(p.pads[0].y, 8.0);

  // "a1" and "b2" remove balls A1 and B2 despite their lower case; the 7 is not a string and
  // removes nothing.
  const auto q = built({{"family", "bga"},
                        {"rows", 2},
                        {"cols", 2},
                        {"pitch", 1.0},
                        {"ballPad", 0.5},
                        {"missing", {"a1", 7, "b2"}}});
  ASSERT_EQ(q.pads.size(), 2u);
  EXPECT_EQ(q.pads[0].name, "A2");
  EXPECT_EQ(q.pads[1].name, "B1");
  // Outside the top-left corner, clear of the silkscreen gap.
  ASSERT_EQ(q.discs.size(), 1u);
  // The pads reach 0.5 + 0.25 = 0.75 each way; the dot's centre is a further 0.2 gap plus its own
  // 0.15 radius out. The corner stays the same although ball A1 is missing, since B1 and A2 still
  // reach it.
  EXPECT_DOUBLE_EQ(q.discs[0].x, -0.75 - 0.2 - 0.15);
  EXPECT_DOUBLE_EQ(q.discs[0].y, 0.75 + 0.2 + 0.15);
}

TEST(LandPattern, ChamferCourtyardAndExposedPad) {
  // The pin-1 corner is cut by k along both sides. For this 10 mm body k stops at 1.0, so the top
  // line starts at -5 + 1 = -4.
  const auto big = built({{"family", "chip"}, {"span", 2}, {"padLength", 1}, {"padWidth", 1}, {"body", {{"w", 10}, {"l", 10}}}});
  const auto fab_big = on_layer(big, "fab");
  ASSERT_EQ(fab_big.size(), 5u);
  EXPECT_DOUBLE_EQ(fab_big[0].x1, -4.0);  // k = 1.0, capped
  const auto small =
      built({{"family", "chip"}, {"span", 2}, {"padLength", 1}, {"padWidth", 1}, {"body", {{"w", 2}, {"h", 1.2}}}});
  const auto fab_small = on_layer(small, "fab");
  ASSERT_EQ(fab_small.size(), 5u);
  // k is a quarter of the 1.2 mm side here: the top line starts at -1 + 0.3 = -0.7, and the left
  // side ends at 0.6 - 0.3 = 0.3.
  EXPECT_DOUBLE_EQ(fab_small[0].x1, -0.7);  // k = 0.3, body length read from h
  EXPECT_DOUBLE_EQ(fab_small[3].y2, 0.3);

  // A pad reaching x = 1.2345: 1.4845 rounds up to the grid, never down.
  const auto grid = built({{"family", "chip"}, {"span", 2}, {"padLength", 0.469}, {"padWidth", 0.4}});
  EXPECT_DOUBLE_EQ(grid.courtyard[2], 1.49);
  // The left edge also rounds away from the pads, from -1.4845 to -1.49, so neither side loses any
  // of the excess.
  EXPECT_DOUBLE_EQ(grid.courtyard[0], -1.49);

  json dual = kSo8;
  // Without a number of its own the exposed pad takes the next one after the pins, and it comes
  // last in the list, at the centre.
  dual["exposedPad"] = {{"w", 3}, {"h", 3}};
  const auto ep = built(dual);
  ASSERT_EQ(ep.pads.size(), 9u);
  EXPECT_EQ(ep.pads[8].name, "9");
  EXPECT_EQ(ep.pads[8].shape, "rect");
  EXPECT_DOUBLE_EQ(ep.pads[8].x, 0.0);
  // A given number may be text, an integer or even a boolean; each becomes the pad's name as text.
  for (const auto& [number, name] : {std::pair{json("EP"), "EP"}, std::pair{json(9), "9"}, std::pair{json(true), "true"}}) {
    dual["exposedPad"]["number"] = number;
    EXPECT_EQ(built(dual).pads[8].name, name);
  }
  // Zero pins is an error on its own, but an exposed pad is enough to make a pattern, and it is
  // then numbered from 1.
  const auto only_ep = built({{"family", "dual"}, {"pins", 0}, {"pitch", 1}, {"span", 3}, {"padLength", 1},
                              {"padWidth", 0.5}, {"exposedPad", {{"w", 2}, {"h", 2}}}});
  ASSERT_EQ(only_ep.pads.size(), 1u);
  EXPECT_EQ(only_ep.pads[0].name, "1");
}

TEST(LandPattern, NumericStringsCountAndRoundToMicrons) {
  const auto p = built({{"family", "dual"}, {"pins", "8"}, {"pitch", "0.65"}, {"span", "4.4"},
                        {"padLength", 1.45}, {"padWidth", "0.45"}, {"silkWidth", "0.12"}});
  ASSERT_EQ(p.pads.size(), 8u);
  // Four pads a side at 0.65: 1.5 * 0.65 = 0.975, the same result a numeric pitch would give.
  EXPECT_DOUBLE_EQ(p.pads[0].y, 0.975);
  EXPECT_DOUBLE_EQ(p.pads[0].h, 0.45);
  // Counts truncate toward zero; 9.9 reads as 9, then fails the even test.
  EXPECT_EQ(error_of({{"family", "dual"}, {"pins", 9.9}, {"pitch", 1}, {"span", 3}, {"padLength", 1}, {"padWidth", 1}}),
            "dual needs an even pin count, got 9");
}

// Many cases have more than one thing wrong, so each message also pins the order of the checks:
// span and padLength given alone, for example, must report pitch before padWidth. A request
// without a family is treated as dual, and text that gives no finite number counts as missing.
TEST(LandPattern, ErrorsNameTheFirstFailingStep) {
  const json dual = {{"family", "dual"}, {"pitch", 1}, {"span", 3}, {"padLength", 1}, {"padWidth", 1}};
  // Takes the base by value, so the shared request is unchanged; members in `more` replace those
  // of the same name.
  const auto with = [](json base, const json& more) {
    base.update(more);
    return base;
  };
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"family", "Sop"}}, "family 'sop' is not one of chip, dual, sot, quad, bga"},
      {{{"family", "chip"}, {"padLength", 1}}, "chip needs span (mm)"},
      {{{"family", "Two"}, {"span", 1}}, "two needs padLength (mm)"},
      {json::object(), "dual needs span (mm)"},
      {{{"span", "abc"}, {"pitch", 1}}, "dual needs span (mm)"},
      {{{"span", "inf"}, {"pitch", 1}}, "dual needs span (mm)"},
      {{{"span", 1}, {"padLength", 1}}, "dual needs pitch (mm)"},
      {dual, "dual needs pins (mm)"},
      {with(dual, {{"pins", 7}}), "dual needs an even pin count, got 7"},
      {with(dual, {{"pins", 0}}), "no pads"},
      {with(dual, {{"family", "sot"}, {"leftPins", 2}}), "sot needs leftPins and rightPins"},
      {{{"family", "quad"}, {"span", 1}, {"padLength", 1}, {"padWidth", 1}}, "quad needs pitch (mm)"},
      {with(dual, {{"family", "quad"}}), "quad needs pins (mm)"},
      {with(dual, {{"family", "quad"}, {"pins", 42}}),
       "quad needs pins divisible by 4, or pinsPerSideX and pinsPerSideY; got 42"},
      {{{"family", "bga"}, {"pitch", 1}, {"ballPad", 0.5}, {"cols", 3}}, "bga needs rows (mm)"},
      {{{"family", "bga"}, {"pitch", 1}, {"ballPad", 0.5}, {"rows", 1}, {"cols", 1}, {"missing", {"A1"}}}, "no pads"},
      {with(dual, {{"pins", 8}, {"exposedPad", {{"w", 3}}}}), "exposedPad needs w and h (mm)"},
      {with(dual, {{"pins", -4}}), "no pads"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.args), c.error) << c.args;
}

// Counts are held to the unsigned 64-bit range and clamp there instead of wrapping round, so a
// huge request cannot pass as a small one. Two sides of 1e19 pins, for instance, add up to the
// maximum rather than a wrapped total.
TEST(LandPattern, OversizedRequestsAreRefusedBeforeBuilding) {
  const json dual = {{"family", "dual"}, {"pitch", 1}, {"span", 3}, {"padLength", 1}, {"padWidth", 1}};
  const auto with = [](json base, const json& more) {
    base.update(more);
    return base;
  };
  const json bga = {{"family", "bga"}, {"pitch", 1}, {"ballPad", 0.5}};
  struct Case {
    json args;
    std::string error;
  };
  // The order matters here too. 1e30 clamps to an odd number and fails the even test before the
  // size limit, while 1e19 fits, is even and reaches the limit. The row limit comes before the pad
  // total, so a million by a million balls is refused for its rows.
  const std::vector<Case> cases = {
      {with(dual, {{"pins", 1e12}}), "dual would have 1000000000000 pads: at most 100000"},
      {with(dual, {{"pins", 1e30}}), "dual needs an even pin count, got 18446744073709551615"},  // saturated
      {with(dual, {{"pins", 1e19}}), "dual would have 10000000000000000000 pads: at most 100000"},
      {with(dual, {{"pins", 100000}, {"exposedPad", {{"w", 1}, {"h", 1}}}}), "dual would have 100001 pads: at most 100000"},
      {with(dual, {{"family", "sot"}, {"leftPins", 1e6}, {"rightPins", 1}}), "sot would have 1000001 pads: at most 100000"},
      {with(dual, {{"family", "quad"}, {"pinsPerSideX", 1e19}, {"pinsPerSideY", 1e19}}),
       "quad would have 18446744073709551615 pads: at most 100000"},
      {with(bga, {{"rows", 421}, {"cols", 1}}), "bga names at most 420 rows (A to YY)"},
      {with(bga, {{"rows", 1e6}, {"cols", 1e6}}), "bga names at most 420 rows (A to YY)"},
      {with(bga, {{"rows", 420}, {"cols", 239}}), "bga would have 100380 pads: at most 100000"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.args), c.error) << c.args;
  // The limit itself is allowed; one exposed pad more, as in the cases above, is not.
  EXPECT_EQ(built(with(dual, {{"pins", 100000}})).pads.size(), 100000u);
  // With 20 row letters there are 20 one-letter and 20 * 20 two-letter names, 420 in all, so row
  // 420 must be YY.
  const auto last_row = built(with(bga, {{"rows", 420}, {"cols", 1}}));
  EXPECT_EQ(last_row.pads.back().name, "YY1");
}

TEST(FootprintFromLandPattern, NameComesFirstThenTheGeneratorAndItsGuide) {
  // A null here means the member is left out; an empty string and a non-string are refused in the
  // same way. The rest of the request is valid, so only the name can be at fault.
  for (const json& name : {json(), json(""), json(5)}) {
    json args = kSo8;
    if (!name.is_null()) args["name"] = name;
    const json reply = eda_checks::run("footprint_from_land_pattern", {{"args", args}});
    EXPECT_EQ(reply["error"], "name is required") << name;
    EXPECT_EQ(reply["errorCode"], "bad_args");
    // The guide belongs to the generator's errors. It is looked up with contains because reading
    // an absent key of a const json object with [] is not allowed.
    EXPECT_FALSE(reply.contains("_hint"));
  }
  // Both the name and the family are wrong here, and the name is reported.
  EXPECT_EQ(eda_checks::run("footprint_from_land_pattern", {{"args", {{"family", "nope"}}}})["error"],
            "name is required");
  const json failed =
      eda_checks::run("footprint_from_land_pattern", {{"args", {{"name", "X"}, {"family", "dual"}, {"pins", 0},
                                                                {"pitch", 1}, {"span", 3}, {"padLength", 1},
                                                                {"padWidth", 1}}}});
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["errorCode"], "bad_args");
  EXPECT_EQ(failed["error"], "no pads");
  // Only the start of the guide is compared, so its later wording can change without touching this
  // test.
  EXPECT_TRUE(failed["_hint"].get<std::string>().starts_with("Give the datasheet's RECOMMENDED LAND PATTERN numbers"));
  EXPECT_EQ(failed["engine"], eda_checks::kEngineId);
}

TEST(FootprintFromLandPattern, DescriptionsCornerRatioAndBodyEcho) {
  const json chip = eda_checks::run(
      "footprint_from_land_pattern",
      {{"args", {{"name", "R0603"}, {"family", "chip"}, {"span", 1.6}, {"padLength", 0.9}, {"padWidth", 0.95}}}});
  ASSERT_EQ(chip["success"], true) << chip;
  // A chip has no pitch, so the description leaves that part out; the dual below includes it.
  EXPECT_EQ(chip["description"], "R0603 chip, 2 pads (from the datasheet land pattern)");
  // The key is present with a null value when no body is given.
  EXPECT_EQ(chip["body"], nullptr);
  EXPECT_EQ(chip["units"], "mm");
  EXPECT_EQ(chip["frame"], "Y up, origin at the centre, pin 1 top-left");
  EXPECT_EQ(chip["pads"][0]["cornerRatio"], 0.25);
  // A row holds name, x, y, width and height. JSON numbers compare exactly, without the small
  // tolerance of EXPECT_DOUBLE_EQ, so the reply must hold these very doubles.
  EXPECT_EQ(chip["padTable"][0], json::array({"1", -0.8, 0.0, 0.9, 0.95}));

  json so8 = kSo8;
  so8["name"] = "SO8";
  // The family is repeated in the description as it was typed, although the generator matches it
  // without regard to case.
  so8["family"] = "DUAL";
  so8["body"] = {{"w", 4}, {"l", 5}, {"height", 1.2}};
  const json dual = eda_checks::run("footprint_from_land_pattern", {{"args", so8}});
  ASSERT_EQ(dual["success"], true) << dual;
  EXPECT_EQ(dual["description"], "SO8 DUAL, 1.27 mm pitch, 8 pads (from the datasheet land pattern)");
  // The body comes back unchanged, including the height.
  EXPECT_EQ(dual["body"], so8["body"]);
  EXPECT_EQ(dual["pads"].size(), 8u);
  EXPECT_EQ(dual["pads"][0]["hole"], 0.0);
  EXPECT_EQ(dual["courtyardMm"].size(), 4u);
  // The dot is where it was for the 3.9 by 4.9 body, because its place follows from pad 1 and not
  // from the body. The comparison covers the whole object, so an extra key would fail it.
  EXPECT_EQ(dual["discs"][0], (json{{"layer", "overlay"}, {"r", 0.15}, {"x", -3.975}, {"y", 1.905}}));
  EXPECT_EQ(dual["lines"][0]["layer"], "overlay");

  so8["description"] = "own words";
  // An integer pitch must read "1 mm" and not "1.0 mm" once the generated description is back in
  // use below.
  so8["pitch"] = 1;
  so8["padShape"] = "RoundRect";
  const json own = eda_checks::run("footprint_from_land_pattern", {{"args", so8}});
  EXPECT_EQ(own["description"], "own words");
  // The mixed-case shape is expected to give square corners, unlike the 0.25 of the chip's default
  // shape.
  EXPECT_EQ(own["pads"][0]["cornerRatio"], 0.0);
  so8.erase("description");
  EXPECT_EQ(eda_checks::run("footprint_from_land_pattern", {{"args", so8}})["description"],
            "SO8 DUAL, 1 mm pitch, 8 pads (from the datasheet land pattern)");
  const json bga = eda_checks::run(
      "footprint_from_land_pattern",
      {{"args", {{"name", "B"}, {"family", "bga"}, {"rows", 2}, {"cols", 2}, {"pitch", 0.5}, {"ballPad", 0.3}}}});
  // The ball pads are round, so there is no corner ratio to report and it is zero.
  EXPECT_EQ(bga["pads"][0]["cornerRatio"], 0.0);
  EXPECT_EQ(bga["description"], "B bga, 0.5 mm pitch, 4 pads (from the datasheet land pattern)");
}
