// Package bodies: the family solids and their orientation, the STEP text's
// numbering and sharing rules, the generate_body reply with its family
// normalisation, dimension set, marking strokes and size refusal, and an
// independent STEP reader over the written files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <sstream>

#include "eda_checks/eda_checks.hpp"
#include "support/step_reader.hpp"
#include "support/temp_dir.hpp"
#include "eda_checks/writers/body3d.hpp"

namespace b3 = eda_checks::writers::body3d;
using nlohmann::json;

namespace {

// Package bodies are checked at three levels: the solids as geometry, the STEP text written from
// them, and the generate_body reply that joins both. defaults() and solids_of() build a family
// from its default dimensions with a few overrides, bounds_of() and the centre helpers measure one
// solid, and generate() goes through the engine. data_lines() and count_of() then pick the text
// apart. The last test hands the written files to an external reader and is skipped where that
// program is not found.
json defaults(std::string_view family) {
  for (const auto& f : b3::family_defaults()) {
    if (f.name == family) return f.dimensions();
  }
  return nullptr;
}

std::vector<b3::BodySolid> solids_of(std::string_view family, const json& overrides = json::object()) {
  json dims = defaults(family);
  // Overrides replace defaults key by key, so a test names just the dimensions it changes. value()
  // below throws if the family cannot be built.
  dims.update(overrides);
  return b3::build_family_solids(family, dims).value();
}

b3::Bounds bounds_of(const b3::BodySolid& s) { return b3::solids_bounds(std::span(&s, 1)); }
double centre_y(const b3::BodySolid& s) {
  const auto b = bounds_of(s);
  return (b.ymin + b.ymax) / 2;
}
double centre_x(const b3::BodySolid& s) {
  const auto b = bounds_of(s);
  return (b.xmin + b.xmax) / 2;
}

json generate(const json& args) { return eda_checks::run("generate_body", {{"args", args}}); }

// Returns the lines between DATA; and the next ENDSEC;. The header section has an ENDSEC; of its
// own, which changes nothing because it comes before DATA;. Counting entities by these lines
// relies on the writer putting one on a line.
std::vector<std::string> data_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    if (line == "DATA;") {
      data = true;
    } else if (line == "ENDSEC;") {
      data = false;
    } else if (data) {
      out.push_back(line);
    }
  }
  return out;
}

// Every edge curve of a closed solid is used by exactly two oriented edges, in
// opposite senses.
void expect_edges_used_twice_oppositely(const std::string& text) {
  std::map<std::string, std::vector<std::string>> senses;
  const std::regex oriented(R"(ORIENTED_EDGE\('',\*,\*,(#\d+),(\.[TF]\.)\))");
  for (const auto& line : data_lines(text)) {
    std::smatch m;
    if (std::regex_search(line, m, oriented)) senses[m[1]].push_back(m[2]);
  }
  // Without this, a change in the text that the pattern no longer matches would leave the map
  // empty and the loop would pass without checking anything.
  ASSERT_FALSE(senses.empty());
  for (const auto& [curve, used] : senses) {
    ASSERT_EQ(used.size(), 2u) << curve;
    EXPECT_NE(used[0], used[1]) << curve;
  }
}

std::size_t count_of(const std::string& text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) ++n;
  return n;
}

}  // namespace

TEST(BodyGeometry, DefaultSolidCountsAndOutwardFaces) {
  // The counts include one body: soic is 1 + 8 leads, qfp 1 + 32, qfn 1 + 16 + an exposed pad. The
  // order must match family_defaults(), which is compared by index.
  const std::vector<std::pair<std::string, std::size_t>> counts = {
      {"chip", 3}, {"soic", 9}, {"qfn", 18}, {"qfp", 33}, {"sot23", 4},  {"dfn", 10},
      {"bga", 17}, {"melf", 3}, {"ecap", 2}, {"crystal", 5}, {"header", 5}};
  ASSERT_EQ(b3::family_defaults().size(), counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const auto& [family, n] = counts[i];
    EXPECT_EQ(b3::family_defaults()[i].name, family);
    const auto solids = solids_of(family);
    EXPECT_EQ(solids.size(), n) << family;
    // The count worked out from the dimensions has to equal what is built, because generate_body
    // refuses oversized bodies before building them.
    EXPECT_EQ(b3::family_solid_count(family, defaults(family)), n) << family;
    // A positive signed volume means the faces wind outwards; a solid turned inside out would give
    // a negative one.
    for (const auto& s : solids) EXPECT_GT(b3::signed_volume(s.faces), 0.0) << family;
    EXPECT_FALSE(solids[0].lead) << family;
  }
  EXPECT_FALSE(b3::build_family_solids("soic8", defaults("soic")).has_value());
}

