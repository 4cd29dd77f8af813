// The IPC-2581 writer through the engine entry: number and name texts, the
// default stack-up, via padstacks, the BOM, the profile, packages and
// components, Xform rules, sets and holes; every document it writes passes
// xmllint and the reference checks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "eda_checks/eda_checks.hpp"
#include "support/temp_dir.hpp"
#include "support/xml_check.hpp"
#include "eda_checks/writers/ipc2581.hpp"

using nlohmann::json;
namespace ipc = eda_checks::writers::ipc2581;

namespace {

// Runs the export through the engine entry, saves the text to a temporary file and holds it
// against the reference checks, so a test that calls this checks the whole document besides its
// own fragments. `extra` carries inputs that sit beside the board, such as `pours` and `stack`. A
// fault is reported with EXPECT because gtest's ASSERT macros need a void function; the caller
// still gets the reply.
json write(const json& board, json args = json::object(), const json& extra = json::object()) {
  // Set after the caller's args arrive, so it replaces a date given there, and no test depends on
  // the clock.
  args["date"] = "2026-01-02T03:04:05Z";
  json input = {{"board", board}, {"args", args}};
  // The merge is by top-level key: an `extra` holding `board` or `args` would replace that whole
  // entry rather than add to it.
  input.update(extra);
  const json reply = eda_checks::run("export_ipc2581", input);
  TempDir dir;
  const auto file = dir.write("board.xml", reply["text"].get<std::string>());
  EXPECT_EQ(ipc2581_faults(file), std::vector<std::string>{}) << reply["text"].get<std::string>();
  return reply;
}

std::string text_of(const json& reply) { return reply["text"].get<std::string>(); }
bool has(const json& reply, const std::string& fragment) { return text_of(reply).find(fragment) != std::string::npos; }

// A surface pad of 1.0 by 0.5 on the top copper unless `extra` says otherwise. Keys in `extra` win
// over the defaults, which is how callers move a pad to B.Cu or give it a net or a rotation.
json pad(std::string ref, std::string name, double x, double y, json extra = json::object()) {
  json p = {{"ref", ref}, {"name", name}, {"x", x}, {"y", y}, {"sizeX", 1.0}, {"sizeY", 0.5}, {"shape", "rect"},
            {"layer", "F.Cu"}};
  p.update(extra);
  return p;
}

}  // namespace

TEST(Ipc2581Writer, NumberAndNameTexts) {
  // Numbers carry at most four decimals, without trailing zeros. 0.00004 rounds to nothing, and
  // -0.00004 must come out as "0", not "-0".
  for (const auto& [value, text] : std::vector<std::pair<double, std::string>>{
           {1.5, "1.5"}, {2, "2"}, {0.00004, "0"}, {0.12345, "0.1235"}, {-3.25, "-3.25"}, {-0.00004, "0"}, {100, "100"}}) {
    EXPECT_EQ(ipc::number_text(value), text) << value;
  }
  // Each unfit character becomes one underscore, with no merging: the space and the bracket before
  // "rev" give two in a row.
  EXPECT_EQ(ipc::design_name("My Board (rev 2)"), "My_Board__rev_2_");
  EXPECT_EQ(ipc::design_name(""), "board");
  EXPECT_EQ(ipc::design_name("5\u00B5H"), "5uH");
  // Apostrophes may stay as they are because the attributes are written in double quotes. The
  // control character becomes a question mark, since XML 1.0 has no way to hold it, not even as a
  // character reference.
  EXPECT_EQ(ipc::xml_escape("A&B \"x\" 'y' <z> 90\u00B0 \u2126 \x01"), "A&amp;B &quot;x&quot; 'y' &lt;z&gt; 90deg ohm ?");
  EXPECT_EQ(ipc::part_name("", ""), "PART");
  EXPECT_EQ(ipc::part_name("R0603", ""), "R0603");
  EXPECT_EQ(ipc::part_name("", "10k"), "10k");
  // The index counts from zero: of four copper layers, 0 is TOP, 1 is INNER1, 2 is INNER2 and 3 is
  // BOTTOM. With one layer, index 0 is both first and last, and TOP wins.
  EXPECT_EQ(ipc::layer_name(4, 2), "INNER2");
  EXPECT_EQ(ipc::layer_name(1, 0), "TOP");
}

