// The cost estimate: the figures that drive a fab's price, read from the board
// model, and with the caller's price record rough board and assembly prices
// per order quantity. The engine carries no rates of its own.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eda_checks::input {
struct Board;
}  // namespace eda_checks::input

namespace eda_checks::cost {

// The objects of one list (pads or components) by designator, indexed once so
// that asking for each part's objects costs a lookup, not a walk of the list.
// Objects are borrowed: the list must outlive the index.
struct RefIndex {
  std::map<std::string, std::vector<const nlohmann::json*>, std::less<>> by_ref;
  std::vector<const nlohmann::json*> without_ref;  // objects whose `ref` is missing or no text
};
RefIndex index_by_ref(std::span<const nlohmann::json> items);
// The objects whose `ref` text equals the designator byte for byte, in list
// order; with no designator, the objects that have no text `ref` either.
std::span<const nlohmann::json* const> find_by_ref(const RefIndex& index, std::optional<std::string_view> ref);

// The engine check "estimate_cost" on {board, stack, rules, prices, args}.
nlohmann::json estimate_cost(const nlohmann::json& input);
// The same on the board's typed records (its `board` member is not read).
nlohmann::json estimate_cost(const nlohmann::json& input, const input::Board& board);

}  // namespace eda_checks::cost
