// The service's entry and its HTTP layer: start-up, the five endpoints, one
// thread per connection, the request brackets and the reply additions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "eda_base/jsonbound.hpp"

namespace service {

// Runs the service for the life of the process; answers the exit code.
int run(int argc, char** argv);

// The port of the first "--port": an optional "+" then decimal digits up to
// 65535; anything else (or no value) gives 0, so the system picks one.
std::uint16_t port_from_args(std::span<const std::string_view> args);
// OVIX_BIND_HOST, else "127.0.0.1".
std::string bind_host();
// "host:port", with brackets around an IPv6 host.
std::string address_text(std::string_view host, std::uint16_t port);

// The limits of the HTTP listener.
// The largest request body. The largest payloads verbs take are scripts
// (16 kB to the agent) and pictures or SVG texts of a few megabytes; 8 MiB
// holds them with room and bounds what one request makes the service hold.
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
// Header lines of one request and their bytes (request line included). A
// client sends a dozen headers of a few hundred bytes; past these the request
// is answered 431 and the connection closed.
inline constexpr std::size_t kMaxHeaderCount = 100;
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// A request's line and headers must arrive within this time of its first
// byte; a client that trickles them is answered 408 and the connection closed.
inline constexpr std::chrono::seconds kHeaderDeadline{5};
// The whole request, body included, must arrive within this time (8 MiB over
// loopback takes milliseconds); past it the connection is closed.
inline constexpr std::chrono::seconds kRequestDeadline{30};
// A connection with no next request within this time is closed.
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
// A reply must be taken by the client within this time a write.
inline constexpr std::chrono::seconds kWriteTimeout{5};
// Requests one connection is served; the last is answered with the connection's close.
inline constexpr std::size_t kKeepAliveMaxRequests = 1000;
// Connections served at once, each on its own 16 MiB-stack thread. Past the
// cap the listener stops accepting, so new connections wait in the listen
// backlog instead of being reset.
inline constexpr std::size_t kMaxConnections = 64;
// The listen backlog (the library's own is 5, which resets a burst of connects).
inline constexpr int kListenBacklog = 256;

// What one request body may make the parser build: its size is the
// listener's to bound and its depth the argument check's (which names the
// member); its values are bounded so that a
// body under the size limit cannot cost hundreds of megabytes as a tree.
inline constexpr eda_checks::jsonio::Bounds kRequestBounds{
    .max_bytes = SIZE_MAX, .max_depth = SIZE_MAX, .max_values = 500'000};
// Body bytes all requests being served may announce at once. A request past
// it is answered 503 before its body is read.
inline constexpr std::size_t kMaxBodyBytesInFlight = 64 * 1024 * 1024;

struct Reply {
  int status = 200;
  nlohmann::json body;
  // When the command began: a reply that has it gets its durationMs stamped
  // again once the rest of it is written (reply_text), so that the figure
  // counts the serialisation too.
  std::optional<std::chrono::steady_clock::time_point> started;
};

// The reply's compact text, as json_text writes its body, with durationMs
// (when the reply has a start) the milliseconds from the start until the rest
// of the text was written. Leaves the body's durationMs member changed.
std::string reply_text(Reply& reply);

// The verb runner a command goes to (the command front; tests put their own).
using Front = std::function<nlohmann::json(std::string_view command, const nlohmann::json& args)>;

// The HTTP listener: what it binds, whom it answers, and its seams.
struct Listener {
  std::string host;
  std::uint16_t port = 0;  // 0: the system picks one
  Front front;
  // Called once, after the first bind, with the bound port.
  std::function<void(std::uint16_t port)> listening;
  // Called before each pass of the accept loop with a function that ends the
  // pass as an accept failure does (tests play the failure through it).
  std::function<void(std::function<void()> end_accepting)> accepting;
  // Asked after each ended pass: true ends serve() with 0 instead of listening again.
  std::function<bool()> finished;
  // How long a request's headers may take (tests shorten it).
  std::chrono::milliseconds header_deadline = kHeaderDeadline;
  // How long a whole request may take, how long a connection may wait for its
  // next request, and how long a client may leave a reply untaken (tests
  // shorten them).
  std::chrono::milliseconds request_deadline = kRequestDeadline;
  std::chrono::milliseconds keep_alive_idle = kKeepAliveIdle;
  std::chrono::milliseconds write_timeout = kWriteTimeout;
};

// Binds and serves until the listener cannot listen again. After an accept
// failure it binds a fresh server on the same port (50 tries, 200 ms apart by
// the clock seam); the old one is kept, since its connection threads may
// still run inside it. Answers 1 when the first bind fails, 3 when no new
// server could bind.
int serve(const Listener& listener);

// One POST /command body: parse, number, bracket in the trace log, run the front
// (a panic becomes the bridge_panic reply) and add the members every reply carries.
// A body that is not a JSON object, or whose `command` is missing or not a
// text, is answered 400; an argument nested deeper than support::kMaxArgDepth
// is answered bad_args before the front sees it. The verb name is cut in the
// log lines and the replies (support::shown_name).
Reply answer_command(std::string_view body, const Front& front);

// Routes one request by method and exact URL (path and query as sent).
Reply route(std::string_view method, std::string_view target, std::string_view body, const Front& front);

// Cross-site guard: a request that carries an Origin header is refused, and so
// is one whose Host is missing, empty, holds a "%", or is anything but a
// bracketed IPv6 loopback address, an IPv4 loopback address, "localhost" or the
// bound host, each with an optional all-digit port.
bool request_allowed(bool has_origin, std::optional<std::string_view> host_header, std::string_view bound_host);

// The request counter's next value (the first is 1).
std::uint64_t next_request_number();

// The text added as `_reportIssues` to failed replies.
std::string_view report_issues_text();

// Serialises a reply body as compact JSON ("{}" when it cannot be serialised).
std::string json_text(const nlohmann::json& value);

}  // namespace service
