// The agent's board answer read from its text in one pass. A strict cursor
// over the JSON text accepts what nlohmann::json accepts and reads numbers and
// texts as it reads them (integers of 64 bits as integers, everything else as
// the nearest double; texts decoded and checked to be UTF-8). The readers of
// the item kinds keep only the positional values the model needs and write, as
// they go, the compact text that eda_checks::jsonio::dump would give the
// parsed value: the text the track ids and the revision hash. The few members
// of nested shape (pours, the outline, keep-outs) are parsed as JSON values.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "base/platform/platform.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::fnv1a64;
namespace jsonio = eda_checks::jsonio;

// One value at a position of an agent item: a scalar, or a nested array or
// object kept as its compact text.
struct Scalar {
  enum class Kind : std::uint8_t { null, boolean, integer, big, floating, text, nested };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t big = 0;  // an integer above the signed 64-bit range
  double floating = 0.0;
  std::string text;  // a text's value, or a nested value's compact text
  // A text's value as the answer writes it, where it needs no decoding (in
  // an item read in the tight pass): borrowed from the answer, not copied.
  std::string_view raw;
  bool raw_text = false;

  std::string_view text_value() const { return raw_text ? raw : std::string_view(text); }

  bool is_number() const { return kind == Kind::integer || kind == Kind::big || kind == Kind::floating; }
  double number() const {
    switch (kind) {
      case Kind::integer: return static_cast<double>(integer);
      case Kind::big: return static_cast<double>(big);
      case Kind::floating: return floating;
      default: return 0.0;
    }
  }
  // json_int: the integer when it fits in 64 signed bits, else 0.
  std::int64_t as_int() const { return kind == Kind::integer ? integer : 0; }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of JSON text other than those named.
constexpr std::array<bool, 256> bytes_other_than(std::string_view named) {
  std::array<bool, 256> other{};
  other.fill(true);
  for (const unsigned char c : named) other[c] = false;
  return other;
}
// Other than brackets, braces, commas, quotes and blanks.
constexpr std::array<bool, 256> kPlain = bytes_other_than("\"[]{}, \t\n\r");
// Other than brackets, braces and quotes: inside an element, commas and
// blanks do not matter either.
constexpr std::array<bool, 256> kInsideElement = bytes_other_than("\"[]{}");

// The first byte from `q` on that is a bracket, a brace or a quote, else `end`:
// sixteen bytes at a time where the processor compares them at once.
const char* next_inside_element_mark(const char* q, const char* end) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i quote = _mm_set1_epi8('"'), open = _mm_set1_epi8('['), close = _mm_set1_epi8(']'),
                open_brace = _mm_set1_epi8('{'), close_brace = _mm_set1_epi8('}');
  for (; end - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i marks =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, open)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, close),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, open_brace), _mm_cmpeq_epi8(v, close_brace))));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(marks));
    if (found != 0) return q + std::countr_zero(found);
  }
#endif
  while (q < end && kInsideElement[static_cast<unsigned char>(*q)]) ++q;
  return q;
}

