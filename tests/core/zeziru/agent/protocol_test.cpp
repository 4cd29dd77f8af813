// The agent file protocol against an inbox in a temporary folder. The test
// clock's sleep hook plays the agent: every sleep of the round trip is a
// moment in which the "agent" may take the request and answer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "base/trace/trace.hpp"
#include "support/isolated_env.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string first_line_value(const std::string& text, std::string_view key) {
  const auto at = text.find(std::string(key) + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 1;
  return text.substr(start, text.find("\r\n", start) - start);
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    ::setenv("OVIX_DIRECT_API_URL", "http://127.0.0.1:9", 1);  // no relay: dialog scans find nothing
    instance::set_selected_instance(std::nullopt);
    dialogs::clear_stores();
    inbox = agent::agent_inbox_dir();
  }
  void TearDown() override { restore_isolated_env("LOCALAPPDATA"); }

  // The agent: takes the request and answers `body` (several bodies: one per
  // turn). The clock calls a copy of the hook, so the agent's state lives here.
  void agent_answers(std::vector<std::string> bodies, bool take = true) {
    turn_ = 0;
    id_.clear();
    clock.on_sleep([this, bodies, take](std::chrono::nanoseconds) {
      auto& turn = turn_;
      auto& id = id_;
      const fs::path request = inbox / "request.txt";
      if (id.empty() && fs::exists(request)) {
        const std::string text = read(request);
        id = first_line_value(text, "id");
        taken_text = text;
        if (fs::exists(inbox / "request.payload")) taken_payload = read(inbox / "request.payload");
        if (!take) return;
        fs::remove(request);
      }
      if (id.empty() || !take || turn >= bodies.size()) return;
      std::ofstream(inbox / ("response_" + id + ".json"), std::ios::binary | std::ios::trunc) << bodies[turn++];
    });
  }

  TempDir dir;
  clocks::TestClock clock;
  fs::path inbox;
  std::string taken_text;
  std::optional<std::string> taken_payload;
  std::size_t turn_ = 0;
  std::string id_;
};

}  // namespace

