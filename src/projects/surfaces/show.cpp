// The document surfaces: a project, a schematic sheet or a board in 2D or 3D
// opened through the resident agent, its view set with Zeziru's own process
// commands, and a picture taken in the background. Zeziru's window is never
// raised, and the reply lists every step so a wrong picture names its cause.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "projects/surfaces/parts.hpp"
#include "eda_base/text_ascii.hpp"
#include "desktop/win32/win32.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace surfaces {

using nlohmann::json;
using parts::member_or_null;
using parts::true_member;

namespace {

using namespace std::chrono_literals;

// A document path under a key the verb does not know is recognised by these endings.
constexpr std::array<std::string_view, 8> kDocumentEndings = {".schlib", ".pcblib", ".schdoc", ".pcbdoc",
                                                              ".prjpcb", ".intlib", ".outjob", ".prjscr"};

// Compared with the open's roundtripMs: 1499 skips the settling ping, 1500 sends it.
constexpr std::int64_t kSlowOpenMs = 1500;

constexpr std::string_view kSettleNote = "the document was loaded from disk: waited for Zeziru to finish with it";

std::string text_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// The surface verbs of the table: the steps after the open and the time-out default.
struct DocumentSurface {
  std::string_view surface;
  // Used when the call's arguments set no time-out of their own.
  std::uint64_t default_timeout_secs;
  // Run in list order, so a view switch has to stand before the zoom that applies to it.
  ProcessSteps steps;
};

// Common body of the three document verbs. The example is a function pointer so that its path is
// looked up only when filePath is absent. demoFallback is added to whatever show_surface returns,
// failures included, but not to the two argument refusals before it.
json show_document_surface(const json& args, const DocumentSurface& s, std::string (*example)()) {
  if (auto refused = check_surface_path(args, {"filePath"})) return *refused;
  const auto given_arg = support::text_arg(args, "filePath");
  if (!given_arg) return given_arg.error();
  const auto& given = *given_arg;
  const std::string path = given ? *given : example();
  return demo_fallback_note(show_surface(path, s.steps, support::timeout_duration(args, s.default_timeout_secs), s.surface),
                            !given.has_value());
}

}  // namespace

namespace parts {
// Joins the names with commas: "PCB:SwitchTo2D" and "PCB:Zoom" for 2d_board give "PCB:SwitchTo2D,
// PCB:Zoom did not complete, so the picture is not what 2d_board should show". The callers use it
// only with a non-empty list.
std::string step_failed_error(const std::vector<std::string>& failed, std::string_view surface) {
  std::string joined;
  for (const auto& f : failed) joined += (joined.empty() ? "" : ", ") + f;
  return joined + " did not complete, so the picture is not what " + std::string(surface) + " should show";
}
}  // namespace parts

// An empty result means go on. With filePath accepted, {"path": "C:\a.SchDoc"} is refused because
// the value looks like a document, while {"path": "notes"} passes. The first offending key ends
// the search.
std::optional<json> check_surface_path(const json& args, const std::vector<std::string>& accepted) {
  if (!args.is_object()) return std::nullopt;
  for (const auto& [key, value] : args.items()) {
    // Accepted keys are skipped before the ending test, so their values may end in anything;
    // judging those is left to the open.
    if (!value.is_string() || std::ranges::find(accepted, key) != accepted.end()) continue;
    const std::string lower = eda_checks::text::ascii_lower(value.get<std::string>());
    if (std::ranges::none_of(kDocumentEndings, [&](std::string_view end) { return lower.ends_with(end); })) continue;
    std::string keys;
    // Builds the list for the hint, such as 'libraryPath' or 'filePath' for the library verbs.
    for (const auto& k : accepted) keys += (keys.empty() ? "'" : " or '") + k + "'";
    return json{{"_hint", "Pass the document as " + keys + "."},
                {"error", "'" + key + "' is not an argument of this verb, so " + value.get<std::string>() +
                              " would have been ignored and the bundled demo opened instead"},
                {"errorCode", "unknown_argument"},
                {"success", false}};
  }
  return std::nullopt;
}

// Sends a ping after a slow open and waits for its answer before the next command. A reply without
// a usable roundtripMs counts as nothing to wait for. The ping's outcome is recorded but does not
// stop the caller.
void settle_after_open(const json& open_reply, std::chrono::nanoseconds timeout, json& records) {
  const auto ms = support::int_value(member_or_null(open_reply, "roundtripMs"));
  if (!ms || *ms < kSlowOpenMs) return;
  const auto start = clocks::now();
  const json ping = agent::call_agent({agent::cmd::ping, {}, std::nullopt, timeout});
  // Measured with the local clock around the call, unlike the other records, which repeat the
  // agent's roundtripMs.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clocks::now() - start).count();
  records.push_back({{"ms", took}, {"ok", member_or_null(ping, "success")}, {"settle", kSettleNote}});
}

