// The board model of generated boards: one of 10,000 tracks and 5,000 pads,
// and one the size of a large four-layer design (8,000 tracks, 800 vias, 2,200
// pads, 2 pours, 190 parts). The conversion, revision, keep-outs and
// connectivity analysis that every board read runs, from the agent's answer
// text to the reply text.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "answer_port.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/large_board.hpp"

namespace {

using nlohmann::json;

std::int64_t U(double mm) { return std::llround(mm * pcb::kUnitsPerMm); }

// 2,500 two-pad parts on a 50 x 50 grid, 4 mm apart. Pad 2 of each part is
// joined to pad 1 of the next part in its row by a net of four track pieces;
// the free pads at the row ends are ground, each with a two-piece stub to a
// via in the ground pour that covers the bottom side.
json generated_board() {
  json tracks = json::array(), pads = json::array(), vias = json::array(), comps = json::array();
  const auto track = [&](double x1, double y1, double x2, double y2, int layer, const std::string& net) {
    tracks.push_back({U(x1), U(y1), U(x2), U(y2), U(0.2), layer, net});
  };
  const auto ground_stub = [&](double x, double y, double dx) {
    track(x, y, x + dx, y + 0.5, 1, "GND");
    track(x + dx, y + 0.5, x + dx, y + 1.2, 1, "GND");
    vias.push_back({U(x + dx), U(y + 1.2), U(0.6), U(0.3), 1, 32, "GND"});
  };
  constexpr int kSide = 50;
  constexpr double kPitch = 4.0;
  for (int row = 0; row < kSide; ++row) {
    for (int col = 0; col < kSide; ++col) {
      const double x = 5 + col * kPitch, y = 5 + row * kPitch;
      const std::string ref = "R" + std::to_string(row * kSide + col + 1);
      const std::string left = col == 0 ? "GND" : "N" + std::to_string(row * kSide + col - 1);
      const std::string right = col == kSide - 1 ? "GND" : "N" + std::to_string(row * kSide + col);
      comps.push_back({ref, U(x), U(y), 0, 1, "0603", 1, "Bench.PcbLib"});
      pads.push_back({ref, "1", U(x - 0.8), U(y), U(0.9), U(0.8), 0, 1, 0, left, 2});
      pads.push_back({ref, "2", U(x + 0.8), U(y), U(0.9), U(0.8), 0, 1, 0, right, 2});
      if (col == 0) ground_stub(x - 0.8, y, -0.6);
      if (col == kSide - 1) {
        ground_stub(x + 0.8, y, 0.6);
        continue;
      }
      // Four pieces from this part's pad 2 to the next part's pad 1.
      const double a = x + 0.8, b = x + kPitch - 0.8;
      track(a, y, a + 0.4, y + 0.5, 1, right);
      track(a + 0.4, y + 0.5, (a + b) / 2, y + 0.5, 1, right);
      track((a + b) / 2, y + 0.5, b - 0.4, y + 0.5, 1, right);
      track(b - 0.4, y + 0.5, b, y, 1, right);
    }
  }
  const double far = 10 + kSide * kPitch;
  const json outline = {{0, 0, 0}, {U(far), 0, 0}, {U(far), U(far), 0}, {0, U(far), 0}};
  const json pour = {"GND", 32, {{U(1), U(1), 0}, {U(far - 1), U(1), 0}, {U(far - 1), U(far - 1), 0}, {U(1), U(far - 1), 0}}};
  return {{"ok", true},     {"file", "C:\\Boards\\bench.PcbDoc"}, {"unrouted", 0},     {"tracks", tracks},
          {"arcs", json::array()}, {"vias", vias},                {"pads", pads},        {"comps", comps},
          {"polys", {pour}}, {"outline", outline},                 {"keepouts", json::array()}};
}

void BM_BuildBoardModel(benchmark::State& state) {
  pcb::install_layer_names({{"layers", {{{"layerId", 1}}, {{"layerId", 32}}}}});
  const json board = generated_board();
  json model;
  for (auto _ : state) {
    model = pcb::build_board_model(board);
    benchmark::DoNotOptimize(model);
    // Freeing the model is its holder's cost, measured below.
    state.PauseTiming();
    model = json();
    state.ResumeTiming();
  }
  model = pcb::build_board_model(board);
  state.counters["tracks"] = static_cast<double>(model["counts"]["tracks"].get<std::int64_t>());
  state.counters["pads"] = static_cast<double>(model["counts"]["pads"].get<std::int64_t>());
  state.counters["unconnected"] = static_cast<double>(model["unconnected"].get<std::int64_t>());
}
BENCHMARK(BM_BuildBoardModel)->Unit(benchmark::kMillisecond);

// The same with the model freed again, as a board read of one verb costs it.
void BM_BuildAndFreeBoardModel(benchmark::State& state) {
  pcb::install_layer_names({{"layers", {{{"layerId", 1}}, {{"layerId", 32}}}}});
  const json board = generated_board();
  for (auto _ : state) {
    json model = pcb::build_board_model(board);
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_BuildAndFreeBoardModel)->Unit(benchmark::kMillisecond);

// The connectivity analysis alone, over the model the conversion built.
void BM_Connectivity(benchmark::State& state) {
  pcb::install_layer_names({{"layers", {{{"layerId", 1}}, {{"layerId", 32}}}}});
  const json model = pcb::build_board_model(generated_board());
  for (auto _ : state) benchmark::DoNotOptimize(pcb::analyse_connectivity(model));
}
BENCHMARK(BM_Connectivity)->Unit(benchmark::kMillisecond);

// From the agent's answer text to the reply text: the one read of the text,
// the model, the connectivity analysis, the text written, and everything freed.
void answer_to_reply_text(benchmark::State& state, const json& data, const json& stack) {
  pcb::install_layer_names(stack);
  const std::string text = eda_checks::jsonio::dump(data);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::optional<pcb::AgentBoardRead> read = pcb::read_agent_board(text);
    const pcb::BoardModel model = pcb::finish_board_model(std::move(*read));
    const std::string reply = pcb::board_model_text(model);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["answerBytes"] = static_cast<double>(text.size());
  state.counters["replyBytes"] = static_cast<double>(bytes);
  pcb::clear_layer_names();
}

void BM_LargeBoardAnswerToReplyText(benchmark::State& state) {
  answer_to_reply_text(state, large_board::routing_state(), large_board::layer_stack());
}
BENCHMARK(BM_LargeBoardAnswerToReplyText)->Unit(benchmark::kMillisecond);

void BM_GeneratedBoardAnswerToReplyText(benchmark::State& state) {
  answer_to_reply_text(state, generated_board(), {{"layers", {{{"layerId", 1}}, {{"layerId", 32}}}}});
}
BENCHMARK(BM_GeneratedBoardAnswerToReplyText)->Unit(benchmark::kMillisecond);

// The routing-state verb's own share of a read of the large board, as the
// service spends it: the board read from the response text, the layer table,
// the model, the reply with its large members as text, its serialisation and
// freeing. Only the two agent round trips themselves are left out. Beside it
// in each iteration, the reference: the same answer through JSON trees, as
// the service read it before (the response text parsed into a tree, the model
// built as a tree, the tree serialised). The counters give the verb's time,
// the reference's, their ratio and the goal for the verb's time.
void BM_LargeBoardRoutingStateVerb(benchmark::State& state) {
  constexpr double kGoalMs = 10.0;
  const std::string response =
      nlohmann::json{{"id", "1"}, {"command", "routing_state"}, {"data", large_board::routing_state()}}.dump();
  const json stack_reply = {{"success", true}, {"roundtripMs", 1}, {"data", large_board::layer_stack()}};
  AnswerPort io;
  io.answer = [&](const pcb::AgentCommand& c) -> json {
    if (!c.read_response) return stack_reply;
    json reply = *c.read_response(response);
    reply["success"] = true;
    reply["roundtripMs"] = 16;
    return reply;
  };
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::size_t bytes = 0;
  double verb_ms = 0, tree_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      const json reply = pcb::routing_state_reply(json::object(), io);
      const std::string text = eda_checks::jsonio::dump(reply);
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
    }
    verb_ms += ms_since(start);
    start = Clock::now();
    {
      const json answer = eda_checks::jsonio::parse_bounded(response);
      pcb::install_layer_names(large_board::layer_stack());
      const json model = pcb::build_board_model(answer["data"]);
      const std::string text = eda_checks::jsonio::dump(model);
      benchmark::DoNotOptimize(text.data());
    }
    tree_ms += ms_since(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["replyBytes"] = static_cast<double>(bytes);
  state.counters["verbMs"] = verb_ms / n;
  state.counters["treeMs"] = tree_ms / n;
  state.counters["ratio"] = tree_ms > 0 ? verb_ms / tree_ms : 0;
  state.counters["goalMs"] = kGoalMs;
  pcb::clear_layer_names();
}
BENCHMARK(BM_LargeBoardRoutingStateVerb)->Unit(benchmark::kMillisecond);

}  // namespace
