// The board editor's objects, played: the PCB server and the current board's
// items as handles onto the board content the stand-in keeps (board.hpp's
// commands::on_board hands it over under the machine's lock).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>

#include "commands/board.hpp"
#include "commands/board_ascii.hpp"
#include "commands/designs.hpp"
#include "commands/panels.hpp"
#include "commands/step.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "machine.hpp"
#include "played/played.hpp"
#include "script_model/model.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::script_host {
namespace {

// The values of the model unit's constants the played objects answer with
// (agent/zeziru-script/ZeziruScript.pas).
constexpr std::int64_t eTopLayer = 1, eBottomLayer = 32, eTopOverlay = 33, eBottomOverlay = 34, eMultiLayer = 74;
constexpr std::int64_t eArcObject = 101, ePadObject = 102, eViaObject = 103, eTrackObject = 104, eTextObject = 105,
                       eFillObject = 106, eComponentObject = 107, eNetObject = 108, ePolyObject = 109,
                       eDimensionObject = 110, eRuleObject = 111, eViolationObject = 114, eRegionObject = 115,
                       eComponentBodyObject = 116;
constexpr std::int64_t ePolySegmentLine = 215, ePolySegmentArc = 216, eAutoPos_Manual = 240;
constexpr std::int64_t eEmbeddedBoardObject = 117, eMechanicalBase = 56, eInternalPlane1 = 39, eMechanicalV7 = 67108864;
constexpr std::int64_t eBoardSide_Bottom = 247;
constexpr std::int64_t eClassObject = 112, eDifferentialPairObject = 113, eClassMemberKind_Net = 226,
                       eClassMemberKind_Component = 227, eConfineIn = 245, eRule_ConfinementConstraint = 232;
constexpr std::int64_t ePolySolid = 217, ePolyHatch90 = 218, ePolyHatch45 = 219, ePolyNoHatch = 220,
                       ePolygonPourOver_None = 221, ePolygonPourOver_SameNet = 222, eDirectConnectToPlane = 224,
                       eNoConnect = 225, eRegionKind_PolygonCutout = 243, eRule_PolygonConnectStyle = 20;
constexpr std::int64_t eRule_Clearance = 0, eRule_MaxMinWidth = 2, eRule_RoutingViaStyle = 11,
                       eRule_DifferentialPairsRouting = 51, eRule_MaxMinHoleSize = 42, eRule_HoleToHoleClearance = 52,
                       eRule_MaxMinLength = 3, eRule_MatchedLengths = 4, eRule_MinimumAnnularRing = 235,
                       eRule_BoardOutlineClearance = 239, eReliefConnectToPlane = 223;




// The positional items' readers the board commands share.
using commands::at;
using commands::int_at;
using commands::text_at;

double number(const json& obj, std::string_view key) {
  const json& v = json_member(obj, key);
  return v.is_number() ? v.get<double>() : 0.0;
}

// A number argument, whole or not.
double number_arg(const Call& c, int i) {
  return c.arg(i).kind == kFloatValue ? c.arg(i).f[0] : static_cast<double>(c.int_arg(i));
}

std::int64_t um_to_coord(double um) { return std::llround(um * 10000.0 / 25.4); }
std::int64_t mm_to_coord(double mm) { return std::llround(mm * 10000.0 / 0.0254); }

// The pads of a library footprint ({"name", "pads": [{"name", "offset":
// [x, y], "size": [w, h], "shape", "layer", "drill"}]}, in mm) as the board
// holds them for its part `ref` at (x, y), unturned: Board::set_rotation
// turns them with their part.
void put_pads(json& state, const std::string& ref, const json& fp, std::int64_t x, std::int64_t y) {
  const auto mm = [](const json& list, std::size_t k, double fallback) {
    return list.is_array() && k < list.size() && list[k].is_number() ? list[k].get<double>() : fallback;
  };
  const auto shape = [](const std::string& name) -> std::int64_t {
    if (name == "round") return 1;
    if (name == "octagonal") return 3;
    if (name == "roundrect") return 9;
    return 2;  // rect
  };
  for (const json& pad : json_list(fp, "pads")) {
    const json& offset = json_member(pad, "offset");
    const json& size = json_member(pad, "size");
    const json& drill = json_member(pad, "drill");
    const std::int64_t layer = text_of(pad, "layer", "top") == "multi" ? eMultiLayer : eTopLayer;
    commands::array_member(state, "pads").push_back(
        {ref, text_of(pad, "name"), x + mm_to_coord(mm(offset, 0, 0)), y + mm_to_coord(mm(offset, 1, 0)),
         mm_to_coord(mm(size, 0, 1)), mm_to_coord(mm(size, 1, 1)), 0, layer,
         mm_to_coord(drill.is_number() ? drill.get<double>() : 0), "", shape(text_of(pad, "shape", "rect"))});
  }
}

// A stack layer's Zeziru layer number: its own, else that of its Mid-Layer or plane.
std::int64_t stack_layer_id(const json& layer) {
  if (const json& v = json_member(layer, "layerId"); v.is_number_integer()) return v.get<std::int64_t>();
  if (const json& v = json_member(layer, "mid"); v.is_number_integer()) return v.get<std::int64_t>() + 1;
  if (const json& v = json_member(layer, "plane"); v.is_number_integer()) return v.get<std::int64_t>() + 38;
  return 0;
}

// One free graphic of the board, from its line "kind:layer:n0,n1,...[:text]".
struct Graphic {
  std::string kind;
  std::int64_t layer = 0;
  std::vector<std::int64_t> nums;
  std::string text;
};

Graphic graphic_of(const json& line) {
  Graphic g;
  if (!line.is_string()) return g;
  const std::string& s = line.get_ref<const std::string&>();
  const std::size_t a = s.find(':');
  const std::size_t b = a == std::string::npos ? a : s.find(':', a + 1);
  if (b == std::string::npos) return g;
  g.kind = s.substr(0, a);
  std::from_chars(s.data() + a + 1, s.data() + b, g.layer);
  const std::size_t c = s.find(':', b + 1);
  const std::string nums = s.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
  if (c != std::string::npos) g.text = s.substr(c + 1);
  std::size_t at_num = 0;
  while (at_num < nums.size()) {
    std::size_t end = nums.find(',', at_num);
    if (end == std::string::npos) end = nums.size();
    std::int64_t v = 0;
    std::from_chars(nums.data() + at_num, nums.data() + end, v);
    g.nums.push_back(v);
    at_num = end + 1;
  }
  return g;
}

std::int64_t num(const Graphic& g, std::size_t i) { return i < g.nums.size() ? g.nums[i] : 0; }

std::int64_t graphic_object_id(const Graphic& g) {
  if (g.kind == "line") return eTrackObject;
  if (g.kind == "arc") return eArcObject;
  if (g.kind == "text") return eTextObject;
  if (g.kind == "rect") return eFillObject;
  if (g.kind == "polygon") return eRegionObject;
  if (g.kind == "dimension") return eDimensionObject;
  return 0;
}

// A vertex [x, y, 0] or [x, y, 1, cx, cy, radius, start*1000, end*1000] as a segment.
void answer_segment(Call& c, const json& v) {
  c.result.kind = kSegmentValue;
  const bool arc = int_at(v, 2) == 1;
  c.result.i[0] = arc ? ePolySegmentArc : ePolySegmentLine;
  c.result.i[1] = int_at(v, 0);
  c.result.i[2] = int_at(v, 1);
  if (arc) {
    c.result.i[3] = int_at(v, 3);
    c.result.i[4] = int_at(v, 4);
    c.result.i[5] = int_at(v, 5);
    c.result.f[0] = static_cast<double>(int_at(v, 6)) / 1000.0;
    c.result.f[1] = static_cast<double>(int_at(v, 7)) / 1000.0;
  }
}

// ---------------------------------------------------------------------------
// The board: the current document's board content, as commands::on_board
// hands it over under the machine's lock.

}  // namespace

struct Board {
  json& content;
  std::string_view document;
  bool& edited;

  json& state() { return content["routing_state"]; }
  const json& items(std::string_view key) { return json_list(state(), key); }
  const json& item(std::string_view key, std::size_t i) { return at(items(key), i); }
  // Sets position `at` of item i of `key`; false when there is no such item.
  bool set_at(std::string_view key, std::size_t i, std::size_t at_pos, json value) {
    json& all = state()[std::string(key)];
    if (!all.is_array() || i >= all.size() || !all[i].is_array() || at_pos >= all[i].size()) return false;
    all[i][at_pos] = std::move(value);
    edited = true;
    return true;
  }

  std::map<std::int64_t, std::string> layer_names() {
    std::map<std::int64_t, std::string> names;
    for (const auto& [id, name] : commands::fixed_layers()) names[id] = name;
    for (const json& layer : json_list(json_member(content, "layer_stack"), "layers")) {
      if (layer.is_object()) names[stack_layer_id(layer)] = text_of(layer, "name");
    }
    return names;
  }
  const json& stack_layers() { return json_list(json_member(content, "layer_stack"), "layers"); }
  std::optional<std::size_t> comp_index(std::string_view ref, bool any_case = false) {
    const json& comps = items("comps");
    for (std::size_t i = 0; i < comps.size(); ++i) {
      const std::string_view held = commands::text_view_at(comps[i], 0);
      if (held == ref || (any_case && eda_checks::text::iequals_ascii(held, ref))) return i;
    }
    return std::nullopt;
  }
  const json& part(const std::string& ref) { return json_member(json_member(content, "parts"), ref); }

  // The board file's record of a part (made when it has none).
  json& part_record(const std::string& ref) {
    json& parts = content["parts"];
    if (!parts.is_object()) parts = json::object();
    json& part = parts[ref];
    if (!part.is_object()) part = {{"comment", ""}, {"locked", false}, {"kind", "0"}};
    edited = true;
    return part;
  }

  // Turns a component's pads about its origin by `turn` thousandths of a
  // degree, mirrored in x first when it changes sides.
  void turn_pads(const std::string& ref, std::int64_t ox, std::int64_t oy, std::int64_t turn, bool flip) {
    const double radians = static_cast<double>(turn) / 1000.0 * std::numbers::pi / 180.0;
    json& pads = state()["pads"];
    if (!pads.is_array()) return;
    for (json& p : pads) {
      if (text_at(p, 0) != ref || p.size() < 8) continue;
      double dx = static_cast<double>(int_at(p, 2) - ox), dy = static_cast<double>(int_at(p, 3) - oy);
      std::int64_t rot = int_at(p, 6);
      if (flip) {
        dx = -dx;
        rot = 180000 - rot;
        const std::int64_t layer = int_at(p, 7);
        if (layer == eTopLayer || layer == eBottomLayer) p[7] = layer == eTopLayer ? eBottomLayer : eTopLayer;
      }
      p[2] = ox + std::llround(dx * std::cos(radians) - dy * std::sin(radians));
      p[3] = oy + std::llround(dx * std::sin(radians) + dy * std::cos(radians));
      p[6] = (((rot + turn) % 360000) + 360000) % 360000;
    }
    edited = true;
  }

  // Puts a component on the top or the bottom side: its pads mirror over.
  void set_side(std::size_t index, std::int64_t layer) {
    json& comp = state()["comps"][index];
    if (layer != eTopLayer && layer != eBottomLayer) throw Fault{"a component lies on the top or the bottom layer"};
    if (int_at(comp, 4) == layer) return;
    turn_pads(text_at(comp, 0), int_at(comp, 1), int_at(comp, 2), 0, true);
    comp[4] = layer;
  }

  // Turns a component to `degrees`; its pads turn with it.
  void set_rotation(std::size_t index, double degrees) {
    json& comp = state()["comps"][index];
    const std::int64_t rot = ((std::llround(degrees * 1000.0) % 360000) + 360000) % 360000;
    turn_pads(text_at(comp, 0), int_at(comp, 1), int_at(comp, 2), rot - int_at(comp, 3), false);
    comp[3] = rot;
  }

  // Gives a component another designator: its pads, bodies and record follow.
  void rename(std::size_t index, const std::string& to) {
    json& comp = state()["comps"][index];
    const std::string from = text_at(comp, 0);
    if (from == to) return;
    comp[0] = to;
    for (const char* key : {"pads"}) {
      if (json& all = state()[key]; all.is_array()) {
        for (json& item : all) {
          if (text_at(item, 0) == from) item[0] = to;
        }
      }
    }
    if (json& all = content["bodies"]; all.is_array()) {
      for (json& body : all) {
        if (text_at(body, 0) == from) body[0] = to;
      }
    }
    if (json& parts = content["parts"]; parts.is_object() && parts.contains(from)) {
      json part = std::move(parts[from]);
      parts.erase(from);
      parts[to] = std::move(part);
    }
    edited = true;
  }

  // Moves a component and what it carries (its pads and bodies) by (dx, dy).
  void move_component(std::size_t index, std::int64_t dx, std::int64_t dy) {
    json& comps = state()["comps"];
    if (!comps.is_array() || index >= comps.size()) return;
    json& comp = comps[index];
    const std::string ref = text_at(comp, 0);
    comp[1] = int_at(comp, 1) + dx;
    comp[2] = int_at(comp, 2) + dy;
    if (json& pads = state()["pads"]; pads.is_array()) {
      for (json& pad : pads) {
        if (text_at(pad, 0) != ref) continue;
        pad[2] = int_at(pad, 2) + dx;
        pad[3] = int_at(pad, 3) + dy;
      }
    }
    if (json& bodies = content["bodies"]; bodies.is_array()) {
      for (json& body : bodies) {
        if (text_at(body, 0) != ref || body.size() < 8) continue;
        body[4] = int_at(body, 4) + dx;
        body[5] = int_at(body, 5) + dy;
        body[6] = int_at(body, 6) + dx;
        body[7] = int_at(body, 7) + dy;
      }
    }
    edited = true;
  }

  std::vector<std::string> net_names() {
    std::set<std::string> names;
    const auto add = [&](std::string_view key, std::size_t at_net) {
      for (const json& item : items(key)) {
        if (std::string net = text_at(item, at_net); !net.empty()) names.insert(std::move(net));
      }
    };
    add("pads", 9);
    add("tracks", 6);
    add("arcs", 7);
    add("vias", 6);
    add("polys", 0);
    return {names.begin(), names.end()};
  }

  // What is selected in the board's view: by list ("tracks", "comps", ...),
  // the positions of its selected items (the board file's "selection").
  static std::string_view selection_list(Kind kind) {
    switch (kind) {
      case kTrack: return "tracks";
      case kArc: return "arcs";
      case kVia: return "vias";
      case kPad: return "pads";
      case kComp: return "comps";
      case kPoly: return "polys";
      case kGraphic: return "graphics";
      default: return {};
    }
  }
  bool selected(std::string_view list, std::size_t i) {
    const json& chosen = json_list(json_member(content, "selection"), list);
    return std::ranges::find(chosen, json(i)) != chosen.end();
  }
  void select(std::string_view list, std::size_t i, bool on) {
    json& selection = content["selection"];
    if (!selection.is_object()) selection = json::object();
    json& chosen = selection[std::string(list)];
    if (!chosen.is_array()) chosen = json::array();
    auto& v = chosen.get_ref<json::array_t&>();
    std::erase(v, json(i));
    if (on) {
      v.push_back(i);
      std::ranges::sort(v);
    }
  }
  // The selection after items of `list` at `gone` (sorted) left the board:
  // the removed are no longer selected, those after them move up.
  void unselect_removed(std::string_view list, const std::vector<std::size_t>& gone) {
    json& selection = content["selection"];
    if (!selection.is_object() || !selection.contains(list) || !selection[std::string(list)].is_array()) return;
    json kept = json::array();
    for (const json& v : selection[std::string(list)]) {
      if (!v.is_number_unsigned()) continue;
      const auto i = v.get<std::size_t>();
      if (std::ranges::binary_search(gone, i)) continue;
      kept.push_back(i - static_cast<std::size_t>(std::ranges::lower_bound(gone, i) - gone.begin()));
    }
    selection[std::string(list)] = std::move(kept);
  }

