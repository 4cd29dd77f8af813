// Anchors of a dimension (a pad, a corner of the assembly outline, a point)
// and the rebinding of existing dimensions to what lies under their points.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "board/dimensions/internal.hpp"
#include "eda_base/text.hpp"

namespace dimensions {

using nlohmann::json;

namespace {

// Turns an anchor named by a caller into the track end or pad it denotes, and rebinds the
// reference groups of existing dimension lines to what lies under their points. Both paths search
// a work model read beforehand and compare coordinates in mils through the same two lookups. Their
// precedence differs: a point given as an argument tries track ends before pads, while a stored
// reference point tries pads first. The model is never changed; a result carries the index that a
// record line refers to.
constexpr double kMatch = 0.02;       // mils
constexpr double kFar = 25000;        // mils: a coordinate beyond includes the placement offset

// The window is a square, judged per axis: a point 0.015 off in both x and y still matches, one
// 0.03 off in x alone does not. NaN matches nothing.
bool near(double ax, double ay, double bx, double by) { return std::abs(ax - bx) < kMatch && std::abs(ay - by) < kMatch; }

bool same_ascii_case(std::string_view a, std::string_view b) {
  return eda_checks::text::ascii_lower(a) == eda_checks::text::ascii_lower(b);
}

std::string trim(std::string s) {
  // The parameter is unsigned char because std::isspace is undefined for the negative values a
  // signed char gives for bytes above 127.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

const WorkPad* pad_at(const FootprintWorkModel& model, double x, double y) {
  for (const WorkPad& p : model.pads) {
    if (near(p.x, p.y, x, y)) return &p;
  }
  return nullptr;
}

}  // namespace

// The first matching track in model order wins, and its end 1 is tested before its end 2, so where
// two lines meet the earlier one is bound. Without a layer, tracks of every layer are candidates.
std::optional<Endpoint> find_line_endpoint(const std::vector<WorkTrack>& tracks, double x, double y,
                                           const std::optional<std::string>& layer) {
  for (const WorkTrack& t : tracks) {
    if (layer && !same_ascii_case(t.layer, *layer)) continue;
    if (near(t.x1, t.y1, x, y)) return Endpoint{t.index, 1};
    if (near(t.x2, t.y2, x, y)) return Endpoint{t.index, 2};
  }
  return std::nullopt;
}

std::expected<DimensionAnchor, std::string> resolve_anchor(const FootprintWorkModel& model, const json& value,
                                                           std::string_view assembly_layer) {
  if (value.is_object()) {
    const auto x = value.find("x"), y = value.find("y");
    if (x == value.end() || y == value.end() || !x->is_number() || !y->is_number()) {
      return std::unexpected("a point anchor is {x, y} in mm");
    }
    const double mx = x->get<double>(), my = y->get<double>();
    const double px = mx * kMilPerMm, py = my * kMilPerMm;
    if (const auto end = find_line_endpoint(model.tracks, px, py, std::nullopt)) {
      return DimensionAnchor{"Track", end->index, end->anchor, px, py};
    }
    // A pad hit returns the pad's own centre, while a track hit keeps the requested point, which
    // may be a little off the real end.
    if (const WorkPad* p = pad_at(model, px, py)) return DimensionAnchor{"Pad", p->index, 1, p->x, p->y};
    return std::unexpected(fmt::format("no track end or pad centre at ({:.4f}, {:.4f}) mm", mx, my));
  }
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_number_integer() &&
             (!value.is_number_unsigned() || value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())) {
    // An integer 3 is looked up as pad "3". Unsigned values above the int64 range are refused
    // because the conversion could not hold them.
    text = std::to_string(value.get<std::int64_t>());
  } else {
    return std::unexpected("an anchor is a pad number, a corner (TL, TR, BR, BL) or {x, y}");
  }
  const std::string t = trim(text);
  // The view points into t, so t has to outlive it. Corners are tested before pads, so a pad named
  // TL is reached only through its point.
  std::string_view word = t;
  while (word.starts_with("corner:")) word.remove_prefix(7);
  const std::string corner = eda_checks::text::ascii_upper(std::string(word));
  if (corner == "TL" || corner == "TR" || corner == "BR" || corner == "BL") {
    // The box starts inverted at infinity. If every coordinate is NaN it stays infinite, matches
    // no line end, and the corner is refused below.
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
    bool any = false;
    for (const WorkTrack& tr : model.tracks) {
      if (!same_ascii_case(tr.layer, assembly_layer)) continue;
      any = true;
      for (double v : {tr.x1, tr.x2}) {
        if (std::isnan(v)) continue;
        min_x = std::min(min_x, v);
        max_x = std::max(max_x, v);
      }
      for (double v : {tr.y1, tr.y2}) {
        if (std::isnan(v)) continue;
        min_y = std::min(min_y, v);
        max_y = std::max(max_y, v);
      }
    }
    if (!any) {
      return std::unexpected(fmt::format("{}: the footprint has no outline on its assembly layer ({}) to take a corner from",
                                         text, assembly_layer));
    }
    // Y grows upwards, so T takes the largest y. An outline from (0, 0) to (100, 50) has TR at
    // (100, 50) and BL at (0, 0).
    const double cx = corner[1] == 'L' ? min_x : max_x;
    const double cy = corner[0] == 'T' ? max_y : min_y;
    if (const auto end = find_line_endpoint(model.tracks, cx, cy, std::string(assembly_layer))) {
      return DimensionAnchor{"Track", end->index, end->anchor, cx, cy};
    }
    return std::unexpected(fmt::format(
        "{}: no outline line ends at that corner (a chamfered corner has none: build the footprint with fabOutline: "
        "\"edges\")",
        text));
  }
  for (const WorkPad& p : model.pads) {
    // Names are compared exactly, case included, and the first of several pads with one name wins.
    if (p.name == t) return DimensionAnchor{"Pad", p.index, 1, p.x, p.y};
  }
  return std::unexpected(fmt::format("{}: no pad of that number, and not a corner (TL, TR, BR, BL)", text));
}

std::string link_dimension_references(std::string_view line, double offset_x, double offset_y,
                                      const FootprintWorkModel& model, std::uint64_t& rebound) {
  if (!line.starts_with("|RECORD=Embedded|") || line.find("DIMENSIONKIND=") == std::string_view::npos) {
    return std::string(line);
  }
  const json fields = parse_record_fields(line);
  const auto value = [&](const std::string& key) {
    const auto it = fields.find(key);
    return parse_mil_value(it == fields.end() ? nullptr : &*it);
  };
  std::string out(line);
  for (const char* key : {"X1", "Y1", "X2", "Y2"}) {
    const double v = value(key);
    // Each coordinate is judged on its own here: 50100 with an offset of 50000 becomes
    // 100.0000mil, while 100 stays as written.
    if (std::abs(v) > kFar) out = set_record_field(out, key, mil_text(v - (key[0] == 'X' ? offset_x : offset_y)));
  }
  for (int n = 0; n < 2; ++n) {
    const std::string ref = "REFERENCE" + std::to_string(n);
    double px = value(ref + "POINTX"), py = value(ref + "POINTY");
    // Unlike the line's own coordinates above, a reference point moves as a whole: one far axis
    // shifts both.
    if (std::abs(px) > kFar || std::abs(py) > kFar) {
      px -= offset_x;
      py -= offset_y;
    }
    std::optional<DimensionAnchor> bound;
    if (const WorkPad* p = pad_at(model, px, py)) {
      bound = DimensionAnchor{"Pad", p->index, 1, px, py};
    } else if (const auto end = find_line_endpoint(model.tracks, px, py, std::nullopt)) {
      bound = DimensionAnchor{"Track", end->index, end->anchor, px, py};
    }
    // The point is written back even when nothing lies under it; the group's other fields then
    // keep their old values.
    out = set_record_field(out, ref + "POINTX", mil_text(px));
    out = set_record_field(out, ref + "POINTY", mil_text(py));
    if (bound) {
      out = set_record_field(out, ref + "PRIM", std::to_string(bound->prim));
      // The same object numbers that reference_fields writes for new dimensions; the two places
      // have to agree.
      out = set_record_field(out, ref + "OBJECTID", bound->kind == "Pad" ? "2" : "4");
      out = set_record_field(out, ref + "OBJECTSTRING", bound->kind);
      out = set_record_field(out, ref + "ANCHOR", std::to_string(bound->anchor));
      // Counts reference groups, not dimensions: one dimension bound at both ends adds 2.
      ++rebound;
    }
  }
  return out;
}

}  // namespace dimensions
