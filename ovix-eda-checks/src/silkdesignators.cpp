// The designator planner: for every part a label position beside its own
// part, inside the board, clear of the pads of its side by padClearance, of
// the other parts' extents and of the other labels, at the given text height
// or, failing that, at smaller ones down to minSize. Parts that find no spot
// leave the run, their current labels become obstacles and the rest is
// planned again. Every obstacle test asks the spatial index.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eda_base/geom/grid.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/silkplace.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::silkplace {
namespace {

using geom::BBox;
using geom::Grid;
using nlohmann::json;

// Builds a Part for each silk component, notes which current labels lie on pads, then calls
// Planner::pass until no part fails. A pass takes the shown parts from large to small; each gets
// the first clear position in a fixed order of sizes, gaps, offsets and sides, and its label
// blocks those after it. The pad grids last as long as the planner, while the grids of extents and
// labels are rebuilt for each pass. Per-side arrays hold the top at 0 and the bottom at 1. Part
// pointers refer to the `parts` vector, which must stay in place during planning.
constexpr double kWindowMarginMm = 0.2;
constexpr double kLabelClearanceMm = 0.1;
constexpr double kSizeStepMm = 0.1;
constexpr double kMinHeightMm = 0.5;
constexpr double kMaxHeightMm = 10.0;
// The text height never goes below this, whatever minSize asks: a height at
// or under zero is no label, and the ladder of sizes stays short.
constexpr double kSmallestTriedMm = 0.1;

constexpr std::string_view kHint =
    "A plan: every label upright (or turned 90 beside the part), one size, beside its own part, clear of pads by "
    "padClearance and of other bodies and labels. Send applyArgs to apply_silkscreen, then read silk_state back and "
    "check no label touches a pad with the tool's own text boxes. unplaced parts had no clear spot: try minSize for "
    "them (refs), move the part, or place the label by hand.";

// Overlap with some area, b grown by `grow` on every side: touching is allowed.
bool overlaps(const BBox& a, const BBox& b, double grow) {
  // The strict comparisons let boxes exactly `grow` apart pass: an edge at 1.0 and the next at 1.5
  // with grow 0.5 do not overlap. A negative `grow` shrinks b.
  return a.max_x > b.min_x - grow && b.max_x + grow > a.min_x && a.max_y > b.min_y - grow &&
         b.max_y + grow > a.min_y;
}

BBox grown(const BBox& b, double d) { return {b.min_x - d, b.min_y - d, b.max_x + d, b.max_y + d}; }


// What the planner keeps of one silk part.
struct Part {
  const json* item = nullptr;
  std::string ref;  // the ref text, "" when it has none
  bool bottom = false;
  // A hidden part gets no label, but its extent still blocks others.
  bool shown = true;
  std::optional<BBox> extent;
  double area = 0.0;
};

// The union of the pad boxes of each designator, built in one pass over the
// pads so that part extents cost no walk over every pad.
struct PadExtents {
  std::map<std::string, BBox, std::less<>> by_ref;
  BBox without_ref;

