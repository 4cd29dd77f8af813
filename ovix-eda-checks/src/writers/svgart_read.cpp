// The SVG reader: the document's filled shapes as flattened contours in user
// units, its millimetres per user unit, and what it left out.
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <numbers>

#include "eda_checks/writers/svgart.hpp"
#include "eda_checks/writers/svgart_xml.hpp"
#include "eda_checks/writers/svgcss.hpp"
#include "eda_checks/writers/svgvalue.hpp"

namespace eda_checks::writers::svgart {
namespace {

using svgvalue::Matrix;
using xml::Element;

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// At least lo, at most hi; NaN gives lo.
double bounded(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// The numbers of a list taken two by two; an odd last number is dropped.
std::vector<Point> number_pairs(std::string_view text) {
  const std::vector<double> v = svgvalue::parse_numbers(text);
  std::vector<Point> out;
  out.reserve(v.size() / 2);
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) out.push_back({v[i], v[i + 1]});
  return out;
}

// The point and contour budgets of one reading: artwork past them is refused
// rather than flattened into more than any board region list can carry.
constexpr std::size_t kMaxPoints = 1'000'000;
constexpr std::size_t kMaxContours = 100'000;

// A presentation property set on the element itself, by the cascade: an
// !important rule of the style sheets, the first declaration of that name in
// its style attribute, another rule of the sheets, the attribute of that name.
std::optional<std::string_view> own_property(const Element& e, std::string_view name, const css::Sheet& sheet) {
  const css::Declaration* ruled = sheet.lookup(e, name);
  if (ruled && ruled->important) return ruled->value;
  if (const std::string* style = e.attribute("style")) {
    std::string_view rest = *style;
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      const std::string_view decl = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      const auto colon = decl.find(':');
      if (colon == std::string_view::npos) continue;
      if (trimmed(decl.substr(0, colon)) == name) return trimmed(decl.substr(colon + 1));
    }
  }
  if (ruled) return ruled->value;
  if (const std::string* attr = e.attribute(name)) return trimmed(*attr);
  return std::nullopt;
}

// The properties an element inherits: the value of its nearest ancestor (or
// its own) that sets one other than "inherit". Each group entry of the walk
// carries its own, so that a shape reads them from its parent in one step
// however deep it lies.
struct Inherited {
  std::optional<std::string_view> fill;
  std::optional<std::string_view> visibility;
  std::optional<std::string_view> fill_rule;
  std::optional<std::string_view> stroke;
};

std::optional<std::string_view> inherited_property(const Element& e, std::string_view name,
                                                   std::optional<std::string_view> from_parent, const css::Sheet& sheet) {
  const auto own = own_property(e, name, sheet);
  return own && *own != "inherit" ? own : from_parent;
}

Inherited inherited_of(const Element& e, const Inherited& parent, const css::Sheet& sheet) {
  return {inherited_property(e, "fill", parent.fill, sheet), inherited_property(e, "visibility", parent.visibility, sheet),
          inherited_property(e, "fill-rule", parent.fill_rule, sheet), inherited_property(e, "stroke", parent.stroke, sheet)};
}

// The attribute's number as a user-unit value whatever its unit; 0 when absent
// or not a length.
double number_attribute(const Element& e, std::string_view name) {
  const std::string* v = e.attribute(name);
  if (!v) return 0.0;
  const auto len = svgvalue::parse_length(*v);
  return len ? len->value : 0.0;
}

// Millimetres per user unit from the root's width and viewBox.
std::optional<double> physical_size(const Element& root) {
  const std::string* width = root.attribute("width");
  if (!width) return std::nullopt;
  const auto len = svgvalue::parse_length(*width);
  if (!len) return std::nullopt;
  double mm = 0.0;
  const std::string& u = len->unit;
  if (u.empty() || u == "px") mm = len->value * 25.4 / 96.0;
  else if (u == "in") mm = len->value * 25.4;
  else if (u == "cm") mm = len->value * 10.0;
  else if (u == "mm") mm = len->value;
  else if (u == "pt") mm = len->value * 25.4 / 72.0;
  else if (u == "pc") mm = len->value * 25.4 / 6.0;
  else return std::nullopt;  // em, ex, %
  double divisor = len->value;
  if (const std::string* vb = root.attribute("viewBox")) {
    const auto pairs = number_pairs(*vb);
    if (pairs.size() == 2) divisor = pairs[1].x;
  }
  // A width of zero, a negative one or an overflowing one would place every
  // point on one spot or at no finite place: it is no usable physical size.
  if (!(divisor > 0.0) || !(mm > 0.0) || !std::isfinite(mm / divisor)) return std::nullopt;
  return mm / divisor;
}

// ---- Shapes ------------------------------------------------------------------------

Point cubic_at(Point p0, Point p1, Point p2, Point p3, double t) {
  const double u = 1.0 - t;
  const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

std::vector<Contour> rect_contour(const Element& e, double t) {
  const double x = number_attribute(e, "x"), y = number_attribute(e, "y");
  const double w = number_attribute(e, "width"), h = number_attribute(e, "height");
  const double rx = number_attribute(e, "rx"), ry = number_attribute(e, "ry");
  if (rx <= 0.0 && ry <= 0.0) return {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}};
  const double rxp = rx > 0.0 ? rx : ry, ryp = ry > 0.0 ? ry : rx;
  const double cr_x = std::min(rxp, w / 2.0), cr_y = std::min(ryp, h / 2.0);
  const int n = static_cast<int>(bounded(std::ceil(std::sqrt(std::max(cr_x, cr_y) / t)), 3, 24));
  const std::array<std::pair<Point, double>, 4> arcs = {{{{x + w - cr_x, y + cr_y}, -90.0},
                                                         {{x + w - cr_x, y + h - cr_y}, 0.0},
                                                         {{x + cr_x, y + h - cr_y}, 90.0},
                                                         {{x + cr_x, y + cr_y}, 180.0}}};
  Contour out;
  out.reserve(4 * (n + 1));
  for (const auto& [c, start] : arcs) {
    for (int i = 0; i <= n; ++i) {
      const double a = (start + i * 90.0 / n) * std::numbers::pi / 180.0;
      out.push_back({c.x + cr_x * std::cos(a), c.y + cr_y * std::sin(a)});
    }
  }
  return {std::move(out)};
}

// What one reading may still make; `exceeded` once a shape went past it.
struct Budget {
  std::size_t points = kMaxPoints;
  std::size_t contours = kMaxContours;
  bool exceeded = false;
};

// The contours of path data; an error in the data is the message for the
// record. Data that would flatten past the budget stops at once and yields nothing.
Result<std::vector<Contour>> path_contours(const Element& e, double t, Budget& budget) {
  const std::string* d = e.attribute("d");
  auto segments = svgvalue::parse_path(d ? std::string_view(*d) : std::string_view{});
  if (!segments) return Failure(segments.error());
  std::vector<Contour> out;
  Contour contour;
  Point pen;
  std::size_t* made_ptr = nullptr;
  const auto finish = [&] {
    if (contour.size() > 2) {
      if (made_ptr) *made_ptr += contour.size();
      out.push_back(std::move(contour));
    }
    contour.clear();
  };
  // A drawing command after a close starts the next contour at the pen.
  const auto begin = [&] {
    if (contour.empty()) contour.push_back(pen);
  };
  using Kind = svgvalue::PathSegment::Kind;
  std::size_t made = 0;  // points in the finished contours
  made_ptr = &made;
  for (const auto& s : *segments) {
    if (made + contour.size() > budget.points || out.size() > budget.contours) {
      budget.exceeded = true;
      return std::vector<Contour>{};
    }
    switch (s.kind) {
      case Kind::move:
        finish();
        contour.push_back(s.to);
        pen = s.to;
        break;
      case Kind::line:
        begin();
        contour.push_back(s.to);
        pen = s.to;
        break;
      case Kind::cubic:
        begin();
        flatten_cubic(pen, s.c1, s.c2, s.to, t, contour);
        pen = s.to;
        break;
      case Kind::quadratic: {
        begin();
        const Point c1 = pen + (s.c1 - pen) * (2.0 / 3.0);
        const Point c2 = s.to + (s.c1 - s.to) * (2.0 / 3.0);
        flatten_cubic(pen, c1, c2, s.to, t, contour);
        pen = s.to;
        break;
      }
      case Kind::close:
        if (contour.size() >= 3) {
          pen = contour.front();
          finish();
        }
        break;
    }
  }
  finish();
  return out;
}

struct Walker {
  const xml::Document& doc;
  double tolerance;
  ParsedSvg out;
  css::Sheet sheet;
  Budget budget;
  std::uint32_t shapes = 0;  // shapes read so far, numbering each contour's source

