// The footprint edit script: the pad, graphics, description and body
// operations of one edit_footprint call as the lines the agent's "edit_fp"
// runs on a library footprint, in mm and degrees. Either the whole script or
// one refusal; it sends nothing and touches no file beyond the layer map.
//
// Every field of a line is separated by "|" and every line by a line feed, so
// no text of a request may carry either (nor a carriage return): a pad number
// "1\nBD" would otherwise add a line that deletes every 3D body. Such texts
// are refused by the key that holds them; the description alone is cleaned.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "files/layermap/layermap.hpp"
#include "projects/layermap_verb/layermap_verb.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace project {
namespace {

using nlohmann::json;
using Refusal = std::unexpected<json>;

// It starts with a colon because it is appended straight after the offending layer name in the
// "graphics layer ..." refusal.
constexpr const char* kLayerHelp =
    ": F.SilkS, F.Fab, F.CrtYd, F.Mask, F.Paste (or B.), Mechanical<n>, L<id>, or a layer kind (AssemblyTop, "
    "CourtyardTop, ...)";

// The one test that keeps request text from ending a field or a line early. Line itself does not
// check what it is given, so text from a request has to pass here, or be cleaned, before it is
// added.
bool breaks_line(std::string_view text) { return text.find_first_of("|\r\n") != std::string_view::npos; }

Refusal refuse(std::string_view message) { return Refusal(bad_args_from(message)); }
Refusal refuse_text(std::string_view key) { return refuse(std::string(key) + " must not hold |, CR or LF"); }

// One line built field by field.
class Line {
 public:
  // The code is the first field and gets no separator; each later field puts "|" in front of
  // itself, so Line("PD").text("3") becomes "PD|3". An empty field still adds its "|", which keeps
  // the positions of the fields after it.
  explicit Line(std::string_view code) : text_(code) {}
  Line& text(std::string_view field) {
    text_ += '|';
    text_ += field;
    return *this;
  }
  Line& num(double v) { return text(script_number(v)); }
  // Moves the text out, so the Line is spent afterwards; call it last in a chain.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

struct Point {
  double x = 0;
  double y = 0;
};
// Takes the result of find directly, null included. Elements after the second are ignored, and
// anything that is not two leading numbers gives none, leaving the caller to choose between
// skipping the property and refusing the request.
std::optional<Point> point_of(const json* v) {
  if (v == nullptr || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return std::nullopt;
  return Point{(*v)[0].get<double>(), (*v)[1].get<double>()};
}
const json* find(const json& obj, std::string_view key) { return support::member(obj, key); }
constexpr auto& number_of = support::number_member;
// The pointer leads into obj and holds only as long as obj lives and is not changed.
const std::string* string_of(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}
// A string member that may go into a line; none when absent or not a string.
std::expected<const std::string*, json> line_text(const json& obj, std::string_view key, std::string_view shown) {
  // There are three outcomes: a refusal when the text holds a separator, a null pointer when there
  // is no string, otherwise the string. Callers must test both the expected and the pointer inside
  // it.
  const std::string* s = string_of(obj, key);
  if (s != nullptr && breaks_line(*s)) return refuse_text(shown);
  return s;
}

// The entry's number text: a string as it is, any other value as compact JSON.
std::expected<std::string, json> number_text(const json& entry, std::string_view list) {
  const json* n = find(entry, "number");
  if (n == nullptr) return refuse(std::string(list) + "[].number is required");
  // The check for separators comes after the conversion because compact JSON escapes line feeds
  // but not "|", so a number given as ["a|b"] would still split the line.
  std::string text = support::json_text(*n);
  // A null number counts as given and is spelled "null"; only a missing key is refused.
  if (n->is_null()) text = "null";
  if (breaks_line(text)) return refuse_text(std::string(list) + "[].number");
  return text;
}

// Circle and oval share one word, "round". Other words pass through unchanged, so the caller must
// already have checked them for separators.
std::string pad_shape(std::string_view shape) {
  return shape == "circle" || shape == "oval" ? std::string("round") : std::string(shape);
}

// Writes one PS line for each property found in an entry's "set", or a single PD line for a
// deletion. Pad "3" with sizeMm [1.5, 0.6] and newNumber "A1" gives "PS|3|size|1.5|0.6" and then
// "PS|3|number|A1". A property of the wrong JSON type is skipped, while text holding a separator
// refuses the whole request.
std::expected<void, json> pad_lines(const json& pads, std::vector<std::string>& lines) {
  if (!pads.is_array()) return {};
  for (const json& entry : pads) {
    auto number = number_text(entry, "pads");
    if (!number) return Refusal(std::move(number.error()));
    // Deletion wins over "set": the entry's other changes are not read.
    if (support::true_member(entry, "delete")) {
      lines.push_back(Line("PD").text(*number).take());
      continue;
    }
    const json* set_value = find(entry, "set");
    // The conditional yields a temporary, whose life this reference extends to the end of the
    // iteration. The string pointers taken from "set" below depend on that.
    const json& set = set_value != nullptr ? *set_value : json::object();
    // text() returns a reference to the temporary Line; the move, with the lambda returning by
    // value, carries the contents out before that temporary dies.
    auto ps = [&] { return std::move(Line("PS").text(*number)); };
    if (const auto size = point_of(find(set, "sizeMm"))) lines.push_back(ps().text("size").num(size->x).num(size->y).take());
    if (const auto at = point_of(find(set, "at"))) lines.push_back(ps().text("at").num(at->x).num(at->y).take());
    auto shape = line_text(set, "shape", "pads[].set.shape");
    if (!shape) return Refusal(std::move(shape.error()));
    if (*shape != nullptr) lines.push_back(ps().text("shape").text(pad_shape(**shape)).take());
    if (const auto drill = number_of(set, "drillMm")) lines.push_back(ps().text("drill").num(*drill).take());
    if (const auto rotation = number_of(set, "rotation")) lines.push_back(ps().text("rotation").num(*rotation).take());
    // A type string takes precedence over "layers": the layer line is written only when no type
    // string is given. A drillMm above 0 in the same "set" makes that layer word "multi", whatever
    // the layers say.
    auto type = line_text(set, "type", "pads[].set.type");
    if (!type) return Refusal(std::move(type.error()));
    if (*type != nullptr) {
      lines.push_back(ps().text("type").text(**type).take());
    } else if (find(set, "layers") != nullptr) {
      lines.push_back(ps().text("layer").text(pad_layer_word(set)).take());
    }
    // The rename comes last because the other PS lines of this entry address the pad by its old
    // number.
    auto renamed = line_text(set, "newNumber", "pads[].set.newNumber");
    if (!renamed) return Refusal(std::move(renamed.error()));
    if (*renamed != nullptr) lines.push_back(ps().text("number").text(**renamed).take());
  }
  return {};
}

// Unlike a change to an existing pad, a new one needs both position and size. The PA line has a
// fixed field order, so absent values are filled in rather than left out: pad "5" at [1, 2],
// sizeMm [0.6, 0.6] and nothing else gives "PA|5|1|2|0.6|0.6|rect|0|top|0|", ending in an empty
// type field.
std::expected<void, json> add_pad_lines(const json& pads, std::vector<std::string>& lines) {
  if (!pads.is_array()) return {};
  for (const json& entry : pads) {
    auto number = number_text(entry, "addPads");
    if (!number) return Refusal(std::move(number.error()));
    const auto at = point_of(find(entry, "at"));
    if (!at) return refuse("addPads " + *number + ": at [x, y] is required");
    const auto size = point_of(find(entry, "sizeMm"));
    if (!size) return refuse("addPads " + *number + ": sizeMm [w, h] is required");
    auto shape = line_text(entry, "shape", "addPads[].shape");
    if (!shape) return Refusal(std::move(shape.error()));
    auto type = line_text(entry, "type", "addPads[].type");
    if (!type) return Refusal(std::move(type.error()));
    lines.push_back(Line("PA")
                        .text(*number)
                        .num(at->x)
                        .num(at->y)
                        .num(size->x)
                        .num(size->y)
                        .text(pad_shape(*shape != nullptr ? **shape : std::string("rect")))
                        .num(number_of(entry, "drillMm").value_or(0.0))
                        .text(pad_layer_word(entry))
                        .num(number_of(entry, "rotation").value_or(0.0))
                        .text(*type != nullptr ? **type : std::string())
                        .take());
  }
  return {};
}

// Collects old and new numbers first, then renames in two passes through temporary names. With the
// map {"1": "2", "2": "1"}, renaming directly would turn pad 1 into a second pad 2, and the next
// line could no longer tell them apart.
std::expected<void, json> renumber_lines(const json& renumber, std::span<const std::string> existing,
                                         std::vector<std::string>& lines) {
  if (!renumber.is_object()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  // "sequential" wins over "map". Numbers follow the order of "existing": A and B with start 10
  // become 10 and 11. A start that is not an integer is ignored and counting begins at 1.
  if (support::true_member(renumber, "sequential")) {
    std::int64_t start = 1;
    if (const json* s = find(renumber, "start"); s != nullptr && s->is_number_integer()) start = s->get<std::int64_t>();
    for (std::size_t i = 0; i < existing.size(); ++i) {
      pairs.emplace_back(existing[i], std::to_string(start + static_cast<std::int64_t>(i)));
    }
  } else if (const json* map = find(renumber, "map"); map != nullptr && map->is_object()) {
    for (const auto& [from, to] : map->items()) {
      // A value that is not a string is used as its JSON text, so 5 and "5" both name pad 5.
      std::string new_number = to.is_string() ? to.get<std::string>() : to.dump();
      if (breaks_line(from) || breaks_line(new_number)) return refuse_text("renumber.map");
      pairs.emplace_back(from, std::move(new_number));
    }
  }
  // First pass: every old number moves to a name made from its index, so that no new number can
  // meet an old one still waiting for its rename.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    lines.push_back(Line("PS").text(pairs[i].first).text("number").text("__ovix" + std::to_string(i)).take());
  }
  // Second pass: starts only after the first is complete and uses the same indexes, so "__ovix0"
  // receives the new number of pair 0.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    lines.push_back(Line("PS").text("__ovix" + std::to_string(i)).text("number").text(pairs[i].second).take());
  }
  return {};
}

// "Mechanical" and a number n, blanks around it allowed.
std::optional<std::int64_t> mechanical_number(std::string_view layer) {
  if (!layer.starts_with("Mechanical")) return std::nullopt;
  // 10 is the length of "Mechanical".
  const std::string_view rest = eda_checks::text::trim(layer.substr(10));
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The whole rest must be a number: "Mechanical 13" gives 13, while "Mechanical" alone and
  // "Mechanical13x" give none. The range is left to layer_text.
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

// Accepts "L" directly followed by digits, with no blanks. The number is written anew, so "L07"
// gives "7".
std::optional<std::string> l_number(std::string_view layer) {
  if (layer.size() < 2 || layer[0] != 'L') return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(layer.data() + 1, layer.data() + layer.size(), n);
  if (ec != std::errc() || end != layer.data() + layer.size()) return std::nullopt;
  return std::to_string(n);
}

// Turns a layer name of the request into the layer field of a script line, trying the fixed names
// first, then fab and courtyard through the layer map, mechanical numbers, L<id>, and finally the
// general layer resolver. None means that nothing recognised the name. Names are compared exactly,
// including case.
std::optional<std::string> layer_text(const std::string& layer, const layermap::MergedLayerMap& map) {
  struct Fixed {
    std::string_view name;
    std::string_view text;
  };
  static constexpr Fixed kFixed[] = {{"F.SilkS", "33"}, {"F.Silkscreen", "33"}, {"B.SilkS", "34"}, {"B.Silkscreen", "34"},
                                     {"F.Paste", "35"}, {"B.Paste", "36"},      {"F.Mask", "37"},  {"B.Mask", "38"},
                                     {"F.Cu", "1"},     {"B.Cu", "32"}};
  for (const Fixed& f : kFixed) {
    if (layer == f.name) return std::string(f.text);
  }
  // The layer map decides when it has an entry for the key; otherwise 69 is used, the same text
  // that Mechanical13 gets below. Courtyard works alike with 71, which is Mechanical15.
  if (layer == "F.Fab" || layer == "B.Fab") return layer_map_entry(map, "fab", layer[0] == 'B').value_or("69");
  if (layer == "F.CrtYd" || layer == "F.Courtyard" || layer == "B.CrtYd" || layer == "B.Courtyard") {
    return layer_map_entry(map, "courtyard", layer[0] == 'B').value_or("71");
  }
  if (const auto n = mechanical_number(layer)) {
    // Layers 1 to 16 map to 57 to 72, and 17 to 1024 to "m17" to "m1024". A number outside both
    // ranges falls through to the resolver at the end.
    if (*n >= 1 && *n <= 16) return std::to_string(*n + 56);
    if (*n >= 17 && *n <= 1024) return "m" + std::to_string(*n);
  }
  if (auto n = l_number(layer)) return n;
  auto code = layermap::resolve_layer_spec(json(layer));
  if (!code) return std::nullopt;
  return std::move(*code);
}

// The keys graphics_lines reads from an entry. A key missing from this list is refused, so a newly
// supported key must be added here too.
constexpr std::string_view kGraphicsKeys[] = {"layer", "mode", "shapes", "widthMm"};

// Turns one shape into GL lines for straight strokes or one GA line for an arc or circle, on a
// layer text the caller has already resolved and checked. A widthMm on the shape overrides the
// width of its entry.
std::expected<void, json> shape_lines(const json& shape, const std::string& layer, double entry_width,
                                      std::vector<std::string>& lines) {
  const std::string* type_text = string_of(shape, "type");
  const std::string type = type_text != nullptr ? *type_text : std::string();
  const double width = number_of(shape, "widthMm").value_or(entry_width);
  auto gl = [&](Point a, Point b) {
    lines.push_back(Line("GL").text(layer).num(a.x).num(a.y).num(b.x).num(b.y).num(width).take());
  };
  if (type == "line" || type == "rect") {
    const std::string article = type == "line" ? "a line" : "a rect";
    const auto start = point_of(find(shape, "start"));
    if (!start) return refuse(article + " needs start");
    const auto end = point_of(find(shape, "end"));
    if (!end) return refuse(article + " needs end");
    if (type == "line") {
      gl(*start, *end);
    } else {
      // The four sides run corner to corner around the rectangle, each starting where the previous
      // one ended, so start and end may be any two opposite corners.
      gl({start->x, start->y}, {end->x, start->y});
      gl({end->x, start->y}, {end->x, end->y});
      gl({end->x, end->y}, {start->x, end->y});
      gl({start->x, end->y}, {start->x, start->y});
    }
    return {};
  }
  if (type == "poly") {
    std::vector<Point> points;
    if (const json* list = find(shape, "points"); list != nullptr && list->is_array()) {
      for (const json& p : *list) {
        // Elements that are not number pairs are left out, and the outline joins the remaining
        // neighbours.
        if (const auto pt = point_of(&p)) points.push_back(*pt);
      }
    }
    if (points.size() >= 2) {
      // The modulo closes the outline: with three points, the last stroke runs from point 2 back
      // to point 0.
      for (std::size_t i = 0; i < points.size(); ++i) gl(points[i], points[(i + 1) % points.size()]);
    }
    return {};
  }
  if (type == "circle") {
    const auto center = point_of(find(shape, "center"));
    if (!center) return refuse("a circle needs center");
    const double r = number_of(shape, "radius").value_or(0.0);
    Line ga("GA");
    ga.text(layer).num(center->x).num(center->y);
    if (support::true_member(shape, "filled")) {
      // A filled disc is drawn as a ring of radius r/2 and stroke width r, which reaches from the
      // centre out to r. For r = 2 that is radius 1 and width 2, covering 0 to 2.
      ga.num(r / 2).num(r);
    } else {
      ga.num(r).num(width);
    }
    lines.push_back(ga.num(0).num(360).take());
    return {};
  }
  if (type == "arc") {
    const auto center = point_of(find(shape, "center"));
    if (!center) return refuse("an arc needs center, radius, startAngle, endAngle (degrees, counter-clockwise)");
    // The default applies only to an absent key. A key that is present but not a number gives 0,
    // for endAngle too.
    const auto angle = [&](std::string_view key, double missing) {
      const json* v = find(shape, key);
      if (v == nullptr) return missing;
      return v->is_number() ? v->get<double>() : 0.0;
    };
    lines.push_back(Line("GA")
                        .text(layer)
                        .num(center->x)
                        .num(center->y)
                        .num(angle("radius", 0))
                        .num(width)
                        .num(angle("startAngle", 0))
                        .num(angle("endAngle", 360))
                        .take());
    return {};
  }
  return refuse("graphics shape type " + type + ": line, arc, rect, circle or poly");
}

// Checks each entry's layer, mode and keys before writing its lines. A later refusal can leave
// lines of earlier entries in the vector, so the caller must drop the vector on failure, as
// apply_pad_operations does.
std::expected<void, json> graphics_lines(const json& graphics, const layermap::MergedLayerMap& map,
                                         std::vector<std::string>& lines) {
  for (const json& entry : graphics) {
    const std::string* layer_value = string_of(entry, "layer");
    const std::string layer = layer_value != nullptr ? *layer_value : std::string();
    if (breaks_line(layer)) return refuse_text("graphics[].layer");
    const auto text = layer_text(layer, map);
    if (!text) return refuse("graphics layer " + layer + kLayerHelp);
    // The resolved text can come from the layer map instead of the request, so it is checked for
    // separators as well and refused under its own name.
    if (breaks_line(*text)) return refuse_text("layerMap");
    const std::string* mode_value = string_of(entry, "mode");
    const std::string mode = mode_value != nullptr ? *mode_value : std::string("append");
    if (mode != "append" && mode != "replace" && mode != "delete") {
      return refuse("graphics mode " + mode + ": append, replace or delete");
    }
    // Unread keys are gathered before the test for shapes, so that an entry with "shape" instead
    // of "shapes" gets a message naming the key that was not read.
    std::string unknown;
    if (entry.is_object()) {
      for (const auto& [key, value] : entry.items()) {
        if (std::ranges::find(kGraphicsKeys, key) == std::end(kGraphicsKeys)) unknown += (unknown.empty() ? "" : ", ") + key;
      }
    }
    const json* shapes = find(entry, "shapes");
    const bool has_shapes = shapes != nullptr && shapes->is_array() && !shapes->empty();
    if (!has_shapes && mode != "delete") {
      return refuse("graphics on " + layer + " has no shapes" + (unknown.empty() ? "" : " (not read: " + unknown + ")") +
                    ": give shapes: [{type: line|arc|rect|circle|poly, ...}] (mode delete clears the layer); nothing "
                    "was changed");
    }
    if (!unknown.empty()) {
      return refuse("graphics on " + layer + ": " + unknown + " not read; shapes go in shapes: [{type, ...}]; nothing was changed");
    }
    // The layer is cleared before the new shapes are written; in the other order "replace" would
    // remove what it had just drawn. A "delete" entry stops after this line, even if it lists
    // shapes.
    if (mode != "append") lines.push_back(Line("GD").text(*text).take());
    if (mode == "delete") continue;
    const double width = number_of(entry, "widthMm").value_or(0.12);
    for (const json& shape : *shapes) {
      if (auto made = shape_lines(shape, *text, width, lines); !made) return made;
    }
  }
  return {};
}

// The partner of a paired mechanical-layer kind: (1, 2), (5, 6), ... (26, 27).
std::optional<std::pair<int, int>> kind_pair(int kind) {
  static constexpr std::pair<int, int> kPairs[] = {{1, 2},   {5, 6},   {7, 8},   {9, 10},  {11, 12}, {13, 14},
                                                   {16, 17}, {19, 20}, {21, 22}, {23, 24}, {26, 27}};
  for (const auto& p : kPairs) {
    if (p.first == kind || p.second == kind) return p;
  }
  return std::nullopt;
}

}  // namespace

json bad_args_from(std::string_view message) { return bad_args_reply(message); }

std::string script_number(double v) {
  // Negative zero compares equal to 0 and so loses its sign. NaN and infinity also become "0".
  if (v == 0 || !std::isfinite(v)) return "0";
  // Fixed notation writes out every place: the largest double needs 309 digits and the tiniest
  // ones over 320 characters, which 400 holds.
  char buf[400];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // independent of the locale. Fixed format keeps exponents out, so 1e-7 becomes "0.0000001".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// A through-hole type or a drill above 0 decides first, then the layers: a name with "*" or both
// F.Cu and B.Cu give "multi", B.Cu alone "bottom". Everything else is "top", including a missing
// list or one naming no copper layer. The result is one of these three fixed words, so it needs no
// check for separators.
std::string pad_layer_word(const json& pad) {
  const std::string* type = string_of(pad, "type");
  if (type != nullptr && (*type == "pth" || *type == "npth")) return "multi";
  if (const auto drill = number_of(pad, "drillMm"); drill && *drill > 0) return "multi";
  bool front = false, back = false;
  if (const json* layers = find(pad, "layers"); layers != nullptr && layers->is_array()) {
    for (const json& l : *layers) {
      if (!l.is_string()) continue;
      const std::string& s = l.get_ref<const std::string&>();
      if (s.find('*') != std::string::npos) return "multi";
      front = front || s == "F.Cu";
      back = back || s == "B.Cu";
    }
  }
  if (front && back) return "multi";
  return back ? "bottom" : "top";
}

// The first entry with the key wins. For the bottom side, a code "k" plus a paired kind is swapped
// for its partner, so "k5" becomes "k6". Codes of another form and unpaired kinds come back
// unchanged, and a missing key gives none so that the caller can supply its default.
std::optional<std::string> layer_map_entry(const layermap::MergedLayerMap& map, std::string_view key, bool bottom) {
  for (const layermap::LayerMapEntry& e : map.entries) {
    if (e.key != key) continue;
    if (!bottom || e.code.size() < 2 || e.code[0] != 'k') return e.code;
    int kind = 0;
    const auto [end, ec] = std::from_chars(e.code.data() + 1, e.code.data() + e.code.size(), kind);
    if (ec != std::errc() || end != e.code.data() + e.code.size()) return e.code;
    const auto pair = kind_pair(kind);
    if (!pair) return e.code;
    return "k" + std::to_string(kind == pair->first ? pair->second : pair->first);
  }
  return std::nullopt;
}

// Builds the script in a fixed order: pad changes, new pads, renumbering, graphics, description,
// bodies. Renumbering thus comes after the pad changes, which still use the old numbers. Lines
// gather in a local script that is dropped at the first refusal, so no partial script gets out.
std::expected<FootprintEditScript, json> apply_pad_operations(const json& args, std::span<const std::string> existing,
                                                             const std::function<layermap::MergedLayerMap()>& layer_map) {
  FootprintEditScript script;
  const auto arg = [&](std::string_view key) -> const json& {
    // Static so that the returned reference outlives the lambda call. Null is neither an array nor
    // an object, so an absent argument simply adds no lines.
    static const json null_value;
    const json* v = find(args, key);
    return v != nullptr ? *v : null_value;
  };
  if (auto done = pad_lines(arg("pads"), script.lines); !done) return Refusal(std::move(done.error()));
  if (auto done = add_pad_lines(arg("addPads"), script.lines); !done) return Refusal(std::move(done.error()));
  if (auto done = renumber_lines(arg("renumber"), existing, script.lines); !done) return Refusal(std::move(done.error()));
  if (const json& graphics = arg("graphics"); graphics.is_array()) {
    // The layer map is fetched only when graphics is an array, sparing other edits that work. An
    // empty function stands for an empty map, which leaves the built-in defaults.
    const layermap::MergedLayerMap map = layer_map ? layer_map() : layermap::MergedLayerMap{};
    if (auto done = graphics_lines(graphics, map, script.lines); !done) return Refusal(std::move(done.error()));
  }
  if (const json& metadata = arg("metadata"); metadata.is_object()) {
    if (const std::string* description = string_of(metadata, "description")) {
      // Each separator becomes one blank, so "a|b" is written as "a b". An empty description still
      // produces a line, "MD|".
      std::string cleaned = *description;
      for (char& c : cleaned) {
        if (c == '|' || c == '\n' || c == '\r') c = ' ';
      }
      script.lines.push_back(Line("MD").text(cleaned).take());
    }
    // These keys have no script line; they are reported back instead of being dropped silently or
    // refusing the edit.
    if (find(metadata, "tags") != nullptr) script.not_applied.emplace_back("metadata.tags");
    if (find(metadata, "attributes") != nullptr) {
      script.not_applied.emplace_back("metadata.attributes (set them on the placed part: edit_parts)");
    }
  }
  if (const json& models = arg("models"); models.is_object()) {
    if (const std::string* mode = string_of(models, "mode"); mode != nullptr && *mode == "delete") {
      script.lines.emplace_back("BD");
    }
  }
  return script;
}

// Passes the lookup as a function, so the map is resolved only if graphics need it. The capture by
// reference holds because the function is used only during this call.
std::expected<FootprintEditScript, json> apply_pad_operations(const json& args, std::span<const std::string> existing) {
  return apply_pad_operations(args, existing, [&] {
    return layermap_verb::resolve_layer_map(args, support::arg_text(args, "libraryPath"));
  });
}

}  // namespace project
