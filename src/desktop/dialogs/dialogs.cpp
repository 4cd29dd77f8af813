/*
 * Finds dialog boxes among the windows instance_windows() lists, works out what each one means,
 * and presses those that have a safe answer while keeping a record. scan_dialogs gathers buttons
 * and body text through relay calls and classifies them by catalogue, then by rule. sweep_dialogs
 * takes that list, claims each window handle, waits, photographs, logs and presses, and
 * reaper_thread repeats this for as long as it runs. Verbs that press for themselves use
 * press_for_verb, which shares the same list of claimed handles, so one box is not pressed from
 * both sides. The stores are process-wide, each behind its own mutex, and readers get copies.
 */
#include "desktop/dialogs/dialogs.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <vector>

#include "base/clocks/clocks.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "base/trace/trace.hpp"

namespace dialogs {
namespace {

using nlohmann::json;
using support::member;
using support::text_member;
using namespace std::chrono_literals;

// One row of the catalogue. classify_dialog lowers the dialog's text but not the match, so a
// capital letter in match would keep the row from ever being found. An empty safe_action becomes
// nullopt there, which makes the sweep leave the box alone.
struct CatalogueEntry {
  std::string_view match;  // lower case
  std::string_view category;
  std::string_view safe_action;  // empty: none
  std::string_view meaning;
};

// Known dialogs; the first entry whose match text occurs in "title body" wins.
constexpr std::array<CatalogueEntry, 19> kCatalogue = {{
    {"another script executing", "script_busy", "OK",
     "A -R script request arrived while the agent loop (or another script) was resident. Dismiss; route work through "
     "the agent."},
    {"continue execution?", "script_runtime_error", "Cancel",
     "A script hit a runtime error. Cancel stops it cleanly; OK continues past the error."},
    {"undeclared identifier", "script_compile_error", "OK",
     "The script failed to compile; the engine is not halted after OK."},
    {"unknown identifier", "script_compile_error", "OK",
     "Compile error in RunScriptText text (read the shot: an undeclared identifier names the line)."},
    {"error reading form", "script_form_load_error", "Cancel",
     "A script form's .dfm references a class or property this engine does not know (e.g. 'Class TApplicationEvents "
     "not found'). Cancel aborts the form load cleanly; Ignore would half-load the form. Fires on open and again on "
     "each editor touch until the project is closed."},
    {"select item to run", "run_script_picker", "Cancel",
     "Zeziru could not resolve the -R RunScript target (unit did not compile, or wrong ProcName) and opened its Run "
     "Script picker. Cancel it, fix the script."},
    {"another instance of", "second_instance_busy", "OK",
     "A helper X2 could not hand its -R request to the running instance because that instance is busy (a modal is "
     "open)."},
    {"confirm save locally", "save_prompt", "",
     "Zeziru's close-time 'Confirm Save Locally for (N) Modified Documents' (Save All | Save None | OK | Cancel). It "
     "names the documents: READ the shot. Never auto-answered; zeziru_close {discardChanges:true} presses Save None "
     "for documents the caller owns."},
    {"confirm not saving", "save_prompt", "",
     "The follow-up to Save None: 'Confirm Not Saving (N) Modified Documents'. OK discards. Never auto-answered."},
    {"zoom value", "input_prompt", "Cancel",
     "A process asked for a number (PCB:Zoom with no value). A verb must never launch a process that prompts; Cancel "
     "is always safe here."},
    {"do you want to save", "save_prompt", "",
     "Unsaved changes on close. Decide: Yes saves, No discards. Never default this."},
    {"save changes", "save_prompt", "", "Unsaved changes. Decide explicitly."},
    {"could not start vault explorer", "zeziru_extension_broken", "OK",
     "Zeziru's own VaultExplorer extension fails to load at startup. NOT caused by the bridge. Informational \u2014 "
     "dismissing it costs nothing, and the standing reaper does so automatically."},
    {"file type not recognised", "unsupported_document", "OK",
     "Zeziru was handed a path it does not open. From the bridge that means a bad open call (the bridge refuses "
     "unsupported extensions up front); at STARTUP it means Zeziru is restoring a document from the last session "
     "that it can no longer open. Safe to dismiss."},
    {"file type not recognized", "unsupported_document", "OK", "Same as 'not recognised' (US spelling)."},
    {"access violation", "zeziru_internal", "Send and Close",
     "Zeziru's crash-report box after an internal fault (an access violation in ScriptingSystem.DLL when a script "
     "wrote a pad's mask expansion directly, 2026-10-23). The bridge closes it WITHOUT sending a report. Zeziru keeps "
     "running; the script that faulted stopped part-way: read the document back before trusting what landed."},
    {"cannot focus a disabled or invisible window", "zeziru_internal", "Send and Close",
     "Zeziru's own crash-report dialog, usually raised when a window's state changed while it was focusing a "
     "document view. Its only button SENDS a report to Zeziru \u2014 try the title-bar X first if the user's data "
     "matters."},
    {"unsaved changes", "save_prompt", "",
     "Names the document(s) at risk \u2014 READ IT. On a shared machine the document may belong to ANOTHER AI "
     "thread; Save preserves their work, Don't Save destroys it. Never default this."},
    {"update available", "update_notice", "Close",
     "Zeziru Designer Develop's 'New Version Available' notice (Update Now | Close), shown at launch. The bridge "
     "closes it WITHOUT updating: it blocked zeziru_close and every verb behind it (2026-10-22), and an update is the "
     "user's call (Help > Check for Updates)."},
}};

// Goes with category "unknown" and no safe action. The sweep skips that combination unless the box
// has a lone OK button.
constexpr std::string_view kUnknownMeaning = "Not in the catalog \u2014 read the text and decide; never blind-dismiss.";

// The categories the scan gives by rule when the catalogue knows nothing.
const Classification& crash_box_rule() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The scan copies it into its own Classification.
  static const Classification rule{
      "zeziru_internal", "Send and Close",
      "Zeziru's crash-report box after an internal fault (an access violation in ADVPCB.DLL during DRC, 2026-10-28). "
      "The bridge closes it WITHOUT sending a report; Zeziru carries on (the DRC report still appeared). Read back "
      "what the interrupted command was doing before trusting it."};
  return rule;
}
// Used for a box titled X2 with exactly OK and Cancel when the text matched no catalogue entry.
const Classification& runtime_error_rule() {
  static const Classification rule{
      "script_runtime_error", "Cancel",
      "A script hit a runtime error and Zeziru's debugger asks 'Continue execution?'. Cancel stops the script "
      "cleanly; the resident agent survives. Photograph it first: the error text is only in the picture."};
  return rule;
}
// The "No" here is only the default: while a ConfirmAnswerScope is alive, the sweep presses that
// scope's answer for this category instead.
const Classification& unreadable_confirm_rule() {
  static const Classification rule{
      "unreadable_confirm", "No",
      "A Yes/No 'Confirm' whose question Zeziru paints (unreadable by UIA): at startup it is AD 26's 'new versions of "
      "extensions available, review and install them?'. No declines it (updating is the user's call: Help > "
      "Extensions and Updates). Photograph it first when a verb of yours is waiting on it."};
  return rule;
}

// Compared with class names already lowered by ascii_lower, so entries must be lower case. A match
// makes a window dialog-like even when it has no title.
constexpr std::array<std::string_view, 7> kDialogClasses = {
    "tmessageform",         "#32770",        "tform", "tmessagedialog", "tform_runscriptparameters",
    "tthemedconfirmdialog", "tshowexception"};
// These are kept out of the modal-child test only. Such a window can still be reported through its
// kind, its title or its buttons.
constexpr std::array<std::string_view, 3> kNotificationClasses = {"tclientbarcontrol", "tthemednotificationpopup",
                                                                  "tanimatednotificationcontrol"};
// Two of these on a window that otherwise does not look like a dialog are enough to have its body
// read. Entries must be lower case.
constexpr std::array<std::string_view, 11> kDialogButtonWords = {
    "ok", "cancel", "yes", "no", "save all", "save none", "retry", "abort", "ignore", "continue", "apply"};
// Labels dropped from the button list so that a box with OK plus a title bar Close still counts as
// having one button. A real button labelled "Close" is dropped too, which matters for the button
// check in sweep_dialogs.
constexpr std::array<std::string_view, 5> kTitleBarButtons = {"close", "minimize", "maximize", "restore", "system"};

constexpr std::uint64_t kRelaySecs = 10;
constexpr std::uint64_t kClickSecs = 15;
constexpr auto kReaperPause = 1500ms;
constexpr auto kPressDelay = 600ms;
constexpr auto kConfirmPressDelay = 1800ms;

constexpr std::string_view kReaperNote = "pre-empted by the standing reaper \u2014 the user never had to deal with it";

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::ranges::find(list, text) != list.end();
}

