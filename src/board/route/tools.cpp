// The three tool runs: the Situs autorouter, the teardrop tool and the
// silkscreen preparation tool, each with its own arguments, dialog settings,
// measurements and reply on the shared dialog mechanics.
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <expected>

#include "base/clocks/clocks.hpp"
#include "board/route/route.hpp"
#include "base/support/support.hpp"

namespace route {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kOpenSecs = 60;
constexpr std::uint64_t kSelectSecs = 20;
constexpr std::uint64_t kShortSecs = 15;
// The pause between two route readings: three equal readings in a row thus span at least 4 s.
constexpr auto kSettlePause = 2s;

// The values fill ToolSpec by position, in the order its members are declared: process, params,
// title, error code, hint, tree depth, tree nodes, first pause, poll pause, default timeout. Two
// neighbouring numbers or texts that change places still compile, so check against the struct when
// editing. The title stays in lower case because find_dialog_in compares it with a lower-cased
// window title.
constexpr ToolSpec kSitus{"PCB:Autoroute",
                          "Action=All",
                          "situs routing strategies",
                          "situs_dialog_not_found",
                          "PCB:Autoroute did not open its strategy dialog: is a PCB the current document? (filePath "
                          "opens one)",
                          10,
                          200,
                          3000ms,
                          700ms,
                          600};
// Its checkbox read goes deeper and wider than the other two tools' (12 levels and 300 nodes
// against 10 and 200).
constexpr ToolSpec kTeardrops{"PCB:TearDropSelectedPads",
                              "",
                              "teardrops",
                              "teardrop_dialog_not_found",
                              "PCB:TearDropSelectedPads did not open its dialog: is a PCB the current document? "
                              "(filePath opens one)",
                              12,
                              300,
                              2000ms,
                              600ms,
                              300};
constexpr ToolSpec kSilkPrep{"PCB:ClipSilkScreen",
                             "",
                             "silkscreen preparation",
                             "silk_prep_dialog_not_found",
                             "PCB:ClipSilkScreen did not open its dialog: is a PCB the current document? (filePath "
                             "opens one)",
                             10,
                             200,
                             2000ms,
                             600ms,
                             300};

constexpr std::string_view kAutorouteHint =
    "Situs routed the board in place. Look before keeping it (zeziru_show_2d_board) and check with "
    "zeziru_routing_drc; save with zeziru_save (or save:true), or close without saving to drop it. Parts off the "
    "board outline get routed out to wherever they sit: place them first.";
constexpr std::string_view kStrategyHint =
    "Strategies Zeziru ships: Cleanup, Default 2 Layer Board, Default 2 Layer With Edge Connectors, Default Multi "
    "Layer Board, General Orthogonal, Via Miser.";
constexpr std::string_view kTeardropHint =
    "Teardrops are part of the copper: run zeziru_repour (pours flow around them) and zeziru_run_drc after. "
    "remove:true takes them all off again.";
constexpr std::string_view kSilkCleanHint =
    "Silkscreen clipped clear of every mask opening (pad), designators moved off pads where they fit. Fabs trim silk "
    "off pads anyway; this makes the board itself look right in renders and outputs.";
constexpr std::string_view kSilkLeftHint =
    "Some silk still touches a mask opening (after.silkToSolderMask): text that could not move within Max Distance. "
    "zeziru_silk_state lists it; zeziru_apply_silkscreen moves it.";

// Readiness, then the start time, then the document of `filePath` opened:
// the start time, or the failure reply to answer.
std::expected<double, json> begin_run(const std::optional<std::string>& file_path, const ToolIo& io) {
  // Readiness comes first, so that no document is opened in a Zeziru that cannot answer. The clock
  // reading is taken before the open, so the reported seconds include the time spent opening the
  // file.
  if (auto refused = io.ready()) return std::unexpected(std::move(*refused));
  const double started = support::now_unix_secs();
  if (file_path) {
    if (auto refused = io.open_document(*file_path, kOpenSecs)) return std::unexpected(std::move(*refused));
  }
  return started;
}

// A save's outcome as the tools report it: false only for a reply whose
// `success` is the JSON value false.
bool saved_unless_refused(const json& reply) { return !support::false_member(reply, "success"); }

// The number in its shortest decimal form followed by "mil".
std::string mil_text(double v) {
  // The shortest form of a double takes at most 24 characters, so 32 are enough and the error code
  // of to_chars goes unchecked. to_chars writes no terminating zero, hence the string is built
  // from the end pointer: 6.0 gives "6mil", 0.5 gives "0.5mil".
  std::array<char, 32> buf{};
  const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr;
  return std::string(buf.data(), end) + "mil";
}

}  // namespace

