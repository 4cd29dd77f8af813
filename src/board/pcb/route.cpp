// Route net: straight tracks along the caller's waypoint paths and a through
// via wherever a waypoint changes layer, unless a through-hole pad of the net
// already joins the layers there. All of it goes as one edit script.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "board/pcb/limits.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::error_reply;
using support::member;

// Sent with each waypoint refusal. The pair form has no place for a layer, so a layer change needs
// one of the object forms.
constexpr std::string_view kWaypointHint = "Waypoints are [x,y], {x,y,layer} or {pad:\"U1.3\"}.";
// Tolerance per axis, in mm, below which two successive waypoints count as one point and get no
// track.
constexpr double kSamePointMm = 0.000001;

json bad_waypoint(std::string error) { return error_reply("bad_args", error, kWaypointHint); }

// A length argument in units: the number when it is one, else the default.
std::int64_t units_or(const json* v, std::int64_t fallback) {
  // An absent argument takes the default, which is already in internal units and skips the mm
  // conversion.
  if (v == nullptr) return fallback;
  return mm_value_units(*v).value_or(fallback);
}

// The net's through-hole pads sorted by x, so that a layer change looks only
// at the pads within reach of its x.
class ThroughHoles {
 public:
  ThroughHoles(const BoardModel& board, std::string_view net) {
    for (const Pad& p : board.pads) {
      if (p.drill > 0.0 && p.net.kind == AgentValue::Kind::text && p.net.text == net) {
        // Half the larger side serves for both axes: a 1.6 by 2.4 mm pad gets 1.2.
        const double half = std::max(p.size_x, p.size_y) / 2.0;
        pads_.push_back({p.centre, half});
        // The largest half of all the pads kept sets how far any_at has to search on either side.
        reach_ = std::max(reach_, half);
      }
    }
    // any_at does a binary search on x, so the list must stay in this order; nothing is added
    // after the constructor.
    std::ranges::sort(pads_, {}, [](const Hole& h) { return h.centre.x; });
  }
  // Whether a pad's centre lies within half its larger size of the point, in x and in y.
  bool any_at(geom::Point at) const {
    // With reach_ 1.2 and at.x 10, the scan starts at the first hole with x of 8.8 or more and
    // ends past 11.2. With no holes the loop never runs and the answer is false.
    auto it = std::ranges::lower_bound(pads_, at.x - reach_, {}, [](const Hole& h) { return h.centre.x; });
    for (; it != pads_.end() && it->centre.x <= at.x + reach_; ++it) {
      // The window was cut for the largest pad, so each hole is tested again with its own half.
      if (std::abs(it->centre.x - at.x) <= it->half && std::abs(it->centre.y - at.y) <= it->half) return true;
    }
    return false;
  }

 private:
  struct Hole {
    geom::Point centre;
    double half;
  };
  std::vector<Hole> pads_;
  double reach_ = 0.0;
};

// The board's pads by "ref\0name", the first of equal keys; built on the first pad waypoint.
class PadIndex {
 public:
  // The index stores pointers into board.pads, so the board must outlive it and its pad list must
  // not change meanwhile.
  explicit PadIndex(const BoardModel& board) : board_(board) {}
  const Pad* find(std::string_view ref, std::string_view name) {
    if (!built_) {
      index_.reserve(board_.pads.size());
      for (const Pad& p : board_.pads) {
        if (p.ref.kind == AgentValue::Kind::text && p.name.kind == AgentValue::Kind::text) {
          // try_emplace leaves an existing entry alone, which is what makes the first of two equal
          // pads win.
          index_.try_emplace(key(p.ref.text, p.name.text), &p);
        }
      }
      // A flag of its own, since a board without named pads leaves the index empty and would
      // otherwise be scanned again on each call.
      built_ = true;
    }
    const auto it = index_.find(key(ref, name));
    return it != index_.end() ? it->second : nullptr;
  }

 private:
  static std::string key(std::string_view ref, std::string_view name) {
    std::string k(ref);
    // The NUL keeps the two parts apart: "A1" with "2" and "A" with "12" would both read "A12"
    // without it.
    k.push_back('\0');
    k += name;
    return k;
  }
  const BoardModel& board_;
  bool built_ = false;
  std::unordered_map<std::string, const Pad*> index_;
};

struct Waypoint {
  geom::Point at;
  // Points into the caller's arguments and owns nothing; null means the waypoint asks for no
  // layer.
  const json* layer = nullptr;
};

// Tries the pair form first, then the pad, then x and y. A pad that is not a string is passed over
// and x and y are required.
std::expected<Waypoint, json> read_waypoint(const json& w, PadIndex& pads) {
  if (w.is_array()) {
    // The size is tested before indexing, as a const json array does not check bounds. Elements
    // after the second are ignored.
    if (w.size() < 2 || !w[0].is_number() || !w[1].is_number()) return std::unexpected(bad_waypoint("bad point"));
    return Waypoint{{w[0].get<double>(), w[1].get<double>()}, nullptr};
  }
  // Read before the forms part, so that a pad waypoint can change the layer as well.
  const json* layer = member(w, "layer");
  if (const json* pad = member(w, "pad"); pad != nullptr && pad->is_string()) {
    const std::string& text = pad->get_ref<const std::string&>();
    // Splits at the first dot, so "J2.A.1" means pad "A.1" of "J2". A text without a dot is
    // refused like an unknown pad.
    const std::size_t dot = text.find('.');
    const Pad* found = dot == std::string::npos
                           ? nullptr
                           : pads.find(std::string_view(text).substr(0, dot), std::string_view(text).substr(dot + 1));
    if (found == nullptr) return std::unexpected(bad_waypoint("no pad " + text + " on the board"));
    return Waypoint{found->centre, layer};
  }
  const json* x = member(w, "x");
  if (x == nullptr || !x->is_number()) return std::unexpected(bad_waypoint("waypoint needs x"));
  const json* y = member(w, "y");
  if (y == nullptr || !y->is_number()) return std::unexpected(bad_waypoint("waypoint needs y"));
  return Waypoint{{x->get<double>(), y->get<double>()}, layer};
}

}  // namespace

