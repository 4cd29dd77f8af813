// Small helpers almost every verb handler uses: argument readers, time-outs,
// clocks and the shared failure replies.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The longest time-out any wait in the service honours. Larger values (up to
// infinity) are clamped to it so that no deadline overflows the clock.
inline constexpr std::chrono::seconds kMaxTimeout{86400};

// The argument under `key` as text: a text as it is, booleans "1"/"0", null
// "null", numbers as the JSON writer prints them, arrays and objects as compact
// JSON. None when the key is absent or the arguments are not an object.
std::optional<std::string> arg_text(const nlohmann::json& args, std::string_view key);
std::string arg_text_or(const nlohmann::json& args, std::string_view key, std::string_view fallback);

// `timeout` as seconds: a number, or a text that parses whole as a decimal
// floating-point number; otherwise the default. No upper bound.
double timeout_secs(const nlohmann::json& args, double default_secs);
// `timeout` as a duration of at least 1 s (NaN gives 1 s), clamped to kMaxTimeout.
std::chrono::nanoseconds timeout_duration(const nlohmann::json& args, std::uint64_t default_secs);

// Parses a whole text as a decimal floating-point number (sign, digits,
// fraction, exponent, or inf/infinity/nan in any case); no blanks.
std::optional<double> parse_float_text(std::string_view text);

double now_unix_secs();
// Seconds since a Unix time, rounded to 0.1 (negative for a time in the future).
double secs_since(double unix_secs);

// {"success": false, "errorCode": code, "error": error, "_hint": hint}
nlohmann::json error_reply(std::string_view code, std::string_view error, std::string_view hint);

nlohmann::json host_app_not_installed_reply();

// True only for the JSON value true under `key` (switches that default to off).
bool flag_on(const nlohmann::json& args, std::string_view key);
// False only for the JSON value false under `key` (switches that default to on).
bool flag_not_off(const nlohmann::json& args, std::string_view key);

// A JSON number that is a whole number fitting a signed 64-bit integer.
std::optional<std::int64_t> int_value(const nlohmann::json& value);
// A JSON number that is a non-negative whole number.
std::optional<std::uint64_t> uint_value(const nlohmann::json& value);

// True for "localhost", any 127.x.x.x address and ::1 (brackets allowed).
bool is_loopback_host(std::string_view host);

// The code points of a UTF-8 text, invalid sequences read as U+FFFD.
std::u32string code_points(std::string_view text);
// Appends one code point as UTF-8 (surrogates and values past U+10FFFF as U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// True for the code points of the Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// The text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);
// Lower case of every code point (invalid UTF-8 becomes U+FFFD).
std::string lower_unicode(std::string_view text);
// ASCII letters lower-cased, every other byte unchanged.
std::string lower_ascii(std::string_view text);

// Joins a name to a folder text: with "\" when the folder is a Windows path
// text (it holds a backslash or starts with a drive letter and a colon), with
// "/" otherwise, so POSIX paths on this machine stay POSIX paths.
std::string join_path_text(std::string_view folder, std::string_view name);

}  // namespace support