TEST(BodyGeometry, OrientationHoldsWhateverTheOrderOfCornersOrLevels) {
  const auto ref = b3::box_solid(0, 0, 0, 1, 2, 3, false);
  // Swapping the corners on an odd number of axes mirrors the box and would reverse its winding if
  // the builder did not correct it. The volume stays 1 x 2 x 3 = 6.
  for (const auto& box : {b3::box_solid(1, 2, 3, 0, 0, 0, false), b3::box_solid(1, 0, 0, 0, 2, 3, true),
                          b3::box_solid(0, 2, 3, 1, 0, 0, false)}) {
    EXPECT_NEAR(b3::signed_volume(box.faces), 6.0, 1e-12);
    const auto a = bounds_of(box);
    const auto b = bounds_of(ref);
    EXPECT_EQ(std::tie(a.xmin, a.ymin, a.zmin, a.xmax, a.ymax, a.zmax), std::tie(b.xmin, b.ymin, b.zmin, b.xmax, b.ymax, b.zmax));
  }
  for (const double sign : {-1.0, 1.0}) {
    EXPECT_GT(b3::signed_volume(b3::gull_wing_lead(2, 3, 0, 0.4, 0.2, 0.7, 0.6, sign).faces), 0.0);
  }
  // The reflected rows of a quad package stay outward too (checked above for
  // the default qfp); the melf lies along x.
  const auto melf = solids_of("melf");
  EXPECT_NEAR(bounds_of(melf[1]).xmin, -1.75, 1e-12);
  // The axis lies at the radius, 0.7, above the board, and the body's own radius is 0.97 of that.
  // Its top is the middle of a flat side of a 24-sided polygon, at radius x cos(pi / 24), not a
  // corner.
  EXPECT_NEAR(bounds_of(melf[0]).zmax, 0.7 + 0.97 * 0.7 * std::cos(M_PI / 24), 1e-12);
}

TEST(BodyGeometry, LeadRows) {
  // soic with 7 pins: four on the left from the top, three on the right from the bottom.
  const auto soic = solids_of("soic", {{"pins", 7}});
  ASSERT_EQ(soic.size(), 8u);
  // Four rows at a pitch of 1.27 start at 1.5 x 1.27 = 1.905. The right side counts up from the
  // same lowest row, so with three pins its top row stays empty.
  const std::vector<double> ys = {1.905, 0.635, -0.635, -1.905, -1.905, -0.635, 0.635};
  for (std::size_t i = 0; i < ys.size(); ++i) {
    EXPECT_NEAR(centre_y(soic[i + 1]), ys[i], 1e-12) << i;
    EXPECT_EQ(centre_x(soic[i + 1]) < 0, i < 4) << i;
    EXPECT_TRUE(soic[i + 1].lead);
  }
  // qfp: 30 pins draw 7 per side, 3 pins one per side.
  EXPECT_EQ(solids_of("qfp", {{"pins", 30}}).size(), 29u);
  const auto qfp3 = solids_of("qfp", {{"pins", 3}});
  ASSERT_EQ(qfp3.size(), 5u);
  EXPECT_NEAR(bounds_of(qfp3[2]).ymax, -3.5, 1e-12);  // the bottom lead lies on the −y side
  EXPECT_NEAR(bounds_of(qfp3[2]).ymin, -4.5, 1e-12);
  EXPECT_NEAR(bounds_of(qfp3[4]).ymin, 3.5, 1e-12);   // the top lead on the +y side
  // sot23: three pins use the three-lead rule, five the dual rows.
  const auto sot3 = solids_of("sot23");
  EXPECT_NEAR(centre_y(sot3[3]), 0.0, 1e-12);
  EXPECT_GT(centre_x(sot3[3]), 0);
  const auto sot5 = solids_of("sot23", {{"pins", 5}});
  ASSERT_EQ(sot5.size(), 6u);
  // The left side takes three of the five pins, so index 3 is still on the left and index 4 starts
  // the right side.
  EXPECT_LT(centre_x(sot5[3]), 0);
  EXPECT_GT(centre_x(sot5[4]), 0);
  EXPECT_NEAR(centre_y(sot5[4]), -0.95, 1e-12);
  // qfn ends with its exposed pad; dfn with D2 0 has none.
  const auto qfn = solids_of("qfn");
  const auto ep = bounds_of(qfn.back());
  EXPECT_NEAR(ep.xmax - ep.xmin, 2.1, 1e-12);
  EXPECT_EQ(solids_of("dfn", {{"D2", 0}}).size(), 9u);
}

