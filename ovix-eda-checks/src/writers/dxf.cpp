// The DXF writer: the layer a requested name means (copper by name, silkscreen,
// paste, mask and mechanical layers also by their layer number), then the
// entities of that layer as LINE, ARC, CIRCLE and POLYLINE records.
#include "eda_checks/writers/dxf.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string>

#include "eda_checks/input.hpp"

namespace eda_checks::writers::dxf {
namespace {

using nlohmann::json;

// Turns each requested layer of a board model into the text of an R12 DXF file and gathers the
// files in one JSON reply. export_dxf checks the arguments and gives each name its own DxfWriter;
// Edge.Cuts goes to draw_edge_cuts, other names pass through classify to draw_layer. The draw
// functions append records to the writer's text and count them, and a count of zero becomes a
// warning. Coordinates stay in model units until coord_text applies the writer's scale, so the
// scale must be set before drawing. Polyline curves are bulges: the tangent of a quarter of the
// sweep, positive for counterclockwise.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// Inches per millimetre, so a model value of 25.4 is written as 1.000000.
constexpr double kInch = 0.03937007874015748;

constexpr std::string_view kHint =
    "Written from the board model, not the tool's own exporter: outline, tracks, arcs, pads, vias and pours (texts "
    "are not drawn). Edge.Cuts with contours:true is one closed polyline, what CAM and laser tools want. poursAsDrawn "
    "lists layers whose pours are the outlines as drawn, not the copper poured: pass pours (pour_state) for the real "
    "copper.";

// A missing number reads as 0, so an item without a width or rotation is still drawn, with 0 in
// its place.
double num(const json& item, std::string_view name) { return input::get_f64_or(item, name, 0.0); }

// A point stored as an object {x, y}, as a vertex without bulge.
PolylineVertex xy_of(const json& item, std::string_view name) {
  // The bulge stays 0; a caller that draws a curve builds its own vertex with the bulge filled in.
  const geom::Point p = object_point(item, name);
  return {p.x, p.y, 0.0};
}

// The sweep of an arc from its two angles: (0, 360], a zero difference being a full turn.
double sweep_of(double from, double to) {
  // fmod keeps the sign of the difference, so from 350 to 10 gives -340, and adding 360 makes it
  // the 20 degree sweep across zero. From 10 to 10 gives 0, which becomes 360.
  double sweep = std::fmod(to - from, 360.0);
  if (sweep < 0.0) sweep += 360.0;
  if (sweep == 0.0) sweep = 360.0;
  return sweep;
}

// Every DXF item is a pair of lines, a group code and then its value. All record text goes through
// here, which keeps the two in step; a lone line would shift the meaning of everything after it.
void add(DxfWriter& w, std::string_view code, std::string_view value) {
  w.text += code;
  w.text += '\n';
  w.text += value;
  w.text += '\n';
}

// Six decimals, correctly rounded; "nan" and "inf" texts as they come.
std::string six(double value) {
  // The largest double has 309 digits before the point, so with a sign, the point and six decimals
  // it still fits. to_chars ignores the locale, so the decimal mark is a point everywhere.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return ec == std::errc{} ? std::string(buf, end) : std::string("nan");
}

void write_line(DxfWriter& w, std::string_view layer, PolylineVertex a, PolylineVertex b) {
  add(w, "0", "LINE");
  add(w, "8", layer);
  add(w, "10", coord_text(w.scale, a.x));
  add(w, "20", coord_text(w.scale, a.y));
  add(w, "11", coord_text(w.scale, b.x));
  add(w, "21", coord_text(w.scale, b.y));
  ++w.entities;
}

// The arc runs counterclockwise from the first angle to the second. Angles are in degrees and go
// straight to six, since the unit scale applies to lengths only.
void write_arc(DxfWriter& w, std::string_view layer, PolylineVertex centre, double radius, double from, double to) {
  add(w, "0", "ARC");
  add(w, "8", layer);
  add(w, "10", coord_text(w.scale, centre.x));
  add(w, "20", coord_text(w.scale, centre.y));
  add(w, "40", coord_text(w.scale, radius));
  add(w, "50", six(from));
  add(w, "51", six(to));
  ++w.entities;
}

// What a requested name draws: copper (items by name), or a layer whose items
// also match by their layer number.
struct LayerKind {
  bool copper = false;
  // Empty for copper and for layers recognised only by a name found in the board; items then match
  // by name alone.
  std::optional<std::int64_t> number;
};

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12" passes, while "12a", " 12" and "+12" do not. A minus
  // sign is accepted.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Looks only at tracks and arcs, so a name carried by nothing but pads or polygons does not make a
// layer recognised here.
bool layer_is(const json& board, std::string_view name) {
  for (const char* list : {"tracks", "arcs"}) {
    for (const json& item : input::array_items(board, list)) {
      if (input::get_str(item, "layer") == name) return true;
    }
  }
  return false;
}

// The layer a name means, or none when it is not recognised.
std::optional<LayerKind> classify(const json& board, std::string_view name) {
  // The tests run from the most specific to the loosest: copper names, the fixed names, the
  // mechanical and numbered forms, and last any name the board's own tracks or arcs use.
  if (is_copper_layer(name)) return LayerKind{true, std::nullopt};
  static constexpr std::pair<std::string_view, std::int64_t> kNumbered[] = {
      {"F.SilkS", 33}, {"F.Silkscreen", 33}, {"B.SilkS", 34}, {"B.Silkscreen", 34},
      {"F.Paste", 35}, {"B.Paste", 36},      {"F.Mask", 37},  {"B.Mask", 38}};
  for (const auto& [known, number] : kNumbered) {
    if (name == known) return LayerKind{false, number};
  }
  bool mechanical_out_of_range = false;
  std::optional<std::string_view> rest;
  // The long prefix must be tried first, because "Mechanical1" also starts with "M" and would
  // leave "echanical1", which is no number.
  if (name.starts_with("Mechanical")) {
    rest = name.substr(10);
  } else if (name.starts_with("M")) {
    rest = name.substr(1);
  }
  if (rest) {
    if (const auto n = parse_i64(*rest)) {
      // Mechanical layers 1 to 32 map to the numbers 57 to 88, so both "M1" and "Mechanical1" give
      // 57. "M33" gets no number and is recognised only if a track or arc carries that very name.
      if (*n >= 1 && *n <= 32) return LayerKind{false, 56 + *n};
      mechanical_out_of_range = true;
    }
  }
  if (!mechanical_out_of_range && name.starts_with("L")) {
    if (const auto n = parse_i64(name.substr(1))) return LayerKind{false, *n};
  }
  if (layer_is(board, name)) return LayerKind{false, std::nullopt};
  return std::nullopt;
}

// The name decides first. The layer number is a second way to match, for layers that are not
// copper and have a number, so an item with layerId 57 is drawn on "M1" whatever its layer text
// says.
bool on_layer(const json& item, std::string_view name, const LayerKind& kind) {
  if (input::get_str(item, "layer") == name) return true;
  if (kind.copper || !kind.number) return false;
  const json* id = input::member(item, "layerId");
  if (!id || !id->is_number_integer()) return false;
  if (id->is_number_unsigned()) {
    // The sign is tested before the cast, since a negative number such as -1 would wrap to a huge
    // unsigned value and could match a wrong id.
    return *kind.number >= 0 && id->get<std::uint64_t>() == static_cast<std::uint64_t>(*kind.number);
  }
  return id->get<std::int64_t>() == *kind.number;
}

// With contours, each edge gives only its start point and the next vertex serves as its end, so
// the edges must be listed end to end around one outline. Without contours, each edge becomes its
// own LINE or ARC and the order does not matter.
void draw_edge_cuts(DxfWriter& w, std::string_view dxf_layer, const json& board, bool contours) {
  const auto edges = input::array_items(board, "outlineEdges");
  if (contours && !edges.empty()) {
    std::vector<PolylineVertex> vertices;
    for (const json& edge : edges) {
      const auto from = input::point_from_array(member_ref(edge, "start"));
      PolylineVertex start{from.x, from.y, 0.0};
      if (input::get_str(edge, "kind") != "arc") {
        vertices.push_back(start);
        continue;
      }
      const double bulge = edge_bulge(edge);
      if (sweep_of(num(edge, "angle1"), num(edge, "angle2")) == 360.0) {
        // A full turn as one vertex would be a bulge of tan(90 degrees), which
        // readers flatten to nothing: two half turns through the opposite point.
        const auto centre = input::point_from_array(member_ref(edge, "center"));
        // Only the sign of the bulge is used here, to keep the direction of travel; its size is
        // meaningless at a full turn.
        const double half = bulge < 0.0 ? -1.0 : 1.0;
        vertices.push_back({start.x, start.y, half});
        // The opposite point mirrors the start through the centre: start (5, 0) and centre (0, 0)
        // give (-5, 0). The second half turn ends at the next vertex, or at the first one when the
        // polyline closes.
        vertices.push_back({2.0 * centre.x - start.x, 2.0 * centre.y - start.y, half});
        continue;
      }
      // A bulge belongs to the vertex where the curve begins and bends the segment to the vertex
      // after it.
      start.bulge = bulge;
      vertices.push_back(start);
    }
    write_polyline(w, dxf_layer, vertices, true, 0.0);
    return;
  }
  for (const json& edge : edges) {
    if (input::get_str(edge, "kind") == "arc") {
      const auto c = input::point_from_array(member_ref(edge, "center"));
      write_arc(w, dxf_layer, {c.x, c.y, 0.0}, num(edge, "radius"), num(edge, "angle1"), num(edge, "angle2"));
    } else {
      const auto a = input::point_from_array(member_ref(edge, "start"));
      const auto b = input::point_from_array(member_ref(edge, "end"));
      write_line(w, dxf_layer, {a.x, a.y, 0.0}, {b.x, b.y, 0.0});
    }
  }
}

// A pad's outline, grown by `grow` on every side (shrunk when negative); a pad
// that an expansion shrinks to nothing draws nothing.
void draw_pad(DxfWriter& w, std::string_view dxf_layer, const json& pad, double grow = 0.0) {
  const double x = num(pad, "x"), y = num(pad, "y");
  // Growth counts twice because it applies on both sides: a size of 1.0 grown by 0.1 becomes 1.2,
  // and by -0.5 becomes 0, which draws nothing.
  const double sx = num(pad, "sizeX") + 2.0 * grow, sy = num(pad, "sizeY") + 2.0 * grow;
  // Written as a negated comparison so that a NaN size is dropped too.
  if (!(sx > 0.0) || !(sy > 0.0)) return;
  const double angle = num(pad, "rotation") * kDegToRad;
  const json* shape_member = input::member(pad, "shape");
  // A pad without a shape text, or with one not handled below, is drawn as a rectangle of its full
  // size.
  const std::string_view shape =
      shape_member && shape_member->is_string() ? std::string_view(shape_member->get_ref<const std::string&>()) : "rect";
  // The board model names its circular pad shape "circle"; it is drawn as "round".
  const bool round = shape == "round" || shape == "circle";
  std::vector<PolylineVertex> local;
  // Equal sides make a true circle, which needs no rotation; the tolerance absorbs rounding in the
  // sizes.
  if (round && std::fabs(sx - sy) < 1e-6) {
    write_circle(w, dxf_layer, x, y, sx / 2.0);
    return;
  }
  if (round && sx > sy) {
    const double a = (sx - sy) / 2.0, r = sy / 2.0;
    // Corners run counterclockwise, so a bulge of 1 makes each short end a half circle facing
    // outwards. A 3 by 1 pad has a = 1 and r = 0.5: a straight side from (-1, -0.5) to (1, -0.5),
    // then a half turn up to (1, 0.5).
    local = {{-a, -r, 0.0}, {a, -r, 1.0}, {a, r, 0.0}, {-a, r, 1.0}};
  } else if (round) {
    const double a = (sy - sx) / 2.0, r = sx / 2.0;
    local = {{r, -a, 0.0}, {r, a, 1.0}, {-r, a, 0.0}, {-r, -a, 1.0}};
  } else {
    local = {{-sx / 2.0, -sy / 2.0, 0.0}, {sx / 2.0, -sy / 2.0, 0.0}, {sx / 2.0, sy / 2.0, 0.0}, {-sx / 2.0, sy / 2.0, 0.0}};
  }
  for (PolylineVertex& v : local) {
    // place_point returns a vertex with bulge 0, so the bulge is saved and put back. Turning and
    // moving a shape leaves its bulges unchanged.
    const double bulge = v.bulge;
    v = place_point(x, angle, y, v.x, v.y);
    v.bulge = bulge;
  }
  write_polyline(w, dxf_layer, local, true, 0.0);
}

// A via listed from F.Cu first to B.Cu last counts as being on every layer, inner ones included,
// even if those are not listed. Any other via is only on the layers it names, and one without
// layer names is on none.
bool via_on(const json& via, std::string_view name) {
  std::vector<std::string_view> layers;
  for (const json& l : input::array_items(via, "layers")) {
    if (l.is_string()) layers.emplace_back(l.get_ref<const std::string&>());
  }
  if (layers.empty()) return false;
  if (layers.front() == "F.Cu" && layers.back() == "B.Cu") return true;
  for (const auto l : layers) {
    if (l == name) return true;
  }
  return false;
}

// A hole that leaves no copper around it (the drill at least the pad's smaller
// side): a non-plated hole, which is no copper on any layer.
bool bare_hole(const json& pad) {
  const double drill = num(pad, "drill");
  // A 1.0 drill in a 1.0 by 2.0 pad is a bare hole, while a 0.8 drill in a 1.6 pad leaves a ring
  // and is drawn. The small margin lets sizes that are equal but for rounding count as equal.
  return drill > 0.0 && drill + 1e-6 >= std::min(num(pad, "sizeX"), num(pad, "sizeY"));
}

// The expansion of a pad's paste or mask opening: the pad's own value, else
// the board's, else none.
double expansion(const json& board, const json& pad, std::string_view name) {
  // An own value of 0 is still a value and overrides the board's; only a missing or non-numeric
  // one falls back.
  if (const json* own = input::member(pad, name); own && own->is_number()) return own->get<double>();
  return num(board, name);
}

// Which side a pad's copper lies on: a drilled pad or one on every copper
// layer lies on both.
bool pad_on_side(const json& pad, bool top) {
  const std::string_view layer = input::get_str(pad, "layer");
  return layer == "*.Cu" || num(pad, "drill") > 0.0 || layer == (top ? "F.Cu" : "B.Cu");
}

// Paste layers (35 top, 36 bottom) and mask layers (37, 38) of the layer numbers.
enum class Openings { none, paste, mask };
// Works from the number and not the name, so "L35" gives the same stencil apertures as "F.Paste".
Openings openings_of(const LayerKind& kind) {
  if (kind.copper || !kind.number) return Openings::none;
  if (*kind.number == 35 || *kind.number == 36) return Openings::paste;
  if (*kind.number == 37 || *kind.number == 38) return Openings::mask;
  return Openings::none;
}

// The stencil apertures of one side: every surface pad there, less the paste
// expansion; and the mask openings: every pad there and every via through that
// side that is not tented, grown by the mask expansion.
void draw_openings(DxfWriter& w, std::string_view dxf_layer, Openings what, bool top, const json& board) {
  for (const json& pad : input::array_items(board, "pads")) {
    if (!pad_on_side(pad, top)) continue;
    if (what == Openings::paste) {
      // Drilled pads get no paste, though pad_on_side counts them on both sides.
      if (num(pad, "drill") > 0.0) continue;
      // The expansion is passed on as growth, so a negative value shrinks the aperture: a 1.0 pad
      // with -0.05 gives 0.9.
      draw_pad(w, dxf_layer, pad, expansion(board, pad, "pasteExpansion"));
    } else {
      draw_pad(w, dxf_layer, pad, expansion(board, pad, "maskExpansion"));
    }
  }
  if (what != Openings::mask) return;
  const std::string_view side = top ? "F.Cu" : "B.Cu";
  for (const json& via : input::array_items(board, "vias")) {
    if (const json* tented = input::member(via, "tented"); tented && tented->is_boolean() && tented->get<bool>()) continue;
    if (!via_on(via, side)) continue;
    // The expansion is added once because this is a radius: a via of size 0.6 with 0.05 gives
    // 0.35. An expansion negative enough to use up the radius drops the opening.
    const double r = num(via, "size") / 2.0 + expansion(board, via, "maskExpansion");
    if (!(r > 0.0)) continue;
    const PolylineVertex p = xy_of(via, "position");
    write_circle(w, dxf_layer, p.x, p.y, r);
  }
}

// Why a recognised layer's file holds nothing.
std::string empty_layer_warning(const std::string& name, const LayerKind& kind) {
  // Within the paste and mask numbers, odd means top and even means bottom, the same test that
  // draw_layer uses to pick the side.
  const bool top = kind.number && *kind.number % 2 == 1;
  switch (openings_of(kind)) {
    case Openings::paste:
      return name + ": no surface pad on the " + (top ? "top" : "bottom") +
             " side has paste, so the stencil file holds no aperture";
    case Openings::mask:
      return name + ": no pad and no untented via on the " + (top ? "top" : "bottom") +
             " side, so the mask file holds no opening";
    case Openings::none: break;
  }
  return name + ": no track, arc, pad, via or pour of the board model lies on this layer (texts are not drawn), so "
                "the file is empty";
}

void write_ring(DxfWriter& w, std::string_view dxf_layer, const json& points) {
  const auto vertices = point_list(points);
  // Fewer than three points enclose no area, so such a ring is skipped without a record.
  if (vertices.size() >= 3) write_polyline(w, dxf_layer, vertices, true, 0.0);
}

// Tracks and arcs are drawn for every kind of layer, then paste or mask openings, and only copper
// goes on to pads, vias and pours. The layer name as requested is used for matching and dxf_layer
// only for output, so the two must not be swapped.
void draw_layer(DxfWriter& w, std::string_view name, std::string_view dxf_layer, const LayerKind& kind,
                const json& board, std::span<const json> pours) {
  for (const json& track : input::array_items(board, "tracks")) {
    if (!on_layer(track, name, kind)) continue;
    const PolylineVertex v[] = {xy_of(track, "start"), xy_of(track, "end")};
    // A track is an open polyline of two vertices, since that record can carry the track's width
    // and a LINE as written here cannot.
    write_polyline(w, dxf_layer, v, false, num(track, "width"));
  }
  for (const json& arc : input::array_items(board, "arcs")) {
    if (!on_layer(arc, name, kind)) continue;
    const PolylineVertex c = xy_of(arc, "center");
    const auto at = input::circle_point(c.x, c.y, num(arc, "radius"));
    const double from = num(arc, "startAngle");
    const double sweep = sweep_of(from, num(arc, "endAngle"));
    const auto a = at(from);
    if (sweep == 360.0) {
      // A full turn: two half turns, as one vertex with tan(90 degrees) draws nothing.
      const auto b = at(from + 180.0);
      // The third vertex repeats the first point because the polyline is open and would otherwise
      // stop after half a turn.
      const PolylineVertex v[] = {{a.x, a.y, 1.0}, {b.x, b.y, 1.0}, {a.x, a.y, 0.0}};
      write_polyline(w, dxf_layer, v, false, num(arc, "width"));
      continue;
    }
    const auto b = at(from + sweep);
    // The sweep is positive, so the arc is drawn counterclockwise from its start angle. A sweep of
    // 90 degrees gives tan(22.5 degrees), about 0.4142, and 180 gives 1.
    const PolylineVertex v[] = {{a.x, a.y, std::tan(sweep * kDegToRad * 0.25)}, {b.x, b.y, 0.0}};
    write_polyline(w, dxf_layer, v, false, num(arc, "width"));
  }
  if (const Openings what = openings_of(kind); what != Openings::none) {
    // Reading the number is valid here, because openings_of returns paste or mask only when there
    // is one.
    draw_openings(w, dxf_layer, what, *kind.number % 2 == 1, board);
  }
  if (!kind.copper) return;
  for (const json& pad : input::array_items(board, "pads")) {
    const std::string_view layer = input::get_str(pad, "layer");
    if ((layer == name || layer == "*.Cu") && !bare_hole(pad)) draw_pad(w, dxf_layer, pad);
  }
  for (const json& via : input::array_items(board, "vias")) {
    if (!via_on(via, name)) continue;
    const PolylineVertex p = xy_of(via, "position");
    write_circle(w, dxf_layer, p.x, p.y, num(via, "size") / 2.0);
  }
  bool any_fill = false;
  for (const json& pour : pours) {
    if (input::get_str(pour, "layer") != name) continue;
    for (const json& fill : input::array_items(pour, "fills")) {
      // A single fill on this layer turns off the drawn outlines below for the whole layer, so
      // poured copper and its source outline are not both written.
      any_fill = true;
      write_ring(w, dxf_layer, member_ref(fill, "outline"));
      // Holes are written as further closed outlines of the same kind; nothing in the record marks
      // them as holes.
      for (const json& hole : input::array_items(fill, "holes")) write_ring(w, dxf_layer, hole);
    }
  }
  if (any_fill) return;
  for (const json& polygon : input::array_items(board, "polygons")) {
    if (input::get_str(polygon, "layer") == name) write_ring(w, dxf_layer, member_ref(polygon, "points"));
  }
}

}  // namespace

// Writes a head, one VERTEX per point and a closing SEQEND, which together count as one entity.
// The head's 66 announces that vertices follow, and 40 and 41 give the same width at both ends of
// the segments. Callers pass width 0 for plain outlines.
void write_polyline(DxfWriter& w, std::string_view layer, std::span<const PolylineVertex> vertices, bool closed,
                    double width) {
  add(w, "0", "POLYLINE");
  add(w, "8", layer);
  add(w, "66", "1");
  // R12 gives every POLYLINE head a location; it is a dummy point, always zero.
  add(w, "10", "0.0");
  add(w, "20", "0.0");
  add(w, "30", "0.0");
  add(w, "70", closed ? "1" : "0");
  add(w, "40", coord_text(w.scale, width));
  add(w, "41", coord_text(w.scale, width));
  for (const PolylineVertex& v : vertices) {
    add(w, "0", "VERTEX");
    add(w, "8", layer);
    add(w, "10", coord_text(w.scale, v.x));
    add(w, "20", coord_text(w.scale, v.y));
    // A straight segment leaves the bulge out, as 0 is what readers assume.
    if (v.bulge != 0.0) add(w, "42", six(v.bulge));
  }
  add(w, "0", "SEQEND");
  ++w.entities;
}

void write_circle(DxfWriter& w, std::string_view layer, double cx, double cy, double radius) {
  add(w, "0", "CIRCLE");
  add(w, "8", layer);
  add(w, "10", coord_text(w.scale, cx));
  add(w, "20", coord_text(w.scale, cy));
  add(w, "40", coord_text(w.scale, radius));
  ++w.entities;
}

// The units code only picks the comment text; the entities must already be scaled to that unit.
// They must also be whole pairs ending in a line break, since they are joined between the section
// head and its end as they stand.
std::string write_document(int units_code, std::string_view entities) {
  // R12 headers have no unit variable ($INSUNITS came with later versions and
  // strict R12 readers refuse it): the unit is said in a comment ahead of the
  // header, which readers pass over.
  std::string out = units_code == 1 ? "999\nunits: inches\n" : "999\nunits: millimetres\n";
  out += "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
  out += entities;
  out += "0\nENDSEC\n0\nEOF\n";
  return out;
}

std::string coord_text(double scale, double value) { return six(scale * value); }

// Anything but an array gives an empty list, so a missing outline ends up as a ring with no
// points, which write_ring skips.
std::vector<PolylineVertex> point_list(const json& value) {
  std::vector<PolylineVertex> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  for (const json& p : value) {
    const auto point = input::point_from_array(p);
    out.push_back({point.x, point.y, 0.0});
  }
  return out;
}

double edge_bulge(const json& edge) {
  const double a1 = num(edge, "angle1");
  const double sweep = sweep_of(a1, num(edge, "angle2"));
  const auto centre = input::point_from_array(member_ref(edge, "center"));
  const auto start = input::point_from_array(member_ref(edge, "start"));
  // Phase is how far the stored start point lies past angle1, as seen from the centre, brought
  // into 0 to 360.
  double phase = std::fmod(std::atan2(start.y - centre.y, start.x - centre.x) * kRadToDeg - a1, 360.0);
  if (phase < 0.0) phase += 360.0;
  const double magnitude = std::tan(sweep * kDegToRad * 0.25);
  // A start within one degree of angle1 means the edge runs counterclockwise; otherwise it runs
  // backwards from the angle2 end. For angles 0 to 90 around (0, 0), a start at (1, 0) gives about
  // 0.4142 and one at (0, 1) gives -0.4142. Both sides of 0 are tested because rounding can put
  // the phase just below 360.
  return phase < 1.0 || phase > 359.0 ? magnitude : -magnitude;
}

// Turns (a, b) by an angle in radians, then moves it to the origin. The angle sits between the two
// origin values in the argument list. Turning (1, 0) by 90 degrees about origin (10, 20) gives
// (10, 21).
PolylineVertex place_point(double origin_x, double angle, double origin_y, double a, double b) {
  return {a * std::cos(angle) - b * std::sin(angle) + origin_x, a * std::sin(angle) + b * std::cos(angle) + origin_y,
          0.0};
}

geom::Point object_point(const json& item, std::string_view name) { return input::object_point(item, name); }

bool is_copper_layer(std::string_view name) {
  return name == "F.Cu" || name == "B.Cu" || (name.starts_with("In") && name.ends_with(".Cu"));
}

std::optional<std::string> copper_layer_of(const json& item) {
  const std::string_view layer = input::get_str(item, "layer");
  // Names such as "*.Cu" are not a single copper layer and give none.
  if (!is_copper_layer(layer)) return std::nullopt;
  return std::string(layer);
}

json export_dxf(const json& input) {
  const auto board_or = input::require_board(input);
  if (!board_or) return board_or.error();
  const json& board = **board_or;
  const std::vector<json> pours = input::read_pours(input);
  const json& args = input::args_of(input);

  std::vector<std::string> requested;
  if (const json* layers = input::member(args, "layers"); layers && layers->is_array()) {
    for (const json& l : *layers) {
      // Entries that are not strings are skipped, and if none remain the request is refused as if
      // the list were missing.
      if (l.is_string()) requested.push_back(l.get<std::string>());
    }
  }
  if (requested.empty()) {
    return input::error_reply("bad_args", R"(args.layers is required: ["Edge.Cuts", "F.Cu", ...])");
  }
  const json* units_member = input::member(args, "units");
  // Only the exact text "in" selects inches; anything else means millimetres.
  const bool inches = units_member && units_member->is_string() && units_member->get_ref<const std::string&>() == "in";
  const json* contours_member = input::member(args, "contours");
  const bool contours = contours_member && contours_member->is_boolean() && contours_member->get<bool>();

  json files = json::array();
  json unknown = json::array();
  json warnings = json::array();
  for (const std::string& name : requested) {
    DxfWriter w;
    w.scale = inches ? kInch : 1.0;
    std::string dxf_layer = name;
    for (char& c : dxf_layer) {
      // R12 layer names do not allow a dot, so "F.Cu" becomes "F_Cu" in the records and in the
      // file name, while the reply's layer field keeps the requested name.
      if (c == '.') c = '_';
    }
    if (name == "Edge.Cuts") {
      draw_edge_cuts(w, dxf_layer, board, contours);
      if (w.entities == 0) warnings.push_back(name + ": the board model has no outline edges, so the file is empty");
    } else if (const auto kind = classify(board, name)) {
      draw_layer(w, name, dxf_layer, *kind, board, pours);
      if (w.entities == 0) warnings.push_back(empty_layer_warning(name, *kind));
    } else {
      // An unrecognised name yields no file, unlike a recognised but empty layer, which still gets
      // a valid file and a warning.
      unknown.push_back(name);
      continue;
    }
    files.push_back({{"entities", w.entities},
                     {"layer", name},
                     {"name", dxf_layer + ".dxf"},
                     {"text", write_document(inches ? 1 : 4, w.text)}});
  }

  json as_drawn = json::array();
  for (const std::string& name : requested) {
    bool poured = false;
    for (const json& pour : pours) {
      if (input::get_str(pour, "layer") == name) poured = true;
    }
    if (poured) continue;
    for (const json& polygon : input::array_items(board, "polygons")) {
      if (input::get_str(polygon, "layer") == name) {
        as_drawn.push_back(name);
        break;
      }
    }
  }
  // Taken before the lists are moved into the reply, as they can't be relied on afterwards. One
  // unknown name makes this false, though the files of the other layers are still returned.
  const bool success = unknown.empty() && !files.empty();
  json reply = {{"_hint", kHint},
          {"files", std::move(files)},
          {"poursAsDrawn", std::move(as_drawn)},
          {"success", success},
          {"units", inches ? "in" : "mm"},
          {"unknownLayers", std::move(unknown)},
          {"writtenFrom", "board model"}};
  if (!warnings.empty()) reply["warnings"] = std::move(warnings);
  return reply;
}

}  // namespace eda_checks::writers::dxf
