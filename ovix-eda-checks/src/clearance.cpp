// The clearance check: pairs of parts (courtyard mode: part boxes) or of pads
// of different parts (pads mode: their copper) closer than a threshold,
// closest first. Candidate pairs come from the grid index; the pairs found,
// their order and the count of pairs checked are those of a loop over every
// pair (i < j) of the part or pad list, which the count reproduces in closed
// form over the filters instead of walking the pairs.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "eda_base/geom/grid.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_checks/placement.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::placetools {
namespace {

using nlohmann::json;
using input::BoardPad;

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

constexpr std::uint32_t kNone = 0xffffffffu;

// The pairs of items that share an id, the ids being dense below `count`.
std::uint64_t pairs_sharing(std::span<const std::uint32_t> ids, std::size_t count) {
  std::vector<std::uint32_t> per_id(count, 0);
  for (const std::uint32_t id : ids) ++per_id[id];
  std::uint64_t sum = 0;
  for (const std::uint32_t n : per_id) sum += pairs_of(n);
  return sum;
}

// Dense ids of the distinct pairs (a[k], b[k]), the ids of a dense below
// a_count and those of b below b_count; their number in `distinct`. The items
// are bucketed by a (a counting sort), then numbered by b within each bucket.
std::vector<std::uint32_t> pair_ids(std::span<const std::uint32_t> a, std::size_t a_count,
                                    std::span<const std::uint32_t> b, std::size_t b_count, std::size_t& distinct) {
  std::vector<std::uint32_t> start(a_count + 1, 0);
  for (const std::uint32_t x : a) ++start[x + 1];
  for (std::size_t g = 0; g < a_count; ++g) start[g + 1] += start[g];
  std::vector<std::uint32_t> order(a.size());
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < a.size(); ++k) order[next[a[k]]++] = static_cast<std::uint32_t>(k);
  }
  std::vector<std::uint32_t> id_of_b(b_count, kNone);  // within the current bucket
  std::vector<std::uint32_t> out(a.size());
  distinct = 0;
  for (std::size_t g = 0; g < a_count; ++g) {
    const auto bucket = std::span(order).subspan(start[g], start[g + 1] - start[g]);
    for (const std::uint32_t k : bucket) {
      std::uint32_t& id = id_of_b[b[k]];
      if (id == kNone) id = static_cast<std::uint32_t>(distinct++);
      out[k] = id;
    }
    for (const std::uint32_t k : bucket) id_of_b[b[k]] = kNone;
  }
  return out;
}

// The pad facts the pads-mode filters look at: the part (its place among the
// records), the named net and the layer text as dense ids.
struct PadFacts {
  std::uint32_t part = 0;
  std::uint32_t net = kNone;  // kNone: no named net
  std::uint32_t layer = 0;
  bool through = false;
  bool selected = true;
};
struct IdCounts {
  std::size_t parts = 0, nets = 0, layers = 0;
};

// The layer as the layer filter compares it: its text, the JSON text of a
// layer that is no text (kept in `owned`), a mark for a missing one (equal
// only to another missing layer).
std::string_view layer_text(const BoardPad& pad, std::deque<std::string>& owned) {
  if (pad.layer_value == nullptr) return "\x01";
  if (pad.layer_value->is_string()) return pad.layer;
  return owned.emplace_back(jsonio::dump(*pad.layer_value));
}

