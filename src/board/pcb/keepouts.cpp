// Keep-outs that bar copper, each as a closed polygon in millimetres: a
// keep-out track becomes a rectangle with square ends, an arc a band of
// chords, a fill a turned rectangle and a region its own outline.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "eda_base/geom/arc.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"

namespace pcb {
namespace {

// Geometry is computed on unrounded millimetres; only the final points are rounded.
double raw_mm(const nlohmann::json& v) { return v.is_number() ? v.get<double>() / kUnitsPerMm : 0.0; }
// Thousandths of a degree as degrees: 45000 gives 45, and a value that is not a number gives 0.
double raw_deg(const nlohmann::json& v) { return v.is_number() ? v.get<double>() / 1000.0 : 0.0; }

geom::Point raw_point(const nlohmann::json& item, std::size_t i) {
  return {raw_mm(item_at(item, i)), raw_mm(item_at(item, i + 1))};
}

// Entries 2 to 5 are the two ends and entry 6 the width. Both ends are pushed out by half the
// width: a track from (0, 0) to (10, 0) of width 2 covers x from -1 to 11 and y from -1 to 1.
std::vector<geom::Point> track_points(const nlohmann::json& item) {
  const geom::Point start = raw_point(item, 2), end = raw_point(item, 4);
  const double h = raw_mm(item_at(item, 6)) / 2.0;
  const geom::Vec d = end - start;
  const double len = geom::length(d);
  // A track of no length has no direction to divide out; taking the x axis makes it a square as
  // wide as the track.
  const geom::Vec u = len < 1e-9 ? geom::Vec{1.0, 0.0} : d / len;
  const geom::Vec a = u * h;
  const geom::Vec p = geom::perp(a);
  return {start - a + p, end + a + p, end + a - p, start - a - p};
}

std::vector<geom::Point> arc_points(const nlohmann::json& item) {
  const geom::Point c = raw_point(item, 2);
  const double r = raw_mm(item_at(item, 4));
  const double a1 = raw_deg(item_at(item, 5));
  const double a2 = raw_deg(item_at(item, 6));
  const double half = raw_mm(item_at(item, 7)) / 2.0;
  double sweep = a2 - a1;
  // Makes the sweep run counter-clockwise: 350 to 10 gives -340, then 20. Equal angles give a full
  // 360.
  if (!(sweep > 0.0)) sweep += 360.0;
  // ceil(sweep / 10), a negative or NaN count taken as 0, then at least 4.
  double count = std::ceil(sweep / 10.0);
  if (!(count > 0.0)) count = 0.0;
  // Capped while still a double, since converting an oversized or infinite value to size_t is
  // undefined. A sweep of 90 gives 9 steps; one of 20 gives 2, raised to 4.
  count = std::min(count, static_cast<double>(geom::kMaxArcSteps));
  const std::size_t steps = std::max<std::size_t>(static_cast<std::size_t>(count), 4);
  std::vector<geom::Point> out = geom::flatten(geom::Arc{c, r + half, a1, sweep}, steps);
  // When half the width exceeds the radius, the inner edge shrinks to the centre instead of taking
  // a negative radius.
  std::vector<geom::Point> inner = geom::flatten(geom::Arc{c, std::max(r - half, 0.0), a1, sweep}, steps);
  // The inner edge is added backwards so that the outline goes out along one edge and returns
  // along the other without crossing itself.
  out.insert(out.end(), inner.rbegin(), inner.rend());
  return out;
}

// The two points are opposite corners before turning. The corners are listed around the rectangle,
// then each is turned about its centre.
std::vector<geom::Point> fill_points(const nlohmann::json& item) {
  const geom::Point p1 = raw_point(item, 2), p2 = raw_point(item, 4);
  const double rotation = raw_deg(item_at(item, 6));
  const geom::Point c{(p1.x + p2.x) / 2.0, (p1.y + p2.y) / 2.0};
  std::vector<geom::Point> out;
  for (const geom::Point corner : {p1, geom::Point{p2.x, p1.y}, p2, geom::Point{p1.x, p2.y}}) {
    out.push_back(geom::rotated_about(corner, c, rotation));
  }
  return out;
}

std::vector<geom::Point> region_points(const nlohmann::json& item) {
  std::vector<geom::Point> out;
  const nlohmann::json& outline = item_at(item, 2);
  // An empty result is enough here, because keepout_shapes drops outlines of fewer than 3 points.
  if (!outline.is_array()) return out;
  for (const nlohmann::json& p : outline) out.push_back({raw_mm(item_at(p, 0)), raw_mm(item_at(p, 1))});
  return out;
}

struct KeepoutKind {
  std::string_view letter;
  std::string_view word;
  std::vector<geom::Point> (*points)(const nlohmann::json&);
};
// A new kind needs only a row here: the letter is matched against entry 0 of the item, and the
// word goes into the keep-out's name.
constexpr KeepoutKind kKinds[] = {
    {"t", "track", track_points},
    {"a", "arc", arc_points},
    {"f", "fill", fill_points},
    {"r", "region", region_points},
};

std::int64_t keepout_layer_number(const nlohmann::json& v) { return v.is_number_integer() ? json_int(v) : -1; }

}  // namespace

std::vector<Keepout> keepout_shapes(std::span<const nlohmann::json> items) {
  std::vector<Keepout> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const nlohmann::json& item = items[i];
    const nlohmann::json& letter = item_at(item, 0);
    const std::string_view kind_text = letter.is_string() ? std::string_view(letter.get_ref<const std::string&>()) : "";
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const KeepoutKind& k) { return k.letter == kind_text; });
    if (kind == std::end(kKinds)) continue;
    std::vector<geom::Point> points = kind->points(item);
    if (points.size() < 3) continue;
    for (geom::Point& p : points) p = {round4(p.x), round4(p.y)};
    // The number is the item's place in the agent's list, counted from 1, and skipped items still
    // count: a track after one unknown item is "keepout track 2".
    out.push_back({"keepout " + std::string(kind->word) + " " + std::to_string(i + 1), kind->word,
                   keepout_layer_number(item_at(item, 1)), {}, std::move(points)});
  }
  return out;
}

void name_keepout_layers(std::vector<Keepout>& keepouts) {
  // Layers are named before the filter below, which goes by the name alone.
  for (Keepout& k : keepouts) k.layer = k.layer_number == 56 ? "*.Cu" : layer_name(k.layer_number);
  std::erase_if(keepouts, [](const Keepout& k) { return k.layer != "*.Cu" && !k.layer.ends_with(".Cu"); });
}

}  // namespace pcb
