// A part parked beside the board, checked both ways the service checks a board
// against JLCPCB: the fab check verb and the order folder's fab check name the
// same part by the same distance.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

json edge_entry(const json& outside_limits) {
  for (const json& o : outside_limits) {
    if (o["limit"] == "minEdgeClearance") return o;
  }
  return nullptr;
}

}  // namespace

TEST_F(DemoE2e, APartParkedOutsideTheBoardIsNamedByTheFabCheckAndTheOrder) {
  client->set_read_timeout(std::chrono::seconds(60));
  start_agent();
  const std::string project = verb("zeziru_document_info")["project"];
  const std::filesystem::path folder = std::filesystem::path(project).parent_path();
  const std::string board = (folder / "Demo.PcbDoc").string();
  // J2's four 1.7 mm pads stand at x = 47 on the 50 x 40 mm board; 30 mm to the
  // right they lie 77 - 0.85 - 50 = 26.15 mm beyond its right edge.
  const json state = verb("zeziru_routing_state");
  const json moved = verb("zeziru_move_parts", {{"expectedRevision", state["revision"]},
                                                {"parts", {{{"ref", "J2"}, {"dx", 30}}}}});
  ASSERT_EQ(moved["success"], true) << moved.dump().substr(0, 600);

  const json check = verb("zeziru_fab_check", {{"filePath", board}, {"fab", "jlcpcb"}});
  ASSERT_EQ(check["success"], true) << check.dump().substr(0, 600);
  const json from_check = edge_entry(check["outsideLimits"]);
  ASSERT_TRUE(from_check.is_object()) << check["outsideLimits"];
  EXPECT_EQ(from_check["boardMm"], -26.15);
  EXPECT_EQ(from_check["at"][0], 77.0);
  EXPECT_EQ(check["fits"], false);

  const json order = verb("zeziru_jlcpcb_order", {{"projectPath", project}, {"pcbPath", board}});
  ASSERT_EQ(order["success"], true) << order.dump().substr(0, 600);
  const json from_order = edge_entry(order["checks"]["fab"]["outsideLimits"]);
  ASSERT_TRUE(from_order.is_object()) << order["checks"];
  for (const char* key : {"boardMm", "at", "limit", "limitMm"}) EXPECT_EQ(from_order[key], from_check[key]) << key;
  EXPECT_EQ(order["fabFits"], false);
  EXPECT_EQ(order["ready"], false);
}