// Pairs of different parts that the net filter (unless same nets count) and
// the layer filter let through, among the given pads. With D the pairs of
// different parts, N those sharing a named net and L those of two SMD pads
// on different layers: |D| - |D and N| - |D and L| + |D and N and L|, each
// "D and X" being |X| less its pairs within one part.
std::uint64_t filtered_pairs(std::span<const PadFacts* const> pads, const IdCounts& count, bool include_same_net) {
  if (pads.size() < 2) return 0;
  std::vector<std::uint32_t> part, named_part, named_net;                  // all pads; those with a net
  std::vector<std::uint32_t> smd_part, smd_layer;                          // SMD pads
  std::vector<std::uint32_t> smd_named_part, smd_named_net, smd_named_layer;  // SMD pads with a net
  for (const PadFacts* p : pads) {
    part.push_back(p->part);
    if (p->net != kNone) {
      named_part.push_back(p->part);
      named_net.push_back(p->net);
    }
    if (p->through) continue;
    smd_part.push_back(p->part);
    smd_layer.push_back(p->layer);
    if (p->net != kNone) {
      smd_named_part.push_back(p->part);
      smd_named_net.push_back(p->net);
      smd_named_layer.push_back(p->layer);
    }
  }
  std::size_t distinct = 0;
  const auto sharing_pair = [&](std::span<const std::uint32_t> a, std::size_t a_count, std::span<const std::uint32_t> b,
                                std::size_t b_count) {
    const std::vector<std::uint32_t> ids = pair_ids(a, a_count, b, b_count, distinct);
    return pairs_sharing(ids, distinct);
  };
  const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  std::int64_t result = i(pairs_of(pads.size())) - i(pairs_sharing(part, count.parts));
  const std::int64_t layer_apart = i(pairs_of(smd_part.size())) - i(pairs_sharing(smd_layer, count.layers));
  const std::int64_t layer_apart_same_part =
      i(pairs_sharing(smd_part, count.parts)) - i(sharing_pair(smd_part, count.parts, smd_layer, count.layers));
  result -= layer_apart - layer_apart_same_part;
  if (!include_same_net) {
    result -= i(pairs_sharing(named_net, count.nets)) - i(sharing_pair(named_part, count.parts, named_net, count.nets));
    std::size_t net_layers = 0;
    const std::vector<std::uint32_t> net_layer =
        pair_ids(smd_named_net, count.nets, smd_named_layer, count.layers, net_layers);
    const std::int64_t both = i(pairs_sharing(smd_named_net, count.nets)) - i(pairs_sharing(net_layer, net_layers));
    const std::int64_t both_same_part = i(sharing_pair(smd_named_part, count.parts, smd_named_net, count.nets)) -
                                        i(sharing_pair(smd_named_part, count.parts, net_layer, net_layers));
    result += both - both_same_part;
  }
  return static_cast<std::uint64_t>(result);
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

// A pair closer than the threshold: the places of its two items in the pair
// loop, its rounded distance and whether the two touch or overlap.
struct Found {
  std::uint32_t i = 0, j = 0;
  double distance = 0.0;
  bool zero = false;
};

// What a mode found: the pairs listed (the closest max_pairs) and stacked.
struct Outcome {
  std::uint64_t checked = 0;
  std::size_t violations = 0;
  json pairs = json::array();
  json stacked = json::array();
};

// Closest first, equal rounded distances in the loop order (i, then j); the
// first max_pairs become entries.
template <class Entry>
void list_closest(std::vector<Found>& found, std::size_t max_pairs, Outcome& out, Entry&& entry) {
  std::ranges::sort(found, [](const Found& x, const Found& y) {
    if (x.distance != y.distance) return x.distance < y.distance;
    return x.i != y.i ? x.i < y.i : x.j < y.j;
  });
  out.violations = found.size();
  for (std::size_t k = 0; k < found.size() && k < max_pairs; ++k) out.pairs.push_back(entry(found[k]));
}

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

// The parts a component carries (pads whose designator names none take no
// part), told apart by their place.
bool on_board(const placement::BoardPart& part) { return part.placed; }

Outcome part_pairs(const placement::BoardParts& board_parts, std::span<const BoardPad> pads,
                  std::span<const placement::BodyBox> bodies, const std::optional<std::vector<std::string>>& refs,
                  double threshold, std::size_t max_pairs) {
  struct Part {
    const std::string* ref;
    bool bottom;
    std::size_t place;  // in board_parts
  };
  std::vector<Part> parts;
  std::vector<BBox> boxes;
  for (std::size_t i = 0; i < board_parts.parts.size(); ++i) {
    const placement::BoardPart& part = board_parts.parts[i];
    if (!on_board(part) || !part.box) continue;
    parts.push_back({&part.ref, part.bottom, i});
    boxes.push_back(*part.box);
  }
  Outcome out;
  std::uint64_t side_all[2] = {0, 0}, side_unselected[2] = {0, 0};
  for (const Part& p : parts) {
    ++side_all[p.bottom];
    if (!ref_selected(refs, *p.ref)) ++side_unselected[p.bottom];
  }
  for (int s = 0; s < 2; ++s) out.checked += pairs_of(side_all[s]) - pairs_of(side_unselected[s]);
  if (!(threshold > 0.0)) return out;  // no gap is below 0

  const auto entry = [&parts](std::size_t i, std::size_t j, double rounded, bool zero) {
    const Part &a = parts[i], &b = parts[j];
    const bool in_order = designator_key_le(designator_sort_key(*a.ref), designator_sort_key(*b.ref));
    return json{{"a", in_order ? *a.ref : *b.ref},
                {"b", in_order ? *b.ref : *a.ref},
                {"side", a.bottom ? "bottom" : "top"},
                {"distanceMm", rounded},
                {"overlapping", zero}};
  };
  const placement::StackTest stack(board_parts, pads, bodies);
  std::vector<Found> found;
  near_pairs(boxes, threshold, [&](std::size_t i, std::size_t j) {
    const Part &a = parts[i], &b = parts[j];
    if (a.bottom != b.bottom) return;
    if (!ref_selected(refs, *a.ref) && !ref_selected(refs, *b.ref)) return;
    const double d = box_gap(boxes[i], boxes[j]);
    if (!(d < threshold)) return;
    if (stack(a.place, b.place, threshold / 2.0)) {
      out.stacked.push_back(entry(i, j, round3(d), d == 0.0));
    } else {
      found.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), round3(d), d == 0.0});
    }
  });
  list_closest(found, max_pairs, out, [&](const Found& f) { return entry(f.i, f.j, f.distance, f.zero); });
  return out;
}