  // A component's extent without its texts: the box of its pads (its origin
  // when it has none).
  std::array<std::int64_t, 4> comp_box(std::size_t index) {
    const json& comp = item("comps", index);
    const std::string ref = text_at(comp, 0);
    std::array<std::int64_t, 4> box{int_at(comp, 1), int_at(comp, 2), int_at(comp, 1), int_at(comp, 2)};
    bool any = false;
    for (const json& pad : items("pads")) {
      if (text_at(pad, 0) != ref) continue;
      const std::int64_t x = int_at(pad, 2), y = int_at(pad, 3), hx = int_at(pad, 4) / 2, hy = int_at(pad, 5) / 2;
      box = any ? std::array{std::min(box[0], x - hx), std::min(box[1], y - hy), std::max(box[2], x + hx), std::max(box[3], y + hy)}
                : std::array{x - hx, y - hy, x + hx, y + hy};
      any = true;
    }
    return box;
  }

  const json& bodies() { return json_list(content, "bodies"); }

  // The teardrops Zeziru's teardrop tool left, one a pad ("designator.pad"):
  // each is a copper region of the pad's net on the pad's layer.
  const json& teardrops() { return json_list(content, "teardrops"); }
  // A through-hole pad's teardrop lies on the top layer.
  static std::int64_t teardrop_layer(const json& pad) {
    return int_at(pad, 7) == eMultiLayer ? eTopLayer : int_at(pad, 7);
  }
  const json* teardrop_pad(std::size_t i) {
    const json& key = at(teardrops(), i);
    if (!key.is_string()) return nullptr;
    for (const json& pad : items("pads")) {
      if (text_at(pad, 0) + "." + text_at(pad, 1) == key.get_ref<const std::string&>()) return &pad;
    }
    return nullptr;
  }

  // What a component's group iterator walks: the played board holds no
  // primitives inside a component beyond its pads, its 3D bodies and its
  // designator and comment texts.
  std::vector<std::uint64_t> component_items(const std::string& ref, const std::bitset<256>& kinds) {
    std::vector<std::uint64_t> out;
    const auto add = [&](Kind kind, const json& all) {
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (text_at(all[i], 0) == ref) out.push_back(handle(kind, i));
      }
    };
    if (kinds.test(ePadObject)) add(kPad, items("pads"));
    if (kinds.test(eComponentBodyObject)) add(kBody, bodies());
    // Its designator text, and its comment text when it has one.
    if (const auto index = comp_index(ref); index && kinds.test(eTextObject)) {
      out.push_back(handle(kCompName, *index));
      if (!text_of(part(ref), "comment").empty()) out.push_back(handle(kCompComment, *index));
    }
    return out;
  }

  // The objects an iterator walks: of its kinds, on its layers (objects on
  // no layer, such as nets and rules, when it takes every layer).
  std::vector<std::uint64_t> walk(State& state, const std::bitset<256>& kinds, const std::bitset<256>& layers) {
    std::vector<std::uint64_t> out;
    bool every_layer = true;
    for (std::int64_t l = eTopLayer; l <= eMultiLayer; ++l) every_layer = every_layer && layers.test(l);
    const auto on = [&](std::int64_t layer) { return layer >= 0 && layer < 256 && layers.test(layer); };
    const auto add = [&](Kind kind, std::string_view key, auto layer_of) {
      const json& all = items(key);
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (on(layer_of(all[i]))) out.push_back(handle(kind, i));
      }
    };
    const json& graphics = json_list(content, "graphics");
    const auto add_graphics = [&](std::int64_t object_id) {
      for (std::size_t i = 0; i < graphics.size(); ++i) {
        const Graphic g = graphic_of(graphics[i]);
        if (graphic_object_id(g) == object_id && on(g.layer)) out.push_back(handle(kGraphic, i));
      }
    };
    const auto add_keepouts = [&](std::string_view shape) {
      const json& all = items("keepouts");
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (text_at(all[i], 0) == shape && on(int_at(all[i], 1))) out.push_back(handle(kKeepout, i));
      }
    };
    if (kinds.test(eTrackObject)) {
      add(kTrack, "tracks", [](const json& t) { return int_at(t, 5); });
      add_graphics(eTrackObject);
      add_keepouts("t");
    }
    if (kinds.test(eArcObject)) {
      add(kArc, "arcs", [](const json& a) { return int_at(a, 6); });
      add_graphics(eArcObject);
    }
    if (kinds.test(eViaObject)) add(kVia, "vias", [](const json&) { return eMultiLayer; });
    if (kinds.test(ePadObject)) add(kPad, "pads", [](const json& p) { return int_at(p, 7); });
    if (kinds.test(eComponentObject)) add(kComp, "comps", [](const json& c) { return int_at(c, 4); });
    if (kinds.test(ePolyObject)) add(kPoly, "polys", [](const json& p) { return int_at(p, 1); });
    if (kinds.test(eComponentBodyObject)) {
      for (std::size_t i = 0; i < bodies().size(); ++i) {
        if (on(int_at(bodies()[i], 1))) out.push_back(handle(kBody, i));
      }
    }
    if (kinds.test(eTextObject)) add_graphics(eTextObject);
    if (kinds.test(eFillObject)) add_graphics(eFillObject);
    if (kinds.test(eRegionObject)) {
      add_graphics(eRegionObject);
      add_keepouts("r");
      const json& cutouts = json_list(content, "cutouts");
      for (std::size_t i = 0; i < cutouts.size(); ++i) {
        if (on(int_of(cutouts[i], "layer").value_or(0))) out.push_back(handle(kCutout, i));
      }
      const json& drops = teardrops();
      for (std::size_t i = 0; i < drops.size(); ++i) {
        if (const json* pad = teardrop_pad(i); pad && on(teardrop_layer(*pad))) out.push_back(handle(kTeardrop, i));
      }
    }
    if (kinds.test(eDimensionObject)) add_graphics(eDimensionObject);
    if (every_layer && kinds.test(eNetObject)) {
      for (const std::string& name : net_names()) out.push_back(state.net(name));
    }
    if (every_layer && kinds.test(eViolationObject)) {
      // Zeziru's markers of what breaks the rules: what the played design
      // rule check finds on the board as it is now.
      state.violations = played::design_rule_check(content).violations;
      for (std::size_t i = 0; i < state.violations.size(); ++i) out.push_back(handle(kViolation, i));
    }
    if (every_layer && kinds.test(eClassObject)) {
      for (std::size_t i = 0; i < json_list(content, "net_classes").size(); ++i) out.push_back(handle(kNetClass, i));
      for (std::size_t i = 0; i < json_list(content, "comp_classes").size(); ++i) out.push_back(handle(kCompClass, i));
    }
    if (every_layer && kinds.test(eEmbeddedBoardObject)) {
      for (std::size_t i = 0; i < json_list(content, "embedded").size(); ++i) out.push_back(handle(kEmbedded, i));
    }
    if (every_layer && kinds.test(eDifferentialPairObject)) {
      for (std::size_t i = 0; i < json_list(content, "diff_pairs").size(); ++i) out.push_back(handle(kDiffPair, i));
    }
    if (every_layer && kinds.test(eRuleObject)) {
      for (std::size_t i = 0; i < json_list(content, "rules").size(); ++i) out.push_back(handle(kRule, i));
    }
    std::erase_if(out, [&](std::uint64_t h) { return state.doomed.contains(h); });
    return out;
  }
};

