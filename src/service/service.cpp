#include "service/service.hpp"
#include "service/bounded_server.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <iterator>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "zeziru/zeziru/health.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "base/platform/platform.hpp"
#include "base/support/support.hpp"
#include "zeziru/taskbar/taskbar.hpp"
#include "base/trace/trace.hpp"
#include "verbs/verbs.hpp"

namespace service {
namespace {

std::atomic<std::uint64_t> g_request_counter{1};

using Clock = std::chrono::steady_clock;

std::uint64_t whole_ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string panic_message(std::exception_ptr ex) {
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "(no message)";
  }
}

// The host of a Host header value when the value is a host with an optional
// all-digit port: "[v6]", "[v6]:port", "name" or "name:port"; none otherwise.
std::optional<std::string_view> strict_host_of(std::string_view header) {
  std::string_view host = header;
  std::string_view rest;
  if (header.starts_with('[')) {
    const auto close = header.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = header.substr(0, close + 1);
    rest = header.substr(close + 1);
  } else if (const auto colon = header.find(':'); colon != std::string_view::npos) {
    host = header.substr(0, colon);
    rest = header.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
    for (const char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (host.empty() || host == "[]") return std::nullopt;
  return host;
}

void add_reply_members(nlohmann::json& reply, Clock::time_point start) {
  if (!reply.is_object()) return;
  if (reply.contains("success") && reply["success"] == false && !reply.contains("_reportIssues")) {
    reply["_reportIssues"] = report_issues_text();
  }
  reply["durationMs"] = whole_ms_since(start);
  if (!reply.contains("bridgeVersion")) reply["bridgeVersion"] = trace::kBridgeVersion;
}

const nlohmann::json& verbs_reply() {
  static const nlohmann::json reply = {{"bridgeVersion", trace::kBridgeVersion}, {"verbs", verbs::all_verb_names()}};
  return reply;
}

void send(httplib::Response& res, Reply reply) {
  res.status = reply.status;
  // The text moves into the response (set_content would copy it).
  res.body = reply_text(reply);
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", "application/json");
}

}  // namespace

std::uint16_t port_from_args(std::span<const std::string_view> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--port") continue;
    if (i + 1 >= args.size()) return 0;
    std::string_view v = args[i + 1];
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return 0;
    std::uint32_t port = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return 0;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return 0;
    }
    return static_cast<std::uint16_t>(port);
  }
  return 0;
}

std::string bind_host() {
  if (const char* host = std::getenv("OVIX_BIND_HOST")) return host;
  return "127.0.0.1";
}