TEST(BodyGeometry, FootLongerThanItsReachStartsAtTheKnee) {
  // a = 1, k = 0.2: the foot cannot start before 1.3 even though t − L = 0.5.
  const auto lead = b3::gull_wing_lead(1.0, 1.5, 0.0, 0.4, 0.2, 0.5, 1.0, 1.0);
  double foot_start = 1e9;
  for (const auto& face : lead.faces) {
    for (const auto& p : face) {
      // The exact comparison works because the foot's underside is placed at exactly z 0; the
      // smallest x found there is where the foot begins.
      if (p.z == 0.0) foot_start = std::min(foot_start, p.x);
    }
  }
  EXPECT_NEAR(foot_start, 1.3, 1e-12);
  EXPECT_EQ(lead.faces.size(), 10u);
}

TEST(BodyGeometry, HeaderRowsAndBodyBox) {
  const auto header = solids_of("header", {{"pins", 10}, {"rows", 2}});
  ASSERT_EQ(header.size(), 11u);
  // Pin 1 is at the origin and the body reaches half a pitch past the outer pins. Five pins a row
  // put the last at -4 x 2.54 = -10.16, and 1.27 more gives -11.43.
  const auto body = bounds_of(header[0]);
  EXPECT_NEAR(body.xmin, -1.27, 1e-12);
  EXPECT_NEAR(body.xmax, 3.81, 1e-12);
  EXPECT_NEAR(body.ymin, -11.43, 1e-12);
  EXPECT_NEAR(body.ymax, 1.27, 1e-12);
  EXPECT_NEAR(centre_x(header[6]), 2.54, 1e-12);  // pin 6 starts the second row
  EXPECT_NEAR(centre_y(header[6]), 0.0, 1e-12);
  EXPECT_NEAR(centre_y(header[5]), -4 * 2.54, 1e-12);
}

TEST(StepText, RealsNamesAndKeys) {
  // Values get six decimals, and one that rounds to zero loses its minus sign, so -0.0000004 and
  // -0.0 give the same text.
  for (const auto& [value, text] : std::vector<std::pair<double, std::string>>{
           {-0.0000004, "0.000000"}, {1e-6, "0.000001"}, {-2.54, "-2.540000"}, {-0.0, "0.000000"},
           {12.7, "12.700000"}, {-1.25, "-1.250000"}}) {
    EXPECT_EQ(b3::step_real(value), text) << value;
  }
  EXPECT_EQ(b3::step_product_name("O'Brien pack"), "OBrien pack");
  // Backslashes are doubled, control characters dropped and UTF-8 bytes kept. The literal is split
  // before the d, which would otherwise be read as part of the hex escape.
  EXPECT_EQ(b3::step_product_name("a\\b\tc\x01\x1f" "d\xc3\xa9"), "a\\\\bcd\xc3\xa9");
  // Keys are coordinates in steps of 0.00001, rounded to whole numbers: 0.4 of a step becomes 0,
  // and -0.5 goes away from zero to -1.
  EXPECT_EQ(b3::vertex_key({0.000004, -0.000005, 1.0}), (std::array<std::int64_t, 3>{0, -1, 100000}));
  // NaN becomes 0 and values beyond 64 bits are clamped, since converting them directly to an
  // integer is undefined behaviour in C++.
  EXPECT_EQ(b3::vertex_key({NAN, 1e300, -1e300}),
            (std::array<std::int64_t, 3>{0, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}));

  const std::string text = b3::step_text("O'Brien pack", std::vector<b3::BodySolid>{});
  EXPECT_NE(text.find("#4=PRODUCT('OBrien pack','OBrien pack','',(#3));"), std::string::npos);
  EXPECT_NE(text.find("FILE_NAME('OBrien pack.step','2026-01-01T00:00:00',"), std::string::npos);
  const std::string escaped = b3::step_text("C:\\lib\nx'", std::vector<b3::BodySolid>{});
  EXPECT_NE(escaped.find("PRODUCT('C:\\\\libx','C:\\\\libx','',(#3))"), std::string::npos);
}

