// The DXF writer: the document's exact lines, units, which layer a name means,
// outline drawing with and without contours, pad and via shapes, pours against
// the polygons as drawn, and every document it writes read back by ezdxf.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "eda_checks/eda_checks.hpp"
#include "support/dxf_check.hpp"
#include "support/temp_dir.hpp"
#include "eda_checks/writers/dxf.hpp"

using nlohmann::json;
namespace dxf = eda_checks::writers::dxf;

namespace {

// The "pours" key is added only when a value is given, so the default exercises a request that has
// no pour state at all.
json run(const json& board, const json& args, const json& pours = nullptr) {
  json input = {{"board", board}, {"args", args}};
  if (!pours.is_null()) input["pours"] = pours;
  return dxf::export_dxf(input);
}

// Carries no layerId, so the layer is found by its name alone; tests that need the numeric id add
// it themselves.
json track(std::string layer, double x1, double y1, double x2, double y2, double width = 0.2) {
  return {{"layer", layer}, {"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}, {"width", width}};
}

// The entity text of a document: its lines between "ENTITIES" and the last ENDSEC.
std::string entities_of(const std::string& text) {
  // The header section has an ENDSEC too, so the end is searched from the back. The marker must be
  // present: npos plus its length would wrap round to a small offset and cut out the wrong text.
  const std::string head = "2\nENTITIES\n";
  const auto from = text.find(head) + head.size();
  return text.substr(from, text.rfind("0\nENDSEC\n") - from);
}

// Files come in the order of the requested layers. The index must exist, because operator[] on a
// const array does not check it.
json file_of(const json& reply, std::size_t i = 0) { return reply["files"][i]; }

// A board that gives every layer kind something to draw.
json full_board() {
  // Tests below count these items and pick some by position or coordinates: the second arc, whose
  // equal angles mean a full turn, and the 2 x 1 pad turned by 90 degrees. Adding or moving an
  // item changes their expected numbers.
  return json::parse(R"({
    "outlineEdges": [
      {"kind": "line", "start": [0, 0], "end": [40, 0]},
      {"kind": "line", "start": [40, 0], "end": [40, 30]},
      {"kind": "arc", "start": [40, 30], "end": [30, 40], "center": [30, 30], "radius": 10, "angle1": 0, "angle2": 90},
      {"kind": "line", "start": [30, 40], "end": [0, 40]},
      {"kind": "line", "start": [0, 40], "end": [0, 0]}],
    "tracks": [
      {"layer": "F.Cu", "start": {"x": 1, "y": 1}, "end": {"x": 10, "y": 1}, "width": 0.25},
      {"layer": "B.Cu", "start": {"x": 1, "y": 2}, "end": {"x": 10, "y": 2}, "width": 0.25},
      {"layer": "Top Overlay", "layerId": 33, "start": {"x": 2, "y": 5}, "end": {"x": 8, "y": 5}, "width": 0.15},
      {"layer": "Mechanical 3", "layerId": 59, "start": {"x": 0, "y": 0}, "end": {"x": 5, "y": 5}, "width": 0.1}],
    "arcs": [
      {"layer": "F.Cu", "center": {"x": 20, "y": 20}, "radius": 2, "startAngle": 0, "endAngle": 90, "width": 0.2},
      {"layer": "F.Cu", "center": {"x": 25, "y": 20}, "radius": 1, "startAngle": 0, "endAngle": 0, "width": 0.2}],
    "pads": [
      {"layer": "F.Cu", "x": 5, "y": 10, "sizeX": 1, "sizeY": 1, "rotation": 0, "shape": "round"},
      {"layer": "F.Cu", "x": 7, "y": 10, "sizeX": 1, "sizeY": 1, "rotation": 0, "shape": "circle"},
      {"layer": "F.Cu", "x": 9, "y": 10, "sizeX": 2, "sizeY": 1, "rotation": 90, "shape": "round"},
      {"layer": "F.Cu", "x": 11, "y": 10, "sizeX": 1, "sizeY": 2, "rotation": 0, "shape": "rect"},
      {"layer": "*.Cu", "x": 13, "y": 10, "sizeX": 1.6, "sizeY": 1.6, "rotation": 0, "shape": "round", "drill": 0.8}],
    "vias": [
      {"layers": ["F.Cu", "B.Cu"], "position": {"x": 15, "y": 15}, "size": 0.6},
      {"layers": ["F.Cu", "In1.Cu"], "position": {"x": 16, "y": 15}, "size": 0.6}],
    "polygons": [{"layer": "B.Cu", "points": [[20, 5], [30, 5], [30, 15], [20, 15]]}]
  })");
}

// One fill with one hole, which the writer draws as two closed outlines, so it adds 2 to the
// entity count of F.Cu.
json gnd_pour() {
  return json::parse(R"({"success": true, "zones": [{"layer": "F.Cu", "net": "GND", "fills": [
      {"outline": [[20, 25], [35, 25], [35, 35], [20, 35]], "holes": [[[25, 28], [28, 28], [28, 31]]]}]}]})");
}

}  // namespace

