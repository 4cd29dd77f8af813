/*
 * Plays an account authority, a wait relay and a workspace as three HTTP servers on one host, each
 * on its own free port. A sign-in starts at authorize, which stores a one-use code and hands it to
 * the relay under the caller's state; await gives it to the client, token trades it for bearer
 * tokens, and graphql and upload accept those. Every route is wrapped by serve, which records the
 * request and lets a queued replacement answer before the built-in handler. Handlers run on server
 * threads and share the tables and settings in Impl under one mutex. The constructor adds the
 * routes before it starts listening, and the destructor wakes held relay calls before it stops the
 * servers and joins their threads.
 */
#include "cloud/cloud.hpp"

#include <httplib.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "eda_base/jsonio.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::cloud {
namespace {

using nlohmann::json;

// The largest body kept in the record. A longer one is dropped whole, not cut short, while its
// byte count is still recorded.
constexpr std::size_t kRecordedBodyBytes = 1024 * 1024;
// Used both to register the route and, in serve, to choose the streaming reader, so the two cannot
// drift apart.
constexpr char kUploadPath[] = "/svc/napi/files/File/Upload";

std::string dump(const json& value) { return eda_checks::jsonio::dump(value); }

// Base64 with the URL alphabet and no '=' padding. Between bytes fewer than 6 bits are pending, so
// at most 12 low bits of `bits` matter and older ones may shift out. The single byte 'M' (77)
// first gives 77 >> 2 = 19, 'T', and leaves 2 bits for the tail.
std::string b64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  // Leftover bits are padded with zeros on the right to fill one last character: for 'M', (77 <<
  // 4) & 63 = 16, 'Q', so the result is "TQ".
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

// The argument counts random bytes, not characters: 18 bytes come out as 24 characters, 16 bytes
// as 22.
std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  return b64url(raw);
}

// The S256 challenge of a verifier: base64url of its SHA-256 digest.
std::string challenge_of(std::string_view verifier) {
  // The buffer fits the largest digest OpenSSL has; `length` comes back as 32 for SHA-256, so the
  // challenge is 43 characters long.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return b64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

json json_error(std::string_view error) { return {{"error", error}}; }

// What an authorization code was bound to when it was issued. The token request must match all
// three fields, the challenge by way of its verifier.
struct Issued {
  std::string challenge;
  std::string client_id;
  std::string redirect_uri;
};

}  // namespace

// Returns the first match, ignoring ASCII case as HTTP header names require. A header sent with an
// empty value yields an empty string, an absent one nullopt.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (eda_checks::text::iequals_ascii(k, name)) return v;
  }
  return std::nullopt;
}

struct Cloud::Impl {
  std::string host;
  httplib::Server authority, relay, workspace;
  std::vector<std::thread> threads;
  int authority_port = 0, relay_port = 0, workspace_port = 0;

  // Guards the record, the replacements, the code and token tables and the settings below. It is
  // not recursive, so code that holds it must not call note, take_replacement, bearer_ok, or the
  // Cloud methods that lock it.
  mutable std::mutex mutex;
  std::condition_variable arrived;  // a code reached the relay, or the stand-in stops
  bool stopping = false;
  std::vector<Request> record;
  // Answers under one key are used from the front, so a later one waits until the one before it
  // has run out. The HTTP method is not part of the key.
  std::map<std::string, std::deque<Replacement>> replacements;  // "<service> <path>"
  std::map<std::string, Issued> codes;                          // unused authorization codes
  std::map<std::string, json> waiting_codes;                    // state -> {code, state} for the relay
  // States whose code has been handed out. Entries stay for the life of the object, so a later
  // await for the same state gets 410 even after a new sign-in under it.
  std::set<std::string> consumed_states;
  std::set<std::string> access_tokens;
  std::map<std::string, std::string> refresh_tokens;  // refresh token -> client id
  // How long await holds a request that has no code yet before it answers 408.
  int await_hold_ms = 20000;
  bool rotate_refresh = true;
  // Kept as JSON so that a control request can set any value, even one of the wrong type; null
  // leaves the field out of the token answer.
  json expires_in = 3600;
  std::string developer_token = "standin-developer-token";
  json graphql_errors = nullptr;  // added as `errors` to every GraphQL answer when not null
  // "text" makes upload answer the quoted id as text/plain with a trailing newline; any other
  // value gives a JSON answer.
  std::string file_id_form = "json";
  int uploads = 0;

