// Sockets with both forms: Winsock on Windows, BSD sockets elsewhere. The
// primitives differ (handle type, error codes and texts, blocking mode,
// time-out values, closing); the exchange itself is written once over them.
#ifdef _WIN32
#include "base/platform/windows_api.hpp"
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <csignal>
#include <string>

#include "base/platform/platform.hpp"

namespace platform {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;

// Winsock is started once per process and stays up.
bool sockets_ready() {
  // A static local is initialised once even when threads race here; a failed start is kept too, so
  // later calls return false without another try.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

int last_error() { return ::WSAGetLastError(); }

std::string error_text(int code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address into `buffer`, hence
  // the cast; LocalFree below must release it.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      text.resize(static_cast<std::size_t>(bytes));
      ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), bytes, nullptr, nullptr);
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

// Winsock's getaddrinfo returns ordinary Winsock codes, so the system's message table has them;
// the POSIX form returns EAI codes, which strerror does not know.
std::string resolve_error_text(int code) { return error_text(code); }

Socket open_stream(int family) {
  return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
void close_socket(Socket s) { ::closesocket(s); }
bool set_blocking(Socket s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}
bool connect_pending(int code) { return code == WSAEWOULDBLOCK; }
int poll_writable(Socket s, int timeout_ms) {
  WSAPOLLFD p{s, POLLOUT, 0};
  return ::WSAPoll(&p, 1, timeout_ms);
}
int socket_error(Socket s) {
  int err = 0;
  int len = sizeof err;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  return err;
}
void set_timeout(Socket s, int option, int ms) {
  const DWORD value = static_cast<DWORD>(ms);
  ::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}
int send_once(Socket s, std::string_view bytes) { return ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0); }
int receive_once(Socket s, char* buffer, std::size_t size) { return ::recv(s, buffer, static_cast<int>(size), 0); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;

bool sockets_ready() { return true; }
int last_error() { return errno; }
std::string error_text(int code) { return std::strerror(code); }
std::string resolve_error_text(int code) { return ::gai_strerror(code); }

// Close-on-exec is set in the same call that creates the socket, so a fork and exec on another
// thread cannot inherit the descriptor in between.
Socket open_stream(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }
void close_socket(Socket s) { ::close(s); }
bool set_blocking(Socket s, bool blocking) {
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
bool connect_pending(int code) { return code == EINPROGRESS; }
// Positive when the socket is ready or has failed, 0 when the time ran out, negative when the poll
// itself failed; tcp_exchange tells the three apart.
int poll_writable(Socket s, int timeout_ms) {
  pollfd p{s, POLLOUT, 0};
  return ::poll(&p, 1, timeout_ms);
}
int socket_error(Socket s) {
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
  return err;
}
void set_timeout(Socket s, int option, int ms) {
  // timeval holds seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. A value of 0 means
  // no time limit.
  const timeval value{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, option, &value, sizeof value);
}
// MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error even if
// ignore_broken_pipes was never called.
ssize_t send_once(Socket s, std::string_view bytes) { return ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
ssize_t receive_once(Socket s, char* buffer, std::size_t size) { return ::recv(s, buffer, size, 0); }
#endif

std::string failure(std::string_view step, int code) { return std::string(step) + ": " + error_text(code); }

}  // namespace

void ignore_broken_pipes() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

// Must run before the socket is bound, since the option governs the bind; a failure to set it is
// not reported.
void set_exclusive_listener(std::uintptr_t socket) {
#ifdef _WIN32
  const BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
#else
  const int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

bool is_loopback_ip(std::string_view text) {
  // The system's parser stops at a NUL; a text holding one is no address.
  if (text.find('\0') != std::string_view::npos || !sockets_ready()) return false;
  const std::string address(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Connects in non-blocking mode so that poll can bound the wait, then goes back to blocking mode,
// where the socket's own time-outs bound the send and the read. A step that fails returns at once
// with its prefix. With Timeouts left at zero a pending connect is not waited for, while send and
// read have no limit.
std::expected<std::string, std::string> tcp_exchange(const std::string& host, std::uint16_t port,
                                                     std::string_view request, std::size_t max_reply,
                                                     Timeouts timeouts) {
  if (!sockets_ready()) return std::unexpected(failure("connect", last_error()));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Only numeric addresses are parsed, so no name lookup can block outside the time-outs; a host
  // name fails here.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found); rc != 0) {
    return std::unexpected("connect: " + resolve_error_text(rc));
  }
  const Socket s = open_stream(found->ai_family);
  if (s == kNoSocket) {
    // Saved before freeaddrinfo, which may overwrite the error code.
    const int err = last_error();
    ::freeaddrinfo(found);
    return std::unexpected(failure("connect", err));
  }
  // Declared as soon as the socket is known to be open, so every return below closes it.
  struct Closer {
    Socket s;
    ~Closer() { close_socket(s); }
  } closer{s};
  set_blocking(s, false);
  int rc = ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
  const int connect_err = rc != 0 ? last_error() : 0;
  ::freeaddrinfo(found);
  if (rc != 0 && !connect_pending(connect_err)) return std::unexpected(failure("connect", connect_err));
  if (rc != 0) {
    rc = poll_writable(s, timeouts.connect_ms);
    if (rc == 0) return std::unexpected(std::string("connect: timed out"));
    // Writable only means that the attempt has ended; SO_ERROR tells how: 0 for connected, else a
    // code such as connection refused.
    const int err = rc < 0 ? last_error() : socket_error(s);
    if (rc < 0 || err != 0) return std::unexpected(failure("connect", err));
  }
  set_blocking(s, true);
  set_timeout(s, SO_RCVTIMEO, timeouts.read_ms);
  set_timeout(s, SO_SNDTIMEO, timeouts.write_ms);
  if (send_once(s, request) != static_cast<decltype(send_once(s, request))>(request.size())) {
    return std::unexpected(failure("write", last_error()));
  }
  std::string reply(max_reply, '\0');
  // One read returns what has arrived, so a reply sent in pieces may come back in part; a peer
  // that closes without sending gives 0 bytes and an empty reply, not an error.
  const auto n = receive_once(s, reply.data(), reply.size());
  if (n < 0) return std::unexpected(failure("read", last_error()));
  reply.resize(static_cast<std::size_t>(n));
  return reply;
}

}  // namespace platform