namespace {

void answer_net(Call& c, Board& b, const json& item, std::size_t at_net) {
  c.answer_object(c.state.net(commands::text_view_at(item, at_net)));
  (void)b;
}

// The members every primitive answers alike when it has none of its own.
bool common_member(Call& c, std::int64_t object_id) {
  if (c.get("objectid")) {
    c.answer_int(object_id);
  } else if (c.get("iskeepout") || c.get("incomponent") || c.get("selected") || c.get("innet") || c.get("teardrop") ||
             c.get("ispolygoncutout")) {
    c.answer_bool(false);
  } else if (c.get("component") || c.get("net")) {
    c.answer_object(0);
  } else if (c.get("i_objectaddress")) {
    c.answer_int(static_cast<std::int64_t>(c.object & 0x7fffffff));
  } else if (c.call("beginmodify") || c.call("endmodify")) {
    c.result.kind = kNoValue;
  } else {
    return false;
  }
  return true;
}

void track_member(Call& c, Board& b, const json& t, std::size_t index) {
  if (c.is("width", kSet)) {
    if (!b.set_at("tracks", index, 4, c.int_arg(0))) throw Fault{"the object is no longer on the board"};
    return;
  }
  if (c.get("x1")) return c.answer_int(int_at(t, 0));
  if (c.get("y1")) return c.answer_int(int_at(t, 1));
  if (c.get("x2")) return c.answer_int(int_at(t, 2));
  if (c.get("y2")) return c.answer_int(int_at(t, 3));
  if (c.get("width")) return c.answer_int(int_at(t, 4));
  if (c.get("layer")) return c.answer_int(int_at(t, 5));
  if (c.get("net")) return answer_net(c, b, t, 6);
  if (c.get("innet")) return c.answer_bool(!text_at(t, 6).empty());
  // The played board keeps no locked tracks.
  if (c.get("moveable")) return c.answer_bool(true);
  if (!common_member(c, eTrackObject)) c.not_played();
}

void arc_member(Call& c, Board& b, const json& a, std::size_t index) {
  if (c.is("linewidth", kSet)) {
    if (!b.set_at("arcs", index, 5, c.int_arg(0))) throw Fault{"the object is no longer on the board"};
    return;
  }
  if (c.get("xcenter")) return c.answer_int(int_at(a, 0));
  if (c.get("ycenter")) return c.answer_int(int_at(a, 1));
  if (c.get("radius")) return c.answer_int(int_at(a, 2));
  if (c.get("startangle")) return c.answer_float(static_cast<double>(int_at(a, 3)) / 1000.0);
  if (c.get("endangle")) return c.answer_float(static_cast<double>(int_at(a, 4)) / 1000.0);
  if (c.get("linewidth")) return c.answer_int(int_at(a, 5));
  if (c.get("layer")) return c.answer_int(int_at(a, 6));
  if (c.get("net")) return answer_net(c, b, a, 7);
  if (c.get("innet")) return c.answer_bool(!text_at(a, 7).empty());
  if (!common_member(c, eArcObject)) c.not_played();
}

void via_member(Call& c, Board& b, const json& v) {
  if (c.get("x")) return c.answer_int(int_at(v, 0));
  if (c.get("y")) return c.answer_int(int_at(v, 1));
  if (c.get("size")) return c.answer_int(int_at(v, 2));
  if (c.get("holesize")) return c.answer_int(int_at(v, 3));
  if (c.get("lowlayer")) return c.answer_int(int_at(v, 4));
  if (c.get("highlayer")) return c.answer_int(int_at(v, 5));
  if (c.get("layer")) return c.answer_int(eMultiLayer);
  if (c.get("net")) return answer_net(c, b, v, 6);
  if (c.get("innet")) return c.answer_bool(!text_at(v, 6).empty());
  if (!common_member(c, eViaObject)) c.not_played();
}

// A pad's box turned by its rotation.
void answer_pad_box(Call& c, const json& p) {
  const double angle = static_cast<double>(int_at(p, 6)) / 1000.0 * std::numbers::pi / 180.0;
  const double cs = std::abs(std::cos(angle)), sn = std::abs(std::sin(angle));
  const double sx = static_cast<double>(int_at(p, 4)), sy = static_cast<double>(int_at(p, 5));
  const double hx = (cs * sx + sn * sy) / 2, hy = (sn * sx + cs * sy) / 2;
  const double x = static_cast<double>(int_at(p, 2)), y = static_cast<double>(int_at(p, 3));
  c.answer_rect(std::llround(x - hx), std::llround(y - hy), std::llround(x + hx), std::llround(y + hy));
}

// The name of the net a net object names: one of the board's, or one the
// script made and added; empty for none.
std::string net_name_of(const State& s, std::uint64_t h) {
  if (h == 0) return {};
  if (kind_of(h) == kNew) {
    const auto made = s.made.find(index_of(h));
    if (made == s.made.end() || made->second.placed == 0) throw Fault{"the net is not on the board"};
    h = made->second.placed;
  }
  if (kind_of(h) != kNet || index_of(h) >= s.net_names.size()) throw Fault{"the object is not a net"};
  return s.net_names[index_of(h)];
}

void pad_member(Call& c, Board& b, const json& p, std::size_t index) {
  if (c.is("net", kSet)) {
    if (!b.set_at("pads", index, 9, net_name_of(c.state, c.arg(0).obj))) throw Fault{"the object is no longer on the board"};
    return;
  }
  if (c.get("component")) {
    const auto comp = b.comp_index(text_at(p, 0));
    return c.answer_object(comp ? handle(kComp, *comp) : 0);
  }
  if (c.get("name")) return c.answer_text(text_at(p, 1));
  if (c.get("x")) return c.answer_int(int_at(p, 2));
  if (c.get("y")) return c.answer_int(int_at(p, 3));
  if (c.get("topxsize")) return c.answer_int(int_at(p, 4));
  if (c.get("topysize")) return c.answer_int(int_at(p, 5));
  if (c.get("rotation")) return c.answer_float(static_cast<double>(int_at(p, 6)) / 1000.0);
  if (c.get("layer")) return c.answer_int(int_at(p, 7));
  if (c.get("holesize")) return c.answer_int(int_at(p, 8));
  if (c.get("net")) return answer_net(c, b, p, 9);
  if (c.get("innet")) return c.answer_bool(!text_at(p, 9).empty());
  if (c.get("topshape")) return c.answer_int(int_at(p, 10));
  if (c.get("plated")) return c.answer_bool(!(p.size() > 11 && p[11] == false));
  if (c.get("incomponent")) return c.answer_bool(!text_at(p, 0).empty());
  if (c.get("boundingrectangle")) return answer_pad_box(c, p);
  if (!common_member(c, ePadObject)) c.not_played();
}

// A teardrop: the region of its pad's net that widens the pad's joint, held
// here by the pad's box.
void teardrop_member(Call& c, Board& b, const json* pad) {
  if (pad == nullptr) throw Fault{"the object is no longer on the board"};
  if (c.get("teardrop") || c.get("innet")) return c.answer_bool(true);
  if (c.get("layer")) return c.answer_int(Board::teardrop_layer(*pad));
  if (c.get("net")) return answer_net(c, b, *pad, 9);
  if (c.get("boundingrectangle")) return answer_pad_box(c, *pad);
  if (!common_member(c, eRegionObject)) c.not_played();
}

void comp_member(Call& c, Board& b, std::size_t index) {
  const json& comp = b.item("comps", index);
  if (comp.is_null()) throw Fault{"the component is no longer on the board"};
  const std::string ref = text_at(comp, 0);
  const json& part = b.part(ref);
  if (c.get("name")) return c.answer_object(handle(kCompName, index));
  if (c.get("comment")) return c.answer_object(handle(kCompComment, index));
  if (c.get("x")) return c.answer_int(int_at(comp, 1));
  if (c.get("y")) return c.answer_int(int_at(comp, 2));
  if (c.get("rotation")) return c.answer_float(static_cast<double>(int_at(comp, 3)) / 1000.0);
  if (c.get("layer")) return c.answer_int(int_at(comp, 4));
  if (c.get("pattern")) return c.answer_text(text_at(comp, 5));
  if (c.get("modelcount")) return c.answer_int(int_at(comp, 6));
  if (c.get("sourcefootprintlibrary")) return c.answer_text(text_at(comp, 7));
  if (c.get("sourceuniqueid")) return c.answer_text(text_of(part, "sourceUniqueId"));
  // Its link to the schematic part it came from: that part's designator and library reference.
  if (c.get("sourcedesignator")) return c.answer_text(text_of(part, "sourceDesignator", ref));
  if (c.get("sourcelibreference")) return c.answer_text(text_of(part, "sourceLibReference"));
  if (c.get("moveable")) return c.answer_bool(!(json_member(part, "locked") == true));
  if (c.get("componentkind")) {
    const std::string kind = text_of(part, "kind");
    std::int64_t v = 0;
    std::from_chars(kind.data(), kind.data() + kind.size(), v);
    return c.answer_int(v);
  }
  for (const bool designator : {true, false}) {
    const std::string_view on = designator ? "nameon" : "commenton";
    if (c.is(on, kSet)) {
      commands::set_part_label(b.content, comp, designator, {{"shown", c.arg(0).i[0] != 0}});
      b.edited = true;
      return;
    }
    if (c.get(on)) return c.answer_bool(commands::part_label(b.content, comp, designator).shown);
    // The played board keeps a label where it was put: it places none itself.
    const std::string_view placing = designator ? "nameautoposition" : "commentautoposition";
    if (c.is(placing, kSet)) return;
    if (c.get(placing)) return c.answer_int(eAutoPos_Manual);
  }
  if (c.get("boundingrectanglenonamecomment")) {
    const auto box = b.comp_box(index);
    return c.answer_rect(box[0], box[1], box[2], box[3]);
  }
  if (c.get("groupiterator_create")) {
    const std::size_t id = c.state.next_iterator++;
    c.state.iterators[id].component = ref;
    return c.answer_object(handle(kGroupIterator, id));
  }
  if (c.call("groupiterator_destroy")) {
    c.state.iterators.erase(index_of(c.arg(0).obj));
    return;
  }
  if (c.is("layer", kSet)) return b.set_side(index, c.int_arg(0));
  if (c.is("rotation", kSet)) return b.set_rotation(index, c.arg(0).kind == kFloatValue ? c.arg(0).f[0] : static_cast<double>(c.int_arg(0)));
  if (c.is("moveable", kSet)) {
    b.part_record(ref)["locked"] = c.arg(0).i[0] == 0;
    return;
  }
  if (c.is("componentkind", kSet)) {
    b.part_record(ref)["kind"] = std::to_string(c.int_arg(0));
    return;
  }
  if (c.is("x", kSet)) return b.move_component(index, c.int_arg(0) - int_at(comp, 1), 0);
  if (c.is("y", kSet)) return b.move_component(index, 0, c.int_arg(0) - int_at(comp, 2));
  if (c.call("movetoxy")) return b.move_component(index, c.int_arg(0) - int_at(comp, 1), c.int_arg(1) - int_at(comp, 2));
  if (c.call("movebyxy")) return b.move_component(index, c.int_arg(0), c.int_arg(1));
  if (!common_member(c, eComponentObject)) c.not_played();
}

// A component's designator or comment text: on the overlay of the part's
// side, where the board's labels put it.
void comp_text_member(Call& c, Board& b, const json& comp, std::size_t index, bool designator) {
  const std::string ref = text_at(comp, 0);
  if (c.is("text", kSet)) {
    if (designator) return b.rename(index, c.text_arg(0));
    b.part_record(ref)["comment"] = c.text_arg(0);
    return;
  }
  if (c.op == kSet) {
    static constexpr std::pair<std::string_view, const char*> kPlaces[] = {
        {"xlocation", "x"}, {"ylocation", "y"}, {"size", "height"}, {"rotation", "rotation"}};
    for (const auto& [member, key] : kPlaces) {
      if (c.name != member) continue;
      const json value = key == std::string_view("rotation") ? json(number_arg(c, 0)) : json(c.int_arg(0));
      commands::set_part_label(b.content, comp, designator, {{key, value}});
      b.edited = true;
      return;
    }
  }
  // The text is read far more often than the place, which measures the part.
  if (c.get("text")) return c.answer_text(commands::part_text(b.content, comp, designator));
  const commands::PartLabel label = commands::part_label(b.content, comp, designator);
  if (c.get("layer")) return c.answer_int(int_at(comp, 4) == eBottomLayer ? eBottomOverlay : eTopOverlay);
  if (c.get("xlocation")) return c.answer_int(label.x);
  if (c.get("ylocation")) return c.answer_int(label.y);
  if (c.get("size")) return c.answer_int(label.height);
  if (c.get("rotation")) return c.answer_float(label.rotation);
  if (c.get("ishidden")) return c.answer_bool(!label.shown);
  if (c.get("mirrorflag")) return c.answer_bool(label.mirrored);
  if (c.get("boundingrectangle")) return c.answer_rect(label.box[0], label.box[1], label.box[2], label.box[3]);
  if (c.get("incomponent")) return c.answer_bool(true);
  if (c.get("component")) {
    const auto index = b.comp_index(ref);
    return c.answer_object(index ? handle(kComp, *index) : 0);
  }
  if (!common_member(c, eTextObject)) c.not_played();
}

// A contour or outline's bounding box, from its [x, y, ...] vertices.
void answer_bounds(Call& c, const json& vertices) {
  std::int64_t left = 0, bottom = 0, right = 0, top = 0;
  bool first = true;
  for (const json& v : vertices) {
    const std::int64_t x = int_at(v, 0), y = int_at(v, 1);
    left = first ? x : std::min(left, x);
    right = first ? x : std::max(right, x);
    bottom = first ? y : std::min(bottom, y);
    top = first ? y : std::max(top, y);
    first = false;
  }
  c.answer_rect(left, bottom, right, top);
}

// A pour, or the board outline: its vertices, read as segments.
bool shape_member(Call& c, const json& vertices) {
  if (c.get("pointcount")) {
    c.answer_int(static_cast<std::int64_t>(vertices.is_array() ? vertices.size() : 0));
  } else if (c.get("segments")) {
    const std::int64_t i = c.int_arg(0);
    if (i < 0 || !vertices.is_array() || static_cast<std::size_t>(i) >= vertices.size()) {
      throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    }
    answer_segment(c, vertices[static_cast<std::size_t>(i)]);
  } else if (c.get("boundingrectangle")) {
    answer_bounds(c, vertices);
  } else {
    return false;
  }
  return true;
}

// A pour's settings as its record in the board file's `pour_info` keeps them
// (what the played fill reads): the member, the record's key, its form.
struct PourSetting {
  std::string_view member, key;
  enum Form { integer, flag, hatch, over } form;
};
constexpr PourSetting kPourSettings[] = {
    {"pourindex", "pourIndex", PourSetting::integer},     {"removedead", "removeDead", PourSetting::flag},
    {"removeislandsbyarea", "removeIslands", PourSetting::flag}, {"removenarrownecks", "removeNecks", PourSetting::flag},
    {"neckwidththreshold", "neck", PourSetting::integer}, {"tracksize", "track", PourSetting::integer},
    {"grid", "grid", PourSetting::integer},               {"polyhatchstyle", "hatch", PourSetting::hatch},
    {"pourover", "over", PourSetting::over},
};

const PourSetting* pour_setting(std::string_view member) {
  const auto it = std::ranges::find(kPourSettings, member, &PourSetting::member);
  return it == std::end(kPourSettings) ? nullptr : &*it;
}

// A setting's value as the record keeps it, from the member's value.
json setting_value(const PourSetting& s, std::int64_t v) {
  switch (s.form) {
    case PourSetting::flag: return v != 0;
    case PourSetting::hatch:
      return v == ePolyHatch90 ? "90" : v == ePolyHatch45 ? "45" : v == ePolyNoHatch ? "none" : "solid";
    case PourSetting::over: return v == ePolygonPourOver_None ? "none" : "same";
    default: return v;
  }
}

void answer_setting(Call& c, const PourSetting& s, const json& record, std::size_t index) {
  const json& v = json_member(record, s.key);
  switch (s.form) {
    case PourSetting::flag: return c.answer_bool(v.is_boolean() ? v.get<bool>() : s.key == "removeDead");
    case PourSetting::hatch: {
      const std::string h = v.is_string() ? v.get<std::string>() : "solid";
      return c.answer_int(h == "90" ? ePolyHatch90 : h == "45" ? ePolyHatch45 : h == "none" ? ePolyNoHatch : ePolySolid);
    }
    case PourSetting::over: return c.answer_int(v == "none" ? ePolygonPourOver_None : ePolygonPourOver_SameNet);
    default:
      if (v.is_number_integer()) return c.answer_int(v.get<std::int64_t>());
      return c.answer_int(s.key == "pourIndex" ? static_cast<std::int64_t>(index) : 0);
  }
}

// The record of pour i, made when the board file has none for it.
json& pour_record(Board& b, std::size_t index) {
  json& info = b.content["pour_info"];
  if (!info.is_array()) info = json::array();
  while (info.size() <= index) info.push_back(nullptr);
  if (!info[index].is_object()) info[index] = {{"pourIndex", static_cast<std::int64_t>(index)}};
  return info[index];
}

// The filled regions of pour i (none until it is poured), and one of them.
const json& pour_regions(Board& b, std::size_t index) {
  return json_list(at(json_list(b.content, "pour_info"), index), "regions");
}

void poly_member(Call& c, Board& b, const json& p, std::size_t index) {
  // A pour's name: the board file's name for it, else its net's.
  if (c.get("name")) {
    const json& name = at(json_list(b.content, "pour_names"), index);
    return c.answer_text(name.is_string() ? name.get<std::string>() : text_at(p, 0));
  }
  if (c.get("net")) return answer_net(c, b, p, 0);
  if (c.get("layer")) return c.answer_int(int_at(p, 1));
  if (c.is("net", kSet)) {
    const zs_value& net = c.arg(0);
    const bool named = kind_of(net.obj) == kNet && index_of(net.obj) < c.state.net_names.size();
    if (net.obj != 0 && !named) throw Fault{"the net is not one of the board's"};
    b.set_at("polys", index, 0, named ? c.state.net_names[index_of(net.obj)] : std::string());
    return;
  }
  if (c.is("layer", kSet)) {
    b.set_at("polys", index, 1, c.int_arg(0));
    return;
  }
  if (const PourSetting* s = pour_setting(c.name)) {
    if (c.op == kSet) {
      pour_record(b, index)[std::string(s->key)] = setting_value(*s, c.int_arg(0));
      b.edited = true;
      return;
    }
    if (c.op == kGet) return answer_setting(c, *s, at(json_list(b.content, "pour_info"), index), index);
  }
  // Zeziru's repour: the played fill of the board's pours.
  if (c.call("rebuild")) {
    played::fill_pours(b.content);
    b.edited = true;
    return;
  }
  // The pieces of its fill: the played fill makes regions only.
  if (c.call("getprimitivecount") || c.get("getprimitivecount")) {
    return c.answer_int(set_of(c.arg(0)).test(eRegionObject) ? static_cast<std::int64_t>(pour_regions(b, index).size()) : 0);
  }
  if (c.call("getprimitiveat") || c.get("getprimitiveat")) {
    const std::int64_t at_piece = c.int_arg(0);
    const std::size_t count = set_of(c.arg(1)).test(eRegionObject) ? pour_regions(b, index).size() : 0;
    if (at_piece < 0 || static_cast<std::size_t>(at_piece) >= count) return c.answer_object(0);
    return c.answer_object(handle(kPourRegion, (index << 16) | static_cast<std::size_t>(at_piece)));
  }
  if (shape_member(c, at(p, 2))) return;
  if (!common_member(c, ePolyObject)) c.not_played();
}

const json& holes_of(const json& piece) {
  static const json none = json::array();
  const json& holes = at(piece, 1);
  return holes.is_array() ? holes : none;
}

// A filled region of a pour: its outline and holes.
void pour_region_member(Call& c, Board& b, std::size_t pour, std::size_t region) {
  const json& piece = at(pour_regions(b, pour), region);
  if (!piece.is_array()) throw Fault{"the pour was poured again: its old pieces are gone"};
  const std::size_t key = (pour << 32) | (region << 16);
  if (c.get("holecount")) return c.answer_int(static_cast<std::int64_t>(holes_of(piece).size()));
  if (c.get("holes")) {
    const std::int64_t h = c.int_arg(0);
    if (h < 0 || static_cast<std::size_t>(h) >= holes_of(piece).size()) {
      throw Fault{"List index out of bounds (" + std::to_string(h) + ")"};
    }
    return c.answer_object(handle(kPourContour, key | static_cast<std::size_t>(h + 1)));
  }
  if (c.get("maincontour")) return c.answer_object(handle(kPourContour, key));
  if (c.get("layer")) return c.answer_int(int_at(b.item("polys", pour), 1));
  if (c.get("net")) return answer_net(c, b, b.item("polys", pour), 0);
  if (c.get("boundingrectangle")) return answer_bounds(c, at(piece, 0));
  if (!common_member(c, eRegionObject)) c.not_played();
}

const json& pour_contour(Board& b, std::size_t key) {
  const json& piece = at(pour_regions(b, key >> 32), (key >> 16) & 0xffff);
  const std::size_t hole = key & 0xffff;
  return hole == 0 ? at(piece, 0) : at(holes_of(piece), hole - 1);
}

// A pour cutout: a region that keeps the pours of its layer out.
void cutout_member(Call& c, const json& cut) {
  if (!cut.is_object()) throw Fault{"the object is no longer on the board"};
  if (c.get("ispolygoncutout")) return c.answer_bool(true);
  if (c.get("layer")) return c.answer_int(int_of(cut, "layer").value_or(0));
  if (c.get("name")) return c.answer_text(text_of(cut, "name"));
  if (c.get("boundingrectangle")) return answer_bounds(c, json_list(cut, "points"));
  if (!common_member(c, eRegionObject)) c.not_played();
}

void keepout_member(Call& c, Board&, const json& k, std::size_t index) {
  const json& points = at(k, 2);
  const bool track = text_at(k, 0) == "t";
  if (c.get("iskeepout")) return c.answer_bool(true);
  if (c.get("layer")) return c.answer_int(int_at(k, 1));
  if (track) {
    if (c.get("x1")) return c.answer_int(int_at(at(points, 0), 0));
    if (c.get("y1")) return c.answer_int(int_at(at(points, 0), 1));
    if (c.get("x2")) return c.answer_int(int_at(at(points, 1), 0));
    if (c.get("y2")) return c.answer_int(int_at(at(points, 1), 1));
    if (c.get("width")) return c.answer_int(0);
  } else {
    if (c.get("boundingrectangle")) return answer_bounds(c, points);
    if (c.get("maincontour")) return c.answer_object(handle(kContour, index));
  }
  if (!common_member(c, track ? eTrackObject : eRegionObject)) c.not_played();
}

// A 3D body record: [designator ("-" for a body of no part), layer,
// overall height, standoff, left, bottom, right, top, rotation, outline].
// Its outline is the record's own, else the corners of its box.
json body_outline(const json& body) {
  const json& own = at(body, 9);
  if (own.is_array() && !own.empty()) return own;
  const std::int64_t l = int_at(body, 4), bt = int_at(body, 5), r = int_at(body, 6), t = int_at(body, 7);
  return json::array({json::array({l, bt}), json::array({r, bt}), json::array({r, t}), json::array({l, t})});
}

void body_member(Call& c, Board& b, const json& body, std::size_t index) {
  if (c.get("overallheight")) return c.answer_int(int_at(body, 2));
  if (c.get("standoffheight")) return c.answer_int(int_at(body, 3));
  if (c.get("layer")) return c.answer_int(int_at(body, 1));
  if (c.get("boundingrectangle")) return c.answer_rect(int_at(body, 4), int_at(body, 5), int_at(body, 6), int_at(body, 7));
  if (c.get("maincontour")) return c.answer_object(handle(kBodyContour, index));
  // The model a body was made from (the record's eleventh member): none for
  // an extruded body.
  if (c.get("model")) return c.answer_object(text_at(body, 10).empty() ? 0 : handle(kBodyModel, index), "IPCB_Model");
  if (c.get("component")) {
    const auto comp = b.comp_index(text_at(body, 0));
    return c.answer_object(comp ? handle(kComp, *comp) : 0);
  }
  if (!common_member(c, eComponentBodyObject)) c.not_played();
}

void contour_member(Call& c, const json& points) {
  if (c.get("count")) return c.answer_int(static_cast<std::int64_t>(points.is_array() ? points.size() : 0));
  if (c.call("x") || c.call("y")) {
    const std::int64_t i = c.int_arg(0);
    if (i < 0 || !points.is_array() || static_cast<std::size_t>(i) >= points.size()) {
      throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    }
    return c.answer_int(int_at(points[static_cast<std::size_t>(i)], c.name == "x" ? 0 : 1));
  }
  c.not_played();
}

void graphic_member(Call& c, const Graphic& g) {
  if (c.get("layer")) return c.answer_int(g.layer);
  if (g.kind == "line") {
    if (c.get("x1")) return c.answer_int(num(g, 0));
    if (c.get("y1")) return c.answer_int(num(g, 1));
    if (c.get("x2")) return c.answer_int(num(g, 2));
    if (c.get("y2")) return c.answer_int(num(g, 3));
    if (c.get("width")) return c.answer_int(num(g, 4));
  } else if (g.kind == "arc") {
    if (c.get("xcenter")) return c.answer_int(num(g, 0));
    if (c.get("ycenter")) return c.answer_int(num(g, 1));
    if (c.get("radius")) return c.answer_int(num(g, 2));
    if (c.get("startangle")) return c.answer_float(static_cast<double>(num(g, 3)) / 1000.0);
    if (c.get("endangle")) return c.answer_float(static_cast<double>(num(g, 4)) / 1000.0);
    if (c.get("linewidth")) return c.answer_int(num(g, 5));
  } else if (g.kind == "text") {
    if (c.get("xlocation")) return c.answer_int(num(g, 0));
    if (c.get("ylocation")) return c.answer_int(num(g, 1));
    if (c.get("size")) return c.answer_int(num(g, 2));
    if (c.get("rotation")) return c.answer_float(static_cast<double>(num(g, 3)) / 1000.0);
    if (c.get("mirrorflag")) return c.answer_bool(num(g, 4) != 0);
    if (c.get("width")) return c.answer_int(num(g, 5));
    if (c.get("text")) return c.answer_text(g.text);
    if (c.get("boundingrectangle")) {
      const auto box = commands::text_box(num(g, 0), num(g, 1), num(g, 2), static_cast<double>(num(g, 3)) / 1000.0,
                                          g.text.size(), num(g, 4) != 0);
      return c.answer_rect(box[0], box[1], box[2], box[3]);
    }
  } else if (g.kind == "rect") {
    if (c.get("x1location")) return c.answer_int(num(g, 0));
    if (c.get("y1location")) return c.answer_int(num(g, 1));
    if (c.get("x2location")) return c.answer_int(num(g, 2));
    if (c.get("y2location")) return c.answer_int(num(g, 3));
  } else if (c.get("boundingrectangle")) {
    return c.answer_rect(num(g, 0), num(g, 1), num(g, 2), num(g, 3));
  }
  if (!common_member(c, graphic_object_id(g))) c.not_played();
}

// A DRC marker: the rule it breaks, its text and where it lies. Its rule is
// the board's rule of that name; a marker of a rule the board does not list
// answers a rule object that knows only its name.
void violation_member(Call& c, Board& b, const played::Violation& v, std::size_t index) {
  if (kind_of(c.object) == kViolationRule) {
    if (c.get("name")) return c.answer_text(v.rule);
    if (!common_member(c, eRuleObject)) c.not_played();
    return;
  }
  if (kind_of(c.object) == kViolationObject) {
    if (c.get("descriptor")) return c.answer_text((index_of(c.object) & 1) != 0 ? v.second : v.first);
    c.not_played();
  }
  // The objects it names, by their descriptors; a marker of one object has no second.
  if (c.get("primitive1")) return c.answer_object(handle(kViolationObject, index << 1));
  if (c.get("primitive2")) return c.answer_object(v.second.empty() ? 0 : handle(kViolationObject, index << 1 | 1));
  if (c.get("rule")) {
    const json& rules = json_list(b.content, "rules");
    for (std::size_t r = 0; r < rules.size(); ++r) {
      if (text_of(rules[r], "name") == v.rule) return c.answer_object(handle(kRule, r));
    }
    return c.answer_object(handle(kViolationRule, index));
  }
  if (c.get("description")) return c.answer_text(v.description);
  if (c.get("name")) return c.answer_text(v.rule);
  if (c.get("boundingrectangle")) return c.answer_rect(v.x1, v.y1, v.x2, v.y2);
  if (!common_member(c, eViolationObject)) c.not_played();
}

// An object class of the board: a net class (its "nets") or a component
// class (its "members", designators).
void class_member(Call& c, Board& b, bool nets, std::size_t index) {
  json& all = b.content[nets ? "net_classes" : "comp_classes"];
  if (!all.is_array() || index >= all.size() || !all[index].is_object()) throw Fault{"the object is no longer on the board"};
  json& cls = all[index];
  json& members = cls[nets ? "nets" : "members"];
  if (!members.is_array()) members = json::array();
  if (c.get("name")) return c.answer_text(text_of(cls, "name"));
  if (c.get("memberkind")) return c.answer_int(nets ? eClassMemberKind_Net : eClassMemberKind_Component);
  if (c.get("superclass")) return c.answer_bool(false);
  // Past its last member a class answers an empty name.
  if (c.get("membername")) {
    const std::int64_t i = c.int_arg(0);
    return c.answer_text(i >= 0 && static_cast<std::size_t>(i) < members.size() ? text_at(members, static_cast<std::size_t>(i)) : "");
  }
  if (c.call("addmemberbyname")) {
    const std::string name = c.text_arg(0);
    if (!name.empty() && std::ranges::find(members, json(name)) == members.end()) members.push_back(name);
    b.edited = true;
    return;
  }
  if (!common_member(c, eClassObject)) c.not_played();
}

// A copy of the panel's board array, as the board file lists each copy's
// outline where it lies: one row and one column at the panel's origin.
void embedded_member(Call& c, std::size_t index) {
  if (c.get("childboard")) return c.answer_object(handle(kChildBoard, index));
  if (c.get("rowcount") || c.get("colcount")) return c.answer_int(1);
  if (c.get("xlocation") || c.get("ylocation") || c.get("rowspacing") || c.get("colspacing")) return c.answer_int(0);
  if (!common_member(c, eEmbeddedBoardObject)) c.not_played();
}

void diff_pair_member(Call& c, Board& b, const json& pair) {
  if (!pair.is_object()) throw Fault{"the object is no longer on the board"};
  if (c.get("name")) return c.answer_text(text_of(pair, "name"));
  if (c.get("positivenet")) return c.answer_object(c.state.net(text_of(pair, "pos")));
  if (c.get("negativenet")) return c.answer_object(c.state.net(text_of(pair, "neg")));
  (void)b;
  if (!common_member(c, eDifferentialPairObject)) c.not_played();
}

// The board file's key of a rule's length member (mm), by the rule's kind:
// a via rule's widths are its sizes, a pair rule's gap is its preferred gap.
const char* rule_length_key(std::int64_t kind, std::string_view member) {
  struct Key {
    std::string_view member;
    std::int64_t kind;  // -1: a rule of any kind
    const char* key;
  };
  static constexpr Key kKeys[] = {
      {"minwidth", eRule_RoutingViaStyle, "minSizeMm"},
      {"preferedwidth", eRule_RoutingViaStyle, "sizeMm"},
      {"maxwidth", eRule_RoutingViaStyle, "maxSizeMm"},
      {"minholewidth", eRule_RoutingViaStyle, "minDrillMm"},
      {"preferedholewidth", eRule_RoutingViaStyle, "drillMm"},
      {"maxholewidth", eRule_RoutingViaStyle, "maxDrillMm"},
      {"minwidth", eRule_DifferentialPairsRouting, "minWidthMm"},
      {"preferedwidth", eRule_DifferentialPairsRouting, "widthMm"},
      {"maxwidth", eRule_DifferentialPairsRouting, "maxWidthMm"},
      {"mingap", eRule_DifferentialPairsRouting, "minGapMm"},
      {"preferedgap", eRule_DifferentialPairsRouting, "gapMm"},
      {"maxgap", eRule_DifferentialPairsRouting, "maxGapMm"},
      {"maxuncoupledlength", eRule_DifferentialPairsRouting, "maxUncoupledMm"},
      {"tolerance", eRule_MatchedLengths, "toleranceMm"},
      {"minimum", eRule_MinimumAnnularRing, "minMm"},
      {"reliefconductorwidth", eRule_PolygonConnectStyle, "reliefWidthMm"},
      {"gap", -1, "gapMm"},
      {"minlimit", -1, "minMm"},
      {"maxlimit", -1, "maxMm"},
      {"favoredwidth", -1, "preferredMm"},
  };
  for (const Key& k : kKeys) {
    if (k.member == member && (k.kind == kind || k.kind == -1)) return k.key;
  }
  return nullptr;
}

// The name of a rule kind in a rule's descriptor.
std::string rule_kind_title(std::int64_t kind) {
  switch (kind) {
    case eRule_Clearance: return "Clearance";
    case eRule_MaxMinWidth: return "Width";
    case eRule_RoutingViaStyle: return "Via";
    case eRule_DifferentialPairsRouting: return "Diffpair";
    case eRule_MaxMinHoleSize: return "Hole";
    case eRule_HoleToHoleClearance: return "Holetohole";
    case eRule_MaxMinLength: return "Length";
    case eRule_MatchedLengths: return "Matched";
    case eRule_MinimumAnnularRing: return "Ring";
    case eRule_BoardOutlineClearance: return "Edge";
    case eRule_PolygonConnectStyle: return "Polyconnect";
    default: return "Rule";
  }
}

constexpr std::string_view kConnectStyles[] = {"relief", "direct", "none"};

std::int64_t connect_style_of(std::string_view style) {
  return style == "direct" ? eDirectConnectToPlane : style == "none" ? eNoConnect : eReliefConnectToPlane;
}
std::string_view connect_style_word(std::int64_t style) {
  return kConnectStyles[style == eDirectConnectToPlane ? 1 : style == eNoConnect ? 2 : 0];
}

// A rule of the board: its lengths are the board file's mm, its scopes and
// texts as the file keeps them. The board keeps a rule's priority unique
// among its kind: a rule set to a priority others hold goes before them.
void rule_member(Call& c, Board& b, json& r) {
  const std::int64_t kind = int_of(r, "kind").value_or(-1);
  if (c.op == kSet) {
    const std::string member(c.name);
    if (const char* key = rule_length_key(kind, member)) {
      r[key] = static_cast<double>(c.int_arg(0)) / played::kUnitsPerMm;
    } else if (member == "name" || member == "comment") {
      r[member] = c.text_arg(0);
    } else if (member == "scope1expression" || member == "scope2expression") {
      r[member == "scope1expression" ? "scope1" : "scope2"] = c.text_arg(0);
    } else if (member == "enabled") {
      r["enabled"] = c.arg(0).i[0] != 0;
    } else if (member == "connectstyle") {
      r["style"] = connect_style_word(c.int_arg(0));
    } else if (member == "reliefentries") {
      r["reliefEntries"] = c.int_arg(0);
    } else if (member == "priority") {
      for (json& other : commands::array_member(b.content, "rules")) {
        if (&other != &r && int_of(other, "kind") == kind && int_of(other, "priority").value_or(1) >= c.int_arg(0)) {
          other["priority"] = int_of(other, "priority").value_or(1) + 1;
        }
      }
      r["priority"] = c.int_arg(0);
    } else {
      c.not_played();
    }
    b.edited = true;
    return;
  }
  if (c.get("name")) return c.answer_text(text_of(r, "name"));
  if (c.get("rulekind")) return c.answer_int(kind);
  if (c.get("enabled")) return c.answer_bool(json_member(r, "enabled") != false);
  if (c.get("priority")) return c.answer_int(int_of(r, "priority").value_or(1));
  if (c.get("scope1expression")) return c.answer_text(text_of(r, "scope1", "All"));
  if (c.get("scope2expression")) return c.answer_text(text_of(r, "scope2", "All"));
  if (c.get("comment")) return c.answer_text(text_of(r, "comment"));
  if (c.get("descriptor")) {
    if (const std::string d = text_of(r, "descriptor"); !d.empty()) return c.answer_text(d);
    return c.answer_text(rule_kind_title(kind) + " '" + text_of(r, "name") + "': " + text_of(r, "scope1", "All") + " / " +
                         text_of(r, "scope2", "All"));
  }
  if (c.get("connectstyle")) return c.answer_int(connect_style_of(text_of(r, "style", "relief")));
  if (c.get("reliefentries")) return c.answer_int(int_of(r, "reliefEntries").value_or(4));
  if (c.op == kGet) {
    if (const char* key = rule_length_key(kind, c.name)) return c.answer_int(mm_to_coord(number(r, key)));
  }
  if (!common_member(c, eRuleObject)) c.not_played();
}

void net_member(Call& c, Board& b, const std::string& name) {
  if (c.get("name")) return c.answer_text(name);
  if (c.get("padcount")) {
    std::int64_t n = 0;
    for (const json& p : b.items("pads")) n += text_at(p, 9) == name ? 1 : 0;
    return c.answer_int(n);
  }
  if (!common_member(c, eNetObject)) c.not_played();
}

// A member of a layer or its dielectric set: the stack's record of the layer
// in the board file's units (um, dk * 1000).
void set_stack_layer(Call& c, Board& b, std::size_t index) {
  json& stack = b.content["layer_stack"];
  json& layers = stack["layers"];
  if (!layers.is_array() || index >= layers.size() || !layers[index].is_object()) {
    throw Fault{"the layer is no longer in the stack"};
  }
  json& layer = layers[index];
  const auto um = [&] {
    const double v = std::round(static_cast<double>(c.int_arg(0)) * 25.4 / 100.0) / 100.0;
    return v == std::floor(v) ? json(static_cast<std::int64_t>(v)) : json(v);
  };
  if (c.name == "name") layer["name"] = c.text_arg(0);
  else if (c.name == "netname") layer["net"] = c.text_arg(0);
  else if (c.name == "copperthickness") layer["copperUm"] = um();
  else if (c.name == "pullbackdistance") layer["pullbackUm"] = um();
  else if (c.name == "dielectricheight") layer["dielectricUm"] = um();
  else if (c.name == "dielectricconstant") layer["dk1000"] = std::llround(number_arg(c, 0) * 1000.0);
  else if (c.name == "dielectricmaterial") layer["material"] = c.text_arg(0);
  else c.not_played();
  commands::restack(stack);
  b.edited = true;
}

void stack_layer_member(Call& c, Board& b, std::size_t index) {
  if (c.op == kSet) return set_stack_layer(c, b, index);
  const json& layer = at(b.stack_layers(), index);
  if (c.get("pullbackdistance")) return c.answer_int(um_to_coord(number(layer, "pullbackUm")));
  if (c.get("layerid")) return c.answer_int(stack_layer_id(layer));
  if (c.get("name")) return c.answer_text(text_of(layer, "name"));
  if (c.get("copperthickness")) return c.answer_int(um_to_coord(number(layer, "copperUm")));
  if (c.get("netname")) return c.answer_text(text_of(layer, "net"));
  if (c.get("dielectric")) return c.answer_object(handle(kDielectric, index));
  if (c.get("isinlayerstack")) return c.answer_bool(true);
  c.not_played();
}

void dielectric_member(Call& c, Board& b, std::size_t index) {
  if (c.op == kSet) return set_stack_layer(c, b, index);
  const json& layer = at(b.stack_layers(), index);
  if (c.get("dielectricheight")) return c.answer_int(um_to_coord(number(layer, "dielectricUm")));
  if (c.get("dielectricconstant")) return c.answer_float(number(layer, "dk1000") / 1000.0);
  if (c.get("dielectricmaterial")) return c.answer_text(text_of(layer, "material"));
  c.not_played();
}

void layer_stack_member(Call& c, Board& b) {
  const json& layers = b.stack_layers();
  // The played board is one stack over its whole outline.
  if (c.get("substackcount")) return c.answer_int(1);
  if (c.get("firstlayer")) return c.answer_object(layers.empty() ? 0 : handle(kStackLayer, 0));
  if (c.call("nextlayer")) {
    const zs_value& from = c.arg(0);
    const std::size_t next = kind_of(from.obj) == kStackLayer ? index_of(from.obj) + 1 : layers.size();
    return c.answer_object(next < layers.size() ? handle(kStackLayer, next) : 0);
  }
  // A layer put into the stack goes above the bottom layer: a mid-layer or an
  // internal plane, by its layer number.
  if (c.call("insertlayer")) {
    const std::int64_t id = c.int_arg(0);
    const bool plane = id >= eInternalPlane1 && id < eInternalPlane1 + 16;
    if (!plane && !(id > eTopLayer && id < eBottomLayer)) throw Fault{"layer " + std::to_string(id) + " is no inner layer"};
    json& stack = b.content["layer_stack"];
    json& all = stack["layers"];
    if (!all.is_array() || all.empty()) throw Fault{"the board has no layer stack"};
    const std::int64_t n = plane ? id - eInternalPlane1 + 1 : id - 1;
    json layer = {{plane ? "plane" : "mid", n}, {"layerId", id},
                  {"name", (plane ? "Internal Plane " : "Mid-Layer ") + std::to_string(n)},
                  {"copperUm", plane ? 18 : 35}, {"dielectricUm", 200}};
    if (plane) layer["net"] = "";
    const std::size_t at_pos = all.size() - 1;
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(at_pos), std::move(layer));
    commands::restack(stack);
    b.edited = true;
    return c.answer_object(handle(kStackLayer, at_pos));
  }
  if (c.call("removefromstack")) {
    const zs_value& layer = c.arg(0);
    json& stack = b.content["layer_stack"];
    json& all = stack["layers"];
    if (kind_of(layer.obj) != kStackLayer || !all.is_array() || index_of(layer.obj) >= all.size()) {
      throw Fault{"the layer is not in the stack"};
    }
    all.erase(index_of(layer.obj));
    commands::restack(stack);
    b.edited = true;
    return;
  }
  if (c.call("layerobject")) {
    const std::int64_t id = c.int_arg(0);
    for (std::size_t i = 0; i < layers.size(); ++i) {
      if (stack_layer_id(layers[i]) == id) return c.answer_object(handle(kStackLayer, i));
    }
    return c.answer_object(handle(kLayerObject, static_cast<std::uint64_t>(std::max<std::int64_t>(id, 0))));
  }
  c.not_played();
}

