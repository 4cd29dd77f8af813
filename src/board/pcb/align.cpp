// Align and distribute parts: one target origin per part from its box (the
// extent of its turned pads) or its origin, refused when the moved boxes
// would overlap another part's box on the same side or leave the board
// outline, then moved through move_parts as one script.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "eda_base/geom/grid.hpp"
#include "eda_checks/placement.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::member;

// Written by hand: a mode added to kAligns or to the distribute branch has to be added here and in
// the "mode is required" text of align_parts.
constexpr std::string_view kModes = "left, right, top, bottom, centerX, centerY, distributeX or distributeY";
constexpr std::string_view kBlockedHint = "Pass allowOverlap or allowOutside to align anyway, or choose another line (to).";

// The origin and the box share board coordinates, so moving the origin by some amount moves the
// box by the same amount.
struct PartRecord {
  std::string name;  // as the board spells it
  double x = 0.0, y = 0.0;
  geom::BBox box;
  // Taken from the part's box entry; a part without one keeps false.
  bool bottom = false;
};

// Holds the absolute origin to move to, not an offset. The index is needed because the distribute
// modes emit targets in sorted order, not in request order.
struct Target {
  std::size_t part = 0;  // index into the records
  double x = 0.0, y = 0.0;
};

using eda_checks::round3;

constexpr auto& number_arg = support::number_member;

// The even-odd test as the outline check states it: each point k taken with
// its predecessor j, the crossing interpolated from k.
bool corner_inside(std::span<const geom::Point> outline, double px, double py) {
  bool inside = false;
  const std::size_t n = outline.size();
  for (std::size_t k = 0; k < n; ++k) {
    // The first point's predecessor is the last point, which closes the outline without a repeated
    // end point.
    const geom::Point pk = outline[k], pj = outline[k == 0 ? n - 1 : k - 1];
    // Edges whose ends lie on the same side of py are skipped, horizontal ones included, so the
    // divisor is never zero. For the square (0,0) (10,0) (10,10) (0,10) and the point (5,5), only
    // the crossing at x = 10 lies to the right: one flip, inside. Points on the left or bottom
    // side count as inside, points on the right or top side as outside.
    if ((pk.y > py) != (pj.y > py) && px < (py - pk.y) * (pj.x - pk.x) / (pj.y - pk.y) + pk.x) inside = !inside;
  }
  return inside;
}

bool overlaps(const geom::BBox& a, const geom::BBox& b) {
  // Strict comparisons let boxes touch: x ranges 0 to 2 and 2 to 4 do not overlap. A zero-size box
  // strictly within another one still does.
  return b.max_x > a.min_x && b.min_x < a.max_x && b.max_y > a.min_y && b.min_y < a.max_y;
}

geom::BBox shifted(const geom::BBox& b, double dx, double dy) {
  return {b.min_x + dx, b.min_y + dy, b.max_x + dx, b.max_y + dy};
}

