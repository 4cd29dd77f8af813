// The cost estimate: the figures that drive a fab's price, read from the board
// model, and with the caller's price record rough board and assembly prices
// per order quantity. The engine carries no rates of its own.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace eda_checks::cost {

// The engine check "estimate_cost" on {board, stack, rules, prices, args}.
nlohmann::json estimate_cost(const nlohmann::json& input);

}  // namespace eda_checks::cost
