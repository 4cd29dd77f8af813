// Instances of the played Zeziru processes through the relay: the probe and
// its two-second snapshot, selection, the main window and the running probe.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clocks/clocks.hpp"
#include "desktop/instance/instance.hpp"
#include "support/live_standin.hpp"
#include "desktop/win32/win32.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
json develop_and_ad24() {
  return json{{"installs", {{{"key", "ADDevelop"}}, {{"key", "AD24"}}}},
              {"instances",
               {{{"install", "ADDevelop"}, {"edition", "Develop"}, {"documents", {{{"name", "Board.PcbDoc"}}}}},
                {{"install", "AD24"}, {"edition", "Professional"}, {"version", "24.0.1"}}}}};
}
}  // namespace

TEST(InstancesLive, ListedWithKeysFromTheirCommandLines) {
  LiveStandin s(develop_and_ad24());
  const json list = instance::list_instances();
  ASSERT_EQ(list.size(), 2u) << list;
  std::vector<std::string> keys;
  for (const auto& i : list) keys.push_back(i["key"]);
  const bool develop_first = s.pid(0) < s.pid(1);
  EXPECT_EQ(keys, develop_first ? (std::vector<std::string>{"ADDevelop", "AD24"}) : (std::vector<std::string>{"AD24", "ADDevelop"}));
  const json& develop = list[develop_first ? 0 : 1];
  EXPECT_EQ(develop["pid"], s.pid(0));
  EXPECT_EQ(develop["hwnd"], s.main_hwnd(0));
  EXPECT_EQ(develop["edition"], "Develop");
  EXPECT_EQ(develop["adVersion"], "25.3.1");
  EXPECT_EQ(develop["document"], "Board.PcbDoc");
  EXPECT_EQ(develop["title"], "Board.PcbDoc - Zeziru Designer Develop (25.3.1)");
  const std::string exe = develop["exe"];
  EXPECT_TRUE(exe.starts_with('"') && exe.ends_with("/ADDevelop/X2.exe\"")) << exe;
  EXPECT_EQ(instance::program_path(exe), (s.dir.path() / "machine/drive_c/Program Files/Zeziru/ADDevelop/X2.exe").string());

  const auto enumerated = s->relay_calls("desktop_enum_windows");
  ASSERT_EQ(enumerated.size(), 1u);
  const json pids = enumerated[0].args["pids"];
  EXPECT_NE(std::ranges::find(pids, json(s.pid(0))), pids.end());
  EXPECT_NE(std::ranges::find(pids, json(s.pid(1))), pids.end());
  EXPECT_EQ(s->relay_calls("process_list").at(0).args["nameFilter"], "X2");
}

TEST(InstancesLive, SelectionOverTheRelay) {
  LiveStandin s(develop_and_ad24());
  EXPECT_EQ(instance::select_instance("develop").value()["pid"], s.pid(0));
  EXPECT_EQ(instance::select_instance("ad24").value()["pid"], s.pid(1));
  EXPECT_EQ(instance::select_instance(s.pid(1)).value()["pid"], s.pid(1));
  EXPECT_EQ(instance::select_instance(" " + std::to_string(s.pid(1)) + " ").value()["pid"], s.pid(1));
  EXPECT_EQ(instance::select_instance("AUTO").error()["errorCode"], "ambiguous_instance");
  EXPECT_EQ(instance::select_instance("viewer").error()["errorCode"], "instance_not_found");
}

TEST(InstancesLive, ProbeIsReusedForUnderTwoSeconds) {
  clocks::TestClock clock;
  LiveStandin s(machine_with({"ADDevelop"}));
  (void)instance::instance_windows();
  (void)instance::list_instances();
  clock.advance(1900ms);
  (void)instance::main_window_of_instance();
  EXPECT_EQ(s->relay_calls("process_list").size(), 1u);
  EXPECT_EQ(s->relay_calls("desktop_enum_windows").size(), 1u);
  clock.advance(100ms);
  (void)instance::instance_windows();
  EXPECT_EQ(s->relay_calls("process_list").size(), 2u);
  instance::invalidate_instance_cache();
  (void)instance::instance_windows();
  EXPECT_EQ(s->relay_calls("process_list").size(), 3u);
}

TEST(InstancesLive, OwnProcessListWhenTheRelayGivesNone) {
  LiveStandin s(machine_with({"ADDevelop"}));
  s->script("process_list", {200, R"({"success":false,"error":"not allowed"})"});
  const json list = instance::list_instances();
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["exe"], "\"" + (s.dir.path() / "machine/drive_c/Program Files/Zeziru/ADDevelop/X2.exe").string() + "\"");
  EXPECT_EQ(list[0]["key"], "ADDevelop");
}

