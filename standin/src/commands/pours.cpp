// The board's silkscreen labels as Zeziru keeps them, and its silkscreen
// preparation tool.
//
// What the positional arrays of `routing_state` hold no place for lives in
// members of the board file: per designator its `name` and `comment` labels
// (`labels`). The free overlay texts and lines are the board's free graphics
// (`graphics`) and its overlay tracks.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <ranges>

#include "commands/board.hpp"
#include "fields.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

// A part whose record holds this layer number gets mirrored labels.
constexpr std::int64_t kBottomLayer = 32;
constexpr std::int64_t kUnitsPerMm = 393701;  // near enough for the played labels
// Positions in a part's array inside the routing state's `comps`; the fields are found by place,
// not by name.
constexpr std::size_t kCompRef = 0, kCompX = 1, kCompY = 2, kCompLayer = 4;

const json& stored_label(const json& board, const std::string& ref, const char* which) {
  return json_member(json_member(json_member(board, "labels"), ref), which);
}

// The box of a part's pads, or 1 mm about its origin when it has none.
std::array<std::int64_t, 4> body_box(const json& state, const json& comp) {
  const std::string_view ref = text_view_at(comp, kCompRef);
  std::optional<std::array<std::int64_t, 4>> box;
  for (const json& p : json_list(state, "pads")) {
    if (text_view_at(p, 0) != ref) continue;
    // Half the larger side, used both ways, so a quarter turn of the pad changes nothing: 60 by
    // 100 gives 50 on every side.
    const std::int64_t hx = std::max(int_at(p, 4), int_at(p, 5)) / 2;
    const std::array<std::int64_t, 4> pad = {int_at(p, 2) - hx, int_at(p, 3) - hx, int_at(p, 2) + hx, int_at(p, 3) + hx};
    // The first pad seeds the box; starting from zeros would stretch it to the board's origin.
    if (!box) box = pad;
    box = std::array{std::min((*box)[0], pad[0]), std::min((*box)[1], pad[1]), std::max((*box)[2], pad[2]),
                     std::max((*box)[3], pad[3])};
  }
  const std::int64_t x = int_at(comp, kCompX), y = int_at(comp, kCompY);
  return box.value_or(std::array{x - kUnitsPerMm, y - kUnitsPerMm, x + kUnitsPerMm, y + kUnitsPerMm});
}

// The square reach of a pad, as the body box takes it.
std::array<std::int64_t, 4> pad_box(const json& pad) {
  // Must stay the same reach that body_box computes, or labels would be placed and tested by
  // different pad sizes.
  const std::int64_t hx = std::max(int_at(pad, 4), int_at(pad, 5)) / 2;
  return {int_at(pad, 2) - hx, int_at(pad, 3) - hx, int_at(pad, 2) + hx, int_at(pad, 3) + hx};
}

bool boxes_overlap(const std::array<std::int64_t, 4>& a, const std::array<std::int64_t, 4>& b) {
  // The comparisons are strict, so boxes that only share an edge do not overlap: x ranges 0 to 10
  // and 10 to 20 are apart.
  return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// Pads count whatever their layer, and the label's own part is not exempt.
bool on_any_pad(const std::array<std::int64_t, 4>& label_box, const json& pads) {
  return std::ranges::any_of(pads, [&](const json& p) { return boxes_overlap(label_box, pad_box(p)); });
}

}  // namespace

// Estimates the upright box around a text anchored at (x, y), taking each character as 0.6 of the
// height wide. Three characters of height 100 at the origin give (0, 0, 180, 100), mirrored (-180,
// 0, 0, 100), and turned by 90 degrees (-100, 0, 0, 180).
std::array<std::int64_t, 4> text_box(std::int64_t x, std::int64_t y, std::int64_t height, double rotation,
                                     std::size_t length, bool mirrored) {
  const double w = 0.6 * static_cast<double>(height) * static_cast<double>(length), h = static_cast<double>(height);
  const double a = rotation * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  // Zeros are valid starting bounds because the anchor itself is a corner.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  const std::array<std::pair<double, double>, 4> corners = {{{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}};
  for (const auto& [px, py] : corners) {
    // The mirroring comes after the rotation and flips x about the anchor.
    const double rx = (px * c - py * s) * (mirrored ? -1.0 : 1.0), ry = px * s + py * c;
    x1 = std::min(x1, rx), y1 = std::min(y1, ry), x2 = std::max(x2, rx), y2 = std::max(y2, ry);
  }
  return {x + std::llround(x1), y + std::llround(y1), x + std::llround(x2), y + std::llround(y2)};
}