// The JSON library stores non-negative parsed numbers as unsigned but values built from a signed
// int as signed, so both forms are accepted. Negative numbers, fractions and other types give
// nullopt.
std::optional<std::uint64_t> unsigned_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// The unsigned form is tested first because is_number_integer is true for both forms. Zero and
// negative handles are passed on as they are.
std::optional<win32::Hwnd> hwnd_of(const json& object) {
  const json* value = member(object, "hwnd");
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<win32::Hwnd>(value->get<std::uint64_t>());
  return value->get<std::int64_t>();
}

// True only for an explicit false. A missing or non-boolean "enabled" therefore counts as enabled,
// both for the main window and for a candidate dialog.
bool is_false(const json* value) { return value && value->is_boolean() && !value->get<bool>(); }

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode(text)); }

// A control's label: its name, else its text, without "&" and trimmed.
std::string control_label(const json& control) {
  std::string label = text_member(control, "name");
  // The fallback depends on the raw name, before "&" and blanks are removed. A name made only of
  // spaces does not fall back and ends as an empty label.
  if (label.empty()) label = text_member(control, "text");
  std::erase(label, '&');
  return trimmed(label);
}

// The controls array of a find-controls reply: `matches`, else `controls`.
const json* controls_of(const json& reply) {
  const json* found = member(reply, "matches");
  if (!found) found = member(reply, "controls");
  return found && found->is_array() ? found : nullptr;
}