// A track is an open polyline of two vertices: group 70 is 0 for open, 40 and 41 are the start and
// end width, and 66 announces the vertices. The dot in the layer name becomes an underscore, both
// in the records and in the file name.
TEST(DxfWriter, DocumentLinesAreExact) {
  const json reply = run({{"tracks", {track("F.Cu", 0, 0, 1.5, -2)}}}, {{"layers", {"F.Cu"}}});
  EXPECT_EQ(file_of(reply)["text"],
            "999\nunits: millimetres\n0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
            "0\nPOLYLINE\n8\nF_Cu\n66\n1\n10\n0.0\n20\n0.0\n30\n0.0\n70\n0\n40\n0.200000\n41\n0.200000\n"
            "0\nVERTEX\n8\nF_Cu\n10\n0.000000\n20\n0.000000\n"
            "0\nVERTEX\n8\nF_Cu\n10\n1.500000\n20\n-2.000000\n"
            "0\nSEQEND\n0\nENDSEC\n0\nEOF\n");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(file_of(reply)["name"], "F_Cu.dxf");
  EXPECT_EQ(file_of(reply)["entities"], 1);
  EXPECT_EQ(reply["writtenFrom"], "board model");
  // Coordinates are written with six decimals and keep their sign, so y is not mirrored.
  EXPECT_EQ(dxf::coord_text(1.0, 12.5), "12.500000");
  EXPECT_EQ(dxf::coord_text(1.0, -0.25), "-0.250000");
}

TEST(DxfWriter, UnitsInchesScaleCoordinatesAndWidths) {
  // Chosen for round results: 25.4 mm is 1 inch, and the width of 0.254 mm becomes 0.01.
  const json board = {{"tracks", {track("F.Cu", 0, 0, 25.4, 0, 0.254)}}};
  const json in = run(board, {{"layers", {"F.Cu"}}, {"units", "in"}});
  EXPECT_EQ(in["units"], "in");
  const std::string text = file_of(in)["text"];
  EXPECT_TRUE(text.starts_with("999\nunits: inches\n")) << text;
  EXPECT_EQ(text.find("$INSUNITS"), std::string::npos);
  EXPECT_EQ(entities_of(text),
            "0\nPOLYLINE\n8\nF_Cu\n66\n1\n10\n0.0\n20\n0.0\n30\n0.0\n70\n0\n40\n0.010000\n41\n0.010000\n"
            "0\nVERTEX\n8\nF_Cu\n10\n0.000000\n20\n0.000000\n0\nVERTEX\n8\nF_Cu\n10\n1.000000\n20\n0.000000\n0\nSEQEND\n");
  // Only the exact text "in" selects inches. Other spellings, numbers and null are written in
  // millimetres without an error, and the reply names the unit really used.
  for (const json& units : {json("IN"), json("inch"), json(1), json(nullptr)}) {
    const json mm = run(board, {{"layers", {"F.Cu"}}, {"units", units}});
    EXPECT_EQ(mm["units"], "mm") << units;
    EXPECT_TRUE(file_of(mm)["text"].get<std::string>().starts_with("999\nunits: millimetres\n"));
    EXPECT_NE(file_of(mm)["text"].get<std::string>().find("10\n25.400000\n"), std::string::npos);
  }
}

