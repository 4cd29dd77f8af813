// zeziru_gloss end to end on the review board of the demo machine: a dry run
// that plans, then the gloss itself, which joins the net laid in two
// collinear pieces.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kReviewBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Review\\Review.PcbDoc";

}  // namespace

TEST_F(DemoE2e, GlossJoinsTheCollinearPiecesOfTheReviewBoard) {
  client->set_read_timeout(std::chrono::seconds(120));  // the batch DRC runs twice
  start_agent();
  const json plan = verb("zeziru_gloss", {{"filePath", kReviewBoard}, {"nets", "net_a, SIG2"}, {"dryRun", true}});
  ASSERT_EQ(plan["success"], true) << plan;
  EXPECT_EQ(plan["glossed"], false);
  EXPECT_EQ(plan["tracksSelected"], 5);
  EXPECT_EQ(plan["offAngle"], (json{{"SIG2", 2}}));
  EXPECT_EQ(plan["protected"]["lengthRuled"], json({"SIG3"}));
  EXPECT_EQ(plan["protected"]["differentialPairs"], json({"DP_P", "DP_N"}));
  EXPECT_EQ(plan["glossEffort"], "1");

  const json missing = verb("zeziru_gloss", {{"nets", "NOPE"}});
  EXPECT_EQ(missing["errorCode"], "no_such_net") << missing;

  const json reply = verb("zeziru_gloss", {{"nets", {"NET_A", "SIG2", "DP_P"}}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["glossed"], true);
  EXPECT_EQ(reply["tracksSelected"], 5);
  ASSERT_EQ(reply["nets"].size(), 1u) << reply["nets"];
  EXPECT_EQ(reply["nets"][0]["net"], "NET_A");
  EXPECT_EQ(reply["nets"][0]["segments"], json({3, 2}));
  EXPECT_EQ(reply["nets"][0]["corners"], json({1, 1}));
  EXPECT_EQ(reply["nets"][0]["lengthMm"][0], reply["nets"][0]["lengthMm"][1]);
  EXPECT_EQ(reply["repoured"], nullptr);
  EXPECT_EQ(reply["saved"], false);
  EXPECT_TRUE(reply["drc"].contains("clean")) << reply["drc"];

  // The board now holds the joined track: one track fewer to select.
  const json again = verb("zeziru_gloss", {{"nets", "NET_A, SIG2"}, {"dryRun", true}});
  EXPECT_EQ(again["tracksSelected"], 4) << again;
}
