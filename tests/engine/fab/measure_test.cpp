// The board measured for fab limits: which items count for each minimum, the
// copper-to-outline distance and copper parked outside the outline, the hole
// pairs, ties and the counts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/fab.hpp"

namespace fab = eda_checks::fab;
using nlohmann::json;

namespace {

// The lower left corner lies at the origin, so the distance of a point to the left or bottom edge
// is its x or y.
json square_outline(double size) {
  return json::array({json::array({0, 0}), json::array({size, 0}), json::array({size, size}), json::array({0, size})});
}

json track(std::string layer, double width, double x0, double y0, double x1, double y1, std::string net = "N") {
  return {{"layer", layer}, {"width", width}, {"net", net}, {"start", {{"x", x0}, {"y", y0}}}, {"end", {{"x", x1}, {"y", y1}}}};
}

json via(double x, double y, double size, double drill, std::string net = "V") {
  return {{"position", {{"x", x}, {"y", y}}}, {"size", size}, {"drill", drill}, {"net", net}};
}

// Without a drill the pad is surface-mount. Layer, net and shape are left out, so the measurement
// has to manage without them.
json pad(std::string ref, std::string name, double x, double y, double sx, double sy, double drill = 0.0) {
  return {{"ref", ref}, {"name", name}, {"x", x}, {"y", y}, {"sizeX", sx}, {"sizeY", sy}, {"drill", drill}};
}

}  // namespace