bool hidden(Board& b, std::int64_t id) {
  return std::ranges::any_of(json_list(b.content, "hiddenLayers"), [&](const json& v) { return v == id; });
}

// Shows or hides a layer in the board's view.
void show_layer(Board& b, std::int64_t id, bool displayed) {
  json& hidden_layers = b.content["hiddenLayers"];
  if (!hidden_layers.is_array()) hidden_layers = json::array();
  auto& ids = hidden_layers.get_ref<json::array_t&>();
  std::erase(ids, json(id));
  if (!displayed) ids.push_back(id);
}

// A segment the script sets, as an outline vertex: [x, y, 0] or
// [x, y, 1, cx, cy, radius, start*1000, end*1000].
json vertex_of(const zs_value& seg) {
  if (seg.i[0] != ePolySegmentArc) return json::array({seg.i[1], seg.i[2], 0});
  return json::array({seg.i[1], seg.i[2], 1, seg.i[3], seg.i[4], seg.i[5], std::llround(seg.f[0] * 1000.0),
                      std::llround(seg.f[1] * 1000.0)});
}

// A stored member of an object the script made, as a tagged value takes it.
json stored_value(const zs_value& v) {
  switch (v.kind) {
    case kIntValue: return v.i[0];
    case kFloatValue: return v.f[0];
    case kBoolValue: return v.i[0] != 0;
    case kTextValue: return v.text ? std::string(v.text, static_cast<std::size_t>(v.len)) : std::string();
    case kObjectValue: return json{{"object", v.obj}};
    case kRectValue: return json::array({v.i[0], v.i[1], v.i[2], v.i[3]});
    default: return nullptr;
  }
}