// Asks the relay for the window's buttons and keeps their original case, so callers must fold case
// before comparing. A reply without a control list gives an empty vector, the same as a window
// with no buttons.
std::vector<std::string> button_labels(win32::Hwnd hwnd) {
  std::vector<std::string> labels;
  const json reply = ob::call_relay("desktop_find_controls", {{"hwnd", hwnd}, {"role", "button"}}, kRelaySecs);
  const json* controls = controls_of(reply);
  if (!controls) return labels;
  for (const auto& control : *controls) {
    std::string label = control_label(control);
    if (label.empty() || one_of(eda_checks::text::ascii_lower(label), kTitleBarButtons)) continue;
    labels.push_back(std::move(label));
  }
  return labels;
}

std::string joined_strings(const json& list) {
  std::string out;
  // A flag rather than a test for empty output, so an empty first string still gets its separator.
  // For example, "Save", 3, "now" becomes "Save now", as the number is skipped without leaving a
  // gap.
  bool first = true;
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    if (!first) out += ' ';
    first = false;
    out += item.get_ref<const std::string&>();
  }
  return out;
}

// Tries the window's own text first and asks for text controls only when that is blank. Each try
// is a relay call, so the common case costs one. The result can still be blank, and the painted
// Confirm rule in scan_dialogs relies on that.
std::string body_text(win32::Hwnd hwnd) {
  const json reply = ob::call_relay("desktop_ui_text", {{"hwnd", hwnd}}, kRelaySecs);
  std::string body;
  const json* text = member(reply, "text");
  if (!text) text = member(reply, "texts");
  if (text && text->is_string()) body = text->get<std::string>();
  if (text && text->is_array()) body = joined_strings(*text);
  if (!support::trim_unicode(body).empty()) return body;

  const json labels = ob::call_relay("desktop_find_controls", {{"hwnd", hwnd}, {"role", "text"}}, kRelaySecs);
  const json* matches = member(labels, "matches");
  if (!matches || !matches->is_array()) return body;
  json names = json::array();
  for (const auto& control : *matches) {
    if (const json* name = member(control, "name"); name && name->is_string()) names.push_back(*name);
  }
  return joined_strings(names);
}

