// The pad field of one part as the fan-out plan sees it: surface pads split
// into signal and exposed pads by area, the pitch, BGA or perimeter, and the
// small helpers the fan-out and decoupling plans share.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "eda_base/geom/grid.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_base/text.hpp"

namespace eda_checks::placetools {

using nlohmann::json;

// Takes its own copy because nth_element reorders the values. For an even count it returns the
// upper of the two middle values, not their mean: {1, 2, 3, 4} gives 3.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

Edge nearest_edge(const BBox& box, double x, double y) {
  const Edge candidates[] = {{-1, 0, "left"}, {1, 0, "right"}, {0, -1, "bottom"}, {0, 1, "top"}};
  // In the same order as candidates. The distances are signed, so a point outside the box gets a
  // negative one and that side wins. On a tie the earlier side is kept, left before right before
  // bottom before top.
  const double distances[] = {x - box.min_x, box.max_x - x, y - box.min_y, box.max_y - y};
  std::size_t best = 0;
  for (std::size_t i = 1; i < 4; ++i) {
    if (distances[i] < distances[best]) best = i;
  }
  return candidates[best];
}

std::int64_t ring_number(Point ball, const BBox& box, double pitch) {
  const double r = std::min({std::round((ball.x - box.min_x) / pitch), std::round((box.max_x - ball.x) / pitch),
                             std::round((ball.y - box.min_y) / pitch), std::round((box.max_y - ball.y) / pitch)});
  // A zero pitch can give 0/0. This and the limits below are needed because casting NaN or an
  // out-of-range double to an integer is undefined.
  if (std::isnan(r)) return 0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (r >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (r <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string pad_label(std::string_view designator, const json& pad) {
  std::string out(designator);
  out += '.';
  out += input::get_str(pad, "name");
  return out;
}

json layer_point(double x, double y, std::string_view layer) {
  return {{"x", round3(x)}, {"y", round3(y)}, {"layer", layer}};
}

Point pad_centre(const json& pad) { return {number_of(pad, "x"), number_of(pad, "y")}; }

// Leading slashes and letter case are ignored. GND may stand anywhere, so "/AGND" counts, while
// VSS must start the name or end it as "_VSS".
bool is_ground_net(std::string_view net) {
  while (!net.empty() && net.front() == '/') net.remove_prefix(1);
  const std::string up = text::to_upper(net);
  const std::string_view s = up;
  return s.find("GND") != std::string_view::npos || s.starts_with("VSS") || s == "0V" || s.ends_with("_VSS");
}

// Works in steps that build on each other: drilled pads are dropped, the rest split by area into
// signal and exposed, then pitch, box and package type are found from the signal pads alone. A
// large thermal pad would otherwise pass for an inner ball. Fewer than four surface pads are
// refused.
std::expected<PadField, PadFieldRefusal> analyse_pad_field(std::span<const json* const> pads,
                                                           std::optional<double> pitch, double rotation_deg) {
  PadField field;
  for (const json* pad : pads) {
    if (number_of(*pad, "drill") == 0.0) field.surface.push_back(pad);
  }
  if (field.surface.size() < 4) return std::unexpected(PadFieldRefusal{field.surface.size(), false});

  std::vector<double> areas;
  areas.reserve(field.surface.size());
  for (const json* pad : field.surface) areas.push_back(number_of(*pad, "sizeX") * number_of(*pad, "sizeY"));
  // The median is barely moved by one or two large pads. With eight pads of 0.3 mm² and one of 9
  // mm² it is 0.3, the limit is 1.2, and the large one is exposed.
  const double threshold = 4.0 * median(areas).value_or(0.0);
  for (std::size_t i = 0; i < field.surface.size(); ++i) {
    (areas[i] > threshold ? field.exposed : field.signal).push_back(field.surface[i]);
  }

  std::vector<Point> centres;
  centres.reserve(field.signal.size());
  for (const json* pad : field.signal) centres.push_back(pad_centre(*pad));

  // A positive pitch from the caller is taken as it is. Zero or less is treated like none, and the
  // pitch is measured.
  if (pitch && *pitch > 0.0) {
    field.pitch = *pitch;
  } else {
    // Nearest neighbours through the grid: each centre asks a growing square
    // round itself until the nearest candidate lies within the square.
    std::vector<geom::BBox> boxes;
    boxes.reserve(centres.size());
    for (const Point c : centres) boxes.push_back(geom::BBox::around(c, 0, 0));
    const geom::Grid grid = geom::Grid::over(boxes);
    BBox extent;
    for (const Point c : centres) extent.expand(c);
    const double span = std::max(extent.width(), extent.height());
    std::vector<double> nearest;
    nearest.reserve(centres.size());
    std::vector<geom::Grid::Id> found;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      double best = std::numeric_limits<double>::max();
      for (double r = std::max(grid.cell_size(), 1e-6);; r *= 2.0) {
        found.clear();
        grid.query(geom::BBox::around(centres[i], r, r), found);
        for (const auto id : found) {
          if (id == i) continue;
          best = std::min(best, std::hypot(centres[id].x - centres[i].x, centres[id].y - centres[i].y));
        }
        // Centres outside the square are farther than r, so a best within r is final. The span
        // test ends the search once the square covers the whole field, which a centre without
        // neighbours needs.
        if (best <= r || r > span) break;
      }
      nearest.push_back(best);
    }
    const auto m = median(std::move(nearest));
    if (!m) return std::unexpected(PadFieldRefusal{field.surface.size(), true});
    field.pitch = round3(*m);
    // Pads lying on top of each other can give a pitch of 0, which would break the tests based on
    // half a pitch.
    if (!(field.pitch > 0.0)) return std::unexpected(PadFieldRefusal{field.surface.size(), false, true});
  }

  double sx = 0.0, sy = 0.0;
  for (const Point c : centres) {
    sx += c.x;
    sy += c.y;
    field.box.expand(c);
  }
  const double n = static_cast<double>(centres.size());
  field.centroid = {sx / n, sy / n};
  // A pad farther than half a pitch inside every side of the part's own box
  // is an inner ball.
  const double turn = -rotation_deg * geom::kDegToRad;
  // The centres are turned back by the part's rotation so that its sides lie along the axes.
  // Measured against an upright box, the edge pads of a part at 45 degrees would look like inner
  // balls.
  const double cs = std::cos(turn), sn = std::sin(turn);
  std::vector<Point> own;
  own.reserve(centres.size());
  BBox own_box;
  for (const Point c : centres) {
    const geom::Vec v = c - field.centroid;
    own.push_back({v.x * cs - v.y * sn, v.x * sn + v.y * cs});
    own_box.expand(own.back());
  }
  field.package = "perimeter";
  for (const Point c : own) {
    // In a 3 x 3 field at 0.8 mm pitch the middle ball lies 0.8 mm inside each side, more than
    // 0.4, so the part is a BGA. Pads in a single ring have distance 0 and stay "perimeter".
    const double d = std::min({c.x - own_box.min_x, own_box.max_x - c.x, c.y - own_box.min_y, own_box.max_y - c.y});
    if (d > field.pitch / 2.0) {
      field.package = "bga";
      break;
    }
  }
  return field;
}

}  // namespace eda_checks::placetools
