#include "desktop/ob/ob.hpp"
#include "desktop/ob/web.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/clocks/deadline.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "base/trace/trace.hpp"

namespace ob {
namespace {

constexpr std::size_t kErrorBodyChars = 200;
constexpr std::chrono::milliseconds kCutSlack{10};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The host of a URL, or none when curl cannot read the URL.
std::optional<std::string> url_host(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<std::string> host;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
      host = part;
      curl_free(part);
    }
  }
  curl_url_cleanup(handle);
  return host;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  const auto host = url_host(std::string(url));
  return host && support::is_loopback_host(*host);
}

namespace {

// The token goes only to a relay on this machine: a base address elsewhere
// would hand the user's relay token to whoever answers there. The first call
// to each such base leaves one trace line.
bool token_allowed(const std::string& url) {
  if (is_loopback_url(url)) return true;
  const auto host = url_host(url);
  static std::mutex mutex;
  static std::set<std::string> reported;
  bool first = false;
  {
    std::lock_guard lock(mutex);
    first = reported.insert(url).second;
  }
  if (first) {
    trace::trace_line(fmt::format("relay token withheld: OVIX_DIRECT_API_URL points at {}, not a loopback address",
                                  host.value_or("an unreadable address")));
  }
  return false;
}

nlohmann::json unreachable(std::string_view why) {
  return {{"success", false}, {"errorCode", "ob_unreachable"}, {"error", fmt::format("ob unreachable: {}", why)}};
}

nlohmann::json callback_failed(long status, std::string_view body) {
  const std::string text = eda_checks::jsonio::is_valid_utf8(body) ? eda_checks::text::first_chars(body, kErrorBodyChars) : "";
  return {{"success", false}, {"errorCode", "ob_callback_failed"}, {"error", fmt::format("ob HTTP {}: {}", status, text)}};
}

nlohmann::json not_json(std::string_view reason) {
  return {{"success", false}, {"error", fmt::format("ob reply not JSON: {}", reason)}};
}

}  // namespace

std::string relay_url() {
  std::string base(kDefaultBase);
  if (const char* env = std::getenv("OVIX_DIRECT_API_URL"); env && eda_checks::jsonio::is_valid_utf8(env)) {
    base = env;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/command";
}

nlohmann::json request_body(std::string_view operation, const nlohmann::json& args) {
  nlohmann::json sent = args;
  if (sent.is_object() && !sent.contains("caller")) {
    sent["caller"] = {{"aiThread", "ferrolink"}, {"source", "bridge"}};
  }
  return {{"args", std::move(sent)}, {"command", operation}};
}

nlohmann::json reply_from_answer(long status, std::string_view body) {
  if (status >= 400) return callback_failed(status, body);
  if (const auto why = eda_checks::jsonio::bounds_refusal(body)) {
    return not_json(fmt::format("Failed to read JSON: {}", *why));
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return not_json(fmt::format("Failed to read JSON: {}", e.what()));
  }
  if (!parsed.is_object()) return parsed;
  const auto output = parsed.find("output");
  if (output == parsed.end() || !output->is_string()) return parsed;
  nlohmann::json inner = eda_checks::jsonio::parse_bounded(output->get_ref<const std::string&>());
  if (!inner.is_object()) return parsed;
  for (const char* key : {"success", "status", "error", "errorCode"}) {
    if (const auto it = parsed.find(key); it != parsed.end() && !inner.contains(key)) inner[key] = *it;
  }
  return inner;
}

namespace {

// The one handle kept between relay calls, with the connection it keeps open:
// a call made within a connection scope takes it (or makes a handle of its
// own while another call has it, or when none is kept) and puts it back
// afterwards, so no lock is held across an exchange. One connection at most
// stays open, so that calls running at once never hold more than one of the
// relay's connections idle. A connection that broke, or was cut by its
// time-out, is closed by the handle, and the next call opens a new one.
std::atomic<CURL*> g_kept_handle{nullptr};
// How many connection scopes the thread is in.
thread_local int t_scope_depth = 0;

CURL* take_handle(bool keep) {
  if (keep && t_scope_depth > 0) {
    if (CURL* kept = g_kept_handle.exchange(nullptr)) return kept;
  }
  return curl_easy_init();
}

void give_back_handle(CURL* curl, bool keep) {
  if (keep && t_scope_depth > 0) {
    // The options go (they point at this call's buffers); the open connection stays.
    curl_easy_reset(curl);
    CURL* none = nullptr;
    if (g_kept_handle.compare_exchange_strong(none, curl)) return;
  }
  curl_easy_cleanup(curl);
}

// One exchange: the POST of the request's body, or with `get` a GET without one.
HttpPostReply exchange(const HttpPost& request, bool get) {
  init_curl_once();
  HttpPostReply reply;
  CURL* curl = take_handle(request.keep_connection);
  if (!curl) {
    reply.error = "could not create an HTTP client";
    return reply;
  }
  curl_slist* headers = nullptr;
  for (const auto& line : request.headers) headers = curl_slist_append(headers, line.c_str());
  headers = curl_slist_append(headers, "Expect:");

  const std::string url(request.url);
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (get) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(request.timeout.count(), 1)));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.protocols);
  curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  if (request.keep_connection && t_scope_depth > 0) {
    // Only the latest address's connection is kept (the relay's address is
    // read from the environment on every call).
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  give_back_handle(curl, request.keep_connection);
  // curl's own description names hosts and causes, never the request's headers or body.
  if (rc != CURLE_OK) reply.error = error_text[0] ? error_text : curl_easy_strerror(rc);
  return reply;
}

}  // namespace

