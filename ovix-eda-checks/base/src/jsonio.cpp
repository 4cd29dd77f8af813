#include "eda_base/jsonio.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace eda_checks::jsonio {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not start one. On failure, *bad receives the length of the maximal
// subpart to replace by one U+FFFD (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      *bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

// The binary subtype that marks a pre-written JSON fragment.
constexpr std::uint8_t kRawFragment = 0x6A;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}


// Line break and blanks before an element at `depth`; nothing in the compact form.
void break_line(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

// Writes one scalar (anything but an array or an object).
void write_scalar(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean:
      out += v.get_ref<const bool&>() ? "true" : "false";
      return;
    case T::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const std::int64_t&>());
      out.append(buf, r.ptr);
      return;
    }
    case T::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const std::uint64_t&>());
      out.append(buf, r.ptr);
      return;
    }
    case T::number_float: {
      const double d = v.get_ref<const double&>();
      if (std::isfinite(d)) {
        append_double(out, d);
      } else {
        out += "null";
      }
      return;
    }
    case T::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case T::binary: {
      const auto& bytes = v.get_binary();
      if (bytes.has_subtype() && bytes.subtype() == kRawFragment) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      } else {
        out += "null";
      }
      return;
    }
    default:
      out += "null";
      return;
  }
}

// Writes one value; `indent` below 0 is the compact form, otherwise the
// indented form with that many blanks per level. The walk keeps its own stack
// of open arrays and objects instead of recursing, so a value of any depth is
// written without growing the thread's stack.
void write(std::string& out, const nlohmann::json& root, int indent, int depth0) {
  struct Open {
    const nlohmann::json* value;
    nlohmann::json::const_iterator next;
    bool first;
  };
  std::vector<Open> open;
  open.reserve(8);  // the depth of most values: one allocation, not one per level
  const auto begin_value = [&](const nlohmann::json& v) {
    if (v.is_array() || v.is_object()) {
      out.push_back(v.is_array() ? '[' : '{');
      open.push_back({&v, v.cbegin(), true});
    } else {
      write_scalar(out, v);
    }
  };
  begin_value(root);
  while (!open.empty()) {
    Open& top = open.back();
    const int depth = depth0 + static_cast<int>(open.size()) - 1;
    if (top.next == top.value->cend()) {
      const bool array = top.value->is_array();
      if (!top.first) break_line(out, indent, depth);
      out.push_back(array ? ']' : '}');
      open.pop_back();
      continue;
    }
    if (!top.first) out.push_back(',');
    top.first = false;
    break_line(out, indent, depth + 1);
    const auto it = top.next++;
    if (top.value->is_object()) {
      append_string(out, it.key());
      out += indent < 0 ? ":" : ": ";
    }
    begin_value(*it);  // may grow `open`: `top` is not used after this
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = valid_sequence(s, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t n = valid_sequence(s, i, &bad);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

namespace {

// The digits 00 to 99 in pairs.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Whether `magnitude`, a positive double below 1e11, is the nearest double
// to n / 10^4, worked out in integers without a division. With the value
// m * 2^-s (m of 53 bits), that holds when n * 2^s - m * 10^4 lies within
// half the gaps to its neighbours scaled by 10^4 * 2^s: below 5000 above,
// and above -5000 below, or -2500 where m is a power of two and the gap
// below is half as wide. No n / 10^4 lies halfway between two doubles
// (such a half is a binary fraction of 54 significant bits, while n / 10^4
// is one only when 625 divides n, and then of at most 50), so the bounds
// are never met exactly.
bool nearest_to_four_places(double magnitude, std::uint64_t n) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto exponent = static_cast<int>(bits >> 52);
  if (n == 0 || exponent == 0) return false;
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  const std::uint64_t m = (bits & (kHidden - 1)) | kHidden;
  const int s = 1075 - exponent;
  // n * 2^s of 2^70 or more lies beyond m * 10^4 + 5000 (below 2^67).
  if (s < 0 || s + std::bit_width(n) > 70) return false;
  using Wide = unsigned __int128;
  const auto diff = static_cast<__int128>((Wide{n} << s) - Wide{m} * 10000u);
  return diff < 5000 && diff > (m == kHidden ? -2500 : -5000);
}

}  // namespace

char* write_four_place_decimal(char* out, double value) {
  if (!(std::abs(value) < 1e11)) return nullptr;
  // Any rounding to a near integer does: a value that is no such decimal
  // fails the test below whichever way a half goes.
  const auto n = static_cast<std::uint64_t>(std::abs(value) * 10000.0 + 0.5);
  if (!nearest_to_four_places(std::abs(value), n)) return nullptr;
  char* p = out;
  if (value < 0.0) *p++ = '-';
  p = std::to_chars(p, p + 20, n / 10000).ptr;
  const auto fraction = static_cast<unsigned>(n % 10000);
  *p++ = '.';
  if (fraction == 0) {
    *p = '0';
    return p + 1;
  }
  // All four places, then the trailing zeros dropped.
  std::memcpy(p, kDigitPairs + 2 * (fraction / 100), 2);
  std::memcpy(p + 2, kDigitPairs + 2 * (fraction % 100), 2);
  return p + (fraction % 10 != 0 ? 4 : fraction % 100 != 0 ? 3 : fraction % 1000 != 0 ? 2 : 1);
}

void append_double(std::string& out, double value) {
  {
    char four[kFourPlaceRoom];
    if (const char* end = write_four_place_decimal(four, value)) {
      out.append(four, static_cast<std::size_t>(end - four));
      return;
    }
  }
  // The shortest round-trip text in whichever notation is shorter: when that
  // is the plain decimal form inside the range dump() writes plainly, it is
  // already the text (an integer gains ".0"); anything else is laid out from
  // the digits.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  if (value != 0.0 && text.find('e') == std::string_view::npos) {
    const std::string_view magnitude = text.front() == '-' ? text.substr(1) : text;
    const std::size_t dot = magnitude.find('.');
    if (dot == std::string_view::npos) {
      if (magnitude.size() <= 16) {
        out.append(text);
        out += ".0";
        return;
      }
    } else if (magnitude.front() != '0') {
      if (dot <= 16) {
        out.append(text);
        return;
      }
    } else if (magnitude.find_first_not_of('0', 2) <= 6) {  // "0." and at most four zeros
      out.append(text);
      return;
    }
  }
  append_double_from_digits(out, value);
}

void append_double_from_digits(std::string& out, double value) {
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits and exponent, then laid out the way the
  // reference writer does: plain decimals for magnitudes from 1e-5 up to
  // 1e16, scientific ("1e21", "1.5e-7") outside that range.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // position of the decimal point
  if (negative) out.push_back('-');
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    char eb[8];
    const auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

void append_string(std::string& out, std::string_view text) {
  // Most texts (names, nets, layers) are printable ASCII with nothing to
  // escape: those are copied in one piece.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    const std::size_t at = out.size();
    out.resize(at + text.size() + 2);
    char* p = out.data() + at;
    *p = '"';
    if (!text.empty()) std::memcpy(p + 1, text.data(), text.size());
    p[text.size() + 1] = '"';
    return;
  }
  if (is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, lossy_utf8(text));
  }
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  append_double(out, value);
  return out;
}

