// The bounded HTTP server: one thread per connection up to a cap, and a socket
// stream that enforces the header deadline, the header limits and the request
// deadline while the library parses what it reads.
#include "service/bounded_server.hpp"

#include <fmt/format.h>

#ifdef _WIN32
// httplib.h (through bounded_server.hpp) has brought in Winsock.
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/platform/platform.hpp"
#include "service/service.hpp"
#include "base/trace/trace.hpp"

namespace service {
namespace {

// The few socket calls whose names or flags differ on Windows.
#ifdef _WIN32
using pollfd = WSAPOLLFD;
int poll(pollfd* fds, unsigned long count, int timeout_ms) { return ::WSAPoll(fds, count, timeout_ms); }
constexpr int kSendFlags = 0;
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
void close_socket(socket_t sock) { ::closesocket(sock); }
using socklen_t = int;
#else
using ::poll;
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;
void close_socket(socket_t sock) { ::close(sock); }
#endif

constexpr std::size_t kRequestStackBytes = 16 * 1024 * 1024;
// A request that takes this long, and kept its thread busy for kBusyRequest
// of it, gives the memory it freed back afterwards.
constexpr std::chrono::milliseconds kLongRequest{50};
constexpr std::chrono::milliseconds kBusyRequest{10};
// After a refusal the rest of what the client sends is read and dropped for at
// most this long before the socket closes: closing with unread bytes resets
// the connection, and the client would lose the refusal.
constexpr std::chrono::seconds kLingerTime{1};

using Steady = std::chrono::steady_clock;

// How old the reading of a thread's processor time taken as a request's start
// may be. Asking that time is a system call that takes the scheduler's lock
// of the core: asked at every request's start, it took a few percent of the
// connection threads' time under many connections.
constexpr std::chrono::milliseconds kBusyBaseAge{1};

// The processor time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
  const auto ticks = [](const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
#else
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return {};
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
#endif
}

// The processor time a connection's thread spent on its request, from a
// reading at most kBusyBaseAge old when the request began: the figure is over
// by at most that, which the thread can have spent since the reading at most.
class BusyTime {
 public:
  void request_began(Steady::time_point now) {
    if (now - read_at_ < kBusyBaseAge) return;
    base_ = thread_cpu_time();
    read_at_ = now;
  }
  std::chrono::nanoseconds since_began() const { return thread_cpu_time() - base_; }

 private:
  Steady::time_point read_at_{};
  std::chrono::nanoseconds base_{};
};

// Set on a thread that runs a connection only to refuse it (no request thread
// could be started for it).
thread_local bool t_refuse_connection = false;
// Set by a handler whose reply ends the connection.
thread_local bool t_close_after_reply = false;
// The chunk framing a chunked body may add to the body limit (sizes and line
// ends of chunks of 1 kB and more).
constexpr std::size_t kChunkFramingBytes = 64 * 1024;
// The least rate a body must arrive at (bytes a second), after a start of
// kBodyStartGrace; loopback clients send megabytes a millisecond.
constexpr double kMinBodyRate = 64.0 * 1024;
constexpr std::chrono::seconds kBodyStartGrace{2};

// Set on a connection taken past the connection cap, for the quick reads only.
thread_local bool t_light_only = false;
// When this thread's request was last given a slot of the cap after waiting
// for one: the wait is the service's, so the request's clocks start again there.
thread_local Steady::time_point t_slot_granted{};
// Connections past the cap that may be taken for the quick reads.
constexpr std::size_t kLightConnections = 8;

// Connections being served, process-wide (retired servers' connections count
// too). Past the cap a few more are taken for the quick reads; past those the
// accept loop waits.
class Slots {
 public:
  // True for a slot of the quick reads.
  bool take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return used_ < kMaxConnections || light_used_ < kLightConnections; });
    if (used_ < kMaxConnections) {
      ++used_;
      return false;
    }
    ++light_used_;
    return true;
  }
  // A quick-reads slot whose request turned out to be another: its slot is
  // handed back and the thread waits for a slot of the cap, as the accept loop
  // waits for one.
  void promote() {
    std::unique_lock lock(mutex_);
    --light_used_;
    freed_.notify_all();
    freed_.wait(lock, [this] { return used_ < kMaxConnections; });
    ++used_;
  }
  void give_back(bool light) {
    {
      std::lock_guard lock(mutex_);
      --(light ? light_used_ : used_);
    }
    // The accept loop and requests waiting to leave a quick-reads slot wait
    // on one condition for different slots: wake them all, so that a freed
    // slot is never signalled only to a waiter that cannot take it.
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t used_ = 0;
  std::size_t light_used_ = 0;
};

