// The value grammars of SVG attributes: lengths, number lists, transform lists
// and path data, each through a table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "eda_checks/writers/svgvalue.hpp"

namespace sv = eda_checks::writers::svgvalue;
using eda_checks::geom::Point;
using Kind = sv::PathSegment::Kind;

namespace {

void expect_near(Point a, Point b, const std::string& what, double tol = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
}

}  // namespace

TEST(SvgValueLength, NumbersWithUnits) {
  struct Case {
    const char* text;
    double value;
    const char* unit;
  };
  const Case cases[] = {
      {"100mm", 100, "mm"}, {" 4in ", 4, "in"},   {"10", 10, ""},     {"1.5e1px", 15, "px"}, {"2em", 2, "em"},
      {"3ex", 3, "ex"},     {"100%", 100, "%"},   {"-.5cm", -0.5, "cm"}, {"+7PT", 7, "pt"},  {"1e-2pc", 0.01, "pc"},
      {"1e", 1, "e"},  // not an exponent without digits: "e" is no unit, below
  };
  for (const Case& c : cases) {
    const auto len = sv::parse_length(c.text);
    if (std::string_view(c.unit) == "e") {
      EXPECT_FALSE(len) << c.text;
      continue;
    }
    ASSERT_TRUE(len) << c.text << ": " << len.error();
    EXPECT_DOUBLE_EQ(len->value, c.value) << c.text;
    EXPECT_EQ(len->unit, c.unit) << c.text;
  }
  for (const char* bad : {"", "mm", "10 mm", "10furlongs", "1..2", "--1", "1e999"}) {
    EXPECT_FALSE(sv::parse_length(bad)) << bad;
  }
}

