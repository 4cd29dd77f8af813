// The played board editor's "PCB ASCII" form: a board written as record text
// reads back as the same board (coordinates from its origin in the file,
// where they lie on the board after the read), and its lengths are mils.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/board_ascii.hpp"
#include "commands/designs.hpp"

using nlohmann::json;
namespace sc = standin::commands;

namespace {

// A board at origin (1000 mil, 500 mil) with one primitive of each kind the
// form keeps; a track on Mechanical 20, a turned pad, an unplated hole, an arc
// across 0 degrees.
json sample_board() {
  json board = sc::new_board();
  board["origin"] = {10000000, 5000000};
  json& state = board["routing_state"];
  state["pads"] = {{"U1", "1", 10500000, 5250000, 600000, 300000, 90000, 1, 0, "GND", 2},
                   {"", "MH", 11000000, 5000000, 1200000, 1200000, 0, 74, 800000, "", 1, false}};
  state["tracks"] = {{10000000, 5000000, 10100000, 5000000, 100000, 67108884, ""}};
  state["arcs"] = {{10200000, 5200000, 50000, 270000, 45000, 20000, 33, "N1"}};
  state["vias"] = {{10300000, 5300000, 500000, 250000, 1, 32, "N1"}};
  board["graphics"] = {"text:33:10400000,5400000,600000,90000,1,60000:U1 top", "rect:34:10000000,5000000,10010000,5020000",
                       "dimension:69:10000000,5000000,10500000,5000000:|RECORD=Embedded|INDEXFORSAVE=7|LAYER=MECHANICAL13|"
                       "DIMENSIONKIND=1|X1=1000.0000mil|Y1=500.0000mil|X2=1050.0000mil|Y2=500.0000mil|"
                       "REFERENCE0POINTX=1000.0000mil|REFERENCE0POINTY=500.0000mil"};
  board["bodies"] = {{"U1", 57, 1000000, 10000, 10000000, 5000000, 10100000, 5100000, 0, json::array(), "U1.step"}};
  return board;
}

TEST(BoardAscii, ABoardReadsBackAsItWasWritten) {
  const json board = sample_board();
  const std::string text = sc::write_ascii_board(board);
  ASSERT_TRUE(sc::is_ascii_board(text)) << text;
  // In the file: mils from the origin; a layer beyond the sixteen mechanical
  // ones keeps its own word beside the old one.
  EXPECT_NE(text.find("|NAME=1|X=50.0000mil|Y=25.0000mil|XSIZE=60.0000mil"), std::string::npos) << text;
  EXPECT_NE(text.find("|LAYER=MECHANICAL16|LAYER_V7=MECHANICAL20|NET=|X1=0.0000mil|Y1=0.0000mil|X2=10.0000mil"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("|RECORD=Embedded|INDEXFORSAVE=0|LAYER=MECHANICAL13|DIMENSIONKIND=1|X1=0.0000mil|Y1=0.0000mil|X2=50.0000mil"),
            std::string::npos)
      << "a dimension's record, its points from the origin: " << text;

  const json read = sc::read_ascii_board(text);
  EXPECT_EQ(read["origin"], board["origin"]);
  for (const char* key : {"pads", "tracks", "arcs", "vias"}) {
    EXPECT_EQ(read["routing_state"][key], board["routing_state"][key]) << key;
  }
  EXPECT_EQ(read["bodies"], board["bodies"]);
  ASSERT_EQ(read["graphics"].size(), 3u) << read["graphics"];
  EXPECT_EQ(read["graphics"][0], board["graphics"][0]);
  EXPECT_EQ(read["graphics"][1], board["graphics"][1]);
  EXPECT_TRUE(read["graphics"][2].get<std::string>().starts_with("dimension:69:10000000,5000000,10500000,5000000:|RECORD=Embedded|"))
      << read["graphics"][2];
  EXPECT_NE(read["graphics"][2].get<std::string>().find("|X2=1050.0000mil|"), std::string::npos) << read["graphics"][2];
}

TEST(BoardAscii, RecordFieldsAndLayers) {
  const std::string line = "|RECORD=Embedded|X1=12.5mil|ANGLE= 9.00000000000000E+0001|NAME=";
  EXPECT_DOUBLE_EQ(sc::ascii_mils(line, "X1"), 12.5);
  EXPECT_DOUBLE_EQ(sc::ascii_mils(line, "ANGLE"), 90.0);
  EXPECT_EQ(sc::ascii_field(line, "NAME"), "");
  EXPECT_DOUBLE_EQ(sc::ascii_mils(line, "Y1"), 0.0) << "a field the record lacks";
  EXPECT_EQ(sc::with_ascii_field(line, "X1", "1mil"), "|RECORD=Embedded|X1=1mil|ANGLE= 9.00000000000000E+0001|NAME=");
  EXPECT_EQ(sc::with_ascii_field("|A=1", "B", "2"), "|A=1|B=2");
  EXPECT_EQ(sc::ascii_moved_dimension("|X1=1.0000mil|REFERENCE1POINTY=-2.0000mil|Y9=3mil", 1, 2),
            "|X1=2.0000mil|REFERENCE1POINTY=0.0000mil|Y9=3mil");
  struct Case {
    std::int64_t layer;
    const char* word;
  };
  for (const Case& c : {Case{1, "TOP"}, Case{2, "MID1"}, Case{32, "BOTTOM"}, Case{39, "PLANE1"}, Case{57, "MECHANICAL1"},
                        Case{72, "MECHANICAL16"}, Case{74, "MULTILAYER"}, Case{67108881, "MECHANICAL17"}}) {
    EXPECT_EQ(sc::ascii_layer_word(c.layer), c.word);
    EXPECT_EQ(sc::ascii_layer_of_word(c.word), c.layer) << c.word;
  }
  EXPECT_EQ(sc::ascii_dimension_layer("|LAYER=MECHANICAL16|LAYER_V7=MECHANICAL20"), 67108884);
  EXPECT_EQ(sc::ascii_dimension_layer("|LAYER=MECHANICAL13"), 69);
}

}  // namespace