  // `bytes` is passed apart from `body` because the body may have been dropped for its size or
  // replaced by a summary of its parts. The entry is built before the lock is taken, which keeps
  // the locked step short.
  void note(std::string service, const httplib::Request& req, std::string_view body, std::size_t bytes) {
    Request r{std::move(service), req.method, req.path, {}, {}, bytes};
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    if (body.size() <= kRecordedBodyBytes) r.body = std::string(body);
    std::lock_guard lock(mutex);
    record.push_back(std::move(r));
  }

  // Hands out a copy, so the caller can sleep and run the callback without holding the mutex. With
  // times = 3 the counter goes 3, 2, 1 and the third call removes the entry; with 0 or less the
  // entry is never used up and hides those queued behind it.
  std::optional<Replacement> take_replacement(const std::string& service, const std::string& path) {
    std::lock_guard lock(mutex);
    const auto it = replacements.find(service + " " + path);
    // A used-up queue stays in the map as an empty deque, so finding the key is not enough.
    if (it == replacements.end() || it->second.empty()) return std::nullopt;
    Replacement r = it->second.front();
    if (r.times == 1) {
      it->second.pop_front();
    } else if (r.times > 1) {
      --it->second.front().times;
    }
    return r;
  }

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Records the request, then answers its replacement or the service's own answer.
  void serve(httplib::Server& server, const std::string& service, const std::string& path, bool post, Handler own) {
    // The route keeps this closure long after serve returns, hence the copies of service, path and
    // handler. `this` must outlive the server threads, which the destructor ensures by joining
    // them.
    auto wrapped = [this, service, path, own](const httplib::Request& req, httplib::Response& res) {
      // An oversized body becomes empty here, but `bytes` still holds its true size.
      std::string body = req.body.size() <= kRecordedBodyBytes ? req.body : std::string();
      std::size_t bytes = req.body.size();
      // A multipart body is parsed by the server; the record keeps its parts' framing.
      if (body.empty() && !req.files.empty()) {
        // Content-Length covers the boundaries and part headers too, so it exceeds the sum of the
        // part sizes. Without that header the count is 0.
        bytes = static_cast<std::size_t>(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
        for (const auto& [name, part] : req.files) {
          body += fmt::format("[part name=\"{}\" filename=\"{}\" type=\"{}\" bytes={}]\n", name, part.filename,
                              part.content_type, part.content.size());
        }
      }
      // Recording comes first, so a request shows up in the record even while its replacement is
      // still being delayed.
      note(service, req, body, bytes);
      // A replacement bypasses the built-in handler entirely, so nothing it would change is
      // changed: a replaced token call, for example, leaves the authorization code unused.
      if (auto r = take_replacement(service, path)) {
        if (r->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r->delay_ms));
        // Runs on the server's thread after the delay and before the answer is filled in. The
        // mutex is free at this point, so the callback may call back into Cloud.
        if (r->on_arrival) r->on_arrival();
        res.status = r->status;
        res.set_content(r->body, r->content_type);
        return;
      }
      own(req, res);
    };
    if (post && path == kUploadPath) {
      // An upload can be tens of megabytes: its parts are read straight into
      // contents sized from the request's length, instead of grown chunk by chunk.
      server.Post(path, [wrapped](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        if (!req.is_multipart_form_data()) return wrapped(req, res);
        const auto length =
            static_cast<std::size_t>(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
        // The incoming request is const, so the parts are gathered in a copy that is then handled
        // like any parsed request.
        httplib::Request whole = req;
        httplib::MultipartFormData* part = nullptr;
        read(
            [&](const httplib::MultipartFormData& header) {
              // `files` is a multimap: parts with the same name are all kept, and the pointer
              // stays valid when further parts are inserted. Data that follows belongs to this
              // part until the next header arrives.
              part = &whole.files.emplace(header.name, header)->second;
              // The whole request's length is an upper bound for one file's content. Plain form
              // fields have no filename and skip the reservation, which would waste memory on a
              // short value.
              if (!header.filename.empty()) part->content.reserve(length);
              return true;
            },
            [&](const char* data, std::size_t n) {
              if (part != nullptr) part->content.append(data, n);
              return true;
            });
        wrapped(whole, res);
      });
    } else if (post) {
      server.Post(path, wrapped);
    } else {
      server.Get(path, wrapped);
    }
  }

  // Accepts the developer token or any access token issued since start. Expiry is not checked and
  // revocation does not touch access tokens, so an issued token keeps working as long as the
  // object lives.
  bool bearer_ok(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return false;
    const std::string token = auth.substr(7);
    std::lock_guard lock(mutex);
    return token == developer_token || access_tokens.contains(token);
  }

  // Builds a token with the three-part shape of a JWT, so clients can read its claims. The last
  // part is random text rather than a signature; bearer_ok compares the whole string with the
  // issued ones. It takes no lock, and the random `jti` keeps tokens for the same client distinct.
  std::string new_access_token(const std::string& client_id) {
    const json header = {{"alg", "none"}, {"typ", "JWT"}};
    const json claims = {{"iss", fmt::format("http://{}:{}", host, authority_port)},
                         {"client_id", client_id},
                         {"workspaceId", "ws-standin-0001"},
                         {"scope", "openid profile offline_access"},
                         {"exp", 4102444800},
                         {"jti", random_text(12)}};
    return b64url(dump(header)) + "." + b64url(dump(claims)) + "." + random_text(16);
  }

  // --- the account authority ---------------------------------------------
  void authorize(const httplib::Request& req, httplib::Response& res) {
    // The redirect is compared as a whole string, so another spelling of the same host, or a
    // trailing slash, is refused with 400.
    const std::string expected_redirect = fmt::format("http://{}:{}/api/AuthComplete", host, authority_port);
    if (req.get_param_value("response_type") != "code" || req.get_param_value("code_challenge_method") != "S256" ||
        req.get_param_value("code_challenge").empty() || req.get_param_value("client_id").empty() ||
        req.get_param_value("state").empty() || req.get_param_value("redirect_uri") != expected_redirect) {
      res.status = 400;
      res.set_content("<html><body>The sign-in request is not valid.</body></html>", "text/html");
      return;
    }
    // The user consents: a fresh code goes to the relay under the state.
    const std::string state = req.get_param_value("state");
    const std::string code = "code-" + random_text(18);
    {
      std::lock_guard lock(mutex);
      // The code is filed twice: here for the token request to check, and below for the relay to
      // deliver. A second sign-in under the same state replaces the waiting code, while the
      // earlier one stays redeemable in `codes`.
      codes[code] = Issued{req.get_param_value("code_challenge"), req.get_param_value("client_id"), expected_redirect};
      waiting_codes[state] = {{"code", code}, {"state", state}};
    }
    // Several relay calls may be waiting for different states, so all are woken and each checks
    // for its own.
    arrived.notify_all();
    res.set_content("<html><body>Signed in. You may close this page.</body></html>", "text/html");
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    const auto param = [&req](const char* name) { return req.get_param_value(name); };
    const auto refuse = [&res](std::string_view error) {
      res.status = 400;
      res.set_content(dump(json_error(error)), "application/json");
    };
    const std::string grant = param("grant_type");
    std::string client_id = param("client_id");
    // Stays empty when a refresh does not rotate; the answer then has no refresh_token and the
    // client goes on using the one it has.
    std::string refresh;
    {
      std::lock_guard lock(mutex);
      if (grant == "authorization_code") {
        const auto it = codes.find(param("code"));
        // The lookup result is tested first because the later conditions dereference it. The
        // verifier is hashed again and must give the challenge stored at authorize, which ties the
        // exchange to the client that began the sign-in.
        if (it == codes.end() || it->second.client_id != client_id || it->second.redirect_uri != param("redirect_uri") ||
            challenge_of(param("code_verifier")) != it->second.challenge) {
          if (it != codes.end()) codes.erase(it);  // a code is good for one try
          return refuse("invalid_grant");
        }
        codes.erase(it);
        refresh = "refresh-" + random_text(24);
        refresh_tokens[refresh] = client_id;
      } else if (grant == "refresh_token") {
        const auto it = refresh_tokens.find(param("refresh_token"));
        // Unlike a code, a refresh token survives a try with the wrong client id.
        if (it == refresh_tokens.end() || it->second != client_id) return refuse("invalid_grant");
        // With rotation on, the old token is erased and its successor stored under the same lock,
        // so two concurrent refreshes with one token cannot both succeed.
        if (rotate_refresh) {
          refresh_tokens.erase(it);
          refresh = "refresh-" + random_text(24);
          refresh_tokens[refresh] = client_id;
        }
      } else {
        return refuse("unsupported_grant_type");
      }
    }
    const std::string access = new_access_token(client_id);
    json answer = {{"access_token", access}, {"token_type", "Bearer"}};
    {
      // The lock was released while the token was built and is taken again here: the token must be
      // registered before the client can present it, and control may be changing `expires_in`.
      std::lock_guard lock(mutex);
      access_tokens.insert(access);
      if (!expires_in.is_null()) answer["expires_in"] = expires_in;
    }
    if (!refresh.empty()) answer["refresh_token"] = refresh;
    res.set_content(dump(answer), "application/json");
  }

  // Needs a client id but does not compare it with the token's owner. An unknown token is answered
  // like a known one, since erasing a missing key does nothing, and access tokens are left as they
  // are.
  void revocation(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("client_id").empty()) {
      res.status = 400;
      res.set_content(dump(json_error("invalid_client")), "application/json");
      return;
    }
    std::lock_guard lock(mutex);
    refresh_tokens.erase(req.get_param_value("token"));
    res.set_content("", "application/json");
  }

