// The DXF R12 writer: one document per requested board layer, drawn from the
// board model (outline, tracks, arcs, pads, vias, pour fills or the polygons as
// drawn), in millimetres or inches. It writes no file: the texts come back in
// the reply and the caller stores them. The small helpers below are shared with
// the other board writers.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/point.hpp"
#include "eda_base/jsonio.hpp"

namespace eda_checks::writers::dxf {

// One document while it is written: the entity text, how many entities it
// holds and the factor every coordinate, radius and width is multiplied by.
struct DxfWriter {
  std::string text;
  std::uint64_t entities = 0;
  double scale = 1.0;
};

// A polyline vertex; the bulge belongs to the segment to the next vertex
// (tangent of a quarter of its included angle, positive counter-clockwise).
struct PolylineVertex {
  double x = 0.0, y = 0.0, bulge = 0.0;
};

// The writer on {board, pours, args}: args.layers (required), units ("in" or
// millimetres), contours (Edge.Cuts as one closed polyline).
nlohmann::json export_dxf(const nlohmann::json& input);

void write_polyline(DxfWriter& w, std::string_view layer, std::span<const PolylineVertex> vertices, bool closed,
                    double width);
void write_circle(DxfWriter& w, std::string_view layer, double cx, double cy, double radius);
// The whole document around the entity text; units code 1 is inches, 4 millimetres.
std::string write_document(int units_code, std::string_view entities);
// Six decimals of scale times value, correctly rounded.
std::string coord_text(double scale, double value);
// One vertex per element of an array of [x, y]; none for anything else.
std::vector<PolylineVertex> point_list(const nlohmann::json& value);
// The bulge of an outline arc edge from its start point: positive when the edge
// runs counter-clockwise from angle1, negative when it runs clockwise from its
// other end. A full turn gives tan(90 degrees).
double edge_bulge(const nlohmann::json& edge);
// A local point (a, b) turned by angle (radians) and moved to the origin.
PolylineVertex place_point(double origin_x, double angle, double origin_y, double a, double b);
bool is_copper_layer(std::string_view name);
// The member of a board item, borrowed; a JSON null when it is missing.
inline constexpr auto& member_ref = jsonio::member_or_null_ref;
// A point stored under the member as an object {x, y}; (0, 0) when missing.
geom::Point object_point(const nlohmann::json& item, std::string_view name);
// The item's layer when it is a copper layer name.
std::optional<std::string> copper_layer_of(const nlohmann::json& item);

}  // namespace eda_checks::writers::dxf
