// The decoupling plan of one IC: which capacitors decouple it (a C part with
// one pad on ground and one on a supply of the IC, unless another IC's pin of
// that net is nearer), where each goes (beside the IC edge nearest to its pin,
// its supply pad facing the IC, clear of other parts, the board edge and the
// IC's planned fan-out), and the placement check on the board with the caps
// moved. It never edits the board: it answers move_parts arguments.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "eda_base/geom/grid.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placement.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::placetools {

using nlohmann::json;

namespace {

constexpr std::string_view kHint =
    "Read the plan, then send moveArgs to move_parts. The caps' old tracks stay where they were: route the stubs again "
    "(plan_route, route_net) and repour. leftOut lists caps the default left for another IC or a signal net; name "
    "them in caps to place them here.";
// Stands for "no pad on this net", so that any measured distance compares as nearer.
constexpr double kLargest = std::numeric_limits<double>::max();

std::string upper(std::string_view s) { return text::to_upper(s); }

// a comes before b when b is not less than or equal to a. Sorting needs this strict form: with a
// plain "less or equal", equal designators would each come before the other.
bool natural_less(std::string_view a, std::string_view b) {
  return !designator_key_le(designator_sort_key(b), designator_sort_key(a));
}

// The supply pad is a pointer to the pad's JSON item, not a copy, so the JSON it came from must
// outlive this record.
struct DecouplingCap {
  std::string ref;
  const json* power_pad = nullptr;
  std::string power_net;
};

// A two-pad C part with exactly one pad on ground; its power pad is the first
// pad on a named net that is not ground.
std::optional<DecouplingCap> decoupling_cap(const PartRecord& rec) {
  // Exactly one ground pad is required: a part with both pads on ground decouples nothing, and one
  // with none has no return path to ground. If the other pad has no net name, the loop below finds
  // nothing and the part is no candidate.
  if (placement::ref_prefix(rec.key) != "C" || rec.pads.size() != 2) return std::nullopt;
  std::size_t grounds = 0;
  for (const input::BoardPad& pad : rec.pads) grounds += is_ground_net(pad.net) ? 1 : 0;
  if (grounds != 1) return std::nullopt;
  for (const input::BoardPad& pad : rec.pads) {
    if (!pad.net.empty() && !is_ground_net(pad.net)) return DecouplingCap{rec.key, pad.item, std::string(pad.net)};
  }
  return std::nullopt;
}

// The IC itself passes this test too, so a caller that wants only the others has to compare keys.
// Parts on the other side are not counted as rivals for a cap.
bool is_other_ic(const PartRecord& rec, const PartRecord& ic) {
  const std::string prefix = placement::ref_prefix(rec.key);
  return (prefix == "U" || prefix == "IC") && rec.pads.size() >= 3 && rec.bottom == ic.bottom;
}

// Measures centre to centre from where the cap stands now, and returns kLargest when no pad is on
// the cap's net. Net names must match exactly, case included.
double nearest_same_net_pad(const DecouplingCap& cap, std::span<const input::BoardPad> pads) {
  const Point c = pad_centre(*cap.power_pad);
  double best = kLargest;
  for (const input::BoardPad& pad : pads) {
    if (pad.net != cap.power_net) continue;
    const Point p{pad.x, pad.y};
    best = std::min(best, std::hypot(p.x - c.x, p.y - c.y));
  }
  return best;
}

// The pad's offset from the part's origin once the part is turned to the given rotation. Placing
// the part at 0, 0 makes the resulting point the offset itself.
Point pad_offset_at(const PartRecord& rec, const json& pad, double rotation) {
  const Point c = pad_centre(pad);
  return place_point(rec, c.x, c.y, 0.0, 0.0, rotation);
}

// The pad as it lies with its part at a trial placement, its shape from its
// size and rotation (never its copperPoints).
CopperShape moved_pad_shape(const PartRecord& rec, const json& pad, double x, double y, double rotation) {
  json copy = pad;
  const Point c = pad_centre(pad);
  const Point p = place_point(rec, c.x, c.y, x, y, rotation);
  copy["x"] = p.x;
  copy["y"] = p.y;
  // The pad keeps its angle relative to its part. A pad at 90 in a part at 90 has relative angle
  // 0, so a trial at 180 puts it at 180.
  copy["rotation"] = rotation + number_of(pad, "rotation") - rec.rotation;
  // These points were copied from the pad where it stands now and do not follow the trial
  // position, so they must not reach pad_shape.
  copy.erase("copperPoints");
  return pad_shape(copy);
}

struct Keepout {
  std::string net;
  CopperShape shape;
};

// The copper the IC's own fan-out plan would lay: its stubs, the tracks to its
// vias and the vias, with the plan's clearance.
std::vector<Keepout> fanout_keepouts(const json& input, const json& board, const PartRecord& ic, const json& args,
                                     double& clearance) {
  // Set first, so that each early return leaves the caller with no keepouts and a clearance of 0.
  // The plan's own clearance is stored only at the end, once the plan has succeeded.
  clearance = 0.0;
  std::vector<Keepout> out;
  const json* leave = input::member(args, "leaveFanout");
  // Only an explicit leaveFanout of false turns the keepouts off; a missing or non-boolean value
  // leaves them on.
  if (leave != nullptr && leave->is_boolean() && !leave->get<bool>()) return out;
  const json plan = plan_fanout_with(input, json{{"ref", ic.key}});
  const json* ok = input::member(plan, "success");
  if (ok == nullptr || *ok != true) return out;
  // Half the track width and half the via size, since the stadium and the disc are built from a
  // radius.
  const double w = number_of(plan, "widthMm") / 2.0;
  const json* via = input::member(plan, "via");
  const double v = via != nullptr ? number_of(*via, "size") / 2.0 : 0.0;
  std::unordered_map<std::string, const json*> by_label;
  // try_emplace keeps the first pad when two share a label, so the stub of a planned pad starts at
  // that one.
  for (const json& pad : array_of(board, "pads")) by_label.try_emplace(route::pad_label(pad), &pad);
  for (const json& e : array_of(plan, "pads")) {
    const std::string_view label = input::get_str(e, "pad");
    const json* net = input::member(e, "net");
    const auto found = by_label.find(std::string(label));
    if (!input::member(e, "pad") || !input::member(e, "pad")->is_string() || found == by_label.end()) continue;
    if (net == nullptr || !net->is_string()) continue;
    const Point start = pad_centre(*found->second);
    const std::string n = net->get<std::string>();
    if (const json* end = input::member(e, "stubEnd"); end != nullptr && end->is_array()) {
      out.push_back({n, geom::Stadium{{start, input::point_from_array(*end)}, w}});
    }
    // A pad with a planned via adds two shapes, the track from the pad to the via and the via's
    // disc. It may add a stub as well, as both ends are read independently.
    if (const json* at = input::member(e, "via"); at != nullptr && at->is_array()) {
      const Point p = input::point_from_array(*at);
      out.push_back({n, geom::Stadium{{start, p}, w}});
      out.push_back({n, geom::disc(p, v)});
    }
  }
  clearance = number_of(plan, "clearanceMm");
  return out;
}

// Poured copper from the pours companion: a fill region's outline less its holes.
struct PourFill {
  std::string net;
  std::string layer;
  geom::Polygon outline;
  std::vector<geom::Polygon> holes;
};

// A missing or malformed ring comes back without points. Callers test for at least three points
// before they use it, which also drops degenerate rings.
geom::Polygon ring_of(const json* points) {
  geom::Polygon ring;
  if (points == nullptr || !points->is_array()) return ring;
  for (const json& p : *points) ring.points.push_back(input::point_from_array(p));
  return ring;
}

// The copper of other nets a cap's pads must keep the clearance from where it
// goes: routed tracks and arcs on the pad's layer, vias on every layer and the
// poured copper of the pours companion. A pour's outline alone is not copper
// here: the pour is filled again round the moved pads. Pads of other parts
// are kept clear by the part boxes.
class ForeignCopper {
 public:
  ForeignCopper(const json& input, const json& board) : items_(fanout_obstacles(board)) {
    for (const json& pour : input::read_pours(input)) {
      const json* fills = input::member(pour, "fills");
      if (fills == nullptr || !fills->is_array()) continue;
      for (const json& region : *fills) {
        // The net and layer are stored on each fill, because a pour can have several fill regions
        // and the query returns a single region.
        PourFill fill{net_of(pour), std::string(input::get_str(pour, "layer")), ring_of(input::member(region, "outline")),
                      {}};
        if (fill.outline.points.size() < 3) continue;
        if (const json* holes = input::member(region, "holes"); holes != nullptr && holes->is_array()) {
          for (const json& hole : *holes) {
            if (geom::Polygon ring = ring_of(&hole); ring.points.size() >= 3) fill.holes.push_back(std::move(ring));
          }
        }
        fills_.push_back(std::move(fill));
      }
    }
    // The tracks, arcs and vias come first and the fills after them, so one grid id covers both
    // lists: with 10 items, id 12 is fills_[2]. clash undoes this by subtracting items_.size(), so
    // the two loops must keep this order and skip nothing.
    std::vector<BBox> boxes;
    boxes.reserve(items_.size() + fills_.size());
    for (const FanoutObstacle& o : items_) boxes.push_back(shape_bounds(o.shape));
    for (const PourFill& f : fills_) boxes.push_back(geom::bbox(f.outline));
    grid_ = geom::Grid::over(boxes);
  }