// The targets of the mode, or the bad_args reply of an unknown mode.
std::expected<std::vector<Target>, json> targets_of(std::span<const PartRecord> parts, const std::string& mode,
                                                    bool anchor, std::optional<double> to, std::optional<double> gap) {
  enum class Axis { x, y };
  // One row per align mode: key gives the coordinate a part contributes, and line says how the
  // keys reduce to the one coordinate that the parts are brought to.
  struct Align {
    std::string_view mode;
    Axis axis;
    double (*key)(const PartRecord&);
    enum { smallest, largest, mean } line;
  };
  static constexpr Align kAligns[] = {
      {"left", Axis::x, [](const PartRecord& p) { return p.box.min_x; }, Align::smallest},
      {"right", Axis::x, [](const PartRecord& p) { return p.box.max_x; }, Align::largest},
      {"bottom", Axis::y, [](const PartRecord& p) { return p.box.min_y; }, Align::smallest},
      {"top", Axis::y, [](const PartRecord& p) { return p.box.max_y; }, Align::largest},
      {"centerX", Axis::x, [](const PartRecord& p) { return (p.box.min_x + p.box.max_x) / 2; }, Align::mean},
      {"centerY", Axis::y, [](const PartRecord& p) { return (p.box.min_y + p.box.max_y) / 2; }, Align::mean},
  };
  const auto origin = [](const PartRecord& p, Axis axis) { return axis == Axis::x ? p.x : p.y; };
  // Shifts along one axis only; the origin's other coordinate is carried over unchanged.
  const auto target = [&](std::size_t i, Axis axis, double by) {
    const PartRecord& p = parts[i];
    return axis == Axis::x ? Target{i, p.x + by, p.y} : Target{i, p.x, p.y + by};
  };
  std::vector<Target> out;
  out.reserve(parts.size());
  for (const Align& a : kAligns) {
    if (a.mode != mode) continue;
    std::vector<double> keys;
    // With anchor the origin replaces the box edge or centre, but the reduction stays: left then
    // lines up on the smallest origin x.
    for (const PartRecord& p : parts) keys.push_back(anchor ? origin(p, a.axis) : a.key(p));
    double line = 0.0;
    // An explicit line replaces the computed one in each of the align modes; the distribute modes
    // below do not read it.
    if (to) {
      line = *to;
    } else if (a.line == Align::smallest) {
      line = *std::ranges::min_element(keys);
    } else if (a.line == Align::largest) {
      line = *std::ranges::max_element(keys);
    } else {
      for (const double k : keys) line += k;
      line /= static_cast<double>(keys.size());
    }
    for (std::size_t i = 0; i < parts.size(); ++i) out.push_back(target(i, a.axis, line - keys[i]));
    return out;
  }
  if (mode == "distributeX" || mode == "distributeY") {
    const Axis axis = mode == "distributeX" ? Axis::x : Axis::y;
    std::vector<double> keys;
    for (const PartRecord& p : parts) {
      keys.push_back(anchor ? origin(p, axis)
                            : axis == Axis::x ? (p.box.min_x + p.box.max_x) / 2 : (p.box.min_y + p.box.max_y) / 2);
    }
    std::vector<std::size_t> order(parts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A stable sort keeps parts with equal keys in request order, so the same request gives the
    // same layout.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    const double first = keys[order.front()], last = keys[order.back()];
    // The step runs from key to key, not between box edges. Keys 0, 3 and 10 give step 5, so the
    // middle part moves by 2 and the ends stay. A gap of 4 gives 0, 4 and 8, which moves the last
    // part as well. The division relies on align_parts having refused fewer than two parts.
    const double step = gap ? *gap : (last - first) / static_cast<double>(order.size() - 1);
    for (std::size_t i = 0; i < order.size(); ++i) {
      out.push_back(target(order[i], axis, first + static_cast<double>(i) * step - keys[order[i]]));
    }
    return out;
  }
  return std::unexpected(schwire::bad_args_reply_owned("mode " + mode + ": " + std::string(kModes)));
}

// The overlap problems of the moved parts: each against every part box on
// its side, moved boxes for the moved parts, in byte order of designators.
json overlap_problems(const std::map<std::string, std::pair<geom::BBox, bool>, std::less<>>& moved,
                      const eda_checks::placement::PartBoxes& boxes) {
  // A board part as the moved ones will meet it: at its new place if it moves too, otherwise where
  // it stands.
  struct Other {
    std::string_view name;
    geom::BBox box;
    bool bottom = false;
  };
  // In byte order of designators (the map's), so ids ascend with the names.
  std::vector<Other> others;
  // Filled in step with others, because an id returned by the grid is used as an index into
  // others.
  std::vector<geom::BBox> grid_boxes;
  others.reserve(boxes.size());
  grid_boxes.reserve(boxes.size());
  for (const auto& [name, part] : boxes) {
    const auto m = moved.find(name);
    others.push_back({name, m != moved.end() ? m->second.first : part.box, part.bottom});
    grid_boxes.push_back(others.back().box);
  }
  const geom::Grid grid = geom::Grid::over(grid_boxes);
  json problems = json::array();
  std::vector<geom::Grid::Id> near;
  for (const auto& [name, moved_part] : moved) {
    const auto& [box, bottom] = moved_part;
    near.clear();
    grid.query(box, near);
    for (const geom::Grid::Id id : near) {
      const Other& other = others[id];
      // The grid only narrows the candidates, so the exact test is still needed. The part itself
      // and parts on the other board side are dropped first.
      if (other.name == name || other.bottom != bottom || !overlaps(box, other.box)) continue;
      // A pair of moved parts is reported once, from the one that sorts first.
      if (moved.contains(other.name) && other.name < name) continue;
      problems.push_back({{"ref", name}, {"problem", "overlap"}, {"with", other.name}});
    }
  }
  return problems;
}

// What the part boxes read of the board model: the components' designators
// and sides, and the designated pads' centres, sizes and rotations.
json part_box_input(const BoardModel& board) {
  json components = json::array(), pads = json::array();
  for (const Component& c : board.components) {
    if (c.ref.kind == AgentValue::Kind::text) components.push_back({{"ref", c.ref.text}, {"side", c.bottom ? "bottom" : "top"}});
  }
  for (const Pad& p : board.pads) {
    // A pad without a designator belongs to no part and cannot widen a box.
    if (p.ref.kind != AgentValue::Kind::text || p.ref.text.empty()) continue;
    pads.push_back({{"ref", p.ref.text}, {"x", p.centre.x}, {"y", p.centre.y}, {"sizeX", p.size_x}, {"sizeY", p.size_y},
                    {"rotation", p.rotation}});
  }
  return {{"components", std::move(components)}, {"pads", std::move(pads)}};
}

}  // namespace

