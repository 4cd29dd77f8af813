// Zeziru's own board tools driven through their dialogs: the Situs
// autorouter, the teardrop tool and the silkscreen preparation tool. Each run
// starts the tool's process, waits for its dialog, sets the dialog's controls
// through the relay's UI Automation operations, presses its button, waits for
// Zeziru to come back (the agent's heartbeat) and measures the board before
// and after. Everything Zeziru-side goes through the seams of ToolIo, and
// every wait through the clock seam, so that tests drive both.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace agent {
struct AgentRequest;
}  // namespace agent
namespace pcb {
struct BoardModel;
}  // namespace pcb

namespace zeziru {
class Port;
}  // namespace zeziru

namespace route {

// A seam of its own: the relay, the window and dialog lists and the heartbeat are not on the port.
struct ToolIo {
  // The readiness guard: none when Zeziru is ready, else the reply to answer.
  std::function<std::optional<nlohmann::json>()> ready;
  // None when Zeziru opened the document, else the failure reply to answer.
  std::function<std::optional<nlohmann::json>(const std::string& path, std::uint64_t timeout_secs)> open_document;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  std::function<nlohmann::json(std::string_view operation, const nlohmann::json& args, std::uint64_t timeout_secs)>
      call_relay;
  // The windows of the selected Zeziru as window records, read afresh.
  std::function<nlohmann::json()> windows;
  std::function<bool()> heartbeat_fresh;
  // The dialogs of the selected Zeziru that are open now.
  std::function<nlohmann::json()> dialogs_left;
  // The save verb.
  std::function<nlohmann::json(const nlohmann::json& args)> save;
  // The routing_drc verb (unrouted connections and online DRC errors).
  std::function<nlohmann::json(const nlohmann::json& args)> routing_drc;
  // The run_drc verb (the batch DRC of a board file).
  std::function<nlohmann::json(const nlohmann::json& args)> run_drc;
};

// One checkbox of a tool dialog and the state the run wants it in.
struct DialogToggle {
  std::string label;
  bool wanted = false;
};

// The first window of `windows` that is not Zeziru's main window and whose
// title, lower-cased, holds `text` (given in lower case).
std::optional<nlohmann::json> find_dialog_in(const nlohmann::json& windows, std::string_view text);
// One look for the tool's dialog among the windows read afresh.
std::optional<nlohmann::json> find_dialog_window(std::string_view text, const ToolIo& io);
// The toggle state of a checkbox in a desktop_ui_tree reply (its `root`, or
// the JSON text of its `output`).
std::optional<std::string> find_toggle_state(const nlohmann::json& tree_reply, std::string_view label);
// The member's bool when it is a JSON bool, else the default.
bool bool_arg(const nlohmann::json& args, std::string_view key, bool fallback);

// A tool dialog found on screen: its hwnd as the window list gave it, and the
// steps taken on it so far.
struct ToolDialog {
  nlohmann::json hwnd;
  nlohmann::json steps = nlohmann::json::array();
};

// What differs between the three tools' runs.
struct ToolSpec {
  std::string_view process;
  std::string_view params;
  std::string_view title;  // lower case
  std::string_view not_found_code;
  std::string_view not_found_hint;
  int tree_depth = 10;
  int tree_nodes = 200;
  std::chrono::milliseconds first_pause{2000};
  std::chrono::milliseconds poll_pause{600};
  std::uint64_t default_timeout_secs = 300;
};

// Starts the tool and waits for its dialog (40 looks 0.5 s apart); the
// not-found reply {success false, errorCode, _hint} when it never shows.
std::expected<ToolDialog, nlohmann::json> launch_tool(const ToolSpec& spec, const ToolIo& io);
// desktop_ui_select of a radio button, recorded as {step_key: label, success}.
void select_radio(ToolDialog& dialog, std::string_view label, std::string_view step_key, const ToolIo& io);
// Reads the dialog's checkboxes once and flips those not in the wanted state
// (a box of unknown state is flipped only when it is wanted on).
void set_toggles(ToolDialog& dialog, const ToolSpec& spec, std::span<const DialogToggle> toggles, const ToolIo& io);
// Presses a button, recorded as {uiClick: shown, success}; answers the relay's success.
nlohmann::json press(ToolDialog& dialog, const nlohmann::json& target, std::string_view shown, const ToolIo& io);
// Waits for Zeziru to come back: the first pause, then heartbeat polls while
// under the limit. Answers the clock reading the limit is measured from.
std::chrono::steady_clock::time_point wait_for_zeziru(const ToolSpec& spec, std::chrono::nanoseconds limit,
                                                      const ToolIo& io);

// The silkscreen DRC counts of one batch DRC run of a board file.
nlohmann::json silk_drc_summary(const std::string& board_path, const ToolIo& io);
std::int64_t count_rule_hits(const nlohmann::json& violations, std::string_view rule);
// {unconnected, errors} from routing_drc (nulls when it cannot be read).
nlohmann::json board_route_counts(const ToolIo& io);
// The board's teardrop count from the agent; null when it cannot be read.
nlohmann::json teardrop_count(const ToolIo& io);

nlohmann::json autoroute(const nlohmann::json& args, const ToolIo& io);
nlohmann::json teardrops(const nlohmann::json& args, const ToolIo& io);
nlohmann::json silkscreen_prep(const nlohmann::json& args, const ToolIo& io);

// The tool dialogs' seams over a port: its agent, open, save and verbs, the
// relay, the windows read afresh, the heartbeat, the dialogs left open and
// the routing check.
ToolIo tool_io(zeziru::Port& port);

// The `data` of the agent's read_rules answer; null when it has none (a
// failed read is no failure here: the engine then works without rules).
nlohmann::json read_rules_data(zeziru::Port& io);

// The engine input of a plan or check on the open board: the board model
// (its failure reply when it cannot be read, then nothing else is read), the
// design rules, the layer stack and the arguments less those named.
std::expected<nlohmann::json, nlohmann::json> board_rules_stack_input(
    const nlohmann::json& args, zeziru::Port& io, std::span<const std::string_view> not_for_engine);

// The same input without the board: the design rules, the layer stack and
// the arguments less those named, read in that order.
nlohmann::json rules_stack_input(const nlohmann::json& args, zeziru::Port& io,
                                 std::span<const std::string_view> not_for_engine);

// The engine's check `check` on `input` and the board model handed to the
// engine as its typed board (pcb::engine_board), for a check the engine reads
// a typed board for (eda_checks::takes_typed_board): the reply
// run_engine_on_board gives on the same input with the model's JSON as its
// board, without that JSON being built.
nlohmann::json run_engine_on_model(std::string_view check, const nlohmann::json& input, const pcb::BoardModel& model);

// The engine's check or plan on an input built around read_board_model's
// board, which is handed back afterwards (pcb::shelve_board_reply) for the
// next verb that reads the same revision.
nlohmann::json run_engine_on_board(std::string_view check, nlohmann::json input);

// plan_route after the board preflight: board, layer stack and rules to the
// engine; apply sends a found route's routeNet to route_net with the plan's
// revision as expectedRevision.
nlohmann::json plan_route(const nlohmann::json& args, zeziru::Port& io);
// plan_fanout after the board preflight: board, layer stack and rules to the
// engine; apply routes every call of a clean plan in one edit script.
nlohmann::json plan_fanout(const nlohmann::json& args, zeziru::Port& io);

}  // namespace route
