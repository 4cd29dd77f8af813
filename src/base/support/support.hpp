// Small helpers almost every verb handler uses: argument readers, time-outs,
// clocks, text and file helpers and the shared failure replies. They know
// nothing of Zeziru's windows, dialogs or agent: what verbs share about the
// Zeziru they drive (the readiness guard, opening documents, example paths)
// is in zeziru/zeziru.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/jsonio.hpp"

namespace support {

// The longest time-out any wait in the service honours. Larger values (up to
// infinity) are clamped to it so that no deadline overflows the clock.
inline constexpr std::chrono::seconds kMaxTimeout{86400};

// How deep caller JSON may nest. Rendering and copying JSON recurse once a
// level on the request thread's stack; 64 levels is far more than any verb's
// arguments use and far less than the stack allows.
inline constexpr std::size_t kMaxArgDepth = 64;

// True when the value nests no more than `limit` arrays and objects inside
// each other (a scalar nests 0, [] and [1] nest 1). Walks without recursion,
// so any value can be asked.
bool nesting_within(const nlohmann::json& value, std::size_t limit = kMaxArgDepth);

// The refusal of arguments no verb reads: arguments that are not an object, a
// member that nests deeper than
// kMaxArgDepth (counting the arguments object itself), or a text anywhere in
// them holding a NUL (texts become paths, command lines, script lines and file
// names, where a NUL cuts or smuggles). bad_args names the member; none when
// the arguments are fine. Walks without recursion.
std::optional<nlohmann::json> args_refusal(const nlohmann::json& args);

// The argument under `key` as text: a text as it is, booleans "1"/"0", null
// "null", numbers as the JSON writer prints them, arrays and objects as compact
// JSON. None when the key is absent, the arguments are not an object, or the
// value nests deeper than kMaxArgDepth (it is never rendered).
std::optional<std::string> arg_text(const nlohmann::json& args, std::string_view key);

// An argument a verb reads as a text that becomes a path, a command line, a
// script or a file name: none when the key is absent; a JSON string holding no
// NUL as it is; anything else is refused with a bad_args reply ("<key> must be
// a string", "<key> must not contain a NUL character").
std::expected<std::optional<std::string>, nlohmann::json> text_arg(const nlohmann::json& args, std::string_view key);
// The same over aliases: the first key present decides.
std::expected<std::optional<std::string>, nlohmann::json> text_arg_of(const nlohmann::json& args,
                                                                      std::initializer_list<std::string_view> keys);

// The longest name from a caller (a verb's name) that a reply or a log line
// repeats; longer names are cut there with a marker. No verb name comes near
// it, and a caller's text then cannot grow the logs or the replies.
inline constexpr std::size_t kMaxShownNameBytes = 200;
// The name as replies and logs show it: whole up to kMaxShownNameBytes, else
// cut at a character boundary and marked "...(cut, <n> bytes)".
std::string shown_name(std::string_view name);

// The URL text without the user-info of its authority ("http://u:p@h/x" gives
// "http://h/x"); a text without "://" or without user-info comes back as it is.
std::string url_without_user_info(std::string_view url);

// True for a text that names a path from a root: "/..." or "\\..." or a drive
// letter, a colon and a slash ("C:\\..." or "C:/...").
bool is_absolute_path_text(std::string_view text);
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
// The member readers the checks engine and the service share: member (borrowed
// or none), member_or_null_ref (borrowed or a shared null), member_or_null (a
// copy or null), text_member (the text or empty), true_member and
// false_member (only that boolean), number_member (a JSON number or none).
using eda_checks::jsonio::false_member;
using eda_checks::jsonio::member;
using eda_checks::jsonio::member_or_null;
using eda_checks::jsonio::member_or_null_ref;
using eda_checks::jsonio::number_member;
using eda_checks::jsonio::text_member;
using eda_checks::jsonio::true_member;
// A JSON string gives its text unchanged, null the empty text, any other
// value its compact JSON text (3 gives "3", true gives "true").
std::string json_text(const nlohmann::json& value);
// A JSON number that is a non-negative whole number.
std::optional<std::uint64_t> uint_value(const nlohmann::json& value);

// True for "localhost", any 127.x.x.x address and ::1 (brackets allowed).
bool is_loopback_host(std::string_view host);

// True for the code points of the Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// The text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

// Joins a name to a folder text: with "\" when the folder is a Windows path
// text (it holds a backslash or starts with a drive letter and a colon), with
// "/" otherwise, so POSIX paths on this machine stay POSIX paths.
std::string join_path_text(std::string_view folder, std::string_view name);
// The file name of a Windows or POSIX path text after its last '\\' or '/', its
// last extension cut (a leading dot stays: ".hidden" is its own stem).
std::string path_file_stem(std::string_view path);
// The file name of a Windows or POSIX path text after its last '\\' or '/'; the
// whole text without one.
std::string_view path_file_name(std::string_view path);
// The folder part of a Windows or POSIX path text, before its last '\\' or '/';
// empty without one.
std::string path_folder_text(std::string_view path);

// A path from UTF-8 text, and the UTF-8 text of a path (on Windows the narrow
// forms of std::filesystem use the ANSI code page, not UTF-8).
std::filesystem::path utf8_path(std::string_view text);
std::string path_text(const std::filesystem::path& path);

// The data folder of the service's own journals and stores: ".ovix" under
// USERPROFILE, else under HOME, else relative to the current directory. It is
// worked out and created with its missing parents once for each pair of values
// of USERPROFILE and HOME, not on every call; a failure to create it is
// ignored (the callers' file operations then fail softly). The folder is the
// calling thread's own copy: it holds until that thread calls again after
// either variable changed.
const std::filesystem::path& user_data_dir();

// The whole file as bytes, or the operating system's error text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);
// What a verb allows of a file its caller names.
struct FileRule {
  bool absolute = true;         // a relative path is refused
  std::uintmax_t max_bytes = 0; // a larger file is refused (too_large)
  // The bytes the file must start with; a file that does not start with them
  // answers only its first bytes (at most 512), so that the verb's reader
  // refuses it as it refuses any such file, without the rest being read.
  std::string_view signature;
  // Only the file's first bytes are read, at most this many (0: all of it).
  std::size_t head_bytes = 0;
};
// A schematic sheet or a project file: the largest a real design holds is tens
// of megabytes; 256 MiB bounds what one request may make the service read.
inline constexpr std::uintmax_t kMaxDocumentBytes = 256ull * 1024 * 1024;

// The one way to read a file a caller names. Refuses a path with a NUL or (as
// the rule says) a relative one (bad_args), a path that is missing
// (not_found), anything that is not a regular file after following links
// (not_a_file: directories, FIFOs, devices), a file over the rule's size
// (too_large) and a file the system will not read (unreadable). Each error
// names the path. The file is opened without blocking and read no further than
// the size limit, so a file whose size the system misstates (/proc) is bounded
// too.
std::expected<std::string, nlohmann::json> read_caller_file(std::string_view path, const FileRule& rule);
// The text checks alone, for a path handed on to Zeziru rather than read here:
// a NUL or (when `absolute`) a relative path is refused with bad_args.
std::optional<nlohmann::json> path_text_refusal(std::string_view path, bool absolute);
// The checks of read_caller_file that come before reading: none when the path
// names a readable regular file within the rule, else the refusal.
std::optional<nlohmann::json> check_caller_file(std::string_view path, const FileRule& rule);

// Writes the whole file through a temporary file beside it and a rename, so a
// partly written file never carries the final name; the error text otherwise.
// With `owner_only` the file is readable and writable by its owner alone
// (narrowed before any byte is written).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   bool owner_only = false);

// Digests and hashes as hex text.

// 64-bit FNV-1a of the bytes, and the same as exactly 16 lowercase hex digits.
// A hash of bytes that follow earlier ones continues from the earlier hash.
inline constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ULL;
inline constexpr std::uint64_t kFnvPrime = 1099511628211ULL;
std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t h = kFnvOffsetBasis);
std::string fnv1a_hex(std::string_view bytes);
// A 64-bit value as exactly 16 lowercase hex digits, leading zeros kept.
std::string hex16(std::uint64_t value);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// One 32-bit word as exactly 8 lower-case hexadecimal digits.
std::string hex_word(std::uint32_t word);

// The step over a list of component objects: the next `uniqueId` that is a
// text, from `pos` on (which it advances past it), or none at the end.
std::optional<std::string> first_unique_id(const nlohmann::json& components, std::size_t& pos);

}  // namespace support