std::int64_t made_int(const State::NewObject& o, std::string_view key) {
  const auto it = o.props.find(key);
  if (it == o.props.end()) return 0;
  if (it->second.is_boolean()) return it->second.get<bool>() ? 1 : 0;
  return it->second.is_number() ? std::llround(it->second.get<double>()) : 0;
}
bool made_flag(const State::NewObject& o, std::string_view key) { return made_int(o, key) != 0; }
std::string made_text(const State::NewObject& o, std::string_view key) {
  const auto it = o.props.find(key);
  return it != o.props.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}
// The name of the net the script gave a made object (none: no net).
std::string made_net(const State& s, const State::NewObject& o, std::string_view key = "net") {
  const auto it = o.props.find(key);
  if (it == o.props.end() || !it->second.is_object()) return {};
  const std::uint64_t h = it->second.value("object", std::uint64_t{0});
  if (h == 0 || kind_of(h) != kNet || index_of(h) >= s.net_names.size()) return {};
  return s.net_names[index_of(h)];
}

void answer_points_bounds(Call& c, const std::vector<std::array<std::int64_t, 2>>& points) {
  json vertices = json::array();
  for (const auto& [x, y] : points) vertices.push_back({x, y});
  answer_bounds(c, vertices);
}

// A made pour's outline as the script sets it: PointCount vertices and the
// closing one after them (Segments[PointCount] repeats Segments[0]).
json& made_segments(State::NewObject& o) {
  json& v = o.props["segments"];
  if (!v.is_array()) v = json::array();
  return v;
}

bool made_pour_member(Call& c, State::NewObject& o, Board& b) {
  if (c.is("pointcount", kSet)) {
    const std::int64_t n = c.int_arg(0);
    if (n < 0) throw Fault{"the polygon's point count is negative"};
    o.props["pointcount"] = n;
    made_segments(o).get_ref<json::array_t&>().resize(static_cast<std::size_t>(n) + 1, json::array({0, 0, 0}));
    return true;
  }
  if (c.name == "segments" && (c.op == kSet || c.op == kGet)) {
    json& segments = made_segments(o);
    const std::int64_t i = c.int_arg(0);
    if (i < 0 || static_cast<std::size_t>(i) >= segments.size()) {
      throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    }
    if (c.op == kSet) {
      segments[static_cast<std::size_t>(i)] = vertex_of(c.arg(1));
    } else {
      answer_segment(c, segments[static_cast<std::size_t>(i)]);
    }
    return true;
  }
  // A pour repours once it is on the board; before that there is nothing to fill.
  if (c.call("rebuild")) {
    if (o.added) {
      played::fill_pours(b.content);
      b.edited = true;
    }
    return true;
  }
  return false;
}

// A 3D model Zeziru read from a STEP file: the file's name and the extent
// (mm) of its points; SetState turns it (degrees about x, y, z) and lifts it
// by a standoff.
constexpr std::int64_t kStepModel = -2;

bool step_model_member(Call& c, State::NewObject& o) {
  if (c.call("setstate")) {
    o.props["rx"] = number_arg(c, 0);
    o.props["ry"] = number_arg(c, 1);
    o.props["rz"] = number_arg(c, 2);
    o.props["standoff"] = c.int_arg(3);
    return true;
  }
  if (c.get("filename")) {
    c.answer_text(made_text(o, "filename"));
    return true;
  }
  return false;
}

// A body made from a model takes the model's box, turned, in board units
// about its own origin: its corners and its bottom and top above the board.
void body_from_model(Call& c, State::NewObject& body) {
  const auto found = c.state.made.find(index_of(c.arg(0).obj));
  if (kind_of(c.arg(0).obj) != kNew || found == c.state.made.end() || found->second.object_id != kStepModel) {
    throw Fault{"the model is not one Zeziru read"};
  }
  const State::NewObject& model = found->second;
  const json& extent = model.props.at("extent");
  const auto angle = [&](std::string_view key) {
    const auto it = model.props.find(key);
    return (it != model.props.end() && it->second.is_number() ? it->second.get<double>() : 0.0) * std::numbers::pi / 180.0;
  };
  const double rx = angle("rx"), ry = angle("ry"), rz = angle("rz");
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {extent[(corner & 1) ? 3 : 0].get<double>(), extent[(corner & 2) ? 4 : 1].get<double>(),
                         extent[(corner & 4) ? 5 : 2].get<double>()};
    const double y1 = p[1] * std::cos(rx) - p[2] * std::sin(rx), z1 = p[1] * std::sin(rx) + p[2] * std::cos(rx);
    const double x2 = p[0] * std::cos(ry) + z1 * std::sin(ry), z2 = -p[0] * std::sin(ry) + z1 * std::cos(ry);
    const double x3 = x2 * std::cos(rz) - y1 * std::sin(rz), y3 = x2 * std::sin(rz) + y1 * std::cos(rz);
    const double q[3] = {x3, y3, z2};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], q[k]);
      hi[k] = std::max(hi[k], q[k]);
    }
  }
  const std::int64_t standoff = made_int(model, "standoff");
  body.props["box"] = json::array({mm_to_coord(lo[0]), mm_to_coord(lo[1]), mm_to_coord(hi[0]), mm_to_coord(hi[1])});
  body.props["standoffheight"] = standoff + mm_to_coord(lo[2]);
  body.props["overallheight"] = standoff + mm_to_coord(hi[2]);
  body.props["modelname"] = made_text(model, "filename");
}

// A component the factory made, before it is on a board: LoadFromLibrary
// takes its footprint (Pattern) from its library (SourceFootprintLibrary);
// its designator and comment are text objects of their own; a group
// iterator walks the pads and bodies it loaded, as objects of their own.
constexpr std::int64_t kMadeCompText = -3;
// A group iterator over a made component's pads names it so.
std::string made_component_key(std::size_t id) { return "\x01" + std::to_string(id); }

bool made_component_member(Call& c, State::NewObject& o, std::size_t id) {
  State& s = c.state;
  if (c.get("name") || c.get("comment")) {
    const std::string key = std::string(c.name) + "object";
    if (!o.props.contains(key)) {
      const std::uint64_t text = s.make(kMadeCompText);
      s.made[index_of(text)].props["owner"] = static_cast<std::int64_t>(id);
      s.made[index_of(text)].props["which"] = c.name == "name" ? "designator" : "commenttext";
      s.made.at(id).props[key] = static_cast<std::int64_t>(text);
    }
    c.answer_object(static_cast<std::uint64_t>(s.made.at(id).props[key].get<std::int64_t>()));
    return true;
  }
  if (c.call("movetoxy")) {
    o.props["x"] = c.int_arg(0);
    o.props["y"] = c.int_arg(1);
    return true;
  }
  if (c.get("groupiterator_create")) {
    const std::size_t it = s.next_iterator++;
    s.iterators[it].component = made_component_key(id);
    c.answer_object(handle(kGroupIterator, it));
    return true;
  }
  if (c.call("groupiterator_destroy")) {
    s.iterators.erase(index_of(c.arg(0).obj));
    return true;
  }
  return false;
}

// The pads and bodies a made component loaded, as objects made for the walk.
std::vector<std::uint64_t> made_component_items(State& s, const std::string& key, const std::bitset<256>& kinds) {
  std::vector<std::uint64_t> out;
  const auto owner = s.made.find(static_cast<std::size_t>(std::stoull(key.substr(1))));
  if (owner == s.made.end()) return out;
  const auto fp = owner->second.props.find("footprint");
  if (fp == owner->second.props.end()) return out;
  const json footprint = fp->second;
  const auto add = [&](std::int64_t kind, const char* list) {
    if (!kinds.test(static_cast<std::size_t>(kind))) return;
    for (const json& item : json_list(footprint, list)) {
      const std::uint64_t h = s.make(kind);
      if (kind == ePadObject) s.made[index_of(h)].props["name"] = text_of(item, "name");
      out.push_back(h);
    }
  };
  add(ePadObject, "pads");
  add(eComponentBodyObject, "bodies");
  return out;
}

