// The played board editor's "PCB ASCII" writer and reader (board_ascii.hpp).
// The board content it writes: the routing state's pads, tracks, arcs and
// vias, the free graphics (texts, fills, lines, dimensions kept as their
// record) and the 3D bodies; coordinates in board units (10000 a mil).
#include "commands/board_ascii.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "commands/board.hpp"
#include "commands/designs.hpp"
#include "fields.hpp"

namespace standin::commands {

using nlohmann::json;

namespace {

// One board unit is 0.0001 mil, the last decimal ascii_mil_text prints, so a length keeps its
// exact unit count through a write and a read. Fewer decimals there would lose units.
constexpr double kAsciiUnitsPerMil = 10000.0;
// Mechanical 17 is 67108881 in this numbering. ascii_layer_word also accepts the base plus 1 to
// 16, but those words read back as 57 to 72.
constexpr std::int64_t kAsciiMechanicalV7 = 67108864;

// Trailing blanks go before the unit is tested, so "12.5mil " gives 12.5. strtod skips leading
// blanks, which lets the padded numbers of ascii_float read back; text with no number at its start
// gives 0.
double ascii_number(std::string_view text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.ends_with("mil")) s.resize(s.size() - 3);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() ? 0.0 : v;
}

// A number as Zeziru writes angles and ratios: " 9.00000000000000E+0001".
std::string ascii_float(double v) {
  // The logarithm of zero is minus infinity, so zero needs its own text ahead of the exponent
  // step.
  if (v == 0.0) return " 0.00000000000000E+0000";
  // The floor of log10 is the power of ten: 90 gives exponent 1 and mantissa 9, 0.5 gives exponent
  // -1 and mantissa 5.
  int exponent = static_cast<int>(std::floor(std::log10(std::abs(v))));
  double mantissa = v / std::pow(10.0, exponent);
  // Rounding in log10 or pow can leave a mantissa of 10 or more; this brings it back to one digit
  // before the point.
  if (std::abs(mantissa) >= 10.0) mantissa /= 10.0, ++exponent;
  return fmt::format("{}{:.14f}E{}{:04d}", v < 0 ? "" : " ", mantissa, exponent < 0 ? '-' : '+', std::abs(exponent));
}

// A text field's value: a bar or a line break would end the field or the record.
std::string ascii_field_text(std::string s) {
  // Each such character becomes one blank, so the length stays but the original character does not
  // come back on reading.
  for (char& ch : s) {
    if (ch == '|' || ch == '\r' || ch == '\n') ch = ' ';
  }
  return s;
}

std::string ascii_layer_fields(std::int64_t layer) {
  // LAYER stops at MECHANICAL16, so a higher layer puts its real word in LAYER_V7: 67108884
  // becomes LAYER=MECHANICAL16 with LAYER_V7=MECHANICAL20.
  if (layer > kAsciiMechanicalV7 + 16) return "|LAYER=MECHANICAL16|LAYER_V7=" + ascii_layer_word(layer);
  return "|LAYER=" + ascii_layer_word(layer);
}

std::int64_t ascii_record_layer(std::string_view line) {
  const std::string v7 = ascii_field(line, "LAYER_V7");
  return ascii_layer_of_word(v7.empty() ? ascii_field(line, "LAYER") : v7);
}

const char* ascii_shape_word(std::int64_t code) {
  switch (code) {
    case 1: return "ROUND";
    case 3: return "OCTAGONAL";
    case 9: return "ROUNDEDRECTANGLE";
    // Code 2 and any code without a case share this word, and ascii_shape_code turns it into 2, so
    // an unlisted code comes back as 2.
    default: return "RECTANGLE";
  }
}
std::int64_t ascii_shape_code(std::string_view word) {
  if (word == "ROUND") return 1;
  if (word == "OCTAGONAL") return 3;
  if (word == "ROUNDEDRECTANGLE") return 9;
  return 2;
}

// The x and y keys of each point that ascii_moved_dimension shifts. A coordinate key left out of
// this table would stay behind when the origin is added or taken off.
constexpr const char* kAsciiDimensionPoints[][2] = {{"X1", "Y1"}, {"X2", "Y2"}, {"TEXTX", "TEXTY"},
                                               {"REFERENCE0POINTX", "REFERENCE0POINTY"},
                                               {"REFERENCE1POINTX", "REFERENCE1POINTY"}};

}  // namespace

