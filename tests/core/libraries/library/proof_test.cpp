// Proof placements, display modes, symbol art and the integrated library
// compile, with the guard, the open and the agent played by the test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/clocks/clocks.hpp"
#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

namespace {

// Replies are played in call order, not by command, so an answer belongs to a position in the
// sequence. The lambdas hold `this`, so a Fake must stay alive while its ports are used.
struct Fake {
  std::vector<json> answers;
  std::vector<agent::AgentRequest> calls;
  std::vector<std::string> opened;
  // Stands for what the agent does to the disk during a call. It runs after the request is logged
  // and before the reply is returned, so files it writes exist when the library code looks at the
  // result.
  std::function<void(const agent::AgentRequest&)> on_call;

  library::Ports ports() {
    return {[] { return std::optional<json>(); },
            [this](std::string_view path, std::uint64_t) {
              // Both kinds of open log into the same list, so the tests see which path was opened
              // but not through which port.
              opened.emplace_back(path);
              return std::optional<json>();
            },
            [this](std::string_view path, std::uint64_t) {
              opened.emplace_back(path);
              return json{{"success", true}};
            },
            [this](const agent::AgentRequest& r) {
              calls.push_back(r);
              if (on_call) on_call(r);
              // The request is already in `calls` at this point, hence the minus one: the first
              // call takes `answers[0]`. Once the answers run out, a plain success is returned.
              return calls.size() <= answers.size() ? answers[calls.size() - 1]
                                                    : json{{"success", true}, {"data", {{"ok", true}}}};
            },
            [] { return json{{"image", "png"}}; }};
  }
};

// A scratch directory that lives as long as the object. The thread id and the object's address go
// into the name, so two Folders alive at once in a process do not share a path.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("ferrolink-library-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ec;
    // The overload with an error code does not report failures by exception, which matters because
    // an exception leaving a destructor would end the program.
    fs::remove_all(path, ec);
  }
  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path file = path / name;
    fs::create_directories(file.parent_path());
    // Binary mode keeps the \r\n of the package text as written. The stream is a temporary, so the
    // file is flushed and closed before its path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
};

TEST(PlaceOnSch, ParametersHintsAndSavedCheck) {
  Folder folder;
  Fake f;
  const std::string sheet = (folder.path / "deep" / "Proof.SchDoc").string();
  // The check has to sit inside the callback: after the call it could not tell whether the folder
  // was made before or after the request.
  f.on_call = [&](const agent::AgentRequest&) { EXPECT_TRUE(fs::is_directory(folder.path / "deep")) << "made before the agent saves"; };
  const json r = library::place_on_sch(f.ports(), {{"libraryPath", "C:/lib/A.SchLib"}, {"schPath", sheet},
                                                   {"title", "T"}, {"revision", "B"}});
  EXPECT_EQ(f.opened, std::vector<std::string>{"C:/lib/A.SchLib"}) << "opened as given";
  ASSERT_EQ(f.calls.size(), 1u);
  // The library path is sent with backslashes although it was opened with the caller's slashes.
  // The missing symbol name falls back to CH340G, and title block fields that were not given are
  // sent as empty text.
  EXPECT_EQ(f.calls[0].params, (Params{{"sch", sheet}, {"libref", "CH340G"}, {"title", "T"}, {"number", ""},
                                       {"revision", "B"}, {"drawnBy", ""}, {"description", ""},
                                       {"libraryPath", "C:\\lib\\A.SchLib"}}));
  EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(120));
  // The hint names just the fields that were left out; title and revision were passed and are not
  // in it.
  EXPECT_TRUE(r["_hints"][2].get<std::string>().starts_with("TITLE BLOCK INCOMPLETE: pass number, drawnBy, description on"));
  EXPECT_EQ(r["errorCode"], "not_saved") << "the agent said placed, the sheet is not there";
  EXPECT_EQ(r["saved"], false);
  EXPECT_EQ(r["shot"]["image"], "png") << "the picture was taken while the reply still said success";

  Fake full;
  // The sheet is put on disk beforehand because this Fake writes nothing. Its presence alone turns
  // the same agent reply into `saved`.
  folder.write("deep/Proof.SchDoc", "sheet");
  const json filled = library::place_on_sch(full.ports(), {{"libraryPath", "L"}, {"schPath", sheet}, {"title", "T"},
                                                           {"number", "1"}, {"revision", "A"}, {"drawnBy", "me"},
                                                           {"description", "d"}});
  EXPECT_EQ(filled["success"], true);
  EXPECT_EQ(filled["saved"], true);
  EXPECT_TRUE(filled["_hints"][2].get<std::string>().starts_with("Title block filled"));

  // Without a library path both placements are refused with exactly these two keys, so no hints or
  // shot are added to a refusal.
  EXPECT_EQ(library::place_on_sch(full.ports(), json::object()),
            json({{"success", false}, {"error", "libraryPath (.SchLib) required"}}));
  EXPECT_EQ(library::place_on_pcb(full.ports(), json::object()),
            json({{"success", false}, {"error", "libraryPath (.PcbLib) required"}}));
}

