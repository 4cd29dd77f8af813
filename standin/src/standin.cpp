/*
 * Serves a played desktop machine and a played cloud over one HTTP server. The constructor builds
 * both, registers the routes, binds the port and listens on a background thread; the handlers
 * parse a request, mostly record it, pass it to the machine or the cloud and send the answer back
 * as JSON. Relay commands can be answered from queued scripts instead, which may also hold a reply
 * back until it is released. Handlers and the owner's calls run on different threads and share the
 * record, the scripts and the hang gate under one mutex. Destruction has to free held replies
 * before it joins the server thread.
 */
#include "standin.hpp"

#include <httplib.h>
#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "eda_base/jsonio.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin {

using eda_checks::text::ascii_lower;
namespace {

using nlohmann::json;

std::string dump(const json& value) { return eda_checks::jsonio::dump(value); }

}  // namespace

// Compares names without regard to ASCII case and returns the first match in stored order. A
// header sent with an empty value gives an empty string, while a missing one gives nullopt.
std::optional<std::string> Received::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (eda_checks::text::iequals_ascii(k, name)) return v;
  }
  return std::nullopt;
}

// A missing machine.json, text that does not parse and JSON that is no object all come back as an
// empty object, so the caller gets an object in each case. Parsing runs with exceptions off, and
// its discarded value fails the is_object test.
json read_fixture(const std::filesystem::path& dir) {
  std::ifstream in(dir / "machine.json", std::ios::binary);
  if (!in) return json::object();
  json parsed = json::parse(in, nullptr, false);
  if (!parsed.is_object()) return json::object();
  // Board, library and sheet files of documents and of install files, and the
  // fixture files whose bytes a played file starts with, are named relative to
  // the fixture folder.
  const auto resolve = [&dir](json& entry) {
    if (!entry.is_object()) return;
    for (const char* key : {"board", "library", "sheet", "content"}) {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_string()) continue;
      const std::filesystem::path file(it->get<std::string>());
      // With the folder /fx, "a/top.json" becomes /fx/a/top.json, while a path that is already
      // absolute stays as written. Making it absolute here keeps it valid if the working directory
      // changes later.
      if (file.is_relative()) *it = std::filesystem::absolute(dir / file).string();
    }
  };
  // Instances and installs may each carry either list; absent or wrongly typed groups, items and
  // lists are skipped and stay as they were in the parsed fixture.
  for (const char* group : {"instances", "installs"}) {
    auto list = parsed.find(group);
    if (list == parsed.end() || !list->is_array()) continue;
    for (auto& item : *list) {
      if (!item.is_object()) continue;
      for (const char* member : {"documents", "files"}) {
        auto entries = item.find(member);
        if (entries == item.end() || !entries->is_array()) continue;
        for (auto& entry : *entries) resolve(entry);
      }
    }
  }
  // An install's System folder content is named relative to the fixture folder too.
  if (auto installs = parsed.find("installs"); installs != parsed.end() && installs->is_array()) {
    for (auto& install : *installs) {
      auto files = install.is_object() ? install.find("systemFiles") : install.end();
      // The object test comes first, so the iterator is compared and dereferenced only for an
      // install that can hold the member.
      if (!install.is_object() || files == install.end() || !files->is_string()) continue;
      const std::filesystem::path folder(files->get<std::string>());
      if (folder.is_relative()) *files = std::filesystem::absolute(dir / folder).string();
    }
  }
  if (auto local = parsed.find("localAppData"); local != parsed.end() && local->is_string()) {
    const std::filesystem::path folder(local->get<std::string>());
    if (folder.is_relative()) *local = std::filesystem::absolute(dir / folder).string();
  }
  return parsed;
}

// The route handlers hold references to this heap object, so it has to outlive the server thread.
// Machine and cloud are declared before the server and are therefore destroyed after it.
struct Standin::Impl {
  Options options;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<cloud::Cloud> cloud;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;  // the record, the scripts and the hang gate
  std::vector<Received> received;
  // One queue for each operation name; the front entry answers until its count is used up, then
  // the next one takes over.
  std::map<std::string, std::deque<Scripted>> scripts;
  std::condition_variable released_cv;
  // A counter rather than a flag, so that one release frees the replies held at that moment and a
  // later hang waits for a later release.
  std::uint64_t release_generation = 0;
  bool stopping = false;

