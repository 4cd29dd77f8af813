// The first run of a new user: scripts/run itself, started in an empty working
// directory with none of the Windows folder variables set, brings up the
// played machine on which the demo verbs work, and a Ctrl-C ends everything it
// started and leaves nothing behind.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <fstream>
#include <random>
#include <regex>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/paths.hpp"
#include "support/png_check.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The processes whose environment holds the entry (every descendant of the
// run inherits it), found through /proc.
std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0')) {
      if (variable == entry) {
        out.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return out;
}

bool all_in(const fs::path& folder, std::vector<std::string>& listed) {
  listed.clear();
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    listed.push_back(it->path().string());
  }
  return listed.empty();
}

class FirstRun : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever a failed run left behind is ended here, so that it does not outlive the test.
    for (const pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
  }

  TempDir dir;
  std::string marker = "FERROLINK_FIRST_RUN=" + std::to_string(std::random_device{}());
};

}  // namespace

TEST_F(FirstRun, ScriptsRunPlaysOneMachineAndCtrlCEndsAllOfIt) {
  const fs::path source = fs::path(FERROLINK_FIXTURES).parent_path().parent_path();
  const fs::path work = dir.path() / "work";
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(work);
  fs::create_directories(tmp);
  std::vector<std::string> args{"-C", work.string()};
  for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "PUBLIC", "ProgramData", "TEMP"}) {
    args.insert(args.end(), {"-u", name});
  }
  args.insert(args.end(), {"TMPDIR=" + tmp.string(), "FERROLINK_BUILD_DIR=" + std::string(FERROLINK_BIN_DIR), marker,
                           (source / "scripts" / "run").string(), "--port", "0"});
  ChildProcess run("/usr/bin/env", args);

  // The first line is the service's address (the build it runs first is up to date).
  const auto line = run.read_line(std::chrono::seconds(180));
  ASSERT_TRUE(line) << "no address line";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(\[zeziru\] bridge \S+ listening on 127\.0\.0\.1:(\d+))"))) << *line;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  client.set_read_timeout(std::chrono::seconds(30));
  const auto verb = [&client](const std::string& name, const json& args = json::object()) {
    const auto r = client.Post("/command", json{{"command", name}, {"args", args}}.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  };

  const auto started = std::chrono::steady_clock::now();
  const auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(json::parse(health->body, nullptr, false)["led"], "green") << health->body;
  const json status = verb("zeziru_status");
  EXPECT_EQ(status["success"], true) << status;
  const json summary = verb("zeziru_board_summary");
  EXPECT_EQ(summary["success"], true) << summary;
  const json routing = verb("zeziru_routing_state");
  EXPECT_EQ(routing["success"], true) << routing;
  EXPECT_TRUE(routing["revision"].is_string()) << routing;
  const json shown = verb("zeziru_show_2d_board");
  EXPECT_EQ(shown["success"], true) << shown;
  const json image = shown["shot"].is_object() ? shown["shot"]["image"] : json();
  ASSERT_TRUE(image.is_string()) << shown;
  EXPECT_TRUE(decoded_png_size(image.get<std::string>())) << "a PNG proof picture";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // The run's folder lies in TMPDIR while it runs; the agent's inbox lies in it.
  std::vector<std::string> listed;
  EXPECT_FALSE(all_in(tmp, listed));
  EXPECT_FALSE(processes_with(marker).empty());

  const pid_t script = run.pid();
  ASSERT_EQ(::kill(script, SIGINT), 0);
  const auto code = run.wait(std::chrono::seconds(30));
  ASSERT_TRUE(code) << "scripts/run ended on Ctrl-C";
  EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }, std::chrono::seconds(10)))
      << "every process the run started has ended";
  EXPECT_TRUE(all_in(tmp, listed)) << "the run folder is gone: " << testing::PrintToString(listed);
  EXPECT_TRUE(all_in(work, listed)) << "nothing new in the working directory: " << testing::PrintToString(listed);
}
