// The plan verbs answered from the checks engine, with the board seams given:
// the engine input assembled from the open board, the engine's plan, and with
// `apply` true the plan carried out as one undo step.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <span>
#include <string_view>

namespace pcb {
struct BoardIo;
}  // namespace pcb

namespace verbs {

// The `data` of the agent's read_rules answer; null when it has none (a
// failed read is no failure here: the engine then works without rules).
nlohmann::json read_rules_data(const pcb::BoardIo& io);

// The engine input of a plan or check on the open board: the board model
// (its failure reply when it cannot be read, then nothing else is read), the
// design rules, the layer stack and the arguments less those named.
std::expected<nlohmann::json, nlohmann::json> board_rules_stack_input(
    const nlohmann::json& args, const pcb::BoardIo& io, std::span<const std::string_view> not_for_engine);

// The engine's check or plan on an input built around read_board_model's
// board, which is handed back afterwards (pcb::shelve_board_reply) for the
// next verb that reads the same revision.
nlohmann::json run_engine_on_board(std::string_view check, nlohmann::json input);

// plan_route after the board preflight: board, layer stack and rules to the
// engine; apply sends a found route's routeNet to route_net with the plan's
// revision as expectedRevision.
nlohmann::json plan_route(const nlohmann::json& args, const pcb::BoardIo& io);
// plan_fanout after the board preflight: board, layer stack and rules to the
// engine; apply routes every call of a clean plan in one edit script.
nlohmann::json plan_fanout(const nlohmann::json& args, const pcb::BoardIo& io);
// place_decoupling after the board preflight: board and 3D bodies to the
// engine; apply sends the plan's moveArgs to move_parts.
nlohmann::json place_decoupling(const nlohmann::json& args, const pcb::BoardIo& io);
// check_orientation after the board preflight: the quarter-turn advice on the
// board model; `parts` may also be one text split at commas and semicolons.
nlohmann::json check_orientation(const nlohmann::json& args, const pcb::BoardIo& io);

}  // namespace verbs