// Exactly the two labels, in either order, ignoring ASCII case.
bool buttons_are_pair(const std::vector<std::string>& buttons, std::string_view a, std::string_view b) {
  // Only the labels are lowered, so a and b must be passed in lower case. A third button makes the
  // answer false.
  if (buttons.size() != 2) return false;
  const std::string first = eda_checks::text::ascii_lower(buttons[0]);
  const std::string second = eda_checks::text::ascii_lower(buttons[1]);
  return (first == a && second == b) || (first == b && second == a);
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Returns the first string found under "image" or "base64". Without one it gives nullopt, and the
// sweep still presses the box and records a null picture.
std::optional<std::string> shot_of(win32::Hwnd hwnd) {
  const json reply = ob::call_relay("desktop_screenshot_base64", {{"hwnd", hwnd}}, kRelaySecs);
  for (const char* key : {"image", "base64"}) {
    if (const json* picture = member(reply, key); picture && picture->is_string()) return picture->get<std::string>();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Stores

template <typename T>
void push_bounded(std::deque<T>& list, T item, std::size_t bound) {
  // Adds first and trims from the front afterwards, so the newest item survives. With a bound of
  // 3, adding d to a, b, c leaves b, c, d. The caller must hold the lock that guards the list.
  list.push_back(std::move(item));
  while (list.size() > bound) list.pop_front();
}

// Makes a full copy, so the result can be used after the lock is released. The caller must hold
// the store's lock during the call.
json array_of(const std::deque<json>& list) {
  json out = json::array();
  for (const auto& item : list) out.push_back(item);
  return out;
}

// A store and the lock that guards it.
template <typename T>
struct Store {
  std::mutex mutex;
  T value;
};

Store<std::deque<json>> g_ring;       // dialog events
Store<std::deque<json>> g_press_log;  // the reaper's pictures
Store<std::deque<json>> g_declined;   // unreadable confirms answered "No"
// Holds only the latest error box; a newer one replaces it.
Store<std::optional<ErrorBox>> g_error_box;
// Handles claimed by the sweep or by press_for_verb. Past kHandledWindows the oldest is forgotten,
// and a window with that handle can be claimed again.
Store<std::deque<win32::Hwnd>> g_handled;
// Filled only when an override supplied the answer, and emptied whenever a new ConfirmAnswerScope
// opens.
Store<std::deque<json>> g_confirm_answers;

// The id lets a scope remove its own entry even when scopes end in a different order from the one
// they began in.
struct ActiveAnswer {
  std::uint64_t id;
  std::string answer;
};
std::mutex g_override_mutex;
std::vector<ActiveAnswer> g_overrides;  // the live scopes, oldest first
std::uint64_t g_next_override_id = 1;

// Takes the window for this sweep: false when it was acted on already. The
// handle is kept from here on, so a sweep on another thread does not press the
// same box while this one waits and photographs it.
bool claim_handle(win32::Hwnd hwnd) {
  // The lookup and the insert share one lock. If they were split, two threads could both find the
  // handle absent and both press the box.
  std::lock_guard lock(g_handled.mutex);
  if (std::ranges::find(g_handled.value, hwnd) != g_handled.value.end()) return false;
  push_bounded(g_handled.value, hwnd, kHandledWindows);
  return true;
}

// Used after a failed press_for_verb so that a later try or the reaper can claim the box. The
// sweep does not release, so a box whose press failed there is not pressed again every round.
void release_handle(win32::Hwnd hwnd) {
  std::lock_guard lock(g_handled.mutex);
  std::erase(g_handled.value, hwnd);
}

}  // namespace

// ---------------------------------------------------------------------------
// Catalogue and scan

Classification classify_dialog(std::string_view title, std::string_view body) {
  // Title and body are joined with one space, so a match can span both: title "Access" with body
  // "violation at" hits "access violation".
  std::string joined(title);
  joined += ' ';
  joined += body;
  const std::string text = eda_checks::text::to_lower(joined);
  // Order decides when several entries match. Text holding both "undeclared identifier" and
  // "continue execution?" is a script_runtime_error, because that entry comes first and its answer
  // is Cancel rather than OK.
  for (const auto& entry : kCatalogue) {
    if (text.find(entry.match) == std::string::npos) continue;
    return {std::string(entry.category),
            entry.safe_action.empty() ? std::nullopt : std::optional<std::string>(entry.safe_action),
            std::string(entry.meaning)};
  }
  return {"unknown", std::nullopt, std::string(kUnknownMeaning)};
}

// Filters by process, finds the main window, then judges the rest in order of cost: window fields
// first, buttons next, body text last. Without a pid the windows of all instances are scanned
// together, and "main" is the first main window in the list.
json scan_dialogs(bool owned_only, std::optional<std::uint64_t> pid) {
  json windows = json::array();
  for (const auto& window : instance::instance_windows()) {
    // Both sides are optionals, so with a filter set a window that has no usable pid is dropped.
    if (pid && unsigned_member(window, "pid") != pid) continue;
    windows.push_back(window);
  }

  // Points into windows, which must not grow or be reassigned after this, or the pointer would
  // dangle.
  const json* main = nullptr;
  for (const auto& window : windows) {
    if (text_member(window, "kind") == "main") {
      main = &window;
      break;
    }
  }
  // Process ids as numbers, -1 when unknown (two unknown ids count as equal).
  const auto pid_number = [](const json& w) {
    const auto p = unsigned_member(w, "pid");
    return p && *p <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(*p) : std::int64_t{-1};
  };
  const std::int64_t main_pid = main ? pid_number(*main) : -1;
  // Windows programs disable the owner window while a modal box is open, so a disabled main window
  // is the sign that one is up.
  const bool main_disabled = main && is_false(member(*main, "enabled"));

  json found = json::array();
  for (const auto& window : windows) {
    std::string kind = text_member(window, "kind");
    if (kind.empty()) kind = "other";
    if (kind == "main") continue;
    const std::string class_name = text_member(window, "className");
    const std::string class_lower = eda_checks::text::ascii_lower(class_name);
    const std::int64_t window_pid = pid_number(window);
    // Catches modal boxes whose class is not listed. If the main window of process 400 is
    // disabled, an enabled window of process 400 counts as its modal child unless it is a
    // notification.
    const bool modal_child = main_disabled && !is_false(member(window, "enabled")) && window_pid == main_pid &&
                             !one_of(class_lower, kNotificationClasses);
    const auto hwnd = hwnd_of(window);
    // Without a handle the window could be neither queried nor pressed.
    if (!hwnd) continue;
    const std::string title = text_member(window, "title");
    const bool dialog_like =
        modal_child || one_of(class_lower, kDialogClasses) || kind == "dialog" || kind == "script_error_modal";
    // Drops untitled helper windows before the relay calls below, which would otherwise run for
    // each of them.
    if (!dialog_like && support::trim_unicode(title).empty()) continue;

    const std::vector<std::string> buttons = button_labels(*hwnd);
    // Yes, No and Help count as two, since Help is not in the word list.
    const std::size_t word_buttons = std::ranges::count_if(
        buttons, [](const std::string& b) { return one_of(eda_checks::text::to_lower(b), kDialogButtonWords); });
    const bool single_ok = buttons.size() == 1 && eda_checks::text::ascii_lower(buttons[0]) == "ok";
    // The title alone is classified here because the body has not been fetched yet. A window that
    // is not dialog-like needs a lone OK, a known title or two dialog words to earn that call.
    const bool worth_reading =
        dialog_like || single_ok || classify_dialog(title, "").category != "unknown" || word_buttons >= 2;
    if (!worth_reading) continue;

    const std::string body = body_text(*hwnd);
    Classification c = classify_dialog(title, body);
    // The rules apply only when the catalogue found nothing, so a readable text always outranks
    // class and button shape. The Confirm rule also demands a blank body: a Confirm whose question
    // can be read stays unknown and is not answered with No.
    if (c.category == "unknown") {
      const std::string title_trimmed = trimmed(title);
      if (class_lower == "tshowexception") {
        c = crash_box_rule();
      } else if (title_trimmed == "X2" && buttons_are_pair(buttons, "ok", "cancel")) {
        c = runtime_error_rule();
      } else if (title_trimmed == "Confirm" && support::trim_unicode(body).empty() &&
                 buttons_are_pair(buttons, "yes", "no")) {
        c = unreadable_confirm_rule();
      }
    }
    // Stricter than the modal-child test: an unknown pid is -1 on both sides and would compare
    // equal, so it is ruled out first.
    const bool owned = window_pid >= 0 && window_pid == main_pid;
    if (owned_only && !owned) continue;

    const json* rect = member(window, "rect");
    found.push_back({{"body", body},
                     {"buttons", buttons},
                     {"category", c.category},
                     {"className", class_name},
                     {"hwnd", *hwnd},
                     {"meaning", c.meaning},
                     {"ownedByMainInstance", owned},
                     {"pid", window_pid >= 0 ? json(window_pid) : json(nullptr)},
                     {"rect", rect && rect->is_object() ? *rect : json(nullptr)},
                     {"safeAction", optional_text(c.safe_action)},
                     {"title", title}});
  }
  return found;
}

// When no instance is selected, or it has no usable pid, the filter is empty and the windows of
// all instances are scanned.
json scan_selected_instance_dialogs(bool owned_only) {
  const auto selected = instance::selected_instance();
  return scan_dialogs(owned_only, selected ? unsigned_member(*selected, "pid") : std::nullopt);
}

json scan_selected_instance_dialogs_jump() { return scan_selected_instance_dialogs(false); }

// Presses one button by label and reports how in "via". The caller should claim the handle first,
// as this function does not check it. On the WM_CLOSE routes "success" means the close message was
// posted, not that the box was seen to go away.
json close_crash_report_box(win32::Hwnd hwnd, std::string_view label) {
  const std::string lower = eda_checks::text::ascii_lower(label);
  // This label is never clicked, because the button sends a report. The window is closed instead,
  // and if that fails there is no fall back to the click.
  if (lower == "send and close") {
    if (win32::post_wm_close(hwnd)) {
      return {{"clicked", "close (no report sent)"},
              {"hwnd", hwnd},
              {"note", "Zeziru's crash-report box was closed without sending a report"},
              {"success", true},
              {"via", "wm_close"}};
    }
    return {{"clicked", label}, {"hwnd", hwnd}, {"success", false}, {"via", "wm_close"}};
  }
  const json reply =
      ob::call_relay("desktop_ui_click", {{"hwnd", hwnd}, {"name", label}, {"role", "button"}}, kClickSecs);
  const json* ok = member(reply, "success");
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    return {{"clicked", label}, {"hwnd", hwnd}, {"ob", reply}, {"success", true}, {"via", "uia"}};
  }
  // Only OK may be replaced by a close, since closing a lone acknowledgement amounts to the same
  // thing. For Yes, No or Cancel it could give another answer, so those report failure.
  if (lower == "ok" && win32::post_wm_close(hwnd)) {
    return {{"clicked", label},
            {"hwnd", hwnd},
            {"note", "the OK exposed no UIA Invoke; dismissed with a native WM_CLOSE (same as its titlebar X)"},
            {"ob", reply},
            {"success", true},
            {"via", "wm_close_fallback"}};
  }
  return {{"clicked", label}, {"hwnd", hwnd}, {"ob", reply}, {"success", false}, {"via", "uia"}};
}

// Returns nullopt when the box was already claimed, by the reaper or an earlier call, and the
// result of the press otherwise. A failed press gives the claim back.
std::optional<json> press_for_verb(win32::Hwnd hwnd, std::string_view label) {
  if (!claim_handle(hwnd)) return std::nullopt;
  json result = close_crash_report_box(hwnd, label);
  const json* success = member(result, "success");
  if (!success || !success->is_boolean() || !success->get<bool>()) release_handle(hwnd);
  return result;
}

// ---------------------------------------------------------------------------
// The standing reaper

std::size_t sweep_dialogs() {
  // Counts the boxes it tried to press, including those where the press failed.
  std::size_t acted = 0;
  for (const auto& dialog : scan_dialogs(false, std::nullopt)) {
    const json* safe_member = member(dialog, "safeAction");
    std::optional<std::string> safe;
    if (safe_member && safe_member->is_string()) safe = safe_member->get<std::string>();
    const json* category_member = member(dialog, "category");
    std::string category =
        category_member && category_member->is_string() ? category_member->get<std::string>() : "unknown";
    std::vector<std::string> buttons;
    if (const json* listed = member(dialog, "buttons"); listed && listed->is_array()) {
      for (const auto& b : *listed) {
        if (!b.is_string()) continue;
        buttons.push_back(eda_checks::text::to_lower(support::trim_unicode(b.get_ref<const std::string&>())));
      }
    }

    // A lone OK on a box the catalogue does not know is an acknowledgement; a
    // save prompt stays a save prompt even with one button (its OK discards).
    if (buttons.size() == 1 && buttons[0] == "ok" && !safe && category != "save_prompt") {
      // The new category lets the box pass the "unknown" test below and marks it for the error box
      // record.
      safe = "OK";
      category = "single_ok_acknowledgement";
    }
    // Save prompts are left for the caller to decide, even if an entry were to give them a safe
    // action.
    if (!safe || category == "unknown" || category == "save_prompt") continue;

    std::optional<std::string> override_answer;
    if (category == "unreadable_confirm") override_answer = confirm_answer_override();
    const std::string answer = override_answer ? *override_answer : *safe;

    // With two or more labels the answer must be among them: an "access violation" text in a box
    // with OK and Cancel has no Send and Close, so it is left alone. With fewer the press goes
    // ahead, which the update notice needs, since its Close was dropped from the list and only
    // "update now" remains.
    if (category != "single_ok_acknowledgement" && buttons.size() >= 2 &&
        std::ranges::find(buttons, eda_checks::text::to_lower(answer)) == buttons.end()) {
      continue;
    }
    const auto hwnd = hwnd_of(dialog);
    // The claim comes after all the checks, so a box skipped above stays unclaimed and is judged
    // afresh in the next round.
    if (!hwnd || !claim_handle(*hwnd)) continue;

    const std::string title = text_member(dialog, "title");
    const bool error_box = category == "single_ok_acknowledgement" && eda_checks::text::ascii_lower(trimmed(title)) == "error";

    // The picture has to be taken before the press, because the box is gone afterwards. Painted
    // confirms get the longer wait, 1800 ms against 600 ms.
    clocks::sleep_for(category == "unreadable_confirm" ? kConfirmPressDelay : kPressDelay);
    const std::optional<std::string> shot = shot_of(*hwnd);
    const json shot_json = optional_text(shot);

    // Recorded before the press, so an entry shows the answer chosen, not that the click worked.
    if (override_answer) {
      std::lock_guard lock(g_confirm_answers.mutex);
      g_confirm_answers.value.push_back({{"pressed", answer}, {"shot", shot_json}, {"title", title}});
    }
    if (category == "unreadable_confirm" && eda_checks::text::ascii_lower(answer) == "no") {
      std::lock_guard lock(g_declined.mutex);
      push_bounded(g_declined.value,
                   json{{"atMs", now_unix_ms()}, {"pressed", answer}, {"shot", shot_json}, {"title", title}},
                   kDeclinedEntries);
    }
    {
      // Each store is locked in its own short block, so no lock is held during the relay calls
      // that take the picture and press the button.
      std::lock_guard lock(g_press_log.mutex);
      push_bounded(g_press_log.value,
                   json{{"atMs", now_unix_ms()},
                        {"category", category},
                        {"pressed", answer},
                        {"shot", shot_json},
                        {"title", title}},
                   kPressLogEntries);
    }

    const json result = close_crash_report_box(*hwnd, answer);
    const json* success = member(result, "success");
    const bool ok = success && success->is_boolean() && success->get<bool>();

    // Stored whether or not the press succeeded, with a time taken after it. dialog_event_since
    // compares against that time.
    if (error_box) {
      std::lock_guard lock(g_error_box.mutex);
      g_error_box.value = ErrorBox{now_unix_ms(), title, shot};
    }
    record_dialog_event(
        {{"category", category}, {"note", kReaperNote}, {"ok", ok}, {"pressed", answer}, {"title", title}});
    ++acted;
  }
  return acted;
}

// Catches everything because an exception leaving a thread's function ends the whole process. A
// failed sweep is traced and the next round starts as usual.
void reaper_round() {
  try {
    (void)sweep_dialogs();
  } catch (const std::exception& e) {
    trace::trace_line(fmt::format("dialog reaper: the sweep failed: {}", e.what()));
  } catch (...) {
    trace::trace_line("dialog reaper: the sweep failed");
  }
}

// Does not return, so it needs a thread of its own. The pause starts when a round ends, so slow
// sweeps do not pile up.
void reaper_thread() {
  for (;;) {
    reaper_round();
    clocks::sleep_for(kReaperPause);
  }
}

std::uint64_t now_unix_ms() { return trace::now_unix_ms(); }

// ---------------------------------------------------------------------------
// Records

void record_dialog_event(json event) {
  // Setting a string key on a JSON array, string or number would throw, so anything but an object
  // is replaced by an empty one.
  if (!event.is_object()) event = json::object();
  // In whole seconds, unlike the "atMs" fields elsewhere: 1700000000123 ms is stored as
  // 1700000000.
  event["at"] = now_unix_ms() / 1000;
  std::lock_guard lock(g_ring.mutex);
  push_bounded(g_ring.value, std::move(event), kRingEvents);
}

// Returns the last n events, oldest first. With five held and n = 2 it gives the fourth and fifth.
json recent_dialog_events(std::uint64_t n) {
  std::lock_guard lock(g_ring.mutex);
  // The minimum is taken in 64 bits before the cast, so a huge n becomes the ring's size and the
  // iterator below cannot start before the beginning.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, g_ring.value.size()));
  json out = json::array();
  for (auto it = g_ring.value.end() - static_cast<std::ptrdiff_t>(take); it != g_ring.value.end(); ++it) {
    out.push_back(*it);
  }
  return out;
}

// Returns the unreadable confirms answered "No", with their pictures. The general event ring is
// read through recent_dialog_events.
json dialog_ring_snapshot() {
  std::lock_guard lock(g_declined.mutex);
  return array_of(g_declined.value);
}

json reaper_shots() {
  std::lock_guard lock(g_press_log.mutex);
  return array_of(g_press_log.value);
}

// Takes a list shaped like scan_dialogs' result and returns a copy of the first box titled X2 with
// OK and Cancel and an integer handle. Entries with missing or mistyped fields are passed over
// rather than raising an error.
std::optional<json> find_script_error_box(const json& dialogs) {
  if (!dialogs.is_array()) return std::nullopt;
  for (const auto& d : dialogs) {
    if (!d.is_object()) continue;
    const auto title = d.find("title");
    if (title == d.end() || !title->is_string() || support::trim_unicode(title->get<std::string>()) != "X2") continue;
    const auto buttons = d.find("buttons");
    if (buttons == d.end() || !buttons->is_array() || buttons->size() != 2) continue;
    std::vector<std::string> labels;
    for (const auto& b : *buttons) {
      if (b.is_string()) labels.push_back(eda_checks::text::ascii_lower(support::trim_unicode(b.get<std::string>())));
    }
    // Order matters here, unlike in buttons_are_pair: Cancel before OK does not match. A label
    // that is not a string was left out above, so the sizes differ and the test fails.
    if (labels != std::vector<std::string>{"ok", "cancel"}) continue;
    const auto hwnd = d.find("hwnd");
    if (hwnd == d.end() || !support::int_value(*hwnd)) continue;
    return d;
  }
  return std::nullopt;
}

json ErrorBox::to_json() const { return {{"atMs", at_ms}, {"shot", optional_text(shot)}, {"title", title}}; }

// The bound is inclusive, so a box stamped at exactly since_unix_ms is returned. Pass a time taken
// from now_unix_ms before the work began.
std::optional<ErrorBox> dialog_event_since(std::uint64_t since_unix_ms) {
  std::lock_guard lock(g_error_box.mutex);
  if (g_error_box.value && g_error_box.value->at_ms >= since_unix_ms) return g_error_box.value;
  return std::nullopt;
}

// Drops the answers recorded so far, then becomes the newest override. The two locks are taken one
// after the other, never nested, so they cannot deadlock with each other.
ConfirmAnswerScope::ConfirmAnswerScope(std::string answer) {
  {
    std::lock_guard lock(g_confirm_answers.mutex);
    g_confirm_answers.value.clear();
  }
  std::lock_guard lock(g_override_mutex);
  id_ = g_next_override_id++;
  g_overrides.push_back({id_, std::move(answer)});
}

ConfirmAnswerScope::~ConfirmAnswerScope() {
  std::lock_guard lock(g_override_mutex);
  // Removes by id instead of taking the last entry. If scopes 1 and 2 are alive and 1 ends first,
  // 2 stays in force.
  std::erase_if(g_overrides, [this](const ActiveAnswer& a) { return a.id == id_; });
}

// The most recently opened scope that is still alive wins. The answer is returned as a copy, since
// the entry may vanish once the lock is released.
std::optional<std::string> confirm_answer_override() {
  std::lock_guard lock(g_override_mutex);
  if (g_overrides.empty()) return std::nullopt;
  return g_overrides.back().answer;
}

// The answers outlive their scope and can be read until another scope opens or clear_stores runs.
json confirm_answers() {
  std::lock_guard lock(g_confirm_answers.mutex);
  return array_of(g_confirm_answers.value);
}

// True from the moment of the claim, so the box may still be waiting to be pressed. A handle that
// was released or pushed out of the bounded list gives false.
bool was_handled(win32::Hwnd hwnd) {
  std::lock_guard lock(g_handled.mutex);
  return std::ranges::find(g_handled.value, hwnd) != g_handled.value.end();
}

// Empties the stores one at a time, so a sweep running alongside can add entries to one already
// cleared. Live overrides are left in place, because their scopes remove them.
void clear_stores() {
  const auto reset = [](auto& store) {
    std::lock_guard lock(store.mutex);
    store.value = {};
  };
  reset(g_ring);
  reset(g_press_log);
  reset(g_declined);
  reset(g_error_box);
  reset(g_handled);
  reset(g_confirm_answers);
}

}  // namespace dialogs
