// The verb catalogue: the entry builder, the describe reply and its branch.
// The entries themselves are fixed text, one family of verbs per source file
// (catalogue_<family>.cpp); this file puts them in the catalogue's order.
#include "verbs/catalogue.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <unordered_map>
#include <vector>

#include "verbs/branches.hpp"
#include "verbs/catalogue_data.hpp"
#include "health/health.hpp"
#include "jsonio.hpp"
#include "support/support.hpp"
#include "trace/trace.hpp"

namespace verbs {
namespace {

using nlohmann::json;
using support::text_member;

// The order of the reply's `verbs`. It is fixed and is neither alphabetical nor
// the verb table's order.
constexpr std::array<std::string_view, 281> kBuildOrder = {
    "status", "instances", "eval", "run_command", "list_installed_libraries", "uninstall_library", "panel",
    "read_board", "review_board", "import_part", "test_board", "plate_vias", "install", "selftest_script_error",
    "symbol_prims", "set_models", "add_sim_model", "add_dimensions", "check_silkscreen", "sim_copy",
    "add_symbol_art", "place_on_sch", "show_symbol", "animate_view", "foreground", "demo", "close",
    "install_library_bundle", "install_receipt", "describe", "readiness", "diagnostics", "window_info", "state",
    "check_dialogs", "dismiss_dialogs", "launch", "uninstall", "dialog_log", "agent_start", "agent_stop",
    "agent_status", "agent_recover", "run_script", "list_commands", "open_document", "open_project",
    "close_document", "activate_document", "progress", "board_summary", "rules_by_kind", "layers_in_use",
    "read_schematic", "cross_check", "list_designators", "component_data", "component_pins", "list_nets",
    "net_connections", "layers", "copper_layers", "layer_stack", "read_rules", "set_layer_visibility",
    "routing_state", "route_net", "plan_route", "place_decoupling", "plan_fanout", "estimate_cost", "simulate",
    "export_spice", "update_footprints_from_library", "edit_pours", "tool_update", "sch_no_connect",
    "sch_label", "sch_wire", "edit_tracks", "select_items", "preferences", "extensions", "cancel_run",
    "physical_properties", "place_parts", "model_check", "import_design", "export_3d", "import_step",
    "sch_batch", "log_tail", "verb_times", "prewarm", "render_board", "export_pos", "lint_library",
    "move_parts", "place_vias", "remove_items", "ripup_nets", "apply_pours", "pour_state", "remove_pours",
    "gloss", "layer_map", "repour", "routing_drc", "build_board", "set_outline", "set_design_rules", "add_rule",
    "build_schematic", "export_manufacturing", "select_net", "silk_state", "apply_silkscreen", "zoom_to",
    "footprint_primitives", "schematic_data", "show_project", "show_schematic", "show_2d_board",
    "show_3d_board", "show_library", "show_footprint", "show_3d_chip", "list_library", "save", "board_shape",
    "pcb_report", "compile", "run_erc", "run_drc", "run_outjob", "export_gerber", "bom", "sch_place_part",
    "sch_items", "sch_pins", "sch_trace_point", "sch_junction", "sch_bus", "sch_bus_entry", "sch_split_wire",
    "sch_delete_wire", "sch_edit_label", "sch_text", "sch_connect_pins", "sch_connect_to_bus",
    "sch_move_region", "sch_fix_connectivity", "sch_page", "sch_create", "sch_hierarchy", "sch_sheet_pins",
    "sch_reset_fields", "sch_update_from_library", "render_schematic", "remove_parts", "edit_parts",
    "align_parts", "set_layer_count", "copy_routing", "check_clearance", "remove_graphics", "export_odb",
    "export_ipc2581", "generate_body", "edit_footprint", "import_svg", "export_gencad", "export_dxf",
    "export_ipc356", "document_info", "close_all_documents", "project_info", "project_create", "project_rename",
    "project_snapshot", "cross_probe", "read_footprint", "render_board_3d", "render_board_layers",
    "library_views", "export_library_part", "create_part_project", "sch_connect", "sch_edit", "sch_swap_part",
    "sch_zoom", "variants", "board_outline", "set_track_width", "workspace_search", "workspace_place",
    "pin_pad_check", "length_tune", "auto_classes", "placement_check", "board_report", "thermal_vias",
    "route_pair", "schematic_review", "jlcpcb_order", "assembly_check", "via_fence", "silk_designators",
    "copper_balance", "return_path", "bodies", "height_check", "current_capacity", "impedance", "panelize",
    "fab_check", "read_sheet_file", "component_classes", "teardrops", "net_lengths", "silkscreen_prep",
    "netlist", "sch_sheet_symbol", "board_features", "find_space", "selection", "check_orientation",
    "replicate_layout", "outjob_info", "find_symbol", "part_parameters", "net_classes", "diff_pairs",
    "autoroute", "annotate", "doc_params", "update_pcb", "export_pdf", "sheet_params", "export_bom",
    "export_step", "import_kicad", "install_extension", "extension_ping", "create_footprint", "create_symbol",
    "footprint_from_land_pattern", "build_footprint", "build_symbol_modes", "add_body", "add_models",
    "normalize_bodies", "set_params", "set_visibility", "read_symbol", "clone_symbol", "rename_symbol",
    "rename_footprint", "remove_symbol", "remove_footprint", "copy_footprint", "xcopy_footprint",
    "swap_footprint", "symbol_mode", "cleanup_libs", "install_library", "compile_intlib", "extract_intlib",
    "place_on_pcb", "connect_workspace", "a365_configure", "a365_oauth_begin", "a365_oauth_status",
    "a365_oauth_cancel", "a365_refresh", "a365_logout", "a365_status", "a365_query", "a365_files_upload",
    "a365_library_overview", "a365_library_schema",
};

// The facts that hold for every verb, in the order the reply gives them.
constexpr std::array<std::string_view, 8> kFacts = {
    "one script at a time; a modal freezes everything",
    "never foreground Zeziru; proofs are captured in the background",
    "instance:<pid|key|word> targets one of several running Zezirus",
    "agent-backed verbs bootstrap the resident agent on demand (~8 s) and answer {success, data:{ok,...}, "
    "roundtripMs}; the loop exits 15 s after the last request (Zeziru ignores the user's clicks while it runs)",
    "errorCode agent_busy names the command the agent is still running (busyWith, busyForSec): wait and retry",
    "errorCode agent_script_error = a DelphiScript runtime error the bridge ALREADY cleared (read errorShot); do not "
    "resend the same command",
    "errorCode bad_number = a caller value that must be numeric was not",
    "errorCode blocked_by_dialog = a modal on the main window froze scripting: read dialogs[].shot, "
    "zeziru_dismiss_dialogs, retry",
};

// The one verb whose work can go on after the caller stops waiting, and the verb
// to poll for its outcome meanwhile.
constexpr std::string_view kLongRunningVerb = "install_library_bundle";
constexpr std::string_view kLongRunningStatusVerb = "status";

// The two output objects that stored entries name by the words "agent" and "proof".
json agent_template() {
  return {{"success", "bool"}, {"data", "object - the agent's payload"}, {"roundtripMs", "int"}};
}

json proof_template() {
  return {{"success", "bool"}, {"shot", "{image: base64 png, width, height}"}, {"windowEtiquette", "background"}};
}

std::vector<std::string> text_list(const json& entry, const char* key) {
  std::vector<std::string> out;
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

json object_member(const json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_object() ? *it : json::object();
}

std::uint64_t timeout_member(const json& entry) {
  const auto it = entry.find("timeoutSeconds");
  return it != entry.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// A stored entry's output: its own object, or a copy of the template it names.
json output_member(const json& entry, const json& agent, const json& proof) {
  const auto it = entry.find("output");
  if (it != entry.end() && it->is_string()) {
    if (*it == "agent") return agent;
    if (*it == "proof") return proof;
  }
  return object_member(entry, "output");
}

// The stored entries of every family text by bare verb name; the first entry of
// a name wins.
std::unordered_map<std::string, json> stored_entries(std::span<const std::string_view> family_texts) {
  std::unordered_map<std::string, json> by_name;
  for (const auto text : family_texts) {
    json family = json::parse(text, nullptr, false);
    if (!family.is_array()) {
      trace::trace_line("describe: a catalogue family text is not a JSON array; its entries are left out");
      continue;
    }
    for (auto& entry : family) {
      if (!entry.is_object()) continue;
      const std::string name = text_member(entry, "name");
      if (!name.empty()) by_name.try_emplace(name, std::move(entry));
    }
  }
  return by_name;
}

const json& full_reply() {
  // Everything in the reply is fixed text, so it is built once, on the first call,
  // and every later call answers a copy.
  static const json reply = build_describe_reply(catalogue_family_texts());
  return reply;
}

// The reply the verb answers: the same catalogue with its two big arrays kept as
// pre-written JSON text, so that a call copies bytes instead of 281 entries.
const json& wire_reply() {
  static const json reply = [] {
    json r = full_reply();
    r["verbs"] = eda_checks::jsonio::raw_fragment(r["verbs"]);
    r["allVerbs"] = eda_checks::jsonio::raw_fragment(r["allVerbs"]);
    return r;
  }();
  return reply;
}

json describe_branch(const Call&) { return wire_reply(); }

constexpr std::array kBranches = {Branch{"describe", &describe_branch}};

}  // namespace

json catalogue_entry(std::string_view name, std::string_view summary, json input, json output,
                     std::uint64_t timeout_secs, std::string_view hint, std::span<const std::string> related,
                     std::span<const std::string> pitfalls, json example) {
  auto related_names = json::array();
  for (const auto& r : related) related_names.push_back(std::string(kPrefix) + r);
  auto pitfall_texts = json::array();
  for (const auto& p : pitfalls) pitfall_texts.push_back(p);
  json entry = json::object();
  entry["example"] = std::move(example);
  entry["hint"] = std::string(hint);
  entry["input"] = std::move(input);
  entry["longRunning"] = false;
  entry["name"] = std::string(kPrefix) + std::string(name);
  entry["output"] = std::move(output);
  entry["pitfalls"] = std::move(pitfall_texts);
  entry["related"] = std::move(related_names);
  entry["statusVerb"] = nullptr;
  entry["summary"] = std::string(summary);
  entry["timeoutSeconds"] = timeout_secs;
  return entry;
}

std::span<const std::string_view> catalogue_build_order() { return kBuildOrder; }

std::span<const std::string_view> catalogue_family_texts() {
  static const std::array texts = {
      catalogue::service_entries(),        catalogue::agent_entries(),          catalogue::board_read_entries(),
      catalogue::schematic_edit_entries(), catalogue::sheet_file_entries(),     catalogue::rules_routing_entries(),
      catalogue::fab_review_entries(),     catalogue::library_entries(),        catalogue::a365_entries(),
      catalogue::board_edit_entries(),     catalogue::project_output_entries(), catalogue::placement_entries(),
  };
  return texts;
}

json build_describe_reply(std::span<const std::string_view> family_texts) {
  const json agent = agent_template();
  const json proof = proof_template();
  const auto stored = stored_entries(family_texts);

  auto entries = json::array();
  entries.get_ref<json::array_t&>().reserve(kBuildOrder.size());
  for (const auto name : kBuildOrder) {
    const auto it = stored.find(std::string(name));
    if (it == stored.end()) continue;
    const json& s = it->second;
    json entry = catalogue_entry(name, text_member(s, "summary"), object_member(s, "input"),
                                 output_member(s, agent, proof), timeout_member(s), text_member(s, "hint"),
                                 text_list(s, "related"), text_list(s, "pitfalls"), object_member(s, "example"));
    if (name == kLongRunningVerb) {
      entry["longRunning"] = true;
      entry["statusVerb"] = std::string(kPrefix) + std::string(kLongRunningStatusVerb);
    }
    entries.push_back(std::move(entry));
  }

  auto facts = json::array();
  for (const auto fact : kFacts) facts.push_back(fact);

  return {{"success", true},
          {"bridge", "zeziru"},
          {"engine", health::kEngine},
          {"facts", std::move(facts)},
          {"verbs", std::move(entries)},
          {"allVerbs", all_verb_names()}};
}

json describe() { return full_reply(); }

std::span<const Branch> families::catalogue() { return kBranches; }

}  // namespace verbs