// Reads the arguments, opens the board, counts, drives the dialog, waits, lets the counts settle,
// counts again and saves on request. Failures up to the strategy choice return early with their
// own reply; from the toggles on, the run goes through to the full reply, and what went wrong
// shows in steps and success.
json autoroute(const json& args, const ToolIo& io) {
  const std::optional<std::string> file_path = support::arg_text(args, "filePath");
  const std::string strategy = support::arg_text(args, "strategy").value_or("");
  const std::chrono::nanoseconds limit = support::timeout_duration(args, kSitus.default_timeout_secs);
  const auto begun = begin_run(file_path, io);
  if (!begun) return begun.error();
  const double started = *begun;
  // Counted after the document is open and before the dialog starts, so that the figures belong to
  // the board about to be routed.
  json before = board_route_counts(io);
  auto dialog = launch_tool(kSitus, io);
  if (!dialog) return std::move(dialog.error());
  // Without a strategy the list is left alone and the dialog routes with whatever it has selected.
  if (!strategy.empty()) {
    const json picked =
        io.call_relay("desktop_ui_select", {{"hwnd", dialog->hwnd}, {"name", strategy}, {"role", "listitem"}}, kSelectSecs);
    json selected = support::member_or_null(picked, "success");
    dialog->steps.push_back({{"selected", selected}, {"strategy", strategy}});
    // Anything but the JSON value true counts as not selected, also the null of a reply without a
    // success member. Cancel is pressed before returning so that the strategy dialog is not left
    // waiting; its own outcome is ignored, as the reply reports the missing strategy either way.
    if (selected != json(true)) {
      (void)io.call_relay("desktop_ui_click", {{"hwnd", dialog->hwnd}, {"name", "Cancel"}}, kShortSecs);
      return {{"success", false}, {"errorCode", "strategy_not_found"}, {"strategy", strategy}, {"_hint", kStrategyHint}};
    }
  }
  // Locking is on unless the call says false, which protects existing tracks by default. Rip-up is
  // the reverse: it takes an explicit true.
  const std::array toggles{DialogToggle{"Lock All Pre-routes", !support::false_member(args, "lockPreroutes")},
                           DialogToggle{"Rip-up Violations After Routing", bool_arg(args, "ripupViolations", false)}};
  set_toggles(*dialog, kSitus, toggles, io);
  // A failed press does not end the run. The waiting and counting still happen, and the value
  // comes back as success in the reply.
  const json clicked = press(*dialog, {{"name", "Route All"}}, "Route All", io);
  // The settle loop below measures from this same reading, so waiting and settling share one limit
  // instead of getting one each.
  const auto since = wait_for_zeziru(kSitus, limit, io);

  // The counts settle after three equal readings in a row, 2 s apart.
  json previous = nullptr;
  // Together with previous this counts to three. For readings A, A, A the first differs from the
  // null start, the second sets repeated, and the third breaks the loop. The null start is unequal
  // even to [null, null], so a first reading is not taken for a repeat. A differing reading sets
  // repeated back to false.
  bool repeated = false;
  // When the limit runs out the loop ends without settled counts, and if wait_for_zeziru has
  // already used it up, the body does not run at all.
  while (clocks::now() - since < limit) {
    const json counts = board_route_counts(io);
    // counts is const, where [] requires the key to exist; board_route_counts supplies both, with
    // null for what it could not read.
    const json pair = json::array({counts["unconnected"], counts["errors"]});
    if (pair == previous && repeated) break;
    repeated = pair == previous;
    previous = pair;
    clocks::sleep_for(kSettlePause);
  }
  // Read afresh, so there is a final figure even when the loop had no turn.
  json after = board_route_counts(io);

  // Stays false unless save is exactly true. After a save it holds the reply's own success value,
  // which is null when the reply has none.
  json saved = false;
  if (support::true_member(args, "save")) {
    // The routed document is saved by its path when the call named one, so a
    // document focused meanwhile is not saved in its place.
    const json save_args = file_path ? json{{"filePath", *file_path}} : json::object();
    saved = support::member_or_null(io.save(save_args), "success");
  }
  // success tells whether the Route All press was reported as done, not whether the board is fully
  // routed; that shows in after compared with before.
  return {{"_hint", kAutorouteHint},
          {"after", std::move(after)},
          {"before", std::move(before)},
          {"elapsedSec", support::secs_since(started)},
          {"saved", std::move(saved)},
          {"steps", std::move(dialog->steps)},
          {"strategy", strategy.empty() ? std::string("(the dialog's current)") : strategy},
          {"success", clicked == json(true)},
          {"windowEtiquette", "background"}};
}

