// Package body geometry: the family catalogue, boxes, prisms, gull-wing leads
// and the family rules that lay them out, each solid turned outward by the
// sign of its volume.
#include "eda_checks/writers/body3d.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace eda_checks::writers::body3d {
namespace {

using nlohmann::json;

// Ceiling for counts taken from caller-supplied dimensions. A sum or product that would pass it
// sticks here, so a huge pin count still compares as too large instead of wrapping round to a
// small number.
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// Compares a with the room left above b before adding, because the sum itself could already have
// wrapped.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }
// The zero test comes first because the overflow test divides by a.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kSaturated / a ? kSaturated : a * b;
}

// Values here and below are the starting dimension set in millimetres; generate_body lays the
// caller's numbers over them.
json chip_defaults() { return {{"D", 1.6}, {"E", 0.8}, {"A", 0.45}, {"L", 0.3}}; }
json soic_defaults() {
  return {{"pins", 8}, {"D", 4.9}, {"E", 6.0}, {"E1", 3.9}, {"A", 1.75}, {"A1", 0.15},
          {"b", 0.42}, {"e", 1.27}, {"L", 0.6}, {"c", 0.2}};
}
json qfn_defaults() {
  return {{"pins", 16}, {"D", 4.0}, {"E", 4.0}, {"A", 0.9}, {"b", 0.3},
          {"e", 0.65},  {"L", 0.4}, {"D2", 2.1}, {"E2", 2.1}};
}
json qfp_defaults() {
  return {{"pins", 32}, {"D", 9.0}, {"E", 9.0}, {"D1", 7.0}, {"E1", 7.0}, {"A", 1.2},
          {"A1", 0.1},  {"b", 0.37}, {"e", 0.8}, {"L", 0.6},  {"c", 0.15}};
}
json sot23_defaults() {
  return {{"pins", 3}, {"D", 2.9}, {"E", 2.4}, {"E1", 1.3}, {"A", 1.0}, {"A1", 0.05},
          {"b", 0.4},  {"e", 0.95}, {"L", 0.4}, {"c", 0.12}};
}
json dfn_defaults() {
  return {{"pins", 8}, {"D", 3.0}, {"E", 3.0}, {"A", 0.85}, {"b", 0.3},
          {"e", 0.65}, {"L", 0.4}, {"D2", 2.4}, {"E2", 1.6}};
}
json bga_defaults() {
  return {{"rows", 4}, {"cols", 4}, {"D", 4.0}, {"E", 4.0}, {"A", 1.2}, {"A1", 0.25}, {"b", 0.4}, {"e", 0.8}};
}
json melf_defaults() { return {{"D", 3.5}, {"E", 1.4}, {"L", 0.45}}; }
json ecap_defaults() { return {{"D", 6.3}, {"A", 5.4}, {"E", 6.6}}; }
json crystal_defaults() { return {{"D", 3.2}, {"E", 2.5}, {"A", 0.8}, {"b", 1.2}, {"L", 1.0}}; }
json header_defaults() { return {{"pins", 4}, {"rows", 1}, {"e", 2.54}, {"A", 2.5}, {"L", 3.0}, {"L1", 6.0}, {"b", 0.64}}; }

// The names are the ones family_solid_count and build_family_solids compare against, so a new
// entry needs a branch in both. The array size must grow with it: a size larger than the list
// would leave entries with a null function pointer. generate_body lists the names in this order
// when a family is unknown.
constexpr std::array<FamilyDefaults, 11> kCatalogue = {{
    {"chip", &chip_defaults},
    {"soic", &soic_defaults},
    {"qfn", &qfn_defaults},
    {"qfp", &qfp_defaults},
    {"sot23", &sot23_defaults},
    {"dfn", &dfn_defaults},
    {"bga", &bga_defaults},
    {"melf", &melf_defaults},
    {"ecap", &ecap_defaults},
    {"crystal", &crystal_defaults},
    {"header", &header_defaults},
}};

