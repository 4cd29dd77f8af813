// The stand-in itself, as a client of the real relay would see it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/live_standin.hpp"
#include "processes.hpp"
#include "support/paths.hpp"

using nlohmann::json;

TEST(StandinRelay, WrapsEachOperationsOutputAsText) {
  LiveStandin s(machine_with({"ADDevelop"}));
  httplib::Client client(s->base_url());
  // Posts one command and gives back the HTTP status with the parsed body. If the request itself
  // fails, the failure is recorded and the caller gets status 0 and a null JSON, so the lambda
  // never reads through an empty result.
  const auto answer = [&](const json& body) {
    const auto r = client.Post("/command", body.dump(), "application/json");
    EXPECT_TRUE(r);
    return std::pair{r ? r->status : 0, r ? json::parse(r->body) : json()};
  };
  const auto [status, outer] = answer({{"command", "desktop_get_foreground"}, {"args", json::object()}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(outer["success"], true);
  // The operation's result is a JSON document carried as a string inside the outer JSON, so it
  // needs a second parse before its fields can be read.
  ASSERT_TRUE(outer["output"].is_string());
  EXPECT_EQ(json::parse(outer["output"].get<std::string>())["hwnd"], s.machine().foreground());

  const auto [missing_status, missing] = answer({{"command", "desktop_raise_window"}, {"args", {{"hwnd", 3}}}});
  // A known operation that fails is still answered with status 200, and the failure stands in the
  // body. Status 400 is for a command name the relay does not know, as the next request shows.
  EXPECT_EQ(missing_status, 200);
  EXPECT_EQ(missing["success"], false);
  EXPECT_EQ(missing["errorCode"], "window_not_found");

  const auto [unknown_status, unknown] = answer({{"command", "desktop_levitate"}, {"args", json::object()}});
  EXPECT_EQ(unknown_status, 400);
  EXPECT_EQ(unknown["errorCode"], "unknown_command");
}

TEST(StandinRelay, ProcessListFromTheRealProcesses) {
  LiveStandin s(machine_with({"ADDevelop"}));
  const json processes = standin::list_processes("x2");
  // Looked up by pid, because the list comes from the real processes and may hold more than this
  // test's instance. The lower-case filter "x2" still finds "X2.exe".
  const auto mine = std::ranges::find_if(processes, [&](const json& p) { return p["pid"] == s.pid(); });
  ASSERT_NE(mine, processes.end()) << processes;
  EXPECT_EQ((*mine)["name"], "X2.exe");
  EXPECT_EQ((*mine)["commandLine"],
            "\"" + (s.dir.path() / "machine/drive_c/Program Files/Zeziru/ADDevelop/X2.exe").string() + "\"");
  // The program path is quoted even without a space in it. Later arguments are quoted when they
  // hold a space or are empty, and a quote inside is escaped with a backslash; `plain` stays bare.
  EXPECT_EQ(standin::windows_command_line({"C:\\Z\\X2.EXE", "-RScript(\"a b\")", "plain", ""}),
            "\"C:\\Z\\X2.EXE\" \"-RScript(\\\"a b\\\")\" plain \"\"");
}

TEST(StandinMachine, KillEndsOnlyPlayedInstances) {
  LiveStandin s(machine_with({"ADDevelop"}));
  // The pid is the test's own process, which is real and running but not a played instance. If the
  // refusal broke, this call would be aimed at the test run itself.
  const auto refused = s.machine().relay("process_kill", {{"pid", ::getpid()}, {"reason", "test"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  const auto killed = s.machine().relay("process_kill", {{"pid", s.pid()}, {"reason", "test"}});
  EXPECT_TRUE(killed->success);
  // The killed instance was the only one, so the list of played instances must now be empty.
  EXPECT_TRUE(s.machine().instance_pids().empty());
}

TEST(StandinMachine, FixtureFolderAndControlEndpoint) {
  TempDir fixture;
  fixture.write("machine.json", R"({"installs":[{"key":"AD24"}],"instances":[{"install":"AD24","edition":"Viewer"}]})");
  EXPECT_EQ(standin::read_fixture(fixture.path())["installs"][0]["key"], "AD24");
  // A folder that does not exist reads as an empty machine and is not an error.
  EXPECT_EQ(standin::read_fixture(fixture.path() / "missing"), json::object());

  TempDir folder;
  // Built directly, without the LiveStandin helper, so that the machine comes from the fixture
  // folder on disk. The data folder is a separate one.
  standin::Standin s({.folder = folder.path(),
                      .fixture_dir = fixture.path(),
                      .holder_program = std::filesystem::path(FERROLINK_BIN_DIR) / "standin/zeziru-standin"});
  ASSERT_EQ(s.machine().instance_pids().size(), 1u);
  httplib::Client client(s.base_url());
  const auto raised = client.Post("/standin/control", R"({"action":"raise_dialog","title":"Warning","body":"Careful"})",
                                  "application/json");
  ASSERT_TRUE(raised);
  const json answer = json::parse(raised->body);
  ASSERT_EQ(answer["ok"], true) << answer;
  const json windows = s.machine().desktop_windows()["windows"];
  // The dialog is found by the window handle in the control reply, which ties that reply to the
  // window that really opened; the title is then checked on its own.
  const auto dialog = std::ranges::find_if(windows, [&](const json& w) { return w["hwnd"] == answer["hwnd"]; });
  ASSERT_NE(dialog, windows.end());
  EXPECT_EQ((*dialog)["title"], "Warning");
  EXPECT_EQ((*dialog)["children"][0]["text"], "Careful");
  const auto unknown = client.Post("/standin/control", R"({"action":"fly"})", "application/json");
  // An unknown action still gets a JSON body, with `ok` false.
  EXPECT_EQ(json::parse(unknown->body)["ok"], false);
}
