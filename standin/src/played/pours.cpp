// The played pour fill (Zeziru's repour of a polygon): the pour's outline less
// everything that is not its net, each piece of copper kept the clearance gap
// away, with its own pads joined as its connect style says.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "fields.hpp"
#include "played/clip.hpp"
#include "played/played.hpp"

namespace standin::played {
namespace {

using nlohmann::json;
using clip::Paths;

// Zeziru's defaults of a thermal relief: 10 mil spokes, a 10 mil air gap, four
// spokes; and of the smallest island kept: 2500 square mil.
constexpr double kReliefWidth = 100000, kReliefGap = 100000;
constexpr std::int64_t kReliefEntries = 4;
constexpr double kMinIslandArea = 2500.0 * 1e8;

struct Connect {
  char style = 'R';  // D direct, R relief, N none
  double width = kReliefWidth, gap = kReliefGap;
  std::int64_t entries = kReliefEntries;
};

double number(const json& obj, const char* key, double fallback) {
  const auto it = obj.is_object() ? obj.find(key) : obj.end();
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

// The connect style of a pour: its own, else the Polygon Connect rule of the
// best priority that takes it (a rule scoped to one named pour takes only that
// pour, and goes before a board-wide rule of the same priority), else a
// four-spoke relief.
Connect connect_of(const json& board, const json& info, const std::string& name) {
  Connect c;
  std::int64_t best = INT64_MAX;
  bool best_named = false;
  for (const json& rule : board.contains("rules") && board["rules"].is_array() ? board["rules"] : json::array()) {
    if (int_of(rule, "kind") != 20 || !bool_of(rule, "enabled", true)) continue;
    const std::string scope = text_of(rule, "scope1", "All");
    const bool named = scope.starts_with("IsNamedPolygon(");
    if (named && scope != "IsNamedPolygon('" + name + "')") continue;
    const std::int64_t priority = int_of(rule, "priority").value_or(INT64_MAX - 1);
    if (priority > best || (priority == best && (best_named || !named))) continue;
    best = priority;
    best_named = named;
    const std::string style = text_of(rule, "style", "relief");
    c.style = style == "direct" ? 'D' : style == "none" ? 'N' : 'R';
    if (const double w = number(rule, "reliefWidthMm", 0); w > 0) c.width = w * kUnitsPerMm;
    if (const auto n = int_of(rule, "reliefEntries"); n && *n > 0) c.entries = *n;
  }
  const std::string own = text_of(info, "connect");
  if (own == "D" || own == "R" || own == "N") c.style = own[0];
  // "R,width,gap,entries" from an edit of the pour.
  const std::string rule = text_of(info, "connectRule");
  std::vector<double> parts;
  for (std::size_t from = 2; rule.size() > 2 && from <= rule.size();) {
    const std::size_t comma = std::min(rule.find(',', from), rule.size());
    double v = 0;
    std::from_chars(rule.data() + from, rule.data() + comma, v);
    parts.push_back(v);
    from = comma + 1;
  }
  if (parts.size() == 3) {
    if (parts[0] > 0) c.width = parts[0];
    if (parts[1] > 0) c.gap = parts[1];
    if (parts[2] > 0) c.entries = static_cast<std::int64_t>(parts[2]);
  }
  if (const double w = number(info, "reliefWidth", 0); w > 0) c.width = w;
  if (const double g = number(info, "reliefGap", 0); g > 0) c.gap = g;
  if (const auto n = int_of(info, "reliefEntries"); n && *n > 0) c.entries = *n;
  return c;
}

// The spokes of a pad's relief: from its centre out past its air gap, along
// its sides' directions (two spokes: along its longer side only).
Paths spokes(const Copper& pad, const Connect& c) {
  double cx = 0, cy = 0;
  for (const Point& p : pad.path) cx += static_cast<double>(p[0]), cy += static_cast<double>(p[1]);
  cx /= static_cast<double>(pad.path.size()), cy /= static_cast<double>(pad.path.size());
  double reach = 0, turn = 0;
  for (const Point& p : pad.path) reach = std::max(reach, std::hypot(static_cast<double>(p[0]) - cx, static_cast<double>(p[1]) - cy));
  reach += pad.closed ? 0.0 : pad.half;
  if (pad.path.size() >= 2) {
    turn = std::atan2(static_cast<double>(pad.path[1][1] - pad.path[0][1]), static_cast<double>(pad.path[1][0] - pad.path[0][0]));
  }
  const double length = reach + c.gap + c.width;
  const std::int64_t n = c.entries <= 2 ? 2 : 4;
  Paths out;
  for (std::int64_t k = 0; k < n; ++k) {
    const double a = turn + static_cast<double>(k) * (n == 2 ? std::numbers::pi : std::numbers::pi / 2);
    const clip::Path line = {{std::llround(cx), std::llround(cy)},
                             {std::llround(cx + length * std::cos(a)), std::llround(cy + length * std::sin(a))}};
    for (auto& p : clip::butt_line(line, c.width / 2)) out.push_back(std::move(p));
  }
  return out;
}

// The regions of a fill, each outer ring with its holes; an island inside a
// hole comes after the region whose hole holds it.
void regions_of(const ClipperLib::PolyNode& node, const Paths& own, bool remove_dead, double min_area, json& out) {
  for (const ClipperLib::PolyNode* outer : node.Childs) {
    Paths piece{outer->Contour};
    json holes = json::array();
    for (const ClipperLib::PolyNode* hole : outer->Childs) {
      piece.push_back(hole->Contour);
      json points = json::array();
      for (const auto& p : hole->Contour) points.push_back({p.X, p.Y});
      holes.push_back(std::move(points));
    }
    const double size = std::abs(clip::area(piece));
    const bool dead = remove_dead && std::abs(clip::area(clip::intersection(piece, own))) <= 0;
    if (!dead && size >= min_area) {
      json points = json::array();
      for (const auto& p : outer->Contour) points.push_back({p.X, p.Y});
      out.push_back(json::array({std::move(points), std::move(holes)}));
    }
    for (const ClipperLib::PolyNode* hole : outer->Childs) regions_of(*hole, own, remove_dead, min_area, out);
  }
}

json fill_one(const json& board, const json& pour, const json& info, const std::string& name,
              const std::vector<Copper>& items, double gap) {
  const std::string net = pour.is_array() && !pour.empty() && pour[0].is_string() ? pour[0].get<std::string>() : "";
  const std::int64_t layer = pour.is_array() && pour.size() > 1 && pour[1].is_number_integer() ? pour[1].get<std::int64_t>() : 0;
  std::vector<Point> outline = outline_polygon(pour.is_array() && pour.size() > 2 ? pour[2] : json());
  if (outline.size() < 3) return json::array();
  Paths area{clip::to_path(outline)};
  if (!ClipperLib::Orientation(area[0])) ClipperLib::ReversePath(area[0]);
  area = clip::unite(area);
  Paths keep_out, own, joins;
  for (const json& c : board.contains("cutouts") && board["cutouts"].is_array() ? board["cutouts"] : json::array()) {
    if (int_of(c, "layer") != layer || !c.contains("points")) continue;
    std::vector<Point> points;
    for (const json& p : c["points"].is_array() ? c["points"] : json::array()) {
      if (p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number()) {
        points.push_back({std::llround(p[0].get<double>()), std::llround(p[1].get<double>())});
      }
    }
    if (points.size() >= 3) keep_out.push_back(clip::to_path(points));
  }
  const Connect connect = connect_of(board, info, name.empty() ? net : name);
  for (const Copper& item : items) {
    if (!item.on(layer)) continue;
    const bool same = !net.empty() && item.net == net;
    if (!same) {
      for (auto& p : clip::shape(item, gap)) keep_out.push_back(std::move(p));
      continue;
    }
    for (auto& p : clip::shape(item, 0)) own.push_back(std::move(p));
    if (item.kind != Copper::Kind::pad || connect.style == 'D') continue;
    for (auto& p : clip::shape(item, connect.style == 'R' ? connect.gap : gap)) keep_out.push_back(std::move(p));
    if (connect.style == 'R') {
      for (auto& p : spokes(item, connect)) joins.push_back(std::move(p));
    }
  }
  keep_out = clip::unite(keep_out);
  Paths fill = clip::difference(area, keep_out);
  if (!joins.empty()) {
    // Spokes stay inside the outline and away from other copper.
    Paths others;
    for (const Copper& item : items) {
      if (!item.on(layer) || (!net.empty() && item.net == net)) continue;
      for (auto& p : clip::shape(item, gap)) others.push_back(std::move(p));
    }
    Paths spoke_copper = clip::difference(clip::intersection(clip::unite(joins), area), clip::unite(others));
    for (auto& p : spoke_copper) fill.push_back(std::move(p));
  }
  ClipperLib::Clipper merge;
  merge.AddPaths(fill, ClipperLib::ptSubject, true);
  ClipperLib::PolyTree tree;
  merge.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  const bool remove_dead = bool_of(info, "removeDead", true);
  const double min_area = bool_of(info, "removeIslands", false) ? number(info, "minArea", kMinIslandArea) : 0.0;
  json regions = json::array();
  regions_of(tree, clip::unite(own), remove_dead && !net.empty(), min_area, regions);
  return regions;
}

}  // namespace

std::int64_t fill_pours(json& board) {
  json& state = board["routing_state"];
  if (!state.is_object()) return 0;
  json& polys = state["polys"];
  if (!polys.is_array()) polys = json::array();
  json& info = board["pour_info"];
  if (!info.is_array()) info = json::array();
  while (info.size() < polys.size()) info.push_back(nullptr);
  // Each pour keeps clear of the pours of other nets filled before it.
  std::vector<Copper> items = copper_items(board);
  const double gap = clearance_gap(board);
  const json names = board.contains("pour_names") && board["pour_names"].is_array() ? board["pour_names"] : json::array();
  for (std::size_t i = 0; i < polys.size(); ++i) {
    if (!info[i].is_object()) info[i] = {{"pourIndex", static_cast<std::int64_t>(i)}};
    const std::string name = i < names.size() && names[i].is_string() ? names[i].get<std::string>() : std::string();
    info[i]["regions"] = fill_one(board, polys[i], info[i], name, items, gap);
    for (Copper& fill : pour_fills(board, i)) items.push_back(std::move(fill));
  }
  return static_cast<std::int64_t>(polys.size());
}

}  // namespace standin::played