// A cursor over JSON text. Every read either succeeds or marks the cursor
// failed and moves it to the end, so loops over it simply stop.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool ok() const { return ok_; }
  bool fail() {
    ok_ = false;
    p_ = end_;
    return false;
  }
  // The next byte after blanks; '\0' at the end.
  char peek() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
      reworded_ = true;
    }
    return p_ < end_ ? *p_ : '\0';
  }
  // Whether the text read since the last mark differs from its compact text:
  // a blank passed, a text with an escape, a number that is written
  // otherwise (a fraction, an exponent, -0, beyond 64 bits) or a nested value.
  // Set also when nothing compact is asked for.
  bool reworded() const { return reworded_; }
  // The position after blanks, and the mark from which reworded() tells.
  const char* mark() {
    peek();
    reworded_ = false;
    return p_;
  }
  // Back to a position returned by mark(), to read the same text again.
  void rewind(const char* at) {
    p_ = at;
    reworded_ = false;
  }
  const char* position() const { return p_; }
  void note_reworded() { reworded_ = true; }
  bool at_end() { return peek() == '\0' && p_ == end_; }
  bool eat(char c) {
    if (peek() != c || p_ == end_) return false;
    ++p_;
    return true;
  }
  void skip_bom() {
    if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF") p_ += 3;
  }
  bool nested_next() {
    const char c = peek();
    return c == '[' || c == '{';
  }
  // The text from the next byte after blanks to the end, and a step over the
  // first `bytes` of it.
  std::string_view rest() {
    peek();
    return {p_, static_cast<std::size_t>(end_ - p_)};
  }
  void step(std::size_t bytes) { p_ += bytes; }
  // The next `bytes` of the text as they stand, blanks and all.
  std::string_view ahead(std::size_t bytes) const { return {p_, std::min(bytes, static_cast<std::size_t>(end_ - p_))}; }

  // The loop over the elements of an array or the members of an object whose
  // opening bracket was taken: true while another one follows.
  bool more(char close, bool& first) {
    if (first) {
      first = false;
      return !eat(close) && ok_;
    }
    if (eat(',')) return true;
    if (!eat(close)) fail();
    return false;
  }
  // How many elements the array whose opening bracket was just taken holds,
  // and how many bytes remain of its text, found by a light scan that only
  // follows brackets and texts (the read that follows checks everything). It
  // sizes the item lists and the array's compact text once.
  struct ArraySize {
    std::size_t elements = 0, bytes = 0;
  };
  // With `cuts`, also the offset of every `every`-th comma between elements.
  ArraySize array_size(std::vector<std::size_t>* cuts = nullptr, std::size_t every = 0) const {
    std::size_t depth = 0, commas = 0;
    bool any = false;
    for (const char* q = p_; q < end_; ++q) {
      // Digits, letters and signs (most of an item list) say only that the
      // array is not empty: a run of them is passed in one tight loop, and
      // inside an element a run of everything but brackets and quotes.
      const std::array<bool, 256>& passed = depth > 0 ? kInsideElement : kPlain;
      if (passed[static_cast<unsigned char>(*q)]) {
        any = true;
        if (depth > 0) {
          q = next_inside_element_mark(q + 1, end_) - 1;
        } else {
          while (q + 1 < end_ && passed[static_cast<unsigned char>(q[1])]) ++q;
        }
        continue;
      }
      switch (*q) {
        case '"': {
          // To the closing quote: the next quote not escaped by a backslash.
          for (++q;; ++q) {
            const void* quote = std::memchr(q, '"', static_cast<std::size_t>(end_ - q));
            if (quote == nullptr) return {};
            const char* at = static_cast<const char*>(quote);
            std::size_t slashes = 0;
            while (at - slashes > q && at[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') ++slashes;
            q = at;
            if (slashes % 2 == 0) break;
          }
          any = true;
          break;
        }
        case '[':
        case '{': ++depth, any = true; break;
        case ']':
        case '}':
          if (depth == 0) return {any ? commas + 1 : 0, static_cast<std::size_t>(q - p_) + 1};
          --depth;
          break;
        case ',':
          if (depth > 0) break;
          ++commas;
          if (cuts != nullptr && every > 0 && commas % every == 0) cuts->push_back(static_cast<std::size_t>(q - p_));
          break;
        case ' ':
        case '\t':
        case '\n':
        case '\r': break;
        default: any = true;
      }
    }
    return {};
  }

  // A member's key and its colon.
  bool key(std::string& out) {
    if (peek() != '"') return fail();
    return text(out, nullptr) && (eat(':') || fail());
  }

  // A text at the cursor, decoded into `out`; its compact text appended to `canonical`.
  bool text(std::string& out, std::string* canonical) {
    ++p_;  // the opening quote
    const char* start = p_;
    bool escaped = false, high = false;
    for (;;) {
      if (p_ == end_) return fail();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return fail();
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) return fail();
      } else if (c >= 0x80) {
        high = true;
      }
      ++p_;
    }
    const std::string_view raw(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (high && !jsonio::is_valid_utf8(raw)) return fail();
    if (escaped) reworded_ = true;
    if (!escaped) {
      out.assign(raw);
      if (canonical != nullptr) {
        // No quote, backslash or control byte inside: the compact text is the raw text.
        canonical->push_back('"');
        canonical->append(raw);
        canonical->push_back('"');
      }
      return true;
    }
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out.push_back(raw[i]);
        continue;
      }
      switch (raw[++i]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          const auto unit = [&](std::size_t at) -> std::int32_t {
            if (at + 4 > raw.size()) return -1;
            std::int32_t v = 0;
            for (std::size_t k = at; k < at + 4; ++k) {
              const int h = hex_value(raw[k]);
              if (h < 0) return -1;
              v = v * 16 + h;
            }
            return v;
          };
          std::int32_t cp = unit(i + 1);
          if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return fail();
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u') return fail();
            const std::int32_t low = unit(i + 3);
            if (low < 0xDC00 || low > 0xDFFF) return fail();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
          eda_checks::text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: return fail();
      }
    }
    if (canonical != nullptr) jsonio::append_string(*canonical, out);
    return true;
  }

  // A scalar (not an array or object) at the cursor.
  bool scalar(Scalar& s, std::string* canonical) {
    switch (peek()) {
      case '"':
        s.kind = Scalar::Kind::text;
        s.raw_text = false;
        return text(s.text, canonical);
      case 't': return literal("true", canonical) && (s.kind = Scalar::Kind::boolean, s.boolean = true);
      case 'f': return literal("false", canonical) && (s.kind = Scalar::Kind::boolean, s.boolean = false, true);
      case 'n': return literal("null", canonical) && (s.kind = Scalar::Kind::null, true);
      default: return number(s, canonical);
    }
  }

  // Any value, checked and passed over; its text in `span`.
  bool skip(std::string_view* span) {
    peek();
    const char* start = p_;
    std::vector<char> closers;
    std::string scratch;
    Scalar s;
    for (;;) {
      const char c = peek();
      if (c == '[' || c == '{') {
        ++p_;
        const char close = c == '[' ? ']' : '}';
        if (!eat(close)) {
          closers.push_back(close);
          if (close == '}' && !key(scratch)) return fail();
          continue;
        }
      } else if (!scalar(s, nullptr)) {
        return false;
      }
      // A value ended: close what ends with it, or go on after a comma.
      for (;;) {
        if (closers.empty()) {
          if (span != nullptr) *span = std::string_view(start, static_cast<std::size_t>(p_ - start));
          return ok_;
        }
        if (eat(',')) {
          if (closers.back() == '}' && !key(scratch)) return fail();
          break;
        }
        if (!eat(closers.back())) return fail();
        closers.pop_back();
      }
    }
  }

 private:
  bool literal(std::string_view word, std::string* canonical) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return fail();
    p_ += word.size();
    if (canonical != nullptr) canonical->append(word);
    return true;
  }

  bool number(Scalar& s, std::string* canonical) {
    const char* start = p_;
    const bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail();
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
    } else {
      // The first 19 digits always fit in 64 bits: only those after are checked.
      const char* unchecked_end = end_ - p_ > 19 ? p_ + 19 : end_;
      for (; p_ < unchecked_end && is_digit(*p_); ++p_) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p_ - '0');
      for (; p_ < end_ && is_digit(*p_); ++p_) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        else magnitude = magnitude * 10 + d;
      }
    }
    bool fraction = false;
    if (p_ < end_ && *p_ == '.') {
      if (++p_ == end_ || !is_digit(*p_)) return fail();
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fraction = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail();
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fraction = true;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!fraction && !overflow && (!negative || magnitude <= kMax + 1)) {
      if (negative) {
        s.kind = Scalar::Kind::integer;
        s.integer = magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(magnitude);
      } else if (magnitude <= kMax) {
        s.kind = Scalar::Kind::integer;
        s.integer = static_cast<std::int64_t>(magnitude);
      } else {
        s.kind = Scalar::Kind::big;
        s.big = magnitude;
      }
      // An integer's digits are its compact text already (JSON has no
      // leading zeros), but for "-0", which is written 0.
      if (negative && magnitude == 0) reworded_ = true;
      if (canonical != nullptr) {
        if (negative && magnitude == 0) canonical->push_back('0');
        else canonical->append(start, p_);
      }
      return true;
    }
    // A fraction, an exponent or an integer beyond 64 bits: the nearest double.
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(start, p_, v);
    if (ec == std::errc::result_out_of_range) {
      v = std::strtod(std::string(start, p_).c_str(), nullptr);  // infinity or zero, as strtod gives them
    } else if (ec != std::errc{} || ptr != p_) {
      return fail();
    }
    s.kind = Scalar::Kind::floating;
    s.floating = v;
    reworded_ = true;
    if (canonical != nullptr) {
      if (std::isfinite(v)) jsonio::append_double(*canonical, v);
      else canonical->append("null");
    }
    return true;
  }

  const char* p_;
  const char* end_;
  bool ok_ = true;
  bool reworded_ = false;
};

