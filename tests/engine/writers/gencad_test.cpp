// The GenCAD writer: the sections of an empty board, shapes and their reuse,
// pin frames on either side, pad and padstack lines, unique pin names, quoted
// names, copper without a net and route-only nets; every text it writes passes
// the tests' GenCAD checker.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "support/gencad_check.hpp"
#include "eda_checks/writers/gencad.hpp"

using nlohmann::json;
namespace gencad = eda_checks::writers::gencad;

namespace {

// The writer's output is checked here, so a test that calls this gets the syntax check for free
// and only asserts what is special to its case. The reply must hold a string under text, as get
// throws on any other type. EXPECT_EQ does not stop the test, so the reply is returned even when
// the checker reports faults.
json write(const json& board, const json& args = json::object()) {
  const json reply = gencad::export_gencad({{"board", board}, {"args", args}});
  EXPECT_EQ(gencad_faults(reply["text"].get<std::string>()), std::vector<std::string>{}) << reply["text"];
  return reply;
}

// The lines of one section, without its opening and closing lines.
std::vector<std::string> section(const json& reply, const std::string& name) {
  // A section that is absent gives the same empty vector as one with no lines, so tests that index
  // into the result rely on the section being there and long enough.
  std::vector<std::string> out;
  std::istringstream in(reply["text"].get<std::string>());
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // The order of the three checks keeps both marker lines out: the closing line breaks before
    // the push, and the opening line sets the flag only after the push has been passed over.
    if (line == "$END" + name) break;
    if (inside) out.push_back(line);
    if (line == "$" + name) inside = true;
  }
  return out;
}

json pad(std::string ref, std::string name, double x, double y, json extra = json::object()) {
  json p = {{"ref", ref}, {"name", name}, {"x", x}, {"y", y}, {"sizeX", 1.0}, {"sizeY", 0.5}, {"rotation", 0}, {"shape", "rect"}};
  // update overwrites keys that are already set, so extra can replace a default such as rotation
  // or sizeX as well as add net, which is otherwise left out. Lengths are in millimetres.
  p.update(extra);
  return p;
}

json part(std::string ref, double x, double y, json extra = json::object()) {
  json c = {{"ref", ref}, {"x", x}, {"y", y}, {"rotation", 0}, {"pattern", "R0603"}};
  // Without extra the part has no side key, and the tests expect it to be written as a top part. A
  // null in extra replaces the default too, which is how U7 below loses its pattern.
  c.update(extra);
  return c;
}

}  // namespace

TEST(GencadWriter, EmptyBoardHasEverySection) {
  const json reply = write({{"tracks", json::array()}});
  // The whole text is compared, so this pins the order of the sections and the fact that each one
  // is written even when it has nothing in it.
  EXPECT_EQ(reply["text"],
            "$HEADER\nGENCAD 1.4\nUSER \"Ovix EDA engine 0.26.0\"\nDRAWING \"board\"\nREVISION \"1\"\nUNITS INCH\n"
            "ORIGIN 0 0\nINTERTRACK 0\n$ENDHEADER\n$BOARD\n$ENDBOARD\n$PADS\n$ENDPADS\n$PADSTACKS\n$ENDPADSTACKS\n"
            "$SHAPES\n$ENDSHAPES\n$COMPONENTS\n$ENDCOMPONENTS\n$DEVICES\n$ENDDEVICES\n$SIGNALS\n$ENDSIGNALS\n"
            "$TRACKS\n$ENDTRACKS\n$ROUTES\n$ENDROUTES\n");
  EXPECT_EQ(reply["counts"], (json{{"components", 0}, {"copperWithoutNet", 0}, {"pads", 0}, {"routes", 0},
                                   {"shapes", 0}, {"signals", 0}, {"vias", 0}}));
  EXPECT_EQ(reply["units"], "in");
  EXPECT_EQ(reply["success"], true);
  // A title that is not a string falls back to "board", while an empty string is a valid title and
  // is kept. DRAWING is the third HEADER line, hence index 2.
  EXPECT_EQ(section(write({{"a", 1}}, {{"title", 5}}), "HEADER")[2], "DRAWING \"board\"");
  EXPECT_EQ(section(write({{"a", 1}}, {{"title", ""}}), "HEADER")[2], "DRAWING \"\"");
  // Called directly and not through write, because this request has no board and the result of
  // interest is an error code, not a text to check.
  EXPECT_EQ(gencad::export_gencad({{"args", json::object()}})["errorCode"], "bad_args");
}