  // --- the wait relay -------------------------------------------------------
  void await(const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, malformed JSON parses to a discarded value that is not an
    // object, so it ends as an empty state and a 400.
    const json body = json::parse(req.body, nullptr, false);
    const std::string state = body.is_object() && body.contains("token") && body["token"].is_string()
                                  ? body["token"].get<std::string>()
                                  : std::string();
    // Held from the consumed check to the hand-over, except while waiting, so two calls for one
    // state cannot both receive the code.
    std::unique_lock lock(mutex);
    if (state.empty()) {
      res.status = 400;
      res.set_content(dump(json_error("token required")), "application/json");
      return;
    }
    if (consumed_states.contains(state)) {
      res.status = 410;
      res.set_content(dump(json_error("gone")), "application/json");
      return;
    }
    // The deadline is fixed once per call, so spurious wake-ups do not extend it and a changed
    // hold time affects only later calls.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(await_hold_ms);
    // The condition is tested before sleeping, so a code that arrived ahead of this call is
    // returned at once.
    arrived.wait_until(lock, until, [&] { return stopping || waiting_codes.contains(state); });
    const auto it = waiting_codes.find(state);
    // Reached when the time ran out, when the object is being destroyed, or when another call for
    // the same state took the code. The state is not marked as consumed, so the client may ask
    // again.
    if (it == waiting_codes.end()) {
      res.status = 408;
      res.set_content(dump(json_error("nothing yet")), "application/json");
      return;
    }
    // Copied because the erase below invalidates the iterator.
    const json data = it->second;
    waiting_codes.erase(it);
    consumed_states.insert(state);
    res.set_content(dump({{"data", data}}), "application/json");
  }