// A nested value (or any value) at the cursor read as a JSON value.
std::optional<json> parse_value(Cursor& cur) {
  std::string_view span;
  if (!cur.skip(&span)) return std::nullopt;
  json value = eda_checks::jsonio::parse_bounded(span);
  if (value.is_discarded()) {
    cur.fail();
    return std::nullopt;
  }
  return value;
}

// Any value at the cursor as a Scalar (a nested one as its compact text).
bool read_value(Cursor& cur, Scalar& s, std::string* canonical) {
  if (!cur.nested_next()) return cur.scalar(s, canonical);
  const auto value = parse_value(cur);
  if (!value) return false;
  cur.note_reworded();
  s.kind = Scalar::Kind::nested;
  s.text = jsonio::dump(*value);
  if (canonical != nullptr) canonical->append(s.text);
  return true;
}

// A scalar as the model keeps it, set in place (a text keeps the room its
// string already has).
void set_value(AgentValue& v, const Scalar& s) {
  v.integer = 0;
  switch (s.kind) {
    case Scalar::Kind::null:
      v.kind = AgentValue::Kind::null;
      v.text.clear();
      return;
    case Scalar::Kind::text:
      v.kind = AgentValue::Kind::text;
      v.text.assign(s.text_value());
      return;
    case Scalar::Kind::integer:
      v.kind = AgentValue::Kind::integer;
      v.integer = s.integer;
      v.text.clear();
      return;
    case Scalar::Kind::boolean:
      v.kind = AgentValue::Kind::other;
      v.text.assign(s.boolean ? "true" : "false");
      return;
    case Scalar::Kind::big:
      v.kind = AgentValue::Kind::other;
      v.text = std::to_string(s.big);
      return;
    case Scalar::Kind::floating:
      v.kind = AgentValue::Kind::other;
      v.text = jsonio::format_double(s.floating);
      return;
    case Scalar::Kind::nested:
      v.kind = AgentValue::Kind::other;
      v.text.assign(s.text);
      return;
  }
}

AgentValue agent_value(const Scalar& s) {
  AgentValue v;
  set_value(v, s);
  return v;
}

