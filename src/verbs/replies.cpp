// Reply builders that verb handlers share: the summed-up reply of a verb run
// once per list item, and the script_error reply built from Zeziru's
// script-error box, whose text Zeziru only paints on the screen.
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "verbs/verbs.hpp"

namespace verbs {
namespace {

using nlohmann::json;
using support::member_or_null;
using namespace std::chrono_literals;

// Builds two kinds of shared reply: one verb run over a list of items, and the report on a
// script-error box. The box is looked for every 250 ms during 3.5 s, about 14 looks at most, and
// one that is found gets 500 ms before its picture is taken.
constexpr auto kBoxWatch = 3500ms;
constexpr auto kBoxPoll = 250ms;
constexpr auto kBoxSettle = 500ms;

// The picture of a relay screenshot reply: `image`, else `base64`, as texts.
json picture_or_null(const json& reply) {
  for (const char* key : {"image", "base64"}) {
    // The loop order is the preference, and a value that is not text is passed over, so a null
    // image still lets base64 be used.
    if (const json value = member_or_null(reply, key); value.is_string()) return value;
  }
  return nullptr;
}

}  // namespace

// Runs the handler once per element, each time with the shared arguments overlaid by the element's
// own. With {"a":1,"items":[{"a":2},{"b":3}]} and the key items, the handler sees {"a":2} and then
// {"a":1,"b":3}.
json batch_results_reply(const json& args, std::string_view list_key, const std::function<json(const json&)>& handler) {
  const auto list = args.is_object() ? args.find(list_key) : args.end();
  // Without a list this is a plain single call, and its reply is returned unwrapped.
  if (!args.is_object() || list == args.end() || !list->is_array()) return handler(args);
  json base = args;
  base.erase(std::string(list_key));
  json results = json::array();
  std::uint64_t failed = 0;
  for (const auto& element : *list) {
    json item = base;
    if (element.is_object()) {
      for (const auto& [key, value] : element.items()) item[key] = value;
    }
    const json reply = handler(item);
    const json success = member_or_null(reply, "success");
    // Only a JSON true counts as made: a reply with no success member reads as null and is counted
    // as failed. An empty list has no failures and so reports success.
    if (success != true) ++failed;
    results.push_back({{"error", member_or_null(reply, "error")},
                       {"errorCode", member_or_null(reply, "errorCode")},
                       {"name", member_or_null(element, "name")},
                       {"success", success}});
  }
  const std::uint64_t made = results.size() - failed;
  return {{"_hint", "One call per item under the hood: a failure leaves the others made. Check them with "
                    "zeziru_list_library."},
          {"failed", failed},
          {"made", made},
          {"results", std::move(results)},
          {"success", failed == 0}};
}

// Returns an empty optional when no box shows up in time. started_unix_ms is wall-clock time and
// only picks out the reaper's events; the watch itself runs on the steady clock.
std::optional<json> handle_script_error_box(std::uint64_t started_unix_ms, std::string_view lane) {
  const auto began = clocks::now();
  while (clocks::now() - began < kBoxWatch) {
    // The reaper may have pressed the box away already; its picture is kept.
    if (const auto reaped = dialogs::dialog_event_since(started_unix_ms)) {
      return json{{"_hint", "Zeziru raised a script error (errorShot; a blank box usually means an API call this build "
                            "does not have). The bridge pressed it away. A Var block before Begin is allowed; strings "
                            "take single quotes."},
                  {"errorCode", "script_error"},
                  {"errorShot", reaped->shot ? json(*reaped->shot) : json(nullptr)},
                  {"lane", lane},
                  {"success", false}};
    }
    if (const auto box = dialogs::find_script_error_box(dialogs::scan_selected_instance_dialogs(false))) {
      const auto hwnd = support::int_value((*box)["hwnd"]).value_or(0);
      // The box's text exists only as painted pixels, so it gets time to draw before the
      // screenshot.
      clocks::sleep_for(kBoxSettle);
      const json shot = ob::call_relay("desktop_screenshot_base64", {{"hwnd", hwnd}}, 10);
      // Must follow the screenshot: once OK is pressed the box and its text are gone.
      dialogs::close_crash_report_box(static_cast<win32::Hwnd>(hwnd), "OK");
      return json{{"_hint", "READ errorShot (e.g. 'Undeclared identifier: X ... Continue execution?'); the bridge "
                            "answered OK."},
                  {"errorCode", "script_error"},
                  {"errorShot", picture_or_null(shot)},
                  {"lane", lane},
                  {"success", false}};
    }
    clocks::sleep_for(kBoxPoll);
  }
  return std::nullopt;
}

}  // namespace verbs
