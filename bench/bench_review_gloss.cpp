// The service's board review and the gloss's copper measure on large inputs.
// Targets: the 14 review checks over a board read of 5,000 parts, 2,000 nets
// and 200 rules (with a 5,000-part sheet) under 20 ms; read_net_copper over
// 50,000 tracks and 5,000 arcs under 30 ms.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "outputs/gloss/gloss.hpp"
#include "projects/review/internal.hpp"
#include "projects/review/review.hpp"

namespace {

using nlohmann::json;

// Wraps one list as the reads carry it, under its own key beside its own ok flag: the nets come
// out as an object with "ok" true and "nets" holding the list. The list is taken by value so that
// callers can move theirs in without a deep copy.
json section(const char* key, json items) { return {{"ok", true}, {key, std::move(items)}}; }

json review_board_read() {
  json parts = json::array(), nets = json::array(), rules = json::array(), layers = json::array(), occupancy = json::array();
  for (int i = 0; i < 5000; ++i) {
    // Parts stand 100 to a row on a 50 mil pitch, and every seventh is 1.3 mil off it: i = 7 lands
    // at x 361.3, y 10. The integer division i / 100 picks the row. The comment is TBD on 50 parts
    // and the pattern is empty on 57.
    parts.push_back({{"designator", (i % 4 ? "R" : "U") + std::to_string(i % 4999 + 1)},
                     {"comment", i % 101 == 0 ? "TBD" : "10k"},
                     {"pattern", i % 89 == 0 ? "" : "0603"},
                     {"xMil", 10.0 + (i % 100) * 50.0 + (i % 7 == 0 ? 1.3 : 0.0)},
                     {"yMil", 10.0 + (i / 100) * 50.0}});
  }
  // Every fiftieth net has one pad, which makes 40 such nets.
  for (int n = 0; n < 2000; ++n) nets.push_back({{"name", "N" + std::to_string(n)}, {"pads", n % 50 == 0 ? 1 : 3}});
  for (int r = 0; r < 200; ++r) {
    // Rules 0, 17, 34 and so on up to 187 are disabled, 12 of the 200.
    rules.push_back({{"name", "Rule" + std::to_string(r)}, {"kind", r % 60}, {"priority", r % 13}, {"enabled", r % 17 != 0}});
  }
  for (int l = 0; l < 16; ++l) {
    layers.push_back({{"id", 57 + l}, {"name", "Mechanical " + std::to_string(l + 1)}, {"kind", "mechanical"}, {"displayed", true}});
    // Only odd l gets an entry, so ids 58, 60 and on to 72 are occupied while the other eight
    // layers are displayed without one.
    if (l % 2) occupancy.push_back({{"layerId", 57 + l}});
  }
  return {{"ok", true},
          {"board", "Big.PcbDoc"},
          {"components", section("components", std::move(parts))},
          {"nets", section("nets", std::move(nets))},
          {"rules", section("rules", std::move(rules))},
          {"layers", section("layers", std::move(layers))},
          {"occupancy", section("occupancy", std::move(occupancy))},
          {"outline", {{"ok", true}, {"source", "boardOutline"}, {"leftMil", 0}, {"rightMil", 5000}, {"bottomMil", 0}, {"topMil", 2600}}}};
}

json review_sheet_read() {
  json parts = json::array();
  for (int i = 0; i < 5000; ++i) {
    parts.push_back({{"designator", "R" + std::to_string(i + 1)},
                     {"comment", "10k"},
                     {"params", {{{"name", "Mouser Part Number"}, {"value", "71-CRCW"}}, {{"name", "LCSC"}, {"value", "C25804"}},
                                 {{"name", i % 3 ? "Datasheet" : "Value"}, {"value", "x"}}}}});
  }
  return {{"ok", true}, {"document", "Big.SchDoc"}, {"components", section("components", std::move(parts))}};
}

void BM_ReviewChecks5000Parts(benchmark::State& state) {
  const json board = review_board_read();
  const json sheet = review_sheet_read();
  std::size_t findings = 0;
  for (auto _ : state) {
    // Starts again at zero in each pass, so the counter reports one run of the checks and not a
    // sum over all iterations. read_input is inside the loop too, so its cost is part of the
    // measured time.
    findings = 0;
    const review::ReviewInput input = review::read_input(board, &sheet);
    for (const review::ReviewCheck& check : review::check_table()) findings += check.run(input).size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_ReviewChecks5000Parts)->Unit(benchmark::kMillisecond);

json copper_model() {
  json tracks = json::array(), arcs = json::array();
  for (int i = 0; i < 50000; ++i) {
    const double x = (i % 500) * 0.5, y = (i / 500) * 0.5;
    // Every third track is a 45 degree diagonal, about 0.707 long; the others are horizontal, 0.5
    // long. Since 2000 is even, i and i % 2000 are odd or even together, so a net's 25 tracks all
    // lie on one layer: N1 only on F.Cu.
    const bool turn = i % 3 == 0;
    tracks.push_back({{"start", {{"x", x}, {"y", y}}},
                      {"end", {{"x", x + 0.5}, {"y", turn ? y + 0.5 : y}}},
                      {"layer", i % 2 ? "F.Cu" : "B.Cu"},
                      {"net", "N" + std::to_string(i % 2000)}});
  }
  for (int i = 0; i < 5000; ++i) {
    arcs.push_back({{"net", "N" + std::to_string(i % 2000)}, {"startAngle", 0}, {"endAngle", 90}, {"radius", 0.5}});
  }
  return {{"tracks", std::move(tracks)}, {"arcs", std::move(arcs)}};
}

void BM_ReadNetCopper50000Tracks(benchmark::State& state) {
  const json model = copper_model();
  for (auto _ : state) {
    auto copper = gloss::read_net_copper(model);
    benchmark::DoNotOptimize(copper);
  }
}
BENCHMARK(BM_ReadNetCopper50000Tracks)->Unit(benchmark::kMillisecond);

}  // namespace
