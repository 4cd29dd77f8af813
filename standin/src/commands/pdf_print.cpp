// Sheets as PDF pages: the paper of the sheet's page, its wires, buses and
// part boxes stroked a few points wide, so that a picture rendered from the
// page shows every wire. The board's composite print draws the board's items
// on exactly the listed layers, mirrored on request, of the print area or of
// the design extent, fitted and centred on its page; the 3D print shows the
// board body, the pads and the 3D bodies of one side, seen straight on.
#include "commands/pdf_print.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>

#include "commands/board.hpp"
#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The sheet styles' paper in mils, by style number.
constexpr std::array<std::array<double, 2>, 18> kStyleMils = {{
    {11500, 7600}, {15500, 11100}, {22300, 15700}, {31500, 22300}, {44600, 31500}, {9500, 7500},
    {15000, 9500}, {20000, 15000}, {32000, 20000}, {42000, 32000}, {11000, 8500}, {14000, 8500},
    {17000, 11000}, {9900, 7900}, {15400, 9900}, {20600, 15600}, {32600, 20600}, {42800, 32800},
}};

// Missing fields and wrong types both end in the fallback, because the keyed lookup below yields
// null for them and null is not a number.
double num(const json& v, double fallback = 0) { return v.is_number() ? v.get<double>() : fallback; }
// Keyed lookup that can be nested without checks, as in at(at(v, "a"), "b"). The contains test has
// to come first, since operator[] on a const json must not be given an absent key.
const json& at(const json& v, const char* key) {
  // Static, so the reference handed back for an absent key stays valid after the return.
  static const json null;
  return v.is_object() && v.contains(key) ? v[key] : null;
}

// The paper in points (1/72 inch), portrait swapped.
std::array<double, 2> paper_points(const json& sheet, double k) {
  const json& page = at(sheet, "page");
  // Used when the page gives neither a usable custom size nor a style from 0 to 17; it equals
  // style 0.
  double w = 11500, h = 7600;  // mils
  if (at(page, "custom") == true && num(at(page, "cx")) > 0 && num(at(page, "cy")) > 0) {
    const double cx = num(at(page, "cx")), cy = num(at(page, "cy"));
    // Custom sizes come in two scales, told apart by magnitude. Up to 100000 the value counts tens
    // of mils, so 1150 gives 11500 mils; above that it is in units of k to the inch, so 115000000
    // with k = 10000000 gives 11500 mils too. The width alone decides for both sides.
    if (cx <= 100000) {
      w = cx * 10, h = cy * 10;
    } else {
      w = cx / k * 1000, h = cy / k * 1000;
    }
  } else if (at(page, "style").is_number_integer()) {
    const auto s = at(page, "style").get<std::int64_t>();
    if (s >= 0 && s < 18) w = kStyleMils[s][0], h = kStyleMils[s][1];
  }
  if (at(page, "orientation") == 1) std::swap(w, h);
  // Mils to points: 11500 by 7600 mils becomes 828 by 547.2 points.
  return {w * 72 / 1000, h * 72 / 1000};
}

// The project's documents of one kind (by the lower-case ending), in its
// order, as full paths.
std::vector<std::string> project_documents(const fs::path& project, std::string_view ending) {
  // A project that cannot be opened reads as empty text and so gives no documents.
  std::ifstream in(project, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("DocumentPath=")) continue;
    std::string path = line.substr(13);
    // Only the path is lowered, so the ending must be passed in lower case. The path itself is
    // returned with its own case.
    if (!eda_checks::text::ascii_lower(path).ends_with(ending)) continue;
    // A leading slash or backslash, or a colon anywhere (a drive such as C:), marks the path as
    // absolute. Anything else is taken relative to the project's folder.
    const bool absolute = path.starts_with('/') || path.starts_with('\\') || path.find(':') != std::string::npos;
    out.push_back(absolute ? path : (project.parent_path() / path).string());
  }
  return out;
}

// The sheet model of a path: the open document's, else the one saved in this
// session, else none.
json sheet_model(Machine& m, const std::string& path) {
  // Filled inside the lambda and read after it. The board or sheet file on disk is the last
  // resort: a document that is open but has no model in memory still yields to a sheet saved in
  // this session before this file is read.
  std::string fixture;
  json model = in_instance(m, [&](State&, Instance& inst, std::size_t) -> json {
    const auto doc = find_document(m.setup(), inst, path);
    if (doc != inst.documents.end()) {
      if (!doc->sheet_data.is_null()) return doc->sheet_data;
      fixture = doc->sheet;
    }
    const auto saved = inst.saved_sheets.find(sheet_key(m.setup(), path));
    return saved != inst.saved_sheets.end() ? saved->second : json();
  }).value_or(json());
  if (model.is_null() && !fixture.empty()) model = read_sheet_model(fixture);
  return model;
}

// Strokes one open line through [x, y] points. Coordinates are in units of k to the inch with y
// running up, hence the division by k, the factor 72 and the subtraction from the page height:
// 5000000 with k = 10000000 is 36 points. The width is in page units and does not depend on k.
void stroke_polyline(cairo_t* cr, const json& pts, double k, double height, double width) {
  if (!pts.is_array() || pts.size() < 2) return;
  cairo_set_line_width(cr, width);
  bool first = true;
  for (const json& p : pts) {
    // A malformed point is skipped, and the line then joins its neighbours directly.
    if (!p.is_array() || p.size() < 2) continue;
    const double x = num(p[0]) / k * 72, y = height - num(p[1]) / k * 72;
    if (first) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
    first = false;
  }
  cairo_stroke(cr);
}

