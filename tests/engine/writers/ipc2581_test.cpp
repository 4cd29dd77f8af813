// The IPC-2581 writer through the engine entry: number and name texts, the
// default stack-up, via padstacks, the BOM, the profile, packages and
// components, Xform rules, sets and holes; every document it writes passes
// xmllint and the reference checks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "eda_checks.hpp"
#include "support/temp_dir.hpp"
#include "support/xml_check.hpp"
#include "writers/ipc2581.hpp"

using nlohmann::json;
namespace ipc = eda_checks::writers::ipc2581;

namespace {

json write(const json& board, json args = json::object(), const json& extra = json::object()) {
  args["date"] = "2026-01-02T03:04:05Z";
  json input = {{"board", board}, {"args", args}};
  input.update(extra);
  const json reply = eda_checks::run("export_ipc2581", input);
  TempDir dir;
  const auto file = dir.write("board.xml", reply["text"].get<std::string>());
  EXPECT_EQ(ipc2581_faults(file), std::vector<std::string>{}) << reply["text"].get<std::string>();
  return reply;
}

std::string text_of(const json& reply) { return reply["text"].get<std::string>(); }
bool has(const json& reply, const std::string& fragment) { return text_of(reply).find(fragment) != std::string::npos; }

json pad(std::string ref, std::string name, double x, double y, json extra = json::object()) {
  json p = {{"ref", ref}, {"name", name}, {"x", x}, {"y", y}, {"sizeX", 1.0}, {"sizeY", 0.5}, {"shape", "rect"},
            {"layer", "F.Cu"}};
  p.update(extra);
  return p;
}

}  // namespace

TEST(Ipc2581Writer, NumberAndNameTexts) {
  for (const auto& [value, text] : std::vector<std::pair<double, std::string>>{
           {1.5, "1.5"}, {2, "2"}, {0.00004, "0"}, {0.12345, "0.1235"}, {-3.25, "-3.25"}, {-0.00004, "0"}, {100, "100"}}) {
    EXPECT_EQ(ipc::number_text(value), text) << value;
  }
  EXPECT_EQ(ipc::design_name("My Board (rev 2)"), "My_Board__rev_2_");
  EXPECT_EQ(ipc::design_name(""), "board");
  EXPECT_EQ(ipc::design_name("5\u00B5H"), "5uH");
  EXPECT_EQ(ipc::xml_escape("A&B \"x\" 'y' <z> 90\u00B0 \u2126 \x01"), "A&amp;B &quot;x&quot; 'y' &lt;z&gt; 90deg ohm ?");
  EXPECT_EQ(ipc::part_name("", ""), "PART");
  EXPECT_EQ(ipc::part_name("R0603", ""), "R0603");
  EXPECT_EQ(ipc::part_name("", "10k"), "10k");
  EXPECT_EQ(ipc::layer_name(4, 2), "INNER2");
  EXPECT_EQ(ipc::layer_name(1, 0), "TOP");
}

TEST(Ipc2581Writer, DefaultStackupViasAndBom) {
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
  EXPECT_TRUE(has(reply, "<StackupLayer layerOrGroupRef=\"TOP\" thickness=\"0.035\" tolPlus=\"0\" tolMinus=\"0\" sequence=\"1\"/>"));
  EXPECT_TRUE(has(reply, "<StackupLayer layerOrGroupRef=\"BOTTOM\" thickness=\"0.035\" tolPlus=\"0\" tolMinus=\"0\" sequence=\"2\"/>"));
  EXPECT_EQ(reply["counts"]["layers"], 3);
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
  EXPECT_LT(j3, c1);
  EXPECT_LT(c1, r);
  EXPECT_EQ(text.substr(c1, text.find("</BomItem>", c1) - c1).find("Textual"), std::string::npos);
  EXPECT_TRUE(has(reply, "<RefDes name=\"J3\" packageRef=\"PKG_J3\" populate=\"true\" layerRef=\"TOP\"/>"));
  EXPECT_TRUE(has(reply, "<Component refDes=\"J3\" packageRef=\"PKG_J3\" part=\"HDR\" layerRef=\"TOP\" mountType=\"THMT\">"));
  EXPECT_TRUE(has(reply, "<Hole name=\"H1\" diameter=\"0.8\" platingStatus=\"PLATED\""));
}

TEST(Ipc2581Writer, ProfileFromEdgesOrPoints) {
  const json edges = json::parse(R"({"outlineEdges": [
      {"kind": "line", "start": [0, 0], "end": [10, 0]},
      {"kind": "arc", "start": [10, 0], "end": [0, 10], "center": [0, 0], "angle1": 0, "angle2": 90},
      {"kind": "arc", "start": [0, 10], "center": [0, 5], "angle1": 270, "angle2": 90}]})");
  const json reply = write(edges);
  EXPECT_TRUE(has(reply, "<Profile>\n          <Polygon>\n            <PolyBegin x=\"0\" y=\"0\"/>\n"
                         "            <PolyStepSegment x=\"10\" y=\"0\"/>\n"
                         "            <PolyStepCurve x=\"0\" y=\"10\" centerX=\"0\" centerY=\"0\" clockwise=\"false\"/>\n"
                         "            <PolyStepCurve x=\"0\" y=\"0\" centerX=\"0\" centerY=\"5\" clockwise=\"true\"/>\n"));
  const json points = write(json::parse(R"({"outline": [[0, 0], [5, 0], [5, 5]]})"));
  EXPECT_TRUE(has(points, "<PolyBegin x=\"0\" y=\"0\"/>\n            <PolyStepSegment x=\"5\" y=\"0\"/>\n"
                          "            <PolyStepSegment x=\"5\" y=\"5\"/>\n            <PolyStepSegment x=\"0\" y=\"0\"/>\n"));
  EXPECT_TRUE(has(write({{"tracks", json::array()}}), "<Polygon>\n          </Polygon>\n"));
}

