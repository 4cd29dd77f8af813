// Many requests at once through the request handler and the command front
// against the stand-in and its resident agent, as the service meets them: one
// thread per request, mixed verbs (agent reads, relay reads, local replies,
// unknown names, bodies that are not JSON). Every reply is well formed, a
// board read that succeeds read the one board, and the trace log holds one END
// for each BEGIN.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "service/service.hpp"
#include "support/live_agent.hpp"
#include "support/paths.hpp"
#include "base/trace/trace.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {

const std::string kDemoBoard = std::string(FERROLINK_FIXTURES) + "/boards/demo-routing-state.json";

class ConcurrentFront : public ::testing::Test {
 protected:
  void SetUp() override {
    trace::set_log_folder(live.dir.path());
    start_live_agent(live);
  }
  void TearDown() override { stop_live_agent(); }

  LiveStandin live{json{{"installs", {{{"key", "ADDevelop"}}}},
                        {"instances", {{{"install", "ADDevelop"},
                                        {"documents", {{{"name", "Board.PcbDoc"}, {"board", kDemoBoard}}}}}}}}};
};

}  // namespace

TEST_F(ConcurrentFront, ThirtyTwoRequestsAtOnce) {
  const std::array<std::string, 8> bodies = {
      R"({"command":"zeziru_routing_state"})",  R"({"command":"zeziru_read_board"})",
      R"({"command":"zeziru_layer_stack"})",    R"({"command":"zeziru_readiness"})",
      R"({"command":"zeziru_instances"})",      R"({"command":"zeziru_nope"})",
      R"({"command":"zeziru_routing_state","args":{"expectPath":"C:\\other.PcbDoc"}})",
      R"({"command":)"};
  constexpr std::size_t kThreads = 32;
  std::vector<service::Reply> replies(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { replies[i] = service::answer_command(bodies[i % bodies.size()], verbs::run_command_front); });
  }
  for (auto& t : threads) t.join();

  for (std::size_t i = 0; i < kThreads; ++i) {
    const int status = replies[i].status;
    const json& reply = replies[i].body;
    const std::string& body = bodies[i % bodies.size()];
    ASSERT_TRUE(reply.is_object()) << body;
    ASSERT_TRUE(reply.contains("success") && reply["success"].is_boolean()) << body << " " << reply;
    if (status == 400) {
      EXPECT_EQ(body, R"({"command":)");
      continue;
    }
    EXPECT_EQ(status, 200) << body;
    if (reply["success"] == false) {
      const bool named = (reply.contains("errorCode") && reply["errorCode"].is_string()) ||
                         (reply.contains("error") && reply["error"].is_string());
      EXPECT_TRUE(named) << body << " " << reply;
    } else if (body.find("routing_state\"}") != std::string::npos) {
      EXPECT_EQ(reply["counts"]["tracks"], 87) << reply;
    }
  }

  // Each request's BEGIN has its END, once.
  std::ifstream in(trace::trace_log_path());
  std::map<std::string, int> begun, ended;
  const std::regex begin_re(R"(BEGIN #(\d+) )"), end_re(R"(END #(\d+) )");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, begin_re)) ++begun[m[1]];
    if (std::regex_search(line, m, end_re)) ++ended[m[1]];
  }
  EXPECT_EQ(begun.size(), kThreads - kThreads / bodies.size()) << "the unreadable bodies begin nothing";
  EXPECT_EQ(begun, ended);
  for (const auto& [n, count] : begun) EXPECT_EQ(count, 1) << "#" << n;
}
