// Agent reads: the branches that answer one named read command of the
// resident agent on the open board. None uses the caller's `timeout`: each
// command has its own fixed time-out. A few finish the agent's reply (airline
// lengths, board layer names); layer_stack with edit arguments is an edit.
#include "verbs/agent_reads.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "verbs/branches.hpp"
#include "design/design.hpp"
#include "fplayers/fplayers.hpp"
#include "routing/routing.hpp"
#include "support/support.hpp"

namespace verbs {
namespace {

// A required argument: present in any form (a null reads as "null").
struct Required {
  std::string_view key;
  std::string_view error;
};

struct ReadRow {
  std::string_view verb;
  std::uint64_t timeout_secs;
  AgentParams (*params)(const nlohmann::json& args);
  Required required;
  void (*finish)(nlohmann::json& reply) = nullptr;  // changes the agent's reply in place
};

AgentParams no_params(const nlohmann::json&) { return {}; }

AgentParams component_data_params(const nlohmann::json& args) {
  return {{"designator", support::arg_text_or(args, "designator", "")},
          {"limit", support::arg_text_or(args, "limit", "500")}};
}

AgentParams designator_params(const nlohmann::json& args) {
  return {{"designator", support::arg_text_or(args, "designator", "")}};
}

AgentParams net_connections_params(const nlohmann::json& args) {
  return {{"net", support::arg_text_or(args, "net", "")}, {"limit", support::arg_text_or(args, "limit", "4000")}};
}

AgentParams layer_visibility_params(const nlohmann::json& args) {
  return {{"layerId", support::arg_text_or(args, "layerId", "")},
          {"displayed", support::flag_not_off(args, "displayed") ? "1" : "0"}};
}

// The agent command of each verb has the verb's own name.
constexpr std::array kRows = {
    ReadRow{"list_designators", 90, &no_params, {}},
    ReadRow{"list_nets", 90, &no_params, {}},
    ReadRow{"layers", 90, &no_params, {}},
    ReadRow{"copper_layers", 90, &no_params, {}},
    ReadRow{"read_rules", 90, &no_params, {}},
    ReadRow{"component_data", 90, &component_data_params, {}},
    ReadRow{"component_pins", 90, &designator_params, {"designator", "designator is required (e.g. U1)"}},
    ReadRow{"set_layer_visibility", 60, &layer_visibility_params,
            {"layerId", "layerId is required (from zeziru_layers)"}},
    ReadRow{"layer_stack", 60, &no_params, {}, &routing::layer_stack_reply},
    ReadRow{"net_connections", 120, &net_connections_params, {}, &design::add_airline_mm},
    ReadRow{"footprint_primitives", 120, &designator_params,
            {"designator", "designator is required (a placed component, e.g. U1)"}, &fplayers::name_footprint_layers},
};

// Any of these keys, whatever its value, makes a layer_stack call an edit.
bool is_stack_edit(const nlohmann::json& args) {
  if (!args.is_object()) return false;
  return std::ranges::any_of(std::array{"add", "remove", "set", "totalMm"},
                             [&](const char* key) { return args.contains(key); });
}

const ReadRow* find_row(std::string_view verb) {
  for (const ReadRow& row : kRows) {
    if (row.verb == verb) return &row;
  }
  return nullptr;
}

nlohmann::json agent_read(const Call& call) {
  if (call.name == "layer_stack" && is_stack_edit(call.args)) return design::edit_layer_stack(call.args);
  AgentReadPlan plan = plan_agent_read(call.name, call.args);
  if (!plan.missing.empty()) return {{"success", false}, {"error", plan.missing}};
  nlohmann::json reply = agent_read_op(plan.command, std::move(plan.params), plan.timeout_secs);
  finish_agent_read(call.name, reply);
  return reply;
}

constexpr auto kBranches = [] {
  std::array<Branch, kRows.size()> branches{};
  for (std::size_t i = 0; i < kRows.size(); ++i) branches[i] = Branch{kRows[i].verb, &agent_read};
  return branches;
}();

}  // namespace

AgentReadPlan plan_agent_read(std::string_view verb, const nlohmann::json& args) {
  const ReadRow* row = find_row(verb);
  if (row == nullptr) return AgentReadPlan{{}, {}, 0, "unknown agent read " + std::string(verb)};
  if (!row->required.key.empty() && !support::arg_text(args, row->required.key)) {
    return AgentReadPlan{std::string(verb), {}, row->timeout_secs, std::string(row->required.error)};
  }
  return AgentReadPlan{std::string(verb), row->params(args), row->timeout_secs, {}};
}

void finish_agent_read(std::string_view verb, nlohmann::json& reply) {
  const ReadRow* row = find_row(verb);
  if (row != nullptr && row->finish != nullptr) row->finish(reply);
}

std::span<const Branch> families::agent_reads() { return kBranches; }

}  // namespace verbs