  // --- the workspace ------------------------------------------------------
  void graphql(const httplib::Request& req, httplib::Response& res) {
    if (!bearer_ok(req)) {
      res.status = 401;
      res.set_content(dump(json_error("unauthorized")), "application/json");
      return;
    }
    const json body = json::parse(req.body, nullptr, false);
    // A body that is not JSON or has no string `query` counts as an empty query and gets the error
    // answer at the end of the chain, not a 400.
    const std::string query = body.is_object() && body.contains("query") && body["query"].is_string()
                                  ? body["query"].get<std::string>()
                                  : std::string();
    json answer;
    // The query is not parsed: the first name found in its text decides the answer. A query that
    // mentions both desLibrary and desProjects gets only the library.
    if (query.find("__schema") != std::string::npos) {
      // In nlohmann/json a brace list becomes an object when each element is a pair led by a
      // string, otherwise an array, so the brace depth here decides the shape of the answer.
      answer = {{"data",
                 {{"__schema",
                   {{"queryType",
                     {{"fields",
                       {{{"name", "desLibrary"}, {"description", "The workspace library."}},
                        {{"name", "desProjects"}, {"description", "Projects."}},
                        {{"name", "DataSheetById"}, {"description", "A datasheet."}}}}}},
                    {"mutationType",
                     {{"fields",
                       {{{"name", "createLibraryComponent"},
                         {"description", "Adds a component."},
                         {"args",
                          {{{"name", "input"},
                            {"type",
                             {{"kind", "NON_NULL"},
                              {"name", nullptr},
                              {"ofType", {{"kind", "INPUT_OBJECT"}, {"name", "CreateComponentInput"}}}}}}}}},
                        {{"name", "updateProject"}, {"description", "Renames a project."}, {"args", json::array()}},
                        {{"name", "deleteLibraryComponent"},
                         {"description", "Removes a component."},
                         {"args", json::array()}}}}}}}}}}};
    } else if (query.find("desLibrary") != std::string::npos) {
      answer = {{"data",
                 {{"desLibrary",
                   {{"name", "Stand-in Library"},
                    {"description", "The stand-in workspace's library."},
                    {"updatedAt", "2026-01-01T00:00:00Z"},
                    {"components", {{"nodes", {{{"id", "cmp-1"}, {"name", "RES-0603-10K"}}}}}},
                    {"footprints", {{"totalCount", 12}}},
                    {"symbols", {{"totalCount", 7}}}}}}}};
    } else if (query.find("desProjects") != std::string::npos) {
      answer = {{"data", {{"desProjects", {{"totalCount", 2}, {"nodes", {{{"name", "Demo"}}, {{"name", "Sensor"}}}}}}}}};
    } else {
      answer = {{"data", nullptr}, {"errors", {{{"message", "Cannot query this field on the stand-in."}}}}};
    }
    {
      std::lock_guard lock(mutex);
      // Replaces any `errors` already set but leaves `data` in place, which yields the GraphQL
      // case of data and errors together, still with status 200.
      if (!graphql_errors.is_null()) answer["errors"] = graphql_errors;
    }
    res.set_content(dump(answer), "application/json");
  }