AgentValue agent_value(const json& j) {
  AgentValue v;
  if (j.is_null()) return v;
  if (j.is_string()) {
    v.kind = AgentValue::Kind::text;
    v.text = j.get_ref<const std::string&>();
  } else if (j.is_number_integer() &&
             !(j.is_number_unsigned() &&
               j.get_ref<const std::uint64_t&>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    v.kind = AgentValue::Kind::integer;
    v.integer = json_int(j);
  } else {
    v.kind = AgentValue::Kind::other;
    v.text = jsonio::dump(j);
  }
  return v;
}

// The positional values of one agent item; positions beyond those kept are
// still read (and written into the compact text).
constexpr std::size_t kPositions = 11;
struct Item {
  std::array<Scalar, kPositions> at;
  std::size_t count = 0;  // the item's length when it is an array, else 0
  Scalar spare;
  const Scalar& operator[](std::size_t i) const { return i < count && i < kPositions ? at[i] : null_value(); }
  static const Scalar& null_value() {
    static const Scalar null;
    return null;
  }
  // The length at position i in mm (see mm_of()). The lengths of the
  // integers converted last are kept by a few bits of their value: an item
  // list repeats many (widths and sizes, and where one track ends the next
  // mostly begins).
  double mm(std::size_t i) const;
  struct Length {
    std::int64_t units = 0;
    double mm = 0.0;  // of 0 units
  };
  mutable std::array<Length, 64> lengths{};
};

bool read_item_values(Cursor& cur, Item& item, std::string* canonical);

// The powers of ten up to 10^8.
constexpr std::int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// How many of the eight bytes at p are decimal digits before the first other
// byte (0 to 8), and the number they write, worked out on the eight bytes at
// once where the processor stores the first of them lowest; else byte by byte.
std::pair<std::size_t, std::uint64_t> leading_digits(const char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    const std::uint64_t value = chunk - 0x3030303030303030ULL;
    // The top bit of each byte that is below '0' or above '9' (a byte after
    // the first such one may be marked or not: only the first counts).
    const std::uint64_t others = (value | (value + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
    const auto count = static_cast<std::size_t>(std::countr_zero(others) / 8);
    if (count == 0) return {0, 0};
    // The digits moved to the end of the eight, zeros before them, then
    // joined in pairs, fours and the eight.
    std::uint64_t v = value << (8 * (8 - count));
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
    return {count, v};
  } else {
    std::size_t count = 0;
    std::uint64_t v = 0;
    for (; count < 8 && is_digit(p[count]); ++count) v = v * 10 + static_cast<std::uint64_t>(p[count] - '0');
    return {count, v};
  }
}

// An item as the agent mostly writes it, at the cursor's '[': no blanks, and
// every position an integer of at most 18 digits (never -0) or a text of
// printable ASCII without escapes, so that its text is its compact text
// already. It is read in one tight pass and the cursor moved past it; any
// other item leaves the cursor where it was (false) for the full read, which
// gives the same values for the items read here.
bool read_plain_item(Cursor& cur, Item& item) {
  const std::string_view rest = cur.ahead(std::numeric_limits<std::size_t>::max());
  const char* p = rest.data() + 1;  // past the '['
  const char* const end = rest.data() + rest.size();
  std::size_t n = 0;
  if (p < end && *p == ']') {
    ++p;
  } else {
    for (;;) {
      if (p == end || n == kPositions) return false;
      Scalar& s = item.at[n];
      if (*p == '"') {
        const char* from = ++p;
        for (;; ++p) {
          if (p == end) return false;
          const auto c = static_cast<unsigned char>(*p);
          if (c == '"') break;
          if (c < 0x20 || c >= 0x80 || c == '\\') return false;
        }
        s.kind = Scalar::Kind::text;
        s.raw = std::string_view(from, static_cast<std::size_t>(p - from));
        s.raw_text = true;
        ++p;
      } else {
        const bool negative = *p == '-';
        if (negative) ++p;
        if (p == end || !is_digit(*p)) return false;
        std::int64_t magnitude = 0;
        if (*p == '0') {
          if (negative) return false;  // -0, written 0
          ++p;
        } else {
          const char* const from = p;
          // Eight digits at a time while eight bytes remain, then one by one.
          for (std::size_t digits = 8; digits == 8 && end - p >= 8;) {
            const auto [count, value] = leading_digits(p);
            digits = count;
            if (p - from + static_cast<std::ptrdiff_t>(count) > 18) return false;
            magnitude = magnitude * kPowersOfTen[count] + static_cast<std::int64_t>(value);
            p += count;
          }
          for (; p < end && is_digit(*p); ++p) {
            if (p - from == 18) return false;
            magnitude = magnitude * 10 + (*p - '0');
          }
        }
        s.kind = Scalar::Kind::integer;
        s.integer = negative ? -magnitude : magnitude;
      }
      ++n;
      if (p == end) return false;
      if (*p == ']') {
        ++p;
        break;
      }
      if (*p != ',') return false;
      ++p;
    }
  }
  item.count = n;
  cur.step(static_cast<std::size_t>(p - rest.data()));
  return true;
}

// An agent item; its compact text appended to `canonical` when asked for.
// The agent writes compact text already: an item is read without writing,
// and its text copied in one piece when it proves compact, else read again
// writing its compact text.
bool read_item(Cursor& cur, Item& item, std::string* canonical) {
  item.count = 0;
  if (cur.peek() != '[') return read_value(cur, item.spare, canonical);
  const char* start = cur.mark();
  if (read_plain_item(cur, item)) {
    if (canonical != nullptr) canonical->append(start, cur.position());
    return true;
  }
  if (canonical == nullptr) return read_item_values(cur, item, nullptr);
  if (!read_item_values(cur, item, nullptr)) return false;
  if (!cur.reworded()) {
    canonical->append(start, cur.position());
    return true;
  }
  cur.rewind(start);
  return read_item_values(cur, item, canonical);
}

// The positions of an item that is an array, at the cursor.
bool read_item_values(Cursor& cur, Item& item, std::string* canonical) {
  item.count = 0;
  cur.eat('[');
  if (canonical != nullptr) canonical->push_back('[');
  bool first = true;
  while (cur.more(']', first)) {
    if (item.count > 0 && canonical != nullptr) canonical->push_back(',');
    Scalar& s = item.count < kPositions ? item.at[item.count] : item.spare;
    if (!read_value(cur, s, canonical)) return false;
    ++item.count;
  }
  if (canonical != nullptr) canonical->push_back(']');
  return cur.ok();
}

// std::round inline for the magnitudes below 2^52 that lengths have (the
// fraction x - trunc(x) is exact there); a zero of either sign may come back
// as +0, which round4 gives as +0 in any case. The step away from zero is
// added from the comparisons themselves, not taken by a branch: a length's
// fraction falls either side of a half as often, which no branch foretells.
double round_half_away(double x) {
  if (!(std::abs(x) < 4503599627370496.0)) return std::round(x);
  const double whole = static_cast<double>(static_cast<std::int64_t>(x));
  const double fraction = x - whole;
  return whole + static_cast<double>(fraction >= 0.5) - static_cast<double>(fraction <= -0.5);
}

// Internal units as millimetres, as round4(units / kUnitsPerMm) gives them.
double mm_of(double units) {
  const double scaled = units / kUnitsPerMm * 10000.0;
  if (!std::isfinite(scaled)) return units / kUnitsPerMm;
  return round_half_away(scaled) / 10000.0 + 0.0;
}
double mm(const Scalar& s) { return s.is_number() ? mm_of(s.number()) : 0.0; }

double Item::mm(std::size_t i) const {
  const Scalar& s = (*this)[i];
  if (s.kind != Scalar::Kind::integer) return pcb::mm(s);
  Length& known = lengths[(static_cast<std::uint64_t>(s.integer) * 0x9E3779B97F4A7C15ULL) >> 58];
  if (known.units != s.integer) known = {s.integer, mm_of(static_cast<double>(s.integer))};
  return known.mm;
}

double degrees(const Scalar& s) { return s.is_number() ? s.number() / 1000.0 : 0.0; }
geom::Point point_mm(const Item& item, std::size_t i) { return {item.mm(i), item.mm(i + 1)}; }

std::string_view pad_shape(std::int64_t code) {
  switch (code) {
    case 1: return "round";
    case 2: return "rect";
    case 3: return "octagonal";
    case 4: return "circle";
    case 7:
    case 9: return "roundrect";
    case 8: return "rotated-rect";
    default: return "other";
  }
}

// Each reader fills a new entry of its list from one agent item (and, for
// tracks, the hash of its compact text).

void fill_track(Track& out, const Item& t, std::uint64_t text_hash) {
  out.id_hash = text_hash;
  out.start = point_mm(t, 0);
  out.end = point_mm(t, 2);
  out.width = t.mm(4);
  out.layer_number = t[5].as_int();
  set_value(out.layer_id, t[5]);
  set_value(out.net, t[6]);
}

void fill_arc(ArcItem& out, const Item& a, std::uint64_t) {
  out.centre = point_mm(a, 0);
  out.radius = a.mm(2);
  out.start_angle = degrees(a[3]);
  out.end_angle = degrees(a[4]);
  out.width = a.mm(5);
  out.layer_number = a[6].as_int();
  set_value(out.layer_id, a[6]);
  set_value(out.net, a[7]);
}

void fill_via(Via& out, const Item& v, std::uint64_t) {
  out.position = point_mm(v, 0);
  out.size = v.mm(2);
  out.drill = v.mm(3);
  out.from_number = v[4].as_int();
  out.to_number = v[5].as_int();
  set_value(out.net, v[6]);
}

void fill_pad(Pad& out, const Item& p, std::uint64_t) {
  set_value(out.ref, p[0]);
  set_value(out.name, p[1]);
  out.centre = point_mm(p, 2);
  out.size_x = p.mm(4);
  out.size_y = p.mm(5);
  out.rotation = degrees(p[6]);
  out.layer_number = p[7].as_int();
  set_value(out.layer_id, p[7]);
  out.drill = p.mm(8);
  set_value(out.net, p[9]);
  out.shape = pad_shape(p[10].as_int());
}

void fill_component(Component& out, const Item& c, std::uint64_t) {
  set_value(out.ref, c[0]);
  out.at = point_mm(c, 1);
  out.rotation = degrees(c[3]);
  out.bottom = c[4].as_int() == 32;
  set_value(out.pattern, c[5]);
  const Scalar& bodies = c[6];
  set_value(out.bodies, bodies);
  if (c.count >= 7) {
    if (bodies.kind == Scalar::Kind::integer) out.has3d = bodies.integer > 0 ? 1 : 0;
    if (bodies.kind == Scalar::Kind::big) out.has3d = 1;
  }
  set_value(out.library, c[7]);
}

// One of the model's lists and the reader of its entries: room for n more
// items; n new entries at its end (the index of the first returned), which
// threads may then fill at once, each its own; an item added at its end; and
// the entry at an index filled.
struct ModelList {
  void (*reserve)(BoardModel&, std::size_t);
  std::size_t (*grow)(BoardModel&, std::size_t);
  void (*add)(BoardModel&, const Item&, std::uint64_t);
  void (*fill)(BoardModel&, std::size_t, const Item&, std::uint64_t);
};
template <auto List, auto Fill>
constexpr ModelList model_list = {
    [](BoardModel& m, std::size_t n) { (m.*List).reserve((m.*List).size() + n); },
    [](BoardModel& m, std::size_t n) {
      const std::size_t at = (m.*List).size();
      (m.*List).resize(at + n);
      return at;
    },
    [](BoardModel& m, const Item& item, std::uint64_t hash) { Fill((m.*List).emplace_back(), item, hash); },
    [](BoardModel& m, std::size_t at, const Item& item, std::uint64_t hash) { Fill((m.*List)[at], item, hash); }};

// FNV-1a over the same bytes, continuing two hashes at once: their multiply
// chains do not wait on each other, so the pass costs about one hash.
void fnv1a64_both(std::string_view bytes, std::uint64_t& a, std::uint64_t& b) {
  constexpr std::uint64_t kPrime = support::kFnvPrime;
  std::uint64_t x = a, y = b;
  for (const char c : bytes) {
    x = (x ^ static_cast<unsigned char>(c)) * kPrime;
    y = (y ^ static_cast<unsigned char>(c)) * kPrime;
  }
  a = x;
  b = y;
}

// A long array is read in parts of kReadPart elements, by up to kReaders
// threads at once, each filling its own entries of the model's list; their
// compact texts are joined in order after.
constexpr std::size_t kReadPart = 1024;
constexpr unsigned kReaders = 4;
// An array text this long or longer is hashed whole on a thread of its own,
// beside the reading of the members after it.
constexpr std::size_t kHashBesideFrom = std::size_t{1} << 20;

// One part of an array's text: elements separated by commas, no brackets.
struct ReadPart {
  std::string_view text;
  std::size_t first = 0;  // the model's entry its first element fills
  std::size_t items = 0;  // the elements it holds
  std::string canonical;  // the elements' compact texts, commas between
  bool ok = false;
};

// FNV-1a hashes of four texts at once: the four multiply chains run side by
// side over the length the texts share, then each finishes alone.
std::array<std::uint64_t, 4> fnv1a64_four(const std::array<std::string_view, 4>& texts) {
  constexpr std::uint64_t kPrime = support::kFnvPrime;
  const std::size_t common = std::min({texts[0].size(), texts[1].size(), texts[2].size(), texts[3].size()});
  std::uint64_t a = support::kFnvOffsetBasis, b = a, c = a, d = a;
  for (std::size_t i = 0; i < common; ++i) {
    a = (a ^ static_cast<unsigned char>(texts[0][i])) * kPrime;
    b = (b ^ static_cast<unsigned char>(texts[1][i])) * kPrime;
    c = (c ^ static_cast<unsigned char>(texts[2][i])) * kPrime;
    d = (d ^ static_cast<unsigned char>(texts[3][i])) * kPrime;
  }
  return {fnv1a64(texts[0].substr(common), a), fnv1a64(texts[1].substr(common), b),
          fnv1a64(texts[2].substr(common), c), fnv1a64(texts[3].substr(common), d)};
}

// Each track of the part gets the hash of its own compact text, which lies
// in the part's text between bounds[2k] and bounds[2k + 1].
void hash_part_tracks(const ReadPart& part, std::span<const std::size_t> bounds, std::span<Track> tracks) {
  const std::string_view text(part.canonical);
  const auto item_text = [&](std::size_t k) { return text.substr(bounds[2 * k], bounds[2 * k + 1] - bounds[2 * k]); };
  std::size_t k = 0;
  for (; k + 4 <= tracks.size(); k += 4) {
    const auto h = fnv1a64_four({item_text(k), item_text(k + 1), item_text(k + 2), item_text(k + 3)});
    for (std::size_t j = 0; j < 4; ++j) tracks[k + j].id_hash = h[j];
  }
  for (; k < tracks.size(); ++k) tracks[k].id_hash = fnv1a64(item_text(k));
}

// The part's elements fill the model's entries from part.first on; with
// `item_hashes` the items are tracks, each given the hash of its own text.
// A part that holds another number of elements than it was cut for is no
// list of them.
void read_part(ReadPart& part, BoardModel& m, const ModelList& list, bool item_hashes) {
  Cursor cur(part.text);
  Item item;
  part.canonical.reserve(part.text.size());
  std::vector<std::size_t> bounds;
  if (item_hashes) bounds.reserve(2 * part.items);
  std::size_t n = 0;
  for (bool first = true; first || !cur.at_end(); first = false) {
    if (n == part.items) return;
    if (!first) {
      if (!cur.eat(',')) return;
      part.canonical.push_back(',');
    }
    const std::size_t from = part.canonical.size();
    if (!read_item(cur, item, &part.canonical)) return;
    if (item_hashes) {
      bounds.push_back(from);
      bounds.push_back(part.canonical.size());
    }
    list.fill(m, part.first + n++, item, support::kFnvOffsetBasis);
  }
  part.ok = cur.ok() && n == part.items;
  if (part.ok && item_hashes) hash_part_tracks(part, bounds, std::span(m.tracks).subspan(part.first, n));
}

// The elements of an array whose opening bracket was taken and whose closing
// one lies `size.bytes` on, cut before the commas at `cuts`, read in parts at
// once: the items added to `m` and the array's compact text written to
// `canonical`, as reading them in one pass gives them. False when a part is
// no list of values. With `whole_hash`, the hash of that text, worked out on
// a thread of its own for a long one (`canonical` stays as it is until it is
// taken).
bool read_items_in_parts(Cursor& cur, BoardModel& m, const ModelList& list, std::string& canonical,
                         const Cursor::ArraySize& size, std::span<const std::size_t> cuts,
                         std::future<std::uint64_t>* whole_hash) {
  const std::string_view text = cur.ahead(size.bytes - 1);
  std::vector<ReadPart> parts(cuts.size() + 1);
  const std::size_t first = list.grow(m, size.elements);
  std::size_t from = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    parts[i].text = text.substr(from, to - from);
    // Every part but the last holds kReadPart items.
    parts[i].first = first + kReadPart * i;
    parts[i].items = std::min(kReadPart, size.elements - std::min(size.elements, kReadPart * i));
    from = to + 1;  // past the comma
  }
  run_parts(parts.size(), kReaders, [&](std::size_t i) { read_part(parts[i], m, list, whole_hash != nullptr); });
  if (!std::all_of(parts.begin(), parts.end(), [](const ReadPart& p) { return p.ok; })) return cur.fail();
  canonical.push_back('[');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) canonical.push_back(',');
    canonical.append(parts[i].canonical);
    std::string().swap(parts[i].canonical);
  }
  canonical.push_back(']');
  if (whole_hash != nullptr) {
    // The whole text's hash runs through it byte by byte.
    const auto hash = [&canonical] { return fnv1a64(canonical); };
    if (canonical.size() >= kHashBesideFrom) {
      try {
        *whole_hash = std::async(std::launch::async, hash);
      } catch (const std::system_error&) {
        // No thread to be had: it is hashed below.
      }
    }
    if (!whole_hash->valid()) *whole_hash = std::async(std::launch::deferred, hash);
  }
  cur.step(size.bytes);
  return true;
}

