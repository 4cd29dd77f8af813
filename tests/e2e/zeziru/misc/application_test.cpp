// Starting and closing Zeziru through the service over HTTP: ferrolink
// launches the played install's X2.exe, which comes up as a new instance, and
// the close that follows over a modified document reports Zeziru's save
// prompt instead of answering it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class ApplicationE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path bin(FERROLINK_BIN_DIR);
    dir.write("fixture/machine.json",
              json{{"installs", {{{"key", "ADDevelop"}, {"version", "25.3.1"}}}}, {"launchDelayMs", 300}}.dump());
    standin.emplace((bin / "standin/zeziru-standin").string(),
                    std::vector<std::string>{"--fixture", (dir.path() / "fixture").string(), "--folder",
                                             (dir.path() / "machine").string()});
    const auto standin_line = standin->read_line();
    ASSERT_TRUE(standin_line) << "the stand-in did not announce itself";
    std::smatch m;
    // `m` refers into `*standin_line`, so the URL is copied into a string of its own before `m` is
    // reused for the service's line. A failed ASSERT here leaves the clients empty, but gtest then
    // skips the test body.
    ASSERT_TRUE(std::regex_match(*standin_line, m, std::regex(R"(\[standin\] listening on (http://127\.0\.0\.1:\d+))")))
        << *standin_line;
    const std::string standin_url = m[1];

    const auto exe = dir.path() / "ferrolink";
    place_program(bin / "ferrolink", exe);
    // Port 0 lets the system pick a free port, which the announce line below reports. The profile
    // variables point into the temporary directory, apart from the real user's folders.
    service.emplace(exe.string(), std::vector<std::string>{"--port", "0"},
                    std::map<std::string, std::string>{{"OVIX_DIRECT_API_URL", standin_url},
                                                       {"FERROLINK_STANDIN_DESKTOP", standin_url},
                                                       {"APPDATA", (dir.path() / "roaming").string()},
                                                       {"LOCALAPPDATA", (dir.path() / "local").string()},
                                                       {"USERPROFILE", dir.path().string()}});
    const auto line = service->read_line();
    ASSERT_TRUE(line) << "no announce line";
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(\[zeziru\] bridge \S+ listening on 127\.0\.0\.1:(\d+))"))) << *line;
    client.emplace("127.0.0.1", std::stoi(m[1]));
    client->set_read_timeout(120s);
    relay.emplace(standin_url);
  }

  // A missing response gives null and a body that is not JSON gives a discarded value; neither
  // equals the `true` or `false` that callers compare against.
  json verb(const std::string& name, const json& args) {
    const auto r = client->Post("/command", json{{"args", args}, {"command", name}}.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  json control(const json& request) {
    const auto r = relay->Post("/standin/control", request.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  std::string install_exe() const {
    return (dir.path() / "machine" / "drive_c" / "Program Files" / "Zeziru" / "ADDevelop" / "X2.exe").string();
  }

  // Members are destroyed in reverse order, so declaring the directory first keeps it in place
  // until both process objects are gone.
  TempDir dir;
  std::optional<ChildProcess> standin;
  std::optional<ChildProcess> service;
  std::optional<httplib::Client> client;
  std::optional<httplib::Client> relay;
};

}  // namespace

TEST_F(ApplicationE2e, LaunchThenCloseOverAModifiedDocumentReportsTheSavePrompt) {
  // Taken before the launch, as the baseline for both foreground checks below.
  const std::int64_t user_window = control({{"action", "state"}})["foreground"].get<std::int64_t>();
  const json launched = verb("zeziru_launch", json::object());
  ASSERT_EQ(launched["success"], true) << launched;
  EXPECT_EQ(launched["windowEtiquette"], "background");
  EXPECT_EQ(launched["foregroundReturnedTo"], user_window);
  const json state = control({{"action", "state"}});
  ASSERT_EQ(state["instances"].size(), 1u) << state;
  EXPECT_EQ(state["foreground"], user_window);
  const std::uint32_t pid = state["instances"][0].get<std::uint32_t>();

  // The user opens a document in the new Zeziru and changes it.
  const auto board = dir.write("work/Main.PcbDoc", "board");
  // This second run of X2.exe must exit with 0 by itself, while the instance launched earlier
  // stays up; `set_dirty` then addresses the document under that instance's pid.
  ChildProcess open(install_exe(),
                    {"-RWorkspaceManager:OpenObject(ObjectKind=Document|FileName=\"" + board.string() + "\")"});
  ASSERT_EQ(open.wait(10s), 0);
  ASSERT_EQ(control({{"action", "set_dirty"}, {"document", "Main.PcbDoc"}, {"pid", pid}})["ok"], true);

  const json refused = verb("zeziru_close", json::object());
  ASSERT_EQ(refused["success"], false) << refused;
  EXPECT_EQ(refused["errorCode"], "unsaved_changes");
  // Fatal on a mismatch, because the next lines index the first dialog.
  ASSERT_EQ(refused["dialogs"].size(), 1u);
  EXPECT_EQ(refused["dialogs"][0]["category"], "save_prompt");
  EXPECT_EQ(refused["dialogs"][0]["body"], "Save changes to Main.PcbDoc?");
  EXPECT_TRUE(refused["dialogs"][0]["shot"].is_string());
  // Nothing was answered: Zeziru still runs with its prompt up.
  EXPECT_EQ(control({{"action", "state"}})["instances"].size(), 1u);

  // Starts from the state the refused close left, with the prompt still up; `discardChanges` is
  // what lets this one succeed.
  const json discarded = verb("zeziru_close", {{"discardChanges", true}});
  ASSERT_EQ(discarded["success"], true) << discarded;
  EXPECT_TRUE(control({{"action", "state"}})["instances"].empty());
}
