// The board pictures with the readiness guard, the board read, the project
// lookup, the PDF export and the render step given by the test: widths,
// sides, file names, the options not applied, the layer resolution, presets,
// dpi, the print area and the failures passed on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "outputs/render/render.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Runs the picture verbs with callbacks that answer from the fields of a Harness and record what
// they were asked. A test sets fields, calls a verb, then checks the JSON reply together with the
// recorded print orders, widths and counts. A print order comes before the render step, so a
// failed print leaves widths empty. The callbacks read the fields at the time of the call: a
// change between two calls takes effect in the next one, while the lists and counters keep growing
// for as long as the Harness lives.
struct Harness {
  // Declared first because the board and project paths below are built from it, and members are
  // initialised in the order of declaration.
  TempDir dir;
  std::string board = (dir.path() / "amp.PcbDoc").string();
  // Empty means the guard lets the call through; a value is the reply the verb hands back.
  std::optional<json> refused;
  // Reset by a test to put the board in no project.
  std::optional<std::string> project = (dir.path() / "amp.PrjPcb").string();
  // The outline is 100 x 80 mm, from which the print area is worked out. The file entry serves the
  // calls that give no filePath.
  json state = {{"file", board}, {"outline", {{0, 0}, {100, 0}, {100, 80}, {0, 80}}}};
  json export_reply = {{"success", true}};
  // The same size comes back whatever width was asked for, so tests of the requested width look at
  // widths and not at the reply.
  std::expected<json, std::string> render_result = json{{"width", 1600}, {"height", 1000}, {"renderer", "R"}};
  bool open_ok = true;
  std::vector<json> exports;
  std::vector<std::uint64_t> widths;
  int reads = 0, opens = 0;

  // The callbacks hold a pointer to this Harness, so it must outlive them and must not be moved
  // while they are in use.
  render::BoardPictureServices services() {
    return {[this] { return refused; },
            [this](const json&) {
              ++reads;
              return state;
            },
            [this](const std::string&, std::uint64_t) -> std::optional<json> {
              ++opens;
              // An empty result means the board was opened; a value is the error reply.
              if (open_ok) return std::nullopt;
              return json{{"success", false}, {"errorCode", "file_not_found"}};
            },
            [this](std::string_view) { return project; },
            [this](const json& args) {
              // Recorded before the reply is given, so a print that fails is in the list too.
              exports.push_back(args);
              return export_reply;
            },
            [this](const std::string&, const std::string&, std::uint64_t width) {
              widths.push_back(width);
              return render_result;
            }};
  }
  json three_d(json args) { return render::render_board_3d(args, services()); }
  json layers(json args) { return render::render_board_layers(args, services()); }
};

}  // namespace

TEST(RenderBoard3d, WidthsAreClampedAndNonIntegersTakeTheDefault) {
  // Integers are held between 200 and 8000, and -5 is an integer like the others. A fraction and a
  // number in quotes are no integers and give the default of 1600.
  const std::pair<json, std::uint64_t> cases[] = {
      {50, 200}, {20000, 8000}, {1200.5, 1600}, {"900", 1600}, {-5, 200}, {640, 640}};
  for (const auto& [width, expected] : cases) {
    // A new Harness for each case, so that the first recorded width belongs to it.
    Harness h;
    const json reply = h.three_d({{"filePath", h.board}, {"width", width}});
    // Stops here on failure, since widths might then be empty and at(0) would throw.
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(h.widths.at(0), expected) << width;
  }
}

