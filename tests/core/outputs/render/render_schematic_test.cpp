// The sheet render with the sheet reader, the PDF export, the script run and
// the agent's close given by the test: paths, widths, the project choice,
// baselines, the reprint rule and the work folders.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <fstream>

#include "outputs/render/render.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Drives render_schematic with the outside steps replaced by lambdas that record what they are
// asked and write small files into a temporary folder. A test passes JSON arguments through the
// harness, then checks the reply against the recorded arguments, the files on disk and the emptied
// work folder. Script results queued in the harness are handed out one per run, so a test that
// sets a baseline first must queue its compare results after that call. The last test calls two
// small helpers directly, without the harness.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The member order matters: temp and sheets are built from dir, and sheet from sheets, so dir has
// to stay first. TEMP points inside dir, which puts the render's work folders where work_parent()
// can look for them.
struct Harness {
  TempDir dir;
  ScopedEnv temp{"TEMP", (dir.path() / "temp").string().c_str()};
  fs::path sheets = dir.path() / "sheets";
  std::string sheet = (sheets / "Main.SchDoc").string();
  bool print_ok = true;
  // Results for the coming script runs, taken from the front. While it is empty a run answers a
  // plain 2000 x 1250 success, and an unexpected entry makes that run fail.
  std::deque<std::expected<json, std::string>> results;
  std::vector<std::vector<std::string>> runs;
  std::vector<json> exports;
  std::vector<std::string> scratch_texts;
  std::vector<std::string> closed;
  std::vector<bool> script_written;

  Harness() { fs::create_directories(sheets); }

  // The lambdas hold this, so the harness must outlive the services it returns. call() builds a
  // new set each time, yet the records sit in the harness and add up over several calls.
  render::SheetRenderServices services() {
    render::SheetRenderServices s;
    s.read_sheet = [](const json& args) -> std::expected<schwire::SheetDump, json> {
      schwire::SheetDump dump;
      dump.sheet = args.value("sheet", "");
      // 1500 x 950 sheet units come out as 381 x 241.3 mm in the changed region test, which is
      // 0.254 mm a unit.
      dump.page = {{"custom", true}, {"cx", 1500}, {"cy", 950}};
      dump.k = 100;
      return dump;
    };
    s.export_pdf = [this](const json& args) {
      exports.push_back(args);
      const std::string project = args["projectPath"];
      // The scratch project's text has to be read during the export, because the work folder
      // holding it is gone once the render returns.
      if (project.ends_with("OvixRender.PrjPcb")) scratch_texts.push_back(read_all(project));
      // The call was recorded above, so a failed print still counts as an export, but no PDF is
      // left behind.
      if (!print_ok) return json{{"success", false}, {"errorCode", "pdf_not_written"}};
      std::ofstream(std::string(args["output"])) << "%PDF-";
      return json{{"success", true}};
    };
    s.run_script = [this](std::string_view script, const std::vector<std::string>& args) {
      runs.push_back(args);
      // Checked while the run is in progress, since the script file is removed with its work
      // folder afterwards. It compares the size, not the text.
      script_written.push_back(fs::file_size(fs::path(script)) == render::render_script().size());
      // The script writes the picture at -Png.
      std::ofstream(args.at(3)) << "png" << runs.size();
      // The picture is already written here, so a queued error still leaves a PNG behind. The
      // number in it is the run's count: the first run writes "png1", the second "png2".
      auto r = results.empty() ? std::expected<json, std::string>(json{{"width", 2000}, {"height", 1250},
                                                                        {"renderer", "Windows.Data.Pdf 10"}})
                               : results.front();
      if (!results.empty()) results.pop_front();
      return r;
    };
    s.close_document = [this](const std::string& path) { closed.push_back(path); };
    // A fixed clock makes the work folder's name predictable: it starts as "1234".
    s.now_ms = [] { return std::int64_t{1234}; };
    return s;
  }