nlohmann::json raw_fragment(const nlohmann::json& value) { return raw_fragment_of_text(dump(value)); }

nlohmann::json raw_fragment_of_text(std::string_view text) {
  // Made from the bytes themselves: no zero fill before the copy.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return nlohmann::json::binary(std::vector<std::uint8_t>(bytes, bytes + text.size()), kRawFragment);
}

namespace {

// About the length of an object's text that carries text fragments among its
// members, 0 for any other value: such a reply (its bulk as fragments) is
// written into room for it from the start, not grown to it by doubling. Its
// keys, fragments and texts are counted as they stand, any other member as a
// short value, and a little more on top.
std::size_t fragment_object_bytes(const nlohmann::json& value) {
  if (!value.is_object()) return 0;
  std::size_t bytes = 2, fragments = 0;
  for (const auto& member : value.get_ref<const nlohmann::json::object_t&>()) {
    const nlohmann::json& v = member.second;
    bytes += member.first.size() + 4;
    if (v.is_binary()) {
      const auto& fragment = v.get_binary();
      if (fragment.has_subtype() && fragment.subtype() == kRawFragment) fragments += fragment.size();
    } else if (v.is_string()) {
      bytes += v.get_ref<const std::string&>().size() + 2;
    } else {
      bytes += 64;
    }
  }
  if (fragments == 0) return 0;
  bytes += fragments;
  return bytes + bytes / 64;
}

}  // namespace

std::string dump(const nlohmann::json& value) {
  std::string out;
  out.reserve(std::max<std::size_t>(256, fragment_object_bytes(value)));
  write(out, value, -1, 0);
  return out;
}

std::string dump_indented(const nlohmann::json& value, int indent) {
  std::string out;
  out.reserve(256);
  write(out, value, indent < 0 ? 0 : indent, 0);
  return out;
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

const nlohmann::json& member_or_null_ref(const nlohmann::json& value, std::string_view name) {
  static const nlohmann::json kNull;
  const nlohmann::json* v = member(value, name);
  return v != nullptr ? *v : kNull;
}

nlohmann::json member_or_null(const nlohmann::json& value, std::string_view name) {
  return member_or_null_ref(value, name);
}

std::string text_member(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* v = member(value, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<double> number_member(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* v = member(value, name);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

bool true_member(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* v = member(value, name);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

bool false_member(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* v = member(value, name);
  return v != nullptr && v->is_boolean() && !v->get<bool>();
}

}  // namespace eda_checks::jsonio