TEST(RenderBoard3d, SidesFilesAndTheOptionsNotApplied) {
  Harness h;
  // An option given as null still counts as given, which is why zoom is listed below.
  const json bottom = h.three_d({{"filePath", h.board}, {"side", "bottom"}, {"format", "jpg"}, {"zoom", nullptr}});
  ASSERT_EQ(bottom["success"], true) << bottom;
  const fs::path render = h.dir.path() / "render";
  EXPECT_EQ(bottom["pdf"], (render / "amp-3d-bottom.pdf").string());
  EXPECT_EQ(bottom["image"], (render / "amp-3d-bottom.png").string());
  // The callbacks write nothing to disk, so the folder was made by the verb itself.
  EXPECT_TRUE(fs::is_directory(render));
  // The order is the verb's own: the keys of a json object are sorted, which would put format
  // first.
  EXPECT_EQ(bottom["optionsNotApplied"], json({"zoom", "format"}));
  EXPECT_EQ(bottom["width"], 1600);
  EXPECT_EQ(bottom["side"], "bottom");
  EXPECT_EQ(bottom["windowEtiquette"], "background");
  // The order names the project and not the board. Overwrite is true without being asked for,
  // because the target is the verb's own render folder.
  EXPECT_EQ(h.exports.at(0),
            json({{"projectPath", *h.project}, {"output", bottom["pdf"]}, {"board3d", "bottom"}, {"overwrite", true}}));

  // A side that is not a string renders the top; a capital letter is refused.
  const json seven = h.three_d({{"filePath", h.board}, {"side", 7}});
  EXPECT_EQ(seven["side"], "top");
  EXPECT_EQ(seven["optionsNotApplied"], json::array());
  const json top = h.three_d({{"filePath", h.board}, {"side", "Top"}});
  EXPECT_EQ(top["errorCode"], "not_supported");
  EXPECT_TRUE(top["error"].get<std::string>().starts_with("side Top: Zeziru's 3D print")) << top;
  EXPECT_FALSE(top.contains("_hint"));
}

TEST(RenderBoard3d, FailuresInTheirOrder) {
  {
    // The guard comes before the arguments are looked at: there is not even a board here.
    Harness h;
    h.refused = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
    EXPECT_EQ(h.three_d({})["errorCode"], "zeziru_not_running");
  }
  {
    // No board path anywhere: the routing-state reply unchanged.
    Harness h;
    h.state = {{"success", false}, {"errorCode", "no_board"}};
    EXPECT_EQ(h.three_d({}), h.state);
  }
  {
    // The board of the routing state; an unknown side on a board in no project.
    Harness h;
    h.project.reset();
    // The side is wrong as well, but the missing project is reported first. The path in the
    // message comes from the routing state, as the call names no board.
    const json reply = h.three_d({{"side", "left"}});
    EXPECT_EQ(reply["errorCode"], "no_project");
    EXPECT_EQ(reply["error"], h.board + " is in no project beside it: Zeziru prints a project's documents");
    EXPECT_EQ(reply["_hint"], "Add the board to a .PrjPcb in its folder, then run this again.");
  }
  {
    Harness h;
    // The verb gives its own error code and keeps the printer's reply under "reply". The empty
    // widths show that the render step was not reached.
    h.export_reply = {{"success", false}, {"errorCode", "pdf_not_written"}};
    const json reply = h.three_d({{"filePath", h.board}});
    EXPECT_EQ(reply["errorCode"], "print_failed");
    EXPECT_EQ(reply["error"], "Zeziru's 3D print wrote no PDF");
    EXPECT_EQ(reply["reply"], h.export_reply);
    EXPECT_TRUE(h.widths.empty());
  }
  {
    Harness h;
    // The text of the unexpected value becomes the error message unchanged.
    h.render_result = std::unexpected(std::string("no result: out err"));
    const json reply = h.three_d({{"filePath", h.board}});
    EXPECT_EQ(reply["errorCode"], "render_failed");
    EXPECT_EQ(reply["error"], "no result: out err");
  }
}

