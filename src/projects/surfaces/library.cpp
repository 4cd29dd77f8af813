// The library surfaces: one symbol or footprint of a library made current in
// Zeziru's library editor (lib_select between the open and the view steps),
// pictured in the background, and the plain listing of a library's parts.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "eda_base/jsonio.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "projects/surfaces/parts.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace surfaces {

using nlohmann::json;
using parts::member_or_null;
using parts::true_member;

namespace {

using namespace std::chrono_literals;

// Accepted library keys, handed to check_surface_path. Both are also read by name below, with
// libraryPath winning when a call carries the two.
const std::vector<std::string> kLibraryKeys = {"libraryPath", "filePath"};

// False means that the library was not the caller's choice, which the replies report as
// demoFallback.
bool names_a_library(const json& args) {
  return support::arg_text(args, "libraryPath").has_value() || support::arg_text(args, "filePath").has_value();
}

// The limit travels as text. list_library passes the caller's limit with 60 s, while a failed
// selection asks for "50" with 30 s to fill available[].
json lib_list(std::string_view lane, std::string limit, std::chrono::nanoseconds timeout) {
  return agent::call_agent({agent::cmd::lib_list, {{"kind", std::string(lane)}, {"limit", std::move(limit)}}, std::nullopt, timeout});
}

}  // namespace

// Runs open, settle, select, view steps and picture in that order. Every stage appends to records,
// and the early returns after the open carry those records as steps, so a failed call still shows
// how far it got.
json show_library_item(const json& args, std::string_view lane, const std::string& default_path,
                       std::string_view surface, const ProcessSteps& steps) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  // Must come before the path is chosen: a library passed under an unknown key would otherwise be
  // ignored and default_path opened in its place.
  if (auto refused = check_surface_path(args, kLibraryKeys)) return *refused;
  const double start = support::now_unix_secs();
  // After this chain path holds a value, because default_path fills the last gap; the later
  // dereferences rely on that.
  auto path = support::arg_text(args, "libraryPath");
  if (!path) path = support::arg_text(args, "filePath");
  if (!path) path = default_path;
  // The first name found wins, in the order symbolName, footprintName, name. Without one, part is
  // empty and the lib_select record shows "(first)" in its place.
  std::optional<std::string> name = support::arg_text(args, "symbolName");
  if (!name) name = support::arg_text(args, "footprintName");
  if (!name) name = support::arg_text(args, "name");
  const std::string part = name.value_or("");
  const auto timeout = support::timeout_duration(args, 60);
  json records = json::array();

  json opened = agent::call_agent({agent::cmd::open, {{"path", *path}}, std::nullopt, timeout});
  records.push_back(parts::open_record(*path, opened));
  if (!true_member(opened, "success")) {
    // Adding a member by key throws on a JSON array, string or number, so a reply that is not an
    // object is wrapped under "reply" first.
    if (!opened.is_object()) opened = json{{"reply", opened}};
    opened["steps"] = std::move(records);
    return opened;
  }
  // Adds a record only after a slow open, so steps[] may go straight from the open to lib_select.
  settle_after_open(opened, timeout, records);

  json selected = agent::call_agent({agent::cmd::lib_select, {{"kind", std::string(lane)}, {"name", part}}, std::nullopt, timeout});
  records.push_back({{"lib_select", part.empty() ? std::string("(first)") : part},
                     {"ms", member_or_null(selected, "roundtripMs")},
                     {"result", member_or_null(selected, "data")}});
  // Returns before the view steps and the capture, so no picture is taken of a part the caller did
  // not ask for.
  if (!true_member(selected, "success")) {
    if (!selected.is_object()) selected = json{{"reply", selected}};
    selected["steps"] = std::move(records);
    selected["failedSteps"] = json::array({"lib_select"});
    const json error = member_or_null(member_or_null(selected, "data"), "error");
    // Only an error text with this prefix costs a second agent call for the names. Other selection
    // failures go back with the agent's own reply and failedSteps.
    if (error.is_string() && error.get<std::string>().starts_with("component not found")) {
      const json listing = lib_list(lane, "50", 30s);
      selected["errorCode"] = "component_not_found";
      selected["available"] = member_or_null(member_or_null(listing, "data"), "names");
      selected["_hint"] = "Component not found in that library: pick one of available[] (zeziru_list_library shows all).";
    }
    return selected;
  }
  // Failed steps are collected rather than ending the call, so the picture is still taken. Each
  // step gets a fixed 60 s here, not the caller's time-out.
  const std::vector<std::string> failed = run_process_steps(steps, 60s, records);

  clocks::sleep_for(parts::kPictureSettle);
  // Any other shape becomes an empty array, because size() on an object would count its members
  // instead of dialogs.
  json dialogs = dialogs::scan_selected_instance_dialogs(true);
  if (!dialogs.is_array()) dialogs = json::array();
  shot::capture_window(dialogs);
  json shot = shot::capture_zeziru_background();
  // The library opened since the guard's look at the windows: the title (and
  // the document the hint names) is read afresh, not from that snapshot.
  instance::invalidate_instance_cache();
  // Without a main window the empty object makes title null and leaves the document out of the
  // hint text.
  const json window = instance::main_window_of_instance().value_or(json::object());

  const json chosen = member_or_null(member_or_null(selected, "data"), "selected");
  const json document = member_or_null(window, "document");
  const bool unavailable = true_member(shot, "proofUnavailable");
  // Counted before the reply is built: the list there moves dialogs away ahead of the
  // dialogsDetected entry.
  const std::size_t found = dialogs.size();
  // Success needs three things together: no dialog found, a usable capture and no failed step. A
  // dialog alone makes success false without an errorCode, and the caller finds the cause in
  // dialogs[].
  json reply = {{"_hint", std::string(surface) + ": " +
                              (chosen.is_string() ? chosen.get<std::string>() : eda_checks::jsonio::dump(chosen)) +
                              " in " + (document.is_string() ? document.get<std::string>() : std::string()) +
                              ". shot.image is the frame."},
                {"demoFallback", !names_a_library(args)},
                {"dialogs", std::move(dialogs)},
                {"dialogsDetected", found},
                {"elapsedSec", support::secs_since(start)},
                {"path", *path},
                {"selected", chosen},
                {"shot", shot},
                {"steps", std::move(records)},
                {"success", found == 0 && !unavailable && failed.empty()},
                {"surface", surface},
                {"title", member_or_null(window, "title")},
                {"windowEtiquette", "background"}};
  // A failed step outranks a missing capture, since the view would be wrong even with a picture.
  // The hint written above is replaced in both cases.
  if (!failed.empty()) {
    reply["errorCode"] = "step_failed";
    reply["failedSteps"] = failed;
    reply["error"] = parts::step_failed_error(failed, surface);
    reply["_hint"] = parts::kStepFailedHint;
  } else if (unavailable) {
    reply["errorCode"] = "proof_unavailable";
    reply["error"] = member_or_null(shot, "reason");
    reply["_hint"] =
        "The surface was opened and selected correctly — only the CAPTURE failed, because the Zeziru window is "
        "minimized. The bridge restores it into the background automatically; if it is still minimized, something "
        "re-minimized it mid-call.";
  }
  return reply;
}

