// The board and library pictures end to end: the demo board's 3D print and
// its composite print of every outer layer, printed by the stand-in's PDF
// medium and rendered by the stand-in powershell into real PNGs of the size
// the replies state, and library parts captured from compound-file libraries.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <filesystem>

#include "support/demo_machine.hpp"
#include "support/part_libraries.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The tests take the demo documents from folder(), and the board renders land in a render folder
// beside them unless the call passes its own outputPath.
class BoardPicturesE2e : public DemoE2e {
 protected:
  fs::path folder() const { return dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop"; }
};

// The size of a PNG file, and how many of its pixels are not white.
struct PngFacts {
  std::uint32_t width = 0, height = 0;
  // Counts pixels with at least one channel below 200, so white and very light greys are left out.
  std::size_t coloured = 0;
};
// Uses libpng's simplified API in two steps, header first and pixels second. Either step failing
// gives nullopt, so a missing or broken picture fails the caller's ASSERT_TRUE instead of yielding
// zero sizes.
std::optional<PngFacts> png_facts(const fs::path& file) {
  png_image image{};
  // libpng refuses the image struct unless the version is set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.string().c_str())) return std::nullopt;
  // Set after the header is read, because that read fills in the file's own format. PNG_IMAGE_SIZE
  // then works out three bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without padding, which lets the loop below step through
  // the whole buffer in threes.
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return std::nullopt;
  PngFacts facts{image.width, image.height, 0};
  // A pixel of 255,255,255 or 200,200,200 adds 0, and one of 255,0,0 adds 1, however many of its
  // channels are dark.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) facts.coloured += rgb[i] < 200 || rgb[i + 1] < 200 || rgb[i + 2] < 200;
  return facts;
}

}  // namespace

TEST_F(BoardPicturesE2e, TheDemoBoardIn3dFromBothSides) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  const std::string board = (folder() / "Demo.PcbDoc").string();
  const json top = verb("zeziru_render_board_3d", {{"filePath", board}, {"zoom", 2}});
  ASSERT_EQ(top["success"], true) << top.dump().substr(0, 800);
  EXPECT_EQ(top["image"], (folder() / "render" / "Demo-3d-top.png").string());
  EXPECT_EQ(top["width"], 1600);
  // An option the render can't honour does not fail the call; the reply lists it by name.
  EXPECT_EQ(top["optionsNotApplied"], json({"zoom"}));
  const auto picture = png_facts(folder() / "render" / "Demo-3d-top.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1600u);
  EXPECT_EQ(json(picture->height), top["height"]);
  EXPECT_GT(picture->coloured, picture->width * picture->height / 4);  // the board body fills the page
  EXPECT_TRUE(fs::exists(folder() / "render" / "Demo-3d-top.pdf"));

  // This verb answers with path where the 3D verb answers with image, but its file goes to the
  // same render folder. The wish to frame U1 is reported back as not applied.
  const json bottom = verb("zeziru_render_board", {{"filePath", board}, {"side", "bottom"}, {"refs", {"U1"}}});
  ASSERT_EQ(bottom["success"], true) << bottom.dump().substr(0, 800);
  EXPECT_EQ(bottom["path"], (folder() / "render" / "Demo-3d-bottom.png").string());
  EXPECT_EQ(bottom["framed"], false);
  EXPECT_EQ(bottom["optionsNotApplied"], json({"refs"}));
  EXPECT_TRUE(fs::exists(folder() / "render" / "Demo-3d-bottom.png"));

  // Every render's work folder is gone.
  EXPECT_TRUE(fs::is_empty(dir.path() / "temp" / "ovix-zeziru-render"));
}

TEST_F(BoardPicturesE2e, TheDocumentCurrentBeforeARenderIsCurrentAfter) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  const std::string board = (folder() / "Demo.PcbDoc").string();
  const std::string sheet = (folder() / "Demo.SchDoc").string();
  // Starting from the sheet, the render has to switch documents and back; starting from the board,
  // the rendered document is already the current one.
  for (const std::string& before : {sheet, board}) {
    const json activated = verb("zeziru_activate_document", {{"path", before}});
    ASSERT_EQ(activated["success"], true) << activated.dump().substr(0, 400);
    // Both rounds write the same default picture, so the second needs overwrite. The low dpi keeps
    // the pictures small.
    const json rendered = verb("zeziru_render_board_layers", {{"filePath", board}, {"preset", "all"}, {"dpi", 100}, {"overwrite", true}});
    ASSERT_EQ(rendered["success"], true) << rendered.dump().substr(0, 800);
    EXPECT_FALSE(rendered.contains("documentNotRestored")) << rendered.dump().substr(0, 400);
    // Asks Zeziru afresh for the current document instead of relying on the render's own reply.
    EXPECT_EQ(verb("zeziru_document_info")["name"], fs::path(before).filename().string()) << before;
  }
}

