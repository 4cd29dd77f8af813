// The pin and pad check and the board update's preview on large inputs.
// Targets: pin_pad_check's comparison of 5,000 sheet parts of 20 pins against
// a board of 5,000 parts of 20 pads under 10 ms (the names read from both
// sides compared; the reading and both steps together are reported beside); update_pcb's preview of
// 5,000 sheet designators against 5,000 board designators under 10 ms. Each
// side differs from the other in a few parts, so every list has members.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "schematic/sch/update.hpp"
#include "verbs/review.hpp"

namespace {

using nlohmann::json;

constexpr int kParts = 5000;
constexpr int kPins = 20;

std::string designator(int i) { return (i % 3 == 0 ? "R" : i % 3 == 1 ? "C" : "U") + std::to_string(i); }

json sheet_parts() {
  json parts = json::array();
  for (int i = 0; i < kParts; ++i) {
    json pins = json::array();
    for (int p = 1; p <= kPins; ++p) pins.push_back({{"number", std::to_string(p)}});
    // Every hundredth part numbers its pins in letters the footprint lacks.
    if (i % 100 == 0) pins.back()["number"] = "a20";
    parts.push_back({{"designator", designator(i + (i % 250 == 0 ? kParts : 0))}, {"pins", std::move(pins)}});
  }
  return parts;
}

json board_model() {
  json components = json::array(), pads = json::array();
  for (int i = 0; i < kParts; ++i) {
    const std::string ref = designator(i);
    components.push_back({{"ref", ref}});
    for (int p = 1; p <= kPins; ++p) pads.push_back({{"ref", ref}, {"name", std::to_string(p)}});
    if (i % 50 == 0) pads.push_back({{"ref", ref}, {"name", "EP"}});
  }
  return {{"components", std::move(components)}, {"pads", std::move(pads)}, {"success", true}};
}

// The comparison of the names read from both sides (the target).
void BM_PinPadCompare(benchmark::State& state) {
  const auto names = verbs::read_pin_pad_names(sheet_parts(), board_model());
  for (auto _ : state) {
    json reply = verbs::compare_pin_pad_names(*names);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PinPadCompare)->Unit(benchmark::kMillisecond);

// Reading the names out of the sheet parts and the board model, for reference.
void BM_PinPadRead(benchmark::State& state) {
  const json sheets = sheet_parts();
  const json board = board_model();
  for (auto _ : state) {
    auto names = verbs::read_pin_pad_names(sheets, board);
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_PinPadRead)->Unit(benchmark::kMillisecond);

// Both steps, as the verb runs them.
void BM_PinPadReadAndCompare(benchmark::State& state) {
  const json sheets = sheet_parts();
  const json board = board_model();
  for (auto _ : state) {
    json reply = verbs::pin_pad_compare(sheets, board);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PinPadReadAndCompare)->Unit(benchmark::kMillisecond);

void BM_UpdatePreview(benchmark::State& state) {
  std::vector<std::string> sheets, board;
  for (int i = 0; i < kParts; ++i) {
    sheets.push_back(designator(i + (i % 250 == 0 ? kParts : 0)));
    board.push_back(designator(i));
  }
  for (auto _ : state) {
    json preview = sch::update_preview(sheets, board);
    benchmark::DoNotOptimize(preview);
  }
}
BENCHMARK(BM_UpdatePreview)->Unit(benchmark::kMillisecond);

}  // namespace
