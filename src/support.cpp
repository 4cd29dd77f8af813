/*
 * Turns loosely typed JSON arguments and raw text into values a handler can use. Argument readers
 * look a key up in one place, which gives a null pointer for a missing key or a non-object, and
 * then fall back to a default or an empty optional. A time-out passes from its argument through
 * number parsing to a clamped duration. The Unicode helpers rest on code_points, which repairs
 * invalid UTF-8 first so that it can decode without bounds checks, and on append_utf8 for the way
 * back. Nothing is kept between calls except the locale that lower_unicode creates once.
 */
#include "support.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cwchar>
#include <locale>

#include "jsonio.hpp"

namespace support {
namespace {
// The pointer refers into `args` and holds only while that value lives unchanged. A key whose
// value is JSON null yields a pointer to that null, so present and absent stay distinct.
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> arg_text(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  if (!v) return std::nullopt;
  // Texts must leave before the dump below, which would wrap them in quotes and escape their
  // characters.
  if (v->is_string()) return v->get_ref<const std::string&>();
  if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
  return eda_checks::jsonio::dump(*v);
}

std::string arg_text_or(const nlohmann::json& args, std::string_view key, std::string_view fallback) {
  // An empty text under the key counts as given; `fallback` serves only when there is no value at
  // all.
  if (auto text = arg_text(args, key)) return std::move(*text);
  return std::string(fallback);
}

std::optional<double> parse_float_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no leading plus.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // A second sign has to be refused here: in "+-5" the rest, "-5", would parse, since from_chars
  // takes a minus itself.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  // from_chars also takes "nan(chars)", which is no decimal number.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as a decimal parser rounds.
    bool big = false;
    if (const auto e = body.find_first_of("eE"); e != std::string_view::npos) {
      // from_chars leaves `value` untouched when out of range, so the exponent's sign decides:
      // 1e999 has no minus after the e and becomes infinity, 1e-999 becomes 0.
      big = body.substr(e + 1).find('-') == std::string_view::npos;
    } else {
      big = true;
    }
    value = big ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    // A stop before the end means trailing characters, as in "12abc", where parsing ends at the a.
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The result can be zero, negative, infinite or NaN, because texts such as "inf" and "nan" parse
// too. timeout_duration bounds it; a direct user has to do so itself.
double timeout_secs(const nlohmann::json& args, double default_secs) {
  const nlohmann::json* v = member(args, "timeout");
  if (!v) return default_secs;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    if (auto parsed = parse_float_text(v->get_ref<const std::string&>())) return *parsed;
  }
  return default_secs;
}

std::chrono::nanoseconds timeout_duration(const nlohmann::json& args, std::uint64_t default_secs) {
  double x = timeout_secs(args, static_cast<double>(default_secs));
  // NaN compares false with everything, so without the isnan test it would pass both bounds and
  // reach llround, which has no defined result for it.
  if (std::isnan(x) || x < 1.0) x = 1.0;
  const double cap = static_cast<double>(kMaxTimeout.count());
  if (x > cap) x = cap;
  // 1.5 s becomes 1500000000 ns. The cap of 86400 s gives 8.64e13 ns, far inside a signed 64-bit
  // integer.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(x * 1e9)));
}

double now_unix_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return 0.0;
  const auto ticks = ns / 100;  // 100-nanosecond ticks, the precision Windows clocks give
  // Whole seconds and the rest are converted apart: 12345678 ticks give 1 s plus 2345678 ticks,
  // which is 0.2345678 s.
  return static_cast<double>(ticks / 10000000) + static_cast<double>(ticks % 10000000) * 100.0 / 1e9;
}

// An age of 12.34 s is scaled to 123.4, rounded to 123 and returned as 12.3.
double secs_since(double unix_secs) { return std::round((now_unix_secs() - unix_secs) * 10.0) / 10.0; }

nlohmann::json error_reply(std::string_view code, std::string_view error, std::string_view hint) {
  return {{"success", false}, {"errorCode", code}, {"error", error}, {"_hint", hint}};
}

nlohmann::json host_app_not_installed_reply() {
  return {
      {"success", false},
      {"errorCode", "host_app_not_installed"},
      {"error", "Zeziru Designer is not installed on this machine."},
      {"hostApp", "Zeziru Designer"},
      {"_hint",
       "Zeziru Designer has no silent installer. Offer the user to run Zeziru's official setup program "
       "ZeziruDesignerSetup.exe themselves (your install skill has the whole procedure), then call "
       "zeziru_readiness again."},
  };
}

