// Digests and hashes as hex text: FNV-1a for the ids and revisions the
// service derives from texts, SHA-256 (OpenSSL) for the agent script's name.
#include <openssl/evp.h>

#include <cstdio>

#include "base/support/support.hpp"

namespace support {

std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t h) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

std::string hex16(std::uint64_t h) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
  return out;
}

std::string fnv1a_hex(std::string_view bytes) { return hex16(fnv1a64(bytes)); }

std::string hex_word(std::uint32_t word) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", word);
  return buf;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) return {};
  std::string out;
  for (unsigned int i = 0; i < length; i += 4) {
    out += hex_word((std::uint32_t{digest[i]} << 24) | (std::uint32_t{digest[i + 1]} << 16) |
                    (std::uint32_t{digest[i + 2]} << 8) | std::uint32_t{digest[i + 3]});
  }
  return out;
}

}  // namespace support
