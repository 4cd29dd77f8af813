// The handlers of the project verbs that reach the sheet hierarchy, each named
// by its manifest row: a project created with its sheet and board, a
// project's record with its open board, a project renamed, and its variants.
// None has a readiness guard of its row: each guards itself after reading
// its arguments.
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "base/support/support.hpp"
#include "board/board/board.hpp"
#include "board/fab/fab.hpp"
#include "board/hier/hier.hpp"
#include "board/pcb/pcb.hpp"
#include "eda_base/rounding.hpp"
#include "projects/project/project.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace hier {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Three decimals, halves away from zero.
constexpr auto& round_mm = eda_checks::round3;

// The open board's record: made current, then its model and layer stack read.
std::optional<json> open_board_record(zeziru::Port& port, const std::string& board) {
  if (port.open_document(board, 30s)) return std::nullopt;
  const json model = pcb::routing_state(json::object(), port);
  const auto count = [&](const char* key) -> json {
    const json* list = support::member(model, key);
    return list != nullptr && list->is_array() ? json(list->size()) : json();
  };
  json size;
  if (support::true_member(model, "success")) {
    if (const auto box = fab::outline_points_and_bounds(model)) {
      size = {round_mm((*box)[2] - (*box)[0]), round_mm((*box)[3] - (*box)[1])};
    }
  }
  const json stack = port.call_agent({agent::cmd::layer_stack, {}, std::nullopt, agent::cmd::layer_stack.timeout});
  json layers;
  if (const json* data = support::member(stack, "data")) {
    if (const auto n = support::int_value(support::member_or_null(*data, "copperLayers"))) layers = *n;
  }
  const bool read = support::true_member(model, "success");
  return json{{"file", board},
              {"layers", std::move(layers)},
              {"parts", read ? count("components") : json()},
              {"nets", read ? count("nets") : json()},
              {"sizeMm", std::move(size)}};
}

}  // namespace

json project_info(const zeziru::Call& call, zeziru::Port& port) {
  return project::project_info(
      call.args, port,
      {[](const std::string& prj) { return sch_hierarchy(json{{"project", prj}}, live_hierarchy_io()); },
       [&port](const std::string& board) { return open_board_record(port, board); }});
}

json project_create(const zeziru::Call& call, zeziru::Port& port) {
  return project::project_create(
      call.args, port,
      {[](std::string_view relative) { return zeziru::find_in_zeziru_documents(relative); },
       [](std::string_view from, std::string_view to) { return zeziru::copy_template_file(from, to); },
       [](const json& args) { return sch_page(args); },
       [&port](const json& args) { return board::set_layer_count(args, port); }});
}

json project_rename(const zeziru::Call& call, zeziru::Port& port) {
  return project::project_rename(call.args, port, [](std::string_view prj) { return lock_project_file(prj); });
}

json variants(const zeziru::Call& call, zeziru::Port& port) {
  return project::variants(call.args, port, [](std::string_view prj) { return lock_project_file(prj); });
}

}  // namespace hier