  void skip(const Element& e, std::string why) { out.skipped.push_back({e.name, std::move(why)}); }

  struct Entry {
    std::uint32_t id;
    Matrix matrix;
    Inherited inherited;
  };

  void visit(std::uint32_t id, const Entry& parent_entry, std::vector<Entry>& stack) {
    const Matrix& parent = parent_entry.matrix;
    const Element& e = doc.elements[id];
    Matrix m = parent;
    if (const std::string* tr = e.attribute("transform")) {
      const auto t = svgvalue::parse_transform(*tr);
      if (!t) return skip(e, "transform not read: " + t.error());
      m = svgvalue::multiply(parent, *t);
    }
    if (own_property(e, "display", sheet) == "none") return;
    const std::string_view name = e.name;
    if (name == "g" || name == "a" || name == "switch") {
      stack.push_back({id, m, inherited_of(e, parent_entry.inherited, sheet)});
      return;
    }
    static constexpr std::array<std::string_view, 13> kSilent = {
        "defs",  "clipPath", "mask",           "pattern",        "symbol", "marker", "title",
        "desc",  "metadata", "style", "linearGradient", "radialGradient", "filter"};
    for (const auto silent : kSilent) {
      if (name == silent) return;
    }
    if (name == "text") return skip(e, "text: convert it to paths first");
    if (name == "image") return skip(e, "a bitmap image");
    if (name == "use" || name == "foreignObject") return skip(e, "not imported");
    if (name == "line") return skip(e, "a line has no area");
    const Inherited inherited = inherited_of(e, parent_entry.inherited, sheet);
    if (inherited.visibility == "hidden") return;
    if (inherited.fill == "none") {
      const std::string* element_id = e.attribute("id");
      out.skipped.push_back({e.name, "no fill (stroke only): give the SVG filled shapes", true,
                             element_id ? std::optional<std::string>(*element_id) : std::nullopt});
      return;
    }
    const double det = std::abs(m.a * m.d - m.b * m.c);
    const double t = std::max(tolerance / std::max(std::sqrt(det), 1e-12), 1e-6);
    std::vector<Contour> shapes_of_element;
    if (name == "path") {
      auto read = path_contours(e, t, budget);
      if (!read) return skip(e, "path data not read: " + read.error());
      if (budget.exceeded) return;
      shapes_of_element = std::move(*read);
    } else if (name == "rect") {
      shapes_of_element = rect_contour(e, t);
    } else if (name == "circle") {
      const double r = number_attribute(e, "r");
      shapes_of_element.push_back(ellipse_points(number_attribute(e, "cx"), number_attribute(e, "cy"), r, r, t));
    } else if (name == "ellipse") {
      shapes_of_element.push_back(ellipse_points(number_attribute(e, "cx"), number_attribute(e, "cy"), number_attribute(e, "rx"),
                                      number_attribute(e, "ry"), t));
    } else if (name == "polygon" || name == "polyline") {
      const std::string* pts = e.attribute("points");
      shapes_of_element.push_back(number_pairs(pts ? std::string_view(*pts) : std::string_view{}));
    } else {
      return skip(e, "not a shape this import reads");
    }
    // A stroke widens what is drawn; only the fill is imported, and the record says so.
    if (inherited.stroke && *inherited.stroke != "none") skip(e, "stroke not imported: only the fill is");
    const bool nonzero = inherited.fill_rule != "evenodd";
    const std::uint32_t shape = shapes++;
    for (Contour& c : shapes_of_element) {
      if (c.size() <= 2) continue;
      if (c.size() > budget.points || budget.contours == 0) {
        budget.exceeded = true;
        return;
      }
      budget.points -= c.size();
      --budget.contours;
      for (Point& p : c) p = svgvalue::apply(m, p);
      out.contours.push_back(std::move(c));
      out.sources.push_back({shape, nonzero});
    }
  }

