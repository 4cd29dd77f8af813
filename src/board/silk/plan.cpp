// The designator planner. Pads, part bodies and labels sit in one uniform
// grid per board side each, so a candidate's tests look only at what lies
// near it; the answers are those of scanning every item in order.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "eda_base/geom/grid.hpp"
#include "eda_checks/input.hpp"
#include "board/silk/silkplace.hpp"
#include "eda_base/rounding.hpp"
// The engine's silkscreen helpers; the brackets keep the lookup off this
// module's own folder, whose header has the same name.
#include "eda_checks/silkplace.hpp"

namespace silk {
namespace {

using eda_checks::geom::BBox;
using eda_checks::geom::Grid;
using nlohmann::json;
namespace engine = eda_checks::silkplace;

// Looks for a clear spot beside each target part for its designator. Planner indexes the pads and
// part boxes once, and its place method tries candidate boxes around one part until one clears the
// board edge, pads, other parts and labels. plan_designators repeats the whole placement in
// passes, each starting with fresh Labels that hold the designators staying put. A target that
// finds no spot drops out, its shown label becomes an obstacle, and the rest are placed again
// until a pass has no failure. The same pad index also serves the report of labels that sit on
// pads.
constexpr double kBoardMarginMm = 0.2;
constexpr double kLabelClearanceMm = 0.1;
// Step by which place lowers the text height from the wanted size towards the floor.
constexpr double kSizeStepMm = 0.1;

// Overlap with some area of a and b grown by `grow`: boxes that only touch do not overlap.
bool overlaps(const BBox& a, const BBox& b, double grow) {
  // A negative grow shrinks b, so the boxes must then overlap by more than that amount.
  return a.min_x < b.max_x + grow && b.min_x - grow < a.max_x && a.min_y < b.max_y + grow && b.min_y - grow < a.max_y;
}
BBox grown(const BBox& b, double d) { return {b.min_x - d, b.min_y - d, b.max_x + d, b.max_y + d}; }
using eda_checks::round3;

std::string ref_text(const json& item) {
  const json* ref = item.is_object() && item.contains("ref") ? &item["ref"] : nullptr;
  return ref != nullptr && ref->is_string() ? ref->get<std::string>() : std::string();
}
// A part without a side, or with any value other than "bottom", counts as top.
bool is_bottom(const json& part) {
  return part.is_object() && part.contains("side") && part["side"] == "bottom";
}

// The pads of each side, in board order, in a grid.
struct PadIndex {
  // Indexed like the pads passed in; grid ids are the same indexes.
  std::vector<BBox> boxes;
  std::optional<Grid> side[2];

  explicit PadIndex(std::span<const json> pads) {
    // Each side's list has a slot for every pad, and pads not on that side keep a default box, so
    // a grid id can be used directly as a pad index.
    std::vector<BBox> on[2] = {std::vector<BBox>(pads.size()), std::vector<BBox>(pads.size())};
    for (std::size_t i = 0; i < pads.size(); ++i) {
      const BBox box = engine::part_box(pads[i]);
      boxes.push_back(box);
      const json layer = pads[i].is_object() && pads[i].contains("layer") ? pads[i]["layer"] : json();
      for (int s = 0; s < 2; ++s) {
        if (engine::layer_on_side(layer, s == 1)) on[s][i] = box;
      }
    }
    for (int s = 0; s < 2; ++s) side[s].emplace(Grid::over(on[s]));
  }