TEST(Ipc2581Writer, DefaultStackupViasAndBom) {
  // R1 and R2 agree in pattern and value and must fall into one BOM line. C1 has an empty value,
  // J3 has no pattern, and U9 has no pads, so each takes a different fallback.
  const json board = json::parse(R"({
    "components": [{"ref": "R1", "pattern": "R0603", "value": "10k"}, {"ref": "R2", "pattern": "R0603", "value": "10k"},
                   {"ref": "C1", "pattern": "C0402", "value": ""}, {"ref": "U9", "pattern": "QFN"},
                   {"ref": "J3", "value": "HDR"}],
    "pads": [{"ref": "R1", "name": "1"}, {"ref": "R2", "name": "1"}, {"ref": "C1", "name": "1"},
             {"ref": "J3", "name": "1", "drill": 0.8, "sizeX": 1.6, "sizeY": 1.6, "shape": "round"}],
    "vias": [{"size": 0.6, "drill": 0.3, "position": {"x": 1, "y": 1}}, {"size": 0.6, "drill": 0.3},
             {"size": 0.8, "drill": 0.4}]})");
  const json reply = write(board, {{"title", "My Board (rev 2)"}});
  EXPECT_TRUE(has(reply, "<IPC-2581 revision=\"C\" xmlns=\"http://webstds.ipc.org/2581\">\n"));
  EXPECT_TRUE(has(reply, "  <Content roleRef=\"Owner\">\n    <FunctionMode mode=\"ASSEMBLY\"/>\n"
                         "    <StepRef name=\"My_Board__rev_2_\"/>\n    <LayerRef name=\"TOP\"/>\n"
                         "    <LayerRef name=\"BOTTOM\"/>\n    <LayerRef name=\"DRILL_TOP_BOTTOM\"/>\n"));
  EXPECT_TRUE(has(reply, "<Stackup name=\"PRIMARY\" overallThickness=\"1.6\""));
  // Two copper layers of 0.035 leave 1.6 - 0.07 = 1.53 for the single dielectric between them,
  // which takes sequence number 2.
  EXPECT_TRUE(has(reply, "<StackupLayer layerOrGroupRef=\"TOP\" thickness=\"0.035\" tolPlus=\"0\" tolMinus=\"0\" sequence=\"1\"/>"));
  // Without a stack the dielectric is what the copper leaves of 1.6 mm.
  EXPECT_TRUE(has(reply, "<StackupLayer layerOrGroupRef=\"DIELECTRIC_1\" thickness=\"1.53\" tolPlus=\"0\" tolMinus=\"0\" sequence=\"2\"/>"));
  EXPECT_TRUE(has(reply, "<StackupLayer layerOrGroupRef=\"BOTTOM\" thickness=\"0.035\" tolPlus=\"0\" tolMinus=\"0\" sequence=\"3\"/>"));
  // TOP, BOTTOM and the drill layer. The dielectric appears in the stack-up but is not part of
  // this count.
  EXPECT_EQ(reply["counts"]["layers"], 3);
  // A via padstack is named by pad size and drill, with the decimal point turned into an
  // underscore. The first two vias are both 0.6 with 0.3, so the three vias need two names.
  EXPECT_TRUE(has(reply, "<PadStackDef name=\"VIA_0_6_0_3\">"));
  EXPECT_TRUE(has(reply, "<PadStackDef name=\"VIA_0_8_0_4\">"));
  EXPECT_TRUE(has(reply, "<EntryStandard id=\"CIRCLE_0_6\"><Circle diameter=\"0.6\"/></EntryStandard>"));
  EXPECT_TRUE(has(reply, "<EntryStandard id=\"CIRCLE_0_8\">"));
  // The BOM: groups by pattern then value; U9 has no pads; C1 has no value.
  EXPECT_EQ(reply["counts"]["components"], 4);
  const std::string text = text_of(reply);
  const auto c1 = text.find("<BomItem OEMDesignNumberRef=\"C0402\" quantity=\"1\" category=\"ELECTRICAL\" description=\"\">");
  const auto r = text.find("<BomItem OEMDesignNumberRef=\"R0603_10k\" quantity=\"2\"");
  const auto j3 = text.find("<BomItem OEMDesignNumberRef=\"HDR\" quantity=\"1\"");
  ASSERT_NE(c1, std::string::npos);
  ASSERT_NE(r, std::string::npos);
  // Groups sort by pattern, and J3's empty pattern comes before "C0402", which comes before
  // "R0603". A missing J3 line fails here too, because npos is larger than any position found.
  EXPECT_LT(j3, c1);
  EXPECT_LT(c1, r);
  // The search stops at the end of C1's own item; otherwise the value text of a later part, such
  // as the 10k of R0603, would be found instead.
  EXPECT_EQ(text.substr(c1, text.find("</BomItem>", c1) - c1).find("Textual"), std::string::npos);
  // Without a pattern the package takes its name from the designator, while the part name falls
  // back to the value, HDR.
  EXPECT_TRUE(has(reply, "<RefDes name=\"J3\" packageRef=\"PKG_J3\" populate=\"true\" layerRef=\"TOP\"/>"));
  EXPECT_TRUE(has(reply, "<Component refDes=\"J3\" packageRef=\"PKG_J3\" part=\"HDR\" layerRef=\"TOP\" mountType=\"THMT\">"));
  // A 0.8 drill in a 1.6 pad leaves a ring of copper, so the hole counts as plated.
  EXPECT_TRUE(has(reply, "<Hole name=\"H1\" diameter=\"0.8\" platingStatus=\"PLATED\""));
}