TEST(DxfWriter, LayerNamesMeanTheirLayers) {
  json board;
  // Each entry becomes one track, so a count of 1 below shows that the asked name reached exactly
  // one of them. Names and ids disagree on purpose: "Mech A" with id 59 can be found as
  // Mechanical3 only through its number.
  for (const auto& [layer, id] : std::vector<std::pair<std::string, int>>{
           {"Mech A", 59}, {"Mechanical40", 100}, {"Mech B", 74}, {"Mechanicalx", 101}, {"Top Overlay", 33}}) {
    json t = track(layer, 0, 0, 1, 1);
    t["layerId"] = id;
    board["tracks"].push_back(t);
  }
  struct Case {
    std::string name;
    int entities;  // -1: not recognised
  };
  // Three outcomes are told apart: a name that finds a track, a valid layer with nothing on it
  // (0), and a name that means no layer (-1). "Mechanicalx" counts because a track carries that
  // very name, while "Mechy" fails although it begins like two of them.
  for (const Case& c : std::vector<Case>{{"Mechanical3", 1},
                                         {"M3", 1},
                                         {"Mechanical40", 1},  // only by its name: layer number 96 is not asked
                                         {"L74", 1},
                                         {"Mechanicalx", 1},
                                         {"F.SilkS", 1},
                                         {"F.Silkscreen", 1},
                                         {"Mechanical41", -1},
                                         {"Mechanical0", -1},
                                         {"L", -1},
                                         {"B.Mask", 0},
                                         {"In2.Cu", 0},
                                         {"Mechy", -1}}) {
    const json reply = run(board, {{"layers", {c.name}}});
    if (c.entities < 0) {
      // With no other layer asked for, an unknown name leaves no file, and the call as a whole
      // fails.
      EXPECT_EQ(reply["unknownLayers"], json::array({c.name})) << c.name;
      EXPECT_EQ(reply["files"], json::array()) << c.name;
      EXPECT_EQ(reply["success"], false) << c.name;
    } else {
      EXPECT_EQ(reply["unknownLayers"], json::array()) << c.name;
      EXPECT_EQ(file_of(reply)["entities"], c.entities) << c.name;
    }
  }
  // An unknown name beside known ones: their files are kept, success is false.
  const json mixed = run({{"tracks", {track("F.Cu", 0, 0, 1, 1)}}}, {{"layers", {"F.Cu", 5, "Nowhere", "F.Cu"}}});
  // Both mentions of F.Cu get their file, as duplicates are not merged. The number 5 is skipped
  // without being listed as unknown.
  EXPECT_EQ(mixed["files"].size(), 2u);
  EXPECT_EQ(mixed["unknownLayers"], json::array({"Nowhere"}));
  EXPECT_EQ(mixed["success"], false);
}

TEST(DxfWriter, LayersMustNameAtLeastOneText) {
  // No list, an empty list, a list without any text and a bare string all end in the same reply; a
  // lone "F.Cu" is not taken as a list of one.
  for (const json& args : {json::object(), json{{"layers", json::array()}}, json{{"layers", {1, 2}}},
                          json{{"layers", "F.Cu"}}}) {
    const json reply = run(json::object(), args);
    EXPECT_EQ(reply, (json{{"success", false},
                           {"errorCode", "bad_args"},
                           {"error", R"(args.layers is required: ["Edge.Cuts", "F.Cu", ...])"}}))
        << args;
  }
  // Valid layers do not help when the board is left out of the input: that is an argument error as
  // well, not an empty drawing.
  EXPECT_EQ(dxf::export_dxf({{"args", {{"layers", {"F.Cu"}}}}})["errorCode"], "bad_args");
}

TEST(DxfWriter, EdgeCutsAsContourOrAsLinesAndArcs) {
  // The four edges join end to start and return to (0, 0), which is what lets them become one
  // closed contour.
  const json square = json::parse(R"({"outlineEdges": [
      {"kind": "line", "start": [0, 0], "end": [10, 0]}, {"kind": "line", "start": [10, 0], "end": [10, 10]},
      {"kind": "line", "start": [10, 10], "end": [0, 10]}, {"kind": "line", "start": [0, 10], "end": [0, 0]}]})");
  const json closed = file_of(run(square, {{"layers", {"Edge.Cuts"}}, {"contours", true}}));
  EXPECT_EQ(closed["entities"], 1);
  const std::string body = entities_of(closed["text"]);
  // The 1 after group 70 closes the polyline. Group 42 is the bulge of an arc segment, so straight
  // edges must not write it.
  EXPECT_NE(body.find("0\nPOLYLINE\n8\nEdge_Cuts\n66\n1\n10\n0.0\n20\n0.0\n30\n0.0\n70\n1\n"), std::string::npos);
  EXPECT_EQ(body.find("\n42\n"), std::string::npos);
  // Only a boolean true turns contours on; the text "true" leaves the four lines as separate
  // entities.
  EXPECT_EQ(file_of(run(square, {{"layers", {"Edge.Cuts"}}, {"contours", "true"}}))["entities"], 4);

  // The half circle runs through 0 degrees, from 270 to 90. ARC is drawn counterclockwise from
  // group 50 to group 51, so the angles go out as they are, without being sorted.
  const json arc = json::parse(R"({"outlineEdges": [
      {"kind": "arc", "start": [0, -5], "end": [0, 5], "center": [0, 0], "radius": 5, "angle1": 270, "angle2": 90}]})");
  EXPECT_EQ(entities_of(file_of(run(arc, {{"layers", {"Edge.Cuts"}}}))["text"]),
            "0\nARC\n8\nEdge_Cuts\n10\n0.000000\n20\n0.000000\n40\n5.000000\n50\n270.000000\n51\n90.000000\n");
  // Contours asked of a board without edges still give a file, with an empty entity section.
  const json empty = file_of(run(json::object(), {{"layers", {"Edge.Cuts"}}, {"contours", true}}));
  EXPECT_EQ(empty["entities"], 0);
  EXPECT_EQ(entities_of(empty["text"]), "");
}