// Returns the names of the failed processes, empty when all succeeded. A failure does not stop the
// steps after it, and the time-out applies to each step separately: two steps at 120 s may take up
// to 240 s.
std::vector<std::string> run_process_steps(const ProcessSteps& steps, std::chrono::nanoseconds timeout, json& records) {
  std::vector<std::string> failed;
  for (const auto& [process, params] : steps) {
    const json reply =
        agent::call_agent({agent::cmd::run_process, {{"process", process}, {"params", params}}, std::nullopt, timeout});
    const bool ok = true_member(reply, "success");
    json record = {{"ms", member_or_null(reply, "roundtripMs")}, {"ok", ok}, {"params", params}, {"process", process}};
    if (!ok) {
      record["errorCode"] = member_or_null(reply, "errorCode");
      // A top-level error is preferred, with the one inside data as fallback, so the record shows
      // a reason wherever the agent put it.
      record["error"] = reply.is_object() && reply.contains("error") ? reply["error"]
                                                                    : member_or_null(member_or_null(reply, "data"), "error");
      failed.push_back(process);
    }
    records.push_back(std::move(record));
  }
  return failed;
}

// Wraps a reply that is not an object, since adding a member by key would throw on it.
json demo_fallback_note(json reply, bool fallback) {
  if (!reply.is_object()) reply = json{{"reply", reply}};
  reply["demoFallback"] = fallback;
  return reply;
}

// Opens, settles, runs the steps, then scans for dialogs and takes the picture. The records grow
// along the way and end up as steps, in the failure reply of the open as well.
json show_surface(const std::string& path, const ProcessSteps& steps, std::chrono::nanoseconds timeout,
                  std::string_view surface) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  const double start = support::now_unix_secs();
  json records = json::array();

  const json opened = agent::call_agent({agent::cmd::open, {{"path", path}}, std::nullopt, timeout});
  // The diagnosed reply decides whether to go on and is what the caller gets on failure, while the
  // step record keeps the agent's reply as it came.
  json diagnosed = zeziru::diagnose_open_reply(path, opened, win32::is_file(path));
  records.push_back(parts::open_record(path, opened));
  // No view command may run after a failed open, because it would act on whatever document was
  // already current.
  if (!true_member(diagnosed, "success")) {
    if (!diagnosed.is_object()) diagnosed = json{{"reply", diagnosed}};
    diagnosed["steps"] = std::move(records);
    return diagnosed;
  }
  settle_after_open(diagnosed, timeout, records);
  const std::vector<std::string> failed = run_process_steps(steps, timeout, records);

  // The pause stands before both the scan and the capture, so the two look at Zeziru after the
  // same wait.
  clocks::sleep_for(parts::kPictureSettle);
  json dialogs = dialogs::scan_selected_instance_dialogs(true);
  if (!dialogs.is_array()) dialogs = json::array();
  json shot = shot::capture_zeziru_background();
  // The open and the steps change the title: read the window afresh.
  instance::invalidate_instance_cache();
  const json window = instance::main_window_of_instance().value_or(json::object());

  // Taken before the reply moves dialogs away; success and the hint below depend on this count
  // too.
  const std::size_t found = dialogs.size();
  json reply = {{"dialogs", std::move(dialogs)},
                {"dialogsDetected", found},
                {"document", member_or_null(window, "document")},
                {"elapsedSec", support::secs_since(start)},
                {"path", path},
                {"shot", std::move(shot)},
                {"steps", std::move(records)},
                {"surface", surface},
                {"title", member_or_null(window, "title")},
                {"windowEtiquette", "background"}};
  // Failed steps take precedence over a dialog in the hint, though dialogs[] is already in the
  // reply.
  if (!failed.empty()) {
    reply["success"] = false;
    reply["errorCode"] = "step_failed";
    reply["failedSteps"] = failed;
    reply["error"] = parts::step_failed_error(failed, surface);
    reply["_hint"] = parts::kStepFailedHint;
    return reply;
  }
  // The open and all steps have succeeded by now, so a dialog is the one thing left that turns
  // success false.
  reply["success"] = found == 0;
  reply["_hint"] = found != 0 ? std::string("A dialog came up — read dialogs[] before doing anything else.")
                              : std::string(surface) + " is on screen (title: " +
                                    text_or_empty(member_or_null(window, "title")) +
                                    "). shot.image is the frame; zeziru_state for every window.";
  return reply;
}

// The static table is built on the first call and shared by later ones, so it must stay free of
// anything taken from args.
json show_schematic(const json& args) {
  static const DocumentSurface s{"schematic", 60, {{"Sch:Zoom", "Action=All"}}};
  return show_document_surface(args, s, &zeziru::example_schdoc_path);
}

// Boards get a default of 120 s, twice that of a schematic, and it covers the open and each step
// separately.
json show_2d_board(const json& args) {
  static const DocumentSurface s{"2d_board", 120, {{"PCB:SwitchTo2D", ""}, {"PCB:Zoom", "Action=Board"}}};
  return show_document_surface(args, s, &zeziru::example_pcbdoc_path);
}

// Opens the same example board as show_2d_board when no filePath is given.
json show_3d_board(const json& args) {
  static const DocumentSurface s{"3d_board", 120, {{"PCB:SwitchTo3D", ""}, {"PCB:Zoom", "Action=Board"}}};
  return show_document_surface(args, s, &zeziru::example_pcbdoc_path);
}

}  // namespace surfaces