TEST(InstancesLive, NoProcessesMeansNoWindowQuestion) {
  LiveStandin s(json::object());
  s->script("process_list", {200, R"({"success":true,"output":"{\"processes\":[]}"})"});
  EXPECT_TRUE(instance::instance_windows().empty());
  EXPECT_TRUE(s->relay_calls("desktop_enum_windows").empty());
  EXPECT_EQ(instance::select_instance(nullptr).error()["errorCode"], "zeziru_not_running");
}

// With the relay unreachable nothing can be seen: no instance is listed, and
// whether Zeziru runs is unknown (null) rather than false, with the relay named.
TEST(InstancesLive, RelayUnreachableMeansNoInstance) {
  std::string closed;
  {
    LiveStandin gone(json::object());
    closed = gone->base_url();
  }
  LiveStandin s(machine_with({"ADDevelop"}));
  ::setenv("OVIX_DIRECT_API_URL", closed.c_str(), 1);
  EXPECT_TRUE(instance::list_instances().empty());
  const json state = instance::instance_state();
  EXPECT_TRUE(state["running"].is_null()) << state.dump();
  EXPECT_EQ(state["relay"]["errorCode"], "relay_unreachable");
  EXPECT_FALSE(instance::probe_zeziru_running());
}

TEST(InstancesLive, MainWindowFollowsTheSelectionAndFallsBack) {
  LiveStandin s(develop_and_ad24());
  const json second = instance::select_instance("ad24").value();
  instance::set_selected_instance(second);
  EXPECT_EQ(instance::main_window_of_instance().value()["hwnd"], s.main_hwnd(1));
  const json state = instance::instance_state();
  EXPECT_EQ(state, json({{"adVersion", "24.0.1"}, {"document", nullptr}, {"edition", "Professional"},
                         {"hwnd", s.main_hwnd(1)}, {"pid", s.pid(1)}, {"running", true}}));
  const std::int64_t first_main = s.main_hwnd(0);
  EXPECT_TRUE(win32::post_wm_close(s.main_hwnd(1)));
  instance::invalidate_instance_cache();
  EXPECT_EQ(instance::main_window_of_instance().value()["hwnd"], first_main);
  EXPECT_TRUE(instance::probe_zeziru_running());
}

TEST(InstancesLive, MinimisedAndTinyWindows) {
  LiveStandin s(machine_with({"ADDevelop"}, {{"minimized", true}}));
  const auto tiny = s.machine().add_window({{"pid", s.pid()}, {"className", "TPUtilWindow"}, {"rect", {10, 10, 25, 25}}});
  const auto tall = s.machine().add_window({{"pid", s.pid()}, {"className", "TPanel"}, {"rect", {0, 0, 25, 800}}});
  const json windows = instance::instance_windows();
  std::vector<std::int64_t> listed;
  for (const auto& w : windows) listed.push_back(w["hwnd"]);
  EXPECT_EQ(std::ranges::count(listed, *tiny), 0);
  EXPECT_EQ(std::ranges::count(listed, *tall), 1);
  // A minimised window is 160 x 28: listed, so a proof picture can restore it.
  EXPECT_EQ(windows[0]["rect"], json({{"height", 28}, {"left", -32000}, {"top", -32000}, {"width", 160}}));
}

// The earliest start outlives its two seconds while its processes run: each
// is asked again, one that ended is left out, and with none left the list is
// walked again. At each step it is what a walk of the process list gives
// (other X2.exe processes of this machine count too).
//
// Other tests' played X2.exe processes come and go meanwhile, and the stand-in
// plays a process's start as its fork, a moment before its exec names it
// X2.exe: one that appears can carry a start before the service's own walk,
// which no process on Windows can. A step that differs from the walk while
// other tests' processes came or went is not counted: the scenario runs again.
TEST(InstancesLive, EarliestStartFollowsTheProcessesThatStillRun) {
  using Starts = std::map<std::uint32_t, std::uint64_t>;
  const auto walk = [] {
    Starts starts;
    const std::vector<std::uint32_t> pids = win32::x2_process_ids().value();
    for (const std::uint32_t pid : pids) {
      if (const auto start = win32::process_start_unix_ms(pid)) starts[pid] = *start;
    }
    return starts;
  };
  const auto earliest = [](const Starts& starts) {
    std::optional<std::uint64_t> out;
    for (const auto& [pid, start] : starts) {
      if (!out || start < *out) out = start;
    }
    return out;
  };
  // One pass; false when a step differed while other tests' processes changed.
  const auto scenario = [&] {
    clocks::TestClock clock;
    LiveStandin s(develop_and_ad24());
    instance::invalidate_instance_cache();
    const std::uint32_t first = s.pid(0);
    const std::uint32_t second = s.pid(1);
    const auto others = [&](Starts starts) {
      starts.erase(first);
      starts.erase(second);
      return starts;
    };
    const Starts others_at_start = others(walk());
    bool counted = true;
    const auto step = [&](std::string_view what) {
      const Starts before = walk();
      const auto answered = instance::earliest_x2_start_unix_ms();
      const Starts now = walk();
      if (answered == earliest(now)) return;
      if (others(before) != others_at_start || others(now) != others_at_start) {
        counted = false;
        return;
      }
      ADD_FAILURE() << what << ": " << (answered ? std::to_string(*answered) : "none") << " where a walk gives "
                    << (earliest(now) ? std::to_string(*earliest(now)) : "none");
    };
    step("a fresh walk");
    EXPECT_LE(instance::earliest_x2_start_unix_ms().value(), win32::process_start_unix_ms(first).value());
    EXPECT_TRUE(win32::post_wm_close(s.main_hwnd(0)));
    EXPECT_FALSE(win32::x2_process_runs(first).value());
    clock.advance(3s);
    step("the ended process is left out");
    // A change of the selected instance has its processes asked again at once.
    instance::set_selected_instance(json{{"pid", second}});
    step("the selected instance changed");
    EXPECT_TRUE(win32::post_wm_quit(second));
    clock.advance(3s);
    step("none of ours runs: the list is walked again");
    instance::set_selected_instance(std::nullopt);
    return counted;
  };
  constexpr int kPasses = 10;
  int pass = 0;
  while (!scenario() && !testing::Test::HasFailure()) {
    ASSERT_LT(++pass, kPasses) << "other tests' X2.exe processes changed in every pass";
  }
}