// The height must be that of the paper in points, because every y is measured down from it. Items
// of other kinds and parts without a four-number box are passed over.
void draw_sheet(cairo_t* cr, const json& sheet, double k, double height) {
  cairo_set_source_rgb(cr, 0, 0, 0.6);
  for (const json& item : at(sheet, "items").is_array() ? at(sheet, "items") : json::array()) {
    const std::string t = item.is_object() && item.contains("t") && item["t"].is_string() ? item["t"].get<std::string>() : "";
    if (t == "W") stroke_polyline(cr, at(item, "pts"), k, height, 3.0);
    if (t == "B") stroke_polyline(cr, at(item, "pts"), k, height, 5.0);
  }
  cairo_set_source_rgb(cr, 0.5, 0, 0);
  for (const json& part : at(sheet, "parts").is_array() ? at(sheet, "parts") : json::array()) {
    const json& box = at(part, "box");
    if (!box.is_array() || box.size() != 4) continue;
    const double x0 = num(box[0]) / k * 72, y0 = height - num(box[1]) / k * 72;
    const double x1 = num(box[2]) / k * 72, y1 = height - num(box[3]) / k * 72;
    cairo_set_line_width(cr, 3.0);
    // Flipping y swaps which corner is upper, and the box may name its corners in any order, so
    // the origin is taken as the minimum and the size as the absolute difference.
    cairo_rectangle(cr, std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
    cairo_stroke(cr);
  }
}


// ---------------------------------------------------------------------------
// Board prints

constexpr double kA4Long = 842, kA4Short = 595;  // points
// Kept free on both sides, so a page of 842 by 595 leaves 802 by 555 for the drawing.
constexpr double kMargin = 20;                   // points
constexpr double kPi = std::numbers::pi;

double num_at(const json& item, std::size_t i) {
  // The qualified name picks the lookup by index. Unqualified, the name would find the keyed
  // lookup of this unnamed namespace, where a literal 0 would even convert to a null key.
  const json& v = commands::at(item, i);
  return v.is_number() ? v.get<double>() : 0.0;
}
// Lets callers loop without checking: an absent key or a value of another type gives the shared
// empty array. What it returns is a reference into obj, so obj must outlive the loop.
const json& list_of(const json& obj, const char* key) {
  static const json empty = json::array();
  const json& v = at(obj, key);
  return v.is_array() ? v : empty;
}

// The value of `key` in a "Key=Value|Key=Value" record; empty when absent.
std::string record_field(std::string_view record, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= record.size()) {
    std::size_t end = record.find('|', pos);
    if (end == std::string_view::npos) end = record.size();
    const std::string_view part = record.substr(pos, end - pos);
    // The '=' must follow the key at once, so "Layer" does not match "LayerName=x". The comparison
    // is case-sensitive and the first match wins; a present but empty value looks the same to the
    // caller as an absent key.
    if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=') {
      return std::string(part.substr(key.size() + 1));
    }
    pos = end + 1;
  }
  return {};
}

// Zeziru's layer number of a layer name; 0 for a name it does not have.
std::int64_t layer_number(std::string_view name) {
  static const std::pair<std::string_view, std::int64_t> kFixed[] = {
      {"TopLayer", 1},      {"BottomLayer", 32},   {"TopOverlay", 33},   {"BottomOverlay", 34},
      {"TopPaste", 35},     {"BottomPaste", 36},   {"TopSolder", 37},    {"BottomSolder", 38},
      {"DrillGuide", 55},   {"KeepOutLayer", 56},  {"DrillDrawing", 73}, {"MultiLayer", 74}};
  for (const auto& [n, v] : kFixed) {
    if (n == name) return v;
  }
  // Numbers a family of layers from 1: "MidLayer30" gives 2 + 30 - 1 = 31, "InternalPlane16" gives
  // 54 and "Mechanical1" gives 57. Zero, a number past the count or a suffix that is not one or
  // two digits gives 0, which lets the next family be tried.
  const auto numbered = [&](std::string_view prefix, std::int64_t first, std::int64_t count) -> std::int64_t {
    if (!name.starts_with(prefix)) return 0;
    const std::string digits(name.substr(prefix.size()));
    // Checked before the conversion, since std::stoll throws on text without digits and on values
    // too large for it.
    if (digits.empty() || digits.size() > 2 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      return 0;
    }
    const std::int64_t k = std::stoll(digits);
    return k >= 1 && k <= count ? first + k - 1 : 0;
  };
  if (auto n = numbered("MidLayer", 2, 30)) return n;
  if (auto n = numbered("InternalPlane", 39, 16)) return n;
  if (auto n = numbered("Mechanical", 57, 16)) return n;
  return 0;
}

// Components from 0 to 1, as cairo takes them.
struct Rgb {
  double r, g, b;
};

