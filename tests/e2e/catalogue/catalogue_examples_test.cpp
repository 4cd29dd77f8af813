// Every verb called with its own catalogue example, as a new user meets the
// catalogue, on the machine scripts/run plays: the stand-in playing the demo
// fixture and one service pointed at it with the stand-in's own folders.
// The verbs are called in the catalogue's order in a few shares, each share a
// run of consecutive verbs on a machine of its own started for it; all of them
// call every verb once.
// Every example whose preconditions the demo machine holds succeeds; the few
// that need the machine prepared say how, the rest name the reason they are
// refused here and the refusal they get. Nothing is written into the
// service's working folder, and a file a reply names lies on the played disk.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct Refused {
  const char* verb;  // without the zeziru_ prefix
  const char* code;  // the errorCode the demo machine answers ("": a failure without one)
};

// The example names a document, library, project or other file that the demo
// machine does not hold (C:\proj\Board.PcbDoc, C:\lib\Ovix_ToF.SchLib, ...).
// part_parameters and update_pcb answer a project that is not there as one
// that lists no sheet, sheet_params as one whose sheets lack the parts.
const Refused kMissingFile[] = {
    {"open_document", "agent_command_failed"}, {"open_project", "agent_command_failed"},
    {"activate_document", "agent_command_failed"}, {"cross_check", ""}, {"outjob_info", "not_found"},
    {"part_parameters", "no_sheets"}, {"sch_no_connect", "file_not_found"}, {"sch_label", "file_not_found"},
    {"sch_wire", "file_not_found"}, {"model_check", "file_not_found"}, {"place_parts", "file_not_found"},
    {"simulate", "file_not_found"}, {"export_spice", "file_not_found"},
    {"update_footprints_from_library", "file_not_found"}, {"lint_library", "agent_command_failed"},
    {"export_pos", "file_not_found"}, {"render_board", "no_project"}, {"sch_batch", "file_not_found"},
    {"import_step", "file_not_found"}, {"edit_pours", "file_not_found"}, {"export_3d", "file_not_found"},
    {"import_design", "file_not_found"}, {"export_library_part", "library_unreadable"},
    {"create_part_project", "library_unreadable"}, {"library_views", ""}, {"render_board_3d", "no_project"},
    {"project_info", "project_not_found"}, {"project_rename", "project_not_found"},
    {"project_snapshot", "project_not_found"}, {"cross_probe", "file_not_found"},
    {"read_footprint", "file_not_found"}, {"export_odb", "no_project"}, {"export_ipc2581", "no_project"},
    {"export_ipc356", "no_project"}, {"export_dxf", "file_not_found"}, {"export_gencad", "file_not_found"},
    {"import_svg", "file_not_found"}, {"edit_footprint", "file_not_found"}, {"remove_parts", "file_not_found"},
    {"edit_parts", "file_not_found"}, {"align_parts", "file_not_found"}, {"set_layer_count", "file_not_found"},
    {"copy_routing", "file_not_found"}, {"check_clearance", "file_not_found"}, {"remove_graphics", "file_not_found"},
    {"sch_sheet_symbol", "project_not_found"}, {"netlist", "agent_refused"}, {"silkscreen_prep", "file_not_found"},
    {"teardrops", "file_not_found"}, {"panelize", "file_not_found"}, {"assembly_check", "file_not_found"},
    {"jlcpcb_order", "file_not_found"}, {"schematic_review", "project_not_found"},
    {"pin_pad_check", "project_not_found"}, {"layer_map", "file_not_found"}, {"build_board", "file_not_found"},
    {"build_schematic", "file_not_found"}, {"export_manufacturing", "not_found"},
    {"show_project", "agent_command_failed"}, {"show_schematic", "agent_command_failed"},
    {"show_2d_board", "agent_command_failed"}, {"show_3d_board", "agent_command_failed"},
    {"show_library", "agent_command_failed"}, {"show_footprint", "agent_command_failed"},
    {"show_3d_chip", "agent_command_failed"}, {"list_library", "agent_command_failed"},
    {"compile", "agent_command_failed"}, {"run_erc", "agent_command_failed"}, {"run_drc", "agent_command_failed"},
    {"run_outjob", "outjob_not_found"}, {"export_gerber", "outjob_not_found"}, {"export_bom", "outjob_not_found"},
    {"export_step", "pcb_not_found"}, {"bom", "project_not_found"}, {"variants", "not_found"},
    {"workspace_place", "file_not_found"}, {"sheet_params", "designator_not_found"},
    {"sch_place_part", "file_not_found"}, {"sch_connect", "file_not_found"}, {"sch_edit", "file_not_found"},
    {"render_schematic", "file_not_found"}, {"sch_page", "file_not_found"}, {"sch_create", "project_not_found"},
    {"sch_hierarchy", "project_not_found"}, {"sch_sheet_pins", "file_not_found"},
    {"sch_reset_fields", "file_not_found"}, {"sch_update_from_library", "file_not_found"},
    {"sch_items", "file_not_found"}, {"sch_pins", "file_not_found"}, {"sch_trace_point", "file_not_found"},
    {"sch_junction", "file_not_found"}, {"sch_bus", "file_not_found"}, {"sch_bus_entry", "file_not_found"},
    {"sch_split_wire", "file_not_found"}, {"sch_delete_wire", "file_not_found"}, {"sch_edit_label", "file_not_found"},
    {"sch_text", "file_not_found"}, {"sch_connect_pins", "file_not_found"}, {"sch_connect_to_bus", "file_not_found"},
    {"sch_move_region", "file_not_found"}, {"sch_fix_connectivity", "file_not_found"},
    {"annotate", "project_not_found"}, {"doc_params", "file_not_found"}, {"update_pcb", "no_sheets"},
    {"export_pdf", "project_not_found"}, {"sch_zoom", "file_not_found"}, {"autoroute", "file_not_found"},
    {"save", "file_not_found"}, {"test_board", "file_not_found"}, {"board_shape", "file_not_found"},
    {"pcb_report", "file_not_found"}, {"import_kicad", "import_failed"}, {"build_footprint", "agent_command_failed"},
    {"build_symbol_modes", "agent_command_failed"}, {"add_body", "agent_command_failed"},
    {"add_models", "agent_command_failed"}, {"normalize_bodies", "file_not_found"}, {"plate_vias", "file_not_found"},
    {"set_params", "agent_command_failed"}, {"set_visibility", "file_not_found"}, {"read_symbol", "file_not_found"},
    {"clone_symbol", "file_not_found"}, {"rename_symbol", "file_not_found"}, {"rename_footprint", "file_not_found"},
    {"remove_symbol", "file_not_found"}, {"remove_footprint", "file_not_found"}, {"copy_footprint", "file_not_found"},
    {"xcopy_footprint", "agent_command_failed"}, {"swap_footprint", "file_not_found"},
    {"symbol_mode", "file_not_found"}, {"cleanup_libs", "file_not_found"},
    {"install_library", "agent_command_failed"}, {"install_library_bundle", ""},
    {"compile_intlib", "libpkg_not_found"}, {"extract_intlib", "agent_command_failed"},
    {"place_on_sch", "file_not_found"}, {"import_part", "agent_command_failed"},
    {"add_symbol_art", ""}, {"symbol_prims", "file_not_found"}, {"set_models", "file_not_found"},
    {"add_sim_model", "file_not_found"}, {"sim_copy", "file_not_found"},
};

