// The fab verbs answered in the service. fab_check: the open board against one
// fab house's built-in capability record (chosen by name, process and the
// board's copper layer count), the caller's own record, or limits alone.
// estimate_cost: the board's price-driving figures, priced from the caller's
// price record when one is given. panelize: a production panel of the board.
#include "verbs/fab.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zeziru/agent/agent.hpp"
#include "outputs/order/assembly.hpp"
#include "files/bom/materials.hpp"
#include "board/design/design.hpp"
#include "board/fab/fab.hpp"
#include "outputs/panel/panel.hpp"
#include "outputs/order/order.hpp"
#include "files/pos/pos.hpp"
#include "projects/project/project.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "verbs/port.hpp"
#include "verbs/branches.hpp"
#include "verbs/plans.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;

// `fab` and `process` are used up in choosing the record, so they are left out of the engine's
// `args`; the engine gets the chosen record under its own `fab` key instead.
constexpr std::string_view kFabNotForEngine[] = {"filePath", "fab", "process"};
// The price record travels beside `args` under `prices`, so it is taken out here to avoid sending
// it twice.
constexpr std::string_view kCostNotForEngine[] = {"filePath", "prices"};

// The layer count a record is chosen for: the stack's integer copperLayers, else 2.
std::int64_t wanted_layers(const json& stack) {
  // Gives null when the stack is no object or has no such member, for instance when it holds a
  // failure reply; the type test below then turns that into 2.
  const json layers = support::member_or_null(stack, "copperLayers");
  if (!layers.is_number_integer()) return 2;
  // An unsigned value above INT64_MAX would turn negative in the conversion below:
  // 9223372036854775808 gives 2, while 4 passes through as 4. Zero and negative counts are passed
  // on unchanged.
  if (layers.is_number_unsigned() && layers.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 2;
  return layers.get<std::int64_t>();
}

// The presence of the key decides, not its value: `{"minSilkText": null}` counts as named too. It
// makes `fab_check_input` read the silkscreen even when no fab record was chosen.
bool names_silk_limit(const json& args) {
  const json limits = support::member_or_null(args, "limits");
  return limits.is_object() && (limits.contains("minSilkText") || limits.contains("minSilkLine"));
}

// A refusal from the preflight is the verb's whole reply, and the verb is not run. `fab_check` and
// `estimate_cost` do no preflight themselves, so a caller reaching them directly skips this test.
json preflighted(const Call& call, json (*verb)(const json&, const pcb::BoardIo&)) {
  if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
  return verb(call.args, live_board_io());
}

json preflighted_fab_check(const Call& call) { return preflighted(call, &fab_check); }

// Hands over the readiness guard, the opening of a sheet (60 s) and the agent's schematic data
// command (180 s) as callbacks, so nothing here touches Zeziru before `project::part_parameters`
// asks for it.
json part_parameters(const Call& call) {
  return project::part_parameters(
      call.args,
      {[] { return zeziru::require_zeziru_ready(); },
       [](const std::string& sheet) { return zeziru::open_or_error_reply(sheet, 60); },
       [](const std::vector<std::pair<std::string, std::string>>& params) {
         return agent::call_agent({agent::cmd::schematic_data, params, std::nullopt, std::chrono::seconds(180)});
       }});
}
json preflighted_estimate_cost(const Call& call) { return preflighted(call, &estimate_cost); }

// Unlike the two preflighted verbs, the readiness guard is passed in, so `panel::panelize` decides
// when it runs.
json panelize(const Call& call) {
  return panel::panelize(call.args, {live_project_io(), [] { return zeziru::require_zeziru_ready(); }});
}

// The bill of materials, sheet parameters and pick-and-place files work
// through the live Zeziru and its agent.
const bom::MaterialsIo& live_materials_io() {
  // Built once, on first use, and shared by later calls from whichever thread. That works because
  // the callbacks capture nothing; one that held data of a single call would leak it into the
  // next.
  static const bom::MaterialsIo io{
      [] { return zeziru::require_zeziru_ready(); },
      [](const std::string& path, std::uint64_t secs) { return zeziru::open_or_error_reply(path, secs); },
      [](std::string_view command, std::vector<std::pair<std::string, std::string>> params,
         std::chrono::nanoseconds timeout) {
        return agent::call_agent({std::string(command), std::move(params), std::nullopt, timeout});
      },
      [](const json& args) { return surfaces::save(args); }};
  return io;
}

json bill_of_materials(const Call& call) { return bom::bom(call.args, live_materials_io()); }

// Sends a command without parameters. It and the three functions below are plain functions so that
// both the limits check and the assembly check can take their addresses.
json agent_command(std::string_view command, std::uint64_t secs) {
  return agent::call_agent({std::string(command), {}, std::nullopt, std::chrono::seconds(secs)});
}
json current_board_model() { return pcb::routing_state(json::object(), live_board_io()); }
std::optional<json> open_document(const std::string& path, std::uint64_t secs) {
  return zeziru::open_or_error_reply(path, secs);
}
// An empty answer means ready; otherwise the value is the refusal to return.
std::optional<json> zeziru_ready() { return zeziru::require_zeziru_ready(); }

}  // namespace

