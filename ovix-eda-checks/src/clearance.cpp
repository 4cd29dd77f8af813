// The clearance check: pairs of parts (courtyard mode: part boxes) or of pads
// of different parts (pads mode: their copper) closer than a threshold,
// closest first. Candidate pairs come from the grid index; the pairs found,
// their order and the count of pairs checked are those of a loop over every
// pair (i < j) of the part or pad list, which the count reproduces in closed
// form over the filters instead of walking the pairs.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "geom/grid.hpp"
#include "input.hpp"
#include "jsonio.hpp"
#include "placement.hpp"
#include "placetools.hpp"
#include "text_ascii.hpp"

namespace eda_checks::placetools {
namespace {

using nlohmann::json;

constexpr std::string_view kPadsMeasured =
    "pads: their real copper (copperPoints when given, round pads as circles or stadiums, others as their turned "
    "rectangle)";
constexpr std::string_view kBodiesMeasured = "part box: its pads and 3D body";
constexpr std::string_view kPadsOnlyMeasured = "part box: its pads only (pass bodies to add the 3D bodies)";
constexpr std::string_view kCleanHint =
    "No pair is closer than thresholdMm. The tool's DRC (run_drc) is the authority on copper clearance.";
constexpr std::string_view kPairsHint =
    "pairs are closest first. Move parts apart with move_parts (find_space finds room); overlapping or touching pairs "
    "come first. The tool's DRC (run_drc) is the authority on copper clearance.";

std::uint64_t pairs_of(std::uint64_t n) { return n < 2 ? 0 : n * (n - 1) / 2; }

// Sum of pairs within each group of equal keys.
struct PairTally {
  std::unordered_map<std::string, std::uint64_t> counts;
  void add(std::string key) { ++counts[std::move(key)]; }
  std::uint64_t pairs() const {
    std::uint64_t sum = 0;
    for (const auto& [key, n] : counts) sum += pairs_of(n);
    return sum;
  }
};

// The pad facts the pads-mode filters look at.
struct PadFacts {
  std::string ref;
  std::string net;
  std::string layer;
  bool through = false;
  bool selected = true;
};

std::string layer_text(const json& pad) {
  const json* layer = input::member(pad, "layer");
  if (layer == nullptr) return std::string(1, '\x01');  // absent: equal only to another absent layer
  return layer->is_string() ? layer->get<std::string>() : jsonio::dump(*layer);
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) {
    out += p;
    out.push_back('\0');
  }
  return out;
}

// Pairs of different parts that the net filter (unless same nets count) and
// the layer filter let through, among the given pads. With D the pairs of
// different parts, N those sharing a named net and L those of two SMD pads
// on different layers: |D| - |D and N| - |D and L| + |D and N and L|, each
// "D and X" being |X| less its pairs within one part.
std::uint64_t filtered_pairs(std::span<const PadFacts* const> pads, bool include_same_net) {
  PairTally ref, ref_net, net;                                  // all pads
  PairTally smd_layer, smd_ref, smd_ref_layer;                  // SMD pads
  PairTally smd_net, smd_net_layer, smd_ref_net, smd_ref_net_layer;  // SMD pads with a net
  std::uint64_t smd = 0;
  for (const PadFacts* p : pads) {
    ref.add(p->ref);
    if (!p->net.empty()) {
      net.add(p->net);
      ref_net.add(joined({p->ref, p->net}));
    }
    if (p->through) continue;
    ++smd;
    smd_layer.add(p->layer);
    smd_ref.add(p->ref);
    smd_ref_layer.add(joined({p->ref, p->layer}));
    if (!p->net.empty()) {
      smd_net.add(p->net);
      smd_net_layer.add(joined({p->net, p->layer}));
      smd_ref_net.add(joined({p->ref, p->net}));
      smd_ref_net_layer.add(joined({p->ref, p->net, p->layer}));
    }
  }
  const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  std::int64_t count = i(pairs_of(pads.size())) - i(ref.pairs());
  const std::int64_t layer_apart = i(pairs_of(smd)) - i(smd_layer.pairs());
  const std::int64_t layer_apart_same_part = i(smd_ref.pairs()) - i(smd_ref_layer.pairs());
  count -= layer_apart - layer_apart_same_part;
  if (!include_same_net) {
    count -= i(net.pairs()) - i(ref_net.pairs());
    const std::int64_t both = i(smd_net.pairs()) - i(smd_net_layer.pairs());
    const std::int64_t both_same_part = i(smd_ref_net.pairs()) - i(smd_ref_net_layer.pairs());
    count += both - both_same_part;
  }
  return static_cast<std::uint64_t>(count);
}

// The `refs` filter: none when the argument is not an array; else its text
// items, trimmed.
std::optional<std::vector<std::string>> refs_filter(const json& args) {
  const json* refs = input::member(args, "refs");
  if (refs == nullptr || !refs->is_array()) return std::nullopt;
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto item = input::next_string_item(*refs, pos)) out.emplace_back(text::trim(*item));
  return out;
}

