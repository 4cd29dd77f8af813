// The handlers of the document surfaces and the demo tour, each named by its
// manifest row: the surface runners, the project and library surfaces and the
// stepwise tour composed of them, and Zeziru's workspace picker opened for the
// caller to click. open_document and open_project share one handler: the two
// names answer alike. None has a readiness guard of its own row.
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "base/support/support.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace surfaces {

using nlohmann::json;
using support::member_or_null;
using support::true_member;
using namespace std::chrono_literals;

namespace {

// Connects the verbs to the surface functions: most handlers only pass the call's arguments on.
// The project and library handlers first settle which document to show, and mark the reply when an
// example stood in for a missing path. The tour without live runs one surface a call and leaves
// the position to the caller, who sends the next stage back. The port is used only where a handler
// itself asks the agent or waits, which is in show_library and connect_workspace.
struct Beat {
  std::string_view label;
  json (*surface)(const json&);
  std::string_view narrate;
};

// The type of the surface member picks the one-argument function of each name, not the handler of
// the same name below. The position is the stage number, and the "/6" in the tour's hint must
// follow the size of this table.
constexpr std::array<Beat, 6> kBeats = {{
    {"symbol", &show_symbol,
     "A schematic symbol from the SpiritLevel example library, in the Symbol editor."},
    {"footprint", &show_footprint, "Its land pattern in the footprint editor: pads, silkscreen, courtyard."},
    {"3d_chip", &show_3d_chip, "The same footprint rendered in 3D."},
    {"schematic", &show_schematic,
     "The Bluetooth Sentinel top-level schematic — six sheets wired by ports."},
    {"2d_board", &show_2d_board, "The layout in 2D: a two-board rigid-flex, four copper layers."},
    {"3d_board", &show_3d_board, "The populated board in 3D."},
}};

// Together with the pause this bounds the wait for the picker: 8 rounds of 400 ms are 3.2 seconds,
// plus the time to list the windows.
constexpr int kPickerRounds = 8;
constexpr auto kPickerPause = 400ms;

}  // namespace

// The call with one argument picks the surface function, so this and the handlers below do not
// call themselves.
json foreground(const zeziru::Call& call, zeziru::Port&) { return foreground(call.args); }
json save(const zeziru::Call& call, zeziru::Port&) { return save(call.args); }
json open_document(const zeziru::Call& call, zeziru::Port&) { return open_document(call.args); }
json show_schematic(const zeziru::Call& call, zeziru::Port&) { return show_schematic(call.args); }
json show_2d_board(const zeziru::Call& call, zeziru::Port&) { return show_2d_board(call.args); }
json show_3d_board(const zeziru::Call& call, zeziru::Port&) { return show_3d_board(call.args); }
json show_symbol(const zeziru::Call& call, zeziru::Port&) { return show_symbol(call.args); }
json show_footprint(const zeziru::Call& call, zeziru::Port&) { return show_footprint(call.args); }
json show_3d_chip(const zeziru::Call& call, zeziru::Port&) { return show_3d_chip(call.args); }
json list_library(const zeziru::Call& call, zeziru::Port&) { return list_library(call.args); }
json animate_view(const zeziru::Call& call, zeziru::Port&) { return animate_view(call.args); }

// Shows the given project, or the example project when no path was sent.
json show_project(const zeziru::Call& call, zeziru::Port&) {
  if (auto refused = check_surface_path(call.args, {"filePath"})) return *refused;
  const auto given_arg = support::text_arg(call.args, "filePath");
  // The result has two layers: an error, which is itself the reply, or an optional that is empty
  // when no path was given.
  if (!given_arg) return given_arg.error();
  const auto& given = *given_arg;
  const std::string path = given ? *given : zeziru::example_prjpcb_path();
  // The second argument tells whether the example stood in, so that the reply can say so.
  return demo_fallback_note(
      show_surface(path, {}, support::timeout_duration(call.args, 60), "project"), !given.has_value());
}

// Shows a library and, once it is open, adds the names of its components to the reply.
json show_library(const zeziru::Call& call, zeziru::Port& port) {
  if (auto refused = check_surface_path(call.args, {"libraryPath", "filePath"})) return *refused;
  // Read from the caller's arguments before the copy below gets its libraryPath; afterwards a path
  // would seem given on each call.
  const bool demo = !support::arg_text(call.args, "libraryPath") && !support::arg_text(call.args, "filePath");
  const auto [lane, path] = library_surface_kind(call.args);
  // The call's arguments are const, so the changes go into a copy. Arguments that are no object
  // are replaced by an empty one, because setting a member by name on an array or a text throws.
  json copy = call.args.is_object() ? call.args : json::object();
  copy["libraryPath"] = path;
  // Overwrites a name the caller may have sent, as this surface is about the library and not one
  // item.
  copy["name"] = "";
  json reply = show_library_item(copy, lane, path, "library", {});
  // A failed open goes back without the component members. If the open worked but the listing did
  // not, both members are null and success stays true.
  if (true_member(reply, "success")) {
    const json listing = port.call_agent({agent::cmd::lib_list, {{"kind", lane}, {"limit", "200"}}, std::nullopt, agent::cmd::lib_list.timeout});
    const json data = member_or_null(listing, "data");
    reply["components"] = member_or_null(data, "names");
    // The agent's own count, not the length of the names, which were asked for with a limit of
    // 200.
    reply["componentCount"] = member_or_null(data, "count");
  }
  return demo_fallback_note(std::move(reply), demo);
}

