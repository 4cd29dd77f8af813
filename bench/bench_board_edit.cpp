// The board edit work that grows with the request: route_paths over a path of
// 10,000 waypoints with 1,000 layer changes on a board of 10,000 pads, and
// the resolution, line building and read-back of move_parts for 5,000 parts
// on a board of 5,000 components. Target: each under 10 ms.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

#include "answer_port.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"

namespace {

using nlohmann::json;

std::int64_t U(double mm) { return std::llround(mm * pcb::kUnitsPerMm); }

pcb::BoardModel model_of(const json& agent_board) {
  pcb::clear_layer_names();
  json roundtrip;
  AnswerPort io;
  io.answer = [&](const pcb::AgentCommand& c) -> json {
    if (c.command == "layer_stack") return {{"data", {{"ok", false}}}};
    return {{"success", true}, {"data", agent_board}};
  };
  return std::move(*pcb::read_board(json::object(), io, roundtrip));
}

// 10,000 pads of net N on a 100 x 100 grid 2 mm apart, every other one a
// through-hole pad.
pcb::BoardModel pad_board() {
  json pads = json::array();
  for (int i = 0; i < 10000; ++i) {
    const int drill = i % 2 == 0 ? U(0.8) : 0;
    pads.push_back({"J" + std::to_string(i / 2), std::to_string(i % 2 + 1), U(1 + (i % 100) * 2.0),
                    U(1 + (i / 100) * 2.0), U(1.2), U(1.2), 0, drill > 0 ? 74 : 1, drill, "N", 1});
  }
  return model_of({{"ok", true}, {"pads", std::move(pads)}});
}

// A path of 10,000 waypoints in a zigzag over the board, every tenth one
// changing layer (half of them on a through-hole pad).
json long_path() {
  json path = json::array();
  for (int i = 0; i < 10000; ++i) {
    const double x = 1 + (i % 100) * 2.0, y = 1 + (i / 100) * 2.0 + ((i % 20) == 10 ? 0.0 : 0.5);
    if (i % 10 == 0) {
      path.push_back({{"x", x}, {"y", y}, {"layer", (i / 10) % 2 == 0 ? "B.Cu" : "F.Cu"}});
    } else {
      path.push_back({x, y});
    }
  }
  return {{"net", "N"}, {"paths", {std::move(path)}}};
}

void BM_RoutePaths(benchmark::State& state) {
  const pcb::BoardModel board = pad_board();
  const json args = long_path();
  for (auto _ : state) {
    auto lines = pcb::route_paths(board, args);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_RoutePaths)->Unit(benchmark::kMillisecond);

json comps_board(double shift) {
  json comps = json::array();
  for (int i = 0; i < 5000; ++i) {
    comps.push_back({"R" + std::to_string(i), U((i % 100) * 3.0 + shift), U((i / 100) * 3.0), 90000, 1, "0603", 1, "L"});
  }
  return {{"ok", true}, {"comps", std::move(comps)}};
}

// Every part moved 1 mm in x by an offset: the board before, the parts, and
// the board as the agent's re-read answers it.
void BM_MovePartsResolveAndReadBack(benchmark::State& state) {
  const pcb::BoardModel before = model_of(comps_board(0));
  const pcb::BoardModel after = model_of(comps_board(1));
  json parts = json::array();
  for (int i = 0; i < 5000; ++i) parts.push_back({{"ref", "R" + std::to_string(4999 - i)}, {"dx", 1}});
  const json args = {{"parts", std::move(parts)}};
  for (auto _ : state) {
    auto resolved = pcb::resolve_parts(before, args);
    auto lines = pcb::move_lines(*resolved);
    auto mismatches = pcb::readback_mismatches(after, *resolved);
    if (!mismatches.empty()) state.SkipWithError("the read-back found parts not where asked");
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_MovePartsResolveAndReadBack)->Unit(benchmark::kMillisecond);

}  // namespace