  explicit PadExtents(std::span<const json> pads) {
    for (const json& pad : pads) {
      const json* ref = input::member(pad, "ref");
      BBox& box = ref && ref->is_string() ? by_ref[ref->get<std::string>()] : without_ref;
      box.expand(part_box(pad));
    }
  }
  // The same extent part_extent gives.
  std::optional<BBox> of(const json& part) const {
    std::optional<BBox> extent;
    if (const json* body = input::member(part, "body")) extent = box_from_array(*body);
    const json* ref = input::member(part, "ref");
    const BBox* pads = &without_ref;
    if (ref && ref->is_string()) {
      const auto it = by_ref.find(ref->get_ref<const std::string&>());
      pads = it == by_ref.end() ? nullptr : &it->second;
    }
    // With no pads the body alone counts, with no body the pads alone; when both are absent the
    // part has no extent and cannot be placed.
    if (!pads || pads->is_empty()) return extent;
    if (!extent) return *pads;
    extent->expand(*pads);
    return extent;
  }
};

// The offsets of offset_steps(length), in its order, that can keep a candidate
// inside one of the given offset intervals (the board window seen from the
// part): the others would fail the window test anyway, and skipping them
// keeps a part far larger than the board from walking an endless ladder.
std::vector<double> useful_offsets(double length, std::initializer_list<std::pair<double, double>> intervals) {
  constexpr double kSlack = 1e-6;
  // The ranges computed further down are one step too wide on each side, so this exact test
  // decides; the slack keeps an offset that rounding pushed just past a bound.
  const auto useful = [&](double o) {
    return std::ranges::any_of(intervals, [&](const auto& iv) { return o >= iv.first - kSlack && o <= iv.second + kSlack; });
  };
  std::vector<double> out;
  if (useful(0.0)) out.push_back(0.0);
  // Steps k run while k * 0.5 <= length / 2 + 0.5, that is k <= length + 1.
  const double k_last = std::floor(length + 1.0);
  if (!(k_last >= 1.0)) return out;
  std::vector<std::pair<double, double>> ranges;
  for (const auto& [lo, hi] : intervals) {
    if (!(lo <= hi)) continue;
    // For the interval 0.7 to 1.6 and a long enough part, the first line gives steps 1 to 4, of
    // which `useful` keeps 2 and 3, the offsets 1.0 and 1.5. The second line gives -4 to -1, which
    // the clamp to 1 and up empties.
    ranges.emplace_back(std::ceil(2.0 * lo) - 1.0, std::floor(2.0 * hi) + 1.0);    // +k * 0.5 in [lo, hi]
    ranges.emplace_back(std::ceil(-2.0 * hi) - 1.0, std::floor(-2.0 * lo) + 1.0);  // -k * 0.5 in [lo, hi]
  }
  for (auto& r : ranges) {
    r.first = std::max(r.first, 1.0);
    r.second = std::min(r.second, k_last);
  }
  std::erase_if(ranges, [](const auto& r) { return !(r.first <= r.second); });
  std::ranges::sort(ranges);
  // Ranges can overlap, and starting each at `next` keeps a step from being given twice. Sorting
  // them first keeps the offsets growing outwards.
  double next = 1.0;
  for (const auto& [first, last] : ranges) {
    for (double k = std::max(first, next); k <= last; k += 1.0) {
      if (useful(-k * 0.5)) out.push_back(-k * 0.5);
      if (useful(k * 0.5)) out.push_back(k * 0.5);
    }
    next = std::max(next, last + 1.0);
  }
  return out;
}

struct Args {
  double size = 1.0;
  double gap = 0.2;
  double pad_clearance = 0.15;
  double min_size = 1.0;
};

class Planner {
 public:
  Planner(std::span<const json> pads, const BBox& bounds, const Args& args)
      : pads_(pads), bounds_(bounds), args_(args) {
    // Both lists have a slot for each pad, so a grid id is the pad's index; a pad not on a side
    // leaves a default box there. A pad present on both sides fills both.
    std::vector<BBox> top(pads.size()), bottom(pads.size());
    for (std::size_t i = 0; i < pads.size(); ++i) {
      const json layer = input::member_or_null(pads[i], "layer");
      const BBox box = part_box(pads[i]);
      pad_boxes_.push_back(box);
      if (layer_on_side(layer, false)) top[i] = box;
      if (layer_on_side(layer, true)) bottom[i] = box;
    }
    pad_grid_[0].emplace(Grid::over(top));
    pad_grid_[1].emplace(Grid::over(bottom));
  }