TEST(StepText, DefaultChipNumberingAndItsFirstSolid) {
  const json reply = generate({{"family", "chip"}});
  ASSERT_EQ(reply["success"], true) << reply;
  const std::string text = reply["text"];
  EXPECT_TRUE(text.starts_with("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ferrolink generate_body'),'2;1');\n"
                               "FILE_NAME('chip.step','2026-01-01T00:00:00',(''),(''),'ferrolink','ferrolink','');\n"
                               "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
                               "#1=APPLICATION_CONTEXT("));
  EXPECT_TRUE(text.ends_with("),#14);\nENDSEC;\nEND-ISO-10303-21;\n"));
  const auto lines = data_lines(text);
  // 39 shared entities come first, then 151 for each of the three boxes, then 3 that tie them
  // together: 39 + 453 + 3 = 495.
  ASSERT_EQ(lines.size(), 495u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Ids run from 1 in file order without gaps, so lines[i] holds entity i + 1 and the checks
    // below can address entities by index.
    ASSERT_TRUE(lines[i].starts_with("#" + std::to_string(i + 1) + "=")) << lines[i];
  }
  EXPECT_EQ(lines[39], "#40=CARTESIAN_POINT('',(-0.500000,0.400000,0.000000));");
  EXPECT_EQ(lines[40], "#41=VERTEX_POINT('',#40);");
  EXPECT_EQ(lines[18], "#19=COLOUR_RGB('',0.150000,0.150000,0.160000);");
  EXPECT_EQ(lines[24], "#25=PRESENTATION_STYLE_ASSIGNMENT((#24));");
  EXPECT_EQ(lines[38], "#39=PRESENTATION_STYLE_ASSIGNMENT((#38));");
  // The first box takes #40 to #190, the second ends at #341 and the third at #492. The body uses
  // style #25 and the terminals #32; #39 is the marking style, written even though this chip has
  // no marking.
  EXPECT_EQ(lines[188], "#189=MANIFOLD_SOLID_BREP('body',#188);");
  EXPECT_EQ(lines[189], "#190=STYLED_ITEM('color',(#25),#189);");
  EXPECT_EQ(lines[340], "#341=STYLED_ITEM('color',(#32),#340);");
  EXPECT_EQ(lines[492], "#493=ADVANCED_BREP_SHAPE_REPRESENTATION('chip',(#18,#189,#340,#491),#14);");
  EXPECT_EQ(lines[493], "#494=SHAPE_DEFINITION_REPRESENTATION(#8,#493);");
  EXPECT_EQ(lines[494], "#495=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(#190,#341,#492),#14);");
  // Shared edges within each box, used with the opposite sense; the body and
  // its terminals touch but share no vertex (8 vertices a box).
  expect_edges_used_twice_oppositely(text);
  EXPECT_EQ(count_of(text, "VERTEX_POINT("), 24u);
  // A box has 12 edges; without sharing, its 6 faces would bring 4 each and the total would be 72.
  EXPECT_EQ(count_of(text, "EDGE_CURVE("), 36u);
}

