// Designator placement on the silkscreen: the small geometry and matching
// operations (the box of a rotated pad, a box from a four-number array, a
// part's extent, which copper layer counts as a label's side, designator
// matching, the ladder of sideways offsets) and the planner silk_designators
// built from them. The service's own silkscreen code calls part_box,
// layer_on_side and ref_not_in directly, so their contracts stay fixed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eda_base/geom/bbox.hpp"

namespace eda_checks::silkplace {

// The axis-aligned box of the sizeX by sizeY rectangle centred on (x, y) and
// turned by `rotation` degrees; missing or non-number members read as 0. The
// pad's shape plays no part.
geom::BBox part_box(const nlohmann::json& item);
// An array of exactly four elements (non-numbers read as 0) as the box of its
// two corners; none for anything else.
std::optional<geom::BBox> box_from_array(const nlohmann::json& value);
// The part's body box widened by the boxes of the pads of its designator
// (texts compared byte for byte; a pad and a part both without a text ref
// also match); none without body and pads.
std::optional<geom::BBox> part_extent(std::span<const nlohmann::json> pads, const nlohmann::json& part);
// The area of the part's extent in mm², 0 without one.
double extent_area(std::span<const nlohmann::json> pads, const nlohmann::json& part);
// True when the first part's extent area is the larger: a stable sort by it
// keeps parts of equal area in their order.
bool larger_part_first(std::span<const nlohmann::json> pads, const nlohmann::json& a, const nlohmann::json& b);
// True for "*.Cu" on both sides, "B.Cu" on the bottom and "F.Cu" on top;
// false for every other text and for a value that is no text.
bool layer_on_side(const nlohmann::json& layer, bool bottom);
// True when the item's `ref` (null when absent) equals none of the values
// under JSON equality: "u1" and "U1" differ.
bool ref_not_in(std::span<const nlohmann::json> refs, const nlohmann::json& item);
// True when the item's `ref` is a text equal to one of the names ignoring
// ASCII case.
bool ref_in_names(std::span<const std::string> names, const nlohmann::json& item);

// A designator label's box and the side it is printed on.
struct LabelBox {
  geom::BBox box;
  bool bottom = false;
};
// The part's current label when it is shown (`name.shown` not false) and its
// `name.box` reads as a box.
std::optional<LabelBox> shown_label_box(const nlohmann::json& part);
// The sideways offsets tried beside a part of length `length`: 0, -0.5, +0.5,
// -1, +1, ... while the step is at most length / 2 + 0.5.
std::vector<double> offset_steps(double length);

// The engine check silk_designators on {board, silk, args}: a position, size
// and rotation for each part's designator beside the part, clear of pads,
// other parts and labels, with the apply_silkscreen arguments that carry it out.
nlohmann::json silk_designators(const nlohmann::json& input);

}  // namespace eda_checks::silkplace
