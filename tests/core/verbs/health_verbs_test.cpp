// The readiness, agent status, diagnostics, status and state replies, against
// a played relay and desktop and inbox files in a temporary folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/fake_desktop.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "libraries/library/library.hpp"
#include "zeziru/misc/internal.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks the verbs that report on Zeziru, its agent loop and its dialogs, and the prewarm verb
// that prepares them. Three sources are played: windows on a fake desktop, an install as a file on
// a fake drive, and agent heartbeats as hb.txt files whose modification time gives their age. Most
// tests build up these sources step by step and ask again after each step, so the order of the
// steps matters. The replies are checked for the hint as well, since it names the next step for
// the caller.
constexpr std::uint32_t kPid = 4242;
constexpr std::int64_t kMain = 1000;

// Readiness and agent_status must both give this text word for word when the engine is parked.
constexpr const char* kParked =
    "The agent's script is PARKED in Zeziru's script debugger (stopped on a breakpoint or after a runtime error): no "
    "agent verb can run, and Zeziru refuses to close a document or exit until it is stopped. zeziru_agent_recover "
    "stops it; if engineParked stays true, ask the user to press Stop on Zeziru's Debug toolbar (Debug > Stop).";

// The first line is the tick if it is a whole, non-negative number that fits 64 bits; later lines
// are name=value pairs, split at the first equals sign, and the others are ignored. The named
// lines are applied last, so they can replace ageSec and tick.
TEST(HeartbeatObject, ReadsTheTickAndTheNamedLines) {
  struct Case {
    const char* text;
    json expected;
  };
  // Spaces around name and value are trimmed and a repeated name keeps its last value: a=1
  // followed by "a= 2 " gives "2".
  const Case cases[] = {
      {"", {{"ageSec", 1.234}}},
      {"abc\nstate = idle", {{"ageSec", 1.234}, {"state", "idle"}}},
      {"+42\r\ngen=G7\r\n", {{"ageSec", 1.234}, {"gen", "G7"}, {"tick", 42}}},
      {"-3\nno equals sign\na=1\na= 2 ", {{"a", "2"}, {"ageSec", 1.234}}},
      {"7\nageSec=late\ntick=x=y", {{"ageSec", "late"}, {"tick", "x=y"}}},
      {"18446744073709551616", {{"ageSec", 1.234}}},  // one past the largest unsigned value
  };
  for (const auto& c : cases) {
    // The age is cut to milliseconds, not rounded: 1234700 us is 1.2347 s and shows as 1.234.
    EXPECT_EQ(misc::heartbeat_object(c.text, 1234700us), c.expected) << c.text;
  }
}

class HealthVerbs : public ::testing::Test {
 protected:
  void SetUp() override { dialogs::clear_stores(); }
  void TearDown() override { dialogs::clear_stores(); }

  json run(std::string_view verb, const json& args = json::object()) {
    instance::invalidate_instance_cache();
    return verbs::dispatch_verb(verb, args);
  }
  // A heartbeat of the given age in an inbox under the agent root ("" for the
  // root itself, the inbox of a service with no instance selected).
  fs::path beat(const std::string& inbox, std::chrono::seconds age, const std::string& text = "12\ngen=g\n") {
    const fs::path folder = inbox.empty() ? agent::agent_root_dir() : agent::agent_root_dir() / inbox;
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so no later flush can undo the
    // file time set next.
    std::ofstream(folder / "hb.txt", std::ios::binary) << text;
    // The age is played through the file time, so no test has to wait; a negative age gives a time
    // in the future.
    fs::last_write_time(folder / "hb.txt", fs::file_time_type::clock::now() - age);
    return folder;
  }
  void install() {
    // The executable is empty, so the major version "25" in the replies can only come from the
    // folder name AD25.
    dir.write("C/Program Files/Zeziru/AD25/X2.EXE", "");
    desktop.add_fixed_drive("C", (dir.path() / "C").string());
  }