TEST(TestBoard, DefaultsSizesAndNotSaved) {
  Folder folder;
  Fake f;
  const std::string board = (folder.path / "new" / "T.PcbDoc").string();
  // The name goes through unchanged, semicolon included, under the agent's parameter name
  // `footprint`.
  const json r = library::test_board(f.ports(), {{"footprintName", "A;B"}, {"pcbPath", board}});
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_TRUE(f.opened.empty()) << "without libraryPath the current library is used";
  // The board measures 15 by 15 mm when no size is given, and numbers are sent as text.
  EXPECT_EQ(f.calls[0].params, (Params{{"footprint", "A;B"}, {"wMm", "15"}, {"hMm", "15"}, {"pcb", board},
                                       {"assigns", ""}, {"stubs", ""}}));
  EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(240));
  EXPECT_TRUE(fs::is_directory(folder.path / "new"));
  // The folder was made but the played agent writes no board, so its success is turned into
  // `not_saved`. No picture is attached in this reply, unlike the sheet placement above.
  EXPECT_EQ(r["errorCode"], "not_saved");
  EXPECT_EQ(r["saved"], false);
  EXPECT_EQ(r["windowEtiquette"], "background");
  EXPECT_FALSE(r.contains("shot"));
  EXPECT_EQ(r["_hints"].size(), 3u);

  Fake g;
  // A fractional size keeps its decimals as text, and a given library is opened before use. A
  // second Fake keeps these calls apart from the first ones.
  library::test_board(g.ports(), {{"wMm", 22.5}, {"libraryPath", "P.PcbLib"}});
  EXPECT_EQ(g.calls[0].params[1].second, "22.5");
  EXPECT_EQ(g.opened, std::vector<std::string>{"P.PcbLib"});
}

// The agent is stepped to a mode in relative moves: back to Mode0, then one Next for each mode
// number, so the result does not depend on the mode shown before. Mode 2 gives five calls: Mode0,
// Next, Next, `symbol_mode`, Zoom.
TEST(SymbolMode, TogglesThenTheModeThenZoomAndAPause) {
  struct Case {
    json mode;
    int nexts;
  };
  // Anything but a positive whole number falls back to mode 0: negatives, the text "2", a fraction
  // and null all give no Next.
  const Case cases[] = {{2, 2}, {0, 0}, {-1, 0}, {"2", 0}, {2.5, 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.dump());
    // Created before the call so that the pause is measured on this clock; a fresh one per case
    // makes the elapsed time that of a single call.
    clocks::TestClock clock;
    Fake f;
    json args = {{"mode", c.mode}};
    const json r = library::symbol_mode(f.ports(), args);
    ASSERT_EQ(f.calls.size(), static_cast<std::size_t>(c.nexts + 3));
    EXPECT_EQ(f.calls[0].command, "run_process");
    EXPECT_EQ(f.calls[0].params, (Params{{"process", "Sch:ToggleComponentDisplayMode"}, {"params", "Action=Mode0"}}));
    for (int i = 1; i <= c.nexts; ++i) {
      EXPECT_EQ(f.calls[i].params, (Params{{"process", "Sch:ToggleComponentDisplayMode"}, {"params", "Action=Next"}}));
      EXPECT_EQ(f.calls[i].timeout, std::chrono::seconds(30));
    }
    const auto& mode = f.calls[static_cast<std::size_t>(c.nexts) + 1];
    EXPECT_EQ(mode.command, "symbol_mode");
    // The agent is told the mode after the fallback, so "2" as text is sent as 0 and matches the
    // number of toggles.
    EXPECT_EQ(mode.params, (Params{{"mode", std::to_string(c.nexts)}}));
    EXPECT_EQ(mode.timeout, std::chrono::seconds(60));
    EXPECT_EQ(f.calls.back().params, (Params{{"process", "Sch:Zoom"}, {"params", "Action=All"}}));
    // The total is the same with no toggles as with two, so the pause is not repeated for each
    // toggle.
    EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(800));
    EXPECT_EQ(r["windowEtiquette"], "background");
  }
}

