// The model check's work on a saved board: the EMBED scan of the document's
// bytes and the rows of its parts. A generated board of 5,000 parts, each
// with one embedded or linked model recorded in the document, padded with
// other records up to 8 to 64 MiB. The target is under 100 ms for 64 MiB,
// growing linearly with the file size.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "zeziru/prefs/prefs.hpp"

namespace {

using namespace std::string_literals;

constexpr int kParts = 5000;

std::string model_name(int i) { return "MODEL" + std::to_string(i) + ".step"; }

// The document: one body record a part, spread evenly through other records.
std::string generated_document(std::size_t bytes) {
  const std::string filler = "|RECORD=Track|LAYER=TOP|X1=10000|Y1=20000|X2=30000|Y2=40000|WIDTH=100|NET=GND\0"s;
  const std::size_t fillers = bytes / filler.size() / kParts + 1;
  std::string out;
  out.reserve(bytes + kParts * 100);
  for (int i = 0; i < kParts; ++i) {
    for (std::size_t f = 0; f < fillers; ++f) out += filler;
    out += "|RECORD=ComponentBody|EMBED=" + std::string(i % 2 ? "FALSE" : "TRUE") + "|MODEL.NAME=" + model_name(i) +
           "|MODEL.CHECKSUM=123456|" + '\0';
  }
  return out;
}

nlohmann::json agent_answer() {
  nlohmann::json parts = nlohmann::json::array();
  for (int i = 0; i < kParts; ++i) {
    parts.push_back({"U" + std::to_string(i), "SOIC-8", {{model_name(i), 688976, 0, 2000000, 1500000}}});
  }
  return {{"ok", true}, {"kind", "board"}, {"document", "/nonexistent/Board.PcbDoc"}, {"parts", std::move(parts)}};
}

void BM_ModelCheckScanAndRows(benchmark::State& state) {
  const std::string document = generated_document(static_cast<std::size_t>(state.range(0)) << 20);
  const nlohmann::json data = agent_answer();
  const nlohmann::json args = nlohmann::json::object();
  std::size_t checked = 0;
  for (auto _ : state) {
    const auto table = prefs::embedded_models(document);
    const nlohmann::json reply = prefs::model_check_reply(data, table, args);
    checked = reply["checked"].get<std::size_t>();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["parts"] = static_cast<double>(checked);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
  state.SetComplexityN(static_cast<std::int64_t>(document.size()));
}
// Documents of 8 to 64 MiB.
BENCHMARK(BM_ModelCheckScanAndRows)->RangeMultiplier(2)->Range(8, 64)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
