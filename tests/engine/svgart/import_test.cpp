// The artwork import: holes joined by slits, placement, size, mirroring,
// arguments and every failure reply.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "support/svg_artwork.hpp"
#include "eda_checks/writers/svgart.hpp"

namespace art = eda_checks::writers::svgart;
using eda_checks::geom::Point;
using nlohmann::json;

namespace {

std::string svg(const std::string& body, const std::string& root_attrs = "") { return svg_document(body, root_attrs); }

json run(const std::string& text, json args) { return art::import_svg({{"svg", text}, {"args", std::move(args)}}); }

std::vector<Point> points_of(const json& region) {
  std::vector<Point> out;
  for (const json& p : region["points"]) out.push_back({p[0].get<double>(), p[1].get<double>()});
  return out;
}

}  // namespace

// One unit is 1 mm here and the top-left corner sits at (0, 10), so a drawing point (x, y) lands
// on (x, 10 - y). The hole's first leftmost corner becomes (3, 7), and the outline corner nearest
// to it is (0, 10), about 4.24 away: the slit joins those two.
TEST(SvgImportHoles, SquareWithASquareHoleIsOneSlitRegion) {
  // Both contours run the same way: the even-odd rule makes the inner one a hole.
  const json reply =
      run(svg("<path fill-rule=\"evenodd\" d=\"M0 0H10V10H0Z M3 3H7V7H3Z\"/>"), {{"at", {0, 10}}, {"widthMm", 10}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["polygons"], 1);
  EXPECT_EQ(reply["holes"], 1);
  // Four outline corners and four hole corners, plus two repeats that close the slit: (3, 7) and
  // (0, 10).
  EXPECT_EQ(reply["points"], 10);
  ASSERT_EQ(reply["regions"].size(), 1u);
  // Counter-clockwise outline, then from its corner nearest the hole's first
  // leftmost corner round the hole clockwise and back, then that corner again.
  EXPECT_EQ(reply["regions"][0], (json{{"layer", "F.SilkS"},
                                       {"points", {{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}, {0.0, 10.0}, {3.0, 7.0},
                                                   {7.0, 7.0}, {7.0, 3.0}, {3.0, 3.0}, {3.0, 7.0}, {0.0, 10.0}}}}));
}

// Nesting depth gives the roles: radius 10 is an outline, radius 6 inside it a hole, and radius 2
// inside the hole an outline again, which no slit may join to the annulus.
TEST(SvgImportHoles, DotInsideAnAnnulusIsARegionOfItsOwn) {
  const json reply = run(svg("<circle cx=\"20\" cy=\"20\" r=\"10\"/><circle cx=\"20\" cy=\"20\" r=\"6\"/>"
                             "<circle cx=\"20\" cy=\"20\" r=\"2\"/>"),
                         {{"at", {0, 0}}});
  EXPECT_EQ(reply["polygons"], 2);
  EXPECT_EQ(reply["holes"], 1);
  ASSERT_EQ(reply["regions"].size(), 2u);
  // Positive means counter-clockwise. The annulus stays positive with its clockwise hole spliced
  // in, because the hole's area is smaller than the outline's.
  EXPECT_GT(art::signed_area(points_of(reply["regions"][0])), 0);
  EXPECT_GT(art::signed_area(points_of(reply["regions"][1])), 0);
}

// The path names the right hole first, so the order in the region comes from the leftmost x and
// not from the document. With y turned to 10 - y, the left hole covers x 5 to 10, y 3 to 7, and
// the right one x 15 to 20, y 4 to 6.
TEST(SvgImportHoles, LeftHoleJoinsFirstAndTheRightSlitNeverCrossesIt) {
  const json reply = run(svg("<path fill-rule=\"evenodd\" d=\"M0 0H40V10H0Z M15 4H20V6H15Z M5 3H10V7H5Z\"/>"),
                         {{"at", {0, 10}}, {"widthMm", 40}});
  ASSERT_EQ(reply["polygons"], 1);
  EXPECT_EQ(reply["holes"], 2);
  const auto region = points_of(reply["regions"][0]);
  ASSERT_EQ(region.size(), 4u + 6 + 6);
  // The left hole's slit comes first in the outline; the right hole's slit
  // ends on a vertex of the left hole, which the region holds by then.
  const std::vector<Point> placed_left = {{5, 7}, {10, 7}, {10, 3}, {5, 3}};
  // Finds the right hole's start: the outline has x 0 or 40 and the left hole 5 or 10, so x = 15
  // belongs to the right hole. The point before it is where its slit begins.
  std::size_t right_start = 0;
  for (std::size_t i = 0; i < region.size(); ++i) {
    if (region[i].x == 15) {
      right_start = i;
      break;
    }
  }
  ASSERT_GT(right_start, 0u);
  const Point slit_from = region[right_start - 1];
  // From (15, 6) the left hole's corner (10, 7) is about 5.1 away, while the nearest outline
  // corner is more than 15 away.
  EXPECT_EQ(slit_from.x, 10) << slit_from.y;
  EXPECT_FALSE(art::segment_crosses(slit_from, region[right_start], placed_left));
  // The region contains the left hole's own edges and the slits that end on its corners, so
  // segment_crosses must not count a shared vertex or an edge lying on the contour.
  for (std::size_t i = 0; i + 1 < region.size(); ++i) {
    EXPECT_FALSE(art::segment_crosses(region[i], region[i + 1], placed_left)) << i;
  }
}

// A positive widthMm wins over scale: 120 units at 30 mm are 0.25 mm a unit, 15 mm high, and scale
// 7 has no effect. Without widthMm, scale multiplies the physical size, 25.4 mm for 96 units.
TEST(SvgImportPlacement, SizeMirrorAndAnchor) {
  const std::string wide = svg("<rect x=\"10\" y=\"5\" width=\"120\" height=\"60\"/>");
  struct Case {
    std::string text;
    json args;
    json size;
    bool mirror;
    json first_point;  // of the one region
  };
  const std::string square96 = svg("<rect width=\"96\" height=\"48\"/>");
  const std::string box42 = svg("<rect width=\"4\" height=\"2\"/>", "width=\"4mm\" viewBox=\"0 0 4 2\"");
  // box42 is 4 by 2 mm. By default the position names the top-left corner, so (1, 1) puts the
  // lower left at (1, -1); anchor center turns (10, 20) into (8, 19). The spelling Center is not
  // recognised and falls back to the top left. Mirroring follows the layer unless mirror is a real
  // boolean, so the text "no" leaves it on for B.SilkS.
  const Case cases[] = {
      {wide, {{"at", {0, 0}}, {"widthMm", 30}, {"scale", 7}}, {30.0, 15.0}, false, {0.0, -15.0}},
      {square96, {{"at", {0, 0}}}, {25.4, 12.7}, false, {0.0, -12.7}},
      {square96, {{"at", {0, 0}}, {"scale", 2}}, {50.8, 25.4}, false, {0.0, -25.4}},
      {box42, {{"at", {1, 1}}, {"layer", "B.SilkS"}}, {4.0, 2.0}, true, {1.0, -1.0}},
      {box42, {{"at", {1, 1}}, {"layer", "B.SilkS"}, {"mirror", false}}, {4.0, 2.0}, false, {1.0, -1.0}},
      {box42, {{"at", {1, 1}}, {"layer", "B.SilkS"}, {"mirror", "no"}}, {4.0, 2.0}, true, {1.0, -1.0}},
      {box42, {{"at", {1, 1}}, {"layer", "F.SilkS"}, {"mirror", true}}, {4.0, 2.0}, true, {1.0, -1.0}},
      {box42, {{"at", {10, 20}}, {"anchor", "center"}}, {4.0, 2.0}, false, {8.0, 19.0}},
      {box42, {{"at", {10, 20}}, {"anchor", "Center"}}, {4.0, 2.0}, false, {10.0, 18.0}},
  };
  for (const Case& c : cases) {
    const json reply = run(c.text, c.args);
    ASSERT_EQ(reply["success"], true) << c.args;
    EXPECT_EQ(reply["sizeMm"], c.size) << c.args;
    EXPECT_EQ(reply["mirror"], c.mirror) << c.args;
    // The counter-clockwise outline of a rectangle starts at its lower left.
    const auto pts = points_of(reply["regions"][0]);
    double lo_x = pts[0].x, lo_y = pts[0].y;
    for (const Point p : pts) lo_x = std::min(lo_x, p.x), lo_y = std::min(lo_y, p.y);
    EXPECT_EQ((json{lo_x, lo_y}), c.first_point) << c.args;
  }
  // Mirrored, the shape's left edge lands on the right.
  const std::string step = svg("<path d=\"M0 0H4V1H1V2H0Z\"/>", "width=\"4mm\" viewBox=\"0 0 4 2\"");
  // The step is not symmetric in x, so a missing reflection would show. The second run gives no
  // mirror argument: the layer B.Cu turns it on.
  const auto plain = points_of(run(step, {{"at", {0, 0}}})["regions"][0]);
  const auto mirrored = points_of(run(step, {{"at", {0, 0}}, {"layer", "B.Cu"}})["regions"][0]);
  ASSERT_EQ(plain.size(), mirrored.size());
  // In a box 4 mm wide the reflection takes x to 4 - x, for example (1, -2) to (3, -2). Sets are
  // compared because a reflection reverses the running direction, so the points may come in
  // another order.
  std::set<std::pair<double, double>> want, got;
  for (const Point p : plain) want.insert({4 - p.x, p.y});
  for (const Point p : mirrored) got.insert({p.x, p.y});
  EXPECT_EQ(got, want);
}

TEST(SvgImportArguments, ToleranceFloorTextSourceAndLayer) {
  const std::string dot = svg("<circle cx=\"1\" cy=\"1\" r=\"1\"/>");
  // Makes the radius 1 circle 2 mm wide, so one unit is 1 mm and toleranceMm is also the tolerance
  // in user units.
  const auto count = [&](json args) {
    args["at"] = {0, 0};
    args["widthMm"] = 2;
    return run(dot, args)["points"].get<int>();
  };
  // Tolerances under 0.001 mm are raised to 0.001, hence 71 points twice; 0.002 needs just 50. A
  // tolerance that is not a number counts as not given.
  EXPECT_EQ(count({{"toleranceMm", 0.0001}}), 71);
  EXPECT_EQ(count({{"toleranceMm", 0.001}}), 71);
  EXPECT_EQ(count({{"toleranceMm", 0.002}}), 50);
  EXPECT_EQ(count({{"toleranceMm", "fine"}}), count({}));

  const std::string square = svg("<rect width=\"1\" height=\"1\"/>");
  // The top-level text wins over the one in args: four points mean the square was read and not the
  // circle. When the top-level value is no text, as below, args.svg is used, and a layer that is
  // no text gives way to F.SilkS.
  const json both = art::import_svg({{"svg", square}, {"args", {{"at", {0, 0}}, {"svg", dot}, {"layer", "L5"}}}});
  EXPECT_EQ(both["points"], 4);
  EXPECT_EQ(both["layer"], "L5");
  EXPECT_EQ(both["regions"][0]["layer"], "L5");
  const json from_args = art::import_svg({{"svg", 3}, {"args", {{"at", {0, 0}}, {"svg", square}, {"layer", 33}}}});
  EXPECT_EQ(from_args["points"], 4);
  EXPECT_EQ(from_args["layer"], "F.SilkS");
  EXPECT_EQ(from_args["writtenFrom"], "svg");
  EXPECT_EQ(from_args["skipped"], json::array());
}

// The text is looked for before the position, so an input with neither reports the missing svg.
// Whole replies are compared, which also catches an extra or missing field.
TEST(SvgImportFailures, EveryFailureWithItsText) {
  const auto failure = [](std::string code, std::string text) {
    return json{{"success", false}, {"errorCode", code}, {"error", text}};
  };
  const json no_svg = failure("bad_args", "svg (the SVG text) is required");
  const json no_at = failure("bad_args", "args.at [x, y] in mm is required");
  const std::string square = svg("<rect width=\"1\" height=\"1\"/>");
  struct Case {
    json input;
    json reply;
  };
  // The position must be an array of exactly two numbers. The two overflow cases fail at different
  // stages: 1e300 times 1e300 is infinite once the transform is applied, while the 100-unit
  // rectangle stays finite until scale 1e308 multiplies it. Its widthMm of 0 counts as not given,
  // or the scale would be ignored.
  const Case cases[] = {
      {json(nullptr), no_svg},
      {json::array(), no_svg},
      {{{"args", {{"at", {0, 0}}}}}, no_svg},
      {{{"svg", nullptr}, {"args", {{"at", {0, 0}}, {"svg", 1}}}}, no_svg},
      {{{"svg", square}}, no_at},
      {{{"svg", square}, {"args", {{"at", {0}}}}}, no_at},
      {{{"svg", square}, {"args", {{"at", {0, 0, 0}}}}}, no_at},
      {{{"svg", square}, {"args", {{"at", {0, "1"}}}}}, no_at},
      {{{"svg", square}, {"args", {{"at", {{"x", 0}, {"y", 0}}}}}}, no_at},
      {{{"svg", "<svg"}, {"args", {{"at", {0, 0}}}}},
       failure("bad_svg", "not an SVG: unclosed token at line 1, column 0")},
      {{{"svg", "<g/>"}, {"args", {{"at", {0, 0}}}}}, failure("bad_svg", "the document's root is not <svg>")},
      {{{"svg", svg("<rect width=\"1e300\" height=\"1\" transform=\"scale(1e300)\"/>")}, {"args", {{"at", {0, 0}}}}},
       failure("bad_svg", "the artwork has coordinates that are not finite numbers")},
      {{{"svg", svg("<rect width=\"100\" height=\"1\"/>")}, {"args", {{"at", {0, 0}}, {"scale", 1e308}, {"widthMm", 0}}}},
       failure("bad_svg", "the artwork has coordinates that are not finite numbers")},
  };
  for (const Case& c : cases) EXPECT_EQ(art::import_svg(c.input), c.reply) << c.input;

  const json nothing = run(svg("<text>Logo</text><path fill=\"none\" d=\"M0 0L5 5L0 5Z\"/>"), {{"at", {0, 0}}});
  EXPECT_EQ(nothing,
            (json{{"success", false},
                  {"errorCode", "nothing_to_import"},
                  {"error", "the SVG has no filled shape"},
                  {"skipped",
                   {{{"element", "text"}, {"why", "text: convert it to paths first"}},
                    {{"element", "path"}, {"id", nullptr}, {"why", "no fill (stroke only): give the SVG filled shapes"}}}},
                  {"_hint", "Filled shapes import; stroke-only artwork and text do not (convert text and strokes to "
                            "filled paths first)."}}));
}

// The slits the importer makes through its grid and its nearest-first search
// are the ones the plain search of every vertex in order makes: a plate of
// diamond holes with many equal distances and equal leftmost x, and bars
// between the columns that hide the nearest vertex from most holes.
TEST(SvgImportHoles, SlitsEqualThePlainSearchInVertexOrder) {
  // The plate is 100 units wide and placed 100 mm wide, so (x, y) lands exactly on (x, -y). Seven
  // columns of four diamonds and six bars make 34 holes.
  std::string body = "<path d=\"M0 0H100V60H0Z\"/>";
  std::vector<art::Contour> holes;  // as placed: x, -y
  for (int i = 0; i < 7; ++i) {
    const double cx = 10 + 12 * i;
    for (int j = 0; j < 4; ++j) {
      const double cy = 10 + 13 * j;
      body += "<polygon points=\"" + std::to_string(cx - 3) + "," + std::to_string(cy) + " " + std::to_string(cx) + "," +
              std::to_string(cy - 3) + " " + std::to_string(cx + 3) + "," + std::to_string(cy) + " " +
              std::to_string(cx) + "," + std::to_string(cy + 3) + "\"/>";
      // Corner order and hole order both follow the document, and both matter: the first leftmost
      // corner starts the slit, and the four diamonds of a column share their leftmost x, so
      // document order decides which is joined first.
      holes.push_back({{cx - 3, -cy}, {cx, -(cy - 3)}, {cx + 3, -cy}, {cx, -(cy + 3)}});
    }
    if (i < 6) {
      const double bx = cx + 5;
      body += "<rect x=\"" + std::to_string(bx) + "\" y=\"5\" width=\"1\" height=\"50\"/>";
      holes.push_back({{bx, -5}, {bx + 1, -5}, {bx + 1, -55}, {bx, -55}});
    }
  }
  const json reply = run(svg(body), {{"at", {0, 0}}, {"widthMm", 100}});
  ASSERT_EQ(reply["polygons"], 1);
  ASSERT_EQ(reply["holes"], holes.size());

  // The plain search, step by step as the import describes it.
  art::Contour region = {{0, 0}, {100, 0}, {100, -60}, {0, -60}};
  // The outline must run counter-clockwise and the holes clockwise before they are joined. As
  // written the outline has a negative area, so it is reversed here and then starts at (0, -60).
  if (art::signed_area(region) < 0) std::reverse(region.begin(), region.end());
  for (auto& h : holes) {
    if (art::signed_area(h) > 0) std::reverse(h.begin(), h.end());
  }
  const auto min_x = [](const art::Contour& c) {
    double m = c[0].x;
    for (const Point p : c) m = std::min(m, p.x);
    return m;
  };
  std::vector<art::Contour> sorted = holes;
  // The sort must be stable: std::sort could reorder the diamonds of a column, and the slits would
  // differ.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) { return min_x(a) < min_x(b); });
  std::size_t fallbacks = 0;
  for (const auto& hole : sorted) {
    std::size_t o = 0;
    for (std::size_t i = 1; i < hole.size(); ++i) {
      if (hole[i].x < hole[o].x) o = i;
    }
    const Point h = hole[o];
    std::optional<std::size_t> best;
    // nearest_d takes in vertices that cannot be reached, best_d is the distance of the nearest
    // one whose slit crosses nothing. They differ when the nearest vertex is blocked.
    double best_d = 0, nearest_d = INFINITY;
    for (std::size_t i = 0; i < region.size(); ++i) {
      const double d = std::hypot(region[i].x - h.x, region[i].y - h.y);
      nearest_d = std::min(nearest_d, d);
      // On equal distances the earlier vertex stays.
      if (best && best_d <= d) continue;
      // Tests the slit against the region joined so far, earlier slits included, and against the
      // holes, also those not joined yet.
      bool crossed = art::segment_crosses(h, region[i], region);
      for (const auto& other : sorted) crossed = crossed || art::segment_crosses(h, region[i], other);
      if (!crossed) best = i, best_d = d;
    }
    ASSERT_TRUE(best);
    if (best_d > nearest_d) ++fallbacks;
    // Splices the hole in: the region up to the chosen vertex, the hole from its start round to
    // that start again, the chosen vertex once more, then the rest. A four-corner hole adds six
    // points, so 34 holes take the region from 4 to 208.
    art::Contour joined(region.begin(), region.begin() + *best + 1);
    joined.insert(joined.end(), hole.begin() + o, hole.end());
    joined.insert(joined.end(), hole.begin(), hole.begin() + o + 1);
    joined.push_back(region[*best]);
    joined.insert(joined.end(), region.begin() + *best + 1, region.end());
    region = std::move(joined);
  }
  EXPECT_GT(fallbacks, 10u);  // the bars hide the nearest vertex from many holes
  EXPECT_EQ(points_of(reply["regions"][0]), region);
}

// The fill rule decides what an inner contour of the same shape is: under
// nonzero (the default) one running the same way as its outline fills
// nothing new and is no hole, one running the other way is a hole; under
// evenodd every inner contour is a hole. Contours of different shapes nest
// as before.
TEST(SvgImportHoles, FillRuleDecidesInnerContours) {
  // The inner square is drawn H V H in the first and V H V in the second, which reverses it. Under
  // nonzero the winding number inside is 2 in the first, still filled, and 0 in the second, a
  // hole.
  const std::string same = "d=\"M0 0H10V10H0Z M3 3H7V7H3Z\"";
  const std::string opposite = "d=\"M0 0H10V10H0Z M3 3V7H7V3Z\"";
  struct Case {
    const char* name;
    std::string body;
    int polygons, holes, points;
  };
  // 4 points are the bare outline, 10 an outline with one hole slit in. Three deep, the winding
  // numbers are 1, 2 and 3, so nothing is a hole. The two separate rectangles are nonzero as well,
  // yet the inner one is a hole because it is another shape.
  const std::vector<Case> cases = {
      {"nonzero, same way", "<path " + same + "/>", 1, 0, 4},
      {"nonzero, other way", "<path " + opposite + "/>", 1, 1, 10},
      {"evenodd, same way", "<path fill-rule=\"evenodd\" " + same + "/>", 1, 1, 10},
      {"evenodd from a group", "<g style=\"fill-rule:evenodd\"><path " + same + "/></g>", 1, 1, 10},
      {"evenodd from a sheet", "<style>path{fill-rule:evenodd}</style><path " + same + "/>", 1, 1, 10},
      {"three deep, same way", "<path d=\"M0 0H10V10H0Z M2 2H8V8H2Z M4 4H6V6H4Z\"/>", 1, 0, 4},
      {"separate shapes nest", "<rect width=\"10\" height=\"10\"/><rect x=\"3\" y=\"3\" width=\"4\" height=\"4\"/>", 1, 1, 10},
  };
  for (const Case& c : cases) {
    const json reply = run(svg(c.body), {{"at", {0, 10}}, {"widthMm", 10}});
    ASSERT_EQ(reply["success"], true) << c.name << reply;
    EXPECT_EQ(reply["polygons"], c.polygons) << c.name;
    EXPECT_EQ(reply["holes"], c.holes) << c.name;
    EXPECT_EQ(reply["points"], c.points) << c.name;
  }
}

// Many separate squares, each with a hole: the holes are found for their
// outlines through the nesting the spatial index gives, not by a walk of all
// contours per outline.
TEST(SvgImportHoles, ManySeparateSquaresWithHoles) {
  std::string d = "<path fill-rule=\"evenodd\" d=\"";
  constexpr int kSide = 150;
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      const std::string x = std::to_string(3 * i), y = std::to_string(3 * j);
      // After z the current point is back at the square's corner, so m0.5 0.5 starts the hole
      // inside it. The path comes to 45,000 contours and 180,000 points, within the reader's
      // budgets of 100,000 and 1,000,000.
      d += "M" + x + " " + y + "h2v2h-2z m0.5 0.5h1v1h-1z";
    }
  }
  const json reply = run(svg(d + "\"/>"), {{"at", {0, 0}}, {"widthMm", 100}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 300);
  EXPECT_EQ(reply["polygons"], kSide * kSide);
  EXPECT_EQ(reply["holes"], kSide * kSide);
  EXPECT_EQ(reply["points"], kSide * kSide * 10);
}