  void upload(const httplib::Request& req, httplib::Response& res) {
    if (!bearer_ok(req)) {
      res.status = 401;
      res.set_content(dump(json_error("unauthorized")), "application/json");
      return;
    }
    // This check also guarantees that the lookup of the "file" part further down finds an entry.
    if (!req.has_file("file")) {
      res.status = 400;
      res.set_content(dump(json_error("no file part")), "application/json");
      return;
    }
    std::string form;
    int n = 0;
    {
      std::lock_guard lock(mutex);
      // Counting under the lock gives concurrent uploads different numbers, starting at 1.
      n = ++uploads;
      form = file_id_form;
    }
    // The id carries the upload's number and the size received, so a caller can see that the
    // content arrived whole: a third upload of 2048 bytes becomes "file-0003-2048".
    const std::string id = fmt::format("file-{:04d}-{}", n, req.files.find("file")->second.content.size());
    if (form == "text") {
      res.set_content("\"" + id + "\"\n", "text/plain");
    } else {
      res.set_content(dump(json(id)), "application/json");
    }
  }

  // Binding is split from listening so that the port is known, and a failure can be thrown, on the
  // calling thread. The new thread then blocks in listen_after_bind until the destructor stops the
  // server.
  int bind(httplib::Server& server) {
    server.set_tcp_nodelay(true);
    const int port = server.bind_to_any_port(host);
    if (port <= 0) throw std::runtime_error(fmt::format("the cloud stand-in could not listen on {}", host));
    threads.emplace_back([&server] { server.listen_after_bind(); });
    return port;
  }
};

