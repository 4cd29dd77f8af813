// The footprint edit script: requests and the lines or the refusal each gives,
// the layer words of pads, the layer-map entries of the fab and courtyard
// layers, and the layer specs of the layer map.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/layermap/layermap.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"

using nlohmann::json;

namespace {

using Lines = std::vector<std::string>;

// Passes the map as the one of the call, with no library or user map behind it, so an empty object
// means that no layer is mapped.
layermap::MergedLayerMap map_of(const json& layer_map) {
  return layermap::merge_layer_maps(json{{"layerMap", layer_map}}, std::nullopt, std::nullopt);
}

// `existing` holds the pad numbers already in the footprint, which the sequential renumber walks.
// The callable refers to `layer_map`, so it must not be run after this call returns.
std::expected<project::FootprintEditScript, json> script_of(const json& args, const Lines& existing = {},
                                                           const json& layer_map = json::object()) {
  return project::apply_pad_operations(args, existing, [&] { return map_of(layer_map); });
}

// Each pad line names its pad by number, so the new number comes last in a set: the lines before
// it still say A1. For the same pad, delete wins over set and type wins over layers. Sections
// follow a fixed order, with pad deletes before added pads, then the description, then the bodies.
TEST(FootprintEditScript, RequestsAndTheirLines) {
  // Layer words of graphics resolve by exact spelling first: "Mechanical 13" gives id 69, which is
  // 56 + 13, while "mechanical 13" gives m13. Number 20 has no such id here and gives m20. L57 is
  // the id itself, a layer kind such as CourtyardTop gives k11, and "Top Courtyard" is kept as a
  // name with n before it.
  struct Case {
    const char* what;
    json args;
    // An added pad line holds number, x, y, width, height, shape, drill, layer word, rotation and
    // type. A shape left out is rect, a drill or rotation left out is 0, and a type left out is
    // empty. Pad 9 asks for F.Cu but has a drill of 0.8, so its layer word is multi.
    Lines lines;
    // Renumbering takes two passes, so that no pad gets a number which another still holds: A and
    // B first become __ovix0 and __ovix1, and only then 0 and 1. A map goes through the same
    // passes with its keys in byte order, 10 before 2. With sequential true the map is not read,
    // and a start given as text counts as 1.
    Lines existing = {};
    // Without a map F.Fab falls to id 69 and B.CrtYd to 71. A mapped entry replaces these: F.
    // takes it as it stands and B. takes its partner kind. AssemblyTop thus gives k1 and k2, and
    // DesignatorBottom gives k14 for F.Fab and k13 for B.Fab. FabNotes has no partner and
    // Mechanical 15 no side, so B. gets the entry itself.
    json layer_map = json::object();
  };
  // A filled circle becomes an arc of half the radius, as wide as the radius: radius 1 gives 0.5
  // and width 1, a stroke covering 0 to 1, and the layer's width is not used. For other shapes
  // their own widthMm comes before the layer's, and 0.12 serves when neither is given. An end
  // angle left out is 360, but one of another type is 0. A poly drops entries that are not points,
  // closes back to its first point, and draws nothing from a single point.
  const Case cases[] = {
      {"pad properties come from set only", {{"pads", {{{"number", 1}, {"sizeMm", {1, 2}}}}}}, {}},
      {"delete alone", {{"pads", {{{"number", 3}, {"delete", true}, {"set", {{"at", {0, 0}}}}}}}}, {"PD|3"}},
      {"every set key in order",
       {{"pads",
         {{{"number", "A1"},
           {"set",
            {{"newNumber", "B1"}, {"rotation", 90}, {"drillMm", 0.8}, {"shape", "oval"}, {"at", {-1.5, 2}}, {"sizeMm", {1.6, 0.6}}}}}}}},
       {"PS|A1|size|1.6|0.6", "PS|A1|at|-1.5|2", "PS|A1|shape|round", "PS|A1|drill|0.8", "PS|A1|rotation|90",
        "PS|A1|number|B1"}},
      {"type over layers", {{"pads", {{{"number", "1"}, {"set", {{"type", "pth"}, {"layers", {"F.Cu"}}}}}}}}, {"PS|1|type|pth"}},
      {"layers without type", {{"pads", {{{"number", "1"}, {"set", {{"layers", {"B.Cu"}}}}}}}}, {"PS|1|layer|bottom"}},
      {"roundrect unchanged", {{"pads", {{{"number", "1"}, {"set", {{"shape", "roundrect"}}}}}}}, {"PS|1|shape|roundrect"}},
      {"added pads and their layer words",
       {{"addPads",
         {{{"number", "9"}, {"at", {0, 0}}, {"sizeMm", {1, 1}}, {"drillMm", 0.8}, {"layers", {"F.Cu"}}},
          {{"number", 10}, {"at", {1, 0}}, {"sizeMm", {1, 2}}, {"layers", {"B.Cu"}}, {"shape", "circle"}, {"type", "smd"}},
          {{"number", "11"}, {"at", {2, 0}}, {"sizeMm", {1, 2}}, {"layers", {"*.Cu"}}, {"rotation", 45}}}}},
       {"PA|9|0|0|1|1|rect|0.8|multi|0|", "PA|10|1|0|1|2|round|0|bottom|0|smd", "PA|11|2|0|1|2|rect|0|multi|45|"}},
      {"sequential renumber from 0",
       {{"renumber", {{"sequential", true}, {"start", 0}, {"map", {{"A", "Z"}}}}}},
       {"PS|A|number|__ovix0", "PS|B|number|__ovix1", "PS|__ovix0|number|0", "PS|__ovix1|number|1"},
       {"A", "B"}},
      {"sequential renumber from 1 by default",
       {{"renumber", {{"sequential", true}, {"start", "5"}}}},
       {"PS|A|number|__ovix0", "PS|__ovix0|number|1"},
       {"A"}},
      {"map keys in byte order",
       {{"renumber", {{"map", {{"2", "A2"}, {"10", "B1"}, {"3", 7}}}}}},
       {"PS|10|number|__ovix0", "PS|2|number|__ovix1", "PS|3|number|__ovix2", "PS|__ovix0|number|B1",
        "PS|__ovix1|number|A2", "PS|__ovix2|number|7"}},
      {"delete a layer", {{"graphics", {{{"layer", "F.SilkS"}, {"mode", "delete"}, {"shapes", "ignored"}}}}}, {"GD|33"}},
      {"replace a layer",
       {{"graphics", {{{"layer", "F.SilkS"}, {"mode", "replace"}, {"shapes", {{{"type", "line"}, {"start", {0, 0}}, {"end", {1, 0}}}}}}}}},
       {"GD|33", "GL|33|0|0|1|0|0.12"}},
      {"layer words",
       {{"graphics",
         {{{"layer", "Mechanical 13"}, {"mode", "delete"}},
          {{"layer", "Mechanical 20"}, {"mode", "delete"}},
          {{"layer", "Mechanical  4 "}, {"mode", "delete"}},
          {{"layer", "mechanical 13"}, {"mode", "delete"}},
          {{"layer", "L57"}, {"mode", "delete"}},
          {{"layer", "B.Silkscreen"}, {"mode", "delete"}},
          {{"layer", "F.Fab"}, {"mode", "delete"}},
          {{"layer", "B.CrtYd"}, {"mode", "delete"}},
          {{"layer", "CourtyardTop"}, {"mode", "delete"}},
          {{"layer", "Top Courtyard"}, {"mode", "delete"}}}}},
       {"GD|69", "GD|m20", "GD|60", "GD|m13", "GD|57", "GD|34", "GD|69", "GD|71", "GD|k11", "GD|nTop Courtyard"}},
      {"the bottom fab of a typed map",
       {{"graphics", {{{"layer", "B.Fab"}, {"mode", "delete"}}, {{"layer", "F.Fab"}, {"mode", "delete"}},
                      {{"layer", "B.Courtyard"}, {"mode", "delete"}}}}},
       {"GD|k2", "GD|k1", "GD|m15"},
       {},
       {{"fab", "AssemblyTop"}, {"courtyard", "Mechanical 15"}}},
      {"the top partner of a bottom kind",
       {{"graphics", {{{"layer", "B.Fab"}, {"mode", "delete"}}, {{"layer", "F.Fab"}, {"mode", "delete"}}}}},
       {"GD|k13", "GD|k14"},
       {},
       {{"fab", "DesignatorBottom"}}},
      {"a kind without a partner", {{"graphics", {{{"layer", "B.Fab"}, {"mode", "delete"}}}}}, {"GD|k18"}, {}, {{"fab", "FabNotes"}}},
      {"a filled circle",
       {{"graphics", {{{"layer", "F.SilkS"}, {"widthMm", 0.2}, {"shapes", {{{"type", "circle"}, {"center", {0, 0}}, {"radius", 1}, {"filled", true}}}}}}}},
       {"GA|33|0|0|0.5|1|0|360"}},
      {"an outlined circle and an arc",
       {{"graphics",
         {{{"layer", "F.SilkS"},
           {"widthMm", 0.2},
           {"shapes",
            {{{"type", "circle"}, {"center", {1, 1}}, {"radius", 2}},
             {{"type", "arc"}, {"center", {0, 0}}, {"radius", 1}, {"startAngle", 90}, {"widthMm", 0.3}},
             {{"type", "arc"}, {"center", {0, 0}}, {"radius", "1"}, {"endAngle", "x"}}}}}}}},
       {"GA|33|1|1|2|0.2|0|360", "GA|33|0|0|1|0.3|90|360", "GA|33|0|0|0|0.2|0|0"}},
      {"a rect of the default width",
       {{"graphics", {{{"layer", "F.SilkS"}, {"shapes", {{{"type", "rect"}, {"start", {0, 0}}, {"end", {2, 1}}}}}}}}},
       {"GL|33|0|0|2|0|0.12", "GL|33|2|0|2|1|0.12", "GL|33|2|1|0|1|0.12", "GL|33|0|1|0|0|0.12"}},
      {"a closed poly and one too short",
       {{"graphics",
         {{{"layer", "F.SilkS"},
           {"shapes",
            {{{"type", "poly"}, {"points", {{0, 0}, "x", {1, 0}, {1, 1}}}}, {{"type", "poly"}, {"points", {{0, 0}}}}}}}}}},
       {"GL|33|0|0|1|0|0.12", "GL|33|1|0|1|1|0.12", "GL|33|1|1|0|0|0.12"}},
      {"description cleaned", {{"metadata", {{"description", "a|b\nc\rd"}}}}, {"MD|a b c d"}},
      {"bodies deleted alone", {{"models", {{"mode", "delete"}}}}, {"BD"}},
      {"fixed order whatever the arguments' order",
       {{"models", {{"mode", "delete"}}},
        {"metadata", {{"description", "x"}}},
        {"pads", {{{"number", "1"}, {"delete", true}}}},
        {"addPads", {{{"number", "2"}, {"at", {0, 0}}, {"sizeMm", {1, 1}}}}}},
       {"PD|1", "PA|2|0|0|1|1|rect|0|top|0|", "MD|x", "BD"}},
      {"keys of other types add nothing",
       {{"pads", "x"}, {"addPads", 3}, {"renumber", json::array()}, {"graphics", json::object()}, {"metadata", "m"}, {"models", {1}}},
       {}},
  };
  for (const Case& c : cases) {
    const auto script = script_of(c.args, c.existing, c.layer_map);
    // The message is built only when the assertion fails, so error() is not called on a script
    // that holds a value.
    ASSERT_TRUE(script.has_value()) << c.what << " " << script.error();
    // The whole list is compared, so an extra line or a changed order fails as well.
    EXPECT_EQ(script->lines, c.lines) << c.what;
  }
}

// Metadata that the script cannot carry does not refuse the request: it succeeds without lines and
// names each such key. Presence is enough, since attributes is null here and still listed.
TEST(FootprintEditScript, NotAppliedTexts) {
  const auto script = script_of({{"metadata", {{"tags", {"a"}}, {"attributes", nullptr}}}});
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->lines, Lines{});
  EXPECT_EQ(script->not_applied,
            (Lines{"metadata.tags", "metadata.attributes (set them on the placed part: edit_parts)"}));
}

