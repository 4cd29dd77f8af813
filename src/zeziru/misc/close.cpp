// The close verb: ends the running Zeziru the way a user would. It stops the
// resident agent loops, frees a script engine parked in the debugger, asks
// Zeziru to quit through its own quit command and watches until no instance
// runs. Save prompts and other dialogs are reported, not guessed at; only
// `discardChanges` answers save prompts (and allows the posted WM_QUIT for a
// modal loop whose dialog is gone) and only `force` kills through the relay.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/internal.hpp"
#include "desktop/ob/ob.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "desktop/win32/win32.hpp"
#include "eda_base/rounding.hpp"

namespace misc {

using nlohmann::json;
using support::member_or_null;
using support::text_member;
using namespace std::chrono_literals;

namespace {

constexpr double kDefaultWaitSecs = 20;
// Bounds the wait for a single quit helper. It is separate from the caller's waitSec, which limits
// the watch loop in close.
constexpr auto kQuitHelperLimit = 10s;
constexpr auto kQuitHelperPollEvery = 200ms;
constexpr auto kAfterEngineFreed = 1200ms;
constexpr auto kWatchPollEvery = 500ms;
constexpr auto kAfterSavePrompts = 1500ms;
constexpr auto kConfirmPollEvery = 300ms;
constexpr std::int64_t kConfirmWholeSecs = 4;
// Once the box has been pressed this often, close treats it like an ordinary dialog, so a script
// that breaks again and again ends in a reply instead of endless presses.
constexpr int kMaxErrorBoxPresses = 2;
constexpr std::uint64_t kKillSecs = 20;

constexpr std::string_view kSkippedTeardown =
    "The agent-loop teardown was skipped on request: the quit goes out over any resident loop, as a user's click on "
    "Zeziru's close box does. Use this only in runs that test a freeze.";
constexpr std::string_view kNote1 =
    "zeziru_close {discardChanges:true}: the caller declared the modified documents its own";
constexpr std::string_view kNote2 = "the second half of the Save None exchange, pressed in the same pass";

// Empty when the scan gave no usable handle. Callers must test for that, because a press needs a
// window to go to.
std::optional<win32::Hwnd> hwnd_of(const json& dialog) { return support::int_value(member_or_null(dialog, "hwnd")); }

// Entries that are not strings are skipped, so positions in the result need not match positions in
// the dialog's own array.
std::vector<std::string> button_texts(const json& dialog) {
  std::vector<std::string> out;
  const json buttons = member_or_null(dialog, "buttons");
  if (!buttons.is_array()) return out;
  for (const auto& b : buttons) {
    if (b.is_string()) out.push_back(b.get<std::string>());
  }
  return out;
}

// Ignores case and looks for a part of the title, so "Confirm Not Saving" matches. In that state
// the window wants "OK" and not one of the discard labels.
bool title_says_not_saving(const json& dialog) {
  return eda_checks::text::to_lower(text_member(dialog, "title")).find("not saving") != std::string::npos;
}

// Turns a scan result that is no array into an empty one, so callers can iterate it and test
// empty() without a type check.
json list_dialogs() {
  const json found = dialogs::scan_selected_instance_dialogs(true);
  return found.is_array() ? found : json::array();
}

constexpr auto& whole_tenths = eda_checks::round1;

// The script engine's breakpoint or runtime error box: titled "Error", one button.
const json* error_box(const json& dialogs) {
  // The result points into the array passed in, so it is valid only as long as the caller keeps
  // that array unchanged. In close that is the const list of the current pass.
  for (const auto& d : dialogs) {
    const json buttons = member_or_null(d, "buttons");
    // The title must equal "Error" after trimming, and one button is required: an "Error" dialog
    // that offers a choice is left for the caller to answer.
    if (support::trim_unicode(text_member(d, "title")) == "Error" && buttons.is_array() && buttons.size() == 1) {
      return &d;
    }
  }
  return nullptr;
}

// Takes the array by value, so capture_window works on a copy and the const list held by close is
// not touched.
json with_shots(json dialogs) {
  shot::capture_window(dialogs);
  return dialogs;
}

void record_press(const json& title, const std::string& pressed, const json& outcome, std::string_view note) {
  dialogs::record_dialog_event({{"category", "save_prompt_discarded"},
                                {"note", note},
                                {"ok", member_or_null(outcome, "success")},
                                {"pressed", pressed},
                                {"title", title}});
}

// Presses the do-not-save answer of every save prompt; after "Save None" the
// confirmation Zeziru shows in the same window is answered too.
void answer_save_prompts(const json& dialogs) {
  // The order is the preference: the first label found on the dialog wins, so "Save None" is taken
  // before a plain "No" when both are there.
  static constexpr std::array<std::string_view, 4> kDiscardLabels = {"Save None", "Don't Save", "Dont Save", "No"};
  for (const auto& dialog : dialogs) {
    if (!is_save_prompt(dialog)) continue;
    const auto hwnd = hwnd_of(dialog);
    if (!hwnd) continue;
    std::optional<std::string> button;
    // The window can already be at its confirmation step when a pass begins, for instance when an
    // earlier wait for it ran out. Then "OK" is the discarding answer.
    if (title_says_not_saving(dialog)) {
      button = "OK";
    } else {
      const auto buttons = button_texts(dialog);
      for (const auto label : kDiscardLabels) {
        if ((button = find_dialog_button(buttons, label))) break;
      }
    }
    // A prompt without a known label is left unanswered. It shows up again in the next pass of
    // close, until the wait there runs out.
    if (!button) continue;
    const json outcome = dialogs::close_crash_report_box(*hwnd, *button);
    record_press(member_or_null(dialog, "title"), *button, outcome, kNote1);
    // Only "Save None" is followed by a second question in the same window; the other answers
    // finish the prompt.
    if (*button != "Save None") continue;
    const auto start = clocks::now();
    for (;;) {
      // The cast drops fractions and the test is "greater than", so with a limit of 4 the wait
      // goes on at 4.9 s (counted as 4) and stops once 5 full seconds have passed.
      if (std::chrono::duration_cast<std::chrono::seconds>(clocks::now() - start).count() > kConfirmWholeSecs) break;
      clocks::sleep_for(kConfirmPollEvery);
      const json again = list_dialogs();
      // The confirmation reuses the window, so it is found by handle and not by title. The handle
      // is known to be set here, so a dialog without one cannot match.
      const auto same = std::ranges::find_if(again, [&](const json& d) { return hwnd_of(d) == hwnd; });
      // The window is gone, so there is nothing left to confirm.
      if (same == again.end()) break;
      if (title_says_not_saving(*same)) {
        const json confirmed = dialogs::close_crash_report_box(*hwnd, "OK");
        dialogs::record_dialog_event({{"category", "save_prompt_discarded"},
                                      {"note", kNote2},
                                      {"ok", member_or_null(confirmed, "success")},
                                      {"pressed", "OK"},
                                      {"title", "Confirm Not Saving"}});
        break;
      }
    }
  }
}

constexpr std::string_view kForcedOverDialogsHint =
    "force:true kills even when a dialog blocks the polite close (e.g. the 'script stopped on a breakpoint' Error "
    "that refuses WM_CLOSE).";
constexpr std::string_view kUnsavedHint =
    "Zeziru will not close: documents are modified. dialogs[].shot NAMES them: read it. If EVERY one is yours (a "
    "scratch board, a test library, the agent script), call zeziru_close {discardChanges:true}: the bridge presses "
    "Save None and confirms. If ANY belongs to the user or another thread, zeziru_save it first or ask. Never "
    "force-kill over unsaved work.";
constexpr std::string_view kTimeoutHint =
    "Zeziru is still running. A modal dialog may be blocking the close: look with zeziru_check_dialogs. force:true "
    "ends Zeziru by killing its process.";
constexpr std::string_view kBlockedHint =
    "Zeziru asked something on close (perhaps to save): read dialogs[] and answer through zeziru_dismiss_dialogs "
    "with {hwnd, button}, or pass force:true.";
constexpr std::string_view kOrphanHint =
    "Zeziru is stuck inside a modal loop whose dialog is gone: its main window is DISABLED and nothing on screen can "
    "be answered; no menu, keystroke or -R request reaches it. If every open document is yours, zeziru_close "
    "{discardChanges:true} ends it gracefully with a posted WM_QUIT. If a document may be the user's, its unsaved "
    "content cannot be recovered from this state: ask the user first.";
constexpr std::string_view kQuitHint =
    "Zeziru was stuck in a modal loop with no dialog left to answer (main window DISABLED); the bridge ended it with "
    "a posted WM_QUIT, Zeziru's own shutdown path.";
constexpr std::string_view kSurvivedHint =
    "Zeziru is wedged in a modal loop and did not leave it even on a posted WM_QUIT. Take a screenshot of the "
    "desktop. force:true is the only route left and kills Zeziru: tell the user first.";

}  // namespace

bool is_save_prompt(const json& dialog) { return text_member(dialog, "category") == "save_prompt"; }

// Compares whole captions, with case, after trimming and after turning the typographic apostrophe
// into a plain one. A button "Don’t Save" therefore matches the label "Don't Save", yet the
// caption is returned exactly as the dialog has it, because that is the text the press must name.
std::optional<std::string> find_dialog_button(const std::vector<std::string>& buttons, std::string_view label) {
  for (const auto& button : buttons) {
    std::string plain;
    plain.reserve(button.size());
    for (std::size_t i = 0; i < button.size(); ++i) {
      // These three bytes are the UTF-8 form of U+2019. Skipping two here and one in the loop
      // header passes the whole character; near the end of the text compare simply sees fewer
      // bytes and does not match.
      if (button.compare(i, 3, "\xE2\x80\x99") == 0) {
        plain += '\'';
        i += 2;
      } else {
        plain += button[i];
      }
    }
    if (support::trim_unicode(plain) == label) return button;
  }
  return std::nullopt;
}

// Reports nothing back: whether the quit was refused, ignored or obeyed shows only in the instance
// list that close watches afterwards.
void quit_zeziru_command_line() {
  const auto exe = lifecycle::zeziru_exe_path();
  if (!exe) return;
  auto helper = lifecycle::spawn_zeziru_helper(*exe, "-RClient:QuitFromEDAClient");
  if (!helper) return;  // refused while a dialog blocks Zeziru, or could not start
  const auto start = clocks::now();
  // Waits for the helper process, not for Zeziru itself. The helper is ended afterwards in either
  // case, so a call leaves no helper behind when it blocks.
  while (clocks::now() - start < kQuitHelperLimit) {
    if (win32::child_state(*helper) != win32::ChildState::running) break;
    clocks::sleep_for(kQuitHelperPollEvery);
  }
  (void)win32::end_child(*helper);
}

// Returns only the pids whose kill was confirmed, so the list can be shorter than the list of
// running instances.
std::vector<std::uint64_t> kill_all_instances() {
  std::vector<std::uint64_t> killed;
  const json listed = instance::list_instances();
  if (!listed.is_array()) return killed;
  for (const auto& record : listed) {
    const auto pid = support::uint_value(member_or_null(record, "pid"));
    if (!pid) continue;
    const json reply = ob::call_relay(
        "process_kill", {{"pid", *pid}, {"reason", "zeziru_close {force:true}: the caller asked to end Zeziru"}},
        kKillSecs);
    // Only a JSON true counts; a missing member, null or a text does not.
    if (member_or_null(reply, "success") == json(true)) killed.push_back(*pid);
  }
  return killed;
}

json close(const json& args) {
  const json state = instance::instance_state();
  // Nothing to close is a success, and wasRunning lets the caller tell it from a real close.
  if (!support::true_member(state, "running")) return {{"success", true}, {"wasRunning", false}};

  const bool force = support::flag_on(args, "force");
  const bool discard = support::flag_on(args, "discardChanges");
  const bool skip_teardown = support::flag_on(args, "unsafeSkipTeardown");
  // A missing waitSec or one that is not a number falls back to the default. With 0 the watch loop
  // below is not entered at all, and the reply follows directly after the first quit.
  const double wait_secs = [&] {
    const auto it = args.is_object() ? args.find("waitSec") : args.end();
    return args.is_object() && it != args.end() && it->is_number() ? it->get<double>() : kDefaultWaitSecs;
  }();

  // Must be read before the teardown, which stops the loops: afterwards a loop that was healthy
  // would look dead and the engine would be taken for parked.
  const bool agent_was_alive = agent::agent_alive();
  const json teardown = skip_teardown ? json{{"skipped", kSkippedTeardown}} : lifecycle::stop_all_agent_loops();
  json engine_freed = nullptr;
  // No live loop while the main window title still names the agent script means that the script is
  // held in the debugger. Zeziru would not obey a quit in that state, so the engine is freed
  // first.
  if (!agent_was_alive && agent::agent_script_name_matches(agent::main_window_title())) {
    engine_freed = lifecycle::agent_recover_jump_a("zeziru_close: the script engine was parked on a breakpoint");
  }
  // Comes before the quit so that the close watchdog already knows these processes were asked to
  // close. It terminates a wedged process only with such a recent request, and merely reports it
  // otherwise.
  lifecycle::record_close_request(win32::x2_process_ids().value_or(std::vector<std::uint32_t>{}));
  quit_zeziru_command_line();

  // The clock starts after the first quit helper is done, so its time is not taken from waitSec.
  // Later quits inside the loop do count.
  const auto start = clocks::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(clocks::now() - start).count(); };
  bool extended = false;
  int error_box_presses = 0;
  // Tells the two ways out of the loop apart: set when a modal loop without a dialog was found,
  // empty when the time ran out.
  std::optional<json> orphan;
  for (;;) {
    // The extension doubles the total, measured from the same start: with the default of 20 s a
    // recovery tried just after 10 s moves the end to 40 s.
    const double limit = extended ? 2 * wait_secs : wait_secs;
    if (!(elapsed() < limit)) break;
    // Tried at most once, in the second half of the wait, and only if no earlier step freed the
    // engine. An orphaned modal loop is excluded because it also shows no dialog but needs the
    // WM_QUIT route below.
    if (!extended && engine_freed.is_null() && elapsed() > wait_secs / 2 && list_dialogs().empty() &&
        !lifecycle::find_modal_orphan()) {
      // Quit ignored with nothing on screen: what a script engine parked in the debugger does.
      engine_freed = lifecycle::agent_recover_jump_a(
          "zeziru_close: Zeziru ignored the quit with no dialog up; freeing a parked script engine");
      clocks::sleep_for(kAfterEngineFreed);
      quit_zeziru_command_line();
      extended = true;
    }
    // Without this the list could still hold a Zeziru that has ended since the last pass.
    instance::invalidate_instance_cache();
    const json listed = instance::list_instances();
    if (!listed.is_array() || listed.empty()) {
      return {{"agentTeardown", teardown},
              {"closedInSec", whole_tenths(elapsed())},
              {"engineFreed", engine_freed},
              {"success", true}};
    }
    // One scan serves the whole pass, so the force, error box and save prompt branches all judge
    // the same set of dialogs.
    const json dialogs = list_dialogs();
    if (dialogs.empty()) {
      // Looked for only while no dialog is up, since a dialog on screen can still be answered.
      if ((orphan = lifecycle::find_modal_orphan())) break;
      clocks::sleep_for(kWatchPollEvery);
      continue;
    }
    // Stands before the save prompt handling, so with force any open dialog leads straight to the
    // kill, even when discardChanges is set too.
    if (force) {
      json titles = json::array();
      for (const auto& d : dialogs) {
        const json title = member_or_null(d, "title");
        titles.push_back(title.is_string() ? title : json(nullptr));
      }
      return {{"_hint", kForcedOverDialogsHint},
              {"dismissedDialogs", titles},
              {"forced", true},
              {"killedPids", kill_all_instances()},
              {"success", true}};
    }
    // Pressing OK removes the box but not the parked script, and Zeziru has already refused the
    // earlier quit. So the engine is freed, given time to unwind, and the quit is sent again.
    if (const json* box = error_box(dialogs); box && error_box_presses < kMaxErrorBoxPresses) {
      if (const auto hwnd = hwnd_of(*box)) (void)dialogs::close_crash_report_box(*hwnd, "OK");
      engine_freed = lifecycle::agent_recover_jump_a(
          "zeziru_close: Zeziru refused to close over a parked script; freed it and asked again");
      clocks::sleep_for(kAfterEngineFreed);
      quit_zeziru_command_line();
      ++error_box_presses;
      continue;
    }
    const bool any_save_prompt = std::ranges::any_of(dialogs, [](const json& d) { return is_save_prompt(d); });
    // Dialogs other than save prompts end the call, as no flag says how to answer them. If a save
    // prompt is among them, the prompt is dealt with first.
    if (!any_save_prompt) {
      return {{"_hint", kBlockedHint},
              {"dialogs", with_shots(dialogs)},
              {"errorCode", "close_blocked_by_dialog"},
              {"success", false}};
    }
    if (!discard) {
      return {{"_hint", kUnsavedHint},
              {"dialogs", with_shots(dialogs)},
              {"errorCode", "unsaved_changes"},
              {"success", false}};
    }
    // Success is not assumed from the presses: the loop goes round again and looks at the instance
    // list and at any dialog that remains.
    answer_save_prompts(dialogs);
    clocks::sleep_for(kAfterSavePrompts);
  }

