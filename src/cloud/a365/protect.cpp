// Protection at rest of the token members of the store, for the current user.
// On Windows the user-scoped data protection of the system seals them; here
// AES-256-GCM does, with a per-user key in the data folder (outside the bridge
// cache, so that a copied cache carries no key). A protected text starts with
// a marker naming its form; a text without one is plain and is read as it is.
#include "base/platform/windows_api.hpp"

#ifdef _WIN32
#include <wincrypt.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <openssl/evp.h>

#include <memory>
#include <mutex>

#include "cloud/a365/a365.hpp"
#include "cloud/a365/internal.hpp"
#include "base/support/support.hpp"

namespace a365 {
namespace {

// Both markers are part of the stored format. If one were changed, texts already stored with it
// would no longer be recognised and would be taken for plain tokens.
constexpr std::string_view kGcmMarker = "ovix-sealed:v1:";
constexpr std::string_view kDpapiMarker = "ovix-dpapi:v1:";
// An AES-256 key is 32 bytes, 12 is the nonce length GCM uses by default, and 16 is the full GCM
// tag.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Binds a sealed text to the member it was written for.
std::string associated_data(std::string_view name) { return "a365.json:" + std::string(name); }

#ifndef _WIN32

std::filesystem::path key_path() { return support::user_data_dir() / "a365.key"; }

// The size check matters beyond a damaged file: the cipher calls read 32 bytes from a bare pointer
// and are never told the length.
std::optional<std::string> read_key() {
  const auto bytes = support::read_file_bytes(key_path());
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  return *bytes;
}

// The user's key, made on first use: created exclusively, readable by the user
// alone, so two writers never end up with different keys.
std::optional<std::string> key_for_sealing() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto key = read_key()) return key;
  const auto fresh = random_bytes(kKeyBytes);
  if (!fresh || fresh->size() != kKeyBytes) return std::nullopt;
  const std::string path = support::path_text(key_path());
  // O_EXCL makes the create fail when the file exists, so an existing key, and with it every token
  // sealed under it, is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  // A key file the other process has not finished writing has the wrong size, so `read_key` gives
  // none and this sealing fails instead of using half a key.
  if (fd < 0) return read_key();  // another process made it first
  const bool written = ::write(fd, fresh->data(), fresh->size()) == static_cast<ssize_t>(fresh->size());
  const bool closed = ::close(fd) == 0;
  // A short file must not stay behind: `read_key` would refuse it and O_EXCL would block every
  // later attempt to make a key.
  if (!written || !closed) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return *fresh;
}

// Frees the context on each return path, including the early failures.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Draws a new nonce on every call, because GCM loses its protection when one key meets the same
// nonce twice. Sealing the same token again therefore gives a different text.
std::optional<std::string> seal(std::string_view key, std::string_view aad, std::string_view plain) {
  const auto nonce = random_bytes(kNonceBytes);
  if (!nonce || nonce->size() != kNonceBytes) return std::nullopt;
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string out = *nonce;
  // The layout is nonce, ciphertext, tag: a 100-byte token takes 12 + 100 + 16 = 128 bytes.
  // `open_sealed` cuts it up by the same sizes.
  out.resize(kNonceBytes + plain.size() + kTagBytes);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + kNonceBytes);
  int length = 0;
  int final_length = 0;
  // The order is fixed: the associated data goes in first, with no output buffer, then the text,
  // and the tag exists only after the final call. GCM does not pad, so the ciphertext is as long
  // as the text.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &length, bytes_of(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open_sealed(std::string_view key, std::string_view aad, std::string_view sealed) {
  // Below 28 bytes the subtractions that follow would wrap around; exactly 28 is a sealed empty
  // text.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::string_view nonce = sealed.substr(0, kNonceBytes);
  const std::string_view cipher = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
  // A copy, because the control call takes a pointer to non-const data.
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string plain(cipher.size(), '\0');
  int length = 0;
  int final_length = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // The tag must be set before the final call, which compares it. Until that succeeds the
  // decrypted bytes are unproven, so a wrong key, another member name or a changed byte gives none
  // and no partial text.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &length, bytes_of(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + length, &final_length) != 1) {
    return std::nullopt;
  }
  return plain;
}

#else

// One routine for both directions. The associated data is passed as extra entropy and must be the
// same when unprotecting. The casts drop const only because DATA_BLOB has no const form, and the
// flag makes the call fail where it would otherwise show a prompt.
std::optional<std::string> dpapi(std::string_view aad, std::string_view input, bool protect) {
  DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
  DATA_BLOB entropy{static_cast<DWORD>(aad.size()), reinterpret_cast<BYTE*>(const_cast<char*>(aad.data()))};
  DATA_BLOB out{};
  const BOOL ok = protect ? CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                          : CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system allocated this buffer and the caller must free it with LocalFree. It is wiped
  // first, since after unprotecting it holds the plain token.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return result;
}

#endif

}  // namespace

// Knows both forms on every platform, so a text sealed on another system is recognised and not
// sent as if it were a token.
bool is_protected_text(std::string_view stored) {
  return stored.starts_with(kGcmMarker) || stored.starts_with(kDpapiMarker);
}

// The sealed bytes are binary; base64url makes them text that fits into a JSON string after the
// marker.
std::expected<std::string, std::string> protect_secret(std::string_view name, std::string_view plain) {
  const std::string aad = associated_data(name);
#ifdef _WIN32
  const auto sealed = dpapi(aad, plain, true);
  if (!sealed) return std::unexpected("the token could not be protected for this user");
  return std::string(kDpapiMarker) + base64url_encode(*sealed);
#else
  const auto key = key_for_sealing();
  if (!key) return std::unexpected("the per-user key of the token store could not be made");
  const auto sealed = seal(*key, aad, plain);
  if (!sealed) return std::unexpected("the token could not be protected for this user");
  return std::string(kGcmMarker) + base64url_encode(*sealed);
#endif
}

std::optional<std::string> unprotect_secret(std::string_view name, std::string_view stored) {
  if (!is_protected_text(stored)) return std::string(stored);
  const std::string aad = associated_data(name);
#ifdef _WIN32
  // Sealed by the other platform's method: it cannot be opened here, and `load_store` then drops
  // the member.
  if (!stored.starts_with(kDpapiMarker)) return std::nullopt;
  const auto blob = base64_decode_lenient(stored.substr(kDpapiMarker.size()));
  if (!blob) return std::nullopt;
  return dpapi(aad, *blob, false);
#else
  if (!stored.starts_with(kGcmMarker)) return std::nullopt;
  const auto blob = base64_decode_lenient(stored.substr(kGcmMarker.size()));
  // Uses `read_key` and not `key_for_sealing`: reading never creates a key, and a new one could
  // not open older texts anyway.
  const auto key = read_key();
  if (!blob || !key) return std::nullopt;
  return open_sealed(*key, aad, *blob);
#endif
}

}  // namespace a365