TEST(Ipc2581Writer, ProfileFromEdgesOrPoints) {
  // The third edge has no end point. Its start (0, 10) lies at 90 degrees around (0, 5), which is
  // `angle2`, so the arc is walked backwards from 90 to 270 degrees: it ends at (0, 0) and is
  // written as clockwise. The second edge starts at its `angle1` and stays counterclockwise.
  const json edges = json::parse(R"({"outlineEdges": [
      {"kind": "line", "start": [0, 0], "end": [10, 0]},
      {"kind": "arc", "start": [10, 0], "end": [0, 10], "center": [0, 0], "angle1": 0, "angle2": 90},
      {"kind": "arc", "start": [0, 10], "center": [0, 5], "angle1": 270, "angle2": 90}]})");
  const json reply = write(edges);
  EXPECT_TRUE(has(reply, "<Profile>\n          <Polygon>\n            <PolyBegin x=\"0\" y=\"0\"/>\n"
                         "            <PolyStepSegment x=\"10\" y=\"0\"/>\n"
                         "            <PolyStepCurve x=\"0\" y=\"10\" centerX=\"0\" centerY=\"0\" clockwise=\"false\"/>\n"
                         "            <PolyStepCurve x=\"0\" y=\"0\" centerX=\"0\" centerY=\"5\" clockwise=\"true\"/>\n"));
  // The point list does not repeat its first point; the writer has to add the closing segment back
  // to (0, 0).
  const json points = write(json::parse(R"({"outline": [[0, 0], [5, 0], [5, 5]]})"));
  EXPECT_TRUE(has(points, "<PolyBegin x=\"0\" y=\"0\"/>\n            <PolyStepSegment x=\"5\" y=\"0\"/>\n"
                          "            <PolyStepSegment x=\"5\" y=\"5\"/>\n            <PolyStepSegment x=\"0\" y=\"0\"/>\n"));
  // A board without an outline still gets a profile, with an empty polygon.
  EXPECT_TRUE(has(write({{"tracks", json::array()}}), "<Polygon>\n          </Polygon>\n"));
}

