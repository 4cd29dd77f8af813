// Record text of the work board, the dimension style, anchors and rebinding.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/dimensions/internal.hpp"

using nlohmann::json;
using namespace dimensions;

namespace {

// Checks how footprint dimensions are written as record text, tied to pads and tracks, and found
// again after the library is reopened. Records are lines of |KEY=value fields: the parsing and
// setting helpers come first, then the model read from such lines, which anchors are resolved
// against. A pair of anchors feeds the dimension record, existing dimensions are shifted and tied
// to the model's primitives again, and the read-back compares measured lengths with the expected
// ones. Record coordinates are in mil, while arguments and reports are in mm.
TEST(DimensionRecordText, FieldsAreReadAndSet) {
  EXPECT_EQ(parse_record_fields("|RECORD=Pad|NAME=1|X=10mil|NAME=2"),
            (json{{"NAME", "2"}, {"RECORD", "Pad"}, {"X", "10mil"}}));
  // A field is split at its first equals sign, so a value may contain more of them.
  EXPECT_EQ(parse_record_fields("|A=b=c"), (json{{"A", "b=c"}}));
  EXPECT_EQ(set_record_field("|A=1|B=2", "B", "9"), "|A=1|B=9");
  EXPECT_EQ(set_record_field("|A=1|B=2", "C", "3"), "|A=1|B=2|C=3");
  // The key is compared whole: AX isn't A, so A is appended as a new field.
  EXPECT_EQ(set_record_field("|AX=1", "A", "2"), "|AX=1|A=2");
  // With a repeated key, setting changes the first occurrence, whereas parsing above keeps the
  // last one.
  EXPECT_EQ(set_record_field("|A=1|A=2", "A", "5"), "|A=5|A=2");
}

TEST(DimensionRecordText, LengthsInMilsAndMillimetres) {
  const json texts[] = {"12.5mil", "  7 mil ", "3mm"};
  // Spaces around the number and before the unit are accepted. Another unit isn't converted: "3mm"
  // reads as 0, not as 118 mil.
  const double want[] = {12.5, 7, 0};
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(parse_mil_value(&texts[i]), want[i]) << texts[i];
  const json number = 5;
  // Record values are text, so a JSON number gives 0, just as an absent field (a null pointer)
  // does.
  EXPECT_EQ(parse_mil_value(&number), 0);
  EXPECT_EQ(parse_mil_value(nullptr), 0);
  EXPECT_EQ(mil_text(12), "12.0000mil");
  EXPECT_EQ(mil_text(-0.5), "-0.5000mil");
  EXPECT_DOUBLE_EQ(mm_arg_in_mil({{"k", "1.5 mm"}}, "k", 9), 1.5 * kMilPerMm);
  EXPECT_DOUBLE_EQ(mm_arg_in_mil({{"k", 2}}, "k", 9), 2 * kMilPerMm);
  // The fallback is already in mil and is returned without scaling: 9 stays 9 for a boolean, a
  // null or text without a number.
  for (const json& bad : {json(true), json(nullptr), json("wide")}) EXPECT_EQ(mm_arg_in_mil({{"k", bad}}, "k", 9), 9);
}

TEST(DimensionRecordText, StyleReportSortsKeys) {
  const json format = {{"textHeightMm", "tall"}, {"colour", "red"}};
  const json report = dimension_style(format, read_dimension_style(format));
  // A known key with an unreadable value still counts as applied, and shows the default that is in
  // force, 1.016 mm or 40 mil. That leaves 9 of the 10 keys under defaults; the unknown colour
  // goes to ignored.
  EXPECT_EQ(report["applied"], (json{{"textHeightMm", 1.016}}));
  EXPECT_EQ(report["defaults"].size(), 9u);
  EXPECT_EQ(report["defaults"]["precision"], nullptr);
  EXPECT_EQ(report["ignored"], json::array({"colour"}));
  EXPECT_EQ(report["keys"].size(), 10u);
  // Precision must be an integer: 3.0 is dropped although its value is whole, while text is
  // trimmed and read.
  EXPECT_FALSE(read_dimension_style({{"precision", 3.0}}).precision);
  EXPECT_EQ(read_dimension_style({{"precision", " 3 "}}).precision, 3);
}

TEST(DimensionRecordText, WorkModel) {
  // The lines mix both kinds of line ending. The trailing space in "7 " makes that index
  // unreadable and gives -1. LAYER_V7 wins over LAYER where both exist, and an Embedded record
  // counts as a dimension if it has DIMENSIONKIND, so one of the two does.
  const FootprintWorkModel model = read_work_model(
      "|RECORD=Pad|INDEXFORSAVE=0|NAME=1|X=10mil|Y=-5mil\r\n"
      "|RECORD=Pad|INDEXFORSAVE=7 |NAME=2\n"
      "|RECORD=Track|INDEXFORSAVE=3|LAYER=MECHANICAL13|LAYER_V7=MECHANICAL17|X1=1mil|Y1=2mil|X2=3mil|Y2=4mil\n"
      "|RECORD=Embedded|INDEXFORSAVE=0|DIMENSIONKIND=1\n"
      "|RECORD=Embedded|INDEXFORSAVE=1|NAME=x\n");
  ASSERT_EQ(model.pads.size(), 2u);
  EXPECT_EQ(model.pads[0].name, "1");
  EXPECT_EQ(model.pads[0].y, -5);
  EXPECT_EQ(model.pads[1].index, -1);
  ASSERT_EQ(model.tracks.size(), 1u);
  EXPECT_EQ(model.tracks[0].layer, "MECHANICAL17");
  EXPECT_EQ(model.tracks[0].y2, 4);
  EXPECT_EQ(model.existing_dimensions, 1u);
}

TEST(DimensionRecordText, RecordLineCarriesTheHighLayerInItsExtras) {
  // The anchors hold kind, primitive index, anchor number and then x and y in mil.
  const DimensionAnchor a{"Pad", 0, 1, -100, 0}, b{"Track", 4, 2, 100, 0};
  const std::string high = dimension_record(3, 17, a, b, true, 50, DimensionStyle{}, "Mils", 0);
  // The plain layer fields stop at MECHANICAL16, so layer 17 is written as 16 there and its real
  // number goes into the _V7 fields. A reader that ignores those sees the wrong layer.
  EXPECT_TRUE(high.starts_with("|RECORD=Embedded|INDEXFORSAVE=3|SELECTION=FALSE|LAYER=MECHANICAL16|"));
  EXPECT_NE(high.find("|UNIONINDEX=0|LAYER_V7=MECHANICAL17|PRIMITIVELOCK=TRUE|DIMENSIONLAYER_V7=MECHANICAL17|"
                      "DIMENSIONLAYER=MECHANICAL16|"),
            std::string::npos)
      << high;
  // The dimension line lies at 50 mil between the anchors' x values, and the text is put at their
  // middle, (-100 + 100) / 2 = 0.
  EXPECT_NE(high.find("|VINDEXFORSAVE=3|X1=-100.0000mil|Y1=50.0000mil|X2=100.0000mil|Y2=50.0000mil|TEXTX=0.0000mil|"),
            std::string::npos);
  EXPECT_NE(high.find("|REFERENCE0PRIM=0|REFERENCE0OBJECTID=2|REFERENCE0OBJECTSTRING=Pad|"), std::string::npos);
  EXPECT_NE(high.find("|REFERENCE1PRIM=4|REFERENCE1OBJECTID=4|REFERENCE1OBJECTSTRING=Track|"), std::string::npos);
  EXPECT_TRUE(high.ends_with("|FONTNAME=Arial|ANGLE= 0.00000000000000E+0000"));
  const std::string low = dimension_record(0, 13, a, b, false, 50, DimensionStyle{}, "Millimeters", 2);
  // Layer 13 fits the plain fields, so no _V7 field may appear at all.
  EXPECT_EQ(low.find("_V7"), std::string::npos);
  EXPECT_NE(low.find("|DIMENSIONLAYER=MECHANICAL13|"), std::string::npos);
  EXPECT_TRUE(low.ends_with("|ANGLE= 9.00000000000000E+0001"));
}

// A 200 mil square outline round the origin, its tracks running on from the top left corner so
// that each starts where the one before ends. The second pad has index 1 but the name 3, which
// keeps a mix-up of name and index from passing.
FootprintWorkModel square() {
  return read_work_model(
      "|RECORD=Pad|INDEXFORSAVE=0|NAME=1|X=-50mil|Y=0mil\n"
      "|RECORD=Pad|INDEXFORSAVE=1|NAME=3|X=50mil|Y=0mil\n"
      "|RECORD=Track|INDEXFORSAVE=0|LAYER=MECHANICAL13|X1=-100mil|Y1=100mil|X2=100mil|Y2=100mil\n"
      "|RECORD=Track|INDEXFORSAVE=1|LAYER=MECHANICAL13|X1=100mil|Y1=100mil|X2=100mil|Y2=-100mil\n"
      "|RECORD=Track|INDEXFORSAVE=2|LAYER=MECHANICAL13|X1=100mil|Y1=-100mil|X2=-100mil|Y2=-100mil\n"
      "|RECORD=Track|INDEXFORSAVE=3|LAYER=MECHANICAL13|X1=-100mil|Y1=-100mil|X2=-100mil|Y2=100mil\n");
}

TEST(DimensionAnchors, ResolveOrRefuse) {
  const FootprintWorkModel model = square();
  struct Case {
    json value;
    std::string kind;
    std::int64_t prim, anchor;
  };
  // Two tracks meet at a corner and the first one listed wins. TL is the start of track 0 (anchor
  // 1) although track 3 ends there, and BR is the end of track 1 (anchor 2). The number 3 is a
  // pad's name, found at index 1. A point 0.019 mil from a pad centre still hits it.
  const Case found[] = {{"tl", "Track", 0, 1}, {"corner:TL", "Track", 0, 1}, {"BR", "Track", 1, 2},
                        {3, "Pad", 1, 1},      {" 1 ", "Pad", 0, 1},
                        {{{"x", (-50 + 0.019) / kMilPerMm}, {"y", 0}}, "Pad", 0, 1}};
  for (const Case& c : found) {
    const auto got = resolve_anchor(model, c.value, "mechanical13");
    ASSERT_TRUE(got) << c.value << ": " << got.error();
    EXPECT_EQ(got->kind, c.kind) << c.value;
    EXPECT_EQ(got->prim, c.prim) << c.value;
    EXPECT_EQ(got->anchor, c.anchor) << c.value;
  }
  const std::string any = "an anchor is a pad number, a corner (TL, TR, BR, BL) or {x, y}";
  // These sit just beyond what is accepted: 3.0 isn't an integer, a point 0.02 mil off no longer
  // matches, and the "corner:" prefix has to be lower case with no space after it, though the
  // corner name itself may be in either case.
  const std::pair<json, std::string> refused[] = {
      {3.0, any},
      {true, any},
      {{{"x", 1}, {"y", "2"}}, "a point anchor is {x, y} in mm"},
      {{{"x", (-50 + 0.02) / kMilPerMm}, {"y", 0}}, "no track end or pad centre at (-1.2695, 0.0000) mm"},
      {"Corner:TL", "Corner:TL: no pad of that number, and not a corner (TL, TR, BR, BL)"},
      {"corner: TL", "corner: TL: no pad of that number, and not a corner (TL, TR, BR, BL)"}};
  for (const auto& [value, error] : refused) {
    const auto got = resolve_anchor(model, value, "MECHANICAL13");
    ASSERT_FALSE(got) << value;
    EXPECT_EQ(got.error(), error);
  }
  EXPECT_EQ(resolve_anchor(model, "TL", "MECHANICAL15").error(),
            "TL: the footprint has no outline on its assembly layer (MECHANICAL15) to take a corner from");
  // The outline's bounding corner is (-100, 100), but the tracks stop at (-90, 100) and (-100,
  // 90). No track end lies on the corner, so there is nothing to tie to, and the message points to
  // another outline setting.
  const FootprintWorkModel chamfered =
      read_work_model("|RECORD=Track|INDEXFORSAVE=0|LAYER=MECHANICAL13|X1=-90mil|Y1=100mil|X2=100mil|Y2=100mil\n"
                      "|RECORD=Track|INDEXFORSAVE=1|LAYER=MECHANICAL13|X1=-100mil|Y1=90mil|X2=-100mil|Y2=-100mil\n");
  EXPECT_NE(resolve_anchor(chamfered, "TL", "MECHANICAL13").error().find("fabOutline: \"edges\")"), std::string::npos);
}

TEST(DimensionAnchors, ExistingDimensionsAreShiftedAndRebound) {
  const FootprintWorkModel model = square();
  std::uint64_t rebound = 0;
  const std::string line =
      "|RECORD=Embedded|DIMENSIONKIND=1|X1=30000mil|Y1=100mil|REFERENCE0PRIM=9|REFERENCE0POINTX=29950mil|"
      "REFERENCE0POINTY=0mil|REFERENCE1PRIM=8|REFERENCE1OBJECTSTRING=Pad|REFERENCE1POINTX=7mil|REFERENCE1POINTY=7mil";
  // The offset is subtracted: 30000 - 29000 = 1000 for X1 and 29950 - 29000 = 950 for the
  // reference point. Y1 keeps its text because its offset is 0, while the reference points are
  // rewritten with four decimals even then.
  const json f = parse_record_fields(link_dimension_references(line, 29000, 0, model, rebound));
  EXPECT_EQ(f["X1"], "1000.0000mil");
  EXPECT_EQ(f["Y1"], "100mil");
  EXPECT_EQ(f["REFERENCE0POINTX"], "950.0000mil");
  // With no primitive at the shifted point the old reference is kept rather than cleared.
  EXPECT_EQ(f["REFERENCE0PRIM"], "9") << "950 mil lies on nothing";
  EXPECT_EQ(f["REFERENCE1PRIM"], "8");
  EXPECT_EQ(f["REFERENCE1POINTY"], "7.0000mil");
  EXPECT_EQ(rebound, 0u);
  const std::string on_pad =
      "|RECORD=Embedded|DIMENSIONKIND=1|REFERENCE0POINTX=-50mil|REFERENCE0POINTY=0|REFERENCE1POINTX=100|"
      "REFERENCE1POINTY=100";
  // (-50, 0) is the centre of pad 0. (100, 100) is written without a unit and read as mil; it is
  // the end of track 0, hence anchor 2. The counter is added to for each reference tied again, so
  // it reaches 2.
  const json g = parse_record_fields(link_dimension_references(on_pad, 0, 0, model, rebound));
  EXPECT_EQ(g["REFERENCE0OBJECTSTRING"], "Pad");
  EXPECT_EQ(g["REFERENCE0OBJECTID"], "2");
  EXPECT_EQ(g["REFERENCE1OBJECTSTRING"], "Track");
  EXPECT_EQ(g["REFERENCE1PRIM"], "0");
  EXPECT_EQ(g["REFERENCE1ANCHOR"], "2");
  EXPECT_EQ(rebound, 2u);
  // A record without DIMENSIONKIND isn't a dimension and comes back unchanged.
  EXPECT_EQ(link_dimension_references("|RECORD=Embedded|NAME=x", 0, 0, model, rebound), "|RECORD=Embedded|NAME=x");
}

TEST(DimensionReadBack, MatchesByLength) {
  const double scale = 10000000 / 25.4;
  const auto units = [&](double mm) { return mm * scale; };
  // The four cases in order: a match, the same length with a tighter tolerance, an expected value
  // given as text, and a length that isn't found.
  const json summaries = json::array({{{"lengthMm", 2.5}, {"expect", 2.5}},
                                      {{"lengthMm", 2.5}, {"expect", 2.5}, {"toleranceMm", 0.0001}},
                                      {{"lengthMm", 1.0}, {"expect", "1"}},
                                      {{"lengthMm", 3.0}}});
  // 2.5004 is 0.0004 off, within the usual tolerance but not within 0.0001. A length 0.0009 off is
  // still recognised, while 0.0011 is too far, so 3.0 counts as not found. The single style row
  // belongs to the first dimension.
  const json read = {{"k", 10000000},
                     {"dims", {{true, units(2.5004), 69}, {true, units(2.5004), 69}, {true, units(1.0009), 67108864 + 17},
                               {true, units(3.0011), 69}}},
                     {"style", json::array({json::array({400000, 0, 0, 0, 0, 0})})}};
  const ReadBack back = match_read_back(summaries, read, 13);
  EXPECT_FALSE(back.success);
  const json& r = back.results;
  EXPECT_EQ(r[0]["check"], "MATCH");
  EXPECT_DOUBLE_EQ(r[0]["deltaMm"].get<double>(), 0.0004);
  EXPECT_EQ(r[0]["onLayer"], "Mechanical 13");
  // Style heights are in the same units as the lengths: 400000 / 393700.787 = 1.016 mm.
  EXPECT_DOUBLE_EQ(r[0]["style"]["textHeightMm"].get<double>(), 1.016);
  EXPECT_EQ(r[1]["check"], "MISMATCH");
  EXPECT_FALSE(r[1].contains("style"));
  EXPECT_EQ(r[2]["onLayer"], "Mechanical 17");
  EXPECT_EQ(r[2]["error"], "landed on Mechanical 17, not 13");
  // Text isn't accepted as an expected value, so no comparison is made; the row fails for its
  // layer instead.
  EXPECT_FALSE(r[2].contains("check"));
  EXPECT_EQ(r[3]["error"], "not found after the library was reopened");
  EXPECT_EQ(r[3]["validAfterReopen"], false);

  // Without k the usual scale of 393700.787 units per mm applies, and a summary without an
  // expected length succeeds once it is found.
  const json no_k = {{"dims", json::array({json::array({true, 1.0 * 393700.78740157484, 69})})}};
  EXPECT_TRUE(match_read_back(json::array({{{"lengthMm", 1.0}}}), no_k, 13).success);
  const json zero_k = {{"k", 0}, {"dims", {{true, 0, 69}, {true, 5, 69}}}};
  const ReadBack none = match_read_back(json::array({{{"lengthMm", 0.0}}}), zero_k, 13);
  EXPECT_FALSE(none.success) << "a zero scale matches nothing";
  // Nothing to look for counts as success, even when the answer is empty.
  EXPECT_TRUE(match_read_back(json::array(), json::object(), 13).success);
}

}  // namespace