  // The nearest item of another net that comes closer than the clearance to
  // the pad's copper on the pad's layer (every layer for a through pad), as
  // {with, net, layer, gapMm}; none when the pad is clear.
  std::optional<json> clash(const CopperShape& pad, std::string_view net, std::string_view layer, bool through,
                            double clearance) const {
    const auto on_layer = [&](std::string_view item_layer) {
      // An empty layer name on either side matches every layer, which is how copper that is not
      // tied to one layer is tested against each pad.
      return through || item_layer.empty() || layer.empty() || item_layer == layer;
    };
    std::optional<json> found;
    // Starts at the clearance and shrinks with each hit, so the nearest offender is the one
    // returned. With 0.2 required and gaps of 0.15 and 0.05, the reply names the 0.05 one; a gap
    // of exactly 0.2 is no clash.
    double nearest = clearance;
    near_.clear();
    // The pad's box is widened by the clearance, or copper that is too near without touching the
    // box would not be found. The small addition keeps items right on the limit in the result.
    grid_.query(shape_bounds(pad).inflated(std::max(clearance, 0.0) + 1e-9), near_);
    for (const geom::Grid::Id id : near_) {
      std::string_view with, item_net, item_layer;
      double gap = 0.0;
      if (id < items_.size()) {
        const FanoutObstacle& o = items_[id];
        if (o.net == net || !on_layer(o.layer)) continue;
        with = o.kind, item_net = o.net, item_layer = o.layer;
        gap = route::shape_gap(pad, o.shape);
      } else {
        const PourFill& f = fills_[id - items_.size()];
        if (f.net == net || !on_layer(f.layer)) continue;
        with = "pour", item_net = f.net, item_layer = f.layer;
        gap = fill_gap(pad, f);
      }
      if (gap < nearest - 1e-6) {
        nearest = gap;
        found = json{{"with", with},
                     {"net", item_net},
                     {"layer", item_layer.empty() ? std::string_view("every") : item_layer},
                     {"gapMm", round3(std::max(gap, 0.0))}};
      }
    }
    return found;
  }