TEST(Ipc2581Writer, PackagesComponentsAndXforms) {
  // U1 is on the bottom, so its pad offset of +2 stands for -2 in the footprint. For U2, turning
  // (-2, 0) by -90 degrees gives (0, 2), hence the pad at (20, 12). U3's full turn leaves the pad
  // at 30 - 2 = 28.
  const json board = {
      {"components",
       {{{"ref", "U1"}, {"pattern", "SOIC8"}, {"x", 10}, {"y", 10}, {"side", "bottom"}},
        {{"ref", "U2"}, {"pattern", "SOIC8"}, {"x", 20}, {"y", 10}, {"rotation", -90}},
        {{"ref", "U3"}, {"pattern", "SOIC8"}, {"x", 30}, {"y", 10}, {"rotation", 360}}}},
      // One footprint (pin 1 at (-2, 0)) placed three ways.
      {"pads", {pad("U1", "1", 12, 10), pad("U2", "1", 20, 12, {{"rotation", -90}}),
                pad("U3", "1", 28, 10, {{"rotation", 360}})}}};
  const json reply = write(board);
  EXPECT_EQ(reply["counts"]["packages"], 1);
  // Built from the bottom part: its pin is mirrored back into the footprint frame.
  EXPECT_TRUE(has(reply, "<Pin number=\"1\" type=\"SURFACE\">\n            <Location x=\"-2\" y=\"0\"/>"));
  // A rotation of zero is left out, so a bottom part that is not turned carries the mirror alone.
  EXPECT_TRUE(has(reply, "<Component refDes=\"U1\" packageRef=\"SOIC8\" part=\"SOIC8\" layerRef=\"BOTTOM\" mountType=\"SMT\">\n"
                         "          <Xform mirror=\"true\"/>"));
  // Rotations are brought into the range from 0 up to 360: -90 is written as 270.
  EXPECT_TRUE(has(reply, "<Component refDes=\"U2\" packageRef=\"SOIC8\" part=\"SOIC8\" layerRef=\"TOP\" mountType=\"SMT\">\n"
                         "          <Xform rotation=\"270\"/>"));
  // 360 becomes 0, and with no mirror either there is nothing to transform, so the location
  // follows the component tag directly.
  EXPECT_TRUE(has(reply, "<Component refDes=\"U3\" packageRef=\"SOIC8\" part=\"SOIC8\" layerRef=\"TOP\" mountType=\"SMT\">\n"
                         "          <Location x=\"30\" y=\"10\"/>"));
}

