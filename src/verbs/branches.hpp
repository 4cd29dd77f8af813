// The families of verb branches the dispatcher knows. Each family lives in a
// file of this folder named after it and answers its table of branches.
#pragma once

#include <span>

#include "verbs.hpp"

namespace verbs::families {

// One line a family, in alphabetical order.
std::span<const Branch> agent_reads();  // component_data, component_pins, copper_layers, layers, list_designators,
                                        // list_nets, read_rules, set_layer_visibility
std::span<const Branch> application();  // close, launch
std::span<const Branch> board_reads();  // routing_state
std::span<const Branch> catalogue();    // describe
std::span<const Branch> diagnostics();  // verb_times
std::span<const Branch> dialogs();      // check_dialogs, dialog_log, dismiss_dialogs
std::span<const Branch> runs();         // cancel_run
std::span<const Branch> sheets();       // read_sheet_file
std::span<const Branch> status();       // instances, progress, window_info
std::span<const Branch> surfaces();     // foreground, open_document, open_project, save

}  // namespace verbs::families