  // Builds the whole entry before taking the mutex, so copying headers does not hold up other
  // threads. Repeated headers are kept as separate pairs.
  void record(std::string channel, std::string operation, json args, const httplib::Request& req) {
    Received r{std::move(channel), std::move(operation), std::move(args), {}};
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    std::lock_guard lock(mutex);
    received.push_back(std::move(r));
  }

  // Returns a copy, so the caller can wait on a hang without holding the mutex. With times 3 the
  // front entry goes 3, 2, 1 and is then popped, which makes three answers. A count of 0 is
  // neither lowered nor popped, so that entry keeps answering and those queued behind it are not
  // reached.
  std::optional<Scripted> take_script(const std::string& operation) {
    std::lock_guard lock(mutex);
    const auto it = scripts.find(operation);
    if (it == scripts.end() || it->second.empty()) return std::nullopt;
    Scripted s = it->second.front();
    if (s.times == 1) {
      it->second.pop_front();
    } else if (s.times > 1) {
      --it->second.front().times;
    }
    return s;
  }

  // Waits until the test releases the hangs (or the stand-in stops).
  void wait_for_release() {
    std::unique_lock lock(mutex);
    // A waiter that starts at generation 4 leaves once the counter reads 5, and one that starts
    // after that release waits for 6. The predicate also catches spurious wakeups, and stopping
    // ends the wait during destruction.
    const std::uint64_t start = release_generation;
    released_cv.wait(lock, [&] { return stopping || release_generation != start; });
  }

  // The order of the steps matters: the call is recorded first, so refused ones show up too; the
  // token is checked before a script is taken, so a 401 uses none up; a script comes before the
  // body check and the machine, so it replaces both.
  void answer_relay(const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    std::string operation;
    json args = nullptr;
    if (body.is_object()) {
      if (body.contains("command") && body["command"].is_string()) operation = body["command"].get<std::string>();
      if (body.contains("args")) args = body["args"];
    }
    record("relay", operation, args, req);
    // An empty configured token switches this check off.
    if (!options.token.empty() && req.get_header_value("X-Ovix-Bridge-Token") != options.token) {
      res.status = 401;
      res.set_content(dump({{"error", "missing or wrong X-Ovix-Bridge-Token"}, {"success", false}}), "application/json");
      return;
    }
    if (auto scripted = take_script(operation)) {
      // Blocks the server thread that handles this request, so the release has to come from
      // another thread.
      if (scripted->hang == Scripted::Hang::before_reply) wait_for_release();
      res.status = scripted->status;
      if (scripted->hang == Scripted::Hang::mid_body) {
        const std::string text = scripted->body;
        // The provider runs after this handler has returned, which is why it captures its own copy
        // of the text. The full length is announced up front, so the client knows that more is due
        // while the second half is held.
        res.set_content_provider(text.size(), "application/json",
                                 [this, text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   const std::size_t half = text.size() / 2;
                                   // The server calls again with the offset reached so far. For 11
                                   // bytes half is 5: the first call sends 5 bytes, the second
                                   // arrives with offset 5, waits for the release and sends the
                                   // other 6.
                                   if (offset < half) {
                                     sink.write(text.data(), half);
                                     return true;
                                   }
                                   wait_for_release();
                                   sink.write(text.data() + offset, text.size() - offset);
                                   return true;
                                 });
      } else {
        res.set_content(scripted->body, "application/json");
      }
      return;
    }
    if (!body.is_object()) {
      res.status = 400;
      res.set_content(dump({{"error", "the request body is not a JSON object"}, {"success", false}}), "application/json");
      return;
    }
    // No result means the machine does not know the command, which becomes a 400. A known command
    // that fails still returns a result and is reported in the body below, with the HTTP status
    // left alone.
    const auto result = machine->relay(operation, args);
    if (!result) {
      res.status = 400;
      res.set_content(dump({{"error", fmt::format("unknown command '{}'", operation)},
                            {"errorCode", "unknown_command"},
                            {"success", false}}),
                      "application/json");
      return;
    }
    // The relay wraps each operation's own output as JSON text under `output`.
    json outer = {{"output", dump(result->output)}, {"status", result->success ? "ok" : "error"},
                  {"success", result->success}};
    if (!result->success) {
      outer["error"] = result->error;
      outer["errorCode"] = result->error_code;
    }
    res.set_content(dump(outer), "application/json");
  }
};

