// The fab verbs answered from the checks engine. fab_check: the open board
// against one fab house's built-in capability record (chosen by name, process
// and the board's copper layer count), the caller's own record, or limits
// alone. estimate_cost: the board's price-driving figures, priced from the
// caller's price record when one is given.
#include "outputs/order/fab.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "board/design/design.hpp"
#include "board/fab/fab.hpp"
#include "board/pcb/pcb.hpp"
#include "board/route/route.hpp"
#include "base/support/support.hpp"

namespace order {
namespace {

using nlohmann::json;

constexpr std::string_view kFabNotForEngine[] = {"filePath", "fab", "process"};
constexpr std::string_view kCostNotForEngine[] = {"filePath", "prices"};

// The layer count a record is chosen for: the stack's integer copperLayers, else 2.
std::int64_t wanted_layers(const json& stack) {
  const json layers = support::member_or_null(stack, "copperLayers");
  if (!layers.is_number_integer()) return 2;
  if (layers.is_number_unsigned() && layers.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 2;
  return layers.get<std::int64_t>();
}

bool names_silk_limit(const json& args) {
  const json limits = support::member_or_null(args, "limits");
  return limits.is_object() && (limits.contains("minSilkText") || limits.contains("minSilkLine"));
}

// The fab check's input beside the board, read after it: the layer stack, the
// design rules, the fab record the arguments choose (or the reply when none
// is found), the silkscreen when a limit needs it, and the arguments for the
// engine.
std::expected<json, json> input_beside_board(const json& args, zeziru::Port& io) {
  json stack = design::read_layer_stack(design::agent_call_of(io));
  json rules = route::read_rules_data(io);

  const json* fab_arg = args.is_object() && args.contains("fab") ? &args["fab"] : nullptr;
  const json process_arg = support::member_or_null(args, "process");
  std::optional<std::string_view> process;
  if (process_arg.is_string()) process = process_arg.get_ref<const std::string&>();
  auto record = fab::choose_fab_record(fab_arg, process, wanted_layers(stack));
  if (!record) return std::unexpected(std::move(record.error()));

  json silk = nullptr;
  if (!record->is_null() || names_silk_limit(args)) silk = pcb::silk_state(io);
  return json{{"stack", std::move(stack)},
              {"rules", std::move(rules)},
              {"silk", std::move(silk)},
              {"fab", std::move(*record)},
              {"args", design::args_without_keys(args, kFabNotForEngine)}};
}

}  // namespace

std::expected<json, json> fab_check_input(const json& args, zeziru::Port& io) {
  design::BoardRead board = design::read_board_model(io);
  if (board.failed) return std::unexpected(std::move(board.reply));
  auto input = input_beside_board(args, io);
  if (input) (*input)["board"] = std::move(board.reply);
  return input;
}

json fab_check(const json& args, zeziru::Port& io) {
  // The engine reads the board as typed records taken from the model itself.
  auto board = pcb::read_shared_board_items(io);
  if (!board) return std::move(board.error());
  auto input = input_beside_board(args, io);
  if (!input) return std::move(input.error());
  return route::run_engine_on_model("fab_check", *input, **board);
}

std::expected<json, json> estimate_cost_input(const json& args, zeziru::Port& io) {
  auto input = route::board_rules_stack_input(args, io, kCostNotForEngine);
  if (input) (*input)["prices"] = support::member_or_null(args, "prices");
  return input;
}

json estimate_cost(const json& args, zeziru::Port& io) {
  // The engine reads the board as typed records taken from the model itself.
  auto board = pcb::read_shared_board_items(io);
  if (!board) return std::move(board.error());
  json input = route::rules_stack_input(args, io, kCostNotForEngine);
  input["prices"] = support::member_or_null(args, "prices");
  return route::run_engine_on_model("estimate_cost", input, **board);
}

}  // namespace order
