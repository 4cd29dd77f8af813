// The fab verbs' handlers: the fab check and the cost estimate after the board
// preflight their rows name; the bill of materials, sheet parameters and
// pick-and-place files, the assembly check and the order, each guarding
// itself through its seams over the port.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "files/bom/materials.hpp"
#include "files/pos/pos.hpp"
#include "board/fab/fab.hpp"
#include "board/pcb/pcb.hpp"
#include "outputs/order/assembly.hpp"
#include "outputs/order/fab.hpp"
#include "outputs/order/order.hpp"
#include "zeziru/zeziru/port.hpp"

namespace order {
namespace {

using nlohmann::json;

// The bill of materials, sheet parameters and pick-and-place files work
// through the port's Zeziru and its agent.
bom::MaterialsIo materials_io(zeziru::Port& port) {
  // The lambdas hold port by reference, so these seams must not outlive the Port they were built
  // from. The handlers below build them inside the call that uses them.
  return bom::MaterialsIo{
      [&port] { return port.require_ready(); },
      [&port](const std::string& path, std::uint64_t secs) {
        // The seam passes a bare count of seconds and the port takes a duration, so the unit is
        // fixed here: 60 means 60 s.
        return port.open_document(path, std::chrono::seconds(secs));
      },
      [&port](std::string_view command, std::vector<std::pair<std::string, std::string>> params,
              std::chrono::nanoseconds timeout) {
        // The command arrives as a view and is copied into a string the request owns; params came
        // in by value and can be moved on.
        return port.call_agent({std::string(command), std::move(params), std::nullopt, timeout});
      },
      [&port](const json& args) { return port.save(args); }};
}

// Builds the seam for agent commands that carry no parameters. The command is a view, valid during
// the call, so it is copied into the request. As above, the returned function must not outlive
// port.
std::function<json(std::string_view, std::uint64_t)> agent_command(zeziru::Port& port) {
  return [&port](std::string_view command, std::uint64_t secs) {
    return port.call_agent({std::string(command), {}, std::nullopt, std::chrono::seconds(secs)});
  };
}

}  // namespace

// Shared by nothing but its argument list: it takes plain JSON arguments, so the order can run the
// same check with arguments of its own, without a Call. The routing state is asked for with an
// empty argument object.
json check_fab_limits(const json& args, zeziru::Port& port) {
  return fab::check_fab_limits(
      args, {[&port] { return port.require_ready(); },
             [&port](const std::string& path, std::uint64_t secs) {
               return port.open_document(path, std::chrono::seconds(secs));
             },
             [&port] { return pcb::routing_state(json::object(), port); }, agent_command(port),
             [&port] { return pcb::silk_state(port); }});
}

// The handler and the order both come through here, so the assembly check gets the same seams
// either way. Its bill of materials runs in-process through bom::bom, with a fresh set of seams
// for each request.
json run_assembly_check(const json& args, zeziru::Port& port) {
  return assembly_check(args, {[&port] { return port.require_ready(); },
                               [&port](const std::string& path, std::uint64_t secs) {
                                 return port.open_document(path, std::chrono::seconds(secs));
                               },
                               [&port] { return pcb::routing_state(json::object(), port); },
                               agent_command(port),
                               [&port](const json& bom_args) { return bom::bom(bom_args, materials_io(port)); }});
}

// Passing call.args selects the overload that takes JSON arguments; passing call itself would
// select this handler again.
json fab_check(const zeziru::Call& call, zeziru::Port& port) { return fab_check(call.args, port); }
json estimate_cost(const zeziru::Call& call, zeziru::Port& port) {
  return estimate_cost(call.args, port);
}

// A name before :: is looked up among namespaces, types and templates, so bom::bom still reaches
// the namespace although this function is also called bom.
json bom(const zeziru::Call& call, zeziru::Port& port) { return bom::bom(call.args, materials_io(port)); }
json sheet_params(const zeziru::Call& call, zeziru::Port& port) {
  return bom::sheet_params(call.args, materials_io(port));
}
json export_pos(const zeziru::Call& call, zeziru::Port& port) { return pos::export_pos(call.args, materials_io(port)); }

json assembly_check(const zeziru::Call& call, zeziru::Port& port) { return run_assembly_check(call.args, port); }

// The export goes through run_verb, by verb name; the other steps are called directly. Each
// lambda's args are those the order composes for that step, not the caller's.
json jlcpcb_order(const zeziru::Call& call, zeziru::Port& port) {
  return jlcpcb_order(call.args,
                      {[&port] { return port.require_ready(); },
                       [&port](const json& args) { return check_fab_limits(args, port); },
                       [&port](const json& args) { return port.run_verb("export_manufacturing", args); },
                       [&port](const json& args) { return bom::bom(args, materials_io(port)); },
                       [&port](const json& args) { return run_assembly_check(args, port); }});
}

}  // namespace order
