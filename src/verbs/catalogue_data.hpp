// The catalogue's fixed text, one family of verbs per source file. Each function
// answers a JSON array of entries:
//   {"name", "timeoutSeconds", "summary", "input", "output", "example",
//    "related", "hint", "pitfalls"}
// with verb names (in "name" and "related") written without the "zeziru_"
// prefix. "output" may instead be the text "agent" or "proof" for the two
// shared output templates.
#pragma once

#include <string_view>

namespace verbs::catalogue {

std::string_view service_entries();          // service core and dispatcher verbs
std::string_view agent_entries();            // Zeziru instances and agent verbs
std::string_view board_read_entries();       // board reads, views and plans
std::string_view schematic_edit_entries();   // schematic editing verbs
std::string_view sheet_file_entries();       // schematic sheet and file verbs
std::string_view rules_routing_entries();    // rules, pours, copper and routing aids
std::string_view fab_review_entries();       // fabrication, review, rendering, simulation
std::string_view library_entries();          // library and installation verbs
std::string_view a365_entries();             // Zeziru 365 verbs
std::string_view board_edit_entries();       // board editing verbs
std::string_view project_output_entries();   // project and output verbs
std::string_view placement_entries();        // placement, silkscreen, footprints and 3D

}  // namespace verbs::catalogue