TEST(Ipc2581Writer, LayerFeaturesSetsAndHoles) {
  // The pads cover four cases: a plated hole, a hole as wide as its pad, a pad without a drill on
  // all copper layers, and a pad that belongs to no component. The vias differ in how many layers
  // they list, and the first one has no net.
  const json board = json::parse(R"({
    "components": [{"ref": "J1", "pattern": "HDR", "x": 0, "y": 0}],
    "pads": [
      {"ref": "J1", "name": "1", "net": "VCC", "x": 0, "y": 0, "sizeX": 1.6, "sizeY": 1.6, "drill": 0.8, "shape": "round", "layer": "*.Cu"},
      {"ref": "J1", "name": "2", "net": "GND", "x": 2, "y": 0, "sizeX": 1.6, "sizeY": 1.6, "drill": 1.6, "shape": "circle", "layer": "*.Cu"},
      {"ref": "J1", "name": "3", "net": "GND", "x": 4, "y": 0, "sizeX": 1, "sizeY": 1, "layer": "*.Cu"},
      {"net": "GND", "x": 6, "y": 0, "sizeX": 1, "sizeY": 1, "layer": "F.Cu"}],
    "tracks": [{"layer": "F.Cu", "net": "GND", "width": 0.2, "start": {"x": 0, "y": 0}, "end": {"x": 1, "y": 0}},
               {"layer": "In2.Cu", "net": "SIG", "width": 0.2}],
    "arcs": [{"layer": "F.Cu", "net": "GND", "width": 0.2, "center": {"x": 0, "y": 0}, "radius": 1, "startAngle": 0, "endAngle": 90}],
    "vias": [{"layers": ["F.Cu", "In1.Cu"], "size": 0.6, "drill": 0.3, "position": {"x": 8, "y": 8}},
             {"layers": ["F.Cu"], "size": 0.6, "drill": 0.3, "net": "GND"},
             {"layers": ["F.Cu", "In1.Cu", "B.Cu"], "size": 0.6, "drill": 0.3, "net": "VCC"}]})");
  // Outlines and cutouts of fewer than three points enclose no area. The second hole and the
  // second fill have two points each and must be dropped without losing the valid island around
  // them.
  const json pours = json::parse(R"([{"layer": "F.Cu", "net": "GND", "fills": [
      {"outline": [[0, 0], [10, 0], [10, 10]], "holes": [[[1, 1], [2, 1], [2, 2]], [[3, 3], [4, 4]]]},
      {"outline": [[0, 0], [1, 1]], "holes": []}]}])");
  const json stack = {{"copperLayers", 4}};
  const json reply = write(board, json::object(), {{"pours", pours}, {"stack", stack}});
  const json& counts = reply["counts"];
  // Four copper layers from the stack and one drill layer.
  EXPECT_EQ(counts["layers"], 5);
  // J1's pin 2 is a non-plated hole (drill 1.6 in a 1.6 pad): no copper, only its hole.
  EXPECT_EQ(counts["pads"], 2 * 4 + 1);
  // Vias are counted once per copper layer they touch. The first spans two layers. The second
  // names a single layer and is taken as going through all four. The third runs from F.Cu to B.Cu
  // and so also crosses INNER2, which it does not list.
  EXPECT_EQ(counts["vias"], 2 + 4 + 4);
  EXPECT_EQ(counts["traces"], 2);
  EXPECT_EQ(counts["arcs"], 1);
  EXPECT_EQ(counts["pourIslands"], 1);
  // Two drilled pads and three vias; unlike the copper, a hole is counted once however many layers
  // it passes.
  EXPECT_EQ(counts["holes"], 5);
  // GND and VCC. SIG appears on a track alone, with no pad or via, and is not counted.
  EXPECT_EQ(counts["nets"], 2);
  const std::string text = text_of(reply);
  // Cuts out one layer's features so that a match cannot come from another layer. If the layer is
  // absent, `substr` throws on the npos start and the test fails at once.
  const auto layer = [&](const std::string& name) {
    const auto from = text.find("<LayerFeature layerRef=\"" + name + "\">");
    return text.substr(from, text.find("</LayerFeature>", from) - from);
  };
  // The netless via spans TOP and INNER1 only.
  EXPECT_NE(layer("INNER1").find("<Location x=\"8\" y=\"8\"/>"), std::string::npos);
  EXPECT_EQ(layer("INNER2").find("<Location x=\"8\" y=\"8\"/>"), std::string::npos);
  const std::string top = layer("TOP");
  EXPECT_NE(top.find("<Set net=\"GND\">\n            <Features>\n              <Line"), std::string::npos);
  // Radius 1 around the origin: angle 0 gives the start (1, 0) and angle 90 the end (0, 1), walked
  // counterclockwise.
  EXPECT_NE(top.find("<Arc startX=\"1\" startY=\"0\" endX=\"0\" endY=\"1\" centerX=\"0\" centerY=\"0\" clockwise=\"false\">"),
            std::string::npos);
  // Pads go into a set of their own, apart from the lines and arcs of the same net, because the
  // set carries the pad usage.
  EXPECT_NE(top.find("<Set net=\"GND\" padUsage=\"TERMINATION\">"), std::string::npos);
  EXPECT_NE(top.find("<Cutout>"), std::string::npos);
  EXPECT_EQ(top.find("<PolyBegin x=\"3\" y=\"3\"/>"), std::string::npos);
  const std::string drill = layer("DRILL_TOP_BOTTOM");
  // Sets are ordered by net with the netless one first, and hole names are numbered in that order.
  // H1 is the netless via, H2 and H3 belong to GND, and so the first VCC hole is H4.
  const auto none = drill.find("<Set>\n            <Hole name=\"H1\"");
  const auto gnd = drill.find("<Set net=\"GND\">\n            <Hole name=\"H2\" diameter=\"1.6\" platingStatus=\"NONPLATED\"");
  const auto vcc = drill.find("<Set net=\"VCC\">\n            <Hole name=\"H4\" diameter=\"0.8\" platingStatus=\"PLATED\"");
  EXPECT_NE(none, std::string::npos) << drill;
  EXPECT_LT(none, gnd);
  EXPECT_LT(gnd, vcc);
  // One drilled pin is enough to make the whole part through-hole, although pin 3 has no drill.
  EXPECT_TRUE(has(reply, "<Component refDes=\"J1\" packageRef=\"HDR\" part=\"HDR\" layerRef=\"TOP\" mountType=\"THMT\">"));
  EXPECT_NE(reply["_hint"].get<std::string>().find("island by island, plus the drills"), std::string::npos);
  // The same board without pours must say so in its hint, so that a reader does not take the
  // copper for complete.
  EXPECT_NE(write(board)["_hint"].get<std::string>().find("without pours"), std::string::npos);
  EXPECT_EQ(reply["format"], "IPC-2581 revision C");
  EXPECT_EQ(reply["engine"], eda_checks::kEngineId);
}

