// The stand-in powershell playing the render script: page choice, the display
// scale's second render, the pixel comparison's rules and its failures.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "outputs/render/render.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "desktop/win32/win32.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Pixels are four bytes each, red, green, blue, alpha, in rows without padding, so pixel (x, y)
// starts at (y * width + x) * 4. The zero defaults stand for a picture that could not be opened.
struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> px;
};

// Uses libpng's simplified API: the first call reads the header and fills in the size, the second
// decodes. A file that cannot be opened gives the empty Rgba, so callers see width and height 0
// and their size checks fail.
Rgba read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba r;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return r;
  // The format has to be chosen before PNG_IMAGE_SIZE, which computes the buffer from it: a 400 by
  // 200 picture needs 320000 bytes as RGBA.
  image.format = PNG_FORMAT_RGBA;
  r.px.resize(PNG_IMAGE_SIZE(image));
  r.width = image.width;
  r.height = image.height;
  png_image_finish_read(&image, nullptr, r.px.data(), 0, nullptr);
  return r;
}

// The zero after the pixels is the row stride and means tightly packed rows, the same layout
// read_png produces, so a picture can be read, edited and written back unchanged elsewhere.
void write_png(const fs::path& path, const Rgba& r) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = r.width;
  image.height = r.height;
  image.format = PNG_FORMAT_RGBA;
  png_image_write_to_file(&image, path.c_str(), 0, r.px.data(), 0, nullptr);
}

// Pages 200 points wide and 100, 150 and 200 high, each with a black bar.
fs::path three_page_pdf(const TempDir& dir) {
  const fs::path pdf = dir.path() / "three.pdf";
  cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 200, 100);
  cairo_t* cr = cairo_create(surface);
  for (const double h : {100.0, 150.0, 200.0}) {
    // Cairo takes a new page size only before anything is drawn on the current page, so this comes
    // first in each round.
    cairo_pdf_surface_set_size(surface, 200, h);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The bar covers 20 to 120 across and 20 to 30 down in points. Rendered 400 pixels wide,
    // everything doubles, so it ends at x 240 and y 60, and the comparison test's edits from x 250
    // and y 150 land on white paper.
    cairo_rectangle(cr, 20, 20, 100, 10);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  // The context holds a reference to the surface, so it goes first; destroying the surface then
  // finishes the PDF, which must be complete before the path is handed out.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return pdf;
}

struct Played {
  std::string out, err;
};

Played play(const fs::path& script, std::vector<std::string> args) {
  const std::string program = std::string(FERROLINK_BIN_DIR) + "/standin/bin/powershell";
  // PowerShell hands everything after the -File path to the script, so the script's own arguments
  // must be appended last.
  std::vector<std::string> line{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script.string()};
  line.insert(line.end(), args.begin(), args.end());
  const auto run = win32::run_captured(program, line, std::chrono::seconds(60));
  if (!run) return {"", run.error()};
  return {run->out, run->err};
}

// Reads only the first line of output as JSON. Empty output gives null and malformed text gives a
// discarded value instead of an exception; neither is an object, so is_object() tells the tests
// whether a result arrived.
json result_of(const Played& p) {
  return p.out.empty() ? json() : json::parse(p.out.substr(0, p.out.find('\n')), nullptr, false);
}

class StandinPowershell : public ::testing::Test {
 protected:
  void SetUp() override {
    script = dir.write("render.ps1", std::string(render::render_script()));
    pdf = three_page_pdf(dir);
  }
  // Arguments in extra go after the fixed ones, which is how the comparison tests add -Baseline
  // and -Diff to an ordinary render.
  Played render(const fs::path& png, int width, int page, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-Pdf", pdf.string(), "-Png", png.string(), "-Width", std::to_string(width),
                                  "-PageIndex", std::to_string(page)};
    args.insert(args.end(), extra.begin(), extra.end());
    return play(script, args);
  }
  // Declared before the paths so that the folder exists before SetUp writes the script and the PDF
  // into it.
  TempDir dir;
  fs::path script, pdf;
};

}  // namespace

TEST_F(StandinPowershell, ChoosesThePageFromTheEndOrTheLast) {
  // At 400 pixels the 200 point pages double, giving heights 200, 300 and 400. Negative indexes
  // count from the end, so -1 is the third page and -2 the second. Out of range values are
  // clamped: 7 gives the last page and -5 the first.
  const struct {
    int index;
    int height;
  } cases[] = {{0, 200}, {1, 300}, {-1, 400}, {7, 400}, {-5, 200}, {-2, 300}};
  for (const auto& c : cases) {
    const Played p = render(dir.path() / "p.png", 400, c.index);
    const json r = result_of(p);
    ASSERT_TRUE(r.is_object()) << c.index << ": " << p.err;
    EXPECT_EQ(r, (json{{"width", 400}, {"height", c.height}, {"renderer", "Windows.Data.Pdf 10.0.19045.0"}}))
        << c.index;
    EXPECT_EQ(read_png(dir.path() / "p.png").height, static_cast<std::uint32_t>(c.height)) << c.index;
  }
}

TEST_F(StandinPowershell, AScaledDisplayRendersASecondTime) {
  const ScopedEnv scale("FERROLINK_STANDIN_DISPLAY_SCALE", "150");
  const json r = result_of(render(dir.path() / "s.png", 2000, 0));
  // The result must have the width that was asked for, both as reported and in the file, and not
  // one multiplied by the scale, such as 3000.
  EXPECT_EQ(r["width"], 2000);
  EXPECT_EQ(read_png(dir.path() / "s.png").width, 2000u);
}

