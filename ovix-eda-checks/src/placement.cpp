/*
 * Judges how the parts of a board are placed and answers with one JSON reply. placement_check
 * reads the board, its outline, its pads and an optional list of part bodies, then board_parts
 * hands each pad and body to the part that owns it. placement_findings tests those parts against
 * each other, the outline and the screw holes, and placement_score turns the counts into a grade.
 * Parts refer to pads and bodies by position, so the same two lists must be passed at each step.
 * StackTest keeps pointers into the body list, which must therefore outlive it.
 */
#include "eda_checks/placement.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "eda_checks/bodies.hpp"
#include "eda_base/geom/grid.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/route.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::placement {
namespace {

using nlohmann::json;
using placetools::round3;

// Names reply keys that placement_findings and placement_score write, so renaming a key there
// means changing this text too.
constexpr std::string_view kHint =
    "courtyardOverlaps: parts closer than twice marginMm (their pads and bodies): move them apart (move_parts, "
    "find_space). offOrOverEdge parts must come onto the board; nearEdge pads risk the router or the V-cut (JLCPCB: "
    "0.4 mm from a V-cut, 0.2 from a routed edge). onMountingHoles: a screw head lands on the part. Without bodies "
    "(bodiesUsed false) a part's box is its pads only: pass the bodies companion to count overhanging bodies. score "
    "(0-100, grade A-F) weighs these with connectorsOffEdge (a connector deep inside the board), decouplingFar (a "
    "capacitor far from its IC's supply pin: place_decoupling) and the ratsnest's length; ok counts only overlaps, "
    "off-board parts and parts on holes.";

double num(const json& v, std::string_view name) { return placetools::number_of(v, name); }
const json& array_member(const json& v, std::string_view name) { return placetools::array_of(v, name); }

BBox pad_box(const json& pad) {
  return placetools::turned_rect_box(num(pad, "x"), num(pad, "y"), num(pad, "sizeX"), num(pad, "sizeY"),
                                     num(pad, "rotation"));
}

// Grows box in place. Start from a real box: starting from a zeroed one would pull the origin into
// the result.
void widen(BBox& box, const BBox& by) {
  box.min_x = std::min(box.min_x, by.min_x);
  box.min_y = std::min(box.min_y, by.min_y);
  box.max_x = std::max(box.max_x, by.max_x);
  box.max_y = std::max(box.max_y, by.max_y);
}

// Accepts three shapes, tried in this order: four corners, a centre with size and rotation, then
// two opposite corners x0/y0 and x1/y1. The first two also fill outline, which keeps the turned
// shape that box loses. An entry without a ref yields nullopt, as no part could own it.
std::optional<BodyBox> parse_body(const json& e) {
  const std::string_view ref = input::get_str(e, "ref");
  if (ref.empty()) return std::nullopt;
  BodyBox body;
  body.ref = std::string(ref);
  const json* corners = input::member(e, "corners");
  const auto is_num = [&](std::string_view k) {
    const json* v = input::member(e, k);
    return v != nullptr && v->is_number();
  };
  if (corners != nullptr && corners->is_array() && corners->size() == 4) {
    std::array<Point, 4> pts;
    for (std::size_t i = 0; i < 4; ++i) pts[i] = input::point_from_array((*corners)[i]);
    body.outline = pts;
  } else if (is_num("cx") && is_num("w") && is_num("h")) {
    const double cx = num(e, "cx"), cy = num(e, "cy"), w = num(e, "w"), h = num(e, "h");
    const double a = num(e, "rotation") * geom::kDegToRad;
    const double c = std::cos(a), s = std::sin(a);
    // Turns an offset from the centre into a board point. With centre (10, 5), w 4, h 2 and
    // rotation 90, the offset (2, -1) lands on (11, 7), and the finished box is 2 wide and 4 tall.
    const auto at = [&](double u, double v) { return Point{cx + u * c - v * s, cy + u * s + v * c}; };
    body.outline = std::array<Point, 4>{at(-w / 2, -h / 2), at(w / 2, -h / 2), at(w / 2, h / 2), at(-w / 2, h / 2)};
  }
  if (body.outline) {
    const auto& pts = *body.outline;
    // Starts at the first corner so that widening by the rest gives the tight box around the
    // turned outline.
    body.box = {pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const Point p : pts) widen(body.box, BBox{p.x, p.y, p.x, p.y});
  } else {
    const double x0 = num(e, "x0"), x1 = num(e, "x1"), y0 = num(e, "y0"), y1 = num(e, "y1");
    // The two corners may come in either order; min and max restore the min <= max that the
    // overlap tests rely on.
    body.box = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  }
  body.z0 = num(e, "z0");
  body.z1 = num(e, "z1");
  // Any side text other than "bottom" counts as top.
  body.top = input::get_str(e, "side") != "bottom";
  return body;
}

// Grown by g on every side, the boxes overlap (strict comparisons).
bool grown_overlap(const BBox& a, const BBox& b, double g) {
  // Both boxes grow, so the gap that counts is 2g: with g 0.5, boxes 0.8 apart overlap and boxes
  // exactly 1.0 apart do not. Both axes must overlap.
  return b.max_x + g > a.min_x - g && a.max_x + g > b.min_x - g && b.max_y + g > a.min_y - g &&
         a.max_y + g > b.min_y - g;
}

// A body without height spans no range, so the plain height comparison in StackTest can't catch
// it; it gets a rule of its own there.
bool flat(const BodyBox& b) { return b.z0 == b.z1; }

}  // namespace