  // Must be declared before `local`, whose initializer already uses the folder's path.
  TempDir dir;
  // Keeps the agent's folders inside the temporary folder, so that heartbeats of a real agent on
  // this machine are not seen and none are written there.
  ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").c_str()};
  FakeDesktop desktop;
};

// Walks one fixture from a stray window to an install, a loop elsewhere, a loop in the selected
// inbox and a closed Zeziru. Each stage keeps what the former ones set up, so the hints also show
// which condition wins when several hold.
TEST_F(HealthVerbs, ReadinessWalksThroughTheSteps) {
  // A stray Zeziru without an install: the install comes first.
  desktop.add(main_window(kMain, kPid));
  json reply = run("zeziru_readiness");
  EXPECT_EQ(reply["_hint"], "Not installed \u2014 see zeziru_launch's hint to install.");
  EXPECT_EQ(reply["ready"], false);
  EXPECT_EQ(reply["running"], true);
  EXPECT_EQ(reply["install"], nullptr);
  EXPECT_EQ(reply["hostApp"], "Zeziru Designer");
  // The version comes from the running window, not from the install: it is reported here while
  // install is null, and turns null below once the window is gone.
  EXPECT_EQ(reply["adVersion"], "25.1.2");

  install();
  reply = run("readiness");
  EXPECT_EQ(reply["installed"], true);
  EXPECT_EQ(reply["install"]["major"], "25");
  EXPECT_EQ(reply["_hint"],
            "Zeziru is running; the agent loop is not resident \u2014 zeziru_agent_start (\u22488s), then drive.");
  // With no live loop the key is left out, not sent as an empty list.
  EXPECT_FALSE(reply.contains("agentLiveWorkspaces"));

  // A loop in another workspace only: named, with the warning.
  const fs::path other = beat("Other", 2s);
  reply = run("readiness");
  EXPECT_EQ(reply["agentAlive"], false);
  EXPECT_EQ(reply["agentResidentAnywhere"], true);
  ASSERT_EQ(reply["agentLiveWorkspaces"].size(), 1u) << reply;
  EXPECT_EQ(reply["agentLiveWorkspaces"][0]["workspace"], other.string());
  EXPECT_TRUE(reply["agentLiveWorkspaces"][0]["heartbeatAgeSec"].is_number());
  EXPECT_TRUE(reply["_agentWarning"].is_string());

  // The selected inbox now beats too. The loop in Other is still there, but the warning goes
  // because the selected one is alive.
  beat("", 1s);
  reply = run("readiness");
  EXPECT_EQ(reply["ready"], true);
  EXPECT_EQ(reply["agentAlive"], true);
  EXPECT_EQ(reply["_hint"], "Ready. zeziru_state for the picture, zeziru_eval / zeziru_run_command to act.");
  EXPECT_FALSE(reply.contains("_agentWarning"));

  // The heartbeat is still fresh here, yet the hint asks for a launch: a Zeziru that is not
  // running comes before the state of the agent.
  desktop.remove(kMain);
  reply = run("readiness");
  EXPECT_EQ(reply["running"], false);
  EXPECT_EQ(reply["adVersion"], nullptr);
  EXPECT_EQ(reply["_hint"], "Zeziru is installed but not running: zeziru_launch (cold start ~60s, measured).");
}

// The main window shows the agent's script project and the heartbeat is 20 s old. Together they
// must read as parked, which overrides everything the heartbeat alone would suggest.
TEST_F(HealthVerbs, AParkedEngineIsNotAlive) {
  install();
  desktop.add({.hwnd = kMain, .pid = kPid, .title = "OvixAgent_0123456789.PrjScr - Zeziru Designer (25.1.2)",
               .class_name = "TDocumentForm"});
  beat("", 20s);
  json reply = run("readiness");
  EXPECT_EQ(reply["agentAlive"], false);
  EXPECT_EQ(reply["engineParked"], true);
  EXPECT_EQ(reply["ready"], false);
  EXPECT_EQ(reply["_hint"], kParked);
  EXPECT_FALSE(reply.contains("agentLiveWorkspaces")) << "the only live inbox is the selected one";
  EXPECT_FALSE(reply.contains("_agentWarning"));

  const json status = run("agent_status");
  EXPECT_EQ(status["alive"], false);
  EXPECT_EQ(status["engineParked"], true);
  // The list is present though empty: engineParked speaks for the selected instance, and no other
  // workspace is parked. Without a parked engine the key is missing, as
  // AgentStatusFromTheInboxFiles shows.
  EXPECT_EQ(status["parkedWorkspaces"], json::array());
  EXPECT_EQ(status["_hint"], kParked);
}