// Works out all targets, checks them and only then moves, so a refusal leaves the board as it was.
// An unknown mode string is noticed in targets_of, after the board has been read.
json align_parts(const json& args, zeziru::Port& io) {
  const std::vector<std::string> refs = component_refs_of(support::member_or_null(args, "refs"));
  const json* mode_arg = member(args, "mode");
  if (mode_arg == nullptr || !mode_arg->is_string()) {
    return schwire::bad_args_reply("mode is required: left, right, top, bottom, centerX, centerY, distributeX, distributeY");
  }
  const std::string mode = mode_arg->get<std::string>();
  auto board = check_board_revision(args, io);
  if (!board) return std::move(board.error());
  // The body boxes are passed empty, so the extents here come from the pads alone.
  const eda_checks::placement::PartBoxes boxes =
      eda_checks::placement::part_boxes(part_box_input(*board), eda_checks::placement::BodyBoxesByRef{});

  std::unordered_map<std::string, const Component*> by_upper;
  by_upper.reserve(board->components.size());
  for (const Component& c : board->components) {
    // Designators match without regard to ASCII case. If two differ only in case, try_emplace
    // keeps the first. The pointers refer into board->components, which must not change while the
    // map is in use.
    if (c.ref.kind == AgentValue::Kind::text) by_upper.try_emplace(eda_checks::text::ascii_upper(c.ref.text), &c);
  }
  std::vector<PartRecord> parts;
  parts.reserve(refs.size());
  for (const std::string& ref : refs) {
    const auto found = by_upper.find(eda_checks::text::ascii_upper(ref));
    // One unknown designator refuses the whole request, since the line or spacing depends on the
    // full set.
    if (found == by_upper.end()) {
      return {{"success", false}, {"errorCode", "part_not_found"}, {"error", ref + " is not on the board"}};
    }
    // The name is taken from the board, not from the request, so that the lookup in boxes and the
    // keys of moved agree on the spelling.
    PartRecord p{found->second->ref.text, found->second->at.x, found->second->at.y, {}, false};
    if (const auto box = boxes.find(p.name); box != boxes.end()) {
      p.box = box->second.box;
      p.bottom = box->second.bottom;
    } else {
      // A part without a box gets a zero-size one at its origin, so left, right and centre all
      // mean the origin.
      p.box = {p.x, p.y, p.x, p.y};
    }
    parts.push_back(std::move(p));
  }
  if (parts.size() < 2) return schwire::bad_args_reply("align needs at least two parts");

  auto targets = targets_of(parts, mode, support::text_member(args, "by") == "anchor", number_arg(args, "to"),
                            number_arg(args, "gapMm"));
  if (!targets) return std::move(targets.error());
  json target_list = json::array();
  std::map<std::string, std::pair<geom::BBox, bool>, std::less<>> moved;
  for (Target& t : *targets) {
    const PartRecord& p = parts[t.part];
    // Rounding comes before the boxes are shifted, so the checks see the same coordinates that
    // move_parts is given.
    t.x = round3(t.x);
    t.y = round3(t.y);
    target_list.push_back({{"ref", p.name}, {"x", t.x}, {"y", t.y}});
    moved[p.name] = {shifted(p.box, t.x - p.x, t.y - p.y), p.bottom};
  }

  json problems = json::array();
  if (!support::flag_on(args, "allowOverlap")) problems = overlap_problems(moved, boxes);
  // Fewer than three points enclose no area, and each part would count as outside, so the check is
  // skipped.
  if (!support::flag_on(args, "allowOutside") && board->outline.size() >= 3) {
    for (const auto& [name, part] : moved) {
      const geom::BBox& b = part.first;
      // A part passes when all four corners of its moved box are inside. The break reports it
      // once, however many corners are out.
      for (const auto& [x, y] : {std::pair{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}}) {
        if (!corner_inside(board->outline, x, y)) {
          problems.push_back({{"ref", name}, {"problem", "outside_board"}});
          break;
        }
      }
    }
  }
  // Both kinds of problem are collected before refusing, so the caller sees the full list along
  // with the targets that caused it.
  if (!problems.empty()) {
    return {{"success", false},
            {"errorCode", "align_blocked"},
            {"error", "the aligned parts would overlap or leave the board"},
            {"problems", std::move(problems)},
            {"targets", std::move(target_list)},
            {"_hint", kBlockedHint}};
  }
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"targets", std::move(target_list)}, {"revision", board->revision}};
  }
  // The revision read at the start goes along as the expected one, tying the move to the board the
  // checks ran on. target_list is copied here because the reply still needs it.
  json reply = move_parts({{"parts", target_list}, {"expectedRevision", board->revision}}, io);
  if (reply.is_object()) {
    reply["targets"] = std::move(target_list);
    reply.erase("state");
  }
  return reply;
}

}  // namespace pcb