// Takes the leading ASCII letters in upper case: "usb2" gives "USB", "TP_3" gives "TP", and "12R"
// gives an empty string. Callers compare the whole prefix, so "CN1" is not taken for a "C".
std::string ref_prefix(std::string_view designator) {
  std::string out;
  for (const char c : designator) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
    out.push_back(text::ascii_upper(c));
  }
  return out;
}

// Takes either a bare array or an object holding one under "bodies". nullopt means no usable list
// was given, while an empty vector means a list without usable entries; placement_check reports
// that difference as bodiesUsed and runs the stacked test only in the second case.
std::optional<std::vector<BodyBox>> read_body_boxes(const json& input) {
  const json* companion = input::companion(input, "bodies");
  if (companion == nullptr) return std::nullopt;
  const json* list = companion;
  if (companion->is_object()) {
    if (const json* inner = input::member(*companion, "bodies")) list = inner;
  }
  if (!list->is_array()) return std::nullopt;
  std::vector<BodyBox> out;
  out.reserve(list->size());
  for (const json& e : *list) {
    if (auto body = parse_body(e)) out.push_back(std::move(*body));
  }
  return out;
}

BodyBoxesByRef body_boxes_by_ref(const std::optional<std::vector<BodyBox>>& bodies) {
  BodyBoxesByRef out;
  if (!bodies) return out;
  for (const BodyBox& b : *bodies) {
    // try_emplace leaves an existing entry alone, so a designator with several bodies ends up with
    // one box around them all.
    const auto [it, fresh] = out.try_emplace(b.ref, b.box);
    if (!fresh) widen(it->second, b.box);
  }
  return out;
}

// The temporary pad list lives until the inner call returns, so the span over it stays valid for
// the whole computation.
PartBoxes part_boxes(const json& board, const BodyBoxesByRef& bodies) {
  return part_boxes(board, input::read_pads(array_member(board, "pads")), bodies);
}

// Gives one box per designator, so parts that share a designator merge here, unlike in
// board_parts. A designator without pads gets no entry, even if it has a body.
PartBoxes part_boxes(const json& board, std::span<const input::BoardPad> pads, const BodyBoxesByRef& bodies) {
  std::unordered_map<std::string_view, bool> bottom_of;
  for (const json& c : array_member(board, "components")) {
    const json* ref = input::member(c, "ref");
    if (ref == nullptr || !ref->is_string()) continue;
    // The keys view the board's own strings, which avoids copies but ties this map to the board.
    // When a designator repeats, the side of the last component wins.
    bottom_of[ref->get_ref<const std::string&>()] = input::get_str(c, "side") == "bottom";
  }
  PartBoxes out;
  PartBoxes::iterator last = out.end();  // a part's pads mostly come in one run
  for (const input::BoardPad& pad : pads) {
    const std::string_view ref = pad.ref;
    if (ref.empty()) continue;
    const BBox box = placetools::turned_rect_box(pad.x, pad.y, pad.size_x, pad.size_y, pad.rotation);
    // Looks the designator up again only when it changes. A failed lookup leaves last at end(),
    // which leads to the insertion below.
    if (last == out.end() || last->first != ref) last = out.find(ref);
    if (last != out.end()) {
      widen(last->second.box, box);
      continue;
    }
    const auto side = bottom_of.find(ref);
    // A pad whose designator no component carries is taken to be on the top side.
    last = out.emplace(std::string(ref), PartBox{side != bottom_of.end() && side->second, box}).first;
  }
  for (const auto& [ref, box] : bodies) {
    if (const auto it = out.find(ref); it != out.end()) widen(it->second.box, box);
  }
  return out;
}

