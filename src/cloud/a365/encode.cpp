// The small encoders and decoders of the sign-in and the uploads: URL-safe
// base64, the lenient base64 decoder, the two form encodings, the JWT claim
// summary, the state UUID, the S256 challenge and the random bytes.
#include <openssl/err.h>
#include <openssl/rand.h>

#include <mutex>

#include "cloud/a365/a365.hpp"
#include "cloud/a365/internal.hpp"
#include "base/support/support.hpp"
#include "eda_base/jsonbound.hpp"

namespace a365 {
namespace {

// The URL-safe alphabet: "-" and "_" stand at 62 and 63, so the output needs no further escaping
// in a URL.
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Takes both alphabets at once: "+" and "-" both give 62, "/" and "_" both give 63. The answer -1
// makes the lenient decoder refuse the whole text.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

bool is_ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void append_percent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexUpper[byte >> 4];
  out += kHexUpper[byte & 0xF];
}

// Guards g_source, which is empty unless a test has set a source.
std::mutex g_source_mutex;
std::function<std::expected<std::string, std::string>(std::size_t)> g_source;

// Zero bytes answer an empty string without asking OpenSSL. Any result of RAND_bytes other than 1
// becomes an error, so a caller never receives the zero-filled buffer as if it were random.
std::expected<std::string, std::string> system_random(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    char text[256] = {0};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::unexpected(std::string("no OS entropy: ") + text);
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> random_bytes(std::size_t n) {
  std::function<std::expected<std::string, std::string>(std::size_t)> source;
  {
    // The source is copied under the lock and called after it is released. A slow source therefore
    // blocks nobody, and replacing the source meanwhile leaves the running call with its own copy.
    std::lock_guard lock(g_source_mutex);
    source = g_source;
  }
  return source ? source(n) : system_random(n);
}

void set_random_source_for_tests(std::function<std::expected<std::string, std::string>(std::size_t)> source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Rounds 4n/3 up, the exact length without padding: 1 byte gives 2 characters, 2 give 3, 3 give
  // 4, and a 32-byte digest gives 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended and spilling
  // ones over the neighbouring bytes of the group.
  const auto at = [&bytes](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kUrlAlphabet[(n >> 18) & 63];
    out += kUrlAlphabet[(n >> 12) & 63];
    out += kUrlAlphabet[(n >> 6) & 63];
    out += kUrlAlphabet[n & 63];
  }
  // One or two bytes are left over here. They are shifted as if zero bytes followed, and only the
  // characters that carry data are written: "A" (0x41) gives "QQ", with no "=" added.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = at(i) << 16;
    out += kUrlAlphabet[(n >> 18) & 63];
    out += kUrlAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out += kUrlAlphabet[(n >> 18) & 63];
    out += kUrlAlphabet[(n >> 12) & 63];
    out += kUrlAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4 + 3);
  std::uint32_t group = 0;
  int filled = 0;
  // Writes the bytes of a group and starts a new one. A short group is first shifted up to 24
  // bits: "QUI" leaves filled at 3, so two bytes, "AB", come out. Called once more after the loop,
  // it does nothing if the last group was full.
  const auto flush = [&] {
    if (filled == 0) return;
    const std::uint32_t n = group << (6 * (4 - filled));
    out += static_cast<char>((n >> 16) & 0xFF);
    if (filled >= 3) out += static_cast<char>((n >> 8) & 0xFF);
    if (filled == 4) out += static_cast<char>(n & 0xFF);
    group = 0;
    filled = 0;
  };
  for (const char c : text) {
    if (c == '=') continue;
    const int v = base64_value(c);
    if (v < 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(v);
    if (++filled == 4) flush();
  }
  flush();
  return out;
}

// The encoding for the authorize URL. It differs from form_serialize in two characters: "~" stays
// as it is here and becomes %7E there, while "*" becomes %2A here and stays there.
std::string form_encode_byte(unsigned char byte) {
  if (is_ascii_alnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') return std::string(1, static_cast<char>(byte));
  if (byte == ' ') return "+";
  std::string out;
  append_percent(out, byte);
  return out;
}

// Builds an application/x-www-form-urlencoded body, keeping the order of the pairs and any
// duplicate names. Names and values are both encoded, so "&" or "=" inside a token cannot start a
// new field: "a=b" is sent as "a%3Db".
std::string form_serialize(const FormPairs& pairs) {
  std::string out;
  const auto encode = [&out](std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        append_percent(out, c);
      }
    }
  };
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

// Takes the text between the first and second dot, or up to the end when there is no second one,
// and copies just the listed claims that are present. A token that is not a JWT, does not decode
// or holds no object gives {}, so an opaque access token is no error for the caller.
nlohmann::json jwt_claims(std::string_view token) {
  nlohmann::json summary = nlohmann::json::object();
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return summary;
  std::string_view payload = token.substr(first_dot + 1);
  if (const auto second_dot = payload.find('.'); second_dot != std::string_view::npos) payload = payload.substr(0, second_dot);
  const auto bytes = base64_decode_lenient(payload);
  if (!bytes) return summary;
  const nlohmann::json claims = eda_checks::jsonio::parse_bounded(*bytes);
  if (!claims.is_object()) return summary;
  for (const char* key : {"iss", "client_id", "workspaceId", "scope", "exp"}) {
    if (const auto it = claims.find(key); it != claims.end()) summary[key] = *it;
  }
  return summary;
}

// Lays out 16 bytes as a version 4 UUID: 32 hex digits and 4 dashes, 36 characters. Bytes past the
// end of a shorter input count as zero, and those past 16 are ignored.
std::string state_uuid(std::string_view b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  const auto byte = [&b](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
  const auto two = [&](std::size_t i) {
    out += kHex[byte(i) >> 4];
    out += kHex[byte(i) & 0xF];
  };
  for (std::size_t i = 0; i < 4; ++i) two(i);
  out += '-';
  two(4);
  two(5);
  // The version digit 4 takes the place of the high half of byte 6; the low half follows it.
  out += "-4";
  out += kHex[byte(6) & 0xF];
  two(7);
  out += '-';
  // The variant digit must be 8, 9, a or b, so it is 8 plus the low two bits of byte 8. A byte of
  // 0x07 gives 8 + 3, "b", and then "7".
  out += kHex[8 + (byte(8) & 0x3)];
  out += kHex[byte(8) & 0xF];
  two(9);
  out += '-';
  for (std::size_t i = 10; i < 16; ++i) two(i);
  return out;
}

std::string s256_challenge(std::string_view verifier) {
  // The challenge is made over the 32 raw digest bytes, not over their hex text, so the hex is
  // turned back into bytes first. The nibble helper expects lowercase digits.
  const std::string hex = support::sha256_hex(verifier);
  std::string digest;
  digest.reserve(32);
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    digest += static_cast<char>((nibble(hex[i]) << 4) | nibble(hex[i + 1]));
  }
  return base64url_encode(digest);
}

// Puts the sign-in address together on the configured authority. The challenge goes into it, never
// the verifier, and the state is passed through for the caller to match against the answer.
std::string authorize_url(std::string_view client_id, std::string_view challenge, std::string_view state,
                          std::string_view select_mode) {
  FormPairs pairs = {{"client_id", std::string(client_id)},
                     {"response_type", "code"},
                     {"scope", "openid profile offline_access"},
                     {"redirect_uri", redirect_uri()},
                     {"code_challenge", std::string(challenge)},
                     {"code_challenge_method", "S256"},
                     {"state", std::string(state)}};
  // The mode "none" leaves the parameter out altogether; any other text is sent as given.
  if (select_mode != "none") pairs.emplace_back("selectWorkspace", std::string(select_mode));
  std::string url = authority_origin() + "/connect/authorize?";
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) url += '&';
    first = false;
    for (const char c : name) url += form_encode_byte(static_cast<unsigned char>(c));
    url += '=';
    for (const char c : value) url += form_encode_byte(static_cast<unsigned char>(c));
  }
  return url;
}

}  // namespace a365
