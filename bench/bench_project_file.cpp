// Reading and rewriting a large project file: 1,000 documents and 20 variants
// of 1,000 variation records each (about 25,000 lines). Targets: the read and
// the variants rewrite (split, one variant changed, rebuilt) each under 20 ms,
// and linear in the file size (the half-size project beside it takes about half).
#include <benchmark/benchmark.h>

#include <string>

#include "files/bom/bom.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"

namespace {

std::string project_text(int documents, int variants, int records) {
  std::string text = "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\n\r\n";
  for (int d = 1; d <= documents; ++d) {
    text += "[Document" + std::to_string(d) + "]\r\nDocumentPath=Sheets/Sheet" + std::to_string(d) +
            (d % 10 == 0 ? ".PcbDoc" : ".SchDoc") + "\r\nAnnotationEnabled=1\r\n\r\n";
  }
  for (int v = 1; v <= variants; ++v) {
    text += "[ProjectVariant" + std::to_string(v) + "]\r\nDescription=Variant " + std::to_string(v) +
            "\r\nAllowFabrication=0\r\nParameterCount=0\r\nVariationCount=" + std::to_string(records) + "\r\n";
    for (int r = 1; r <= records; ++r) {
      text += "Variation" + std::to_string(r) + "=Designator=R" + std::to_string(r) + "|UniqueId=\\ABCDEFGH" +
              std::to_string(r) + "|Kind=" + (r % 7 == 0 ? "2|AlternatePart=ALT-" + std::to_string(r) : "1|AlternatePart=") +
              "\r\n";
    }
    text += "\r\n";
  }
  return text;
}

void BM_ReadProjectVariants(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const std::string text = project_text(1000 * scale / 2, 20, 1000 * scale / 2);
  for (auto _ : state) {
    auto info = bom::read_project_variants(text, "C:\\proj");
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
// Argument 2 is the full project, 1 the half-size one.
BENCHMARK(BM_ReadProjectVariants)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The rewrite of the variants edit: the text split, variant 10 changed (one
// record fitted again, two made not fitted) and the text rebuilt.
void BM_RewriteProjectVariants(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const std::string text = project_text(1000 * scale / 2, 20, 1000 * scale / 2);
  const project::VariantEdit edit{.name = "variant 10", .not_fitted = {"C1", "C2"}, .fitted = {"R5"}};
  const std::unordered_map<std::string, std::string> unique_ids = {{"C1", "CAAAAAAA"}, {"C2", "CBBBBBBB"}};
  for (auto _ : state) {
    project::VariantSplit split = project::split_variant_text(text);
    project::apply_variant_edit(split, edit, unique_ids);
    std::string rebuilt = project::join_variant_text(split);
    benchmark::DoNotOptimize(rebuilt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_RewriteProjectVariants)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