// A length dimension; every key a family reads is in its defaults.
double dim(const json& dims, std::string_view key) {
  // A missing key or a value that is not a number reads as 0.0. Negative numbers pass through
  // unchanged.
  if (!dims.is_object()) return 0.0;
  const auto it = dims.find(key);
  return it != dims.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Reversing the point order of a face flips its normal and leaves its shape alone.
void reverse_faces(BodySolid& solid) {
  for (BodyFace& face : solid.faces) std::ranges::reverse(face);
}

// A negative volume means the faces wind inward. Zero or NaN fails the comparison, and the solid
// is left as built.
void orient_outward(BodySolid& solid) {
  if (signed_volume(solid.faces) < 0.0) reverse_faces(solid);
}

// The prism pattern: the low cap (points reversed), the high cap, then one
// four-sided face per polygon edge. `at` maps a polygon point and a level to
// a point of space.
template <typename At>
BodySolid prism(std::size_t n, double low, double high, bool lead, At at) {
  BodySolid solid;
  solid.lead = lead;
  solid.faces.reserve(n + 2);
  BodyFace bottom;
  BodyFace top;
  bottom.reserve(n);
  top.reserve(n);
  // The low cap runs backwards so that it faces away from the high cap. The decrement inside the
  // condition lets an unsigned index reach 0 without wrapping.
  for (std::size_t i = n; i-- > 0;) bottom.push_back(at(i, low));
  for (std::size_t i = 0; i < n; ++i) top.push_back(at(i, high));
  solid.faces.push_back(std::move(bottom));
  solid.faces.push_back(std::move(top));
  // Running i from 1 to n lets i % n close the ring: with n = 4 the last face joins points 3 and
  // 0.
  for (std::size_t i = 1; i <= n; ++i) {
    solid.faces.push_back({at(i - 1, low), at(i % n, low), at(i % n, high), at(i - 1, high)});
  }
  // The polygon may wind either way, low may lie above high and at may mirror, so the orientation
  // is settled here from the finished faces rather than asked of callers.
  orient_outward(solid);
  return solid;
}

// Reflects a lead built pointing to +x onto a quad's bottom or top row; a
// reflection turns a solid inside out, so the faces are reversed after it.
void reflect(BodySolid& solid, bool bottom) {
  for (BodyFace& face : solid.faces) {
    for (Point3& p : face) {
      // Both coordinates are copied first because p.x is overwritten before p.y is computed. For
      // the bottom row (4.5, 2.8) becomes (-2.8, -4.5); for the top row it becomes (2.8, 4.5).
      const double x = p.x;
      const double y = p.y;
      p.x = bottom ? -y : y;
      p.y = bottom ? -x : x;
    }
  }
  reverse_faces(solid);
}

// The measures shared by the leads of one row. A lead then differs only by its centre along y and
// by sign, which is 1 for a lead pointing to +x and -1 for one pointing to -x.
struct Gull {
  double inner, tip, width, thickness, exit_height, foot;
  BodySolid at(double centre, double sign) const {
    return gull_wing_lead(inner, tip, centre, width, thickness, exit_height, foot, sign);
  }
};

Gull gull_of(const json& dims, double inner, double tip) {
  const double a = dim(dims, "A");
  const double a1 = dim(dims, "A1");
  // The lead leaves the body 40 % of the way up from A1 to A. With the soic defaults that is 0.15
  // + 0.4 * 1.60 = 0.79.
  return {inner, tip, dim(dims, "b"), dim(dims, "c"), a1 + 0.4 * (a - a1), dim(dims, "L")};
}

// The left and right rows of a dual package; the left row holds the odd pin.
void dual_rows(std::vector<BodySolid>& out, const Gull& g, std::uint64_t n, double e) {
  const std::uint64_t right = n / 2;
  const std::uint64_t left = n - right;
  // Half the span of the left row, so that row is centred on y = 0. Eight pins at 1.27 give left =
  // 4 and s = 1.905.
  const double s = (static_cast<double>(left) - 1.0) * e / 2.0;
  // The left row runs from the top down and the right row from the bottom up, which numbers the
  // pins counter-clockwise. Both start from the left row's span: with five pins the right leads
  // sit at -e and 0, level with the lower two on the left.
  for (std::uint64_t i = 0; i < left; ++i) out.push_back(g.at(s - static_cast<double>(i) * e, -1.0));
  for (std::uint64_t j = 0; j < right; ++j) out.push_back(g.at(static_cast<double>(j) * e - s, 1.0));
}

// Division drops the remainder, so 33 pins on four sides give 8 per side and 32 leads. The minimum
// of 1 keeps a row from being empty. The count and the builder both use this, which keeps their
// totals equal.
std::uint64_t per_side(std::uint64_t n, std::uint64_t sides) { return std::max<std::uint64_t>(n / sides, 1); }

}  // namespace