double threshold_arg(const json& args, bool pads) {
  const double fallback = pads ? 0.2 : 0.25;
  for (const std::string_view key : {"thresholdMm", "threshold"}) {
    if (const json* v = input::member(args, key)) return v->is_number() ? v->get<double>() : fallback;
  }
  return fallback;
}

std::size_t max_pairs_arg(const json& args) {
  const json* v = input::member(args, "maxPairs");
  if (v != nullptr && v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::size_t>(v->get<std::int64_t>());
  }
  return 200;
}

struct Found {
  std::size_t i = 0, j = 0;
  double distance = 0.0;  // rounded
  json entry;
};

// The candidate pairs (i < j) whose boxes come within `reach` of each other,
// in the order of a loop over i, then j.
template <class Visit>
void near_pairs(std::span<const BBox> boxes, double reach, Visit&& visit) {
  const geom::Grid grid = geom::Grid::over(boxes);
  std::vector<geom::Grid::Id> near;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    near.clear();
    grid.query(boxes[i].inflated(reach), near);
    for (const geom::Grid::Id j : near) {
      if (j > i) visit(i, static_cast<std::size_t>(j));
    }
  }
}

void courtyard(const json& board, const json& input, const PartRecords& records,
               const std::optional<std::vector<std::string>>& refs, double threshold, std::uint64_t& checked,
               std::vector<Found>& found, json& stacked) {
  struct Part {
    const std::string* ref;
    bool bottom;
  };
  std::vector<Part> parts;
  std::vector<BBox> boxes;
  for (const auto& [key, rec] : records) {
    if (auto box = placed_box(rec, rec.x, rec.y, rec.rotation)) {
      parts.push_back({&key, rec.bottom});
      boxes.push_back(*box);
    }
  }
  std::uint64_t side_all[2] = {0, 0}, side_unselected[2] = {0, 0};
  for (const Part& p : parts) {
    ++side_all[p.bottom];
    if (!ref_selected(refs, *p.ref)) ++side_unselected[p.bottom];
  }
  for (int s = 0; s < 2; ++s) checked += pairs_of(side_all[s]) - pairs_of(side_unselected[s]);
  if (!(threshold > 0.0)) return;  // no gap is below 0

  const auto bodies = placement::read_body_boxes(input);
  const std::vector<placement::BodyBox> no_bodies;
  const json* pads = input::member(board, "pads");
  static const json kNoPads = json::array();
  const placement::StackTest stack(pads != nullptr && pads->is_array() ? *pads : kNoPads, bodies ? *bodies : no_bodies);
  near_pairs(boxes, threshold, [&](std::size_t i, std::size_t j) {
    const Part &a = parts[i], &b = parts[j];
    if (a.bottom != b.bottom) return;
    if (!ref_selected(refs, *a.ref) && !ref_selected(refs, *b.ref)) return;
    const double d = box_gap(boxes[i], boxes[j]);
    if (!(d < threshold)) return;
    const bool in_order = designator_key_le(designator_sort_key(*a.ref), designator_sort_key(*b.ref));
    const double rounded = round3(d);
    json entry = {{"a", in_order ? *a.ref : *b.ref},
                  {"b", in_order ? *b.ref : *a.ref},
                  {"side", a.bottom ? "bottom" : "top"},
                  {"distanceMm", rounded},
                  {"overlapping", d == 0.0}};
    if (stack(*a.ref, *b.ref, threshold / 2.0)) {
      stacked.push_back(std::move(entry));
    } else {
      found.push_back({i, j, rounded, std::move(entry)});
    }
  });
}

