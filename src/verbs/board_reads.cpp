// Board reads: the branches that read the board that is current in Zeziru
// through the agent: the board model (routing_state) and the views of the
// sectioned board read (read_board, board_summary, rules_by_kind, layers_in_use).
#include "verbs/board_reads.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "agent/agent.hpp"
#include "board/board.hpp"
#include "verbs/branches.hpp"
#include "routing/routing.hpp"
#include "support/support.hpp"
#include "zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;

constexpr std::string_view kDefaultSections = "components,nets,layers,copper,rules,occupancy,outline";
constexpr std::string_view kDefaultLimit = "2000";
constexpr std::uint64_t kBoardReadFloorSecs = 120;

// The board read's seams filled with the live agent round trip and Zeziru's open.
routing::BoardIo live_board_io() {
  // Neither lambda captures anything, so the returned seams hold no reference to a call and may
  // outlive it.
  return routing::BoardIo{
      [](const routing::AgentCommand& c) {
        return agent::call_agent(agent::AgentRequest{c.command, c.params, c.payload, c.timeout});
      },
      [](const std::string& path, std::chrono::seconds timeout) {
        return zeziru::open_or_error_reply(path, static_cast<std::uint64_t>(timeout.count()));
      }};
}

nlohmann::json routing_state(const Call& call) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  return routing::routing_state(call.args, live_board_io());
}

// Gives a copy of the member, or null when obj is not an object or lacks the key, so callers can
// test the type of the result directly. A member stored as null looks the same as an absent one.
json member_or_null(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it != obj.end() ? *it : json();
}

json board_or_null(const json& data) {
  auto name = board::board_name(data);
  return name ? json(std::move(*name)) : json();
}

// Serves four verbs with the same read; call.name first matters in board_view_reply. The guard
// runs before the request is built, and its refusal is returned as it stands.
json board_view(const Call& call) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  BoardReadRequest request = board_read_request(call);
  const json reply =
      agent::call_agent(agent::AgentRequest{"read_board", std::move(request.params), std::nullopt, request.timeout});
  return board_view_reply(call, reply);
}

// A verb added here with board_view also needs its own case in board_view_reply, or it gets the
// read_board view.
constexpr std::array kBranches = {
    Branch{"board_summary", &board_view}, Branch{"layers_in_use", &board_view},
    Branch{"read_board", &board_view},    Branch{"routing_state", &routing_state},
    Branch{"rules_by_kind", &board_view},
};

}  // namespace

// Both parameters travel as text, the limit too. With neither argument given, the read asks for
// all seven default sections and a limit of "2000".
BoardReadRequest board_read_request(const Call& call) {
  return BoardReadRequest{{{"sections", support::arg_text_or(call.args, "sections", kDefaultSections)},
                           {"limit", support::arg_text_or(call.args, "limit", kDefaultLimit)}},
                          call.timeout(kBoardReadFloorSecs)};
}

json board_view_reply(const Call& call, const json& agent_reply) {
  const json data = member_or_null(agent_reply, "data");
  // The order of the tests matters: data is const, so indexing it needs a key known to exist, and
  // get<bool> throws on a value that is not a boolean. An ok of 1 or "true" therefore counts as
  // failure and returns the agent's answer untouched.
  if (!data.is_object() || !member_or_null(data, "ok").is_boolean() || !data["ok"].get<bool>()) return agent_reply;
  json reply = {{"success", true}, {"roundtripMs", member_or_null(agent_reply, "roundtripMs")}};
  // Tested before the verb name, so raw gives the same reply shape for all four verbs, without
  // board or _hint.
  if (support::flag_on(call.args, "raw")) {
    reply["raw"] = data;
    return reply;
  }
  if (call.name == "board_summary") {
    reply["summary"] = board::read_board_summary(data);
    reply["_hint"] = "One agent round trip; every view below is derived in the bridge.";
  } else if (call.name == "rules_by_kind") {
    reply["board"] = board_or_null(data);
    reply["rulesByKind"] = board::rule_kinds(data);
  } else if (call.name == "layers_in_use") {
    reply["board"] = board_or_null(data);
    reply["copperLayersInUse"] = board::layers_with_primitives(data);
    reply["layersWithPrimitives"] = board::occupancy_sorted(data);
    reply["_hint"] =
        "copperLayersInUse = COPPER layers carrying copper, densest first \u2014 a floor, not the stack (an empty inner "
        "plane is invisible). layersWithPrimitives additionally counts silkscreen and mechanical.";
  } else {
    // The fallback for every name not matched above; of the verbs in kBranches that use
    // board_view, this is read_board.
    reply["board"] = board_or_null(data);
    reply["summary"] = board::read_board_summary(data);
    reply["designators"] = board::component_refs(data);
    reply["nets"] = board::nets_array(data);
    reply["layers"] = board::reply_array(data, "layers", "layers");
    reply["copperLayers"] = board::copper_layers_used(data);
    reply["rules"] = board::rules_array(data);
    reply["_hint"] =
        "The raw read behind every introspection view \u2014 record it as a test fixture with `raw:true`.";
  }
  return reply;
}

std::span<const Branch> families::board_reads() { return kBranches; }

}  // namespace verbs