std::string address_text(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::uint64_t next_request_number() { return g_request_counter.fetch_add(1); }

std::string_view report_issues_text() {
  static const std::string text =
      "If this looks like an ferrolink BUG (not a refusal you expected), report it: check for a duplicate with "
      "`ovix-wiki issue list ovix/ferrolink`, then `ovix-wiki issue create ovix/ferrolink --title \"<verb>: "
      "<one-line symptom>\" --category bug-report --body \"<what you ran, what you expected, what happened, the "
      "VERBATIM response JSON (and errorShot if present), bridgeVersion, the Zeziru version from zeziru_status, the "
      "OS>\"`. A relay, routing, toast or lifecycle problem belongs on ovix/ovix-bridge instead. Reports from real "
      "machines are how this bridge gets correct: three different Zeziru builds behaved three different ways in one "
      "weekend.";
  return text;
}

std::string reply_text(Reply& reply) {
  if (!reply.started || !reply.body.is_object()) return json_text(reply.body);
  const auto slot = reply.body.find("durationMs");
  if (slot == reply.body.end()) return json_text(reply.body);
  // The member is written as a placeholder byte that written text never holds
  // otherwise (control bytes in texts are escaped), found right after its key
  // and replaced by the figure once the whole text is written.
  constexpr std::string_view kPlaceholder = "\x01";
  constexpr std::string_view kKey = "\"durationMs\":";
  *slot = eda_checks::jsonio::raw_fragment_of_text(kPlaceholder);
  std::string text = json_text(reply.body);
  const std::size_t at = text.find(kPlaceholder);
  const std::uint64_t ms = whole_ms_since(*reply.started);
  *slot = ms;
  if (at == std::string::npos || at < kKey.size() || std::string_view(text).substr(at - kKey.size(), kKey.size()) != kKey) {
    // A raw member before it held the byte: the text is written again whole.
    return json_text(reply.body);
  }
  text.replace(at, kPlaceholder.size(), std::to_string(ms));
  return text;
}

std::string json_text(const nlohmann::json& value) {
  try {
    return eda_checks::jsonio::dump(value);
  } catch (...) {
    return "{}";
  }
}

bool request_allowed(bool has_origin, std::optional<std::string_view> host_header, std::string_view bound_host) {
  if (has_origin || !host_header) return false;
  // A percent-encoded byte has no place in a host a browser or client sends.
  if (host_header->find('%') != std::string_view::npos) return false;
  const auto host = strict_host_of(*host_header);
  if (!host) return false;
  const bool bracketed = host->starts_with('[');
  const std::string_view bare = bracketed ? host->substr(1, host->size() - 2) : *host;
  // Brackets hold an IPv6 address and nothing else ("[localhost]" is no host).
  if (bracketed && bare.find(':') == std::string_view::npos) return false;
  if (support::is_loopback_host(bare)) return true;
  std::string_view bound = bound_host;
  if (bound.size() >= 2 && bound.front() == '[') bound = bound.substr(1, bound.size() - 2);
  return bare == bound;
}

namespace {

Reply bad_request(std::string_view error) { return {400, {{"error", error}, {"success", false}}}; }

// How deep the parse builds a request: the body (level 1), its args (2) and
// a member's value nested kMaxArgDepth levels (3 to kMaxArgDepth + 2). The
// argument check refuses a member nested more than kMaxArgDepth - 1 levels
// whatever lies below that, and names the member alone, so the levels past
// these are parsed but never built: a body nested thousands of levels deep
// costs its check, not a tree of thousands of nodes made only to be refused.
constexpr std::size_t kBuiltDepth = support::kMaxArgDepth + 2;
constexpr eda_checks::jsonio::Bounds kBuiltBounds{
    .max_bytes = kRequestBounds.max_bytes, .max_depth = kBuiltDepth, .max_values = kRequestBounds.max_values};

// The body parsed; containers past kBuiltDepth are left out of the tree when
// `deeper` (the text nests past it), which changes no member the argument
// check does not refuse. Throws the parser's error for a text that is not JSON.
nlohmann::json parse_request(std::string_view body, bool deeper) {
  if (!deeper) return nlohmann::json::parse(body);
  // The callback's depth counts the containers around the one starting: 0 for the body.
  const nlohmann::json::parser_callback_t keep = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool starts = event == nlohmann::json::parse_event_t::object_start ||
                        event == nlohmann::json::parse_event_t::array_start;
    return !starts || static_cast<std::size_t>(depth) < kBuiltDepth;
  };
  return nlohmann::json::parse(body, keep);
}

// A request's BEGIN or END trace line, laid out on the stack: two are written
// for every request.
template <typename... Args>
void trace_request_line(fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
  trace::trace_line(std::string_view(line.data(), line.size()));
}

Reply out_of_memory() {
  return {503, {{"error", "the bridge ran short of memory for this request; try again, or send less at once"},
                {"success", false}}};
}

Reply answer_command_within_memory(std::string_view body, const Front& front);

}  // namespace

Reply answer_command(std::string_view body, const Front& front) {
  // A request that cannot get the memory it needs is answered alone; the
  // service and the other requests go on.
  try {
    return answer_command_within_memory(body, front);
  } catch (const std::bad_alloc&) {
    trace::trace_line("a request ran out of memory; answered 503");
    return out_of_memory();
  }
}