// The example names parts, nets, tracks or designators of another design than
// the demo board or sheet (U3, VOUT, SW, C10), or a document the demo has not open.
const Refused kOtherDesign[] = {
    {"diff_pairs", "net_not_on_board"}, {"find_space", "bad_args"}, {"replicate_layout", "part_not_found"},
    {"edit_tracks", "not_found"}, {"routing_state", "wrong_board"}, {"route_net", "unknown_net"},
    {"plan_route", "no_such_net"}, {"place_decoupling", "no_caps"}, {"plan_fanout", "no_such_part"},
    {"current_capacity", "no_such_net"}, {"route_pair", "pair_plan_blocked"}, {"thermal_vias", "part_not_found"},
    {"length_tune", "not_routed"}, {"apply_pours", ""}, {"gloss", "no_such_net"},
    {"zoom_to", "not_found"}, {"sch_swap_part", "designator_not_found"}, {"place_on_pcb", "agent_command_failed"},
    {"add_dimensions", "agent_refused"}, {"close_document", "agent_command_failed"},
};

// Examples that cannot succeed on the played machine: the cloud verbs need a
// user signed in through a browser, the installers a closed Zeziru and a
// fetched installer, run_script a machine without the resident agent loop the
// verbs before it started, and Zeziru keeps no mass for physical_properties.
const Refused kNotHere[] = {
    {"run_script", "agent_resident"}, {"physical_properties", "not_supported"},
    {"install_extension", "zeziru_running"}, {"install", "installer_not_verified"},
    {"a365_refresh", "a365_refresh_not_configured"}, {"a365_query", "a365_not_configured"},
    {"a365_files_upload", "a365_not_configured"}, {"a365_library_overview", "a365_not_configured"},
    {"a365_library_schema", "a365_not_configured"},
};


const char* const kDemoSheet = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Demo.SchDoc";
const char* const kDemoBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Demo.PcbDoc";

