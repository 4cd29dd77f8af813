// The fab check and the cost estimate over HTTP against the demo machine's fab
// board: JLCPCB's record chosen for the board's four copper layers, the
// silkscreen read and checked, and a price table from a caller's price record.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Fab\\Fab.PcbDoc";

std::vector<std::string> limit_names(const json& reply) {
  std::vector<std::string> names;
  for (const json& o : reply["outsideLimits"]) names.push_back(o["limit"]);
  return names;
}

}  // namespace

TEST_F(DemoE2e, FabCheckAndCostEstimate) {
  start_agent();
  const json check = verb("zeziru_fab_check", {{"filePath", kBoard}, {"fab", "jlcpcb"}});
  ASSERT_EQ(check["success"], true) << check.dump().substr(0, 600);
  EXPECT_EQ(check["fab"]["name"], "JLCPCB");
  EXPECT_EQ(check["fab"]["layers"], 4);
  EXPECT_FALSE(check["fab"].contains("mismatch"));
  EXPECT_EQ(check["fab"]["source"], "https://jlcpcb.com/capabilities/Capabilities");
  EXPECT_EQ(check["measured"]["copperLayers"], 4);
  EXPECT_EQ(check["measured"]["clearanceRule"]["mm"], 0.203);
  EXPECT_EQ(check["measured"]["track"]["mm"], 0.08);
  EXPECT_EQ(check["measured"]["silkLine"]["mm"], 0.1);  // the silkscreen was read
  // The copper gap is measured as well as the rules.
  EXPECT_EQ(limit_names(check), (std::vector<std::string>{"minTrack", "minSilkLine", "minClearance"}));
  EXPECT_EQ(check["outsideLimits"][0]["source"]["url"], "https://jlcpcb.com/capabilities/Capabilities");
  EXPECT_EQ(check["fits"], false);
  EXPECT_NE(check["_hint"].get<std::string>().find("zeziru_run_drc"), std::string::npos);

  const json unknown = verb("zeziru_fab_check", {{"fab", "acme"}});
  EXPECT_EQ(unknown["errorCode"], "unknown_fab");

  const json prices = {{"vendor", "Fab"},
                       {"url", "https://fab.example/prices"},
                       {"read", "2026-09-03"},
                       {"currency", "USD"},
                       {"pcb", {{{"layers", 2}, {"setup", 5}, {"perM2", 40}}, {{"layers", 4}, {"setup", 20}, {"perM2", 100}}}}};
  const json cost = verb("zeziru_estimate_cost", {{"prices", prices}, {"quantities", {10}}});
  ASSERT_EQ(cost["success"], true) << cost.dump().substr(0, 600);
  EXPECT_EQ(cost["board"]["layers"], 4);
  EXPECT_EQ(cost["board"]["widthMm"], 50.0);
  EXPECT_EQ(cost["board"]["thicknessMm"], 1.6);
  // 20 + 100 per m2 x 0.002 m2 x 10 boards
  EXPECT_EQ(cost["prices"][0]["board"], 22.0);
  EXPECT_EQ(cost["prices"][0]["perBoard"], 2.2);
  EXPECT_EQ(cost["source"]["name"], "Fab");
}