// No window is ever added, so the answers rest on the heartbeat files alone. `alive` and
// `responsive` have different limits: a beat 10 s old still counts as alive but no longer as
// responsive, and a new one as both.
TEST_F(HealthVerbs, AgentStatusFromTheInboxFiles) {
  json reply = run("zeziru_agent_status");
  EXPECT_EQ(reply["heartbeat"], nullptr);
  EXPECT_EQ(reply["alive"], false);
  EXPECT_EQ(reply["responsive"], false);
  EXPECT_EQ(reply["liveWorkspaces"], json::array());
  EXPECT_EQ(reply["workspace"], agent::agent_root_dir().string());
  EXPECT_EQ(reply["engine"], "cpp");
  EXPECT_FALSE(reply.contains("_hint"));
  EXPECT_FALSE(reply.contains("parkedWorkspaces"));

  beat("Other", 1s);
  reply = run("agent_status");
  EXPECT_EQ(reply["alive"], false);
  EXPECT_EQ(reply["residentAnywhere"], true);
  EXPECT_EQ(reply["liveWorkspaces"].size(), 1u);
  EXPECT_EQ(reply["_hint"],
            "A loop is resident in another workspace (see liveWorkspaces) \u2014 the selected-instance view reads "
            "not-alive. This is a freeze-on-close hazard until torn down; zeziru_close stops every workspace's loop.");

  // Alive but not beating for a while: busy in a long Zeziru process.
  beat("", 10s);
  reply = run("agent_status");
  EXPECT_EQ(reply["alive"], true);
  EXPECT_EQ(reply["responsive"], false);
  EXPECT_EQ(reply["heartbeat"]["tick"], 12);
  EXPECT_EQ(reply["heartbeat"]["gen"], "g");
  // Only a lower bound, since the age goes on growing while the test runs; 9.9 leaves room for
  // file times that are stored less exactly.
  EXPECT_GE(reply["heartbeat"]["ageSec"].get<double>(), 9.9);
  EXPECT_EQ(reply["_hint"],
            "Loop is alive but busy inside a long Zeziru process (no heartbeat while a RunProcess runs). Wait; do not "
            "start a second agent.");

  // Overwrites the same hb.txt. The loop in Other remains, but its hint is given only while the
  // selected inbox is not alive.
  beat("", 0s);
  reply = run("agent_status");
  EXPECT_EQ(reply["responsive"], true);
  EXPECT_FALSE(reply.contains("_hint"));

  // A heartbeat dated in the future counts as none.
  beat("", -30s);
  // The file time lies 30 s ahead of the clock. Taken as a negative age it would pass for a very
  // fresh beat, so it is dropped.
  reply = run("agent_status");
  EXPECT_EQ(reply["heartbeat"], nullptr);
  EXPECT_EQ(reply["alive"], false);
}

