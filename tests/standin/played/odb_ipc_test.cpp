// The played board exchange files read by independent readers: the ODB++
// archive unpacked by tar, its features files holding a pad record a pad and
// via, a line a track, an arc an arc and a surface a pour region of the layer;
// the IPC-2581 document well formed to xmllint, every reference naming
// something it defines, with the board's pads, tracks and holes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "played/exchange.hpp"
#include "played/played.hpp"
#include "standin/played/board_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/xml_check.hpp"

using namespace played_fixture;
namespace played = standin::played;

namespace {

// Writes one board as an ODB++ archive and as an IPC-2581 document, then has tar and xmllint read
// them back. The expected numbers come mostly from the board's own JSON through count_pads and
// count_tracks, while read_features tallies what the ODB++ files hold. A change to the board
// therefore moves many expectations along, but the literal counts and symbol names in the tests
// must be changed by hand. The tools are run from fixed paths, with no skip when they are absent.
json exchange_board() {
  json b = board();
  pad(b, "U1", "1", 5, 2, 1, 1, "GND");
  pad(b, "U1", "2", 6.5, 2, 0.6, 1.2, "SIG&<1>", 1);  // an obround; a net name XML must escape
  track(b, 3, 6, 7, 6, 0.2, "SIG&<1>");
  track(b, 6.5, 2, 6.5, 6, 0.3, "SIG&<1>");
  track(b, 2, 2, 2, 6, 0.3, "GND", 32);
  via(b, 2, 8, 0.6, 0.3, "GND");
  pad(b, "J1", "1", 8, 8, 1.2, 1.2, "SIG&<1>", 1, 74, 0.6);                                            // through the board
  b["routing_state"]["pads"].push_back({"U2", "1", u(3), u(3), u(1), u(0.5), 45000, 1, 0, "SIG&<1>", 2});  // turned 45 degrees
  b["routing_state"]["arcs"].push_back({u(5), u(5), u(2), 0, 180000, u(0.25), 32, "SIG&<1>"});
  // The only pour is on the top layer, which is why the bottom layer is expected to hold no
  // surface.
  pour(b, "GND", 1, 1, 9, 9, {{"connect", "R"}});
  played::fill_pours(b);
  return b;
}

std::string slurp(const std::filesystem::path& file) {
  // A file that cannot be opened reads as an empty string, so a missing member shows up as a
  // failed expectation on its text.
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The records of a features file by their first word, and its symbol count.
struct FeatureCounts {
  // Looked up with [], which gives 0 for a kind of record that never occurred; the check for no
  // surfaces on the bottom layer relies on it.
  std::map<std::string, int> records;
  std::size_t symbols = 0;
  bool symbols_defined = true;  // every P, L and A names a symbol of the table
};

FeatureCounts read_features(const std::string& text) {
  FeatureCounts c;
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The symbols are counted in a pass of their own, since the check below compares each index with
  // the full total.
  for (const auto& line : lines) {
    if (line.starts_with('$')) ++c.symbols;
  }
  for (const auto& line : lines) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty() || w[0].starts_with('#') || w[0].starts_with('$') || w[0].starts_with("UNITS")) continue;
    ++c.records[w[0]];
    // The position of the symbol index among the words: after one point for a pad (word 3), two
    // for a line (5) and three for an arc (7). 0 marks a record that has none.
    const std::size_t at = w[0] == "P" ? 3 : w[0] == "L" ? 5 : w[0] == "A" ? 7 : 0;
    // A record too short to hold its index counts as undefined instead of being read past its end.
    // With 4 symbols the valid indexes are 0 to 3.
    if (at && (w.size() <= at || std::stoul(w[at]) >= c.symbols)) c.symbols_defined = false;
  }
  return c;
}

std::size_t count_pads(const json& b, int layer) {
  std::size_t n = 0;
  // Each comparison adds 0 or 1. Layer 74 goes through the board, so such a pad counts on
  // whichever layer is asked for: the top has four pads and a via, 5 in all, and the bottom J1 and
  // the via, 2.
  for (const json& p : b["routing_state"]["pads"]) n += p[7] == layer || p[7] == 74;
  // A via counts on the layers between its two ends as well, so one from 1 to 32 is also found on
  // layer 2.
  for (const json& v : b["routing_state"]["vias"]) n += v[4] <= layer && layer <= v[5];
  return n;
}

std::size_t count_tracks(const json& b, int layer) {
  std::size_t n = 0;
  for (const json& t : b["routing_state"]["tracks"]) n += t[5] == layer;
  return n;
}

}  // namespace

