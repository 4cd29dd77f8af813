// The GenCAD writer. Pads and shapes are numbered in order of first use; the
// lookups behind that numbering go through maps so that a large board costs
// no walk of the tables per pad or part.
#include "eda_checks/writers/gencad.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "eda_checks/cost.hpp"
#include "eda_checks/input.hpp"
#include "writers/designators.hpp"
#include "eda_checks/writers/dxf.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::writers::gencad {
namespace {

using nlohmann::json;

// Turns a board held as JSON into GenCAD text in inches and returns it with counts and warnings.
// export_gencad unpacks the request and calls write_gencad, which works in two passes: it first
// fills its tables of pads, shapes, widths and nets, then prints the sections from them. The
// sections refer to each other by table position, as P, PS and T numbers, so those tables must not
// be added to or reordered once printing has started. Names chosen for parts and pins while the
// shapes are built are kept per pad, so that the signal section repeats them exactly.
constexpr std::string_view kHint =
    "GenCAD 1.4 written from the board model, not the tool's own exporter. copperWithoutNet counts tracks on no net, "
    "which no route can carry.";

// The fallback of 0.0 means a pad with no rotation counts as unturned and one with no drill as
// undrilled.
double num(const json& item, std::string_view name) { return input::get_f64_or(item, name, 0.0); }

// The shortest text that reads back to the value, without an exponent.
std::string plain(double value) {
  // In fixed notation the longest finite double needs a little over 320 characters, so 400 leaves
  // room and the "0" fallback is only a guard.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

// No hole is a bare "0", not "0.000000". Negative drills count as no hole too, the same test the
// padstack section uses to choose between one layer and all of them.
std::string drill_text(double drill) { return drill <= 0.0 ? std::string("0") : inch_text(drill); }

// One pin in its shape's own frame: millimetres from the part's origin, with the part's rotation
// and side taken out. Conversion to inches waits until the PIN line is printed.
struct Pin {
  std::string name;
  // Position in PadTable::pads, printed as both the P and the PS number.
  std::size_t pad = 0;
  double x = 0.0, y = 0.0, rotation = 0.0;
  bool drilled = false;
};
struct Shape {
  std::string name;
  std::vector<Pin> pins;
  // True as soon as one pin is drilled; it selects INSERT TH over INSERT SMD.
  bool through = false;
};

// The pad table with its first-use numbering and an index over its entries.
struct PadTable {
  std::vector<GencadPad> pads;
  // Comparing doubles exactly is sound here because both the stored key and the one looked up have
  // been through round3.
  std::map<std::tuple<std::string, double, double, double>, std::size_t, std::less<>> index;
  // Returns the number of the pad with these values, adding it if it is new. Sizes that agree
  // after rounding share an entry, so a number, once given out, stays valid: entries are appended
  // and not moved.
  std::size_t add(std::string_view shape, double sx, double sy, double drill) {
    GencadPad pad{std::string(shape), round3(sx), round3(sy), round3(drill)};
    auto key = std::make_tuple(pad.shape, pad.size_x, pad.size_y, pad.drill);
    const auto found = index.find(key);
    if (found != index.end()) return found->second;
    // pads.size() is the position the push_back below will fill, so the index has to be written
    // before the pad is appended.
    index.emplace(std::move(key), pads.size());
    pads.push_back(std::move(pad));
    return pads.size() - 1;
  }
};

// Compares pin by pin in list order, so the same pads listed in another order count as a different
// shape. Positions may differ by less than 0.005 mm and rotations by less than 0.05 degrees, which
// absorbs the rounding left by turning pads back into the part's frame.
bool same_pins(const std::vector<Pin>& a, const std::vector<Pin>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].pad != b[i].pad || std::fabs(a[i].x - b[i].x) >= 0.005 ||
        std::fabs(a[i].y - b[i].y) >= 0.005 || std::fabs(a[i].rotation - b[i].rotation) >= 0.05) {
      return false;
    }
  }
  return true;
}

std::string text_or_empty(const json& item, std::string_view name) { return std::string(input::get_str(item, name)); }

// Any side other than the exact text "bottom", a missing one included, is treated as top.
bool is_bottom(const json& component) { return input::get_str(component, "side") == "bottom"; }

void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

}  // namespace

// A double quote inside the text would end the quoted string early, so it becomes an apostrophe:
// 3.5" TFT is written as "3.5' TFT".
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? '\'' : c;
  out += '"';
  return out;
}