TEST_F(HealthVerbs, DiagnosticsReportsTheSurroundings) {
  install();
  desktop.add(main_window(kMain, kPid));
  // A null value removes the variable for this scope, so the reply must show null for it.
  const ScopedEnv bind("OVIX_BIND_HOST", nullptr);
  // The byte 0xff never occurs in UTF-8, and nlohmann::json throws by default when it has to write
  // such a string out; null keeps the reply printable.
  const ScopedEnv bad("APPDATA", "C:\\Users\\\xff");
  const json reply = run("diagnostics");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["env"]["OVIX_BIND_HOST"], nullptr);
  EXPECT_EQ(reply["env"]["APPDATA"], nullptr) << "not valid UTF-8";
  EXPECT_EQ(reply["env"]["LOCALAPPDATA"], (dir.path() / "local").string());
  // Variables that are unset or unreadable still have their entry, so the count does not depend on
  // the machine.
  EXPECT_EQ(reply["env"].size(), 6u);
  EXPECT_EQ(reply["installs"].size(), 1u);
  EXPECT_TRUE(reply["documentsDirs"].is_array());
  EXPECT_EQ(reply["windows"][0]["hwnd"], kMain);
  EXPECT_EQ(reply["agent"]["workspace"], agent::agent_root_dir().string());
  EXPECT_EQ(reply["cacheDir"], agent::bridge_cache_dir().string());
  EXPECT_TRUE(reply["examplesDir"].is_string());
}

TEST_F(HealthVerbs, StatusExtendsReadinessWithDialogsAndDeclinedPrompts) {
  desktop.add(main_window(kMain, kPid));
  // The receipt is kept outside the fixture, so one stored by another test in the same process
  // would show up in lastInstall.
  library::store_bundle_receipt(nullptr);  // no bundle install in this process
  json reply = run("status");
  EXPECT_EQ(reply["running"], true);
  EXPECT_EQ(reply["dialogs"], json::array());
  EXPECT_EQ(reply["reapedDialogs"], json::array());
  EXPECT_EQ(reply["lastInstall"], nullptr);
  // The last bundle install shows without its picture, part names and registrations.
  library::store_bundle_receipt({{"success", true}, {"installId", "i-1"}, {"shot", {{"image", "x"}}},
                                 {"thumbnailDataUrl", "data:"}, {"components", {"R1"}}, {"installed", json::array()}});
  // Six keys were stored; the whole-object comparison shows that exactly these two are left.
  EXPECT_EQ(run("status")["lastInstall"], json({{"success", true}, {"installId", "i-1"}}));
  library::store_bundle_receipt(nullptr);
  // `reply` is still the first status reply, taken before the receipts and the confirms below.
  EXPECT_FALSE(reply.contains("declinedPrompts"));
  EXPECT_EQ(reply["windows"].size(), 1u);

  // Three unreadable Yes/No confirms the reaper answers No.
  const clocks::TestClock clock;  // the reaper's pause before it presses
  // Each round adds one box and sweeps once, so the three declined prompts come from separate
  // sweeps.
  for (int i = 0; i < 3; ++i) {
    desktop.add({.hwnd = 60 + i, .pid = kPid, .title = "Confirm", .class_name = "TMessageForm", .buttons = {"Yes", "No"}});
    instance::invalidate_instance_cache();
    dialogs::sweep_dialogs();
  }
  reply = run("status");
  ASSERT_TRUE(reply.contains("declinedPrompts")) << reply;
  EXPECT_EQ(reply["declinedPrompts"]["count"], 3);
  EXPECT_EQ(reply["declinedPrompts"]["last"]["title"], "Confirm");
  EXPECT_TRUE(reply["declinedPrompts"]["last"]["atMs"].is_number());
}

// The agent has no heartbeat here, so the logical state is null and the agent stays reported as
// not alive after the call.
TEST_F(HealthVerbs, StatePicturesOnlyWhenAskedAndNeverStartsTheAgent) {
  desktop.add(main_window(kMain, kPid));
  desktop.add({.hwnd = 7, .pid = kPid, .title = "Projects", .class_name = "TToolPanel"});
  json reply = run("state", {{"screenshots", false}});
  EXPECT_EQ(reply["shots"], json::array());
  // Looks at the requests sent to the desktop: pictures turned off are never taken, not merely
  // left out of the reply.
  EXPECT_TRUE(desktop.calls("desktop_screenshot_base64").empty());
  EXPECT_EQ(reply["logical"], nullptr);
  EXPECT_EQ(reply["agentAlive"], false);
  EXPECT_EQ(reply["agentWorkspace"], nullptr);
  EXPECT_EQ(reply["drivingBadge"], json({{"active", false}}));

  // Only the JSON value false turns pictures off, so the text "false" still gets them. The dialog
  // log is the other way round and needs a true to add them.
  reply = run("state", {{"screenshots", "false"}});
  ASSERT_EQ(reply["shots"].size(), 1u) << "only the main window counts: " << reply;
  EXPECT_EQ(reply["shots"][0], json({{"height", 200}, {"hwnd", kMain}, {"image", fake_picture(kMain)},
                                     {"kind", "main"}, {"title", kMainTitle}, {"width", 400}}));
}

}  // namespace