namespace {

// Reads the written document back and returns the package pins that do not land on their
// component's pad. An empty list is also what a document with no pins would give, so callers can
// ask for the number of pins placed and check that as well.
std::vector<std::string> landing_misses(const json& reply, std::size_t* placed = nullptr) {
  TempDir dir;
  const auto file = dir.write("landing.xml", reply["text"].get<std::string>());
  // The tolerance has to be wider than the rounding of coordinates to four decimals, which shows
  // on parts turned by angles such as 30 degrees.
  const PinLanding landing = ipc2581_pin_landing(file, 0.001);
  if (placed) *placed = landing.placed;
  return landing.misses;
}

// A footprint's pads placed as a part of the board: turned by the rotation
// and, on the bottom side, mirrored first (x negated).
json placed_pads(const std::string& ref, double x, double y, double rotation, bool bottom,
                 const std::vector<std::pair<double, double>>& footprint) {
  json out = json::array();
  const double t = rotation * 3.14159265358979323846 / 180.0;
  for (std::size_t i = 0; i < footprint.size(); ++i) {
    // The mirror comes before the turn; swapping them would send a turned bottom part the wrong
    // way. For (-2.7, 1.905) on the bottom at (30, 10) turned by 90 degrees, x becomes 2.7 and the
    // pad lands at (30 - 1.905, 10 + 2.7) = (28.095, 12.7).
    const double fx = bottom ? -footprint[i].first : footprint[i].first, fy = footprint[i].second;
    // Pads are named from 1 in footprint order, so the order of the list decides which pin is
    // which.
    out.push_back(pad(ref, std::to_string(i + 1), x + fx * std::cos(t) - fy * std::sin(t),
                      y + fx * std::sin(t) + fy * std::cos(t), {{"layer", bottom ? "B.Cu" : "F.Cu"}, {"rotation", rotation}}));
  }
  return out;
}

}  // namespace