// Differs from autoroute in two ways: success means that no dialog was left open, and a board
// named by filePath is saved unless save is false.
json teardrops(const json& args, const ToolIo& io) {
  const std::optional<std::string> file_path = support::arg_text(args, "filePath");
  const std::chrono::nanoseconds limit = support::timeout_duration(args, kTeardrops.default_timeout_secs);
  const auto begun = begin_run(file_path, io);
  if (!begun) return begun.error();
  const double started = *begun;
  json before = teardrop_count(io);
  auto dialog = launch_tool(kTeardrops, io);
  if (!dialog) return std::move(dialog.error());
  // The outcome of both radio choices goes into steps; a failed one does not stop the run.
  select_radio(*dialog, bool_arg(args, "remove", false) ? "Remove" : "Add", "mode", io);
  select_radio(*dialog, bool_arg(args, "selectedOnly", false) ? "Selected only" : "All", "objects", io);
  // The four object kinds are on by default and force is off. The report is not offered as an
  // argument and is wanted off; if its state cannot be read, set_toggles leaves the box as it is.
  const std::array toggles{DialogToggle{"Via/TH Pad", bool_arg(args, "vias", true)},
                           DialogToggle{"SMD Pad", bool_arg(args, "smdPads", true)},
                           DialogToggle{"Tracks", bool_arg(args, "tracks", true)},
                           DialogToggle{"T-Junction", bool_arg(args, "tJunctions", true)},
                           DialogToggle{"Force teardrops", bool_arg(args, "force", false)},
                           DialogToggle{"Generate report", false}};
  set_toggles(*dialog, kTeardrops, toggles, io);
  (void)press(*dialog, {{"automationId", "Ok"}}, "OK", io);
  (void)wait_for_zeziru(kTeardrops, limit, io);
  // Dialogs still open after the wait make the run unsuccessful. A value that is no array becomes
  // an empty one, so dialogsLeft has the same type in each reply.
  json left = io.dialogs_left();
  if (!left.is_array()) left = json::array();
  json after = teardrop_count(io);
  bool saved = false;
  // The save goes by path, so a run on the current document without filePath is not saved, even
  // with save:true.
  if (file_path && !support::false_member(args, "save")) saved = saved_unless_refused(io.save({{"filePath", *file_path}}));
  // Taken before left is moved into the reply below; reading it afterwards would see a moved-from
  // value.
  const bool clean = left.empty();
  return {{"_hint", kTeardropHint},
          {"dialogsLeft", std::move(left)},
          {"saved", saved},
          {"seconds", support::secs_since(started)},
          {"steps", std::move(dialog->steps)},
          {"success", clean},
          {"teardropsAfter", std::move(after)},
          {"teardropsBefore", std::move(before)}};
}