TEST(SvgValueNumbers, CompactForms) {
  struct Case {
    const char* text;
    std::vector<double> numbers;
  };
  const Case cases[] = {
      {"1.5.5", {1.5, 0.5}},
      {"10-5", {10, -5}},
      {"1e3-2E-1", {1000, -0.2}},
      {" 0,0  10 , 20 ", {0, 0, 10, 20}},
      {"0.5.5.5", {0.5, 0.5, 0.5}},
      {"1 2 x 3", {1, 2}},  // read up to the first text that is no number
      {"", {}},
      {"1e-400", {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(sv::parse_numbers(c.text), c.numbers) << c.text;
}

TEST(SvgValueTransform, ListsFoldInOrder) {
  const double s = std::sin(std::numbers::pi / 6), co = std::cos(std::numbers::pi / 6);
  struct Case {
    const char* text;
    sv::Matrix m;
  };
  const Case cases[] = {
      {"", {}},
      {"translate(10)", {1, 0, 0, 1, 10, 0}},
      {"translate(10,20)", {1, 0, 0, 1, 10, 20}},
      {"scale(2)", {2, 0, 0, 2, 0, 0}},
      {"scale(2 3)", {2, 0, 0, 3, 0, 0}},
      {"matrix(1 2 3 4 5 6)", {1, 2, 3, 4, 5, 6}},
      {"rotate(30)", {co, s, -s, co, 0, 0}},
      {"skewX(45)", {1, 0, 1, 1, 0, 0}},
      {"skewY(45)", {1, 1, 0, 1, 0, 0}},
      // The rightmost applies first: scale, then translate.
      {"translate(10,0) scale(2)", {2, 0, 0, 2, 10, 0}},
      {"scale(2),translate(10,0)", {2, 0, 0, 2, 20, 0}},
      // rotate about (10, 0) by 180: the origin goes to (20, 0).
      {"rotate(180 10 0)", {-1, 0, 0, -1, 20, 0}},
  };
  for (const Case& c : cases) {
    const auto m = sv::parse_transform(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    for (const auto& [got, want] : {std::pair{m->a, c.m.a}, {m->b, c.m.b}, {m->c, c.m.c}, {m->d, c.m.d}, {m->e, c.m.e},
                                    {m->f, c.m.f}}) {
      EXPECT_NEAR(got, want, 1e-12) << c.text;
    }
  }
  for (const char* bad : {"translate(1,2,3)", "rotate(1 2)", "matrix(1 2 3)", "spin(3)", "scale(2", "translate 1 2",
                          "scale()", "skewX(1,2)", "scale(1e999)"}) {
    EXPECT_FALSE(sv::parse_transform(bad)) << bad;
  }
  expect_near(sv::apply({1, 2, 3, 4, 5, 6}, {1, 1}), {9, 12}, "apply");
}

TEST(SvgValuePath, CommandsBecomeAbsoluteSegments) {
  struct Seg {
    Kind kind;
    Point c1, c2, to;
  };
  struct Case {
    const char* text;
    std::vector<Seg> segs;
  };
  const Case cases[] = {
      {"", {}},
      {"M1 2L3 4", {{Kind::move, {}, {}, {1, 2}}, {Kind::line, {}, {}, {3, 4}}}},
      // A repeated move draws lines; relative after it stays relative.
      {"m1 1 2 0 0 2z", {{Kind::move, {}, {}, {1, 1}}, {Kind::line, {}, {}, {3, 1}}, {Kind::line, {}, {}, {3, 3}},
                         {Kind::close, {}, {}, {1, 1}}}},
      {"M0 0H5V5h-5v-5", {{Kind::move, {}, {}, {0, 0}}, {Kind::line, {}, {}, {5, 0}}, {Kind::line, {}, {}, {5, 5}},
                          {Kind::line, {}, {}, {0, 5}}, {Kind::line, {}, {}, {0, 0}}}},
      // Relative after a close starts from the subpath's first point.
      {"M1 1L2 1L2 2Zl1 0", {{Kind::move, {}, {}, {1, 1}}, {Kind::line, {}, {}, {2, 1}}, {Kind::line, {}, {}, {2, 2}},
                             {Kind::close, {}, {}, {1, 1}}, {Kind::line, {}, {}, {2, 1}}}},
      {"M0 0C1 1 2 1 3 0S5-1 6 0", {{Kind::move, {}, {}, {0, 0}}, {Kind::cubic, {1, 1}, {2, 1}, {3, 0}},
                                    {Kind::cubic, {4, -1}, {5, -1}, {6, 0}}}},
      // S without a cubic before it takes the current point as its first control.
      {"M0 0L1 0s1 1 2 0", {{Kind::move, {}, {}, {0, 0}}, {Kind::line, {}, {}, {1, 0}},
                            {Kind::cubic, {1, 0}, {2, 1}, {3, 0}}}},
      {"M0 0Q1 1 2 0T4 0t2 0", {{Kind::move, {}, {}, {0, 0}}, {Kind::quadratic, {1, 1}, {}, {2, 0}},
                                {Kind::quadratic, {3, -1}, {}, {4, 0}}, {Kind::quadratic, {5, 1}, {}, {6, 0}}}},
      {"M0 0c1,1,2,1,3,0", {{Kind::move, {}, {}, {0, 0}}, {Kind::cubic, {1, 1}, {2, 1}, {3, 0}}}},
      // Compact numbers in path data.
      {"M.5.5l.5.5-1-1", {{Kind::move, {}, {}, {0.5, 0.5}}, {Kind::line, {}, {}, {1, 1}}, {Kind::line, {}, {}, {0, 0}}}},
      // An arc with a zero radius is a line; one to its own start is nothing.
      {"M0 0A0 5 0 0 1 10 0A5 5 0 0 1 10 0", {{Kind::move, {}, {}, {0, 0}}, {Kind::line, {}, {}, {10, 0}}}},
  };
  for (const Case& c : cases) {
    const auto segs = sv::parse_path(c.text);
    ASSERT_TRUE(segs) << c.text << ": " << segs.error();
    ASSERT_EQ(segs->size(), c.segs.size()) << c.text;
    for (std::size_t i = 0; i < c.segs.size(); ++i) {
      const std::string what = std::string(c.text) + " #" + std::to_string(i);
      EXPECT_EQ((*segs)[i].kind, c.segs[i].kind) << what;
      expect_near((*segs)[i].to, c.segs[i].to, what);
      if (c.segs[i].kind == Kind::cubic || c.segs[i].kind == Kind::quadratic) expect_near((*segs)[i].c1, c.segs[i].c1, what);
      if (c.segs[i].kind == Kind::cubic) expect_near((*segs)[i].c2, c.segs[i].c2, what);
    }
  }
  for (const char* bad : {"L1 1", "M1", "M1 2 3", "M0 0L1 1 X", "M0 0Z1 1", "M0 0A1 1 0 2 0 3 3", "M0 0L1,", "10 10",
                          "M0 0 L1e999 0"}) {
    EXPECT_FALSE(sv::parse_path(bad)) << bad;
  }
}

TEST(SvgValuePath, ArcsBecomeCubicsOnTheEllipse) {
  struct Case {
    const char* text;
    std::size_t cubics;
    Point centre;
    double rx, ry, rotation_deg;
    Point end;
  };
  const Case cases[] = {
      // A half circle of radius 5 in two quarters; the compact flags "01" below.
      {"M0 0A5 5 0 0 1 10 0", 2, {5, 0}, 5, 5, 0, {10, 0}},
      {"M0 0a5 5 0 0110 0", 2, {5, 0}, 5, 5, 0, {10, 0}},
      // Radii too small for the end points are scaled up to a half ellipse.
      {"M0 0A1 1 0 0 0 10 0", 2, {5, 0}, 5, 5, 0, {10, 0}},
      // Three quarters of an ellipse rx 4, ry 2, the large arc.
      {"M4 0A4 2 0 1 1 0 -2", 3, {0, 0}, 4, 2, 0, {0, -2}},
      // A rotated ellipse, a small arc under 90 degrees.
      {"M0 0A6 3 30 0 1 3 2", 1, {0, 0}, 6, 3, 30, {3, 2}},
  };
  for (const Case& c : cases) {
    const auto segs = sv::parse_path(c.text);
    ASSERT_TRUE(segs) << c.text;
    ASSERT_EQ(segs->size(), c.cubics + 1) << c.text;
    // The rotated case checks its count and end only.
    const double rot = c.rotation_deg * std::numbers::pi / 180.0;
    const auto ellipse_error = [&](Point p) {
      const double dx = p.x - c.centre.x, dy = p.y - c.centre.y;
      const double u = std::cos(rot) * dx + std::sin(rot) * dy, v = -std::sin(rot) * dx + std::cos(rot) * dy;
      return std::abs(std::hypot(u / c.rx, v / c.ry) - 1.0) * std::min(c.rx, c.ry);
    };
    Point from = (*segs)[0].to;
    for (std::size_t i = 1; i < segs->size(); ++i) {
      const auto& s = (*segs)[i];
      ASSERT_EQ(s.kind, Kind::cubic) << c.text;
      if (c.rotation_deg != 0) break;
      for (double t = 0; t <= 1.0; t += 0.125) {
        const double u = 1 - t;
        const Point p{u * u * u * from.x + 3 * u * u * t * s.c1.x + 3 * u * t * t * s.c2.x + t * t * t * s.to.x,
                      u * u * u * from.y + 3 * u * u * t * s.c1.y + 3 * u * t * t * s.c2.y + t * t * t * s.to.y};
        EXPECT_LT(ellipse_error(p), 0.003 * std::max(c.rx, c.ry)) << c.text << " t " << t;
      }
      from = s.to;
    }
    EXPECT_EQ(segs->back().to, c.end) << c.text;
  }
}
