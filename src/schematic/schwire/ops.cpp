// One batch of edit op lines sent to the agent, and what its answer says.
#include "zeziru/agent/agent.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"

namespace schwire {

using nlohmann::json;

std::expected<std::vector<json>, json> run_sch_ops(const json& args, std::span<const std::string> lines) {
  if (lines.empty()) return std::vector<json>{};
  std::string payload;
  for (const std::string& line : lines) {
    // The newline goes between lines and not after the last. A line must not hold a newline
    // itself, or it would read as two ops and shift the results.
    if (!payload.empty()) payload += '\n';
    payload += line;
  }
  const json reply =
      agent::call_agent({agent::cmd::sch_ops, {}, std::move(payload), support::timeout_duration(args, 120)});
  auto data = sch::agent_reply_data(reply);
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<json> results;
  // A reply without a results array gives an empty list and not an error.
  if (const json* r = support::member(*data, "results"); r != nullptr && r->is_array()) {
    results.assign(r->begin(), r->end());
  }
  return results;
}

json failed_results(std::span<const json> results) {
  json out = json::array();
  for (const json& r : results) {
    const json* result = support::member(r, "result");
    // A missing or non-text `result` counts as failed too, and the whole result object is kept.
    if (result == nullptr || !result->is_string() || result->get_ref<const std::string&>() != "ok") out.push_back(r);
  }
  return out;
}

json result_ids(std::span<const json> results) {
  json out = json::array();
  for (const json& r : results) {
    const json* key = support::member(r, "key");
    // Results without a key are skipped, so positions here do not match the op lines; line_ids
    // keeps them.
    if (key != nullptr && key->is_string() && !key->get_ref<const std::string&>().empty()) {
      out.push_back(item_id(key->get_ref<const std::string&>()));
    }
  }
  return out;
}

json line_ids(std::span<const json> results, std::size_t first, std::size_t count) {
  json out = json::array();
  for (std::size_t i = first; i < first + count; ++i) {
    // Each line asked for gets an entry: two keyed results and a count of 3 give two ids and a
    // null.
    const json* key = i < results.size() ? support::member(results[i], "key") : nullptr;
    if (key != nullptr && key->is_string() && !key->get_ref<const std::string&>().empty()) {
      out.push_back(item_id(key->get_ref<const std::string&>()));
    } else {
      out.push_back(nullptr);
    }
  }
  return out;
}

OpRunner agent_runner(const json& args) {
  // The runner holds `args` by reference and must not outlive it.
  return [&args](std::span<const std::string> lines) { return run_sch_ops(args, lines); };
}

json on_read_sheet(const json& args, SheetEditReply reply) {
  auto dump = read_sheet_dump(args);
  if (!dump) return std::move(dump.error());
  return reply(*dump, args, agent_runner(args));
}

}  // namespace schwire