std::string ascii_field(std::string_view line, std::string_view key) {
  // The bar and the equals sign make the whole key match: "X1" finds "|X1=" but not "|BOX.X1=".
  // The first match wins if a key occurs twice.
  const std::string needle = "|" + std::string(key) + "=";
  const auto at = line.find(needle);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + needle.size();
  // The last field has no closing bar; find then gives npos and min brings the end back to the
  // line's length.
  const std::size_t to = std::min(line.find('|', from), line.size());
  return std::string(line.substr(from, to - from));
}

double ascii_mils(std::string_view line, std::string_view key) { return ascii_number(ascii_field(line, key)); }

// The value goes in as given, so a caller must keep bars and line breaks out of it. Replacing
// keeps the field's place and leaves the other fields untouched.
std::string with_ascii_field(std::string_view line, std::string_view key, std::string_view value) {
  const std::string needle = "|" + std::string(key) + "=";
  const auto at = line.find(needle);
  if (at == std::string_view::npos) return std::string(line) + needle + std::string(value);
  const std::size_t from = at + needle.size();
  const std::size_t to = std::min(line.find('|', from), line.size());
  return std::string(line.substr(0, from)) + std::string(value) + std::string(line.substr(to));
}

std::string ascii_mil_text(double mil) { return fmt::format("{:.4f}mil", mil); }

std::string ascii_moved_dimension(std::string_view line, double dx_mil, double dy_mil) {
  std::string out(line);
  for (const auto& [x, y] : kAsciiDimensionPoints) {
    // The test comes first because with_ascii_field would append a missing key, and the record
    // would gain a point it did not have. Moving X1=10.0000mil by 2.5 gives X1=12.5000mil.
    if (out.find("|" + std::string(x) + "=") != std::string::npos) out = with_ascii_field(out, x, ascii_mil_text(ascii_mils(out, x) + dx_mil));
    if (out.find("|" + std::string(y) + "=") != std::string::npos) out = with_ascii_field(out, y, ascii_mil_text(ascii_mils(out, y) + dy_mil));
  }
  return out;
}

std::int64_t ascii_dimension_layer(std::string_view line) { return ascii_record_layer(line); }

std::string ascii_layer_word(std::int64_t layer) {
  switch (layer) {
    case 1: return "TOP";
    case 32: return "BOTTOM";
    case 33: return "TOPOVERLAY";
    case 34: return "BOTTOMOVERLAY";
    case 35: return "TOPPASTE";
    case 36: return "BOTTOMPASTE";
    case 37: return "TOPSOLDER";
    case 38: return "BOTTOMSOLDER";
    case 55: return "DRILLGUIDE";
    case 56: return "KEEPOUT";
    case 73: return "DRILLDRAWING";
    case 74: return "MULTILAYER";
    default: break;
  }
  // The numbered groups start at 1: layer 2 is MID1, layer 39 is PLANE1 and layer 57 is
  // MECHANICAL1.
  if (layer >= 2 && layer <= 31) return "MID" + std::to_string(layer - 1);
  if (layer >= 39 && layer <= 54) return "PLANE" + std::to_string(layer - 38);
  if (layer >= 57 && layer <= 72) return "MECHANICAL" + std::to_string(layer - 56);
  if (layer > kAsciiMechanicalV7 && layer <= kAsciiMechanicalV7 + 1024) return "MECHANICAL" + std::to_string(layer - kAsciiMechanicalV7);
  return "NOLAYER";
}