// A value of another type, such as the text "true" or the number 1, leaves this switch off, while
// flag_not_off reads the same value as on. In both, a mistyped value acts like an absent one.
bool flag_on(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool flag_not_off(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  return !(v && v->is_boolean() && !v->get<bool>());
}

}  // namespace support

namespace support {

std::optional<std::int64_t> int_value(const nlohmann::json& value) {
  // nlohmann counts unsigned numbers as integers too, so they are range-checked first; otherwise
  // 9223372036854775808 would come out negative. Floating-point values are refused, even 3.0.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> uint_value(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The parser stores non-negative numbers as unsigned, but a value built in C++ from an int is
  // stored signed, so a 5 can arrive in either form.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
  // inet_pton knows no brackets, so "[::1]" has to become "::1" first. Names other than localhost
  // are not resolved and give false.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string lower = lower_ascii(host);
  if (lower == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, lower.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::u32string code_points(std::string_view text) {
  const std::string valid = eda_checks::jsonio::lossy_utf8(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    // The lead byte gives the length and the top bits, and each further byte adds six. E2 82 AC
    // has length 3: 0x2, then 0x82, then 0x20AC.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Done before the length is chosen, so that no branch below can write a sequence that is invalid
  // UTF-8. U+00E9, for instance, takes the two-byte branch and becomes C3 A9.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

namespace {
// Length of the valid UTF-8 sequence at `i`, 0 when there is none.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  // `i` must lie inside `s`. The window takes the first byte and up to three continuation bytes,
  // then shrinks until it is valid: for "a" followed by a stray 0x80, two bytes fail and one
  // passes.
  std::size_t end = i + 1;
  while (end < s.size() && end - i < 4 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  for (std::size_t n = end - i; n > 0; --n) {
    if (eda_checks::jsonio::is_valid_utf8(s.substr(i, n))) return n;
  }
  return 0;
}
char32_t decode_one(std::string_view seq) {
  const std::u32string cps = code_points(seq);
  return cps.empty() ? 0xFFFD : cps.front();
}
}  // namespace

// The result views the caller's bytes and must not outlive them. Invalid UTF-8 is no white space:
// it stops the trimming on its side and stays in the text.
std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = sequence_at(text, start);
    if (n == 0 || !is_unicode_space(decode_one(text.substr(start, n)))) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes to the lead byte, so that a multi-byte space such as
    // U+3000 (E3 80 80) is tested whole. It never goes past `start`.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    const std::string_view seq = text.substr(begin, end - begin);
    if (!eda_checks::jsonio::is_valid_utf8(seq) || !is_unicode_space(decode_one(seq))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string lower_unicode(std::string_view text) {
  // The C.UTF-8 locale's wide-character table knows the lower case of every
  // letter; without it only ASCII letters are lowered.
  static const std::locale* utf8 = [] () -> const std::locale* {
    try {
      // The constructor throws where the system lacks this locale. The object is never freed, as
      // the static pointer serves until the process ends.
      return new std::locale("C.UTF-8");
    } catch (...) {
      return nullptr;
    }
  }();
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : code_points(text)) {
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    } else if (utf8 && static_cast<std::uint64_t>(cp) <= static_cast<std::uint64_t>(WCHAR_MAX)) {
      cp = static_cast<char32_t>(std::use_facet<std::ctype<wchar_t>>(*utf8).tolower(static_cast<wchar_t>(cp)));
    }
    append_utf8(out, cp);
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so they never match and the text
    // stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string join_path_text(std::string_view folder, std::string_view name) {
  const bool windows = folder.find('\\') != std::string_view::npos ||
                       (folder.size() >= 2 && folder[1] == ':' &&
                        ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')));
  std::string out(folder);
  const char sep = windows ? '\\' : '/';
  // A closing "/" is accepted in a Windows folder as well: "C:/lib/" and "a" give "C:/lib/a",
  // while "C:\lib" and "a" give "C:\lib\a".
  if (out.empty() || (out.back() != sep && out.back() != '/')) out += sep;
  out += name;
  return out;
}

}  // namespace support
