// The static verb table: the order of /verbs, of the catalogue and of the
// unknown-name hint.
#include <array>

#include "verbs/verbs.hpp"

namespace verbs {
namespace {
constexpr std::array<std::string_view, 281> kVerbTable = {
    "readiness", "status", "diagnostics", "window_info", "state", "check_dialogs", "dismiss_dialogs", "launch",
    "close", "instances", "dialog_log", "uninstall", "describe", "panel", "list_installed_libraries",
    "uninstall_library", "agent_start", "agent_stop", "agent_status", "agent_recover", "eval", "run_command",
    "run_script", "list_commands", "open_document", "open_project", "close_document", "activate_document",
    "progress", "read_board", "board_summary", "rules_by_kind", "layers_in_use", "read_schematic", "cross_check",
    "review_board", "list_designators", "component_data", "component_pins", "list_nets", "net_connections",
    "layers", "copper_layers", "read_rules", "set_layer_visibility", "footprint_primitives", "schematic_data",
    "layer_stack", "net_classes", "diff_pairs", "board_outline", "set_track_width", "find_space", "selection",
    "check_orientation", "replicate_layout", "outjob_info", "find_symbol", "part_parameters", "sch_no_connect",
    "sch_label", "sch_wire", "edit_tracks", "select_items", "preferences", "extensions", "cancel_run",
    "physical_properties", "model_check", "place_parts", "routing_state", "route_net", "plan_route", "move_parts",
    "place_decoupling", "plan_fanout", "estimate_cost", "simulate", "export_spice",
    "update_footprints_from_library", "lint_library", "export_pos", "verb_times", "prewarm", "render_board",
    "log_tail", "sch_batch", "import_step", "edit_pours", "export_3d", "tool_update", "import_design",
    "export_library_part", "create_part_project", "library_views", "render_board_3d", "render_board_layers",
    "document_info", "close_all_documents", "project_info", "project_create", "project_rename",
    "project_snapshot", "cross_probe", "read_footprint", "export_odb", "export_ipc2581", "export_ipc356",
    "export_dxf", "export_gencad", "import_svg", "edit_footprint", "generate_body", "remove_parts", "edit_parts",
    "align_parts", "set_layer_count", "copy_routing", "check_clearance", "remove_graphics", "place_vias",
    "board_features", "sch_sheet_symbol", "netlist", "silkscreen_prep", "net_lengths", "teardrops",
    "component_classes", "read_sheet_file", "fab_check", "panelize", "impedance", "current_capacity",
    "height_check", "bodies", "copper_balance", "return_path", "silk_designators", "via_fence", "assembly_check",
    "jlcpcb_order", "schematic_review", "pin_pad_check", "route_pair", "thermal_vias", "board_report",
    "placement_check", "auto_classes", "length_tune", "remove_items", "ripup_nets", "apply_pours", "pour_state",
    "remove_pours", "repour", "gloss", "layer_map", "routing_drc", "build_board", "set_outline",
    "set_design_rules", "zoom_to", "add_rule", "build_schematic", "export_manufacturing", "select_net",
    "silk_state", "apply_silkscreen", "show_project", "show_schematic", "show_2d_board", "show_3d_board",
    "show_library", "show_symbol", "show_footprint", "show_3d_chip", "list_library", "demo", "animate_view",
    "foreground", "compile", "run_erc", "run_drc", "run_outjob", "export_gerber", "export_bom", "export_step",
    "bom", "variants", "workspace_search", "workspace_place", "sheet_params", "sch_place_part", "sch_swap_part",
    "sch_connect", "sch_edit", "render_schematic", "sch_page", "sch_create", "sch_hierarchy", "sch_sheet_pins",
    "sch_reset_fields", "sch_update_from_library", "sch_items", "sch_pins", "sch_trace_point", "sch_junction",
    "sch_bus", "sch_bus_entry", "sch_split_wire", "sch_delete_wire", "sch_edit_label", "sch_text",
    "sch_connect_pins", "sch_connect_to_bus", "sch_move_region", "sch_fix_connectivity", "annotate",
    "doc_params", "update_pcb", "export_pdf", "sch_zoom", "autoroute", "save", "test_board", "board_shape",
    "pcb_report", "import_kicad", "install_extension", "extension_ping", "create_footprint", "create_symbol",
    "build_footprint", "footprint_from_land_pattern", "build_symbol_modes", "add_body", "add_models",
    "normalize_bodies", "plate_vias", "set_params", "set_visibility", "read_symbol", "clone_symbol",
    "rename_symbol", "rename_footprint", "remove_symbol", "remove_footprint", "copy_footprint",
    "xcopy_footprint", "swap_footprint", "symbol_mode", "cleanup_libs", "install_library",
    "install_library_bundle", "install_receipt", "compile_intlib", "extract_intlib", "place_on_sch",
    "place_on_pcb", "import_part", "add_symbol_art", "symbol_prims", "set_models", "add_sim_model", "sim_copy",
    "check_silkscreen", "add_dimensions", "selftest_script_error", "install", "connect_workspace",
    "a365_configure", "a365_oauth_begin", "a365_oauth_status", "a365_oauth_cancel", "a365_refresh",
    "a365_logout", "a365_status", "a365_query", "a365_files_upload", "a365_library_overview",
    "a365_library_schema",
};
}  // namespace

std::span<const std::string_view> verb_table() { return kVerbTable; }

const std::vector<std::string>& all_verb_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    out.reserve(kVerbTable.size());
    for (auto name : kVerbTable) out.push_back(std::string(kPrefix) + std::string(name));
    return out;
  }();
  return names;
}

std::string_view strip_prefix(std::string_view verb_text) {
  if (verb_text.starts_with(kPrefix)) verb_text.remove_prefix(kPrefix.size());
  return verb_text;
}

}  // namespace verbs