Cloud::Cloud(std::string host) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.host = std::move(host);
  using R = const httplib::Request&;
  using W = httplib::Response&;
  s.serve(s.authority, "authority", "/connect/authorize", false, [&s](R q, W r) { s.authorize(q, r); });
  s.serve(s.authority, "authority", "/connect/token", true, [&s](R q, W r) { s.token(q, r); });
  s.serve(s.authority, "authority", "/connect/revocation", true, [&s](R q, W r) { s.revocation(q, r); });
  s.serve(s.authority, "authority", "/api/AuthComplete", false,
          [](R, W r) { r.set_content("<html><body>Signed in.</body></html>", "text/html"); });
  s.serve(s.relay, "relay", "/await", true, [&s](R q, W r) { s.await(q, r); });
  s.serve(s.workspace, "workspace", "/svc/napi/gateway/graphql/", true, [&s](R q, W r) { s.graphql(q, r); });
  s.serve(s.workspace, "workspace", kUploadPath, true, [&s](R q, W r) { s.upload(q, r); });
  s.authority_port = s.bind(s.authority);
  s.relay_port = s.bind(s.relay);
  s.workspace_port = s.bind(s.workspace);
  // After this wait all three servers are accepting requests, and a destructor that follows at
  // once finds them running when it calls stop.
  for (httplib::Server* server : {&s.authority, &s.relay, &s.workspace}) {
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Cloud::~Cloud() {
  {
    // Set under the mutex so that a relay call cannot test the flag, miss the notification and
    // then sleep out its full hold time, which would hold up the joins below.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->arrived.notify_all();
  impl_->authority.stop();
  impl_->relay.stop();
  impl_->workspace.stop();
  // Handlers use Impl through plain pointers and references, so every server thread must have
  // ended before it is freed.
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

std::string Cloud::authority_origin() const { return fmt::format("http://{}:{}", impl_->host, impl_->authority_port); }
std::string Cloud::relay_origin() const { return fmt::format("http://{}:{}", impl_->host, impl_->relay_port); }
// Host and port without a scheme, unlike the two origins above.
std::string Cloud::workspace_host() const { return fmt::format("{}:{}", impl_->host, impl_->workspace_port); }

// Returns a copy, so the caller can go through it while new requests are being recorded.
std::vector<Request> Cloud::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

void Cloud::clear_received() {
  std::lock_guard lock(impl_->mutex);
  impl_->record.clear();
}

// Lookup uses the path as registered in the constructor, so service and path must match it
// exactly; an answer queued under another key is never served.
void Cloud::replace(std::string service, std::string path, Replacement answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->replacements[service + " " + path].push_back(std::move(answer));
}

json Cloud::control(const json& request) {
  // A missing key, a value of the wrong type or a request that is not an object all give the
  // fallback, so these never raise an error.
  const auto text = [&request](const char* key, std::string fallback = {}) {
    return request.is_object() && request.contains(key) && request[key].is_string() ? request[key].get<std::string>()
                                                                                      : fallback;
  };
  const auto integer = [&request](const char* key, int fallback) {
    return request.is_object() && request.contains(key) && request[key].is_number_integer() ? request[key].get<int>()
                                                                                             : fallback;
  };
  const std::string action = text("action");
  if (action == "replace") {
    Replacement r;
    r.status = integer("status", 200);
    r.body = text("body");
    r.content_type = text("contentType", "application/json");
    r.delay_ms = integer("delayMs", 0);
    // One use by default; 0 or a negative number keeps the answer in force for good.
    r.times = integer("times", 1);
    replace(text("service"), text("path"), std::move(r));
    return {{"ok", true}};
  }
  if (action == "settings") {
    // Current values serve as fallbacks, so absent keys leave their settings alone. The request is
    // known to be an object here, since otherwise `action` would be empty.
    std::lock_guard lock(impl_->mutex);
    impl_->await_hold_ms = integer("awaitHoldMs", impl_->await_hold_ms);
    if (request.contains("rotateRefresh") && request["rotateRefresh"].is_boolean()) {
      impl_->rotate_refresh = request["rotateRefresh"].get<bool>();
    }
    if (request.contains("expiresIn")) impl_->expires_in = request["expiresIn"];
    impl_->developer_token = text("developerToken", impl_->developer_token);
    // Null is accepted and turns the added errors off again.
    if (request.contains("graphqlErrors")) impl_->graphql_errors = request["graphqlErrors"];
    impl_->file_id_form = text("fileIdForm", impl_->file_id_form);
    return {{"ok", true}};
  }
  if (action == "received") {
    json calls = json::array();
    for (const Request& r : received()) {
      json headers = json::object();
      // Names become object keys as they were sent, so of several headers with the same name only
      // the last remains.
      for (const auto& [k, v] : r.headers) headers[k] = v;
      calls.push_back({{"service", r.service},
                       {"method", r.method},
                       {"path", r.path},
                       {"headers", headers},
                       {"body", eda_checks::jsonio::lossy_utf8(r.body)},
                       {"bodyBytes", r.body_bytes}});
    }
    return {{"calls", calls}, {"ok", true}};
  }
  if (action == "clear") {
    clear_received();
    return {{"ok", true}};
  }
  if (action == "addresses") {
    return {{"authority", authority_origin()}, {"ok", true}, {"relay", relay_origin()}, {"workspace", workspace_host()}};
  }
  // A request without a usable `action` also ends here, with an empty name in the message.
  return {{"error", fmt::format("unknown action '{}'", action)}, {"ok", false}};
}

}  // namespace standin::cloud
