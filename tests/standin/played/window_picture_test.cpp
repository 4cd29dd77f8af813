// The played main window's picture of its document: a board's layers in their
// colours (a pour as filled, its outline when never poured) and a sheet's
// wires, read back from the PNG with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include "commands/pdf_print.hpp"
#include "standin/played/board_fixture.hpp"
#include "played/played.hpp"

using namespace played_fixture;

namespace {

struct Counts {
  std::size_t red = 0, blue = 0, ink = 0, pixels = 0;
};

// Top-layer red, bottom-layer blue and dark sheet ink below the title band.
Counts count(const std::string& png, std::uint32_t band) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Counts c;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return c;
  image.format = PNG_FORMAT_RGB;
  std::string px(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return c;
  for (std::uint32_t y = band; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(px.data()) + (static_cast<std::size_t>(y) * image.width + x) * 3;
      c.red += p[0] > 150 && p[1] < 60 && p[2] < 60;
      c.blue += p[2] > 150 && p[0] < 60 && p[1] < 80;
      c.ink += p[2] > 100 && p[0] < 40 && p[1] < 40;
      ++c.pixels;
    }
  }
  png_image_free(&image);
  return c;
}

}  // namespace

TEST(PlayedWindowPicture, TheBoardLayerByLayer) {
  json b = board();
  track(b, 2, 5, 8, 5, 0.5, "SIG");
  pad(b, "U1", "1", 5, 2, 1, 1, "GND", 2, 32);
  pour(b, "GND", 1, 1, 9, 9, {{"connect", "D"}}, 32);
  const Counts outline_only = count(standin::commands::document_png(standin::commands::board_print(b), json(), 400, 300, 30), 30);
  EXPECT_GT(outline_only.red, 200u) << "the top track";
  standin::played::fill_pours(b);
  const Counts poured = count(standin::commands::document_png(standin::commands::board_print(b), json(), 400, 300, 30), 30);
  EXPECT_GT(poured.blue, outline_only.blue + 20000) << "the bottom pour's fill";
  b["routing_state"]["tracks"] = json::array();
  EXPECT_EQ(count(standin::commands::document_png(standin::commands::board_print(b), json(), 400, 300, 30), 30).red, 0u);
}

TEST(PlayedWindowPicture, ASheetsWires) {
  const json sheet = {{"k", 10000000}, {"items", {{{"t", "W"}, {"pts", {{10000000, 10000000}, {60000000, 10000000}}}}}}};
  const json empty = {{"k", 10000000}, {"items", json::array()}};
  const Counts wired = count(standin::commands::document_png(json(), sheet, 400, 300, 30), 30);
  const Counts blank = count(standin::commands::document_png(json(), empty, 400, 300, 30), 30);
  EXPECT_GT(wired.ink, blank.ink + 20);
}