// Millimetres in, inches out, with six decimals: 0.8 mm gives 0.031496. One unit of the last
// decimal is about 25 nanometres.
std::string inch_text(double mm) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mm / 25.4, std::chars_format::fixed, 6);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0.000000");
}

// Cuts "In" and ".Cu" off an inner layer's name and keeps what is between, so In2.Cu becomes
// INNER2. A name that fits no case falls back to TOP.
std::string gencad_layer_name(std::string_view layer) {
  if (layer == "F.Cu") return "TOP";
  if (layer == "B.Cu") return "BOTTOM";
  // "In" and ".Cu" take five characters together, so with this check the length size() - 5 cannot
  // wrap below zero.
  if (layer.size() >= 5 && layer.starts_with("In") && layer.ends_with(".Cu")) {
    return "INNER" + std::string(layer.substr(2, layer.size() - 5));
  }
  return "TOP";
}

// Sorts copper from top to bottom: F.Cu gives 0, In1.Cu gives 1, In2.Cu gives 2 and B.Cu gives
// 999. Names without a readable number get 500 and so land between low-numbered inner layers and
// the bottom.
int layer_order_key(std::string_view layer) {
  if (layer == "F.Cu") return 0;
  if (layer == "B.Cu") return 999;
  while (layer.starts_with("In")) layer.remove_prefix(2);
  while (layer.ends_with(".Cu")) layer.remove_suffix(3);
  int value = 0;
  const auto [end, ec] = std::from_chars(layer.data(), layer.data() + layer.size(), value);
  // The number must use up all the remaining text: "1x" parses as 1 but leaves the x, so it gets
  // 500.
  if (ec != std::errc{} || end != layer.data() + layer.size() || layer.empty()) return 500;
  return value;
}