TEST(RenderBoard, PathOptionsAndFramed) {
  Harness h;
  const json plain = render::render_board({{"filePath", h.board}, {"rotate", 90}, {"marginMm", 2}, {"zoom", 1}},
                                          h.services());
  ASSERT_EQ(plain["success"], true) << plain;
  // This verb repeats the picture's location as path, which the failed reply further down does not
  // get.
  EXPECT_EQ(plain["path"], plain["image"]);
  EXPECT_EQ(plain["optionsNotApplied"], json({"zoom", "marginMm", "rotate"}));
  // The framed entry appears only in the reply to refs:false, where refs is also listed as not
  // applied.
  EXPECT_FALSE(plain.contains("framed"));
  const json refs = render::render_board({{"filePath", h.board}, {"refs", false}}, h.services());
  EXPECT_EQ(refs["framed"], false);
  EXPECT_EQ(refs["optionsNotApplied"], json({"refs"}));

  h.render_result = std::unexpected(std::string("powershell failed to start: x"));
  const json failed = render::render_board({{"filePath", h.board}, {"refs", 1}}, h.services());
  // On failure nothing is added, so the reply equals that of the 3D verb called with the same
  // arguments.
  EXPECT_EQ(failed, render::render_board_3d({{"filePath", h.board}, {"refs", 1}}, h.services()));
  EXPECT_FALSE(failed.contains("path"));
}

// Both board picture verbs replace their picture in their own render folder;
// in a folder the caller names, an existing picture only with overwrite, and
// then their print too.
TEST(RenderBoard3d, APictureIsReplacedInItsOwnFolderAndInACallersOnlyWithOverwrite) {
  using Verb = json (*)(const json&, const render::BoardPictureServices&);
  for (const Verb verb : {&render::render_board_3d, &render::render_board}) {
    Harness h;
    const fs::path own = h.dir.path() / "render" / "amp-3d-top.png";
    fs::create_directories(own.parent_path());
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // verb looks for it.
    std::ofstream(own) << "the last picture";
    EXPECT_EQ(verb({{"filePath", h.board}}, h.services())["success"], true);
    EXPECT_EQ(h.exports.at(0)["overwrite"], true);

    const fs::path mine = h.dir.path() / "mine" / "amp-3d-top.png";
    fs::create_directories(mine.parent_path());
    std::ofstream(mine) << "the caller's picture";
    const json in_mine = {{"filePath", h.board}, {"outputDir", mine.parent_path().string()}};
    const json refused = verb(in_mine, h.services());
    EXPECT_EQ(refused["errorCode"], "exists") << refused;
    // The count is still that of the first call.
    EXPECT_EQ(h.exports.size(), 1u) << "refused before anything was printed";
    json replacing = in_mine;
    replacing["overwrite"] = true;
    EXPECT_EQ(verb(replacing, h.services())["success"], true);
    EXPECT_EQ(h.exports.at(1)["overwrite"], true);

    // With the picture gone nothing stands in the way of the call, but the print order still
    // carries overwrite:false.
    fs::remove(mine);
    EXPECT_EQ(verb(in_mine, h.services())["success"], true);
    EXPECT_EQ(h.exports.at(2)["overwrite"], false) << "a print of the caller's is not replaced either";
  }
}

TEST(RenderBoardLayers, PresetsAreListedWithoutZeziruAndSvgIsRefusedFirst) {
  Harness h;
  // The guard refuses throughout this test, so a reply without this code was given before the
  // guard was asked.
  h.refused = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
  const json listed = h.layers({{"listPresets", true}});
  ASSERT_EQ(listed["success"], true);
  EXPECT_EQ(listed["presets"].size(), 14u);
  EXPECT_EQ(listed["presets"]["top_paste"]["zeziruLayers"], json({"TopPaste", "Mechanical1"}));
  EXPECT_EQ(listed["presets"]["all"]["description"], "every outer layer: silkscreen, copper and the outline");
  // The text "true" is not the boolean, so no list is made and the call goes on to the guard.
  EXPECT_EQ(h.layers({{"listPresets", "true"}})["errorCode"], "zeziru_not_running");
  const json svg = h.layers({{"format", "svg"}});
  EXPECT_EQ(svg["errorCode"], "not_supported");
  EXPECT_EQ(svg["error"], "Zeziru prints to PDF here and Windows renders it to PNG: svg is not made (format png)");
}

