// The dialog verbs' handlers: what the standing reaper pressed away, and
// presses on Zeziru's open dialogs asked for by the caller. None has a
// readiness guard: they are how the caller gets past a dialog that blocks it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "zeziru/agent/agent.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/misc/internal.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace misc {
namespace {

using nlohmann::json;
using support::member;

constexpr std::uint64_t kDefaultLogLimit = 25;

// `limit` when it is a non-negative whole number, else 25.
std::uint64_t log_limit(const json& args) {
  const json* limit = member(args, "limit");
  if (!limit || !limit->is_number()) return kDefaultLogLimit;
  if (limit->is_number_unsigned()) return limit->get<std::uint64_t>();
  if (limit->is_number_integer()) {
    const auto value = limit->get<std::int64_t>();
    return value >= 0 ? static_cast<std::uint64_t>(value) : kDefaultLogLimit;
  }
  const double value = limit->get<double>();
  if (!std::isfinite(value) || value < 0 || std::floor(value) != value) return kDefaultLogLimit;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

json dialog_log(const zeziru::Call& call, zeziru::Port&) {
  const std::uint64_t limit = log_limit(call.args);
  json shots = nullptr;
  if (support::flag_on(call.args, "shots")) {
    const json all = dialogs::reaper_shots();
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, all.size()));
    shots = json::array();
    for (std::size_t i = all.size() - keep; i < all.size(); ++i) shots.push_back(all[i]);
  }
  return {{"success", true},
          {"reaped", dialogs::recent_dialog_events(limit)},
          {"running", true},
          {"shots", std::move(shots)},
          {"declined", dialogs::dialog_ring_snapshot()},
          {"_declinedHint",
           "declined lists every Yes/No question the bridge answered No because Zeziru paints its text where it cannot "
           "be read (AD 26's 'new versions of extensions available' prompt at startup); shot is its picture. If one "
           "should have been Yes, do it by hand (extensions: Help > Extensions and Updates)."},
          {"_shotsHint",
           "shots:true returns PNGs (base64) of the last 8 boxes the reaper pressed. Zeziru paints its message text, "
           "so the picture is the only copy of what a box SAID: read it whenever a verb is refused for no visible "
           "reason."},
          {"_hint",
           "Anything NOT listed here that reached the user is either a save prompt (never auto-answered, by design) or "
           "a dialog missing from the catalog \u2014 report it so it can be added with a safe action."}};
}