// Measures with the batch DRC before and after the tool when it can, and drives the dialog in
// between. An empty board text stands for a call without filePath.
json silkscreen_prep(const json& args, const ToolIo& io) {
  const std::optional<std::string> file_path = support::arg_text(args, "filePath");
  const std::string board = file_path.value_or("");
  const bool check = !support::false_member(args, "check");
  const std::chrono::nanoseconds limit = support::timeout_duration(args, kSilkPrep.default_timeout_secs);
  const auto begun = begin_run(file_path, io);
  if (!begun) return begun.error();
  const double started = *begun;
  // The batch DRC takes a board by its file path, so without filePath, or with check:false, before
  // and after are both null.
  const bool measured = !board.empty() && check;
  json before = measured ? silk_drc_summary(board, io) : json();
  // The DRC run may have moved the focus: the board is brought forward again.
  if (file_path) {
    if (auto refused = io.open_document(*file_path, kOpenSecs)) return std::move(*refused);
  }
  auto dialog = launch_tool(kSilkPrep, io);
  if (!dialog) return std::move(dialog.error());
  // Without an explicit true the scope list is not touched and keeps the dialog's current choice.
  if (support::true_member(args, "selectedOnly")) {
    const json picked =
        io.call_relay("desktop_ui_select", {{"hwnd", dialog->hwnd}, {"name", "Selected"}, {"role", "listitem"}}, kSelectSecs);
    dialog->steps.push_back({{"scope", "Selected"}, {"success", support::member_or_null(picked, "success")}});
  }
  // A missing or non-numeric value leaves the dialog's field as it is. The number is written with
  // its unit, so 6 is set as "6mil", while the step records the number as given.
  if (const json* min_mil = support::member(args, "minRemainingMil"); min_mil != nullptr && min_mil->is_number()) {
    const json set = io.call_relay(
        "desktop_ui_set",
        {{"hwnd", dialog->hwnd}, {"automationId", "RemainingLength"}, {"value", mil_text(min_mil->get<double>())}},
        kShortSecs);
    dialog->steps.push_back({{"minRemainingMil", *min_mil}, {"success", support::member_or_null(set, "success")}});
  }
  // Design rules are switched on in each run. Moving text and deleting outside the board are on
  // unless refused with false; clipping locked parts has to be asked for.
  const std::array toggles{
      DialogToggle{"Use Design Rules", true},
      DialogToggle{"Move Text", !support::false_member(args, "moveText")},
      DialogToggle{"Delete Silksreen Outside Board Shape", !support::false_member(args, "deleteOutsideBoard")},
      DialogToggle{"Clip Locked Components and Primitives", bool_arg(args, "clipLocked", false)}};
  set_toggles(*dialog, kSilkPrep, toggles, io);
  (void)press(*dialog, {{"name", "OK"}, {"role", "button"}}, "OK", io);
  (void)wait_for_zeziru(kSilkPrep, limit, io);
  json left = io.dialogs_left();
  if (!left.is_array()) left = json::array();
  bool saved = false;
  // Saved before the second DRC, which is handed the board by its path.
  if (!support::false_member(args, "save") && !board.empty()) saved = saved_unless_refused(io.save({{"filePath", board}}));
  json after = measured ? silk_drc_summary(board, io) : json();

  // A failed after-DRC must not read as clean: the silk is off copper only
  // when the DRC ran, succeeded and found no silk to mask violation.
  json off_copper = nullptr;
  // Three outcomes: null without a successful DRC, true for a count of 0, false for any other
  // count, such as 3. This has to run before after is moved into the reply.
  if (after.is_object() && support::true_member(after, "drcOk")) off_copper = after["silkToSolderMask"] == json(0);
  // The null test must come first: [] on a null json that is not const turns it into an object,
  // and an unmeasured after would then be reported as an object instead of null.
  const bool clean_hint = after.is_null() || after["silkToSolderMask"] == json(0);
  const bool clean = left.empty();
  return {{"_hint", clean_hint ? kSilkCleanHint : kSilkLeftHint},
          {"after", std::move(after)},
          {"before", std::move(before)},
          {"board", board},
          {"dialogsLeft", std::move(left)},
          {"saved", saved},
          {"seconds", support::secs_since(started)},
          {"silkOffCopper", std::move(off_copper)},
          {"steps", std::move(dialog->steps)},
          {"success", clean}};
}

}  // namespace route