// Keeps components that share a designator as separate parts. The order of work matters:
// components come first because their origins decide who owns a pad, pads second because they may
// add parts, and bodies last because they only join parts that already exist.
BoardParts board_parts(const json& board, std::span<const input::BoardPad> pads, std::span<const BodyBox> bodies) {
  BoardParts out;
  // The parts of each designator, in component order.
  std::map<std::string_view, std::vector<std::size_t>, std::less<>> of_ref;
  std::vector<BoardPart> parts;
  for (const json& c : array_member(board, "components")) {
    const std::string_view ref = input::get_str(c, "ref");
    if (ref.empty()) continue;
    BoardPart part;
    part.ref = std::string(ref);
    part.placed = true;
    part.bottom = input::get_str(c, "side") == "bottom";
    part.x = num(c, "x");
    part.y = num(c, "y");
    part.rotation = num(c, "rotation");
    // The key views the board's text rather than part.ref, since part is moved into a vector that
    // may move it again. parts.size() is the position the part is about to take.
    of_ref[ref].push_back(parts.size());
    parts.push_back(std::move(part));
  }
  // The part of a designator nearest to a point; pads of a designator no
  // component carries make a part of their own.
  const auto owner = [&](std::string_view ref, Point at, bool make) -> std::optional<std::size_t> {
    auto it = of_ref.find(ref);
    if (it == of_ref.end()) {
      if (!make) return std::nullopt;
      BoardPart part;
      part.ref = std::string(ref);
      parts.push_back(std::move(part));
      // This part has no position from a component, so x, y and placed keep their defaults. Later
      // pads with the same designator find it through of_ref and join it.
      it = of_ref.emplace(ref, std::vector<std::size_t>{parts.size() - 1}).first;  // the pad's own text
    }
    const std::vector<std::size_t>& own = it->second;
    if (own.size() == 1) return own.front();
    // With a shared designator the nearest component origin decides: for two R1 at (0, 0) and (10,
    // 0), a pad at (9, 0) goes to the second.
    return placetools::nearest_origin(own, at, [&](std::size_t i) { return Point{parts[i].x, parts[i].y}; });
  };
  for (std::size_t k = 0; k < pads.size(); ++k) {
    const input::BoardPad& pad = pads[k];
    if (pad.ref.empty()) continue;
    // make is true, so an unknown designator gets a part instead of nullopt. owner may grow parts
    // and move its storage, so the reference must be taken after the call and not kept for the
    // next pad.
    BoardPart& part = parts[*owner(pad.ref, {pad.x, pad.y}, true)];
    // Stores a position, not a copy: whoever reads part.pads must index the same pads span.
    part.pads.push_back(k);
    const BBox b = placetools::turned_rect_box(pad.x, pad.y, pad.size_x, pad.size_y, pad.rotation);
    if (part.pad_box) {
      widen(*part.pad_box, b);
    } else {
      part.pad_box = b;
    }
  }
  // From here box and pad_box differ: bodies widen box alone, and pad_box goes on telling whether
  // the part has pads at all.
  for (BoardPart& part : parts) part.box = part.pad_box;
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    const BBox& b = bodies[k].box;
    // A body is matched by the centre of its box. make is false, so a body whose designator
    // neither a component nor a pad carries is dropped.
    const auto i = owner(bodies[k].ref, {(b.min_x + b.max_x) / 2.0, (b.min_y + b.max_y) / 2.0}, false);
    if (!i) continue;
    BoardPart& part = parts[*i];
    part.bodies.push_back(k);
    if (part.box) {
      widen(*part.box, b);
    } else {
      // A part without pads still gets a box from its body, but its empty pad_box keeps it out of
      // placement_findings.
      part.box = b;
    }
  }
  for (const auto& [ref, own] : of_ref) {
    // Pads without a component share a single part, so a count above one comes from repeated
    // components.
    if (own.size() > 1) out.shared.emplace_back(std::string(ref), own.size());
  }
  std::vector<std::size_t> order(parts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions rather than parts, in plain text order, so "R10" comes before "R2". Being
  // stable, it keeps parts with the same designator in component order.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return parts[a].ref < parts[b].ref; });
  out.parts.reserve(parts.size());
  // order holds each position once, so no part is moved from twice.
  for (const std::size_t i : order) out.parts.push_back(std::move(parts[i]));
  return out;
}

