// Sheets as PDF pages: the paper of the sheet's page, its wires, buses and
// part boxes stroked a few points wide, so that a picture rendered from the
// page shows every wire. The board's composite print is its outline and
// tracks on one more page.
#include "commands/pdf_print.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <optional>

#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "text_ascii.hpp"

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

double num(const json& v, double fallback = 0) { return v.is_number() ? v.get<double>() : fallback; }
const json& at(const json& v, const char* key) {
  static const json null;
  return v.is_object() && v.contains(key) ? v[key] : null;
}

// The paper in points (1/72 inch), portrait swapped.
std::array<double, 2> paper_points(const json& sheet, double k) {
  const json& page = at(sheet, "page");
  double w = 11500, h = 7600;  // mils
  if (at(page, "custom") == true && num(at(page, "cx")) > 0 && num(at(page, "cy")) > 0) {
    const double cx = num(at(page, "cx")), cy = num(at(page, "cy"));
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
  return {w * 72 / 1000, h * 72 / 1000};
}

// The project's schematic documents, in its order, as full paths.
std::vector<std::string> project_sheets(const fs::path& project) {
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
    if (!eda_checks::text::ascii_lower(path).ends_with(".schdoc")) continue;
    const bool absolute = path.starts_with('/') || path.starts_with('\\') || path.find(':') != std::string::npos;
    out.push_back(absolute ? path : (project.parent_path() / path).string());
  }
  return out;
}

// The sheet model of a path: the open document's, else the one saved in this
// session, else none.
json sheet_model(Machine& m, const std::string& path) {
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

void stroke_polyline(cairo_t* cr, const json& pts, double k, double height, double width) {
  if (!pts.is_array() || pts.size() < 2) return;
  cairo_set_line_width(cr, width);
  bool first = true;
  for (const json& p : pts) {
    if (!p.is_array() || p.size() < 2) continue;
    const double x = num(p[0]) / k * 72, y = height - num(p[1]) / k * 72;
    if (first) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
    first = false;
  }
  cairo_stroke(cr);
}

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
    cairo_rectangle(cr, std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
    cairo_stroke(cr);
  }
}

}  // namespace

bool print_pdf(Machine& m, const fs::path& project, const fs::path& file, bool sheets, const json* board) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  cairo_surface_t* surface = cairo_pdf_surface_create(file.string().c_str(), 612, 792);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  std::size_t pages = 0;
  const auto page = [&](double w, double h) {
    cairo_pdf_surface_set_size(surface, w, h);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, 10, 10, w - 20, h - 20);  // the sheet's border
    cairo_stroke(cr);
  };
  if (sheets) {
    for (const std::string& path : project_sheets(project)) {
      const json model = sheet_model(m, path);
      const double k = num(at(model, "k"), 10000000) > 0 ? num(at(model, "k"), 10000000) : 10000000;
      const auto [w, h] = paper_points(model, k);
      page(w, h);
      draw_sheet(cr, model, k, h);
      cairo_show_page(cr);
      ++pages;
    }
  }
  if (board != nullptr) {
    const json& snapshot = *board;
    page(612, 792);
    cairo_set_source_rgb(cr, 0, 0.4, 0);
    json outline = at(snapshot, "outline");
    if (outline.is_array() && !outline.empty()) {
      double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
      for (const json& v : outline) {
        if (!v.is_array() || v.size() < 2) continue;
        x0 = std::min(x0, num(v[0])), y0 = std::min(y0, num(v[1]));
        x1 = std::max(x1, num(v[0])), y1 = std::max(y1, num(v[1]));
      }
      const double scale = x1 > x0 && y1 > y0 ? std::min(560 / (x1 - x0), 740 / (y1 - y0)) : 1;
      cairo_set_line_width(cr, 3.0);
      bool first = true;
      for (const json& v : outline) {
        if (!v.is_array() || v.size() < 2) continue;
        const double x = 26 + (num(v[0]) - x0) * scale, y = 766 - (num(v[1]) - y0) * scale;
        if (first) cairo_move_to(cr, x, y);
        else cairo_line_to(cr, x, y);
        first = false;
      }
      cairo_close_path(cr);
      cairo_stroke(cr);
    }
    cairo_show_page(cr);
    ++pages;
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && pages > 0;
  cairo_surface_destroy(surface);
  if (!ok) fs::remove(file, ec);
  return ok;
}

}  // namespace standin::commands
