// The HTTP listener's limits, over real sockets: body size, header count and
// size, the request line, the header and request deadlines, the keep-alive
// time and request count, the write time-out, the connection cap and the
// listen backlog.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/service.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "base/trace/trace.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A listener on a free loopback port for the test's life; its front echoes
// the size of the arguments it got, and holds "zeziru_hold" until released.
class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    trace::set_log_folder(dir.path());
    listener.host = "127.0.0.1";
    listener.header_deadline = 300ms;
    listener.front = [this](std::string_view command, const json& args) {
      while (command == "zeziru_hold" && !released) std::this_thread::sleep_for(10ms);
      // A reply far larger than one socket write.
      if (command == "zeziru_large") return json{{"success", true}, {"text", std::string(300'000, 'x')}};
      // A reply larger than what the sockets' buffers hold.
      if (command == "zeziru_huge") return json{{"success", true}, {"text", std::string(kHugeTextBytes, 'x')}};
      return json{{"command", command}, {"members", args.size()}, {"success", true}};
    };
    listener.listening = [this](std::uint16_t p) { bound.set_value(p); };
    listener.accepting = [this](std::function<void()> end) {
      std::lock_guard lock(mutex);
      end_pass = std::move(end);
    };
    listener.finished = [this] { return done.load(); };
    limit(listener);
    serving = std::thread([this] { service::serve(listener); });
    port = bound.get_future().get();
  }
  void TearDown() override {
    released = true;
    done = true;
    ASSERT_TRUE(eventually([this] {
      std::lock_guard lock(mutex);
      return static_cast<bool>(end_pass);
    }));
    {
      std::lock_guard lock(mutex);
      end_pass();
    }
    serving.join();
  }

  // Sets the limits a test shortens.
  virtual void limit(service::Listener&) {}

  // With `receive_buffer`, the socket's receive buffer is that small.
  int connect_socket(int receive_buffer = 0) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Sends the bytes (as far as the peer takes them) and answers what comes
  // back until the peer closes, or what came within the limit.
  std::string exchange(std::string_view bytes, std::chrono::milliseconds limit = 10s) const {
    const int fd = connect_socket();
    if (fd < 0) return "(no connection)";
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string got = read_all(fd, limit);
    ::close(fd);
    return got;
  }

  static std::string read_all(int fd, std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  static std::string post(std::string_view body, std::string_view extra_headers = "") {
    return fmt_request("POST", "/command", body, extra_headers);
  }
  static std::string fmt_request(std::string_view method, std::string_view target, std::string_view body,
                                 std::string_view extra_headers) {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
  }

  static constexpr std::size_t kHugeTextBytes = 32 * 1024 * 1024;

  TempDir dir;
  service::Listener listener;
  std::promise<std::uint16_t> bound;
  std::uint16_t port = 0;
  std::thread serving;
  std::mutex mutex;
  std::function<void()> end_pass;
  std::atomic<bool> done{false};
  std::atomic<bool> released{false};
};

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string body_of(const std::string& response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

// A command body of exactly `size` bytes.
std::string body_of_size(std::size_t size) {
  const std::string head = R"({"command":"zeziru_x","args":{"s":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// Reads one response whose body has a Content-Length from the front of
// `buffer`, reading more from the socket as needed; none at the peer's end or
// after 10 s.
std::optional<std::string> next_response(int fd, std::string& buffer) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  const auto more = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end = 0;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) return std::nullopt;
  }
  const auto at = buffer.find("Content-Length: ");
  if (at == std::string::npos || at > end) return std::nullopt;
  const std::size_t total = end + 4 + std::stoul(buffer.substr(at + 16));
  while (buffer.size() < total) {
    if (!more()) return std::nullopt;
  }
  std::string response = buffer.substr(0, total);
  buffer.erase(0, total);
  return response;
}

}  // namespace