// A refusal replaces the whole script, so valid entries before the bad one give no lines either.
// The first one found is reported alone: the spline is named, and the description of 3 after it is
// not.
TEST(FootprintEditScript, Refusals) {
  // A valid shape, so that the cases using it are refused for their stray key or their later entry
  // and not for this line.
  const json line_ok = {{"type", "line"}, {"start", {0, 0}}, {"end", {1, 1}}};
  struct Case {
    const char* what;
    json args;
    std::string error;
  };
  // Bars separate the fields of the script and line ends its lines, so either one in a text would
  // change the structure: a pad number "1\nBD" would put a BD line, the one for deleting bodies,
  // into the script. Such texts are refused here, whereas a description has these characters
  // turned into spaces. Keys not read are listed in byte order, color before lines, as json
  // objects sort their keys.
  const Case cases[] = {
      {"pad without number", {{"pads", {{{"set", {{"at", {0, 0}}}}}}}}, "pads[].number is required"},
      {"added pad without number", {{"addPads", {{{"at", {0, 0}}}}}}, "addPads[].number is required"},
      {"added pad without at", {{"addPads", {{{"number", 4}, {"at", {0}}, {"sizeMm", {1, 1}}}}}}, "addPads 4: at [x, y] is required"},
      {"added pad without size", {{"addPads", {{{"number", "4"}, {"at", {0, 0}}}}}}, "addPads 4: sizeMm [w, h] is required"},
      {"unknown layer",
       {{"graphics", {{{"layer", "Mechanical 1025"}, {"mode", "delete"}}}}},
       "graphics layer Mechanical 1025: F.SilkS, F.Fab, F.CrtYd, F.Mask, F.Paste (or B.), Mechanical<n>, L<id>, or a layer kind "
       "(AssemblyTop, CourtyardTop, ...)"},
      {"no layer", {{"graphics", {{{"mode", "delete"}}}}}, "graphics layer : F.SilkS, F.Fab, F.CrtYd, F.Mask, F.Paste (or B.), Mechanical<n>, L<id>, or a layer kind (AssemblyTop, CourtyardTop, ...)"},
      {"bad mode", {{"graphics", {{{"layer", "F.SilkS"}, {"mode", "clear"}}}}}, "graphics mode clear: append, replace or delete"},
      {"no shapes",
       {{"graphics", {{{"layer", "F.SilkS"}, {"lines", 1}, {"color", 2}}}}},
       "graphics on F.SilkS has no shapes (not read: color, lines): give shapes: [{type: line|arc|rect|circle|poly, ...}] (mode "
       "delete clears the layer); nothing was changed"},
      {"empty shapes",
       {{"graphics", {{{"layer", "F.SilkS"}, {"mode", "replace"}, {"shapes", json::array()}}}}},
       "graphics on F.SilkS has no shapes: give shapes: [{type: line|arc|rect|circle|poly, ...}] (mode delete clears the layer); "
       "nothing was changed"},
      {"unknown keys",
       {{"graphics", {{{"layer", "F.SilkS"}, {"shapes", {line_ok}}, {"width", 1}}}}},
       "graphics on F.SilkS: width not read; shapes go in shapes: [{type, ...}]; nothing was changed"},
      {"the first refusal stops",
       {{"graphics", {{{"layer", "F.SilkS"}, {"shapes", {line_ok}}}, {{"layer", "F.SilkS"}, {"shapes", {{{"type", "spline"}}}}}}},
        {"metadata", {{"description", 3}}}},
       "graphics shape type spline: line, arc, rect, circle or poly"},
      {"line start", {{"graphics", {{{"layer", "F.SilkS"}, {"shapes", {{{"type", "line"}, {"end", {0, 0}}}}}}}}}, "a line needs start"},
      {"line end", {{"graphics", {{{"layer", "F.SilkS"}, {"shapes", {{{"type", "line"}, {"start", {0, 0}}}}}}}}}, "a line needs end"},
      {"rect start", {{"graphics", {{{"layer", "F.SilkS"}, {"shapes", {{{"type", "rect"}}}}}}}}, "a rect needs start"},
      {"rect end", {{"graphics", {{{"layer", "F.SilkS"}, {"shapes", {{{"type", "rect"}, {"start", {0, 0}}}}}}}}}, "a rect needs end"},
      {"circle", {{"graphics", {{{"layer", "F.SilkS"}, {"shapes", {{{"type", "circle"}}}}}}}}, "a circle needs center"},
      {"arc",
       {{"graphics", {{{"layer", "F.SilkS"}, {"shapes", {{{"type", "arc"}, {"center", {0}}}}}}}}},
       "an arc needs center, radius, startAngle, endAngle (degrees, counter-clockwise)"},
      // No text of a request adds a field or a line to the script.
      {"pad number with a line feed", {{"pads", {{{"number", "1\nBD"}, {"delete", true}}}}}, "pads[].number must not hold |, CR or LF"},
      {"pad number with a bar", {{"pads", {{{"number", "1|x"}, {"set", {{"at", {0, 0}}}}}}}}, "pads[].number must not hold |, CR or LF"},
      {"new number", {{"pads", {{{"number", "1"}, {"set", {{"newNumber", "2\r"}}}}}}}, "pads[].set.newNumber must not hold |, CR or LF"},
      {"pad shape", {{"pads", {{{"number", "1"}, {"set", {{"shape", "rect|9"}}}}}}}, "pads[].set.shape must not hold |, CR or LF"},
      {"pad type", {{"pads", {{{"number", "1"}, {"set", {{"type", "smd\nBD"}}}}}}}, "pads[].set.type must not hold |, CR or LF"},
      {"added pad number", {{"addPads", {{{"number", "9\n"}, {"at", {0, 0}}, {"sizeMm", {1, 1}}}}}}, "addPads[].number must not hold |, CR or LF"},
      {"added pad shape", {{"addPads", {{{"number", "9"}, {"at", {0, 0}}, {"sizeMm", {1, 1}}, {"shape", "a\nb"}}}}}, "addPads[].shape must not hold |, CR or LF"},
      {"added pad type", {{"addPads", {{{"number", "9"}, {"at", {0, 0}}, {"sizeMm", {1, 1}}, {"type", "a|b"}}}}}, "addPads[].type must not hold |, CR or LF"},
      {"renumber key", {{"renumber", {{"map", {{"1\nBD", "2"}}}}}}, "renumber.map must not hold |, CR or LF"},
      {"renumber value", {{"renumber", {{"map", {{"1", "2|3"}}}}}}, "renumber.map must not hold |, CR or LF"},
      {"graphics layer", {{"graphics", {{{"layer", "My\nBD"}, {"mode", "delete"}}}}}, "graphics[].layer must not hold |, CR or LF"},
  };
  for (const Case& c : cases) {
    const auto script = script_of(c.args);
    ASSERT_FALSE(script.has_value()) << c.what;
    // The reply is compared as a whole object, so a further key in it would fail too.
    EXPECT_EQ(script.error(), json({{"success", false}, {"errorCode", "bad_args"}, {"error", c.error}})) << c.what;
  }
}

