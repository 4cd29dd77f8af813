/*
 * Takes window pictures by a chain of blocking relay calls, each request built from the JSON of
 * earlier replies. The background capture looks up the main window, notes which window is in
 * front, changes the window's state and order, gives the foreground back if it moved, and asks for
 * the picture last. That order matters: the front window can only be compared and handed back if
 * it was read before anything moved. The dialog capture is independent of this and changes no
 * window, only the entries it is given. Both take the picture text from a reply in the same way.
 */
#include "desktop/shot/shot.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"

namespace shot {
namespace {

using nlohmann::json;

// The picture text of a screenshot reply: `image`, else `base64`, when it is text.
const json* picture_of(const json& reply) {
  // `base64` is tried only when there is no `image` member; an `image` that is not text gives null
  // even if `base64` holds a picture.
  const json* image = support::member(reply, "image");
  if (!image) image = support::member(reply, "base64");
  return image && image->is_string() ? image : nullptr;
}

// Windows parks minimised windows near -32000, which the position tests catch. The size test needs
// both sides small: 160x28 counts as minimised, 399x600 does not. Missing members read as 0, so a
// rect without width and height counts too, while a rect that is not an object does not.
bool minimised(const json& rect) {
  if (!rect.is_object()) return false;
  return int_member(rect, "left") <= -30000 || int_member(rect, "top") <= -30000 ||
         (int_member(rect, "width") <= 399 && int_member(rect, "height") <= 199);
}

}  // namespace

std::int64_t int_member(const json& object, std::string_view key) {
  const json* value = support::member(object, key);
  return value ? support::int_value(*value).value_or(0) : 0;
}

// The relay time-outs here add up to 66 s at worst (8 + 10 + 10 + 8 + 10 + 20), besides the
// instance lookups. Returning null for want of a picture does not undo the window changes.
json capture_zeziru_background() {
  const auto window = instance::main_window_of_instance();
  if (!window) return nullptr;
  const json* hwnd_member = support::member(*window, "hwnd");
  if (!hwnd_member || hwnd_member->is_null()) return nullptr;
  const json hwnd = *hwnd_member;
  const json* title_member = support::member(*window, "title");
  const json title = title_member ? *title_member : json(nullptr);
  // These flags record which steps were requested; the relay's replies to those steps are not
  // read.
  json prepared = {{"foregroundReturned", false}, {"restored", false}, {"sentToBack", false}};

  const json before = ob::call_relay("desktop_get_foreground", json::object(), 8);
  const json* user_member = support::member(before, "hwnd");
  // Stays empty when the reply names no window; nothing is then handed back and `prepared` gets no
  // `userForeground`.
  const std::optional<json> user =
      user_member && !user_member->is_null() ? std::optional<json>(*user_member) : std::nullopt;

  // Stays null when the window is not in the list, and the restore is then skipped.
  json rect = nullptr;
  for (const auto& w : instance::instance_windows()) {
    if (const json* h = support::member(w, "hwnd"); h && *h == hwnd) {
      if (const json* r = support::member(w, "rect")) rect = *r;
      break;
    }
  }
  if (minimised(rect)) {
    (void)ob::call_relay("desktop_set_window_state",
                         {{"hwnd", hwnd},
                          {"reason", "restore a minimized Zeziru into the background for a proof capture"},
                          {"state", "restore"}},
                         10);
    prepared["restored"] = true;
    // The restore changes the window's rect, so window data cached before it is out of date.
    instance::invalidate_instance_cache();
  }
  (void)ob::call_relay("desktop_set_window_state",
                       {{"hwnd", hwnd}, {"reason", "keep Zeziru behind the user's windows"}, {"state", "bottom"}}, 10);
  prepared["sentToBack"] = true;

  const json after = ob::call_relay("desktop_get_foreground", json::object(), 8);
  if (user) {
    const json* now_front = support::member(after, "hwnd");
    // A second reply without `hwnd` counts as a lost foreground, so the user's window is raised in
    // that case too.
    if (!now_front || *now_front != *user) {
      (void)ob::call_relay("desktop_raise_window",
                           {{"hwnd", *user},
                            {"reason", "hand the user's window back after restoring Zeziru into the background"}},
                           10);
      prepared["foregroundReturned"] = true;
    }
    prepared["userForeground"] = *user;
  }

  const json picture = ob::call_relay("desktop_screenshot_base64", {{"hwnd", hwnd}}, 20);
  const json* image = picture_of(picture);
  if (!image) return nullptr;
  const json* width = support::member(picture, "width");
  const json* height = support::member(picture, "height");
  // Checks the picture itself, since the window may still be minimised after the restore request.
  // Only the width decides: 160x28 gives the form without an image, 400 passes, and a width that
  // is missing or not a number skips the check.
  if (width && width->is_number() && width->get<double>() < 400) {
    const std::int64_t h = height && height->is_number() ? static_cast<std::int64_t>(height->get<double>()) : 0;
    return {{"hwnd", hwnd},
            {"prepared", prepared},
            {"proofUnavailable", true},
            {"reason", fmt::format("the Zeziru window is minimized (captured {}x{}) \u2014 Windows does not render a "
                                   "minimized window, so there is no image to prove anything",
                                   static_cast<std::int64_t>(width->get<double>()), h)},
            {"title", title}};
  }
  return {{"height", height ? *height : json(nullptr)},
          {"hwnd", hwnd},
          {"image", *image},
          {"prepared", prepared},
          {"title", title},
          {"width", width ? *width : json(nullptr)}};
}

// Entries are handled one after another with up to 10 s each, so three dialogs can take 30 s. An
// entry whose picture does not come is left as it was.
void capture_window(json& entries) {
  if (!entries.is_array()) return;
  for (auto& entry : entries) {
    const json* hwnd = support::member(entry, "hwnd");
    if (!hwnd || !support::uint_value(*hwnd)) continue;
    const json reply = ob::call_relay("desktop_screenshot_base64", {{"hwnd", *hwnd}}, 10);
    if (const json* image = picture_of(reply)) entry["shot"] = *image;
  }
}

}  // namespace shot