json shared_designators(const BoardParts& parts) {
  json out = json::array();
  for (const auto& [ref, count] : parts.shared) out.push_back({{"ref", ref}, {"parts", count}});
  return out;
}

std::vector<BBox> pad_boxes_of(const json& pads, std::string_view designator) {
  std::vector<BBox> out;
  if (!pads.is_array()) return out;
  for (const json& pad : pads) {
    const json* ref = input::member(pad, "ref");
    if (ref != nullptr && ref->is_string() && ref->get_ref<const std::string&>() == designator) out.push_back(pad_box(pad));
  }
  return out;
}

// What the stacked test needs of each part, gathered once.
struct StackTest::Index {
  // Pad boxes are kept one by one instead of merged, so that a part sitting between another's pads
  // can still pass the stacked test. bodies points into the caller's list.
  struct Part {
    std::string_view ref;
    std::vector<BBox> pad_boxes;
    bool drilled = false;
    std::vector<const BodyBox*> bodies;
    std::optional<BodyBox> pad_body;
  };
  std::vector<Part> parts;
  std::unordered_map<std::string_view, std::size_t> by_ref;  // the designator form: one part a designator

  void add_pad(Part& part, const input::BoardPad& pad) {
    part.pad_boxes.push_back(placetools::turned_rect_box(pad.x, pad.y, pad.size_x, pad.size_y, pad.rotation));
    // One drilled pad marks the whole part, which rules out a flat pad body for it.
    if (pad.drill > 0.0) part.drilled = true;
  }
  // A test point without a body of its own gets its flat pad body.
  void make_pad_bodies() {
    for (Part& part : parts) {
      // Reads bodies, pad_boxes and drilled, so it must run after all pads and bodies have been
      // added; both constructors call it last.
      if (!part.bodies.empty() || part.pad_boxes.empty() || part.drilled || ref_prefix(part.ref) != "TP") continue;
      BodyBox body;
      body.ref = std::string(part.ref);
      body.box = part.pad_boxes.front();
      for (const BBox& b : part.pad_boxes) widen(body.box, b);
      part.pad_body = std::move(body);
    }
  }
  // Finds or creates the entry for a designator. The position is recorded before the push, when
  // parts.size() is the place the new entry will take. A body without pads also gets an entry,
  // which the test then turns down.
  std::size_t of(std::string_view ref) {
    const auto [it, fresh] = by_ref.try_emplace(ref, parts.size());
    if (fresh) parts.push_back({.ref = ref});
    return it->second;
  }
};

// Pad boxes are copied into the index, so the temporary pad list may go once construction ends.
// The bodies are not copied and must stay alive.
StackTest::StackTest(const json& pads, std::span<const BodyBox> bodies) : StackTest(input::read_pads(pads), bodies) {}

StackTest::StackTest(std::span<const input::BoardPad> pads, std::span<const BodyBox> bodies)
    : index_(std::make_unique<Index>()) {
  std::string_view last_ref;
  std::size_t part = 0;  // that of last_ref: a part's pads mostly come in one run
  bool any = false;
  for (const input::BoardPad& pad : pads) {
    if (!pad.ref_is_text) continue;
    // last_ref starts empty, so without any a first pad with an empty designator would look like a
    // repeat and be added to an entry that doesn't exist yet.
    if (!any || pad.ref != last_ref) {
      part = index_->of(pad.ref);
      last_ref = pad.ref;
      any = true;
    }
    index_->add_pad(index_->parts[part], pad);
  }
  for (const BodyBox& b : bodies) {
    const std::size_t i = index_->of(b.ref);
    // Points into the caller's span; resizing or destroying that list leaves these pointers
    // dangling.
    index_->parts[i].bodies.push_back(&b);
  }
  index_->make_pad_bodies();
}

