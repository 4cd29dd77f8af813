// What the part-placing and pin-connecting verbs send the agent: the
// placing parameters in order with their whole numbers, the connection
// lines, and the document parameter lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/sch/parts.hpp"

using nlohmann::json;

namespace {

TEST(PlacePart, WholeNumbers) {
  // Halves round away from zero, so -0.5 gives -1. Numbers beyond the signed 64-bit range stop at
  // its ends, the large unsigned one included. Text is not parsed, so "1234" gives an empty field.
  const std::pair<json, std::string> cases[] = {
      {1234.5, "1235"}, {-0.5, "-1"},   {1234.4, "1234"}, {"1234", ""}, {nullptr, ""},
      {7, "7"},         {-3, "-3"},     {1e300, "9223372036854775807"}, {-1e300, "-9223372036854775808"},
      {json(18446744073709551615ull), "9223372036854775807"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(sch::whole_number_text(&value), text) << value.dump();
  // A null pointer and a json null both give the empty text, so an absent argument needs no check
  // by the caller.
  EXPECT_EQ(sch::whole_number_text(nullptr), "");
}

TEST(PlacePart, ParametersInOrder) {
  // The y is text on purpose and comes out empty, whereas designator, comment and partId accept a
  // number or a text. The bar and the newline in the designator each become a space.
  const json args = {{"x", 1234.5}, {"y", "1234"}, {"rotation", 90}, {"designator", "U|1\n"}, {"comment", 5},
                     {"partId", 2}, {"footprint", "SOIC8"}, {"pcbLib", "C:/libs/a.PcbLib"}};
  const auto params = sch::place_part_params(args, "C:/work/a.SchDoc", "C:/libs/parts.SchLib", "LM358");
  // The order is part of what is compared. Only libraryPath has its slashes turned into
  // backslashes; sch and pcblib go out as they were given.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"libref", "LM358"},   {"sch", "C:/work/a.SchDoc"}, {"designator", "U 1 "}, {"x", "1235"},
      {"y", ""},             {"rotation", "90"},         {"comment", "5"},       {"partId", "2"},
      {"footprint", "SOIC8"}, {"pcblib", "C:/libs/a.PcbLib"}, {"libraryPath", "C:\\libs\\parts.SchLib"}};
  EXPECT_EQ(params, expected);
  const auto bare = sch::place_part_params(json::object(), "s.SchDoc", "l.SchLib", "R");
  ASSERT_EQ(bare.size(), 11u);
  // Entries 0 and 1 are libref and sch, and entry 10 is libraryPath. The eight between come from
  // the arguments and are sent empty, not left out, so the list keeps its length of 11.
  for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(bare[i].second, "") << bare[i].first;
}

TEST(Connect, Lines) {
  // The fields are designator, pin, net, kind, stub length and io. The stub falls back to 200
  // unless it is a whole json number, so 150.5 and "150" both give 200 while -50 is kept. Even a
  // value that is no object yields a full line.
  const std::pair<json, std::string> cases[] = {
      {{{"designator", "U2"}, {"pin", 1}, {"net", "GND"}, {"kind", "power"}}, "U2|1|GND|power|200|"},
      {{{"designator", "U2"}, {"pin", "3"}, {"net", "A|B"}, {"stubMil", 150}}, "U2|3|A B||150|"},
      {{{"designator", "U2"}, {"pin", "3"}, {"net", "N"}, {"stubMil", 150.5}}, "U2|3|N||200|"},
      {{{"designator", "U2"}, {"pin", "3"}, {"net", "N"}, {"stubMil", "150"}}, "U2|3|N||200|"},
      {{{"designator", "U2"}, {"pin", "3"}, {"net", "N"}, {"stubMil", -50}}, "U2|3|N||-50|"},
      {{{"designator", "J1"}, {"pin", "1"}, {"net", "IN"}, {"kind", "port"}, {"io", "input"}}, "J1|1|IN|port|200|input"},
      {"not an object", "||||200|"},
  };
  for (const auto& [connection, line] : cases) EXPECT_EQ(sch::connect_line(connection), line) << connection.dump();
}

TEST(DocParams, LinesInNameOrder) {
  // A json object keeps its keys sorted by bytes, so the lines come in name order however the set
  // was written. In a name the equals sign, semicolon and bar become spaces; in a value a
  // semicolon becomes a comma and a newline a space.
  const json set = {{"Title", "Power; supply"}, {"A=B", "x;y"}, {"Rev;1", 3}, {"Drawn|By", "a\nb"}};
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (auto line = sch::doc_param_line(set, pos)) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"A B=x,y", "Drawn By=a b", "Rev 1=3", "Title=Power, supply"}));
  // The loop above has moved the position on, so it starts again from zero; a value that is no
  // object then ends at once.
  pos = 0;
  EXPECT_EQ(sch::doc_param_line(json::array({1}), pos), std::nullopt);
}

}  // namespace
