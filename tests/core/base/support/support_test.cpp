/*
 * Checks how loosely typed JSON arguments become texts, switches and time-outs, along with elapsed
 * time, one fixed error reply and path splitting. The tests share no state and can run in any
 * order; the larger ones walk a table and print the input of a failing row. Time-outs are covered
 * in two stages: first as plain seconds, where negative, infinite and NaN values survive, then as
 * a duration, where they are forced into range.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "base/support/support.hpp"

using nlohmann::json;

TEST(ArgText, RendersEachKindOfValue) {
  const json args = json::parse(R"({"t":"x y","e":"","yes":true,"no":false,"n":null,"i":7,"f":7.0,
                                    "h":2.5,"neg":-3,"big":1e21,"o":{"a":1},"arr":[1,"b"]})");
  // Booleans turn into 1 and 0, a present null gives the text "null" rather than no value, and 7.0
  // keeps its fraction so it stays distinct from the integer 7.
  const std::pair<const char*, const char*> cases[] = {
      {"t", "x y"}, {"e", ""},     {"yes", "1"},  {"no", "0"},    {"n", "null"},       {"i", "7"},
      {"f", "7.0"}, {"h", "2.5"},  {"neg", "-3"}, {"big", "1e21"}, {"o", "{\"a\":1}"}, {"arr", "[1,\"b\"]"},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(support::arg_text(args, key), text) << key;
  EXPECT_EQ(support::arg_text(args, "missing"), std::nullopt);
  // Arguments that are not an object have no keys, so the lookup yields nothing instead of
  // throwing.
  EXPECT_EQ(support::arg_text(json::array({1}), "t"), std::nullopt);
}

TEST(ArgText, DefaultOnlyForAbsentKey) {
  const json args = {{"e", ""}};
  EXPECT_EQ(support::arg_text_or(args, "e", "dflt"), "");
  EXPECT_EQ(support::arg_text_or(args, "x", "dflt"), "dflt");
}

TEST(Timeout, SecondsFromNumbersAndNumericTexts) {
  // The whole text must be a number: "30s" and "30 " fall back to the default 9 instead of being
  // read as 30.
  const std::pair<json, double> cases[] = {
      {30, 30},        {"30", 30},      {"2.5", 2.5},   {"1e2", 100},   {"-4", -4},    {"+4", 4},
      {"30s", 9},      {" 30", 9},      {"30 ", 9},     {true, 9},      {nullptr, 9},  {json::array(), 9},
      {json::object(), 9}, {"", 9},     {"+", 9},       {"nan(1)", 9},  {"--1", 9},
  };
  for (const auto& [value, secs] : cases) {
    EXPECT_DOUBLE_EQ(support::timeout_secs({{"timeout", value}}, 9), secs) << value.dump();
  }
  EXPECT_DOUBLE_EQ(support::timeout_secs(json::object(), 9), 9);
  EXPECT_TRUE(std::isinf(support::timeout_secs({{"timeout", "Infinity"}}, 9)));
  // NaN compares unequal even to itself, so this case cannot sit in the table above.
  EXPECT_TRUE(std::isnan(support::timeout_secs({{"timeout", "NaN"}}, 9)));
}

TEST(Timeout, DurationNeverBelowOneSecondAndClamped) {
  using std::chrono::seconds;
  // 1e30 seconds does not fit a 64-bit nanosecond count, so the limit has to apply before the
  // conversion; 2.5 shows that fractions above one second are kept.
  const std::pair<json, std::chrono::nanoseconds> cases[] = {
      {0, seconds(1)},  {-5, seconds(1)}, {0.2, seconds(1)}, {"nan", seconds(1)},
      {30, seconds(30)}, {2.5, std::chrono::milliseconds(2500)},
      {"inf", support::kMaxTimeout}, {1e30, support::kMaxTimeout},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(support::timeout_duration({{"timeout", value}}, 60), expected) << value.dump();
  }
  EXPECT_EQ(support::timeout_duration(json::object(), 60), seconds(60));
  // The caller's default is raised to one second as well.
  EXPECT_EQ(support::timeout_duration(json::object(), 0), seconds(1));
}

TEST(Clocks, SecsSinceRoundsToTenths) {
  const double now = support::now_unix_secs();
  EXPECT_GT(now, 1.7e9);
  EXPECT_DOUBLE_EQ(support::secs_since(now - 1.26), 1.3);
  // Only 10 ms may pass after `now` was taken: from 1.25 s on, the result would round to 1.3.
  EXPECT_DOUBLE_EQ(support::secs_since(now - 1.24), 1.2);
  EXPECT_LT(support::secs_since(now + 100), 0);
}

TEST(Replies, HostAppNotInstalled) {
  const json r = support::host_app_not_installed_reply();
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["errorCode"], "host_app_not_installed");
  EXPECT_EQ(r["error"], "Zeziru Designer is not installed on this machine.");
  EXPECT_EQ(r["hostApp"], "Zeziru Designer");
  EXPECT_NE(r["_hint"].get<std::string>().find("ZeziruDesignerSetup.exe"), std::string::npos);
}

TEST(Switches, StrictReading) {
  // The text "true" and the number 1 are not JSON booleans, so each reading falls back to its own
  // default: off for flag_on, on for flag_not_off.
  const json args = {{"t", true}, {"f", false}, {"s", "true"}, {"n", 1}};
  EXPECT_TRUE(support::flag_on(args, "t"));
  EXPECT_FALSE(support::flag_on(args, "s"));
  EXPECT_FALSE(support::flag_on(args, "n"));
  EXPECT_FALSE(support::flag_on(args, "x"));
  EXPECT_FALSE(support::flag_not_off(args, "f"));
  EXPECT_TRUE(support::flag_not_off(args, "s"));
  EXPECT_TRUE(support::flag_not_off(args, "x"));
}

TEST(PathText, FileNameAndFolderOfWindowsAndPosixPaths) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  };
  // The split is at the last separator of either kind, and that separator belongs to neither part.
  const Case cases[] = {
      {"C:\\proj\\Board.PcbDoc", "Board.PcbDoc", "C:\\proj"},
      {"/tmp/x/a.SchDoc", "a.SchDoc", "/tmp/x"},
      {"C:\\mixed/sub\\f.txt", "f.txt", "C:\\mixed/sub"},
      {"C:\\proj\\", "", "C:\\proj"},
      {"NoFolder.PrjPcb", "NoFolder.PrjPcb", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::path_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(support::path_folder_text(c.path), c.folder) << c.path;
  }
}
