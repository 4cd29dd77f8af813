// Pictures of windows: real PNG images of the window's size (a title band
// and a plain body; a main window shows its instance's document in front, a
// board layer by layer or a sheet), drawn without the machine's lock from
// what it copied.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <variant>

#include "commands/pdf_print.hpp"
#include "commands/sheet.hpp"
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
  // The document in front of a main window: its content in memory, else the
  // file to read it from.
  json board, sheet;
  std::string board_file, sheet_file;
};

json read_json(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  json content = in ? json::parse(in, nullptr, false) : json();
  return content.is_discarded() ? json() : content;
}

OpResult screenshot(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const auto shot = m.store().with([&](State& s) -> std::variant<Shot, OpResult> {
    const Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    if (!w->visible) return failure("window_hidden", fmt::format("window {} is not visible", *hwnd));
    Shot shot{static_cast<std::uint32_t>(std::clamp<std::int64_t>(w->rect.width(), 1, 4096)),
              static_cast<std::uint32_t>(std::clamp<std::int64_t>(w->rect.height(), 1, 4096)), w->role, {}, {}, {}, {}};
    if (w->role == Role::main && !w->minimized && w->instance >= 0 &&
        static_cast<std::size_t>(w->instance) < s.instances.size()) {
      const Instance& inst = s.instances[static_cast<std::size_t>(w->instance)];
      if (inst.focused < inst.documents.size()) {
        const Document& doc = inst.documents[inst.focused];
        shot.board = doc.board_data, shot.sheet = doc.sheet_data;
        if (shot.board.is_null()) shot.board_file = doc.board;
        if (shot.sheet.is_null()) shot.sheet_file = doc.sheet;
      }
    }
    return shot;
  });
  if (const auto* refused = std::get_if<OpResult>(&shot)) return *refused;
  Shot taken = std::get<Shot>(std::move(shot));
  const auto [width, height, role] = std::tuple{taken.width, taken.height, taken.role};
  if (!taken.board_file.empty()) taken.board = read_json(taken.board_file);
  if (!taken.sheet_file.empty()) taken.sheet = commands::read_sheet_model(taken.sheet_file);
  const json board = commands::board_print(taken.board);
  const bool sheet = taken.sheet.is_object() && taken.sheet.contains("items");
  Rgb body{0xF0, 0xF0, 0xF0}, band{0x2B, 0x57, 0x9A};
  if (role == Role::dialog) body = {0xFF, 0xFF, 0xFF}, band = {0x50, 0x50, 0x50};
  if (role == Role::user) body = {0xDD, 0xE6, 0xF2}, band = {0x20, 0x20, 0x20};
  const std::uint32_t band_height = std::min<std::uint32_t>(30, height);
  const std::string png = board.is_object() || sheet
                              ? commands::document_png(board, sheet ? taken.sheet : json(), width, height, band_height)
                              : window_png(width, height, body, band, band_height);
  return ok({{"format", "png"}, {"height", height}, {"hwnd", *hwnd}, {"image", base64(png)}, {"width", width}});
}

constexpr Row<Handler> kRows[] = {
    {"desktop_screenshot_base64", screenshot},
    {"desktop_screenshot_window", screenshot},
};

}  // namespace

Rows screen_operations() { return kRows; }

}  // namespace standin::relay
