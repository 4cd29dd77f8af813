// The instance views through the dispatcher, against a played relay and desktop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/fake_desktop.hpp"
#include "desktop/instance/instance.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"
#include "support/isolated_env.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Points LOCALAPPDATA at a temporary folder, so the agent's inbox is looked up there, and clears
// the dialog stores and the selected instance, which would otherwise carry over from one test to
// the next.
class StatusVerbs : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    dialogs::clear_stores();
    instance::set_selected_instance(std::nullopt);
  }
  void TearDown() override { restore_isolated_env("LOCALAPPDATA"); }
  // Drops the instance cache first, so a window added to the fake desktop between two calls is
  // seen by the second one.
  json run(std::string_view verb) {
    instance::invalidate_instance_cache();
    return verbs::dispatch_verb(verb, json::object());
  }
  TempDir dir;
  FakeDesktop desktop;
  clocks::TestClock clock;
};

}  // namespace

TEST_F(StatusVerbs, InstancesCarryTheirInboxAndLiveness) {
  EXPECT_EQ(run("instances")["count"], 0);
  desktop.add(main_window(1000, 4242));
  json reply = run("instances");
  ASSERT_EQ(reply["count"], 1) << reply;
  EXPECT_EQ(reply["_hint"], "One Zeziru running — `instance` is optional.");
  const fs::path inbox = agent::agent_root_dir() / "AD25";
  EXPECT_EQ(reply["instances"][0]["agentWorkspace"], inbox.string());
  EXPECT_EQ(reply["instances"][0]["agentAlive"], false);
  fs::create_directories(inbox);
  // Until now the inbox folder did not exist and agentAlive was false. A heartbeat file written
  // just now turns it to true.
  std::ofstream(inbox / "hb.txt") << "gen=x";
  EXPECT_EQ(run("instances")["instances"][0]["agentAlive"], true);
}

TEST_F(StatusVerbs, WindowInfoFlagsADialogOnTheMainWindow) {
  desktop.add(main_window(1000, 4242));
  json free = run("window_info");
  EXPECT_EQ(free["hasModalDialogs"], false) << free;
  EXPECT_FALSE(free.contains("_hint"));
  desktop.add(main_window(1001, 4343, false));
  // The dialog shares process id 4343 with the second main window. It is listed under dialogs, and
  // the two main windows do not add to that count.
  desktop.add({.hwnd = 44, .pid = 4343, .title = "Question", .class_name = "TMessageForm", .buttons = {"Yes", "No"}});
  const json blocked = run("window_info");
  EXPECT_TRUE(blocked["windows"].is_array());
  EXPECT_EQ(blocked["dialogs"].size(), 1u) << blocked;
}
