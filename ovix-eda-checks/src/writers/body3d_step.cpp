// The STEP AP214 text of a solid list: the fixed header, product and context
// entities, three colour styles, and one faceted boundary representation per
// solid whose vertices and edges are shared between the faces of that solid
// only. Entity lines are appended to one buffer as they are numbered, so the
// text grows linearly with the solids.
#include "eda_checks/writers/body3d.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace eda_checks::writers::body3d {
namespace {

// One entity line of bounded length, built on the stack and appended to the
// text at once: most entities are a few short pieces, and one append each
// keeps the writing cost down to the bytes themselves. Long lists (loops,
// shells, the representations) are written to the text directly.
struct LineBuf {
  char b[1024];  // a point of three 317-character reals still fits
  std::size_t n = 0;
  void append(const char* p, std::size_t k) {
    std::memcpy(b + n, p, k);
    n += k;
  }
  template <std::size_t N>
  LineBuf& operator+=(const char (&lit)[N]) {
    append(lit, N - 1);
    return *this;
  }
  LineBuf& operator+=(const char* text) {
    append(text, std::strlen(text));
    return *this;
  }
  LineBuf& operator+=(char c) {
    b[n++] = c;
    return *this;
  }
};

template <typename Out>
void append_real(Out& out, double value) {
  if (std::abs(value) < 5e-7) {
    out += "0.000000";
    return;
  }
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

template <typename Out>
void append_ref(Out& out, std::uint64_t n) {
  char buf[24];
  buf[0] = '#';
  const auto r = std::to_chars(buf + 1, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

template <typename Out>
void append_point(Out& out, const Point3& p) {
  append_real(out, p.x);
  out += ',';
  append_real(out, p.y);
  out += ',';
  append_real(out, p.z);
}

// Opens entity line n ("#n=") of a long entity in the text and answers n;
// end() closes it.
std::uint64_t begin(StepWriter& w) {
  ++w.count;
  append_ref(w.data, w.count);
  w.data += '=';
  return w.count;
}
void end(StepWriter& w) { w.data += ";\n"; }

// Writes one short entity: its pieces are texts, entity references
// (numbers) and Point3 values (three reals).
template <typename... Parts>
std::uint64_t entity(StepWriter& w, const Parts&... parts) {
  LineBuf line;
  const std::uint64_t n = ++w.count;
  append_ref(line, n);
  line += '=';
  const auto put = [&](const auto& part) {
    using T = std::decay_t<decltype(part)>;
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      append_ref(line, part);
    } else if constexpr (std::is_same_v<T, Point3>) {
      append_point(line, part);
    } else if constexpr (std::is_same_v<T, double>) {
      append_real(line, part);
    } else {
      line += part;
    }
  };
  (put(parts), ...);
  line += ";\n";
  w.data.append(line.b, line.n);
  return n;
}

std::uint64_t point_entity(StepWriter& w, const Point3& p) { return entity(w, "CARTESIAN_POINT('',(", p, "))"); }
std::uint64_t direction_entity(StepWriter& w, const Point3& d) { return entity(w, "DIRECTION('',(", d, "))"); }

void append_ref_list(std::string& out, const std::vector<std::uint64_t>& refs) {
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i > 0) out += ',';
    append_ref(out, refs[i]);
  }
}

struct Vertex {
  std::array<std::int64_t, 3> key;
  std::uint64_t number;
  Point3 point;
};
struct Edge {
  std::uint64_t lo, hi, curve;
};

// The tables of one solid, kept between solids only for their capacity.
struct SolidTables {
  std::vector<Vertex> vertices;
  std::vector<Edge> edges;
  std::vector<std::uint64_t> faces;
  std::vector<std::uint64_t> oriented;
  std::vector<std::size_t> corners;  // the face's vertices as table positions
  void clear() {
    vertices.clear();
    edges.clear();
    faces.clear();
  }
};

Point3 unit(const Point3& d, double floor) {
  const double len = std::max(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), floor);
  return {d.x / len, d.y / len, d.z / len};
}