TEST(StepText, EntitiesPerSolid) {
  const auto size_of = [](const b3::BodySolid& s) {
    return data_lines(b3::step_text("x", std::vector<b3::BodySolid>{s})).size() - 42;
  };
  // For a prism of n sides the count is 19 + 33n: 4 sides give 151, the lead's 8 give 283, and a
  // ball drawn with 12 gives 415. The 42 taken off above are the 39 leading and 3 closing
  // entities.
  EXPECT_EQ(size_of(b3::box_solid(0, 0, 0, 1, 1, 1, false)), 151u);
  EXPECT_EQ(size_of(b3::gull_wing_lead(2, 3, 0, 0.4, 0.2, 0.7, 0.6, 1)), 283u);
  EXPECT_EQ(size_of(solids_of("bga")[1]), 415u);
  expect_edges_used_twice_oppositely(b3::step_text("x", solids_of("qfp")));
}

TEST(GenerateBody, FamiliesNormaliseAndUnknownOnesAnswerTheList) {
  // Case, spaces, hyphens and underscores do not matter, and some package names are aliases of a
  // family. A pin count is not stripped in general: SOT-23-3 is accepted, SOIC-8 below is not.
  for (const auto& [given, family] : std::vector<std::pair<std::string, std::string>>{
           {"SOT-23-3", "sot23"}, {"sot23", "sot23"}, {"TQFP", "qfp"}, {"lqfp", "qfp"}, {"WSON", "dfn"},
           {"son", "dfn"}, {"Mini MELF", "melf"}, {"Can", "ecap"}, {"Electrolytic", "ecap"}, {"Q_F-N", "qfn"}}) {
    EXPECT_EQ(generate({{"family", given}})["family"], family) << given;
  }
  const json families = {"chip", "soic", "qfn", "qfp", "sot23", "dfn", "bga", "melf", "ecap", "crystal", "header"};
  // nullopt leaves the key out, while json(nullptr) sends an explicit null; the two get different
  // messages.
  const std::vector<std::pair<std::optional<json>, std::string>> unknown = {
      {"SOIC-8", "family SOIC-8 is not one the engine makes"},
      {"0805", "family 0805 is not one the engine makes"},
      {std::nullopt, "family (none given) is not one the engine makes"},
      {json(7), "family (the number 7) is not one the engine makes"},
      {json(2.5), "family (the number 2.5) is not one the engine makes"},
      {json(true), "family (the boolean true) is not one the engine makes"},
      {json(nullptr), "family (null) is not one the engine makes"},
      {json::array({"chip"}), "family (an array) is not one the engine makes"},
      {json::object({{"a", 1}}), "family (an object) is not one the engine makes"},
  };
  for (const auto& [given, error] : unknown) {
    json args = json::object();
    if (given) args["family"] = *given;
    const json reply = generate(args);
    EXPECT_EQ(reply, (json{{"success", false},
                           {"errorCode", "unknown_family"},
                           {"error", error},
                           {"families", families},
                           {"engine", eda_checks::kEngineId}}))
        << error;
  }
  // Input that is not an object, or args that are not one, must end in the same error code instead
  // of a JSON type exception.
  for (const json& input : {json(nullptr), json::array(), json{{"args", "chip"}}}) {
    EXPECT_EQ(eda_checks::run("generate_body", input)["errorCode"], "unknown_family");
  }
}