// Entry i is part i of parts.parts, so callers ask by position and parts sharing a designator stay
// apart. by_ref stays empty here, so the form that takes designators answers false.
StackTest::StackTest(const BoardParts& parts, std::span<const input::BoardPad> pads, std::span<const BodyBox> bodies)
    : index_(std::make_unique<Index>()) {
  index_->parts.resize(parts.parts.size());
  for (std::size_t i = 0; i < parts.parts.size(); ++i) {
    const BoardPart& from = parts.parts[i];
    Index::Part& part = index_->parts[i];
    part.ref = from.ref;
    // k is a position in the list board_parts was given; pads and bodies must be those same lists.
    for (const std::size_t k : from.pads) index_->add_pad(part, pads[k]);
    for (const std::size_t k : from.bodies) part.bodies.push_back(&bodies[k]);
  }
  index_->make_pad_bodies();
}

// Defined here because unique_ptr needs the complete Index type to delete it.
StackTest::~StackTest() = default;

bool StackTest::operator()(std::string_view a, std::string_view b, double g) const {
  const auto ia = index_->by_ref.find(a), ib = index_->by_ref.find(b);
  // An unknown designator can't be shown to stack, so the answer is false.
  if (ia == index_->by_ref.end() || ib == index_->by_ref.end()) return false;
  return (*this)(ia->second, ib->second, g);
}

// True when no two pads of the parts clash and no two of their bodies meet both in plan and in
// height. Lacking pads or bodies on either side gives false, so placement_findings keeps reporting
// the pair as an overlap.
bool StackTest::operator()(std::size_t a, std::size_t b, double g) const {
  if (a >= index_->parts.size() || b >= index_->parts.size()) return false;
  const Index::Part &pa = index_->parts[a], &pb = index_->parts[b];
  if (pa.pad_boxes.empty() || pb.pad_boxes.empty()) return false;
  for (const BBox& x : pa.pad_boxes) {
    for (const BBox& y : pb.pad_boxes) {
      // Pads may not come within 2g of each other whatever the heights say, so one clash settles
      // it.
      if (grown_overlap(x, y, g)) return false;
    }
  }
  const auto bodies_of = [](const Index::Part& p) {
    std::vector<const BodyBox*> out = p.bodies;
    if (out.empty() && p.pad_body) out.push_back(&*p.pad_body);
    return out;
  };
  const auto ba = bodies_of(pa), bb = bodies_of(pb);
  if (ba.empty() || bb.empty()) return false;
  for (const BodyBox* x : ba) {
    for (const BodyBox* y : bb) {
      const bodies::BodyGap gap = bodies::body_gap(*x, *y);
      // Uses the same 2g limit as the box test, but on the gap body_gap measures.
      const bool near = gap.overlap || gap.value < 2.0 * g;
      // Heights meet when the ranges truly overlap: 0..1 under 1..3 merely touches and passes. A
      // flat body at 0 against 0..3 would pass as well, since 0 > 0 is false, so a flat body also
      // meets any body whose base is at or below it. A body from 0.5 to 3 clears it.
      const bool meet = std::min(x->z1, y->z1) > std::max(x->z0, y->z0) || (flat(*x) && y->z0 <= x->z0) ||
                        (flat(*y) && y->z0 >= x->z0);
      if (near && meet) return false;
    }
  }
  return true;
}

// Applies the test point rule of make_pad_bodies to one designator read from JSON. It doesn't look
// for a body the part already has; the caller has to do that. A single drilled pad gives nullopt.
std::optional<BodyBox> pad_body(const json& pads, std::string_view designator) {
  if (ref_prefix(designator) != "TP") return std::nullopt;
  std::vector<BBox> boxes;
  if (!pads.is_array()) return std::nullopt;
  for (const json& pad : pads) {
    const json* ref = input::member(pad, "ref");
    if (ref == nullptr || !ref->is_string() || ref->get_ref<const std::string&>() != designator) continue;
    if (num(pad, "drill") > 0.0) return std::nullopt;
    boxes.push_back(pad_box(pad));
  }
  if (boxes.empty()) return std::nullopt;
  BodyBox body;
  body.ref = std::string(designator);
  body.box = boxes.front();
  for (const BBox& b : boxes) widen(body.box, b);
  return body;
}