// The stepwise tour: each stop runs one surface on its example document and
// answers the picture; with live true the live tour of the surfaces module runs.
json demo(const zeziru::Call& call, zeziru::Port&) {
  // The one-argument demo is the live tour; the rest of this handler is the tour by pictures.
  if (support::flag_on(call.args, "live")) return demo(call.args);
  const std::uint64_t stage = support::uint_value(member_or_null(call.args, "stage")).value_or(0);
  // Keeps the index below in range: the last beat is stage 5, and 6 or more ends the tour.
  if (stage >= kBeats.size()) {
    return {{"success", true},
            {"done", true},
            {"stage", stage},
            {"narrate", "That is the whole tour: symbol, footprint, 3D part, schematic, 2D and 3D board — all driven "
                        "through the resident agent while Zeziru stayed in the background."},
            {"_hint", "Tour complete."}};
  }
  const Beat& beat = kBeats[stage];
  // No path is passed, which makes the surface fall back to its example document.
  const json shown = beat.surface(json{{"timeout", 120}});
  const bool ok = true_member(shown, "success");
  const json shot = member_or_null(shown, "shot");
  json screenshots = json::array();
  // The list holds one picture or none; a surface without a shot still gives a full reply.
  if (shot.is_object() && shot.contains("image")) screenshots.push_back({{"image", shot["image"]}, {"label", beat.label}});
  const json failed = member_or_null(shown, "failedSteps");
  // stage + 1 serves twice in the hint: as this beat's number counted from one and as the next
  // stage counted from zero. Stage 0 gives "Beat 1/6" and {stage:1}. A failed beat keeps its
  // nextCall, so the tour can go on past it.
  json reply = {{"_hint", "Beat " + std::to_string(stage + 1) + "/6 (" + std::string(beat.label) +
                              "). Narrate, show the screenshot, then call zeziru_demo {stage:" +
                              std::to_string(stage + 1) + "}."},
                {"dialogs", member_or_null(shown, "dialogs")},
                {"done", false},
                {"failedProcesses", failed.is_null() ? json::array() : failed},
                {"failedSteps", ok ? json::array() : json::array({beat.label})},
                {"label", beat.label},
                {"narrate", beat.narrate},
                {"nextCall", {{"args", {{"stage", stage + 1}}}, {"verb", "zeziru_demo"}}},
                {"screenshots", std::move(screenshots)},
                {"stage", stage},
                {"steps", member_or_null(shown, "steps")},
                {"success", ok}};
  if (!ok) {
    // The surface's own hint replaces the tour's, since on a failure the reason matters more than
    // the next step.
    for (const char* key : {"errorCode", "error", "_hint"}) {
      if (shown.is_object() && shown.contains(key)) reply[key] = shown[key];
    }
    // The open failure of a library surface carries the agent's text in its data only.
    json error = member_or_null(shown, "error");
    if (!error.is_string()) error = member_or_null(member_or_null(shown, "data"), "error");
    // A missing example is known by its code or, where only the agent's text is at hand, by the
    // words in it. Must run after the copy above, which would otherwise put the surface's code and
    // hint back.
    if (member_or_null(shown, "errorCode") == "file_not_found" ||
        (error.is_string() && error.get<std::string>().find("file not found") != std::string::npos)) {
      reply["errorCode"] = "demo_examples_missing";
      reply["_hint"] = "The demo tours Zeziru's bundled example projects (" + zeziru::zeziru_examples_dir() +
                       "), which this install does not have (Zeziru Designer Develop ships without them). Point "
                       "show_* verbs at your own documents instead.";
    }
    // Comes last, so that it fills in a code only when neither the surface nor the check above
    // gave one.
    if (!reply.contains("errorCode")) reply["errorCode"] = "demo_beat_failed";
  }
  return reply;
}

// Opens the popup behind the "Not Connected" menu item of Zeziru's main
// window and answers its picture, so the caller can click the wanted workspace.
json connect_workspace(const zeziru::Call&, zeziru::Port& port) {
  const json state = instance::instance_state();
  const json running = member_or_null(state, "running");
  // An answer without a boolean "running" counts as not running.
  if (!(running.is_boolean() && running.get<bool>())) return {{"success", false}, {"errorCode", "zeziru_not_running"}};
  // The relay's answer is not looked at; whether the picker's window appears below decides.
  ob::call_relay("desktop_ui_expand",
                 {{"hwnd", member_or_null(state, "hwnd")}, {"name", "Not Connected"}, {"role", "menuitem"}}, 25);
  std::optional<json> picker;
  for (int round = 0; round < kPickerRounds && !picker; ++round) {
    // Waits before looking, as the popup needs a moment to appear after the click.
    port.sleep_for(kPickerPause);
    // Without this the window list could come from the cache, taken before the popup opened.
    instance::invalidate_instance_cache();
    for (const auto& w : instance::instance_windows()) {
      if (member_or_null(w, "className") == "TWorkspacesForm") {
        picker = w;
        // Leaves only the loop over the windows; the outer loop ends because picker is now set.
        break;
      }
    }
  }
  if (!picker) {
    return {{"success", false},
            {"errorCode", "picker_not_open"},
            {"_hint", "Zeziru's workspace picker did not open. Zeziru may already be connected to a workspace: the menu "
                      "item then carries the workspace's name instead of Not Connected (zeziru_state shows the main "
                      "window)."}};
  }
  // Taken before the picker is moved into the reply, as its hwnd is read here. Success below means
  // that the picker was found; the shot is passed on as the relay answered it.
  json shot = ob::call_relay("desktop_screenshot_window", {{"hwnd", member_or_null(*picker, "hwnd")}}, 20);
  return {{"success", true},
          {"picker", std::move(*picker)},
          {"shot", std::move(shot)},
          {"windowEtiquette", "background"},
          {"_hint", "The picker lists candidate workspaces; click the wanted row with ob desktop_click {space:'image', "
                    "shotId, x, y}. It is a popup \u2014 it closes on focus loss."}};
}

}  // namespace surfaces