// Verbs whose example needs the machine prepared: what is done before the
// call, and after it so that the verbs that follow find the demo board current.
struct Prepared {
  const char* verb;
  const char* before;  // the document made current first
  const char* after;   // the document made current again
};
const Prepared kPrepared[] = {
    // The schematic reads work on the current sheet: the demo's sheet is made current.
    {"read_schematic", kDemoSheet, kDemoBoard},
    {"schematic_data", kDemoSheet, kDemoBoard},
};

// Verbs that end what the others need (the open documents, the agent, Zeziru
// itself, the bridge's install), called last in this order.
const char* const kLast[] = {"uninstall_library", "close_document", "close_all_documents", "agent_stop", "close",
                             "uninstall"};

// Examples that work on what the example of a verb called before them made on
// the one machine: a share that calls such a verb without its maker before it
// calls the maker first (whose reply its own share checks).
struct MadeBefore {
  const char* verb;
  const char* maker;
};
const MadeBefore kMadeBefore[] = {
    // The report is written into C:\proj, which jlcpcb_order leaves on the disk.
    {"board_report", "jlcpcb_order"},
    // The via at (110, 90) the place_vias example adds.
    {"remove_items", "place_vias"},
    // C:\lib\Parts.PcbLib, the library footprint_from_land_pattern writes.
    {"check_silkscreen", "footprint_from_land_pattern"},
    {"add_dimensions", "footprint_from_land_pattern"},
    // C:\work\Power.SchDoc, the child sheet sch_sheet_symbol writes.
    {"read_sheet_file", "sch_sheet_symbol"},
    // C:\lib\Ovix_ToF.PcbLib, the library xcopy_footprint copies into.
    {"place_on_pcb", "xcopy_footprint"},
    // U1 where the move_parts example puts it, away from the caps beside it on the demo board.
    {"place_decoupling", "move_parts"},
};

// The verbs whose example takes seconds on the played machine (Zeziru's own
// pacing: an animation, a panel's waits, a first script compile, the pours
// filled again), and about how long under the sanitizers; any other takes
// about kTypicalMs. The shares are cut so that each takes about as long as
// the others.
struct Slow {
  const char* verb;
  int ms;
};
const Slow kSlow[] = {{"eval", 3500},         {"routing_drc", 6500}, {"demo", 5500},
                      {"animate_view", 9000}, {"workspace_search", 7000}, {"render_board_layers", 1700},
                      {"component_classes", 4000}, {"apply_pours", 5000}, {"repour", 3000},
                      {"list_installed_libraries", 3000}, {"remove_pours", 700}};
constexpr int kTypicalMs = 150;

// The reply members that name a file a verb wrote or read.
const char* const kFileMembers[] = {"path", "stepPath", "png", "pdf", "outputPath", "file", "files", "outjob", "pcb"};

// The shares the catalogue's verbs are called in.
constexpr int kShares = 16;

class CatalogueExamples : public DemoE2e, public ::testing::WithParamInterface<int> {
 protected:
  // The service's folders lie on the played disk, where the stand-in says,
  // and the cloud stand-ins are its own, as scripts/run sets them.
  void adjust_environment(std::map<std::string, std::string>& environment, const fs::path& /*machine*/) override {
    // The extension's installer lies beside the service, as in the build.
    fs::copy(fs::path(FERROLINK_BIN_DIR) / "extension", dir.path() / "extension", fs::copy_options::recursive);
    for (int i = 0; i < 20; ++i) {
      const auto line = standin->read_line();
      if (!line) break;
      const auto value = [&](const std::string& prefix) { return line->substr(prefix.size()); };
      if (line->starts_with("[standin] cloud authority=")) environment["FERROLINK_A365_AUTHORITY"] = value("[standin] cloud authority=");
      if (line->starts_with("[standin] cloud relay=")) environment["FERROLINK_A365_RELAY"] = value("[standin] cloud relay=");
      if (line->starts_with("[standin] folder ")) {
        const std::string entry = value("[standin] folder ");
        const auto eq = entry.find('=');
        if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
        if (entry.starts_with("USERPROFILE=")) break;  // the last line the stand-in prints
      }
    }
  }

  // The file of the played disk a drive path names.
  fs::path on_played_disk(const std::string& path) const {
    std::string rest = path.substr(3);
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    return dir.path() / "machine" / "drive_c" / rest;
  }
};

bool is_drive_path(const std::string& text) {
  return text.size() > 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

}  // namespace