// Parts of one pattern whose pads do not fit the package written first get a
// package variant of their own (<name>_2, ...); parts that fit share theirs,
// bottom ones through the mirror. Read back through each Component's Xform,
// every package pin lands on that component's own pad.
TEST(Ipc2581Writer, PackagesFitTheirCopper) {
  const std::vector<std::pair<double, double>> soic = {{-2.7, 1.905}, {-2.7, 0.635}, {-2.7, -0.635}, {-2.7, -1.905},
                                                       {2.7, -1.905}, {2.7, -0.635}, {2.7, 0.635},  {2.7, 1.905}};
  json board = {{"components", json::array()}, {"pads", json::array()}};
  // Adds the component and its pads from the same numbers, so the two cannot disagree about place,
  // side or rotation.
  const auto add = [&](const std::string& ref, double x, double y, double rot, bool bottom,
                       const std::vector<std::pair<double, double>>& footprint) {
    board["components"].push_back({{"ref", ref}, {"pattern", "SOIC8"}, {"x", x}, {"y", y}, {"rotation", rot},
                                   {"side", bottom ? "bottom" : "top"}});
    for (const json& p : placed_pads(ref, x, y, rot, bottom, footprint)) board["pads"].push_back(p);
  };
  // The first part of a pattern defines the package SOIC8 that the later ones are compared with.
  add("U1", 10, 10, 0, false, soic);
  add("U2", 30, 10, 90, true, soic);    // the same footprint on the bottom: fits
  add("U3", 50, 10, 30, true, soic);
  add("U4", 70, 10, 0, false, {{0, 0}});  // one pad under the same name: a variant
  // A single pad at the origin stays there under a half turn, so U5 fits the variant made for U4
  // and no third package appears.
  add("U5", 90, 10, 180, false, {{0, 0}});
  const json reply = write(board);
  EXPECT_EQ(reply["counts"]["packages"], 2);
  EXPECT_TRUE(has(reply, "<Component refDes=\"U2\" packageRef=\"SOIC8\" part=\"SOIC8\" layerRef=\"BOTTOM\" mountType=\"SMT\">\n"
                         "          <Xform rotation=\"90\" mirror=\"true\"/>"));
  EXPECT_TRUE(has(reply, "<Component refDes=\"U4\" packageRef=\"SOIC8_2\""));
  EXPECT_TRUE(has(reply, "<Component refDes=\"U5\" packageRef=\"SOIC8_2\""));
  EXPECT_TRUE(has(reply, "<RefDes name=\"U4\" packageRef=\"SOIC8_2\" populate=\"true\" layerRef=\"TOP\"/>"));
  std::size_t placed = 0;
  EXPECT_EQ(landing_misses(reply, &placed), std::vector<std::string>{});
  // Three parts with eight pins and two with one: 26 pins, which shows the empty list of misses
  // was earned.
  EXPECT_EQ(placed, 8u * 3 + 2);

  // A pattern first seen on the bottom, then on the top: one package, pins in
  // the footprint's own frame.
  json flipped = board;
  flipped["components"][0]["side"] = "bottom";
  // The pads must be rebuilt because U1's old ones still describe the top side.
  flipped["pads"] = json::array();
  for (const json& c : flipped["components"]) {
    const bool bottom = c["side"] == "bottom";
    const auto fp = c["ref"] == "U4" || c["ref"] == "U5" ? std::vector<std::pair<double, double>>{{0, 0}} : soic;
    for (const json& p : placed_pads(c["ref"], c["x"], c["y"], c["rotation"], bottom, fp)) flipped["pads"].push_back(p);
  }
  const json again = write(flipped);
  EXPECT_EQ(again["counts"]["packages"], 2);
  // U1's pin 1 now sits at 10 + 2.7 on the board; mirrored back, it must read -2.7 as in the
  // footprint.
  EXPECT_TRUE(has(again, "<Pin number=\"1\" type=\"SURFACE\">\n            <Location x=\"-2.7\" y=\"1.905\"/>"));
  EXPECT_EQ(landing_misses(again), std::vector<std::string>{});
}

