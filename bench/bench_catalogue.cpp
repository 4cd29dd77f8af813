// The cost of zeziru_describe: a call once the reply is built (a copy of the
// kept object), the build itself, and the reply's JSON text.
#include <benchmark/benchmark.h>

#include <array>
#include <nlohmann/json.hpp>

#include "eda_base/jsonio.hpp"
#include "verbs/verbs.hpp"
#include "verbs/catalogue.hpp"

namespace {

void BM_DescribeCall(benchmark::State& state) {
  const nlohmann::json args = nlohmann::json::object();
  verbs::dispatch_verb("zeziru_describe", args);  // the first call builds the reply
  for (auto _ : state) benchmark::DoNotOptimize(verbs::dispatch_verb("zeziru_describe", args));
}
BENCHMARK(BM_DescribeCall)->Unit(benchmark::kMicrosecond);

// The verb's reply as the service sends it: dispatch and serialise.
void BM_DescribeAnswered(benchmark::State& state) {
  const nlohmann::json args = nlohmann::json::object();
  verbs::dispatch_verb("zeziru_describe", args);
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::jsonio::dump(verbs::dispatch_verb("zeziru_describe", args)));
}
BENCHMARK(BM_DescribeAnswered)->Unit(benchmark::kMicrosecond);

void BM_DescribeBuild(benchmark::State& state) {
  const auto texts = verbs::catalogue_family_texts();
  for (auto _ : state) benchmark::DoNotOptimize(verbs::build_describe_reply(texts));
}
BENCHMARK(BM_DescribeBuild)->Unit(benchmark::kMicrosecond);

void BM_DescribeText(benchmark::State& state) {
  const nlohmann::json reply = verbs::describe();
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::jsonio::dump(reply));
  state.counters["bytes"] = static_cast<double>(eda_checks::jsonio::dump(reply).size());
}
BENCHMARK(BM_DescribeText)->Unit(benchmark::kMicrosecond);

}  // namespace
