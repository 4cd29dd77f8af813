// Record text of the work board: fields, lengths in mils, the work model,
// the dimension style and the line of a new dimension.
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "board/dimensions/internal.hpp"

namespace dimensions {

using nlohmann::json;

namespace {

// Converts between record lines of the form |KEY=value and the module's types. On the way in,
// read_work_model splits the text into lines, parses the fields of pads and tracks, and turns
// their lengths into mils. On the way out, millimetre style arguments become a DimensionStyle in
// mils, from which dimension_record builds one complete line, with reference_fields supplying its
// two anchors. Lengths that cannot be read fall back to 0 or a default instead of raising an
// error. The functions share no state, so they can be called in any order.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text has to be a number: "12.5" parses, "12.5x" gives nothing. std::from_chars accepts
// no leading plus, so it is taken off first, and it ignores the locale, so the decimal sign is
// always a point.
std::optional<double> parse_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Besides malformed text, a number outside the int64 range also gives nothing.
std::optional<std::int64_t> parse_int(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Blanks are trimmed before and after the suffix, so " 12.5 mil " becomes "12.5". The suffix is
// case-sensitive: "12.5MIL" keeps it and then fails to parse as a number.
std::string_view strip_suffixes(std::string_view s, std::string_view suffix) {
  s = trim(s);
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return trim(s);
}


const json* field(const json& fields, const char* key) {
  const auto it = fields.find(key);
  return it == fields.end() ? nullptr : &*it;
}

// Gives -1 when the field is absent or not an integer. Reading it as a string relies on
// parse_record_fields, which stores each value as text.
std::int64_t index_of(const json& fields) {
  const json* v = field(fields, "INDEXFORSAVE");
  if (!v) return -1;
  return parse_int(v->get<std::string>()).value_or(-1);
}

// Sets the order of keys in the style report. Each name here needs an entry in the values object
// of dimension_style, since that object is const and looking up a missing key in it is undefined.
constexpr const char* kStyleKeys[] = {"textHeightMm", "textLineWidthMm", "textGapMm", "lineWidthMm", "arrowSizeMm",
                                      "arrowLengthMm", "extensionOffsetMm", "units", "precision", "font"};

}  // namespace


json parse_record_fields(std::string_view text) {
  json out = json::object();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t bar = text.find('|', start);
    const std::string_view piece = text.substr(start, bar == std::string_view::npos ? text.npos : bar - start);
    // Only the first equals sign separates, so "|NAME=A=1" gives NAME the value "A=1". Pieces
    // without one, such as the empty piece before the leading bar, are dropped.
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      out[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

// The needle includes the bar and the equals sign, so setting X1 cannot hit a longer key that
// merely contains X1.
std::string set_record_field(std::string_view text, std::string_view key, std::string_view value) {
  const std::string needle = "|" + std::string(key) + "=";
  const auto at = text.find(needle);
  if (at == std::string_view::npos) return std::string(text) + needle + std::string(value);
  const std::size_t from = at + needle.size();
  // For the last field of a line the search finds no further bar, and the minimum turns that into
  // the end of the text.
  const std::size_t to = std::min(text.find('|', from), text.size());
  return std::string(text.substr(0, from)) + std::string(value) + std::string(text.substr(to));
}

double parse_mil_value(const json* value) {
  if (!value || !value->is_string()) return 0;
  return parse_double(strip_suffixes(value->get_ref<const std::string&>(), "mil")).value_or(0);
}

std::string mil_text(double mil) { return fmt::format("{:.4f}mil", mil); }

// The default is already in mils and is returned unconverted when the key is missing or its value
// unreadable. Given values are converted: 1 or "1 mm" both give about 39.37.
double mm_arg_in_mil(const json& object, std::string_view key, double default_mil) {
  if (!object.is_object()) return default_mil;
  const auto it = object.find(key);
  if (it == object.end()) return default_mil;
  if (it->is_number()) return it->get<double>() * kMilPerMm;
  if (it->is_string()) {
    if (const auto v = parse_double(strip_suffixes(it->get_ref<const std::string&>(), "mm"))) return *v * kMilPerMm;
  }
  return default_mil;
}

FootprintWorkModel read_work_model(std::string_view text) {
  FootprintWorkModel model;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Lines may end in CRLF; without this the CR would become part of the last field's value.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("|RECORD=Pad|")) {
      const json f = parse_record_fields(line);
      model.pads.push_back({f.value("NAME", ""), index_of(f), parse_mil_value(field(f, "X")), parse_mil_value(field(f, "Y"))});
    } else if (line.starts_with("|RECORD=Track|")) {
      const json f = parse_record_fields(line);
      WorkTrack t;
      // LAYER_V7 goes first because LAYER alone is ambiguous above 16: dimension_record, for one,
      // writes MECHANICAL16 there and puts the real number in LAYER_V7.
      t.layer = f.contains("LAYER_V7") ? f["LAYER_V7"].get<std::string>() : f.value("LAYER", "");
      t.index = index_of(f);
      t.x1 = parse_mil_value(field(f, "X1"));
      t.y1 = parse_mil_value(field(f, "Y1"));
      t.x2 = parse_mil_value(field(f, "X2"));
      t.y2 = parse_mil_value(field(f, "Y2"));
      model.tracks.push_back(std::move(t));
    } else if (line.starts_with("|RECORD=Embedded|") && line.find("DIMENSIONKIND=") != std::string_view::npos) {
      // add_dimensions numbers its new records from this count onwards.
      ++model.existing_dimensions;
    }
  }
  return model;
}

// Each setting falls back on its own, so one unreadable length leaves the others as given. The
// range of precision is not checked here but in add_dimensions.
DimensionStyle read_dimension_style(const json& format) {
  DimensionStyle s;
  s.text_height = mm_arg_in_mil(format, "textHeightMm", 40);
  s.text_line_width = mm_arg_in_mil(format, "textLineWidthMm", 4);
  s.text_gap = mm_arg_in_mil(format, "textGapMm", 8);
  s.line_width = mm_arg_in_mil(format, "lineWidthMm", 4);
  s.arrow_size = mm_arg_in_mil(format, "arrowSizeMm", 20);
  s.arrow_length = mm_arg_in_mil(format, "arrowLengthMm", 40);
  s.extension_offset = mm_arg_in_mil(format, "extensionOffsetMm", 8);
  if (!format.is_object()) return s;
  if (const auto it = format.find("units"); it != format.end() && it->is_string()) s.units = it->get<std::string>();
  if (const auto it = format.find("precision"); it != format.end()) {
    // An unsigned value above the int64 range leaves precision unset, as does text that is not an
    // integer; the caller then picks the decimals by unit.
    if (it->is_number_integer() && (it->is_number_unsigned() ? it->get<std::uint64_t>() <= INT64_MAX : true)) {
      s.precision = it->get<std::int64_t>();
    } else if (it->is_string()) {
      s.precision = parse_int(trim(it->get_ref<const std::string&>()));
    }
  }
  if (const auto it = format.find("font"); it != format.end() && it->is_string()) s.font = it->get<std::string>();
  return s;
}

// Reports the settings in effect, converted back to millimetres at four decimals: the default text
// height of 40 mils shows as 1.016.
json dimension_style(const json& format, const DimensionStyle& s) {
  const auto mm = [](double mil) { return round4(mil / kMilPerMm); };
  const json values = {{"textHeightMm", mm(s.text_height)},
                       {"textLineWidthMm", mm(s.text_line_width)},
                       {"textGapMm", mm(s.text_gap)},
                       {"lineWidthMm", mm(s.line_width)},
                       {"arrowSizeMm", mm(s.arrow_size)},
                       {"arrowLengthMm", mm(s.arrow_length)},
                       {"extensionOffsetMm", mm(s.extension_offset)},
                       {"units", s.units},
                       {"precision", s.precision ? json(*s.precision) : json(nullptr)},
                       {"font", s.font ? json(*s.font) : json(nullptr)}};
  json applied = json::object(), defaults = json::object(), ignored = json::array(), keys = json::array();
  // A key counts as applied by its presence in format alone. The value beside it is the one in
  // effect, so an unreadable length appears there with its default.
  for (const char* key : kStyleKeys) {
    keys.push_back(key);
    (format.is_object() && format.contains(key) ? applied : defaults)[key] = values[key];
  }
  if (format.is_object()) {
    for (const auto& [key, _] : format.items()) {
      if (!values.contains(key)) ignored.push_back(key);
    }
  }
  return {{"applied", applied}, {"defaults", defaults}, {"ignored", ignored}, {"keys", keys}};
}

// The text has no bar at either end; the caller adds them when joining the groups.
std::string reference_fields(int n, const DimensionAnchor& a) {
  return fmt::format(
      "REFERENCE{0}PRIM={1}|REFERENCE{0}OBJECTID={2}|REFERENCE{0}OBJECTSTRING={3}|REFERENCE{0}POINTX={4}|"
      "REFERENCE{0}POINTY={5}|REFERENCE{0}ANCHOR={6}",
      n, a.prim, a.kind == "Pad" ? 2 : 4, a.kind, mil_text(a.x), mil_text(a.y), a.anchor);
}

std::string dimension_record(std::int64_t index, std::int64_t dim_mech, const DimensionAnchor& a,
                             const DimensionAnchor& b, bool horizontal, double at_mil, const DimensionStyle& s,
                             std::string_view unit_word, std::int64_t precision) {
  // LAYER stops at 16 and the LAYER_V7 fields carry the real number above it: 20 gives
  // LAYER=MECHANICAL16 with LAYER_V7=MECHANICAL20, while 13 gives only LAYER=MECHANICAL13.
  const bool high = dim_mech > 16;
  const std::string layer = high ? "MECHANICAL16" : "MECHANICAL" + std::to_string(dim_mech);
  const std::string v7 = high ? "|LAYER_V7=MECHANICAL" + std::to_string(dim_mech) : "";
  const std::string dim_v7 = high ? "|DIMENSIONLAYER_V7=MECHANICAL" + std::to_string(dim_mech) : "";
  // The anchors supply the measured axis and at_mil the other. Anchors (0, 0) and (100, 30),
  // horizontal at 60, give a line from (0, 60) to (100, 60), with the text point at (50, 60).
  const double x1 = horizontal ? a.x : at_mil, y1 = horizontal ? at_mil : a.y;
  const double x2 = horizontal ? b.x : at_mil, y2 = horizontal ? at_mil : b.y;
  const char* angle = horizontal ? " 0.00000000000000E+0000" : " 9.00000000000000E+0001";
  const std::string common = "|SELECTION=FALSE|LAYER=" + layer +
                             "|LOCKED=FALSE|POLYGONOUTLINE=FALSE|USERROUTED=TRUE|UNIONINDEX=0";
  std::string line = "|RECORD=Embedded|INDEXFORSAVE=" + std::to_string(index) + common + "|NAME=" + common + v7 +
                     "|PRIMITIVELOCK=TRUE" + dim_v7 + "|DIMENSIONLAYER=" + layer +
                     "|DIMENSIONLOCKED=FALSE|OBJECTID=13|DIMENSIONKIND=1|DRCERROR=FALSE|VINDEXFORSAVE=" +
                     std::to_string(index);
  // Values are appended as they are, so a bar or line break inside one would start a new field or
  // line. The font is free text from the caller, which is why add_dimensions checks it beforehand.
  const auto put = [&](const char* key, const std::string& value) { line += std::string("|") + key + "=" + value; };
  put("X1", mil_text(x1));
  put("Y1", mil_text(y1));
  put("X2", mil_text(x2));
  put("Y2", mil_text(y2));
  put("TEXTX", mil_text((x1 + x2) / 2));
  put("TEXTY", mil_text((y1 + y2) / 2));
  put("HEIGHT", "0mil");
  put("LINEWIDTH", mil_text(s.line_width));
  put("TEXTHEIGHT", mil_text(s.text_height));
  put("TEXTWIDTH", mil_text(s.line_width));
  put("FONT", "DEFAULT");
  put("STYLE", "None");
  put("TEXTLINEWIDTH", mil_text(s.text_line_width));
  put("TEXTPOSITION", "Auto");
  put("TEXTGAP", mil_text(s.text_gap));
  put("TEXTFORMAT", "10");
  put("TEXTDIMENSIONUNIT", std::string(unit_word));
  put("TEXTPRECISION", std::to_string(precision));
  put("TEXTPREFIX", "");
  put("TEXTSUFFIX", "");
  put("TEXTPREFIXUNIV", "");
  put("TEXTSUFFIXUNIV", "");
  put("ARROWSIZE", mil_text(s.arrow_size));
  put("ARROWLINEWIDTH", mil_text(s.line_width));
  put("ARROWLENGTH", mil_text(s.arrow_length));
  put("ARROWPOSITION", "Inside");
  put("EXTENSIONOFFSET", mil_text(s.extension_offset));
  put("EXTENSIONLINEWIDTH", mil_text(s.line_width));
  put("EXTENSIONPICKGAP", mil_text(s.extension_offset));
  put("REFERENCES_COUNT", "2");
  // Anchor a becomes group 0 and b group 1, matching the count of 2 above and the two groups that
  // link_dimension_references walks.
  line += "|" + reference_fields(0, a) + "|" + reference_fields(1, b);
  put("TEXT1MIRROR", "FALSE");
  // Only a font given by the caller switches this on; the name field is filled either way.
  put("USETTFONTS", s.font ? "TRUE" : "FALSE");
  put("BOLD", "FALSE");
  put("ITALIC", "FALSE");
  put("FONTNAME", s.font.value_or("Arial"));
  put("ANGLE", angle);
  return line;
}

}  // namespace dimensions
