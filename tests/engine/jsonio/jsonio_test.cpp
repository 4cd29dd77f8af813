#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "jsonio.hpp"

using eda_checks::jsonio::dump;
using eda_checks::jsonio::dump_indented;
using eda_checks::jsonio::format_double;
using eda_checks::jsonio::lossy_utf8;
using nlohmann::json;

TEST(JsonText, DoublesUseShortestRoundTripWithFraction) {
  const std::pair<double, const char*> cases[] = {
      {2.5, "2.5"},        {30.0, "30.0"},       {7.0, "7.0"},         {-1.25, "-1.25"},
      {1e21, "1e21"},      {1e16, "1e16"},       {1e15, "1000000000000000.0"},
      {0.1, "0.1"},        {1e-5, "0.00001"},    {1.5e-7, "1.5e-7"},   {123456.789, "123456.789"},
      {0.0, "0.0"},        {-0.0, "-0.0"},       {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},  {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_double(value), text) << value;
  EXPECT_EQ(format_double(std::nan("")), "null");
  EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonText, CompactWithKeysInByteOrder) {
  json v = {{"b", 1}, {"a", {1, 2.0, "x"}}, {"B", nullptr}, {"_hint", true}};
  EXPECT_EQ(dump(v), R"({"B":null,"_hint":true,"a":[1,2.0,"x"],"b":1})");
  EXPECT_EQ(dump(json::parse("-7")), "-7");
  EXPECT_EQ(dump(json::parse("18446744073709551615")), "18446744073709551615");
}

TEST(JsonText, IndentedFormPutsEachElementOnItsOwnLine) {
  const json v = {{"b", {1.5, 20.0}}, {"a", json::array()}, {"c", {{"x", json::object()}}}};
  EXPECT_EQ(dump_indented(v),
            "{\n  \"a\": [],\n  \"b\": [\n    1.5,\n    20.0\n  ],\n  \"c\": {\n    \"x\": {}\n  }\n}");
  EXPECT_EQ(dump_indented(json(3)), "3");
}

TEST(JsonText, EscapesControlCharactersOnly) {
  EXPECT_EQ(dump(json("a\"b\\c\n\t\x01/é")), "\"a\\\"b\\\\c\\n\\t\\u0001/é\"");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  EXPECT_EQ(dump(json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
  json obj;
  obj[std::string("k\xc3")] = 1;
  EXPECT_EQ(dump(obj), "{\"k\xEF\xBF\xBD\":1}");
}

TEST(LossyUtf8, ReplacesEachMaximalSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xe2\x82", "\xEF\xBF\xBD"},            // truncated three-byte sequence: one replacement
      {"\xe2\x82x", "\xEF\xBF\xBDx"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three replacements
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}

TEST(JsonText, RawFragmentIsWrittenVerbatim) {
  const json inner = {{"b", {1, 2.0}}, {"a", "x"}};
  const json outer = {{"k", eda_checks::jsonio::raw_fragment(inner)}, {"n", 1}};
  EXPECT_EQ(dump(outer), R"({"k":{"a":"x","b":[1,2.0]},"n":1})");
  EXPECT_EQ(dump(json::binary({1, 2})), "null");  // other binary values are not JSON text
}
