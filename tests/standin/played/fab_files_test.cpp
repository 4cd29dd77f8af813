// The played fabrication files read by gerbv: each copper Gerber paints the
// board's copper on its layer (pours less their holes, tracks, arcs, pads,
// vias) and the drill file holds every hole; the placement list and the
// bill of materials hold the board's parts.
#include <gtest/gtest.h>

#include <fstream>

#include "played/clip.hpp"
#include "played/played.hpp"
#include "standin/played/board_fixture.hpp"
#include "support/gerber_reader.hpp"
#include "support/temp_dir.hpp"

using namespace played_fixture;
namespace played = standin::played;

namespace {

// Draws one filled board and compares what the fabrication writers make of it with the board
// itself. copper_mm2 works out each layer's copper from the same JSON, and gerbv's painted area
// must match it; the drill test counts hits, and the last test compares both lists as exact text.
// The two gerbv tests are skipped when the tool is not found, while the lists are checked
// regardless.
json fab_board() {
  json b = board();
  pad(b, "U1", "1", 5, 2, 1, 1, "GND");
  pad(b, "U1", "2", 6.5, 2, 0.6, 1.2, "SIG", 1);          // an obround
  track(b, 3, 6, 7, 6, 0.2, "SIG");
  track(b, 6.5, 2, 6.5, 6, 0.3, "SIG");
  via(b, 2, 8, 0.6, 0.3, "GND");
  pad(b, "J1", "1", 8, 8, 1.2, 1.2, "SIG", 1, 74, 0.6);    // through the board
  b["routing_state"]["pads"].push_back({"U2", "1", u(3), u(3), u(1), u(0.5), 45000, 1, 0, "SIG", 2});  // turned 45 degrees
  b["routing_state"]["arcs"].push_back({u(5), u(5), u(2), 0, 180000, u(0.25), 32, "SIG"});
  pour(b, "GND", 1, 1, 9, 9, {{"connect", "R"}});
  pour(b, "GND", 1, 1, 9, 9, {{"connect", "D"}}, 32);
  // Filled only once all the copper is placed, because the pours are cut back round the copper
  // they find.
  played::fill_pours(b);
  // U2 is left out on purpose of the expected text: its bill of materials row has an empty
  // comment, so it stays apart from U1 although both use SOT-2.
  b["parts"] = {{"U1", {{"comment", "MCU"}}}, {"J1", {{"comment", "Header, 1 pin"}}}};
  // Rotations are in thousandths of a degree: 90000 is listed as 90, and -90000 comes out as 270.
  b["routing_state"]["comps"] = {{"U1", u(5.5), u(2), 0, 1, "SOT-2", 0, "Demo.PcbLib"},
                                 {"J1", u(8), u(8), 90000, 32, "HDR1", 0, "Demo.PcbLib"},
                                 {"U2", u(3), u(3), -90000, 1, "SOT-2", 0, "Demo.PcbLib"}};
  return b;
}

// The copper of a layer as the board holds it, in mm².
double copper_mm2(const json& b, std::int64_t layer) {
  standin::played::clip::Paths all;
  auto items = played::copper_items(b);
  for (auto& f : played::fill_items(b)) items.push_back(std::move(f));
  for (const auto& item : items) {
    if (!item.on(layer)) continue;
    for (auto& p : standin::played::clip::shape(item, 0)) all.push_back(std::move(p));
  }
  // United first so that overlapping copper, such as a track's end on its pad, counts once, as it
  // does in a painted picture.
  return std::abs(standin::played::clip::area(standin::played::clip::unite(all))) / (played::kUnitsPerMm * played::kUnitsPerMm);
}

}  // namespace

TEST(PlayedFabFiles, GerbvPaintsEachLayersCopper) {
  const auto gerbv = find_gerbv();
  if (!gerbv) GTEST_SKIP() << "gerbv is not installed";
  TempDir dir;
  const json b = fab_board();
  for (const auto& [layer, name] : {std::pair{1, "b.GTL"}, {32, "b.GBL"}}) {
    const auto file = dir.path() / name;
    std::ofstream(file) << played::gerber_copper(b, layer, name);
    const auto painted = gerber_area_mm2(*gerbv, file);
    ASSERT_TRUE(painted) << name;
    const double expected = copper_mm2(b, layer);
    // Guards the comparison below, which two empty layers would pass; each pour alone starts from
    // 64 mm².
    EXPECT_GT(expected, 40) << name;
    EXPECT_NEAR(*painted, expected, expected * 0.01) << name;
  }
}

TEST(PlayedFabFiles, GerbvReadsEveryHole) {
  const auto gerbv = find_gerbv();
  if (!gerbv) GTEST_SKIP() << "gerbv is not installed";
  TempDir dir;
  json b = fab_board();
  via(b, 4, 8, 0.6, 0.3, "GND");
  const auto file = dir.path() / "b.DRL";
  const std::string drill = played::excellon_drill(b);
  std::ofstream(file) << drill;
  // The two vias and J1's pad; the pads with a drill of 0 add no hit.
  EXPECT_EQ(drill_hits(*gerbv, file), 3u) << drill;
}

TEST(PlayedFabFiles, PlacementAndBillOfMaterialsFromTheParts) {
  const json b = fab_board();
  EXPECT_EQ(played::pick_place_csv(b),
            "Designator,Mid X,Mid Y,Layer,Rotation\n"
            "\"U1\",5.5000mm,2.0000mm,Top,0\n"
            "\"J1\",8.0000mm,8.0000mm,Bottom,90\n"
            "\"U2\",3.0000mm,3.0000mm,Top,270\n");
  EXPECT_EQ(played::bom_csv(b),
            "Comment,Designator,Footprint,Quantity\n"
            "\"MCU\",\"U1\",\"SOT-2\",1\n"
            "\"Header, 1 pin\",\"J1\",\"HDR1\",1\n"
            "\"\",\"U2\",\"SOT-2\",1\n");
}
