// The stand-in of the Zeziru 365 cloud services, each on a loopback port of
// its own over plain http: the account authority (consent, token, revocation),
// the wait relay that hands the authorization code to whoever polls with the
// sign-in's state, and one workspace (its GraphQL gateway and Files Service).
// Every request is recorded with its headers and body; any answer can be
// replaced on demand.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin::cloud {

// One request a cloud service received.
struct Request {
  std::string service;  // "authority", "relay" or "workspace"
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // whole up to 1 MiB, else empty; a multipart body as one line a part
  std::size_t body_bytes = 0;

  std::optional<std::string> header(std::string_view name) const;
};

// An answer given instead of the service's own for the next `times` requests
// to one path (0: every one from now on), after an optional delay.
struct Replacement {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;
  int times = 1;
  // Called once the request is recorded and before it is answered (after the
  // delay), on the service's thread: what a test does while the request is in
  // flight, in order with it.
  std::function<void()> on_arrival;
};

class Cloud {
 public:
  explicit Cloud(std::string host = "127.0.0.1");
  ~Cloud();
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;

  // "http://127.0.0.1:<port>" of the authority and the relay, and the
  // workspace's "127.0.0.1:<port>" (what configure stores).
  std::string authority_origin() const;
  std::string relay_origin() const;
  std::string workspace_host() const;

  std::vector<Request> received() const;
  void clear_received();
  void replace(std::string service, std::string path, Replacement answer);

  // The control actions (POST /standin/cloud on the stand-in's own port):
  // "replace" {service, path, status, body, contentType, delayMs, times},
  // "settings" {awaitHoldMs, rotateRefresh, expiresIn, developerToken,
  // graphqlErrors, fileIdForm}, "received" (the record), "clear", "addresses".
  nlohmann::json control(const nlohmann::json& request);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin::cloud
