// Pictures of windows: real PNG images of the window's size (a title band
// and a plain body), drawn without the machine's lock from what it copied.
#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "desktop/model.hpp"
#include "fields.hpp"
#include "png.hpp"
#include "relay/table.hpp"

namespace standin::relay {

namespace {

using nlohmann::json;

struct Shot {
  std::uint32_t width;
  std::uint32_t height;
  Role role;
};

OpResult screenshot(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const auto shot = m.store().with([&](State& s) -> std::variant<Shot, OpResult> {
    const Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    if (!w->visible) return failure("window_hidden", fmt::format("window {} is not visible", *hwnd));
    return Shot{static_cast<std::uint32_t>(std::clamp<std::int64_t>(w->rect.width(), 1, 4096)),
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(w->rect.height(), 1, 4096)), w->role};
  });
  if (const auto* refused = std::get_if<OpResult>(&shot)) return *refused;
  const auto [width, height, role] = std::get<Shot>(shot);
  Rgb body{0xF0, 0xF0, 0xF0}, band{0x2B, 0x57, 0x9A};
  if (role == Role::dialog) body = {0xFF, 0xFF, 0xFF}, band = {0x50, 0x50, 0x50};
  if (role == Role::user) body = {0xDD, 0xE6, 0xF2}, band = {0x20, 0x20, 0x20};
  const std::string png = window_png(width, height, body, band, std::min<std::uint32_t>(30, height));
  return ok({{"format", "png"}, {"height", height}, {"hwnd", *hwnd}, {"image", base64(png)}, {"width", width}});
}

constexpr Row<Handler> kRows[] = {
    {"desktop_screenshot_base64", screenshot},
    {"desktop_screenshot_window", screenshot},
};

}  // namespace

Rows screen_operations() { return kRows; }

}  // namespace standin::relay
