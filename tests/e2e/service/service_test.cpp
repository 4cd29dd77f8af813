// Starts the real ferrolink executable from a temporary folder and talks to it over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "service/service.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"
#include "base/trace/trace.hpp"

using nlohmann::json;

// GCC says a build is under AddressSanitizer with __SANITIZE_ADDRESS__, clang
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define FERROLINK_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FERROLINK_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef FERROLINK_TEST_UNDER_ASAN
#define FERROLINK_TEST_UNDER_ASAN 0
#endif

namespace {

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto exe = dir.path() / "ferrolink";
    place_program(std::filesystem::path(FERROLINK_BIN_DIR) / "ferrolink", exe);
    // Verb times go to the test's own data folder.
    std::map<std::string, std::string> environment{{"USERPROFILE", dir.path().string()}};
#if FERROLINK_TEST_UNDER_ASAN
    // Under AddressSanitizer freed memory waits in a quarantine of up to
    // 256 MB before it is given back, so the service's resident size would
    // say nothing of what it holds: these services keep none.
    const char* options = std::getenv("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] = std::string(options != nullptr ? options : "") + ":quarantine_size_mb=0";
#endif
    process.emplace(exe.string(), std::vector<std::string>{"--port", "0"}, environment);
    const auto line = process->read_line();
    ASSERT_TRUE(line) << "no announce line";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(\[zeziru\] bridge 0\.2\.123 listening on 127\.0\.0\.1:(\d+))")))
        << *line;
    port = std::stoi(m[1]);
    client.emplace("127.0.0.1", port);
  }

  json post(const std::string& body) {
    auto r = client->Post("/command", body, "application/json");
    EXPECT_TRUE(r);
    last_status = r ? r->status : 0;
    return r ? json::parse(r->body) : json();
  }

  TempDir dir;
  std::optional<ChildProcess> process;
  std::optional<httplib::Client> client;
  int port = 0;
  int last_status = 0;
};

}  // namespace

TEST_F(Service, EndpointsOverHttp) {
  auto ping = client->Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(ping->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(ping->body), json({{"ok", true}, {"pid", process->pid()}}));

  auto verbs = client->Get("/verbs");
  ASSERT_TRUE(verbs);
  const json v = json::parse(verbs->body);
  EXPECT_EQ(v["verbs"].size(), 281u);
  EXPECT_EQ(v["verbs"][0], "zeziru_readiness");

  for (const char* path : {"/health", "/status"}) {
    auto h = client->Get(path);
    ASSERT_TRUE(h);
    EXPECT_EQ(json::parse(h->body)["led"], "yellow");
  }
  for (const char* path : {"/ping/", "/ping?x=1", "/command", "/nope"}) {
    auto r = client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, R"({"error":"Not found"})");
  }
}

