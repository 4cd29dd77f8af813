/*
 * Drives the command service from argument parsing up to a live listener. The body tests share a
 * fixture whose stub front records what it is handed in `seen` and answers with `reply`; a test
 * sets `reply` or swaps `front`, makes a call, then inspects the returned status and body, the
 * recorded arguments, or the trace log. The log folder is set through a free function, so a test
 * points it at its own temporary folder before reading the log back. The listener test alone runs
 * the server on a second thread and talks to it over sockets; the others call the service
 * functions directly.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "eda_base/jsonio.hpp"
#include "service/service.hpp"
#include "base/support/support.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "base/trace/trace.hpp"

using nlohmann::json;

TEST(PortArgument, Rules) {
  // Zero stands for no usable port: no value, a bare sign, non-digits, or a number beyond 16 bits,
  // so 65535 is kept and 65536 gives 0. One leading plus is accepted, two are not. With the option
  // given twice the first wins, so "1" then "2" gives 1.
  const std::pair<std::vector<std::string_view>, std::uint16_t> cases[] = {
      {{"--port", "+8080"}, 8080}, {{"--port", "8080"}, 8080}, {{"--port", "-1"}, 0},
      {{"--port", "70000"}, 0},    {{"--port", "abc"}, 0},     {{"--port"}, 0},
      {{}, 0},                     {{"--port", "1", "--port", "2"}, 1}, {{"--port", "+"}, 0},
      {{"--port", ""}, 0},         {{"x", "--port", "65535"}, 65535},   {{"--port", "65536"}, 0},
      {{"--port", "++1"}, 0},      {{"--port", "99999999999999999999"}, 0},
  };
  for (const auto& [args, port] : cases) EXPECT_EQ(service::port_from_args(args), port);
}

TEST(CrossSiteGuard, OriginAndForeignHostsRefused) {
  // A row holds whether the request carries an origin, its host, and the expected verdict. An
  // origin refuses even a loopback host. The whole 127.x.x.x range passes in four-part form, but
  // the short "127.1" does not, and the port must be digits when a colon is present.
  const std::tuple<bool, std::optional<std::string_view>, bool> cases[] = {
      {false, "127.0.0.1:8080", true},      {false, "localhost:1", true},
      {false, "LOCALHOST", true},           {false, "127.9.9.9", true},      {false, "[::1]:80", true},
      {false, "[::1]", true},               {false, "[0:0:0:0:0:0:0:1]:1", true},
      {true, "127.0.0.1:8080", false},      {false, "evil.example:8080", false},
      {false, "192.168.1.5:8080", false},   {false, "10.0.0.2:8080", true},  // the bound host itself
      // Missing, empty, or anything but a host with an all-digit port.
      {false, std::nullopt, false},         {false, "", false},              {false, ":80", false},
      {false, "[::1].evil.example", false}, {false, "[::1]evil", false},     {false, "localhost:1@evil.example", false},
      {false, "127.0.0.1:abc", false},      {false, "127.0.0.1:", false},    {false, "localhost:80:80", false},
      {false, "[::1", false},               {false, "[]", false},            {false, "[localhost]", false},
      {false, "[127.0.0.1]", false},        {false, "127.1", false},         {false, "[::2]", false},
      {false, "local%68ost", false},        {false, "127.0.0.1%00", false},  {false, "10.0.0.2.evil:1", false},
      {false, "localhost ", false},         {false, " localhost", false},
  };
  for (const auto& [origin, host, allowed] : cases) {
    EXPECT_EQ(service::request_allowed(origin, host, "10.0.0.2"), allowed) << host.value_or("(none)");
  }
}

namespace {

class Command : public ::testing::Test {
 protected:
  // Runs before the test body, so a log read back afterwards holds just the requests that test
  // made.
  void SetUp() override { trace::set_log_folder(dir.path()); }

  // Hands over the current `front` on each call, so a test can replace it between two calls.
  service::Reply call(std::string_view body) { return service::answer_command(body, front); }

  TempDir dir;
  // Owns copies of the verb and arguments, because the front receives a view and a reference that
  // need not outlive the call.
  std::vector<std::pair<std::string, json>> seen;
  json reply = {{"success", true}};
  // Reads `reply` through `this` when it is called, so assigning a new `reply` is enough to change
  // the next answer.
  service::Front front = [this](std::string_view command, const json& args) {
    seen.emplace_back(std::string(command), args);
    return reply;
  };
};

}  // namespace

TEST_F(Command, BodyShapes) {
  // A missing "args" reaches the front as an empty object, while an array is passed on unchanged.
  // An empty verb is still a command and is run.
  const std::tuple<std::string_view, std::string, json> cases[] = {
      {R"({"command":"zeziru_ping","args":[1]})", "zeziru_ping", json::array({1})},
      {R"({"command":"x"})", "x", json::object()},
      {R"({"command":""})", "", json::object()},
  };
  for (const auto& [body, command, args] : cases) {
    seen.clear();
    const auto r = call(body);
    EXPECT_EQ(r.status, 200);
    // Stops the test here on a mismatch, since the next lines index `seen[0]`.
    ASSERT_EQ(seen.size(), 1u) << body;
    EXPECT_EQ(seen[0].first, command);
    EXPECT_EQ(seen[0].second, args);
  }
}

TEST_F(Command, BodiesThatAreNoCommandAreBadRequests) {
  // Three distinct errors are pinned. An empty body counts as one without a command, not as broken
  // JSON, and a null command is a wrong type rather than a missing one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "command is required: the verb's name, as a string"},
      {"{}", "command is required: the verb's name, as a string"},
      {"[1]", R"(the body must be a JSON object: {"command": "zeziru_...", "args": {...}})"},
      {"5", R"(the body must be a JSON object: {"command": "zeziru_...", "args": {...}})"},
      {"null", R"(the body must be a JSON object: {"command": "zeziru_...", "args": {...}})"},
      {R"({"command":7,"args":{"a":1}})", "command must be a string: the verb's name"},
      {R"({"command":{"a":1}})", "command must be a string: the verb's name"},
      {R"({"command":null})", "command must be a string: the verb's name"},
  };
  for (const auto& [body, error] : cases) {
    const auto r = call(body);
    EXPECT_EQ(r.status, 400) << body;
    // Comparing the whole body also shows that a refused request gets no durationMs or
    // bridgeVersion.
    EXPECT_EQ(r.body, (json{{"error", error}, {"success", false}})) << body;
  }
  // Checked once after the loop, as `seen` is not cleared between rows: one front call from any
  // row would show.
  EXPECT_TRUE(seen.empty());
}

TEST_F(Command, LongVerbNamesAreCutInTheLogAndTheReply) {
  // 20 * 1024 * 1024 is 20971520, the byte count that the shortened name must report below.
  const std::string name(20 * 1024 * 1024, 'z');
  // Throwing takes the path that repeats the verb inside the error text, so both the "command"
  // member and the message are checked for the cut. The three letters passed on become the "zzz"
  // at the end of the message.
  front = [](std::string_view command, const json&) -> json { throw std::runtime_error(std::string(command.substr(0, 3))); };
  const auto r = call(json{{"command", name}}.dump());
  const std::string shown = std::string(support::kMaxShownNameBytes, 'z') + "...(cut, 20971520 bytes)";
  EXPECT_EQ(r.body["command"], shown);
  EXPECT_EQ(r.body["error"], "the bridge hit an internal error running '" + shown + "': zzz");
  const auto log = TempDir::read(trace::trace_log_path());
  // A log under 64 KiB cannot contain the 20 MiB name, whichever of its lines would have carried
  // it.
  EXPECT_LT(log.size(), 65536u);
  EXPECT_NE(log.find("BEGIN #"), std::string::npos);
  EXPECT_NE(log.find(" " + shown + " "), std::string::npos);
}

TEST_F(Command, InvalidJsonTakesNoNumber) {
  // Asking for the number uses it up, so the next request should be `before + 1`. Had the broken
  // body taken a number, the valid call below would be logged as `before + 2` and both searches
  // would fail.
  const auto before = service::next_request_number();
  const auto bad = call("{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["success"], false);
  // The rest of the message is the parser's own wording, so just the prefix is compared.
  EXPECT_TRUE(bad.body["error"].get<std::string>().starts_with("Invalid JSON: "));
  EXPECT_EQ(bad.body.size(), 2u);
  EXPECT_TRUE(seen.empty());
  call(R"({"command":""})");
  const auto log = TempDir::read(trace::trace_log_path());
  // The verb is empty, which leaves a space directly before the line break here and two spaces in
  // a row on the END line.
  EXPECT_NE(log.find("BEGIN #" + std::to_string(before + 1) + " \n"), std::string::npos);
  EXPECT_NE(log.find("END #" + std::to_string(before + 1) + "  "), std::string::npos);
}

TEST_F(Command, ReplyAdditions) {
  // The front's durationMs is overwritten by the measured time, whereas its bridgeVersion is kept.
  // 99999 is large enough that a quick call measures less.
  reply = {{"success", false}, {"durationMs", 99999}, {"bridgeVersion", "9.9"}};
  auto r = call(R"({"command":"zeziru_x"})").body;
  EXPECT_EQ(r["bridgeVersion"], "9.9");
  EXPECT_LT(r["durationMs"].get<std::int64_t>(), 99999);
  EXPECT_EQ(r["_reportIssues"], service::report_issues_text());

  reply = {{"success", true}};
  r = call(R"({"command":""})").body;
  EXPECT_EQ(r["bridgeVersion"], trace::kBridgeVersion);
  EXPECT_FALSE(r.contains("_reportIssues"));
  // A reply with no "success" member is not taken for a failure, so it gets no issue note; a
  // failing reply that brings its own note keeps it.
  reply = {{"ok", 1}};
  EXPECT_FALSE(call(R"({"command":""})").body.contains("_reportIssues"));
  reply = {{"success", false}, {"_reportIssues", "mine"}};
  EXPECT_EQ(call(R"({"command":""})").body["_reportIssues"], "mine");
}

// A command reply's durationMs is stamped once the rest of the reply is
// written; the text is otherwise the body's own, byte for byte.
TEST_F(Command, DurationIsStampedOnceTheReplyIsWritten) {
  const auto raw = [](std::string_view text) { return eda_checks::jsonio::raw_fragment_of_text(text); };
  // Object keys are written in sorted order, so "_hint" and "data" come before the top-level
  // durationMs and "zz" after it. The nested durationMs of 1 must not be the one that gets
  // stamped.
  const json before_and_after = {{"_hint", "h"}, {"data", {{"durationMs", 1}}}, {"zz", raw(R"({"b":[1,2.5]})")}};
  // A raw member before durationMs holding the placeholder's byte: written again whole.
  const json odd_raw = {{"a", raw("\"\x01\"")}, {"success", true}};
  for (const json& body : {before_and_after, odd_raw}) {
    reply = body;
    service::Reply r = call(R"({"command":"zeziru_x"})");
    // Moving the start back two seconds gives a duration the call itself would not have measured.
    // Finding at least 2000 in `r.body` shows that writing the text also updates the body, which
    // the next comparison relies on.
    r.started = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    const std::string text = service::reply_text(r);
    EXPECT_GE(r.body["durationMs"].get<std::int64_t>(), 2000) << text;
    EXPECT_EQ(text, service::json_text(r.body));
  }
  // Without a start (or without the member) the body is written as it is.
  service::Reply plain{200, {{"durationMs", 7}, {"ok", true}}};
  EXPECT_EQ(service::reply_text(plain), R"({"durationMs":7,"ok":true})");
  // Here a start is present but there is no durationMs to stamp, and none is added.
  service::Reply bare{200, {{"ok", true}}, std::chrono::steady_clock::now()};
  EXPECT_EQ(service::reply_text(bare), R"({"ok":true})");
}

TEST_F(Command, PanicBecomesTheBridgePanicReply) {
  front = [](std::string_view, const json&) -> json { throw std::runtime_error("boom"); };
  const auto r = call(R"({"command":"zeziru_boom"})");
  // An exception in the front is reported inside an ordinary 200 reply; callers tell it from
  // success by "errorCode" and "success", not by the HTTP status.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["errorCode"], "bridge_panic");
  EXPECT_EQ(r.body["command"], "zeziru_boom");
  EXPECT_EQ(r.body["error"], "the bridge hit an internal error running 'zeziru_boom': boom");
  EXPECT_EQ(r.body["crashLog"], trace::crash_log_path().string());
  EXPECT_TRUE(r.body.contains("_reportIssues"));
  EXPECT_TRUE(r.body.contains("durationMs"));
  EXPECT_TRUE(r.body.contains("bridgeVersion"));
  const auto log = TempDir::read(trace::trace_log_path());
  EXPECT_NE(log.find("PANIC "), std::string::npos);
  EXPECT_NE(log.find(" zeziru_boom "), std::string::npos);
  EXPECT_NE(log.find("success=false\n"), std::string::npos);
  EXPECT_NE(TempDir::read(trace::crash_log_path()).find("panic in thread"), std::string::npos);

  // An int carries no what() text, so this reaches the handler for other thrown types and its
  // fixed "(no message)".
  front = [](std::string_view, const json&) -> json { throw 42; };
  EXPECT_EQ(call(R"({"command":""})").body["error"], "the bridge hit an internal error running '': (no message)");
}

// A body of more values than the parser builds is refused unread, and a
// request that runs out of memory is answered 503 alone: the next one is served.
TEST_F(Command, TooManyValuesAndOutOfMemoryAnswerThatRequestAlone) {
  std::string body = R"({"command":"x","args":{"a":[)";
  // The loop adds `max_values` empty objects and the closing text adds one more, so the array
  // alone already exceeds the bound by one.
  for (std::size_t i = 0; i < service::kRequestBounds.max_values; ++i) body += "{},";
  body += "{}]}}";
  const auto many = call(body);
  EXPECT_EQ(many.status, 413);
  EXPECT_TRUE(many.body["error"].get<std::string>().starts_with("the request body is too large to read: "));
  EXPECT_TRUE(seen.empty());

  const service::Front served = front;
  // Running out of memory is told apart from other exceptions: it gives 503, not the 200 panic
  // reply.
  front = [](std::string_view, const json&) -> json { throw std::bad_alloc(); };
  const auto starved = call(R"({"command":"x"})");
  EXPECT_EQ(starved.status, 503);
  EXPECT_EQ(starved.body["success"], false);
  front = served;
  EXPECT_EQ(call(R"({"command":"x"})").status, 200);
}

// A body nested deeper than any argument may be is not built whole: what the
// front gets differs from the whole tree only where the argument check
// refuses the member, which it then refuses alike, naming the same member,
// and a deep text that is not JSON gets the parser's own error.
TEST_F(Command, DeepBodiesAreCheckedAsWhenBuiltWhole) {
  // `arrays(2)` gives "[[]]" and, below, `objects(2)` gives {"k":{"k":1}}, so the argument is the
  // number of nested levels.
  const auto arrays = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const auto objects = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"k":)";
    return text + "1" + std::string(levels, '}');
  };
  const std::size_t most = support::kMaxArgDepth - 1;  // the levels a member may nest
  // The first rows step across the depth limit one level at a time, then far beyond it. The others
  // place deep members beside an embedded NUL, inside an array, in a member that is not an
  // argument, and as "args" itself.
  const std::string cases[] = {
      R"({"command":"x","args":{"a":)" + arrays(most) + "}}",
      R"({"command":"x","args":{"a":)" + arrays(most + 1) + "}}",
      R"({"command":"x","args":{"a":)" + arrays(most + 2) + "}}",
      R"({"command":"x","args":{"a":)" + arrays(most + 3) + "}}",
      R"({"command":"x","args":{"a":)" + arrays(60000) + "}}",
      R"({"command":"x","args":{"a":)" + objects(most) + R"(,"b":)" + objects(most + 4) + "}}",
      R"({"command":"x","args":{"a":"\u0000","b":)" + arrays(500) + "}}",
      R"({"command":"x","args":{"a":)" + arrays(500) + R"(,"b":"\u0000"}})",
      R"({"command":"x","args":{"a":[1,)" + arrays(500) + R"(,{"n":)" + arrays(500) + R"(},2,"\u0000"]}})",
      R"({"command":"x","args":{"a":1},"other":)" + arrays(3000) + "}",
      R"({"command":"x","args":)" + arrays(3000) + "}",
  };
  for (const std::string& body : cases) {
    // The plain parser's full tree is the reference that the service's shortened one is judged
    // against.
    const json whole = json::parse(body);
    seen.clear();
    const auto r = call(body);
    EXPECT_EQ(r.status, 200) << body.substr(0, 80);
    ASSERT_EQ(seen.size(), 1u) << body.substr(0, 80);
    EXPECT_EQ(seen[0].first, "x");
    const json& got = seen[0].second;
    const auto refused = support::args_refusal(got);
    EXPECT_EQ(refused, support::args_refusal(whole["args"])) << body.substr(0, 80);
    // Once the check refuses the arguments the two trees may differ; when it accepts them they
    // must be equal.
    if (!refused) {
      EXPECT_EQ(got, whole["args"]) << body.substr(0, 80);
    }
  }
  const std::string command_deep = R"({"command":)" + arrays(3000) + "}";
  EXPECT_EQ(call(command_deep).body, (json{{"error", "command must be a string: the verb's name"}, {"success", false}}));

  // The first text lacks its outermost closing brace, the second has a stray "}" after a comma at
  // the deepest level, and the third is never closed.
  for (const std::string& body : {R"({"command":"x","args":{"a":)" + arrays(5000) + "}",
                                  R"({"command":"x","args":{"a":)" + std::string(5000, '[') + "1,}]}}",
                                  std::string(5000, '[')}) {
    std::string error;
    try {
      const json parsed = json::parse(body);
      ADD_FAILURE() << "not JSON: " << body.substr(0, 80) << parsed.size();
    } catch (const json::exception& e) {
      // The expected message is built from the exception a plain parse throws, passed through the
      // same shortening, so the service must report the same error at the same position.
      error = "Invalid JSON: " + support::shown_name(e.what());
    }
    const auto r = call(body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, (json{{"error", error}, {"success", false}})) << body.substr(0, 80);
  }
}

TEST_F(Command, Routes) {
  // Method and target must both match exactly: a query string or a trailing slash is enough for a
  // 404.
  const std::tuple<std::string_view, std::string_view, int> cases[] = {
      {"GET", "/ping", 200},     {"GET", "/ping?x=1", 404}, {"GET", "/ping/", 404}, {"POST", "/ping", 404},
      {"GET", "/health", 200},   {"GET", "/status", 200},   {"GET", "/verbs", 200}, {"GET", "/command", 404},
      {"POST", "/command", 200}, {"POST", "/command?a", 404}, {"GET", "/nope", 404}, {"DELETE", "/ping", 404},
  };
  for (const auto& [method, target, status] : cases) {
    const auto r = service::route(method, target, R"({"command":"x"})", front);
    EXPECT_EQ(r.status, status) << method << " " << target;
    if (status == 404) {
      EXPECT_EQ(r.body, json({{"error", "Not found"}}));
    }
  }
  const auto verbs = service::route("GET", "/verbs", "", front).body;
  // The verb count is pinned, so adding or removing a verb means changing this number too.
  EXPECT_EQ(verbs["verbs"].size(), 281u);
  EXPECT_EQ(verbs["bridgeVersion"], trace::kBridgeVersion);
  EXPECT_EQ(service::route("GET", "/ping", "", front).body["ok"], true);
  const auto health = service::route("GET", "/health", "", front).body;
  const std::string version(trace::kBridgeVersion);
  EXPECT_EQ(health, (json{{"bridgeVersion", version}, {"engine", "cpp"}, {"led", "yellow"}, {"running", false},
                          {"status", "ok"}, {"summary", "Zeziru not running"},
                          {"tooltip", "ferrolink " + version + " - Zeziru not running"}}));
}

TEST(Listener, RestartAfterAnAcceptFailureWhileKeepAliveConnectionsAreOpen) {
  TempDir dir;
  trace::set_log_folder(dir.path());
  std::mutex mutex;
  std::vector<std::function<void()>> passes;  // one accept-loop ender per pass
  std::atomic<bool> done{false};
  // A promise can be set once and throws the second time, so this also requires that `listening`
  // is not called again after the restart.
  std::promise<std::uint16_t> bound;

  service::Listener listener;
  listener.host = "127.0.0.1";
  listener.front = [](std::string_view command, const json&) { return json{{"ran", command}, {"success", true}}; };
  listener.listening = [&](std::uint16_t port) { bound.set_value(port); };
  listener.accepting = [&](std::function<void()> end) {
    // Passes are added on the serving thread and read on the test's thread, hence the lock here
    // and in the two helpers below.
    std::lock_guard lock(mutex);
    passes.push_back(std::move(end));
  };
  listener.finished = [&] { return done.load(); };
  const auto pass_count = [&] {
    std::lock_guard lock(mutex);
    return passes.size();
  };
  const auto end_pass = [&](std::size_t i) {
    std::lock_guard lock(mutex);
    passes[i]();
  };

  // Written by the serving thread and read after `join`, which orders the two accesses without an
  // atomic.
  int rc = -1;
  std::thread serving([&] { rc = service::serve(listener); });
  // Blocks until the listener reports its port, so no client connects too early.
  const std::uint16_t port = bound.get_future().get();

  // Connections kept alive on the first server, each with a thread inside it.
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < 4; ++i) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_keep_alive(true);
    const auto r = client->Get("/ping");
    ASSERT_TRUE(r && r->status == 200);
    clients.push_back(std::move(client));
  }

  // Waiting for the pass to be registered comes first because `end_pass(0)` indexes the vector.
  ASSERT_TRUE(eventually([&] { return pass_count() == 1; }));
  end_pass(0);  // the accept loop fails: the listener binds a fresh server
  ASSERT_TRUE(eventually([&] { return pass_count() == 2; }));

  // These clients hold the port number from before the failure, so they get an answer only if the
  // restarted service is reachable on the same port.
  for (auto& client : clients) {
    const auto r = client->Get("/ping");
    ASSERT_TRUE(r) << "the service answers after the restart";
    EXPECT_EQ(r->status, 200);
  }
  httplib::Client fresh("127.0.0.1", port);
  const auto r = fresh.Post("/command", R"({"command":"zeziru_status"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["ran"], "zeziru_status");
  EXPECT_NE(TempDir::read(trace::trace_log_path()).find("listening again"), std::string::npos);

  // Must be set before the pass is ended: `finished` is what distinguishes a shutdown from a
  // failure, and with it still false the listener would start another pass and `join` would not
  // return.
  done = true;
  end_pass(1);
  serving.join();
  EXPECT_EQ(rc, 0);
}