std::span<const FamilyDefaults> family_defaults() { return kCatalogue; }

// Reads a count that is at least 1: a missing, non-numeric, zero or negative value gives 1, and
// fractions are rounded, so 2.5 gives 3. Callers may therefore divide by the result, as the header
// family does with its rows.
std::uint64_t dim_count(const json& dims, std::string_view key) {
  if (dims.is_object()) {
    if (const auto it = dims.find(key); it != dims.end()) {
      // Unsigned integers are read directly, because a double cannot hold every integer above
      // 2^53.
      if (it->is_number_unsigned()) return std::max<std::uint64_t>(it->get<std::uint64_t>(), 1);
      if (it->is_number()) {
        const double v = std::round(it->get<double>());
        // Written as a negated comparison so that NaN also ends up as 1.
        if (!(v >= 1.0)) return 1;
        // This bound is 2^64. Converting a double that large to a 64-bit integer is undefined, so
        // it saturates before the cast.
        if (v >= 18446744073709551616.0) return kSaturated;
        return static_cast<std::uint64_t>(v);
      }
    }
  }
  return 1;
}

BodySolid box_solid(double x0, double y0, double z0, double x1, double y1, double z1, bool lead) {
  // Width and depth are taken as absolute values around the midpoint, so swapped x or y corners
  // give the same box. Swapped z levels are settled by the orientation step in prism.
  const double w = std::abs(x1 - x0);
  const double h = std::abs(y1 - y0);
  const double cx = (x0 + x1) / 2.0;
  const double cy = (y0 + y1) / 2.0;
  const std::array<std::array<double, 2>, 4> c = {
      {{cx - w / 2.0, cy - h / 2.0}, {cx + w / 2.0, cy - h / 2.0}, {cx + w / 2.0, cy + h / 2.0}, {cx - w / 2.0, cy + h / 2.0}}};
  return prism(4, z0, z1, lead, [&](std::size_t i, double z) { return Point3{c[i][0], c[i][1], z}; });
}

BodySolid prism_solid(std::span<const std::array<double, 2>> polygon, double cx, double cy, double z0, double z1,
                      bool lead) {
  // The polygon points are offsets from (cx, cy), which lets one outline serve many positions, as
  // the bga balls do.
  return prism(polygon.size(), z0, z1, lead, [&](std::size_t i, double z) {
    return Point3{cx + polygon[i][0], cy + polygon[i][1], z};
  });
}

std::vector<std::array<double, 2>> circle_points(double r, std::size_t n) {
  std::vector<std::array<double, 2>> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The half step puts flat sides, not corners, across the axes when n is a multiple of four.
    // With n = 12 the first point is at 15 degrees, so the outline reaches only r * cos(15°),
    // about 0.966 r, along x and y.
    const double a = (static_cast<double>(i) + 0.5) * 2.0 * std::numbers::pi / static_cast<double>(n);
    out.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return out;
}

BodySolid gull_wing_lead(double inner, double tip, double centre, double width, double thickness, double exit_height,
                         double foot, double sign) {
  const double a = inner;
  const double t = tip;
  const double k = thickness;
  const double h0 = exit_height;
  // The foot starts at least 1.5 thicknesses outside the body, so a long foot cannot push the bend
  // back into it. With the soic defaults inner = 1.95, tip = 3.0 and foot = 0.6, t - foot = 2.4
  // beats reach = 2.25, so u = 2.4 and w = 2.175.
  const double reach = a + 1.5 * k;
  const double u = std::isnan(reach) ? t - foot : std::max(t - foot, reach);
  const double w = a + (u - a) / 2.0;
  // Side view as pairs of distance from the centre and height: along the underside from the body
  // to the tip, then back along the upper side. The upper bend points sit 0.4 k further out to
  // give the sloping part its thickness.
  const std::array<std::array<double, 2>, 8> profile = {
      {{a, h0}, {w, h0}, {u, 0.0}, {t, 0.0}, {t, k}, {u + 0.4 * k, k}, {w + 0.4 * k, h0 + k}, {a, h0 + k}}};
  // The profile is extruded along y over the lead's width, so its second value becomes z. A sign
  // of -1 mirrors the profile, and prism then turns the faces outward again.
  return prism(8, centre - width / 2.0, centre + width / 2.0, true, [&](std::size_t i, double y) {
    return Point3{sign * profile[i][0], y, profile[i][1]};
  });
}

