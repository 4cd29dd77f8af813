// The engine's board review and board report on the demo board: the board
// model, its rules and its DRC read over the stand-in's agent by the service's
// verbs, then the two checks run through the service's way into the engine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/bodies/bodies.hpp"
#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

class EngineReviewE2e : public DemoE2e {};

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(EngineReviewE2e, ReviewAndReportOfTheDemoBoard) {
  start_agent();
  const json board = verb("zeziru_routing_state");
  ASSERT_EQ(board["success"], true) << board.dump().substr(0, 400);
  const json rules = verb("zeziru_read_rules");
  ASSERT_TRUE(rules.contains("data")) << rules.dump().substr(0, 400);
  const json drc = verb("zeziru_routing_drc");
  ASSERT_EQ(drc["success"], true) << drc.dump().substr(0, 400);

  const json input = {{"board", board}, {"rules", rules}, {"args", {{"gridMm", 0.127}}}};
  const json review = bodies::run_checks_engine("review_board", input);
  ASSERT_EQ(review["success"], true) << review.dump().substr(0, 600);
  // With the rules read, every check but the sheet ones runs.
  EXPECT_EQ(review["checks"].size(), 10u) << review["skipped"];
  EXPECT_EQ(review["skipped"].size(), 3u);
  EXPECT_EQ(review["notImplemented"]["unrouted_connections"],
            "needs the ratsnest: zeziru_routing_drc or the tool's DRC");
  EXPECT_EQ(review["notImplemented"]["silkscreen_over_pad"],
            "zeziru_silk_designators reports labels on pads (onPadsBefore)");
  std::int64_t counted = 0;
  for (const auto& [severity, n] : review["counts"].items()) counted += n.get<std::int64_t>();
  EXPECT_EQ(counted, static_cast<std::int64_t>(review["findings"].size()));

  json with_drc = input;
  with_drc["drc"] = drc;
  const json page = bodies::run_checks_engine("board_report", with_drc);
  ASSERT_EQ(page["success"], true) << page.dump().substr(0, 600);
  ASSERT_EQ(page["sections"].size(), 10u);
  const std::string text = page["text"];
  EXPECT_EQ(occurrences(text, "<section><h2>"), 10u);
  EXPECT_NE(page["sections"][0]["summary"].get<std::string>().find(" violations, "), std::string::npos);
  EXPECT_EQ(page["sections"][9]["summary"], std::to_string(review["counts"]["error"].get<int>()) + " errors, " +
                                                std::to_string(review["counts"]["warning"].get<int>()) + " warnings, " +
                                                std::to_string(review["counts"]["info"].get<int>()) + " notes");

  // Without the DRC reply the report asks for it by the prefixed verb name.
  const json bare = bodies::run_checks_engine("board_report", input);
  EXPECT_EQ(bare["sections"][0]["summary"], "not run: pass the tool's DRC reply (zeziru_run_drc) as drc");
  EXPECT_NE(bare["text"].get<std::string>().find("(zeziru_run_drc) as drc"), std::string::npos);
}