// The bound limits how many Next requests one call can cause. The bound itself is still allowed,
// and one above it is refused before the library is opened.
TEST(SymbolMode, AModeBeyondTheBoundIsRefusedBeforeAnythingIsSent) {
  clocks::TestClock clock;
  Fake f;
  const json at_bound = library::symbol_mode(f.ports(), {{"mode", library::kMaxSymbolMode}});
  EXPECT_EQ(at_bound["success"], true);
  EXPECT_EQ(f.calls.size(), library::kMaxSymbolMode + 3);
  Fake g;
  const json r = library::symbol_mode(g.ports(), {{"mode", library::kMaxSymbolMode + 1}, {"libraryPath", "A.SchLib"}});
  EXPECT_EQ(r["errorCode"], "bad_args");
  EXPECT_TRUE(g.calls.empty());
  EXPECT_TRUE(g.opened.empty());
}

// U1_A comes first in the text and its name starts with U1, so a match by prefix would take the
// wrong block. The shapes of U1 lie in the nested unit U1_0_1, so the scan has to go down into
// child blocks.
TEST(SymbolArt, KicadScan) {
  const std::string text =
      "(kicad_symbol_lib (symbol \"U1_A\" (rectangle (start 0 0) (end 1 1)) (polyline (pts (xy 0 0) (xy 1 1))))\n"
      " (symbol \"U1\" (property \"Value\" \"U1\")\n"
      "  (symbol \"U1_0_1\" (rectangle (start -7.62 5.08) (end 7.62 -5.08) (stroke (width 0)))\n"
      "   (polyline (pts (xy -2.54 0) (xy 0 2.54) (xy 2.54 0)) (stroke (width 0)))\n"
      "   (polyline (pts (xy 1 1) (xy bad 2)))\n"
      "   (polyline (pts (xy 0 0) (xy 0.0254 -0.0254)))))\n"
      ")";
  const auto art = library::scan_kicad_symbol(text, "U1");
  ASSERT_TRUE(art.rect.has_value());
  // Millimetres become mils by dividing by 0.0254: 7.62 gives 300 and 5.08 gives 200. The order is
  // start x, start y, end x, end y, with signs kept.
  EXPECT_EQ(library::kicad_rect_text(*art.rect), "-300,200,300,-200");
  ASSERT_EQ(art.polylines.size(), 2u) << "the one with a single valid point is dropped";
  // Each polyline is one line, with its points separated by spaces. The last point, 0.0254 and
  // -0.0254, gives exactly 1,-1.
  EXPECT_EQ(library::polyline_payload(art), "-100,0 0,100 100,0\n0,0 1,-1");

  EXPECT_FALSE(library::scan_kicad_symbol(text, "U2").rect.has_value());
  EXPECT_FALSE(library::scan_kicad_symbol("(symbol \"U1\" (rectangle (start 1 2) (end 3 4)", "U1").rect.has_value())
      << "a block that never closes is empty";
  const auto prefix = library::scan_kicad_symbol(text, "U1_A");
  // 1 mm is 39.37 mil, which becomes 39: the output holds whole mils.
  EXPECT_EQ(library::kicad_rect_text(*prefix.rect), "0,0,39,39");
}

