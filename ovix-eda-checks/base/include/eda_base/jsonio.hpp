// JSON helpers shared by the checks engine and the service: one compact
// writer (keys in byte order, invalid UTF-8 replaced, shortest round-trip
// numbers), the lossy UTF-8 decoder and the member readers.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace eda_checks::jsonio {

// Compact JSON text of a value: no blanks between tokens, object keys in byte
// order, integers as digits, other numbers in the shortest form that reads back
// as the same double and keeps a ".0" or an exponent (2.5, 30.0, 1e21, 1e-7).
// NaN and infinities become null; invalid UTF-8 in texts becomes U+FFFD.
std::string dump(const nlohmann::json& value);

// A value that holds JSON text already written by dump(): dump() copies it
// verbatim. Large fixed replies keep their bulk in this form so that answering
// them costs one copy of bytes instead of rebuilding thousands of nodes.
nlohmann::json raw_fragment(const nlohmann::json& value);
// The same for text already written in dump()'s form (the caller vouches for it).
nlohmann::json raw_fragment_of_text(std::string_view text);

// The same text in the indented form: every array element and object member on
// a line of its own, `indent` blanks per level, ": " after keys, empty arrays
// and objects as [] and {}, no newline at the end.
std::string dump_indented(const nlohmann::json& value, int indent = 2);

// Appends the text form of one double as dump() writes it (finite values only).
void append_double(std::string& out, double value);
// The same text, written at `out` (room for kFourPlaceRoom bytes), for a value
// that is the nearest double to some n / 10^4, not 0, with a magnitude below
// 1e11 (millimetres rounded to four decimals, as most values here are): that
// decimal is its shortest round-trip text, laid out from n's digits with
// trailing zeros dropped. The end of the text, or nullptr (nothing written)
// for any other value.
inline constexpr std::size_t kFourPlaceRoom = 24;
char* write_four_place_decimal(char* out, double value);
// The same text laid out from the shortest scientific digits in every case:
// what append_double's quick path for plain decimals must always agree with.
void append_double_from_digits(std::string& out, double value);

// Appends a text as dump() writes it: quoted, escaped, invalid UTF-8 replaced.
void append_string(std::string& out, std::string_view text);

// The text form of one double as dump() writes it; "null" for NaN or infinity.
std::string format_double(double value);

// Decodes bytes as UTF-8, replacing each invalid sequence (maximal subpart)
// with U+FFFD. Valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// ---- Member readers: none of them fails; missing or mistyped data reads as
// nothing (a value that is not an object has no members).

// The member of an object, borrowed from it; null when the value is not an
// object or has no such member.
const nlohmann::json* member(const nlohmann::json& value, std::string_view name);
// The member borrowed, or a shared JSON null when member() finds none.
const nlohmann::json& member_or_null_ref(const nlohmann::json& value, std::string_view name);
// A copy of the member; null when member() finds none.
nlohmann::json member_or_null(const nlohmann::json& value, std::string_view name);
// The member's text; empty when it is missing or no text.
std::string text_member(const nlohmann::json& value, std::string_view name);
// The member's number as a double, integer or not; none when it is missing or
// no JSON number (a number given as text, or a boolean, is none).
std::optional<double> number_member(const nlohmann::json& value, std::string_view name);
// True only for the JSON value true under the name.
bool true_member(const nlohmann::json& value, std::string_view name);
// True only for the JSON value false under the name.
bool false_member(const nlohmann::json& value, std::string_view name);

}  // namespace eda_checks::jsonio
