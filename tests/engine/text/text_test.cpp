/*
 * Pins down the text helpers at their edges: UTF-8 decoding and encoding, letter and digit
 * classes, lower-casing, strict number parsing and quoted lists. The cases show which bad input is
 * replaced, kept or refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "eda_base/text.hpp"

namespace text = eda_checks::text;

TEST(EngineText, DecodeAndEncodeUtf8) {
  const std::string s = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80";  // a é — 😀
  std::vector<char32_t> cps;
  // decode_utf8 moves pos past what it read, so the loop has no step of its own.
  for (std::size_t pos = 0; pos < s.size();) cps.push_back(eda_checks::text::decode_utf8(s, pos));
  EXPECT_EQ(cps, (std::vector<char32_t>{U'a', U'é', U'—', U'\U0001F600'}));
  std::string back;
  for (const char32_t cp : cps) eda_checks::text::append_utf8(back, cp);
  EXPECT_EQ(back, s);
  // A byte that starts nothing, two cut-off sequences, a surrogate and an overlong slash. Each
  // consumes one byte only, so a caller's loop moves on and can pick up again at the next byte.
  for (const std::string bad : {"\xFF", "\xC3", "\xE2\x80", "\xED\xA0\x80", "\xC0\xAF"}) {
    std::size_t pos = 0;
    EXPECT_EQ(eda_checks::text::decode_utf8(bad, pos), eda_checks::text::kReplacement);
    EXPECT_EQ(pos, 1u);
  }
}

TEST(EngineText, AlphanumericCodePoints) {
  for (const char32_t cp : {U'a', U'Z', U'7', U'é', U'ß', U'Ж', U'中', U'ك', U'Ⅻ', U'½', U'٣', U'ा'}) {
    EXPECT_TRUE(eda_checks::text::is_alphanumeric(cp)) << static_cast<std::uint32_t>(cp);
  }
  for (const char32_t cp : {U'_', U'-', U' ', U'—', U'→', U'“', U'€', U'\u00A0', U'\u0301', U'😀'}) {
    EXPECT_FALSE(eda_checks::text::is_alphanumeric(cp)) << static_cast<std::uint32_t>(cp);
  }
}

TEST(EngineText, LowerCase) {
  EXPECT_EQ(eda_checks::text::to_lower("AbC 1_Z"), "abc 1_z");
  EXPECT_EQ(eda_checks::text::to_lower("ÀÉÎ ΣΩ Ā Ж Ⅻ ＡＢ K"), "àéî σω ā ж ⅻ ａｂ k");  // last: the Kelvin sign
  // One code point becomes two, i and a combining dot, so the result can differ in length from the
  // input.
  EXPECT_EQ(eda_checks::text::to_lower("İ"), "i\xCC\x87");
  // The literal is split because "\xFFB" would be read as a single hex escape.
  EXPECT_EQ(eda_checks::text::to_lower("A\xFF"
                           "B"),
            "a\xFF"
            "b");  // invalid bytes kept
  EXPECT_EQ(eda_checks::text::ascii_lower("ÀB"), "Àb");
  EXPECT_TRUE(eda_checks::text::iequals_ascii("GnD", "gNd"));
  EXPECT_FALSE(eda_checks::text::iequals_ascii("À", "à"));
  EXPECT_FALSE(eda_checks::text::iequals_ascii("ab", "abc"));
}

TEST(EngineText, ParseFloat) {
  struct Case {
    const char* in;
    std::optional<double> want;
  };
  // Overflow gives infinity and underflow zero, not a refusal; spaces, units or other trailing
  // text refuse the whole input.
  for (const Case c : {Case{"0.6", 0.6}, Case{"-2", -2}, Case{"+.5", 0.5}, Case{"1e3", 1000}, Case{"5.", 5},
                       Case{"1e999", INFINITY}, Case{"1e-999", 0}, Case{"", std::nullopt}, Case{" 1", std::nullopt},
                       Case{"1 ", std::nullopt}, Case{"0.6mm", std::nullopt}, Case{"+-1", std::nullopt},
                       Case{"nan(1)", std::nullopt}, Case{"1e999x", std::nullopt}, Case{"-Infinity", -INFINITY}}) {
    EXPECT_EQ(eda_checks::text::parse_float(c.in), c.want) << c.in;
  }
  // NaN is unequal to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(*eda_checks::text::parse_float("NaN")));
}

TEST(Text, QuotedListEscapesQuotesAndBackslashes) {
  struct Case {
    std::vector<std::string> in;
    const char* want;
  };
  for (const Case& c : {Case{{}, "[]"}, Case{{"U1"}, R"(["U1"])"}, Case{{"U1", "R2"}, R"(["U1", "R2"])"},
                        Case{{"a\"b", "C:\\x"}, R"(["a\"b", "C:\\x"])"}, Case{{"", "é"}, R"(["", "é"])"}}) {
    EXPECT_EQ(text::quoted_list(c.in), c.want) << c.want;
  }
}
