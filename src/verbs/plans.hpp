// The plan verbs answered from the checks engine, with the board seams given:
// the engine input assembled from the open board, the engine's plan, and with
// `apply` true the plan carried out as one undo step.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <span>
#include <string_view>

#include "board/bodies/bodies.hpp"
#include "board/route/route.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace verbs {

// The engine input and run every check on the open board shares, and the
// routing plans (the board route module's).
using route::board_rules_stack_input;
using route::plan_fanout;
using route::plan_route;
using route::read_rules_data;
using route::run_engine_on_board;

// The placement plans (the board bodies module's).
using bodies::check_orientation;
using bodies::place_decoupling;

}  // namespace verbs