TEST(GencadWriter, ShapesDevicesAndReuse) {
  // R1 and R2 have pads at -1 and +1 mm from their origins, so they can share a shape. R3's second
  // pad sits at +1.01 mm; the extra 0.01 mm is about 0.0004 inch, visible at six decimals, so it
  // needs a second shape under the same pattern name. U7 has no pattern and its shape is named
  // after its designator.
  const json board = {
      {"components",
       {part("R1", 10, 10), part("R2", 20, 10), part("R3", 30, 10), part("U7", 40, 10, {{"pattern", nullptr}})}},
      {"pads",
       {pad("R1", "1", 9, 10), pad("R1", "2", 11, 10), pad("R2", "1", 19, 10), pad("R2", "2", 21, 10),
        pad("R3", "1", 29, 10), pad("R3", "2", 31.01, 10), pad("U7", "1", 40, 10)}}};
  const json reply = write(board);
  const auto shapes = section(reply, "SHAPES");
  EXPECT_EQ(shapes[0], "SHAPE \"R0603\"");
  EXPECT_EQ(std::count(shapes.begin(), shapes.end(), "SHAPE \"R0603_2\""), 1);
  EXPECT_EQ(std::count(shapes.begin(), shapes.end(), "SHAPE \"SHAPE_U7\""), 1);
  EXPECT_EQ(reply["counts"]["shapes"], 3);
  const auto components = section(reply, "COMPONENTS");
  // Each component takes six lines, with DEVICE second and SHAPE last. The indexes 5, 11 and 17
  // are therefore the SHAPE lines of R1, R2 and R3, and 19 is U7's DEVICE line.
  EXPECT_EQ(components[5], "SHAPE \"R0603\" 0 0");
  EXPECT_EQ(components[11], "SHAPE \"R0603\" 0 0");
  EXPECT_EQ(components[17], "SHAPE \"R0603_2\" 0 0");
  EXPECT_EQ(components[19], "DEVICE \"DEV_SHAPE_U7\"");
  const auto devices = section(reply, "DEVICES");
  EXPECT_EQ(devices.back(), "PACKAGE \"SHAPE_U7\"");
  // Six lines fit a DEVICE and PACKAGE pair for each of the three shapes, not for each of the four
  // parts.
  EXPECT_EQ(devices.size(), 6u);
}

TEST(GencadWriter, PinFramesAndPadSizes) {
  struct Case {
    json part;
    json pad;
    std::string pin;    // the PIN line
    std::string shape;  // the component's SHAPE line
  };
  // All pads lie 1.27 mm, or 0.05 inch, from the part's origin. A quarter turn relative to the
  // part goes into the pad's own size and leaves the pin at 0, while 45 degrees stays on the PIN
  // line. On the bottom, x is negated and 30 degrees becomes 330. In the last case the part's own
  // 90 degrees are taken off, which turns the pad at (0, 1.27) back to (1.27, 0) with no rotation
  // left.
  for (const Case& c : std::vector<Case>{
           {part("R1", 0, 0), pad("R1", "1", 1.27, 0, {{"rotation", 90}, {"sizeX", 1.2}, {"sizeY", 0.6}}),
            "PIN \"1\" PS0 0.050000 0.000000 TOP 0 0", "SHAPE \"R0603\" 0 0"},
           {part("R1", 0, 0), pad("R1", "1", 1.27, 0, {{"rotation", 45}}), "PIN \"1\" PS0 0.050000 0.000000 TOP 45 0",
            "SHAPE \"R0603\" 0 0"},
           {part("R1", 0, 0, {{"side", "bottom"}}), pad("R1", "1", 1.27, 0, {{"rotation", 30}}),
            "PIN \"1\" PS0 -0.050000 0.000000 TOP 330 0", "SHAPE \"R0603\" 0 FLIP"},
           {part("R1", 0, 0, {{"rotation", 90}}), pad("R1", "1", 0, 1.27, {{"rotation", 90}}),
            "PIN \"1\" PS0 0.050000 0.000000 TOP 0 0", "SHAPE \"R0603\" 0 0"}}) {
    const json reply = write({{"components", {c.part}}, {"pads", {c.pad}}});
    EXPECT_EQ(section(reply, "SHAPES")[2], c.pin) << c.pad;
    EXPECT_EQ(section(reply, "COMPONENTS")[5], c.shape) << c.part;
    // Only the first case matches. Its 1.2 by 0.6 mm pad is turned by 90 degrees, so the rectangle
    // is 0.6 wide and 1.2 high: 0.023622 by 0.047244 inch, starting at minus half of each.
    if (c.pad["rotation"] == 90 && c.part["rotation"] == 0) {
      EXPECT_EQ(section(reply, "PADS")[1], "RECTANGLE -0.011811 -0.023622 0.023622 0.047244");
    }
  }
  const json bottom = write({{"components", {part("R1", 0, 0, {{"side", "bottom"}})}}, {"pads", {pad("R1", "1", 1, 0)}}});
  EXPECT_EQ(section(bottom, "COMPONENTS")[3], "LAYER BOTTOM");
}

