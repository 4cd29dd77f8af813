// How the agent script's loop under the played engine ends: a stop while its
// runtime-error box waits for an answer ends it at once (the box goes with
// the script), and a failure while serving one request leaves it serving the
// next.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "zeziru/agent/agent.hpp"
#include "agent_loop.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/live_agent.hpp"
#include "support/live_standin.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool has_window(standin::Machine& machine, const std::string& title) {
  const json desktop = machine.desktop_windows();
  return std::ranges::any_of(desktop["windows"], [&](const json& w) { return w["title"] == title; });
}

// The agent script as the service installs it for the stand-in's instance:
// its file, and its inbox.
std::pair<fs::path, fs::path> agent_script(LiveStandin& live) {
  use_live_agent_dir(live);
  const json installed = lifecycle::install_agent_script();
  return {installed.value("pas", std::string()), agent::agent_inbox_dir()};
}

// A request put into the inbox whole, as the service puts it (written beside
// and renamed), so that the loop never takes half of it.
void put_request(const fs::path& inbox, const std::string& text) {
  std::ofstream(inbox / "request.tmp", std::ios::binary) << text;
  fs::rename(inbox / "request.tmp", inbox / "request.txt");
}

}  // namespace

// What ends the loop while its box is open: the stand-in going away, or the
// engine running an agent script again (the new loop replaces the old one).
struct StopCase {
  const char* name;
  bool end_standin;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ErrorBoxStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ErrorBoxStop, EndsTheLoopWhileTheBoxIsOpen) {
  // On the heap: should the stop hang, the test fails and leaves it behind
  // rather than waiting for it.
  auto live = std::make_unique<LiveStandin>(machine_with({"ADDevelop"}));
  const auto [script, inbox] = agent_script(*live);
  standin::Machine& machine = live->machine();
  ASSERT_EQ(machine.run_agent_script(script)["ok"], true);
  ASSERT_EQ(machine.control({{"action", "agent_misbehave"}, {"errorBox", true}})["ok"], true);
  put_request(inbox, "id=1\r\ncommand=ping\r\n");
  ASSERT_TRUE(eventually([&] { return has_window(machine, "X2"); })) << "the command raises the box";

  auto stopped = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([live = live.get(), script, stopped, end = GetParam().end_standin] {
    if (end) {
      live->standin.reset();
    } else {
      live->machine().run_agent_script(script);
    }
    *stopped = true;
  });
  if (!eventually([&] { return stopped->load(); })) {
    ADD_FAILURE() << "the loop did not end while its box was open";
    stopper.detach();
    (void)live.release();
    return;
  }
  stopper.join();
  stop_live_agent();
  if (GetParam().end_standin) {
    EXPECT_FALSE(fs::exists(inbox / "hb.txt")) << "the loop ended the orderly way";
  } else {
    EXPECT_FALSE(has_window(machine, "X2")) << "the box went with the script";
    EXPECT_EQ(machine.agent_state()["running"], true) << "the new loop runs";
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, ErrorBoxStop,
                         ::testing::Values(StopCase{"StandinEnds", true}, StopCase{"ScriptRunsAgain", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request the script cannot make sense of (its command name is no UTF-8
// text) is answered as an unknown command, and the loop goes on to the next.
TEST(AgentLoop, AFailedRequestLeavesTheLoopServing) {
  LiveStandin live(machine_with({"ADDevelop"}));
  const auto [script, inbox] = agent_script(live);
  ASSERT_EQ(live.machine().run_agent_script(script)["ok"], true);
  put_request(inbox, "id=1\r\ncommand=\xFF\r\n");
  ASSERT_TRUE(eventually([&] { return !fs::exists(inbox / "request.txt"); }));
  put_request(inbox, "id=2\r\ncommand=ping\r\n");
  ASSERT_TRUE(eventually([&] { return fs::exists(inbox / "response_2.json"); }));
  EXPECT_EQ(json::parse(TempDir::read(inbox / "response_2.json"))["data"]["ok"], true);
  EXPECT_EQ(live.machine().agent_state()["running"], true);
  stop_live_agent();
}
