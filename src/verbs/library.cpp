// The installed-library verbs: list_installed_libraries forwards to the
// library module; uninstall_library reads the registered list from the agent,
// matches the caller's path or name against it and asks the agent to remove
// the matches.
#include "verbs/library.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "verbs/port.hpp"
#include "verbs/branches.hpp"
#include "zeziru/agent/agent.hpp"
#include "board/dimensions/dimensions.hpp"
#include "board/fplayers/fplayers.hpp"
#include "libraries/library/library.hpp"
#include "libraries/library/liblint.hpp"
#include "outputs/render/render.hpp"
#include "board/pcb/pcb.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "board/hier/hier.hpp"
#include "eda_base/text.hpp"
#include "zeziru/workspace/workspace.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs::installed_libraries {
namespace {

using nlohmann::json;
using support::member_or_null;

// An empty text counts as not given. With libraryPath "" and libraryName "Conn" the path is
// dropped and the match runs on the name alone, and two empty texts are refused just like two
// missing ones.
std::optional<std::string> given(const json& args, std::string_view key) {
  auto text = support::arg_text(args, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// Works in three stages: list what the agent has registered, pick the entries that match, then ask
// the agent to remove exactly those entries. The paths sent are the agent's own registered texts,
// not the caller's spelling. A refusal or an agent reply that is not ok goes back to the caller as
// it came. Success has three shapes: notInstalled when nothing matched, dryRun with wouldRemove,
// and the real removal.
nlohmann::json uninstall_library(const Ports& ports, const nlohmann::json& args) {
  // A value here is the finished refusal reply, and an empty optional means go on. It is asked
  // first, so a refused call sends nothing to the agent.
  if (auto refused = ports.ready()) return *refused;
  const auto path = given(args, "libraryPath");
  const auto name = given(args, "libraryName");
  // At least one of the two is needed before the agent is asked, since without either there is
  // nothing to match the registered list against.
  if (!path && !name) {
    return {{"success", false},
            {"errorCode", "library_required"},
            {"error",
             "pass libraryPath (an exact registered path) or libraryName (a file stem, matches both the SchLib and the "
             "PcbLib)"},
            {"_hint", "zeziru_list_installed_libraries shows what is registered"}};
  }
  // The listing takes no parameters and waits for the command's own timeout; the caller's
  // arguments affect only the wait of the removal further down.
  json listed = ports.call_agent({agent::cmd::list_installed_libraries, {}, std::nullopt, agent::cmd::list_installed_libraries.timeout});
  // A reply that is not an object becomes null data here, so the one test that follows covers it
  // together with a reply whose data is not an object.
  const json data = listed.is_object() ? member_or_null(listed, "data") : json(nullptr);
  // The object test has to come first, because value() throws on anything else. A missing "ok"
  // reads as null, and only the JSON value true passes: 1 or "true" counts as failure, and the
  // agent's reply is then returned unchanged.
  if (!data.is_object() || data.value("ok", json()) != true) return listed;
  std::vector<std::string> registered;
  // Entries that are not text are skipped, so they can neither match nor count towards the
  // "remaining" number taken from this list.
  if (const auto it = data.find("libraries"); it != data.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (entry.is_string()) registered.push_back(entry.get<std::string>());
    }
  }
  // Keeps the agent's order and holds every match, not just the first: one libraryName can stand
  // for both a SchLib and a PcbLib.
  std::vector<std::string> matched;
  for (const auto& lib : registered) {
    // The look-up searches a list for one document, so each library is offered as a list of its
    // own, a one-element view over lib without a copy. The call then answers yes or no for that
    // entry, and a second match is not hidden behind the first.
    if (hier::find_document_by_path(std::span(&lib, 1), path, name)) matched.push_back(lib);
  }
  // Nothing to remove is a success, so repeating a finished removal does no harm. This test
  // precedes the dry run, so a dry run without a match gets this reply, with no dryRun member.
  if (matched.empty()) {
    return {{"success", true},
            {"removed", json::array()},
            {"notInstalled", true},
            {"remaining", registered.size()},
            {"_hint", "nothing registered matched; zeziru_list_installed_libraries shows what is"}};
  }
  // The dry run stops after matching, so wouldRemove holds the very paths a real run would take
  // up. Nothing has been removed, so remaining is the full count: with 5 registered and 2 matched
  // it reports 5.
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"wouldRemove", matched}, {"remaining", registered.size()}};
  }
  // The matches travel as one text. For C:\L\A.SchLib and C:\L\A.PcbLib it becomes
  // "C:\L\A.SchLib;C:\L\A.PcbLib".
  std::string joined;
  for (const auto& lib : matched) {
    // The agent parameter separates paths with ";": such a path cannot travel.
    if (lib.find(';') != std::string::npos) {
      // One such path refuses the whole request. The agent has not yet been asked to remove
      // anything, so no part of the matches is gone when this reply is given.
      return {{"success", false},
              {"errorCode", "unsupported_path"},
              {"error", "a ';' in " + lib + " cannot be passed to the agent"}};
    }
    // The separator goes in only between paths, so a single match is sent without any ";".
    if (!joined.empty()) joined += ';';
    joined += lib;
  }
  // Here the wait is worked out from the caller's arguments and 60, not taken from the command's
  // own timeout as for the listing.
  json removed =
      ports.call_agent({agent::cmd::uninstall_library, {{"paths", joined}}, std::nullopt, support::timeout_duration(args, 60)});
  // The same test as for the listing: only an object whose "ok" is true counts as done, and any
  // other reply is handed on whole.
  const json removed_data = removed.is_object() ? member_or_null(removed, "data") : json(nullptr);
  if (!removed_data.is_object() || removed_data.value("ok", json()) != true) return removed;
  // These values are the agent's own account after the removal, while remaining in the two earlier
  // success replies is counted here from the listing.
  return {{"success", true},
          {"removed", member_or_null(removed_data, "removed")},
          {"closedDocuments", member_or_null(removed_data, "closedDocuments")},
          {"remaining", member_or_null(removed_data, "remaining")},
          {"windowEtiquette", "background"},
          {"_hint",
           "Removed from Installed Libraries now. Close Zeziru with a plain zeziru_close afterwards: a close that "
           "DISCARDS changes (discardChanges:true) can drop library-registration changes, so the removal would come "
           "back on the next launch."}};
}

}  // namespace verbs::installed_libraries