TEST(DxfWriter, EdgeBulgeSignFollowsTheStartPoint) {
  struct Case {
    json edge;
    double bulge;
  };
  // A bulge is the tangent of a quarter of the swept angle; for 90 degrees that is tan(22.5°),
  // about 0.414. The long factor turns degrees into radians.
  const double quarter = std::tan(90.0 * 0.017453292519943295 * 0.25);
  // The angles run counterclockwise, so an edge that starts at angle1 has a positive bulge and one
  // that starts at angle2 a negative one. From 270 to 0 the sweep is 90, not -270. A full turn
  // gives tan(90°), a huge number that no single segment can use, which is why full circles are
  // split in two elsewhere.
  for (const Case& c : std::vector<Case>{
           {{{"start", {10, 0}}, {"center", {0, 0}}, {"angle1", 0}, {"angle2", 90}}, quarter},
           {{{"start", {0, 10}}, {"center", {0, 0}}, {"angle1", 0}, {"angle2", 90}}, -quarter},
           {{{"start", {0, -5}}, {"center", {0, 0}}, {"angle1", 270}, {"angle2", 0}}, quarter},
           {{{"start", {10, 0}}, {"center", {0, 0}}, {"angle1", 0}, {"angle2", 360}}, std::tan(M_PI / 2)}}) {
    EXPECT_DOUBLE_EQ(dxf::edge_bulge(c.edge), c.bulge) << c.edge;
  }
}

TEST(DxfWriter, PadShapes) {
  struct Case {
    json pad;
    std::string want;  // the entity text after the layer line of its first record
  };
  const auto pad = [](double sx, double sy, double rot, std::string shape) {
    return json{{"layer", "F.Cu"}, {"x", 5}, {"y", 5}, {"sizeX", sx}, {"sizeY", sy}, {"rotation", rot}, {"shape", shape}};
  };
  // A pad without the shape key is a case of its own, apart from one with an unknown shape.
  json no_shape = pad(2, 1, 0, "");
  no_shape.erase("shape");
  // A 2 x 1 pad centred on (5, 5) covers x 4 to 6 and y 4.5 to 5.5. The outline is closed and has
  // zero width, so the pad does not grow by a pen.
  const std::string rect =
      "0\nPOLYLINE\n8\nF_Cu\n66\n1\n10\n0.0\n20\n0.0\n30\n0.0\n70\n1\n40\n0.000000\n41\n0.000000\n"
      "0\nVERTEX\n8\nF_Cu\n10\n4.000000\n20\n4.500000\n0\nVERTEX\n8\nF_Cu\n10\n6.000000\n20\n4.500000\n"
      "0\nVERTEX\n8\nF_Cu\n10\n6.000000\n20\n5.500000\n0\nVERTEX\n8\nF_Cu\n10\n4.000000\n20\n5.500000\n0\nSEQEND\n";
  // Turned by 90 degrees a 2 x 1 obround stands upright: its straight sides run along y.
  const std::string upright =
      "0\nPOLYLINE\n8\nF_Cu\n66\n1\n10\n0.0\n20\n0.0\n30\n0.0\n70\n1\n40\n0.000000\n41\n0.000000\n"
      "0\nVERTEX\n8\nF_Cu\n10\n5.500000\n20\n4.500000\n0\nVERTEX\n8\nF_Cu\n10\n5.500000\n20\n5.500000\n42\n1.000000\n"
      "0\nVERTEX\n8\nF_Cu\n10\n4.500000\n20\n5.500000\n0\nVERTEX\n8\nF_Cu\n10\n4.500000\n20\n4.500000\n42\n1.000000\n"
      "0\nSEQEND\n";
  // The sides decide between circle and obround, not the name: a difference of 0.0000005 still
  // makes a circle, while a "circle" of 1 x 2 is an obround. That one, unturned, equals a 2 x 1
  // turned by 90 degrees. Rounded rectangles and pads without a shape are drawn with square
  // corners.
  for (const Case& c : std::vector<Case>{
           {pad(1.0, 1.0000005, 0, "round"), "0\nCIRCLE\n8\nF_Cu\n10\n5.000000\n20\n5.000000\n40\n0.500000\n"},
           {pad(1.0, 1.0, 0, "circle"), "0\nCIRCLE\n8\nF_Cu\n10\n5.000000\n20\n5.000000\n40\n0.500000\n"},
           {pad(2, 1, 90, "round"), upright},
           {pad(1, 2, 0, "circle"), upright},
           {pad(2, 1, 0, "rect"), rect},
           {pad(2, 1, 0, "roundrect"), rect},
           {no_shape, rect}}) {
    std::string body = entities_of(file_of(run({{"pads", {c.pad}}}, {{"layers", {"F.Cu"}}}))["text"]);
    // "-0.000000" and "0.000000" of turned corners read alike.
    for (std::size_t at; (at = body.find("-0.000000")) != std::string::npos;) body.erase(at, 1);
    EXPECT_EQ(body, c.want) << c.pad;
  }
  // Pads are copper only, and "*.Cu" pads are on every copper layer.
  const json board = {{"pads", {pad(1, 1, 0, "rect"), json{{"layer", "*.Cu"}, {"sizeX", 1}, {"sizeY", 1}}}}};
  const json reply = run(board, {{"layers", {"F.Cu", "B.Cu", "In1.Cu", "F.SilkS"}}});
  // F.Cu holds both pads, the other copper layers just the "*.Cu" one, which is drawn even though
  // it gives no position, rotation or shape.
  EXPECT_EQ(file_of(reply, 0)["entities"], 2);
  EXPECT_EQ(file_of(reply, 1)["entities"], 1);
  EXPECT_EQ(file_of(reply, 2)["entities"], 1);
  EXPECT_EQ(file_of(reply, 3)["entities"], 0);
}