 private:
  // The gap between the pad and a fill region: 0 when they overlap; a pad in
  // one of the region's holes is as far as the hole's edges.
  static double fill_gap(const CopperShape& pad, const PourFill& fill) {
    const double outside = route::shape_gap(pad, CopperShape(fill.outline));
    if (outside > 0.0) return outside;
    for (const geom::Polygon& hole : fill.holes) {
      // Hole membership is decided by the centre of the pad's box, and the first hole that
      // contains it gives the answer. A pad in no hole lies on the filled copper and gets 0.
      if (!geom::contains(hole, shape_bounds(pad).centre())) continue;
      double edge = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < hole.points.size(); ++i) {
        const geom::Segment e = geom::edge(hole.points, i);
        edge = std::min(edge, route::shape_segment_distance(pad, e.a, e.b));
      }
      return edge;
    }
    return 0.0;
  }

  std::vector<FanoutObstacle> items_;
  std::vector<PourFill> fills_;
  geom::Grid grid_{BBox{}, 1.0};
  // Scratch space reused between queries to save allocations. It changes inside the const clash,
  // so one object must not be queried from two threads at once.
  mutable std::vector<geom::Grid::Id> near_;
};

// The clearance the caps' pads keep from other nets' copper: the rules'
// clearance (0.2 mm without one), or clearanceMm when that is larger.
double copper_clearance(const json& input, const json& args) {
  const json* given = input::member(args, "clearanceMm");
  const double asked = given != nullptr && given->is_number() ? given->get<double>() : 0.0;
  // clearanceMm can only raise the value: without a rule, 0.15 still gives 0.2, while 0.3 gives
  // 0.3.
  return std::max(asked, input::rules_clearance_mm(input::read_rules(input)).value_or(0.2));
}

json skipped_entry(std::string_view cap, std::string_view why) { return {{"cap", cap}, {"why", why}}; }

}  // namespace

// Tests the name first and the capacitor count last. "/3v3" loses its slash, becomes "3V3" and
// passes as a digit followed by V; "AVCC" passes by the word inside it. A name that says nothing,
// such as "NET7", still passes when at least two decoupling-type caps hang on it.
bool is_power_net(const std::map<std::string, std::size_t, std::less<>>& cap_counts, std::string_view net) {
  std::string_view trimmed = net;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  const std::string s = text::to_upper(trimmed);
  if (s.starts_with('+') || s.starts_with('V')) return true;
  for (const std::string_view word : {"VCC", "VDD", "VBAT", "VIN", "VBUS", "PWR", "SUPPLY"}) {
    if (s.find(word) != std::string::npos) return true;
  }
  // Comparing i + 1 with the size, instead of i with the size less one, keeps an empty name from
  // wrapping round to a huge bound.
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9' && s[i + 1] == 'V') return true;
  }
  // Looked up by the name as given, with slashes and case intact, because that is how the counts
  // are keyed.
  const auto it = cap_counts.find(net);
  return it != cap_counts.end() && it->second >= 2;
}