// Builds the whole text. The order of the first pass matters: part pads enter the pad table before
// via pads, and all of them before $PADS is printed, because PIN and VIA lines use the table
// positions.
GencadText write_gencad(const json& board, std::string_view title, bool unique_pins) {
  const auto components = input::array_items(board, "components");
  const auto pads = input::array_items(board, "pads");
  const auto vias = input::array_items(board, "vias");
  // Gives, by component index, the name each part is written under and pointers to its pads.
  const designators::PartPads parts = designators::assign(components, pads);
  // The component and pin name each pad of a part is written under, for its NODE line.
  std::unordered_map<const json*, std::pair<std::string, std::string>> node_of;

  PadTable table;
  std::vector<Shape> shapes;
  std::map<std::string, std::size_t, std::less<>> shape_by_name;
  // Has one entry per component, parts without pads included, so the component section can index
  // it by part number. A part without pads gets a shape with no pins.
  std::vector<std::string> shape_of_part;
  shape_of_part.reserve(components.size());
  for (std::size_t part = 0; part < components.size(); ++part) {
    const json& component = components[part];
    const std::string ref = text_or_empty(component, "ref");
    const std::string_view pattern = input::get_str(component, "pattern");
    const std::string base = pattern.empty() ? "SHAPE_" + ref : std::string(pattern);
    const double cx = num(component, "x"), cy = num(component, "y"), theta = num(component, "rotation");
    const double t = theta * 0.017453292519943295;
    const bool bottom = is_bottom(component);
    std::vector<Pin> pins;
    std::set<std::string, std::less<>> used;
    for (const json* pad_ptr : parts.pads[part]) {
      const json& pad = *pad_ptr;
      const double dx = num(pad, "x") - cx, dy = num(pad, "y") - cy;
      Pin pin;
      // Turns the pad's offset back by the part's rotation. With the part at (10, 10) turned by 90
      // degrees and a pad at (10, 12), dx is 0 and dy is 2, which gives the pin (2, 0); placing
      // the shape turns it back onto the pad.
      pin.x = dx * std::cos(t) + dy * std::sin(t);
      pin.y = dy * std::cos(t) - dx * std::sin(t);
      // FLIP negates x again when the shape is placed, so a bottom part's pins are stored
      // mirrored. The pin at (2, 0) is stored as (-2, 0).
      if (bottom) pin.x = -pin.x;
      // std::fmod keeps the sign of its first operand, so a pad at 0 on a part at 90 gives -90 and
      // needs the 360 added to become 270.
      double r = std::fmod(num(pad, "rotation") - theta, 360.0);
      if (r < 0.0) r += 360.0;
      if (bottom) {
        // Mirroring reverses the sense of rotation, so 30 becomes 330. The fmod brings the 360
        // that comes from r = 0 back to 0.
        r = std::fmod(360.0 - r, 360.0);
        if (r < 0.0) r += 360.0;
      }
      double sx = num(pad, "sizeX"), sy = num(pad, "sizeY");
      // A quarter turn is expressed by exchanging the sides, so a 1.6 by 0.8 pad at 90 is entered
      // as 0.8 by 1.6 at 0 and can share a table entry with unturned pads of that size.
      if (std::fabs(r - 90.0) < 0.5 || std::fabs(r - 270.0) < 0.5) {
        std::swap(sx, sy);
        r = 0.0;
      }
      // A half turn leaves a rectangle or a round-ended pad unchanged, so it is dropped, as is a
      // rotation within half a degree of zero.
      if (std::fabs(r) < 0.5 || std::fabs(r - 180.0) < 0.5) r = 0.0;
      pin.rotation = r;
      std::string name = text_or_empty(pad, "name");
      // Three pads named 1 become 1, 1_2 and 1_3. The search skips suffixed names already taken by
      // earlier pads of the part.
      if (unique_pins && used.contains(name)) {
        for (int n = 2;; ++n) {
          std::string candidate = name + "_" + std::to_string(n);
          if (!used.contains(candidate)) {
            name = std::move(candidate);
            break;
          }
        }
      }
      used.insert(name);
      // Keyed by the pad's address and recorded after any renaming, so the NODE lines agree with
      // the PIN lines. The name is copied here because the next line moves it away.
      node_of.insert_or_assign(pad_ptr, std::make_pair(parts.names[part], name));
      pin.name = std::move(name);
      const json* shape_member = input::member(pad, "shape");
      const std::string_view shape =
          shape_member && shape_member->is_string() ? std::string_view(shape_member->get_ref<const std::string&>()) : "rect";
      // The board model names its circular pad shape "circle"; it is written as "round".
      const double drill = num(pad, "drill");
      pin.pad = table.add(shape == "circle" ? "round" : shape, sx, sy, drill);
      pin.drilled = drill > 0.0;
      pins.push_back(std::move(pin));
    }
    // Reuse the first shape of this name (or this name and "_") with the same pins.
    std::optional<std::size_t> reuse;
    const std::string prefix = base + "_";
    const auto consider = [&](std::size_t at) {
      // Keeps the lowest shape index among those that match, whatever order the map offers them
      // in.
      if ((!reuse || at < *reuse) && same_pins(shapes[at].pins, pins)) reuse = at;
    };
    if (const auto exact = shape_by_name.find(base); exact != shape_by_name.end()) consider(exact->second);
    // The map is sorted by name, so names starting with the prefix stand together and the walk can
    // stop at the first one that does not.
    for (auto it = shape_by_name.lower_bound(prefix); it != shape_by_name.end() && it->first.starts_with(prefix); ++it) {
      consider(it->second);
    }
    std::string name;
    if (reuse) {
      name = shapes[*reuse].name;
    } else {
      name = base;
      // Reached when no shape of this family has the same pins: the name is the base if free, else
      // the first free one of base_2, base_3 and so on.
      for (int n = 2; shape_by_name.contains(name); ++n) name = base + "_" + std::to_string(n);
      Shape shape{name, std::move(pins), false};
      // Reads shape.pins, not pins, which was moved from on the line above.
      for (const Pin& p : shape.pins) shape.through = shape.through || p.drilled;
      shape_by_name.emplace(name, shapes.size());
      shapes.push_back(std::move(shape));
    }
    shape_of_part.push_back(std::move(name));
  }
  // The pad number for each via, by via index; the VIA lines look it up through the same index.
  std::vector<std::size_t> via_pads;
  via_pads.reserve(vias.size());
  for (const json& via : vias) {
    const double size = num(via, "size");
    via_pads.push_back(table.add("round", size, size, num(via, "drill")));
  }

  // Copper items, widths, signals and routes.
  std::vector<const json*> copper_tracks, copper_arcs;
  std::uint64_t without_net = 0;
  std::vector<double> widths;
  std::set<std::string, std::less<>> route_nets;
  std::map<std::string, std::vector<const json*>, std::less<>> tracks_of, arcs_of, vias_of;
  for (const auto& [list, out, by_net] : {std::tuple{"tracks", &copper_tracks, &tracks_of},
                                          std::tuple{"arcs", &copper_arcs, &arcs_of}}) {
    for (const json& item : input::array_items(board, list)) {
      if (!dxf::copper_layer_of(item)) continue;
      out->push_back(&item);
      // Recorded before the net test, so the widths of copper without a net are in the track table
      // as well.
      widths.push_back(round3(num(item, "width")));
      const std::string_view net = input::get_str(item, "net");
      // A route is named by its net, so copper without one is counted and otherwise left out of
      // the routes.
      if (net.empty()) {
        ++without_net;
        continue;
      }
      route_nets.emplace(net);
      (*by_net)[std::string(net)].push_back(&item);
    }
  }
  for (std::size_t k = 0; k < vias.size(); ++k) {
    const std::string_view net = input::get_str(vias[k], "net");
    if (net.empty()) continue;
    route_nets.emplace(net);
    vias_of[std::string(net)].push_back(&vias[k]);
  }
  // Sorting makes equal widths neighbours for std::unique and lets width_index search by halves.
  // The final positions are the T numbers.
  std::sort(widths.begin(), widths.end());
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  // Finds a width's T number. The search starts 1e-9 below the value so that a tiny difference
  // cannot step over the match. Routed widths were all put in the table through the same rounding,
  // so the 0 for a width not found is a fallback.
  const auto width_index = [&](double w) -> std::size_t {
    const double r = round3(w);
    const auto at = std::lower_bound(widths.begin(), widths.end(), r - 1e-9);
    return at != widths.end() && std::fabs(*at - r) <= 1e-9 ? static_cast<std::size_t>(at - widths.begin()) : 0;
  };
  std::map<std::string, std::vector<const json*>, std::less<>> nodes_of;
  for (const json& pad : pads) {
    const std::string_view net = input::get_str(pad, "net");
    if (!net.empty()) nodes_of[std::string(net)].push_back(&pad);
  }

  std::string out;
  line(out, "$HEADER");
  line(out, "GENCAD 1.4");
  line(out, "USER " + quote_text("Ovix EDA engine 0.26.0"));
  line(out, "DRAWING " + quote_text(title));
  line(out, "REVISION " + quote_text("1"));
  for (const char* l : {"UNITS INCH", "ORIGIN 0 0", "INTERTRACK 0", "$ENDHEADER", "$BOARD"}) line(out, l);
  for (const json& edge : input::array_items(board, "outlineEdges")) {
    const auto s = input::point_from_array(dxf::member_ref(edge, "start"));
    const auto e = input::point_from_array(dxf::member_ref(edge, "end"));
    if (input::get_str(edge, "kind") != "arc") {
      line(out, "LINE " + inch_text(s.x) + " " + inch_text(s.y) + " " + inch_text(e.x) + " " + inch_text(e.y));
      continue;
    }
    const auto c = input::point_from_array(dxf::member_ref(edge, "center"));
    // A negative bulge means the edge runs clockwise, so its ends are exchanged and the ARC line
    // is written counter-clockwise about the same centre.
    const bool forward = dxf::edge_bulge(edge) >= 0.0;
    const auto a = forward ? s : e;
    const auto b = forward ? e : s;
    line(out, "ARC " + inch_text(a.x) + " " + inch_text(a.y) + " " + inch_text(b.x) + " " + inch_text(b.y) + " " +
                  inch_text(c.x) + " " + inch_text(c.y));
  }
  line(out, "$ENDBOARD");

  line(out, "$PADS");
  for (std::size_t i = 0; i < table.pads.size(); ++i) {
    const GencadPad& p = table.pads[i];
    const std::string n = std::to_string(i);
    // Only equal sides make a true circle, and CIRCLE takes a radius: a 0.8 mm pad is written as
    // 0.015748. Round pads with unequal sides become FINGER below.
    if (p.shape == "round" && std::fabs(p.size_x - p.size_y) < 1e-6) {
      line(out, "PAD P" + n + " ROUND " + drill_text(p.drill));
      line(out, "CIRCLE 0 0 " + inch_text(p.size_x / 2.0));
      continue;
    }
    line(out, "PAD P" + n + (p.shape == "round" ? " FINGER " : " RECTANGULAR ") + drill_text(p.drill));
    // Gives the lower left corner, then width and height, so the pad is centred on its origin: a
    // 1.6 by 0.8 mm pad starts at (-0.8, -0.4) before conversion.
    line(out, "RECTANGLE " + inch_text(-p.size_x / 2.0) + " " + inch_text(-p.size_y / 2.0) + " " + inch_text(p.size_x) +
                  " " + inch_text(p.size_y));
  }
  line(out, "$ENDPADS");

  std::vector<std::string> layers;
  for (const json& t : input::array_items(board, "tracks")) {
    if (auto l = dxf::copper_layer_of(t)) layers.push_back(std::move(*l));
  }
  for (const json& p : pads) {
    if (auto l = dxf::copper_layer_of(p)) layers.push_back(std::move(*l));
  }
  // The two outer layers are added unconditionally, so a drilled pad has them even when no track
  // or pad names them.
  layers.emplace_back("F.Cu");
  layers.emplace_back("B.Cu");
  std::stable_sort(layers.begin(), layers.end(),
                   [](const std::string& a, const std::string& b) { return layer_order_key(a) < layer_order_key(b); });
  layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
  line(out, "$PADSTACKS");
  for (std::size_t i = 0; i < table.pads.size(); ++i) {
    const std::string n = std::to_string(i);
    line(out, "PADSTACK PS" + n + " " + drill_text(table.pads[i].drill));
    // A pad without a hole is defined on TOP alone. For a bottom part the FLIP on its SHAPE line
    // carries it to the other side.
    if (table.pads[i].drill <= 0.0) {
      line(out, "PAD P" + n + " TOP 0 0");
      continue;
    }
    for (const std::string& l : layers) line(out, "PAD P" + n + " " + gencad_layer_name(l) + " 0 0");
  }
  line(out, "$ENDPADSTACKS");

  line(out, "$SHAPES");
  for (const Shape& shape : shapes) {
    line(out, "SHAPE " + quote_text(shape.name));
    line(out, shape.through ? "INSERT TH" : "INSERT SMD");
    for (const Pin& p : shape.pins) {
      line(out, "PIN " + quote_text(p.name) + " PS" + std::to_string(p.pad) + " " + inch_text(p.x) + " " +
                    inch_text(p.y) + " TOP " + plain(p.rotation) + " 0");
    }
  }
  line(out, "$ENDSHAPES");

  std::vector<std::string> devices;
  std::set<std::string, std::less<>> device_set;
  line(out, "$COMPONENTS");
  for (std::size_t part = 0; part < components.size(); ++part) {
    const json& component = components[part];
    const std::string& ref = parts.names[part];
    const std::string& shape = shape_of_part[part];
    const std::string device = "DEV_" + shape;
    // The set answers whether the device is new while the vector keeps the order of first use for
    // $DEVICES.
    if (device_set.insert(device).second) devices.push_back(device);
    const bool bottom = is_bottom(component);
    line(out, "COMPONENT " + quote_text(ref));
    line(out, "DEVICE " + quote_text(device));
    line(out, "PLACE " + inch_text(num(component, "x")) + " " + inch_text(num(component, "y")));
    line(out, bottom ? "LAYER BOTTOM" : "LAYER TOP");
    line(out, "ROTATION " + plain(num(component, "rotation")));
    // A bottom part: its shape flipped (the pins' x negated in the shape's own
    // frame), then turned by ROTATION and placed. Only FLIP says it: a mirror
    // word as well would mirror it twice.
    line(out, "SHAPE " + quote_text(shape) + (bottom ? " 0 FLIP" : " 0 0"));
  }
  line(out, "$ENDCOMPONENTS");

  line(out, "$DEVICES");
  for (const std::string& device : devices) {
    std::string_view package = device;
    while (package.starts_with("DEV_")) package.remove_prefix(4);
    line(out, "DEVICE " + quote_text(device));
    line(out, "PACKAGE " + quote_text(package));
  }
  line(out, "$ENDDEVICES");

  line(out, "$SIGNALS");
  for (const auto& [net, members] : nodes_of) {
    line(out, "SIGNAL " + quote_text(net));
    for (const json* pad : members) {
      const std::string_view ref = input::get_str(*pad, "ref");
      // A pad with no designator cannot be named in a NODE line; its net still has its SIGNAL
      // line.
      if (ref.empty()) continue;
      // A part's pad is named as its PIN line names it (renamed parts and pins included).
      if (const auto found = node_of.find(pad); found != node_of.end()) {
        line(out, "NODE " + quote_text(found->second.first) + " " + quote_text(found->second.second));
      } else {
        line(out, "NODE " + quote_text(ref) + " " + quote_text(input::get_str(*pad, "name")));
      }
    }
  }
  line(out, "$ENDSIGNALS");

  line(out, "$TRACKS");
  for (std::size_t i = 0; i < widths.size(); ++i) line(out, "TRACK T" + std::to_string(i) + " " + inch_text(widths[i]));
  line(out, "$ENDTRACKS");

  // Static, so that the lambda below can return a reference to it for a net with no items of a
  // kind.
  static const std::vector<const json*> kNone;
  const auto items = [](const auto& by_net, const std::string& net) -> const std::vector<const json*>& {
    const auto found = by_net.find(net);
    return found == by_net.end() ? kNone : found->second;
  };
  line(out, "$ROUTES");
  for (const std::string& net : route_nets) {
    line(out, "ROUTE " + quote_text(net));
    for (const json* t : items(tracks_of, net)) {
      const auto [x1, y1] = dxf::object_point(*t, "start");
      const auto [x2, y2] = dxf::object_point(*t, "end");
      line(out, "TRACK T" + std::to_string(width_index(num(*t, "width"))));
      line(out, "LAYER " + gencad_layer_name(input::get_str(*t, "layer")));
      line(out, "LINE " + inch_text(x1) + " " + inch_text(y1) + " " + inch_text(x2) + " " + inch_text(y2));
    }
    for (const json* a : items(arcs_of, net)) {
      const auto [cx, cy] = dxf::object_point(*a, "center");
      const auto at = input::circle_point(cx, cy, num(*a, "radius"));
      const auto p1 = at(num(*a, "startAngle"));
      const auto p2 = at(num(*a, "endAngle"));
      line(out, "TRACK T" + std::to_string(width_index(num(*a, "width"))));
      line(out, "LAYER " + gencad_layer_name(input::get_str(*a, "layer")));
      line(out, "ARC " + inch_text(p1.x) + " " + inch_text(p1.y) + " " + inch_text(p2.x) + " " + inch_text(p2.y) + " " +
                    inch_text(cx) + " " + inch_text(cy));
    }
    for (const json* v : items(vias_of, net)) {
      // The pointers in vias_of point into vias, so the difference gives back the via's index,
      // which leads to its pad number and makes its VIA name unique.
      const auto k = static_cast<std::size_t>(v - vias.data());
      const auto [x, y] = dxf::object_point(*v, "position");
      line(out, "VIA PS" + std::to_string(via_pads[k]) + " " + inch_text(x) + " " + inch_text(y) + " ALL " +
                    inch_text(num(*v, "drill")) + " VIA" + std::to_string(k));
    }
  }
  line(out, "$ENDROUTES");

  // The figure for pads is the number of distinct pad definitions, not of pads on the board; vias
  // includes those without a net, which no route lists.
  json counts = {{"components", components.size()}, {"copperWithoutNet", without_net},
                 {"pads", table.pads.size()},       {"routes", route_nets.size()},
                 {"shapes", shapes.size()},         {"signals", nodes_of.size()},
                 {"vias", vias.size()}};
  return {std::move(out), std::move(counts), parts.warnings};
}

// Entry point: passes on the error if the request holds no board, else writes it. A title that is
// missing or not a string becomes "board", and pins are renamed only when uniquePins is the
// boolean true.
json export_gencad(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return board.error();
  const json& args = input::args_of(input);
  const json* title = input::member(args, "title");
  const std::string name = title && title->is_string() ? title->get<std::string>() : std::string("board");
  const json* unique = input::member(args, "uniquePins");
  GencadText written = write_gencad(**board, name, unique && unique->is_boolean() && unique->get<bool>());
  json reply = {{"_hint", kHint},
                {"counts", std::move(written.counts)},
                {"success", true},
                {"text", std::move(written.text)},
                {"units", "in"},
                {"writtenFrom", "board model"}};
  if (!written.warnings.empty()) reply["warnings"] = written.warnings;
  return reply;
}

}  // namespace eda_checks::writers::gencad
