// The geometry and matching operations of designator placement.
#include "eda_checks/silkplace.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "eda_base/geom/point.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::silkplace {
namespace {

using geom::BBox;
using nlohmann::json;

constexpr double kDegToRad = 0.017453292519943295;

double number_or_zero(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Pads match a part when both refs are the same text, or neither is a text.
bool same_ref(const json* a, const json* b) {
  const bool a_text = a && a->is_string();
  const bool b_text = b && b->is_string();
  if (a_text != b_text) return false;
  return !a_text || a->get_ref<const std::string&>() == b->get_ref<const std::string&>();
}

}  // namespace

// The item is a rectangle turned by its rotation in degrees, and the result is the smallest
// upright box around it. Each half extent adds the projections of both sides, with absolute sine
// and cosine so the quadrant does not matter. A 4 by 2 item at 90 degrees gets half extents of 1
// and 2.
BBox part_box(const json& item) {
  const double x = input::get_f64_or(item, "x", 0.0);
  const double y = input::get_f64_or(item, "y", 0.0);
  const double sx = input::get_f64_or(item, "sizeX", 0.0);
  const double sy = input::get_f64_or(item, "sizeY", 0.0);
  const double a = input::get_f64_or(item, "rotation", 0.0) * kDegToRad;
  const double c = std::abs(std::cos(a));
  const double s = std::abs(std::sin(a));
  const double hx = (c * sx + s * sy) / 2.0;
  const double hy = (s * sx + c * sy) / 2.0;
  return {x - hx, y - hy, x + hx, y + hy};
}

// The corners may come in either order: [5, 1, 2, 4] becomes 2, 1 to 5, 4. A wrong length gives no
// box, but an entry that is not a number counts as 0.
std::optional<BBox> box_from_array(const json& value) {
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  const double a = number_or_zero(value[0]), b = number_or_zero(value[1]);
  const double c = number_or_zero(value[2]), d = number_or_zero(value[3]);
  return BBox{std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
}

// Starts from the body box, if it is well formed, and grows it by each matching pad. The result is
// empty only when there is neither.
std::optional<BBox> part_extent(std::span<const json> pads, const json& part) {
  std::optional<BBox> extent;
  if (const json* body = input::member(part, "body")) extent = box_from_array(*body);
  const json* ref = input::member(part, "ref");
  for (const json& pad : pads) {
    if (!same_ref(input::member(pad, "ref"), ref)) continue;
    const BBox box = part_box(pad);
    // The first box is taken whole; growing from a zero box would pull the board origin into the
    // extent.
    if (!extent) {
      extent = box;
    } else {
      extent = BBox{std::min(extent->min_x, box.min_x), std::min(extent->min_y, box.min_y),
                    std::max(extent->max_x, box.max_x), std::max(extent->max_y, box.max_y)};
    }
  }
  return extent;
}

double extent_area(std::span<const json> pads, const json& part) {
  const auto e = part_extent(pads, part);
  return e ? (e->max_x - e->min_x) * (e->max_y - e->min_y) : 0.0;
}

// The strict comparison makes equal areas false both ways, as a sort comparator needs. A part
// without an extent has area 0.
bool larger_part_first(std::span<const json> pads, const json& a, const json& b) {
  return extent_area(pads, a) > extent_area(pads, b);
}

bool layer_on_side(const json& layer, bool bottom) {
  if (!layer.is_string()) return false;
  const std::string& name = layer.get_ref<const std::string&>();
  if (name == "*.Cu") return true;
  if (name == "B.Cu") return bottom;
  if (name == "F.Cu") return !bottom;
  return false;
}

// This compares JSON values exactly, case included. A missing ref reads as null, so it matches a
// null in refs.
bool ref_not_in(std::span<const json> refs, const json& item) {
  const json ref = input::member_or_null(item, "ref");
  return std::ranges::none_of(refs, [&](const json& r) { return r == ref; });
}

bool ref_in_names(std::span<const std::string> names, const json& item) {
  const json* ref = input::member(item, "ref");
  if (!ref || !ref->is_string()) return false;
  const std::string& text = ref->get_ref<const std::string&>();
  return std::ranges::any_of(names, [&](const std::string& n) { return text::iequals_ascii(text, n); });
}

// Only a boolean false in shown hides the label; a missing or differently typed value leaves it
// visible.
std::optional<LabelBox> shown_label_box(const json& part) {
  const json* name = input::member(part, "name");
  if (!name) return std::nullopt;
  if (const json* shown = input::member(*name, "shown"); shown && shown->is_boolean() && !shown->get<bool>()) {
    return std::nullopt;
  }
  const json* box_value = input::member(*name, "box");
  const auto box = box_value ? box_from_array(*box_value) : std::nullopt;
  if (!box) return std::nullopt;
  return LabelBox{*box, input::get_str(part, "side") == "bottom"};
}

// Offsets run outwards from 0 in pairs, so a caller trying them in order meets the smallest shift
// first. Length 2 gives 0, -0.5, 0.5, -1, 1, -1.5, 1.5, which is half a millimetre past each end.
std::vector<double> offset_steps(double length) {
  std::vector<double> out{0.0};
  for (int k = 1; k * 0.5 <= length / 2.0 + 0.5; ++k) {
    out.push_back(-k * 0.5);
    out.push_back(k * 0.5);
  }
  return out;
}

}  // namespace eda_checks::silkplace
