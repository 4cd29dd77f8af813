/*
 * Reads pads, parts and 3D body boxes out of the board JSON and turns them into plain geometry
 * that placement code can measure. Part records are built first: components create them, then pads
 * and body boxes are attached by designator, so an item naming an unknown part is dropped. A
 * record keeps board coordinates together with the part's current placement, and a trial placement
 * is worked out from the difference between the two, leaving the record unchanged. The other
 * helpers keep no state and can be called in any order.
 */
#include "eda_checks/placetools.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "eda_checks/input.hpp"
#include "eda_checks/placement.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::placetools {
namespace {

using nlohmann::json;

double num(const json& v, std::string_view name) { return number_of(v, name); }
const json& array_member(const json& v, std::string_view name) { return array_of(v, name); }


}  // namespace

double number_of(const json& item, std::string_view name) { return input::get_f64_or(item, name, 0.0); }

// The result refers either into item or to one shared empty array that lives as long as the
// program, so a caller may loop over it unchecked but must keep item alive.
const json& array_of(const json& item, std::string_view name) {
  static const json kEmpty = json::array();
  const json* m = input::member(item, name);
  return m != nullptr && m->is_array() ? *m : kEmpty;
}


CopperShape pad_shape(const json& pad) { return pad_shape(input::read_pad(pad)); }

CopperShape pad_shape(const input::BoardPad& pad) {
  const double x = pad.x, y = pad.y;
  const double sx = pad.size_x, sy = pad.size_y;
  const double a = pad.rotation * geom::kDegToRad;
  // Listed points are used as they stand: position, size and rotation are not applied to them. A
  // list of one or two points encloses no area, so the pad falls back to its shape and size.
  if (const json* pts = pad.copper_points; pts != nullptr && pts->size() >= 3) {
    geom::Polygon poly;
    poly.points.reserve(pts->size());
    for (const json& p : *pts) poly.points.push_back(input::point_from_array(p));
    return poly;
  }
  const std::string_view shape = pad.shape;
  const double c = std::cos(a), s = std::sin(a);
  if (shape == "round" || shape == "circle") {
    // The radius is half the shorter side and the spine takes up the difference. A 3 by 1 pad at
    // the origin with no rotation gets r = 0.5 and h = 1, so its spine runs from (-1, 0) to (1, 0)
    // and the copper is 3 long. Equal sides give h = 0, a circle.
    const double r = std::min(sx, sy) / 2.0;
    const double h = std::abs(sx - sy) / 2.0;
    // The spine follows the longer side: the turned x axis, or the turned y axis when the pad is
    // taller than wide.
    const geom::Vec axis = sx >= sy ? geom::Vec{c, s} : geom::Vec{-s, c};
    return geom::Stadium{{{x - h * axis.x, y - h * axis.y}, {x + h * axis.x, y + h * axis.y}}, r};
  }
  // Turns a pad-local offset by the pad's rotation, then moves it to the pad's centre.
  const auto at = [&](double u, double v) { return Point{x + u * c - v * s, y + u * s + v * c}; };
  const double hx = sx / 2.0, hy = sy / 2.0;
  return geom::Polygon{{at(-hx, -hy), at(hx, -hy), at(hx, hy), at(-hx, hy)}};
}

