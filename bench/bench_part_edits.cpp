// The part edits that grow with the board: a copy_routing dry run on a board
// of 20,000 pads with 1,000 pattern pairs and 20,000 tracks in the box, and
// an align_parts dry run of 1,000 parts on a board of 5,000 parts, each with
// the agent's answers given in memory. Target: each under 50 ms. The board
// read alone (the same answers, read_board: the revision guard's read, with
// its connectivity analysis) is measured beside each as the reference; the
// copy's own work on a board read once is measured on its own as well.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "answer_port.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/fake_port.hpp"

namespace {

using nlohmann::json;

std::int64_t U(double mm) { return std::llround(mm * pcb::kUnitsPerMm); }

// The agent as the live round trip meets it: the board answer is the text of
// a response file (written once), read by the command's own response reader
// when it has one, else parsed.
std::function<json(const pcb::AgentCommand&)> answer_of(const json& agent_board) {
  const auto response = std::make_shared<const std::string>(
      json{{"id", "1"}, {"command", "routing_state"}, {"data", agent_board}}.dump());
  return [response](const pcb::AgentCommand& c) -> json {
    if (c.command == "layer_stack") return {{"data", {{"ok", false}}}};
    json value = c.read_response ? *c.read_response(*response) : json::parse(*response);
    value["success"] = true;
    return value;
  };
}
// A port whose agent is that one.
FakePort port_of(const json& agent_board) {
  FakePort port;
  port.otherwise = answer_of(agent_board);
  return port;
}

// Two channels of 1,000 parts of 10 pads each, the second 200 mm to the right
// of the first; 20 tracks per source part join its pads on its own nets.
json channel_board() {
  json comps = json::array(), pads = json::array(), tracks = json::array();
  for (int channel = 1; channel <= 2; ++channel) {
    const double shift = channel == 1 ? 0.0 : 200.0;
    for (int i = 0; i < 1000; ++i) {
      const double x = shift + (i % 40) * 4.0, y = (i / 40) * 5.0;
      const std::string ref = "CH" + std::to_string(channel) + "_R" + std::to_string(i);
      comps.push_back({ref, U(x), U(y), 0, 1, "SOIC10", 1, "L"});
      for (int k = 0; k < 10; ++k) {
        const std::string net = "CH" + std::to_string(channel) + "_N" + std::to_string(i) + "_" + std::to_string(k % 5);
        pads.push_back({ref, std::to_string(k + 1), U(x + (k / 5) * 2.0), U(y + (k % 5) * 0.8), U(0.5), U(0.5), 0, 1, 0,
                        net, 2});
      }
      if (channel == 1) {
        for (int t = 0; t < 20; ++t) {
          const std::string net = "CH1_N" + std::to_string(i) + "_" + std::to_string(t % 5);
          const double ty = y + (t % 5) * 0.8;
          tracks.push_back({U(x), U(ty), U(x + 0.1 * (t + 1)), U(ty), U(0.2), t % 2 == 0 ? 1 : 32, net});
        }
      }
    }
  }
  return {{"ok", true}, {"file", "C.PcbDoc"}, {"comps", std::move(comps)}, {"pads", std::move(pads)},
          {"tracks", std::move(tracks)}};
}

// 5,000 parts of two pads in 5 columns 3 mm apart and 1,000 rows 2 mm apart;
// the first column's parts stand a little out of line.
json grid_board() {
  json comps = json::array(), pads = json::array();
  for (int i = 0; i < 5000; ++i) {
    const int column = i % 5, row = i / 5;
    const double x = 5 + column * 3.0 + (column == 0 ? (row % 3) * 0.1 : 0.0), y = 5 + row * 2.0;
    const std::string ref = "R" + std::to_string(i);
    comps.push_back({ref, U(x), U(y), 0, 1, "0603", 1, "L"});
    pads.push_back({ref, "1", U(x - 0.4), U(y), U(0.5), U(0.6), 0, 1, 0, "N" + std::to_string(i), 2});
    pads.push_back({ref, "2", U(x + 0.4), U(y), U(0.5), U(0.6), 0, 1, 0, "GND", 2});
  }
  return {{"ok", true},
          {"file", "G.PcbDoc"},
          {"comps", std::move(comps)},
          {"pads", std::move(pads)},
          {"outline", {{0, 0, 0}, {U(40), 0, 0}, {U(40), U(2020), 0}, {0, U(2020), 0}}}};
}

// The board read of the revision guard, over and over.
void read_board_loop(benchmark::State& state, const json& board) {
  AnswerPort io;
  io.answer = answer_of(board);
  for (auto _ : state) {
    json roundtrip;
    auto model = pcb::read_board(json::object(), io, roundtrip);
    benchmark::DoNotOptimize(model);
  }
}

void BM_ReferenceChannelBoardRead(benchmark::State& state) { read_board_loop(state, channel_board()); }
BENCHMARK(BM_ReferenceChannelBoardRead)->Unit(benchmark::kMillisecond);

void BM_CopyRoutingDryRun(benchmark::State& state) {
  pcb::clear_layer_names();
  const json board = channel_board();
  FakePort io = port_of(board);
  const json args = {{"box", {-1, -1, 170, 130}},
                     {"offset", {200, 0}},
                     {"refPattern", {{"from", "CH1_*"}, {"to", "CH2_*"}}},
                     {"dryRun", true}};
  for (auto _ : state) {
    const json reply = pcb::copy_routing(args, io);
    if (reply["copied"]["tracks"] != 20000) state.SkipWithError("the copy did not plan every track");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_CopyRoutingDryRun)->Unit(benchmark::kMillisecond);

// The copy's own work on the board read once: pairs, net map and lines.
void BM_CopyRoutingLines(benchmark::State& state) {
  pcb::clear_layer_names();
  const json board = channel_board();
  json roundtrip;
  AnswerPort io;
  io.answer = answer_of(board);
  const pcb::BoardModel model = *pcb::read_board(json::object(), io, roundtrip);
  const json args = {{"box", {-1, -1, 170, 130}}, {"offset", {200, 0}}, {"refPattern", {{"from", "CH1_*"}, {"to", "CH2_*"}}}};
  for (auto _ : state) {
    json summary;
    auto lines = pcb::copy_lines(model, args, summary);
    if (!lines || lines->size() != 20000) state.SkipWithError("the copy did not plan every track");
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_CopyRoutingLines)->Unit(benchmark::kMillisecond);

void BM_ReferenceGridBoardRead(benchmark::State& state) { read_board_loop(state, grid_board()); }
BENCHMARK(BM_ReferenceGridBoardRead)->Unit(benchmark::kMillisecond);

void BM_AlignPartsDryRun(benchmark::State& state) {
  pcb::clear_layer_names();
  const json board = grid_board();
  AnswerPort io;
  io.answer = answer_of(board);
  json refs = json::array();
  for (int i = 0; i < 5000; i += 5) refs.push_back("R" + std::to_string(i));
  const json args = {{"refs", std::move(refs)}, {"mode", "left"}, {"dryRun", true}};
  for (auto _ : state) {
    const json reply = pcb::align_parts(args, io);
    if (reply["success"] != true) state.SkipWithError("the alignment was refused");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_AlignPartsDryRun)->Unit(benchmark::kMillisecond);

}  // namespace