// The items of an array member, with the member's compact text in `text`
// when asked for. A member that is not an array holds no items. With
// `whole_hash`, each item gets the hash of its own compact text, and
// `whole_hash` the hash of the member's whole text, both worked out as the
// text is written (that of a long text perhaps on a thread of its own, which
// reads `text` until `whole_hash` is taken).
bool read_items(Cursor& cur, BoardModel& m, const ModelList& list, std::optional<std::string>* text,
                std::future<std::uint64_t>* whole_hash = nullptr) {
  std::string* canonical = text != nullptr ? &text->emplace() : nullptr;
  const bool hashing = whole_hash != nullptr && canonical != nullptr;
  Item item;
  if (cur.peek() != '[') return read_value(cur, item.spare, canonical);
  cur.eat('[');
  // A long array is cut into parts when more than one thread can read them.
  std::vector<std::size_t> cuts;
  const bool in_parts = canonical != nullptr && platform::usable_cores() > 1;
  const Cursor::ArraySize size = cur.array_size(in_parts ? &cuts : nullptr, kReadPart);
  list.reserve(m, size.elements);
  if (canonical != nullptr) canonical->reserve(size.bytes + 1);
  if (canonical != nullptr && !cuts.empty() && size.bytes > 0) {
    return read_items_in_parts(cur, m, list, *canonical, size, cuts, hashing ? whole_hash : nullptr);
  }
  if (canonical != nullptr) canonical->push_back('[');
  std::uint64_t whole = fnv1a64("[");
  bool first = true;
  std::size_t n = 0;
  while (cur.more(']', first)) {
    if (n++ > 0 && canonical != nullptr) {
      canonical->push_back(',');
      if (hashing) whole = fnv1a64(",", whole);
    }
    const std::size_t from = canonical != nullptr ? canonical->size() : 0;
    if (!read_item(cur, item, canonical)) return false;
    std::uint64_t own = support::kFnvOffsetBasis;
    if (hashing) fnv1a64_both(std::string_view(*canonical).substr(from), own, whole);
    list.add(m, item, own);
  }
  if (canonical != nullptr) canonical->push_back(']');
  if (hashing && cur.ok()) {
    whole = fnv1a64("]", whole);
    *whole_hash = std::async(std::launch::deferred, [whole] { return whole; });
  }
  return cur.ok();
}

