// Engine verbs as the service answers them, beside the checks engine alone on
// the same board, in one run: a board sixteen times the size of a large
// four-layer design (128,000 tracks, 35,200 pads), served as the agent's
// answer text. The service's call reads that text into the board model (its
// items alone: the engine reads the board as typed records taken from it),
// hands the engine its input and takes its reply; the engine alone runs on the
// JSON input its callers hand it (the board's tree as `board`), built
// beforehand, which it reads into the same records. Each iteration times both;
// the counters give the ratio and its goal: the service's call within 1.5x of
// the engine alone; firstRatio and laterRatio split it into the call that reads
// the board and those that share it. The verbs read the same board in turn,
// as a caller's checks of one board do: an answer that repeats the text of
// the board read before takes the model shared; firstServiceMs is the first
// call of each benchmark, which reads the board afresh (the model the
// benchmark before shared is replaced by a small board's first).
// The program keeps freed memory as the service does.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "answer_port.hpp"
#include "eda_checks/eda_checks.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/pcb.hpp"
#include "service_main.hpp"
#include "support/large_board.hpp"
#include "outputs/order/fab.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.5;

large_board::Size sixteen_times() {
  const large_board::Size one;
  return {one.tracks * 16, one.vias * 16, one.pads * 16, one.components * 16, one.arcs * 16};
}

// The agent behind the board seams: the board's answer as the response text
// the round trip reads, the layer stack, a few design rules and an empty silkscreen.
struct BoardAgent {
  std::string response;
  json stack = {{"success", true}, {"roundtripMs", 1}, {"data", large_board::layer_stack()}};
  json rules = {{"success", true},
                {"data",
                 {{"ok", true},
                  {"rules",
                   {{{"kind", "Clearance"}, {"name", "Clearance"}, {"value", "0.15mm"}, {"scope1", "All"}},
                    {{"kind", "Width"}, {"name", "Width"}, {"value", "0.2mm"}, {"scope1", "All"}}}}}}};
  json silk = {{"success", true},
               {"data",
                {{"ok", true}, {"top", 33}, {"bottom", 34}, {"comps", json::array()}, {"texts", json::array()},
                 {"lines", json::array()}}}};

  BoardAgent() {
    response = json{{"id", "1"}, {"command", "routing_state"}, {"data", large_board::routing_state(sixteen_times())}}
                   .dump();
  }

  // Answers the port's agent with this board (the agent outlives the port).
  void answer(AnswerPort& io) const {
    io.answer = [this](const pcb::AgentCommand& c) -> json {
      if (c.read_response) {
        json reply = *c.read_response(response);
        reply["success"] = true;
        reply["roundtripMs"] = 16;
        return reply;
      }
      if (c.command == "layer_stack") return stack;
      if (c.command == "read_rules") return rules;
      if (c.command == "silk_state") return silk;
      return {{"success", true}, {"data", {{"ok", true}}}};
    };
  }
};

const BoardAgent& agent() {
  static const BoardAgent a;
  return a;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Shares a small board's model in place of the one shared before, so that the
// next call on the large board reads it afresh.
void share_another_board() {
  AnswerPort io;
  const std::string small =
      json{{"id", "1"}, {"command", "routing_state"}, {"data", large_board::routing_state()}}.dump();
  const json stack = agent().stack;
  io.answer = [&](const pcb::AgentCommand& c) -> json {
    if (!c.read_response) return stack;
    json reply = *c.read_response(small);
    reply["success"] = true;
    return reply;
  };
  if (!pcb::read_shared_board_items(io)) std::abort();
}

using Input = std::function<std::expected<json, json>(const json&, zeziru::Port&)>;
using Verb = std::function<json(const json&, zeziru::Port&)>;

void service_beside_engine(benchmark::State& state, std::string_view check, const json& args, const Input& input_of,
                           const Verb& verb) {
  share_another_board();
  AnswerPort io;
  agent().answer(io);
  const auto input = input_of(args, io);
  if (!input) {
    state.SkipWithError("the engine input could not be built");
    return;
  }
  double engine_ms = 0, service_ms = 0, first_service_ms = -1;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      const json reply = eda_checks::run(check, *input);
      benchmark::DoNotOptimize(reply);
    }
    engine_ms += ms_since(start);
    start = Clock::now();
    {
      const json reply = verb(args, io);
      if (!reply.is_object() || reply.value("success", false) != true) state.SkipWithError("the verb failed");
      benchmark::DoNotOptimize(reply);
    }
    const double call_ms = ms_since(start);
    if (first_service_ms < 0) first_service_ms = call_ms;
    service_ms += call_ms;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["engineMs"] = engine_ms / n;
  state.counters["serviceMs"] = service_ms / n;
  // The first call may read the board afresh; the later ones take it whole.
  state.counters["firstServiceMs"] = first_service_ms;
  if (engine_ms > 0) state.counters["firstRatio"] = first_service_ms / (engine_ms / n);
  state.counters["ratio"] = engine_ms > 0 ? service_ms / engine_ms : 0;
  if (n > 1 && engine_ms > 0) {
    state.counters["laterRatio"] = (service_ms - first_service_ms) / (n - 1) / (engine_ms / n);
  }
  state.counters["goal"] = kGoal;
}

void BM_FabCheck16xServiceBesideEngine(benchmark::State& state) {
  service_beside_engine(state, "fab_check", {{"fab", "jlcpcb"}}, &order::fab_check_input, &order::fab_check);
}
BENCHMARK(BM_FabCheck16xServiceBesideEngine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EstimateCost16xServiceBesideEngine(benchmark::State& state) {
  service_beside_engine(state, "estimate_cost", json::object(), &order::estimate_cost_input, &order::estimate_cost);
}
BENCHMARK(BM_EstimateCost16xServiceBesideEngine)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

FERROLINK_SERVICE_BENCHMARK_MAIN()