// Colour by layer number. The dark grey at the end serves the layers without a case of their own,
// among them the mechanical layers 57 to 72 and the drill layers 55 and 73.
Rgb layer_colour(std::int64_t layer) {
  if (layer == 1) return {0.80, 0.05, 0.05};
  if (layer == 32) return {0.05, 0.15, 0.80};
  if (layer >= 2 && layer <= 31) return {0.85, 0.50, 0.05};
  if (layer == 33) return {0.55, 0.50, 0.00};
  if (layer == 34) return {0.45, 0.35, 0.10};
  if (layer == 35 || layer == 36) return {0.45, 0.45, 0.45};
  if (layer == 37 || layer == 38) return {0.50, 0.05, 0.50};
  if (layer >= 39 && layer <= 54) return {0.05, 0.55, 0.30};
  if (layer == 56) return {0.85, 0.05, 0.85};
  if (layer == 74) return {0.40, 0.40, 0.40};
  return {0.20, 0.20, 0.20};
}

// Points of an outline whose vertices may start arcs ([x, y, 1, cx, cy, r, a0,
// a1], angles in thousandths of a degree, counter-clockwise), arcs sampled.
std::vector<std::array<double, 2>> outline_points(const json& vertices) {
  std::vector<std::array<double, 2>> pts;
  for (const json& v : vertices.is_array() ? vertices : json::array()) {
    if (!v.is_array() || v.size() < 2) continue;
    // The vertex itself is always kept; a vertex flagged as an arc start then adds the samples of
    // its arc.
    pts.push_back({num_at(v, 0), num_at(v, 1)});
    if (int_at(v, 2) != 1 || v.size() < 8) continue;
    const double cx = num_at(v, 3), cy = num_at(v, 4), r = num_at(v, 5);
    const double a0 = num_at(v, 6) / 1000.0;
    double a1 = num_at(v, 7) / 1000.0;
    // An end angle not above the start means the arc passes zero, so 270 to 0 degrees is walked as
    // 270 to 360. Equal angles give a full circle.
    if (a1 <= a0) a1 += 360;
    // One sample every 5 degrees, so a quarter turn gives 19 points. The small tolerance keeps the
    // end sample when rounding pushes it just past a1; when the span is no multiple of 5, the
    // segment to the next vertex covers the remainder.
    for (double a = a0; a <= a1 + 1e-9; a += 5) {
      pts.push_back({cx + r * std::cos(a * kPi / 180), cy + r * std::sin(a * kPi / 180)});
    }
  }
  return pts;
}

// Starts inside out, so that the first point added sets all four sides.
struct Box {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  // Grows the box to take in a point and a margin around it, such as half a line's width.
  void add(double x, double y, double grow = 0) {
    x0 = std::min(x0, x - grow), y0 = std::min(y0, y - grow);
    x1 = std::max(x1, x + grow), y1 = std::max(y1, y + grow);
  }
  // False for an empty box and also for one without width or height, which fit could not divide
  // by.
  bool valid() const { return x1 > x0 && y1 > y0; }
};

// Everything the board holds: the extent of the design.
Box design_extent(const json& state) {
  // Built from the outline, tracks, arcs, pads, vias and polygons. Keepouts, graphics and labels
  // do not widen it, so in a composite print they are clipped where they reach beyond it.
  Box box;
  for (const auto& p : outline_points(at(state, "outline"))) box.add(p[0], p[1]);
  for (const json& t : list_of(state, "tracks")) {
    box.add(num_at(t, 0), num_at(t, 1), num_at(t, 4) / 2);
    box.add(num_at(t, 2), num_at(t, 3), num_at(t, 4) / 2);
  }
  // An arc counts as its whole circle plus half its line width, whatever part of the circle it
  // sweeps.
  for (const json& a : list_of(state, "arcs")) box.add(num_at(a, 0), num_at(a, 1), num_at(a, 2) + num_at(a, 5) / 2);
  for (const json& p : list_of(state, "pads")) box.add(num_at(p, 2), num_at(p, 3), std::max(num_at(p, 4), num_at(p, 5)) / 2);
  for (const json& v : list_of(state, "vias")) box.add(num_at(v, 0), num_at(v, 1), num_at(v, 2) / 2);
  for (const json& poly : list_of(state, "polys")) {
    for (const auto& p : outline_points(commands::at(poly, 2))) box.add(p[0], p[1]);
  }
  return box;
}

// World (internal units) to page points: the region fitted and centred
// inside the page's margins, mirrored in x on request.
struct View {
  double scale = 1, ox = 0, oy = 0;
  Box region;
  bool mirror = false;
  // Mirrored, the distance is measured from the region's right edge instead of its left, so the
  // result still lies inside the same page rectangle.
  double x(double wx) const { return ox + (mirror ? region.x1 - wx : wx - region.x0) * scale; }
  double y(double wy) const { return oy + (region.y1 - wy) * scale; }
  // Lengths take the scale but no offset or mirroring, and a negative difference stays negative.
  double len(double w) const { return w * scale; }
};

// The region must be valid, as its width and height are divisors. The smaller of the two scales
// makes both directions fit: a region of 4000 by 2000 on a page of 842 by 595 gets min(0.2005,
// 0.2775) = 0.2005, an x offset of 20 and a y offset of 97.
View fit(const Box& region, double w, double h, bool mirror) {
  View v;
  v.region = region;
  v.mirror = mirror;
  const double rw = region.x1 - region.x0, rh = region.y1 - region.y0;
  v.scale = std::min((w - 2 * kMargin) / rw, (h - 2 * kMargin) / rh);
  v.ox = (w - rw * v.scale) / 2;
  v.oy = (h - rh * v.scale) / 2;
  return v;
}