// The silkscreen is passed as a callback, so it is read only if the check calls for it.
json check_fab_limits(const json& args) {
  return fab::check_fab_limits(args, {&zeziru_ready, &open_document, &current_board_model, &agent_command,
                                      [] { return pcb::silk_state(live_board_io()); }});
}

// Takes bare arguments rather than a `Call`, so that the verb and the order below can share it.
json run_assembly_check(const json& args) {
  return order::assembly_check(
      args, {&zeziru_ready, &open_document, &current_board_model, &agent_command,
             [](const json& bom_args) { return bom::bom(bom_args, live_materials_io()); }});
}

namespace {

json assembly_check(const Call& call) { return run_assembly_check(call.args); }

// Chains the limits check, the manufacturing export, the bill of materials and the assembly check
// as callbacks. The export goes through `dispatch_verb`, so it gets its row's board edit hold and
// guard, which a direct call to its handler would skip.
json jlcpcb_order(const Call& call) {
  return order::jlcpcb_order(call.args,
                             {&zeziru_ready, &check_fab_limits,
                              [](const json& args) { return dispatch_verb("export_manufacturing", args); },
                              [](const json& args) { return bom::bom(args, live_materials_io()); }, &run_assembly_check});
}
json sheet_params(const Call& call) { return bom::sheet_params(call.args, live_materials_io()); }
json export_pos(const Call& call) { return pos::export_pos(call.args, live_materials_io()); }

constexpr std::array kBranches = {
    Branch{"assembly_check", &assembly_check},
    Branch{"bom", &bill_of_materials},
    Branch{"estimate_cost", &preflighted_estimate_cost},
    Branch{"export_pos", &export_pos},
    Branch{"fab_check", &preflighted_fab_check},
    Branch{"jlcpcb_order", &jlcpcb_order},
    Branch{"panelize", &panelize},
    Branch{"part_parameters", &part_parameters},
    Branch{"sheet_params", &sheet_params},
};

}  // namespace

// The board is read first, and its failure reply ends the work before the stack, rules or
// silkscreen are asked for.
std::expected<json, json> fab_check_input(const json& args, const pcb::BoardIo& io) {
  design::BoardRead board = design::read_board_model(io);
  if (board.failed) return std::unexpected(std::move(board.reply));
  json stack = design::read_layer_stack(design::agent_call_of(io));
  json rules = read_rules_data(io);

  // Tests `contains` first because `[]` on a constant object must not be given a missing key. A
  // null pointer means no `fab` was given, which stays distinct from an explicit null.
  const json* fab_arg = args.is_object() && args.contains("fab") ? &args["fab"] : nullptr;
  // Kept as a named value because `process` below is only a view into its string; it has to
  // outlive the call that chooses the record.
  const json process_arg = support::member_or_null(args, "process");
  std::optional<std::string_view> process;
  if (process_arg.is_string()) process = process_arg.get_ref<const std::string&>();
  // A stack reporting 4 copper layers asks for a record for 4; one without a usable count asks for
  // 2. An unsuccessful choice returns its error as the verb's reply.
  auto record = fab::choose_fab_record(fab_arg, process, wanted_layers(stack));
  if (!record) return std::unexpected(std::move(record.error()));

  // Read only when a record was chosen or the caller named a silkscreen limit. With neither, the
  // engine gets null and the extra read is saved.
  json silk = nullptr;
  if (!record->is_null() || names_silk_limit(args)) silk = pcb::silk_state(io);
  return json{{"board", std::move(board.reply)},
              {"stack", std::move(stack)},
              {"rules", std::move(rules)},
              {"silk", std::move(silk)},
              {"fab", std::move(*record)},
              {"args", design::args_without_keys(args, kFabNotForEngine)}};
}

json fab_check(const json& args, const pcb::BoardIo& io) {
  auto input = fab_check_input(args, io);
  if (!input) return std::move(input.error());
  return run_engine_on_board("fab_check", std::move(*input));
}

// Adds `prices` only on success, since a failed result holds no input to write into; its error
// passes through unchanged. Without a price record the key is present and null.
std::expected<json, json> estimate_cost_input(const json& args, const pcb::BoardIo& io) {
  auto input = board_rules_stack_input(args, io, kCostNotForEngine);
  if (input) (*input)["prices"] = support::member_or_null(args, "prices");
  return input;
}

// The error is already a complete reply, so it is returned as it stands and the engine is not run.
json estimate_cost(const json& args, const pcb::BoardIo& io) {
  auto input = estimate_cost_input(args, io);
  if (!input) return std::move(input.error());
  return run_engine_on_board("estimate_cost", std::move(*input));
}

namespace families {
std::span<const Branch> fab() { return kBranches; }
}  // namespace families

}  // namespace verbs