TEST(SymbolArt, VerbChecksAndSends) {
  Folder folder;
  // X has a body and a polyline, Y has a body alone, and Z is not in the file, so each name
  // reaches a different check.
  const fs::path kicad = folder.write("a.kicad_sym",
                                      "(symbol \"X\" (rectangle (start -7.62 5.08) (end 7.62 -5.08)) "
                                      "(polyline (pts (xy 0 0) (xy 2.54 2.54))))(symbol \"Y\" (rectangle (start 0 0) (end 1 1)))");
  Fake f;
  // Fills in the two paths that the calls share, so each call shows just what differs.
  const auto art = [&](json args) {
    args["libraryPath"] = "A.SchLib";
    args["kicadSym"] = kicad.string();
    return library::add_symbol_art(f.ports(), args);
  };
  EXPECT_EQ(art({{"symbolName", "Z"}})["error"], "no (rectangle ...) body found for symbol Z in " + kicad.string());
  // A symbol with a body but no polylines is refused, since there would be nothing to draw.
  EXPECT_TRUE(art({{"symbolName", "Y"}})["error"].get<std::string>().starts_with("no polylines in symbol Y: bake"));
  EXPECT_TRUE(f.opened.empty()) << "a bad file is reported before the library is opened";
  EXPECT_EQ(library::add_symbol_art(f.ports(), {{"libraryPath", "A"}, {"symbolName", "X"}, {"kicadSym", (folder.path / "no").string()}})
                ["_hint"],
            "send_files the .kicad_sym to this box first and pass its Windows path");

  // The text "false" does not switch clearing off: the request still carries clear = 1. The
  // boolean false further down gives 0.
  const json r = art({{"symbolName", "X"}, {"clear", "false"}});
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].params, (Params{{"libref", "X"}, {"kicadRect", "-300,200,300,-200"}, {"mode", "lines"}, {"clear", "1"}}));
  // The points go in the payload and not in a parameter; 2.54 mm arrives as 100.
  EXPECT_EQ(f.calls[0].payload, std::optional<std::string>("0,0 100,100"));
  EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(240));
  EXPECT_TRUE(r["_hints"][0].get<std::string>().starts_with("1 polylines drawn into X"));
  EXPECT_EQ(r["polylines"], 1);
  EXPECT_EQ(r["points"], 2);
  EXPECT_EQ(r["bodyRectMil"], json::array({-300, 200, 300, -200}));
  // The rejected calls sent nothing, so this is the second request of the Fake and lands at index
  // 1.
  art({{"symbolName", "X"}, {"clear", false}, {"mode", "polyline"}});
  EXPECT_EQ(f.calls[1].params[2].second, "polyline");
  EXPECT_EQ(f.calls[1].params[3].second, "0");
}

TEST(SymbolPrimsAndModels, ParametersAndHints) {
  Fake f;
  // Flags are read as real booleans: the text "true" sends models = 0, and the boolean in the next
  // call sends 1. Without a symbol name an empty `libref` is sent and not refused.
  library::symbol_prims(f.ports(), {{"libraryPath", "A"}, {"symbolName", "X"}, {"models", "true"}});
  library::symbol_prims(f.ports(), {{"libraryPath", "A"}, {"models", true}});
  EXPECT_EQ(f.calls[0].params, (Params{{"libref", "X"}, {"models", "0"}}));
  EXPECT_EQ(f.calls[1].params, (Params{{"libref", ""}, {"models", "1"}}));
  const json r = library::set_models(f.ports(), {{"libraryPath", "A"}, {"symbolName", "X"}, {"footprint", "F"}});
  EXPECT_EQ(f.calls[2].params, (Params{{"libref", "X"}, {"footprint", "F"}}));
  EXPECT_EQ(r["_hints"].size(), 1u);
  EXPECT_EQ(library::set_models(f.ports(), json::object())["error"], "libraryPath (.SchLib) required");
}