// Runs in two passes, since is_power_net needs the cap count of the whole board before any single
// cap can be judged. With caps named in the arguments the filters are bypassed and any non-ground
// net of the IC may match; otherwise each candidate must be on a supply of the IC and have no
// other IC nearer.
CapChoice choose_decoupling_caps(const PartRecords& records, const PartRecord& ic, const json& args) {
  CapChoice choice;
  choice.left_out = json::array();
  std::set<std::string> ic_nets;
  for (const input::BoardPad& pad : ic.pads) {
    if (!pad.net.empty() && !is_ground_net(pad.net)) ic_nets.emplace(pad.net);
  }
  std::vector<DecouplingCap> candidates;
  std::map<std::string, std::size_t, std::less<>> counts;
  std::vector<const PartRecord*> other_ics;
  for (const auto& [key, rec] : records) {
    if (auto cap = decoupling_cap(rec)) {
      ++counts[cap->power_net];
      candidates.push_back(std::move(*cap));
    }
    if (is_other_ic(rec, ic)) other_ics.push_back(&rec);
  }
  for (const std::string& net : ic_nets) {
    if (is_power_net(counts, net)) choice.power_nets.push_back(net);
  }
  const json* named = input::member(args, "caps");
  if (named != nullptr && named->is_array()) {
    // Named caps are taken as they are, even unknown ones: plan_cap_positions later lists those it
    // cannot place, with a reason. An empty array leaves no caps and does not fall back to the
    // default choice.
    choice.match_nets.assign(ic_nets.begin(), ic_nets.end());
    for (const json& item : *named) {
      if (item.is_string()) choice.caps.push_back(item.get<std::string>());
    }
  } else {
    choice.match_nets = choice.power_nets;
    for (const DecouplingCap& cap : candidates) {
      const std::string& p = cap.power_net;
      // A cap on a net that the IC does not use is dropped silently; left_out is kept for caps
      // that share a net with it.
      if (!ic_nets.contains(p)) continue;
      if (!is_power_net(counts, p)) {
        choice.left_out.push_back(
            {{"cap", cap.ref},
             {"net", p},
             {"why", "signal_net"},
             {"detail", p + " has one cap to ground and is not named like a supply: a crystal's load or a filter. Pass "
                            "caps to place it anyway"}});
        continue;
      }
      const double d = nearest_same_net_pad(cap, ic.pads);
      const PartRecord* holder = nullptr;
      double held = kLargest;
      for (const PartRecord* other : other_ics) {
        if (other->key == ic.key) continue;
        const double e = nearest_same_net_pad(cap, other->pads);
        // Another IC must be strictly nearer to claim the cap, so at equal distances it stays with
        // this one. An IC without the net measures kLargest and can never win. Among several
        // nearer ICs the nearest is named in the reply.
        if (e < d && (holder == nullptr || e < held)) {
          holder = other;
          held = e;
        }
      }
      if (holder != nullptr) {
        choice.left_out.push_back({{"cap", cap.ref},
                                   {"net", p},
                                   {"why", "nearer_another_ic"},
                                   {"detail", cap.ref + " is nearer " + holder->key + "'s " + p +
                                                  " pin; it decouples that IC. Pass caps to place it here anyway"}});
        continue;
      }
      choice.caps.push_back(cap.ref);
    }
  }
  // This order is also the planning order: C2 comes before C10 and gets first pick of pins and
  // spots.
  std::ranges::stable_sort(choice.caps, natural_less);
  return choice;
}

