// The script's runtime-error box seen while the round trip waits: it is
// photographed, answered OK and reported, against a played relay and desktop.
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
#include "support/scoped_env.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Plays one failing script from request to reply, with the test clock's sleep hook in the part of
// the agent. The hook takes the request and raises a window under the main window's pid, 4242; the
// round trip has to notice it during its wait, press OK and answer agent_script_error before its
// 30 s run out. The dialog stores, selected instance and instance cache are shared state, so they
// are reset before the exchange starts.
TEST(AgentErrorBox, AnOpenBoxIsPhotographedAnsweredOkAndReported) {
  TempDir dir;
  const ScopedEnv local_app_data("LOCALAPPDATA", dir.path().c_str());
  FakeDesktop desktop;
  desktop.add(main_window(1000, 4242, false));
  dialogs::clear_stores();
  instance::set_selected_instance(std::nullopt);
  instance::invalidate_instance_cache();
  clocks::TestClock clock;
  const fs::path inbox = agent::agent_inbox_dir();
  // The agent takes the request, and its command raises the box.
  clock.on_sleep([&](std::chrono::nanoseconds) {
    // Acts once: with request.txt removed, later sleeps raise no second box.
    if (fs::exists(inbox / "request.txt")) {
      fs::remove(inbox / "request.txt");
      desktop.add({.hwnd = 77, .pid = 4242, .title = " X2 ", .class_name = "TMessageForm", .buttons = {"OK", "Cancel"}});
      instance::invalidate_instance_cache();
    }
  });
  const json reply = agent::agent_round_trip(inbox, {"eval", {}, std::string("bad script"), 30s});
  EXPECT_EQ(reply["errorCode"], "agent_script_error") << reply;
  EXPECT_EQ(reply["answered"], "OK");
  EXPECT_EQ(reply["command"], "eval");
  EXPECT_EQ(reply["answeredOk"], true);
  EXPECT_FALSE(desktop.has(77));
  EXPECT_TRUE(reply.contains("errorShot"));
  // A taken command that times out stays pending; one ended by its error box does not.
  EXPECT_FALSE(agent::pending_request());
  EXPECT_FALSE(agent::in_flight_command());
  const json events = dialogs::recent_dialog_events(5);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["category"], "script_error_continue");
  dialogs::clear_stores();
}