TEST(DxfWriter, ViasFollowTheLayerRule) {
  const auto via = [](json layers) { return json{{"layers", layers}, {"position", {{"x", 1}, {"y", 1}}}, {"size", 0.6}}; };
  // In turn: a through via, one that ends at an inner layer with a stray number in its list, one
  // with an empty list and one with no layer name at all.
  const json board = {{"vias", {via({"F.Cu", "B.Cu"}), via({"F.Cu", 3, "In1.Cu"}), via(json::array()), via({7})}}};
  const json reply = run(board, {{"layers", {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu", "F.SilkS"}}});
  // The F.Cu to B.Cu via is on all four copper layers asked for, the inner ones included, though
  // it names only the outer two. The second is on F.Cu and In1.Cu alone. The last two are drawn
  // nowhere, so an empty list does not mean every layer.
  const std::vector<int> want = {2, 2, 1, 1, 0};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(file_of(reply, i)["entities"], want[i]) << i;
  // A circle takes a radius, so the via size of 0.6 is written as 0.3.
  EXPECT_NE(entities_of(file_of(reply)["text"]).find("0\nCIRCLE\n8\nF_Cu\n10\n1.000000\n20\n1.000000\n40\n0.300000\n"),
            std::string::npos);
}

TEST(DxfWriter, PourFillsElsePolygonsAsDrawn) {
  const json board = full_board();
  // The pour state covers F.Cu only, so B.Cu falls back to its polygon. Asking for F.Cu twice must
  // not disturb the list of such layers.
  const json poured = run(board, {{"layers", {"F.Cu", "B.Cu", "F.Cu"}}}, gnd_pour());
  // F.Cu: 2 tracks' worth (1 track, 2 arcs), 5 pads, 2 vias, a fill outline and its hole.
  EXPECT_EQ(file_of(poured, 0)["entities"], 1 + 2 + 5 + 2 + 2);
  EXPECT_EQ(poured["poursAsDrawn"], json::array({"B.Cu"}));

  // A pour record on the layer without fills: the polygons are drawn, the layer is not listed.
  const json empty_fills = json::parse(R"([{"layer": "B.Cu", "fills": []}])");
  // Here the pours are a bare array, where gnd_pour() wraps its zones in a reply; the writer takes
  // both forms.
  const json reply = run(board, {{"layers", {"B.Cu"}}}, empty_fills);
  EXPECT_EQ(file_of(reply)["entities"], 1 + 1 + 1 + 1);  // track, through pad, via, polygon
  EXPECT_EQ(reply["poursAsDrawn"], json::array());
  // A failed pour_state reply holds no pour: the polygons are what is drawn.
  const json failed = run(board, {{"layers", {"B.Cu"}}}, {{"success", false}, {"errorCode", "no_board"}});
  EXPECT_EQ(failed["poursAsDrawn"], json::array({"B.Cu"}));
}

TEST(DxfWriter, FullTurnArcsAreTwoHalfTurns) {
  // Equal start and end angles mean a whole circle here, not an arc of no length.
  const json board = full_board();
  // Around (25, 20) with radius 1 the path goes from x 26 to 24 and back, each half with bulge
  // tan(180° / 4) = 1. The track polyline is open, so the start point is written again as a third
  // vertex.
  const std::string body = entities_of(file_of(run({{"arcs", {board["arcs"][1]}}}, {{"layers", {"F.Cu"}}}))["text"]);
  EXPECT_EQ(body,
            "0\nPOLYLINE\n8\nF_Cu\n66\n1\n10\n0.0\n20\n0.0\n30\n0.0\n70\n0\n40\n0.200000\n41\n0.200000\n"
            "0\nVERTEX\n8\nF_Cu\n10\n26.000000\n20\n20.000000\n42\n1.000000\n"
            "0\nVERTEX\n8\nF_Cu\n10\n24.000000\n20\n20.000000\n42\n1.000000\n"
            "0\nVERTEX\n8\nF_Cu\n10\n26.000000\n20\n20.000000\n0\nSEQEND\n");
  // A contour carries the closed flag, so two vertices are enough here: the second bulge leads
  // back to the first point.
  const json circle = json::parse(R"({"outlineEdges": [
      {"kind": "arc", "start": [5, 0], "end": [5, 0], "center": [0, 0], "radius": 5, "angle1": 0, "angle2": 360}]})");
  EXPECT_EQ(entities_of(file_of(run(circle, {{"layers", {"Edge.Cuts"}}, {"contours", true}}))["text"]),
            "0\nPOLYLINE\n8\nEdge_Cuts\n66\n1\n10\n0.0\n20\n0.0\n30\n0.0\n70\n1\n40\n0.000000\n41\n0.000000\n"
            "0\nVERTEX\n8\nEdge_Cuts\n10\n5.000000\n20\n0.000000\n42\n1.000000\n"
            "0\nVERTEX\n8\nEdge_Cuts\n10\n-5.000000\n20\n0.000000\n42\n1.000000\n0\nSEQEND\n");
}

// Every document kind, in both units, with contours on and off and with and
// without pours, read by ezdxf: no audit error, the entity count the reply
// gives, no $INSUNITS (R12 has none), and the arcs the bulges stand for.
TEST(DxfWriter, EzdxfReadsEveryDocument) {
  TempDir dir;
  // paths, files and inches grow together, one entry per document, and are matched by index after
  // reading.
  std::vector<std::filesystem::path> paths;
  std::vector<json> files;
  std::vector<bool> inches;
  // The order of these loops matters: millimetres, no contours and no pours come first, and the
  // arc checks at the end rely on that. Eight combinations of seven layers make 56 documents.
  for (const bool in : {false, true}) {
    for (const bool contours : {false, true}) {
      for (const bool pours : {false, true}) {
        const json reply = run(full_board(),
                               {{"layers", {"Edge.Cuts", "F.Cu", "B.Cu", "In1.Cu", "F.SilkS", "Mechanical3", "B.Mask"}},
                                {"units", in ? "in" : "mm"},
                                {"contours", contours}},
                               pours ? gnd_pour() : json(nullptr));
        for (const json& f : reply["files"]) {
          // The running number keeps names apart, since each combination produces the same layer
          // file names and would overwrite the earlier ones.
          paths.push_back(dir.write(std::to_string(paths.size()) + "-" + f["name"].get<std::string>(), f["text"]));
          files.push_back(f);
          inches.push_back(in);
        }
      }
    }
  }
  const std::vector<json> read = ezdxf_read(paths);
  // Stops the test here if a document is missing, because the loop indexes all the lists by the
  // same number.
  ASSERT_EQ(read.size(), paths.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i]["errors"], 0) << paths[i];
    // Compares the reply's own count with what an independent reader finds, so a record that is
    // malformed or counted wrongly shows up.
    EXPECT_EQ(read[i]["entities"], files[i]["entities"]) << paths[i];
    // R12 has no unit variable; the unit is said in the leading comment.
    EXPECT_EQ(read[i]["insunits"], nullptr) << paths[i];
    EXPECT_TRUE(files[i]["text"].get<std::string>().starts_with(inches[i] ? "999\nunits: inches\n"
                                                                           : "999\nunits: millimetres\n"))
        << paths[i];
  }
  // The mm F.Cu document without contours or pours: the quarter arc, the full
  // turn as two half turns, the upright obround's two half circles.
  const json fcu = read[1]["arcs"];
  // Angles are equal modulo a full turn: 0 and 360 differ by nothing, and 359.9999 is close to 0.
  const auto same_angle = [](double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d < 1e-3 || d > 360.0 - 1e-3;
  };
  // A row from the reader holds centre x, centre y, radius, start angle and end angle. The
  // tolerance leaves room for the six decimals of the file and for rebuilding the arc from its
  // bulge.
  const auto has_arc = [&](double cx, double cy, double r, double a, double b) {
    for (const json& arc : fcu) {
      if (std::fabs(arc[0].get<double>() - cx) < 1e-4 && std::fabs(arc[1].get<double>() - cy) < 1e-4 &&
          std::fabs(arc[2].get<double>() - r) < 1e-4 && same_angle(arc[3].get<double>(), a) &&
          same_angle(arc[4].get<double>(), b)) {
        return true;
      }
    }
    return false;
  };
  // Guards the fixed index 1 above: if the layer list is reordered, this fails and explains the
  // arc failures after it.
  EXPECT_EQ(files[1]["layer"], "F.Cu");
  EXPECT_TRUE(has_arc(20, 20, 2, 0, 90)) << fcu;
  EXPECT_TRUE(has_arc(25, 20, 1, 0, 180)) << fcu;
  EXPECT_TRUE(has_arc(25, 20, 1, 180, 0)) << fcu;
  // The 2 x 1 pad at (9, 10) stands upright, so its half circles of radius 0.5 are centred half a
  // millimetre above and below the pad's centre.
  EXPECT_TRUE(has_arc(9, 10.5, 0.5, 0, 180)) << fcu;
  EXPECT_TRUE(has_arc(9, 9.5, 0.5, 180, 0)) << fcu;
}