void write_face(StepWriter& w, SolidTables& t, const BodyFace& face) {
  std::vector<std::size_t>& corner_index = t.corners;
  corner_index.clear();
  for (const Point3& p : face) {
    const auto key = vertex_key(p);
    std::size_t found = t.vertices.size();
    for (std::size_t i = 0; i < t.vertices.size(); ++i) {
      if (t.vertices[i].key == key) {
        found = i;
        break;
      }
    }
    if (found == t.vertices.size()) {
      const std::uint64_t point = point_entity(w, p);
      const std::uint64_t vertex = entity(w, "VERTEX_POINT('',", point, ")");
      t.vertices.push_back({key, vertex, p});
    }
    corner_index.push_back(found);
  }
  t.oriented.clear();
  const std::size_t m = corner_index.size();
  for (std::size_t i = 0; i < m; ++i) {
    const Vertex& a = t.vertices[corner_index[i]];
    const Vertex& b = t.vertices[corner_index[(i + 1) % m]];
    const std::uint64_t lo = std::min(a.number, b.number);
    const std::uint64_t hi = std::max(a.number, b.number);
    std::uint64_t curve = 0;
    for (const Edge& e : t.edges) {
      if (e.lo == lo && e.hi == hi) {
        curve = e.curve;
        break;
      }
    }
    if (curve == 0) {
      const Point3& s = a.number <= b.number ? a.point : b.point;
      const Point3& u = a.number <= b.number ? b.point : a.point;
      const Point3 d{u.x - s.x, u.y - s.y, u.z - s.z};
      const double len = std::max(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-12);
      const std::uint64_t start = point_entity(w, s);
      const std::uint64_t dir = direction_entity(w, {d.x / len, d.y / len, d.z / len});
      const std::uint64_t vector = entity(w, "VECTOR('',", dir, ",", len, ")");
      const std::uint64_t line = entity(w, "LINE('',", start, ",", vector, ")");
      curve = entity(w, "EDGE_CURVE('',", lo, ",", hi, ",", line, ",.T.)");
      t.edges.push_back({lo, hi, curve});
    }
    t.oriented.push_back(entity(w, "ORIENTED_EDGE('',*,*,", curve, a.number > b.number ? ",.F.)" : ",.T.)"));
  }
  const std::uint64_t loop = begin(w);
  w.data += "EDGE_LOOP('',(";
  append_ref_list(w.data, t.oriented);
  w.data += "))";
  end(w);
  const std::uint64_t bound = entity(w, "FACE_OUTER_BOUND('',", loop, ",.T.)");
  // Newell's normal and the direction of the first side as the reference.
  Point3 normal{};
  for (std::size_t i = 0; i < m; ++i) {
    const Point3& p = face[i];
    const Point3& q = face[(i + 1) % m];
    normal.x += (p.y - q.y) * (p.z + q.z);
    normal.y += (p.z - q.z) * (p.x + q.x);
    normal.z += (p.x - q.x) * (p.y + q.y);
  }
  const Point3 q0 = m > 0 ? face[0] : Point3{};
  const Point3 q1 = m > 1 ? face[1] : q0;
  const std::uint64_t origin = point_entity(w, q0);
  const std::uint64_t axis = direction_entity(w, unit(normal, 1e-12));
  const std::uint64_t ref = direction_entity(w, unit({q1.x - q0.x, q1.y - q0.y, q1.z - q0.z}, 1e-12));
  const std::uint64_t placement = entity(w, "AXIS2_PLACEMENT_3D('',", origin, ",", axis, ",", ref, ")");
  const std::uint64_t plane = entity(w, "PLANE('',", placement, ")");
  t.faces.push_back(entity(w, "ADVANCED_FACE('',(", bound, "),", plane, ",.T.)"));
}

constexpr std::uint64_t kPlacement = 18;
constexpr std::uint64_t kContext = 14;
constexpr std::uint64_t kShape = 8;

// "<head>(<refs>),#14)": the representations that close the text, each a
// list as long as the solids.
std::uint64_t context_list_entity(StepWriter& w, const std::string& head, const std::vector<std::uint64_t>& refs) {
  const std::uint64_t n = begin(w);
  w.data += head;
  w.data += '(';
  append_ref_list(w.data, refs);
  w.data += "),";
  append_ref(w.data, kContext);
  w.data += ')';
  end(w);
  return n;
}

}  // namespace

std::uint64_t add_entity(StepWriter& writer, std::string_view body) {
  const std::uint64_t n = begin(writer);
  writer.data += body;
  end(writer);
  return n;
}

std::uint64_t write_color_style(StepWriter& w, double red, double green, double blue) {
  const std::uint64_t colour = entity(w, "COLOUR_RGB('',", Point3{red, green, blue}, ")");
  const std::uint64_t fill_colour = entity(w, "FILL_AREA_STYLE_COLOUR('',", colour, ")");
  const std::uint64_t fill = entity(w, "FILL_AREA_STYLE('',(", fill_colour, "))");
  const std::uint64_t area = entity(w, "SURFACE_STYLE_FILL_AREA(", fill, ")");
  const std::uint64_t side = entity(w, "SURFACE_SIDE_STYLE('',(", area, "))");
  const std::uint64_t usage = entity(w, "SURFACE_STYLE_USAGE(.BOTH.,", side, ")");
  return entity(w, "PRESENTATION_STYLE_ASSIGNMENT((", usage, "))");
}