// The stack-up holds the dielectrics between the copper layers: thickness,
// material and dielectric constant from the layer stack; dielectrics it does
// not size share what the board's thickness leaves, so the layers add up to it.
TEST(Ipc2581Writer, StackupHoldsTheDielectrics) {
  // Copper takes 35 + 17.5 + 17.5 + 35 = 105 and the two sized dielectrics 400. Of the 1600 in
  // total, 1095 is left for the dielectric under In1, which has no thickness of its own.
  const json stack = json::parse(R"({"copperLayers": 4, "totalUm": 1600, "layers": [
      {"name": "Top", "copperUm": 35, "dielectricUm": 200, "dk1000": 4200, "material": "FR-4 prepreg"},
      {"name": "In1", "copperUm": 17.5},
      {"name": "In2", "copperUm": 17.5, "dielectricUm": 200, "dk1000": 4200},
      {"name": "Bottom", "copperUm": 35}]})");
  const json reply = write({{"tracks", json::array()}}, json::object(), {{"stack", stack}});
  TempDir dir;
  const auto file = dir.write("stack.xml", reply["text"].get<std::string>());
  // The document has a default namespace, so plain element names would match nothing in XPath;
  // `local-name()` gets around that. The tool ends its output with a newline, which the expected
  // strings therefore include.
  const auto xpath = [&](const std::string& query) {
    return run_tool("/usr/bin/xmllint", {"--xpath", query, file.string()}).out;
  };
  EXPECT_NEAR(std::stod(xpath("sum(//*[local-name()='StackupLayer']/@thickness)")), 1.6, 1e-9);
  // Four copper layers with three dielectrics between them.
  EXPECT_EQ(xpath("count(//*[local-name()='StackupLayer'])"), "7\n");
  EXPECT_EQ(xpath("string(//*[local-name()='StackupLayer'][@layerOrGroupRef='DIELECTRIC_2']/@thickness)"), "1.095\n");
  EXPECT_EQ(xpath("string(//*[local-name()='StackupLayer'][@layerOrGroupRef='DIELECTRIC_1']/@sequence)"), "2\n");
  EXPECT_EQ(xpath("string(//*[local-name()='Layer'][@name='DIELECTRIC_1']/@layerFunction)"), "DIELCORE\n");
  const std::string spec = "//*[local-name()='Spec'][@name='SPEC_DIELECTRIC_1']";
  EXPECT_EQ(xpath("string(" + spec + "/*[local-name()='General']/*[local-name()='Property']/@text)"), "FR-4 prepreg\n");
  EXPECT_EQ(xpath("string(" + spec + "/*[local-name()='Dielectric']/*[local-name()='Property']/@value)"), "4.2\n");
  EXPECT_EQ(xpath("string(//*[local-name()='StackupLayer'][@layerOrGroupRef='DIELECTRIC_3']/*[local-name()='SpecRef']/@id)"),
            "SPEC_DIELECTRIC_3\n");
  // DIELECTRIC_3 has a spec for its constant alone, without a material. DIELECTRIC_2 has neither
  // and gets none.
  EXPECT_EQ(xpath("count(//*[local-name()='Spec'])"), "2\n");
}

// Parts that share a designator: a warning names them, and each is written
// under its own designator (a suffix on the later ones) with its own pads.
TEST(Ipc2581Writer, DuplicateDesignatorsGetTheirOwnPads) {
  json board = {{"components", json::array()}, {"pads", json::array()}};
  // The origins are 10 apart and the pads 1 from their own origin, so the nearest part is never in
  // doubt: the pad at 9 is 1 away from the second part and 9 away from the first.
  for (const double x : {0.0, 10.0, 20.0, 30.0}) {
    board["components"].push_back({{"ref", "POLY"}, {"pattern", "PTC"}, {"x", x}, {"y", 0}});
    board["pads"].push_back(pad("POLY", "1", x - 1, 0, {{"net", "A"}}));
    board["pads"].push_back(pad("POLY", "2", x + 1, 0, {{"net", "B"}}));
  }
  const json reply = write(board);
  EXPECT_EQ(reply["warnings"], json::array({"designator POLY is carried by 4 parts: each is written with the pads nearest "
                                            "its origin, as POLY, POLY_2, POLY_3, POLY_4"}));
  // The suffix belongs to the designator. All four parts have the same footprint and go on sharing
  // the PTC package.
  EXPECT_EQ(reply["counts"]["packages"], 1);
  for (const char* ref : {"POLY", "POLY_2", "POLY_3", "POLY_4"}) {
    EXPECT_TRUE(has(reply, std::string("<Component refDes=\"") + ref + "\" packageRef=\"PTC\"")) << ref;
    EXPECT_TRUE(has(reply, std::string("<RefDes name=\"") + ref + "\" packageRef=\"PTC\"")) << ref;
    // The net list has to use the new designators as well, or its pin references would all point
    // to the first part.
    EXPECT_TRUE(has(reply, std::string("<PinRef componentRef=\"") + ref + "\" pin=\"2\"/>")) << ref;
  }
  std::size_t placed = 0;
  EXPECT_EQ(landing_misses(reply, &placed), std::vector<std::string>{});
  EXPECT_EQ(placed, 8u);
  // With a single part of that name the key is left out of the reply, not sent as an empty list.
  EXPECT_FALSE(write({{"components", {board["components"][0]}}, {"pads", {board["pads"][0]}}}).contains("warnings"));
}