TEST(PlayedExchangeFiles, TarUnpacksTheOdbJobWithTheBoardsCopper) {
  TempDir dir;
  const json b = exchange_board();
  const auto archive = dir.write("Demo.tgz", played::odb_archive(b, 2, "Demo"));
  const ToolRun list = run_tool("/usr/bin/tar", {"-tzf", archive.string()});
  ASSERT_EQ(list.exit_code, 0) << list.out;
  for (const std::string member : {"Demo/matrix/matrix", "Demo/misc/info", "Demo/steps/pcb/profile",
                                   "Demo/steps/pcb/layers/top_layer/features", "Demo/steps/pcb/layers/bottom_layer/features",
                                   "Demo/steps/pcb/layers/drill/features"}) {
    // The newline ties the match to the end of a listed name, so a longer name that merely starts
    // the same does not pass.
    EXPECT_NE(list.out.find(member + "\n"), std::string::npos) << member << " in\n" << list.out;
  }
  const auto out = dir.path() / "out";
  std::filesystem::create_directories(out);
  ASSERT_EQ(run_tool("/usr/bin/tar", {"-xzf", archive.string(), "-C", out.string()}).exit_code, 0);
  const auto layers = out / "Demo/steps/pcb/layers";

  const std::string matrix = slurp(out / "Demo/matrix/matrix");
  const auto top_row = matrix.find("ROW=1\n   CONTEXT=BOARD\n   TYPE=SIGNAL\n   NAME=top_layer\n");
  const auto bottom_row = matrix.find("ROW=2\n   CONTEXT=BOARD\n   TYPE=SIGNAL\n   NAME=bottom_layer\n");
  const auto drill_row = matrix.find("ROW=3\n   CONTEXT=BOARD\n   TYPE=DRILL\n   NAME=drill\n");
  EXPECT_TRUE(top_row != std::string::npos && bottom_row != std::string::npos && drill_row != std::string::npos) << matrix;
  EXPECT_NE(slurp(out / "Demo/misc/info").find("UNITS=MM\n"), std::string::npos);

  const std::string top_text = slurp(layers / "top_layer/features");
  FeatureCounts top = read_features(top_text);
  EXPECT_EQ(top.records["P"], static_cast<int>(count_pads(b, 1))) << top_text;
  EXPECT_EQ(top.records["L"], static_cast<int>(count_tracks(b, 1))) << top_text;
  EXPECT_EQ(top.records["S"], static_cast<int>(b["pour_info"][0]["regions"].size())) << top_text;
  EXPECT_EQ(top.records["S"], top.records["SE"]);
  // A surface has one contour for its outer ring and one more for each hole, so more contours than
  // surfaces means that holes were written.
  EXPECT_GT(top.records["OB"], top.records["S"]) << "the pour's holes as H contours";
  EXPECT_TRUE(top.symbols_defined) << top_text;
  // Sizes are in microns: the 0.2 mm track, the 1 x 1 mm pad, the 0.6 x 1.2 mm obround and the 0.6
  // mm via. The newline keeps a longer name from matching.
  for (const std::string symbol : {"r200\n", "rect1000x1000\n", "oval600x1200\n", "r600\n"}) {
    EXPECT_NE(top_text.find(symbol), std::string::npos) << symbol << top_text;
  }
  // The board turns pads anticlockwise and the file clockwise, so 45 degrees becomes 360 - 45 =
  // 315.
  EXPECT_NE(top_text.find(" P 0 8 315\n"), std::string::npos) << "the 45 degree pad turned clockwise by 315\n" << top_text;

  FeatureCounts bottom = read_features(slurp(layers / "bottom_layer/features"));
  EXPECT_EQ(bottom.records["P"], static_cast<int>(count_pads(b, 32)));
  EXPECT_EQ(bottom.records["L"], 1);
  EXPECT_EQ(bottom.records["A"], 1);
  EXPECT_EQ(bottom.records["S"], 0);

  const std::string drill_text = slurp(layers / "drill/features");
  // The via and J1's pad are the only drilled items; the via's 0.3 mm hole is the r300 looked for
  // next.
  EXPECT_EQ(read_features(drill_text).records["P"], 2) << drill_text;
  EXPECT_NE(drill_text.find("r300\n"), std::string::npos) << drill_text;
  FeatureCounts profile = read_features(slurp(out / "Demo/steps/pcb/profile"));
  EXPECT_EQ(profile.records["OB"], 1);
  // Four segments for four corners: the last one leads back to the start.
  EXPECT_EQ(profile.records["OS"], 4);
}

