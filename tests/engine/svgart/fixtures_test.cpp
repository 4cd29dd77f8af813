// The import of three artwork fixtures (letters with holes, a logo of separate
// shapes, a rounded plate with holes) and one whose fills a style sheet gives
// through the engine's entry, and an
// independent reading of the same files: rsvg-convert rasterises each fixture
// and a document of the returned regions (placement undone, one even-odd path
// a region) at one size, and the filled areas must agree; xmllint confirms both
// documents are well-formed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "eda_checks/eda_checks.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"
#include "eda_checks/writers/svgart.hpp"

namespace art = eda_checks::writers::svgart;
using eda_checks::geom::Point;
using nlohmann::json;

namespace {

struct Fixture {
  const char* file;
  int polygons;
  int holes;
  // The root's size attributes and view box, copied into the regions document.
  const char* size_attrs;
  double view_w, view_h;
};

const Fixture kFixtures[] = {
    {"letters.svg", 3, 4, "width=\"60mm\" height=\"20mm\" viewBox=\"0 0 120 40\"", 120, 40},
    {"logo.svg", 6, 0, "width=\"50mm\" height=\"25mm\" viewBox=\"0 0 200 100\"", 200, 100},
    {"plate.svg", 2, 6, "width=\"100mm\" height=\"60mm\" viewBox=\"0 0 100 60\"", 100, 60},
};

std::string fixture_text(const char* file) {
  return TempDir::read(std::filesystem::path(FERROLINK_FIXTURES) / "svg" / file);
}

bool have_tool(const char* name) { return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The covered area of a PNG in pixels: the sum of its alpha over 255.
std::optional<double> covered_pixels(const std::filesystem::path& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!read) return std::nullopt;
  double sum = 0;
  for (std::size_t i = 3; i < pixels.size(); i += 4) sum += pixels[i];
  return sum / 255.0;
}

json import_at_origin(const std::string& text) {
  return eda_checks::run("import_svg", {{"svg", text}, {"args", {{"at", {0, 0}}, {"toleranceMm", 0.01}}}});
}

}  // namespace

TEST(SvgArtFixtures, ImportThroughTheEngineEntry) {
  for (const Fixture& f : kFixtures) {
    const json reply = import_at_origin(fixture_text(f.file));
    ASSERT_EQ(reply["success"], true) << f.file << ": " << reply;
    EXPECT_EQ(reply["engine"], std::string(eda_checks::kEngineId));
    EXPECT_EQ(reply["polygons"], f.polygons) << f.file;
    EXPECT_EQ(reply["holes"], f.holes) << f.file;
    EXPECT_EQ(reply["skipped"], json::array()) << f.file;
    std::size_t points = 0;
    for (const json& r : reply["regions"]) points += r["points"].size();
    EXPECT_EQ(reply["points"], points) << f.file;
  }
}