// Adds the signed volumes of the tetrahedra between the origin and each triangle of the faces. For
// a closed solid the result does not depend on where the origin lies, and it is positive when the
// faces wind counter-clockwise seen from outside.
double signed_volume(std::span<const BodyFace> faces) {
  double sum = 0.0;
  for (const BodyFace& f : faces) {
    if (f.size() < 3) continue;
    const Point3& q0 = f[0];
    // Each face is split into a fan from its first point, so a four-sided face gives the triangles
    // 0-1-2 and 0-2-3.
    for (std::size_t j = 2; j < f.size(); ++j) {
      const Point3& a = f[j - 1];
      const Point3& b = f[j];
      const double cx = a.y * b.z - a.z * b.y;
      const double cy = a.z * b.x - a.x * b.z;
      const double cz = a.x * b.y - a.y * b.x;
      sum += q0.x * cx + q0.y * cy + q0.z * cz;
    }
  }
  return sum / 6.0;
}

Bounds solids_bounds(std::span<const BodySolid> solids) {
  constexpr double big = std::numeric_limits<double>::max();
  // The limits start inverted so that the first real coordinate replaces them. An empty list
  // returns this inverted box, so its differences are not a size.
  Bounds b{big, big, big, -big, -big, -big};
  for (const BodySolid& s : solids) {
    for (const BodyFace& f : s.faces) {
      for (const Point3& p : f) {
        // Comparisons with NaN are false, so a NaN coordinate never wins.
        if (p.x < b.xmin) b.xmin = p.x;
        if (p.y < b.ymin) b.ymin = p.y;
        if (p.z < b.zmin) b.zmin = p.z;
        if (p.x > b.xmax) b.xmax = p.x;
        if (p.y > b.ymax) b.ymax = p.y;
        if (p.z > b.zmax) b.zmax = p.z;
      }
    }
  }
  return b;
}

// Predicts how many solids build_family_solids will push without building them, so a caller can
// refuse a large request cheaply. The two must change together. For the qfn defaults, 16 pins give
// 4 * 4 leads, one body and one exposed pad: 18.
std::optional<std::uint64_t> family_solid_count(std::string_view family, const json& dims) {
  const std::uint64_t n = dim_count(dims, "pins");
  const auto exposed = [&] { return dim(dims, "D2") > 0.0 && dim(dims, "E2") > 0.0 ? 1u : 0u; };
  if (family == "chip" || family == "melf") return 3;
  if (family == "ecap") return 2;
  if (family == "crystal") return 5;
  if (family == "soic" || family == "sot23" || family == "header") return add_sat(n, 1);
  if (family == "qfp") return add_sat(mul_sat(per_side(n, 4), 4), 1);
  if (family == "qfn") return add_sat(add_sat(mul_sat(per_side(n, 4), 4), 1), exposed());
  if (family == "dfn") return add_sat(add_sat(mul_sat(per_side(n, 2), 2), 1), exposed());
  if (family == "bga") return add_sat(mul_sat(dim_count(dims, "rows"), dim_count(dims, "cols")), 1);
  return std::nullopt;
}