namespace {

Reply answer_command_within_memory(std::string_view body, const Front& front) {
  const auto start = Clock::now();
  // One pass over the bytes for a body within kBuiltDepth; a deeper one is
  // checked again against the request's own bounds.
  bool deeper = false;
  if (eda_checks::jsonio::bounds_refusal(body, kBuiltBounds)) {
    if (const auto why = eda_checks::jsonio::bounds_refusal(body, kRequestBounds)) {
      return {413, {{"error", fmt::format("the request body is too large to read: {}", *why)}, {"success", false}}};
    }
    deeper = true;
  }
  nlohmann::json parsed;
  try {
    parsed = parse_request(body.empty() ? std::string_view("{}") : body, deeper);
  } catch (const nlohmann::json::exception& e) {
    // The parser's message repeats the token it stopped in, which may be most of the body.
    return {400, {{"error", fmt::format("Invalid JSON: {}", support::shown_name(e.what()))}, {"success", false}}};
  }
  if (!parsed.is_object()) return bad_request("the body must be a JSON object: {\"command\": \"zeziru_...\", \"args\": {...}}");
  const auto command_it = parsed.find("command");
  if (command_it == parsed.end()) return bad_request("command is required: the verb's name, as a string");
  if (!command_it->is_string()) return bad_request("command must be a string: the verb's name");
  std::string command = command_it->get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (const auto it = parsed.find("args"); it != parsed.end()) args = std::move(*it);
  const std::string shown = support::shown_name(command);
  const std::uint64_t n = next_request_number();
  trace_request_line("BEGIN #{} {}", n, shown);
  nlohmann::json reply;
  try {
    reply = front(command, args);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    const std::string message = panic_message(std::current_exception());
    trace::report_panic(fmt::format("in verb '{}': {}", shown, message));
    reply = {{"_hint",
              "A bug in ferrolink, not in Zeziru. The bridge is still running. Please report it with this reply and "
              "the crash log's last lines."},
             {"command", shown},
             {"crashLog", trace::crash_log_path().string()},
             {"error", fmt::format("the bridge hit an internal error running '{}': {}", shown, message)},
             {"errorCode", "bridge_panic"},
             {"success", false}};
  }
  const char* success = "?";
  if (reply.is_object()) {
    if (const auto it = reply.find("success"); it != reply.end() && it->is_boolean()) {
      success = it->get<bool>() ? "true" : "false";
    }
  }
  trace_request_line("END #{} {} {}ms success={}", n, shown, whole_ms_since(start), success);
  add_reply_members(reply, start);
  return {200, std::move(reply), start};
}

}  // namespace

Reply route(std::string_view method, std::string_view target, std::string_view body, const Front& front) {
  if (method == "GET") {
    if (target == "/ping") return {200, {{"ok", true}, {"pid", ::getpid()}}};
    if (target == "/health" || target == "/status") return {200, zeziru::health_reply()};
    if (target == "/verbs") return {200, verbs_reply()};
  } else if (method == "POST" && target == "/command") {
    return answer_command(body, front);
  }
  return {404, {{"error", "Not found"}}};
}

namespace {

// The request's Content-Length: none when absent, unexpected when it is not
// a length a body can have (not all digits, negative, empty, or given twice
// with different values). A length past 2^64 - 1 saturates: it is refused as
// too large, like any length past the limit.
std::expected<std::optional<std::uint64_t>, std::string> content_length(const httplib::Request& req) {
  const std::size_t count = req.get_header_value_count("Content-Length");
  if (count == 0) return std::nullopt;
  std::optional<std::uint64_t> length;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = req.get_header_value("Content-Length", i);
    if (text.empty()) return std::unexpected("the Content-Length header is empty");
    std::uint64_t n = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::unexpected("the Content-Length header is not a decimal number of bytes");
      n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length && *length != n) return std::unexpected("the request has two different Content-Length headers");
    length = n;
  }
  return length;
}

// Answers the reply and ends the connection after it: what the client sends
// after a request refused before its body is read is no request.
void send_and_close(httplib::Response& res, const Reply& reply) {
  send(res, reply);
  res.set_header("Connection", "close");
  close_connection_after_reply();
}

bool is_light_request(const httplib::Request& req) {
  return req.method == "GET" && (req.target == "/ping" || req.target == "/health" || req.target == "/status");
}