namespace verbs::library_parts {

namespace {

// Both part verbs below take their symbol-to-footprint look-ups from here, so a change to either
// function reaches the project and the export alike.
project::PartLookupIo live_part_lookup() {
  return {[](const schdoc::CompoundFileStreams& streams, std::string_view part) {
            return render::symbol_footprint_model_name(streams, part);
          },
          [](std::string_view folder, std::string_view footprint) { return render::find_sibling_pcblib(folder, footprint); }};
}

}  // namespace

// The part project is made of other verbs, each answered as the dispatcher
// answers it.
nlohmann::json create_part_project(const nlohmann::json& args) {
  // Binds a verb name to a callable that takes only arguments. The name is captured as a view, not
  // copied, so pass literals or other text that outlives the returned callable.
  const auto verb = [](std::string_view name) {
    return [name](const nlohmann::json& verb_args) { return dispatch_verb(name, verb_args); };
  };
  // The steps are given by position. Those made with verb(...) share one type, so swapping two of
  // them still compiles and would run the wrong verb; keep the order of the receiving type. The
  // open_document and save steps return nothing, so their replies do not reach the project code.
  return project::create_part_project(
      args,
      {zeziru::require_zeziru_ready,
       live_part_lookup(),
       verb("close_all_documents"),
       verb("project_create"),
       [](const std::string& project, const std::string& document) -> std::optional<nlohmann::json> {
         // The sense is turned round for the caller: a value means the edit failed and holds the
         // error reply, and nullopt means the document was added.
         auto added = hier::edit_project_documents(project, document, live_project_io());
         if (!added) return std::move(added.error());
         return std::nullopt;
       },
       [](const std::string& sheet) { dispatch_verb("open_document", {{"filePath", sheet}}); },
       verb("sch_place_part"),
       verb("update_pcb"),
       [](const std::string& board) { return zeziru::open_or_error_reply(board, 60); },
       // The board model as a JSON tree: the routing_state verb's own reply
       // carries its large arrays as text already written, for the wire.
       [](const nlohmann::json& state_args) { return pcb::routing_state(state_args, live_board_io()); },
       verb("move_parts"),
       verb("set_outline"),
       [](const std::string& board) { dispatch_verb("save", {{"filePath", board}}); }});
}

// Unlike create_part_project, this one talks to the agent and the footprint reader directly. Only
// the final save goes through the dispatcher, and its reply is dropped.
nlohmann::json export_library_part(const nlohmann::json& args) {
  return project::export_library_part(
      args, {zeziru::require_zeziru_ready, live_part_lookup(),
             [](const agent::AgentRequest& request) { return agent::call_agent(request); },
             [](const nlohmann::json& read_args) { return fplayers::read_footprint(read_args); },
             [](const std::string& path) { dispatch_verb("save", {{"filePath", path}}); }});
}

}  // namespace verbs::library_parts