// Plans each cap in turn against everything that stays put, and starts over whenever a cap turns
// out not to be movable, because its present place must then be kept clear as well. match_nets
// must hold only nets found on the IC's pads: the pin lookup takes the first pin of the cap's net
// without testing that there is one.
CapPositions plan_cap_positions(const json& input, const json& board, const PartRecords& records,
                                const PartRecord& ic, const BBox& ic_box, double g, std::span<const std::string> caps,
                                std::span<const std::string> match_nets, const json& args) {
  double c = 0.0;
  const std::vector<Keepout> keepouts = fanout_keepouts(input, board, ic, args, c);
  std::vector<BBox> keepout_boxes;
  for (const Keepout& k : keepouts) keepout_boxes.push_back(shape_bounds(k.shape));
  const geom::Grid keepout_grid = geom::Grid::over(keepout_boxes);
  // The small allowance lets a pad at exactly the planned clearance pass despite floating-point
  // error.
  const double threshold = c - 0.000001;
  const std::vector<Point> outline = input::board_outline_polygon(board);
  const ForeignCopper copper(input, board);
  const double copper_gap = copper_clearance(input, args);
  const std::set<std::string, std::less<>> match(match_nets.begin(), match_nets.end());
  // Four lines at distance g outside the IC's box. A cap is put with its inner side on one of
  // them.
  const double left = ic_box.min_x - g, right = ic_box.max_x + g, bottom = ic_box.min_y - g, top = ic_box.max_y + g;
  // Steps along the IC edge, tried nearest to the pin first and on alternating sides, up to six
  // steps each way. The order matters because the first clear spot is taken.
  constexpr int kSlides[] = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};

  std::set<std::string> kept;
  CapPositions result;
  std::vector<geom::Grid::Id> near;
  // Each repeat adds one new designator to kept, and kept can only grow by caps from the list, so
  // the loop ends. A kept cap is still tried again in later passes, while its old box stays
  // blocked.
  for (;;) {
    std::set<std::string> remaining;
    for (const std::string& cap : caps) {
      if (!kept.contains(upper(cap))) remaining.insert(upper(cap));
    }
    std::vector<BBox> obstacles;
    for (const auto& [key, rec] : records) {
      // Caps still to be moved do not block anything, since they will leave their present place.
      // Parts on the other side are left out here; their through pads follow below.
      if (rec.bottom != ic.bottom || remaining.contains(upper(key))) continue;
      if (const auto box = placed_box(rec, rec.x, rec.y, rec.rotation)) obstacles.push_back(*box);
    }
    for (const json& pad : array_of(board, "pads")) {
      if (!is_through_pad(pad)) continue;
      const json* ref = input::member(pad, "ref");
      const PartRecord* owner = nullptr;
      if (ref != nullptr && ref->is_string()) {
        if (const auto it = records.find(ref->get_ref<const std::string&>()); it != records.end()) owner = &it->second;
      }
      // A pad of a part on the IC's side is covered by that part's box already, or leaves with a
      // cap that is being moved. What remains are through pads of parts on the other side and pads
      // that belong to no known part.
      if (owner != nullptr && owner->bottom == ic.bottom) continue;
      const double drill = number_of(pad, "drill");
      obstacles.push_back(turned_rect_box(number_of(pad, "x"), number_of(pad, "y"),
                                          std::max(number_of(pad, "sizeX"), drill),
                                          std::max(number_of(pad, "sizeY"), drill), number_of(pad, "rotation")));
    }
    geom::Grid obstacle_grid = geom::Grid::over(obstacles);

    // Belongs to one pass only: after a restart the pins are handed out afresh.
    std::set<std::string> used_pins;
    CapPositions pass{json::array(), json::array(), {}};
    for (const std::string& d : caps) {
      const auto found = records.find(d);
      if (found == records.end()) {
        pass.skipped.push_back(skipped_entry(d, "no_such_part"));
        continue;
      }
      const PartRecord& rec = found->second;
      if (rec.bottom != ic.bottom) {
        json entry = skipped_entry(d, "other_side");
        entry["detail"] = d + " is on the other side from " + ic.key + ": move it over first (move_parts with side)";
        pass.skipped.push_back(std::move(entry));
        continue;
      }
      const json* power = nullptr;
      for (const input::BoardPad& pad : rec.pads) {
        // The first pad on a matching net counts as the supply pad, and its net decides which IC
        // pins come into question.
        if (match.contains(pad.net)) {
          power = pad.item;
          break;
        }
      }
      if (power == nullptr) {
        pass.skipped.push_back(skipped_entry(d, "no_shared_power_net"));
        continue;
      }
      const std::string net = net_of(*power);
      std::vector<const json*> pins;
      for (const input::BoardPad& pad : ic.pads) {
        if (pad.net == net) pins.push_back(pad.item);
      }
      // Unused pins go first, then natural name order. With supply pins 1 and 32, the first cap
      // gets 1, the second 32 and the third 1 again.
      std::ranges::stable_sort(pins, [&](const json* a, const json* b) {
        const std::string na(input::get_str(*a, "name")), nb(input::get_str(*b, "name"));
        const bool ua = used_pins.contains(na), ub = used_pins.contains(nb);
        if (ua != ub) return !ua;
        return natural_less(na, nb);
      });
      // The power pad shares a net with the IC, so the IC has a pin on it.
      const json& pin = *pins.front();
      const std::string pin_name(input::get_str(pin, "name"));
      used_pins.insert(pin_name);
      const Point pc = pad_centre(pin);
      const Edge edge = nearest_edge(ic_box, pc.x, pc.y);
      const std::string pin_label = ic.key + "." + pin_name;

      int rotation = 0;
      // The score is the supply pad's offset along the edge direction, and the lowest one wins,
      // which turns that pad towards the IC. For a cap on the right, an offset of -0.5 beats 0.5.
      double best = [&] {
        const Point o = pad_offset_at(rec, *power, 0);
        return o.x * edge.dx + o.y * edge.dy;
      }();
      for (const int r : {90, 180, 270}) {
        const Point o = pad_offset_at(rec, *power, r);
        const double p = o.x * edge.dx + o.y * edge.dy;
        // Written so that an equal score also replaces the earlier one: of two equally good
        // rotations the later is kept.
        if (!(best < p)) {
          rotation = r;
          best = p;
        }
      }
      // The box with the cap's origin at 0, 0 shows how far the cap reaches on each side of its
      // origin, which is what turns a wanted box edge into a part position.
      const auto at_origin = placed_box(rec, 0, 0, rotation);
      std::optional<std::pair<double, double>> spot;
      double slid = 0.0;
      if (at_origin) {
        const BBox& b0 = *at_origin;
        const Point o = pad_offset_at(rec, *power, rotation);
        double xa = 0.0, ya = 0.0;
        const bool sideways = edge.dx != 0.0;
        if (edge.name == "left") {
          xa = left - b0.max_x;
          ya = pc.y - o.y;
        } else if (edge.name == "right") {
          // With the line at 5.3 and a box reaching to -0.6, x becomes 5.9 and the box's inner
          // side lies exactly on 5.3. The other axis lines the supply pad up with the pin, and the
          // remaining three sides work the same way.
          xa = right - b0.min_x;
          ya = pc.y - o.y;
        } else if (edge.name == "top") {
          xa = pc.x - o.x;
          ya = top - b0.min_y;
        } else {
          xa = pc.x - o.x;
          ya = bottom - b0.max_y;
        }
        // One step is the cap's length along the edge plus the gap, so neighbouring steps leave
        // room for a cap each. A cap 1.0 mm long with a gap of 0.3 tries 0, 1.3, -1.3, 2.6 and so
        // on.
        const double s = (sideways ? b0.max_y - b0.min_y : b0.max_x - b0.min_x) + g;
        for (const int k : kSlides) {
          const double slide = k * s;
          // Rounded before the tests, so that the position tested is the very one returned.
          const double x = round3(sideways ? xa : xa + slide), y = round3(sideways ? ya + slide : ya);
          const auto box = placed_box(rec, x, y, rotation);
          if (!box) continue;
          bool clear = true;
          near.clear();
          obstacle_grid.query(box->inflated(g), near);
          for (const auto id : near) {
            // The 0.001 allowance accepts a cap whose gap falls a hair short through the rounding
            // of its position.
            if (box_gap(obstacles[id], *box) < g - 0.001) {
              clear = false;
              break;
            }
          }
          if (!clear) continue;
          // Without an outline of at least three points the board edge is not considered.
          // Otherwise the four corners of the cap's box must lie inside it.
          if (outline.size() >= 3) {
            for (const Point corner : {Point{box->min_x, box->min_y}, Point{box->max_x, box->min_y},
                                       Point{box->max_x, box->max_y}, Point{box->min_x, box->max_y}}) {
              if (!route::point_in_polygon(corner.x, corner.y, outline)) clear = false;
            }
          }
          for (std::size_t pi = 0; clear && pi < rec.pads.size() && !keepouts.empty(); ++pi) {
            const json& pad = *rec.pads[pi].item;
            const CopperShape shape = moved_pad_shape(rec, pad, x, y, rotation);
            const std::string pad_net = net_of(pad);
            near.clear();
            keepout_grid.query(shape_bounds(shape).inflated(std::max(c, 0.0)), near);
            for (const auto id : near) {
              // Planned fan-out of the pad's own net may be touched or overlapped, as joining it
              // is no short.
              if (keepouts[id].net != pad_net && route::shape_gap(shape, keepouts[id].shape) < threshold) {
                clear = false;
                break;
              }
            }
          }
          // Another net's copper on a pad's layer, within the clearance: the
          // cap would short or crowd it there.
          for (std::size_t pi = 0; clear && pi < rec.pads.size(); ++pi) {
            const json& pad = *rec.pads[pi].item;
            const CopperShape shape = moved_pad_shape(rec, pad, x, y, rotation);
            // The board's copper is taken as it is now, including the tracks that lead to the
            // cap's old place, so those of another net can rule a spot out.
            if (copper.clash(shape, net_of(pad), input::get_str(pad, "layer"), is_through_pad(pad), copper_gap)) {
              clear = false;
            }
          }
          if (!clear) continue;
          obstacles.push_back(*box);
          // The grid id must equal the box's index in obstacles, so the box is appended first and
          // the new last index is used. From here on the later caps of this pass keep clear of
          // this one.
          obstacle_grid.insert(static_cast<geom::Grid::Id>(obstacles.size() - 1), *box);
          spot.emplace(x, y);
          slid = slide;
          break;
        }
      }
      if (!spot) {
        json entry = skipped_entry(d, "no_free_spot");
        entry["pin"] = pin_label;
        entry["side"] = edge.name;
        pass.skipped.push_back(std::move(entry));
        continue;
      }
      const auto [x, y] = *spot;
      const Point pp = pad_centre(*power);
      // The supply pad's final position, used to report the real distance to the pin; after a
      // slide it exceeds the plain gap.
      const Point moved = place_point(rec, pp.x, pp.y, x, y, rotation);
      pass.placements.push_back({{"cap", d},
                                 {"net", net},
                                 {"pin", pin_label},
                                 {"side", edge.name},
                                 {"x", x},
                                 {"y", y},
                                 {"rotation", rotation},
                                 {"powerPad", d + "." + std::string(input::get_str(*power, "name"))},
                                 {"padToPinMm", round3(std::hypot(moved.x - pc.x, moved.y - pc.y))},
                                 {"slidMm", round3(slid)},
                                 {"from", {{"x", rec.x}, {"y", rec.y}, {"rotation", rec.rotation}}}});
      pass.moves.push_back({d, x, y, rotation});
    }

    std::optional<std::string> next;
    for (const json& entry : pass.skipped) {
      const json* cap = input::member(entry, "cap");
      // Only a skipped cap that is a part on the board holds space. An unknown designator has no
      // box, so it causes no new pass.
      if (cap == nullptr || !cap->is_string() || !records.contains(cap->get_ref<const std::string&>())) continue;
      std::string up = upper(cap->get_ref<const std::string&>());
      if (!kept.contains(up)) {
        next = std::move(up);
        break;
      }
    }
    // Every skipped cap with a part was already treated as an obstacle in this pass, so the plan
    // agrees with what will really stay in place.
    if (!next) return pass;
    kept.insert(std::move(*next));
  }
}

