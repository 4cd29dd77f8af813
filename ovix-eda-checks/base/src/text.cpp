/*
 * Converts text between UTF-8 bytes and code points, changes its case, and turns numbers and lists
 * into text and back. Decoding and encoding are the base: cutting text to a length and mapping its
 * case walk the input through the decoder, and the case mappings write back through the encoder.
 * Classification and case mapping read the included tables, with ASCII answered in code. The
 * binary searches rely on those tables being sorted by first code point. Malformed bytes do not
 * stop a walk, because the decoder moves on by at least one byte.
 */
#include "eda_base/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace eda_checks::text {
namespace {

// Both ends are inclusive.
struct CodeRange {
  char32_t first;
  char32_t last;
};
// Maps first, first + stride and so on up to last to the code point plus delta; those between the
// steps are not part of the run. The stride must not be 0, as it is used as a divisor. With first
// 0x100, stride 2 and delta 1, 0x102 becomes 0x103 while 0x101 stays.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};
struct LowerMulti {
  char32_t cp;
  std::array<char32_t, 2> lower;
};

#include "text_tables.inc"


// Lower case of one code point above U+007F; multi-code-point mappings are
// handled by the caller.
char32_t lower_code_point(char32_t cp) {
  // upper_bound finds the first run that starts beyond cp, so only the run just before it can
  // contain cp.
  const auto* it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                    [](char32_t c, const LowerRun& run) { return c < run.first; });
  if (it == std::begin(kLowerRuns)) return cp;
  const LowerRun& run = *(it - 1);
  if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

}  // namespace

// Needs pos < text.size(), as the first byte is read unchecked. A valid sequence moves pos past
// itself; a malformed one moves it by a single byte and gives kReplacement, so the bytes after a
// bad lead are decoded afresh.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return kReplacement;
  }
  // pos + need is the index of the last byte: a three-byte lead at index 4 of a 6-byte text needs
  // index 6 and is cut off.
  if (pos + need >= text.size()) {  // cut off
    ++pos;
    return kReplacement;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char b = byte(pos + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += need + 1;
  return cp;
}

// cp must be a Unicode scalar value, since no branch checks for surrogates or for values above
// U+10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  const auto* it = std::upper_bound(std::begin(kAlphanumeric), std::end(kAlphanumeric), cp,
                                    [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(kAlphanumeric) && cp <= (it - 1)->last;
}

// Counts code points, not bytes, so a valid sequence is never split; a malformed byte counts as
// one. A text shorter than count comes back whole.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)decode_utf8(text, pos);
  return std::string(text.substr(0, pos));
}

namespace {

// The text with each code point mapped on its own: ASCII through `ascii`,
// every other code point appended by `other`; bytes that are not valid UTF-8
// are copied unchanged.
template <class Ascii, class Other>
std::string map_code_points(std::string_view text, Ascii ascii, Other other) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(ascii(c));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = decode_utf8(text, pos);
    // The decoder gives kReplacement both for malformed input and for a genuine U+FFFD; comparing
    // the source bytes tells them apart. In the malformed case pos has moved by one byte, so
    // copying c alone loses nothing.
    if (cp == kReplacement && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      out.push_back(c);  // not valid UTF-8: copied as it is
      continue;
    }
    other(out, cp);
  }
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  return map_code_points(text, [](char c) { return ascii_lower(c); }, [](std::string& out, char32_t cp) {
    const auto* multi =
        std::find_if(std::begin(kLowerMulti), std::end(kLowerMulti), [cp](const LowerMulti& m) { return m.cp == cp; });
    // Looked up before the runs, because lower_code_point can only return one code point.
    if (multi != std::end(kLowerMulti)) {
      for (const char32_t l : multi->lower) append_utf8(out, l);
    } else {
      append_utf8(out, lower_code_point(cp));
    }
  });
}

std::string to_upper(std::string_view text) {
  const auto ascii_upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return map_code_points(text, ascii_upper, [](std::string& out, char32_t cp) {
    if (cp == 0xDF) {  // sharp s has no single upper-case letter
      out += "SS";
      return;
    }
    // The upper case of a letter is the letter whose lower case it is: the
    // lower-case runs read backwards (the first run that maps onto it).
    char32_t upper = cp;
    for (const LowerRun& run : kLowerRuns) {
      // Signed 64-bit arithmetic lets a delta larger than cp give a negative number, which fails
      // the range test instead of wrapping round.
      const std::int64_t from = static_cast<std::int64_t>(cp) - run.delta;
      if (from >= run.first && from <= run.last && (from - run.first) % run.stride == 0) {
        upper = static_cast<char32_t>(from);
        break;
      }
    }
    append_utf8(out, upper);
  });
}

// The whole text must be a number: blanks or trailing characters give nullopt. The sign is taken
// off by hand because from_chars rejects a leading plus, and a second sign is refused because
// from_chars would accept a minus.
std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  // from_chars also takes "nan(chars)", which is no decimal number.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    if (r.ptr != body.data() + body.size()) return std::nullopt;
    // Overflow reads as infinity and underflow as zero, as a decimal parser rounds.
    bool big = true;
    if (const auto e = body.find_first_of("eE"); e != std::string_view::npos) {
      big = body.substr(e + 1).find('-') == std::string_view::npos;
    }
    value = big ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}


// Shortest digits that read back as the same double, without an exponent: 1e-7 gives 0.0000001.
std::string plain_number(double value) {
  if (value == 0.0) value = 0.0;  // -0 prints as 0
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

// Falls back to "0" when the text does not fit the buffer, as with a very large decimals.
std::string fixed_number(double value, int decimals) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

// Escapes only quotes and backslashes, other characters pass unchanged. No texts give [].
std::string quoted_list(std::span<const std::string> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : texts[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace eda_checks::text
