// The played ERC on a small sheet: an unconnected pin, a dangling wire end,
// a No ERC marker, and nets with a single pin, each checked against the sheet.
#include <gtest/gtest.h>

#include "played/erc.hpp"

using nlohmann::json;

TEST(PlayedErc, PinsWiresAndSinglePinNets) {
  const json sheet = {
      {"pins", {{"R1", "1", 0, 0, 0, 0, 0}, {"R1", "2", 0, 0, 100, 0, 0}, {"R2", "1", 0, 0, 500, 0, 0},
                {"R2", "2", 0, 0, 600, 0, 0}, {"R3", "1", 0, 0, 300, 100, 0}, {"R3", "2", 0, 0, 300, 200, 0}}},
      {"items",
       {{{"t", "N"}, {"text", "VCC"}, {"x", 0}, {"y", 0}},
        {{"t", "W"}, {"pts", {{100, 0}, {300, 0}}}},               // from R1-2 to nowhere
        {{"t", "W"}, {"pts", {{300, 100}, {400, 100}, {400, 200}, {300, 200}}}},  // R3-1 to R3-2
        {{"t", "X"}, {"x", 600}, {"y", 0}}}}};
  const json nets = {{"NetR1_2", {"R1.2"}}, {"VCC", {"R1.1"}}, {"NetR3_1", {"R3.1", "R3.2"}}};
  const json messages = standin::played::electrical_rule_check({{"A.SchDoc", sheet}}, nets);
  std::vector<std::string> texts;
  for (const json& m : messages) {
    EXPECT_EQ(m["document"], "A.SchDoc");
    EXPECT_EQ(m["class"], "Warning");
    texts.push_back(m["text"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Unconnected Pin R2-1 at 500,0", "Dangling Wire at 300,0",
                                             "Net NetR1_2 has only one pin (Pin R1-2)",
                                             "Net VCC has only one pin (Pin R1-1)"}));
}

TEST(PlayedErc, AWiredSheetIsClean) {
  const json sheet = {{"pins", {{"R1", "1", 0, 0, 0, 0, 0}, {"R2", "1", 0, 0, 200, 0, 0}}},
                      {"items", {{{"t", "W"}, {"pts", {{0, 0}, {200, 0}}}}}}};
  EXPECT_EQ(standin::played::electrical_rule_check({{"A.SchDoc", sheet}}, {{"N", {"R1.1", "R2.1"}}}), json::array());
}
