// The settings that name the cloud services, the rules for where a secret may
// be sent, the workspace host, and the one HTTPS send routine.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "cloud/a365/a365.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "cloud/a365/internal.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "base/trace/trace.hpp"

namespace a365 {
namespace {

// Origins have no trailing "/", since the paths appended to them begin with one.
constexpr std::string_view kDefaultAuthority = "https://auth.zeziru.com";
constexpr std::string_view kDefaultRelay = "https://actionwait.zeziru.com";
constexpr std::string_view kFailed = "Zeziru request failed: ";

// The parts of a URL as curl reads it; none when curl cannot read it.
struct UrlParts {
  std::string scheme, host, port, path, query, fragment;
  bool user_info = false;
};

// Lets curl split the URL, so the checks here judge the same host that curl would connect to. The
// handle is freed on every path once it exists, and so is each string curl hands out.
std::optional<UrlParts> url_parts(std::string_view url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<UrlParts> out;
  const std::string text(url);
  // With no flags set, curl neither guesses a missing scheme nor takes one it does not support;
  // such a text gives no parts.
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    UrlParts parts;
    const auto get = [handle](CURLUPart part, std::string& into, unsigned flags = 0) {
      char* value = nullptr;
      const bool ok = curl_url_get(handle, part, &value, flags) == CURLUE_OK && value;
      if (ok) into = value;
      if (value) curl_free(value);
      return ok;
    };
    get(CURLUPART_SCHEME, parts.scheme);
    get(CURLUPART_HOST, parts.host);
    get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
    get(CURLUPART_PATH, parts.path);
    get(CURLUPART_QUERY, parts.query);
    get(CURLUPART_FRAGMENT, parts.fragment);
    std::string ignored;
    // A user name or a password alone is enough. Their text is not kept, only the fact that there
    // is one.
    parts.user_info = get(CURLUPART_USER, ignored) || get(CURLUPART_PASSWORD, ignored);
    out = std::move(parts);
  }
  curl_url_cleanup(handle);
  return out;
}

bool scheme_allowed(const UrlParts& parts) {
  if (parts.user_info || parts.host.empty()) return false;
  if (parts.scheme == "https") return true;
  return parts.scheme == "http" && standin_http_allowed() && support::is_loopback_host(parts.host);
}

// Reads the variable anew on each call, so a changed environment takes effect at once. Unset and
// empty both mean the fallback, without a log line.
std::string origin_setting(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return std::string(fallback);
  if (auto origin = acceptable_origin(value)) return *origin;
  // A wrong setting never sends anything elsewhere: the built-in origin is used.
  static std::mutex mutex;
  // One flag serves all variables: only the first refused setting of the process is logged. The
  // line names the variable but not its value.
  static bool reported = false;
  bool first = false;
  {
    std::lock_guard lock(mutex);
    first = !reported;
    reported = true;
  }
  if (first) trace::trace_line(fmt::format("a365: {} is not an https origin; the built-in origin is used", variable));
  return std::string(fallback);
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The host part of "host[:port]" or "[v6][:port]" without the port.
std::string_view host_without_port(std::string_view host) {
  // The colons inside the brackets belong to the address, so the cut is made at "]": "[::1]:8080"
  // gives "[::1]". Without a closing bracket the text comes back whole.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  const auto colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

}  // namespace

// Only the exact value "1" switches it on; "true" or "yes" do not.
bool standin_http_allowed() {
  const char* value = std::getenv("FERROLINK_A365_STANDIN");
  return value && std::string_view(value) == "1";
}

// Checks the parts curl reads and then the text itself, because curl's view hides some
// differences. The result is the caller's own spelling, less one trailing "/".
std::optional<std::string> acceptable_origin(std::string_view text) {
  std::string origin(text);
  if (origin.ends_with('/')) origin.pop_back();
  if (!eda_checks::jsonio::is_valid_utf8(origin) || origin.find("://") == std::string::npos) return std::nullopt;
  // Refuses spaces and control characters. The cast matters: as signed char, UTF-8 bytes from 0x80
  // up would be negative and refused too.
  if (std::ranges::any_of(origin, [](char c) { return static_cast<unsigned char>(c) <= ' '; })) return std::nullopt;
  const auto parts = url_parts(origin);
  if (!parts || !scheme_allowed(*parts)) return std::nullopt;
  if ((!parts->path.empty() && parts->path != "/") || !parts->query.empty() || !parts->fragment.empty()) return std::nullopt;
  // Nothing after the authority: "https://host:port" exactly.
  const std::string_view rest = std::string_view(origin).substr(origin.find("://") + 3);
  if (rest.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  return origin;
}

// The looser check for full addresses: path and query are allowed, and the host is not compared
// with the configured ones. endpoint_on_authority adds that comparison.
bool url_allowed(std::string_view url) {
  if (!eda_checks::jsonio::is_valid_utf8(url)) return false;
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= ' '; })) return false;
  const auto parts = url_parts(url);
  return parts && scheme_allowed(*parts);
}

