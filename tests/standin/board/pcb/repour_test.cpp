// The repour outside the script engine against the stand-in Zeziru: the agent
// loop stops, the X2.exe helper hands "Repour All" to the running instance,
// and the loop comes back, also when the helper cannot start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "board/pcb/pcb.hpp"
#include "support/isolated_env.hpp"
#include "support/live_agent.hpp"
#include "support/live_standin.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class RepourOutside : public ::testing::Test {
 protected:
  void SetUp() override { use_live_agent_dir(live); }
  void TearDown() override {
    // The selected instance is held outside the fixture, so it is cleared here or the next test
    // would inherit it.
    instance::set_selected_instance(std::nullopt);
    stop_live_agent();
  }

  json control(const json& request) { return live.machine().control(request); }

  LiveStandin live{machine_with({"ADDevelop"}, {{"documents", {{{"name", "Board.PcbDoc"}}}}})};
};

}  // namespace

TEST_F(RepourOutside, TheHelperHandsTheRepourOverAndTheLoopComesBack) {
  ASSERT_EQ(lifecycle::agent_start(45s)["success"], true);
  const json repoured = pcb::repour_outside_script(pcb::live_helper_io());
  EXPECT_EQ(repoured["success"], true) << repoured;
  EXPECT_EQ(repoured["helperExited"], true);
  EXPECT_EQ(repoured["agentStart"], true);
  EXPECT_TRUE(agent::agent_alive());
  const json forwarded = control({{"action", "forwarded"}})["forwarded"];
  // Other calls may have been forwarded too, so one entry matching both process and action is
  // enough.
  EXPECT_TRUE(std::ranges::any_of(forwarded, [](const json& f) {
    return f["process"] == "PCB:ChangeObject" && f["params"]["Action"] == "RepourAllPolygons";
  })) << forwarded;
}

TEST_F(RepourOutside, AHelperThatCannotStartStillGetsTheLoopBack) {
  ASSERT_EQ(lifecycle::agent_start(45s)["success"], true);
  pcb::HelperIo helper = pcb::live_helper_io();
  // Only the path callback is swapped. Nothing creates the "missing" folder, so the start fails
  // while the other callbacks stay live.
  helper.exe_path = [this] { return (live.dir.path() / "missing" / "X2.exe").string(); };
  const json repoured = pcb::repour_outside_script(helper);
  EXPECT_EQ(repoured["success"], false) << repoured;
  EXPECT_EQ(repoured["helperExited"], false);
  EXPECT_EQ(repoured["agentStart"], true);
  EXPECT_TRUE(agent::agent_alive());
}