// MoveByXY of an object the factory made (a copy not yet on a board): its
// coordinates, its outline and, for a dimension, the points its record keeps.
void move_made(State::NewObject& o, std::int64_t dx, std::int64_t dy) {
  static constexpr std::string_view kXs[] = {"x", "x1", "x2", "xcenter", "xlocation", "x1location", "x2location"};
  static constexpr std::string_view kYs[] = {"y", "y1", "y2", "ycenter", "ylocation", "y1location", "y2location"};
  for (const auto& [keys, d] : {std::pair{std::span(kXs), dx}, std::pair{std::span(kYs), dy}}) {
    for (const std::string_view key : keys) {
      const auto it = o.props.find(key);
      if (it != o.props.end() && it->second.is_number()) it->second = made_int(o, key) + d;
    }
  }
  for (auto& point : o.points) point = {point[0] + dx, point[1] + dy};
  if (const auto it = o.props.find("record"); it != o.props.end() && it->second.is_string()) {
    it->second = commands::ascii_moved_dimension(it->second.get<std::string>(), static_cast<double>(dx) / 10000.0,
                                                 static_cast<double>(dy) / 10000.0);
  }
}

// Replicate of a board primitive: a copy the factory made, with the members
// the primitive has (it joins a board or a footprint with AddPCBObject).
std::uint64_t replica_of(Call& c, Board& b) {
  State& s = c.state;
  const std::size_t i = index_of(c.object);
  const auto made = [&](std::int64_t object_id, std::initializer_list<std::pair<const char*, json>> props) {
    const std::uint64_t h = s.make(object_id);
    for (const auto& [key, value] : props) s.made[index_of(h)].props[key] = value;
    return h;
  };
  switch (kind_of(c.object)) {
    case kPad: {
      const json& p = b.item("pads", i);
      static constexpr std::pair<std::int64_t, std::int64_t> kShapes[] = {{1, 211}, {2, 212}, {3, 213}, {9, 214}};
      std::int64_t shape = 212;
      for (const auto& [code, constant] : kShapes) {
        if (int_at(p, 10) == code) shape = constant;
      }
      return made(ePadObject, {{"name", text_at(p, 1)}, {"x", int_at(p, 2)}, {"y", int_at(p, 3)}, {"topxsize", int_at(p, 4)},
                               {"topysize", int_at(p, 5)}, {"rotation", static_cast<double>(int_at(p, 6)) / 1000.0},
                               {"layer", int_at(p, 7)}, {"holesize", int_at(p, 8)}, {"topshape", shape},
                               {"plated", !(p.size() > 11 && p[11] == false)}});
    }
    case kTrack: {
      const json& t = b.item("tracks", i);
      return made(eTrackObject, {{"x1", int_at(t, 0)}, {"y1", int_at(t, 1)}, {"x2", int_at(t, 2)}, {"y2", int_at(t, 3)},
                                 {"width", int_at(t, 4)}, {"layer", int_at(t, 5)}});
    }
    case kArc: {
      const json& a = b.item("arcs", i);
      return made(eArcObject, {{"xcenter", int_at(a, 0)}, {"ycenter", int_at(a, 1)}, {"radius", int_at(a, 2)},
                               {"startangle", static_cast<double>(int_at(a, 3)) / 1000.0},
                               {"endangle", static_cast<double>(int_at(a, 4)) / 1000.0}, {"linewidth", int_at(a, 5)},
                               {"layer", int_at(a, 6)}});
    }
    case kGraphic: {
      const Graphic g = graphic_of(at(json_list(b.content, "graphics"), i));
      if (g.kind == "line") {
        return made(eTrackObject, {{"x1", num(g, 0)}, {"y1", num(g, 1)}, {"x2", num(g, 2)}, {"y2", num(g, 3)},
                                   {"width", num(g, 4)}, {"layer", g.layer}});
      }
      if (g.kind == "text") {
        return made(eTextObject, {{"xlocation", num(g, 0)}, {"ylocation", num(g, 1)}, {"size", num(g, 2)},
                                  {"rotation", static_cast<double>(num(g, 3)) / 1000.0}, {"mirrorflag", num(g, 4) != 0},
                                  {"width", num(g, 5)}, {"text", g.text}, {"layer", g.layer}});
      }
      if (g.kind == "rect") {
        return made(eFillObject, {{"x1location", num(g, 0)}, {"y1location", num(g, 1)}, {"x2location", num(g, 2)},
                                  {"y2location", num(g, 3)}, {"layer", g.layer}});
      }
      // A dimension the board keeps as its record.
      if (g.kind == "dimension" && !g.text.empty()) return made(eDimensionObject, {{"record", g.text}, {"layer", g.layer}});
      break;
    }
    default: break;
  }
  c.not_played();
}

// A member of an object the factory made: what the script set, as it set it.
void new_member(Call& c, State::NewObject& o, Board& b) {
  State& s = c.state;
  if (c.call("movebyxy") && o.object_id != eComponentObject) return move_made(o, c.int_arg(0), c.int_arg(1));
  if (o.object_id == kStepModel && step_model_member(c, o)) return;
  if (o.object_id == eComponentObject && made_component_member(c, o, index_of(c.object))) return;
  if (o.object_id == kMadeCompText && (c.name == "text")) {
    State::NewObject& owner = s.made.at(static_cast<std::size_t>(made_int(o, "owner")));
    const std::string which = made_text(o, "which");
    if (c.op == kSet) {
      owner.props[which] = c.text_arg(0);
      return;
    }
    return c.answer_text(made_text(owner, which));
  }
  if (o.object_id == eComponentBodyObject) {
    if (c.call("modelfactory_fromfilename")) {
      std::ifstream in(s.machine.setup().local_path(c.text_arg(0)), std::ios::binary);
      const auto extent = in ? commands::step_extent(std::string(std::istreambuf_iterator<char>(in), {})) : std::nullopt;
      if (!extent) return c.answer_object(0, "IPCB_Model");
      const std::uint64_t model = s.make(kStepModel);
      s.made[index_of(model)].props["filename"] = c.text_arg(0);
      s.made[index_of(model)].props["extent"] = *extent;
      return c.answer_object(model, "IPCB_Model");
    }
    if (c.call("setstate_frommodel")) return body_from_model(c, o);
    if (c.call("movetoxy")) {
      o.props["x"] = c.int_arg(0);
      o.props["y"] = c.int_arg(1);
      return;
    }
  }
  if (o.object_id == 0) {
    if (c.call("addpoint")) return o.points.push_back({c.int_arg(0), c.int_arg(1)});
    if (c.get("count")) return c.answer_int(static_cast<std::int64_t>(o.points.size()));
    if (c.call("x") || c.call("y")) {
      const std::int64_t i = c.int_arg(0);
      if (i < 0 || static_cast<std::size_t>(i) >= o.points.size()) throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
      return c.answer_int(o.points[static_cast<std::size_t>(i)][c.name == "x" ? 0 : 1]);
    }
    if (c.get("replicate")) {
      const auto points = o.points;
      const std::uint64_t copy = s.make(0);
      s.made[index_of(copy)].points = points;
      return c.answer_object(copy);
    }
    c.not_played();
  }
  if (o.object_id == ePolyObject && made_pour_member(c, o, b)) return;
  if (o.object_id == eComponentObject) {
    // Its designator and comment texts, held by the component until it is placed.
    if (c.get("name") || c.get("comment")) return c.answer_object(handle(kNewLabel, index_of(c.object) << 1 | (c.name == "comment" ? 1 : 0)));
  }
  if (o.object_id == eClassObject && c.call("addmemberbyname")) {
    json& members = o.props["members"];
    if (!members.is_array()) members = json::array();
    if (const std::string name = c.text_arg(0); !name.empty() && std::ranges::find(members, json(name)) == members.end()) {
      members.push_back(name);
    }
    return;
  }
  if (c.op == kSet) {
    o.props[std::string(c.name)] = stored_value(c.arg(0));
    return;
  }
  if (c.get("objectid")) return c.answer_int(o.object_id);
  if (c.get("maincontour")) {
    const auto points = o.points;
    const std::uint64_t contour = s.make(0);
    s.made[index_of(contour)].points = points;
    return c.answer_object(contour);
  }
  if (c.call("setoutlinecontour")) {
    const auto from = s.made.find(index_of(c.arg(0).obj));
    if (kind_of(c.arg(0).obj) != kNewContour || from == s.made.end()) throw Fault{"the contour is not one the script made"};
    o.points = from->second.points;
    return;
  }
  if (c.get("net")) {
    const auto it = o.props.find("net");
    return c.answer_object(it != o.props.end() && it->second.is_object() ? it->second.value("object", std::uint64_t{0}) : 0);
  }
  if (c.get("innet")) return c.answer_bool(!made_net(s, o).empty());
  if (c.get("boundingrectangle")) {
    if (o.object_id == eFillObject) {
      return c.answer_rect(made_int(o, "x1location"), made_int(o, "y1location"), made_int(o, "x2location"),
                           made_int(o, "y2location"));
    }
    return answer_points_bounds(c, o.points);
  }
  if (const auto it = o.props.find(c.name); it != o.props.end() && c.op == kGet) {
    if (it->second.is_boolean()) return c.answer_bool(it->second.get<bool>());
    if (it->second.is_number_integer()) return c.answer_int(it->second.get<std::int64_t>());
    if (it->second.is_number()) return c.answer_float(it->second.get<double>());
    if (it->second.is_string()) return c.answer_text(it->second.get<std::string>());
  }
  if (!common_member(c, o.object_id)) c.not_played();
}

// The shape code a pad record keeps for the model's pad shape constant.
std::int64_t pad_shape_code(std::int64_t shape) {
  switch (shape) {
    case 211: return 1;  // round
    case 212: return 2;  // rectangle
    case 213: return 3;  // octagon
    case 214: return 9;  // rounded rectangle
    default: return shape;
  }
}

void flush_removals(State& s, Board& b);