std::span<const json> elements(const json& v) {
  if (!v.is_array()) return {};
  const auto& arr = v.get_ref<const json::array_t&>();
  return {arr.data(), arr.size()};
}

void add_pours(BoardModel& m, const json& polys) {
  for (const json& p : elements(polys)) {
    Pour& out = m.pours.emplace_back();
    out.net = agent_value(item_at(p, 0));
    out.layer_number = json_int(item_at(p, 1));
    out.layer_id = agent_value(item_at(p, 1));
    out.points = pour_points(elements(item_at(p, 2)));
  }
}

geom::Point vertex_mm(const json& v, std::size_t i) {
  return {coord_to_mm_value(item_at(v, i)), coord_to_mm_value(item_at(v, i + 1))};
}

void add_outline(BoardModel& m, const json& outline) {
  const auto vertices = elements(outline);
  const std::size_t n = vertices.size();
  for (const json& v : vertices) m.outline.push_back(vertex_mm(v, 0));
  for (std::size_t i = 0; i < n; ++i) {
    const json& v = vertices[i];
    OutlineEdge& e = m.outline_edges.emplace_back();
    e.start = m.outline[i];
    e.end = m.outline[(i + 1) % n];
    if (json_int(item_at(v, 2)) == 1) {
      e.arc = true;
      e.centre = vertex_mm(v, 3);
      e.radius = coord_to_mm_value(item_at(v, 5));
      e.angle1 = angle_to_degrees_value(item_at(v, 6));
      e.angle2 = angle_to_degrees_value(item_at(v, 7));
    }
  }
}