TEST_P(CatalogueExamples, EveryExampleOnThePlayedMachine) {
  json described = verb("zeziru_describe");
  ASSERT_EQ(described["success"], true) << described.dump().substr(0, 400);
  std::map<std::string, json> examples;
  std::vector<std::string> order;
  for (const json& entry : described["verbs"]) {
    const std::string name = entry["name"];
    examples[name] = entry.contains("example") ? entry["example"] : json::object();
  }
  for (const json& name : described["allVerbs"]) order.push_back(name);
  ASSERT_EQ(examples.size(), order.size());

  // Each verb's expectation, and each verb in one table at most.
  std::map<std::string, std::pair<std::string, const char*>> refused;
  const std::pair<const char*, std::span<const Refused>> groups[] = {
      {"names a file the demo machine does not hold", kMissingFile},
      {"names parts, nets or items of another design than the demo's", kOtherDesign},
      {"cannot succeed on this machine", kNotHere}};
  for (const auto& [why, table] : groups) {
    for (const Refused& r : table) {
      const std::string name = std::string("zeziru_") + r.verb;
      EXPECT_TRUE(examples.contains(name)) << name << " is in no catalogue entry";
      EXPECT_TRUE(refused.emplace(name, std::pair{std::string(r.code), why}).second) << name << " is listed twice";
    }
  }
  std::map<std::string, const Prepared*> prepared;
  for (const Prepared& p : kPrepared) {
    const std::string name = std::string("zeziru_") + p.verb;
    EXPECT_TRUE(examples.contains(name)) << name;
    EXPECT_FALSE(refused.contains(name)) << name << " is both prepared and refused";
    prepared.emplace(name, &p);
  }

  std::vector<std::string> last;
  for (const char* name : kLast) last.push_back(std::string("zeziru_") + name);
  std::erase_if(order, [&](const std::string& name) { return std::ranges::find(last, name) != last.end(); });
  // This share's run of the verbs; the last share ends with the verbs that end
  // what the others need.
  const int share = GetParam();
  std::vector<long> ends;  // each verb's estimated time from the first verb's start to its own end
  long total = 0;
  for (const std::string& name : order) {
    int ms = kTypicalMs;
    for (const Slow& slow : kSlow) {
      if (name == std::string("zeziru_") + slow.verb) ms = slow.ms;
    }
    total += ms;
    ends.push_back(total);
  }
  std::vector<std::string> called;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // A verb lies in the share its estimated middle falls in.
    const long middle = ends[i] - (i == 0 ? ends[0] : ends[i] - ends[i - 1]) / 2;
    if (std::min<long>(middle * kShares / total, kShares - 1) == share) called.push_back(order[i]);
  }
  if (share == kShares - 1) called.insert(called.end(), last.begin(), last.end());

  std::vector<std::string> unexpected;
  std::vector<std::string> done;
  for (const std::string& name : called) {
    for (const MadeBefore& m : kMadeBefore) {
      const std::string maker = std::string("zeziru_") + m.maker;
      if (name != std::string("zeziru_") + m.verb || std::ranges::find(done, maker) != done.end()) continue;
      const auto at = std::ranges::find(order, maker);
      ASSERT_NE(at, order.end()) << maker;
      if (at < std::ranges::find(order, name)) {
        verb(maker, examples[maker]);
        done.push_back(maker);
      }
    }
    done.push_back(name);
    const auto prep = prepared.find(name);
    if (prep != prepared.end()) {
      json made = verb("zeziru_activate_document", {{"path", prep->second->before}});
      ASSERT_EQ(made["success"], true) << name << ": " << made.dump().substr(0, 400);
    }
    const json reply = verb(name, examples[name]);
    if (prep != prepared.end()) {
      json back = verb("zeziru_activate_document", {{"path", prep->second->after}});
      ASSERT_EQ(back["success"], true) << name << ": " << back.dump().substr(0, 400);
    }
    ASSERT_TRUE(reply.is_object() && reply.contains("success")) << name << " gave no reply: " << reply.dump();
    json shown = reply;
    shown.erase("_reportIssues");
    const std::string text = shown.dump().substr(0, 500);
    const auto expected = refused.find(name);
    if (expected == refused.end()) {
      if (reply["success"] != true) unexpected.push_back(name + " failed: " + text);
      // A file the reply names by its drive path is on the played disk.
      for (const char* member : kFileMembers) {
        const auto it = reply.find(member);
        if (it == reply.end()) continue;
        const json named = it->is_array() ? *it : json::array({*it});
        for (const json& path : named) {
          if (path.is_string() && is_drive_path(path) && !fs::exists(on_played_disk(path))) {
            unexpected.push_back(name + " names " + path.get<std::string>() + ", which is not on the played disk");
          }
        }
      }
    } else if (reply["success"] != false ||
               reply.value("errorCode", json()) != (expected->second.first.empty() ? json() : json(expected->second.first))) {
      unexpected.push_back(name + " (" + expected->second.second + ") should answer " + expected->second.first + ": " + text);
    }
  }
  EXPECT_EQ(unexpected, std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(work_folder())) << "a verb wrote into the service's working folder";
}

INSTANTIATE_TEST_SUITE_P(Shares, CatalogueExamples, ::testing::Range(0, kShares));