TEST(RenderBoardLayers, LayersByNameAndOwnIdAndPresetsByExactName) {
  // Takes no Harness: what it clears is shared by the tests of the process, so this one starts
  // from a known state.
  pcb::clear_layer_names();
  Harness h;
  // A copper name, an id as text and an id as a plain number are accepted side by side, and the
  // order given is kept.
  const json custom = h.layers({{"filePath", h.board}, {"layers", {"F.Cu", "L33", 56}}});
  ASSERT_EQ(custom["success"], true) << custom;
  EXPECT_EQ(custom["preset"], "custom");
  EXPECT_EQ(custom["layers"], json({"TopLayer", "TopOverlay", "KeepOutLayer"}));
  EXPECT_EQ(h.exports.at(0)["boardLayers"], custom["layers"]);
  EXPECT_EQ(custom["path"], (h.dir.path() / "render" / "amp-custom.png").string());
  // One open and one read serve both the layer names and the outline.
  EXPECT_EQ(h.opens, 1);
  EXPECT_EQ(h.reads, 1);

  // A small letter, ids out of range and a value that is neither text nor number. One bad entry
  // refuses the whole call, though F.Cu before it is valid, and dump() shows the entry as JSON,
  // with its quotes.
  for (const json& bad : {json("l33"), json("L75"), json(1000), json::array()}) {
    const json reply = h.layers({{"filePath", h.board}, {"layers", {"F.Cu", bad}}});
    EXPECT_EQ(reply["errorCode"], "bad_args") << bad;
    EXPECT_EQ(reply["error"], "layer " + bad.dump() +
                                  ": a copper name (F.Cu, In1.Cu, B.Cu) or Zeziru's own id (L33 is the top silkscreen)");
  }
  const json paste = h.layers({{"filePath", h.board}, {"preset", "top_paste"}});
  EXPECT_EQ(paste["layers"], json({"TopPaste", "Mechanical1"}));
  // Preset names are compared with their case.
  EXPECT_EQ(h.layers({{"filePath", h.board}, {"preset", "Top_Paste"}})["error"],
            "preset Top_Paste: listPresets:true names them");
  // `layers` as a string is ignored for the preset.
  const json all = h.layers({{"filePath", h.board}, {"layers", "F.Cu"}});
  EXPECT_EQ(all["preset"], "all");
  // An empty list is still a list: it gives a custom picture with no layers and does not fall back
  // to the preset.
  const json none = h.layers({{"filePath", h.board}, {"layers", json::array()}});
  EXPECT_EQ(none["preset"], "custom");
  EXPECT_EQ(none["layers"], json::array());
}

TEST(RenderBoardLayers, DpiGivesTheWidth) {
  // The widths fit a page 11.69 inches across: 72 dpi gives 841.68, rounded to 842. A request of
  // 10 ends at 585, as 50 dpi would. The fraction 300.5 falls back to the default of 300, hence
  // 3507, and 1200 would need 14028 but stops at 12000.
  const std::pair<json, std::uint64_t> cases[] = {{10, 585}, {72, 842}, {1200, 12000}, {300.5, 3507}, {5000, 12000}};
  for (const auto& [dpi, width] : cases) {
    Harness h;
    const json reply = h.layers({{"filePath", h.board}, {"dpi", dpi}});
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(h.widths.at(0), width) << dpi;
  }
}

