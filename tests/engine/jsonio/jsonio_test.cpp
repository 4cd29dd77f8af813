#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>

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

// The quick path for plain decimals agrees with the layout from the digits,
// across magnitudes, digit counts and the edges of the plain range.
TEST(JsonText, QuickDoubleTextAgreesWithTheDigitLayout) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> digits(1, 17);
  std::uniform_int_distribution<int> exponent(-26, 10);
  const auto check = [](double v) {
    std::string quick, layout;
    eda_checks::jsonio::append_double(quick, v);
    eda_checks::jsonio::append_double_from_digits(layout, v);
    ASSERT_EQ(quick, layout) << std::hexfloat << v;
  };
  for (int i = 0; i < 200000; ++i) {
    // A value of d significant digits: a d-digit integer times a power of ten.
    const int d = digits(rng);
    std::string text(static_cast<std::size_t>(d), '0');
    for (char& c : text) c = static_cast<char>('0' + rng() % 10);
    text.front() = static_cast<char>('1' + rng() % 9);
    const double v = std::stod(text + "e" + std::to_string(exponent(rng)));
    check(i % 3 == 0 ? -v : v);
    // Millimetres rounded to four places, as the board readers give them.
    check(std::round(v * 10000.0) / 10000.0);
  }
  for (double v : {0.0001, -0.0001, 99999999999.9999, 1e11, 2.5e-5, 12.3450, 0.1 + 0.2, 1e15, 1e16, 9999999999999998.0, 1e-5, 1.5e-5, 0.00009999, 0.0001, 123456789012345680000.0,
                   1e21, 5e-324, 0.5, 100.0})
    check(v);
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