TEST_F(BoardPicturesE2e, TheDemoBoardsOuterLayersAndChosenLayers) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  const std::string board = (folder() / "Demo.PcbDoc").string();
  const json all = verb("zeziru_render_board_layers", {{"filePath", board}, {"preset", "all"}});
  ASSERT_EQ(all["success"], true) << all.dump().substr(0, 800);
  // With no dpi given the width matches 300 dpi on A4's long edge: 297 / 25.4 * 300 = 3507.9, cut
  // to 3507.
  EXPECT_EQ(all["widthPx"], 3507);
  EXPECT_EQ(all["area"], "board");
  EXPECT_EQ(all["path"], (folder() / "render" / "Demo-all.png").string());
  const auto picture = png_facts(folder() / "render" / "Demo-all.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 3507u);
  EXPECT_EQ(json(picture->height), all["heightPx"]);
  EXPECT_EQ(picture->height, 2478u);  // A4 lying on its side
  EXPECT_GT(picture->coloured, 10000u);
  EXPECT_TRUE(fs::exists(folder() / "render" / "Demo-all.pdf"));

  // Only the keep-out layer of a chosen list draws far less.
  const fs::path keepout = dir.path() / "pictures" / "keepout.png";
  // The layer is asked for by its short name L56 and comes back as KeepOutLayer. The test doesn't
  // create the pictures folder itself.
  const json custom = verb("zeziru_render_board_layers",
                           {{"filePath", board}, {"layers", {"L56"}}, {"dpi", 100}, {"outputPath", keepout.string()}});
  ASSERT_EQ(custom["success"], true) << custom.dump().substr(0, 800);
  EXPECT_EQ(custom["layers"], json({"KeepOutLayer"}));
  // The same A4 edge at 100 dpi: 297 / 25.4 * 100 = 1169.3.
  EXPECT_EQ(custom["widthPx"], 1169);
  const auto outline = png_facts(keepout);
  ASSERT_TRUE(outline);
  EXPECT_GT(outline->coloured, 0u);
  // Compares coloured shares of the page without dividing, since the two pictures differ in
  // resolution. 3507 is 3 * 1169, so the outline's count times 9 must stay below the full
  // picture's count.
  EXPECT_LT(outline->coloured * 3507 * 3507, picture->coloured * 1169 * 1169);

  const json listed = verb("zeziru_render_board_layers", {{"listPresets", true}});
  EXPECT_EQ(listed["presets"].size(), 14u);
}

TEST_F(BoardPicturesE2e, LibraryPartsOfCompoundFileLibraries) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  const fs::path libs = dir.path() / "libs";
  part_libraries::write_all(libs);
  const json reply = verb("zeziru_library_views",
                          {{"libraryPath", (libs / "Parts.SchLib").string()}, {"parts", {"Amp", "Res"}}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  const json& c = reply["captured"];
  // Stops the test on a wrong count, because indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(c.size(), 8u);
  // These entries must have real pictures; 3 and 6 are checked below as skipped.
  for (const std::size_t i : {0u, 1u, 2u, 4u, 5u}) {
    EXPECT_EQ(c[i]["ok"], true) << c[i];
    const auto picture = png_facts(c[i]["path"].get<std::string>());
    ASSERT_TRUE(picture) << c[i];
    EXPECT_EQ(json(picture->width), c[i]["width"]);
  }
  EXPECT_EQ(c[1]["footprint"], "SOIC8");
  EXPECT_EQ(c[2]["view"], "3d");
  // A part without a 3D body doesn't fail the whole reply: its entry is skipped, with an error
  // that says what to add.
  EXPECT_EQ(c[6]["error"], "R0603 has no 3D body: add one (zeziru_add_body)");
  EXPECT_EQ(c[6]["skipped"], true);
  EXPECT_EQ(c[3]["skipped"], true);
  EXPECT_TRUE(fs::exists(libs / "views" / "Amp-symbol.png"));
}