std::unique_ptr<BoundedServer> make_server(const Listener& listener) {
  const std::string& host = listener.host;
  const Front& front = listener.front;
  auto server = std::make_unique<BoundedServer>(ServerTimes{.header_deadline = listener.header_deadline,
                                                             .request_deadline = listener.request_deadline,
                                                             .keep_alive_idle = listener.keep_alive_idle,
                                                             .write_timeout = listener.write_timeout});
  server->set_tcp_nodelay(true);
  // The library's default SO_REUSEPORT would let a second bridge bind the
  // same port beside a running one.
  server->set_socket_options([](socket_t sock) { platform::set_exclusive_listener(static_cast<std::uintptr_t>(sock)); });
  server->set_keep_alive_max_count(kKeepAliveMaxRequests);
  server->set_pre_routing_handler([host, front](const httplib::Request& req, httplib::Response& res) {
    // One Host header, read whole: a second one may name another host to
    // whoever reads it, and the library's text accessor stops at a NUL that a
    // decoded "%00" leaves in the value.
    const auto [first_host, end_host] = req.headers.equal_range("Host");
    const bool has_host = first_host != end_host && std::next(first_host) == end_host &&
                          first_host->second.find('\0') == std::string::npos;
    const std::string host_header = has_host ? first_host->second : std::string();
    if (!request_allowed(req.has_header("Origin"), has_host ? std::optional<std::string_view>(host_header) : std::nullopt,
                         host)) {
      send(res, {403, {{"error", "Forbidden"}, {"success", false}}});
      return httplib::Server::HandlerResponse::Handled;
    }
    // A connection past the cap is served the quick reads at once; any other
    // request waits for a slot of the cap, as a connection past the cap did.
    if (serving_light_only() && !is_light_request(req)) wait_for_full_slot();
    // A body announced over the limit, or with a length no body can have, is
    // refused before it is read.
    const auto length = content_length(req);
    if (!length) {
      send_and_close(res, {400, {{"error", length.error()}, {"success", false}}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (*length && **length > kMaxBodyBytes) {
      send_and_close(res, {413, {{"error", fmt::format("the request body is {} bytes; the limit is {}", **length, kMaxBodyBytes)},
                                 {"success", false}}});
      return httplib::Server::HandlerResponse::Handled;
    }
    // A chunked body's length is known only once read: it is held at the limit.
    const std::size_t announced = *length ? static_cast<std::size_t>(**length)
                                  : req.has_header("Transfer-Encoding") ? kMaxBodyBytes
                                                                         : 0;
    if (!hold_body_bytes(announced)) {
      send_and_close(res, {503, {{"error", "the bridge is reading as many request bodies as it can hold; try again"},
                                 {"success", false}}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" && req.target == "/command") return httplib::Server::HandlerResponse::Unhandled;
    send(res, route(req.method, req.target, {}, front));
    return httplib::Server::HandlerResponse::Handled;
  });
  server->Post("/command", [front](const httplib::Request& req, httplib::Response& res) {
    Reply reply = route(req.method, req.target, req.body, front);
    try {
      send(res, std::move(reply));
    } catch (const std::bad_alloc&) {
      send(res, out_of_memory());
    }
  });
  return server;
}

// Servers whose accept loop failed. Their connection threads are detached and
// may still be inside them (the task queue cannot wait for them), so they are
// kept for the rest of the process instead of being destroyed under those
// threads; a restart is rare, and each one costs only a server object.
void retire(std::unique_ptr<BoundedServer> server) {
  static std::mutex mutex;
  static auto* retired = new std::vector<std::unique_ptr<BoundedServer>>;
  std::lock_guard lock(mutex);
  retired->push_back(std::move(server));
}

constexpr int kRebindAttempts = 50;
constexpr auto kRebindWait = std::chrono::milliseconds(200);

}  // namespace

int serve(const Listener& listener) {
  auto server = make_server(listener);
  int port = listener.port;
  if (listener.port == 0) {
    port = server->bind_to_any_port(listener.host);
  } else if (!server->bind_to_port(listener.host, listener.port)) {
    port = -1;
  }
  if (port > 0) server->widen_backlog();
  if (port <= 0) {
    std::cerr << "bind: " << std::strerror(errno) << " (" << address_text(listener.host, listener.port) << ")\n";
    return 1;
  }
  const std::string address = address_text(listener.host, static_cast<std::uint16_t>(port));
  if (listener.listening) listener.listening(static_cast<std::uint16_t>(port));

  for (;;) {
    if (listener.accepting) {
      BoundedServer* current = server.get();
      listener.accepting([current] { current->stop(); });
    }
    server->listen_after_bind();
    const std::string why = std::strerror(errno);
    if (listener.finished && listener.finished()) {
      retire(std::move(server));
      return 0;
    }
    const std::string line = fmt::format("the HTTP listener stopped accepting: {} (kind {}); listening again on {}",
                                         why, "accept", address);
    trace::trace_line(line);
    trace::append_crash_line(line);
    retire(std::move(server));
    bool bound = false;
    for (int attempt = 0; attempt < kRebindAttempts && !bound; ++attempt) {
      server = make_server(listener);
      bound = server->bind_to_port(listener.host, port);
      if (bound) server->widen_backlog();
      if (!bound) clocks::sleep_for(kRebindWait);
    }
    if (!bound) {
      const std::string last =
          fmt::format("could not listen again on {}: the bridge exits so ob starts a fresh one", address);
      trace::trace_line(last);
      trace::append_crash_line(last);
      return 3;
    }
    trace::trace_line("listening again");
  }
}

int run(int argc, char** argv) {
  trace::name_current_thread("main");
  // A peer that goes away (a caller hanging up, the relay or the desktop
  // stand-in ending) while a socket write is under way fails that write, not
  // the whole service.
  platform::ignore_broken_pipes();
  // Board reads build and free megabytes; the next read reuses that memory.
  platform::keep_freed_memory();
  // A built verb that nothing answers, or an engine check the engine lacks, is
  // a fault of this build: the service does not start with one.
  if (const auto faults = verbs::manifest_faults(); !faults.empty()) {
    for (const auto& fault : faults) std::cerr << "verb manifest: " << fault << "\n";
    return 1;
  }
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string host = bind_host();

  Listener listener;
  listener.host = host;
  listener.port = port_from_args(args);
  listener.front = [](std::string_view command, const nlohmann::json& a) { return verbs::run_command_front(command, a); };
  listener.listening = [&host](std::uint16_t port) {
    const std::string address = address_text(host, port);
    std::cout << fmt::format("[zeziru] bridge {} listening on {}\n", trace::kBridgeVersion, address) << std::flush;

    trace::trim_crash_log();
    trace::report_previous_run();
    trace::redirect_stderr();
    trace::install_panic_hook();
    trace::trace_line(fmt::format("bridge {} started, listening on {}", trace::kBridgeVersion, address));

    static std::atomic<bool> reaper_started{false};
    if (!reaper_started.exchange(true)) {
      (void)trace::spawn_thread(dialogs::kReaperThread, 0, [] { dialogs::reaper_thread(); });
    }
    static std::atomic<bool> idle_clear_started{false};
    if (!idle_clear_started.exchange(true)) {
      (void)trace::spawn_thread(taskbar::kIdleClearThread, 0, [] { taskbar::badge_idle_clear_thread(); });
    }
    static std::atomic<bool> watchdog_started{false};
    if (!watchdog_started.exchange(true)) {
      (void)trace::spawn_thread(lifecycle::kCloseWatchdogThread, 0, [] { lifecycle::close_watchdog_thread(); });
    }
    static std::atomic<bool> ticker_started{false};
    if (!ticker_started.exchange(true)) {
      // The probe connects to the bound address; a wildcard bind is probed on loopback.
      std::string probe_host = host;
      if (probe_host == "0.0.0.0") probe_host = "127.0.0.1";
      if (probe_host == "::") probe_host = "::1";
      (void)trace::spawn_thread("zeziru-trace-ticker", 0, [probe_host, port] {
        trace::trace_ticker(probe_host, static_cast<std::uint16_t>(port));
      });
    }
  };
  return serve(listener);
}

}  // namespace service
