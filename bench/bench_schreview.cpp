// The schematic review and the pin-pad cross-check on large designs.
// Targets: schematic_review of a generated design of 400 parts, 4,000 pins
// and 1,000 nets with five drawn sheets (3,000 wires, 600 labels, 400
// symbols in all) under 50 ms; pin_pad_check of 2,000 parts under 20 ms.
// Beside each, the cost of copying its input once: a review that finds wire
// ends, pins and labels through the grid index stays within a few copies,
// where a scan of every item for every end would grow with their square.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "eda_checks/eda_checks.hpp"

namespace {

using nlohmann::json;

// 100 parts of 34 pins and 300 of two make the 4,000 pins; 996 signal nets with +3V3, +5V, GND and
// SDA make the 1,000 nets. Changing one of these constants changes the size the target was set
// for.
constexpr int kIcs = 100;
constexpr int kIcPins = 34;
constexpr int kTwoPinParts = 300;
constexpr int kSignalNets = 996;

const char* kTypes[] = {"input", "output", "io", "passive", "input", "io", "open_collector", "hiz"};

json design_input() {
  json parts = json::array();
  json nets = json::object();
  // A net named for the first time is created here: operator[] adds a null, and push_back turns it
  // into an array.
  const auto on = [&](const std::string& net, const std::string& member) { nets[net].push_back(member); };
  const auto signal = [](int k) { return "N" + std::to_string(k % kSignalNets); };
  int next = 0;
  for (int u = 1; u <= kIcs; ++u) {
    const std::string ref = "U" + std::to_string(u);
    json pins = json::array();
    for (int p = 1; p <= kIcPins; ++p) {
      const std::string number = std::to_string(p);
      std::string name = "P" + number, type = kTypes[p % 8];
      // The counter moves on even for pins 1 to 3, whose net is replaced below, so each part takes
      // 34 numbers: U2.4 gets N37. After N995 the names start again at N0.
      std::string net = signal(next++);
      if (p == 1) name = "VDD", type = "power", net = u % 10 ? "+3V3" : "+5V";
      if (p == 2) name = "GND", type = "power", net = "GND";
      // All hundred parts share this one net, and no resistor joins it, because resistors go on N
      // nets only.
      if (p == 3) name = "SDA", type = "io", net = "SDA";
      if (p == 4) name = "~{RESET}", type = "input";
      pins.push_back({{"number", number}, {"name", name}, {"electrical", type}});
      on(net, ref + "." + number);
    }
    parts.push_back({{"designator", ref}, {"libRef", "MCU:Part"}, {"pins", pins}});
  }
  for (int k = 1; k <= kTwoPinParts; ++k) {
    const bool cap = k % 2;
    const std::string ref = (cap ? "C" : "R") + std::to_string(k);
    parts.push_back({{"designator", ref},
                     {"value", cap ? "100nF" : "10k"},
                     {"pins", {{{"number", "1"}, {"name", "~"}, {"electrical", "passive"}},
                               {{"number", "2"}, {"name", "~"}, {"electrical", "passive"}}}}});
    // Odd k are capacitors, split between the two supplies: C1 on +3V3, C3 on +5V. Resistors take
    // two signal nets, as R2 does with N14 and N26; R166 is the one whose products, 1162 and 2158,
    // both wrap to N166.
    on(cap ? (k % 4 == 1 ? "+3V3" : "+5V") : signal(k * 7), ref + ".1");
    on(cap ? "GND" : signal(k * 13), ref + ".2");
  }

  // Five sheets: chains of wires from pin to pin along rows, labels on some
  // wires and some beside them, symbols in a grid with a few overlapping.
  json sheets = json::array();
  std::uint32_t seed = 12345;
  // Gives a number from 0 up to but not including 1: the top 24 bits of the state over 2^24. The
  // fixed seed makes the sheets the same on every run, and the unsigned arithmetic wraps by
  // definition.
  const auto jitter = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  for (int s = 0; s < 5; ++s) {
    json wires = json::array(), labels = json::array(), pins = json::array(), symbols = json::array();
    for (int w = 0; w < 600; ++w) {
      const double x = (w % 30) * 10.16, y = (w / 30) * 7.62;
      // Wire 17 ends at 182.38 while wire 18 starts at 182.88, so the chain breaks there.
      const double end = x + 10.16 - (w % 17 == 0 ? 0.5 : 0.0);  // a few stubs stop short
      wires.push_back({{"a", {x, y}}, {"b", {end, y}}});
      // Each of the 20 rows belongs to one part, so the five sheets cover U1 to U100 once. The
      // row's first wire starts on pin 5 and its last ends on pin 6.
      if (w % 30 == 0) pins.push_back({{"ref", "U" + std::to_string(s * 20 + w / 30 + 1)}, {"number", 5}, {"at", {x, y}}});
      if (w % 30 == 29) pins.push_back({{"ref", "U" + std::to_string(s * 20 + w / 30 + 1)}, {"number", 6}, {"at", {end, y}}});
    }
    for (int l = 0; l < 120; ++l) {
      // Half a wire length along, label l sits at the middle of wire l; every ninth is moved 0.5
      // off it.
      const double x = (l % 30) * 10.16 + 5.08, y = (l / 30) * 7.62 + (l % 9 == 0 ? 0.5 : 0.0);
      labels.push_back({{"text", "N" + std::to_string(l)}, {"at", {x, y}}});
    }
    for (int k = 0; k < 80; ++k) {
      const double x = (k % 10) * 30.0 + jitter() * 2.0, y = 200.0 + (k / 10) * 25.0;
      symbols.push_back({{"ref", "U" + std::to_string(s * 80 + k + 1)}, {"box", {x, y, x + 20.0, y + 15.0}}});
    }
    sheets.push_back({{"sheet", "Sheet" + std::to_string(s + 1)},
                      {"wires", wires},
                      {"labels", labels},
                      {"pins", pins},
                      {"symbols", symbols},
                      {"junctions", json::array()},
                      {"noConnects", json::array()}});
  }
  return {{"sheetParts", {{"components", parts}}},
          {"netlist", {{"nets", nets}, {"names", {{"+3V3", {"+3V3", "VCC"}}}}}},
          {"sheetDrawing", {{"sheets", sheets}}}};
}

json pin_pad_input() {
  json parts = json::array(), comps = json::array(), pads = json::array();
  for (int i = 0; i < 2000; ++i) {
    const std::string ref = (i % 4 ? "R" : "U") + std::to_string(i + 1);
    const int count = i % 4 ? 2 : 16;
    json pins = json::array();
    for (int p = 1; p <= count; ++p) pins.push_back({{"number", std::to_string(p)}, {"name", "P"}});
    parts.push_back({{"designator", ref}, {"pins", pins}});
    comps.push_back({{"ref", ref}});
    // The bool adds one pad to every fiftieth part: U1 has 17 pads for 16 pins and R51 has three
    // for two, so 40 parts differ.
    for (int p = 1; p <= count + (i % 50 == 0); ++p) pads.push_back({{"ref", ref}, {"name", std::to_string(p)}});
  }
  return {{"sheetParts", parts}, {"board", {{"components", comps}, {"pads", pads}}}};
}

// Built at the first call and kept, since the library may call a benchmark function several times
// while it settles the iteration count.
const json& design_case() {
  static const json input = design_input();
  return input;
}
const json& pin_pad_case() {
  static const json input = pin_pad_input();
  return input;
}

void BM_SchematicReview400Parts(benchmark::State& state) {
  const json& input = design_case();  // built before the clock runs
  std::size_t findings = 0;
  for (auto _ : state) {
    const json reply = eda_checks::run("schematic_review", input);
    if (reply["success"] != true) state.SkipWithError("the review failed");
    findings = reply["errors"].size() + reply["warnings"].size() + reply["infos"].size();
    benchmark::DoNotOptimize(reply);
  }
  // A further run after the loop, outside the measured time, just to read the pin count.
  state.counters["pins"] = static_cast<double>(eda_checks::run("schematic_review", input)["pins"].get<int>());
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_SchematicReview400Parts)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopySchematicReviewInput(benchmark::State& state) {
  const json& input = design_case();
  // The parentheses make a deep copy, where braces could wrap the input in a one-element array.
  // The measured time includes freeing the copy.
  for (auto _ : state) benchmark::DoNotOptimize(json(input));
}
BENCHMARK(BM_ReferenceCopySchematicReviewInput)->Unit(benchmark::kMillisecond);

void BM_PinPadCheck2000Parts(benchmark::State& state) {
  const json& input = pin_pad_case();
  for (auto _ : state) {
    const json reply = eda_checks::run("pin_pad_check", input);
    if (reply["success"] != true) state.SkipWithError("the cross-check failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PinPadCheck2000Parts)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopyPinPadInput(benchmark::State& state) {
  const json& input = pin_pad_case();
  for (auto _ : state) benchmark::DoNotOptimize(json(input));
}
BENCHMARK(BM_ReferenceCopyPinPadInput)->Unit(benchmark::kMillisecond);

}  // namespace