TEST_F(Live, BodyLimitJustUnderAndJustOver) {
  const auto fits = exchange(post(body_of_size(service::kMaxBodyBytes)));
  EXPECT_EQ(status_line(fits), "HTTP/1.1 200 OK");
  EXPECT_EQ(json::parse(body_of(fits))["members"], 1);

  // Refused from its Content-Length, before the body is read.
  const auto over = exchange(post(body_of_size(service::kMaxBodyBytes + 1)));
  EXPECT_EQ(status_line(over), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(json::parse(body_of(over))["success"], false);
  const auto huge = exchange(
      "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999999\r\n\r\n{}");
  EXPECT_EQ(status_line(huge), "HTTP/1.1 413 Payload Too Large");

  // A chunked body counts as it arrives.
  const std::string chunk(1024 * 1024, 'a');
  std::string chunked = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  for (std::size_t i = 0; i < service::kMaxBodyBytes / chunk.size() + 1; ++i) chunked += size_line + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(status_line(exchange(chunked)), "HTTP/1.1 413 Payload Too Large");
}

TEST_F(Live, HeaderCountAndSizeJustUnderAndJustOver) {
  // Host and Connection are two of the headers; Content-Length one more.
  const auto headers = [](std::size_t n, std::size_t value_bytes) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "X-" + std::to_string(i) + ": " + std::string(value_bytes, 'v') + "\r\n";
    return text;
  };
  const std::string body = R"({"command":"zeziru_x"})";
  EXPECT_EQ(status_line(exchange(post(body, headers(service::kMaxHeaderCount - 3, 1)))), "HTTP/1.1 200 OK");
  const auto many = exchange(post(body, headers(service::kMaxHeaderCount - 2, 1)));
  EXPECT_EQ(status_line(many), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(json::parse(body_of(many))["success"], false);
  // A million headers are refused after the first ones, without being held.
  EXPECT_EQ(status_line(exchange(post(body, headers(1000000, 1)), 10s)), "HTTP/1.1 431 Request Header Fields Too Large");

  // Bytes: 40 headers of about 1.6 kB fit; 40 of about 1.7 kB do not.
  EXPECT_EQ(status_line(exchange(post(body, headers(40, 1550)))), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(exchange(post(body, headers(40, 1700)))), "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(Live, SlowHeadersAreAnswered408AndTheConnectionEnds) {
  const int fd = connect_socket();
  ASSERT_GE(fd, 0);
  const std::string start = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
  // The rest never comes: within the (shortened) deadline the reply is 408 and the socket closes.
  const std::string got = read_all(fd, 10s);
  ::close(fd);
  EXPECT_EQ(status_line(got), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(json::parse(body_of(got))["success"], false);

  // Headers that arrive in time are served, on a keep-alive connection too.
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) {
    const auto r = client.Get("/ping");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

TEST_F(Live, BurstBeyondTheConnectionCapWaitsInTheBacklog) {
  // Connections held open past the cap: the ones beyond it are accepted as
  // the first ones end, none is reset.
  constexpr std::size_t kBurst = service::kMaxConnections + 100;
  std::vector<int> held;
  for (std::size_t i = 0; i < kBurst; ++i) {
    const int fd = connect_socket();
    ASSERT_GE(fd, 0) << "connect " << i << " refused";
    held.push_back(fd);
  }
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (const int fd : held) ASSERT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
  std::size_t answered = 0;
  for (const int fd : held) {
    if (status_line(read_all(fd, 20s)) == "HTTP/1.1 200 OK") ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, kBurst);
}

// Lengths no body can have are answered at once, before any body is waited for.
TEST_F(Live, ContentLengthsNoBodyHasAreAnswered400AtOnce) {
  for (const std::string length : {"-1", "-18446744073709551616", "12abc", "0x10", "+5"}) {
    const auto got =
        exchange("POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n{}", 3s);
    EXPECT_EQ(status_line(got), "HTTP/1.1 400 Bad Request") << length;
  }
  const auto twice = exchange("POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 3s);
  EXPECT_EQ(status_line(twice), "HTTP/1.1 400 Bad Request");
}

TEST_F(Live, ASecondHostOrAnEncodedByteInTheHostIsForbidden) {
  for (const std::string hosts : {"Host: 127.0.0.1\r\nHost: evil.example\r\n", "Host: localhost%00.evil\r\n",
                                  "Host: evil.example\r\nHost: 127.0.0.1\r\n"}) {
    const auto got = exchange("GET /ping HTTP/1.1\r\n" + hosts + "Connection: close\r\n\r\n", 3s);
    EXPECT_EQ(status_line(got), "HTTP/1.1 403 Forbidden") << hosts;
  }
}

// Connections that trickle their bodies hold every slot for a moment only,
// and /ping is answered past the cap meanwhile; a command there is not run.
TEST_F(Live, TricklingBodiesEndSoonAndPingIsAnsweredPastTheCap) {
  std::vector<int> held;
  const std::string start = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{";
  for (std::size_t i = 0; i < service::kMaxConnections; ++i) {
    const int fd = connect_socket();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    held.push_back(fd);
  }
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  EXPECT_TRUE(eventually([&] { return status_line(exchange(ping, 1s)) == "HTTP/1.1 200 OK"; }, 1500ms));
  const auto command = exchange(post(R"({"command":"zeziru_x"})"), 1s);
  EXPECT_TRUE(status_line(command) == "HTTP/1.1 503 Service Unavailable" || command.empty()) << command;
  // Each trickling connection is ended by the server well before the request deadline.
  const auto began = std::chrono::steady_clock::now();
  for (const int fd : held) {
    read_all(fd, 20s);
    ::close(fd);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, service::kRequestDeadline / 2);
}

// Bodies announced past what all requests together may hold are refused
// before they are read; once the others end, requests are served again.
TEST_F(Live, BodiesInFlightPastTheCapAreAnswered503) {
  const std::size_t fit = service::kMaxBodyBytesInFlight / service::kMaxBodyBytes;
  const std::string start = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            std::to_string(service::kMaxBodyBytes) + "\r\n\r\n";
  std::vector<int> held;
  for (std::size_t i = 0; i < fit + 1; ++i) {
    const int fd = connect_socket();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    held.push_back(fd);
  }
  std::size_t refused = 0;
  for (const int fd : held) {
    if (status_line(read_all(fd, 1s)) == "HTTP/1.1 503 Service Unavailable") ++refused;
  }
  EXPECT_EQ(refused, 1u);
  for (const int fd : held) ::close(fd);
  EXPECT_TRUE(eventually([&] { return status_line(exchange(post(body_of_size(service::kMaxBodyBytes)))) == "HTTP/1.1 200 OK"; },
                         10s));
}

// A command that arrives whole while every slot of the cap is busy waits for
// one; the wait is the service's own, so it is answered once a slot frees
// however long that took, not dropped for a body that "came too late".
TEST_F(Live, ACommandThatWaitsPastTheCapForASlotIsAnswered) {
  std::vector<int> held;
  const std::string hold = post(R"({"command":"zeziru_hold"})");
  for (std::size_t i = 0; i < service::kMaxConnections; ++i) {
    const int fd = connect_socket();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, hold.data(), hold.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hold.size()));
    held.push_back(fd);
  }
  const int waiting = connect_socket();
  ASSERT_GE(waiting, 0);
  // The headers, then the body a moment later, as a client's two writes
  // arrive: the body waits in the socket while the request waits for a slot.
  const std::string command = post(R"({"command":"zeziru_x"})");
  const std::size_t head = command.find("\r\n\r\n") + 4;
  ASSERT_EQ(::send(waiting, command.data(), head, MSG_NOSIGNAL), static_cast<ssize_t>(head));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::send(waiting, command.data() + head, command.size() - head, MSG_NOSIGNAL),
            static_cast<ssize_t>(command.size() - head));
  std::this_thread::sleep_for(3s);  // longer than a body may take to start
  released = true;
  const std::string answer = read_all(waiting, 10s);
  ::close(waiting);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
  for (const int fd : held) {
    EXPECT_EQ(status_line(read_all(fd, 10s)), "HTTP/1.1 200 OK");
    ::close(fd);
  }
}

// Replies on one keep-alive connection, small and large, each whole and in
// the order of their requests, whether the requests come one by one or all
// in one write; and a client that asks to continue gets "100 Continue" before
// it sends the body.
TEST_F(Live, RepliesComeWholeInOrderAndAContinueComesBeforeTheBody) {
  const auto request = [](std::string_view command) {
    const std::string body = R"({"command":")" + std::string(command) + R"("})";
    return "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const auto check = [](const std::optional<std::string>& response, std::size_t text_bytes) {
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(status_line(*response), "HTTP/1.1 200 OK");
    const json reply = json::parse(body_of(*response));
    if (text_bytes > 0) {
      EXPECT_EQ(reply["text"].get<std::string>().size(), text_bytes);
    } else {
      EXPECT_EQ(reply["command"], "zeziru_x");
    }
  };
  const std::vector<std::pair<std::string, std::size_t>> commands = {
      {"zeziru_x", 0}, {"zeziru_large", 300'000}, {"zeziru_x", 0}, {"zeziru_large", 300'000}, {"zeziru_x", 0}};

  const int fd = connect_socket();
  ASSERT_GE(fd, 0);
  std::string buffer;
  for (const auto& [command, bytes] : commands) {
    const std::string r = request(command);
    ASSERT_EQ(::send(fd, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
    check(next_response(fd, buffer), bytes);
  }
  // All at once.
  std::string all;
  for (const auto& [command, bytes] : commands) all += request(command);
  ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
  for (const auto& [command, bytes] : commands) check(next_response(fd, buffer), bytes);
  EXPECT_EQ(buffer, "");

  // The header block alone; the body only once the server asked for it.
  const std::string body = R"({"command":"zeziru_x"})";
  const std::string head = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string interim;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (interim.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    interim.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue\r\n")) << interim;
  buffer = interim.substr(std::min(interim.size(), interim.find("\r\n\r\n") + 4));
  ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
  check(next_response(fd, buffer), 0);
  ::close(fd);
}

namespace {

// The listener with the time limits shortened that the tests below wait for.
class LiveShort : public Live {
 protected:
  void limit(service::Listener& l) override {
    l.request_deadline = 1s;
    l.keep_alive_idle = 300ms;
    l.write_timeout = 300ms;
  }
};

// Reads until the peer ends the connection: what came, or none when the limit
// passed first.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}


bool says_close(const std::string& response) {
  return response.substr(0, response.find("\r\n\r\n")).find("\r\nConnection: close\r\n") != std::string::npos;
}

// The state of the server's end of a loopback connection in the kernel's TCP
// table ("01" established, "04" closing with bytes still to send, ...), or the
// empty text when the table no longer lists it.
std::string server_end_state(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port_of = [](const std::string& end) {
      return static_cast<std::uint16_t>(std::stoul(end.substr(end.find(':') + 1), nullptr, 16));
    };
    if (port_of(local) == server_port && port_of(remote) == client_port) return state;
  }
  return "";
}

std::uint16_t local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

// The request line counts with the headers: one past their bytes is answered
// 431 like them. A request line that is no request, and a target longer than
// the library reads, get a JSON refusal and end the connection.
TEST_F(Live, TheRequestLineIsBoundedAndABadOneIsRefusedInJson) {
  const auto line = [](std::size_t target_bytes) {
    return "GET /ping?" + std::string(target_bytes, 'q') + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  };
  const auto over = exchange(line(service::kMaxHeaderBytes), 5s);
  EXPECT_EQ(status_line(over), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(json::parse(body_of(over))["success"], false);

  struct Case {
    std::string request;
    std::string status;
  };
  for (const auto& c : {Case{"NOT A REQUEST\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
                        Case{line(9000), "HTTP/1.1 414 URI Too Long"}}) {
    const auto got = exchange(c.request, 5s);
    EXPECT_EQ(status_line(got), c.status) << c.request.substr(0, 40);
    EXPECT_TRUE(says_close(got)) << got.substr(0, 200);
    const json body = json::parse(body_of(got), nullptr, false);
    EXPECT_EQ(body, (json{{"error", "the request could not be read"}, {"success", false}})) << got.substr(0, 200);
  }
}

// One connection is served kKeepAliveMaxRequests requests: the last reply
// says the connection closes, and it does.
TEST_F(Live, AConnectionIsServedItsRequestsUpToTheCountThenClosed) {
  const int fd = connect_socket();
  ASSERT_GE(fd, 0);
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string buffer;
  for (std::size_t i = 1; i <= service::kKeepAliveMaxRequests; ++i) {
    ASSERT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
    const auto response = next_response(fd, buffer);
    ASSERT_TRUE(response.has_value()) << "request " << i;
    ASSERT_EQ(status_line(*response), "HTTP/1.1 200 OK") << "request " << i;
    ASSERT_EQ(says_close(*response), i == service::kKeepAliveMaxRequests) << "request " << i;
  }
  EXPECT_EQ(read_to_end(fd, 5s), std::optional<std::string>(""));
  ::close(fd);
}

// A connection that sends no first request, or no next one, is closed after
// the keep-alive time (here shortened, far below the library's own).
TEST_F(LiveShort, AnIdleConnectionIsClosedAfterTheKeepAliveTime) {
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const std::size_t requests : {0, 1, 3}) {
    const int fd = connect_socket();
    ASSERT_GE(fd, 0);
    std::string buffer;
    for (std::size_t i = 0; i < requests; ++i) {
      ASSERT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
      const auto response = next_response(fd, buffer);
      ASSERT_TRUE(response.has_value()) << requests;
      EXPECT_FALSE(says_close(*response)) << requests;
    }
    EXPECT_EQ(read_to_end(fd, std::chrono::duration_cast<std::chrono::milliseconds>(service::kKeepAliveIdle) / 2),
              std::optional<std::string>(""))
        << requests;
    ::close(fd);
  }
}

// A body that keeps arriving fast enough is still cut off at the request
// deadline: the connection ends before the body is whole, unanswered.
TEST_F(LiveShort, ABodyStillArrivingAtTheRequestDeadlineIsCutOff) {
  const int fd = connect_socket();
  ASSERT_GE(fd, 0);
  const std::string head = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(service::kMaxBodyBytes) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const std::string piece(32 * 1024, ' ');
  std::size_t sent = 0;
  std::string got;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  while (!ended && sent < service::kMaxBodyBytes && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::send(fd, piece.data(), std::min(piece.size(), service::kMaxBodyBytes - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
    // About 1.6 MB a second, far above the least rate a body must keep; the
    // wait is for the server's end of the connection.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[4096];
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) ended = true;
      else got.append(buf, static_cast<std::size_t>(r));
    }
  }
  ::close(fd);
  EXPECT_LT(sent, service::kMaxBodyBytes);
  EXPECT_EQ(got, "");
}

// A client that takes none of a reply holds its connection for the write
// time-out only: then the server ends its side with the rest of the reply
// unsent.
TEST_F(LiveShort, AReplyTheClientDoesNotTakeIsDroppedAfterTheWriteTimeout) {
  const int fd = connect_socket(4096);
  ASSERT_GE(fd, 0);
  const std::string request = post(R"({"command":"zeziru_huge"})");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const std::uint16_t client = local_port(fd);
  // Nothing is read meanwhile: the server's end leaves "established" once it gives up.
  EXPECT_TRUE(eventually([&] { return server_end_state(port, client) != "01"; }, 8s));
  const auto got = read_to_end(fd, 10s);
  ::close(fd);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(status_line(*got), "HTTP/1.1 200 OK");
  EXPECT_LT(body_of(*got).size(), kHugeTextBytes);
}
