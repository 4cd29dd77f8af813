// The report verbs' handlers, each after the readiness guard its row names:
// the board report, which calls each check's own work in-process over the
// port, the pin/pad check and the schematic review.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "board/bodies/bodies.hpp"
#include "base/clocks/clocks.hpp"
#include "board/coppermap/coppermap.hpp"
#include "board/design/impedance.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "outputs/order/fab.hpp"
#include "outputs/report/report.hpp"
#include "outputs/report/review.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/port.hpp"

namespace report {

using nlohmann::json;

// Io is filled by position, so these entries must keep the order of its fields. Many share one
// signature: swapping two of those would still compile and put a check's reply under another
// check's key. The lambdas hold the port by reference, so io must not outlive this call.
json board_report(const zeziru::Call& call, zeziru::Port& port) {
  const Io io{
      [](const json& args) { return schematic_review(args, live_schematic_review_io()); },
      [&port](const json& args) { return pin_pad_check(args, port); },
      [&port](const json& args) { return order::check_fab_limits(args, port); },
      [&port](const json& args) { return order::run_assembly_check(args, port); },
      [&port](const json& args) { return design::impedance_widths(args, port); },
      [&port](const json& args) { return coppermap::return_path(args, port); },
      [&port](const json& args) { return bodies::height_check(args, port); },
      [&port](const json& args) { return pcb::routing_drc(args, port); },
      [&port](const json& args) {
        // A failed load becomes the balance reply itself, so the report goes on with that error in
        // place of the figures.
        auto inputs = coppermap::load_copper_inputs(args, port);
        return inputs ? copper_balance(*inputs) : std::move(inputs.error());
      },
      [&port](const std::string& path) { return port.open_document(path, std::chrono::seconds(60)); },
      [&port] { return pcb::routing_state(json::object(), port); },
      [&port](const json& args) { return pcb::zoom_to(args, port); },
      [] { return instance::main_window_of_instance(); },
      [](std::string_view operation, const json& args, std::uint64_t secs) { return ob::call_relay(operation, args, secs); },
      [] { return static_cast<std::int64_t>(clocks::unix_secs()); }};
  // Picks the overload that takes an Io, which does the work.
  return board_report(call.args, io);
}

// Forwards to the overload on plain arguments, the one the board report also calls, so both give
// the same check.
json pin_pad_check(const zeziru::Call& call, zeziru::Port& port) { return pin_pad_check(call.args, port); }

// The port is left unnamed because the review works through its own live io.
json schematic_review(const zeziru::Call& call, zeziru::Port&) {
  return schematic_review(call.args, live_schematic_review_io());
}

}  // namespace report
