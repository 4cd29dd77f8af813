// Two verb calls at once, each on its own thread and aimed at its own Zeziru
// instance: each keeps its own selection, inbox and agent records. The agents
// are played by one thread an inbox, which answer only once both requests
// are in flight, so both calls are surely waiting at the same time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "zeziru/agent/agent.hpp"
#include "desktop/instance/instance.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string id_of(const std::string& request) {
  const auto at = request.find("id=");
  if (at == std::string::npos) return {};
  return request.substr(at + 3, request.find("\r\n", at) - at - 3);
}

struct Instance {
  json record;
  std::string command;
  fs::path inbox;
};

}  // namespace

TEST(TwoInstances, ConcurrentCallsUseTheirOwnInboxAndRecords) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  ScopedEnv relay("OVIX_DIRECT_API_URL", "http://127.0.0.1:9");  // no relay: dialog scans find nothing
  Instance instances[] = {{{{"key", "install-a"}, {"pid", 101}}, "ping_a", {}},
                          {{{"key", "install-b"}, {"pid", 202}}, "ping_b", {}}};
  for (auto& in : instances) {
    const instance::CallSelection selection;
    instance::set_selected_instance(in.record);
    in.inbox = agent::agent_inbox_dir();
    std::ofstream(in.inbox / "hb.txt") << "1\n";
  }
  ASSERT_NE(instances[0].inbox, instances[1].inbox);

  // Each agent takes its request, waits until the other one has taken its own,
  // then answers with its inbox and the in-flight record its instance shows.
  std::atomic<int> taken{0};
  std::vector<std::thread> agents;
  for (auto& in : instances) {
    agents.emplace_back([&in, &taken] {
      const fs::path request = in.inbox / "request.txt";
      if (!eventually([&] { return fs::exists(request); })) return;
      const std::string id = id_of(read(request));
      fs::remove(request);
      ++taken;
      if (!eventually([&] { return taken.load() == 2; })) return;
      json seen = nullptr;
      {
        const instance::CallSelection selection;
        instance::set_selected_instance(in.record);
        if (const auto busy = agent::in_flight_command()) seen = busy->command;
      }
      const json body = {{"data", {{"inbox", in.inbox.filename().string()}, {"inFlight", seen}, {"ok", true}}}};
      std::ofstream(in.inbox / ("response_" + id + ".json")) << body.dump();
    });
  }

  json replies[2];
  std::vector<std::thread> calls;
  for (int i = 0; i < 2; ++i) {
    calls.emplace_back([&, i] {
      const instance::CallSelection selection;
      instance::set_selected_instance(instances[i].record);
      replies[i] = agent::agent_round_trip(agent::agent_inbox_dir(), {instances[i].command, {}, std::nullopt, 10s});
    });
  }
  for (auto& t : calls) t.join();
  for (auto& t : agents) t.join();

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(replies[i]["success"], true) << replies[i];
    EXPECT_EQ(replies[i]["data"]["inbox"], instances[i].record["key"]) << "the reply came from its own inbox";
    EXPECT_EQ(replies[i]["data"]["inFlight"], instances[i].command) << "its in-flight record was its own";
    const instance::CallSelection selection;
    instance::set_selected_instance(instances[i].record);
    EXPECT_FALSE(agent::in_flight_command()) << "cleared when answered";
    EXPECT_FALSE(agent::pending_request());
  }
}

TEST(TwoInstances, ACallsSelectionIsItsOwnAndTheLastOneIsKept) {
  instance::set_selected_instance(json{{"key", "before"}});
  {
    const instance::CallSelection selection;
    EXPECT_FALSE(instance::selected_instance()) << "a call starts with nothing chosen";
    std::thread([] {
      const instance::CallSelection other;
      instance::set_selected_instance(json{{"key", "other"}});
    }).join();
    EXPECT_FALSE(instance::selected_instance()) << "another call's choice is not this one's";
    instance::set_selected_instance(json{{"key", "mine"}});
    EXPECT_EQ(instance::selected_instance(), json({{"key", "mine"}}));
  }
  EXPECT_EQ(instance::selected_instance(), json({{"key", "mine"}})) << "outside a call: the last selection";
  instance::set_selected_instance(std::nullopt);
}