TEST_F(Service, CommandsAreNumberedAndBracketed) {
  const json bad = post("{oops");
  EXPECT_EQ(last_status, 400);
  EXPECT_EQ(bad["success"], false);

  const json unknown = post(R"({"command":"zeziru_nope"})");
  EXPECT_EQ(last_status, 200);
  EXPECT_EQ(unknown["error"], "Unknown command: zeziru_nope");
  EXPECT_TRUE(unknown.contains("_reportIssues"));
  EXPECT_TRUE(unknown["durationMs"].is_number_unsigned());

  const json cancel = post(R"({"command":"cancel_run"})");
  EXPECT_EQ(cancel["success"], true);

  const auto log = TempDir::read(dir.path() / "ferrolink-trace.log");
  EXPECT_NE(log.find("bridge " + std::string(trace::kBridgeVersion) + " started, listening on 127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_NE(log.find("BEGIN #1 zeziru_nope\n"), std::string::npos);
  EXPECT_NE(log.find("success=false\n"), std::string::npos);
  EXPECT_NE(log.find("BEGIN #2 cancel_run\n"), std::string::npos);
  EXPECT_NE(log.find("thread=zeziru-request:ThreadId("), std::string::npos);
  EXPECT_NE(TempDir::read(dir.path() / "ferrolink-crash.log").find("(stderr goes here)"), std::string::npos);
}

TEST_F(Service, CrossSiteRequestsRefused) {
  auto r = client->Get("/ping", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(json::parse(r->body), json({{"error", "Forbidden"}, {"success", false}}));
  r = client->Post("/command", {{"Host", "evil.example"}}, R"({"command":"cancel_run"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST(ServiceStart, BindHostFromEnvironmentAndPreviousRunNote) {
  TempDir dir;
  const auto exe = dir.path() / "ferrolink";
  place_program(std::filesystem::path(FERROLINK_BIN_DIR) / "ferrolink", exe);
  dir.write("ferrolink-trace.log",
            "1 pid=1 thread=zeziru-request:ThreadId(3) heal=0 sp=0x1 BEGIN #7 zeziru_route_net\n");
  ChildProcess p(exe.string(), {"--port", "0"}, {{"OVIX_BIND_HOST", "127.0.0.2"}});
  const auto line = p.read_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("[zeziru] bridge " + std::string(trace::kBridgeVersion) + " listening on 127.0.0.2:")) << *line;
  httplib::Client c("127.0.0.2", std::stoi(line->substr(line->rfind(':') + 1)));
  auto r = c.Get("/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(TempDir::read(dir.path() / "ferrolink-crash.log")
                .find("the previous bridge process (pid 1) ended while running #7 zeziru_route_net"),
            std::string::npos);
}

TEST(ServiceStart, BindFailureEndsTheProcess) {
  TempDir dir;
  const auto exe = dir.path() / "ferrolink";
  place_program(std::filesystem::path(FERROLINK_BIN_DIR) / "ferrolink", exe);
  ChildProcess first(exe.string(), {"--port", "0"});
  const auto line = first.read_line();
  ASSERT_TRUE(line);
  const std::string port = line->substr(line->rfind(':') + 1);
  ChildProcess second(exe.string(), {"--port", port});
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), 1);
}

namespace {

// The resident memory of a process in kB, from /proc/<pid>/status.
std::int64_t rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

std::string nested_text(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST_F(Service, HostileRequestsLeaveTheServiceAsItWas) {
  ASSERT_TRUE(client->Get("/ping"));
  const std::int64_t before = rss_kb(process->pid());
  ASSERT_GT(before, 0);

  // Deep nesting through a text argument and through the instance choice.
  for (const std::string key : {"path", "instance", "projectPath", "text"}) {
    const json deep = post(R"({"command":"zeziru_read_sheet_file","args":{")" + key + R"(":)" + nested_text(60000) + "}}");
    EXPECT_EQ(last_status, 200);
    EXPECT_EQ(deep["errorCode"], "bad_args") << key;
  }
  // A body over the limit is refused from its length; the service closes the
  // connection after a short read of the rest, so the sender may see it closed.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string big(service::kMaxBodyBytes + 1024 * 1024, '1');
  if (auto r = client->Post("/command", "[" + big + "]", "application/json")) {
    EXPECT_EQ(r->status, 413);
  }
  // A 20 MB verb name comes back cut.
  const json unknown = post(json{{"command", std::string(5 * 1024 * 1024, 'q')}}.dump());
  EXPECT_LT(unknown["error"].get<std::string>().size(), 400u);
  // A NUL in a command and a non-text command.
  EXPECT_EQ(post(R"({"command":"zeziru_run_command","args":{"command":"PCB:Zoom\u0000x"}})")["errorCode"], "bad_args");
  EXPECT_EQ(post(R"({"command":"zeziru_run_command","args":{"command":{"a":1}}})")["errorCode"], "bad_args");
  // Paths that would block or read without end.
  const auto fifo = dir.path() / "pipe.SchDoc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(post(json{{"command", "zeziru_read_sheet_file"}, {"args", {{"path", fifo.string()}}}}.dump())["errorCode"],
            "not_a_file");
  EXPECT_EQ(post(R"({"command":"zeziru_read_sheet_file","args":{"path":"/dev/zero\u0000.SchDoc"}})")["errorCode"],
            "bad_args");
  // A body that is no command object.
  post("[1,2,3]");
  EXPECT_EQ(last_status, 400);

  // The service still answers, and holds no more memory than a little over where it started.
  const auto ping = client->Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_TRUE(eventually([&] { return rss_kb(process->pid()) < before + 64 * 1024; }))
      << "RSS " << rss_kb(process->pid()) << " kB, " << before << " kB before";
}
