// The HTTP server the listener runs: cpp-httplib's server with the limits that
// keep one client from holding the service (connection count, listen backlog,
// header deadline, header size and count, body size). Inside the service
// module only.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

#include "service/service.hpp"

namespace service {

// Ends the connection once the reply being made is sent (a request whose body
// is refused unread: what follows on the connection is not a request).
void close_connection_after_reply();

// Holds `bytes` of the bodies being read for the request being served on this
// thread; false (nothing held) when that would pass kMaxBodyBytesInFlight.
// What a request holds is given back once it is answered.
bool hold_body_bytes(std::size_t bytes);
// True on a connection taken past the connection cap: it is served the quick
// reads (/ping, /health) only, so that they answer while every slot is busy.
bool serving_light_only();
// On a connection taken past the cap for the quick reads, waits for a slot of
// the cap (the quick-reads slot is given back first); else returns at once.
void wait_for_full_slot();

// The time limits a server enforces (Listener's).
struct ServerTimes {
  std::chrono::milliseconds header_deadline = kHeaderDeadline;
  std::chrono::milliseconds request_deadline = kRequestDeadline;
  std::chrono::milliseconds keep_alive_idle = kKeepAliveIdle;
  std::chrono::milliseconds write_timeout = kWriteTimeout;
};

class BoundedServer final : public httplib::Server {
 public:
  explicit BoundedServer(const ServerTimes& times = {});
  // Sets the longer listen backlog on the bound socket; call after each bind.
  void widen_backlog();

 private:
  ServerTimes times_;
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace service