  // Takes its arguments by value so that the default sheet can be filled in without touching the
  // caller's object.
  json call(json args) {
    if (!args.contains("sheet")) args["sheet"] = sheet;
    return render::render_schematic(args, services());
  }
  std::string arg_after(std::size_t run, const std::string& flag) const {
    const auto& a = runs.at(run);
    const auto it = std::find(a.begin(), a.end(), flag);
    return it == a.end() || it + 1 == a.end() ? std::string("<none>") : *(it + 1);
  }
  fs::path work_parent() const { return dir.path() / "temp" / "ovix-zeziru-render"; }
};

// Builds a compare result as the script would report it. Without a box the key is left out
// altogether rather than sent as null.
json compared(int changed, double drift, json box = nullptr) {
  json r = {{"width", 2000}, {"height", 1250}, {"changed", changed}, {"driftPercent", drift},
            {"renderer", "Windows.Data.Pdf 10"}};
  if (!box.is_null()) r["box"] = box;
  return r;
}

}  // namespace

// Integers are held within 200 to 10000, so 50 and -3 both give 200 and 20000 gives 10000. A
// fraction or a string is not rounded or parsed but falls back to 2000.
TEST(RenderSchematic, WidthIsAnIntegerClampedElse2000) {
  const struct {
    json width;
    const char* sent;
  } cases[] = {{50, "200"}, {20000, "10000"}, {1500.5, "2000"}, {"1500", "2000"}, {-3, "200"}, {1500, "1500"}};
  for (const auto& c : cases) {
    // A new harness for each case keeps run 0 the run of that case.
    Harness h;
    const json reply = h.call({{"width", c.width}});
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(h.arg_after(0, "-Width"), c.sent) << c.width.dump();
  }
}

// With no project beside the sheet, a scratch project naming just this sheet is written, exported
// and closed again. The sheet is its sole document, hence page 0.
TEST(RenderSchematic, ASheetNoProjectListsPrintsThroughAScratchProjectAtPageZero) {
  Harness h;
  const json reply = h.call({});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["png"], (h.sheets / "render" / "Main.png").string());
  EXPECT_EQ(reply["width"], 2000);
  EXPECT_EQ(reply["windowEtiquette"], "background");
  EXPECT_FALSE(reply.contains("baseline"));
  EXPECT_EQ(h.arg_after(0, "-PageIndex"), "0");
  EXPECT_EQ(h.arg_after(0, "-Pdf"), reply["pdf"].get<std::string>());
  ASSERT_EQ(h.scratch_texts.size(), 1u);
  // The whole text is compared, so the CRLF line ends and the blank line after each section are
  // part of what is fixed here.
  EXPECT_EQ(h.scratch_texts[0], "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\n\r\n[Document1]\r\nDocumentPath=" +
                                    h.sheet + "\r\nAnnotationEnabled=1\r\n\r\n");
  ASSERT_EQ(h.closed.size(), 1u);
  EXPECT_TRUE(h.closed[0].ends_with("OvixRender.PrjPcb"));
  EXPECT_EQ(h.script_written, std::vector<bool>{true});
  EXPECT_TRUE(fs::is_directory(h.sheets / "render" / "baselines"));
  EXPECT_TRUE(fs::is_empty(h.work_parent()));
}

