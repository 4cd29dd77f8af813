/*
 * Suggests quarter turns for two-pad parts that would shorten the straight-line connections to the
 * rest of the board. check_orientation reads the arguments and calls orientation_advice, which
 * groups the pads by net and by part, scores each part at its present angle and at three turns
 * with airline_score, and keeps the turns that save enough. The board is only read, so each part
 * is scored with the others where they stand and the suggestions do not build on one another.
 */
#include "eda_checks/space.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "eda_base/geom/path.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::space {
namespace {

using nlohmann::json;

constexpr std::string_view kOrientationHint =
    "Advisory only: each two-pad part's quarter turns scored by airline length (MST of a routable net with the pad "
    "there; distance to the nearest pad of a plane-like net such as GND). Turn with move_parts {parts:[{ref, "
    "rotation}]} (position kept), then reroute those nets. Routed copper is not considered: on a routed board, treat "
    "these as hints.";

// A text member, "" when absent or no text.
std::string text_of(const json& item, std::string_view name) {
  const json* value = input::member(item, name);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// Pads without a net are left out, as they have no airline. The ref is stored with the position so
// that a part's own pads can be left out when it is scored.
NetPadMap net_pad_map(std::span<const json> pads) {
  NetPadMap nets;
  for (const json& pad : pads) {
    std::string net = placetools::net_of(pad);
    if (net.empty()) continue;
    nets[std::move(net)].push_back(
        {text_of(pad, "ref"), {placetools::number_of(pad, "x"), placetools::number_of(pad, "y")}});
  }
  return nets;
}

// Adds up one length per pad of the part, with the pad turned by turn_deg about the origin and the
// other parts fixed. Scores mean something only against scores of the same part, because the tree
// length also holds the links between other parts.
double airline_score(std::span<const json* const> pads, double origin_x, double origin_y, const NetPadMap& nets,
                     std::string_view ref, std::uint64_t plane_net_pads, double turn_deg) {
  const double t = turn_deg * std::numbers::pi / 180.0;
  const double c = std::cos(t);
  const double s = std::sin(t);
  double total = 0.0;
  std::vector<geom::Point> points;
  for (const json* pad : pads) {
    const auto found = nets.find(placetools::net_of(*pad));
    if (found == nets.end()) continue;  // no net, or one without pads
    const double dx = placetools::number_of(*pad, "x") - origin_x;
    const double dy = placetools::number_of(*pad, "y") - origin_y;
    // A plain rotation about the part origin: at 90 degrees an offset of (1, 0) becomes (0, 1).
    const geom::Point turned{origin_x + dx * c - dy * s, origin_y + dx * s + dy * c};
    points.clear();
    for (const NetPad& other : found->second) {
      // The part's own pads are left out, since their stored positions belong to the present
      // angle. A net found on this part alone then has no points and adds nothing.
      if (other.ref != ref) points.push_back(other.at);
    }
    if (points.empty()) continue;
    // The count is of other parts' pads. Below the limit the net is measured as a spanning tree;
    // from the limit on it is treated as a plane, where just the nearest pad matters.
    if (points.size() < plane_net_pads) {
      points.push_back(turned);
      total += geom::spanning_tree_length(points);
    } else {
      double nearest = std::numeric_limits<double>::infinity();
      for (const geom::Point p : points) nearest = std::min(nearest, std::hypot(p.x - turned.x, p.y - turned.y));
      total += nearest;
    }
  }
  return total;
}

// pos is moved past each item read, so repeated calls walk the list. Items that are not text are
// skipped, and nullopt marks the end.
std::optional<std::string> next_upper_item(std::span<const json> items, std::size_t& pos) {
  while (pos < items.size()) {
    const json& item = items[pos++];
    if (item.is_string()) return text::ascii_upper(item.get<std::string>());
  }
  return std::nullopt;
}

// Items with a numeric saving come before those without, larger savings first. Two items without
// one compare as equal, which keeps the order valid for sorting.
bool saves_more_first(const json& a, const json& b) {
  const json* sa = input::member(a, "savesMm");
  const json* sb = input::member(b, "savesMm");
  const bool na = sa && sa->is_number();
  const bool nb = sb && sb->is_number();
  if (na != nb) return na;
  return na && sa->get<double>() > sb->get<double>();
}

std::uint64_t non_negative_integer_or(const json* value, std::uint64_t fallback) {
  if (!value || !value->is_number_integer()) return fallback;
  // The sign must be tested before the unsigned read, or -1 would turn into a huge number.
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return fallback;
  return value->get<std::uint64_t>();
}

std::uint64_t plane_net_pads_arg(const json* value) { return non_negative_integer_or(value, kDefaultPlaneNetPads); }

// The names in parts must already be upper case, because only the board's ref is converted here.
// An empty list means all parts.
OrientationAdvice orientation_advice(const json& board, std::span<const std::string> parts,
                                     double min_improvement_mm, std::uint64_t plane_net_pads) {
  OrientationAdvice advice;
  const auto pads = input::array_items(board, "pads");
  const NetPadMap nets = net_pad_map(pads);
  // The pads of each designator in board order, gathered once.
  std::unordered_map<std::string, std::vector<const json*>> pads_of;
  // These pointers refer to the board's own pads, so the board must not change while the map is in
  // use.
  for (const json& pad : pads) pads_of[text_of(pad, "ref")].push_back(&pad);
  static const std::vector<const json*> kNoPads;

  for (const json& part : input::array_items(board, "components")) {
    const std::string ref = text_of(part, "ref");
    if (!parts.empty() && std::ranges::find(parts, text::ascii_upper(ref)) == parts.end()) continue;
    const auto found = pads_of.find(ref);
    const std::vector<const json*>& own = found == pads_of.end() ? kNoPads : found->second;
    if (own.size() != 2) continue;
    const double x = placetools::number_of(part, "x");
    const double y = placetools::number_of(part, "y");
    const double rotation = placetools::number_of(part, "rotation");
    const double now = airline_score(own, x, y, nets, ref, plane_net_pads, 0);
    ++advice.checked;
    double best = now;
    int turn = 0;
    for (const int t : {90, 180, 270}) {
      const double score = airline_score(own, x, y, nets, ref, plane_net_pads, t);
      // The small margin keeps rounding noise from winning: on a tie the present angle, or the
      // smaller turn, stays.
      if (score < best - 1e-9) {
        best = score;
        turn = t;
      }
    }
    const double saves = now - best;
    if (saves < min_improvement_mm) continue;
    // Brings the angle into 0 up to 360: 270 + 180 = 450 gives 90, and -270 + 90 = -180 gives 180.
    double suggested = std::fmod(rotation + turn, 360.0);
    if (suggested < 0) suggested += 360.0;
    const json* given = input::member(part, "rotation");
    advice.suggestions.push_back({{"ref", ref},
                                  {"rotation", given && given->is_number() ? *given : json(0)},
                                  {"suggested", suggested},
                                  {"airlineNowMm", placetools::round3(now)},
                                  {"airlineThenMm", placetools::round3(best)},
                                  {"savesMm", placetools::round3(saves)}});
  }
  // The sort is stable, so parts with the same rounded saving stay in board order.
  std::ranges::stable_sort(advice.suggestions, saves_more_first);
  return advice;
}

json check_orientation(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return board.error();
  const json& args = input::args_of(input);
  const double min_improvement = input::get_f64_or(args, "minImprovementMm", kDefaultMinImprovementMm);
  const std::uint64_t plane = plane_net_pads_arg(input::member(args, "planeNetPads"));
  std::vector<std::string> parts;
  const auto items = input::array_items(args, "parts");
  for (std::size_t pos = 0; auto item = next_upper_item(items, pos);) parts.push_back(std::move(*item));
  OrientationAdvice advice = orientation_advice(**board, parts, min_improvement, plane);
  return {{"success", true},
          {"checked", advice.checked},
          {"suggestions", std::move(advice.suggestions)},
          {"_hint", kOrientationHint}};
}

}  // namespace eda_checks::space