TEST(EngineFabMeasure, MembersAndCounts) {
  struct Case {
    const char* what;
    json board;
    json want;  // members of the measurement that must equal these (null: absent)
  };
  // Worked values: the undrilled via has a ring of 0.6 / 2 = 0.3 and gives no smallest drill,
  // though it still stands as the largest at 0. The 0.3 mm wide pad with a 0.3 mm drill has no
  // copper left for a ring, and the pad R1.2 has (1.6 - 0.8) / 2 = 0.4. Hole gaps are centre
  // distance less both radii: 0.3 - 0.4 = -0.1 for the overlapping vias and 2 - 0.5 = 1.5 from via
  // to pad.
  const Case cases[] = {
      {"nothing on the board", json::object(),
       {{"counts", {{"tracks", nullptr}, {"vias", 0}, {"pads", 0}, {"drilledPads", 0}}}, {"track", nullptr}, {"boardSize", nullptr}}},
      {"empty lists count 0", {{"tracks", json::array()}, {"vias", json::array()}, {"pads", json::array()}},
       {{"counts", {{"tracks", 0}, {"vias", 0}, {"pads", 0}, {"drilledPads", 0}}}}},
      {"inner layers count, Edge.Cuts does not",
       {{"tracks", {track("Edge.Cuts", 0.05, 0, 0, 1, 0), track("In2.Cu", 0.12, 1, 1, 2, 1), track("F.Cu", 0, 0, 0, 1, 1)}}},
       {{"track", {{"mm", 0.12}, {"at", {{"net", "N"}, {"layer", "In2.Cu"}, {"from", {1.0, 1.0}}}}}}}},
      {"the first of equal widths",
       {{"tracks", {track("F.Cu", 0.2, 5, 5, 6, 5, "A"), track("B.Cu", 0.2, 7, 7, 8, 7, "B")}}},
       {{"track", {{"mm", 0.2}, {"at", {{"net", "A"}, {"layer", "F.Cu"}, {"from", {5.0, 5.0}}}}}}}},
      {"a via without a drill",
       {{"vias", {via(1, 1, 0.6, 0)}}},
       {{"viaDrill", nullptr},
        {"viaAnnularRing", {{"mm", 0.3}, {"at", {{"net", "V"}, {"at", {1.0, 1.0}}}}}},
        {"largestDrill", {{"mm", 0.0}, {"at", {{"via", "V"}, {"at", {1.0, 1.0}}}}}}}},
      {"a slot-like pad drilled to its width has a hole, no ring",
       {{"pads", {pad("U3", "7", 2, 3, 0.3, 1.0, 0.3)}}},
       {{"padHole", {{"mm", 0.3}, {"at", {{"pad", "U3.7"}, {"at", {2.0, 3.0}}}}}},
        {"padAnnularRing", nullptr},
        {"smdPad", nullptr},
        {"counts", {{"tracks", nullptr}, {"vias", 0}, {"pads", 1}, {"drilledPads", 1}}}}},
      {"a pad without a ref, and an SMD pad",
       {{"pads", {{{"name", "1"}, {"x", 1}, {"y", 1}, {"sizeX", 1.0}, {"sizeY", 0.4}}, pad("R1", "2", 0, 0, 1.6, 1.6, 0.8)}}},
       {{"smdPad", {{"mm", 0.4}, {"at", {{"pad", ".1"}, {"at", {1, 1}}}}}},
        {"padAnnularRing", {{"mm", 0.4}, {"at", {{"pad", "R1.2"}, {"at", {0, 0}}}}}}}},
      {"vias at one spot are no pair; 10.5 mm apart in x never compared",
       {{"vias", {via(0, 0, 0.6, 0.3), via(0, 0, 0.6, 0.3), via(10.5, 0, 0.6, 0.3)}}},
       {{"holeToHoleVia", nullptr}}},
      {"overlapping via holes give a negative gap",
       {{"vias", {via(0, 0, 0.6, 0.4, "A"), via(0.3, 0, 0.6, 0.4, "B")}}},
       {{"holeToHoleVia", {{"mm", -0.1}, {"at", {{{"via", "A"}, {"at", {0, 0}}}, {{"via", "B"}, {"at", {0.3, 0}}}}}}},
        {"holeToHolePad", nullptr}}},
      {"a pad hole makes a pad pair; the last of equal drills is the largest",
       {{"vias", {via(0, 0, 0.8, 0.5)}}, {"pads", {pad("J1", "1", 2, 0, 1.5, 1.5, 0.5)}}},
       {{"holeToHolePad", {{"mm", 1.5}, {"at", {{{"via", "V"}, {"at", {0, 0}}}, {{"pad", "J1.1"}, {"at", {2, 0}}}}}}},
        {"holeToHoleVia", nullptr},
        {"largestDrill", {{"mm", 0.5}, {"at", {{"pad", "J1.1"}, {"at", {2, 0}}}}}}}},
  };
  for (const Case& c : cases) {
    const json got = fab::measure_board(c.board);
    for (const auto& [key, value] : c.want.items()) {
      // Null means absent only at this top level. Inside counts a null is compared as a value: a
      // board without a track list has null tracks, while an empty list gives 0.
      if (value.is_null()) {
        EXPECT_FALSE(got.contains(key)) << c.what << ": " << key << " " << got.dump();
      } else {
        // A missing member is compared as null, so it shows up as a failed expectation and not as
        // an exception.
        EXPECT_EQ(got.value(key, json()), value) << c.what << ": " << key;
      }
    }
  }
}

