// Pour outlines as plain point lists: each vertex in millimetres, with the
// inside points of every arc edge inserted after the vertex that starts it.
#include <nlohmann/json.hpp>

#include <cmath>

#include "eda_base/geom/arc.hpp"
#include "eda_base/geom/arc_edge.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"

namespace pcb {

// Each vertex is a positional list: x and y at 0 and 1, then for an arc edge the mark 1 at 2, the
// centre at 3 and 4, the radius at 5 and the angles at 6 and 7.
std::vector<geom::Point> pour_points(std::span<const nlohmann::json> vertices) {
  std::vector<geom::Point> out;
  const std::size_t n = vertices.size();
  out.reserve(n);
  const auto vertex_point = [&](std::size_t i) {
    return geom::Point{coord_to_mm_value(item_at(vertices[i], 0)), coord_to_mm_value(item_at(vertices[i], 1))};
  };
  for (std::size_t i = 0; i < n; ++i) {
    const nlohmann::json& v = vertices[i];
    const geom::Point p = vertex_point(i);
    out.push_back(p);
    if (json_int(item_at(v, 2)) != 1 || n < 2) continue;
    const geom::Point c{coord_to_mm_value(item_at(v, 3)), coord_to_mm_value(item_at(v, 4))};
    const double r = coord_to_mm_value(item_at(v, 5));
    const double a1 = angle_to_degrees_value(item_at(v, 6));
    const double a2 = angle_to_degrees_value(item_at(v, 7));
    // An arc without a radius is kept as a straight edge to the next vertex.
    if (r <= 0.0) continue;
    // The last vertex's edge ends at the first, which closes the outline.
    const geom::Arc arc = geom::edge_arc(c, r, a1, a2, p, vertex_point((i + 1) % n));
    // Both ends are vertices themselves, so j leaves out 0 and k: a 90 degree sweep in 18 steps
    // gives 17 points, 5 degrees apart.
    const std::size_t k = geom::steps_for_max_angle(arc.sweep_deg, 5.0, 1);
    for (std::size_t j = 1; j < k; ++j) {
      const double angle = arc.start_deg + arc.sweep_deg * static_cast<double>(j) / static_cast<double>(k);
      const geom::Point q = geom::point_at(arc, angle);
      out.push_back({round4(q.x), round4(q.y)});
    }
  }
  return out;
}

nlohmann::json pour_pieces(std::span<const nlohmann::json> vertices) {
  nlohmann::json out = nlohmann::json::array();
  for (const geom::Point p : pour_points(vertices)) out.push_back(nlohmann::json::array({p.x, p.y}));
  return out;
}

}  // namespace pcb
