// Zeziru's modal dialogs: the catalogue of known boxes, the scan that finds and
// reads them through the relay, the press of a named button (with a native
// WM_CLOSE where that is the safe way), and the standing reaper that answers
// the boxes with a safe answer by itself, with the records it keeps of what it
// did (the event ring, the press and declined logs, the error-box record).
//
// Every store here is process-wide, behind its own lock, held only to copy,
// append or trim; no lock is held across a relay call or a wait.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/win32/win32.hpp"

namespace dialogs {

inline constexpr const char* kReaperThread = "zeziru-dialog-reaper";

// Bounds of the stores.
inline constexpr std::size_t kRingEvents = 200;      // dialog events
inline constexpr std::size_t kPressLogEntries = 8;   // reaper pictures
inline constexpr std::size_t kDeclinedEntries = 20;  // unreadable confirms answered "No"
inline constexpr std::size_t kHandledWindows = 500;  // handles the reaper acted on

// ---------------------------------------------------------------------------
// Catalogue and scan

// What the catalogue says of a dialog.
struct Classification {
  std::string category;                    // catalogue category, or "unknown"
  std::optional<std::string> safe_action;  // the button label that is safe to press
  std::string meaning;                     // the note for the calling agent
};

// The first catalogue entry whose match text occurs in the lower-cased
// "title body"; "unknown" with the not-in-catalogue note when none does.
Classification classify_dialog(std::string_view title, std::string_view body);

// The dialogs of the running Zeziru processes as ZeziruDialog objects (a JSON
// array, scan order): only the windows of `pid` when given, and only those of
// the process owning the first main window when `owned_only`. Reads buttons
// and texts through the relay; an unreachable relay gives an empty list.
nlohmann::json scan_dialogs(bool owned_only, std::optional<std::uint64_t> pid);
// scan_dialogs for the selected instance's process (all processes when none is
// selected or its pid is not a whole number).
nlohmann::json scan_selected_instance_dialogs(bool owned_only);
// The same with owned_only false: every dialog of the selected process.
nlohmann::json scan_selected_instance_dialogs_jump();

// Presses the button `label` on a dialog through UI Automation. "Send and
// Close" (any ASCII case) closes Zeziru's crash-report box with WM_CLOSE
// instead, so no report is sent; an "OK" that cannot be invoked falls back to
// WM_CLOSE. Answers the press result {clicked, hwnd, note?, ob?, success, via}.
nlohmann::json close_crash_report_box(win32::Hwnd hwnd, std::string_view label);

// Presses a button of one dialog for a verb, never together with the reaper:
// the window is taken first, so a sweep leaves it alone while the verb presses
// it, and a window the reaper has already taken is not pressed again (none:
// the reaper answers it). Pressing one window twice could answer the next
// question a dialog asks in the same window. A press that failed gives the
// window back, so the reaper can still answer it.
std::optional<nlohmann::json> press_for_verb(win32::Hwnd hwnd, std::string_view label);

// Zeziru's script runtime-error box among scanned dialogs: the first one titled
// "X2" (white space around it ignored) whose buttons, trimmed and lower-cased,
// are exactly "ok" and "cancel" in this order, and which has a whole-number hwnd.
std::optional<nlohmann::json> find_script_error_box(const nlohmann::json& dialogs);

// ---------------------------------------------------------------------------
// The standing reaper

// One sweep over every Zeziru's dialogs: photographs and presses the safe
// button of each dialog that has one (never a save prompt or an unknown box),
// and records what it did. Answers the number of dialogs acted on.
std::size_t sweep_dialogs();
// One sweep with any failure caught and written to the trace log.
void reaper_round();
// Body of "zeziru-dialog-reaper": a round, then 1.5 s, forever.
[[noreturn]] void reaper_thread();

// Current Unix time in milliseconds from the system clock (0 before 1970).
std::uint64_t now_unix_ms();

// ---------------------------------------------------------------------------
// Records of what happened to dialogs

// Appends an event to the ring with `at` set to the current Unix second
// (replacing any `at` it had); the ring keeps the newest 200. Other modules
// record their own dialog events here with keys of their own.
void record_dialog_event(nlohmann::json event);
// The newest min(n, size) events, oldest first (n = 0: an empty array).
nlohmann::json recent_dialog_events(std::uint64_t n);
// A copy of the declined-confirm log: [{atMs, title, pressed, shot}], at most 20.
nlohmann::json dialog_ring_snapshot();
// A copy of the press log, the reaper's pictures of the boxes it pressed:
// [{atMs, category, pressed, shot, title}], at most 8, newest last.
nlohmann::json reaper_shots();

// The error-box record: the last single-OK box titled "Error" (ASCII case and
// surrounding white space ignored) that the reaper acknowledged.
//
// The agent round trip asks dialog_event_since with the Unix millisecond at
// which it posted its request; an answer means a script error box appeared
// and was pressed away while its command ran, and `shot` is the only copy of
// what the box said (Zeziru paints the text, UI Automation cannot read it).
struct ErrorBox {
  std::uint64_t at_ms = 0;          // Unix ms when the reaper pressed it
  std::string title;                // the box's title as it stood
  std::optional<std::string> shot;  // base64 PNG of the box, none when no picture came
  // {"atMs": at_ms, "shot": shot or null, "title": title}
  nlohmann::json to_json() const;
};
// The error-box record when its at_ms is at or after `since_unix_ms`, else none.
std::optional<ErrorBox> dialog_event_since(std::uint64_t since_unix_ms);

// The answer the reaper gives unreadable "Confirm" boxes (title "Confirm", no
// readable text, buttons Yes and No) for as long as this object lives, instead
// of the catalogue's "No". A verb that has asked its caller (the board update)
// holds one for exactly the span of its run: the answer cannot outlive it,
// whatever way the verb leaves. Creating one empties the confirm answer list.
// While several are alive the newest one's answer is in force.
class ConfirmAnswerScope {
 public:
  explicit ConfirmAnswerScope(std::string answer);
  ~ConfirmAnswerScope();
  ConfirmAnswerScope(const ConfirmAnswerScope&) = delete;
  ConfirmAnswerScope& operator=(const ConfirmAnswerScope&) = delete;

 private:
  std::uint64_t id_;
};
// The answer in force now, none outside every scope.
std::optional<std::string> confirm_answer_override();
// The unreadable confirms answered with a scope's answer since the newest
// scope began: [{pressed, shot, title}].
nlohmann::json confirm_answers();

// True when the reaper has acted on this window (and will not again).
bool was_handled(win32::Hwnd hwnd);

// Empties every store; for tests, which share one process.
void clear_stores();

}  // namespace dialogs