TEST(GencadWriter, PadsAndPadstacks) {
  // The tracks are the only place that names In1.Cu and In2.Cu, so the inner layers of the drilled
  // pad's stack must come from them. They are listed out of order on purpose of neither pad: the
  // pads themselves name just the outer layers and the wildcard.
  const json board = json::parse(R"({
    "components": [{"ref": "J1", "x": 0, "y": 0, "pattern": "HDR"}],
    "pads": [
      {"ref": "J1", "name": "1", "x": 0, "y": 0, "sizeX": 1, "sizeY": 1, "drill": 0.6, "shape": "round", "layer": "*.Cu"},
      {"ref": "J1", "name": "2", "x": 2, "y": 0, "sizeX": 1, "sizeY": 2, "shape": "round", "layer": "F.Cu"},
      {"ref": "J1", "name": "3", "x": 4, "y": 0, "sizeX": 1, "sizeY": 1, "shape": "circle", "layer": "F.Cu"},
      {"ref": "J1", "name": "4", "x": 6, "y": 0, "sizeX": 1, "sizeY": 1, "shape": "roundrect", "layer": "B.Cu"}],
    "tracks": [{"layer": "B.Cu", "net": "A", "width": 0.2}, {"layer": "In2.Cu", "net": "A", "width": 0.2},
               {"layer": "In1.Cu", "net": "A", "width": 0.2}]})");
  const json reply = write(board);
  // A round pad becomes a CIRCLE only when both sizes agree: 1 by 1 mm gives a radius of 0.5 mm,
  // 0.019685 inch, but 1 by 2 mm is written as a FINGER with a rectangle. The number after the
  // type is the drill, 0.6 mm for the first pad and 0 for the undrilled ones.
  EXPECT_EQ(section(reply, "PADS"),
            (std::vector<std::string>{"PAD P0 ROUND 0.023622", "CIRCLE 0 0 0.019685", "PAD P1 FINGER 0",
                                      "RECTANGLE -0.019685 -0.039370 0.039370 0.078740", "PAD P2 ROUND 0",
                                      "CIRCLE 0 0 0.019685", "PAD P3 RECTANGULAR 0",
                                      "RECTANGLE -0.019685 -0.019685 0.039370 0.039370"}));
  EXPECT_EQ(section(reply, "PADSTACKS"),
            (std::vector<std::string>{"PADSTACK PS0 0.023622", "PAD P0 TOP 0 0", "PAD P0 INNER1 0 0",
                                      "PAD P0 INNER2 0 0", "PAD P0 BOTTOM 0 0", "PADSTACK PS1 0", "PAD P1 TOP 0 0",
                                      "PADSTACK PS2 0", "PAD P2 TOP 0 0", "PADSTACK PS3 0", "PAD P3 TOP 0 0"}));
  // One drilled pad among the four is enough to make the whole shape through-hole.
  EXPECT_EQ(section(reply, "SHAPES")[1], "INSERT TH");
}

TEST(GencadWriter, UniquePinsRenameShapePinsAndTheirNodes) {
  const json board = {{"components", {part("U1", 0, 0)}},
                      {"pads", {pad("U1", "1", 0, 0, {{"net", "A"}}), pad("U1", "1", 2, 0, {{"net", "A"}})}}};
  const auto pins = [](const json& reply) {
    const auto lines = section(reply, "SHAPES");
    return std::vector<std::string>{gencad_tokens(lines[2])[1], gencad_tokens(lines[3])[1]};
  };
  EXPECT_EQ(pins(write(board, {{"uniquePins", true}})), (std::vector<std::string>{"\"1\"", "\"1_2\""}));
  // Only the JSON value true turns renaming on; the number 1 leaves both pins named "1".
  EXPECT_EQ(pins(write(board, {{"uniquePins", 1}})), (std::vector<std::string>{"\"1\"", "\"1\""}));
  // The NODE lines must use the renamed pin, or the second node would point at the first pin.
  EXPECT_EQ(section(write(board, {{"uniquePins", true}}), "SIGNALS"),
            (std::vector<std::string>{"SIGNAL \"A\"", "NODE \"U1\" \"1\"", "NODE \"U1\" \"1_2\""}));
  EXPECT_EQ(section(write(board), "SIGNALS"),
            (std::vector<std::string>{"SIGNAL \"A\"", "NODE \"U1\" \"1\"", "NODE \"U1\" \"1\""}));
}