TEST(FootprintEditScript, NumbersAndPadLayerWords) {
  // Numbers take the fewest digits that read back to the same double, so 0.1 + 0.2 keeps all
  // seventeen. They are written without an exponent, even 1e-7, and minus zero loses its sign.
  const std::pair<double, const char*> numbers[] = {{2, "2"}, {0.12, "0.12"}, {-1.5, "-1.5"}, {-0.0, "0"},
                                                    {1e-7, "0.0000001"}, {123456789012.0, "123456789012"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [v, text] : numbers) EXPECT_EQ(project::script_number(v), text) << v;
  // Type npth or a drill above 0 gives multi before the layers are looked at; a drill of 0 does
  // not count as a hole. After that, copper on both sides or a wildcard such as F.* gives multi,
  // and B.Cu alone gives bottom. Layer entries that are not text are skipped, and a pad without
  // layers is on top.
  const std::pair<json, const char*> words[] = {
      {{{"type", "npth"}}, "multi"},
      {{{"drillMm", 0.1}, {"layers", {"B.Cu"}}}, "multi"},
      {{{"drillMm", 0}, {"layers", {"B.Cu"}}}, "bottom"},
      {{{"layers", {"F.Cu", "B.Cu"}}}, "multi"},
      {{{"layers", {"F.*"}}}, "multi"},
      {{{"layers", {1, "F.Cu"}}}, "top"},
      {{{"type", "smd"}}, "top"},
      {json::object(), "top"},
  };
  for (const auto& [pad, word] : words) EXPECT_EQ(project::pad_layer_word(pad), word) << pad;
}

// The first letter of a code tells how to read the rest: k is a layer type, i an id, m a
// mechanical number and n a name.
TEST(LayerSpec, FormsAndRefusals) {
  struct Case {
    json layer;
    std::string code;  // empty: refused with `error`
    std::string error = {};
  };
  // Types match without regard to case, spaces or hyphens, but Top Overlay needs its space:
  // TopOverlay stays a name. The JSON type matters too: the text "33" is a name, the integer 33 an
  // id, and 33.0 is refused. Unlike the layer words of graphics, "Mechanical 13" gives m13 here
  // and not an id. In an object a kind that is not text is passed over for the next key, so kind 3
  // with id 33 gives i33, while a mechanical number given as text is refused.
  const Case cases[] = {
      {"Courtyard Top", "k11"},
      {"courtyard-top", "k11"},
      {"3D Body Top", "k26"},
      {"Board", "k4"},
      {"Top Overlay ", "i33"},
      {"F.SilkS", "i33"},
      {"TopOverlay", "nTopOverlay"},
      {"33", "n33"},
      {33, "i33"},
      {"Mechanical 13", "m13"},
      {"MECHANICAL +13", "m13"},
      {"mechanical13", "m13"},
      {"Mechanical x", "nMechanical x"},
      {"Mechanical 1025", "", "Mechanical 1025 is out of 1..1024"},
      {"Mechanical -1", "", "Mechanical -1 is out of 1..1024"},
      {"a;b", "", "a;b: a layer name cannot hold ; > or |"},
      {"  ", "", "a layer is a type, a name or a number"},
      {0, "", "0 is not a layer id"},
      {33.0, "", "a layer is a type, a name or a number"},
      {nullptr, "", "a layer is a type, a name or a number"},
      {{{"kind", "Courtyard Top"}}, "k11"},
      {{{"kind", "Top Overlay"}}, "", "Top Overlay is not a layer type"},
      {{{"kind", 3}, {"id", 33}}, "i33"},
      {{{"mechanical", 0}}, "", "Mechanical 0 is out of 1..1024"},
      {{{"mechanical", "3"}}, "", "an object value takes kind, name, mechanical or id"},
      {{{"name", " Mine "}}, "nMine"},
      {{{"name", "a>b"}}, "", "a>b: a layer name cannot hold ; > or |"},
  };
  for (const Case& c : cases) {
    const auto code = layermap::resolve_layer_spec(c.layer);
    if (c.code.empty()) {
      ASSERT_FALSE(code.has_value()) << c.layer;
      EXPECT_EQ(code.error(), c.error) << c.layer;
    } else {
      // Stops before the code is read, as an expected without a value must not be dereferenced.
      ASSERT_TRUE(code.has_value()) << c.layer << " " << code.error();
      EXPECT_EQ(*code, c.code) << c.layer;
    }
  }
}

// The sources come from strongest to weakest: call, library, user. A key once held is not looked
// at again, so the library's Mechanical 2 is dropped and the user's Mechanical 2000 is not even
// refused for its range. An unknown key of the call is refused by name, while the user's note
// leaves no refusal.
TEST(LayerMap, SourcesMergedByPrecedence) {
  const auto merged = layermap::merge_layer_maps(json{{"layerMap", {{"fab", 57}, {"pads", 1}}}},
                                                 json{{"layerMap", {{"fab", "Mechanical 2"}, {"courtyard", "Mechanical 15"}}},
                                                      {"template", {{"libraryPath", "T.PcbLib"}, {"footprint", "T"}}}},
                                                 json{{"fab", "Mechanical 2000"}, {"overlay", 33}, {"note", "x"}});
  // The checks below index three entries, so a wrong count has to stop the test here.
  ASSERT_EQ(merged.entries.size(), 3u);
  // The integer 57 is taken as an id, hence i57 and not a mechanical number.
  EXPECT_EQ(merged.entries[0].code, "i57");
  EXPECT_EQ(merged.entries[1].key, "courtyard");
  EXPECT_EQ(merged.entries[1].source, layermap::LayerMapSource::library);
  EXPECT_EQ(merged.entries[2].key, "overlay");
  EXPECT_EQ(merged.refusals,
            (Lines{"pads (call): not a layer key; the keys are overlay, fab, courtyard, body3d, comment, balls, centroid, "
                   "designator, outline, dimensions"}))
      << "the user's fab is passed over, the key being held";
  // The template is the one that stands beside the layer map in the library's json.
  ASSERT_TRUE(merged.template_footprint.has_value());
  EXPECT_EQ(merged.template_footprint->footprint, "T");
  EXPECT_EQ(project::layer_map_entry(merged, "courtyard", true), "m15");
  // A key that no source holds gives an empty result, not an error.
  EXPECT_EQ(project::layer_map_entry(merged, "balls", false), std::nullopt);
}

}  // namespace