  // True when a pad of the side overlaps `box` grown by `grow` around the pad.
  bool any_overlap(const BBox& box, bool bottom, double grow) const {
    bool hit = false;
    // The grid only narrows the search and overlaps decides. The lookup box is not shrunk for a
    // negative grow.
    side[bottom]->visit(grown(box, std::max(grow, 0.0)), [&](Grid::Id id, const BBox&) {
      hit = hit || overlaps(box, boxes[id], grow);
    });
    return hit;
  }
  // The first pad of the side, in board order, that overlaps.
  std::optional<std::size_t> first_overlap(const BBox& box, bool bottom, double grow) const {
    // The first match in the order query returns is the answer, so board order depends on query
    // handing out ascending ids.
    for (const Grid::Id id : side[bottom]->query(grown(box, std::max(grow, 0.0)))) {
      if (overlaps(box, boxes[id], grow)) return id;
    }
    return std::nullopt;
  }
};

// A part's box: its body widened by its pads.
struct Extent {
  std::string ref;
  bool bottom = false;
  BBox box;
};

std::map<std::string, BBox, std::less<>> pad_boxes_by_ref(std::span<const json> pads, const PadIndex& index) {
  std::map<std::string, BBox, std::less<>> by_ref;
  for (std::size_t i = 0; i < pads.size(); ++i) {
    if (pads[i].is_object() && pads[i].contains("ref") && pads[i]["ref"].is_string()) {
      // The first pad of a ref creates a default box, and each further pad widens it.
      by_ref[pads[i]["ref"].get<std::string>()].expand(index.boxes[i]);
    }
  }
  return by_ref;
}

// Body and pads are merged when both exist and either one is enough alone; with neither there is
// no box, and place reports the part as unplaced.
std::optional<BBox> extent_of(const json& part, const std::map<std::string, BBox, std::less<>>& pads_by_ref) {
  std::optional<BBox> box;
  if (part.is_object() && part.contains("body")) box = engine::box_from_array(part["body"]);
  if (part.is_object() && part.contains("ref") && part["ref"].is_string()) {
    const auto it = pads_by_ref.find(part["ref"].get_ref<const std::string&>());
    if (it != pads_by_ref.end() && !it->second.is_empty()) {
      if (box) box->expand(it->second);
      else box = it->second;
    }
  }
  return box;
}

// The labels placed or kept so far in a pass, per side.
class Labels {
 public:
  Labels(const BBox& bounds, std::size_t expected) {
    // The expected count is used for the cell size; at least 1 is passed so an empty board does
    // not ask for zero labels.
    for (auto& g : grid_) g.emplace(bounds, Grid::cell_size_for(bounds, std::max<std::size_t>(expected, 1)));
  }
  // Ids count up separately for each side.
  void add(bool bottom, const BBox& box) { grid_[bottom]->insert(count_[bottom]++, box); }
  bool blocks(bool bottom, const BBox& box) const {
    bool hit = false;
    grid_[bottom]->visit(grown(box, kLabelClearanceMm), [&](Grid::Id, const BBox& other) {
      hit = hit || overlaps(box, other, kLabelClearanceMm);
    });
    return hit;
  }

 private:
  std::optional<Grid> grid_[2];
  Grid::Id count_[2] = {0, 0};
};

// The box is the bare text without its margin, which place adds before testing. The position name
// points to a string literal, so it needs no owner.
struct Candidate {
  BBox box;
  int rotation = 0;
  const char* at = "";
};

class Planner {
 public:
  Planner(std::span<const json> pads, std::span<const json> components, const std::array<double, 4>& bounds,
          const PlanArgs& args)
      : pads_(pads), index_(pads), bounds_{bounds[0], bounds[1], bounds[2], bounds[3]}, args_(args) {
    // extent_of looks up pad boxes by ref, so this map must be filled before the loop below.
    by_ref_ = pad_boxes_by_ref(pads, index_);
    std::vector<BBox> side_boxes[2];
    for (const json& part : components) {
      const auto box = extent_of(part, by_ref_);
      if (!box) continue;
      // The id is the position in extents_, not in components, because parts without a box are
      // skipped.
      const auto id = extents_.size();
      extents_.push_back({ref_text(part), is_bottom(part), *box});
      // Both lists grow together and the other side keeps a default box, so an id from either grid
      // finds its entry in extents_.
      for (auto& s : side_boxes) s.resize(id + 1);
      side_boxes[is_bottom(part)][id] = *box;
    }
    for (int s = 0; s < 2; ++s) body_grid_[s].emplace(Grid::over(side_boxes[s]));
  }