void pads_mode(const PartRecords& records, const std::optional<std::vector<std::string>>& refs, double threshold,
               bool include_same_net, std::uint64_t& checked, std::vector<Found>& found) {
  std::vector<const json*> pads;
  std::vector<PadFacts> facts;
  for (const auto& [key, rec] : records) {
    const bool selected = ref_selected(refs, key);
    for (const json* pad : rec.pads) {
      pads.push_back(pad);
      facts.push_back({key, net_of(*pad), layer_text(*pad), is_through_pad(*pad), selected});
    }
  }
  std::vector<const PadFacts*> all, unselected;
  for (const PadFacts& f : facts) {
    all.push_back(&f);
    if (!f.selected) unselected.push_back(&f);
  }
  checked += filtered_pairs(all, include_same_net) - filtered_pairs(unselected, include_same_net);
  if (!(threshold > 0.0)) return;

  std::vector<CopperShape> shapes;
  std::vector<BBox> bounds;
  shapes.reserve(pads.size());
  bounds.reserve(pads.size());
  for (const json* pad : pads) {
    shapes.push_back(pad_shape(*pad));
    bounds.push_back(shape_bounds(shapes.back()));
  }
  near_pairs(bounds, threshold, [&](std::size_t i, std::size_t j) {
    const PadFacts &a = facts[i], &b = facts[j];
    if (a.ref == b.ref) return;
    if (!a.selected && !b.selected) return;
    if (!include_same_net && !a.net.empty() && a.net == b.net) return;
    if (!a.through && !b.through && a.layer != b.layer) return;
    if (!(box_gap(bounds[i], bounds[j]) < threshold)) return;
    const double gap = route::shape_gap(shapes[i], shapes[j]);
    if (!(gap < threshold)) return;
    std::string la = route::pad_label(*pads[i]), lb = route::pad_label(*pads[j]);
    std::string na = a.net, nb = b.net;
    if (!designator_key_le(designator_sort_key(la), designator_sort_key(lb))) {
      std::swap(la, lb);
      std::swap(na, nb);
    }
    const double rounded = round3(gap);
    found.push_back({i, j, rounded,
                     json{{"a", std::move(la)},
                          {"b", std::move(lb)},
                          {"netA", std::move(na)},
                          {"netB", std::move(nb)},
                          {"distanceMm", rounded},
                          {"touching", gap == 0.0}}});
  });
}

// The list notation of the missing designators: ["a", "b"], each escaped as a
// JSON text.
std::string listed(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    jsonio::append_string(out, items[i]);
  }
  out += "]";
  return out;
}

}  // namespace

json check_clearance(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return board.error();
  const json* args_member = input::member(input, "args");
  static const json kNoArgs = json::object();
  const json& args = args_member != nullptr && args_member->is_object() ? *args_member : kNoArgs;

  std::string mode = "courtyard";
  if (const json* m = input::member(args, "mode"); m != nullptr && m->is_string()) mode = m->get<std::string>();
  if (mode != "courtyard" && mode != "pads") return input::error_reply("bad_args", "mode is courtyard or pads, not " + mode);
  const bool pads = mode == "pads";
  double threshold = threshold_arg(args, pads);
  const std::size_t max_pairs = max_pairs_arg(args);

  const PartRecords records = part_records(**board, input);
  const auto refs = refs_filter(args);
  if (refs) {
    std::vector<std::string> missing;
    for (const std::string& r : *refs) {
      const bool known = std::ranges::any_of(records, [&](const auto& kv) { return text::iequals_ascii(kv.first, r); });
      if (!known) missing.push_back(r);
    }
    if (!missing.empty()) return input::error_reply("no_such_part", "not parts on this board: " + listed(missing));
  }
  if (threshold < 0.0) threshold = 0.0;

  std::uint64_t checked = 0;
  std::vector<Found> found;
  json stacked = json::array();
  std::string_view measured = kPadsMeasured;
  if (pads) {
    const json* same_net = input::member(args, "includeSameNet");
    pads_mode(records, refs, threshold, same_net != nullptr && same_net->is_boolean() && same_net->get<bool>(), checked,
              found);
  } else {
    courtyard(**board, input, records, refs, threshold, checked, found, stacked);
    measured = placement::read_body_boxes(input) ? kBodiesMeasured : kPadsOnlyMeasured;
  }
  // The loop order (i, then j), then closest first, equal rounded distances
  // in the order found.
  std::ranges::sort(found, [](const Found& x, const Found& y) { return x.i != y.i ? x.i < y.i : x.j < y.j; });
  std::ranges::stable_sort(found, [](const Found& x, const Found& y) { return x.distance < y.distance; });
  const std::size_t violations = found.size();
  json list = json::array();
  for (std::size_t k = 0; k < violations && k < max_pairs; ++k) list.push_back(std::move(found[k].entry));

  json reply = {{"success", true},
                {"mode", mode},
                {"thresholdMm", threshold},
                {"measuredOn", measured},
                {"pairsChecked", checked},
                {"violationCount", violations},
                {"pairs", std::move(list)},
                {"truncated", violations > max_pairs},
                {"clean", violations == 0},
                {"stacked", std::move(stacked)},
                {"_hint", violations == 0 ? kCleanHint : kPairsHint}};
  return reply;
}

}  // namespace eda_checks::placetools