Outcome pad_pairs(const placement::BoardParts& board_parts, std::span<const BoardPad> board_pads,
                  const std::optional<std::vector<std::string>>& refs, double threshold, bool include_same_net,
                  std::size_t max_pairs) {
  // The pads in the order of the pair loop: by designator, then board order.
  std::vector<const BoardPad*> pads;
  std::vector<PadFacts> facts;
  std::unordered_map<std::string_view, std::uint32_t> net_ids, layer_ids;
  std::deque<std::string> layer_texts;
  const auto id_of = [](std::unordered_map<std::string_view, std::uint32_t>& ids, std::string_view text) {
    return ids.try_emplace(text, static_cast<std::uint32_t>(ids.size())).first->second;
  };
  IdCounts count;
  for (const placement::BoardPart& part : board_parts.parts) {
    if (!on_board(part)) continue;
    const bool selected = ref_selected(refs, part.ref);
    for (const std::size_t k : part.pads) {
      const BoardPad& pad = board_pads[k];
      pads.push_back(&pad);
      facts.push_back({static_cast<std::uint32_t>(count.parts), pad.net.empty() ? kNone : id_of(net_ids, pad.net),
                       id_of(layer_ids, layer_text(pad, layer_texts)), is_through_pad(pad), selected});
    }
    ++count.parts;
  }
  count.nets = net_ids.size();
  count.layers = layer_ids.size();
  std::vector<const PadFacts*> all, unselected;
  all.reserve(facts.size());
  for (const PadFacts& f : facts) {
    all.push_back(&f);
    if (!f.selected) unselected.push_back(&f);
  }
  Outcome out;
  out.checked = filtered_pairs(all, count, include_same_net) - filtered_pairs(unselected, count, include_same_net);
  if (!(threshold > 0.0)) return out;

  std::vector<CopperShape> shapes;
  std::vector<BBox> bounds;
  shapes.reserve(pads.size());
  bounds.reserve(pads.size());
  for (const BoardPad* pad : pads) {
    shapes.push_back(pad_shape(*pad));
    bounds.push_back(shape_bounds(shapes.back()));
  }
  // The order of the candidates does not matter: the pairs found are sorted.
  std::vector<Found> found;
  const geom::Grid grid = geom::Grid::over(bounds);
  for (std::size_t i = 0; i < pads.size(); ++i) {
    const PadFacts& a = facts[i];
    grid.visit(bounds[i].inflated(threshold), [&](geom::Grid::Id j, const BBox&) {
      if (j <= i) return;
      const PadFacts& b = facts[j];
      if (a.part == b.part) return;
      if (!a.selected && !b.selected) return;
      if (!include_same_net && a.net != kNone && a.net == b.net) return;
      if (!a.through && !b.through && a.layer != b.layer) return;
      if (!(box_gap(bounds[i], bounds[j]) < threshold)) return;
      const double gap = route::shape_gap(shapes[i], shapes[j]);
      if (!(gap < threshold)) return;
      found.push_back({static_cast<std::uint32_t>(i), j, round3(gap), gap == 0.0});
    });
  }
  list_closest(found, max_pairs, out, [&](const Found& f) {
    const BoardPad *a = pads[f.i], *b = pads[f.j];
    std::string la = std::string(a->ref) + '.' + std::string(a->name);
    std::string lb = std::string(b->ref) + '.' + std::string(b->name);
    if (!designator_key_le(designator_sort_key(la), designator_sort_key(lb))) {
      std::swap(la, lb);
      std::swap(a, b);
    }
    return json{{"a", std::move(la)},  {"b", std::move(lb)},    {"netA", a->net},
                {"netB", b->net},      {"distanceMm", f.distance}, {"touching", f.zero}};
  });
  return out;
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
  const bool pads_mode = mode == "pads";
  double threshold = threshold_arg(args, pads_mode);
  const std::size_t max_pairs = max_pairs_arg(args);

  // Courtyard mode boxes parts by their pads and bodies; pads mode needs no bodies.
  const std::vector<BoardPad> pads = input::read_pads(array_of(**board, "pads"));
  const auto bodies = pads_mode ? std::nullopt : placement::read_body_boxes(input);
  const std::span<const placement::BodyBox> body_list =
      bodies ? std::span<const placement::BodyBox>(*bodies) : std::span<const placement::BodyBox>();
  const placement::BoardParts parts = placement::board_parts(**board, pads, body_list);
  const auto refs = refs_filter(args);
  if (refs) {
    std::vector<std::string> missing;
    for (const std::string& r : *refs) {
      const bool known = std::ranges::any_of(
          parts.parts, [&](const placement::BoardPart& p) { return on_board(p) && text::iequals_ascii(p.ref, r); });
      if (!known) missing.push_back(r);
    }
    if (!missing.empty()) return input::error_reply("no_such_part", "not parts on this board: " + listed(missing));
  }
  if (threshold < 0.0) threshold = 0.0;

  Outcome found;
  std::string_view measured = kPadsMeasured;
  if (pads_mode) {
    const json* same_net = input::member(args, "includeSameNet");
    found = pad_pairs(parts, pads, refs, threshold, same_net != nullptr && same_net->is_boolean() && same_net->get<bool>(),
                      max_pairs);
  } else {
    found = part_pairs(parts, pads, body_list, refs, threshold, max_pairs);
    measured = bodies ? kBodiesMeasured : kPadsOnlyMeasured;
  }
  const std::size_t violations = found.violations;
  json reply = {{"success", true},
                {"mode", mode},
                {"thresholdMm", threshold},
                {"measuredOn", measured},
                {"pairsChecked", found.checked},
                {"violationCount", violations},
                {"pairs", std::move(found.pairs)},
                {"truncated", violations > max_pairs},
                {"clean", violations == 0},
                {"stacked", std::move(found.stacked)},
                {"_hint", violations == 0 ? kCleanHint : kPairsHint}};
  if (!parts.shared.empty()) reply["duplicateDesignators"] = placement::shared_designators(parts);
  return reply;
}

}  // namespace eda_checks::placetools
