// Board edits end to end: the service edits the stand-in's demo board through
// the agent, under the revision guard.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// The suite adds nothing to DemoE2e; it only gives these tests their own name. Both tests start
// the agent themselves before the first verb call.
class BoardEditE2e : public DemoE2e {};

// The result points into the state passed in, so that JSON must outlive it. A designator that is
// not on the board gives null, which callers assert on before they dereference.
const json* component(const json& state, const std::string& ref) {
  for (const json& c : state["components"]) {
    if (c["ref"] == ref) return &c;
  }
  return nullptr;
}

}  // namespace

TEST_F(BoardEditE2e, RoutesFlipsAndRemovesUnderTheRevisionGuard) {
  start_agent();
  const json board = verb("zeziru_routing_state");
  ASSERT_EQ(board["success"], true) << board.dump().substr(0, 300);
  const std::string revision = board["revision"];
  const std::int64_t tracks = board["counts"]["tracks"];

  // Four points make three tracks: (2,2) to (10,2), on to (10,5), then to (20,5). The third point
  // names B.Cu, so the layer changes there and a via is expected at (10,5). Three tracks and one
  // via are the four applied items checked below.
  const json route_args = {{"net", "BTN"},
                           {"expectedRevision", revision},
                           {"boardId", board["boardId"]},
                           {"paths", {{{2, 2}, {10, 2}, {{"x", 10}, {"y", 5}, {"layer", "B.Cu"}}, {20, 5}}}}};
  const json routed = verb("zeziru_route_net", route_args);
  ASSERT_EQ(routed["success"], true) << routed.dump().substr(0, 400);
  EXPECT_EQ(routed["applied"], 4);
  EXPECT_EQ(routed["revisionBefore"], revision);
  EXPECT_NE(routed["revision"], revision);
  EXPECT_EQ(routed["counts"]["tracks"], tracks + 3);
  EXPECT_EQ(routed["counts"]["vias"], board["counts"]["vias"].get<std::int64_t>() + 1);

  // The old revision is stale now: nothing is sent, the board stays.
  const json stale = verb("zeziru_route_net", route_args);
  EXPECT_EQ(stale["errorCode"], "stale_board");
  EXPECT_EQ(verb("zeziru_routing_state")["revision"], routed["revision"]);

  // Each edit moves the board to a new revision, so this one must carry the revision the routing
  // returned; the first one is refused by now.
  const json flipped = verb("zeziru_move_parts", {{"expectedRevision", routed["revision"]},
                                                  {"parts", {{{"ref", "R1"}, {"dx", 0}, {"flip", true}}}}});
  ASSERT_EQ(flipped["success"], true) << flipped.dump().substr(0, 400);
  const json* r1 = component(flipped["state"], "R1");
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ((*r1)["side"], "bottom");

  // The routed tracks are those the first read did not have.
  std::set<std::string> old_ids;
  // Telling new tracks from old by id relies on the ids of untouched tracks staying the same
  // through the routing and the flip.
  for (const json& t : board["tracks"]) old_ids.insert(t["id"].get<std::string>());
  json new_tracks = json::array();
  for (const json& t : flipped["state"]["tracks"]) {
    if (!old_ids.contains(t["id"].get<std::string>())) new_tracks.push_back(t);
  }
  // This must stop the test on a wrong count, because the list is sent for removal next and could
  // take other tracks with it.
  ASSERT_EQ(new_tracks.size(), 3u) << new_tracks;
  // Tracks go back as the objects the state listed, while the via is named by its position, the
  // point of the layer change.
  const json removed = verb("zeziru_remove_items", {{"expectedRevision", flipped["revision"]},
                                                    {"tracks", new_tracks},
                                                    {"vias", {{{"x", 10}, {"y", 5}}}}});
  ASSERT_EQ(removed["success"], true) << removed.dump().substr(0, 400);
  EXPECT_EQ(removed["counts"]["tracks"], tracks);
  EXPECT_EQ(removed["counts"]["vias"], board["counts"]["vias"]);
}

// Edits sent at once with one expected revision: exactly one applies, the
// others are refused as stale, and the part moved once.
TEST_F(BoardEditE2e, OfEditsWithOneRevisionExactlyOneApplies) {
  start_agent();
  const json board = verb("zeziru_routing_state");
  ASSERT_EQ(board["success"], true) << board.dump().substr(0, 300);
  const json* before = component(board, "R1");
  ASSERT_NE(before, nullptr);
  constexpr int kEdits = 4;
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<json> replies(kEdits);
  std::vector<std::thread> callers;
  const std::string body = json{{"command", "zeziru_move_parts"},
                                {"args", {{"expectedRevision", board["revision"]}, {"parts", {{{"ref", "R1"}, {"dx", 1}}}}}}}
                               .dump();
  for (int i = 0; i < kEdits; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is shared by
    // reference and stays alive until the joins.
    callers.emplace_back([&, i] {
      // A client for each thread lets the requests overlap instead of queueing on the fixture's
      // one client.
      httplib::Client own("127.0.0.1", port);
      own.set_read_timeout(std::chrono::seconds(120));
      if (const auto r = own.Post("/command", body, "application/json")) replies[i] = json::parse(r->body, nullptr, false);
    });
  }
  for (auto& t : callers) t.join();
  int applied = 0, stale = 0;
  for (const json& r : replies) {
    if (r.value("success", false)) ++applied;
    // Stale refusals are counted apart from successes, so an edit that failed for some other
    // reason leaves this count below three and fails the test.
    if (r.value("errorCode", "") == "stale_board") ++stale;
  }
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(stale, kEdits - 1);
  const json later = verb("zeziru_routing_state");
  const json* after = component(later, "R1");
  ASSERT_NE(after, nullptr);
  // Each edit shifts R1 by 1 in x, so four applied edits would show as +4; only +1 passes.
  EXPECT_NEAR((*after)["x"].get<double>(), (*before)["x"].get<double>() + 1.0, 1e-3);
}
