// 3D package bodies: the catalogue of eleven package families with their
// default dimensions, the faceted solids of a family (moulded body, leads,
// pads, balls, pins, the can of a capacitor), an optional top marking drawn as
// thin stroke solids, and the STEP AP214 text of the whole solid list. Frame:
// millimetres, IPC-7351 zero orientation, pin 1 top-left, seated on z = 0.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eda_checks::writers::body3d {

// The most solids one body may hold, marking strokes included; a larger
// request is refused before anything is built.
inline constexpr std::uint64_t kMaxSolids = 100000;

struct Point3 {
  double x = 0.0, y = 0.0, z = 0.0;
};
// A planar polygon; once its solid is built it runs counter-clockwise seen
// from outside the solid.
using BodyFace = std::vector<Point3>;

struct BodySolid {
  std::vector<BodyFace> faces;
  bool lead = false;     // a metal part: the lead colour
  bool marking = false;  // a marking stroke: the marking colour
};

struct FamilyDefaults {
  std::string_view name;
  nlohmann::json (*dimensions)();  // the default dimension object
};

// The eleven families in catalogue order: chip, soic, qfn, qfp, sot23, dfn,
// bga, melf, ecap, crystal, header.
std::span<const FamilyDefaults> family_defaults();

// The solids of a family over a dimension set that holds every key the family
// reads (its defaults with the caller's overrides); none for a name outside
// the catalogue.
std::optional<std::vector<BodySolid>> build_family_solids(std::string_view family, const nlohmann::json& dims);
// How many solids build_family_solids() would make, without making them
// (saturating); none for a name outside the catalogue.
std::optional<std::uint64_t> family_solid_count(std::string_view family, const nlohmann::json& dims);

// A count dimension: rounded to the nearest whole number (halves away from
// zero), at least 1, saturating beyond the unsigned 64-bit range.
std::uint64_t dim_count(const nlohmann::json& dims, std::string_view key);

BodySolid box_solid(double x0, double y0, double z0, double x1, double y1, double z1, bool lead);
// An upright prism: the polygon moved to (cx, cy), from z0 to z1; the low cap,
// the high cap, then one side a polygon edge, turned outward.
BodySolid prism_solid(std::span<const std::array<double, 2>> polygon, double cx, double cy, double z0, double z1,
                      bool lead);
// n points of a circle of radius r about the origin, at the angles (i + 0.5)·2π/n.
std::vector<std::array<double, 2>> circle_points(double r, std::size_t n);
// A gull-wing lead: distances along the lead's axis from the package centre
// (inner: the body edge, tip), its centre across the axis, width, thickness,
// exit height and foot length; sign −1 points it to −x, +1 to +x.
BodySolid gull_wing_lead(double inner, double tip, double centre, double width, double thickness, double exit_height,
                         double foot, double sign);
double signed_volume(std::span<const BodyFace> faces);

struct Bounds {
  double xmin, ymin, zmin, xmax, ymax, zmax;
};
// The extremes over every point of every face; a NaN never replaces a bound.
Bounds solids_bounds(std::span<const BodySolid> solids);

// ---- The STEP text -----------------------------------------------------------

// The entity counter and the text written so far; each entity line is
// "#n=...;" ended by LF.
struct StepWriter {
  std::uint64_t count = 0;
  std::string data;
};
std::uint64_t add_entity(StepWriter& writer, std::string_view body);
// Seven entities ending in the PRESENTATION_STYLE_ASSIGNMENT whose number it answers.
std::uint64_t write_color_style(StepWriter& writer, double red, double green, double blue);
// Fixed notation with six decimals; magnitudes below 5e-7 are 0.000000.
std::string step_real(double value);
// The 10 nm grid key under which two points are one vertex.
std::array<std::int64_t, 3> vertex_key(const Point3& point);
// The product name as the text carries it: apostrophes removed, backslashes
// doubled, characters below U+0020 dropped.
std::string step_product_name(std::string_view name);
// The whole exchange file of one product name and solid list.
std::string step_text(std::string_view name, std::span<const BodySolid> solids);

// The engine writer "generate_body": the input's `args` (family, dimensionsMm,
// marking, markingStyle, name) to the reply with the STEP text, or
// unknown_family, or bad_args for a body too large to build.
nlohmann::json generate_body(const nlohmann::json& input);

}  // namespace eda_checks::writers::body3d
