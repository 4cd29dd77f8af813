// The open verb when Zeziru takes longer than the capped wait.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/played_instance.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

TEST(OpenVerb, AnOpenOutlastingTheCappedWaitIsStillOpening) {
  PlayedInstance played;
  clocks::TestClock clock;
  const fs::path inbox = agent::agent_inbox_dir();
  std::ofstream(inbox / "hb.txt") << "gen=x";
  // The agent takes the request and is still opening when the wait ends.
  clock.on_sleep([&](std::chrono::nanoseconds) {
    std::error_code ec;
    fs::remove(inbox / "request.txt", ec);
  });
  struct Case {
    json timeout;
    int waited;
  };
  for (const Case& c : {Case{120, 45}, Case{5, 5}}) {
    const json reply = verbs::dispatch_verb("zeziru_open_document", {{"filePath", "C:\\Work\\Big.PcbDoc"}, {"timeout", c.timeout}});
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["status"], "in_progress");
    EXPECT_EQ(reply["waitedSec"], c.waited);
    EXPECT_EQ(reply["path"], "C:\\Work\\Big.PcbDoc");
  }
  // Activating a document waits the same way, never under 1 s.
  for (const Case& c : {Case{120, 45}, Case{10, 10}, Case{0.2, 1}}) {
    const json reply = verbs::dispatch_verb("zeziru_activate_document", {{"path", "C:\\Work\\Big.PcbDoc"}, {"timeout", c.timeout}});
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["status"], "in_progress");
    EXPECT_EQ(reply["lane"], "agent");
    EXPECT_EQ(reply["waitedSec"], c.waited);
  }
}
