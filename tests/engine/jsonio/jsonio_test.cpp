#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"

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

// A number member reads every JSON number as a double; any other value, a
// missing member or a value that is no object reads as none.
TEST(JsonMembers, NumberMemberReadsOnlyJsonNumbers) {
  const json obj = json::parse(
      R"({"int":3,"neg":-7,"big":18446744073709551615,"real":2.5,"text":"2.5","yes":true,"none":null,"list":[1]})");
  const struct {
    const char* name;
    std::optional<double> want;
  } cases[] = {
      {"int", 3.0},   {"neg", -7.0},  {"big", 18446744073709551615.0}, {"real", 2.5},
      {"text", {}},   {"yes", {}},    {"none", {}},                    {"list", {}},
      {"missing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(eda_checks::jsonio::number_member(obj, c.name), c.want) << c.name;
  EXPECT_EQ(eda_checks::jsonio::number_member(json::array({1}), "0"), std::nullopt);
  EXPECT_EQ(eda_checks::jsonio::number_member(json(4), "int"), std::nullopt);
}

namespace {

// An array nested `levels` deep around a 1, built without recursion.
json nested_array(std::size_t levels) {
  json v = 1;
  for (std::size_t i = 0; i < levels; ++i) {
    json outer = json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

}  // namespace

// The writers walk without recursing: a value nested far deeper than a
// thread's stack allows to recurse is written whole, in both forms.
TEST(JsonText, DeepValuesAreWrittenWithoutRecursion) {
  constexpr std::size_t kLevels = 200'000;
  const json deep = nested_array(kLevels);
  const std::string text = dump(deep);
  EXPECT_EQ(text, std::string(kLevels, '[') + "1" + std::string(kLevels, ']'));
  // The indented form grows with the square of the depth (a level's blanks a line).
  constexpr std::size_t kIndentedLevels = 3'000;
  const std::string indented = dump_indented(nested_array(kIndentedLevels), 1);
  EXPECT_EQ(indented.substr(0, 5), "[\n [\n");
  EXPECT_EQ(std::count(indented.begin(), indented.end(), '\n'), static_cast<std::ptrdiff_t>(2 * kIndentedLevels));
  // Objects inside arrays, members in byte order, empty containers, in both forms.
  const json mixed = json::parse(R"({"b":[{},[],{"z":1,"a":[true,null]}],"a":"x"})");
  EXPECT_EQ(dump(mixed), R"({"a":"x","b":[{},[],{"a":[true,null],"z":1}]})");
  EXPECT_EQ(dump_indented(json::parse(R"({"a":[1,{}],"b":{}})")), "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {}\n}");
}

// Texts past a bound are refused before the parser builds anything; texts
// within them parse as they always did, and a bracket inside a string is text.
TEST(JsonBounds, RefusesPastEachBoundAndParsesWithin) {
  using eda_checks::jsonio::bounds_refusal;
  using eda_checks::jsonio::parse_bounded;
  const eda_checks::jsonio::Bounds small{.max_bytes = 64, .max_depth = 3, .max_values = 6};
  struct Case {
    const char* label;
    std::string text;
    const char* refusal;  // the start of the reason; null when within the bounds
  };
  const Case cases[] = {
      {"within", R"({"a":[1,2],"b":{"c":"[[[["}})", nullptr},
      {"depth at the bound", "[[[1]]]", nullptr},
      {"too deep", "[[[[1]]]]", "the JSON text nests deeper than 3 levels"},
      {"escaped quote keeps the string open", R"(["\"[[[[[[" ])", nullptr},
      {"too many values", "[1,2,3,4,5,6,7]", "the JSON text holds more than 6 values"},
      {"too many objects", "[{},{},{},{}]", "the JSON text holds more than 6 values"},
      {"too long", std::string(65, ' '), "the JSON text is 65 bytes; the limit is 64"},
      {"malformed within the bounds is left to the parser", "[1,", nullptr},
  };
  for (const auto& c : cases) {
    const auto why = bounds_refusal(c.text, small);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(why) << c.label << ": " << *why;
    } else {
      ASSERT_TRUE(why) << c.label;
      EXPECT_TRUE(why->starts_with(c.refusal)) << c.label << ": " << *why;
      EXPECT_TRUE(parse_bounded(c.text, small).is_discarded()) << c.label;
    }
  }
  EXPECT_EQ(parse_bounded(R"({"a":[1,2],"b":{"c":"[[[["}})", small), json::parse(R"({"a":[1,2],"b":{"c":"[[[["}})"));
  EXPECT_TRUE(parse_bounded("[1,", small).is_discarded());
  // A peer answer 100,000 deep is refused under the peer bounds.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_TRUE(parse_bounded(deep).is_discarded());
  EXPECT_FALSE(parse_bounded("[[1]]").is_discarded());
}