// Only adds a closed ring to the current path; the caller strokes or fills it. Several calls
// before one fill therefore combine, which is how holes are cut out of a pour.
void path_of(cairo_t* cr, const View& v, const std::vector<std::array<double, 2>>& pts) {
  bool first = true;
  for (const auto& p : pts) {
    if (first) cairo_move_to(cr, v.x(p[0]), v.y(p[1]));
    else cairo_line_to(cr, v.x(p[0]), v.y(p[1]));
    first = false;
  }
  if (!pts.empty()) cairo_close_path(cr);
}

// A pad's copper shape: round (1) as an ellipse, the others as rotated rectangles.
void pad_path(cairo_t* cr, const View& v, const json& pad) {
  // The lower limit keeps very small pads visible at a small scale.
  const double sx = std::max(v.len(num_at(pad, 4)), 0.5), sy = std::max(v.len(num_at(pad, 5)), 0.5);
  const double angle = num_at(pad, 6) / 1000.0 * kPi / 180.0;
  // Points are transformed as they join the path, and cairo_restore does not discard the path. The
  // turned shape therefore survives the restore, and the caller's fill or stroke runs with the
  // normal matrix again.
  cairo_save(cr);
  cairo_translate(cr, v.x(num_at(pad, 2)), v.y(num_at(pad, 3)));
  // A positive angle turns clockwise on a page whose y runs down, so a counter-clockwise turn on
  // the board needs the minus sign; mirroring reverses the direction once more.
  cairo_rotate(cr, v.mirror ? angle : -angle);
  if (int_at(pad, 10) == 1) {
    cairo_scale(cr, sx / 2, sy / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
  } else {
    cairo_rectangle(cr, -sx / 2, -sy / 2, sx, sy);
  }
  cairo_restore(cr);
}

void circle(cairo_t* cr, const View& v, double x, double y, double diameter) {
  // Without a new subpath cairo_arc would draw a line from the current point, such as the one
  // cairo_show_text leaves behind, to the start of the circle.
  cairo_new_sub_path(cr);
  cairo_arc(cr, v.x(x), v.y(y), std::max(v.len(diameter) / 2, 0.3), 0, 2 * kPi);
}

// Whether a pad of `pad_layer` shows on `layer`: copper on its own layer,
// through-hole pads on MultiLayer, and the mask and paste openings of a side.
bool pad_on(std::int64_t pad_layer, std::int64_t layer) {
  // A through-hole pad (74) thus shows on MultiLayer and on both solder masks, but not on the
  // copper layers 1 and 32: a print that lists only TopLayer leaves it out. The paste layers take
  // surface pads alone.
  if (layer == pad_layer) return true;
  if (layer == 37) return pad_layer == 1 || pad_layer == 74;
  if (layer == 38) return pad_layer == 32 || pad_layer == 74;
  if (layer == 35) return pad_layer == 1;
  if (layer == 36) return pad_layer == 32;
  return false;
}

// A text of `height` at its location, turned by `rotation` degrees (the page's
// y runs down, so a turn counter-clockwise on the board is a negative one here).
void draw_text(cairo_t* cr, const View& v, double x, double y, double height, double rotation, const std::string& text) {
  cairo_save(cr);
  cairo_set_font_size(cr, std::max(v.len(height), 2.0));
  // The position is set before the turn, so the text rotates about its own start; after the turn
  // the same coordinates would be swung around the page's origin. On a mirrored view the direction
  // of the turn changes, but the letters themselves stay readable.
  cairo_move_to(cr, v.x(x), v.y(y));
  cairo_rotate(cr, (v.mirror ? rotation : -rotation) * kPi / 180.0);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

// One "kind:layer:numbers[:text]" graphic of the board file.
void draw_graphic(cairo_t* cr, const View& v, std::string_view g, std::int64_t layer) {
  // With no first colon the second search starts at the end and finds nothing, so a record with
  // fewer than two colons is dropped on the next line.
  const auto c1 = g.find(':'), c2 = g.find(':', c1 == std::string_view::npos ? g.size() : c1 + 1);
  if (c2 == std::string_view::npos) return;
  const std::string_view kind = g.substr(0, c1);
  // The layer is compared as text, so it must be written in plain decimal: "01" does not match
  // layer 1.
  if (std::string(g.substr(c1 + 1, c2 - c1 - 1)) != std::to_string(layer)) return;
  const std::string_view rest = g.substr(c2 + 1);
  const auto c3 = rest.find(':');
  std::vector<double> n;
  const std::string numbers(rest.substr(0, c3));
  // Every field between commas gives a value, and atof reads an empty or unreadable one as 0, so
  // later numbers keep their positions: "1,,3" becomes 1, 0, 3.
  for (std::size_t from = 0; from <= numbers.size();) {
    std::size_t comma = numbers.find(',', from);
    if (comma == std::string::npos) comma = numbers.size();
    n.push_back(std::atof(numbers.substr(from, comma - from).c_str()));
    from = comma + 1;
  }
  if (kind == "line" && n.size() >= 5) {
    cairo_set_line_width(cr, std::max(v.len(n[4]), 0.5));
    cairo_move_to(cr, v.x(n[0]), v.y(n[1]));
    cairo_line_to(cr, v.x(n[2]), v.y(n[3]));
    cairo_stroke(cr);
  } else if (kind == "rect" && n.size() >= 4) {
    // The view flips y and may mirror x, so the page's upper left corner need not come from the
    // first point.
    cairo_rectangle(cr, std::min(v.x(n[0]), v.x(n[2])), std::min(v.y(n[1]), v.y(n[3])), std::abs(v.len(n[2] - n[0])),
                    std::abs(v.len(n[3] - n[1])));
    cairo_fill(cr);
  } else if (kind == "arc" && n.size() >= 6) {
    cairo_set_line_width(cr, std::max(v.len(n[5]), 0.5));
    const double a0 = n[3] / 1000.0 * kPi / 180, a1 = n[4] / 1000.0 * kPi / 180;
    cairo_new_sub_path(cr);
    if (v.mirror) cairo_arc(cr, v.x(n[0]), v.y(n[1]), v.len(n[2]), kPi - a1, kPi - a0);
    else cairo_arc(cr, v.x(n[0]), v.y(n[1]), v.len(n[2]), -a1, -a0);
    cairo_stroke(cr);
  } else if (kind == "text" && n.size() >= 3 && c3 != std::string_view::npos) {
    // The fourth number, a rotation in thousandths of a degree, is optional. The text is all that
    // follows the third colon, so it may hold colons itself.
    draw_text(cr, v, n[0], n[1], n[2], n.size() > 3 ? n[3] / 1000.0 : 0.0, std::string(rest.substr(c3 + 1)));
  }
}

// A list of [x, y] points as a closed path.
void ring_path(cairo_t* cr, const View& v, const json& points) {
  // These are plain points: unlike outline vertices, they carry no arc data.
  std::vector<std::array<double, 2>> pts;
  for (const json& p : points.is_array() ? points : json::array()) pts.push_back({num_at(p, 0), num_at(p, 1)});
  path_of(cr, v, pts);
}

// The items of one layer in the layer's colour; a pour shows the copper it
// filled (`pour_info`, by position), one never poured only its outline.
void draw_layer(cairo_t* cr, const View& v, const json& state, const json& graphics, std::int64_t layer,
                const json& pours = json(), const json& labels = json()) {
  // Colour, line cap and fill rule are cairo state shared by all the drawing below; only the line
  // width is set again for each kind of item.
  const Rgb c = layer_colour(layer);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const json& polys = list_of(state, "polys");
  for (std::size_t i = 0; i < polys.size(); ++i) {
    if (int_at(polys[i], 1) != layer) continue;
    static const json kNoInfo;
    // Pours are matched to polygons by index, so both lists must keep the same order. A polygon
    // beyond the end of the pour list counts as never poured.
    const json& info = pours.is_array() && i < pours.size() ? pours[i] : kNoInfo;
    if (!info.is_object() || !info.contains("regions") || !info["regions"].is_array()) {
      cairo_set_line_width(cr, 1.0);
      path_of(cr, v, outline_points(commands::at(polys[i], 2)));
      cairo_stroke(cr);
      continue;
    }
    // With the even-odd rule a hole stays open whichever way its points run. Each region is filled
    // on its own, so overlapping regions do not cancel each other, and the winding rule is put
    // back for the pads and vias that follow.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (const json& region : info["regions"]) {
      ring_path(cr, v, commands::at(region, 0));
      for (const json& hole : commands::at(region, 1).is_array() ? commands::at(region, 1) : json::array()) ring_path(cr, v, hole);
      cairo_fill(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  for (const json& t : list_of(state, "tracks")) {
    if (int_at(t, 5) != layer) continue;
    // At least half a page unit wide, so thin tracks do not vanish at a small scale.
    cairo_set_line_width(cr, std::max(v.len(num_at(t, 4)), 0.5));
    cairo_move_to(cr, v.x(num_at(t, 0)), v.y(num_at(t, 1)));
    cairo_line_to(cr, v.x(num_at(t, 2)), v.y(num_at(t, 3)));
    cairo_stroke(cr);
  }
  for (const json& a : list_of(state, "arcs")) {
    if (int_at(a, 6) != layer) continue;
    cairo_set_line_width(cr, std::max(v.len(num_at(a, 5)), 0.5));
    const double a0 = num_at(a, 3) / 1000.0 * kPi / 180, a1 = num_at(a, 4) / 1000.0 * kPi / 180;
    cairo_new_sub_path(cr);
    // Counter-clockwise on the board is clockwise on the page, whose y runs down.
    if (v.mirror) cairo_arc(cr, v.x(num_at(a, 0)), v.y(num_at(a, 1)), v.len(num_at(a, 2)), kPi - a1, kPi - a0);
    else cairo_arc(cr, v.x(num_at(a, 0)), v.y(num_at(a, 1)), v.len(num_at(a, 2)), -a1, -a0);
    cairo_stroke(cr);
  }
  for (const json& k : list_of(state, "keepouts")) {
    if (int_at(k, 1) != layer) continue;
    cairo_set_line_width(cr, 1.0);
    path_of(cr, v, outline_points(commands::at(k, 2)));
    cairo_stroke(cr);
  }
  if (graphics.is_array()) {
    for (const json& g : graphics) {
      if (g.is_string()) draw_graphic(cr, v, g.get<std::string>(), layer);
    }
  }
  const bool copper = layer >= 1 && layer <= 32;
  for (const json& via : list_of(state, "vias")) {
    // The two end layers may come in either order. A via from 32 to 1 shows on every copper layer
    // from 1 to 32, one from 1 to 2 on those two only, and MultiLayer shows them all.
    const std::int64_t l1 = std::min(int_at(via, 4), int_at(via, 5)), l2 = std::max(int_at(via, 4), int_at(via, 5));
    if (!(layer == 74 || (copper && layer >= l1 && layer <= l2))) continue;
    circle(cr, v, num_at(via, 0), num_at(via, 1), num_at(via, 2));
    cairo_fill(cr);
  }
  for (const json& pad : list_of(state, "pads")) {
    if (!pad_on(int_at(pad, 7), layer)) continue;
    pad_path(cr, v, pad);
    cairo_fill(cr);
  }
  // The parts' shown labels: [layer, text, x, y, height, rotation].
  for (const json& label : labels.is_array() ? labels : json::array()) {
    if (int_at(label, 0) != layer) continue;
    // The label's rotation is already in degrees, unlike that of a graphic, and is passed on
    // undivided.
    draw_text(cr, v, num_at(label, 2), num_at(label, 3), num_at(label, 4), num_at(label, 5), text_at(label, 1));
  }
  // The board shape is drawn with the outline layers.
  if (layer == 57 || layer == 56) {
    cairo_set_line_width(cr, 1.5);
    path_of(cr, v, outline_points(at(state, "outline")));
    cairo_stroke(cr);
  }
  if (layer == 73 || layer == 55) {
    cairo_set_line_width(cr, 0.8);
    // Marks a hole by an unfilled circle of its drill diameter, which is entry 3 of a via and
    // entry 8 of a pad.
    const auto mark = [&](double x, double y, double d) {
      circle(cr, v, x, y, d);
      cairo_stroke(cr);
    };
    for (const json& via : list_of(state, "vias")) mark(num_at(via, 0), num_at(via, 1), num_at(via, 3));
    for (const json& pad : list_of(state, "pads")) {
      // Pads without a hole are left out here, because the minimum radius in circle would still
      // draw a tiny ring for them.
      if (num_at(pad, 8) > 0) mark(num_at(pad, 2), num_at(pad, 3), num_at(pad, 8));
    }
  }
}

void draw_composite(cairo_t* cr, const PrintOutput& out, const json& board, double w, double h) {
  const json& state = at(board, "state");
  Box region;
  // The corners may come in any order, as the box sorts them. An area without width or height
  // fails the check below and leaves the page as it was.
  if (out.area) {
    region.add((*out.area)[0], (*out.area)[1]);
    region.add((*out.area)[2], (*out.area)[3]);
  } else {
    region = design_extent(state);
  }
  if (!region.valid()) return;
  const View v = fit(region, w, h, out.mirror);
  cairo_save(cr);
  // Mirrored, the region's right edge lands on the left of the page, so the rectangle starts from
  // x1. The clip cuts off items reaching out of the print area and ends with the restore.
  cairo_rectangle(cr, v.x(v.mirror ? region.x1 : region.x0), v.y(region.y1), v.len(region.x1 - region.x0),
                  v.len(region.y1 - region.y0));
  cairo_clip(cr);
  // The first listed layer is drawn last, on top.
  for (auto it = out.layers.rbegin(); it != out.layers.rend(); ++it) {
    // A name that layer_number does not know gives 0 and is skipped.
    if (const std::int64_t layer = layer_number(*it)) draw_layer(cr, v, state, at(board, "graphics"), layer, at(board, "pours"), at(board, "labels"));
  }
  cairo_restore(cr);
}

// The board seen straight on from one side: its body, the pads and vias of
// that side, the holes, and the 3D bodies of the parts on that side as boxes
// shaded by their height.
void draw_3d(cairo_t* cr, const PrintOutput& out, const json& board, double w, double h) {
  const json& state = at(board, "state");
  const auto outline = outline_points(at(state, "outline"));
  Box region;
  for (const auto& p : outline) region.add(p[0], p[1]);
  // A board without a usable outline is framed by its items instead.
  if (!region.valid()) region = design_extent(state);
  if (!region.valid()) return;
  // The bottom is seen from behind, so its view is mirrored.
  const View v = fit(region, w, h, !out.from_top);
  const std::int64_t side = out.from_top ? 1 : 32;
  cairo_set_source_rgb(cr, 0.82, 0.85, 0.90);
  cairo_paint(cr);
  // The board's edge below its face, then the face in solder-mask green.
  cairo_save(cr);
  // The shift is in page units, so the edge shows 2 points to the right of and below the face,
  // whatever the board's scale.
  cairo_translate(cr, 2, 2);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.30);
  path_of(cr, v, outline);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_set_source_rgb(cr, 0.05, 0.38, 0.16);
  path_of(cr, v, outline);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.85, 0.70, 0.30);
  for (const json& pad : list_of(state, "pads")) {
    if (int_at(pad, 7) != side && int_at(pad, 7) != 74) continue;
    pad_path(cr, v, pad);
    cairo_fill(cr);
  }
  for (const json& via : list_of(state, "vias")) {
    // Vias are drawn for either side without looking at their end layers.
    circle(cr, v, num_at(via, 0), num_at(via, 1), num_at(via, 2));
    cairo_fill(cr);
  }
  // Holes come after all the copper, since a later pad or via would paint over them.
  cairo_set_source_rgb(cr, 0.08, 0.08, 0.08);
  for (const json& via : list_of(state, "vias")) {
    circle(cr, v, num_at(via, 0), num_at(via, 1), num_at(via, 3));
    cairo_fill(cr);
  }
  for (const json& pad : list_of(state, "pads")) {
    if (num_at(pad, 8) <= 0) continue;
    circle(cr, v, num_at(pad, 2), num_at(pad, 3), num_at(pad, 8));
    cairo_fill(cr);
  }
  // Lower bodies first, so that a taller one stands over them.
  std::vector<const json*> bodies;
  for (const json& b : list_of(board, "bodies")) {
    // Pointers into board, which outlives this function; sorting them avoids copying the bodies.
    if (int_at(b, 1) == side) bodies.push_back(&b);
  }
  // The sort is stable, so bodies of equal height keep their order in the list.
  std::ranges::stable_sort(bodies, {}, [](const json* b) { return num_at(*b, 2); });
  constexpr double kFiveMm = 5 * 393700.78740157484;
  for (const json* b : bodies) {
    // Grey grows with height and levels off at 5 mm: 0.25 on the board, 0.5 at 2.5 mm, 0.75 from 5
    // mm up.
    const double shade = 0.25 + 0.5 * std::min(1.0, num_at(*b, 2) / kFiveMm);
    std::vector<std::array<double, 2>> contour;
    for (const json& p : commands::at(*b, 9).is_array() ? commands::at(*b, 9) : json::array()) {
      contour.push_back({num_at(p, 0), num_at(p, 1)});
    }
    // Fewer than three points enclose no area, so the body's bounding rectangle (entries 4 to 7)
    // stands in.
    if (contour.size() < 3) {
      const double x0 = num_at(*b, 4), y0 = num_at(*b, 5), x1 = num_at(*b, 6), y1 = num_at(*b, 7);
      contour = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    }
    cairo_set_source_rgb(cr, shade, shade, shade);
    path_of(cr, v, contour);
    // Keeps the path, which a plain fill would clear, for the dark edge stroked next.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
  }
}

}  // namespace

// Uses the first board the project lists. Null means there is no board, no readable file or no
// routing state in it.
json project_board(Machine& m, const fs::path& project) {
  const std::vector<std::string> boards = project_documents(project, ".pcbdoc");
  if (boards.empty()) return json();
  const std::string& path = boards.front();
  // The open document's board as edited in memory, else its board file.
  std::string file;
  json held = in_instance(m, [&](State&, Instance& inst, std::size_t) -> json {
    const auto doc = find_document(m.setup(), inst, path);
    if (doc == inst.documents.end()) return json();
    if (!doc->board_data.is_null()) return doc->board_data;
    // The lambda returns null after noting the file, so the parsing happens below, outside
    // in_instance.
    file = doc->board;
    return json();
  }).value_or(json());
  // Reached when the board is not open, or is open without data or a file; the setup's file table
  // is then asked by normalised local path.
  if (held.is_null() && file.empty()) {
    const auto known = m.setup().files.find(m.setup().local_path(path).lexically_normal().string());
    if (known != m.setup().files.end()) file = known->second.board;
  }
  if (held.is_null() && !file.empty()) {
    std::ifstream in(file, std::ios::binary);
    // With exceptions turned off, broken JSON gives a discarded value. That is not an object, so
    // the check below turns it into null.
    held = in ? json::parse(in, nullptr, false) : json();
  }
  if (!held.is_object() || !held.contains("routing_state")) return json();
  return board_print(held);
}

json board_print(const json& board) {
  // Tested here as well because callers can pass a board directly, without going through
  // project_board.
  if (!board.is_object() || !board.contains("routing_state")) return json();
  json labels = json::array();
  for (const json& comp : json_list(board["routing_state"], "comps")) {
    for (const bool designator : {true, false}) {
      const PartLabel label = part_label(board, comp, designator);
      if (!label.shown || label.text.empty()) continue;
      // The order of the entries is fixed by draw_layer, which reads them by index. Parts on layer
      // 32 put their labels on the bottom overlay (34), all others on the top overlay (33).
      labels.push_back({int_at(comp, 4) == 32 ? 34 : 33, label.text, label.x, label.y, label.height, label.rotation});
    }
  }
  // These key names are what draw_composite and draw_3d look up. Lists the board lacks become
  // empty arrays.
  return {{"state", board["routing_state"]},
          {"labels", std::move(labels)},
          {"bodies", board.contains("bodies") ? board["bodies"] : json::array()},
          {"graphics", board.contains("graphics") ? board["graphics"] : json::array()},
          {"pours", board.contains("pour_info") ? board["pour_info"] : json::array()}};
}

namespace {
// Cairo hands over the PNG in pieces, possibly over many calls, so each one is appended to the
// string behind closure.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

// Draws a window picture: a coloured band across the top, and under it the board or, when there is
// none, the sheet. With neither, the area below the band stays light grey.
std::string document_png(const json& board, const json& sheet, std::uint32_t width, std::uint32_t height,
                         std::uint32_t band) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xF0 / 255.0, 0xF0 / 255.0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0x2B / 255.0, 0x57 / 255.0, 0x9A / 255.0);
  cairo_rectangle(cr, 0, 0, width, band);
  cairo_fill(cr);
  // The sizes are unsigned, so the difference is taken only when the window is taller than the
  // band; otherwise it would wrap to a huge height.
  const double w = width, h = height > band ? height - band : 0;
  // Moves the origin below the band, so both views can draw as if on a page of w by h.
  cairo_translate(cr, 0, band);
  if (board.is_object() && h > 0) {
    // The board view: its layers on the editor's black, the top layer on top.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    PrintOutput out;
    out.kind = PrintOutput::Kind::composite;
    out.layers = {"TopOverlay", "TopLayer", "MultiLayer", "BottomLayer", "Mechanical1", "KeepOutLayer"};
    draw_composite(cr, out, board, w, h);
  } else if (sheet.is_object() && h > 0) {
    // The sheet view: its paper fitted into the window.
    const double k = num(at(sheet, "k"), 10000000) > 0 ? num(at(sheet, "k"), 10000000) : 10000000;
    const auto [pw, ph] = paper_points(sheet, k);
    const double scale = std::min((w - 2 * kMargin) / pw, (h - 2 * kMargin) / ph);
    // A window no larger than the two margins gives a scale of zero or less; a zero scale would
    // put the cairo context into an error state.
    if (scale > 0) {
      // Moved before scaling, so that the offset counts in pixels and not in scaled points.
      cairo_translate(cr, (w - pw * scale) / 2, (h - ph * scale) / 2);
      cairo_scale(cr, scale, scale);
      cairo_set_source_rgb(cr, 1, 1, 0.94);
      cairo_rectangle(cr, 0, 0, pw, ph);
      cairo_fill(cr);
      draw_sheet(cr, sheet, k, ph);
    }
  }
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(surface, &append_png, &png);
  cairo_surface_destroy(surface);
  return png;
}

