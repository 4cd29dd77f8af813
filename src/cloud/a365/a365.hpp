// The Zeziru 365 client: the token store in the bridge cache, the one HTTPS
// send routine towards the account authority, the wait relay and the user's
// workspace, the sign-in (OAuth 2 authorization code with PKCE, the code
// reaching a background thread through the wait relay), workspace queries and
// uploads, and the refresh and revocation of the grant.
//
// Tokens, authorization codes and PKCE verifiers are secrets: no reply, hint,
// error text or log line carries one. They leave the machine only towards the
// configured hosts, over HTTPS with certificate and host checks and without
// following redirects; on the machine they live only in "a365.json",
// protected for the current user.
#pragma once

// Only the Zeziru 365 sources, their verb family and the picture verbs (for
// the lenient base64 decoder) include this header.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace a365 {

// ---------------------------------------------------------------------------
// Settings (environment variables), read on every call

// A text is an acceptable origin: "https://host[:port]" without user-info,
// path, query or fragment (a single trailing "/" allowed), or the same with
// "http" for a loopback host while the stand-in setting is on. Answers the
// origin without the trailing "/".
std::optional<std::string> acceptable_origin(std::string_view text);

// ---------------------------------------------------------------------------
// Encoders and decoders

// Base64 of either alphabet, "=" anywhere ignored; none for any other character.
std::optional<std::string> base64_decode_lenient(std::string_view text);

// ---------------------------------------------------------------------------
// Token store

// The store object, token members in plain text; {} for a missing, unreadable
// or malformed file. A protected member that cannot be unprotected is left out.
nlohmann::json load_store();
// `token` when present (a string), else `accessToken`; a non-string `token` hides it.
std::optional<std::string> stored_token(const nlohmann::json& store);

// ---------------------------------------------------------------------------
// Verbs

nlohmann::json configure(const nlohmann::json& args);
nlohmann::json oauth_begin(const nlohmann::json& args);
nlohmann::json oauth_status_reply();
nlohmann::json oauth_cancel();
nlohmann::json refresh();
nlohmann::json logout();
nlohmann::json query(const nlohmann::json& args);
nlohmann::json files_upload(const nlohmann::json& args);

}  // namespace a365
