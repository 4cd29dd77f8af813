// The fab verbs answered from the checks engine, through the port given:
// the engine input assembled from the open board (board model, layer stack,
// design rules, and for the fab check the chosen capability record and the
// silkscreen), then the engine's check.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>

namespace zeziru {
class Port;
}  // namespace zeziru

namespace order {

// The fab check's engine input {board, stack, rules, silk, fab, args} with
// the board model's JSON as `board`, as the engine's other callers hand it, or
// the reply to answer (a failed board read, an unknown fab). The verb reads
// the same board, stack, rules and silkscreen and hands the engine the board
// as typed records instead.
std::expected<nlohmann::json, nlohmann::json> fab_check_input(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json fab_check(const nlohmann::json& args, zeziru::Port& io);

// The built-in fab-limit check and the assembly check with the seams over a
// port, as the order and the board report call them in-process.
nlohmann::json check_fab_limits(const nlohmann::json& args, zeziru::Port& port);
nlohmann::json run_assembly_check(const nlohmann::json& args, zeziru::Port& port);

// The cost estimate's engine input {board, stack, rules, prices, args} with
// the board model's JSON as `board`, as the engine's other callers hand it, or
// the failed board read to answer. The verb reads the same board, rules and
// stack and hands the engine the board as typed records instead.
std::expected<nlohmann::json, nlohmann::json> estimate_cost_input(const nlohmann::json& args,
                                                                  zeziru::Port& io);
nlohmann::json estimate_cost(const nlohmann::json& args, zeziru::Port& io);

}  // namespace order