TEST(Ipc2581Writer, PackagesComponentsAndXforms) {
  const json board = {
      {"components",
       {{{"ref", "U1"}, {"pattern", "SOIC8"}, {"x", 10}, {"y", 10}, {"side", "bottom"}},
        {{"ref", "U2"}, {"pattern", "SOIC8"}, {"x", 20}, {"y", 10}, {"rotation", -90}},
        {{"ref", "U3"}, {"pattern", "SOIC8"}, {"x", 30}, {"y", 10}, {"rotation", 360}}}},
      {"pads", {pad("U1", "1", 12, 10), pad("U2", "1", 20, 8), pad("U3", "1", 32, 10)}}};
  const json reply = write(board);
  EXPECT_EQ(reply["counts"]["packages"], 1);
  // Built from the bottom part: its pin is mirrored back into the footprint frame.
  EXPECT_TRUE(has(reply, "<Pin number=\"1\" type=\"SURFACE\">\n            <Location x=\"-2\" y=\"0\"/>"));
  EXPECT_TRUE(has(reply, "<Component refDes=\"U1\" packageRef=\"SOIC8\" part=\"SOIC8\" layerRef=\"BOTTOM\" mountType=\"SMT\">\n"
                         "          <Xform mirror=\"true\"/>"));
  EXPECT_TRUE(has(reply, "<Component refDes=\"U2\" packageRef=\"SOIC8\" part=\"SOIC8\" layerRef=\"TOP\" mountType=\"SMT\">\n"
                         "          <Xform rotation=\"270\"/>"));
  EXPECT_TRUE(has(reply, "<Component refDes=\"U3\" packageRef=\"SOIC8\" part=\"SOIC8\" layerRef=\"TOP\" mountType=\"SMT\">\n"
                         "          <Location x=\"30\" y=\"10\"/>"));
}

TEST(Ipc2581Writer, LayerFeaturesSetsAndHoles) {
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
  const json pours = json::parse(R"([{"layer": "F.Cu", "net": "GND", "fills": [
      {"outline": [[0, 0], [10, 0], [10, 10]], "holes": [[[1, 1], [2, 1], [2, 2]], [[3, 3], [4, 4]]]},
      {"outline": [[0, 0], [1, 1]], "holes": []}]}])");
  const json stack = {{"copperLayers", 4}};
  const json reply = write(board, json::object(), {{"pours", pours}, {"stack", stack}});
  const json& counts = reply["counts"];
  EXPECT_EQ(counts["layers"], 5);
  EXPECT_EQ(counts["pads"], 3 * 4 + 1);
  EXPECT_EQ(counts["vias"], 2 + 4 + 4);
  EXPECT_EQ(counts["traces"], 2);
  EXPECT_EQ(counts["arcs"], 1);
  EXPECT_EQ(counts["pourIslands"], 1);
  EXPECT_EQ(counts["holes"], 5);
  EXPECT_EQ(counts["nets"], 2);
  const std::string text = text_of(reply);
  const auto layer = [&](const std::string& name) {
    const auto from = text.find("<LayerFeature layerRef=\"" + name + "\">");
    return text.substr(from, text.find("</LayerFeature>", from) - from);
  };
  // The netless via spans TOP and INNER1 only.
  EXPECT_NE(layer("INNER1").find("<Location x=\"8\" y=\"8\"/>"), std::string::npos);
  EXPECT_EQ(layer("INNER2").find("<Location x=\"8\" y=\"8\"/>"), std::string::npos);
  const std::string top = layer("TOP");
  EXPECT_NE(top.find("<Set net=\"GND\">\n            <Features>\n              <Line"), std::string::npos);
  EXPECT_NE(top.find("<Arc startX=\"1\" startY=\"0\" endX=\"0\" endY=\"1\" centerX=\"0\" centerY=\"0\" clockwise=\"false\">"),
            std::string::npos);
  EXPECT_NE(top.find("<Set net=\"GND\" padUsage=\"TERMINATION\">"), std::string::npos);
  EXPECT_NE(top.find("<Cutout>"), std::string::npos);
  EXPECT_EQ(top.find("<PolyBegin x=\"3\" y=\"3\"/>"), std::string::npos);
  const std::string drill = layer("DRILL_TOP_BOTTOM");
  const auto none = drill.find("<Set>\n            <Hole name=\"H1\"");
  const auto gnd = drill.find("<Set net=\"GND\">\n            <Hole name=\"H2\" diameter=\"1.6\" platingStatus=\"NONPLATED\"");
  const auto vcc = drill.find("<Set net=\"VCC\">\n            <Hole name=\"H4\" diameter=\"0.8\" platingStatus=\"PLATED\"");
  EXPECT_NE(none, std::string::npos) << drill;
  EXPECT_LT(none, gnd);
  EXPECT_LT(gnd, vcc);
  EXPECT_TRUE(has(reply, "<Component refDes=\"J1\" packageRef=\"HDR\" part=\"HDR\" layerRef=\"TOP\" mountType=\"THMT\">"));
  EXPECT_NE(reply["_hint"].get<std::string>().find("island by island, plus the drills"), std::string::npos);
  EXPECT_NE(write(board)["_hint"].get<std::string>().find("without pours"), std::string::npos);
  EXPECT_EQ(reply["format"], "IPC-2581 revision C");
  EXPECT_EQ(reply["engine"], eda_checks::kEngineId);
}