  const PadIndex& pads() const { return index_; }
  std::optional<BBox> extent(const json& part) const { return extent_of(part, by_ref_); }

  // Places one part; the label box placed joins `labels`.
  void place(const json& part, const std::optional<BBox>& extent, Labels& labels, json& planned, json& unplaced) const {
    const std::string ref = ref_text(part);
    const bool bottom = is_bottom(part);
    if (!extent) {
      unplaced.push_back({{"ref", ref}, {"why", "no body or pads to place it by"}});
      return;
    }
    const BBox& b = *extent;
    // Only a part lying wholly outside the board is refused here; one that straddles the edge
    // still gets its candidates tried.
    if (b.max_x < bounds_.min_x || b.min_x > bounds_.max_x || b.max_y < bounds_.min_y || b.min_y > bounds_.max_y) {
      unplaced.push_back({{"ref", ref}, {"why", "the part is off the board: place it first (zeziru_move_parts)"}});
      return;
    }
    const auto [margin, per_height] = text_measures(part, ref);
    const double cx = (b.min_x + b.max_x) / 2, cy = (b.min_y + b.max_y) / 2;
    const std::vector<double> along_x = engine::offset_steps(b.max_x - b.min_x);
    const std::vector<double> along_y = engine::offset_steps(b.max_y - b.min_y);
    std::vector<Candidate> ring;
    // Repeated subtraction of 0.1 can drift a hair below the floor; the 1e-9 keeps the floor size
    // itself among those tried.
    for (double s = args_.size; s >= args_.floor - 1e-9; s -= kSizeStepMm) {
      const double w = per_height * s;
      // Both distances are tried before the text shrinks, so larger text farther out beats smaller
      // text close by. With a gap of 0.2 they are 0.2 and 0.6.
      for (const double d : {args_.gap, 3 * args_.gap}) {
        ring.clear();
        // The order of the ring is the order of preference, as the first clear candidate wins:
        // above and below at each offset, then the sides.
        for (const double o : along_x) {
          ring.push_back({{cx - w / 2 + o, b.max_y + d, cx + w / 2 + o, b.max_y + d + s}, 0, "above"});
          ring.push_back({{cx - w / 2 + o, b.min_y - d - s, cx + w / 2 + o, b.min_y - d}, 0, "below"});
        }
        for (const double o : along_y) {
          ring.push_back({{b.max_x + d, cy - s / 2 + o, b.max_x + d + w, cy + s / 2 + o}, 0, "right"});
          ring.push_back({{b.min_x - d - w, cy - s / 2 + o, b.min_x - d, cy + s / 2 + o}, 0, "left"});
          // Parts on the bottom get no turned candidates.
          if (bottom) continue;
          // Turned text swaps its extents: s is now the width and w the height.
          ring.push_back({{b.max_x + d, cy - w / 2 + o, b.max_x + d + s, cy + w / 2 + o}, 90, "right, turned"});
          ring.push_back({{b.min_x - d - s, cy - w / 2 + o, b.min_x - d, cy + w / 2 + o}, 90, "left, turned"});
        }
        for (const Candidate& c : ring) {
          const BBox a = grown(c.box, margin);
          if (!clear(a, ref, bottom, labels)) continue;
          // The box is recorded with its margin at once, so parts placed later in this pass keep
          // away from it.
          labels.add(bottom, a);
          // The reported x is the box's left edge for upright text on top, and its right edge for
          // bottom or turned text; y is the lower edge in each case.
          const double x = bottom || c.rotation == 90 ? c.box.max_x : c.box.min_x;
          planned.push_back({{"ref", ref},
                             {"x", round3(x)},
                             {"y", round3(c.box.min_y)},
                             {"size", round3(s)},
                             {"rotation", c.rotation},
                             {"side", bottom ? "bottom" : "top"},
                             {"at", c.at}});
          return;
        }
      }
    }
    unplaced.push_back(
        {{"ref", ref}, {"why", "no clear spot beside the part"}, {"triedSizes", {args_.size, args_.floor}}});
  }