TEST(GenerateBody, DefaultsBoundsAndDimensionSet) {
  const json soic = generate({{"family", "soic"}});
  EXPECT_EQ(soic["solids"], 9);
  EXPECT_EQ(soic["bboxMm"], (json{{"x", 6.0}, {"y", 4.9}, {"z", 1.75}}));
  EXPECT_EQ(soic["bodies"],
            json::array({{{"x0", -3.0}, {"y0", -2.45}, {"x1", 3.0}, {"y1", 2.45}, {"z0", 0.0}, {"z1", 1.75}}}));
  EXPECT_EQ(soic["marking"], nullptr);
  EXPECT_EQ(soic["markingStyle"], nullptr);
  EXPECT_EQ(soic["notApplied"], json::array());
  EXPECT_EQ(soic["writtenFrom"], "package dimensions");
  EXPECT_EQ(soic["dimensionsMm"], defaults("soic"));
  EXPECT_TRUE(soic["_hint"].get<std::string>().find("(add_body)") != std::string::npos);

  const json header = generate({{"family", "header"}});
  // Four pins at 2.54 make y 10.16. The pins go down to -3, so a z size of 11.5 puts the top at
  // 8.5.
  EXPECT_EQ(header["bboxMm"], (json{{"x", 2.54}, {"y", 10.16}, {"z", 11.5}}));
  EXPECT_EQ(header["bodies"][0]["z0"], -3.0);

  // The string "14" is not taken as a number, and the default pin count stays. Keys are case
  // sensitive, so d does not replace D, yet unknown keys are still echoed in dimensionsMm.
  const json changed = generate({{"family", "soic"}, {"dimensionsMm", {{"pins", "14"}, {"foo", 1}, {"e", 0.5}, {"d", 5}}}});
  EXPECT_EQ(changed["solids"], 9);
  json want = defaults("soic");
  want["foo"] = 1;
  want["e"] = 0.5;
  want["d"] = 5;
  EXPECT_EQ(changed["dimensionsMm"], want);
  EXPECT_EQ(changed["bboxMm"], soic["bboxMm"]);  // a tighter pitch stays inside the body
  const json wide = generate({{"family", "soic"}, {"dimensionsMm", {{"E", 8}}}});
  EXPECT_EQ(wide["bboxMm"]["x"], 8.0);
  EXPECT_NE(generate({{"family", "soic"}, {"name", "SO-8 'x'"}})["text"].get<std::string>().find(
                "\n#4=PRODUCT('SO-8 x','SO-8 x','',(#3));\n"),
            std::string::npos);
}

TEST(GenerateBody, MarkingStrokesStylesAndCharactersNotDrawn) {
  const json abc = generate({{"family", "soic"}, {"marking", "ABC"}});
  ASSERT_EQ(abc["success"], true);
  // 9 solids of the package plus 21 strokes. The box checked next leaves the strokes out: z stays
  // 1.75 although they rise to 1.78.
  EXPECT_EQ(abc["solids"], 30);
  EXPECT_EQ(abc["bboxMm"], (json{{"x", 6.0}, {"y", 4.9}, {"z", 1.75}}));
  EXPECT_EQ(abc["marking"], "ABC");
  EXPECT_EQ(abc["markingStyle"], "raised 30 um");
  const std::string text = abc["text"];
  EXPECT_EQ(count_of(text, "MANIFOLD_SOLID_BREP('marking'"), 21u);
  EXPECT_EQ(count_of(text, "STYLED_ITEM('color',(#39)"), 21u);
  EXPECT_NE(text.find(",1.780000))"), std::string::npos);

  const json strokes_only = generate({{"family", "soic"}, {"marking", "ABC"}, {"markingStyle", "engraved"}});
  EXPECT_EQ(strokes_only["markingStyle"], "engraved (a 5 um layer flush on the top; the body is not cut)");
  EXPECT_NE(strokes_only["text"].get<std::string>().find(",1.755000))"), std::string::npos);
  // The style is compared with its case, so Engraved falls back to raised.
  EXPECT_EQ(generate({{"family", "soic"}, {"marking", "A"}, {"markingStyle", "Engraved"}})["markingStyle"],
            "raised 30 um");

  const json odd = generate({{"family", "soic"}, {"marking", "x\xc3\xa9#y"}});
  EXPECT_EQ(odd["notApplied"], json::array({"marking characters the font does not draw: \xc3\xa9#"}));
  EXPECT_EQ(odd["solids"], 9 + 4 + 3);
  // Strokes add up by character: 6 for R, 1 for 1, 4 for V and 5 for 2; the space adds none.
  EXPECT_EQ(generate({{"family", "soic"}, {"marking", "R1 V2"}})["solids"], 9 + 6 + 1 + 4 + 5);
  // The C++ literal holds a backslash followed by n, two characters that the marking reads as a
  // line break. One stroke on each line gives 9 + 2.
  EXPECT_EQ(generate({{"family", "soic"}, {"marking", "1\\n1"}})["solids"], 11);
  const json blank = generate({{"family", "soic"}, {"marking", "  \\n \\n"}});
  EXPECT_EQ(blank["marking"], nullptr);
  EXPECT_EQ(blank["solids"], 9);
  EXPECT_EQ(generate({{"family", "soic"}, {"marking", 5}})["marking"], nullptr);

  // The can of an electrolytic capacitor carries the strokes on its top.
  const json ecap = generate({{"family", "ecap"}, {"marking", "-"}});
  EXPECT_EQ(ecap["solids"], 3);
  EXPECT_NE(ecap["text"].get<std::string>().find(",5.430000))"), std::string::npos);
}

