// The drawing checks of the schematic review: wire ends that touch nothing,
// labels beside their wire instead of on it, and symbols drawn over one
// another. Every "what lies near this point" question goes through the grid
// index, so a sheet of thousands of wires is checked in one pass.
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "eda_base/geom/grid.hpp"
#include "eda_base/geom/segment.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/schreview.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::schreview {
namespace {

using geom::BBox;
using geom::Grid;
using geom::Point;
using nlohmann::json;

// Turns the JSON of each sheet into plain lists of wires, points, labels, pins and symbols, then
// tests every sheet alone and appends one JSON finding per fault. The reader drops entries it
// cannot use, so a check never meets a wire with one end or a label without a position. Grid ids
// are positions in those lists, so each point or box list is built in the order of the list it
// stands for and must not be sorted or filtered afterwards. Findings come out by sheet: wire ends
// first, then labels, then overlaps.
constexpr double kTouchMm = 0.01;   // two points touch, or a point lies on a wire
constexpr double kNearMm = 1.27;    // pins and labels this close to a dangling end are named
constexpr double kOverlapMm = 0.1;  // symbol boxes overlapping more on both axes overlap

// A missing member, or one of another type, gives a shared empty array, so callers loop without a
// test. Otherwise the reference points into `object`, which must outlive its use.
const json& array_member(const json& object, std::string_view name) {
  static const json kNone = json::array();
  const json* value = input::member(object, name);
  return value && value->is_array() ? *value : kNone;
}

SheetDrawing read_sheet(const json& sheet) {
  SheetDrawing out;
  out.sheet = std::string(input::get_str(sheet, "sheet"));
  for (const json& w : array_member(sheet, "wires")) {
    const json* a = input::member(w, "a");
    const json* b = input::member(w, "b");
    const auto pa = a ? input::parse_point(*a) : std::nullopt;
    const auto pb = b ? input::parse_point(*b) : std::nullopt;
    // One unreadable end drops the whole wire, since the later tests need both.
    if (pa && pb) out.wires.push_back({*pa, *pb});
  }
  out.junctions = read_point_list(sheet, "junctions");
  out.no_connects = read_point_list(sheet, "noConnects");
  for (const json& l : array_member(sheet, "labels")) {
    const json* text = input::member(l, "text");
    const json* at = input::member(l, "at");
    const auto point = at ? input::parse_point(*at) : std::nullopt;
    if (!text || !text->is_string() || !point) continue;
    const json* kind = input::member(l, "kind");
    out.labels.push_back({text->get<std::string>(), kind && kind->is_string() ? kind->get<std::string>() : "local", *point});
  }
  for (const json& p : array_member(sheet, "pins")) {
    const json* ref = input::member(p, "ref");
    const json* number = input::member(p, "number");
    const json* at = input::member(p, "at");
    const auto point = at ? input::parse_point(*at) : std::nullopt;
    if (!ref || !ref->is_string() || !number || !point) continue;
    std::string num;
    // Numbers come as text or as integers: 7 becomes "7", while 1.5 or null drops the pin. The
    // unsigned test stands first because is_number_integer is true for unsigned values too, and a
    // value above the int64 range would not survive the signed read.
    if (number->is_string()) {
      num = number->get<std::string>();
    } else if (number->is_number_unsigned()) {
      num = std::to_string(number->get<std::uint64_t>());
    } else if (number->is_number_integer()) {
      num = std::to_string(number->get<std::int64_t>());
    } else {
      continue;
    }
    out.pins.push_back({ref->get<std::string>(), std::move(num), *point});
  }
  for (const json& s : array_member(sheet, "symbols")) {
    std::vector<double> numbers;
    for (const json& v : array_member(s, "box")) {
      if (v.is_number()) numbers.push_back(v.get<double>());
    }
    // The count is taken after anything that is not a number has been left out; the four values
    // are used below as two corners, x and y in turn.
    if (numbers.size() != 4) continue;
    out.symbols.push_back({std::string(input::get_str(s, "ref")), {numbers[0], numbers[1], numbers[2], numbers[3]}});
  }
  return out;
}

// A grid holding point i under id i.
Grid point_grid(const std::vector<Point>& points) {
  std::vector<BBox> boxes;
  boxes.reserve(points.size());
  for (const Point& p : points) boxes.push_back(BBox::of(p, p));
  return Grid::over(boxes);
}

// True when a point of the grid lies within `reach` of p (and passes `keep`).
template <class Keep>
bool any_within(const Grid& grid, const std::vector<Point>& points, Point p, double reach, Keep&& keep) {
  bool found = false;
  // The grid is asked for a square, so the exact distance has to cut its corners off: with a reach
  // of 0.01, a point 0.009 away on both axes is in the square but about 0.0127 from p.
  grid.visit(BBox::around(p, reach, reach), [&](Grid::Id id, const BBox&) {
    if (!found && keep(id) && geom::distance(points[id], p) <= reach) found = true;
  });
  return found;
}
bool any_within(const Grid& grid, const std::vector<Point>& points, Point p, double reach) {
  return any_within(grid, points, p, reach, [](Grid::Id) { return true; });
}

constexpr auto& round_mm = eda_checks::round2;
std::string shown(double v) { return text::plain_number(round_mm(v)); }
std::string shown(Point p) { return "(" + shown(p.x) + ", " + shown(p.y) + ")"; }
json rounded(Point p) { return json::array({round_mm(p.x), round_mm(p.y)}); }

struct Near {
  std::string name;
  double distance;
  Point at;
};

// The nearest drawing pin or label within the near radius of p: pins are
// collected before labels, so a pin wins a tie.
std::optional<Near> nearest_item(const SheetDrawing& sheet, const Grid& pins, const std::vector<Point>& pin_points,
                                 const Grid& labels, const std::vector<Point>& label_points, Point p) {
  std::optional<Near> best;
  const BBox query = BBox::around(p, kNearMm, kNearMm);
  // Each grid gives its items in its own order; the item first in list order
  // wins among equal distances.
  const auto consider = [&](const std::string& name, std::size_t rank, std::size_t& best_rank, Point at) {
    const double d = geom::distance(at, p);
    if (d > kNearMm) return;
    if (!best || d < best->distance || (d == best->distance && rank < best_rank)) {
      best = Near{name, d, at};
      best_rank = rank;
    }
  };
  std::size_t best_rank = 0;
  pins.visit(query, [&](Grid::Id id, const BBox&) {
    const DrawnPin& pin = sheet.pins[id];
    consider("pin " + pin.ref + "." + pin.number, id, best_rank, pin_points[id]);
  });
  labels.visit(query, [&](Grid::Id id, const BBox&) {
    // Labels are ranked after all pins: with 3 pins, label 0 has rank 3, so at equal distance it
    // cannot displace a pin, nor can label 1 displace label 0.
    consider("label " + sheet.labels[id].text, sheet.pins.size() + id, best_rank, label_points[id]);
  });
  return best;
}


void review_sheet(const SheetDrawing& sheet, std::vector<json>& out) {
  std::vector<Point> pin_points, label_points, ends;
  for (const DrawnPin& p : sheet.pins) pin_points.push_back(p.at);
  for (const DrawnLabel& l : sheet.labels) label_points.push_back(l.at);
  // Wire w puts its ends at places 2w and 2w + 1, so id / 2 gives the wire back: ends 6 and 7
  // belong to wire 3. The dangling test below depends on this pairing.
  for (const geom::Segment& w : sheet.wires) {
    ends.push_back(w.a);
    ends.push_back(w.b);
  }
  const Grid pins = point_grid(pin_points);
  const Grid labels = point_grid(label_points);
  const Grid junctions = point_grid(sheet.junctions);
  const Grid no_connects = point_grid(sheet.no_connects);
  const Grid wire_ends = point_grid(ends);

  for (std::size_t w = 0; w < sheet.wires.size(); ++w) {
    for (const Point end : {sheet.wires[w].a, sheet.wires[w].b}) {
      // An end is joined by a pin, a label, a junction, a no-connect mark or the end of another
      // wire. Its own wire is left out, or each end would find itself at distance 0 and none could
      // ever dangle. An end that meets only the middle of another wire, with no junction there, is
      // reported.
      const bool connected =
          any_within(pins, pin_points, end, kTouchMm) || any_within(labels, label_points, end, kTouchMm) ||
          any_within(junctions, sheet.junctions, end, kTouchMm) ||
          any_within(no_connects, sheet.no_connects, end, kTouchMm) ||
          any_within(wire_ends, ends, end, kTouchMm, [&](Grid::Id id) { return id / 2 != w; });
      if (connected) continue;
      std::string message = "Wire end at " + shown(end) + " connects to nothing";
      // Only the message depends on this. A pin or label within 0.01 mm would have made the end
      // connected, so one named here lies beyond that and at most 1.27 mm away.
      if (const auto near = nearest_item(sheet, pins, pin_points, labels, label_points, end)) {
        message += "; " + near->name + " is " + shown(near->distance) + " mm away at " + shown(near->at);
      }
      out.push_back(json({{"at", rounded(end)},
                             {"check", "dangling_wire_end"},
                             {"fix", "Extend the wire onto the pin or label it was meant for (a pin's end, not its "
                                     "middle), or delete the stub."},
                             {"message", std::move(message)},
                             {"nets", json::array()},
                             {"refs", json::array()},
                             {"sheet", sheet.sheet}}));
    }
  }

  std::vector<BBox> wire_boxes;
  for (const geom::Segment& w : sheet.wires) wire_boxes.push_back(geom::bbox(w));
  const Grid wires = Grid::over(wire_boxes);
  for (const DrawnLabel& label : sheet.labels) {
    bool on_wire = false;
    // A wire's box says little when the wire is slanted: from (0, 0) to (10, 10) the box holds
    // (10, 0), about 7.07 mm off the wire. The distance to the segment decides, and the label may
    // sit anywhere along it, not just at an end.
    wires.visit(BBox::around(label.at, kTouchMm, kTouchMm), [&](Grid::Id id, const BBox&) {
      const geom::Segment& s = sheet.wires[id];
      if (geom::distance(geom::Segment{s.a, s.b}, label.at) <= kTouchMm) on_wire = true;
    });
    // A label placed straight on a pin needs no wire.
    if (on_wire || any_within(pins, pin_points, label.at, kTouchMm)) continue;
    out.push_back(json({{"at", rounded(label.at)},
                           {"check", "floating_label"},
                           {"fix", "Move the label onto its wire (its anchor point must sit on the wire), or delete "
                                   "it: a label off its wire names nothing."},
                           {"kind", label.kind},
                           {"message", "Label " + label.text + " at " + shown(label.at) + " touches no wire or pin"},
                           {"nets", json::array({label.text})},
                           {"refs", json::array()},
                           {"sheet", sheet.sheet}}));
  }

  std::vector<BBox> boxes;
  for (const DrawnSymbol& s : sheet.symbols) boxes.push_back(BBox::of({s.box[0], s.box[1]}, {s.box[2], s.box[3]}));
  const Grid symbols = Grid::over(boxes);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const BBox& a = boxes[i];
    for (const Grid::Id j : symbols.query(a)) {
      // The query also returns the box itself and finds each pair from both sides; keeping j > i
      // reports a pair once.
      if (j <= i) continue;
      const BBox& b = boxes[j];
      // The shared width and height turn negative when the boxes are apart. Both must exceed 0.1
      // mm: spans 0 to 5 and 4.95 to 9 share 0.05, so symbols that just abut are not reported.
      const double width = std::min(a.max_x, b.max_x) - std::max(a.min_x, b.min_x);
      const double height = std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y);
      if (width <= kOverlapMm || height <= kOverlapMm) continue;
      const std::string& first = sheet.symbols[i].ref;
      const std::string& second = sheet.symbols[j].ref;
      out.push_back(json({{"check", "overlap"},
                             {"fix", "Move one of them (sch_edit moveBy) so their bodies and pins are apart; "
                                     "overlapping pins can join nets by accident."},
                             {"message", first + " and " + second + " overlap"},
                             {"nets", json::array()},
                             {"refs", json::array({first, second})},
                             {"sheet", sheet.sheet}}));
    }
  }
}

}  // namespace

// Unreadable points are skipped, so an index here need not match the index in the JSON array.
std::vector<Point> read_point_list(const json& object, std::string_view name) {
  std::vector<Point> out;
  for (const json& v : array_member(object, name)) {
    if (const auto p = input::parse_point(v)) out.push_back(*p);
  }
  return out;
}

std::vector<SheetDrawing> read_sheet_drawings(const json& sheets) {
  std::vector<SheetDrawing> out;
  if (!sheets.is_array()) return out;
  out.reserve(sheets.size());
  for (const json& sheet : sheets) out.push_back(read_sheet(sheet));
  return out;
}

std::vector<json> review_drawing(const std::vector<SheetDrawing>& sheets) {
  std::vector<json> out;
  // Sheets share only the output list; a wire or label on one is never compared with those of
  // another.
  for (const SheetDrawing& sheet : sheets) review_sheet(sheet, out);
  return out;
}

std::vector<json> review_drawing(const json& sheets) { return review_drawing(read_sheet_drawings(sheets)); }

}  // namespace eda_checks::schreview