// Collects the settings of one numbered output from the key and value entries. A type that is
// neither of the two board prints is treated as sheets.
PrintOutput print_output(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& type,
                         const std::string& number) {
  PrintOutput out;
  out.kind = type == "Composite"      ? PrintOutput::Kind::composite
             : type == "PCB 3D Print" ? PrintOutput::Kind::view3d
                                      : PrintOutput::Kind::sheets;
  // The underscore right after the number keeps output 1 from also taking the entries of output
  // 10.
  const std::string items = "Configuration" + number + "_Item";
  for (const auto& [key, value] : entries) {
    if (key == "PageOptions" + number) {
      // Only "1" means portrait; a page record without an orientation is landscape.
      out.landscape = record_field(value, "Orientation") != "1";
      continue;
    }
    if (!key.starts_with(items)) continue;
    const std::string record = record_field(value, "Record");
    if (record == "PcbPrintView" && record_field(value, "PrintArea") == "SpecificArea") {
      std::array<std::int64_t, 4> area{};
      const char* corners[] = {"PrintAreaLowerLeftCornerX", "PrintAreaLowerLeftCornerY", "PrintAreaUpperRightCornerX",
                               "PrintAreaUpperRightCornerY"};
      // The corners are stored as lower left x, y, then upper right x, y, the order draw_composite
      // reads. A missing corner reads as 0.
      for (std::size_t i = 0; i < 4; ++i) area[i] = std::atoll(record_field(value, corners[i]).c_str());
      out.area = area;
    } else if (record == "PcbPrintOut") {
      out.mirror = record_field(value, "Mirror") == "True";
    } else if (record == "PcbPrintLayer") {
      // Layers stay in listed order, which draw_composite relies on when it draws them from last
      // to first.
      out.layers.push_back(record_field(value, "Layer"));
    } else if (record == "Pcb3DPrintView") {
      // Anything but "False" means the top, also an absent field, while mirroring above needs an
      // explicit "True".
      out.from_top = record_field(value, "ViewFromTop") != "False";
    }
  }
  return out;
}