namespace verbs {
namespace {

nlohmann::json list_installed_libraries(const Call& call) { return library::list_installed_libraries(call.args); }
// Adapts the dispatcher's Call to the port-taking function above. The namespace must be spelled
// out, as this function has the same name.
nlohmann::json uninstall_library(const Call& call) {
  // Built once, on the first call, and reused by later ones.
  static const installed_libraries::Ports ports{zeziru::require_zeziru_ready, agent::call_agent};
  return installed_libraries::uninstall_library(ports, call.args);
}

const library::Ports& live() { return library::live_ports(); }
// Shared by several rows of the table, so the verb's name is passed along; it is what tells
// rename_symbol from remove_symbol.
nlohmann::json item_op(const Call& call) { return library_items::item_op(live(), call.name, call.args); }
nlohmann::json read_symbol(const Call& call) { return library::read_symbol(call.args); }
nlohmann::json set_params(const Call& call) { return library_items::set_params(live(), call.args); }
nlohmann::json install_library(const Call& call) { return library_items::install_library(live(), call.args); }
// Takes the bundle's own ports, not the live() ones the neighbouring verbs share.
nlohmann::json install_library_bundle(const Call& call) {
  return library_items::install_library_bundle(library::live_bundle_ports(), call.args);
}
nlohmann::json install_receipt(const Call&) { return library_items::install_receipt(); }
nlohmann::json extract_intlib(const Call& call) { return library_items::extract_intlib(live(), call.args); }
nlohmann::json find_symbol(const Call& call) { return library::find_symbol(live(), call.args); }
// One set of functions for both workspace verbs, made on first use and constant afterwards.
const workspace::PanelIo& panel_io() {
  static const workspace::PanelIo io = [] {
    workspace::PanelIo live = workspace::live_panel_io();
    // Replaces the save that came with the live set, so saving goes straight to the surfaces
    // module without passing through the dispatcher.
    live.save = [](const nlohmann::json& args) { return surfaces::save(args); };
    return live;
  }();
  return io;
}
nlohmann::json workspace_search(const Call& call) { return workspace::workspace_search(call.args, panel_io()); }
nlohmann::json workspace_place(const Call& call) { return workspace::workspace_place(call.args, panel_io()); }
nlohmann::json create_symbol(const Call& call) { return library_items::create_symbols(live(), call.args); }
nlohmann::json create_footprint(const Call& call) { return library_items::create_footprints(live(), call.args); }
nlohmann::json build_footprint(const Call& call) { return library::build_footprint(live(), call.args); }
nlohmann::json add_body(const Call& call) { return library::add_body(live(), call.args); }
// The save is passed in as a direct call to the surfaces module, where the part verbs above use
// the dispatcher's "save".
nlohmann::json import_part(const Call& call) {
  return library::import_part(live(), call.args, [](const nlohmann::json& args) { return surfaces::save(args); });
}
nlohmann::json add_models(const Call& call) { return library::add_models(live(), call.args); }
nlohmann::json compile_intlib(const Call& call) { return library::compile_intlib(live(), call.args); }
nlohmann::json place_on_sch(const Call& call) { return library::place_on_sch(live(), call.args); }
nlohmann::json place_on_pcb(const Call& call) { return library::place_on_pcb(live(), call.args); }
nlohmann::json test_board(const Call& call) { return library::test_board(live(), call.args); }
nlohmann::json symbol_mode(const Call& call) { return library::symbol_mode(live(), call.args); }
nlohmann::json build_symbol_modes(const Call& call) { return library::build_symbol_modes(live(), call.args); }
nlohmann::json add_symbol_art(const Call& call) { return library::add_symbol_art(live(), call.args); }
nlohmann::json symbol_prims(const Call& call) { return library::symbol_prims(live(), call.args); }
nlohmann::json set_models(const Call& call) { return library::set_models(live(), call.args); }
nlohmann::json xcopy_footprint(const Call& call) { return library::xcopy_footprint(live(), call.args); }
nlohmann::json swap_footprint(const Call& call) { return library::swap_footprint(live(), call.args); }
nlohmann::json add_dimensions(const Call& call) { return dimensions::add_dimensions(call.args); }
nlohmann::json create_part_project(const Call& call) { return library_parts::create_part_project(call.args); }
nlohmann::json export_library_part(const Call& call) { return library_parts::export_library_part(call.args); }
// The linter is handed its readiness check and three readers, each called directly and not
// dispatched as a verb of its own.
nlohmann::json lint_library(const Call& call) {
  return library::lint_library(call.args, {zeziru::require_zeziru_ready,
                                           [](const nlohmann::json& args) { return surfaces::list_library(args); },
                                           [](const nlohmann::json& args) { return fplayers::read_footprint(args); },
                                           [](const nlohmann::json& args) { return library::read_symbol(args); }});
}

// Pairs each verb name with its adapter. A new verb needs both, and one served by item_op needs
// only a row here, provided item_op knows the name.
constexpr std::array kBranches = {Branch{"list_installed_libraries", &list_installed_libraries},
                                  Branch{"uninstall_library", &uninstall_library},
                                  Branch{"normalize_bodies", &item_op},
                                  Branch{"plate_vias", &item_op},
                                  Branch{"set_visibility", &item_op},
                                  Branch{"read_symbol", &read_symbol},
                                  Branch{"clone_symbol", &item_op},
                                  Branch{"rename_symbol", &item_op},
                                  Branch{"rename_footprint", &item_op},
                                  Branch{"remove_symbol", &item_op},
                                  Branch{"remove_footprint", &item_op},
                                  Branch{"copy_footprint", &item_op},
                                  Branch{"cleanup_libs", &item_op},
                                  Branch{"set_params", &set_params},
                                  Branch{"install_library", &install_library},
                                  Branch{"install_library_bundle", &install_library_bundle},
                                  Branch{"install_receipt", &install_receipt},
                                  Branch{"extract_intlib", &extract_intlib},
                                  Branch{"find_symbol", &find_symbol},
                                  Branch{"workspace_search", &workspace_search},
                                  Branch{"workspace_place", &workspace_place},
                                  Branch{"lint_library", &lint_library},
                                  Branch{"create_symbol", &create_symbol},
                                  Branch{"create_footprint", &create_footprint},
                                  Branch{"build_footprint", &build_footprint},
                                  Branch{"add_body", &add_body},
                                  Branch{"import_part", &import_part},
                                  Branch{"add_models", &add_models},
                                  Branch{"compile_intlib", &compile_intlib},
                                  Branch{"place_on_sch", &place_on_sch},
                                  Branch{"place_on_pcb", &place_on_pcb},
                                  Branch{"test_board", &test_board},
                                  Branch{"symbol_mode", &symbol_mode},
                                  Branch{"build_symbol_modes", &build_symbol_modes},
                                  Branch{"add_symbol_art", &add_symbol_art},
                                  Branch{"symbol_prims", &symbol_prims},
                                  Branch{"set_models", &set_models},
                                  Branch{"xcopy_footprint", &xcopy_footprint},
                                  Branch{"swap_footprint", &swap_footprint},
                                  Branch{"add_dimensions", &add_dimensions},
                                  Branch{"create_part_project", &create_part_project},
                                  Branch{"export_library_part", &export_library_part}};

}  // namespace

namespace families {
// Hands out a view, not a copy; the table has static storage, so the view stays valid for the
// whole run.
std::span<const Branch> library() { return kBranches; }
}  // namespace families

}  // namespace verbs