std::string part_text(const json& board, const json& comp, bool designator) {
  const std::string ref = text_at(comp, kCompRef);
  return designator ? ref : text_of(json_member(json_member(board, "parts"), ref), "comment");
}

// Each stored member stands alone: one that is missing or of the wrong type falls back to its
// default, so a partial record works.
PartLabel part_label(const json& board, const json& comp, bool designator) {
  PartLabel label;
  label.mirrored = int_at(comp, kCompLayer) == kBottomLayer;
  const std::string ref = text_at(comp, kCompRef);
  label.text = part_text(board, comp, designator);
  const json& stored = stored_label(board, ref, designator ? "name" : "comment");
  const auto body = body_box(json_member(board, "routing_state"), comp);
  const auto number = [&](const char* key) -> std::optional<double> {
    const json& v = json_member(stored, key);
    return v.is_number() ? std::optional(v.get<double>()) : std::nullopt;
  };
  // Mirrored text runs left from its anchor, so it starts at the body's right edge.
  label.x = std::llround(number("x").value_or(static_cast<double>(label.mirrored ? body[2] : body[0])));
  // The designator sits 0.2 mm above the body. The comment's anchor lies 1.2 mm below it, which
  // leaves the same 0.2 mm gap over text of the default 1 mm height.
  label.y = std::llround(number("y").value_or(static_cast<double>(designator ? body[3] + 78740 : body[1] - 472441)));
  label.height = std::llround(number("height").value_or(static_cast<double>(kUnitsPerMm)));
  label.rotation = number("rotation").value_or(0.0);
  const json& shown = json_member(stored, "shown");
  // With nothing stored, designators show and comments stay hidden.
  label.shown = shown.is_boolean() ? shown.get<bool>() : designator;
  label.box = text_box(label.x, label.y, label.height, label.rotation, label.text.size(), label.mirrored);
  return label;
}

// Starts from the label as it now stands, defaults included, so the full record is stored and the
// label no longer follows its part's body.
void set_part_label(json& board, const json& comp, bool designator, const json& fields) {
  const PartLabel now = part_label(board, comp, designator);
  json record = {{"x", now.x}, {"y", now.y}, {"height", now.height}, {"rotation", now.rotation}, {"shown", now.shown}};
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      // Keys outside the five of the record are dropped.
      if (record.contains(key)) record[key] = value;
    }
  }
  json& labels = board["labels"];
  if (!labels.is_object()) labels = json::object();
  json& part = labels[text_at(comp, kCompRef)];
  if (!part.is_object()) part = json::object();
  part[designator ? "name" : "comment"] = std::move(record);
}

json clip_silkscreen(json& board, const json& settings) {
  std::int64_t moved = 0;
  if (!bool_of(settings, "Move Text", false)) return {{"ok", true}, {"moved", moved}};
  // Copies, so that writing labels into the board cannot disturb the lists being walked.
  const json comps = json_list(json_member(board, "routing_state"), "comps");
  const json pads = json_list(json_member(board, "routing_state"), "pads");
  for (const json& c : comps) {
    const PartLabel label = part_label(board, c, true);
    if (!label.shown || !on_any_pad(label.box, pads)) continue;
    // Above the body, where the designator sits by default.
    const auto body = body_box(json_member(board, "routing_state"), c);
    const std::int64_t x = label.mirrored ? body[2] : body[0], y = body[3] + 78740;
    // Tested unrotated because the move resets the rotation; if this place is also on a pad, the
    // label stays put and is not counted.
    if (on_any_pad(text_box(x, y, label.height, 0.0, label.text.size(), label.mirrored), pads)) continue;
    set_part_label(board, c, true, {{"x", x}, {"y", y}, {"rotation", 0}, {"shown", true}});
    ++moved;
  }
  return {{"ok", true}, {"moved", moved}};
}

}  // namespace standin::commands