// Board.AddPCBObject: a made object joins the board's lists, where the
// pictures, exports, the DRC and the next read find it.
void add_object(Call& c, Board& b) {
  State& s = c.state;
  const std::uint64_t h = c.arg(0).obj;
  // An object removed inside the open PreProcess and added back stays.
  if (s.doomed.erase(h) > 0) return;
  const auto found = s.made.find(index_of(h));
  if (kind_of(h) != kNew || found == s.made.end()) throw Fault{"the object is on the board already"};
  State::NewObject& o = found->second;
  if (o.added) return;
  const auto i = [&](std::string_view key) { return made_int(o, key); };
  const std::string net = made_net(s, o);
  json& state = b.state();
  const auto list = [&](json& owner, const char* key) -> json& {
    json& all = owner[key];
    if (!all.is_array()) all = json::array();
    return all;
  };
  switch (o.object_id) {
    case eTrackObject:
      if (made_flag(o, "iskeepout")) {
        list(state, "keepouts").push_back({"t", i("layer"), {{i("x1"), i("y1")}, {i("x2"), i("y2")}}});
      } else {
        list(state, "tracks").push_back({i("x1"), i("y1"), i("x2"), i("y2"), i("width"), i("layer"), net});
      }
      break;
    case eArcObject: {
      const auto degrees = [&](std::string_view key) {
        const auto it = o.props.find(key);
        return it != o.props.end() && it->second.is_number() ? std::llround(it->second.get<double>() * 1000.0) : 0;
      };
      list(state, "arcs").push_back({i("xcenter"), i("ycenter"), i("radius"), degrees("startangle"), degrees("endangle"),
                                     i("linewidth"), i("layer"), net});
      break;
    }
    case eViaObject:
      list(state, "vias").push_back({i("x"), i("y"), i("size"), i("holesize"), i("lowlayer"), i("highlayer"), net});
      break;
    case eFillObject: {
      const std::int64_t x1 = i("x1location"), y1 = i("y1location"), x2 = i("x2location"), y2 = i("y2location");
      if (made_flag(o, "iskeepout")) {
        list(state, "keepouts").push_back({"r", i("layer"), {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}});
      } else {
        list(b.content, "graphics").push_back("rect:" + std::to_string(i("layer")) + ":" + std::to_string(x1) + "," +
                                              std::to_string(y1) + "," + std::to_string(x2) + "," + std::to_string(y2));
      }
      break;
    }
    case ePadObject: {
      const auto rotation = o.props.find("rotation");
      const double degrees = rotation != o.props.end() && rotation->second.is_number() ? rotation->second.get<double>() : 0.0;
      list(state, "pads").push_back({"", made_text(o, "name"), i("x"), i("y"), i("topxsize"), i("topysize"),
                                     std::llround(degrees * 1000.0), i("layer"), i("holesize"), net,
                                     pad_shape_code(i("topshape"))});
      // A pad's hole is plated unless the pad says otherwise (a twelfth member, false).
      if (o.props.contains("plated") && !made_flag(o, "plated")) state["pads"].back().push_back(false);
      break;
    }
    case eDimensionObject: {
      // A dimension is one of the board's free graphics, kept as its record
      // (lengths in mils from the board's 0), framed by its line's ends.
      const std::string record = made_text(o, "record");
      if (record.empty()) throw Fault{"the played board holds dimensions copied from a board or a footprint only"};
      const auto units = [&](const char* key) { return std::llround(commands::ascii_mils(record, key) * 10000.0); };
      const std::int64_t x1 = units("X1"), y1 = units("Y1"), x2 = units("X2"), y2 = units("Y2");
      list(b.content, "graphics").push_back("dimension:" + std::to_string(i("layer")) + ":" + std::to_string(std::min(x1, x2)) +
                                            "," + std::to_string(std::min(y1, y2)) + "," + std::to_string(std::max(x1, x2)) +
                                            "," + std::to_string(std::max(y1, y2)) + ":" + record);
      break;
    }
    case eTextObject: {
      // A free text is one of the board's free graphics.
      const auto rotation = o.props.find("rotation");
      const double degrees = rotation != o.props.end() && rotation->second.is_number() ? rotation->second.get<double>() : 0.0;
      list(b.content, "graphics").push_back("text:" + std::to_string(i("layer")) + ":" + std::to_string(i("xlocation")) + "," +
                                            std::to_string(i("ylocation")) + "," + std::to_string(i("size")) + "," +
                                            std::to_string(std::llround(degrees * 1000.0)) + "," +
                                            std::to_string(made_flag(o, "mirrorflag") ? 1 : 0) + "," +
                                            std::to_string(i("width")) + ":" + made_text(o, "text"));
      break;
    }
    case eRegionObject: {
      if (o.points.size() < 3) throw Fault{"the region has no outline"};
      json points = json::array();
      std::int64_t left = o.points[0][0], right = left, bottom = o.points[0][1], top = bottom;
      for (const auto& [x, y] : o.points) {
        points.push_back({x, y});
        left = std::min(left, x), right = std::max(right, x), bottom = std::min(bottom, y), top = std::max(top, y);
      }
      // A pour cutout keeps the pours of its layer out: it is no copper.
      if (i("kind") == eRegionKind_PolygonCutout) {
        list(b.content, "cutouts").push_back({{"layer", i("layer")}, {"points", std::move(points)}, {"name", made_text(o, "name")}});
        break;
      }
      list(b.content, "regions").push_back({{"layer", i("layer")}, {"net", net}, {"points", std::move(points)}});
      // One on no net is a free graphic of the board.
      if (net.empty()) {
        list(b.content, "graphics").push_back("polygon:" + std::to_string(i("layer")) + ":" + std::to_string(left) + "," +
                                              std::to_string(bottom) + "," + std::to_string(right) + "," +
                                              std::to_string(top));
      }
      break;
    }
    case ePolyObject: {
      json vertices = made_segments(o);
      const auto count = static_cast<std::size_t>(std::max<std::int64_t>(i("pointcount"), 0));
      if (count < 3 || vertices.size() < count) throw Fault{"the polygon has no outline"};
      vertices.erase(vertices.begin() + static_cast<std::ptrdiff_t>(count), vertices.end());
      json& polys = list(state, "polys");
      const std::size_t at_pour = polys.size();
      json& names = list(b.content, "pour_names");
      while (names.size() < at_pour) names.push_back(nullptr);
      const std::string name = made_text(o, "name");
      names.push_back(name.empty() ? json() : json(name));
      polys.push_back({net, i("layer"), std::move(vertices)});
      json& record = pour_record(b, at_pour);
      for (const PourSetting& s : kPourSettings) {
        if (o.props.contains(s.member)) record[std::string(s.key)] = setting_value(s, i(s.member));
      }
      break;
    }
    case eComponentBodyObject: {
      const auto box = o.props.find("box");
      if (box == o.props.end() || !box->second.is_array()) throw Fault{"the body has no shape"};
      // Seen from the bottom the body lies mirrored in x about its origin.
      const bool bottom = i("bodyprojection") == eBoardSide_Bottom;
      const std::int64_t x = i("x"), y = i("y"), l = int_at(box->second, 0), r = int_at(box->second, 2);
      json& bodies = list(b.content, "bodies");
      bodies.push_back({"-", o.props.contains("layer") ? i("layer") : eMechanicalBase + 1, i("overallheight"),
                        i("standoffheight"), x + (bottom ? -r : l), y + int_at(box->second, 1), x + (bottom ? -l : r),
                        y + int_at(box->second, 3), 0, json::array(), made_text(o, "modelname")});
      o.placed = handle(kBody, bodies.size() - 1);
      break;
    }
    case eClassObject: {
      const bool nets = i("memberkind") == eClassMemberKind_Net;
      if (!nets && i("memberkind") != eClassMemberKind_Component) throw Fault{"the played board holds net and component classes only"};
      json& all = list(b.content, nets ? "net_classes" : "comp_classes");
      const auto members = o.props.find("members");
      all.push_back({{"name", made_text(o, "name")},
                     {nets ? "nets" : "members", members != o.props.end() ? members->second : json::array()}});
      o.placed = handle(nets ? kNetClass : kCompClass, all.size() - 1);
      break;
    }
    case eDifferentialPairObject: {
      json& all = list(b.content, "diff_pairs");
      all.push_back({{"name", made_text(o, "name")}, {"pos", made_net(s, o, "positivenet")}, {"neg", made_net(s, o, "negativenet")}});
      o.placed = handle(kDiffPair, all.size() - 1);
      break;
    }
    case eNetObject:
      // A net is its name: it has members once objects join it.
      if (made_text(o, "name").empty()) throw Fault{"a net needs a name"};
      o.placed = s.net(made_text(o, "name"));
      break;
    case eComponentObject: {
      // The played board ties pads to their part by designator: a part that
      // takes the designator of one removed inside the open PreProcess
      // finishes that removal first.
      const std::string ref = made_text(o, "designator");
      if (std::ranges::any_of(s.doomed, [&](std::uint64_t d) { return kind_of(d) == kComp && text_at(b.item("comps", index_of(d)), 0) == ref; })) {
        flush_removals(s, b);
      }
      const auto fp = o.props.find("footprint");
      const json footprint = fp != o.props.end() ? fp->second : json{{"name", made_text(o, "pattern")}};
      const std::int64_t x = i("x"), y = i("y");
      const double turn = o.props.contains("rotation") && o.props.at("rotation").is_number() ? o.props.at("rotation").get<double>() : 0.0;
      list(state, "comps").push_back({ref, x, y, 0, eTopLayer, made_text(o, "pattern"), 0, made_text(o, "sourcefootprintlibrary")});
      put_pads(state, ref, footprint, x, y);
      const std::size_t index = state["comps"].size() - 1;
      json& comp = state["comps"][index];
      // Its bodies: each at its offset from the part's origin, a drawn box
      // by its extent, a model by the point it lies at.
      json& bodies = list(b.content, "bodies");
      for (const json& body : json_list(footprint, "bodies")) {
        const json& offset = json_member(body, "offset");
        const json& box = json_member(body, "box");
        const auto mm_at = [](const json& list, std::size_t k) { return at(list, k).is_number() ? at(list, k).get<double>() : 0.0; };
        const std::int64_t bx = x + mm_to_coord(mm_at(offset, 0)), by = y + mm_to_coord(mm_at(offset, 1));
        const std::int64_t hw = mm_to_coord(mm_at(box, 0)) / 2, hh = mm_to_coord(mm_at(box, 1)) / 2;
        bodies.push_back({ref, eMechanicalBase + 1, mm_to_coord(number(body, "overallHeight")), mm_to_coord(number(body, "standoff")),
                          bx - hw, by - hh, bx + hw, by + hh, 0, json::array(), text_of(body, "model")});
      }
      comp[6] = json_list(footprint, "bodies").size();
      if (const std::string comment = made_text(o, "commenttext"); !comment.empty()) b.part_record(ref)["comment"] = comment;
      for (const auto& [member, key] : {std::pair{"sourceuniqueid", "sourceUniqueId"}, std::pair{"sourcedesignator", "sourceDesignator"},
                                        std::pair{"sourcelibreference", "sourceLibReference"}}) {
        if (!made_text(o, member).empty()) b.part_record(ref)[key] = made_text(o, member);
      }
      if (turn != 0.0) b.set_rotation(index, turn);
      if (i("layer") == eBottomLayer) b.set_side(index, eBottomLayer);
      o.placed = handle(kComp, index);
      break;
    }
    case eRuleObject: {
      json rule = {{"name", made_text(o, "name")}, {"kind", i("rulekind")}, {"enabled", true},
                   {"priority", o.props.contains("priority") ? i("priority") : 1},
                   {"scope1", o.props.contains("scope1expression") ? made_text(o, "scope1expression") : "All"},
                   {"scope2", o.props.contains("scope2expression") ? made_text(o, "scope2expression") : "All"}};
      if (i("rulekind") == eRule_PolygonConnectStyle) {
        rule["style"] = connect_style_word(i("connectstyle"));
        if (const std::int64_t n = i("reliefentries"); n > 0) rule["reliefEntries"] = n;
      }
      for (const auto& [member, value] : o.props) {
        if (const char* key = rule_length_key(i("rulekind"), member); key && value.is_number()) {
          rule[key] = value.get<double>() / played::kUnitsPerMm;
        }
      }
      if (o.props.contains("comment")) rule["comment"] = made_text(o, "comment");
      // A room: its region on its layer, its members confined in or out.
      if (i("rulekind") == eRule_ConfinementConstraint) {
        const auto rect = o.props.find("boundingrect");
        rule["rect"] = rect != o.props.end() && rect->second.is_array() ? rect->second : json::array({0, 0, 0, 0});
        rule["layer"] = i("layer");
        rule["confine"] = i("kind") == eConfineIn ? "in" : "out";
        const json& r = rule["rect"];
        rule["descriptor"] = "Room (" + std::string(i("kind") == eConfineIn ? "Keep Objects Inside" : "Keep Objects Outside") +
                             ") (Layer " + std::to_string(i("layer")) + ") (" + r.dump() + ") (" +
                             text_of(rule, "scope1") + ")";
      }
      json& rules = list(b.content, "rules");
      // The new rule goes before the rules of its kind that hold its priority or a later one.
      const std::int64_t kind = i("rulekind"), priority = rule["priority"].get<std::int64_t>();
      for (json& other : rules) {
        if (int_of(other, "kind") == kind && int_of(other, "priority").value_or(1) >= priority) {
          other["priority"] = int_of(other, "priority").value_or(1) + 1;
        }
      }
      rules.push_back(std::move(rule));
      o.placed = handle(kRule, rules.size() - 1);
      break;
    }
    case eEmbeddedBoardObject: {
      const auto child = o.props.find("child");
      if (child == o.props.end() || !child->second.is_object()) {
        throw Fault{"the board array's board " + made_text(o, "documentpath") + " cannot be opened"};
      }
      const auto count = [&](std::string_view key) { return o.props.contains(key) ? i(key) : 1; };
      commands::embed_board_array(b.content, child->second,
                                  {count("rowcount"), count("colcount"), i("colspacing"), i("rowspacing"),
                                   i("xlocation"), i("ylocation")});
      break;
    }
    default: throw Fault{"the played board does not take objects of kind " + std::to_string(o.object_id) + " yet"};
  }
  o.added = true;
  b.edited = true;
}

// The removals of the outermost PreProcess/PostProcess pair, applied: each
// list loses its removed items (from the back, so that the positions still to
// go stay right); a component takes its pads, bodies and record with it.
void flush_removals(State& s, Board& b) {
  if (s.doomed.empty()) return;
  std::map<std::string, std::vector<std::size_t>> by_list;
  std::vector<std::size_t> graphics, pours, cutouts, rules, net_classes, comp_classes, pairs;
  std::set<std::string> parts;
  for (const std::uint64_t h : s.doomed) {
    const std::size_t i = index_of(h);
    switch (kind_of(h)) {
      case kTrack: by_list["tracks"].push_back(i); break;
      case kArc: by_list["arcs"].push_back(i); break;
      case kVia: by_list["vias"].push_back(i); break;
      case kPad: by_list["pads"].push_back(i); break;
      case kKeepout: by_list["keepouts"].push_back(i); break;
      case kComp:
        parts.insert(text_at(b.item("comps", i), 0));
        by_list["comps"].push_back(i);
        break;
      case kGraphic: graphics.push_back(i); break;
      case kPoly: pours.push_back(i); break;
      case kCutout: cutouts.push_back(i); break;
      case kRule: rules.push_back(i); break;
      case kNetClass: net_classes.push_back(i); break;
      case kCompClass: comp_classes.push_back(i); break;
      case kDiffPair: pairs.push_back(i); break;
      default: break;
    }
  }
  s.doomed.clear();
  // A removed part's pads go with it.
  const json& all_pads = b.items("pads");
  for (std::size_t i = 0; i < all_pads.size() && !parts.empty(); ++i) {
    if (parts.contains(text_at(all_pads[i], 0))) by_list["pads"].push_back(i);
  }
  const auto erase = [](json& all, std::vector<std::size_t>& at_pos) {
    if (!all.is_array()) return;
    std::ranges::sort(at_pos, std::greater<>());
    at_pos.erase(std::unique(at_pos.begin(), at_pos.end()), at_pos.end());
    for (const std::size_t i : at_pos) {
      if (i < all.size()) all.erase(i);
    }
  };
  const auto unselect = [&](std::string_view list, std::vector<std::size_t> gone) {
    std::ranges::sort(gone);
    b.unselect_removed(list, gone);
  };
  for (auto& [key, at_pos] : by_list) {
    unselect(key, at_pos);
    erase(b.state()[key], at_pos);
  }
  unselect("graphics", graphics);
  unselect("polys", pours);
  erase(b.content["graphics"], graphics);
  erase(b.content["cutouts"], cutouts);
  erase(b.content["rules"], rules);
  erase(b.content["net_classes"], net_classes);
  erase(b.content["comp_classes"], comp_classes);
  erase(b.content["diff_pairs"], pairs);
  // A pour's name and fill record sit beside it, position for position.
  for (const char* key : {"pour_names", "pour_info"}) {
    if (b.content.contains(key)) {
      auto copy = pours;
      erase(b.content[key], copy);
    }
  }
  erase(b.state()["polys"], pours);
  const auto owned = [&](const json& item) { return parts.contains(text_at(item, 0)); };
  if (json& pads = b.state()["pads"]; pads.is_array() && !parts.empty()) {
    auto& v = pads.get_ref<json::array_t&>();
    std::erase_if(v, owned);
  }
  if (json& bodies = b.content["bodies"]; bodies.is_array() && !parts.empty()) {
    auto& v = bodies.get_ref<json::array_t&>();
    std::erase_if(v, owned);
  }
  if (json& records = b.content["parts"]; records.is_object()) {
    for (const std::string& ref : parts) records.erase(ref);
  }
  s.iterators.clear();
  b.edited = true;
}

// Board.RemovePCBObject: the object leaves the board (at the end of the
// PreProcess/PostProcess pair it is removed in, else at once).
void remove_object(Call& c, Board& b) {
  const std::uint64_t h = c.arg(0).obj;
  switch (kind_of(h)) {
    case kTrack:
    case kArc:
    case kVia:
    case kPad:
    case kKeepout:
    case kComp:
    case kGraphic:
    case kPoly:
    case kCutout:
    case kRule:
    case kNetClass:
    case kCompClass:
    case kDiffPair: break;
    default: throw Fault{"the played board does not remove this kind of object yet"};
  }
  c.state.doomed.insert(h);
  if (c.state.processes == 0) flush_removals(c.state, b);
}

// The board outline: its vertices, read as segments and written as the
// script sets them.
void outline_member(Call& c, Board& b) {
  // The outline's shape is kept whole: its rebuild has nothing to do.
  if (c.call("invalidate") || c.call("rebuild") || c.call("validate")) return;
  if (c.get("validate")) return c.answer_bool(true);
  json& outline = b.state()["outline"];
  if (!outline.is_array()) outline = json::array();
  // Drawn point by point: cleared, then each corner joined to the last by a line.
  if (c.call("clear")) {
    outline = json::array();
    b.edited = true;
    return;
  }
  if (c.call("addpoint")) {
    outline.push_back(json::array({c.int_arg(0), c.int_arg(1), 0}));
    b.edited = true;
    return;
  }
  if (c.is("pointcount", kSet)) {
    const std::int64_t n = c.int_arg(0);
    if (n < 0) throw Fault{"the outline's point count is negative"};
    auto& v = outline.get_ref<json::array_t&>();
    v.resize(static_cast<std::size_t>(n), json::array({0, 0, 0}));
    b.edited = true;
    return;
  }
  if (c.is("segments", kSet)) {
    const std::int64_t i = c.int_arg(0);
    if (i < 0 || static_cast<std::size_t>(i) >= outline.size()) {
      throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    }
    outline[static_cast<std::size_t>(i)] = vertex_of(c.arg(1));
    b.edited = true;
    return;
  }
  if (!shape_member(c, outline)) c.not_played();
}

