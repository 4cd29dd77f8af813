// The free-space search on a generated board of 2,000 parts, 10,000 tracks
// and 2,000 vias with default arguments (5 spots, 10 mm radius), the agent's
// answers given through the board seam (the board read from the agent's
// response text, as the round trip reads it): the whole verb after the
// preflight, board read included. Target: under 20 ms.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "answer_port.hpp"
#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "support/fake_port.hpp"
#include "support/large_board.hpp"

namespace {

using nlohmann::json;

struct Board {
  json state;
  json rects = json::array();
  std::string response;  // the agent's "routing_state" response text, as it arrives
  Board() {
    large_board::Size size;
    size.components = 2000;
    size.pads = 8000;
    size.tracks = 10000;
    size.vias = 2000;
    state = large_board::routing_state(size);
    // Each part's extent: a 3 x 5 mm box over its two pad columns.
    for (const json& comp : state["comps"]) {
      const double x = comp[1].get<double>(), y = comp[2].get<double>();
      rects.push_back({comp[0], x - large_board::U(1.5), y - large_board::U(3), x + large_board::U(1.5),
                       y + large_board::U(2), comp[4] == 32});
    }
    response = json{{"id", "1"}, {"command", "routing_state"}, {"data", state}}.dump();
  }
};

void BM_FindSpaceSearch(benchmark::State& st) {
  const Board board;
  AnswerPort io;
  io.answer = [&](const pcb::AgentCommand& c) -> json {
    if (c.command == "comp_rects") return {{"success", true}, {"data", {{"ok", true}, {"rects", board.rects}}}};
    if (c.command == "layer_stack") return {{"success", true}, {"data", large_board::layer_stack()}};
    // The board is read from the response text, as the round trip does.
    if (c.read_response) {
      json reply = *c.read_response(board.response);
      reply["success"] = true;
      return reply;
    }
    return {{"success", true}, {"data", board.state}};
  };
  FakePort drc;
  drc.otherwise = io.answer;
  drc.verbs["run_drc"] = [](const json&) { return json::object(); };
  const json args = {{"at", {{"x", 80}, {"y", 450}}}, {"sizeMm", {2, 2}}};
  for (auto _ : st) {
    json reply = design::find_space(args, drc);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_FindSpaceSearch)->Unit(benchmark::kMillisecond);

// For reference: the full board read with its copper analysis and the model
// as JSON, as routing_state answers it, on the same board and seam.
void BM_FullBoardRead(benchmark::State& st) {
  const Board board;
  AnswerPort io;
  io.answer = [&](const pcb::AgentCommand& c) -> json {
    if (c.command == "layer_stack") return {{"success", true}, {"data", large_board::layer_stack()}};
    json reply = *c.read_response(board.response);
    reply["success"] = true;
    return reply;
  };
  for (auto _ : st) {
    json reply = pcb::routing_state(json::object(), io);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_FullBoardRead)->Unit(benchmark::kMillisecond);

}  // namespace