// Settles footprintName on a copy before show_library_item reads the arguments. For example,
// {"name": "R1"} gains footprintName "R1", and a call with no name and no library gets "SO-G3".
// The library keys stay untouched, so demoFallback still reflects what the caller passed.
json footprint_surface_args(const json& args) {
  json copy = args.is_object() ? args : json::object();
  if (copy.contains("footprintName")) return copy;
  if (const auto name = copy.find("name"); name != copy.end()) {
    copy["footprintName"] = *name;
  } else if (copy.contains("libraryPath") || copy.contains("filePath")) {
    // The default part name is kept away from a caller's own library, which need not contain it.
    copy["footprintName"] = "";
  } else {
    copy["footprintName"] = "SO-G3";
  }
  return copy;
}

// Compares the ending in lower case, so "C:\Lib\Parts.PcbLib" gives "pcb". Any other ending gives
// "sch", .intlib included.
std::pair<std::string, std::string> library_surface_kind(const json& args) {
  auto path = support::arg_text(args, "libraryPath");
  if (!path) path = support::arg_text(args, "filePath");
  if (!path) path = zeziru::example_schlib_path();
  const bool pcb = eda_checks::text::ascii_lower(*path).ends_with("pcblib");
  return {pcb ? "pcb" : "sch", *path};
}

// Passes no view steps, so the picture follows directly after the selection.
json show_symbol(const json& args) {
  return show_library_item(args, "sch", zeziru::example_schlib_path(), "symbol", {});
}

// The switch stands before the zoom because steps run in list order and the zoom is meant for the
// 2D view.
json show_footprint(const json& args) {
  return show_library_item(footprint_surface_args(args), "pcb", zeziru::example_pcblib_path(), "footprint",
                           {{"PCB:SwitchTo2D", ""}, {"PCB:Zoom", "Action=All"}});
}

// Resolves library and part exactly as show_footprint does; the 3D switch and the surface label
// are the difference.
json show_3d_chip(const json& args) {
  return show_library_item(footprint_surface_args(args), "pcb", zeziru::example_pcblib_path(), "3d_chip",
                           {{"PCB:SwitchTo3D", ""}, {"PCB:Zoom", "Action=All"}});
}

// The argument check runs before the readiness check, so a misnamed key is reported even when
// Zeziru is not ready. The library is opened before the listing is requested, and a failed open is
// returned as it is.
json list_library(const json& args) {
  if (auto refused = check_surface_path(args, kLibraryKeys)) return *refused;
  const auto [lane, path] = library_surface_kind(args);
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  json opened = zeziru::open_in_zeziru(path, 60);
  if (!true_member(opened, "success")) return opened;
  json reply = lib_list(lane, support::arg_text_or(args, "limit", "500"), 60s);
  if (!reply.is_object()) reply = json{{"reply", reply}};
  reply["path"] = path;
  reply["kind"] = lane;
  reply["demoFallback"] = !names_a_library(args);
  return reply;
}

}  // namespace surfaces
