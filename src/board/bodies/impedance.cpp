// The impedance check answered from the checks engine: it reads the layer
// stack, runs the check and passes the reply on, and can also write its
// per-layer width or pair rules to the board with add_rule.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "board/bodies/bodies.hpp"
#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace bodies {
namespace {

using nlohmann::json;

constexpr std::string_view kNotForEngine[] = {"filePath"};
constexpr std::string_view kAppliedHint =
    "Widths are for uncoated copper: solder mask lowers an outer layer's impedance by about 1 to 3 ohm. Inner layers "
    "assume planes on both neighbours. apply wrote one width or diffpair rule per layer (OnLayer) at +/-10%: applied "
    "says which landed.";

// Sends each planned rule to add_rule, scoped to the caller's query and to
// its layer, and lists what landed.
void apply_rules(json& reply, const std::string& scope, zeziru::Port& io) {
  const json* plan = support::member(reply, "apply");
  const json* rules = plan != nullptr ? support::member(*plan, "rules") : nullptr;
  json applied = json::array();
  std::size_t refused = 0;
  for (const json& rule : rules != nullptr && rules->is_array() ? *rules : json::array()) {
    const json* tool = support::member(rule, "toolLayer");
    const std::string tool_layer = tool != nullptr && tool->is_string() ? tool->get<std::string>() : std::string();
    json spec = rule;
    if (spec.is_object()) {
      for (const char* key : {"scope", "layer", "toolLayer"}) spec.erase(key);
    }
    spec["scope1"] = "(" + scope + ") And OnLayer('" + tool_layer + "')";
    const json added = pcb::add_rule(spec, io);
    const json* ok = support::member(added, "success");
    const bool landed = ok != nullptr && ok->is_boolean() && ok->get<bool>();
    if (!landed) ++refused;
    applied.push_back({{"layer", support::member_or_null(rule, "layer")},
                       {"name", support::member_or_null(rule, "name")},
                       {"success", ok != nullptr ? *ok : json(false)},
                       {"error", design::rule_reply_error(added)}});
  }
  const std::size_t count = applied.size();
  reply["applied"] = std::move(applied);
  reply["_hint"] = kAppliedHint;
  // A partial outcome is a failed edit: the reply keeps every member, and
  // applied names the rules that did not land.
  if (refused > 0) {
    reply["success"] = false;
    reply["errorCode"] = "some_not_applied";
    reply["error"] = std::to_string(refused) + " of " + std::to_string(count) +
                     " rules were not added: applied gives each one's error";
  }
}

}  // namespace

json impedance(const json& args, zeziru::Port& io) {
  json stack = design::read_layer_stack(design::agent_call_of(io));
  if (stack.is_null()) {
    return {{"success", false}, {"errorCode", "no_stack"}, {"error", "the layer stack could not be read (open a board first)"}};
  }
  json reply = run_checks_engine("impedance", json{{"stack", std::move(stack)},
                                                   {"args", design::args_without_keys(args, kNotForEngine)}});
  const json* apply = support::member(args, "apply");
  const json* scope = apply != nullptr ? support::member(*apply, "scope") : nullptr;
  if (!support::true_member(reply, "success") || scope == nullptr || !scope->is_string()) return reply;
  apply_rules(reply, scope->get<std::string>(), io);
  return reply;
}

json impedance(const zeziru::Call& call, zeziru::Port& port) { return impedance(call.args, port); }

}  // namespace bodies
