// Keeping the grant alive and ending it: the refresh exchanges the stored
// refresh token for a new access token; the logout revokes the refresh grant
// at the authority and removes every cached token, keeping the workspace and
// the client id. Neither holds the store lock across its HTTP call.
#include <fmt/format.h>

#include "cloud/a365/a365.hpp"
#include "cloud/a365/internal.hpp"
#include "base/support/support.hpp"

namespace a365 {
namespace {

using nlohmann::json;

// Time limit in seconds for each of the two grant calls, refresh and revocation.
constexpr std::uint64_t kGrantSecs = 60;

// Cuts off the fraction and answers 0 for a clock that reads zero or less, so expiresAt is stored
// as a whole number.
std::int64_t now_whole_secs() {
  const double now = support::now_unix_secs();
  return now > 0 ? static_cast<std::int64_t>(now) : 0;
}

json store_write_failed(std::string_view why, std::string_view hint) {
  return support::error_reply("a365_store_write_failed", "The token store could not be written: " + std::string(why),
                              hint);
}

}  // namespace

// Works in three steps: read the grant from the store, exchange it over HTTP, then write the
// result through change_store, which hands over a fresh copy of the store. Each failure before the
// last step leaves the stored tokens as they were, so the verb can be called again.
json refresh() {
  const json store = load_store();
  const std::string client_id = support::text_member(store, "clientId");
  const std::string refresh_token = support::text_member(store, "refreshToken");
  if (client_id.empty() || refresh_token.empty()) {
    return {{"success", false},
            {"errorCode", "a365_refresh_not_configured"},
            {"_hint", "Complete zeziru_a365_oauth_begin first with offline_access."}};
  }
  // The address kept in the store is used only if it lies on the configured authority; otherwise
  // the built-in path there is taken, since the refresh token travels in the body.
  const std::string endpoint = endpoint_on_authority(store, "tokenEndpoint", token_endpoint_url());
  const auto answer = send_http(
      {endpoint, {}, kGrantSecs},
      HttpBody::of_form({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_id}}));
  if (!answer) return {{"success", false}, {"errorCode", "a365_network_error"}, {"error", answer.error()}};
  if (answer->status != 200 || !answer->json.is_object() || !answer->json.contains("access_token")) {
    // The OAuth error code says more than the status, so it is preferred: "invalid_grant" rather
    // than "400". The status stands in when the answer names no error.
    const std::string error = support::text_member(answer->json, "error");
    return {{"success", false},
            {"errorCode", "a365_refresh_failed"},
            {"error", fmt::format("Token refresh failed ({}).", error.empty() ? std::to_string(answer->status) : error)}};
  }
  // Checked before anything is stored, so a refused answer leaves the old tokens in place.
  if (const auto why = oversized_token(answer->json)) {
    return {{"success", false}, {"errorCode", "a365_refresh_failed"}, {"error", fmt::format("Token refresh failed ({}).", *why)}};
  }
  const std::string access = support::text_member(answer->json, "access_token");
  const auto rotated = answer->json.find("refresh_token");
  const auto expires_in = support::int_value(support::member_or_null(answer->json, "expires_in"));
  // Stored only while the grant is still the one refreshed: a logout or a new
  // sign-in that came in between is not undone by an older grant's tokens.
  bool still_ours = false;
  json workspace = nullptr;
  const auto saved = change_store([&](json& fresh) {
    // The refresh token identifies the grant. After a logout the member is gone and reads as
    // empty, which cannot equal refresh_token, as that was checked to be non-empty above.
    still_ours = support::text_member(fresh, "refreshToken") == refresh_token;
    if (!still_ours) return false;
    // Both names are written because stored_token prefers "token" and falls back to "accessToken";
    // updating one alone would leave a stale token under the other.
    fresh["token"] = access;
    fresh["accessToken"] = access;
    // An authority that does not rotate sends no new refresh token; the old one then stays, as it
    // is still needed for the next refresh.
    if (rotated != answer->json.end() && rotated->is_string()) fresh["refreshToken"] = *rotated;
    // Absolute expiry in Unix seconds: at 1000 with expires_in 3600 it is 4600. Without a readable
    // expires_in it equals the present time.
    fresh["expiresAt"] = now_whole_secs() + expires_in.value_or(0);
    workspace = support::member_or_null(fresh, "workspace");
    return true;
  });
  // The tokens just received are dropped here, and the store keeps whatever the logout or the new
  // sign-in left in it.
  if (!still_ours) {
    return {{"success", false},
            {"errorCode", "a365_refresh_failed"},
            {"error", "Token refresh failed (the stored grant changed during the refresh)."}};
  }
  if (!saved) return store_write_failed(saved.error(), "The refreshed token was not kept: call zeziru_a365_refresh again.");
  return {{"success", true},
          {"workspace", workspace},
          {"claims", jwt_claims(access)},
          {"_hint", "Access token refreshed; rotated refresh token (if any) was stored atomically."}};
}

// Revokes first and erases afterwards: the revocation needs the refresh token, so erasing it first
// would leave a live grant at the authority that could no longer be ended from here. If the
// revocation fails, the verb returns with the store untouched and can be repeated.
json logout() {
  const json store = load_store();
  const std::string client_id = support::text_member(store, "clientId");
  const std::string refresh_token = support::text_member(store, "refreshToken");
  bool revoked = false;
  // Without a client id or a refresh token there is nothing to revoke remotely. The local tokens
  // are still removed, and the reply says "revoked": false.
  if (!client_id.empty() && !refresh_token.empty()) {
    const std::string endpoint = endpoint_on_authority(store, "revocationEndpoint", revocation_endpoint_url());
    const auto answer = send_http(
        {endpoint, {}, kGrantSecs},
        HttpBody::of_form({{"token", refresh_token}, {"token_type_hint", "refresh_token"}, {"client_id", client_id}}));
    constexpr std::string_view kKept = "The local grant was retained because remote revocation did not succeed.";
    if (!answer) return support::error_reply("a365_network_error", answer.error(), kKept);
    if (answer->status != 200) {
      const std::string text = fmt::format("Token revocation returned HTTP {}.", answer->status);
      return support::error_reply("a365_revoke_failed", text, text);
    }
    revoked = true;
  }
  json workspace = nullptr;
  const auto saved = change_store([&](json& fresh) {
    bool changed = false;
    // The erase stands left of "||" on purpose: the other way round, the first removed key would
    // short-circuit the rest and leave them in the file.
    for (const char* key : {"token", "accessToken", "refreshToken", "expiresAt"}) changed = fresh.erase(key) > 0 || changed;
    workspace = support::member_or_null(fresh, "workspace");
    return changed;
  });
  // Never "removed" while the file still holds them.
  if (!saved) return store_write_failed(saved.error(), "The tokens are still in the bridge cache: call zeziru_a365_logout again.");
  return {{"success", true},
          {"revoked", revoked},
          {"workspace", workspace},
          {"_hint", "OAuth tokens were removed from the bridge cache."}};
}

}  // namespace a365