std::string step_real(double value) {
  std::string out;
  append_real(out, value);
  return out;
}

std::array<std::int64_t, 3> vertex_key(const Point3& point) {
  const auto grid = [](double v) -> std::int64_t {
    const double scaled = std::round(v * 100000.0);
    if (std::isnan(scaled)) return 0;
    if (scaled >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (scaled < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(scaled);
  };
  return {grid(point.x), grid(point.y), grid(point.z)};
}

std::string step_product_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c == '\'') continue;
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

std::string step_text(std::string_view name, std::span<const BodySolid> solids) {
  const std::string product = step_product_name(name);
  StepWriter w;
  // Room for the whole text at once: a closed solid of F faces and C corners
  // has about C/3 vertices and C/2 edges, so about 4·C + 8·F + 3 entities of
  // some 50 bytes on average (56 leaves room, so the text never moves).
  std::size_t estimate = 0;
  for (const BodySolid& solid : solids) {
    std::size_t corners = 0;
    for (const BodyFace& face : solid.faces) corners += face.size();
    estimate += 4 * corners + 8 * solid.faces.size() + 3;
  }
  w.data.reserve(4096 + 2 * product.size() + 56 * estimate);
  w.data += "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ferrolink generate_body'),'2;1');\nFILE_NAME('";
  w.data += product;
  w.data += ".step','2026-01-01T00:00:00',(''),(''),'ferrolink','ferrolink','');\n";
  w.data += "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n";
  add_entity(w, "APPLICATION_CONTEXT('core data for automotive mechanical design processes')");
  add_entity(w, "APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#1)");
  add_entity(w, "PRODUCT_CONTEXT('',#1,'mechanical')");
  add_entity(w, "PRODUCT('" + product + "','" + product + "','',(#3))");
  add_entity(w, "PRODUCT_DEFINITION_FORMATION('','',#4)");
  add_entity(w, "PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design')");
  add_entity(w, "PRODUCT_DEFINITION('design','',#5,#6)");
  add_entity(w, "PRODUCT_DEFINITION_SHAPE('','',#7)");
  add_entity(w, "PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(#4))");
  add_entity(w, "(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
  add_entity(w, "(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))");
  add_entity(w, "(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())");
  add_entity(w,
             "UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-06),#10,'distance_accuracy_value','confusion accuracy')");
  add_entity(w,
             "(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#13))GLOBAL_UNIT_ASSIGNED_CONTEXT(("
             "#10,#11,#12))REPRESENTATION_CONTEXT('Context #1','3D Context with UNIT and UNCERTAINTY'))");
  add_entity(w, "CARTESIAN_POINT('',(0.,0.,0.))");
  add_entity(w, "DIRECTION('',(0.,0.,1.))");
  add_entity(w, "DIRECTION('',(1.,0.,0.))");
  add_entity(w, "AXIS2_PLACEMENT_3D('',#15,#16,#17)");
  const std::uint64_t body_style = write_color_style(w, 0.15, 0.15, 0.16);
  const std::uint64_t lead_style = write_color_style(w, 0.8, 0.8, 0.82);
  const std::uint64_t marking_style = write_color_style(w, 0.92, 0.92, 0.9);

  std::vector<std::uint64_t> breps = {kPlacement};  // the shape representation lists the placement first
  std::vector<std::uint64_t> styled;
  breps.reserve(solids.size() + 1);
  styled.reserve(solids.size());
  SolidTables t;
  for (const BodySolid& solid : solids) {
    t.clear();
    for (const BodyFace& face : solid.faces) write_face(w, t, face);
    const std::uint64_t shell = begin(w);
    w.data += "CLOSED_SHELL('',(";
    append_ref_list(w.data, t.faces);
    w.data += "))";
    end(w);
    const char* label = solid.marking ? "marking" : solid.lead ? "lead" : "body";
    const std::uint64_t style = solid.marking ? marking_style : solid.lead ? lead_style : body_style;
    const std::uint64_t brep = entity(w, "MANIFOLD_SOLID_BREP('", label, "',", shell, ")");
    breps.push_back(brep);
    styled.push_back(entity(w, "STYLED_ITEM('color',(", style, "),", brep, ")"));
  }
  const std::uint64_t representation =
      context_list_entity(w, "ADVANCED_BREP_SHAPE_REPRESENTATION('" + product + "',", breps);
  entity(w, "SHAPE_DEFINITION_REPRESENTATION(", kShape, ",", representation, ")");
  context_list_entity(w, "MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',", styled);

  w.data += "ENDSEC;\nEND-ISO-10303-21;\n";
  return std::move(w.data);
}

}  // namespace eda_checks::writers::body3d