  // The first pad of the side, in pad order, that the label box lies on.
  std::optional<std::size_t> pad_under(const BBox& label, bool bottom) const {
    // A label counts as on a pad only when it is nearer than the clearance less 0.01 mm, which is
    // 0.14 mm at the default of 0.15. The search box is never shrunk below the label when that
    // value goes negative.
    const double grow = args_.pad_clearance - 0.01;
    for (const Grid::Id id : pad_grid_[bottom]->query(grown(label, std::max(grow, 0.0)))) {
      if (overlaps(label, pad_boxes_[id], grow)) return id;
    }
    return std::nullopt;
  }

  // One pass over the parts to place; the pass set's extents and the fixed
  // labels are its obstacles. Answers the planned and unplaced entries.
  std::pair<json, json> pass(std::span<const Part* const> pass_set, std::span<const LabelBox> fixed) {
    for (int side = 0; side < 2; ++side) {
      labels_[side].emplace(bounds_, Grid::cell_size_for(bounds_, pass_set.size() + fixed.size()));
      label_count_[side] = 0;
    }
    for (const LabelBox& l : fixed) add_label(l.bottom, l.box);
    extents_.clear();
    std::vector<BBox> side_boxes[2];
    for (const Part* p : pass_set) {
      if (!p->extent) continue;
      const auto id = extents_.size();
      extents_.push_back(p);
      // One id runs over both sides: each list gets a slot, the side the part is not on keeps a
      // default box, and an id found in either grid leads to the right entry of extents_.
      for (int side = 0; side < 2; ++side) side_boxes[side].resize(id + 1);
      side_boxes[p->bottom][id] = *p->extent;
    }
    for (int side = 0; side < 2; ++side) extent_grid_[side].emplace(Grid::over(side_boxes[side]));

    std::vector<const Part*> order;
    for (const Part* p : pass_set) {
      if (p->shown) order.push_back(p);
    }
    // Large parts choose first, and the stable sort keeps input order among equal areas.
    std::ranges::stable_sort(order, [](const Part* a, const Part* b) { return a->area > b->area; });
    json planned = json::array(), unplaced = json::array();
    for (const Part* p : order) place(*p, planned, unplaced);
    return {std::move(planned), std::move(unplaced)};
  }

 private:
  void add_label(bool bottom, const BBox& box) { labels_[bottom]->insert(label_count_[bottom]++, box); }

  bool clear(const Part& part, const BBox& g) const {
    if (g.min_x < bounds_.min_x + kWindowMarginMm || g.min_y < bounds_.min_y + kWindowMarginMm ||
        g.max_x > bounds_.max_x - kWindowMarginMm || g.max_y > bounds_.max_y - kWindowMarginMm) {
      return false;
    }
    bool blocked = false;
    const double pad_grow = args_.pad_clearance;
    // The part's own pads block too; just its extent is exempt further down.
    pad_grid_[part.bottom]->visit(grown(g, std::max(pad_grow, 0.0)), [&](Grid::Id id, const BBox&) {
      blocked = blocked || overlaps(g, pad_boxes_[id], pad_grow);
    });
    if (blocked) return false;
    extent_grid_[part.bottom]->visit(g, [&](Grid::Id id, const BBox& box) {
      // Comparison is by ref text, so a part does not block itself and parts with the same ref do
      // not block one another.
      blocked = blocked || (extents_[id]->ref != part.ref && overlaps(g, box, 0.0));
    });
    if (blocked) return false;
    // Labels set in this pass were stored with their text margin, so the 0.1 mm comes on top of
    // that margin.
    labels_[part.bottom]->visit(grown(g, kLabelClearanceMm), [&](Grid::Id, const BBox& box) {
      blocked = blocked || overlaps(g, box, kLabelClearanceMm);
    });
    return !blocked;
  }

