// The board read's reply text, byte for byte, against replies recorded from
// fixture boards and from a generated board the size of a large design.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonio.hpp"
#include "routing/routing.hpp"
#include "support/board_fixtures.hpp"
#include "support/large_board.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

// The reply text of a board read whose agent answers `data` and `stack`.
std::string reply_text(const json& data, const json& stack) {
  ScopedLayerTable empty;
  const routing::BoardIo io{
      [&](const routing::AgentCommand& c) -> json {
        return {{"success", true}, {"roundtripMs", 12}, {"data", c.command == "routing_state" ? data : stack}};
      },
      [](const std::string&, std::chrono::seconds) { return std::optional<json>(); }};
  return eda_checks::jsonio::dump(routing::routing_state(json::object(), io));
}

std::string recorded(const std::string& name) {
  return TempDir::read(std::string(FERROLINK_FIXTURES) + "/boards/replies/" + name + ".reply.json");
}

}  // namespace

TEST(RoutingReplies, FixtureBoardsAnswerTheRecordedText) {
  for (const char* name : {"arc-link", "long-pad-track", "demo-routing-state"}) {
    const json fixture = load(std::string(name) + ".json");
    EXPECT_EQ(reply_text(fixture["routing_state"], fixture["layer_stack"]), recorded(name)) << name;
  }
}

// The generated board's reply is 1.5 MB: its length and hash stand for the text.
TEST(RoutingReplies, LargeBoardAnswersTheRecordedText) {
  const json data = large_board::routing_state();
  const std::string with_stack = reply_text(data, large_board::layer_stack());
  EXPECT_EQ(with_stack.size(), 1556968u);
  EXPECT_EQ(routing::fnv1a_hex(with_stack), "aa925363dd77beac");
  // Without a stack the inner layers keep Zeziru's numbers (L39, L40): no pour joins anything.
  const std::string without = reply_text(data, json::object());
  EXPECT_EQ(without.size(), 1557178u);
  EXPECT_EQ(routing::fnv1a_hex(without), "63cbb0a71b5d05a2");
}