std::string authority_origin() { return origin_setting("FERROLINK_A365_AUTHORITY", kDefaultAuthority); }
std::string relay_origin() { return origin_setting("FERROLINK_A365_RELAY", kDefaultRelay); }
// The fixed endpoints are built from the authority setting at each call, so they follow it without
// any cached state.
std::string token_endpoint_url() { return authority_origin() + "/connect/token"; }
std::string revocation_endpoint_url() { return authority_origin() + "/connect/revocation"; }
std::string redirect_uri() { return authority_origin() + "/api/AuthComplete"; }

// Answers the stored endpoint only if scheme, host and port match the configured authority, else
// the fallback. An endpoint stored under an earlier authority setting is thus ignored after the
// setting changes, and the grant goes to the present one.
std::string endpoint_on_authority(const nlohmann::json& store, std::string_view key, std::string_view fallback) {
  const std::string stored = support::text_member(store, key);
  if (stored.empty() || !url_allowed(stored)) return std::string(fallback);
  const auto mine = url_parts(stored);
  const auto authority = url_parts(authority_origin());
  if (!mine || !authority) return std::string(fallback);
  if (mine->scheme != authority->scheme || mine->host != authority->host || mine->port != authority->port) {
    return std::string(fallback);
  }
  return stored;
}

std::string workspace_host(std::string_view workspace) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  while (workspace.starts_with(kHttps)) workspace.remove_prefix(kHttps.size());
  while (workspace.starts_with(kHttp)) workspace.remove_prefix(kHttp.size());
  while (workspace.ends_with('/')) workspace.remove_suffix(1);
  return std::string(workspace);
}

// Accepts "name", "name:port", "[v6]" and "[v6]:port". Nothing that could end the host part of a
// URL, such as "/", "?", "#" or "@", gets through, which matters because workspace_url inserts the
// host as it is.
bool is_valid_workspace_host(std::string_view host) {
  if (host.empty()) return false;
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    // The shortest address inside the brackets is "::", which puts "]" at index 3.
    if (close == std::string_view::npos || close < 3) return false;
    const std::string_view inside = host.substr(1, close - 1);
    if (!std::ranges::all_of(inside, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; })) {
      return false;
    }
    const std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
    name = {};
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (!port.empty()) {
    // The length limit comes before std::stoul, so the number cannot overflow or throw: at most
    // 99999 is converted, and 65536 is then refused.
    if (port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (std::stoul(std::string(port)) > 65535) return false;
  }
  if (!host.starts_with('[')) {
    if (name.empty() || name.starts_with('.') || name.starts_with('-')) return false;
    if (!std::ranges::all_of(name, is_host_char)) return false;
  }
  return true;
}

// The path must bring its own leading "/". Plain http is chosen under the same two conditions that
// scheme_allowed demands, so send_http accepts the result.
std::string workspace_url(std::string_view host, std::string_view path) {
  const bool plain = standin_http_allowed() && support::is_loopback_host(host_without_port(host));
  return fmt::format("{}://{}{}", plain ? "http" : "https", host, path);
}