namespace {

// The filled areas of a fixture as rsvg-convert renders it (with a user style
// sheet when one is given) against the document of its regions and their own
// area, each as a ratio to the fixture's coverage.
struct Coverage {
  double written = 0, regions = 0;
};

std::optional<Coverage> renderer_coverage(const Fixture& f, TempDir& dir, const std::string& stylesheet = "") {
  const std::string text = fixture_text(f.file);
  const json reply = import_at_origin(text);
  EXPECT_EQ(reply["success"], true) << f.file;
  // Undo the placement: the import put the artwork's box at (0, 0), its
  // top-left corner, with V mm per user unit and y turned upwards.
  const auto first = art::parse_svg(text, 0.5);
  EXPECT_TRUE(first && first->mm_per_unit) << f.file;
  if (!first || !first->mm_per_unit) return std::nullopt;
  double min_x = INFINITY, min_y = INFINITY;
  for (const auto& c : first->contours) {
    for (const Point p : c) min_x = std::min(min_x, p.x), min_y = std::min(min_y, p.y);
  }
  const double v = *first->mm_per_unit;
  std::ostringstream doc;
  doc.precision(10);
  doc << "<svg xmlns=\"http://www.w3.org/2000/svg\" " << f.size_attrs << ">\n";
  double regions_area = 0;
  for (const json& region : reply["regions"]) {
    std::vector<Point> pts;
    for (const json& p : region["points"]) pts.push_back({p[0].get<double>() / v + min_x, min_y - p[1].get<double>() / v});
    regions_area += std::abs(art::signed_area(pts));
    doc << "<path fill=\"#000\" fill-rule=\"evenodd\" d=\"M";
    for (std::size_t i = 0; i < pts.size(); ++i) doc << (i ? " L" : "") << pts[i].x << ' ' << pts[i].y;
    doc << " Z\"/>\n";
  }
  doc << "</svg>\n";
  const auto written = dir.write(std::string("regions-") + f.file, doc.str());
  const auto original = std::filesystem::path(FERROLINK_FIXTURES) / "svg" / f.file;
  EXPECT_EQ(std::system(("xmllint --noout " + quoted(original)).c_str()), 0) << f.file;
  EXPECT_EQ(std::system(("xmllint --noout " + quoted(written)).c_str()), 0) << f.file;

  // One size for both: 8 pixels a user unit.
  constexpr double kScale = 8;
  std::string size = " -w " + std::to_string(static_cast<int>(f.view_w * kScale)) + " -h " +
                     std::to_string(static_cast<int>(f.view_h * kScale)) + " ";
  const auto png_original = dir.path() / (std::string(f.file) + ".png");
  const auto png_written = dir.path() / (std::string("regions-") + f.file + ".png");
  const std::string style = stylesheet.empty() ? "" : " -s " + quoted(dir.write(std::string(f.file) + ".css", stylesheet)) + " ";
  EXPECT_EQ(std::system(("rsvg-convert" + size + style + quoted(original) + " -o " + quoted(png_original)).c_str()), 0);
  EXPECT_EQ(std::system(("rsvg-convert" + size + quoted(written) + " -o " + quoted(png_written)).c_str()), 0);
  const auto area_original = covered_pixels(png_original);
  const auto area_written = covered_pixels(png_written);
  EXPECT_TRUE(area_original && area_written) << f.file;
  if (!area_original || !area_written) return std::nullopt;
  return Coverage{*area_written / *area_original, regions_area * kScale * kScale / *area_original};
}

}  // namespace

TEST(SvgArtFixtures, AnIndependentRendererFillsTheSameArea) {
  if (!have_tool("rsvg-convert") || !have_tool("xmllint")) GTEST_SKIP() << "rsvg-convert or xmllint is not installed";
  TempDir dir;
  for (const Fixture& f : kFixtures) {
    const auto coverage = renderer_coverage(f, dir);
    ASSERT_TRUE(coverage) << f.file;
    EXPECT_NEAR(coverage->written, 1.0, 0.02) << f.file;
    EXPECT_NEAR(coverage->regions, 1.0, 0.02) << f.file;
  }
}

// Fills given by a style sheet (classes, a type and an id, fill rules of both
// kinds): the regions cover what the renderer fills, within 0.1 %. The
// renderer draws strokes too, which the import leaves out (and says so): a
// user style sheet takes them off its drawing.
TEST(SvgArtFixtures, StyleSheetFillsAsTheRendererFillsThem) {
  const Fixture styled{"styled.svg", 4, 2, "width=\"40mm\" height=\"20mm\" viewBox=\"0 0 40 20\"", 40, 20};
  const json reply = import_at_origin(fixture_text(styled.file));
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["polygons"], styled.polygons);
  EXPECT_EQ(reply["holes"], styled.holes);
  EXPECT_EQ(reply["skipped"], json::array({{{"element", "rect"}, {"id", nullptr},
                                            {"why", "no fill (stroke only): give the SVG filled shapes"}}}));
  if (!have_tool("rsvg-convert") || !have_tool("xmllint")) GTEST_SKIP() << "rsvg-convert or xmllint is not installed";
  TempDir dir;
  const auto coverage = renderer_coverage(styled, dir, "* { stroke: none !important; }\n");
  ASSERT_TRUE(coverage);
  EXPECT_NEAR(coverage->written, 1.0, 0.001);
  EXPECT_NEAR(coverage->regions, 1.0, 0.001);
}