enum RevisionPart : std::size_t { kTracks, kArcs, kVias, kComps, kPolys, kOutline, kPads, kKeepouts, kFields, kGraphics };

// The members of the answer object. A member named twice counts by its last
// value, as it does in a parsed JSON object.
bool read_data(Cursor& cur, AgentBoardRead& read) {
  BoardModel& m = read.model;
  m.ratsnest = AgentValue{AgentValue::Kind::integer, 0, {}};
  if (cur.peek() != '{') return cur.skip(nullptr);
  cur.eat('{');
  bool first = true;
  std::string key;
  Scalar s;
  // The hash of the tracks' text, perhaps worked out beside the members after
  // it; its thread (which reads that text) is waited for on every way out.
  std::future<std::uint64_t> tracks_hash;
  while (cur.more('}', first)) {
    if (!cur.key(key)) return false;
    bool done = true;
    if (key == "tracks") {
      // Tracks named again replace those read: the hash of their text is done with first.
      if (tracks_hash.valid()) tracks_hash.wait();
      tracks_hash = {};
      m.tracks.clear();
      done = read_items(cur, m, model_list<&BoardModel::tracks, fill_track>, &read.revision_texts[kTracks],
                        &tracks_hash);
    } else if (key == "arcs") {
      m.arcs.clear();
      done = read_items(cur, m, model_list<&BoardModel::arcs, fill_arc>, &read.revision_texts[kArcs]);
    } else if (key == "vias") {
      m.vias.clear();
      done = read_items(cur, m, model_list<&BoardModel::vias, fill_via>, &read.revision_texts[kVias]);
    } else if (key == "comps") {
      m.components.clear();
      done = read_items(cur, m, model_list<&BoardModel::components, fill_component>, &read.revision_texts[kComps]);
    } else if (key == "pads") {
      m.pads.clear();
      done = read_items(cur, m, model_list<&BoardModel::pads, fill_pad>, &read.revision_texts[kPads]);
    } else if (key == "fields" || key == "graphics") {
      // Only hashed: part fields and graphics the model does not hold.
      const auto value = parse_value(cur);
      if (!value) return false;
      read.revision_texts[key == "fields" ? kFields : kGraphics] = jsonio::dump(*value);
    } else if (key == "polys" || key == "outline" || key == "keepouts") {
      const auto value = parse_value(cur);
      if (!value) return false;
      if (key == "polys") {
        m.pours.clear();
        add_pours(m, *value);
        read.revision_texts[kPolys] = jsonio::dump(*value);
      } else if (key == "outline") {
        m.outline.clear();
        m.outline_edges.clear();
        add_outline(m, *value);
        read.revision_texts[kOutline] = jsonio::dump(*value);
      } else {
        m.keepouts = keepout_shapes(elements(*value));
        read.revision_texts[kKeepouts] = jsonio::dump(*value);
      }
    } else if (key == "file" || key == "unrouted" || key == "ok") {
      done = read_value(cur, s, nullptr);
      if (key == "file") m.file = agent_value(s);
      else if (key == "unrouted") m.ratsnest = agent_value(s);
      else read.ok = s.kind == Scalar::Kind::boolean && s.boolean;
    } else {
      done = cur.skip(nullptr);
    }
    if (!done) return false;
  }
  read.tracks_hash.reset();
  if (tracks_hash.valid()) read.tracks_hash = tracks_hash.get();
  return cur.ok();
}

}  // namespace