// Body bytes the requests being served announced, and what this thread's holds.
std::atomic<std::size_t> g_body_bytes_in_flight{0};
thread_local std::size_t t_body_bytes_held = 0;

void release_body_bytes() {
  g_body_bytes_in_flight.fetch_sub(t_body_bytes_held);
  t_body_bytes_held = 0;
}

Slots& slots() {
  static auto* s = new Slots;
  return *s;
}

// Each connection gets a fresh detached "zeziru-request" thread with a 16 MiB
// stack; requests on one keep-alive connection run in turn on its thread. At
// the cap the accept loop waits here for a slot, so further connects wait in
// the listen backlog. A thread that cannot start leaves its connection to be
// answered 503 and closed on the accept thread (which writes and reads nothing
// else, so it does not stall).
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    const bool light = slots().take();
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    auto started = trace::spawn_thread("zeziru-request", kRequestStackBytes, [shared, light] {
      t_light_only = light;
      (*shared)();
      slots().give_back(t_light_only);
    });
    if (started) return;
    std::cerr << fmt::format("[zeziru] could not spawn a request thread: {}\n", started.error()) << std::flush;
    t_refuse_connection = true;
    (*shared)();
    t_refuse_connection = false;
    slots().give_back(light);
  }
  void shutdown() override {}
};

std::string error_response(int status, std::string_view reason, std::string_view error) {
  const std::string body = json_text({{"error", error}, {"success", false}});
  return fmt::format(
      "HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", status,
      reason, body.size(), body);
}

// Whether the send that just failed found no room (or was interrupted), so
// that waiting for room and sending again may succeed.
bool send_would_block() {
#ifdef _WIN32
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

// Sends every byte; false when the client took none for `write_timeout` or
// the connection failed. The socket is asked for room only when it had none:
// a reply that fits in its buffer costs one send.
bool send_all(socket_t sock, std::string_view bytes, std::chrono::milliseconds write_timeout) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(sock, bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || !send_would_block()) return false;
    pollfd p{sock, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(write_timeout.count())) <= 0) return false;
  }
  return true;
}

// The connection's socket as the library's stream. Reads are buffered; the
// bytes handed to the library are watched for the end of the header block, so
// that the header limits and deadline apply to headers only. Writes are
// gathered and sent once the reply is made (flush), so that the library's
// separate writes of the header block and the body leave as one send and the
// client is woken once: a large body is sent as it comes, after what was
// gathered before it. Anything gathered is sent before the stream reads again
// (a "100 Continue" the client waits for before it sends the body).
class LimitedStream final : public httplib::Stream {
 public:
  LimitedStream(socket_t sock, const ServerTimes& times) : sock_(sock), times_(times) {}

  // Starts the watch of one request.
  void begin_request() {
    started_ = Steady::now();
    t_slot_granted = {};
    in_headers_ = true;
    header_bytes_ = 0;
    header_lines_ = 0;
    body_bytes_ = 0;
    line_bytes_ = 0;
    last_ = 0;
  }
  bool failed() const { return failed_; }
  bool has_buffered() const { return pos_ < buffer_.size(); }

  bool is_readable() const override {
    if (has_buffered() || readable_) return true;
    if (!flush()) return false;
    return wait(POLLIN, times_.header_deadline) > 0;
  }
  bool is_writable() const override { return !failed_ && !write_failed_; }

  // The caller saw the socket readable: the next fill need not ask again.
  void note_readable() { readable_ = true; }

  // Sends what the writes gathered; false when the connection failed.
  bool flush() const {
    if (write_failed_) return false;
    if (pending_.empty()) return true;
    write_failed_ = !send_all(sock_, pending_, times_.write_timeout);
    pending_.clear();
    if (pending_.capacity() > kGatherBytes) pending_.shrink_to_fit();
    return !write_failed_;
  }

