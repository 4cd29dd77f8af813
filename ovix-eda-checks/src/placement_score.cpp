// The placement score: deductions for overlaps, parts off the board,
// connectors deep inside it, decoupling capacitors far from their IC and long
// airlines, a score from 0 to 100 and its grade.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "eda_base/geom/path.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placement.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/schreview.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::placement {
namespace {

using nlohmann::json;
using placetools::round3;

const json& array_member(const json& v, std::string_view name) { return placetools::array_of(v, name); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The prefix must match as a whole: "J3" and "USB1" count, "JP1" doesn't. Failing that, a word
// anywhere in the pattern is enough, in any letter case, so U5 with the pattern "USB-C" counts as
// a connector.
bool is_connector(std::string_view ref, std::string_view pattern) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"J", "P", "CN", "USB", "CON"};
  static constexpr std::array<std::string_view, 8> kWords = {"connector", "usb",   "pinheader", "pin_header",
                                                             "terminalblock", "jst", "molex",     "barrel"};
  const std::string prefix = ref_prefix(ref);
  if (std::ranges::find(kPrefixes, prefix) != kPrefixes.end()) return true;
  const std::string lower = text::ascii_lower(pattern);
  return std::ranges::any_of(kWords, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::string ratsnest_detail(double mean, double share, double diagonal) {
  char text[256];
  // The 10 % and 40 % in this text restate the limits in the rats_points formula of
  // placement_score; change both together. snprintf cuts the text to fit the buffer.
  std::snprintf(text, sizeof text,
                "mean ratsnest edge %.2f mm is %.1f %% of the %.1f mm board diagonal (0 points at 10 %%, 20 at 40 %%)",
                mean, 100.0 * share, diagonal);
  return text;
}

}  // namespace

// Judges a net by its name alone, in any letter case, using the part after the last slash:
// "/power/+3V3" is read as "+3V3".
bool is_supply_name(std::string_view name) {
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string up(name);
  for (char& c : up) c = text::ascii_upper(c);
  if (up.starts_with('+')) return true;
  // The digit is required so that "-12V" counts as a supply and a signal such as "-IN" doesn't.
  if (up.size() >= 2 && up[0] == '-' && is_digit(up[1])) return true;
  static constexpr std::array<std::string_view, 15> kPrefixes = {"VCC",  "VDD",  "VBUS", "VBAT",  "VIN",
                                                                 "VSYS", "VREF", "VIO",  "VAA",   "AVDD",
                                                                 "DVDD", "IOVDD", "VMOT", "VOUT", "VREG"};
  // Tests just the start of the name, so "VCC_IO" matches, and so does "VINT" through "VIN".
  if (std::ranges::any_of(kPrefixes, [&](std::string_view p) { return up.starts_with(p); })) return true;
  // Looks for digits followed by a V, after any leading Vs. "3V3", "5V" and "V3V3" pass; "V5"
  // fails as no V follows the digit, and "VSS" fails as it has no digit. An empty name or one made
  // of Vs alone stops at npos.
  std::size_t i = up.find_first_not_of('V');
  if (i == std::string::npos) return false;
  const std::size_t digits = i;
  while (i < up.size() && is_digit(up[i])) ++i;
  return i > digits && i < up.size() && up[i] == 'V';
}

void add_deduction(double& total, json& deductions, std::string_view rule, std::size_t count, double per_item,
                   double cap, json items, std::string_view detail) {
  // The cap limits what one rule can cost: five overlaps at 10 each with a cap of 40 take 40
  // points, though count still reports 5.
  const double points = std::min(static_cast<double>(count) * per_item, cap);
  total += points;
  deductions.push_back({{"rule", rule},
                        {"count", count},
                        {"points", points},
                        {"perItem", per_item},
                        {"cap", cap},
                        {"items", std::move(items)},
                        {"detail", detail}});
}

// Works as a cursor: start pos at 0 and call again with the same components until nullopt. pos is
// left just past the returned component, and those without a text ref are skipped.
std::optional<std::pair<std::string, std::string>> next_component_pattern(const json& components, std::size_t& pos) {
  if (!components.is_array()) return std::nullopt;
  while (pos < components.size()) {
    const json& c = components[pos++];
    const json* ref = input::member(c, "ref");
    if (ref == nullptr || !ref->is_string()) continue;
    return std::pair{ref->get<std::string>(), std::string(input::get_str(c, "pattern"))};
  }
  return std::nullopt;
}

// Accepts pads of parts with the prefix "U" or "IC" that have at least three pads. pads_by_ref
// must cover the whole board, or that count comes out too low.
bool ic_pin_on_net(std::string_view supply_net, std::string_view capacitor, const PadsByRef& pads_by_ref,
                   const input::BoardPad& pad) {
  if (pad.net != supply_net) return false;
  if (!pad.ref_is_text) return false;
  const std::string_view r = pad.ref;
  if (r == capacitor) return false;
  const std::string prefix = ref_prefix(r);
  if (prefix != "U" && prefix != "IC") return false;
  const auto it = pads_by_ref.find(r);
  return it != pads_by_ref.end() && it->second.size() >= 3;
}

// Measured between pad centres, not between copper edges.
double pad_distance(const input::BoardPad& a, const input::BoardPad& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// outline must hold at least one point, and pads must be the list parts was built from, since
// part.pads holds positions in it. overlaps and off_edge are counts taken from the findings.
json placement_score(const json& board, std::span<const input::BoardPad> pads, const BoardParts& parts,
                     std::span<const Point> outline, std::size_t overlaps, std::size_t off_edge,
                     double connector_edge_mm, double decoupling_mm) {
  BBox ob = {outline[0].x, outline[0].y, outline[0].x, outline[0].y};
  for (const Point p : outline) {
    ob.min_x = std::min(ob.min_x, p.x);
    ob.min_y = std::min(ob.min_y, p.y);
    ob.max_x = std::max(ob.max_x, p.x);
    ob.max_y = std::max(ob.max_y, p.y);
  }
  const double dw = ob.max_x - ob.min_x, dh = ob.max_y - ob.min_y;
  // Serves as the yardstick for airline length, so that large and small boards are scored alike.
  const double diagonal = std::sqrt(dw * dw + dh * dh);

  std::unordered_map<std::string, std::string> patterns;
  std::size_t pos = 0;
  while (auto cp = next_component_pattern(array_member(board, "components"), pos)) patterns[cp->first] = cp->second;

  json connectors = json::array();
  for (const BoardPart& part : parts.parts) {
    if (!part.pad_box) continue;
    const std::string& ref = part.ref;
    const auto pat = patterns.find(ref);
    if (!is_connector(ref, pat == patterns.end() ? std::string_view() : std::string_view(pat->second))) continue;
    const BBox& b = *part.box;
    // Measures from the part's box to the nearest side of the outline's bounding box, not to the
    // outline itself. On a 100 x 80 board starting at (0, 0), a box over x 20..30 and y 10..15
    // gives min(20, 70, 10, 65) = 10. An overhanging box gives a negative value and isn't listed.
    const double d = std::min({b.min_x - ob.min_x, ob.max_x - b.max_x, b.min_y - ob.min_y, ob.max_y - b.max_y});
    if (d >= 0.0 && d > connector_edge_mm) connectors.push_back({{"ref", ref}, {"edgeDistanceMm", round3(d)}});
  }

  using input::BoardPad;
  // Both maps hold pointers into pads, and both skip empty names, so unconnected pads don't form a
  // net together.
  PadsByRef by_ref;
  std::map<std::string_view, std::vector<const BoardPad*>> by_net;  // net name order
  for (const BoardPad& pad : pads) {
    if (!pad.ref.empty()) by_ref[pad.ref].push_back(&pad);
    if (!pad.net.empty()) by_net[pad.net].push_back(&pad);
  }

  // Capacitors part by part, so that two that share a designator are each
  // judged on their own two pads.
  json far = json::array();
  for (const BoardPart& part : parts.parts) {
    const std::string& ref = part.ref;
    // Judges two-pad parts alone, as the test below needs one ground side and one supply side.
    if (ref_prefix(ref) != "C" || part.pads.size() != 2) continue;
    const std::array<const BoardPad*, 2> part_pads = {&pads[part.pads[0]], &pads[part.pads[1]]};
    std::size_t grounds = 0;
    const BoardPad* supply = nullptr;
    for (const BoardPad* p : part_pads) {
      if (schreview::is_ground_name(p->net)) {
        ++grounds;
      } else if (supply == nullptr && !p->net.empty()) {
        supply = p;
      }
    }
    // Exactly one pad must be on ground and the other on a named net. A capacitor between two
    // signals or with both pads on ground is no decoupling capacitor.
    if (supply == nullptr || grounds != 1) continue;
    const std::string_view net = supply->net;
    if (!is_supply_name(net)) continue;
    const auto on_net = by_net.find(net);  // holds the supply pad itself
    if (on_net == by_net.end()) continue;
    const BoardPad* nearest = nullptr;
    double nearest_d = 0.0;
    for (const BoardPad* p : on_net->second) {
      if (!ic_pin_on_net(net, ref, by_ref, *p)) continue;
      const double d = pad_distance(*supply, *p);
      // The strict comparison keeps the first pad found when two are equally near.
      if (nearest == nullptr || d < nearest_d) {
        nearest = p;
        nearest_d = d;
      }
    }
    // Without a matching IC pin on the net there is nothing to measure against, so the capacitor
    // costs no points.
    if (nearest != nullptr && nearest_d > decoupling_mm) {
      far.push_back({{"ref", ref},
                     {"net", net},
                     {"nearestPin", std::string(nearest->ref) + "." + std::string(nearest->name)},
                     {"distanceMm", round3(nearest_d)}});
    }
  }

  double total_mm = 0.0;
  std::size_t edges = 0;
  for (const auto& [net, net_pads] : by_net) {
    // A net with one pad has no airline. Ground and supply nets are counted like the rest.
    if (net_pads.size() < 2) continue;
    std::vector<Point> pts;
    pts.reserve(net_pads.size());
    for (const BoardPad* p : net_pads) pts.push_back({p->x, p->y});
    total_mm += geom::spanning_tree_length(pts);
    // A tree that joins n pads has n - 1 lines, the number the mean is taken over.
    edges += net_pads.size() - 1;
  }
  const double mean = edges > 0 ? total_mm / static_cast<double>(edges) : 0.0;
  const double share = edges > 0 && diagonal > 0.0 ? mean / diagonal : 0.0;
  // Rises in a straight line from 0 points at a share of 0.1 to 20 at 0.4, rounded to a tenth. A
  // share of 0.25 gives (0.25 - 0.1) / 0.3 = 0.5, so 200 * 0.5 / 10 = 10 points.
  const double rats_points = std::round(200.0 * std::min(1.0, std::max(0.0, (share - 0.1) / 0.3))) / 10.0;

  double total = 0.0;
  json deductions = json::array();
  add_deduction(total, deductions, "courtyard_overlap", overlaps, 10, 40, json::array(),
                "same-side parts that overlap (courtyardOverlaps)");
  add_deduction(total, deductions, "outside_board", off_edge, 10, 30, json::array(),
                "parts off or over the board edge (offOrOverEdge)");
  // connectors and far are passed as copies, because the reply at the end still needs the
  // originals.
  add_deduction(total, deductions, "connector_off_edge", connectors.size(), 5, 15, connectors,
                "connectors farther than connectorEdgeMm from the board edge");
  add_deduction(total, deductions, "decoupling_far", far.size(), 3, 15, far,
                "decoupling capacitors farther than decouplingMm from their IC's nearest pin on the same supply");
  // Added by hand rather than through add_deduction, as these points grow with length and not per
  // item; the entry therefore has no perItem.
  total += rats_points;
  deductions.push_back({{"rule", "ratsnest_length"},
                        {"count", edges},
                        {"points", rats_points},
                        {"cap", 20.0},
                        {"items", json::array()},
                        {"detail", ratsnest_detail(mean, share, diagonal)}});
  // The costliest rule comes first. Being stable, the sort leaves rules with equal points in the
  // order they were added.
  std::stable_sort(deductions.begin(), deductions.end(), [](const json& x, const json& y) {
    return x["points"].get<double>() > y["points"].get<double>();
  });
  // The caps add up to 40 + 30 + 15 + 15 + 20 = 120, so the total can pass 100 and the score has
  // to be held at 0.
  const double score = std::round(std::max(100.0 - total, 0.0));
  // Uses the rounded score, so 89.5 becomes 90 and earns an A.
  const char* grade = score >= 90 ? "A" : score >= 80 ? "B" : score >= 70 ? "C" : score >= 50 ? "D" : "F";
  return {{"score", score},
          {"grade", grade},
          {"deductions", std::move(deductions)},
          {"connectorsOffEdge", std::move(connectors)},
          {"decouplingFar", std::move(far)},
          {"ratsnest",
           {{"totalMm", round3(total_mm)},
            {"edges", edges},
            {"meanMm", round3(mean)},
            {"boardDiagonalMm", round3(diagonal)},
            {"share", round3(share)}}}};
}

}  // namespace eda_checks::placement