void board_member(Call& c, Board& b) {
  State& s = c.state;
  if (c.get("filename")) return c.answer_text(text_of(b.state(), "file"));
  if (c.get("boardoutline")) return c.answer_object(handle(kOutline));
  if (c.get("layerstack")) return c.answer_object(handle(kLayerStack));
  // Zeziru's own count of the connections still to route, from the copper.
  if (c.get("getconnectioncount") || c.get("getstate_unroutednetcount")) {
    return c.answer_int(played::unrouted_connections(b.content));
  }
  if (c.get("layerisdisplayed")) return c.answer_bool(!hidden(b, c.int_arg(0)));
  if (c.is("layerisdisplayed", kSet)) return show_layer(b, c.int_arg(0), c.arg(1).i[0] != 0);
  if (c.get("layerisused")) return c.answer_bool(b.layer_names().contains(c.int_arg(0)));
  // The board's origin, where Zeziru put it (the absolute origin on a board
  // file that does not say).
  if (c.get("xorigin") || c.get("yorigin")) return c.answer_int(int_at(json_member(b.content, "origin"), c.name == "xorigin" ? 0 : 1));
  if (c.call("layername")) {
    const auto names = b.layer_names();
    const auto it = names.find(c.int_arg(0));
    if (it != names.end()) return c.answer_text(it->second);
    const std::int64_t id = c.int_arg(0);
    // A mechanical layer the board does not use still has its name.
    if (id > eMechanicalBase && id <= eMechanicalBase + 16) return c.answer_text("Mechanical " + std::to_string(id - eMechanicalBase));
    return c.answer_text("Layer " + std::to_string(id));
  }
  if (c.get("boarditerator_create")) {
    const std::size_t id = s.next_iterator++;
    s.iterators[id];
    return c.answer_object(handle(kIterator, id));
  }
  if (c.call("boarditerator_destroy")) {
    s.iterators.erase(index_of(c.arg(0).obj));
    return;
  }
  // Zeziru finds a designator in any case.
  if (c.call("getpcbcomponentbyrefdes")) {
    const auto comp = b.comp_index(c.text_arg(0), true);
    return c.answer_object(comp ? handle(kComp, *comp) : 0);
  }
  if (c.call("addpcbobject")) return add_object(c, b);
  if (c.call("removepcbobject")) return remove_object(c, b);
  if (c.get("i_objectaddress")) return c.answer_int(1);
  if (c.call("graphicallyinvalidate") || c.call("viewmanager_fullupdate")) return;
  if (c.call("selectedobjects_clear")) {
    b.content.erase("selection");
    return;
  }
  // Zeziru's count of the board's objects of some kinds on some layers.
  if (c.call("getprimitivecount") || c.get("getprimitivecount")) {
    return c.answer_int(static_cast<std::int64_t>(b.walk(s, set_of(c.arg(0)), set_of(c.arg(1))).size()));
  }
  c.not_played();
}

void iterator_member(Call& c, Board& b) {
  const auto it = c.state.iterators.find(index_of(c.object));
  if (it == c.state.iterators.end()) throw Fault{"the iterator was destroyed"};
  State::Iterator& iter = it->second;
  if (c.call("addfilter_objectset")) {
    iter.kinds = set_of(c.arg(0));
  } else if (c.call("addfilter_layerset")) {
    iter.layers = set_of(c.arg(0));
  } else if (c.call("addfilter_method")) {
    // Every method walks the board's own objects here: the played board holds
    // no primitives inside its components beyond their pads.
  } else if (c.get("firstpcbobject")) {
    iter.items = kind_of(c.object) != kGroupIterator ? b.walk(c.state, iter.kinds, iter.layers)
                 : iter.component.starts_with('\x01')  ? made_component_items(c.state, iter.component, iter.kinds)
                                                         : b.component_items(iter.component, iter.kinds);
    iter.next = 0;
    c.answer_object(iter.items.empty() ? 0 : iter.items[iter.next++]);
  } else if (c.get("nextpcbobject")) {
    c.answer_object(iter.next < iter.items.size() ? iter.items[iter.next++] : 0);
  } else {
    c.not_played();
  }
}

// A member of an object on the current board.
void board_object(Call& c, Board& b) {
  const std::size_t i = index_of(c.object);
  if (c.state.doomed.contains(c.object)) throw Fault{"the object is no longer on the board"};
  const auto item = [&](std::string_view key) -> const json& {
    const json& v = b.item(key, i);
    if (v.is_null()) throw Fault{"the object is no longer on the board"};
    return v;
  };
  // Zeziru's selection: a member of every primitive the view shows.
  if (const std::string_view list = Board::selection_list(kind_of(c.object)); !list.empty() && c.name == "selected") {
    const json& held = list == "graphics" ? at(json_list(b.content, "graphics"), i) : b.item(list, i);
    if (held.is_null()) throw Fault{"the object is no longer on the board"};
    if (c.op == kSet) return b.select(list, i, c.arg(0).i[0] != 0);
    if (c.op == kGet) return c.answer_bool(b.selected(list, i));
  }
  if ((c.get("replicate") || c.call("replicate")) &&
      (kind_of(c.object) == kPad || kind_of(c.object) == kTrack || kind_of(c.object) == kArc || kind_of(c.object) == kGraphic)) {
    return c.answer_object(replica_of(c, b));
  }
  switch (kind_of(c.object)) {
    case kBoard: return board_member(c, b);
    case kIterator:
    case kGroupIterator: return iterator_member(c, b);
    case kTrack: return track_member(c, b, item("tracks"), i);
    case kArc: return arc_member(c, b, item("arcs"), i);
    case kVia: return via_member(c, b, item("vias"));
    case kPad: return pad_member(c, b, item("pads"), i);
    case kComp: return comp_member(c, b, i);
    case kPoly: return poly_member(c, b, item("polys"), i);
    case kCutout: return cutout_member(c, at(json_list(b.content, "cutouts"), i));
    case kPourRegion: return pour_region_member(c, b, i >> 16, i & 0xffff);
    case kPourContour: return contour_member(c, pour_contour(b, i));
    case kKeepout: return keepout_member(c, b, item("keepouts"), i);
    case kNetClass:
    case kCompClass: return class_member(c, b, kind_of(c.object) == kNetClass, i);
    case kDiffPair: return diff_pair_member(c, b, at(json_list(b.content, "diff_pairs"), i));
    case kEmbedded: return embedded_member(c, i);
    case kChildBoard:
      if (!c.get("boardoutline")) c.not_played();
      return c.answer_object(handle(kChildOutline, i));
    case kChildOutline:
      if (!shape_member(c, at(json_list(b.content, "embedded"), i))) c.not_played();
      return;
    case kContour: return contour_member(c, at(item("keepouts"), 2));
    case kBody: return body_member(c, b, at(b.bodies(), i), i);
    case kBodyContour: return contour_member(c, body_outline(at(b.bodies(), i)));
    case kBodyModel:
      if (!c.get("filename")) c.not_played();
      return c.answer_text(text_at(at(b.bodies(), i), 10));
    case kTeardrop: return teardrop_member(c, b, b.teardrop_pad(i));
    case kViolation:
    case kViolationRule:
      if (i >= c.state.violations.size()) throw Fault{"the violation is no longer on the board"};
      return violation_member(c, b, c.state.violations[i], i);
    case kViolationObject:
      if ((i >> 1) >= c.state.violations.size()) throw Fault{"the violation is no longer on the board"};
      return violation_member(c, b, c.state.violations[i >> 1], i >> 1);
    case kGraphic: return graphic_member(c, graphic_of(at(json_list(b.content, "graphics"), i)));
    case kRule: {
      json& rules = commands::array_member(b.content, "rules");
      if (i >= rules.size() || !rules[i].is_object()) throw Fault{"the rule is no longer on the board"};
      return rule_member(c, b, rules[i]);
    }
    case kNet:
      if (i >= c.state.net_names.size()) throw Fault{"no such net"};
      return net_member(c, b, c.state.net_names[i]);
    case kCompName:
    case kCompComment: return comp_text_member(c, b, item("comps"), i, kind_of(c.object) == kCompName);
    case kNew:
    case kNewContour: {
      const auto made = c.state.made.find(i);
      if (made == c.state.made.end()) throw Fault{"Access violation: the object was freed"};
      if (made->second.placed != 0) {
        c.object = made->second.placed;
        return board_object(c, b);
      }
      return new_member(c, made->second, b);
    }
    case kNewLabel: {
      const auto made = c.state.made.find(i >> 1);
      if (made == c.state.made.end()) throw Fault{"Access violation: the object was freed"};
      const char* key = (i & 1) != 0 ? "comment" : "designator";
      if (c.is("text", kSet)) {
        made->second.props[key] = c.text_arg(0);
        return;
      }
      if (c.get("text")) return c.answer_text(made_text(made->second, key));
      c.not_played();
    }
    case kOutline: return outline_member(c, b);
    case kLayerStack: return layer_stack_member(c, b);
    case kStackLayer: return stack_layer_member(c, b, i);
    case kDielectric: return dielectric_member(c, b, i);
    case kLayerObject:
      if (!c.get("isinlayerstack")) c.not_played();
      return c.answer_bool(false);
    default: c.not_played();
  }
}

}  // namespace

void pcb_server_member(Call& c) {
  State& s = c.state;
  if (library_pcb_server_member(c)) return;
  if (c.get("getcurrentpcbboard")) {
    const bool any = on_current_board(s.machine, [](Board&) {});
    return c.answer_object(any ? handle(kBoard) : 0);
  }
  // The board of a document: the played board editor reaches the board in
  // front, so the board of another document is none. A new board not saved
  // yet is named by its file name (its FileName).
  if (c.call("getpcbboardbypath")) {
    const std::string path = c.text_arg(0);
    const bool front = commands::in_instance(s.machine, [&](auto&, Instance& inst, std::size_t) {
                         if (inst.focused >= inst.documents.size()) return false;
                         const Document& doc = inst.documents[inst.focused];
                         return commands::same_path(s.machine.setup(), doc.path, path) ||
                                (doc.path.empty() && !path.empty() && eda_checks::text::iequals_ascii(doc.name, path));
                       }).value_or(false);
    return c.answer_object(front && on_current_board(s.machine, [](Board&) {}) ? handle(kBoard) : 0);
  }
  if (c.call("pcbobjectfactory")) return c.answer_object(s.make(c.int_arg(0) == 0 ? -1 : c.int_arg(0)));
  if (c.get("pcbcontourfactory") || c.call("pcbcontourfactory")) return c.answer_object(s.make(0));
  if (c.call("pcbclassfactorybyclassmember")) {
    const std::uint64_t cls = s.make(eClassObject);
    s.made[index_of(cls)].props["memberkind"] = c.int_arg(0);
    return c.answer_object(cls);
  }
  if (c.call("pcbrulefactory")) {
    const std::uint64_t rule = s.make(eRuleObject);
    s.made[index_of(rule)].props["rulekind"] = c.int_arg(0);
    return c.answer_object(rule);
  }
  if (c.call("preprocess")) {
    // A new outermost pair: the objects made before it are done with.
    if (s.processes++ == 0) std::erase_if(s.made, [](const auto& m) { return m.second.added; });
    return;
  }
  if (c.call("postprocess")) {
    if (s.processes > 0 && --s.processes == 0 && !s.doomed.empty()) {
      on_current_board(s.machine, [&](Board& b) { flush_removals(s, b); });
    }
    return;
  }
  if (c.call("sendmessagetorobots")) return;
  c.not_played();
}

void board_family(Call& c) {
  switch (kind_of(c.object)) {
    case kPcbServer: return pcb_server_member(c);
    case kApplicationObject:
      if (!c.call("processmessages")) c.not_played();
      // Zeziru handles what waits on its main thread; the engine ends a
      // script it was told to end here.
      if (const auto& run = c.state.application.run; run && !run->wait(std::chrono::milliseconds(0))) throw Ended{};
      return;
    case kLayerUtils: {
      if (!c.call("mechanicallayer")) c.not_played();
      const std::int64_t n = c.int_arg(0);
      if (n < 1 || n > 1024) throw Fault{"there is no Mechanical " + std::to_string(n)};
      // The sixteen mechanical layers of the old stack, then those numbered beyond it.
      return c.answer_int(n <= 16 ? eMechanicalBase + n : eMechanicalV7 + n);
    }
    default: break;
  }
  // The board view frames the rectangle between the two corners it is given.
  if (kind_of(c.object) == kBoard && c.call("graphicalview_zoomonrect")) {
    const std::int64_t x1 = c.int_arg(0), y1 = c.int_arg(1), x2 = c.int_arg(2), y2 = c.int_arg(3);
    commands::in_instance(c.state.machine, [&](auto&, Instance& inst, std::size_t) {
      if (inst.focused < inst.documents.size()) {
        inst.documents[inst.focused].view["rect"] = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
      }
      return true;
    });
    return;
  }
  // An object the factory made that no board holds answers without a board
  // (a footprint library in front has none).
  if (kind_of(c.object) == kNew || kind_of(c.object) == kNewContour) {
    const auto made = c.state.made.find(index_of(c.object));
    // A made component loads its footprint from its library (which takes the
    // machine's lock itself, so not under the board's).
    if (made != c.state.made.end() && made->second.object_id == eComponentObject && c.call("loadfromlibrary")) {
      State::NewObject& o = made->second;
      const auto fp = library_footprint(c.state.machine, made_text(o, "sourcefootprintlibrary"), made_text(o, "pattern"));
      if (fp) o.props["footprint"] = *fp;
      else o.props.erase("footprint");
      return;
    }
    if (made != c.state.made.end() && made->second.placed == 0 && !on_current_board(c.state.machine, [](Board&) {})) {
      json none = json::object();
      bool edited = false;
      Board b{none, {}, edited};
      return new_member(c, made->second, b);
    }
  }
  if (kind_of(c.object) == kBoard && c.call("addpcbobject") && kind_of(c.arg(0).obj) == kNew) {
    const auto made = c.state.made.find(index_of(c.arg(0).obj));
    if (made != c.state.made.end() && made->second.object_id == eEmbeddedBoardObject && !made->second.props.contains("child")) {
      const auto child = commands::board_at(c.state.machine, made_text(made->second, "documentpath"));
      made->second.props["child"] = child ? *child : json();
    }
  }
  std::optional<Fault> fault;
  const bool any = on_current_board(c.state.machine, [&](Board& b) {
    try {
      board_object(c, b);
    } catch (Fault& f) {
      fault = std::move(f);
    }
  });
  if (fault) throw *fault;
  if (!any) throw Fault{"Access violation: the board of this object is no longer open"};
}

std::span<const std::string_view> board_commands_served() {
  static constexpr auto kServed = std::to_array<std::string_view>({
      "routing_state", "read_board",     "list_designators", "list_nets",
      "layers",        "copper_layers",  "component_data", "component_pins",   "net_connections",
      "set_layer_visibility", "bodies",  "comp_rects",     "board_graphics",   "layer_stack",
      "read_rules",    "bom_placement",  "footprint_primitives", "teardrop_count", "read_outline",
      "violations",    "track_width",    "edit_board",     "remove_pours",     "set_outline",
      "pour_state",    "apply_pours",    "edit_pour",      "rebuild_pours",    "net_classes",
      "diff_pairs",    "comp_classes",   "outline_tracks", "board_shape",
      "zoom_rect",     "select_net",     "gloss_select",   "pcb_report",     "silk_state",
      "apply_silk",    "layer_stack_edit", "model_check",  "import_step",
  });
  return kServed;
}
bool on_current_board(Machine& machine, const std::function<void(Board&)>& work) {
  return commands::with_board(machine, [&](json& content, std::string_view document, bool& edited) {
    if (!content.is_object()) return false;
    Board b{content, document, edited};
    work(b);
    return true;
  });
}

}  // namespace standin::script_host
