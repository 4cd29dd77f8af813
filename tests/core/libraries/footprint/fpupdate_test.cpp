// The pad comparison of placed and library footprints, and the update verb's
// plan and apply over injected Zeziru seams.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "libraries/footprint/fpupdate.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A pad as a library read returns it: the position is relative to the footprint's origin, and the
// number may be a JSON number or a string.
json lib_pad(json number, double x, double y, double w, double h, std::string type = "smd", double drill = 0,
             std::string shape = "rect", double rotation = 0) {
  return {{"number", std::move(number)}, {"at", {x, y}},        {"sizeMm", {w, h}},   {"type", std::move(type)},
          {"drillMm", drill},            {"shape", std::move(shape)}, {"rotation", rotation}};
}

// A pad as a board read returns it: the position is absolute, so it compares with a library pad
// only after the part's own position, rotation and side are taken out.
json board_pad(std::string ref, std::string name, double x, double y, double w, double h, double rotation = 0,
               double drill = 0, std::string shape = "rect") {
  return {{"ref", std::move(ref)}, {"name", std::move(name)}, {"x", x},         {"y", y},
          {"sizeX", w},            {"sizeY", h},              {"rotation", rotation}, {"drill", drill},
          {"shape", std::move(shape)}};
}

// Follows the path of the comparison: pick the part's pads by ref, turn them into one pad list per
// candidate frame, then keep the frame that fits the library best.
footprint::PadDiff diff_of(const json& component, const json& board_pads, const json& library_pads) {
  const auto placed = footprint::find_by_ref(board_pads, component["ref"].get<std::string>());
  return footprint::best_pad_frame(footprint::parse_board_pads(component, placed),
                                  footprint::parse_library_pads({{"pads", library_pads}}));
}

json top_part(double x = 10, double y = 20, double rotation = 0) {
  return {{"ref", "U1"}, {"x", x}, {"y", y}, {"rotation", rotation}, {"side", "top"}};
}

}  // namespace

TEST(PadComparison, PairsAndReportsEachKindOfChange) {
  struct Case {
    const char* what;
    json board;    // one placed pad of U1 at (10, 20), rotation 0
    json library;  // one library pad
    json changes;  // the pad's change texts, empty for none
  };
  // The limit for a move lies between 0.0015 and 0.0025 mm, and the text rounds to three decimals,
  // so 0.0025 reads as 0.003. Sizes are compared after the pad's turn: 1.2 x 0.6 at 90 degrees is
  // 0.6 x 1.2 to the library. When a pad has several changes their order is fixed, with the drill
  // before the mounting.
  const Case cases[] = {
      {"number 1 pairs with \"1\"", board_pad("U1", "1", 11, 20, 1, 1), lib_pad(1, 1, 0, 1, 1), json::array()},
      {"0.0015 mm is not moved", board_pad("U1", "1", 11.0015, 20, 1, 1), lib_pad("1", 1, 0, 1, 1), json::array()},
      {"0.0025 mm is moved", board_pad("U1", "1", 10, 20, 1, 1), lib_pad("1", 0.0025, 0, 1, 1),
       {"moved from (0, 0) to (0.003, 0)"}},
      {"a quarter turn swaps the sizes", board_pad("U1", "1", 10, 20, 1.2, 0.6, 90), lib_pad("1", 0, 0, 0.6, 1.2),
       json::array()},
      {"the same sizes unturned are resized", board_pad("U1", "1", 10, 20, 1.2, 0.6), lib_pad("1", 0, 0, 0.6, 1.2),
       {"size 1.2 x 0.6 to 0.6 x 1.2"}},
      {"drill, then mounting", board_pad("U1", "1", 10, 20, 1, 1), lib_pad("1", 0, 0, 1, 1, "pth", 1),
       {"drill 0 to 1", "surface to through-hole"}},
      {"a drilled pad against npth is no mounting change", board_pad("U1", "1", 10, 20, 1, 1, 0, 1),
       lib_pad("1", 0, 0, 1, 1, "npth", 1), json::array()},
      {"rect against rotated-rect is no change", board_pad("U1", "1", 10, 20, 1, 1),
       lib_pad("1", 0, 0, 1, 1, "smd", 0, "rotated-rect"), json::array()},
      {"rect against roundrect is", board_pad("U1", "1", 10, 20, 1, 1), lib_pad("1", 0, 0, 1, 1, "smd", 0, "roundrect"),
       {"shape rect to roundrect"}},
      {"a missing shape is never reshaped", board_pad("U1", "1", 10, 20, 1, 1, 0, 0, ""),
       lib_pad("1", 0, 0, 1, 1, "smd", 0, "round"), json::array()},
  };
  for (const Case& c : cases) {
    const footprint::PadDiff diff = diff_of(top_part(), json::array({c.board}), json::array({c.library}));
    EXPECT_TRUE(diff.added.empty()) << c.what;
    EXPECT_TRUE(diff.removed.empty()) << c.what;
    // A pad without changes must not appear at all, so the expected value is an empty array and
    // not an entry with an empty change list. The pad name is a string even where the library gave
    // the number 1.
    const json expected =
        c.changes.empty() ? json::array() : json::array({{{"changes", c.changes}, {"pad", "1"}}});
    EXPECT_EQ(diff.changed, expected) << c.what;
  }
}