// Builds the whole index for one question. To ask about many pairs, build one StackTest and reuse
// it.
bool parts_stack(const json& pads, std::span<const BodyBox> bodies, std::string_view a, std::string_view b, double g) {
  return StackTest(pads, bodies)(a, b, g);
}

bool inside_outline(std::span<const Point> outline, double x, double y) { return route::point_in_polygon(x, y, outline); }

std::vector<MountingHole> mounting_holes(std::span<const input::BoardPad> pads) {
  std::vector<MountingHole> out;
  for (const input::BoardPad& pad : pads) {
    // A drilled pad without a designator counts as a screw hole. Its radius comes from the larger
    // of width and drill: sizeX 6 with drill 3.2 gives 3, and sizeX 0 gives 1.6.
    if (pad.drill > 0.0 && pad.ref.empty()) out.push_back({pad.x, pad.y, std::max(pad.size_x, pad.drill) / 2.0});
  }
  return out;
}

// pads must be the list board_parts was built from, and stack must be built from the same
// board_parts, because both are addressed by position. A null stack means the stacked test isn't
// run.
json placement_findings(const BoardParts& board_parts, std::span<const input::BoardPad> pads,
                        std::span<const Point> outline, std::span<const MountingHole> holes, double margin_mm,
                        double edge_mm, const StackTest* stack) {
  const double m = margin_mm;
  std::vector<const BoardPart*> parts;  // those with pads
  std::vector<std::size_t> place;       // each one's place in board_parts, for the stacked test
  std::vector<BBox> plain;
  for (std::size_t i = 0; i < board_parts.parts.size(); ++i) {
    const BoardPart& part = board_parts.parts[i];
    if (!part.pad_box) continue;
    parts.push_back(&part);
    place.push_back(i);
    // Safe to dereference: board_parts copies pad_box into box, so a part with pads has both. The
    // box includes bodies.
    plain.push_back(*part.box);
  }

  // Courtyard overlaps, in the order of the loop over A, then B after it.
  json overlaps = json::array(), stacked = json::array();
  {
    const geom::Grid grid = geom::Grid::over(plain);
    std::vector<geom::Grid::Id> near;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      near.clear();
      // The pair test grows both boxes by m, so the search must reach 2m. The floor of 0 stops a
      // negative margin from shrinking the search; the exact test below applies the margin itself.
      grid.query(plain[i].inflated(std::max(2.0 * m, 0.0)), near);
      const BBox& a = plain[i];
      for (const geom::Grid::Id j : near) {
        // Taking j above i alone visits a pair once and never pairs a part with itself. Parts on
        // opposite sides don't clash.
        if (j <= i || parts[j]->bottom != parts[i]->bottom) continue;
        const BBox& b = plain[j];
        if (!(b.max_x + m > a.min_x - m && a.max_x + m > b.min_x - m && b.max_y + m > a.min_y - m &&
              a.max_y + m > b.min_y - m)) {
          continue;
        }
        // The smaller of the two axis overlaps plus both margins. Boxes 0.05 apart in x, well
        // overlapped in y, with margin 0.1 give -0.05 + 0.2 = 0.15.
        const double over = std::min(std::min(a.max_x, b.max_x) - std::max(a.min_x, b.min_x),
                                     std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y)) +
                            2.0 * m;
        json entry = {
            {"parts", {parts[i]->ref, parts[j]->ref}}, {"side", parts[i]->bottom ? "bottom" : "top"}, {"overlapMm", round3(over)}};
        (stack != nullptr && (*stack)(place[i], place[j], m) ? stacked : overlaps).push_back(std::move(entry));
      }
    }
  }

  // Pad tally and pad edge distances, per part.
  struct Tally {
    // inside counts pads whose centre lies in the outline, while edge holds the lowest signed
    // distance over all pad corners, negative for a corner outside.
    std::size_t pads = 0, inside = 0;
    std::optional<double> edge;
  };
  std::vector<Tally> tally(parts.size());
  const std::size_t n = outline.size();
  // A corner inside the outline matters only when it comes nearer than
  // edgeMm: its distance is then that of the nearest edge among the edges
  // whose boxes reach within edgeMm of it, found through the grid. A farther
  // inside corner counts as `reach`, which is never below edgeMm.
  const double reach = std::max(edge_mm, 0.0);
  std::vector<BBox> edge_boxes;
  edge_boxes.reserve(n);
  // The modulo joins the last point back to the first, closing the outline.
  for (std::size_t i = 0; i < n; ++i) edge_boxes.push_back(BBox::of(outline[i], outline[(i + 1) % n]));
  const geom::Grid edge_grid = geom::Grid::over(edge_boxes);
  std::vector<geom::Grid::Id> near_edges;
  const auto edge_distance = [&](Point corner, std::span<const geom::Grid::Id> edges) {
    // With no edges given the result stays at the largest double, which the caller cuts down to
    // reach.
    double d = std::numeric_limits<double>::max();
    for (const geom::Grid::Id i : edges) d = std::min(d, geom::distance(geom::Segment{outline[i], outline[(i + 1) % n]}, corner));
    return d;
  };
  // A corner outside may be farther away than reach, so it is measured against the whole outline
  // instead of the edges nearby.
  std::vector<geom::Grid::Id> all_edges(n);
  for (std::size_t i = 0; i < n; ++i) all_edges[i] = static_cast<geom::Grid::Id>(i);
  // The even-odd test of inside_outline over the edges whose boxes span the
  // point's height, found through the grid: only those can cross the ray.
  const auto inside = [&](double x, double y) {
    bool in = false;
    edge_grid.visit(BBox{-BBox::kInf, y, BBox::kInf, y}, [&](geom::Grid::Id i, const BBox&) {
      if (route::crosses_ray(x, y, outline[i], outline[(i + 1) % n])) in = !in;
    });
    return in;
  };
  for (std::size_t p = 0; p < parts.size(); ++p) {
    for (const std::size_t k : parts[p]->pads) {
      const input::BoardPad& pad = pads[k];
      Tally& t = tally[p];
      ++t.pads;
      const double x = pad.x, y = pad.y;
      if (inside(x, y)) ++t.inside;
      const double hx = pad.size_x / 2.0, hy = pad.size_y / 2.0;
      const double a = pad.rotation * geom::kDegToRad;
      const double c = std::cos(a), s = std::sin(a);
      for (const auto& [u, v] : {std::pair{-hx, -hy}, std::pair{hx, -hy}, std::pair{hx, hy}, std::pair{-hx, hy}}) {
        const Point corner{x + u * c - v * s, y + u * s + v * c};
        double signed_d = 0.0;
        if (inside(corner.x, corner.y)) {
          near_edges.clear();
          edge_grid.query(BBox::around(corner, reach, reach), near_edges);
          // With edgeMm 0.5, a corner 0.3 inside gives 0.3, and one 4 mm inside gives 0.5, which
          // the strict comparison further down doesn't report.
          signed_d = std::min(edge_distance(corner, near_edges), reach);
          if (signed_d >= reach) signed_d = std::max(reach, edge_mm);
        } else {
          signed_d = -edge_distance(corner, all_edges);
        }
        if (!t.edge || signed_d < *t.edge) t.edge = signed_d;
      }
    }
  }

  json off = json::array(), on_holes = json::array(), near_edge = json::array();
  std::vector<BBox> hole_boxes;
  for (const MountingHole& h : holes) hole_boxes.push_back(BBox::around({h.x, h.y}, h.r, h.r));
  const geom::Grid hole_grid = geom::Grid::over(hole_boxes);
  std::vector<geom::Grid::Id> hit;
  std::vector<bool> is_off(parts.size(), false);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& ref = parts[i]->ref;
    const std::size_t count = tally[i].pads;
    const std::size_t inside = tally[i].inside;
    // Decided by pad centres. A pad with its centre inside but a corner outside isn't listed here;
    // it turns up under nearEdge with a negative distance.
    if (count > 0 && inside == 0) {
      off.push_back({{"ref", ref}, {"where", "off the board"}});
      is_off[i] = true;
      continue;
    }
    if (count > 0 && inside < count) {
      off.push_back({{"ref", ref}, {"where", "over the board edge"}});
      is_off[i] = true;
      continue;
    }
    const BBox& b = plain[i];
    hit.clear();
    hole_grid.query(b, hit);
    for (const geom::Grid::Id k : hit) {
      const MountingHole& h = holes[k];
      // The hole is tested as the square around its circle, so a part near a corner of that square
      // is reported too. Mere touching doesn't count, and a part over two holes gets two entries.
      if (h.x + h.r > b.min_x && b.max_x > h.x - h.r && h.y + h.r > b.min_y && b.max_y > h.y - h.r) {
        on_holes.push_back({{"ref", ref}, {"hole", {round3(h.x), round3(h.y)}}});
      }
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Tally& t = tally[i];
    // Parts already listed as off or over the edge are left out, so none is reported twice. A
    // distance of exactly edgeMm passes.
    if (t.edge && *t.edge < edge_mm && !is_off[i]) {
      near_edge.push_back({{"ref", parts[i]->ref}, {"padToEdgeMm", round3(*t.edge)}});
    }
  }
  // Must be worked out before the arrays are moved into findings. Near-edge and stacked parts
  // don't make it false.
  const bool ok = overlaps.empty() && off.empty() && on_holes.empty();
  json findings = {{"parts", parts.size()},
                   {"ok", ok},
                   {"courtyardOverlaps", std::move(overlaps)},
                   {"offOrOverEdge", std::move(off)},
                   {"onMountingHoles", std::move(on_holes)},
                   {"nearEdge", std::move(near_edge)},
                   {"marginMm", margin_mm},
                   {"edgeMm", edge_mm}};
  // The key appears only if the test was run, so an empty list means that no close pair could
  // stack.
  if (stack != nullptr) findings["stacked"] = std::move(stacked);
  if (!board_parts.shared.empty()) findings["duplicateDesignators"] = shared_designators(board_parts);
  return findings;
}