 private:
  // The margin round the text and its width per unit of height, from the
  // designator as it stands.
  static std::pair<double, double> text_measures(const json& part, const std::string& ref) {
    const json name = part.is_object() && part.contains("name") ? part["name"] : json::object();
    const double h = eda_checks::input::get_f64_or(name, "size", 0.0);
    // Only the text's axis matters, so 270 and -90 both reduce to 90.
    double r = std::fmod(eda_checks::input::get_f64_or(name, "rotation", 0.0), 180.0);
    if (r < 0) r += 180.0;
    const bool vertical = std::abs(r - 90) < 1;
    const auto t = name.is_object() && name.contains("box") ? engine::box_from_array(name["box"]) : std::nullopt;
    if (h > 0 && t && t->max_x > t->min_x) {
      const double cross = vertical ? t->max_x - t->min_x : t->max_y - t->min_y;
      const double along = vertical ? t->max_y - t->min_y : t->max_x - t->min_x;
      // Half of what the box exceeds the text height by is the margin. An upright label of size 1
      // in a box 3.4 by 1.2 gives a margin of 0.1 and 3.2 of width per unit of height, so at size
      // 0.8 the text is 2.56 wide.
      const double m = std::clamp((cross - h) / 2, 0.0, 0.3);
      return {m, std::max(along - 2 * m, h / 2) / h};
    }
    // Without a usable box the width is estimated from the ref's length: three characters give 2.4
    // per unit of height.
    return {0.15, 0.8 * static_cast<double>(ref.size())};
  }

  // The box passed in already includes the text margin. A designator may overlap its own part's
  // box, since entries with the same ref are skipped, but it must still clear that part's pads.
  bool clear(const BBox& a, const std::string& ref, bool bottom, const Labels& labels) const {
    if (a.min_x < bounds_.min_x + kBoardMarginMm || a.min_y < bounds_.min_y + kBoardMarginMm ||
        a.max_x > bounds_.max_x - kBoardMarginMm || a.max_y > bounds_.max_y - kBoardMarginMm) {
      return false;
    }
    if (index_.any_overlap(a, bottom, args_.pad_clearance)) return false;
    bool hit = false;
    body_grid_[bottom]->visit(a, [&](Grid::Id id, const BBox& box) {
      hit = hit || (extents_[id].ref != ref && overlaps(a, box, 0.0));
    });
    return !hit && !labels.blocks(bottom, a);
  }

