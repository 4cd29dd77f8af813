// Text helpers that know Unicode: UTF-8 decoding, the
// alphabetic-or-numeric test and lower-casing, plus the ASCII-only case rules
// that names and layer texts are compared by.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "eda_base/text_ascii.hpp"

namespace eda_checks::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

// Decodes the code point that starts at text[pos] and moves pos past it. An
// invalid or cut-off sequence gives U+FFFD and moves pos by one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);
// The first `count` code points of a UTF-8 text (an invalid byte counts as one).
std::string first_chars(std::string_view text, std::size_t count);

// True for a Unicode alphabetic or numeric code point (letters of every
// script, marks that count as letters, digits, numerals such as Ⅻ or ½).
bool is_alphanumeric(char32_t cp);

// The text in Unicode lower case, each code point mapped on its own (no
// final-sigma rule). Bytes that are not valid UTF-8 are copied unchanged.
std::string to_lower(std::string_view text);
// The text in Unicode upper case: each letter that is the lower case of
// another becomes that letter, and sharp s becomes "SS". Bytes that are not
// valid UTF-8 are copied unchanged.
std::string to_upper(std::string_view text);
// Parses a whole text as a decimal floating-point number: an optional sign,
// digits with an optional point, an optional exponent, or the words inf,
// infinity and nan in any letter case. No blanks, no units; a value too large
// reads as infinity and one too small as zero.
std::optional<double> parse_float(std::string_view text);
// The shortest decimal text that reads back as the same number, without an
// exponent or a trailing ".0" (10, 12.7, 0.25); negative zero reads 0.
std::string plain_number(double value);
// The number with exactly that many decimals, rounded to nearest (0.250).
std::string fixed_number(double value, int decimals);
// Texts in list notation: ["a", "b"], each between double quotes with a
// backslash before any double quote or backslash inside it.
std::string quoted_list(std::span<const std::string> texts);


}  // namespace eda_checks::text
