// The board read end to end on a board the size of a large four-layer design:
// the stand-in's agent answers it from its fixture, the service reads it
// through the inbox files and answers the model. The service's own share of
// the read (durationMs less the two agent round trips) is printed; the
// benchmark bench_board_model holds its target.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>

#include "support/demo_machine.hpp"
#include "support/large_board.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class LargeBoardE2e : public DemoE2e {
 protected:
  // The demo machine with the large board as its current board.
  fs::path fixture_folder() override {
    const fs::path folder = dir.path() / "fixture";
    fs::copy(DemoE2e::fixture_folder(), folder, fs::copy_options::recursive);
    const json board = {{"routing_state", large_board::routing_state()},
                        {"layer_stack", large_board::layer_stack()},
                        {"rules", json::array()}};
    std::ofstream(folder / "demo-board.json", std::ios::binary) << board.dump();
    return folder;
  }
};

}  // namespace

TEST_F(LargeBoardE2e, RoutingStateReadsTheLargeBoard) {
  start_agent();
  std::int64_t best = -1, best_beyond_front = -1;
  for (int i = 0; i < 3; ++i) {
    const json reply = verb("zeziru_routing_state", json::object());
    ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 400);
    EXPECT_EQ(reply["counts"], json({{"arcs", 40}, {"components", 190}, {"nets", 542}, {"pads", 2200},
                                     {"polygons", 2}, {"tracks", 8000}, {"vias", 800}}));
    EXPECT_EQ(reply["unconnected"], 0);
    EXPECT_EQ(reply["tracks"].size(), 8000u);
    // The stack verb is one agent round trip and nothing else: its durationMs
    // beyond its round trip is what every verb spends before and after its work.
    const json stack = verb("zeziru_layer_stack", json::object());
    ASSERT_EQ(stack["success"], true) << stack;
    const std::int64_t stack_trip = stack["roundtripMs"].get<std::int64_t>();
    const std::int64_t front = stack["durationMs"].get<std::int64_t>() - stack_trip;
    const std::int64_t own = reply["durationMs"].get<std::int64_t>() - reply["roundtripMs"].get<std::int64_t>() - stack_trip;
    std::cout << "[ figure ] routing_state durationMs " << reply["durationMs"] << ", board round trip "
              << reply["roundtripMs"] << " ms, stack round trip " << stack_trip << " ms: the service's own share "
              << own << " ms, of which " << front << " ms any verb spends\n";
    if (best < 0 || own < best) best = own;
    if (best_beyond_front < 0 || own - front < best_beyond_front) best_beyond_front = own - front;
  }
  std::cout << "[ figure ] the service's own share of a large board read, best of 3: " << best << " ms ("
            << best_beyond_front << " ms beyond what any verb spends)\n";
}
