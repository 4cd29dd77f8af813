// The readiness guard verbs run before they send anything to Zeziru.
#include <nlohmann/json.hpp>

#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace zeziru {

std::optional<nlohmann::json> require_zeziru_ready() {
  const nlohmann::json state = instance::instance_state();
  const nlohmann::json* running = support::member(state, "running");
  if (const nlohmann::json* relay = support::member(state, "relay"); relay && relay->is_object()) return *relay;
  if (!running || !running->is_boolean() || !running->get<bool>()) {
    return nlohmann::json{{"_hint", "zeziru_launch first."}, {"errorCode", "zeziru_not_running"}, {"success", false}};
  }
  nlohmann::json open = dialogs::scan_selected_instance_dialogs(true);
  if (!open.is_array() || open.empty()) return std::nullopt;
  // The windows come from the listing kept for a moment, and the user may
  // have answered the box since: a verb is refused only on a fresh listing.
  instance::invalidate_instance_cache();
  open = dialogs::scan_selected_instance_dialogs(true);
  if (!open.is_array() || open.empty()) return std::nullopt;
  shot::capture_window(open);
  return nlohmann::json{
      {"_hint",
       "A modal on the main window freezes scripting. Read dialogs[].shot (base64 PNG \u2014 the text is painted, not "
       "exposed), zeziru_dismiss_dialogs {hwnd, button}, retry. If it is a script error, zeziru_agent_recover."},
      {"dialogs", std::move(open)},
      {"errorCode", "blocked_by_dialog"},
      {"success", false}};
}

}  // namespace zeziru
