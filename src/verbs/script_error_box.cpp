// Zeziru's script-error box after a script run: Zeziru only paints its text,
// so the box is photographed before it is pressed away, and the picture is
// the reply's errorShot.
#include <nlohmann/json.hpp>

#include "agent.hpp"
#include "clocks.hpp"
#include "dialogs.hpp"
#include "ob.hpp"
#include "support.hpp"
#include "verbs.hpp"

namespace verbs {

using nlohmann::json;
using namespace std::chrono_literals;

// Polls about every 250 ms for up to 3.5 seconds, looking first for a box already recorded since
// since_unix_ms and then for one still open. The limit is tested only between rounds, so a box
// found late is still photographed and closed, which can take the call past it. None means that no
// box was seen in that time.
std::optional<nlohmann::json> handle_script_error_box(std::uint64_t since_unix_ms, std::string_view lane) {
  const auto start = clocks::now();
  while (clocks::now() - start < 3500ms) {
    // A recorded box needs no further handling here: its stored picture goes into the reply, or
    // null when none was kept.
    if (const auto record = dialogs::dialog_event_since(since_unix_ms)) {
      return json{{"_hint",
                   "Zeziru raised a script error (errorShot; a blank box usually means an API call this build does not "
                   "have). The bridge pressed it away. A Var block before Begin is allowed; strings take single quotes."},
                  {"errorCode", "script_error"},
                  {"errorShot", record->shot ? json(*record->shot) : json(nullptr)},
                  {"lane", std::string(lane)},
                  {"success", false}};
    }
    if (const auto box = agent::find_script_error_box(dialogs::scan_selected_instance_dialogs(false))) {
      const std::int64_t hwnd = *support::int_value((*box)["hwnd"]);
      clocks::sleep_for(500ms);
      // The picture has to be taken before the close below, as the window and its text are gone
      // afterwards.
      const json shot = ob::call_relay("desktop_screenshot_base64", {{"hwnd", hwnd}}, 10);
      dialogs::close_crash_report_box(hwnd, "OK");
      // Stays null when the relay's reply holds no text under image or base64; the script error is
      // reported all the same.
      json image = nullptr;
      if (shot.is_object()) {
        if (const auto it = shot.find("image"); it != shot.end() && it->is_string()) {
          image = *it;
        } else if (const auto b = shot.find("base64"); b != shot.end() && b->is_string()) {
          image = *b;
        }
      }
      return json{{"_hint", "READ errorShot (e.g. 'Undeclared identifier: X ... Continue execution?'); the bridge answered OK."},
                  {"errorCode", "script_error"},
                  {"errorShot", image},
                  {"lane", std::string(lane)},
                  {"success", false}};
    }
    clocks::sleep_for(250ms);
  }
  return std::nullopt;
}

}  // namespace verbs
