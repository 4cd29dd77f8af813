// A board read through the agent template under the played scripting engine:
// routing_state of a generated board of 8,000 tracks (tests/support/
// large_board.hpp, with its vias, pads, parts, arcs and pours), answered by
// the compiled template's own code walking the played board object by object
// through the model. The goal is under 200 ms for that board. The reference
// measured beside it is a direct C++ walk of the same document model: every
// item of the same board copied into an answer of the same shape and
// serialised, which is what answering the read costs without the script, so
// the ratio shows what the script engine and its member calls add.
//
// The first is the played engine's own work on a command (what the agent
// loop calls once it has taken request.txt, with the answer serialised);
// BM_TemplateBoardRoundTrip
// adds the file protocol as the service drives it: request.txt written,
// the loop's poll, response_<id>.json read back. The script's compile is paid
// once per digest, before the first measurement.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "script_engine.hpp"
#include "script_host.hpp"
#include "standin.hpp"
#include "support/large_board.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The build folder: this program lives in its bench/ folder.
fs::path build_dir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

// One played machine with the board open, the agent script installed as the
// service installs it and compiled by the played engine.
struct Played {
  fs::path dir = fs::temp_directory_path() / ("ferrolink-bench-template-" + std::to_string(::getpid()));
  std::optional<standin::Standin> standin;
  std::unique_ptr<standin::script_host::PlayedAgent> agent;
  std::string pas;
  std::size_t tracks = 0;

  Played() {
    fs::create_directories(dir);
    const json board = {{"layer_stack", large_board::layer_stack()},
                        {"routing_state", large_board::routing_state()},
                        {"rules", json::array()}};
    tracks = board["routing_state"]["tracks"].size();
    std::ofstream(dir / "board.json") << board.dump();
    standin::Options options;
    options.folder = dir / "machine";
    options.machine = {{"installs", {{{"key", "ADDevelop"}}}},
                       {"instances",
                        {{{"install", "ADDevelop"},
                          {"documents", {{{"name", "Board.PcbDoc"}, {"board", (dir / "board.json").string()}}}}}}}};
    options.holder_program = build_dir() / "standin" / "zeziru-standin";
    standin.emplace(std::move(options));
    ::setenv("OVIX_DIRECT_API_URL", standin->base_url().c_str(), 1);
    ::setenv("FERROLINK_STANDIN_DESKTOP", standin->base_url().c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    lifecycle::set_agent_dir_override(build_dir() / "agent");
    dialogs::clear_stores();
    const json installed = lifecycle::install_agent_script();
    if (installed.value("installed", json()) != true || !installed.value("pas", json()).is_string()) {
      throw std::runtime_error("the agent script did not install: " + installed.dump());
    }
    pas = installed["pas"].get<std::string>();
    std::ifstream in(pas, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto library = standin::script_engine::unit_library(text);
    if (!library) throw std::runtime_error("the agent script does not compile: " + library.error().box_text());
    agent = std::make_unique<standin::script_host::PlayedAgent>(standin->machine(), *library,
                                                                (dir / "inbox" / "").string());
  }
  ~Played() {
    agent.reset();
    standin.reset();
    lifecycle::set_agent_dir_override(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  json read() { return agent->serve("routing_state", json::object(), std::nullopt); }
};

Played& played() {
  static Played p;
  return p;
}

// The counters give the template's time, the reference's, their ratio and
// the goal for the template's time.
void BM_TemplateBoardReadBesideDirectWalk(benchmark::State& state) {
  constexpr double kGoalMs = 200.0;
  Played& p = played();
  p.read();  // the document holds its board once a board command has read it
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::size_t tracks = 0, walked = 0;
  double template_ms = 0, walk_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      const json data = p.read();
      tracks = data.value("tracks", json::array()).size();
      const std::string text = data.dump();
      benchmark::DoNotOptimize(text.data());
    }
    template_ms += ms_since(start);
    start = Clock::now();
    {
      // The reference: the same board's items walked in C++ straight off the
      // document model into an answer of the same members, and serialised.
      const std::string text = p.standin->machine().store().with([&](standin::State& s) {
        const json& board = s.instances.at(0).documents.at(0).board_data.at("routing_state");
        json answer = {{"ok", true}};
        for (const char* key : {"comps", "pads", "tracks", "arcs", "vias", "polys", "keepouts", "outline"}) {
          json items = json::array();
          if (const auto it = board.find(key); it != board.end() && it->is_array()) {
            for (const json& item : *it) {
              json copy = json::array();
              for (const json& field : item) copy.push_back(field);
              items.push_back(std::move(copy));
            }
          }
          answer[key] = std::move(items);
        }
        walked = answer["tracks"].size();
        return answer.dump();
      });
      benchmark::DoNotOptimize(text.data());
    }
    walk_ms += ms_since(start);
  }
  if (tracks != p.tracks || walked != p.tracks) {
    state.SkipWithError(fmt::format("the template answered {} tracks and the walk {} of {}", tracks, walked, p.tracks).c_str());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["tracks"] = static_cast<double>(tracks);
  state.counters["templateMs"] = template_ms / n;
  state.counters["walkMs"] = walk_ms / n;
  state.counters["ratio"] = walk_ms > 0 ? template_ms / walk_ms : 0;
  state.counters["goalMs"] = kGoalMs;
}
BENCHMARK(BM_TemplateBoardReadBesideDirectWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same read as the service sends it: through the inbox the running
// agent loop serves.
void BM_TemplateBoardRoundTrip(benchmark::State& state) {
  Played& p = played();
  const json started = p.standin->machine().run_agent_script(p.pas);
  if (started.value("ok", json()) != true) {
    state.SkipWithError(("the agent loop did not start: " + started.dump()).c_str());
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!agent::agent_alive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const agent::Command& row = agent::cmd::routing_state;
  std::size_t tracks = 0;
  for (auto _ : state) {
    const json reply = agent::call_agent({std::string(row.name), {}, std::nullopt, row.timeout, {}});
    tracks = reply.value("data", json::object()).value("tracks", json::array()).size();
    benchmark::DoNotOptimize(reply);
  }
  if (tracks != p.tracks) state.SkipWithError(fmt::format("the agent answered {} tracks of {}", tracks, p.tracks).c_str());
  state.counters["tracks"] = static_cast<double>(tracks);
  state.counters["goalMs"] = 200.0;
  p.standin->machine().agent().stop();
}
BENCHMARK(BM_TemplateBoardRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
