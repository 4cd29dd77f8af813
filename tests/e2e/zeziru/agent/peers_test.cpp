// When a peer fails, over HTTP against the stand-in: an agent loop or a Zeziru
// that dies while board reads wait on it, many verbs that find no loop at
// once, a relay that cannot be reached, and recovery of a healthy loop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "support/demo_machine.hpp"
#include "support/eventually.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// How soon after its loop ends a waiting call must have answered.
constexpr auto kAnswersAtOnce = 10s;

class PeersE2e : public DemoE2e {
 protected:
  // One verb on a connection of its own (a client is not shared between threads).
  json verb_alone(const std::string& name, const json& args = json::object()) {
    httplib::Client own("127.0.0.1", port);
    own.set_read_timeout(std::chrono::seconds(300));
    const auto r = own.Post("/command", json{{"command", name}, {"args", args}}.dump(), "application/json");
    if (!r) return json{{"httpError", httplib::to_string(r.error())}};
    return json::parse(r->body, nullptr, false);
  }

  struct Answer {
    json reply;
    std::chrono::steady_clock::time_point at;
  };
  // `n` calls of one verb at once; answers them all once every call returned.
  std::vector<Answer> at_once(int n, const std::string& name, const std::function<void()>& meanwhile = {}) {
    std::vector<Answer> answers(static_cast<std::size_t>(n));
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      // The connections open a moment apart, as callers do; the calls still all run at once.
      std::this_thread::sleep_for(5ms);
      threads.emplace_back([this, &answers, &name, i] {
        json reply = verb_alone(name);
        answers[static_cast<std::size_t>(i)] = {std::move(reply), std::chrono::steady_clock::now()};
      });
    }
    if (meanwhile) meanwhile();
    for (auto& t : threads) t.join();
    return answers;
  }

  fs::path inbox() const { return local / "Ovix Bridge" / "bridges-cache" / "zeziru" / "agent" / "ADDevelop"; }

  // The agent calls that wait at the inbox, bound to the loop they watch, as
  // the service's trace log names them.
  std::size_t waiting() const {
    std::istringstream log(TempDir::read(dir.path() / "ferrolink-trace.log"));
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.ends_with(": waiting at the agent's inbox")) ++n;
    }
    return n;
  }

  // Holds the loop back from taking requests until the calls wait in the
  // inbox, then has `kill` end it; every call must answer at once, not at its
  // own time-out (180 s). The liveness check runs every 100 ms, so a quiet
  // machine answers well within 2 s; the bound leaves room for a loaded test
  // runner, and the slowest answer is printed. The loop ends only once every
  // call waits at the inbox: on a loaded runner a call that came in after the
  // loop had gone would rightly start a new one.
  void reads_outlive_their_loop(const std::function<void()>& kill, const std::vector<std::string>& codes) {
    start_agent();
    ASSERT_EQ(control({{"action", "agent_misbehave"}, {"takeRequests", false}})["ok"], true);
    const std::size_t before = waiting();
    std::chrono::steady_clock::time_point killed_at;
    const auto answers = at_once(50, "zeziru_routing_state", [&] {
      ASSERT_TRUE(eventually([&] { return fs::exists(inbox() / "request.txt"); }));
      EXPECT_TRUE(eventually([&] { return waiting() >= before + 50; }, 60s))
          << waiting() - before << " of the 50 calls wait at the inbox";
      std::this_thread::sleep_for(500ms);  // the other calls queue behind the first request meanwhile
      killed_at = std::chrono::steady_clock::now();
      kill();
    });
    EXPECT_TRUE(verb("zeziru_status").is_object()) << "the service outlives its peers";
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (const Answer& a : answers) {
      slowest = std::max(slowest, a.at - killed_at);
      const std::string code = a.reply.value("errorCode", "");
      EXPECT_TRUE(std::ranges::find(codes, code) != codes.end()) << a.reply;
      EXPECT_EQ(a.reply["success"], false);
      if (code != "relay_unreachable") {
        EXPECT_TRUE(a.reply.contains("heartbeatAgeSec")) << a.reply;
      }
      json shown = a.reply;
      shown.erase("_reportIssues");
      EXPECT_LT(a.at - killed_at, kAnswersAtOnce) << shown;
    }
    std::cout << "[ figure ] slowest answer after the loop ended: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
  }
};

class ClosedRelayE2e : public PeersE2e {
 protected:
  std::string relay_address(const std::string&) override { return "http://127.0.0.1:9"; }
};

}  // namespace

TEST_F(PeersE2e, ReadsWaitingOnALoopTheEngineDroppedAnswerAtOnce) {
  reads_outlive_their_loop([&] { ASSERT_EQ(control({{"action", "agent_abandon"}})["ok"], true); }, {"agent_died"});
}

TEST_F(PeersE2e, ReadsWaitingWhenZeziruEndsAnswerAtOnce) {
  reads_outlive_their_loop(
      [&] {
        ::kill(standin->pid(), SIGKILL);
        ASSERT_TRUE(standin->wait(5s));
      },
      // The stand-in plays the relay too: a call still asking it then finds it gone.
      {"zeziru_not_running", "agent_died", "relay_unreachable"});
}

TEST_F(PeersE2e, ManyVerbsWithNoLoopStartItOnce) {
  const auto answers = at_once(200, "zeziru_routing_state");
  for (const Answer& a : answers) EXPECT_EQ(a.reply["success"], true) << a.reply;
  const json forwarded = control({{"action", "forwarded"}})["forwarded"];
  const auto starts = std::ranges::count_if(forwarded, [](const json& f) { return f["process"] == "ScriptingSystem:RunScript"; });
  EXPECT_EQ(starts, 1) << forwarded;
  const std::string desktop = control({{"action", "state"}}).dump();
  EXPECT_EQ(desktop.find("Another script executing"), std::string::npos) << desktop;
}

TEST_F(PeersE2e, RecoveringAHealthyLoopChangesNothing) {
  start_agent();
  const json before = control({{"action", "documents"}});
  const json reply = verb("zeziru_agent_recover");
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["healthy"], true);
  EXPECT_EQ(reply["changed"], false);
  EXPECT_EQ(control({{"action", "forwarded"}})["forwarded"], json::array()) << "no stop and no start went to Zeziru";
  EXPECT_EQ(control({{"action", "documents"}}), before);
  EXPECT_EQ(control({{"action", "agent_state"}})["running"], true);
  EXPECT_EQ(verb("zeziru_board_summary")["success"], true);
}

TEST_F(ClosedRelayE2e, StatusNamesTheRelayAndLaunchStartsNothing) {
  const json status = verb("zeziru_status");
  EXPECT_EQ(status["running"], nullptr) << status;
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status["relay"]["errorCode"], "relay_unreachable") << status;
  EXPECT_EQ(status["relay"]["relayUrl"], "http://127.0.0.1:9/command");
  EXPECT_NE(status["relay"]["error"].get<std::string>().find("http://127.0.0.1:9/command"), std::string::npos);
  const auto instances = [&] { return control({{"action", "state"}})["instances"].size(); };
  const std::size_t before = instances();
  for (int i = 0; i < 2; ++i) {
    const json launched = verb("zeziru_launch");
    EXPECT_EQ(launched["success"], false) << launched;
    EXPECT_EQ(launched["errorCode"], "relay_unreachable");
  }
  EXPECT_EQ(instances(), before);
  const json received = json::parse(relay->Get("/standin/received")->body);
  EXPECT_EQ(received.dump().find("\"launch\""), std::string::npos) << "no Zeziru was started";
  EXPECT_EQ(verb("zeziru_board_summary")["errorCode"], "relay_unreachable");
}