// Builds the input for a trial placement check from copies, so the caller's board and bodies
// remain as they were. The args are left empty on purpose of the result's shape: none of the
// caller's arguments reach that check.
json input_with_caps_moved(const json& input, const json& board, const PartRecords& records,
                           std::span<const CapMove> moves) {
  json moved = board;
  std::optional<json> companion = input::read_companion(input, "bodies");
  json* body_list = nullptr;
  // Bodies may come wrapped in an object under "bodies" or as a bare array. body_list points into
  // companion, which therefore must not be moved away before the last body has been updated.
  if (companion) {
    if (companion->is_object() && companion->contains("bodies") && (*companion)["bodies"].is_array()) {
      body_list = &(*companion)["bodies"];
    } else if (companion->is_array()) {
      body_list = &*companion;
    }
  }
  const auto each_moved = [&](json& list, auto&& fn) {
    if (!list.is_array()) return;
    for (json& item : list) {
      const json* ref = input::member(item, "ref");
      if (ref == nullptr || !ref->is_string()) continue;
      // Every move of a designator applies in planning order.
      for (const CapMove& m : moves) {
        if (m.ref != ref->get_ref<const std::string&>()) continue;
        if (const auto rec = records.find(m.ref); rec != records.end()) fn(item, rec->second, m);
      }
    }
  };
  if (moved.is_object()) {
    if (moved.contains("components")) {
      each_moved(moved["components"], [](json& c, const PartRecord&, const CapMove& m) {
        c["x"] = m.x;
        c["y"] = m.y;
        c["rotation"] = m.rotation;
      });
    }
    if (moved.contains("pads")) {
      each_moved(moved["pads"], [](json& pad, const PartRecord& rec, const CapMove& m) {
        // Each pad is carried from the part's recorded position to the new one. rec is never
        // updated here, so it still describes the part before the move.
        const Point p = place_point(rec, number_of(pad, "x"), number_of(pad, "y"), m.x, m.y, m.rotation);
        pad["x"] = p.x;
        pad["y"] = p.y;
        double r = std::fmod(number_of(pad, "rotation") + (m.rotation - rec.rotation), 360.0);
        // fmod keeps the sign, so a negative angle is lifted into 0 to 360. A pad at 0 in a part
        // turned from 270 to 90 gives -180, stored as 180.
        if (r < 0.0) r += 360.0;
        pad["rotation"] = r;
        pad.erase("copperPoints");
      });
    }
  }
  if (body_list != nullptr) {
    each_moved(*body_list, [](json& body, const PartRecord& rec, const CapMove& m) {
      const auto at = [&](double px, double py) { return place_point(rec, px, py, m.x, m.y, m.rotation); };
      // A turned box can swap its corners, so all four are moved and a new upright box is drawn
      // round them; moving only two could leave x0 greater than x1.
      BBox box;
      const double x0 = number_of(body, "x0"), y0 = number_of(body, "y0");
      const double x1 = number_of(body, "x1"), y1 = number_of(body, "y1");
      for (const Point p : {at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)}) box.expand(p);
      body["x0"] = box.min_x;
      body["y0"] = box.min_y;
      body["x1"] = box.max_x;
      body["y1"] = box.max_y;
      // The body reader prefers an outline by corners or by centre and size:
      // move those too, or the check would judge the body where it stood.
      if (json* corners = body.contains("corners") ? &body["corners"] : nullptr; corners && corners->is_array()) {
        for (json& corner : *corners) {
          if (!corner.is_array()) continue;
          const Point p = input::point_from_array(corner);
          const Point q = at(p.x, p.y);
          corner = json::array({q.x, q.y});
        }
      }
      const json* cx = input::member(body, "cx");
      const json* cy = input::member(body, "cy");
      // One numeric centre coordinate is enough to take this branch. The body then turns by the
      // same angle as its part.
      if ((cx != nullptr && cx->is_number()) || (cy != nullptr && cy->is_number())) {
        const Point q = at(number_of(body, "cx"), number_of(body, "cy"));
        body["cx"] = q.x;
        body["cy"] = q.y;
        body["rotation"] = number_of(body, "rotation") + (m.rotation - rec.rotation);
      }
    });
  }
  return {{"board", std::move(moved)}, {"bodies", companion ? std::move(*companion) : json(nullptr)}, {"args", json::object()}};
}

