// The token store "a365.json" in the bridge cache: loaded whole on every verb,
// changed under one process-wide lock and saved whole through a temporary
// file and a rename, its token members protected for the current user.
#include <fmt/format.h>

#include <mutex>

#include "cloud/a365/a365.hpp"
#include "cloud/a365/internal.hpp"
#include "zeziru/agent/agent.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/support.hpp"

namespace a365 {
namespace {

constexpr const char* kSecretMembers[] = {"token", "accessToken", "refreshToken"};
// Far above any store the client writes; a larger file is not a store.
constexpr std::uintmax_t kMaxStoreBytes = 1024 * 1024;

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::filesystem::path store_path() { return agent::bridge_cache_dir() / "a365.json"; }

std::optional<std::string> oversized_token(const nlohmann::json& answer) {
  for (const char* key : {"access_token", "refresh_token"}) {
    const nlohmann::json* token = support::member(answer, key);
    if (token == nullptr || !token->is_string() || token->get_ref<const std::string&>().size() <= kMaxTokenBytes) continue;
    return fmt::format("the authority's {} is {} bytes; the longest kept is {}", key,
                       token->get_ref<const std::string&>().size(), kMaxTokenBytes);
  }
  return std::nullopt;
}

nlohmann::json load_store() {
  const auto path = store_path();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxStoreBytes || !std::filesystem::is_regular_file(path, ec)) return nlohmann::json::object();
  const auto bytes = support::read_file_bytes(path);
  if (!bytes) return nlohmann::json::object();
  nlohmann::json store = eda_checks::jsonio::parse_bounded(*bytes);
  if (!store.is_object()) return nlohmann::json::object();
  for (const char* key : kSecretMembers) {
    const auto it = store.find(key);
    if (it == store.end() || !it->is_string()) continue;
    if (auto plain = unprotect_secret(key, it->get_ref<const std::string&>())) {
      *it = std::move(*plain);
    } else {
      store.erase(key);  // cannot be unprotected (another user's or a lost key): absent
    }
  }
  return store;
}

std::expected<void, std::string> save_store(const nlohmann::json& store) {
  if (!store.is_object()) return std::unexpected("the store is not an object");
  nlohmann::json written = store;
  for (const char* key : kSecretMembers) {
    const auto it = written.find(key);
    if (it == written.end() || !it->is_string()) continue;
    auto sealed = protect_secret(key, it->get_ref<const std::string&>());
    if (!sealed) return std::unexpected(sealed.error());
    *it = std::move(*sealed);
  }
  const auto path = store_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return support::write_file_atomic(path, eda_checks::jsonio::dump(written), /*owner_only=*/true);
}

std::optional<std::string> stored_token(const nlohmann::json& store) {
  if (!store.is_object()) return std::nullopt;
  // Present means there and not null; a present `token` that is no text hides `accessToken`.
  const auto token = store.find("token");
  const char* key = token != store.end() && !token->is_null() ? "token" : "accessToken";
  const auto it = store.find(key);
  if (it == store.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<void, std::string> change_store(const std::function<bool(nlohmann::json& store)>& change) {
  std::lock_guard lock(store_mutex());
  nlohmann::json store = load_store();
  if (!change(store)) return {};
  return save_store(store);
}

}  // namespace a365
