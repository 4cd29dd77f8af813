// The engine checks a manifest row answers by itself: the dispatcher gathers
// the companions the row names from the open board and runs the check named
// as the verb on them.
#include "verbs/engine.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

#include "board/bodies/bodies.hpp"
#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "verbs/plans.hpp"

namespace verbs {
namespace {

using nlohmann::json;

// The arguments the service reads itself (the board it opens) stay out of the engine input.
constexpr std::string_view kNotForEngine[] = {"filePath"};

}  // namespace

std::expected<json, json> engine_input(unsigned companions, const json& args, zeziru::Port& io) {
  json input = json::object();
  if ((companions & companion::board) != 0) {
    design::BoardRead board = design::read_board_model(io);
    if (board.failed) return std::unexpected(std::move(board.reply));
    input["board"] = std::move(board.reply);
  }
  if ((companions & companion::pours) != 0) input["pours"] = pcb::pour_state(io);
  if ((companions & companion::stack) != 0) input["stack"] = design::read_layer_stack(design::agent_call_of(io));
  if ((companions & companion::rules) != 0) input["rules"] = read_rules_data(io);
  input["args"] = design::args_without_keys(args, kNotForEngine);
  return input;
}

json engine_check(std::string_view check, unsigned companions, const json& args, zeziru::Port& io) {
  auto input = engine_input(companions, args, io);
  if (!input) return std::move(input.error());
  return run_engine_on_board(check, std::move(*input));
}

}  // namespace verbs