TEST(EngineFabMeasure, EdgeClearanceAndOutsideCopper) {
  // The Edge.Cuts track lies on the outline itself and would give a distance of 0 if it were taken
  // for copper. The F.Cu track is 5 - 0.1 = 4.9 mm in, farther than the via. Both pads of J9 start
  // beyond x = 50.
  json board = {{"outline", square_outline(50)},
                {"tracks", {track("F.Cu", 0.2, 5, 5, 10, 5), track("Edge.Cuts", 0.1, 0, 1, 0, 2)}},
                {"vias", {via(2, 10, 0.6, 0.3, "GND")}},
                {"pads", {pad("J9", "1", 55, 10, 1, 1), pad("J9", "2", 57, 10, 1, 1)}}};
  json got = fab::measure_board(board);
  EXPECT_EQ(got["boardSize"], json({{"mm", {50.0, 50.0}}}));
  // The via's edge lies 2 - 0.3 mm from x = 0; the parked part is not measured.
  EXPECT_EQ(got["edgeClearance"], json({{"via", "GND"}, {"at", {2.0, 10.0}}, {"mm", 1.7}}));
  // Copper wholly outside is counted and listed here, apart from the edge distance, which still
  // describes the copper on the board.
  EXPECT_EQ(got["outsideOutline"]["count"], 2);
  EXPECT_EQ(got["outsideOutline"]["items"][0], json({{"pad", "J9.1"}, {"at", {55.0, 10.0}}}));

  // A pad across the outline touches it wherever its centre lies.
  board["pads"].push_back(pad("J2", "1", 50.2, 20, 1, 1));
  got = fab::measure_board(board);
  // The pad spans x from 49.7 to 50.7 and so crosses the edge at 50. Its centre is outside, yet it
  // counts as touching, with 0, and not as parked.
  EXPECT_EQ(got["edgeClearance"], json({{"pad", "J2.1"}, {"at", {50.2, 20.0}}, {"mm", 0.0}}));

  // Only copper wholly outside: no distance at all, so neither member.
  const json parked = {{"outline", square_outline(10)}, {"pads", {pad("J9", "1", 20, 5, 1, 1)}}};
  got = fab::measure_board(parked);
  // The fab check is expected to report such a board all the same: a case in check_test.cpp has a
  // lone parked pad named with a negative distance.
  EXPECT_FALSE(got.contains("edgeClearance"));
  EXPECT_FALSE(got.contains("outsideOutline"));
}

TEST(EngineFabMeasure, EdgeClearanceAtARoundedCorner) {
  // A 50 x 40 mm outline with corners rounded at 5 mm, flattened in 2 degree
  // chords: the via at (2, 2) faces the middle of the chord from 224 to 226
  // degrees, 5 cos 1 - sqrt 18 from its centre, less its radius.
  const json edges = json::parse(R"([
    {"kind": "line", "start": [5, 0], "end": [45, 0]},
    {"kind": "arc", "center": [45, 5], "radius": 5, "angle1": 270, "angle2": 360},
    {"kind": "line", "start": [50, 5], "end": [50, 35]},
    {"kind": "arc", "center": [45, 35], "radius": 5, "angle1": 0, "angle2": 90},
    {"kind": "line", "start": [45, 40], "end": [5, 40]},
    {"kind": "arc", "center": [5, 35], "radius": 5, "angle1": 90, "angle2": 180},
    {"kind": "line", "start": [0, 35], "end": [0, 5]},
    {"kind": "arc", "center": [5, 5], "radius": 5, "angle1": 180, "angle2": 270}])");
  // Via B and the pad share the centre of the board. The pad covers x from 10 to 40 and y from 10
  // to 30, so neither may win over via A in the corner.
  const json board = {{"outlineEdges", edges},
                      {"vias", {via(2, 2, 0.2, 0.1, "A"), via(25, 20, 0.2, 0.1, "B")}},
                      {"pads", {pad("J1", "1", 25, 20, 30, 20)}}};  // a pad across many cells, 10 mm from the edge
  const json got = fab::measure_board(board);
  // The corner's centre (5, 5) is sqrt 18 = 4.243 from the via, and 4.999 - 4.243 - 0.1 gives
  // 0.657 after rounding. Were the corner taken as square, the result would be 2 - 0.1 = 1.9.
  EXPECT_EQ(got["edgeClearance"], json({{"via", "A"}, {"at", {2.0, 2.0}}, {"mm", 0.657}}));
  EXPECT_FALSE(got.contains("outsideOutline"));
}

TEST(EngineFabMeasure, RecordMm) {
  // Only a numeric mm inside an object gives a value. A number written as text, a null entry, a
  // missing key and a record that is not an object each give an empty result without an exception.
  const json record = {{"minTraceWidth", {{"mm", 0.1}, {"mil", 3.94}}}, {"minDrill", {{"mm", "0.2"}}}, {"minVia", nullptr}};
  EXPECT_EQ(fab::record_mm(record, "minTraceWidth"), 0.1);
  EXPECT_FALSE(fab::record_mm(record, "minDrill"));
  EXPECT_FALSE(fab::record_mm(record, "minVia"));
  EXPECT_FALSE(fab::record_mm(record, "absent"));
  EXPECT_FALSE(fab::record_mm(json::array(), "minTraceWidth"));
}
