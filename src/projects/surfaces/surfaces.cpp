/*
 * Brings Zeziru's main window in front of the user and then checks whether it got there. The
 * written reason is tested before anything else, and the main window then supplies the handle to
 * raise. The window list is requested after the raise, because its first entry is the evidence for
 * visiblyOnTop, while success comes from the raise reply. The two can differ: a raise may be
 * accepted while another window still heads the list.
 */
#include "projects/surfaces/surfaces.hpp"

#include <nlohmann/json.hpp>

#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"

namespace surfaces {

nlohmann::json foreground(const nlohmann::json& args) {
  using nlohmann::json;
  const std::string reason = support::arg_text_or(args, "reason", "");
  // Trimmed first, so padding does not help: "  demo      " counts as 4 and is refused.
  if (support::trim_unicode(reason).size() < 10) {
    return {{"success", false},
            {"errorCode", "reason_required"},
            {"error",
             "foregrounding takes the USER'S screen \u2014 pass reason (>=10 chars) saying why, written for the human "
             "(e.g. 'Tova asked to watch the import live')"},
            {"_hint",
             "The default etiquette is background-only (captures restore-into-background and hand focus straight "
             "back). Foreground is for a human who asked to WATCH."}};
  }
  const auto window = instance::main_window_of_instance();
  if (!window) return {{"success", false}, {"errorCode", "zeziru_not_running"}, {"_hint", "zeziru_launch first."}};
  const json hwnd = window->value("hwnd", json(nullptr));

  const json raised = ob::call_relay("desktop_raise_window", {{"hwnd", hwnd}, {"reason", reason}}, 15);
  const auto raised_success = raised.is_object() ? raised.find("success") : raised.end();
  // Only an explicit boolean false in the raise reply counts as failure; a reply without that
  // member leaves success true, so visiblyOnTop is the stricter answer.
  const bool success = !(raised.is_object() && raised_success != raised.end() && raised_success->is_boolean() &&
                         !raised_success->get<bool>());

  const json listed = ob::call_relay("desktop_list_windows", json::object(), 10);
  json list = nullptr;
  if (listed.is_object()) {
    // The list may sit under data.windows or directly under windows, and the nested place is tried
    // first. If neither exists, list stays null and no top window is read.
    if (const auto data = listed.find("data"); data != listed.end() && data->is_object() && data->contains("windows")) {
      list = (*data)["windows"];
    } else if (const auto windows = listed.find("windows"); windows != listed.end()) {
      list = *windows;
    }
  }
  json top = nullptr;
  // Takes the first entry as the topmost window, so this relies on the relay listing windows from
  // front to back.
  if (list.is_array() && !list.empty() && list[0].is_object()) top = list[0].value("hwnd", json(nullptr));
  const bool on_top = top == hwnd;

  return {{"_hint", on_top ? "Zeziru is now visibly in front of the user. Hand their screen back when the show ends "
                             "(their own window regains focus when they click; the bridge never needs to force it)."
                           : "The raise was issued but another window still covers Zeziru (often the user's own "
                             "fullscreen chat window \u2014 if they are typing to YOU, your raise loses to their "
                             "activity, correctly). Do not re-raise in a loop; TELL the user Zeziru is ready behind "
                             "their current window."},
          {"hwnd", hwnd},
          {"success", success},
          {"visiblyOnTop", on_top},
          {"windowEtiquette", "foreground"}};
}

}  // namespace surfaces
