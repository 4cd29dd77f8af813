// The declarations of src/cloud/a365/ that only the module itself and its tests
// use: the settings and endpoints, the one HTTPS send routine, the encoders,
// the token store's writer and its protection, and the sign-in flow with its
// test seams. Other modules include a365.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/a365/a365.hpp"

namespace a365 {

// ---------------------------------------------------------------------------
// Settings (environment variables), read on every call

// The account authority's origin: FERROLINK_A365_AUTHORITY when it holds an
// acceptable origin, else the built-in https origin.
std::string authority_origin();
// The wait relay's origin: FERROLINK_A365_RELAY when acceptable, else the built-in one.
std::string relay_origin();
// FERROLINK_A365_STANDIN is "1": plain http is then accepted for a loopback
// host (the stand-in of the cloud services). Off by default.
bool standin_http_allowed();

// The URL may carry a secret: https, or http to a loopback host while the
// stand-in setting is on; no user-info.
bool url_allowed(std::string_view url);

std::string token_endpoint_url();      // authority + "/connect/token"
std::string revocation_endpoint_url();  // authority + "/connect/revocation"
std::string redirect_uri();             // authority + "/api/AuthComplete"
// A stored endpoint is used only when it lies on the authority origin (same
// scheme, host and port, no user-info); otherwise the default endpoint is.
std::string endpoint_on_authority(const nlohmann::json& store, std::string_view key, std::string_view fallback);

// The workspace host of a stored workspace text: leading "https://", then
// leading "http://" removed, then trailing "/" removed.
std::string workspace_host(std::string_view workspace);
// The host is a host name or address with an optional port and nothing else.
bool is_valid_workspace_host(std::string_view host);
// The URL of a workspace path on that host: https, or http for a loopback
// host while the stand-in setting is on.
std::string workspace_url(std::string_view host, std::string_view path);

// ---------------------------------------------------------------------------
// HTTP

using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpBody {
  enum class Kind { form, json, raw };
  Kind kind = Kind::raw;
  FormPairs form;
  const nlohmann::json* json = nullptr;
  std::string_view raw;  // not copied: the caller keeps it alive across the call

  static HttpBody of_form(FormPairs pairs);
  static HttpBody of_json(const nlohmann::json& value);
  static HttpBody of_raw(std::string_view bytes);
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // Authorization, Content-Type
  std::uint64_t timeout_secs = 60;                           // the whole exchange; at least 1 s
};

// The outcome of one exchange that got an answer: its status and its body as
// JSON (empty or unreadable: {}, JSON of any type as it is, other text
// {"_raw": text}).
struct HttpReply {
  std::uint16_t status = 0;
  nlohmann::json json;
};

// One POST, sent once; the failure text ("Zeziru request failed: ...") when no
// answer came or the URL is not one a secret may go to.
std::expected<HttpReply, std::string> send_http(const HttpRequest& request, const HttpBody& body);
// The reply of an answer as read (the body parsing rule above).
HttpReply reply_of(std::uint16_t status, std::string_view body);

// The application/x-www-form-urlencoded form of the pairs.
std::string form_serialize(const FormPairs& pairs);

// ---------------------------------------------------------------------------
// Encoders and decoders

// n bytes of the system's cryptographic generator, or "no OS entropy: ...".
std::expected<std::string, std::string> random_bytes(std::size_t n);
// Tests replace the generator (an empty function restores the system's).
void set_random_source_for_tests(std::function<std::expected<std::string, std::string>(std::size_t)> source);

// URL-safe base64 without padding.
std::string base64url_encode(std::string_view bytes);

// One byte of the authorize URL's query.
std::string form_encode_byte(unsigned char byte);
// The unverified claim summary of a JWT: iss, client_id, workspaceId, scope, exp.
nlohmann::json jwt_claims(std::string_view token);
// The sign-in state: 16 random bytes as a version-4 UUID text.
std::string state_uuid(std::string_view bytes16);
// The S256 PKCE challenge of a verifier.
std::string s256_challenge(std::string_view verifier);
// The authorize URL of a flow; `select_mode` "none" leaves selectWorkspace out.
std::string authorize_url(std::string_view client_id, std::string_view challenge, std::string_view state,
                          std::string_view select_mode);

// ---------------------------------------------------------------------------
// Token store

std::filesystem::path store_path();

// The longest token the store keeps. Real access tokens are a few kilobytes;
// a longer one from the authority would make a store its own reader refuses.
inline constexpr std::size_t kMaxTokenBytes = 16 * 1024;
// Why the tokens of an authority's answer are not stored ("the authority's
// access_token is 5000000 bytes; the longest kept is 16384"); none when every
// access_token and refresh_token text fits.
std::optional<std::string> oversized_token(const nlohmann::json& answer);
// Writes the whole object through a temporary file and a rename, readable by
// the current user only, token members protected. A token that cannot be
// protected is never written in the clear: the save fails.
std::expected<void, std::string> save_store(const nlohmann::json& store);

// Runs `change` on a fresh load under the process-wide store lock and saves
// the store when it answers true. No HTTP call runs under the lock.
std::expected<void, std::string> change_store(const std::function<bool(nlohmann::json& store)>& change);

// The protected form of one token member's text, and back. A text without the
// protection marker is plain and comes back unchanged; a marked text that
// cannot be unprotected gives none.
std::expected<std::string, std::string> protect_secret(std::string_view name, std::string_view plain);
std::optional<std::string> unprotect_secret(std::string_view name, std::string_view stored);
bool is_protected_text(std::string_view stored);

// ---------------------------------------------------------------------------
// The sign-in flow

// A copy of the process-wide flow record; {"status": "idle"} when there is none.
nlohmann::json oauth_flow_status();
void set_oauth_flow(nlohmann::json record);
// The body of the thread "zeziru-a365-oauth": poll, check, exchange and store.
void await_authorization(std::string client_id, std::string workspace, std::string state, std::string verifier,
                         std::uint64_t timeout_secs);

// How begin starts its thread (tests make it fail); an empty function restores
// the service's named detached thread.
using ThreadStarter = std::function<std::expected<void, std::string>(std::function<void()> body)>;
void set_thread_starter_for_tests(ThreadStarter starter);
// Forgets the flow record and clears the cancel flag (tests).
void reset_oauth_flow_for_tests();

// ---------------------------------------------------------------------------
// The library schema verb

// The elements of an introspection type's `fields` array (copied whole, in
// order) whose `name`, in lower case, contains one of the library words
// "lib", "component", "symbol", "footprint", "part", "datasheet"; a value that
// is not an array gives none.
std::vector<nlohmann::json> schema_fields_matching(const nlohmann::json* fields);

}  // namespace a365