// A bottom part is read one way only: FLIP negates each pin's x in the shape's
// frame, then ROTATION turns it counter-clockwise and PLACE moves it. Read
// back so, every pin lands on its pad, whatever the rotation.
TEST(GencadWriter, BottomPartsReadBackOntoTheirPads) {
  for (const double rotation : {0.0, 30.0, 90.0, 180.0, 270.0, -45.0}) {
    // The three offsets, (2, 0.5), (-1, -2) and (0, 2), are not symmetric, so a missed flip or a
    // wrong turn moves some pin off its pad.
    const json board = {{"components", {part("U1", 10, 5, {{"side", "bottom"}, {"rotation", rotation}})}},
                        {"pads", {pad("U1", "1", 12, 5.5), pad("U1", "2", 9, 3), pad("U1", "3", 10, 7)}}};
    const json reply = write(board);
    const auto components = section(reply, "COMPONENTS");
    EXPECT_EQ(components[5], "SHAPE \"R0603\" 0 FLIP") << rotation;
    const auto shapes = section(reply, "SHAPES");
    const double t = rotation * 3.14159265358979323846 / 180.0;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto pin = gencad_tokens(shapes[2 + i]);
      // x is negated before the turn, as FLIP acts in the shape's frame. At 90 degrees the first
      // pad's offset (2, 0.5) is stored as (-0.5, -2) mm; negated to (0.5, -2) and turned, it
      // gives (2, 0.5) again, which lands on (12, 5.5).
      const double px = -std::stod(pin[3]) * 25.4, py = std::stod(pin[4]) * 25.4;
      const double x = 10 + px * std::cos(t) - py * std::sin(t), y = 5 + px * std::sin(t) + py * std::cos(t);
      // Six decimals of an inch round by at most about 0.000013 mm per axis, so 1e-4 mm leaves
      // room for rounding but not for a misplaced pin.
      EXPECT_NEAR(x, board["pads"][i]["x"].get<double>(), 1e-4) << rotation << " pin " << i;
      EXPECT_NEAR(y, board["pads"][i]["y"].get<double>(), 1e-4) << rotation << " pin " << i;
    }
  }
}

// Parts that share a designator: each is written with the pads nearest its
// origin, the later ones under a suffix no other part has, and a warning
// lists them; the NODE lines name the part each pad went to.
TEST(GencadWriter, DuplicateDesignatorsGetTheirOwnPads) {
  // POLY_2 is a real part here, so the second POLY cannot take that suffix and becomes POLY_3, and
  // the last becomes POLY_4. Each POLY has its pads 1 mm to either side of its origin, which makes
  // the nearest part unambiguous.
  const json board = {{"components", {part("POLY", 0, 0), part("POLY", 10, 0), part("POLY_2", 20, 0), part("POLY", 30, 0)}},
                      {"pads",
                       {pad("POLY", "1", -1, 0, {{"net", "A"}}), pad("POLY", "2", 1, 0), pad("POLY", "1", 9, 0, {{"net", "A"}}),
                        pad("POLY", "2", 11, 0), pad("POLY_2", "1", 20, 0), pad("POLY", "1", 29, 0, {{"net", "A"}}),
                        pad("POLY", "2", 31, 0)}}};
  const json reply = write(board);
  EXPECT_EQ(reply["warnings"], json::array({"designator POLY is carried by 3 parts: each is written with the pads nearest "
                                            "its origin, as POLY, POLY_3, POLY_4"}));
  const auto components = section(reply, "COMPONENTS");
  std::vector<std::string> names;
  for (const std::string& l : components) {
    if (l.starts_with("COMPONENT ")) names.push_back(l);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"COMPONENT \"POLY\"", "COMPONENT \"POLY_3\"", "COMPONENT \"POLY_2\"",
                                             "COMPONENT \"POLY_4\""}));
  // One two-pin shape serves the three POLY parts, one one-pin shape POLY_2.
  EXPECT_EQ(reply["counts"]["shapes"], 2);
  EXPECT_EQ(section(reply, "SIGNALS"), (std::vector<std::string>{"SIGNAL \"A\"", "NODE \"POLY\" \"1\"",
                                                                  "NODE \"POLY_3\" \"1\"", "NODE \"POLY_4\" \"1\""}));
  // Without shared designators the warnings key is left out altogether, not written as an empty
  // list.
  EXPECT_FALSE(write({{"components", {part("R1", 0, 0)}}, {"pads", {pad("R1", "1", 0, 0)}}}).contains("warnings"));
}