HttpBody HttpBody::of_form(FormPairs pairs) {
  HttpBody body;
  body.kind = Kind::form;
  body.form = std::move(pairs);
  return body;
}

// Keeps a pointer, not a copy: the value must outlive the send_http call.
HttpBody HttpBody::of_json(const nlohmann::json& value) {
  HttpBody body;
  body.kind = Kind::json;
  body.json = &value;
  return body;
}

// Holds only a view, which spares copying a large upload; the bytes must stay valid until
// send_http returns. No content type is implied, so the caller passes one as a header.
HttpBody HttpBody::of_raw(std::string_view bytes) {
  HttpBody body;
  body.kind = Kind::raw;
  body.raw = bytes;
  return body;
}

// Turns any body into JSON without failing. An empty or non-UTF-8 body gives {}, one past the
// bounds "_refused", unparsable text "_raw". Valid JSON may still be an array or a plain value, so
// callers test is_object before reading members.
HttpReply reply_of(std::uint16_t status, std::string_view body) {
  if (body.empty()) return {status, nlohmann::json::object()};
  if (!eda_checks::jsonio::is_valid_utf8(body)) return {status, nlohmann::json::object()};
  // An answer past the reader's bounds is not read at all, nor passed on.
  if (const auto why = eda_checks::jsonio::bounds_refusal(body)) return {status, {{"_refused", *why}}};
  // The false turns exceptions off; a syntax error shows as a discarded value instead.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return {status, {{"_raw", std::string(body)}}};
  return {status, std::move(parsed)};
}

// The error branch means that no HTTP answer was obtained. An answer with status 400 or 500 is a
// normal reply, so callers must check the status themselves.
std::expected<HttpReply, std::string> send_http(const HttpRequest& request, const HttpBody& body) {
  // Checked here for each request, whatever the caller checked before, so nothing is serialized or
  // sent for a refused address.
  if (!url_allowed(request.url)) {
    return std::unexpected(std::string(kFailed) + "the address is not an https address of the configured services");
  }
  // payload views either payload_text or the caller's raw bytes, so payload_text must live until
  // http_post has returned.
  std::string payload_text;
  std::string_view payload;
  std::string default_type;
  switch (body.kind) {
    case HttpBody::Kind::form:
      payload_text = form_serialize(body.form);
      payload = payload_text;
      default_type = "application/x-www-form-urlencoded";
      break;
    case HttpBody::Kind::json:
      payload_text = eda_checks::jsonio::dump(body.json ? *body.json : nlohmann::json(nullptr));
      payload = payload_text;
      default_type = "application/json";
      break;
    case HttpBody::Kind::raw:
      payload = body.raw;
      break;
  }

  // A timeout of 0 becomes 1 second, and a very large one is cut to the common maximum.
  const std::uint64_t secs = std::clamp<std::uint64_t>(request.timeout_secs, 1,
                                                       static_cast<std::uint64_t>(support::kMaxTimeout.count()));
  ob::HttpPost post{.url = request.url,
                    .body = payload,
                    .timeout = std::chrono::seconds(secs),
                    .protocols = standin_http_allowed() ? "https,http" : "https"};
  bool has_type = false;
  for (const auto& [name, value] : request.headers) {
    // A header line is never split by a planted CR or LF.
    if (name.empty() || (name + value).find_first_of("\r\n") != std::string::npos) continue;
    // Header names are case-insensitive, so the comparison is made in lowercase. A caller's own
    // "content-type" then suppresses the default, and the request does not carry two.
    std::string lower = name;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "content-type") has_type = true;
    post.headers.push_back(name + ": " + value);
  }
  if (!has_type && !default_type.empty()) post.headers.push_back("Content-Type: " + default_type);

  const ob::HttpPostReply reply = ob::http_post(post);
  if (!reply.error.empty()) return std::unexpected(std::string(kFailed) + reply.error);
  // Clamped before narrowing to 16 bits: 70000 becomes 65535 instead of wrapping round to 4464,
  // and a negative status becomes 0.
  return reply_of(static_cast<std::uint16_t>(std::clamp<long>(reply.status, 0, 65535)), reply.body);
}

}  // namespace a365