TEST(RenderBoardLayers, TheAreaCoversTheOutlineItsArcsAndOneMillimetre) {
  Harness h;
  const json board = h.layers({{"filePath", h.board}});
  EXPECT_EQ(board["area"], "board");
  // Left, bottom, right and top, with 1 mm equal to about 393700.79 units. The outline from 0 to
  // 100 by 0 to 80 mm grows by 1 mm on each side, so the right edge is 101 mm, or 39763780.
  EXPECT_EQ(h.exports.at(0)["boardArea"], json({-393701, -393701, 39763780, 31889764}));
  EXPECT_EQ(h.exports.at(0)["mirror"], false);
  EXPECT_EQ(h.exports.at(0)["board"], true);

  // An arc edge that bulges past the vertices widens the area.
  h.state["outlineEdges"] = {{{"kind", "arc"}, {"center", {100, 40}}, {"radius", 40}, {"angle1", 270}, {"angle2", 90}}};
  // The arc from 270 to 90 degrees passes through 0, where it reaches x = 100 + 40 = 140. With the
  // margin that is 141 mm, or 55511811 units.
  EXPECT_EQ(render::board_print_area(h.state)->at(2), 55511811);

  const json extent = h.layers({{"filePath", h.board}, {"area", "extent"}, {"mirror", true}});
  EXPECT_EQ(extent["area"], "extent");
  // A null area leaves the extent to the print.
  EXPECT_TRUE(h.exports.back()["boardArea"].is_null());
  EXPECT_EQ(h.exports.back()["mirror"], true);

  // Two points enclose nothing, so the verb falls back to the extent even though the arc edge is
  // still in the state.
  h.state["outline"] = {{0, 0}, {10, 0}};
  EXPECT_EQ(h.layers({{"filePath", h.board}})["area"], "extent");
  // The outline is usable again in the next line, but a board that could not be opened also falls
  // back to the extent instead of failing the call.
  h.open_ok = false;
  h.state["outline"] = {{0, 0}, {10, 0}, {10, 10}};
  EXPECT_EQ(h.layers({{"filePath", h.board}})["area"], "extent");
}

TEST(RenderBoardLayers, OutputNamesAndTheFailuresPassedOn) {
  Harness h;
  const json all = h.layers({{"filePath", h.board}});
  EXPECT_EQ(all["path"], (h.dir.path() / "render" / "amp-all.png").string());
  EXPECT_EQ(all["pdf"], (h.dir.path() / "render" / "amp-all.pdf").string());
  // This is the width the render step reported, not the 3507 pixels that the default 300 dpi asks
  // for.
  EXPECT_EQ(all["widthPx"], 1600);
  EXPECT_EQ(all["dpi"], 300);
  const std::string upper = (h.dir.path() / "out" / "PIC.PNG").string();
  const json given = h.layers({{"filePath", h.board}, {"outputPath", upper}});
  // The extension is recognised in capitals, and the PDF goes beside the picture under the same
  // stem.
  EXPECT_EQ(given["pdf"], (h.dir.path() / "out" / "PIC.pdf").string());
  EXPECT_TRUE(fs::is_directory(h.dir.path() / "out"));
  // The PNG must not be the PDF it is rendered from.
  const json pdf = h.layers({{"filePath", h.board}, {"outputPath", (h.dir.path() / "x.PDF").string()}});
  // The comparison ignores case, so .PDF is caught like .pdf.
  EXPECT_EQ(pdf["errorCode"], "bad_args");
  EXPECT_EQ(pdf["error"], "outputPath is the PNG to write: give it a .png name");

  // Only the boolean true counts as success; a text such as "yes" is a failed print.
  h.export_reply = {{"success", "yes"}};
  const json print = h.layers({{"filePath", h.board}});
  EXPECT_EQ(print["errorCode"], "print_failed");
  EXPECT_EQ(print["error"], "Zeziru's board print wrote no PDF");
  EXPECT_EQ(print["reply"], h.export_reply);
  // The print has to succeed again, or the render failure set next would not be reached.
  h.export_reply = {{"success", true}};
  h.render_result = std::unexpected(std::string("no result:  boom"));
  EXPECT_EQ(h.layers({{"filePath", h.board}})["error"], "no result:  boom");
}