// Judges only what involves the moved caps: problems the board already had between other parts do
// not make the plan fail. Part boxes, the board edge and mounting holes are judged by
// placement_check, and the pads' distance to other nets' copper is tested here.
json validate_cap_moves(const json& input, const json& board, const PartRecords& records,
                        std::span<const CapMove> moves) {
  if (moves.empty()) return {{"ok", false}, {"reason", "nothing to place"}};
  std::set<std::string, std::less<>> by_ref;
  for (const CapMove& m : moves) by_ref.insert(m.ref);
  const json check = placement::placement_check(input_with_caps_moved(input, board, records, moves));
  const json* ok = input::member(check, "success");
  // When the check itself could not run, its whole reply is passed on so that the caller sees the
  // reason.
  if (ok == nullptr || *ok != true) return {{"ok", false}, {"check", check}};
  // An entry names its part in "ref" or a group in "parts"; it is kept if either holds a moved
  // cap.
  const auto kept = [&](std::string_view key) {
    json out = json::array();
    for (const json& entry : array_of(check, key)) {
      bool names = false;
      if (const json* ref = input::member(entry, "ref"); ref != nullptr && ref->is_string()) {
        names = by_ref.contains(ref->get_ref<const std::string&>());
      }
      for (const json& p : array_of(entry, "parts")) {
        if (p.is_string() && by_ref.contains(p.get_ref<const std::string&>())) names = true;
      }
      if (names) out.push_back(entry);
    }
    return out;
  };
  json overlaps = kept("courtyardOverlaps"), off = kept("offOrOverEdge"), holes = kept("onMountingHoles");
  // Each moved cap's pads against other nets' copper on their layers.
  const ForeignCopper copper(input, board);
  // Read from the original input, because the moved copy carries empty args and would lose
  // clearanceMm. This way the planner and the validation use the same distance.
  const double clearance = copper_clearance(input, input::args_of(input));
  json clashes = json::array();
  for (const CapMove& m : moves) {
    const auto rec = records.find(m.ref);
    if (rec == records.end()) continue;
    for (const input::BoardPad& pad : rec->second.pads) {
      const CopperShape shape = moved_pad_shape(rec->second, *pad.item, m.x, m.y, m.rotation);
      if (auto clash = copper.clash(shape, pad.net, pad.layer, is_through_pad(pad), clearance)) {
        (*clash)["cap"] = m.ref;
        (*clash)["pad"] = route::pad_label(*pad.item);
        clashes.push_back(std::move(*clash));
      }
    }
  }
  // nearEdge is reported for information and does not affect ok.
  const bool good = overlaps.empty() && off.empty() && holes.empty() && clashes.empty();
  return {{"ok", good},
          {"by", "placement_check on the board with the caps moved"},
          {"clearanceMm", clearance},
          {"copperClashes", std::move(clashes)},
          {"courtyardOverlaps", std::move(overlaps)},
          {"offOrOverEdge", std::move(off)},
          {"onMountingHoles", std::move(holes)},
          {"nearEdge", kept("nearEdge")}};
}

