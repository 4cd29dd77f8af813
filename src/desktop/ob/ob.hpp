// The relay client: every desktop operation (window lists, UI Automation,
// screenshots, window states, taskbar, notifications, process lists) is one
// HTTP POST to the local relay service, plus the shell-approval step verbs run
// before they drive Zeziru's dialogs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ob {

inline constexpr std::string_view kDefaultBase = "http://127.0.0.1:24680";

// One HTTP POST as the relay and the cloud calls send it: never through a proxy
// the environment names, never following a redirect, never reading ~/.netrc,
// certificates checked, no "Expect: 100-continue" wait.
struct HttpPost {
  std::string_view url;
  std::string_view body;
  std::vector<std::string> headers;  // whole "Name: value" lines
  std::chrono::milliseconds timeout{1000};
  const char* protocols = "http,https";  // the schemes the address may use
  // Within a ConnectionScope the connection may stay open for the next call
  // that asks the same; otherwise it is closed after the call.
  bool keep_connection = false;
};
struct HttpPostReply {
  long status = 0;    // 0 when no status line arrived
  std::string body;   // what arrived of the body
  std::string error;  // why the exchange did not complete; empty when it did
};
HttpPostReply http_post(const HttpPost& request);

// While one lives on a thread, the relay calls that thread makes reuse the
// connection kept open (one process-wide) instead of a connection each; it is
// closed when the thread's outermost scope ends, so that the calls of one
// verb share it and the relay is not left holding an idle connection between
// verbs.
class ConnectionScope {
 public:
  ConnectionScope();
  ~ConnectionScope();
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;
};

// One relay operation; the time-out covers the whole exchange. Answers the
// relay's reply in one of five forms (unreachable, HTTP failure, not JSON, the
// unwrapped `output` object, or the body unchanged). Never fails otherwise.
nlohmann::json call_relay(std::string_view operation, const nlohmann::json& args, std::uint64_t timeout_secs);
// The same with a time-out of any length (at least 1 ms).
nlohmann::json call_relay_within(std::string_view operation, const nlohmann::json& args,
                                 std::chrono::milliseconds limit);

// The request URL: OVIX_DIRECT_API_URL (else the default base) without
// trailing slashes, followed by "/command".
std::string relay_url();

// The request body {"args": args, "command": operation}, with `caller` added
// to object args that have none.
nlohmann::json request_body(std::string_view operation, const nlohmann::json& args);

// True when the URL's host is a loopback address or "localhost": the relay
// token is sent to such an address only.
bool is_loopback_url(std::string_view url);

// The reply form of an HTTP answer that arrived (status and body as read).
nlohmann::json reply_from_answer(long status, std::string_view body);

// True when the relay's `status` reply says desktop control is approved.
bool shell_permission_state(const nlohmann::json& status_reply);

// Nothing when desktop control is approved (asking a person when needed),
// otherwise the needs_approval reply the calling verb returns as it stands.
std::optional<nlohmann::json> request_shell_approval(std::string_view purpose);

}  // namespace ob