TEST(GencadWriter, NamesNetsAndRoutes) {
  // The tracks cover one case each: a normal one, one without a net, one on a layer that is not
  // copper, one without a layer, and one whose net has no pad.
  const json board = json::parse(R"({
    "components": [{"ref": "Q\"1", "x": 0, "y": 0, "pattern": "SOT\"23"}],
    "pads": [{"ref": "Q\"1", "name": "1", "net": "GND", "x": 0, "y": 0, "sizeX": 1, "sizeY": 1}],
    "tracks": [
      {"layer": "F.Cu", "net": "GND", "width": 0.25, "start": {"x": 0, "y": 0}, "end": {"x": 25.4, "y": 0}},
      {"layer": "F.Cu", "width": 0.3, "start": {"x": 0, "y": 0}, "end": {"x": 1, "y": 0}},
      {"layer": "F.SilkS", "net": "GND", "width": 0.15},
      {"net": "GND", "width": 0.12},
      {"layer": "In1.Cu", "net": "ONLY_TRACKS", "width": 0.25, "start": {"x": 1, "y": 1}, "end": {"x": 2, "y": 1}}],
    "arcs": [{"layer": "B.Cu", "net": "GND", "width": 0.2, "center": {"x": 0, "y": 0}, "radius": 1,
              "startAngle": 0, "endAngle": 90}],
    "vias": [{"position": {"x": 5, "y": 5}, "size": 0.6, "drill": 0.3, "net": "ONLY_VIAS"}],
    "outlineEdges": [{"kind": "arc", "start": [0, 10], "end": [10, 0], "center": [0, 0], "angle1": 0, "angle2": 90}]})");
  const json reply = write(board, {{"title", "My \"Board\""}});
  // A double quote would end a quoted name early, so it is written as a single quote in titles,
  // shape names and designators alike.
  EXPECT_EQ(section(reply, "HEADER")[2], "DRAWING \"My 'Board'\"");
  EXPECT_EQ(section(reply, "SHAPES")[0], "SHAPE \"SOT'23\"");
  EXPECT_EQ(section(reply, "COMPONENTS")[0], "COMPONENT \"Q'1\"");
  // The arc edge starts at its other end, so it is written clockwise-reversed.
  EXPECT_EQ(section(reply, "BOARD"), std::vector<std::string>{"ARC 0.393701 0.000000 0.000000 0.393701 0.000000 0.000000"});
  EXPECT_EQ(reply["counts"]["copperWithoutNet"], 1);
  // Only GND has a pad, so it is the only signal. ONLY_TRACKS and ONLY_VIAS still get a ROUTE
  // each, which makes three routes.
  EXPECT_EQ(reply["counts"]["signals"], 1);
  EXPECT_EQ(reply["counts"]["routes"], 3);
  // Widths are listed once each in rising order: 0.2, 0.25 and 0.3 mm. The 0.15 mm silkscreen
  // track and the 0.12 mm track without a layer add none.
  EXPECT_EQ(section(reply, "TRACKS"),
            (std::vector<std::string>{"TRACK T0 0.007874", "TRACK T1 0.009843", "TRACK T2 0.011811"}));
  // The arc's centre, radius and angles become end points: radius 1 mm from 0 to 90 degrees runs
  // from (0.039370, 0) to (0, 0.039370). The pad already uses PS0, so the via's stack is PS1, and
  // its 0.3 mm drill is the 0.011811 on the VIA line.
  EXPECT_EQ(section(reply, "ROUTES"),
            (std::vector<std::string>{"ROUTE \"GND\"", "TRACK T1", "LAYER TOP", "LINE 0.000000 0.000000 1.000000 0.000000",
                                      "TRACK T0", "LAYER BOTTOM", "ARC 0.039370 0.000000 0.000000 0.039370 0.000000 0.000000",
                                      "ROUTE \"ONLY_TRACKS\"", "TRACK T1", "LAYER INNER1",
                                      "LINE 0.039370 0.039370 0.078740 0.039370", "ROUTE \"ONLY_VIAS\"",
                                      "VIA PS1 0.196850 0.196850 ALL 0.011811 VIA0"}));
  // A tiny negative value keeps its minus sign even when all six decimals round to zero.
  EXPECT_EQ(gencad::inch_text(-0.0000001), "-0.000000");
  EXPECT_EQ(gencad::layer_order_key("InIn3.Cu.Cu"), 3);
  // An inner layer name with no number in it gets the fixed key 500, while the repeated prefix and
  // suffix above do not hide the 3.
  EXPECT_EQ(gencad::layer_order_key("Inx.Cu"), 500);
}