// One render is kept as the reference picture. Each case edits a copy of it to serve as the
// baseline and renders the same page again, so the edit is the only difference the comparison can
// find.
TEST_F(StandinPowershell, ComparesByTheChannelAndNeighbourRules) {
  const fs::path png = dir.path() / "new.png";
  ASSERT_TRUE(result_of(render(png, 400, 0)).is_object());
  const Rgba picture = read_png(png);
  const auto at = [&](Rgba& r, std::uint32_t x, std::uint32_t y) { return &r.px[(y * r.width + x) * 4]; };
  struct Case {
    const char* name;
    std::function<void(Rgba&)> edit;
    int changed;
    json box;
  };
  // A channel must differ by more than 64, and a changed pixel needs enough changed neighbours: a
  // lone pixel and a line one pixel high count as nothing, while all nine pixels of a 3 by 3 block
  // count, corners included. Alpha is ignored. The box holds the first and last changed column and
  // row, both inclusive.
  const Case cases[] = {
      {"identical", [](Rgba&) {}, 0, nullptr},
      {"one pixel", [&](Rgba& r) { at(r, 300, 150)[0] = 0; }, 0, nullptr},
      {"thin line", [&](Rgba& r) { for (std::uint32_t x = 250; x < 260; ++x) at(r, x, 150)[1] = 0; }, 0, nullptr},
      {"block by 64", [&](Rgba& r) {
         for (std::uint32_t y = 150; y < 153; ++y)
           for (std::uint32_t x = 300; x < 303; ++x) at(r, x, y)[2] = 255 - 64;
       }, 0, nullptr},
      {"block by 65", [&](Rgba& r) {
         for (std::uint32_t y = 150; y < 153; ++y)
           for (std::uint32_t x = 300; x < 303; ++x) at(r, x, y)[2] = 255 - 65;
       }, 9, json::array({300, 150, 302, 152})},
      {"alpha only", [&](Rgba& r) {
         for (std::uint32_t y = 150; y < 153; ++y)
           for (std::uint32_t x = 300; x < 303; ++x) at(r, x, y)[3] = 0;
       }, 0, nullptr},
  };
  for (const Case& c : cases) {
    Rgba base = picture;
    c.edit(base);
    const fs::path baseline = dir.path() / "base.png";
    write_png(baseline, base);
    const fs::path diff = dir.path() / "diff.png";
    // The diff of the case before must not be mistaken for this one's.
    fs::remove(diff);
    const Played p = render(png, 400, 0, {"-Baseline", baseline.string(), "-Diff", diff.string()});
    const json r = result_of(p);
    ASSERT_TRUE(r.is_object()) << c.name << ": " << p.err;
    EXPECT_EQ(r["changed"], c.changed) << c.name;
    // A missing box reads as null here, which matches the nullptr of the cases without changes.
    EXPECT_EQ(r.value("box", json()), c.box) << c.name;
    EXPECT_EQ(r["renderer"], "Windows.Data.Pdf 10.0.19045.0");
    const Rgba d = read_png(diff);
    ASSERT_EQ(d.width, 400u) << c.name;
    // Pixel (301, 151) is the middle of the edited block, so it shows red exactly when the block
    // was counted.
    const std::uint8_t* px = &d.px[(151 * d.width + 301) * 4];
    if (c.changed > 0) {
      // 9 / 80000 is 0.01125 percent, reported rounded to four decimals.
      EXPECT_EQ(r["driftPercent"], 0.0113) << c.name;  // 9 of 400 x 200
      EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{255, 0, 0, 255}));
    } else {
      EXPECT_EQ(r["driftPercent"], 0) << c.name;
      // White becomes the lightest grey.
      EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{255, 255, 255, 255}));
    }
  }
}

// The baseline is 300 by 150 and the new picture 400 by 200. The whole object is compared, so the
// result must report full drift and sizeChanged without a changed count or a box.
TEST_F(StandinPowershell, ABaselineOfAnotherSizeWritesNoDiff) {
  const fs::path baseline = dir.path() / "base.png";
  ASSERT_TRUE(result_of(render(baseline, 300, 0)).is_object());
  const fs::path diff = dir.path() / "diff.png";
  const json r = result_of(render(dir.path() / "n.png", 400, 0, {"-Baseline", baseline.string(), "-Diff", diff.string()}));
  EXPECT_EQ(r, (json{{"width", 400}, {"height", 200}, {"driftPercent", 100}, {"sizeChanged", true},
                     {"renderer", "Windows.Data.Pdf 10.0.19045.0"}}));
  EXPECT_FALSE(fs::exists(diff));
}

TEST_F(StandinPowershell, FailuresPrintOnlyAnError) {
  const fs::path other = dir.write("other.ps1", "Write-Output '{}'\n");
  // The runs happen while this table is built; the loop below only looks at what they left.
  const struct {
    const char* name;
    Played played;
  } cases[] = {
      {"another script", play(other, {})},
      {"missing PDF", play(script, {"-Pdf", (dir.path() / "none.pdf").string(), "-Png", (dir.path() / "a.png").string(),
                                    "-Width", "400"})},
      {"missing PNG folder", render(dir.path() / "no/such/a.png", 400, 0)},
      {"width not a number", play(script, {"-Pdf", pdf.string(), "-Png", (dir.path() / "a.png").string(), "-Width",
                                           "wide"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.played.out, "") << c.name;
    EXPECT_FALSE(c.played.err.empty()) << c.name;
  }
}