// Stencil and mask layers: an aperture per surface pad with paste on that side
// (shrunk by the paste expansion of the pad, else the board's), a mask opening
// per pad and per untented via on that side (grown by the mask expansion);
// drilled pads carry no paste; a layer with nothing to open says why.
TEST(DxfWriter, PasteAndMaskOpenings) {
  // The board's expansions apply to pads that give none. Of the vias, the first is open on both
  // sides, the second is tented and the third reaches the bottom only.
  const json board = json::parse(R"({
    "pasteExpansion": -0.05, "maskExpansion": 0.05,
    "pads": [
      {"layer": "F.Cu", "x": 0, "y": 0, "sizeX": 1, "sizeY": 0.6, "shape": "rect"},
      {"layer": "F.Cu", "x": 2, "y": 0, "sizeX": 1, "sizeY": 1, "shape": "round", "pasteExpansion": -0.1},
      {"layer": "F.Cu", "x": 4, "y": 0, "sizeX": 0.2, "sizeY": 0.2, "shape": "rect", "pasteExpansion": -0.2},
      {"layer": "B.Cu", "x": 6, "y": 0, "sizeX": 1, "sizeY": 0.6, "shape": "rect", "maskExpansion": 0},
      {"layer": "*.Cu", "x": 8, "y": 0, "sizeX": 1.6, "sizeY": 1.6, "shape": "round", "drill": 0.8}],
    "vias": [
      {"layers": ["F.Cu", "B.Cu"], "position": {"x": 10, "y": 0}, "size": 0.6},
      {"layers": ["F.Cu", "B.Cu"], "position": {"x": 11, "y": 0}, "size": 0.6, "tented": true},
      {"layers": ["B.Cu", "In1.Cu"], "position": {"x": 12, "y": 0}, "size": 0.5}]
  })");
  struct Case {
    std::string layer;
    int entities;
    std::vector<std::string> fragments;  // entity text that must be there
  };
  // An expansion counts per side. The first pad's corner at (-0.5, -0.3) moves to (-0.45, -0.25)
  // for paste and (-0.55, -0.35) for mask; the round pad's paste radius is 0.5 - 0.1 = 0.4. F.Mask
  // has three surface pads, the through pad and one via, 5 in all. On B.Mask the via of size 0.5
  // opens with radius 0.25 + 0.05 = 0.3.
  const std::vector<Case> cases = {
      // The 0.2 mm pad shrunk by 0.2 on each side has no aperture left.
      {"F.Paste", 2,
       {"0\nVERTEX\n8\nF_Paste\n10\n-0.450000\n20\n-0.250000\n", "0\nCIRCLE\n8\nF_Paste\n10\n2.000000\n20\n0.000000\n40\n0.400000\n"}},
      {"B.Paste", 1, {"0\nVERTEX\n8\nB_Paste\n10\n5.550000\n20\n-0.250000\n"}},
      {"F.Mask", 5,
       {"0\nVERTEX\n8\nF_Mask\n10\n-0.550000\n20\n-0.350000\n", "0\nCIRCLE\n8\nF_Mask\n10\n8.000000\n20\n0.000000\n40\n0.850000\n",
        "0\nCIRCLE\n8\nF_Mask\n10\n10.000000\n20\n0.000000\n40\n0.350000\n"}},
      // Pad (no expansion of its own: 0), the through pad and two untented vias.
      {"B.Mask", 4,
       {"0\nVERTEX\n8\nB_Mask\n10\n5.500000\n20\n-0.300000\n", "0\nCIRCLE\n8\nB_Mask\n10\n12.000000\n20\n0.000000\n40\n0.300000\n"}},
  };
  TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (const Case& c : cases) {
    const json reply = run(board, {{"layers", {c.layer}}});
    ASSERT_EQ(reply["success"], true) << c.layer;
    // The warnings key is absent, not empty, when each layer has something to draw. The message
    // reads the key only after the check has failed, that is, when it exists.
    EXPECT_FALSE(reply.contains("warnings")) << c.layer << reply["warnings"];
    const json& f = file_of(reply);
    EXPECT_EQ(f["entities"], c.entities) << c.layer;
    const std::string body = entities_of(f["text"]);
    for (const std::string& fragment : c.fragments) EXPECT_NE(body.find(fragment), std::string::npos) << c.layer << "\n" << body;
    paths.push_back(dir.write(f["name"].get<std::string>(), f["text"]));
  }
  const std::vector<json> read = ezdxf_read(paths);
  ASSERT_EQ(read.size(), paths.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i]["errors"], 0) << paths[i];
    EXPECT_EQ(read[i]["entities"], cases[i].entities) << paths[i];
  }

  // Nothing to open: the empty file comes with a warning that says why.
  const json bare = run({{"pads", {{{"layer", "F.Cu"}, {"x", 0}, {"y", 0}, {"sizeX", 1}, {"sizeY", 1}}}}},
                        {{"layers", {"B.Paste", "B.Mask", "F.SilkS", "Edge.Cuts", "F.Paste"}}});
  // An empty layer is not a failure: the file is still written, and the reason goes into the
  // warnings.
  EXPECT_EQ(bare["success"], true);
  // The warnings follow the order of the requested layers. F.Paste is missing from them because
  // the one pad gives it an aperture.
  EXPECT_EQ(bare["warnings"],
            json({"B.Paste: no surface pad on the bottom side has paste, so the stencil file holds no aperture",
                  "B.Mask: no pad and no untented via on the bottom side, so the mask file holds no opening",
                  "F.SilkS: no track, arc, pad, via or pour of the board model lies on this layer (texts are not drawn), "
                  "so the file is empty",
                  "Edge.Cuts: the board model has no outline edges, so the file is empty"}));
  EXPECT_EQ(file_of(bare, 4)["entities"], 1);
}