  ssize_t read(char* ptr, std::size_t size) override {
    if (failed_) return -1;
    if (!has_buffered() && (!flush() || !fill())) return -1;
    std::size_t n = std::min(size, buffer_.size() - pos_);
    if (in_headers_) {
      n = watch_headers(n);
    } else if ((body_bytes_ += n) > kMaxBodyBytes + kChunkFramingBytes) {
      // Only a chunked body gets here (a longer Content-Length is refused
      // before its body is read); the library itself does not bound it.
      refuse(413, "Payload Too Large", "the request body is too large");
      return -1;
    }
    if (failed_) return -1;
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (failed_ || write_failed_) return -1;
    if (pending_.size() + size <= kGatherBytes) {
      pending_.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    // Too large to gather: what was gathered goes first, then these bytes as they are.
    if (!flush()) return -1;
    write_failed_ = !send_all(sock_, std::string_view(ptr, size), times_.write_timeout);
    return write_failed_ ? -1 : static_cast<ssize_t>(size);
  }

  // The library asks for both ends on every request; a connection's ends do
  // not change, so each is looked up once.
  void get_remote_ip_and_port(std::string& ip, int& port) const override { remote_.get(::getpeername, sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { local_.get(::getsockname, sock_, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  int wait(short events, std::chrono::milliseconds limit) const {
    pollfd p{sock_, events, 0};
    int rc = 0;
    do {
      rc = poll(&p, 1, static_cast<int>(limit.count()));
    } while (rc < 0 && errno == EINTR);
    return rc;
  }

  // Refills the buffer within the deadline that applies; false at its end, at
  // the peer's close or on an error (the deadline's end is answered first).
  bool fill() {
    const auto deadline = in_headers_ ? started_ + std::chrono::duration_cast<Steady::duration>(times_.header_deadline)
                                      : body_deadline();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    const bool readable = std::exchange(readable_, false);
    if (!readable && (left.count() <= 0 || wait(POLLIN, left) <= 0)) {
      if (in_headers_ && header_bytes_ > 0) refuse(408, "Request Timeout", "the request's headers did not arrive in time");
      failed_ = true;
      return false;
    }
    buffer_.resize(kBufferBytes);
    ssize_t got = 0;
    do {
      got = ::recv(sock_, buffer_.data(), static_cast<int>(buffer_.size()), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      buffer_.clear();
      pos_ = 0;
      return false;
    }
    buffer_.resize(static_cast<std::size_t>(got));
    pos_ = 0;
    return true;
  }

  // A body must keep coming at kMinBodyRate after a short start, and end
  // within the request's deadline: a client trickling it holds a slot for
  // seconds, not for the whole deadline.
  Steady::time_point body_deadline() const {
    const auto earned = std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(static_cast<double>(body_bytes_) / kMinBodyRate));
    // A request that waited for a slot is given its time from the slot on:
    // its body has likely been waiting in the socket all along.
    return std::min(std::max(body_started_, t_slot_granted) + kBodyStartGrace + earned,
                    std::max(started_, t_slot_granted) +
                        std::chrono::duration_cast<Steady::duration>(times_.request_deadline));
  }

  // Counts the next n bytes as header bytes, up to and including the blank
  // line that ends them; answers how many of them to hand over.
  std::size_t watch_headers(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = buffer_[pos_ + i];
      ++header_bytes_;
      if (c == '\n') {
        // A line of only CR LF (or LF) ends the headers.
        if (last_ == '\n' || (last_ == '\r' && line_bytes_ == 1)) {
          in_headers_ = false;
          body_started_ = Steady::now();
          return i + 1;
        }
        ++header_lines_;
        line_bytes_ = 0;
      } else {
        ++line_bytes_;
      }
      last_ = c;
      if (header_lines_ > kMaxHeaderCount + 1 || header_bytes_ > kMaxHeaderBytes) {
        refuse(431, "Request Header Fields Too Large", "the request's headers are too many or too large");
        return 0;
      }
    }
    return n;
  }

  void refuse(int status, std::string_view reason, std::string_view error) {
    send_all(sock_, error_response(status, reason, error), times_.write_timeout);
    failed_ = true;
  }

  using Name = int (*)(socket_t, sockaddr*, socklen_t*);
  // One end of the connection, looked up on first use.
  struct End {
    bool known = false;
    std::string ip;
    int port = 0;

    void get(Name name, socket_t sock, std::string& ip_out, int& port_out) {
      if (!known) known = lookup(name, sock);
      if (!known) return;  // a failed lookup leaves the library's values, and is tried again
      ip_out = ip;
      port_out = port;
    }
    bool lookup(Name name, socket_t sock) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      if (name(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
      char text[INET6_ADDRSTRLEN] = {};
      if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
      } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
      }
      ip = text;
      return true;
    }
  };

  static constexpr std::size_t kBufferBytes = 16 * 1024;
  // Replies up to this size leave in one send; a larger body is not copied.
  static constexpr std::size_t kGatherBytes = 64 * 1024;
  socket_t sock_;
  ServerTimes times_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  // Gathered writes, sent by flush (which the const is_readable calls too).
  mutable bool write_failed_ = false;
  mutable std::string pending_;
  bool readable_ = false;
  Steady::time_point started_ = Steady::now();
  Steady::time_point body_started_ = Steady::now();
  bool in_headers_ = true;
  std::size_t header_bytes_ = 0;
  std::size_t header_lines_ = 0;
  std::size_t body_bytes_ = 0;
  std::size_t line_bytes_ = 0;
  char last_ = 0;
  mutable End remote_;
  mutable End local_;
};

}  // namespace

void close_connection_after_reply() { t_close_after_reply = true; }

bool hold_body_bytes(std::size_t bytes) {
  std::size_t now = g_body_bytes_in_flight.load();
  do {
    if (bytes > kMaxBodyBytesInFlight - std::min(now, kMaxBodyBytesInFlight)) return false;
  } while (!g_body_bytes_in_flight.compare_exchange_weak(now, now + bytes));
  t_body_bytes_held += bytes;
  return true;
}

bool serving_light_only() { return t_light_only; }

void wait_for_full_slot() {
  if (!t_light_only) return;
  slots().promote();
  t_light_only = false;
  t_slot_granted = Steady::now();
}

BoundedServer::BoundedServer(const ServerTimes& times) : times_(times) {
  new_task_queue = [] { return new ThreadPerConnection(); };
  set_payload_max_length(kMaxBodyBytes);
  // The library gives each accepted socket this send time-out: a blocking
  // send waits at most this long before send_all's wait for room.
  set_write_timeout(times.write_timeout);
  // The library's own refusals (a chunked body over the limit, a bad request
  // line) get a JSON body like every other reply, and end the connection.
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    t_close_after_reply = true;
    res.set_header("Connection", "close");
    const std::string error = res.status == 413 ? "the request body is too large" : "the request could not be read";
    res.set_content(json_text({{"error", error}, {"success", false}}), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
}

void BoundedServer::widen_backlog() {
  const socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, kListenBacklog);
}

namespace {

// Ends the sending side, then drops what the client still sends until it
// closes or kLingerTime has passed.
void linger_close(socket_t sock) {
  ::shutdown(sock, kShutWrite);
  const auto deadline = Steady::now() + kLingerTime;
  char sink[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) break;
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    if (::recv(sock, sink, static_cast<int>(sizeof sink), 0) <= 0) break;
  }
}

}  // namespace

bool BoundedServer::process_and_close_socket(socket_t sock) {
  bool refused = false;
  if (t_refuse_connection) {
    send_all(sock, error_response(503, "Service Unavailable", "the bridge could not start a thread for this connection"),
             times_.write_timeout);
  } else {
    LimitedStream stream(sock, times_);
    BusyTime busy;
    for (std::size_t count = kKeepAliveMaxRequests; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
      if (!stream.has_buffered()) {
        pollfd p{sock, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(times_.keep_alive_idle.count()));
        if (rc <= 0) break;
        stream.note_readable();
      }
      stream.begin_request();
      t_close_after_reply = false;
      bool closed = false;
      const auto began = Steady::now();
      busy.request_began(began);
      const bool ok = process_request(stream, count == 1, closed, nullptr);
      const bool sent = stream.flush();
      release_body_bytes();
      // A long request that kept its thread busy (a board read, an engine
      // check) most likely built and freed much: that memory goes back to the
      // system now instead of staying in the heaps of threads that may serve
      // nothing more. One that was long only because it waited (for the
      // agent, or for a core of a busy machine) built little, and giving
      // memory back stalls every thread of the process for a moment.
      if (Steady::now() - began >= kLongRequest && busy.since_began() >= kBusyRequest) {
        platform::give_back_freed_memory();
      }
      if (!sent) break;
      if (stream.failed() || t_close_after_reply) {
        refused = true;
        break;
      }
      if (!ok || closed) break;
    }
  }
  if (refused) linger_close(sock);
  ::shutdown(sock, kShutBoth);
  close_socket(sock);
  return true;
}

}  // namespace service
