// libFuzzer target of the bound on JSON from outside the process: any bytes
// under small bounds. A text the bound lets through and the parser reads
// nests and counts within the bounds, and is written and read back the same;
// a text it refuses is never parsed.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"

namespace {

// How deep the value nests and how many values it holds, without recursion.
std::pair<std::size_t, std::size_t> depth_and_values(const nlohmann::json& root) {
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&root, 0}};
  std::size_t deepest = 0, values = 0;
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    ++values;
    if (!v->is_array() && !v->is_object()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& e : *v) todo.push_back({&e, depth + 1});
  }
  return {deepest, values};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace jsonio = eda_checks::jsonio;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const jsonio::Bounds bounds{.max_bytes = 4096, .max_depth = 8, .max_values = 64};
  const bool refused = jsonio::bounds_refusal(text, bounds).has_value();
  const nlohmann::json value = jsonio::parse_bounded(text, bounds);
  if (refused && !value.is_discarded()) std::abort();
  if (value.is_discarded()) return 0;
  const auto [depth, values] = depth_and_values(value);
  // Every value but a lone scalar is counted by its container or a comma,
  // and a scalar standing alone is one value more.
  if (depth > bounds.max_depth || values > bounds.max_values + 1) std::abort();
  const std::string written = jsonio::dump(value);
  const nlohmann::json again = nlohmann::json::parse(written, nullptr, false);
  if (again.is_discarded() || jsonio::dump(again) != written) std::abort();
  return 0;
}