std::int64_t ascii_layer_of_word(std::string_view word) {
  // Searching through ascii_layer_word keeps both directions in step. Every id from 1 to 74 has a
  // word of its own, so "NOLAYER" matches none of them and ends as 0.
  for (std::int64_t id = 1; id <= 74; ++id) {
    if (ascii_layer_word(id) == word) return id;
  }
  if (word.starts_with("MECHANICAL")) {
    const std::int64_t n = std::atoll(std::string(word.substr(10)).c_str());
    // The loop has already matched the plain words MECHANICAL1 to MECHANICAL16; this catches other
    // spellings of the number, such as MECHANICAL01, which gives 57.
    if (n >= 1 && n <= 16) return 56 + n;
    if (n > 16 && n <= 1024) return kAsciiMechanicalV7 + n;
  }
  return 0;
}

bool is_ascii_board(std::string_view text) {
  // Skips a UTF-8 byte order mark on the local view; the caller's text keeps it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text.starts_with("|RECORD=Board|");
}

std::string write_ascii_board(const json& board) {
  const json& origin = json_member(board, "origin");
  const std::int64_t ox = int_at(origin, 0), oy = int_at(origin, 1);
  // Positions are written relative to the origin, sizes through len without it. With ox 1000000,
  // an x of 1250000 becomes 25.0000mil, while a width of 250000 is 25.0000mil wherever the origin
  // lies.
  const auto mx = [&](std::int64_t x) { return ascii_mil_text(static_cast<double>(x - ox) / kAsciiUnitsPerMil); };
  const auto my = [&](std::int64_t y) { return ascii_mil_text(static_cast<double>(y - oy) / kAsciiUnitsPerMil); };
  const auto len = [](std::int64_t v) { return ascii_mil_text(static_cast<double>(v) / kAsciiUnitsPerMil); };
  const json& state = json_member(board, "routing_state");
  // This record must come first: is_ascii_board looks for it at the start, and the reader needs
  // the origin before it converts any position.
  std::string out = "|RECORD=Board|KIND=Protel_Advanced_PCB|VERSION=5.01|ORIGINX=" + ascii_mil_text(ox / kAsciiUnitsPerMil) +
                    "|ORIGINY=" + ascii_mil_text(oy / kAsciiUnitsPerMil) + "\n";
  // Numbers the records of one kind from 0, and is reset before the next kind.
  std::size_t index = 0;
  for (const json& p : json_list(state, "pads")) {
    // Pad positions are 0 component, 1 name, 2 and 3 centre, 4 and 5 size, 6 rotation in
    // thousandths of a degree, 7 layer, 8 hole, 9 net and 10 shape. read_ascii_board builds the
    // same order, so change both together. Position 11 is optional, and a pad without it counts as
    // plated.
    out += fmt::format("|RECORD=Pad|INDEXFORSAVE={}|SELECTION=FALSE{}|NET={}|COMPONENT={}|NAME={}|X={}|Y={}|XSIZE={}|YSIZE={}"
                       "|SHAPE={}|HOLESIZE={}|ROTATION={}|PLATED={}\n",
                       index++, ascii_layer_fields(int_at(p, 7)), ascii_field_text(text_at(p, 9)), ascii_field_text(text_at(p, 0)),
                       ascii_field_text(text_at(p, 1)), mx(int_at(p, 2)), my(int_at(p, 3)), len(int_at(p, 4)), len(int_at(p, 5)),
                       ascii_shape_word(int_at(p, 10)), len(int_at(p, 8)), ascii_float(static_cast<double>(int_at(p, 6)) / 1000.0),
                       p.size() > 11 && p[11] == false ? "FALSE" : "TRUE");
  }
  index = 0;
  for (const json& t : json_list(state, "tracks")) {
    out += fmt::format("|RECORD=Track|INDEXFORSAVE={}|SELECTION=FALSE{}|NET={}|X1={}|Y1={}|X2={}|Y2={}|WIDTH={}\n", index++,
                       ascii_layer_fields(int_at(t, 5)), ascii_field_text(text_at(t, 6)), mx(int_at(t, 0)), my(int_at(t, 1)),
                       mx(int_at(t, 2)), my(int_at(t, 3)), len(int_at(t, 4)));
  }
  // The free lines of the board follow its routed tracks.
  for (const json& line : json_list(board, "graphics")) {
    // An item that is not a string becomes empty text, which matches no prefix and is passed over.
    const std::string s = line.is_string() ? line.get<std::string>() : std::string();
    if (!s.starts_with("line:")) continue;
    std::int64_t layer = 0, v[5] = {};
    // The layer and four coordinates are required; a missing width leaves v[4] at 0.
    if (std::sscanf(s.c_str(), "line:%ld:%ld,%ld,%ld,%ld,%ld", &layer, &v[0], &v[1], &v[2], &v[3], &v[4]) < 5) continue;
    // The index runs on from the routed tracks because both use the Track record. On reading, such
    // a line therefore lands in the routing state's tracks with an empty net.
    out += fmt::format("|RECORD=Track|INDEXFORSAVE={}|SELECTION=FALSE{}|NET=|X1={}|Y1={}|X2={}|Y2={}|WIDTH={}\n", index++,
                       ascii_layer_fields(layer), mx(v[0]), my(v[1]), mx(v[2]), my(v[3]), len(v[4]));
  }
  index = 0;
  for (const json& a : json_list(state, "arcs")) {
    // Angles are kept in thousandths of a degree, so 90000 is divided to 90 before formatting.
    out += fmt::format("|RECORD=Arc|INDEXFORSAVE={}|SELECTION=FALSE{}|NET={}|LOCATION.X={}|LOCATION.Y={}|RADIUS={}"
                       "|STARTANGLE={}|ENDANGLE={}|WIDTH={}\n",
                       index++, ascii_layer_fields(int_at(a, 6)), ascii_field_text(text_at(a, 7)), mx(int_at(a, 0)), my(int_at(a, 1)),
                       len(int_at(a, 2)), ascii_float(static_cast<double>(int_at(a, 3)) / 1000.0),
                       ascii_float(static_cast<double>(int_at(a, 4)) / 1000.0), len(int_at(a, 5)));
  }
  index = 0;
  for (const json& v : json_list(state, "vias")) {
    // LAYER is fixed for a via; the layers it spans are in STARTLAYER and ENDLAYER, which are what
    // the reader uses.
    out += fmt::format("|RECORD=Via|INDEXFORSAVE={}|SELECTION=FALSE|LAYER=MULTILAYER|NET={}|X={}|Y={}|DIAMETER={}|HOLESIZE={}"
                       "|STARTLAYER={}|ENDLAYER={}\n",
                       index++, ascii_field_text(text_at(v, 6)), mx(int_at(v, 0)), my(int_at(v, 1)), len(int_at(v, 2)),
                       len(int_at(v, 3)), ascii_layer_word(int_at(v, 4)), ascii_layer_word(int_at(v, 5)));
  }
  std::size_t texts = 0, fills = 0, dims = 0;
  // Dimension records gather here while texts and fills go straight out, so they follow both
  // whatever their order in the graphics.
  std::string dimension_lines;
  for (const json& line : json_list(board, "graphics")) {
    const std::string s = line.is_string() ? line.get<std::string>() : std::string();
    std::int64_t layer = 0, v[6] = {};
    if (s.starts_with("text:")) {
      // Finds the third colon, where the text begins. In "text:33:0,0,600000,0,0,80000:A:B" the
      // text is "A:B", as later colons are not searched for.
      const auto cut = s.find(':', s.find(':', 5) + 1);
      // Layer, position and height are required; rotation, mirror and width stay 0 when absent.
      if (cut == std::string::npos || std::sscanf(s.c_str(), "text:%ld:%ld,%ld,%ld,%ld,%ld,%ld", &layer, &v[0], &v[1], &v[2],
                                                  &v[3], &v[4], &v[5]) < 4) {
        continue;
      }
      out += fmt::format("|RECORD=Text|INDEXFORSAVE={}|SELECTION=FALSE{}|X={}|Y={}|HEIGHT={}|ROTATION={}|MIRROR={}|WIDTH={}|TEXT={}\n",
                         texts++, ascii_layer_fields(layer), mx(v[0]), my(v[1]), len(v[2]), ascii_float(static_cast<double>(v[3]) / 1000.0),
                         v[4] != 0 ? "TRUE" : "FALSE", len(v[5]), ascii_field_text(s.substr(cut + 1)));
    } else if (s.starts_with("rect:")) {
      if (std::sscanf(s.c_str(), "rect:%ld:%ld,%ld,%ld,%ld", &layer, &v[0], &v[1], &v[2], &v[3]) < 5) continue;
      out += fmt::format("|RECORD=Fill|INDEXFORSAVE={}|SELECTION=FALSE{}|NET=|X1={}|Y1={}|X2={}|Y2={}|ROTATION={}\n", fills++,
                         ascii_layer_fields(layer), mx(v[0]), my(v[1]), mx(v[2]), my(v[3]), ascii_float(0));
    } else if (s.starts_with("dimension:")) {
      // A dimension the board keeps as its record, lengths from the board's 0.
      const auto cut = s.find(':', s.find(':', 10) + 1);
      if (cut == std::string::npos || cut + 1 >= s.size()) continue;
      // Takes the origin off, the reverse of what the reader adds. The layer and bounds ahead of
      // the record are not used here, since the record has its own fields and the reader works the
      // bounds out again.
      std::string record = ascii_moved_dimension(s.substr(cut + 1), -ox / kAsciiUnitsPerMil, -oy / kAsciiUnitsPerMil);
      record = with_ascii_field(record, "INDEXFORSAVE", std::to_string(dims++));
      dimension_lines += record + "\n";
    }
  }
  out += dimension_lines;
  index = 0;
  for (const json& b : json_list(board, "bodies")) {
    // A component of "-" stands for none and is written as an empty field. Positions 8 and 9 of a
    // body have no field, so they return as 0 and an empty array.
    out += fmt::format("|RECORD=ComponentBody|INDEXFORSAVE={}|SELECTION=FALSE{}|COMPONENT={}|MODEL.NAME={}|OVERALLHEIGHT={}"
                       "|STANDOFFHEIGHT={}|BOX.X1={}|BOX.Y1={}|BOX.X2={}|BOX.Y2={}\n",
                       index++, ascii_layer_fields(int_at(b, 1)), text_at(b, 0) == "-" ? "" : ascii_field_text(text_at(b, 0)),
                       ascii_field_text(text_at(b, 10)), len(int_at(b, 2)), len(int_at(b, 3)), mx(int_at(b, 4)), my(int_at(b, 5)),
                       mx(int_at(b, 6)), my(int_at(b, 7)));
  }
  return out;
}