  void place(const Part& part, json& planned, json& unplaced) {
    if (!part.extent) {
      unplaced.push_back({{"ref", part.ref}, {"why", "no body or pads to place it by"}});
      return;
    }
    const BBox& e = *part.extent;
    // Only a part wholly outside is refused; one that sticks out over the edge is still tried.
    if (e.max_x < bounds_.min_x || e.min_x > bounds_.max_x || e.max_y < bounds_.min_y || e.min_y > bounds_.max_y) {
      unplaced.push_back({{"ref", part.ref}, {"why", "the part is off the board: place it first (move_parts)"}});
      return;
    }

    // The label's length at args_.size and the margin round its text.
    const json* name = input::member(*part.item, "name");
    static const json kNoName = json::object();
    const json& label = name ? *name : kNoName;
    const double s0 = input::get_f64_or(label, "size", 0.0);
    const json* box_value = input::member(label, "box");
    const auto b0 = box_value ? box_from_array(*box_value) : std::nullopt;
    double base = 0.0, margin = 0.15;
    if (s0 > 0.0 && b0 && b0->max_x > b0->min_x) {
      // Rotation is folded into 0 to 180, so 270 and -90 both become 90, and within a degree of
      // that the box's width is taken as the text height.
      double m = std::fmod(input::get_f64_or(label, "rotation", 0.0), 180.0);
      if (m < 0.0) m += 180.0;
      const bool turned = std::abs(m - 90.0) < 1.0;
      const double across = turned ? b0->width() : b0->height();
      const double along = turned ? b0->height() : b0->width();
      // The current label gives the proportions. A box 3.3 by 1.3 mm at height 1.0 has margin 0.15
      // and text length 3.0; for a requested 2.0 the length becomes 6.0. The length is never taken
      // as less than half the height.
      margin = std::clamp((across - s0) / 2.0, 0.0, 0.3);
      base = std::max(along - 2.0 * margin, s0 / 2.0) * args_.size / s0;
    } else {
      // Without a usable box each byte of the ref counts as 0.8 of the height, so "R12" at 1.0 mm
      // is 2.4 mm long.
      base = static_cast<double>(part.ref.size()) * args_.size * 0.8;
    }
    const double cx = (e.min_x + e.max_x) / 2.0, cy = (e.min_y + e.max_y) / 2.0;
    const double w = e.max_x - e.min_x, h = e.max_y - e.min_y;
    const double win_x0 = bounds_.min_x + kWindowMarginMm + margin, win_x1 = bounds_.max_x - kWindowMarginMm - margin;
    const double win_y0 = bounds_.min_y + kWindowMarginMm + margin, win_y1 = bounds_.max_y - kWindowMarginMm - margin;

    for (int k = 0;; ++k) {
      // Sizes are computed from the start each time so that rounding does not add up; 1.0 with a
      // minimum of 0.8 gives 1.0, 0.9 and 0.8, and the 1e-9 keeps that last step.
      const double s = args_.size - kSizeStepMm * k;
      if (!(s >= args_.min_size - 1e-9)) break;
      const double len = base * s / args_.size;
      // The wider gap is tried before the text shrinks: 0.2, then 0.6 mm by default, at each size.
      for (const double d : {args_.gap, 3.0 * args_.gap}) {
        const auto take = [&](const BBox& c, int rotation, std::string_view at) {
          // Obstacles are judged and stored with the margin, but the plan reports the bare text
          // box.
          const BBox g = grown(c, margin);
          if (!clear(part, g)) return false;
          add_label(part.bottom, g);
          // An upright top label spanning x 2 to 5 reports 2; the same span on the bottom reports
          // 5, as does a turned label. y is the box's min_y in all cases.
          const double x = rotation == 90 ? c.max_x : part.bottom ? c.max_x : c.min_x;
          planned.push_back({{"ref", part.ref},
                             {"x", round3(x)},
                             {"y", round3(c.min_y)},
                             {"size", round3(s)},
                             {"rotation", rotation},
                             {"side", part.bottom ? "bottom" : "top"},
                             {"at", at}});
          return true;
        };
        // The interval is how far the centred label may slide and stay in the window: with window
        // 1 to 9, centre 2 and length 4 it is 1 to 5. A label longer than the window gives an
        // empty interval and no offsets.
        for (const double o : useful_offsets(w, {{win_x0 - (cx - len / 2.0), win_x1 - (cx + len / 2.0)}})) {
          if (take({cx - len / 2 + o, e.max_y + d, cx + len / 2 + o, e.max_y + d + s}, 0, "above")) return;
          if (take({cx - len / 2 + o, e.min_y - d - s, cx + len / 2 + o, e.min_y - d}, 0, "below")) return;
        }
        const std::pair<double, double> upright{win_y0 - (cy - s / 2.0), win_y1 - (cy + s / 2.0)};
        const std::pair<double, double> turned{win_y0 - (cy - len / 2.0), win_y1 - (cy + len / 2.0)};
        // Upright and turned labels have different heights, so an offset useful to either is tried
        // for both, and clear rejects the ones that leave the window.
        const auto offsets = part.bottom ? useful_offsets(h, {upright}) : useful_offsets(h, {upright, turned});
        for (const double o : offsets) {
          if (take({e.max_x + d, cy - s / 2 + o, e.max_x + d + len, cy + s / 2 + o}, 0, "right")) return;
          if (take({e.min_x - d - len, cy - s / 2 + o, e.min_x - d, cy + s / 2 + o}, 0, "left")) return;
          if (part.bottom) continue;
          if (take({e.max_x + d, cy - len / 2 + o, e.max_x + d + s, cy + len / 2 + o}, 90, "right, turned")) return;
          if (take({e.min_x - d - s, cy - len / 2 + o, e.min_x - d, cy + len / 2 + o}, 90, "left, turned")) return;
        }
      }
    }
    unplaced.push_back(
        {{"ref", part.ref}, {"why", "no clear spot beside the part"}, {"triedSizes", {args_.size, args_.min_size}}});
  }