TEST(AgentText, ByteOrderMarkAndParameterValues) {
  EXPECT_EQ(agent::add_utf8_bom("plain"), "plain");
  EXPECT_EQ(agent::add_utf8_bom("caf\xC3\xA9"), "\xEF\xBB\xBF" "caf\xC3\xA9");
  EXPECT_EQ(agent::add_utf8_bom("\xEF\xBB\xBF\xC3\xA9"), "\xEF\xBB\xBF\xC3\xA9");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:/Work/a.PcbDoc", "C:\\Work\\a.PcbDoc"}, {"d:/x/y", "d:\\x\\y"}, {"C:", "C:"},
      {"x C:/a", "x C:/a"}, {"/tmp/a/b", "/tmp/a/b"}, {"C:\\mixed/part", "C:\\mixed\\part"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(agent::agent_param_value(in), out) << in;
}

TEST(AgentText, RequestIdsAndLines) {
  EXPECT_EQ(agent::request_id_for(0x1234'5678'9ABC'DEF3ULL), std::to_string(0x5678'9ABC'DEF0ULL));
  EXPECT_EQ(agent::request_id_for(100), agent::request_id_for(103));  // the two low bits are always zero
  const auto text = agent::request_text("8", {"open", {{"path", "C:/a.PcbDoc"}, {"n", "1"}}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "id=8\r\ncommand=open\r\npath=C:\\a.PcbDoc\r\nn=1\r\n");
  const auto bad = agent::request_text("8", {"x", {{"ok", "1"}, {"multi", "a\nb"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "multi");
}

TEST_F(RoundTrip, AnswersTheResponseWithSuccessFromDataOk) {
  agent_answers({R"({"data":{"ok":false},"success":true})"});
  const json reply = agent::agent_round_trip(inbox, {"ping", {}, std::nullopt, 5s});
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_TRUE(reply["_timing"].contains("postedAtMs"));
  EXPECT_TRUE(reply.contains("roundtripMs"));
  EXPECT_TRUE(fs::is_empty(inbox)) << "the response file is deleted after reading";
  EXPECT_FALSE(agent::in_flight_command());
  EXPECT_FALSE(agent::pending_request());

  agent_answers({R"({"data":{}})"});
  EXPECT_EQ(agent::agent_round_trip(inbox, {"ping", {}, std::nullopt, 5s})["success"], true);
}

// The round trip ends once the response is read: the service's own parse of
// the text counts in totalMs, not in roundtripMs.
TEST_F(RoundTrip, TheParseOfTheAnswerIsNotPartOfTheRoundTrip) {
  agent_answers({R"({"data":{"ok":true}})"});
  agent::AgentRequest request{"routing_state", {}, std::nullopt, 60s};
  request.read_response = [this](std::string_view text) -> std::optional<json> {
    clock.advance(3s);
    return json::parse(text);
  };
  const json reply = agent::agent_round_trip(inbox, request);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_LT(reply["roundtripMs"].get<std::int64_t>(), 3000) << reply;
  EXPECT_GE(reply["_timing"]["totalMs"].get<std::int64_t>() - reply["roundtripMs"].get<std::int64_t>(), 3000) << reply;
}

TEST_F(RoundTrip, APartlyWrittenResponseIsReadAgain) {
  agent_answers({R"({"data":{"ok")", R"({"data":{"ok)", R"({"data":{"ok":true,"shown":true}})"});
  const json reply = agent::agent_round_trip(inbox, {"open", {{"path", "/x.PcbDoc"}}, std::nullopt, 5s});
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["_timing"]["parseRetries"], 2);
  EXPECT_EQ(reply["data"]["shown"], true);
}

TEST_F(RoundTrip, SingleLineParametersAreCheckedBeforeAnythingIsWritten) {
  const json reply = agent::agent_round_trip(inbox, {"x", {{"script", "a\r\nb"}}, std::nullopt, 5s});
  EXPECT_EQ(reply, json({{"success", false}, {"error", "param script must be single-line; use payload"}}));
  EXPECT_TRUE(fs::is_empty(inbox));
}

TEST_F(RoundTrip, ABusyInboxAnswersAgentBusyAndWritesNothing) {
  std::ofstream(inbox / "request.txt") << "id=1\r\ncommand=other\r\n";
  const json reply = agent::agent_round_trip(inbox, {"ping", {}, std::string("data"), 1s});
  EXPECT_EQ(reply["errorCode"], "agent_busy") << reply;
  EXPECT_EQ(reply["busyWith"], "(unknown)");
  EXPECT_EQ(reply["busyForSec"], 0);
  EXPECT_GE(reply["inboxWaitMs"].get<int>(), 1000);
  EXPECT_EQ(read(inbox / "request.txt"), "id=1\r\ncommand=other\r\n");
  EXPECT_FALSE(fs::exists(inbox / "request.payload"));
}

TEST_F(RoundTrip, ARequestNeverTakenIsWithdrawn) {
  clock.on_sleep([](std::chrono::nanoseconds) {});
  const json reply = agent::agent_round_trip(inbox, {"open", {}, std::string("payload \xC3\xA9"), 2s});
  EXPECT_EQ(reply["errorCode"], "zeziru_busy") << reply;
  EXPECT_EQ(reply["pickedUp"], false);
  EXPECT_EQ(reply["heartbeatAgeSec"], nullptr);
  EXPECT_EQ(reply["error"], "Zeziru was busy and the agent did not pick up 'open' within 2s; the request was withdrawn, "
                            "so it will not run later");
  EXPECT_FALSE(fs::exists(inbox / "request.txt"));
  EXPECT_FALSE(fs::exists(inbox / "request.payload"));
  EXPECT_FALSE(agent::pending_request());
}

TEST_F(RoundTrip, ARequestTakenAndNeverAnsweredTimesOutAndStaysPending) {
  agent_answers({});
  const json reply = agent::agent_round_trip(inbox, {"edit_board", {}, std::string("caf\xC3\xA9"), 3s});
  EXPECT_EQ(reply["errorCode"], "agent_timeout") << reply;
  EXPECT_EQ(reply["pickedUp"], true);
  EXPECT_EQ(reply["error"], "the agent took 'edit_board' but did not answer within 3s");
  ASSERT_TRUE(taken_payload);
  EXPECT_EQ(*taken_payload, "\xEF\xBB\xBF" "caf\xC3\xA9");
  EXPECT_FALSE(agent::in_flight_command());
  ASSERT_TRUE(agent::pending_request());
  EXPECT_EQ(agent::pending_request()->command, "edit_board");
}

// A caller's condition ends the wait for a command the agent took (a command
// whose modal dialog keeps the agent busy); a request still in the inbox is
// never withdrawn before its time-out because of it.
TEST_F(RoundTrip, TheCallersConditionEndsTheWaitForATakenCommand) {
  const fs::path beat = inbox / "hb.txt";
  fs::create_directories(inbox);
  std::ofstream(beat) << "beat";
  ASSERT_TRUE(agent::heartbeat_fresh());
  agent_answers({});
  int asked = 0;
  agent::AgentRequest taken{"run_process", {}, std::nullopt, 6s};
  taken.stop_waiting = [&] { return ++asked == 3; };
  const json reply = agent::agent_round_trip(inbox, taken);
  EXPECT_EQ(reply["errorCode"], "agent_timeout") << reply;
  EXPECT_EQ(reply["pickedUp"], true);
  EXPECT_EQ(asked, 3);
  EXPECT_LT(clock.elapsed(), 1s);
  EXPECT_FALSE(agent::in_flight_command());
  ASSERT_TRUE(agent::pending_request());
  EXPECT_EQ(agent::pending_request()->command, "run_process");
  // The beat from before the command says nothing of the loop now; a beat
  // after it does.
  EXPECT_FALSE(agent::heartbeat_fresh());
  std::ofstream(beat) << "beat";
  fs::last_write_time(beat, fs::file_time_type::clock::now());
  EXPECT_TRUE(agent::heartbeat_fresh());
}

TEST_F(RoundTrip, TheCallersConditionNeverWithdrawsARequestNotTaken) {
  agent_answers({}, false);
  agent::AgentRequest untaken{"run_process", {}, std::nullopt, 2s};
  untaken.stop_waiting = [] { return true; };
  const auto before = clock.elapsed();
  const json busy = agent::agent_round_trip(inbox, untaken);
  EXPECT_EQ(busy["errorCode"], "zeziru_busy") << busy;
  EXPECT_GE(clock.elapsed() - before, 2s);
  EXPECT_FALSE(fs::exists(inbox / "request.txt"));
}

// A call given its own time-out waits for the agent no longer than that,
// whatever the command's own time-out; a scope inside never waits past the
// outer one, and a clean-up scope lifts it.
TEST_F(RoundTrip, TheCallsOwnTimeOutBoundsTheWait) {
  agent_answers({});
  {
    const clocks::CallDeadline call(10s);
    const clocks::CallDeadline inner(60s);
    EXPECT_EQ(clocks::within_call_deadline(180s), 10s);
    const json reply = agent::agent_round_trip(inbox, {"routing_state", {}, std::nullopt, 180s});
    EXPECT_EQ(reply["errorCode"], "timeout") << reply;
    EXPECT_EQ(reply["pickedUp"], true);
    EXPECT_EQ(reply["error"], "the call's own timeout passed while the agent ran 'routing_state': it may still "
                              "finish in Zeziru");
    EXPECT_TRUE(agent::taken_and_unanswered(reply));
    EXPECT_LT(clock.elapsed(), 11s);
    ASSERT_TRUE(agent::pending_request()) << "a late answer is still recognised";
    EXPECT_EQ(agent::pending_request()->command, "routing_state");
    EXPECT_EQ(clocks::within_call_deadline(5s), 0s);
    EXPECT_TRUE(clocks::call_deadline_passed());
    {
      const clocks::OutsideCallDeadline cleanup;
      EXPECT_EQ(clocks::within_call_deadline(5s), 5s);
      EXPECT_FALSE(clocks::call_deadline_passed());
    }
    EXPECT_TRUE(clocks::call_deadline_passed());
  }
  EXPECT_EQ(clocks::within_call_deadline(180s), 180s);
  EXPECT_FALSE(clocks::call_deadline_passed());
}

// Every wait of the exchange ends at the call's own time-out with "timeout":
// a request the agent never took is withdrawn, and one that waits for a busy
// inbox is never written.
TEST_F(RoundTrip, WaitsThatTheCallsOwnTimeOutEnds) {
  struct Case {
    const char* name;
    bool busy_inbox;
    const char* error;
  };
  const Case cases[] = {
      {"never taken", false,
       "the call's own timeout passed before the agent picked up 'move_parts': the request was withdrawn, so it will "
       "not run later"},
      {"inbox busy", true, "the call's own timeout passed while the agent still ran '(unknown)'; 'move_parts' was not sent"},
  };
  for (const Case& c : cases) {
    fs::remove_all(inbox);
    fs::create_directories(inbox);
    if (c.busy_inbox) std::ofstream(inbox / "request.txt") << "id=1\r\ncommand=other\r\n";
    agent_answers({R"({"data":{"ok":true}})"}, false);
    const auto before = clock.elapsed();
    const clocks::CallDeadline call(2s);
    const json reply = agent::agent_round_trip(inbox, {"move_parts", {}, std::string("script"), 60s});
    EXPECT_EQ(reply["errorCode"], "timeout") << c.name << reply;
    EXPECT_EQ(reply["pickedUp"], false) << c.name;
    EXPECT_EQ(reply["error"], c.error) << c.name;
    EXPECT_FALSE(agent::taken_and_unanswered(reply)) << c.name;
    EXPECT_LT(clock.elapsed() - before, 3s) << c.name;
    EXPECT_EQ(fs::exists(inbox / "request.txt"), c.busy_inbox) << c.name;
    EXPECT_FALSE(fs::exists(inbox / "request.payload")) << c.name;
    EXPECT_FALSE(agent::pending_request()) << c.name;
  }
}

TEST_F(RoundTrip, NothingIsSentOnceTheCallsOwnTimeOutHasPassed) {
  agent_answers({R"({"data":{"ok":true}})"});
  const clocks::CallDeadline call(1s);
  clock.advance(2s);
  const json reply = agent::agent_round_trip(inbox, {"move_parts", {}, std::nullopt, 60s});
  EXPECT_EQ(reply["errorCode"], "timeout") << reply;
  EXPECT_EQ(reply["pickedUp"], false);
  EXPECT_EQ(reply["error"], "the call's own timeout passed before 'move_parts' was sent: it was not sent");
  EXPECT_TRUE(taken_text.empty()) << "the agent was never asked";
  EXPECT_FALSE(fs::exists(inbox / "request.txt"));
  // Without a loop, no start is begun for it either.
  const json no_loop = agent::call_agent({"ping", {}, std::nullopt, 5s});
  EXPECT_EQ(no_loop["errorCode"], "timeout") << no_loop;
  EXPECT_TRUE(!fs::exists(inbox) || fs::is_empty(inbox));
}

TEST_F(RoundTrip, AnOldPayloadNeverRunsWithALaterCommand) {
  std::ofstream(inbox / "request.payload") << "old edit script";
  agent_answers({R"({"data":{"ok":true}})"});
  EXPECT_EQ(agent::agent_round_trip(inbox, {"ping", {}, std::nullopt, 5s})["success"], true);
  EXPECT_FALSE(taken_payload) << *taken_payload;
}

TEST_F(RoundTrip, CallAgentWithoutALoopAnswersNotRunning) {
  // The failed start keeps its own code: the relay that would show an instance
  // to start the loop in cannot be reached, which the start says at once.
  const json reply = agent::call_agent({"ping", {}, std::nullopt, 5s});
  EXPECT_EQ(reply["errorCode"], "relay_unreachable") << reply;
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("the resident agent could not be bootstrapped"));
  {
    const trace::HealingScope healing;
    const json inside = agent::call_agent({"ping", {}, std::nullopt, 5s});
    EXPECT_EQ(inside["errorCode"], "agent_not_running");
    EXPECT_EQ(inside["command"], "ping");
  }
  EXPECT_EQ(agent::agent_not_running_reply("tx_clear", {}, 30),
            json({{"success", false}, {"errorCode", "agent_not_running"}}));
  EXPECT_TRUE(fs::is_empty(inbox));
}

namespace {
// Set on the thread of the first of two callers.
thread_local bool t_first_caller = false;
}  // namespace

// Two callers of one inbox at once: while the agent has not taken the first
// request, the second waits for the inbox and answers agent_busy at its own
// time-out, writing nothing; the first request is neither overwritten nor lost
// and is answered once the agent takes it.
TEST_F(RoundTrip, TwoCallersOfOneInboxAtOnce) {
  std::atomic<bool> posted{false};
  std::atomic<bool> second_done{false};
  std::string posted_text;
  bool answered = false;
  // The agent, on the first caller's thread: busy until the second caller has
  // given up (the first caller's time stands still meanwhile, so its own
  // time-out is never reached), then it takes the request and answers.
  clock.on_sleep([&](std::chrono::nanoseconds) {
    const fs::path request = inbox / "request.txt";
    if (!t_first_caller || answered || !fs::exists(request)) return;
    posted_text = read(request);
    posted = true;
    EXPECT_TRUE(eventually([&] { return second_done.load(); }));
    const std::string text = read(request);
    EXPECT_EQ(text, posted_text) << "the waiting caller left the request alone";
    fs::remove(request);
    answered = true;
    std::ofstream(inbox / ("response_" + first_line_value(text, "id") + ".json"), std::ios::binary | std::ios::trunc)
        << R"({"data":{"n":1}})";
  });
  json first;
  std::thread caller([&] {
    t_first_caller = true;
    first = agent::agent_round_trip(inbox, {"open", {{"path", "/x.PcbDoc"}}, std::nullopt, 30s});
  });
  ASSERT_TRUE(eventually([&] { return posted.load(); }));
  const json second = agent::agent_round_trip(inbox, {"ping", {}, std::string("data"), 2s});
  second_done = true;
  caller.join();
  EXPECT_EQ(second["errorCode"], "agent_busy") << second;
  EXPECT_EQ(second["busyWith"], "open");
  EXPECT_GE(second["inboxWaitMs"].get<int>(), 2000);
  EXPECT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["data"]["n"], 1);
  EXPECT_NE(posted_text.find("command=open\r\n"), std::string::npos) << posted_text;
  EXPECT_TRUE(fs::is_empty(inbox)) << "no request, payload or response is left";
  EXPECT_FALSE(agent::in_flight_command());
}

// A loop that dies while calls wait on it: the call whose request lies in the
// inbox and the call queued behind another request both answer at their next
// look (a tenth of a second of the test clock), not at their time-out; a request
// the agent never took is withdrawn, one of another caller is left alone.
TEST_F(RoundTrip, CallsWaitingOnALoopThatDiedAnswerAtOnce) {
  struct Case {
    const char* name;
    bool queued;        // another request lies in the inbox already
    bool file_removed;  // the loop ended its own way (else it stopped beating)
  };
  for (const Case c : {Case{"posted, heartbeat gone", false, true}, Case{"posted, heartbeat stale", false, false},
                       Case{"queued, heartbeat gone", true, true}, Case{"queued, heartbeat stale", true, false}}) {
    for (const auto& entry : fs::directory_iterator(inbox)) fs::remove_all(entry.path());
    const fs::path hb = inbox / "hb.txt";
    std::ofstream(hb) << "1\r\ngen=OvixAgent_0123456789\r\n";
    if (c.queued) std::ofstream(inbox / "request.txt") << "id=1\r\ncommand=other\r\n";
    int sleeps = 0;
    clock.on_sleep([&](std::chrono::nanoseconds) {
      if (++sleeps != 3) return;
      if (c.file_removed) {
        fs::remove(hb);
      } else {
        fs::last_write_time(hb, fs::file_time_type::clock::now() - 5s);
      }
    });
    const auto before = clock.elapsed();
    const json reply = agent::agent_round_trip(inbox, {"read_board", {}, std::string("payload"), 180s});
    EXPECT_EQ(reply["errorCode"], "agent_died") << c.name << reply;
    EXPECT_EQ(reply["pickedUp"], false) << c.name;
    EXPECT_EQ(reply["command"], "read_board");
    EXPECT_LT(clock.elapsed() - before, 1s) << c.name;
    const std::string error = reply["error"];
    EXPECT_TRUE(error.ends_with(c.queued ? "; 'read_board' was not started" : "; 'read_board' was not run"))
        << c.name << error;
    if (c.queued) {
      EXPECT_EQ(read(inbox / "request.txt"), "id=1\r\ncommand=other\r\n") << c.name;
    } else {
      EXPECT_FALSE(fs::exists(inbox / "request.txt")) << c.name << ": the request was withdrawn";
      EXPECT_FALSE(fs::exists(inbox / "request.payload")) << c.name;
    }
    EXPECT_FALSE(agent::in_flight_command());
    EXPECT_FALSE(agent::pending_request());
  }
}

// The agent does not beat while it runs a command: a taken request waits on a
// stale heartbeat for its answer, and a call queued behind it waits too.
TEST_F(RoundTrip, AStaleHeartbeatWhileTheAgentRunsACommandIsNoDeath) {
  const fs::path hb = inbox / "hb.txt";
  std::ofstream(hb) << "1\r\ngen=OvixAgent_0123456789\r\n";
  int sleeps = 0;
  std::string id;
  clock.on_sleep([&](std::chrono::nanoseconds) {
    const fs::path request = inbox / "request.txt";
    if (id.empty() && fs::exists(request)) {
      id = first_line_value(read(request), "id");
      fs::remove(request);
      fs::last_write_time(hb, fs::file_time_type::clock::now() - 5s);
    }
    if (!id.empty() && ++sleeps == 2000) {
      std::ofstream(inbox / ("response_" + id + ".json"), std::ios::binary) << R"({"data":{"ok":true}})";
    }
  });
  const json reply = agent::agent_round_trip(inbox, {"read_board", {}, std::nullopt, 60s});
  EXPECT_EQ(reply["success"], true) << reply;
}