ConnectionScope::ConnectionScope() { ++t_scope_depth; }

ConnectionScope::~ConnectionScope() {
  if (--t_scope_depth > 0) return;
  if (CURL* kept = g_kept_handle.exchange(nullptr)) curl_easy_cleanup(kept);
}

HttpPostReply http_post(const HttpPost& request) { return exchange(request, false); }

HttpPostReply http_get(const HttpPost& request) { return exchange(request, true); }

nlohmann::json call_relay_within(std::string_view operation, const nlohmann::json& args,
                                 std::chrono::milliseconds limit) {
  // The call's own time-out bounds the exchange; once it has passed, nothing
  // more is asked of the desktop for it.
  const bool cut = clocks::cut_by_call_deadline(limit);
  limit = std::chrono::duration_cast<std::chrono::milliseconds>(clocks::within_call_deadline(limit));
  const auto timed_out = [&] {
    nlohmann::json reply = clocks::call_timeout_reply(fmt::format("before the relay answered {}", operation));
    reply["operation"] = operation;
    return reply;
  };
  if (limit <= std::chrono::milliseconds::zero()) return timed_out();
  const std::string url = relay_url();
  const std::string body = eda_checks::jsonio::dump(request_body(operation, args));
  HttpPost request{.url = url, .body = body, .timeout = limit, .keep_connection = true};
  request.headers.emplace_back("Content-Type: application/json");
  if (const char* token = std::getenv("OVIX_BRIDGE_TOKEN"); token && token_allowed(url)) {
    request.headers.push_back(fmt::format("X-Ovix-Bridge-Token: {}", token));
  }
  request.headers.emplace_back("X-Ovix-Caller-Thread: ferrolink");
  request.headers.emplace_back("X-Ovix-Caller-Delegate: zeziru");

  const HttpPostReply reply = http_post(request);
  // An exchange cut to the call's time-out that failed at its limit (the
  // client's clock may end it a moment early) ended there, not at the relay.
  if (!reply.error.empty() && cut && clocks::within_call_deadline(kCutSlack) < kCutSlack) return timed_out();
  if (!reply.error.empty()) {
    // A status line arrived and the body did not: the exchange reached the
    // relay, so this is a body that could not be read rather than no answer.
    if (reply.status > 0) {
      if (reply.status >= 400) return callback_failed(reply.status, "");
      return not_json(reply.error);
    }
    return unreachable(reply.error);
  }
  return reply_from_answer(reply.status, reply.body);
}

nlohmann::json call_relay(std::string_view operation, const nlohmann::json& args, std::uint64_t timeout_secs) {
  const std::uint64_t cap = static_cast<std::uint64_t>(support::kMaxTimeout.count());
  const auto secs = static_cast<std::int64_t>(std::min(timeout_secs, cap));
  return call_relay_within(operation, args, std::chrono::seconds(secs));
}

bool shell_permission_state(const nlohmann::json& status_reply) {
  if (!status_reply.is_object()) return false;
  const auto permissions = status_reply.find("permissions");
  if (permissions == status_reply.end() || !permissions->is_object()) return false;
  const auto shell = permissions->find("shell");
  if (shell == permissions->end() || !shell->is_object()) return false;
  const auto auto_approved = shell->find("autoApproved");
  if (auto_approved != shell->end() && auto_approved->is_boolean() && auto_approved->get<bool>()) return true;
  const auto will_prompt = shell->find("willPrompt");
  return will_prompt != shell->end() && will_prompt->is_boolean() && !will_prompt->get<bool>();
}

std::optional<nlohmann::json> request_shell_approval(std::string_view purpose) {
  const auto is_true = [](const nlohmann::json& reply, const char* key) {
    if (!reply.is_object()) return false;
    const auto it = reply.find(key);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
  };
  if (shell_permission_state(call_relay("status", nlohmann::json::object(), 10))) return std::nullopt;
  const nlohmann::json asked =
      call_relay("request_shell_approval", {{"reason", purpose}, {"timeoutSec", 90}, {"wait", true}}, 105);
  if (is_true(asked, "granted") || is_true(asked, "alreadyApproved")) return std::nullopt;
  if (shell_permission_state(call_relay("status", nlohmann::json::object(), 10))) return std::nullopt;
  return nlohmann::json{
      {"success", false},
      {"errorCode", "needs_approval"},
      {"error", fmt::format("Ovix Bridge needs approval first: {}. Nothing was opened.", purpose)},
      {"tellUser", fmt::format("Ovix Bridge needs your OK to {}: click Approve (1 hr, 24 hr or Auto) in the Ovix Bridge "
                               "window, on its notification, or in Corvane.",
                               purpose)},
      {"_hint", "The approval prompt has been raised. Once a person approves, call this again."}};
}

}  // namespace ob