namespace {

bool press_succeeded(const json& result) {
  const json* success = member(result, "success");
  return success && success->is_boolean() && success->get<bool>();
}

// The window is among the selected instance's dialogs now.
bool dialog_open(win32::Hwnd hwnd) {
  instance::invalidate_instance_cache();
  for (const auto& dialog : dialogs::scan_selected_instance_dialogs_jump()) {
    const json* h = member(dialog, "hwnd");
    if (h && h->is_number_integer() && *h == json(hwnd)) return true;
  }
  return false;
}

// How long a verb waits for the reaper to press a box it has taken: its
// longest wait before a press, and the click.
constexpr auto kReaperPressWait = std::chrono::seconds(5);
constexpr auto kReaperPollEvery = std::chrono::milliseconds(200);

json dismiss_one(zeziru::Port& port, win32::Hwnd hwnd, const std::string& button) {
  const auto result = dialogs::press_for_verb(hwnd, button);
  if (!result) {
    // The reaper has taken this box and presses it: wait for it to go rather
    // than press it a second time.
    const auto deadline = port.now() + kReaperPressWait;
    while (dialog_open(hwnd) && port.now() < deadline) port.sleep_for(kReaperPollEvery);
  }
  if (result && press_succeeded(*result)) {
    return {{"success", true},
            {"pressed", json::array({{{"hwnd", hwnd}, {"button", button}, {"ok", true}}})},
            {"errorCode", nullptr},
            {"_hint", "Pressed on that one dialog only. zeziru_check_dialogs to confirm it is gone."}};
  }
  // The reaper or the user may have answered it meanwhile: look at the desktop
  // as it is now, not at the window list of a moment ago.
  if (!dialog_open(hwnd)) {
    return {{"success", true},
            {"alreadyGone", true},
            {"hwnd", hwnd},
            {"dialogLog", dialogs::recent_dialog_events(3)},
            {"_hint",
             "That dialog is no longer open (the bridge's reaper or the user answered it). dialogLog shows what the "
             "reaper pressed recently."}};
  }
  return {{"success", false},
          {"pressed", json::array({{{"hwnd", hwnd}, {"button", button}, {"ok", false}}})},
          {"errorCode", "button_not_pressed"},
          {"_hint",
           "UIA could not press that button on that window: read dialogs[].buttons from zeziru_check_dialogs for the "
           "exact label."}};
}

json dismiss_all(const json& args, const std::string& button) {
  std::optional<std::vector<std::string>> titles;
  if (const json* given = member(args, "titles"); given && given->is_array()) {
    titles.emplace();
    for (const auto& t : *given) {
      if (t.is_string()) titles->push_back(t.get<std::string>());
    }
  }
  const json open = dialogs::scan_selected_instance_dialogs_jump();
  json pressed = json::array();
  for (const auto& dialog : open) {
    const json* title_member = member(dialog, "title");
    const std::string title = title_member && title_member->is_string() ? title_member->get<std::string>() : "";
    if (titles) {
      const bool wanted =
          std::ranges::any_of(*titles, [&title](const std::string& t) { return title.find(t) != std::string::npos; });
      if (!wanted) continue;
    }
    // A save prompt is never answered by a sweep, whatever its title: answering
    // it wrongly loses the user's work, so it takes an explicit {hwnd, button}.
    // Without a title filter, other questions are held back the same way.
    const json* category = member(dialog, "category");
    const bool save_prompt = category && category->is_string() && *category == "save_prompt";
    const json* buttons = member(dialog, "buttons");
    const bool asks = !titles && buttons && buttons->is_array() && buttons->size() >= 2;
    if (save_prompt || asks) {
      pressed.push_back({{"title", title_member && title_member->is_string() ? *title_member : json(nullptr)},
                         {"skipped", "asks a question: answer it explicitly with {hwnd, button}"}});
      continue;
    }
    const json* hwnd = member(dialog, "hwnd");
    if (!hwnd || !hwnd->is_number_integer()) continue;
    const auto handle =
        hwnd->is_number_unsigned() ? static_cast<win32::Hwnd>(hwnd->get<std::uint64_t>()) : hwnd->get<std::int64_t>();
    const auto result = dialogs::press_for_verb(handle, button);
    if (!result) {
      pressed.push_back({{"title", title}, {"hwnd", handle}, {"skipped", "the bridge's reaper is answering it"}});
      continue;
    }
    pressed.push_back({{"title", title}, {"hwnd", handle}, {"button", button}, {"ok", press_succeeded(*result)}});
  }
  return {{"success", true},
          {"detected", open.size()},
          {"pressed", std::move(pressed)},
          {"_hint",
           "House rule: a dialog the USER has to dismiss is a defect in this bridge \u2014 pre-empt it, don't clean up "
           "after it. Answer each skipped question with {hwnd, button} after reading zeziru_check_dialogs."}};
}

}  // namespace

json dismiss_dialogs(const zeziru::Call& call, zeziru::Port& port) {
  const std::string button = support::arg_text_or(call.args, "button", "OK");
  const json* hwnd = member(call.args, "hwnd");
  if (hwnd && hwnd->is_number_integer()) {
    const auto handle =
        hwnd->is_number_unsigned() ? static_cast<win32::Hwnd>(hwnd->get<std::uint64_t>()) : hwnd->get<std::int64_t>();
    return dismiss_one(port, handle, button);
  }
  return dismiss_all(call.args, button);
}

// The dialogs open now, with their pictures unless `screenshots` is false, and
// whether the agent's script is parked in Zeziru's debugger.
json check_dialogs(const zeziru::Call& call, zeziru::Port&) {
  json open = dialogs::scan_selected_instance_dialogs_jump();
  if (!open.is_array()) open = json::array();
  if (support::flag_not_off(call.args, "screenshots")) shot::capture_window(open);
  const bool parked = agent::agent_needs_restart();
  const char* hint = !open.empty() ? "ANALYZE before acting: category/safeAction are suggestions; a save prompt is never "
                                     "auto-answered."
                     : parked
                         ? "No dialog is open, but the agent's script is PARKED in Zeziru's script debugger: no agent verb "
                           "can run and Zeziru refuses to close until it is stopped. zeziru_agent_recover stops it; if "
                           "engineParked stays true, ask the user to press Stop on Zeziru's Debug toolbar."
                         : "No Zeziru dialogs open.";
  return {{"success", true}, {"dialogsDetected", open.size()}, {"dialogs", std::move(open)}, {"engineParked", parked},
          {"_hint", hint}};
}

}  // namespace misc