// The machine and cloud exist before a route can reach them, and the port is bound before the
// address is published, because with port 0 the number is known only then.
Standin::Standin(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.options = std::move(options);
  // A fixture folder takes precedence over the machine description given directly in the options.
  const json fixture = s.options.fixture_dir ? read_fixture(*s.options.fixture_dir) : s.options.machine;
  s.machine = std::make_unique<Machine>(s.options.folder, fixture, s.options.holder_program);
  s.cloud = std::make_unique<cloud::Cloud>(s.options.host);

  // Small replies go out at once instead of waiting to be merged with later data.
  s.server.set_tcp_nodelay(true);
  s.server.Post("/command", [&s](const httplib::Request& req, httplib::Response& res) { s.answer_relay(req, res); });
  s.server.Get("/desktop/windows", [&s](const httplib::Request& req, httplib::Response& res) {
    s.record("desktop", "windows", json::object(), req);
    res.set_content(dump(s.machine->desktop_windows()), "application/json");
  });
  s.server.Post("/desktop/post", [&s](const httplib::Request& req, httplib::Response& res) {
    const json request = json::parse(req.body, nullptr, false);
    s.record("desktop", "post", request, req);
    res.set_content(dump(s.machine->post_message(request)), "application/json");
  });
  s.server.Get("/desktop/registry", [&s](const httplib::Request& req, httplib::Response& res) {
    const std::string key = req.get_param_value("key");
    s.record("desktop", "registry", {{"key", key}}, req);
    res.set_content(dump(s.machine->registry_key(key)), "application/json");
  });
  s.server.Post("/desktop/registry", [&s](const httplib::Request& req, httplib::Response& res) {
    const json request = json::parse(req.body, nullptr, false);
    s.record("desktop", "registry_set", request, req);
    res.set_content(dump(s.machine->set_registry_value(request)), "application/json");
  });
  s.server.Get("/desktop/facts", [&s](const httplib::Request& req, httplib::Response& res) {
    s.record("desktop", "facts", json::object(), req);
    res.set_content(dump(s.machine->facts()), "application/json");
  });
  s.server.Get("/desktop/processes", [&s](const httplib::Request& req, httplib::Response& res) {
    s.record("desktop", "processes", json::object(), req);
    res.set_content(dump(s.machine->played_processes()), "application/json");
  });
  s.server.Post("/desktop/start", [&s](const httplib::Request& req, httplib::Response& res) {
    const json request = json::parse(req.body, nullptr, false);
    s.record("desktop", "start", request, req);
    res.set_content(dump(s.machine->start_program(request)), "application/json");
  });
  s.server.Get("/desktop/version", [&s](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.get_param_value("path");
    s.record("desktop", "version", {{"path", path}}, req);
    res.set_content(dump(s.machine->file_version(path)), "application/json");
  });
  // Zeziru's public downloads page, as the control action downloads_page shapes it.
  s.server.Get("/products/downloads", [&s](const httplib::Request& req, httplib::Response& res) {
    s.record("web", "downloads", json::object(), req);
    // Status and body are copied out in one access to the store, so the reply is built from a
    // matching pair.
    const auto [status, body] = s.machine->store().with([](State& st) { return std::pair(st.downloads_status, st.downloads_body); });
    res.status = status;
    res.set_content(body, "text/html; charset=utf-8");
  });
  s.server.Get("/desktop/drives", [&s](const httplib::Request& req, httplib::Response& res) {
    s.record("desktop", "drives", json::object(), req);
    res.set_content(dump(s.machine->drives()), "application/json");
  });
  s.server.Post("/standin/control", [&s](const httplib::Request& req, httplib::Response& res) {
    const json request = json::parse(req.body, nullptr, false);
    s.record("control", "control", request, req);
    res.set_content(dump(s.machine->control(request)), "application/json");
  });
  // Unlike the machine's control route, this one leaves no entry in the record.
  s.server.Post("/standin/cloud", [&s](const httplib::Request& req, httplib::Response& res) {
    res.set_content(dump(s.cloud->control(json::parse(req.body, nullptr, false))), "application/json");
  });
  s.server.Post("/standin/forward", [&s](const httplib::Request& req, httplib::Response& res) {
    const json request = json::parse(req.body, nullptr, false);
    s.record("zeziru", "forward", request, req);
    const std::string exe = request.is_object() ? request.value("exe", "") : "";
    const std::string line = request.is_object() ? request.value("commandLine", "") : "";
    res.set_content(dump(s.machine->forward(exe, line)), "application/json");
  });
  s.server.Post("/standin/launch", [&s](const httplib::Request& req, httplib::Response& res) {
    const json request = json::parse(req.body, nullptr, false);
    s.record("zeziru", "launch", request, req);
    const std::string exe = request.is_object() ? request.value("exe", "") : "";
    // A missing, negative or non-numeric pid becomes 0, which the reply below treats as no pid and
    // refuses without calling launch.
    const auto pid = request.is_object() && request.contains("pid") && request["pid"].is_number_unsigned()
                         ? request["pid"].get<std::uint32_t>()
                         : 0u;
    res.set_content(dump(pid ? s.machine->launch(exe, pid) : json{{"accepted", false}, {"error", "no pid"}}),
                    "application/json");
  });
  s.server.Get("/standin/launched", [&s](const httplib::Request& req, httplib::Response& res) {
    // A missing or non-numeric parameter parses to 0.
    const auto pid = static_cast<std::uint32_t>(std::strtoul(req.get_param_value("pid").c_str(), nullptr, 10));
    res.set_content(dump(json{{"running", s.machine->launched_running(pid)}}), "application/json");
  });
  // Works on the copy that received() returns, so the mutex is not held while the JSON is built.
  // Reading the record adds nothing to it. Headers become an object here, so a repeated name shows
  // its last value.
  s.server.Get("/standin/received", [this](const httplib::Request&, httplib::Response& res) {
    json calls = json::array();
    for (const auto& r : received()) {
      json headers = json::object();
      for (const auto& [k, v] : r.headers) headers[k] = v;
      calls.push_back({{"args", r.args}, {"channel", r.channel}, {"headers", headers}, {"operation", r.operation}});
    }
    res.set_content(dump({{"calls", calls}}), "application/json");
  });

  // Port 0 lets the system pick a free port, and that number is returned. A fixed port such as
  // 8123 gives 8123 if the bind works and -1 if it does not.
  s.port = s.options.port == 0 ? s.server.bind_to_any_port(s.options.host)
                               : (s.server.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1);
  // Thrown before the thread starts, so no running thread is left behind when construction fails.
  if (s.port <= 0) throw std::runtime_error(fmt::format("the stand-in could not listen on {}", s.options.host));
  s.machine->publish_address(fmt::format("http://{}:{}", s.options.host, s.port));
  // Listening blocks until the server is stopped, so it needs its own thread.
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // A stop before the accept loop runs would be lost, and the loop would then
  // never end: hand the stand-in out only once it accepts.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Held replies are woken first, since the join would otherwise wait for handlers that are still
// blocked. The flag is set under the mutex so that a thread about to wait cannot miss it.
Standin::~Standin() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->released_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t Standin::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string Standin::base_url() const { return fmt::format("http://{}:{}", impl_->options.host, impl_->port); }

Machine& Standin::machine() { return *impl_->machine; }

cloud::Cloud& Standin::cloud() { return *impl_->cloud; }

std::vector<Received> Standin::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// Moves entries out of the private copy that received() made, so the record itself stays intact.
// The calls keep their order of arrival.
std::vector<Received> Standin::relay_calls(std::string_view operation) const {
  std::vector<Received> out;
  for (auto& r : received()) {
    if (r.channel == "relay" && r.operation == operation) out.push_back(std::move(r));
  }
  return out;
}

// Drops only the record; queued scripts and held replies are not affected.
void Standin::clear_received() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

// Appends behind scripts already queued for the same operation; the name has to equal the relay's
// command exactly, including case.
void Standin::script(std::string operation, Scripted answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[std::move(operation)].push_back(std::move(answer));
}

// Frees the replies held right now. With none held it has no later effect, because a new hang
// starts from the raised counter.
void Standin::release_hangs() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->release_generation;
  }
  impl_->released_cv.notify_all();
}

}  // namespace standin