json placement_check(const json& input) {
  const auto board_read = input::require_board(input);
  if (!board_read) return board_read.error();
  const json& board = **board_read;
  const std::vector<Point> outline = input::board_outline_polygon(board);
  // Fewer than three points enclose no area. This check also guarantees the outline[0] that
  // placement_score reads without testing.
  if (outline.size() <= 2) return input::error_reply("no_outline", "the board has no outline");

  const auto bodies = read_body_boxes(input);
  // Views bodies, so bodies must stay in place until the stacked test has been used.
  const std::span<const BodyBox> body_list = bodies ? std::span<const BodyBox>(*bodies) : std::span<const BodyBox>();
  const std::vector<input::BoardPad> pads = input::read_pads(array_member(board, "pads"));
  const BoardParts parts = board_parts(board, pads, body_list);
  const std::vector<MountingHole> holes = mounting_holes(pads);
  const json* args = input::member(input, "args");
  // Static, so the reference below has a living object to bind to when args is missing or isn't an
  // object; the defaults then apply.
  static const json kNoArgs = json::object();
  const json& a = args != nullptr && args->is_object() ? *args : kNoArgs;
  const double margin = input::get_f64_or(a, "marginMm", 0.1);
  const double edge = input::get_f64_or(a, "edgeMm", 0.5);
  const double connector_edge = input::get_f64_or(a, "connectorEdgeMm", 3.0);
  const double decoupling = input::get_f64_or(a, "decouplingMm", 3.0);

  // Overlapping pairs that may stack are set aside only with a body companion.
  std::optional<StackTest> stack;
  if (bodies) stack.emplace(parts, pads, body_list);
  json reply = placement_findings(parts, pads, outline, holes, margin, edge, stack ? &*stack : nullptr);
  // Takes its counts from the finished findings, so placement_findings has to run first.
  json score = placement_score(board, pads, parts, outline, reply["courtyardOverlaps"].size(),
                               reply["offOrOverEdge"].size(), connector_edge, decoupling);
  // Lays the score's keys beside the findings in one flat reply. A key used by both would be
  // overwritten, so keep their names distinct.
  for (auto& [key, value] : score.items()) reply[key] = std::move(value);
  reply["success"] = true;
  reply["bodiesUsed"] = bodies.has_value();
  reply["_hint"] = kHint;
  return reply;
}

}  // namespace eda_checks::placement