// Writes all outputs into one PDF: a page for each sheet of the project, or a single page for each
// board print. Returns false, and removes the file, when writing fails or no page was made.
bool print_pdf(Machine& m, const fs::path& project, const fs::path& file, const std::vector<PrintOutput>& outputs,
               const json& board) {
  std::error_code ec;
  // A failure is not examined here; if the folder is then missing, creating the surface fails and
  // is caught below.
  fs::create_directories(file.parent_path(), ec);
  cairo_surface_t* surface = cairo_pdf_surface_create(file.string().c_str(), 612, 792);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  std::size_t pages = 0;
  const auto page = [&](double w, double h) {
    // The size must be set before anything is drawn on the page, as it applies to the current
    // page.
    cairo_pdf_surface_set_size(surface, w, h);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, 10, 10, w - 20, h - 20);  // the sheet's border
    cairo_stroke(cr);
  };
  for (const PrintOutput& out : outputs) {
    if (out.kind == PrintOutput::Kind::sheets) {
      for (const std::string& path : project_documents(project, ".schdoc")) {
        // A sheet without a model is null here and still gets a page: the default paper with its
        // border and nothing else.
        const json model = sheet_model(m, path);
        const double k = num(at(model, "k"), 10000000) > 0 ? num(at(model, "k"), 10000000) : 10000000;
        const auto [w, h] = paper_points(model, k);
        page(w, h);
        draw_sheet(cr, model, k, h);
        cairo_show_page(cr);
        ++pages;
      }
      continue;
    }
    const double w = out.landscape ? kA4Long : kA4Short, h = out.landscape ? kA4Short : kA4Long;
    cairo_pdf_surface_set_size(surface, w, h);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // With a null board both functions return before drawing, and the blank page still counts.
    if (out.kind == PrintOutput::Kind::composite) draw_composite(cr, out, board, w, h);
    else draw_3d(cr, out, board, w, h);
    cairo_show_page(cr);
    ++pages;
  }
  cairo_destroy(cr);
  // Finishing writes out the rest of the file, so the status has to be read after it to include
  // late write errors.
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && pages > 0;
  cairo_surface_destroy(surface);
  if (!ok) fs::remove(file, ec);
  return ok;
}

}  // namespace standin::commands