std::optional<AgentBoardRead> read_agent_board(std::string_view data_text) {
  Cursor cur(data_text);
  AgentBoardRead read;
  if (!read_data(cur, read) || !cur.at_end()) return std::nullopt;
  return read;
}

std::optional<nlohmann::json> read_board_response(std::string_view text, std::optional<AgentBoardRead>& board,
                                                  BoardText* seen) {
  board.reset();
  if (seen != nullptr) {
    seen->repeated = false;
    seen->data = {};
  }
  Cursor cur(text);
  cur.skip_bom();
  bool whole = cur.eat('{');
  bool board_read_ok = true;
  bool first = true;
  std::string key;
  while (whole && cur.more('}', first)) {
    if (!cur.key(key)) break;
    if (key == "data") {
      const std::string_view from = cur.rest();
      // An object's text ends where its brackets close, so an answer whose
      // data begins with the known board's whole text carries that board.
      if (seen != nullptr && !seen->known.empty() && from.starts_with(seen->known)) {
        cur.step(seen->known.size());
        seen->repeated = true;
        continue;
      }
      board.emplace();
      board_read_ok = read_data(cur, *board);
      if (!board_read_ok) break;
      if (seen != nullptr) seen->data = from.substr(0, from.size() - cur.rest().size());
    } else if (!cur.skip(nullptr)) {
      break;
    }
  }
  whole = whole && cur.ok() && cur.at_end() && (!board || board_read_ok);
  if (whole && seen != nullptr && seen->repeated) return json{{"data", {{"ok", true}}}};
  if (whole && board && board->ok) return json{{"data", {{"ok", true}}}};
  // A failure, an answer without a board, or text this reader does not take:
  // the reply exactly as the JSON parse gives it.
  board.reset();
  if (seen != nullptr) {
    seen->repeated = false;
    seen->data = {};
  }
  json value = eda_checks::jsonio::parse_bounded(text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace pcb