TEST(PlayedExchangeFiles, AFourLayerBoardListsItsMidLayersInOrder) {
  TempDir dir;
  json b = exchange_board();
  // Added after the fill, which does no harm here: the pour lies on layer 1 and this track on
  // layer 2.
  track(b, 1, 1, 4, 1, 0.2, "GND", 2);
  const auto archive = dir.write("B.tgz", played::odb_archive(b, 4, "B"));
  const auto out = dir.path() / "out";
  std::filesystem::create_directories(out);
  ASSERT_EQ(run_tool("/usr/bin/tar", {"-xzf", archive.string(), "-C", out.string()}).exit_code, 0);
  const std::string matrix = slurp(out / "B/matrix/matrix");
  std::size_t at = 0;
  for (const std::string row : {"ROW=1\n   CONTEXT=BOARD\n   TYPE=SIGNAL\n   NAME=top_layer", "ROW=2\n   CONTEXT=BOARD\n   TYPE=SIGNAL\n   NAME=layer_2",
                                "ROW=3\n   CONTEXT=BOARD\n   TYPE=SIGNAL\n   NAME=layer_3", "ROW=4\n   CONTEXT=BOARD\n   TYPE=SIGNAL\n   NAME=bottom_layer",
                                "ROW=5\n   CONTEXT=BOARD\n   TYPE=DRILL"}) {
    // Each search starts where the previous row was found, so a row that is present but out of
    // order fails too.
    at = matrix.find(row, at);
    ASSERT_NE(at, std::string::npos) << row << " in order in\n" << matrix;
  }
  FeatureCounts mid = read_features(slurp(out / "B/steps/pcb/layers/layer_2/features"));
  EXPECT_EQ(mid.records["L"], 1);
  EXPECT_EQ(mid.records["P"], 2) << "the via and the through pad";
}

TEST(PlayedExchangeFiles, XmllintReadsTheIpc2581DocumentWithTheBoardsCopper) {
  TempDir dir;
  const json b = exchange_board();
  const auto file = dir.write("Demo.xml", played::ipc2581_document(b, 2, "Demo"));
  EXPECT_EQ(ipc2581_faults(file), std::vector<std::string>{}) << slurp(file);
  const auto count = [&](const std::string& xpath) {
    const ToolRun run = run_tool("/usr/bin/xmllint", {"--xpath", "count(" + xpath + ")", file.string()});
    // -1 for a failed query can't equal any of the counts expected below, which are all at least
    // 1.
    return run.exit_code == 0 ? std::stoi(run.out) : -1;
  };
  const auto on = [](const std::string& layer, const std::string& element) {
    // Matched by local-name() because the document's elements are in a namespace, where a plain
    // name in XPath finds nothing.
    return "//*[local-name()='LayerFeature'][@layerRef='" + layer + "']//*[local-name()='" + element + "']";
  };
  EXPECT_EQ(count("/*[local-name()='IPC-2581'][@revision='B'][namespace-uri()='http://webstds.ipc.org/2581']"), 1);
  EXPECT_EQ(count("//*[local-name()='CadHeader'][@units='MILLIMETER']"), 1);
  // The top, the bottom and the drill layer.
  EXPECT_EQ(count("//*[local-name()='Content']/*[local-name()='LayerRef']"), 3);
  EXPECT_EQ(count(on("top_layer", "Pad")), static_cast<int>(count_pads(b, 1)));
  EXPECT_EQ(count(on("bottom_layer", "Pad")), static_cast<int>(count_pads(b, 32)));
  EXPECT_EQ(count(on("top_layer", "Line")), static_cast<int>(count_tracks(b, 1)));
  EXPECT_EQ(count(on("bottom_layer", "Arc")), 1);
  EXPECT_EQ(count(on("top_layer", "Contour")), static_cast<int>(b["pour_info"][0]["regions"].size()));
  EXPECT_EQ(count(on("drill", "Hole")), 2);
  EXPECT_EQ(count("//*[local-name()='Profile']//*[local-name()='PolyStepSegment']"), 4);
  // XPath compares the parsed value, so the name is written here unescaped; a name escaped twice
  // in the file would not match. A count of 3 also requires a single set for this net on each of
  // those layers, although the top holds several of its items.
  EXPECT_EQ(count("//*[local-name()='Set'][@net='SIG&<1>']"), 3) << "the escaped net on the top, the bottom and the drill layer";
}
