// The SVG reader: physical size, the order of the walk, presentation
// properties, skip records, shapes and their flattening, and the XML reader's
// refusal of unbounded or external entities.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "support/svg_artwork.hpp"
#include "eda_checks/writers/svgart.hpp"

namespace art = eda_checks::writers::svgart;
using eda_checks::geom::Point;
using nlohmann::json;

namespace {

std::string svg(const std::string& body, const std::string& root_attrs = "") { return svg_document(body, root_attrs); }

// Reads a document that is expected to parse. The check is EXPECT because gtest's ASSERT macros
// return without a value and cannot stand in a function that has a result; on failure the caller
// gets an empty ParsedSvg. Tests that expect a refusal call parse_svg directly.
art::ParsedSvg read(const std::string& text, double tolerance = 0.5) {
  auto parsed = art::parse_svg(text, tolerance);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? std::move(*parsed) : art::ParsedSvg{};
}

json skipped(const std::string& text) { return art::skip_records_json(read(text).skipped); }

// The smallest x of the contour: tells the walk's shapes apart.
double first_x(const art::Contour& c) { return c.front().x; }

}  // namespace

TEST(SvgReaderSize, MillimetresPerUserUnit) {
  struct Case {
    const char* attrs;
    std::optional<double> mm;
  };
  // The width in mm is divided by the view box's width: 100 mm over 200 units is 0.5. Without a
  // usable view box the width's own number divides, so 4in gives 4 * 25.4 / 4 = 25.4. A bare
  // number or px counts 96 to the inch, pt 72 and pc 6. A relative unit, a missing or unreadable
  // width, or a zero in either width gives no value at all, not a default.
  const Case cases[] = {
      {"width=\"100mm\" viewBox=\"0 0 200 50\"", 0.5},
      {"width=\"4in\"", 25.4},
      {"width=\"96\"", 25.4 / 96},
      {"width=\"96px\" viewBox=\"0,0,48,10\"", 25.4 / 48},
      {"width=\"10cm\" viewBox=\"0 0 100 100\"", 1.0},
      {"width=\"72pt\"", 25.4 / 72},
      {"width=\"6pc\"", 25.4 / 6},
      {"width=\"100mm\" viewBox=\"0 0 200\"", 1.0},  // three numbers: the width's own number divides
      {"width=\"100%\" viewBox=\"0 0 200 50\"", std::nullopt},
      {"width=\"3em\"", std::nullopt},
      {"viewBox=\"0 0 200 50\"", std::nullopt},
      {"width=\"wide\"", std::nullopt},
      {"width=\"0mm\" viewBox=\"0 0 10 10\"", std::nullopt},
      {"width=\"10mm\" viewBox=\"0 0 0 10\"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = read(svg("<rect width=\"1\" height=\"1\"/>", c.attrs));
    // Fatal, because the next step dereferences the value when one is expected.
    ASSERT_EQ(parsed.mm_per_unit.has_value(), c.mm.has_value()) << c.attrs;
    if (c.mm) {
      EXPECT_DOUBLE_EQ(*parsed.mm_per_unit, *c.mm) << c.attrs;
    }
  }
}

TEST(SvgReaderWalk, RootShapesThenTheLaterGroupThenTheEarlier) {
  // The shape directly under the root comes first although it is written last. The groups follow
  // from the last to the first, and a group's subtree is finished before the sibling written
  // earlier begins: B gives 20 and its nested group 30 before A gives 10.
  const auto parsed = read(svg("<g id=\"A\"><rect x=\"10\" width=\"1\" height=\"1\"/></g>"
                               "<g id=\"B\"><rect x=\"20\" width=\"1\" height=\"1\"/>"
                               "<g><rect x=\"30\" width=\"1\" height=\"1\"/></g></g>"
                               "<rect x=\"0\" width=\"1\" height=\"1\"/>"));
  std::vector<double> order;
  for (const auto& c : parsed.contours) order.push_back(first_x(c));
  EXPECT_EQ(order, (std::vector<double>{0, 20, 30, 10}));
}

