// The real executables together: zeziru-standin playing the demo machine and
// ferrolink pointed at it, over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

class DesktopE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path bin(FERROLINK_BIN_DIR);
    // Two parent_path steps climb from the fixtures directory, so a/b/c leads to
    // a/standin/fixtures/demo. A trailing slash in the macro would use up one of the steps.
    const auto demo = std::filesystem::path(FERROLINK_FIXTURES).parent_path().parent_path() / "standin/fixtures/demo";
    standin.emplace((bin / "standin/zeziru-standin").string(),
                    std::vector<std::string>{"--fixture", demo.string(), "--folder", (dir.path() / "machine").string()});
    const auto standin_line = standin->read_line();
    ASSERT_TRUE(standin_line) << "the stand-in did not announce itself";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*standin_line, m, std::regex(R"(\[standin\] listening on (http://127\.0\.0\.1:\d+))")))
        << *standin_line;
    // Copied out now because the match points into standin_line and m is used again for the
    // service's line.
    standin_url = m[1];

    const auto exe = dir.path() / "ferrolink";
    place_program(bin / "ferrolink", exe);
    // Port 0 lets the system pick a free port, so the real number is known only from the announce
    // line read below.
    service.emplace(exe.string(), std::vector<std::string>{"--port", "0"},
                    std::map<std::string, std::string>{{"OVIX_DIRECT_API_URL", standin_url},
                                                       {"FERROLINK_STANDIN_DESKTOP", standin_url},
                                                       {"USERPROFILE", dir.path().string()}});
    const auto line = service->read_line();
    ASSERT_TRUE(line) << "no announce line";
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(\[zeziru\] bridge \S+ listening on 127\.0\.0\.1:(\d+))"))) << *line;
    client.emplace("127.0.0.1", std::stoi(m[1]));
    relay.emplace(standin_url);
  }

  TempDir dir;
  std::optional<ChildProcess> standin;
  std::optional<ChildProcess> service;
  std::string standin_url;
  std::optional<httplib::Client> client;
  std::optional<httplib::Client> relay;
};

}  // namespace

TEST_F(DesktopE2e, HealthSeesTheDemoZeziru) {
  const auto health = client->Get("/health");
  ASSERT_TRUE(health);
  const json reply = json::parse(health->body);
  EXPECT_EQ(reply["running"], true) << reply;
  EXPECT_EQ(reply["led"], "green");
  EXPECT_EQ(reply["summary"], "Zeziru running (agent idle)");
}

TEST_F(DesktopE2e, ForegroundRaisesZeziruThroughTheRelay) {
  const auto r = client->Post("/command", R"({"command":"zeziru_foreground","args":{"reason":"the user asked to watch"}})",
                              "application/json");
  ASSERT_TRUE(r);
  const json reply = json::parse(r->body);
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["visiblyOnTop"], true);
  EXPECT_EQ(reply["windowEtiquette"], "foreground");

  const auto received = relay->Get("/standin/received");
  ASSERT_TRUE(received);
  const json calls = json::parse(received->body)["calls"];
  const auto raise = std::ranges::find_if(calls, [](const json& c) { return c["operation"] == "desktop_raise_window"; });
  ASSERT_NE(raise, calls.end()) << calls;
  EXPECT_EQ((*raise)["args"]["reason"], "the user asked to watch");
  // The window handle is compared with the reply instead of a fixed number, which ties the
  // recorded call to this very command.
  EXPECT_EQ((*raise)["args"]["hwnd"], reply["hwnd"]);
  EXPECT_EQ((*raise)["headers"]["X-Ovix-Caller-Thread"], "ferrolink");

  const auto state = relay->Post("/standin/control", R"({"action":"state"})", "application/json");
  ASSERT_TRUE(state);
  EXPECT_EQ(json::parse(state->body)["foreground"], reply["hwnd"]);
}