  std::span<const json> pads_;
  PadIndex index_;
  BBox bounds_;
  PlanArgs args_;
  // Position here is the id used in body_grid_.
  std::vector<Extent> extents_;
  std::optional<Grid> body_grid_[2];
  std::map<std::string, BBox, std::less<>> by_ref_;
};

// Each component yields at most one hit, for the first pad found, even if its label covers
// several.
json pad_hits_with(const PadIndex& index, std::span<const json> pads, std::span<const json> components,
                   double pad_clearance) {
  json hits = json::array();
  for (const json& c : components) {
    const auto label = engine::shown_label_box(c);
    if (!label) continue;
    // The 0.01 is slack: at a clearance of 0.15 a label is listed only when nearer than 0.14, so
    // one sitting right at the limit is not reported.
    const auto pad = index.first_overlap(label->box, is_bottom(c), pad_clearance - 0.01);
    if (!pad) continue;
    const json& p = pads[*pad];
    // A missing piece becomes empty text, so the pad reads "U1.3", or ".3" when its ref is absent.
    const auto piece = [&](const char* key) {
      return p.is_object() && p.contains(key) && p[key].is_string() ? p[key].get<std::string>() : std::string();
    };
    hits.push_back({{"ref", c.is_object() && c.contains("ref") ? c["ref"] : json()}, {"pad", piece("ref") + "." + piece("name")}});
  }
  return hits;
}

}  // namespace

json pad_hits(std::span<const json> pads, std::span<const json> components, double pad_clearance) {
  return pad_hits_with(PadIndex(pads), pads, components, pad_clearance);
}

Plan plan_designators(std::span<const json> pads, std::span<const json> components, std::span<const json> targets,
                      const std::array<double, 4>& bounds, const PlanArgs& args) {
  const Planner planner(pads, components, bounds, args);
  Plan plan;
  // Taken from the labels where they stand now, before any planning.
  plan.on_pads_before = pad_hits_with(planner.pads(), pads, targets, args.pad_clearance);

  // Which component each target is, for its extent.
  std::vector<std::size_t> current;
  // Holds indexes into targets, which shrink in number as failed ones are removed.
  for (const json& t : targets) current.push_back(static_cast<std::size_t>(&t - targets.data()));
  std::vector<json> target_refs;
  for (const json& t : targets) target_refs.push_back(t.is_object() && t.contains("ref") ? t["ref"] : json());

  // The labels that stay: the components that are no target.
  std::vector<engine::LabelBox> fixed;
  for (const json& c : components) {
    // Targets are left out because their present spots are about to be given up.
    if (!engine::ref_not_in(target_refs, c)) continue;
    if (const auto label = engine::shown_label_box(c)) fixed.push_back(*label);
  }
  const BBox board{bounds[0], bounds[1], bounds[2], bounds[3]};
  // A pass with failures removes at least one target, so with three targets the fourth pass has
  // none left and must end the loop.
  for (std::size_t pass = 0; pass <= targets.size(); ++pass) {
    // Earlier placements are thrown away with the old Labels; only the fixed labels carry over to
    // the next pass.
    Labels labels(board, fixed.size() + current.size());
    for (const engine::LabelBox& l : fixed) labels.add(l.bottom, l.box);
    // The order: shown designators, largest part box first, stable.
    std::vector<std::pair<std::size_t, double>> order;
    for (const std::size_t t : current) {
      const json& part = targets[t];
      const json* name = part.is_object() && part.contains("name") ? &part["name"] : nullptr;
      // A designator explicitly marked as not shown is skipped and appears in neither list.
      if (name != nullptr && name->is_object() && name->contains("shown") && (*name)["shown"] == false) continue;
      const auto ext = planner.extent(part);
      // A part without a box gets area 0 and sorts last, but still goes to place, which records
      // why it failed.
      order.emplace_back(t, ext ? ext->width() * ext->height() : 0.0);
    }
    std::ranges::stable_sort(order, [](const auto& a, const auto& b) { return a.second > b.second; });
    json planned = json::array(), unplaced = json::array();
    for (const auto& [t, area] : order) planner.place(targets[t], planner.extent(targets[t]), labels, planned, unplaced);
    // Overwritten in each pass, so the result is the last pass alone, while the unplaced list
    // gathers entries across passes.
    plan.planned = std::move(planned);
    if (unplaced.empty()) break;
    std::vector<std::string> failed;
    // The refs are copied out here because the unplaced entries are moved from at the end of the
    // pass.
    for (const json& u : unplaced) failed.push_back(u["ref"].get<std::string>());
    std::erase_if(current, [&](std::size_t t) {
      // Matching is by ref, so targets that share a failed ref drop out together.
      if (std::ranges::find(failed, ref_text(targets[t])) == failed.end()) return false;
      // The failed designator stays where it is and now blocks others, which is why the remaining
      // ones have to be planned anew.
      if (const auto label = engine::shown_label_box(targets[t])) fixed.push_back(*label);
      return true;
    });
    for (json& u : unplaced) plan.unplaced.push_back(std::move(u));
  }
  return plan;
}

}  // namespace silk
