// SVG artwork as board regions. The reader turns an SVG document into its
// filled shapes as closed, flattened contours in the document's user units
// (every transform applied), with the document's millimetres per user unit
// when it gives a physical width, and a record of every element it left out.
// The importer places those contours on a board layer in millimetres and joins
// each hole to its outline by a zero-width slit, so that a tool that fills
// every contour it is given still leaves the holes open.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/point.hpp"
#include "eda_checks/writers/svgresult.hpp"

namespace eda_checks::writers::svgart {

using geom::Point;
using Contour = std::vector<Point>;

// One element left out, with the reason. Only the stroke-only record carries
// the element's `id` (null in JSON when the element has none).
struct SkipRecord {
  std::string element;  // the local tag name
  std::string why;
  bool with_id = false;
  std::optional<std::string> id;
};

// Where a contour came from: the shape element (numbered in reading order)
// and its fill rule.
struct ContourSource {
  std::uint32_t shape = 0;
  bool nonzero = true;  // false: evenodd
};

struct ParsedSvg {
  std::optional<double> mm_per_unit;  // only when the root has a usable physical width
  std::vector<Contour> contours;      // each closed implicitly, at least 3 points
  std::vector<ContourSource> sources; // one per contour
  std::vector<SkipRecord> skipped;    // in visiting order
};

// The records as a JSON array of {"element", "id"?, "why"}.
nlohmann::json skip_records_json(std::span<const SkipRecord> records);

// Reads a whole SVG document; tolerance is the largest distance, in user units,
// by which a flattened curve may leave the true one. The message on failure is
// "not an SVG: " with the XML reader's text, or "the document's root is not
// <svg>". Internal entities are expanded within amplification limits; a
// document that declares an external entity or an external DTD subset is refused.
// A reading past one million points or a hundred thousand contours is refused
// with a message that says so.
Result<ParsedSvg> parse_svg(std::string_view text, double tolerance);

// Curve flattening, appending to `out`: the cubic from p0 (not appended again)
// in n = ceil(sqrt(L / t)) steps (2 to 200), L the control polygon's length;
// the ellipse in n = ceil(pi (rx + ry) / sqrt(8 t)) points (16 to 360).
void flatten_cubic(Point p0, Point p1, Point p2, Point p3, double tolerance, Contour& out);
Contour ellipse_points(double cx, double cy, double rx, double ry, double tolerance);

// The importer's contour tests. signed_area is positive for a counter-clockwise
// contour with y up; point_in_contour is the even-odd crossing test;
// segment_crosses is true when PQ crosses an edge of the closed contour
// properly (both pairs of cross products of strictly opposite signs beyond
// 1e-12): touching, collinear and end-point contacts do not count.
double signed_area(std::span<const Point> contour);
bool point_in_contour(Point p, std::span<const Point> contour);
bool segment_crosses(Point p, Point q, std::span<const Point> contour);

// The artwork import: the SVG text (`svg`, else `args.svg`) placed at
// `args.at` ([x, y] mm, the top-left corner or with `anchor` "center" the
// centre) on `args.layer` (default "F.SilkS"), sized by `widthMm`, or `scale`
// times the document's own size, flattened within `toleranceMm` (0.02, at least
// 0.001) and mirrored when `mirror` (default: the layer starts with "B.").
// Answers the regions, or a failure reply: bad_args, bad_svg or nothing_to_import.
nlohmann::json import_svg(const nlohmann::json& input);

}  // namespace eda_checks::writers::svgart