// A drilled pad whose hole is at least its copper is a non-plated hole: no
// copper on any copper layer (and no paste), while a plated one stays copper.
TEST(DxfWriter, NonPlatedHolesAreNoCopper) {
  // The second pad is oblong, and its drill of 2.0 equals the shorter side only; that is enough to
  // count as non-plated.
  const json board = json::parse(R"({"pads": [
      {"layer": "*.Cu", "x": 0, "y": 0, "sizeX": 1.6, "sizeY": 1.6, "shape": "round", "drill": 1.6},
      {"layer": "*.Cu", "x": 3, "y": 0, "sizeX": 3.2, "sizeY": 2.0, "shape": "round", "drill": 2.0},
      {"layer": "*.Cu", "x": 6, "y": 0, "sizeX": 1.6, "sizeY": 1.6, "shape": "round", "drill": 0.8}]})");
  const json reply = run(board, {{"layers", {"F.Cu", "B.Cu", "F.Paste"}}});
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(file_of(reply, i)["entities"], 1) << i;
    // The one circle left is the third pad, at x 6 with radius 0.8, so the count of 1 does not
    // come from a wrong pad.
    EXPECT_NE(file_of(reply, i)["text"].get<std::string>().find("10\n6.000000\n20\n0.000000\n40\n0.800000\n"), std::string::npos);
  }
  // The plated pad takes no paste either, because it is drilled.
  EXPECT_EQ(file_of(reply, 2)["entities"], 0);
}