TEST(SvgReaderWalk, TransformsComposeParentFirst) {
  // The element's own transform applies first, then the group's: the corner (1, 1) is scaled to
  // (2, 2) and moved to (102, 2). The opposite order would give (202, 2).
  const auto parsed = read(svg("<g transform=\"translate(100 0)\"><rect transform=\"scale(2)\" x=\"1\" y=\"1\" "
                               "width=\"1\" height=\"1\"/></g>"));
  ASSERT_EQ(parsed.contours.size(), 1u);
  EXPECT_EQ(parsed.contours[0],
            (art::Contour{{102, 2}, {104, 2}, {104, 4}, {102, 4}}));
}

TEST(SvgReaderProperties, FillDisplayAndVisibility) {
  struct Case {
    const char* body;
    std::size_t contours;
    std::size_t records;
  };
  // The style attribute wins over the fill attribute, blanks round names and values do not count,
  // and inherit takes the group's value. An unfilled shape leaves a skip record, but content
  // hidden by display or visibility leaves none, and neither do shapes in defs or clipPath. A
  // child can turn visibility back on inside a hidden group.
  const Case cases[] = {
      {"<rect style=\"fill:none;fill:red\" fill=\"red\" width=\"1\" height=\"1\"/>", 0, 1},
      {"<rect style=\" fill : red \" fill=\"none\" width=\"1\" height=\"1\"/>", 1, 0},
      {"<rect fill=\" none \" width=\"1\" height=\"1\"/>", 0, 1},
      {"<g fill=\"none\"><rect fill=\"inherit\" width=\"1\" height=\"1\"/></g>", 0, 1},
      {"<g fill=\"none\"><rect fill=\"red\" width=\"1\" height=\"1\"/></g>", 1, 0},
      {"<g style=\"display:none\"><rect width=\"1\" height=\"1\"/><text>x</text></g>", 0, 0},
      {"<rect display=\"none\" width=\"1\" height=\"1\"/>", 0, 0},
      {"<g visibility=\"hidden\"><rect width=\"1\" height=\"1\"/></g>", 0, 0},
      {"<g visibility=\"hidden\"><rect visibility=\"visible\" width=\"1\" height=\"1\"/></g>", 1, 0},
      {"<defs><rect width=\"1\" height=\"1\"/></defs><clipPath><rect width=\"1\" height=\"1\"/></clipPath>", 0, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = read(svg(c.body));
    EXPECT_EQ(parsed.contours.size(), c.contours) << c.body;
    EXPECT_EQ(parsed.skipped.size(), c.records) << c.body;
  }
  // Inherited through many levels: the fill of the outermost group holds.
  std::string deep = "<g fill=\"none\">";
  // The first rectangle has to get its fill of none through 20,000 groups that just pass it on,
  // and the reader has to cope with elements nested that deep.
  for (int i = 0; i < 20000; ++i) deep += "<g fill=\"inherit\">";
  deep += "<rect width=\"1\" height=\"1\"/><rect fill=\"red\" width=\"1\" height=\"1\"/>";
  // Runs once more than the opening loop, because the outer fill="none" group needs its end tag
  // too.
  for (int i = 0; i <= 20000; ++i) deep += "</g>";
  const auto parsed = read(svg(deep));
  // The red rectangle is the one contour; the rectangle without a fill of its own is the one
  // record.
  EXPECT_EQ(parsed.contours.size(), 1u);
  EXPECT_EQ(parsed.skipped.size(), 1u);
}

TEST(SvgReaderSkips, RecordsAndTheirTexts) {
  struct Case {
    const char* body;
    json records;
  };
  const json stroke_why = "no fill (stroke only): give the SVG filled shapes";
  // The no-fill records carry an id, null when the element has none; the other records leave the
  // field out. A group whose transform cannot be read gives one record for itself and none for the
  // text inside it: its subtree is dropped. Offsets count bytes of the attribute from 0, so the
  // path that breaks off after its last L, 15 bytes long, reports the missing number at 15.
  const Case cases[] = {
      {"<text>Hi</text>", {{{"element", "text"}, {"why", "text: convert it to paths first"}}}},
      {"<image href=\"x.png\"/>", {{{"element", "image"}, {"why", "a bitmap image"}}}},
      {"<use href=\"#a\"/><foreignObject/>",
       {{{"element", "use"}, {"why", "not imported"}}, {{"element", "foreignObject"}, {"why", "not imported"}}}},
      {"<line x2=\"5\" y2=\"5\"/>", {{{"element", "line"}, {"why", "a line has no area"}}}},
      {"<path id=\"p1\" fill=\"none\" d=\"M0 0L1 0L1 1Z\"/><circle fill=\"none\" r=\"3\"/>",
       {{{"element", "path"}, {"id", "p1"}, {"why", stroke_why}}, {{"element", "circle"}, {"id", nullptr}, {"why", stroke_why}}}},
      {"<rect transform=\"spin(3)\" width=\"1\" height=\"1\"/>",
       {{{"element", "rect"}, {"why", "transform not read: unknown transform 'spin' at offset 0"}}}},
      {"<g transform=\"scale(\"><text/></g>", {{{"element", "g"}, {"why", "transform not read: expected a number at offset 6"}}}},
      {"<path d=\"M0 0L1 1L2 0Z L\"/>", {{{"element", "path"}, {"why", "path data not read: expected a number at offset 15"}}}},
      // A message quotes bytes outside printable ASCII as \xNN: it stays valid UTF-8.
      {"<path d=\"M0 0L1 1L2 0Z\xC3\xA9\"/>",
       {{{"element", "path"}, {"why", "path data not read: unexpected character '\\xc3' at offset 13"}}}},
      {"<star/><svg><rect width=\"1\" height=\"1\"/></svg>",
       {{{"element", "star"}, {"why", "not a shape this import reads"}},
        {{"element", "svg"}, {"why", "not a shape this import reads"}}}},
  };
  for (const Case& c : cases) {
    const json got = skipped(svg(c.body));
    EXPECT_EQ(got, c.records) << c.body;
    // dump() throws on text that is not valid UTF-8. A message that quoted the first byte of a
    // two-byte character raw would fail here.
    EXPECT_NO_THROW((void)got.dump()) << c.body;
  }
}

TEST(SvgReaderShapes, RoundedRectCorners) {
  struct Case {
    const char* attrs;
    double corner_x, corner_y;
  };
  // A single radius serves both axes. Each radius is then capped at half its own side: rx 10 on a
  // width of 8 becomes 4 while ry stays 1, and ry 8 on a height of 10 becomes 5 while rx stays 2.
  const Case cases[] = {
      {"width=\"20\" height=\"10\" rx=\"2\"", 2, 2},
      {"width=\"20\" height=\"10\" ry=\"3\"", 3, 3},
      {"width=\"8\" height=\"10\" rx=\"10\" ry=\"1\"", 4, 1},
      {"width=\"20\" height=\"10\" rx=\"2\" ry=\"8\"", 2, 5},
  };
  for (const Case& c : cases) {
    const auto parsed = read(svg(std::string("<rect ") + c.attrs + "/>"));
    ASSERT_EQ(parsed.contours.size(), 1u) << c.attrs;
    const auto& pts = parsed.contours[0];
    // The four corner arcs have equal point counts, and the straight sides add no points of their
    // own. The quarter taken below relies on this to end where the first arc ends.
    ASSERT_EQ(pts.size() % 4, 0u) << c.attrs;
    // The first arc runs from the top edge, corner_x in from the right, down
    // the right edge by corner_y.
    const Point end = pts[pts.size() / 4 - 1];
    // In the first case the right edge is at x = 20, so the arc starts at (18, 0) and ends at (20,
    // 2).
    EXPECT_NEAR(pts[0].x, end.x - c.corner_x, 1e-9) << c.attrs;
    EXPECT_NEAR(pts[0].y, 0, 1e-9) << c.attrs;
    EXPECT_NEAR(end.y, c.corner_y, 1e-9) << c.attrs;
  }
  EXPECT_EQ(read(svg("<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\"/>")).contours[0],
            (art::Contour{{1, 2}, {4, 2}, {4, 6}, {1, 6}}));
}

TEST(SvgReaderShapes, DegenerateAndBrokenPaths) {
  struct Case {
    const char* body;
    std::size_t contours;
  };
  // A contour needs three points, so the two-point subpaths and the two-point polyline vanish. A
  // lone coordinate at the end of a points list is dropped, which leaves the polygon its three
  // full pairs. An open subpath counts as a contour too, as the last case shows.
  const Case cases[] = {
      {"<path d=\"M0 0 L10 0 Z M5 5 L6 6\"/>", 0},
      {"<path d=\"M0 0 L10 0 L10 10 L0 10 Z M20 0 L30 0 L30 10 Q 25 30 20 0 Z\"/>", 2},
      {"<path d=\"M0 0 L10 0 L10 10 Z M5 5 L6 6 L6 # 7\"/>", 0},  // broken midway: nothing, not the first part
      {"<path/>", 0},
      {"<polygon points=\"0 0 10 0 10 10 5\"/>", 1},
      {"<polyline points=\"0,0 10,0\"/>", 0},
      {"<path d=\"M0 0L4 0L4 4ZL0 4L4 8\"/>", 2},  // after a close the next contour starts at the first point
  };
  for (const Case& c : cases) EXPECT_EQ(read(svg(c.body)).contours.size(), c.contours) << c.body;
  const auto closed_twice = read(svg("<path d=\"M0 0L4 0L4 4ZL0 4L4 8\"/>"));
  ASSERT_EQ(closed_twice.contours.size(), 2u);
  // The L after Z brings no start point of its own, so the contour takes (0, 0), where the closed
  // one began.
  EXPECT_EQ(closed_twice.contours[1], (art::Contour{{0, 0}, {0, 4}, {4, 8}}));
  const auto dot = read(svg("<circle cx=\"3\" cy=\"4\" r=\"0\"/>"));
  ASSERT_EQ(dot.contours.size(), 1u);
  // A radius of 0 is not refused: the circle still gets the minimum of 16 points.
  EXPECT_EQ(dot.contours[0].size(), 16u);
  EXPECT_EQ(dot.contours[0].front(), (Point{3, 4}));
}

TEST(SvgReaderShapes, FlatteningCountsWithinTheirBounds) {
  struct Cubic {
    Point p3;
    double t;
    std::size_t n;
  };
  // The control points lie on the line at one and two thirds, so the length L is simply p3.x. The
  // count is ceil(sqrt(L / t)), held between 2 and 200: for 1e6 at 0.001 the root is about 31,623,
  // so the cap applies.
  const Cubic cubics[] = {
      {{30, 0}, 0.5, 8},       // L = 30: ceil(sqrt(60)) = 8
      {{1e-12, 0}, 1.0, 2},    // at least 2
      {{1e6, 0}, 0.001, 200},  // at most 200
  };
  for (const Cubic& c : cubics) {
    art::Contour out;
    art::flatten_cubic({0, 0}, {c.p3.x / 3, 0}, {2 * c.p3.x / 3, 0}, c.p3, c.t, out);
    EXPECT_EQ(out.size(), c.n) << c.p3.x;
    // Compared exactly, since a rounding difference at the end would leave a gap before the next
    // segment.
    EXPECT_EQ(out.back(), c.p3);
  }
  struct Ellipse {
    double rx, ry, t;
    std::size_t n;
  };
  // The counts fit pi * (rx + ry) / sqrt(8 * t), rounded up and held between 16 and 360: 62.8 / 2
  // gives 32 and 47.1 / 0.4 gives 118. Radii of 0 fall to the lower bound, and 1e4 at 0.001 goes
  // far past the upper one.
  const Ellipse ellipses[] = {{10, 10, 0.5, 32}, {0, 0, 0.5, 16}, {1e4, 1e4, 0.001, 360}, {10, 5, 0.02, 118}};
  for (const Ellipse& e : ellipses) EXPECT_EQ(art::ellipse_points(0, 0, e.rx, e.ry, e.t).size(), e.n) << e.rx;
  // The local tolerance follows the element's scale: scaled 4 times, a circle
  // is flattened as if the tolerance were a quarter.
  EXPECT_EQ(read(svg("<circle r=\"10\" transform=\"scale(4)\"/>"), 2.0).contours[0].size(), 32u);
}

TEST(SvgReaderShapes, ArcPathStaysWithinTheTolerance) {
  for (const double tol : {0.5, 0.05, 0.02}) {
    // Both arcs run between (0, 0) and (0, 60), twice the radius of 30 apart. That leaves (0, 30)
    // as the one possible centre and makes either arc a half ellipse.
    const auto parsed = read(svg("<path d=\"M0 0 A50 30 0 1 1 0 60 A50 30 0 0 1 0 0Z\"/>"), tol);
    ASSERT_EQ(parsed.contours.size(), 1u);
    // The two arcs make one ellipse of radii 50 and 30 about (0, 30); both
    // the vertices and the middles of the edges between them stay near it.
    const auto& c = parsed.contours[0];
    for (std::size_t i = 0; i < c.size(); ++i) {
      // The index wraps round so that the closing edge is tested too. Middles are tested because a
      // straight edge strays from the curve between its ends, where checking the vertices alone
      // would show nothing.
      const Point a = c[i], b = c[(i + 1) % c.size()];
      for (const Point p : {a, Point{(a.x + b.x) / 2, (a.y + b.y) / 2}}) {
        // r is 1 on the ellipse, and the distance from the centre divided by r is the ellipse's
        // radius in that direction. The point (51, 30) has r = 1.02 and is 0.02 * 51 / 1.02 = 1
        // outside. The shortest distance to the ellipse can be no larger than this, so the bound
        // holds for it as well.
        const double r = std::hypot(p.x / 50, (p.y - 30) / 30);
        // The distance from the true ellipse, measured along the radius.
        const double off = std::abs(r - 1) * std::hypot(p.x, p.y - 30) / r;
        EXPECT_LE(off, tol) << tol << " at " << i;
      }
    }
  }
}

TEST(SvgReaderXml, FailuresAndEntities) {
  struct Case {
    std::string text;
    std::string error_start;  // empty: it reads
  };
  // Errors are compared by their start, which leaves the rest of a parser message free. A byte
  // order mark, comments, processing instructions and a namespace prefix on the elements do not
  // stop the reading, and an internal entity is expanded. An external entity, an external DTD and
  // an external parameter entity end it with an error instead of being passed over, even where the
  // drawing does not need them.
  const Case cases[] = {
      {"not xml", "not an SVG: "},
      {"", "not an SVG: "},
      {"<svg><rect></svg>", "not an SVG: mismatched tag"},
      {"<html/>", "the document's root is not <svg>"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><?pi x?><svg/>", ""},
      {"<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"><svg:rect width=\"1\" height=\"1\"/></svg:svg>", ""},
      {"<!DOCTYPE svg [<!ENTITY s \"10\">]><svg><rect width=\"&s;\" height=\"&s;\"/></svg>", ""},
      {"<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><svg>&x;</svg>",
       "not an SVG: the entity 'x' is external, and external entities are not loaded"},
      {"<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\"><svg/>",
       "not an SVG: the document names an external DTD, which is not loaded"},
      {"<!DOCTYPE svg [<!ENTITY % p SYSTEM \"x.dtd\"> %p;]><svg/>", "not an SVG: the entity 'p' is external"},
      {"<svg>&undeclared;</svg>", "not an SVG: undefined entity"},
  };
  for (const Case& c : cases) {
    const auto parsed = art::parse_svg(c.text, 0.5);
    if (c.error_start.empty()) {
      EXPECT_TRUE(parsed) << c.text << ": " << parsed.error();
    } else {
      // Fatal, because error() may be asked for only when the reading failed.
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_TRUE(parsed.error().starts_with(c.error_start)) << c.text << ": " << parsed.error();
    }
  }
  const auto expanded = read("<!DOCTYPE svg [<!ENTITY s \"10\">]><svg><rect width=\"&s;\" height=\"&s;\"/></svg>");
  ASSERT_EQ(expanded.contours.size(), 1u);
  // Point 2 is the corner opposite the origin, so it shows the entity expanded in both width and
  // height.
  EXPECT_EQ(expanded.contours[0][2], (Point{10, 10}));
}

TEST(SvgReaderXml, NestedEntitiesAreRefused) {
  // Entities defined through other entities can make a short document grow enormously. The reader
  // has to stop at a limit on that growth and return an ordinary error.
  const auto parsed = art::parse_svg(nested_entities_document(), 0.5);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("not an SVG: limit on input amplification factor")) << parsed.error();
}

// Style sheets: simple type, class and id selectors in lists, the cascade of
// !important rules, the style attribute, other rules by specificity and then
// order, and presentation attributes; fill inherited through groups, display
// not; what cannot be read is named in the skip list.
TEST(SvgReaderStyleSheets, CascadeAndWhatIsNotRead) {
  // The record of a rectangle left without a fill. In the cascade cases it shows that fill:none
  // won, where a contour shows that a colour did.
  const json stroke_only = {{"element", "rect"}, {"id", nullptr}, {"why", "no fill (stroke only): give the SVG filled shapes"}};
  const auto sheet = [](const std::string& css, const std::string& body) {
    return svg("<style>" + css + "</style>" + body);
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t contours;
    json records;
  };
  const std::string r = "width=\"1\" height=\"1\"";
  // Specificity goes before order: #r beats .a although it is written first, and .a.b beats the
  // later .a. Order decides between equal selectors and inside one block. The order of names in a
  // class attribute does not matter, so "b a" matches .a.b. A sheet also applies to shapes written
  // before it, so the sheets must be known before a fill is decided. The @media block is passed
  // over as a whole, and the rule after it still applies.
  const std::vector<Case> cases = {
      {"class", sheet(".st0{fill:none;stroke:#000}", "<rect class=\"st0\" " + r + "/>"), 0, json::array({stroke_only})},
      {"the sheet beats the attribute", sheet("rect{fill:#000}", "<rect fill=\"none\" " + r + "/>"), 1, json::array()},
      {"the style attribute beats the sheet", sheet("#r{fill:none}", "<rect id=\"r\" style=\"fill:#000\" " + r + "/>"), 1,
       json::array()},
      {"!important beats the style attribute", sheet(".a{fill:none !important}", "<rect class=\"a\" style=\"fill:red\" " + r + "/>"),
       0, json::array({stroke_only})},
      {"an id beats a class", sheet("#r{fill:#000} .a{fill:none}", "<rect id=\"r\" class=\"a\" " + r + "/>"), 1, json::array()},
      {"two classes beat one", sheet(".a.b{fill:none} .a{fill:red}", "<rect class=\"b a\" " + r + "/>"), 0, json::array({stroke_only})},
      {"the later of equals wins", sheet(".a{fill:none} .a{fill:red}", "<rect class=\"a\" " + r + "/>"), 1, json::array()},
      {"last in its block wins", sheet(".a{fill:red;fill:none}", "<rect class=\"a\" " + r + "/>"), 0, json::array({stroke_only})},
      {"a list of selectors", sheet("circle, .a, #z{fill:none}", "<rect class=\"a\" " + r + "/><rect id=\"z\" " + r + "/>"), 0,
       {stroke_only, {{"element", "rect"}, {"id", "z"}, {"why", "no fill (stroke only): give the SVG filled shapes"}}}},
      {"fill inherits from a styled group", sheet("g.off{fill:none}", "<g class=\"off\"><rect " + r + "/></g>"), 0,
       json::array({stroke_only})},
      {"display hides a styled group", sheet(".hide{display:none}", "<g class=\"hide\"><rect " + r + "/></g>"), 0,
       json::array()},
      {"comments and CDATA", "<svg xmlns=\"http://www.w3.org/2000/svg\"><style><![CDATA[/* .a{fill:red} */ .a{fill:none}]]></style>"
                             "<rect class=\"a\" " + r + "/></svg>",
       0, json::array({stroke_only})},
      {"a sheet after the shapes", svg("<rect class=\"a\" " + r + "/><defs><style>.a{fill:none}</style></defs>"), 0,
       json::array({stroke_only})},
      {"combinators and pseudo-classes", sheet("g rect{fill:none} rect:hover{fill:none} g>rect, rect[x]{fill:none}", "<rect " + r + "/>"),
       1,
       {{{"element", "style"}, {"why", "the style sheet's selector 'g rect' is not read: only type, class and id selectors are"}},
        {{"element", "style"}, {"why", "the style sheet's selector 'rect:hover' is not read: only type, class and id selectors are"}},
        {{"element", "style"}, {"why", "the style sheet's selector 'g>rect' is not read: only type, class and id selectors are"}},
        {{"element", "style"}, {"why", "the style sheet's selector 'rect[x]' is not read: only type, class and id selectors are"}}}},
      {"at-rules", sheet("@import url(x.css); @media print { rect{fill:none} } .a{fill:none}", "<rect class=\"a\" " + r + "/>"), 0,
       {{{"element", "style"}, {"why", "the style sheet's @import rule is not read"}},
        {{"element", "style"}, {"why", "the style sheet's @media rule is not read"}},
        stroke_only}},
      {"a stroke on a filled shape", sheet(".s{stroke:#000}", "<rect class=\"s\" " + r + "/><rect stroke=\"none\" " + r + "/>"), 2,
       {{{"element", "rect"}, {"why", "stroke not imported: only the fill is"}}}},
  };
  for (const Case& c : cases) {
    const art::ParsedSvg parsed = read(c.text);
    EXPECT_EQ(parsed.contours.size(), c.contours) << c.name;
    // The sheet's records come before those of the shapes. Selectors in a list are judged one by
    // one, with a record for each that is not read, and these take no effect: the rectangle stays
    // filled. A stroke on a filled shape is recorded although the fill imports; stroke="none" is
    // not.
    EXPECT_EQ(art::skip_records_json(parsed.skipped), c.records) << c.name;
  }
}

// The fill rule of each contour's shape, inherited and set by sheet or attribute.
TEST(SvgReaderStyleSheets, FillRuleOfEachShape) {
  const art::ParsedSvg parsed = read(svg("<style>.eo{fill-rule:evenodd}</style>"
                                         "<rect width=\"1\" height=\"1\"/><rect class=\"eo\" width=\"1\" height=\"1\"/>"
                                         "<g fill-rule=\"evenodd\"><rect width=\"1\" height=\"1\"/>"
                                         "<rect fill-rule=\"nonzero\" width=\"1\" height=\"1\"/></g>"));
  // One source per contour, in the order of the contours. The first rectangle has the default
  // nonzero, the class sets evenodd, and the group hands evenodd to its first child while the
  // second overrides it.
  ASSERT_EQ(parsed.sources.size(), 4u);
  std::vector<bool> nonzero;
  std::set<std::uint32_t> shapes;
  for (const art::ContourSource& s : parsed.sources) nonzero.push_back(s.nonzero), shapes.insert(s.shape);
  EXPECT_EQ(nonzero, (std::vector<bool>{true, false, false, true}));
  // Four elements need four shape numbers. The importer applies a fill rule among the contours of
  // one shape and plain nesting between shapes, so a shared number could change which contours are
  // holes.
  EXPECT_EQ(shapes.size(), 4u);
}

// The budgets of one reading: a document that flattens past a million points,
// or holds more than a hundred thousand contours, is refused and says why;
// one just inside both is read.
TEST(SvgReaderBudgets, PointsAndContours) {
  const std::string why = "the artwork flattens to more than 1000000 points or 100000 contours at this tolerance: "
                          "simplify it, or import it with a larger toleranceMm";
  // 5,001 cubics of 200 points each at a fine tolerance.
  std::string cubics = "<path d=\"M0 0";
  // Arch i runs from (i, 0) to (i + 1, 0) with its control points 100 units away, long enough to
  // reach the cap of 200 points at a tolerance of 0.001. Together they make 1,000,200 points in a
  // single contour, so it is the point budget that refuses them.
  for (int i = 0; i < 5001; ++i) cubics += " C" + std::to_string(i) + " 100 " + std::to_string(i + 1) + " 100 " + std::to_string(i + 1) + " 0";
  cubics += "Z\"/>";
  const auto fine = art::parse_svg(svg(cubics), 1e-3);
  ASSERT_FALSE(fine);
  EXPECT_EQ(fine.error(), why);
  EXPECT_TRUE(art::parse_svg(svg(cubics), 0.5));  // coarser, well inside the budget
  // The drawing is 5001 units wide, so this widthMm makes one unit 1 mm, and the tolerance of
  // 0.0001 is raised to 0.001: the same flattening as above. The importer hands on the reader's
  // message unchanged.
  const json refused = art::import_svg({{"svg", svg(cubics)}, {"args", {{"at", {0, 0}}, {"toleranceMm", 0.0001}, {"widthMm", 5001}}}});
  EXPECT_EQ(refused["errorCode"], "bad_svg");
  EXPECT_EQ(refused["error"], why);

  const auto triangles = [](int n) {
    std::string d = "<path d=\"";
    // A triangle has three points, so 100,000 of them make 300,000 and stay clear of the point
    // budget. Here the contour budget alone can refuse.
    for (int i = 0; i < n; ++i) d += "M" + std::to_string(2 * i) + " 0h1v1z";
    return svg(d + "\"/>");
  };
  const auto many = art::parse_svg(triangles(100001), 0.5);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), why);
  // The limit itself is still allowed: 100,000 contours are read, one more is not.
  const auto inside = art::parse_svg(triangles(100000), 0.5);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->contours.size(), 100000u);
}