  void walk() {
    // Groups are pushed and taken from the top: the children of the entry being
    // read come first, then the most recently pushed group's.
    // The style sheets apply wherever they stand in the document.
    for (const Element& e : doc.elements) {
      if (e.name == "style") sheet.add(e.text);
    }
    for (const std::string& problem : sheet.problems()) out.skipped.push_back({"style", problem});
    std::vector<Entry> stack = {{0, Matrix{}, inherited_of(doc.elements[0], {}, sheet)}};
    while (!stack.empty() && !budget.exceeded) {
      const Entry entry = stack.back();
      stack.pop_back();
      for (const std::uint32_t child : doc.elements[entry.id].children) {
        visit(child, entry, stack);
        if (budget.exceeded) return;
      }
    }
  }
};

}  // namespace

nlohmann::json skip_records_json(std::span<const SkipRecord> records) {
  nlohmann::json out = nlohmann::json::array();
  for (const SkipRecord& r : records) {
    nlohmann::json rec = {{"element", r.element}, {"why", r.why}};
    if (r.with_id) rec["id"] = r.id ? nlohmann::json(*r.id) : nlohmann::json(nullptr);
    out.push_back(std::move(rec));
  }
  return out;
}

void flatten_cubic(Point p0, Point p1, Point p2, Point p3, double tolerance, Contour& out) {
  const double len = geom::distance(p1, p0) + geom::distance(p2, p1) + geom::distance(p3, p2);
  const int n = static_cast<int>(bounded(std::ceil(std::sqrt(std::max(len, 1e-9) / tolerance)), 2, 200));
  for (int i = 1; i <= n; ++i) out.push_back(cubic_at(p0, p1, p2, p3, static_cast<double>(i) / n));
}

Contour ellipse_points(double cx, double cy, double rx, double ry, double tolerance) {
  const double step = std::max(std::sqrt(8.0 * tolerance), 1e-6);
  const int n = static_cast<int>(bounded(std::ceil(std::numbers::pi * (rx + ry) / step), 16, 360));
  Contour out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double u = i * 2.0 * std::numbers::pi / n;
    out.push_back({cx + rx * std::cos(u), cy + ry * std::sin(u)});
  }
  return out;
}

Result<ParsedSvg> parse_svg(std::string_view text, double tolerance) {
  auto doc = xml::read(text);
  if (!doc) return Failure("not an SVG: " + doc.error());
  const Element& root = doc->elements[0];
  if (root.name != "svg") return Failure("the document's root is not <svg>");
  Walker w{*doc, tolerance, {}};
  w.out.mm_per_unit = physical_size(root);
  w.walk();
  if (w.budget.exceeded) {
    return Failure("the artwork flattens to more than " + std::to_string(kMaxPoints) + " points or " +
                   std::to_string(kMaxContours) +
                   " contours at this tolerance: simplify it, or import it with a larger toleranceMm");
  }
  return std::move(w.out);
}

}  // namespace eda_checks::writers::svgart