json read_ascii_board(std::string_view text) {
  json board = new_board();
  std::int64_t ox = 0, oy = 0;
  // Rounds to the nearest unit, since a decimal times 10000 may fall just under the whole number
  // and a plain cast would drop one unit.
  const auto units = [](double mil) { return std::llround(mil * kAsciiUnitsPerMil); };
  json& state = board["routing_state"];
  for (const char* key : {"pads", "tracks", "arcs", "vias"}) state[key] = json::array();
  board["graphics"] = json::array();
  board["bodies"] = json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack a line break.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // With CRLF line ends the carriage return would stay in the last field, and PLATED would then
    // not compare equal to "FALSE".
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Adds the origin read so far, which is 0 until a Board record sets it.
    const auto x = [&](const char* key) { return ox + units(ascii_mils(line, key)); };
    const auto y = [&](const char* key) { return oy + units(ascii_mils(line, key)); };
    const auto len = [&](const char* key) { return units(ascii_mils(line, key)); };
    // Works for plain numbers too, as ascii_number drops the unit only where there is one: 90
    // degrees gives 90000.
    const auto milli = [&](const char* key) { return std::llround(ascii_mils(line, key) * 1000.0); };
    const std::int64_t layer = ascii_record_layer(line);
    // The record kind is tested at the line's start; a line of any other kind is skipped.
    if (line.starts_with("|RECORD=Board|")) {
      ox = units(ascii_mils(line, "ORIGINX"));
      oy = units(ascii_mils(line, "ORIGINY"));
      board["origin"] = json::array({ox, oy});
    } else if (line.starts_with("|RECORD=Pad|")) {
      state["pads"].push_back({ascii_field(line, "COMPONENT"), ascii_field(line, "NAME"), x("X"), y("Y"), len("XSIZE"),
                               len("YSIZE"), milli("ROTATION"), layer, len("HOLESIZE"), ascii_field(line, "NET"),
                               ascii_shape_code(ascii_field(line, "SHAPE"))});
      // Position 11 is added only for an unplated pad, matching the writer's default.
      if (ascii_field(line, "PLATED") == "FALSE") state["pads"].back().push_back(false);
    } else if (line.starts_with("|RECORD=Track|")) {
      state["tracks"].push_back({x("X1"), y("Y1"), x("X2"), y("Y2"), len("WIDTH"), layer, ascii_field(line, "NET")});
    } else if (line.starts_with("|RECORD=Arc|")) {
      state["arcs"].push_back({x("LOCATION.X"), y("LOCATION.Y"), len("RADIUS"), milli("STARTANGLE"), milli("ENDANGLE"),
                               len("WIDTH"), layer, ascii_field(line, "NET")});
    } else if (line.starts_with("|RECORD=Via|")) {
      state["vias"].push_back({x("X"), y("Y"), len("DIAMETER"), len("HOLESIZE"), ascii_layer_of_word(ascii_field(line, "STARTLAYER")),
                               ascii_layer_of_word(ascii_field(line, "ENDLAYER")), ascii_field(line, "NET")});
    } else if (line.starts_with("|RECORD=Text|")) {
      // The text goes last so that colons in it do not disturb the fields the writer splits off.
      board["graphics"].push_back(fmt::format("text:{}:{},{},{},{},{},{}:{}", layer, x("X"), y("Y"), len("HEIGHT"),
                                              milli("ROTATION"), ascii_field(line, "MIRROR") == "TRUE" ? 1 : 0, len("WIDTH"),
                                              ascii_field(line, "TEXT")));
    } else if (line.starts_with("|RECORD=Fill|")) {
      board["graphics"].push_back(fmt::format("rect:{}:{},{},{},{}", layer, x("X1"), y("Y1"), x("X2"), y("Y2")));
    } else if (line.starts_with("|RECORD=Embedded|") && line.find("|DIMENSIONKIND=") != std::string_view::npos) {
      // The board keeps the dimension's record with its lengths from the board's 0.
      const std::string record = ascii_moved_dimension(line, ox / kAsciiUnitsPerMil, oy / kAsciiUnitsPerMil);
      // The moved record is already measured from the board's 0, so units is used here; x and y
      // would add the origin a second time.
      const std::int64_t x1 = units(ascii_mils(record, "X1")), y1 = units(ascii_mils(record, "Y1"));
      const std::int64_t x2 = units(ascii_mils(record, "X2")), y2 = units(ascii_mils(record, "Y2"));
      // The two points may come in any order, so min and max put the lower corner first in the
      // bounds.
      board["graphics"].push_back(fmt::format("dimension:{}:{},{},{},{}:{}", layer, std::min(x1, x2), std::min(y1, y2),
                                              std::max(x1, x2), std::max(y1, y2), record));
    } else if (line.starts_with("|RECORD=ComponentBody|")) {
      const std::string comp = ascii_field(line, "COMPONENT");
      // The "-" for a body without a component is the mark the writer turns back into an empty
      // field.
      board["bodies"].push_back({comp.empty() ? "-" : comp, layer, len("OVERALLHEIGHT"), len("STANDOFFHEIGHT"), x("BOX.X1"),
                                 y("BOX.Y1"), x("BOX.X2"), y("BOX.Y2"), 0, json::array(), ascii_field(line, "MODEL.NAME")});
    }
  }
  return board;
}

}  // namespace standin::commands