  if (!orphan) {
    // Time ran out without an orphan, so force may kill now even though no dialog was seen to
    // block the close.
    if (force) return {{"forced", true}, {"killedPids", kill_all_instances()}, {"success", true}};
    return {{"_hint", kTimeoutHint}, {"errorCode", "close_timeout"}, {"success", false}};
  }
  if (!discard && !force) {
    return {{"_hint", kOrphanHint},
            {"errorCode", "zeziru_modal_orphan"},
            {"stuckModalOrphan", *orphan},
            {"success", false}};
  }
  // Yields 0 for a missing or too large value. A bare cast would wrap: 4294967300 would become 4
  // and name a different process.
  const auto id = [&](std::string_view key) {
    const auto value = support::uint_value(member_or_null(*orphan, key));
    return value && *value <= UINT32_MAX ? static_cast<std::uint32_t>(*value) : 0u;
  };
  const json ended = lifecycle::quit_stuck_modal_orphan(id("pid"), id("tid"));
  if (member_or_null(ended, "success") == json(true)) {
    return {{"_hint", kQuitHint},
            {"agentTeardown", teardown},
            {"closedInSec", whole_tenths(elapsed())},
            {"endedBy", ended},
            {"engineFreed", engine_freed},
            {"stuckModalOrphan", *orphan},
            {"success", true}};
  }
  return {{"_hint", kSurvivedHint},
          {"endedBy", ended},
          {"errorCode", "modal_orphan_survived_quit"},
          {"stuckModalOrphan", *orphan},
          {"success", false}};
}

}  // namespace misc