// The blocks share one folder and build on each other: the first leaves an IntLib behind that the
// second must not accept as new, and C.SchLib is added between them. Their order cannot be
// changed.
TEST(CompileIntlib, OutputRulesAndTheWrittenCheck) {
  Folder folder;
  // Lists three sources, of which C.SchLib is not created yet.
  const fs::path package = folder.write("lib/Parts.LibPkg", "DocumentPath=A.SchLib\r\nDocumentPath=B.PcbLib\r\nDocumentPath=C.SchLib\r\n");
  folder.write("lib/A.SchLib", "{}");
  folder.write("lib/B.PcbLib", "{}");
  // The temporary Fake lives until the end of the full expression, so its ports are still valid
  // during the call.
  EXPECT_EQ(library::compile_intlib(Fake().ports(), json::object())["error"],
            "libpkgPath (.LibPkg) is required; output = destination folder or .IntLib path");
  EXPECT_EQ(library::compile_intlib(Fake().ports(), {{"libpkgPath", (folder.path / "none.LibPkg").string()}})["errorCode"],
            "libpkg_not_found");

  {
    Fake f;  // a folder output: <folder>/<stem>.IntLib, written by the agent during the call
    const fs::path out = folder.path / "out";
    // Opening the file works just when the folder already exists, so this write depends on the
    // library code having made it before the request.
    f.on_call = [&](const agent::AgentRequest&) { std::ofstream(out / "Parts.IntLib") << "intlib"; };
    // The trailing slash marks the output as a folder, and the file name is then taken from the
    // package: Parts.LibPkg gives Parts.IntLib.
    const json r = library::compile_intlib(f.ports(), {{"libpkgPath", package.string()}, {"output", out.string() + "/"}});
    EXPECT_TRUE(fs::is_directory(out)) << "the output folder is made first";
    EXPECT_EQ(f.calls[0].params, (Params{{"path", package.string()}, {"outfile", (out / "Parts.IntLib").string()}}));
    EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(300));
    // The IntLib was written, yet the call still fails, because a library built without one of its
    // sources lacks parts that the caller expects.
    EXPECT_EQ(r["errorCode"], "libpkg_sources_missing") << r;
    EXPECT_EQ(r["missingSources"], json({(folder.path / "lib" / "C.SchLib").string()}));
    EXPECT_EQ(r["error"], "the LibPkg lists 1 source library that is not on disk, so the IntLib was written without its parts");
    EXPECT_EQ(r["sources"].size(), 3u);
  }
  // With all sources on disk, the missing-source error can no longer hide the result of the
  // written check.
  folder.write("lib/C.SchLib", "{}");
  {
    Fake f;  // an earlier .IntLib that this compile does not touch
    const fs::path out = folder.path / "out" / "Parts.IntLib";
    // The file at this path is left from the block above and nothing writes to it now. Its
    // existence is not enough: it has to be written during the call.
    const json r = library::compile_intlib(f.ports(), {{"libpkgPath", package.string()}, {"output", out.string()}});
    EXPECT_EQ(r["errorCode"], "intlib_not_written") << r;
    EXPECT_EQ(r["written"], false);
  }
  {
    Fake f;  // no output: the newest .IntLib of the agent's output folder
    const fs::path outputs = folder.path / "po";
    fs::create_directories(outputs);
    // The agent names its own output folder in the reply, which is where the result is looked for
    // when the caller gives no output.
    f.answers = {json{{"success", true}, {"data", {{"ok", true}, {"projectOutputPath", outputs.string()}}}}};
    f.on_call = [&](const agent::AgentRequest&) {
      std::ofstream(outputs / "old.IntLib") << "1";
      // Dated back one hour so that the choice of the newest does not depend on the resolution of
      // file times. The upper-case extension of the other file must match too.
      fs::last_write_time(outputs / "old.IntLib", fs::file_time_type::clock::now() - std::chrono::hours(1));
      std::ofstream(outputs / "new.INTLIB") << "12345";
    };
    const json r = library::compile_intlib(f.ports(), {{"libpkgPath", package.string()}});
    EXPECT_EQ(f.calls[0].params[1].second, "") << "no output file";
    EXPECT_EQ(r["success"], true) << r;
    EXPECT_EQ(r["intlib"], (outputs / "new.INTLIB").string());
    // The size is that of the chosen file: five characters, against one in old.IntLib.
    EXPECT_EQ(r["bytes"], 5);
    EXPECT_TRUE(r["_hint"].get<std::string>().starts_with("The IntLib on disk was written by this call."));
  }
  {
    Fake f;  // no projectOutputPath: the search of the empty folder names a file that is not there
    const json r = library::compile_intlib(f.ports(), {{"libpkgPath", package.string()}});
    EXPECT_EQ(r["errorCode"], "intlib_not_written");
    // An empty folder joined with a backslash and the package's stem gives this path.
    EXPECT_EQ(r["intlib"], "\\Parts.IntLib");
  }
  {
    Fake f;
    f.answers = {json{{"success", false}, {"errorCode", "agent_timeout"}}};
    // A failed agent reply is returned unchanged, with no written check and no hint added.
    EXPECT_EQ(library::compile_intlib(f.ports(), {{"libpkgPath", package.string()}}),
              json({{"success", false}, {"errorCode", "agent_timeout"}}));
  }
  const fs::path two = folder.path / "two";
  fs::create_directories(two);
  std::ofstream(two / "a.IntLib") << "a";
  fs::last_write_time(two / "a.IntLib", fs::file_time_type::clock::now() - std::chrono::hours(2));
  std::ofstream(two / "b.IntLib") << "b";
  // Neither file is called Parts, so the choice goes by write time and not by the package name.
  EXPECT_EQ(library::find_intlib("C:\\lib\\Parts.LibPkg", two.string()), (two / "b.IntLib").string());
  // With nothing found, the expected path is returned in place of an empty one: slashes become
  // backslashes, the trailing one is not doubled, and the stem of the package gives the name.
  EXPECT_EQ(library::find_intlib("C:\\lib\\Parts.LibPkg", "D:/x/"), "D:\\x\\Parts.IntLib");
}

}  // namespace