std::optional<std::vector<BodySolid>> build_family_solids(std::string_view family, const json& dims) {
  const auto d = [&](std::string_view key) { return dim(dims, key); };
  const std::uint64_t n = dim_count(dims, "pins");
  std::vector<BodySolid> out;
  if (const auto expected = family_solid_count(family, dims)) {
    // The cap keeps a saturated count from asking for a vast allocation. It does not limit the
    // loops below, so the caller must check family_solid_count first, as generate_body does.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*expected, kMaxSolids)));
  } else {
    return std::nullopt;
  }
  if (family == "chip") {
    const double D = d("D"), E = d("E"), A = d("A"), L = d("L");
    // The body goes in first in each family, since generate_body marks solid 0 unless the family
    // is ecap. Here it fills the gap between the terminals: 1.6 - 2 * 0.3 = 1.0 long with the
    // defaults.
    out.push_back(box_solid(-D / 2 + L, -E / 2, 0, D / 2 - L, E / 2, A, false));
    out.push_back(box_solid(-D / 2, -E / 2, 0, -D / 2 + L, E / 2, A, true));
    out.push_back(box_solid(D / 2 - L, -E / 2, 0, D / 2, E / 2, A, true));
  } else if (family == "soic" || family == "sot23") {
    const double D = d("D"), E = d("E"), E1 = d("E1"), e = d("e");
    out.push_back(box_solid(-E1 / 2, -D / 2, d("A1"), E1 / 2, D / 2, d("A"), false));
    const Gull g = gull_of(dims, E1 / 2, E / 2);
    // Three pins need their own layout: two on the left at e and -e, and one centred on the right.
    // dual_rows would put the left pair at half that distance and the right lead off centre.
    if (family == "sot23" && n == 3) {
      out.push_back(g.at(e, -1.0));
      out.push_back(g.at(-e, -1.0));
      out.push_back(g.at(0.0, 1.0));
    } else {
      dual_rows(out, g, n, e);
    }
  } else if (family == "qfp") {
    const double D = d("D"), E = d("E"), D1 = d("D1"), E1 = d("E1"), e = d("e");
    out.push_back(box_solid(-E1 / 2, -D1 / 2, d("A1"), E1 / 2, D1 / 2, d("A"), false));
    const std::uint64_t k = per_side(n, 4);
    const double s = (static_cast<double>(k) - 1.0) * e / 2.0;
    // Side leads leave the body at E1 and end at E, while the top and bottom rows use D1 and D, so
    // a rectangular package gets the right lead length on both axes.
    const Gull side = gull_of(dims, E1 / 2, E / 2);
    const Gull row = gull_of(dims, D1 / 2, D / 2);
    for (std::uint64_t i = 0; i < k; ++i) {
      const double off = s - static_cast<double>(i) * e;
      out.push_back(side.at(off, -1.0));
      // Top and bottom leads are built pointing to +x and then reflected into place. The bottom
      // reflection negates the centre, so one built at -2.8 lands at x = 2.8.
      BodySolid bottom = row.at(-off, 1.0);
      reflect(bottom, true);
      out.push_back(std::move(bottom));
      out.push_back(side.at(-off, 1.0));
      BodySolid top = row.at(off, 1.0);
      reflect(top, false);
      out.push_back(std::move(top));
    }
  } else if (family == "qfn" || family == "dfn") {
    const double D = d("D"), E = d("E"), b = d("b"), e = d("e"), L = d("L");
    const bool quad = family == "qfn";
    // The body starts at 0.02 because the pads fill the layer from 0 to 0.02, so the two touch
    // without overlapping.
    out.push_back(box_solid(-E / 2, -D / 2, 0.02, E / 2, D / 2, d("A"), false));
    const std::uint64_t k = per_side(n, quad ? 4 : 2);
    const double s = (static_cast<double>(k) - 1.0) * e / 2.0;
    for (std::uint64_t i = 0; i < k; ++i) {
      const double off = s - static_cast<double>(i) * e;
      // Each pass adds one pad per side: the left side runs downward, the bottom to the right, the
      // right side upward and the top to the left.
      out.push_back(box_solid(-E / 2, off - b / 2, 0, -E / 2 + L, off + b / 2, 0.02, true));
      out.push_back(box_solid(E / 2 - L, -off - b / 2, 0, E / 2, -off + b / 2, 0.02, true));
      if (quad) {
        out.push_back(box_solid(-off - b / 2, -D / 2, 0, -off + b / 2, -D / 2 + L, 0.02, true));
        out.push_back(box_solid(off - b / 2, D / 2 - L, 0, off + b / 2, D / 2, 0.02, true));
      }
    }
    const double D2 = d("D2"), E2 = d("E2");
    // Must stay the same test as exposed() in family_solid_count, or the predicted total is off by
    // one.
    if (D2 > 0 && E2 > 0) out.push_back(box_solid(-E2 / 2, -D2 / 2, 0, E2 / 2, D2 / 2, 0.02, true));
  } else if (family == "bga") {
    const std::uint64_t R = dim_count(dims, "rows");
    const std::uint64_t C = dim_count(dims, "cols");
    const double D = d("D"), E = d("E"), A1 = d("A1"), e = d("e");
    out.push_back(box_solid(-E / 2, -D / 2, A1, E / 2, D / 2, d("A"), false));
    // The outline is computed once for all balls; each is drawn as a 12-sided upright prism from
    // the seating plane to the body's underside.
    const auto ball = circle_points(d("b") / 2, 12);
    for (std::uint64_t r = 0; r < R; ++r) {
      // Row 0 has the highest y and column 0 the lowest x, so the first ball is top-left: (-1.2,
      // 1.2) for a 4 by 4 grid at 0.8.
      const double y = ((static_cast<double>(R) - 1.0) / 2.0 - static_cast<double>(r)) * e;
      for (std::uint64_t c = 0; c < C; ++c) {
        const double x = (static_cast<double>(c) - (static_cast<double>(C) - 1.0) / 2.0) * e;
        out.push_back(prism_solid(ball, x, y, 0.0, A1, true));
      }
    }
  } else if (family == "melf") {
    const double D = d("D"), E = d("E"), L = d("L");
    const double r = E / 2;
    // Here the prism levels run along x and the circle lies in y and z, its centre lifted to E / 2
    // so that the part rests on the seating plane.
    const auto lying = [&](double radius, double x0, double x1, bool lead) {
      const auto pts = circle_points(radius, 24);
      return prism(pts.size(), x0, x1, lead, [&](std::size_t i, double x) {
        return Point3{x, pts[i][0], E / 2 + pts[i][1]};
      });
    };
    // The body is 3 % thinner than the end caps, so the caps stand proud of it.
    out.push_back(lying(0.97 * r, -D / 2 + L, D / 2 - L, false));
    out.push_back(lying(r, -D / 2, -D / 2 + L, true));
    out.push_back(lying(r, D / 2 - L, D / 2, true));
  } else if (family == "ecap") {
    const double E = d("E");
    out.push_back(box_solid(-E / 2, -E / 2, 0, E / 2, E / 2, 0.6, false));
    // The can is flagged as a lead to get the lead colour. It must stay the second solid, because
    // generate_body puts the marking on index 1 for this family.
    out.push_back(prism_solid(circle_points(d("D") / 2, 32), 0, 0, 0.6, d("A"), true));
  } else if (family == "crystal") {
    const double D = d("D"), E = d("E"), b = d("b"), L = d("L");
    out.push_back(box_solid(-D / 2, -E / 2, 0.05, D / 2, E / 2, d("A"), false));
    constexpr std::array<std::array<double, 2>, 4> corners = {{{-1, 1}, {1, 1}, {1, -1}, {-1, -1}}};
    // The four pads sit flush with the package corners, in the layer below the body.
    for (const auto& [sx, sy] : corners) {
      const double cx = sx * (D / 2 - L / 2);
      const double cy = sy * (E / 2 - b / 2);
      out.push_back(box_solid(cx - L / 2, cy - b / 2, 0, cx + L / 2, cy + b / 2, 0.05, true));
    }
  } else if (family == "header") {
    const std::uint64_t R = dim_count(dims, "rows");
    // Rounds up without the usual n + R - 1, which could wrap for a saturated count. Six pins in
    // four rows give 1 + 1 = 2 per row. S is at least 1 because n is, so the divisions below are
    // defined.
    const std::uint64_t S = n / R + (n % R != 0 ? 1 : 0);
    const double e = d("e"), A = d("A"), L = d("L"), b = d("b");
    const double rows = static_cast<double>(R);
    const double per_row = static_cast<double>(S);
    // Pin 1 sits at the origin and the housing extends half a pitch past the outer pins. Four pins
    // in one row at 2.54 give y from -8.89 to 1.27.
    out.push_back(box_solid(-e / 2, e / 2 - per_row * e, 0, rows * e - e / 2, e / 2, A, false));
    for (std::uint64_t i = 0; i < n; ++i) {
      // Pins fill one row downward along y before moving one pitch along x to the next.
      const double q = static_cast<double>(i / S);
      const double p = static_cast<double>(i % S);
      out.push_back(box_solid(q * e - b / 2, -p * e - b / 2, -L, q * e + b / 2, -p * e + b / 2, A + d("L1"), true));
    }
  }
  return out;
}

}  // namespace eda_checks::writers::body3d