// Other.PrjPcb does not list the sheet and is passed over. Board.PRJPCB matches although both its
// extension and its entry differ in case from the usual spelling. The page counts schematic
// entries from 0 and skips the PcbDoc: Power is 0, main is 1.
TEST(RenderSchematic, AProjectBesideTheSheetGivesItsPage) {
  Harness h;
  h.dir.write("sheets/Other.PrjPcb", "[Document1]\r\nDocumentPath=Elsewhere.SchDoc\r\n");
  h.dir.write("sheets/Board.PRJPCB",
              "[Document1]\r\nDocumentPath=Power.SchDoc\r\n\r\n[Document2]\r\nDocumentPath=Board.PcbDoc\r\n\r\n"
              "[Document3]\r\nDocumentPath=main.schdoc\r\n");
  const json reply = h.call({{"outputDir", (h.dir.path() / "out").string()}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(h.exports.at(0)["projectPath"], (h.sheets / "Board.PRJPCB").string());
  EXPECT_EQ(h.arg_after(0, "-PageIndex"), "1");
  // A project found on disk is the user's, so it must not be closed; that is for the scratch
  // project.
  EXPECT_TRUE(h.closed.empty());
  EXPECT_EQ(reply["png"], (h.dir.path() / "out" / "Main.png").string());
}

// The baseline's file name carries the clamped width: 50 asked for becomes 200, giving
// Main-200.png. The JSON file beside it keeps the renderer, which the later compare needs to tell
// whether it changed.
TEST(RenderSchematic, SetThenCompareAnIdenticalPicture) {
  Harness h;
  const json set = h.call({{"baseline", "set"}, {"width", 50}});
  ASSERT_EQ(set["success"], true) << set.dump();
  const fs::path baseline = h.sheets / "render" / "baselines" / "Main-200.png";
  EXPECT_EQ(set["baseline"], baseline.string());
  EXPECT_EQ(read_all(baseline), "png1");
  EXPECT_EQ(read_all(h.sheets / "render" / "baselines" / "Main-200.json"),
            R"({"renderer":"Windows.Data.Pdf 10","width":200})");

  // Queued after the set call, which would otherwise have taken this result for its own run.
  h.results.push_back(compared(0, 0));
  const json same = h.call({{"baseline", "compare"}, {"width", 50}});
  ASSERT_EQ(same["success"], true) << same.dump();
  EXPECT_EQ(same["driftPercent"], 0);
  EXPECT_EQ(same["pass"], true);
  EXPECT_EQ(same["threshold"], 0.5);
  EXPECT_EQ(same["reprinted"], false);
  EXPECT_EQ(same["rendererChanged"], false);
  EXPECT_FALSE(same.contains("diffPng"));
  EXPECT_FALSE(same.contains("changedRegionMm"));
  EXPECT_EQ(h.arg_after(1, "-Baseline"), baseline.string());
  EXPECT_EQ(h.arg_after(1, "-Diff"), (h.sheets / "render" / "Main-diff.png").string());
}

// Baselines are kept per width, so one set at the default 2000 does not serve a compare at 1500.
TEST(RenderSchematic, CompareWithoutABaselineAtThisWidth) {
  Harness h;
  ASSERT_EQ(h.call({{"baseline", "set"}})["success"], true);
  const json reply = h.call({{"baseline", "compare"}, {"width", 1500}});
  EXPECT_EQ(reply["errorCode"], "no_baseline");
  EXPECT_EQ(reply["error"], "no baseline for Main at 1500 px: set one with baseline:\"set\" first");
  EXPECT_EQ(reply["baseline"], (h.sheets / "render" / "baselines" / "Main-1500.png").string());
  // The single run is the one from the set call: the missing baseline is noticed before the script
  // runs again.
  EXPECT_EQ(h.runs.size(), 1u);
  EXPECT_TRUE(fs::is_empty(h.work_parent()));
}

// The default threshold is 0.5. A drift of 5 prints again and the second result of 3 wins; 3
// followed by 5 keeps the first. In the tie just the first result has a box, so a changed region
// in the reply shows which one was kept. A changed size is not printed again although its drift is
// 100. The string "9" is ignored: had it counted as 9, a drift of 0.6 would give one run, not two.
TEST(RenderSchematic, ReprintsOnceAboveTheThresholdKeepingOnlyAStrictlyBetterResult) {
  const struct {
    const char* name;
    std::vector<json> results;
    json threshold;
    std::size_t runs;
    bool reprinted;
    double drift;
  } cases[] = {
      {"better second", {compared(90, 5), compared(30, 3)}, nullptr, 2, true, 3},
      {"worse second", {compared(30, 3), compared(90, 5)}, nullptr, 2, true, 3},
      {"tie keeps the first", {compared(30, 3, json::array({1, 2, 3, 4})), compared(30, 3)}, nullptr, 2, true, 3},
      {"below the threshold", {compared(1, 0.2)}, nullptr, 1, false, 0.2},
      {"threshold 100", {compared(90, 5)}, 100, 1, false, 5},
      {"size changed", {json{{"width", 1}, {"height", 1}, {"driftPercent", 100}, {"sizeChanged", true}}}, nullptr, 1,
       false, 100},
      {"threshold not a number", {compared(1, 0.6), compared(1, 0.6)}, "9", 2, true, 0.6},
  };
  for (const auto& c : cases) {
    Harness h;
    ASSERT_EQ(h.call({{"baseline", "set"}})["success"], true);
    for (const auto& r : c.results) h.results.push_back(r);
    json args = {{"baseline", "compare"}};
    if (!c.threshold.is_null()) args["threshold"] = c.threshold;
    const json reply = h.call(args);
    ASSERT_EQ(reply["success"], true) << c.name << reply.dump();
    // The added 1 is the run of the set call. Exports grow in step with runs, which shows that a
    // retry prints a new PDF and does not just render the old one again.
    EXPECT_EQ(h.runs.size(), 1 + c.runs) << c.name;
    EXPECT_EQ(h.exports.size(), 1 + c.runs) << c.name;
    EXPECT_EQ(reply["reprinted"], c.reprinted) << c.name;
    EXPECT_EQ(reply["driftPercent"], c.drift) << c.name;
    if (std::string(c.name) == "tie keeps the first") {
      EXPECT_TRUE(reply.contains("changedRegionMm"));
    }
    if (std::string(c.name) == "size changed") {
      EXPECT_EQ(reply["sizeChanged"], true);
      EXPECT_EQ(reply["pass"], false);
      EXPECT_FALSE(reply.contains("diffPng"));
    }
  }
}

// The box is in pixels from the top left, while the reply counts millimetres from the bottom.
// Across, 100 * 381 / 2000 = 19.05. Upwards, the lower edge is 241.3 - 400 * 241.3 / 1250 =
// 164.08, so the box's bottom comes first in the result.
TEST(RenderSchematic, TheChangedRegionInSheetMillimetres) {
  Harness h;
  ASSERT_EQ(h.call({{"baseline", "set"}})["success"], true);
  h.results.push_back(compared(40, 0.1, json::array({100, 200, 300, 400})));
  const json reply = h.call({{"baseline", "compare"}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["diffPng"], (h.sheets / "render" / "Main-diff.png").string());
  // 381 x 241.3 mm over 2000 x 1250 pixels, y turned upwards.
  EXPECT_EQ(reply["changedRegionMm"], json::parse("[19.05, 164.08, 57.15, 202.69]"));
}

// The word is matched with its case, and it is looked at after the render, so the refusal still
// leaves one run and a finished picture.
TEST(RenderSchematic, AnotherBaselineWordIsRefusedAfterThePicture) {
  Harness h;
  const json reply = h.call({{"baseline", "Compare"}});
  EXPECT_EQ(reply["errorCode"], "bad_args");
  EXPECT_EQ(reply["error"], "baseline Compare: set or compare");
  EXPECT_EQ(h.runs.size(), 1u);
  EXPECT_TRUE(fs::exists(h.sheets / "render" / "Main.png"));
}

// The numbers in the pictures show which run wrote them. The refused call makes no run, so the
// replacing call is the third and writes "png3".
TEST(RenderSchematic, APictureIsReplacedInItsOwnFolderAndInACallersOnlyWithOverwrite) {
  Harness h;
  // The render folder beside the sheet is the verb's own.
  ASSERT_EQ(h.call({})["success"], true);
  ASSERT_EQ(h.call({})["success"], true);
  EXPECT_EQ(read_all(h.sheets / "render" / "Main.png"), "png2");

  const fs::path mine = h.dir.write("mine/Main.png", "the caller's picture");
  const std::string folder = mine.parent_path().string();
  const json refused = h.call({{"outputDir", folder}});
  EXPECT_EQ(refused["errorCode"], "exists") << refused;
  EXPECT_EQ(read_all(mine), "the caller's picture");
  EXPECT_EQ(h.exports.size(), 2u);  // refused before anything was printed
  EXPECT_TRUE(fs::is_empty(h.work_parent()));

  const json replaced = h.call({{"outputDir", folder}, {"overwrite", true}});
  ASSERT_EQ(replaced["success"], true) << replaced;
  EXPECT_EQ(read_all(mine), "png3");
}

// Each block has its own harness, so the counts start at zero. The scratch project must be closed
// and the work folder emptied on the failing paths too.
TEST(RenderSchematic, FailuresAnswerTheirCodesAndLeaveNoWorkFolder) {
  {
    Harness h;
    h.print_ok = false;
    const json reply = h.call({});
    EXPECT_EQ(reply["errorCode"], "print_failed");
    EXPECT_EQ(reply["error"], "Zeziru's schematic print wrote no PDF");
    EXPECT_EQ(reply["reply"]["errorCode"], "pdf_not_written");
    EXPECT_EQ(h.closed.size(), 1u);
    EXPECT_TRUE(fs::is_empty(h.work_parent()));
  }
  {
    Harness h;
    // The runner's text has to reach the reply unchanged, double space included.
    h.results.push_back(std::unexpected(std::string("no result:  boom")));
    const json reply = h.call({});
    EXPECT_EQ(reply["errorCode"], "render_failed");
    EXPECT_EQ(reply["error"], "no result:  boom");
    EXPECT_EQ(h.closed.size(), 1u);
    EXPECT_TRUE(fs::is_empty(h.work_parent()));
  }
  {
    Harness h;
    // A plain file at the output path keeps the folder from being created there.
    h.dir.write("blocked", "a file where the output folder would be");
    const json reply = h.call({{"outputDir", (h.dir.path() / "blocked").string()}});
    EXPECT_EQ(reply["errorCode"], "write_failed");
    EXPECT_TRUE(std::string(reply["error"]).starts_with((h.dir.path() / "blocked").string() + ": "));
  }
}

// The clock is fixed at 1234 and that folder already exists, so the call takes "1234-2".
// Afterwards it removes its own folder and leaves the other with its script untouched.
TEST(RenderSchematic, AWorkFolderOfTheSameMillisecondIsLeftToItsOwner) {
  Harness h;
  fs::create_directories(h.work_parent() / "1234");
  h.dir.write("temp/ovix-zeziru-render/1234/render.ps1", "another call's");
  ASSERT_EQ(h.call({})["success"], true);
  EXPECT_TRUE(h.arg_after(0, "-Pdf").starts_with((h.work_parent() / "1234-2").string() + "/"));
  EXPECT_EQ(read_all(h.work_parent() / "1234" / "render.ps1"), "another call's");
  EXPECT_FALSE(fs::exists(h.work_parent() / "1234-2"));
}

// Both slash kinds separate folders, and just the last extension is dropped. A leading dot does
// not start an extension, and a path with no file name gives "sheet".
TEST(RenderSchematic, SheetNamesAndArrayNumbers) {
  const struct {
    const char* path;
    const char* name;
  } names[] = {{"C:\\d\\Main.SchDoc", "Main"}, {"/d/a.b.SchDoc", "a.b"}, {"/d/.hidden", ".hidden"},
               {"/d/", "sheet"},             {"plain", "plain"}};
  for (const auto& c : names) EXPECT_EQ(render::sheet_name(c.path), c.name) << c.path;
  // An entry that is no number and an index past the end both read as 0.
  const json a = json::array({1, "x", 2.5});
  EXPECT_EQ(render::array_number_or_zero(a, 0), 1);
  EXPECT_EQ(render::array_number_or_zero(a, 1), 0);
  EXPECT_EQ(render::array_number_or_zero(a, 2), 2.5);
  EXPECT_EQ(render::array_number_or_zero(a, 3), 0);
}