BBox shape_bounds(const CopperShape& shape) {
  if (const auto* st = std::get_if<geom::Stadium>(&shape)) {
    const Point a = st->spine.a, b = st->spine.b;
    const double r = st->radius;
    return {std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r, std::max(a.y, b.y) + r};
  }
  constexpr double kMax = std::numeric_limits<double>::max();
  BBox box{kMax, kMax, -kMax, -kMax};
  for (const Point p : std::get<geom::Polygon>(shape).points) {
    box.min_x = std::min(box.min_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_x = std::max(box.max_x, p.x);
    box.max_y = std::max(box.max_y, p.y);
  }
  return box;
}

std::string net_of(const json& item) { return std::string(input::get_str(item, "net")); }

BBox turned_rect_box(double cx, double cy, double size_x, double size_y, double angle_deg) {
  const double a = angle_deg * geom::kDegToRad;
  // Absolute values make the half extents hold in each quadrant. A 4 by 2 rectangle turned 90
  // degrees has c near 0 and s = 1, giving hw = 1 and hh = 2.
  const double c = std::abs(std::cos(a)), s = std::abs(std::sin(a));
  const double hw = (size_x * c + size_y * s) / 2.0;
  const double hh = (size_y * c + size_x * s) / 2.0;
  return {cx - hw, cy - hh, cx + hw, cy + hh};
}

PartRecords part_records(const json& board, const json& input) {
  const auto bodies = placement::read_body_boxes(input);
  return part_records(board, input::read_pads(array_member(board, "pads")),
                      bodies ? std::span<const placement::BodyBox>(*bodies) : std::span<const placement::BodyBox>());
}

// Components come first because pads and bodies attach only to records already there. Each
// BoardPad is copied, but a copied copper_points still points at the same JSON, which has to
// outlive any use of it.
PartRecords part_records(const json& board, std::span<const input::BoardPad> pads,
                         std::span<const placement::BodyBox> bodies) {
  PartRecords records;
  for (const json& c : array_member(board, "components")) {
    const std::string_view ref = input::get_str(c, "ref");
    if (ref.empty()) continue;
    PartRecord rec;
    rec.key = std::string(ref);
    rec.x = num(c, "x");
    rec.y = num(c, "y");
    rec.rotation = num(c, "rotation");
    rec.bottom = input::get_str(c, "side") == "bottom";
    records.insert_or_assign(rec.key, std::move(rec));
  }
  // A part's pads mostly come in one run: its record is looked up once a run
  // and takes the whole run at once.
  for (std::size_t i = 0; i < pads.size();) {
    // Refs R1, R1, U2, R1 make three runs. The last is appended to the pads R1 already has, so a
    // part's pads stay in board order.
    std::size_t end = i + 1;
    while (end < pads.size() && pads[end].ref_is_text == pads[i].ref_is_text && pads[end].ref == pads[i].ref) ++end;
    if (pads[i].ref_is_text) {
      if (const auto it = records.find(pads[i].ref); it != records.end()) {
        std::vector<input::BoardPad>& own = it->second.pads;
        // Only a part's first run reserves its exact size; for later runs insert grows the vector
        // by itself.
        if (own.empty()) own.reserve(end - i);
        const auto run = pads.subspan(i, end - i);
        own.insert(own.end(), run.begin(), run.end());
      }
    }
    i = end;
  }
  for (const placement::BodyBox& b : bodies) {
    if (const auto it = records.find(b.ref); it != records.end()) it->second.bodies.push_back(b.box);
  }
  return records;
}

Point place_point(const PartRecord& record, double px, double py, double x, double y, double rotation) {
  // Stored points already include the record's rotation, so only the difference is applied. For a
  // part at (10, 10) with rotation 0, the point (12, 10) tried at (0, 0, 90) has dx = 2 and dy = 0
  // and lands on (0, 2).
  const double delta = (rotation - record.rotation) * geom::kDegToRad;
  const double dx = px - record.x, dy = py - record.y;
  const double c = std::cos(delta), s = std::sin(delta);
  return {dx * c - dy * s + x, dy * c + dx * s + y};
}

std::optional<BBox> placed_box(const PartRecord& record, double x, double y, double rotation) {
  std::optional<BBox> out;
  // The first box is taken whole, so no starting value can leak into the result and an empty
  // record leaves it unset.
  const auto widen = [&out](const BBox& b) {
    if (!out) {
      out = b;
      return;
    }
    out->min_x = std::min(out->min_x, b.min_x);
    out->min_y = std::min(out->min_y, b.min_y);
    out->max_x = std::max(out->max_x, b.max_x);
    out->max_y = std::max(out->max_y, b.max_y);
  };
  const double delta = rotation - record.rotation;
  for (const input::BoardPad& pad : record.pads) {
    const Point c = place_point(record, pad.x, pad.y, x, y, rotation);
    // A pad's rotation is measured on the board, not against its part, so it grows by the same
    // delta as the part.
    widen(turned_rect_box(c.x, c.y, pad.size_x, pad.size_y, pad.rotation + delta));
  }
  for (const BBox& b : record.bodies) {
    // After a turn any corner can become the extreme one, so all four are moved and added as boxes
    // of zero size.
    for (const Point corner : {Point{b.min_x, b.min_y}, Point{b.max_x, b.min_y}, Point{b.max_x, b.max_y},
                               Point{b.min_x, b.max_y}}) {
      const Point p = place_point(record, corner.x, corner.y, x, y, rotation);
      widen(BBox{p.x, p.y, p.x, p.y});
    }
  }
  return out;
}

// "R10A" splits into "R", 10 and "A". Without a digit the whole text becomes the prefix and the
// rest stays empty.
DesignatorKey designator_sort_key(std::string_view designator) {
  DesignatorKey key;
  std::size_t i = 0;
  while (i < designator.size() && !(designator[i] >= '0' && designator[i] <= '9')) ++i;
  key.prefix = std::string(designator.substr(0, i));
  std::size_t j = i;
  while (j < designator.size() && designator[j] >= '0' && designator[j] <= '9') ++j;
  if (j > i) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(designator.data() + i, designator.data() + j, n);
    key.number = ec == std::errc() && end == designator.data() + j ? n : 0;
  }
  key.rest = std::string(designator.substr(j));
  return key;
}

// Numbers compare by value, so R2 comes before R10. Equal keys give true, which makes this unfit
// as the strict less-than that std::sort requires.
bool designator_key_le(const DesignatorKey& a, const DesignatorKey& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.number != b.number) return a.number < b.number;
  return a.rest <= b.rest;
}

double box_gap(const BBox& a, const BBox& b) {
  // Overlap on an axis makes both differences negative and the clamp turns them into 0. Boxes 3
  // apart in x and 4 apart in y have a gap of 5.
  const double gx = std::max(std::max(a.min_x - b.max_x, b.min_x - a.max_x), 0.0);
  const double gy = std::max(std::max(a.min_y - b.max_y, b.min_y - a.max_y), 0.0);
  return std::sqrt(gx * gx + gy * gy);
}

// A list that is present but empty selects nothing, unlike no list at all.
bool ref_selected(const std::optional<std::vector<std::string>>& refs, std::string_view designator) {
  if (!refs) return true;
  return std::ranges::any_of(*refs, [&](const std::string& r) { return text::iequals_ascii(r, designator); });
}

bool is_through_pad(const json& pad) {
  return input::get_str(pad, "layer") == "*.Cu" || num(pad, "drill") > 0.0;
}

// The same rule as the JSON overload, for pads already read; the two must change together.
bool is_through_pad(const input::BoardPad& pad) { return pad.layer == "*.Cu" || pad.drill > 0.0; }

}  // namespace eda_checks::placetools