TEST(PadComparison, UnpairedPadsCountOnBothSidesInByteOrder) {
  // The part sits at (10, 20), so the three "1" pads are at 0, 2 and 4 mm. The library has a "1"
  // at 0 and at 2, which leaves the one at 4 over.
  const json board = {board_pad("U1", "1", 10, 20, 1, 1), board_pad("U1", "1", 12, 20, 1, 1),
                      board_pad("U1", "1", 14, 20, 1, 1), board_pad("U1", "3", 10, 22, 1, 1)};
  const json library = {lib_pad("1", 0, 0, 1, 1), lib_pad("1", 2, 0, 1, 1), lib_pad("10", 0, 5, 1, 1),
                        lib_pad("2", 0, 6, 1, 1)};
  const footprint::PadDiff diff = diff_of(top_part(), board, library);
  // Names sort as text, not as numbers, which puts "10" before "2".
  EXPECT_EQ(diff.added, (std::vector<std::string>{"10", "2"}));
  // The third placed "1" finds no partner left: it counts as removed.
  EXPECT_EQ(diff.removed, (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(diff.changed.empty()) << diff.changed;
}

TEST(PadComparison, NearestFreeThermalPadPairsAndATieKeepsTheEarlier) {
  const json library = {lib_pad("EP", -1, 0, 1, 1), lib_pad("EP", 1, 0, 1, 1)};
  // Placed in reverse order: each goes to its nearest free library pad.
  const json crossed = {board_pad("U1", "EP", 11, 20, 1, 1), board_pad("U1", "EP", 9, 20, 1, 1)};
  // Relative to the part the placed pads are at +1 and -1 while the library lists -1 and +1.
  // Pairing them in list order would report two moves of 2 mm.
  EXPECT_TRUE(diff_of(top_part(), crossed, library).empty());
  // Halfway between the two, the first keeps the earlier library pad; the
  // second takes the other one, 1 mm off.
  const json between = {board_pad("U1", "EP", 10, 20, 1, 1), board_pad("U1", "EP", 10, 20, 1, 1)};
  const footprint::PadDiff diff = diff_of(top_part(), between, library);
  // Each library pad can be taken once. Without that rule both placed pads would pair with the one
  // at -1, and the other would show up as added.
  EXPECT_EQ(diff.changed, (json{{{"changes", {"moved from (0, 0) to (-1, 0)"}}, {"pad", "EP"}},
                                {{"changes", {"moved from (0, 0) to (1, 0)"}}, {"pad", "EP"}}}));
}

TEST(PadComparison, ABottomPartTriesFourFramesAndATieGoesToTheFirst) {
  const json library = {lib_pad("1", -1, 0.5, 1, 1), lib_pad("2", 1, 0.5, 1, 1)};
  json part = top_part(0, 0, 0);
  part["side"] = "bottom";
  // The lambda reads part by reference, so the side has to be set to "bottom" before the first
  // call.
  const auto frames = [&](const json& pads) {
    return footprint::parse_board_pads(part, footprint::find_by_ref(pads, "U1"));
  };
  // Mirrored in x: frame 1 carries the pads home.
  const json mirrored_x = {board_pad("U1", "1", 1, 0.5, 1, 1), board_pad("U1", "2", -1, 0.5, 1, 1)};
  // With the part at (0, 0), negating x takes the placed pad "1" from (1, 0.5) to the library's
  // (-1, 0.5).
  ASSERT_EQ(frames(mirrored_x).size(), 4u);
  EXPECT_TRUE(footprint::best_pad_frame(frames(mirrored_x), footprint::parse_library_pads({{"pads", library}})).empty());
  // Mirrored in y: only frame 2 (or 4) matches.
  const json mirrored_y = {board_pad("U1", "1", -1, -0.5, 1, 1), board_pad("U1", "2", 1, -0.5, 1, 1)};
  EXPECT_TRUE(footprint::best_pad_frame(frames(mirrored_y), footprint::parse_library_pads({{"pads", library}})).empty());
  // Nothing matches: every frame moves both pads, the first one's texts win.
  const json off = {board_pad("U1", "1", 5, 5, 1, 1), board_pad("U1", "2", 7, 5, 1, 1)};
  const footprint::PadDiff diff = footprint::best_pad_frame(frames(off), footprint::parse_library_pads({{"pads", library}}));
  ASSERT_EQ(diff.changed.size(), 2u);
  // The text shows which frame won: (5, 5) became (-5, 5), which is the x mirror of frame 1. With
  // two changed pads in each frame the tie has to fall to the first, or the wording would depend
  // on the search order.
  EXPECT_EQ(diff.changed[0]["changes"][0], "moved from (-5, 5) to (-1, 0.5)");
}

// The result lies from 0 up to but not including 180, since a rectangular pad looks the same after
// half a turn: -90 + 180 = 90, 270 - 180 = 90, and 180 itself becomes 0.
TEST(PadComparison, RotationReducesIntoHalfATurn) {
  EXPECT_DOUBLE_EQ(footprint::reduce_rotation(-90), 90);
  EXPECT_DOUBLE_EQ(footprint::reduce_rotation(270), 90);
  EXPECT_DOUBLE_EQ(footprint::reduce_rotation(180), 0);
}

namespace {

// A board of a few parts, a library of footprints by (path, name), and the
// calls the verb made.
struct Fake {
  // The answer to the first board read, and to later ones too unless after is set.
  json board;
  // What the board looks like once the replaces are done. A test leaves it null when nothing
  // changes between reads.
  json after;
  std::map<std::pair<std::string, std::string>, json> footprints;
  std::vector<std::string> reads;
  std::vector<std::string> replaces;
  std::set<std::string> failing;  // refs whose replace fails
  int board_reads = 0;

  // The functions capture this, so the Fake must outlive the UpdateIo made from it. The call logs
  // and the read counter carry over from one update to the next on the same Fake.
  footprint::UpdateIo io() {
    // The first two functions supply no value, so the verb has to work from its arguments and the
    // other three functions.
    return {[] { return std::optional<json>(); },
            [](const std::string&) { return std::optional<json>(); },
            [this] { return board_reads++ == 0 || after.is_null() ? board : after; },
            [this](const json& args) {
              const std::string path = args["libraryPath"], name = args["name"];
              // Logged before the lookup, so reads also lists the tries that found nothing.
              reads.push_back(path + "|" + name);
              const auto it = footprints.find({path, name});
              if (it == footprints.end()) return json{{"success", false}, {"error", "no footprint " + name}};
              return it->second;
            },
            [this](const std::string& ref, const std::string& library, const std::string& footprint) {
              // Logged before the failure check, so a replace that fails is in the list as well.
              replaces.push_back(ref + "|" + library + "|" + footprint);
              if (failing.contains(ref)) return json{{"success", false}, {"error", "timed out"}};
              return json{{"success", true}, {"data", {{"ok", true}, {"netsKept", 2}, {"netsBefore", 2}}}};
            }};
  }
};

// The part sits at (0, 0) on the top side, so at rotation 0 its pads have the same coordinates on
// the board and in the library.
json component(std::string ref, std::string pattern, std::string library, double rotation = 0, int bodies = 0) {
  return {{"ref", std::move(ref)}, {"pattern", std::move(pattern)}, {"library", std::move(library)}, {"x", 0},
          {"y", 0}, {"rotation", rotation}, {"side", "top"}, {"bodies", bodies}};
}

// Two pads, 1 mm to either side of the part. They match chip_footprint as long as both are given
// the same width, so a test makes a difference by changing one of them.
json chip_pads(const std::string& ref, double width = 1) {
  return {board_pad(ref, "1", -1, 0, width, 1), board_pad(ref, "2", 1, 0, width, 1)};
}

json chip_footprint(double width = 1, int models = 0) {
  json models_list = json::array();
  // Only the number of models matters here: it is compared with the bodies count of the placed
  // part.
  for (int i = 0; i < models; ++i) models_list.push_back({{"file", "m.step"}});
  return {{"success", true},
          {"pads", {lib_pad("1", -1, 0, width, 1), lib_pad("2", 1, 0, width, 1)}},
          {"models", models_list}};
}

// The revision is "r1" until a test overwrites it, which is what expectedRevision is checked
// against.
json board_of(json components, json pads) {
  return {{"success", true}, {"revision", "r1"}, {"unconnected", 0}, {"components", std::move(components)},
          {"pads", std::move(pads)}};
}

}  // namespace

TEST(FootprintUpdate, PlansOnceAKeyWithThePartsOwnLibraryFirst) {
  Fake fake;
  json pads = json::array();
  for (const char* r : {"R1", "R2", "R3"}) {
    for (const json& p : chip_pads(r)) pads.push_back(p);
  }
  for (const json& p : chip_pads("C1", 1.5)) pads.push_back(p);
  // R1 to R3 spell the same library in three ways and have to share one key. X1 and X2 share a
  // pattern that no library holds.
  fake.board = board_of({component("R1", "0603", "Own.PcbLib"), component("R2", "0603", "own.pcblib"),
                         component("R3", "0603", "OWN.PCBLIB"), component("C1", "0805", "Own.PcbLib"),
                         component("X1", "NOPE", "Own.PcbLib", 0, 1), component("X2", "NOPE", "Own.PcbLib")},
                        pads);
  // This footprint is wider than the placed pads. If it were read in place of the one in
  // Own.PcbLib, the three resistors would show size changes instead of only a body difference.
  fake.footprints[{"C:/a/Other.PcbLib", "0603"}] = chip_footprint(2);
  fake.footprints[{"C:/b/Own.PcbLib", "0603"}] = chip_footprint(1, 1);
  fake.footprints[{"C:/b/Own.PcbLib", "0805"}] = chip_footprint(1);
  // The 7 among the libraries is not a string and is dropped, which is why the message for NOPE
  // speaks of 2 libraries.
  const json reply = footprint::update_footprints_from_library(
      {{"filePath", "C:\\b\\Board.PcbDoc"}, {"libraries", {"C:\\a\\Other.PcbLib", 7}}, {"libraryPath", "C:\\b\\Own.PcbLib"}},
      fake.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["plan"], true);
  EXPECT_EQ(reply["mutated"], false);
  // The part's own library first, one read per key; "NOPE" is tried in both.
  EXPECT_EQ(fake.reads, (std::vector<std::string>{"C:/b/Own.PcbLib|0603", "C:/b/Own.PcbLib|0805",
                                                  "C:/b/Own.PcbLib|NOPE", "C:/a/Other.PcbLib|NOPE"}));
  const json& fps = reply["footprints"];
  ASSERT_EQ(fps.size(), 6u);
  EXPECT_EQ(fps[0]["status"], "differs");
  // Replies name the library with backslashes, while the footprint read gets it with forward
  // slashes.
  EXPECT_EQ(fps[0]["library"], "C:\\b\\Own.PcbLib");
  // The pads agree, so the missing 3D body alone is enough for "differs".
  EXPECT_EQ(fps[0]["diff"], (json{{"padsAdded", json::array()}, {"padsChanged", json::array()}, {"padsRemoved", json::array()},
                                 {"bodies3d", {{"board", 0}, {"library", 1}}}}));
  EXPECT_EQ(fps[3]["diff"]["padsChanged"][0]["changes"][0], "size 1.5 x 1 to 1 x 1");
  EXPECT_EQ(fps[4]["status"], "library_not_found");
  EXPECT_EQ(fps[4]["why"], "NOPE is in none of 2 libraries");
  // The error kept is that of the last library tried, which is the other one because the part's
  // own goes first. X2 gets the same answer without another read.
  EXPECT_EQ(fps[4]["lastError"], "C:\\a\\Other.PcbLib: no footprint NOPE");
  EXPECT_EQ(fps[5]["lastError"], fps[4]["lastError"]);
  // R1, R2 and R3 for the body and C1 for its pad width of 1.5 against 1. The two parts without a
  // library entry are not counted.
  EXPECT_EQ(reply["differs"], 4);
  EXPECT_EQ(reply["revision"], "r1");
}

TEST(FootprintUpdate, FindsTheLibrariesInTheBoardsProject) {
  TempDir dir;
  const fs::path board = dir.path() / "Board.PcbDoc";
  // The project names the board in lower case and must still be recognised as its project. The
  // stream is a temporary, so the file is closed, and therefore complete, at the end of the
  // statement.
  std::ofstream(dir.path() / "Board.PrjPcb") << "[Document1]\r\n  DocumentPath=board.pcbdoc\r\nDocumentPath=libs\\Parts.PcbLib \r\n"
                                             << "documentpath=Ignored.PcbLib\r\n";
  // This project does not list the board, so its library must not be searched, although the file
  // lies in the same folder.
  std::ofstream(dir.path() / "Other.PrjPcb") << "DocumentPath=Elsewhere.PcbLib\r\n";
  Fake fake;
  fake.board = board_of(json::array({component("R1", "0603", "Parts.PcbLib")}), chip_pads("R1"));
  // The project's "libs\Parts.PcbLib" has lost its trailing blank and been joined to the project's
  // folder by the time the library is read.
  const std::string lib = (dir.path() / "libs" / "Parts.PcbLib").string();
  fake.footprints[{lib, "0603"}] = chip_footprint();
  const json reply = footprint::update_footprints_from_library({{"filePath", board.string()}}, fake.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(fake.reads, (std::vector<std::string>{lib + "|0603"}));
  EXPECT_EQ(reply["footprints"][0]["status"], "up_to_date");
  EXPECT_EQ(reply["_hint"], "Every footprint matches its library.");

  Fake none;
  none.board = fake.board;
  // The sub folder does not exist, so no project and no library can be found there. The run still
  // answers for each part, and lastError is null because there was no library to fail.
  const json lonely = footprint::update_footprints_from_library({{"filePath", (dir.path() / "sub" / "B.PcbDoc").string()}}, none.io());
  EXPECT_EQ(lonely["footprints"][0]["why"], "no library given, and the board's project lists no .PcbLib");
  EXPECT_EQ(lonely["footprints"][0]["lastError"], nullptr);
}

TEST(FootprintUpdate, RefusesWhatItCannotWorkOn) {
  Fake fake;
  fake.board = board_of(json::array({component("U1", "0603", "L.PcbLib")}), chip_pads("U1"));
  struct Case {
    json args;
    const char* code;
    const char* error;
  };
  // The refs are put in upper case before the lookup, and the message prints them as a JSON array,
  // hence the escaped quote in the second one.
  const Case cases[] = {
      {json::object(), "bad_args", "filePath (the .PcbDoc) is required"},
      {{{"filePath", "C:\\b.SchDoc"}}, "bad_args", "filePath (the .PcbDoc) is required"},
      {{{"filePath", "C:\\b.PcbDoc"}, {"refs", {"q9", "x\"1"}}}, "no_such_part", "none of [\"Q9\", \"X\\\"1\"] is on the board"},
      {{{"filePath", "C:\\b.PcbDoc"}, {"libraryPath", "L.PcbLib"}, {"apply", true}, {"expectedRevision", "r0"}},
       "stale_board", "the board changed since revision r0"},
  };
  // Twice the width of the placed pads, so U1 really needs a replace. In the last case only the
  // revision check, "r0" against the board's "r1", keeps it from happening.
  fake.footprints[{"L.PcbLib", "0603"}] = chip_footprint(2);
  for (const Case& c : cases) {
    const json reply = footprint::update_footprints_from_library(c.args, fake.io());
    EXPECT_EQ(reply["errorCode"], c.code) << c.args;
    EXPECT_EQ(reply["error"], c.error) << c.args;
  }
  // None of the refusals may have touched the board, the one with apply set included.
  EXPECT_TRUE(fake.replaces.empty());
  // refs ["u1"] selects "U1"; a number as expectedRevision is ignored.
  const json applied = footprint::update_footprints_from_library(
      {{"filePath", "C:\\b.PcbDoc"}, {"libraryPath", "L.PcbLib"}, {"apply", true}, {"refs", {"u1"}}, {"expectedRevision", 3}},
      fake.io());
  EXPECT_EQ(applied["mutated"], true) << applied;
  EXPECT_EQ(fake.replaces, (std::vector<std::string>{"U1|L.PcbLib|0603"}));
}

TEST(FootprintUpdate, AppliesAndProvesEachReplacement) {
  Fake fake;
  json pads = chip_pads("R1");
  for (const json& p : chip_pads("R2")) pads.push_back(p);
  for (const json& p : chip_pads("R3")) pads.push_back(p);
  fake.board = board_of({component("R1", "0603", "L.PcbLib"), component("R2", "0603", "L.PcbLib"),
                         component("R3", "0603", "L.PcbLib")},
                        pads);
  // The library pads are 2 mm wide and the placed ones 1 mm, so the plan finds all three parts
  // different and each gets a replace.
  fake.footprints[{"C:/l/L.PcbLib", "0603"}] = chip_footprint(2);
  // After the replace R1 came back at 359.995 degrees (no move) and new pads,
  // R2 kept its old pads, R3 failed and is gone.
  json after_pads = chip_pads("R1", 2);
  for (const json& p : chip_pads("R2")) after_pads.push_back(p);
  // R3 is left out of the parts and of the pads, which is how the read-back learns that it is
  // gone.
  fake.after = board_of({component("R1", "0603", "L.PcbLib", 359.995), component("R2", "0603", "L.PcbLib")}, after_pads);
  fake.after["revision"] = "r2";
  fake.failing = {"R3"};
  const json reply = footprint::update_footprints_from_library(
      {{"filePath", "C:/l/B.PcbDoc"}, {"libraryPath", "C:/l/L.PcbLib"}, {"apply", true}, {"expectedRevision", "r1"}},
      fake.io());
  // A reply can report failure and a changed board at once: R1 was replaced, while two other parts
  // have problems.
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_EQ(reply["mutated"], true);
  EXPECT_EQ(reply["plan"], false);
  // The replace call gets the library path with backslashes, although the argument was written
  // with forward slashes.
  EXPECT_EQ(fake.replaces, (std::vector<std::string>{"R1|C:\\l\\L.PcbLib|0603", "R2|C:\\l\\L.PcbLib|0603",
                                                     "R3|C:\\l\\L.PcbLib|0603"}));
  // The failed reply carries no data object, so there are no net counts to show and they are null
  // rather than 0.
  EXPECT_EQ(reply["replaced"][2], (json{{"ref", "R3"}, {"replaced", false}, {"netsKept", nullptr}, {"netsBefore", nullptr},
                                        {"error", nullptr}}));
  EXPECT_EQ(reply["replaced"][0]["replaced"], true);
  // The problems come from comparing the board again, not from the replies: R2's replace reported
  // success and is still listed.
  const json& problems = reply["problems"];
  ASSERT_EQ(problems.size(), 2u) << problems;
  EXPECT_EQ(problems[0]["ref"], "R2");
  EXPECT_EQ(problems[0]["problem"], "still differs");
  EXPECT_EQ(problems[1], (json{{"ref", "R3"}, {"problem", "not on the board after the replace"}}));
  // The revision is the one from the second board read, so a caller can pass it on as the next
  // expectedRevision.
  EXPECT_EQ(reply["revision"], "r2");
  // The read-back reused the footprint read for the plan.
  EXPECT_EQ(fake.reads.size(), 1u);
}