namespace {

// Adds an agent script template to the health fixture and points the lifecycle code at it, so that
// prewarm has something to fill in and write.
class Prewarm : public HealthVerbs {
 protected:
  void SetUp() override {
    HealthVerbs::SetUp();
    dir.write("agent/OvixAgent.pas.tmpl", "const AgentWorkspace = '__WORKSPACE__'; AgentGeneration = '__GEN__';\n");
    lifecycle::set_agent_dir_override(dir.path() / "agent");
  }
  void TearDown() override {
    // The override is held outside the fixture; left set, it would lead later tests to a temporary
    // folder that is gone.
    lifecycle::set_agent_dir_override(std::nullopt);
    HealthVerbs::TearDown();
  }
};

// The reply lists all four steps even when some cannot run: those that need a running Zeziru are
// marked skipped with a reason, and the absence of clicks confirms that nothing was launched.
TEST_F(Prewarm, WithZeziruClosedItWritesTheScriptAndLaunchesNothing) {
  install();
  json reply = run("zeziru_prewarm");
  ASSERT_EQ(reply["steps"].size(), 4u) << reply;
  EXPECT_EQ(reply["steps"][0]["step"], "detect");
  EXPECT_EQ(reply["steps"][0]["install"]["major"], "25");
  EXPECT_EQ(reply["steps"][1], json({{"changed", true}, {"done", true}, {"step", "agent_files"}, {"why", nullptr}}));
  for (const std::size_t i : {2u, 3u}) {
    EXPECT_EQ(reply["steps"][i]["skipped"], true);
    EXPECT_EQ(reply["steps"][i]["done"], false);
    EXPECT_NE(reply["steps"][i]["why"].get<std::string>().find("prewarm does not launch it"), std::string::npos);
  }
  EXPECT_EQ(reply["running"], false);
  // Here ready is true with Zeziru closed, and in the next test it is false with a resident agent
  // but no install: in this reply it follows the install, not the process.
  EXPECT_EQ(reply["ready"], true);
  EXPECT_EQ(reply["windowEtiquette"], "background");
  EXPECT_TRUE(desktop.calls("desktop_ui_click").empty());
  // Run again: the script is there already.
  EXPECT_EQ(run("prewarm")["steps"][1]["changed"], false);
}

// Zeziru runs without a known install, which fails only the detect step; the later steps still go
// ahead.
TEST_F(Prewarm, AResidentAgentIsNotStartedAgain) {
  desktop.add(main_window(kMain, kPid));
  beat("", 1s);
  const json reply = run("prewarm");
  ASSERT_EQ(reply["steps"].size(), 4u) << reply;
  EXPECT_EQ(reply["steps"][0]["done"], false);
  EXPECT_EQ(reply["steps"][0]["why"], "no Zeziru Designer or Zeziru Develop is installed (zeziru_install)");
  // Finding no box to answer counts as done with 0 answered, not as skipped.
  EXPECT_EQ(reply["steps"][2], json({{"answered", 0}, {"done", true}, {"step", "first_run_dialogs"}}));
  // Both done and skipped: the wanted state already holds. With Zeziru closed the same step is
  // skipped but not done.
  EXPECT_EQ(reply["steps"][3], json({{"done", true}, {"skipped", true}, {"step", "agent"}, {"why", "already resident"}}));
  EXPECT_EQ(reply["running"], true);
  EXPECT_EQ(reply["ready"], false) << "no install";
}

}  // namespace