TEST(GenerateBody, BodiesTooLargeAreRefusedBeforeBuilding) {
  struct Case {
    json args;
    std::string error;
  };
  // 1e10 x 1e10 does not fit in 64 bits, and the count stops at the largest value instead of
  // wrapping round to a small one. In the last case the package alone has 316 x 316 + 1 = 99857
  // solids, under the limit; 100 eights of 7 strokes bring it to 100557.
  const std::vector<Case> cases = {
      {{{"family", "bga"}, {"dimensionsMm", {{"rows", 1000}, {"cols", 1000}}}},
       "the body would have 1000001 solids: at most 100000"},
      {{{"family", "bga"}, {"dimensionsMm", {{"rows", 1e10}, {"cols", 1e10}}}},
       "the body would have 18446744073709551615 solids: at most 100000"},
      {{{"family", "soic"}, {"dimensionsMm", {{"pins", 1e12}}}}, "the body would have 1000000000001 solids: at most 100000"},
      {{{"family", "bga"}, {"dimensionsMm", {{"rows", 316}, {"cols", 316}}}, {"marking", std::string(100, '8')}},
       "the body would have 100557 solids: at most 100000"},
  };
  for (const auto& c : cases) {
    const json reply = generate(c.args);
    EXPECT_EQ(reply["errorCode"], "bad_args") << c.args;
    EXPECT_EQ(reply["error"], c.error) << c.args;
    EXPECT_FALSE(reply.contains("text"));
  }
  // 99999 pins and the body give exactly the largest count allowed, worked out here without
  // building any geometry.
  EXPECT_EQ(b3::family_solid_count("header", {{"pins", 99999}, {"rows", 1}}), 100000u);
}

TEST(StepReader, ReadsEveryDefaultBodyAndAMarkedOne) {
  const auto reader = find_step_reader();
  if (!reader) GTEST_SKIP() << "no DRAWEXE (Debian occt-draw) on PATH";
  TempDir dir;
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  std::map<std::string, json> replies;
  std::vector<std::pair<std::string, json>> bodies;
  for (const auto& f : b3::family_defaults()) bodies.emplace_back(std::string(f.name), json{{"family", f.name}});
  bodies.emplace_back("marked", json{{"family", "soic"}, {"marking", "ABC\\n123"}});
  bodies.emplace_back("markedcan", json{{"family", "ecap"}, {"marking", "10V"}});
  for (const auto& [tag, args] : bodies) {
    json reply = generate(args);
    ASSERT_EQ(reply["success"], true) << tag;
    files.emplace_back(tag, dir.write(tag + ".step", reply["text"]));
    // The text is already on disk; the rest of the reply is kept for comparison after the reader
    // has run.
    reply.erase("text");
    replies[tag] = reply;
  }
  const auto reports = read_step_files(*reader, files, dir.path());
  for (const auto& [tag, reply] : replies) {
    SCOPED_TRACE(tag);
    ASSERT_TRUE(reports.contains(tag));
    const StepReport& r = reports.at(tag);
    ASSERT_TRUE(r.read);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.solids, reply["solids"].get<long>());
    EXPECT_EQ(r.non_positive, 0);
    const json& b = reply["bodies"][0];
    const bool marked = tag.starts_with("marked");
    // The reply's fields are put in the reader's order, the three minimums before the three
    // maximums. Marked bodies get 0.03 added at the top, since the reply's box leaves the raised
    // strokes out.
    const std::array<double, 6> want = {b["x0"], b["y0"], b["z0"], b["x1"], b["y1"],
                                        b["z1"].get<double>() + (marked ? 0.03 : 0.0)};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(r.bounds[i], want[i], 0.001) << i;
  }
}
