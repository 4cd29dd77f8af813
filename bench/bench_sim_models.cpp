// The simulation models' text work: reading a generated vendor model library
// of 2,500 to 20,000 models (20 MB at the top, .MODEL statements continued
// with "+" and subcircuits), and the pin checks of 200 placed parts against a
// compiled netlist of 12,500 to 100,000 pins. Each is under 100 ms at the top
// of its range and grows linearly with its input.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "simulation/simcopy/simcopy.hpp"
#include "simulation/simmodel/simmodel.hpp"

namespace {

// A model library of `models` models, about 1 kB each.
std::string generated_library(int models) {
  std::string out = "* generated vendor library\n";
  const std::string params(900, 'x');
  for (int i = 0; i < models; ++i) {
    const std::string n = std::to_string(i);
    if (i % 10 == 9) {
      out += ".SUBCKT SUB" + n + " 1 2 3 PARAMS: G=1\nR1 1 2 1k ; a comment\nE1 3 0 1 2 {G}\n.MODEL DIN" + n +
             " D(Is=1n)\n* " + params.substr(0, 800) + "\n.ENDS\n";
    } else {
      out += ".MODEL Q" + n + " NPN(Is=1f Bf=100\n+ Vaf=100 Cjc=1p ; " + params.substr(0, 850) + "\n+ Tf=300p)\n";
    }
  }
  return out;
}

void BM_ReadSpiceModels(benchmark::State& state) {
  const int models = static_cast<int>(state.range(0));
  const std::string text = generated_library(models);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("ferrolink-bench-models-" + std::to_string(::getpid()) + "-" + std::to_string(models) + ".lib"))
                               .string();
  std::ofstream(path, std::ios::binary) << text;
  std::size_t found = 0;
  for (auto _ : state) {
    const auto read = simmodel::read_spice_models(path);
    found = read ? read->size() : 0;
    benchmark::DoNotOptimize(read);
  }
  std::filesystem::remove(path);
  state.counters["models"] = static_cast<double>(found);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadSpiceModels)->RangeMultiplier(2)->Range(2500, 20000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// 200 two-pin parts checked against a netlist of `pins` pins in nets of ten.
void BM_PinChecks(benchmark::State& state) {
  const int pins = static_cast<int>(state.range(0));
  nlohmann::json nets = nlohmann::json::object();
  for (int net = 0; net * 10 < pins; ++net) {
    nlohmann::json list = nlohmann::json::array();
    for (int p = 0; p < 10 && net * 10 + p < pins; ++p) list.push_back("U" + std::to_string(net * 10 + p) + ".1");
    nets["N" + std::to_string(net)] = std::move(list);
  }
  std::vector<simcopy::SimCopyPart> parts;
  for (int i = 0; i < 200; ++i) {
    const std::string d = "RSIM" + std::to_string(i + 1);
    nets["N" + std::to_string(i)].push_back(d + ".1");
    nets["N" + std::to_string(i + 1)].push_back(d + ".2");
    parts.push_back({d, "10k", "N" + std::to_string(i), "N" + std::to_string(i + 1), "R", "General", "Resistor"});
  }
  std::size_t ok = 0;
  for (auto _ : state) {
    const nlohmann::json checks = simcopy::pin_checks(parts, nets);
    ok = 0;
    for (const auto& c : checks) ok += c["ok"] == true ? 1 : 0;
    benchmark::DoNotOptimize(checks);
  }
  state.counters["ok"] = static_cast<double>(ok);
  state.SetComplexityN(pins);
}
BENCHMARK(BM_PinChecks)->RangeMultiplier(2)->Range(12500, 100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