// The caller cannot tell a missing or non-numeric value from a real 0.
double get_f64_or_zero(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// Checks the shared arguments first, then walks the paths and collects edit lines. A refusal at
// any waypoint drops the lines gathered so far, so no partial route is returned.
std::expected<std::vector<std::string>, json> route_paths(const BoardModel& board, const json& args) {
  const std::string net = support::text_member(args, "net");
  // The binary search relies on board.nets being sorted.
  if (!std::ranges::binary_search(board.nets, net)) {
    return std::unexpected(error_reply("unknown_net", "net " + net + " is not on the board",
                                       "Use a net name from zeziru_routing_state nets[]."));
  }
  const json* via_size = member(args, "viaSize");
  if (via_size == nullptr) via_size = member(args, "viaDiameter");
  // The raw arguments are checked here because units_or would quietly put the default in place of
  // a value it cannot convert.
  for (const auto& [name, value] : {std::pair{"width", member(args, "width")}, std::pair{"viaSize", via_size},
                                    std::pair{"viaDrill", member(args, "viaDrill")}}) {
    if (auto refused = size_refusal(name, value)) return std::unexpected(std::move(*refused));
  }
  const std::int64_t width = units_or(member(args, "width"), 98425);
  const std::int64_t via = units_or(via_size, 236220);
  const std::int64_t drill = units_or(member(args, "viaDrill"), 118110);
  // Runs after the defaults are filled in, so a viaDrill given alone is held against the default
  // via size.
  if (auto refused = drill_refusal("viaDrill", drill, via)) return std::unexpected(std::move(*refused));
  const json* start_layer = member(args, "layer");
  // Declared outside the path loop: a path starts on the layer where the one before it ended. A
  // start layer that cannot be read counts as 1.
  std::int64_t layer = start_layer != nullptr ? layer_number_from_arg(*start_layer).value_or(1) : 1;

  std::span<const json> paths;
  const json* paths_arg = member(args, "paths");
  const json* points = member(args, "points");
  if (paths_arg != nullptr && paths_arg->is_array()) {
    paths = {paths_arg->get_ref<const json::array_t&>().data(), paths_arg->size()};
  } else if (points != nullptr) {
    // A lone points value is viewed as a list of one path, so one loop serves both forms. With
    // neither argument the span is empty and so is the result.
    paths = {points, 1};
  }

  PadIndex pads(board);
  // Filled at the first real layer change, so a route on one layer never scans the pads.
  std::optional<ThroughHoles> holes;
  std::vector<std::string> lines;
  std::unordered_set<std::string> vias;
  for (const json& path : paths) {
    if (!path.is_array()) return std::unexpected(error_reply("bad_args", "each path is an array of waypoints", ""));
    // Starts empty for each path, so no track joins the end of one path to the start of the next.
    std::optional<geom::Point> previous;
    for (const json& w : path) {
      auto point = read_waypoint(w, pads);
      if (!point) return std::unexpected(std::move(point.error()));
      const geom::Point at = point->at;
      for (const double v : {at.x, at.y}) {
        if (auto refused = coordinate_refusal("a waypoint", v)) return std::unexpected(std::move(*refused));
      }
      // A repeated point draws nothing but can still change the layer below.
      if (previous && (std::abs(at.x - previous->x) > kSamePointMm || std::abs(at.y - previous->y) > kSamePointMm)) {
        // The track uses the layer in force before this waypoint's own: from layer 1, a waypoint
        // at (5,0) naming layer 32 gets a track on 1, then a via, and only later tracks are on 32.
        lines.push_back(EditLine("T")
                            .num(mm_to_units(previous->x))
                            .num(mm_to_units(previous->y))
                            .num(mm_to_units(at.x))
                            .num(mm_to_units(at.y))
                            .num(width)
                            .num(layer)
                            .text(net)
                            .take());
      }
      previous = at;
      if (point->layer == nullptr) continue;
      const std::optional<std::int64_t> named = layer_number_from_arg(*point->layer);
      // A layer that cannot be read leaves the current one in force, just like naming the same
      // layer again.
      if (!named || *named == layer) continue;
      if (!holes) holes.emplace(board, net);
      if (!holes->any_at(at)) {
        std::string line =
            EditLine("V").num(mm_to_units(at.x)).num(mm_to_units(at.y)).num(via).num(drill).num(1).num(32).text(net).take();
        // Compares whole lines after conversion to units, so paths that change layer at the same
        // spot share one via.
        if (vias.insert(line).second) lines.push_back(std::move(line));
      }
      // Set whether a via was added or a pad already made the joint.
      layer = *named;
    }
  }
  return lines;
}

// The lines are built from the same board model that passed the revision check, and edit_board
// receives that model with them. Each earlier failure returns its own reply before any edit is
// sent.
json route_net(const json& args, zeziru::Port& io) {
  auto board = check_board_revision(args, io);
  if (!board) return std::move(board.error());
  auto lines = route_paths(*board, args);
  if (!lines) return std::move(lines.error());
  return edit_board(*lines, *board, "route_net", io);
}

}  // namespace pcb