json place_decoupling(const json& input) {
  const auto board_or = input::require_board(input);
  if (!board_or) return board_or.error();
  const json& board = **board_or;
  // Static, because args is a reference and needs an object that is still there after this
  // statement.
  static const json kNoArgs = json::object();
  const json* args_member = input::member(input, "args");
  const json& args = args_member != nullptr && args_member->is_object() ? *args_member : kNoArgs;

  const json* named = input::member(args, "ic");
  // ref is consulted only when ic is absent; an ic that is present but not a string ends in
  // bad_args.
  if (named == nullptr) named = input::member(args, "ref");
  const std::string ic_ref(named != nullptr && named->is_string() ? text::trim(named->get_ref<const std::string&>())
                                                                  : std::string_view{});
  if (ic_ref.empty()) return input::error_reply("bad_args", "ic is required: the IC's reference (\"U1\")");

  double gap = 0.3;
  const json* g = input::member(args, "gapMm");
  if (g == nullptr) g = input::member(args, "gap");
  // A negative gap becomes 0 and a non-numeric one leaves 0.3. The value is used both between cap
  // and IC and between cap and other parts.
  if (g != nullptr && g->is_number()) gap = std::max(g->get<double>(), 0.0);

  const PartRecords records = part_records(board, input);
  const auto found = records.find(ic_ref);
  if (found == records.end()) return input::error_reply("no_such_part", ic_ref + " is not a part on this board");
  const PartRecord& ic = found->second;
  // The part's box at its present position. Without one there is no edge to place the caps
  // against, hence the refusal.
  const auto ic_box = placed_box(ic, ic.x, ic.y, ic.rotation);
  if (!ic_box) return input::error_reply("no_pads", ic.key + " has no pads in the board model");

  CapChoice choice = choose_decoupling_caps(records, ic, args);
  if (choice.caps.empty()) {
    json reply = input::error_reply("no_caps", "no capacitor across ground and a supply of " + ic.key + ": pass caps:[...]");
    reply["icPowerNets"] = choice.power_nets;
    reply["leftOut"] = std::move(choice.left_out);
    return reply;
  }
  CapPositions positions =
      plan_cap_positions(input, board, records, ic, *ic_box, gap, choice.caps, choice.match_nets, args);
  // Runs on the moves actually planned, before the positions are moved into the reply. The reply
  // says success even if caps were skipped or the check found faults, so callers need to read
  // validation.ok as well.
  json validation = validate_cap_moves(input, board, records, positions.moves);
  const json* rev = input::member(board, "revision");
  // The revision the plan was worked out from, null if the board has none. It is also handed on as
  // expectedRevision in moveArgs.
  const json revision = rev != nullptr ? *rev : json(nullptr);
  json parts = json::array();
  for (const CapMove& m : positions.moves) {
    parts.push_back({{"ref", m.ref}, {"x", m.x}, {"y", m.y}, {"rotation", m.rotation}});
  }
  const bool with_bodies = placement::read_body_boxes(input).has_value();
  return {{"success", true},
          {"ic", ic.key},
          {"icPowerNets", choice.power_nets},
          {"gapMm", gap},
          {"placements", std::move(positions.placements)},
          {"skipped", std::move(positions.skipped)},
          {"leftOut", std::move(choice.left_out)},
          {"moveArgs", {{"parts", std::move(parts)}, {"expectedRevision", revision}}},
          {"revision", revision},
          {"validation", std::move(validation)},
          {"measuredOn", with_bodies ? "part boxes: pads and 3D bodies"
                                     : "part boxes: pads only (pass bodies to keep clear of 3D bodies too)"},
          {"_hint", kHint}};
}

}  // namespace eda_checks::placetools
