// The arc of an outline edge (a board outline or a pour outline). Zeziru gives
// such an arc by its centre, radius and two angles, and the arc always runs
// counter-clockwise from the first angle to the second; the edge itself may
// run either way along it. On a concave corner the edge starts at the second
// angle and walks the arc clockwise. Every reader of outline arcs turns them
// into a directed arc here, so that outlines and pours agree.
#pragma once

#include <optional>

#include "eda_base/geom/arc.hpp"
#include "eda_base/geom/point.hpp"

namespace eda_checks::geom {

// The directed arc of an edge from `from` to `to`:
// - span s = (angle2 - angle1) wrapped into [0, 360), a full circle when 0;
// - `from` within 1 degree of angle1 (or no `from`): from angle1 through +s;
// - else `from` within 1 degree of angle2: from angle2 through -s;
// - else from the angle of `from` through the shorter turn to the angle of
//   `to` (no `to`: through +s).
Arc edge_arc(Point centre, double radius, double angle1_deg, double angle2_deg, std::optional<Point> from,
             std::optional<Point> to);

}  // namespace eda_checks::geom