  std::span<const json> pads_;
  BBox bounds_;
  Args args_;
  std::vector<BBox> pad_boxes_;
  std::optional<Grid> pad_grid_[2];  // top, bottom
  std::vector<const Part*> extents_;
  std::optional<Grid> extent_grid_[2];
  std::optional<Grid> labels_[2];
  Grid::Id label_count_[2] = {0, 0};
};

}  // namespace

json silk_designators(const json& input) {
  const auto board_read = input::require_board(input);
  if (!board_read) return board_read.error();
  const json& board = **board_read;
  const json& args = input::args_of(input);

  Args a;
  a.size = input::get_f64_or(args, "size", 1.0);
  if (!(a.size >= kMinHeightMm)) {
    return input::error_reply("bad_args",
                              "size is the text height in mm, 0.5 or more (JLCPCB reads 1.0 mm and up reliably)");
  }
  if (a.size > kMaxHeightMm) return input::error_reply("bad_args", "size is the text height in mm, at most 10");
  const auto bounds = input::board_bounds(board);
  if (!bounds) return input::error_reply("no_outline", "the board has no outline");
  const json* silk = input::companion(input, "silk");
  if (!silk) return input::error_reply("bad_args", "pass silk_state as silk: each part's body box and designator");
  a.gap = input::get_f64_or(args, "gap", 0.2);
  a.pad_clearance = input::get_f64_or(args, "padClearance", 0.15);
  // minSize is held between 0.1 and size: 2.0 with size 1.0 gives 1.0, and -1 gives 0.1.
  a.min_size = std::max(std::min(input::get_f64_or(args, "minSize", a.size), a.size), kSmallestTriedMm);

  const std::span<const json> pads = input::array_items(board, "pads");
  const std::span<const json> components = input::array_items(*silk, "components");
  const PadExtents pad_extents(pads);
  std::vector<Part> parts;
  parts.reserve(components.size());
  for (const json& c : components) {
    Part p;
    p.item = &c;
    p.ref = std::string(input::get_str(c, "ref"));
    p.bottom = input::get_str(c, "side") == "bottom";
    if (const json* name = input::member(c, "name")) {
      const json* shown = input::member(*name, "shown");
      p.shown = !(shown && shown->is_boolean() && !shown->get<bool>());
    }
    p.extent = pad_extents.of(c);
    if (p.extent) p.area = (p.extent->max_x - p.extent->min_x) * (p.extent->max_y - p.extent->min_y);
    parts.push_back(std::move(p));
  }

  // The placement set: every part, or those that `refs` names.
  std::vector<const Part*> placing;
  const json* refs = input::member(args, "refs");
  // An empty `refs` array still counts as a filter, while a value of another type is ignored and
  // every part is placed.
  const bool filtered = refs && refs->is_array();
  if (filtered) {
    std::vector<std::string> names;
    for (const json& r : *refs) {
      if (r.is_string()) names.push_back(r.get<std::string>());
    }
    for (const Part& p : parts) {
      if (ref_in_names(names, *p.item)) placing.push_back(&p);
    }
  } else {
    for (const Part& p : parts) placing.push_back(&p);
  }

  Planner planner(pads, *bounds, a);
  json on_pads = json::array();
  for (const Part* p : placing) {
    const auto label = shown_label_box(*p->item);
    if (!label) continue;
    if (const auto pad = planner.pad_under(label->box, p->bottom)) {
      on_pads.push_back({{"ref", input::member_or_null(*p->item, "ref")},
                         {"pad", std::string(input::get_str(pads[*pad], "ref")) + "." +
                                     std::string(input::get_str(pads[*pad], "name"))}});
    }
  }

  // Labels of the parts outside the placement set stay where they are.
  std::vector<LabelBox> fixed;
  if (filtered) {
    std::vector<json> placing_refs;
    for (const Part* p : placing) placing_refs.push_back(input::member_or_null(*p->item, "ref"));
    for (const Part& p : parts) {
      if (!ref_not_in(placing_refs, *p.item)) continue;
      if (const auto label = shown_label_box(*p.item)) fixed.push_back(*label);
    }
  }

  json planned = json::array(), unplaced = json::array();
  std::vector<const Part*> pass_set = placing;
  // Each pass with failures removes at least one part, so n parts need at most n such passes and
  // one clean one, which the inclusive bound allows.
  for (std::size_t pass = 0; pass <= placing.size(); ++pass) {
    auto [pass_planned, pass_unplaced] = planner.pass(pass_set, fixed);
    // Every pass plans afresh, so its positions replace the earlier ones, while `unplaced` adds up
    // over the passes.
    planned = std::move(pass_planned);
    if (pass_unplaced.empty()) break;
    std::vector<std::string> failed;
    for (const json& u : pass_unplaced) {
      failed.push_back(u["ref"].get<std::string>());
      unplaced.push_back(u);
    }
    std::ranges::sort(failed);
    std::vector<const Part*> next;
    for (const Part* p : pass_set) {
      if (!std::ranges::binary_search(failed, p->ref)) {
        next.push_back(p);
      } else if (const auto label = shown_label_box(*p->item)) {
        // A part that leaves keeps its current label, which may cover a position just planned;
        // this is why the others are planned again.
        fixed.push_back(*label);
      }
    }
    pass_set = std::move(next);
  }

  // The apply list drops `side` and `at` from the planned entries, and has to be built before the
  // return moves `planned` away.
  json names = json::array();
  for (const json& p : planned) {
    names.push_back({{"ref", p["ref"]}, {"x", p["x"]}, {"y", p["y"]}, {"size", p["size"]}, {"rotation", p["rotation"]}});
  }
  return {{"success", true},
          {"planned", std::move(planned)},
          {"unplaced", std::move(unplaced)},
          {"onPadsBefore", std::move(on_pads)},
          {"sizeMm", a.size},
          {"applyArgs", {{"names", std::move(names)}}},
          {"_hint", kHint}};
}

}  // namespace eda_checks::silkplace
