// The families of verb branches the dispatcher knows. Each family lives in a
// file of this folder named after it and answers its table of branches.
#pragma once

#include <span>

#include "verbs/verbs.hpp"

namespace verbs::families {

// One line a family, in alphabetical order.
std::span<const Branch> board();        // board_summary, layers_in_use, read_board, routing_state, rules_by_kind;
                                        // component_data, component_pins, copper_layers, footprint_primitives,
                                        // layer_stack, layers, list_designators, list_nets, net_connections,
                                        // read_rules, set_layer_visibility
std::span<const Branch> catalogue();    // describe
std::span<const Branch> diagnostics();  // cancel_run, log_tail, prewarm, selftest_script_error, verb_times
std::span<const Branch> dialogs();      // check_dialogs, dialog_log, dismiss_dialogs
std::span<const Branch> lanes();        // eval, list_commands, run_command, run_script
std::span<const Branch> library();      // list_installed_libraries, uninstall_library
std::span<const Branch> lifecycle();    // agent_recover, agent_start, agent_stop, close, launch, uninstall
std::span<const Branch> project();      // activate_document, close_document
std::span<const Branch> schsheet();     // read_sheet_file
std::span<const Branch> status();       // agent_status, diagnostics, instances, progress, readiness, state,
                                        // status, window_info
std::span<const Branch> surfaces();     // animate_view, connect_workspace, demo, foreground, list_library,
                                        // open_document, open_project, panel, save, show_2d_board, show_3d_board,
                                        // show_3d_chip, show_footprint, show_library, show_project,
                                        // show_schematic, show_symbol

}  // namespace verbs::families
