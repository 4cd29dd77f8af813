// The bill of materials and the assembly check on large inputs. Targets: the
// BOM of 2,000 sheet parts of eight parameters each against a 2,000-part board,
// and the assembly check of a 20,000-pad board holding a 1,000-ball BGA, each
// under 50 ms. Beside each, the cost of copying its input once: a check that
// finds parts and pads through one index stays within a few copies, where a
// scan of the whole list per part would grow with the square of the parts.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "eda_checks/eda_checks.hpp"

namespace {

using nlohmann::json;

const char* kPrefixes[] = {"R", "C", "U", "L", "D", "Q", "J", "TP"};

json bom_input() {
  json parts = json::array(), comps = json::array();
  for (int i = 0; i < 2000; ++i) {
    const std::string ref = std::string(kPrefixes[i % 8]) + std::to_string(i / 8 + 1);
    const std::string family = std::to_string(i % 150);
    parts.push_back({{"designator", ref},
                     {"comment", "part " + family},
                     {"footprint", "FP-" + std::to_string(i % 40)},
                     {"params",
                      {{"Value", "v" + family},
                       {"MPN", i % 17 ? "MPN-" + family : ""},
                       {"Manufacturer", "Maker " + std::to_string(i % 9)},
                       {"Mouser Part #", "M-" + family},
                       {"DigiKey Part #", "D-" + family},
                       {"LCSC", i % 5 ? "C" + family : ""},
                       {"Description", "a part of family " + family},
                       {"Package", "PKG"}}}});
    // The board lacks every 50th part and holds a few of its own.
    if (i % 50) {
      comps.push_back({{"ref", i % 100 == 1 ? "X" + std::to_string(i) : ref},
                       {"pattern", "FP-" + std::to_string(i % 40)},
                       {"x", (i % 50) * 2.0},
                       {"y", (i / 50) * 2.0},
                       {"rotation", (i % 4) * 90},
                       {"side", i % 3 ? "top" : "bottom"}});
    }
  }
  return {{"sheetParts", parts}, {"board", {{"components", comps}}}, {"args", {{"boards", 5}}}};
}

json pad(const std::string& ref, int n, double x, double y, double size, const char* shape, const std::string& net) {
  return {{"ref", ref},     {"name", std::to_string(n)}, {"x", x},       {"y", y},    {"sizeX", size},
          {"sizeY", size},  {"rotation", 0},             {"drill", 0},   {"net", net}, {"shape", shape}};
}

// A 200 x 150 mm board: a 1,000-ball BGA (40 x 25 at 0.8 mm), 475 QFN-40 parts
// and enough two-pad parts to make 20,000 pads.
json assembly_input() {
  json pads = json::array(), comps = json::array();
  comps.push_back({{"ref", "U1"}, {"pattern", "BGA-1000"}, {"side", "top"}});
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 40; ++c) pads.push_back(pad("U1", r * 40 + c, 10 + c * 0.8, 10 + r * 0.8, 0.4, "circle", "B" + std::to_string(r * 40 + c)));
  }
  for (int u = 0; u < 475; ++u) {
    const std::string ref = "U" + std::to_string(u + 2);
    comps.push_back({{"ref", ref}, {"pattern", "QFN-40"}, {"side", "top"}});
    const double x0 = 50 + (u % 25) * 6, y0 = 10 + (u / 25) * 6;
    for (int p = 0; p < 40; ++p) {
      pads.push_back(pad(ref, p + 1, x0 + (p % 10) * 0.5, y0 + (p / 10) * 1.2, 0.25, "rect", "N" + std::to_string(p)));
    }
  }
  for (int k = 0; pads.size() < 20000; ++k) {
    const std::string ref = "C" + std::to_string(k + 1);
    comps.push_back({{"ref", ref}, {"pattern", "C0603"}, {"side", k % 10 ? "top" : "bottom"}});
    const double x0 = 5 + (k % 180) * 1.1, y0 = 100 + (k / 180) * 1.5;
    pads.push_back(pad(ref, 1, x0, y0, 0.5, "rect", "A"));
    pads.push_back(pad(ref, 2, x0 + 0.8, y0, 0.5, "rect", "B"));
  }
  return {{"board", {{"outline", {{0, 0}, {200, 0}, {200, 150}, {0, 150}}}, {"pads", pads}, {"components", comps}}},
          {"stack", {{"copperLayers", 4}, {"totalUm", 1600}}},
          {"args", {{"lcscMissing", 0}}}};
}

const json& bom_case() {
  static const json input = bom_input();
  return input;
}
const json& assembly_case() {
  static const json input = assembly_input();
  return input;
}

void BM_Bom2000Parts(benchmark::State& state) {
  const json& input = bom_case();  // built before the clock runs
  for (auto _ : state) {
    const json reply = eda_checks::run("bom", input);
    if (reply["success"] != true) state.SkipWithError("the bom failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_Bom2000Parts)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopyBomInput(benchmark::State& state) {
  const json& input = bom_case();
  for (auto _ : state) benchmark::DoNotOptimize(json(input));
}
BENCHMARK(BM_ReferenceCopyBomInput)->Unit(benchmark::kMillisecond);

void BM_AssemblyCheck20000Pads(benchmark::State& state) {
  const json& input = assembly_case();
  for (auto _ : state) {
    const json reply = eda_checks::run("assembly_check", input);
    if (reply["success"] != true) state.SkipWithError("the assembly check failed");
    benchmark::DoNotOptimize(reply);
  }
  state.counters["pads"] = static_cast<double>(input["board"]["pads"].size());
}
BENCHMARK(BM_AssemblyCheck20000Pads)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopyAssemblyInput(benchmark::State& state) {
  const json& input = assembly_case();
  for (auto _ : state) benchmark::DoNotOptimize(json(input));
}
BENCHMARK(BM_ReferenceCopyAssemblyInput)->Unit(benchmark::kMillisecond);

}  // namespace
