// The checks of the new-design verbs that grow with the board: build_board's
// read-back of 10,000 expected pins against a board of 10,000 pads, and
// place_parts' plan of 2,000 parts without designators on a board of 5,000
// components. Target: each under 20 ms. Beside each, the first-match rules
// done the plain way (a scan of every pad per pin, U1, U2, ... tried from 1
// per part against every designator) on a tenth of the work, as the
// reference; each benchmark also checks that its result equals the plain
// way's on that tenth.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "eda_base/text_ascii.hpp"

namespace {

using nlohmann::json;

pcb::AgentValue text(std::string t) {
  pcb::AgentValue v;
  v.kind = pcb::AgentValue::Kind::text;
  v.text = std::move(t);
  return v;
}

// `parts` parts of 10 pads each; every 7th pad on another net than asked.
struct PinBoard {
  pcb::BoardModel board;
  std::vector<pcb::ExpectedPin> pins;
  explicit PinBoard(int parts) {
    for (int p = 0; p < parts; ++p) {
      for (int n = 1; n <= 10; ++n) {
        pcb::Pad pad;
        pad.ref = text("U" + std::to_string(p));
        pad.name = text(std::to_string(n));
        const std::string net = "N" + std::to_string((p * 10 + n) % 997);
        pad.net = text((p * 10 + n) % 7 == 0 ? "X" : net);
        board.pads.push_back(pad);
        pins.push_back({"U" + std::to_string(p), std::to_string(n), net});
      }
    }
    pins.push_back({"U0", "99", "N1"});  // no such pad
  }
};

json plain_wrong_pins(const pcb::BoardModel& board, const std::vector<pcb::ExpectedPin>& pins) {
  json wrong = json::array();
  for (const auto& p : pins) {
    const pcb::Pad* found = nullptr;
    for (const auto& pad : board.pads) {
      if (pad.ref.text_or_empty() == p.ref && pad.name.text_or_empty() == p.pin &&
          pad.ref.kind == pcb::AgentValue::Kind::text && pad.name.kind == pcb::AgentValue::Kind::text) {
        found = &pad;
        break;
      }
    }
    if (found != nullptr && found->net.kind == pcb::AgentValue::Kind::text && found->net.text == p.net) continue;
    wrong.push_back({{"pin", p.ref + "." + p.pin}, {"want", p.net},
                     {"got", found == nullptr ? json("no such pad") : json(found->net.text)}});
  }
  return wrong;
}

void BM_BuildBoardReadBack10k(benchmark::State& state) {
  const PinBoard big(1000);
  for (auto _ : state) benchmark::DoNotOptimize(pcb::wrong_pins(big.board, big.pins));
  const PinBoard small(100);
  if (pcb::wrong_pins(small.board, small.pins) != plain_wrong_pins(small.board, small.pins)) {
    state.SkipWithError("the indexed read-back differs from the first-match scan");
  }
}
BENCHMARK(BM_BuildBoardReadBack10k)->Unit(benchmark::kMillisecond);

void BM_PlainReadBack1k(benchmark::State& state) {
  const PinBoard small(100);
  for (auto _ : state) benchmark::DoNotOptimize(plain_wrong_pins(small.board, small.pins));
}
BENCHMARK(BM_PlainReadBack1k)->Unit(benchmark::kMillisecond);

// A board of `components` parts (U1, u2, ... every other one lower-case, some
// numbers left free) and `parts` parts to place without designators.
struct PlaceBoard {
  pcb::BoardModel board;
  json args;
  PlaceBoard(int components, int parts) {
    for (int i = 1; i <= components; ++i) {
      if (i % 5 == 0) continue;
      pcb::Component c;
      c.ref = text((i % 2 ? "U" : "u") + std::to_string(i));
      board.components.push_back(c);
    }
    json list = json::array();
    for (int i = 0; i < parts; ++i) {
      list.push_back({{"footprint", "0603"}, {"x", i * 0.5}, {"y", 1}, {"library", i % 2 ? "A.PcbLib" : "B.PcbLib"}});
    }
    args = {{"parts", std::move(list)}};
  }
};

std::vector<std::string> plain_refs(const pcb::BoardModel& board, std::size_t parts) {
  std::vector<std::string> taken;
  for (const auto& c : board.components) taken.push_back(c.ref.text);
  std::vector<std::string> out;
  for (std::size_t p = 0; p < parts; ++p) {
    for (int n = 1;; ++n) {
      const std::string ref = "U" + std::to_string(n);
      bool used = false;
      for (const auto& t : taken) used = used || eda_checks::text::iequals_ascii(t, ref);
      if (used) continue;
      taken.push_back(ref);
      out.push_back(ref);
      break;
    }
  }
  return out;
}

void BM_PlacePartsPlan2k(benchmark::State& state) {
  const PlaceBoard big(5000, 2000);
  for (auto _ : state) benchmark::DoNotOptimize(pcb::placement_plan(big.args, big.board));
  const PlaceBoard small(500, 200);
  const auto plan = pcb::placement_plan(small.args, small.board);
  std::vector<std::string> refs;
  if (plan) {
    for (const json& part : plan->parts) refs.push_back(part["ref"].get<std::string>());
  }
  if (refs != plain_refs(small.board, 200)) state.SkipWithError("the designators differ from the plain assignment");
}
BENCHMARK(BM_PlacePartsPlan2k)->Unit(benchmark::kMillisecond);

void BM_PlainDesignators200(benchmark::State& state) {
  const PlaceBoard small(500, 200);
  for (auto _ : state) benchmark::DoNotOptimize(plain_refs(small.board, 200));
}
BENCHMARK(BM_PlainDesignators200)->Unit(benchmark::kMillisecond);

}  // namespace
