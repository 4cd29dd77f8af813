// The status verb's handler: the readiness reply with the windows, the dialogs,
// what the reaper did and the last bundle install. It sits with the library
// because the bundle install's receipt is the library's.
#include <nlohmann/json.hpp>

#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "libraries/library/library.hpp"
#include "zeziru/misc/misc.hpp"
#include "zeziru/zeziru/port.hpp"

namespace library {

using nlohmann::json;

json status(const zeziru::Call&, zeziru::Port&) {
  json reply = misc::readiness();
  reply["windows"] = instance::instance_windows();
  json open = dialogs::scan_selected_instance_dialogs(false);
  reply["dialogs"] = open.is_array() ? std::move(open) : json::array();
  reply["reapedDialogs"] = dialogs::recent_dialog_events(5);
  const json declined = dialogs::dialog_ring_snapshot();
  if (declined.is_array() && !declined.empty()) {
    const json& newest = declined.back();
    const auto copy = [&newest](const char* key) {
      const auto it = newest.is_object() ? newest.find(key) : newest.end();
      return newest.is_object() && it != newest.end() ? *it : json(nullptr);
    };
    reply["declinedPrompts"] = {{"count", declined.size()},
                                {"last", {{"atMs", copy("atMs")}, {"title", copy("title")}}},
                                {"_hint", "Yes/No questions the bridge answered No without being able to read them: "
                                          "zeziru_dialog_log shows each with its picture."}};
  }
  // The last bundle install's receipt without its large members (the picture,
  // the part names, the registrations): install_receipt answers those.
  json last = last_bundle_receipt();
  if (last.is_object()) {
    for (const char* large : {"thumbnailDataUrl", "shot", "components", "installed"}) last.erase(large);
  }
  reply["lastInstall"] = std::move(last);
  return reply;
}

}  // namespace library
