// The IPC-2581 writer. The document is written line by line with two spaces of
// indent per level; primitives, padstacks, packages and sets keep their order
// of first use, found through maps rather than walks of the tables.
#include "eda_checks/writers/ipc2581.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>

#include "eda_checks/coppermap.hpp"
#include "eda_checks/cost.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"
#include "writers/designators.hpp"
#include "eda_checks/writers/dxf.hpp"

namespace eda_checks::writers::ipc2581 {
namespace {

using nlohmann::json;
using Attrs = std::vector<std::pair<std::string_view, std::string>>;

// Writes a board held as JSON as one IPC-2581 XML document in millimetres and returns it with
// counts and warnings. write_document drives the work: choose_packages gives each part with pads a
// package, read_items pulls out the fields the layer loops need, and each copper layer's features
// gather in a Sets before write_feature prints them. Shapes enter one Dictionary as they are met,
// so the body is built first and the Content section holding the dictionary afterwards, then put
// in front. Views and pointers into the board, the pours and the part names are held throughout,
// so these must outlive the writing.
constexpr std::string_view kNamespace = "http://webstds.ipc.org/2581";
constexpr std::string_view kHintWithoutPours =
    "IPC-2581C written from the board model, without pours: pass pour_state as pours to add the poured copper island "
    "by island. Solder mask, paste and silkscreen are not in it: a fab order goes through the tool's Gerbers or ODB++.";
constexpr std::string_view kHintWithPours =
    "IPC-2581C written from the board model (valid against the IPC-2581C schema): layers and stack-up, outline, "
    "packages and components, BOM, nets, and on each copper layer the pads, traces, arcs, vias and the poured copper "
    "island by island, plus the drills. Solder mask, paste and silkscreen are not in it: a fab order goes through the "
    "tool's Gerbers or ODB++.";
constexpr double kDegToRad = 0.017453292519943295;

// A missing number reads as 0.0, so absent rotations and drills mean unturned and undrilled.
double num(const json& item, std::string_view name) { return input::get_f64_or(item, name, 0.0); }
std::string str(const json& item, std::string_view name) { return std::string(input::get_str(item, name)); }
// Lines of XML at a depth, two spaces a level. Attributes come as a braced
// list (no container allocated per element) or as a list built up first.
// A large document is written in chunks of about a megabyte, put together
// once at the end: nothing is copied as the text grows.
using AttrList = std::initializer_list<std::pair<std::string_view, std::string>>;
constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string new_chunk() {
  std::string chunk;
  // The spare 4096 bytes let the line that crosses the chunk limit finish, in the usual case,
  // without the string having to grow and be copied.
  chunk.reserve(kChunk + 4096);
  return chunk;
}

// Builds XML text line by line. It keeps no stack of open tags: the caller passes the depth and
// must match each open with a close of the same tag and depth.
struct Xml {
  std::string out;                 // the chunk being written
  std::vector<std::string> full;   // the chunks written before it

  // Starts a new chunk once the current one is full; called after each line.
  void line_done() {
    // A chunk is closed only at the end of a line, so chunks run somewhat over the limit and a
    // line is not split between two of them.
    if (out.size() < kChunk) return;
    full.push_back(std::move(out));
    out = new_chunk();
  }
  std::size_t size() const {
    // Sums the current chunk and the finished ones, so that the final string can be reserved in
    // one step.
    std::size_t total = out.size();
    for (const std::string& chunk : full) total += chunk.size();
    return total;
  }
  void append_to(std::string& text) const {
    for (const std::string& chunk : full) text += chunk;
    text += out;
  }
  // Another writer's lines, after this one's.
  void append(const Xml& other) {
    // The other writer's text is joined onto the current chunk whole, which may take it well past
    // the limit; line_done then closes it.
    other.append_to(out);
    line_done();
  }
  void indent(int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }
  template <class Range>
  void attrs(const Range& a) {
    // Values go out as they are, without escaping. Callers pass text from the board through
    // xml_escape first; numbers, fixed words and names from design_name or layer_name hold no
    // character that needs it.
    for (const auto& [name, value] : a) {
      out += ' ';
      out += name;
      out += "=\"";
      out += value;
      out += '"';
    }
  }
  template <class Range>
  void open_with(int depth, std::string_view tag, const Range& a) {
    indent(depth);
    out += '<';
    out += tag;
    attrs(a);
    out += ">\n";
    line_done();
  }
  template <class Range>
  void leaf_with(int depth, std::string_view tag, const Range& a) {
    indent(depth);
    out += '<';
    out += tag;
    attrs(a);
    out += "/>\n";
    line_done();
  }
  void open(int depth, std::string_view tag, AttrList a = {}) { open_with(depth, tag, a); }
  void open(int depth, std::string_view tag, const Attrs& a) { open_with(depth, tag, a); }
  void leaf(int depth, std::string_view tag, AttrList a = {}) { leaf_with(depth, tag, a); }
  void leaf(int depth, std::string_view tag, const Attrs& a) { leaf_with(depth, tag, a); }
  void close(int depth, std::string_view tag) {
    indent(depth);
    out += "</";
    out += tag;
    out += ">\n";
    line_done();
  }
};

std::string n(double v) { return number_text(v); }

// The primitive dictionary in order of first use. A shape and size met
// before is found by its exact numbers, without writing its id again.
class Dictionary {
 public:
  // An entry's position is the number that add returns. Entries are appended and not reordered, so
  // a stored number stays good while the dictionary grows.
  std::vector<std::pair<std::string, std::string>> entries;  // id, inline element

  // The entry of a shape ("round" and "circle" are round, anything else a
  // rectangle) of w by h.
  std::uint32_t add(std::string_view shape, double w, double h) {
    // Turns a shape and size into an entry number in two steps: known_ recognises the exact same
    // numbers quickly, and add_new merges sizes that differ but are written alike. 0.6 and 0.60001
    // have separate keys in known_ and both lead to CIRCLE_0_6.
    const bool round = shape == "round" || shape == "circle";
    // The bit patterns give the map a strict order for any double. 0.0 and -0.0 become two keys,
    // which does no harm because both are written as 0 and meet again in ids_.
    const auto key = std::make_tuple(round, std::bit_cast<std::uint64_t>(w), std::bit_cast<std::uint64_t>(h));
    if (const auto found = known_.find(key); found != known_.end()) return found->second;
    const std::uint32_t entry = add_new(round, w, h);
    known_.emplace(key, entry);
    return entry;
  }
  // The reference points into a vector that add may enlarge, so use or copy it before the next
  // add.
  const std::string& id(std::uint32_t entry) const { return entries[entry].first; }

 private:
  std::map<std::string, std::uint32_t, std::less<>> ids_;  // id, its entry
  std::map<std::tuple<bool, std::uint64_t, std::uint64_t>, std::uint32_t> known_;

  std::uint32_t add_new(bool round, double w, double h) {
    std::string id, element;
    if (round) {
      // Round with equal sides is a circle; with unequal sides it is an oval that keeps its width
      // and height.
      if (std::fabs(w - h) < 1e-6) {
        id = "CIRCLE_" + n(w);
        element = "<Circle diameter=\"" + n(w) + "\"/>";
      } else {
        id = "OVAL_" + n(w) + "x" + n(h);
        element = "<Oval width=\"" + n(w) + "\" height=\"" + n(h) + "\"/>";
      }
    } else {
      id = "RECT_" + n(w) + "x" + n(h);
      element = "<RectCenter width=\"" + n(w) + "\" height=\"" + n(h) + "\"/>";
    }
    // Dots and minus signs are replaced in the id only, so RECT_1.6x0.8 becomes RECT_1_6x0_8 while
    // the element keeps the real numbers.
    for (char& c : id) {
      if (c == '.') c = '_';
      if (c == '-') c = 'm';
    }
    // When the id exists already, the number of the earlier entry is returned and the new element
    // is dropped; the first size met with that id is the one written.
    const auto [found, added] = ids_.try_emplace(id, static_cast<std::uint32_t>(entries.size()));
    if (added) entries.emplace_back(std::move(id), std::move(element));
    return found->second;
  }
};

// Needs at least one point, since points[0] is read unchecked; callers pass a four-corner box or
// lists of three points or more. The first point is repeated at the end to close the outline, so
// the list itself should not repeat it.
void polygon_element(Xml& x, int depth, std::string_view tag, const std::vector<geom::Point>& points) {
  x.open(depth, tag);
  x.leaf(depth + 1, "PolyBegin", {{"x", n(points[0].x)}, {"y", n(points[0].y)}});
  for (std::size_t i = 1; i < points.size(); ++i) {
    x.leaf(depth + 1, "PolyStepSegment", {{"x", n(points[i].x)}, {"y", n(points[i].y)}});
  }
  x.leaf(depth + 1, "PolyStepSegment", {{"x", n(points[0].x)}, {"y", n(points[0].y)}});
  x.close(depth, tag);
}

// Brings an angle into one turn: 450 gives 90 and -90 gives 270. A tiny negative angle such as
// -1e-20 comes out as exactly 360, because adding 360 swallows it.
double turn(double degrees) {
  double r = std::fmod(degrees, 360.0);
  if (r < 0.0) r += 360.0;
  return r;
}
// Tests both ends of the turn because turn can return 360 itself; such an angle needs no Xform.
bool off_zero(double r) { return std::fabs(r) > 1e-6 && std::fabs(r - 360.0) > 1e-6; }

// The current time in UTC, cut to whole seconds, as in 2024-03-05T07:08:09Z. It splits the time
// into the day and the remainder within that day, and so needs no C time functions or their shared
// buffers.
std::string utc_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss hms{now - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

struct Counts {
  std::uint64_t pads = 0, vias = 0, traces = 0, arcs = 0, pours = 0, holes = 0;
};

// The kinds of a layer's feature sets.
enum class SetKind : std::uint8_t { pad, via, trace, pour };

// One feature of a layer: pads and vias with their dictionary entry, vias
// with their padstack, pours with their fill's outline (in the layer's list).
struct Feature {
  enum class Kind : std::uint8_t { pad, via, line, arc, pour } kind;
  // Left null for the kinds that are found through index instead.
  const json* item = nullptr;  // arcs and pours; pads, vias and tracks by their place in Items
  // Place in the list of Items that belongs to the kind: pads, vias or tracks.
  std::uint32_t index = 0;
  std::uint32_t primitive = 0;
  // Points at a name stored in write_document's via_stacks map, whose elements keep their address
  // as more are added.
  const std::string* stack = nullptr;
  // A position in Sets::outlines, not a pointer, because that vector moves its elements when it
  // grows.
  std::uint32_t outline = 0;
  // Filled in by Sets::add; whatever the caller leaves here is overwritten.
  std::uint32_t set = 0;
};

// Feature sets of one layer, by (net, kind) in order of creation. The
// features go into one list as they come and are written set by set, each
// set's in the order they came, so a set needs no list of its own.
struct Sets {
  struct Set {
    std::string_view net;  // a view into the board model, which outlives the writing
    SetKind kind;
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string_view, SetKind>& key) const {
      // Multiplying the kind spreads its few small values over the whole word, so one net's pad,
      // via, trace and pour sets hash differently. Collisions cost time only, since the map
      // compares the full key.
      return std::hash<std::string_view>{}(key.first) ^ (static_cast<std::size_t>(key.second) * 0x9E3779B97F4A7C15ull);
    }
  };
  std::vector<Set> sets;
  std::vector<Feature> features;
  std::vector<std::vector<geom::Point>> outlines;
  std::unordered_map<std::pair<std::string_view, SetKind>, std::uint32_t, KeyHash> index;

  // Puts a feature into the set for its net and kind, creating the set at first use. An empty net
  // is a key like any other, so netless copper of one kind shares a set. A set is created together
  // with its first feature and so is never empty.
  void add(std::string_view net, SetKind kind, Feature f) {
    const auto [found, added] = index.try_emplace({net, kind}, static_cast<std::uint32_t>(sets.size()));
    if (added) sets.push_back({net, kind});
    f.set = found->second;
    features.push_back(f);
  }

  // The features' positions grouped by set in order of creation, each set's
  // in their order of addition.
  std::vector<std::uint32_t> order() const {
    // A counting sort: count the features per set one place to the right, add up to get each set's
    // start, then deal the positions out. Features in sets 0, 1, 0 give the starts 0 and 2, and
    // the result 0, 2, 1.
    std::vector<std::uint32_t> start(sets.size() + 1, 0);
    for (const Feature& f : features) ++start[f.set + 1];
    for (std::size_t s = 0; s < sets.size(); ++s) start[s + 1] += start[s];
    std::vector<std::uint32_t> out(features.size());
    // Going through the features in order and moving the set's start on by one each time is what
    // keeps each set's features in order of addition.
    for (std::uint32_t k = 0; k < features.size(); ++k) out[start[features[k].set]++] = k;
    return out;
  }
};

// What the writer reads of the pads, vias and tracks, read out of the board
// model once: the copper layers go over them one after another, and looking
// through the model's objects again and again is slow on a large board. The
// texts are views into the model, which outlives the writing.
struct PadItem {
  std::string_view ref, name, net, layer, shape;  // a shape that is not a text is "rect"
  double x, y, rotation, size_x, size_y, drill;
};
struct ViaItem {
  geom::Point position;
  double size, drill;
  std::string_view net;
};
struct TrackItem {
  geom::Point start, end;
  double width;
  std::string_view net, layer;
};
struct Items {
  std::vector<PadItem> pads;
  std::vector<ViaItem> vias;
  std::vector<TrackItem> tracks;
};

// Keeps the order of its inputs, so index k means the same pad, via or track here and in the JSON
// arrays. write_document depends on this when it turns a pad's address into an index.
Items read_items(std::span<const json> pads, std::span<const json> vias, std::span<const json> tracks) {
  Items items;
  items.pads.reserve(pads.size());
  for (const json& pad : pads) {
    const json* shape = input::member(pad, "shape");
    items.pads.push_back({input::get_str(pad, "ref"), input::get_str(pad, "name"), input::get_str(pad, "net"),
                          input::get_str(pad, "layer"),
                          shape && shape->is_string() ? std::string_view(shape->get_ref<const std::string&>()) : "rect",
                          num(pad, "x"), num(pad, "y"), num(pad, "rotation"), num(pad, "sizeX"), num(pad, "sizeY"),
                          num(pad, "drill")});
  }
  items.vias.reserve(vias.size());
  for (const json& via : vias) {
    items.vias.push_back({dxf::object_point(via, "position"), num(via, "size"), num(via, "drill"), input::get_str(via, "net")});
  }
  items.tracks.reserve(tracks.size());
  for (const json& track : tracks) {
    items.tracks.push_back({dxf::object_point(track, "start"), dxf::object_point(track, "end"), num(track, "width"),
                            input::get_str(track, "net"), input::get_str(track, "layer")});
  }
  return items;
}

// A drilled pad whose hole leaves no copper around it: a non-plated hole.
bool bare_hole(const PadItem& pad) { return pad.drill > 0.0 && pad.drill + 1e-6 >= std::min(pad.size_x, pad.size_y); }

// One feature of a layer's set, at the depth of a set's members.
void write_feature(Xml& x, const Feature& f, const Sets& sets, const Dictionary& dict, const Items& items) {
  switch (f.kind) {
    case Feature::Kind::pad: {
      const PadItem& pad = items.pads[f.index];
      x.open(6, "Pad");
      // The rotation is the pad's own on the board, not relative to its part, since features are
      // written in board coordinates. It is left out when it is zero.
      if (const double r = turn(pad.rotation); off_zero(r)) x.leaf(7, "Xform", {{"rotation", n(r)}});
      x.leaf(7, "Location", {{"x", n(pad.x)}, {"y", n(pad.y)}});
      x.leaf(7, "StandardPrimitiveRef", {{"id", dict.id(f.primitive)}});
      // A pad with no designator belongs to no component, so it is written as copper without a
      // PinRef.
      if (!pad.ref.empty()) {
        x.leaf(7, "PinRef", {{"componentRef", xml_escape(pad.ref)}, {"pin", xml_escape(pad.name)}});
      }
      x.close(6, "Pad");
      break;
    }
    case Feature::Kind::via: {
      const ViaItem& via = items.vias[f.index];
      x.open(6, "Pad", {{"padstackDefRef", *f.stack}});
      x.leaf(7, "Location", {{"x", n(via.position.x)}, {"y", n(via.position.y)}});
      x.leaf(7, "StandardPrimitiveRef", {{"id", dict.id(f.primitive)}});
      x.close(6, "Pad");
      break;
    }
    case Feature::Kind::line: {
      const TrackItem& track = items.tracks[f.index];
      const auto [x1, y1] = track.start;
      const auto [x2, y2] = track.end;
      x.open(6, "Features");
      x.open(7, "Line", {{"startX", n(x1)}, {"startY", n(y1)}, {"endX", n(x2)}, {"endY", n(y2)}});
      x.leaf(8, "LineDesc", {{"lineEnd", "ROUND"}, {"lineWidth", n(track.width)}});
      x.close(7, "Line");
      x.close(6, "Features");
      break;
    }
    case Feature::Kind::arc: {
      const json& item = *f.item;
      const auto [cx, cy] = dxf::object_point(item, "center");
      // Gives a function from an angle to the point on this circle; the start and end points come
      // from the two angles, and the arc is written as running counter-clockwise between them.
      const auto at = input::circle_point(cx, cy, num(item, "radius"));
      const auto a = at(num(item, "startAngle"));
      const auto b = at(num(item, "endAngle"));
      x.open(6, "Features");
      x.open(7, "Arc", {{"startX", n(a.x)}, {"startY", n(a.y)}, {"endX", n(b.x)}, {"endY", n(b.y)}, {"centerX", n(cx)},
                        {"centerY", n(cy)}, {"clockwise", "false"}});
      x.leaf(8, "LineDesc", {{"lineEnd", "ROUND"}, {"lineWidth", n(num(item, "width"))}});
      x.close(7, "Arc");
      x.close(6, "Features");
      break;
    }
    case Feature::Kind::pour: {
      x.open(6, "Features");
      x.open(7, "Contour");
      polygon_element(x, 8, "Polygon", sets.outlines[f.outline]);
      // Holes of fewer than three points enclose no area and are skipped, which also keeps
      // polygon_element from being handed an empty list.
      for (const json& hole : input::array_items(*f.item, "holes")) {
        const auto points = coppermap::read_points(hole);
        if (points.size() >= 3) polygon_element(x, 8, "Cutout", points);
      }
      x.close(7, "Contour");
      x.close(6, "Features");
      break;
    }
  }
}

// One pin of a package in the package's own frame, as read from a part's pad.
struct PackagePin {
  // The pad of the part the package was first made from; its name, shape, sizes and drill stand
  // for those of later parts that share the package.
  const json* pad;
  double x, y, rotation;
  bool through;
};
struct Package {
  std::string name;
  std::vector<PackagePin> pins;
  bool through = false;
};

// A pad of a part is the same pin as a package's when its name, shape, sizes
// and drill are equal and it sits within half a micrometre and a hundredth of
// a degree of it: placing the package then puts the pin on the part's copper.
bool same_pin(const PackagePin& a, const PackagePin& b) {
  const auto shape = [](const json& pad) {
    // A missing or empty shape is treated as "rect", so it matches a pad that names the rectangle
    // outright.
    const std::string_view s = input::get_str(pad, "shape");
    return s.empty() ? std::string_view("rect") : s;
  };
  double dr = std::fabs(a.rotation - b.rotation);
  // Takes the short way round the turn: 359.999 and 0.001 differ by 359.998 at first, then by
  // 0.002, and so count as equal.
  dr = std::min(dr, 360.0 - dr);
  return input::get_str(*a.pad, "name") == input::get_str(*b.pad, "name") && shape(*a.pad) == shape(*b.pad) &&
         num(*a.pad, "sizeX") == num(*b.pad, "sizeX") && num(*a.pad, "sizeY") == num(*b.pad, "sizeY") &&
         num(*a.pad, "drill") == num(*b.pad, "drill") && std::fabs(a.x - b.x) < 5e-4 && std::fabs(a.y - b.y) < 5e-4 &&
         dr < 0.01;
}

// The pins of a part in its package's frame: its pads turned back by its
// rotation and, on the bottom side, mirrored back (x negated).
std::vector<PackagePin> package_pins(const json& c, std::span<const json* const> pads) {
  const double cx = num(c, "x"), cy = num(c, "y"), theta = num(c, "rotation");
  const double t = theta * kDegToRad;
  const bool bottom = input::get_str(c, "side") == "bottom";
  std::vector<PackagePin> out;
  out.reserve(pads.size());
  for (const json* pad : pads) {
    const double dx = num(*pad, "x") - cx, dy = num(*pad, "y") - cy;
    // Turns the offset back by the part's angle. For a part turned by 90 degrees with a pad 2 mm
    // above its origin, dx is 0 and dy is 2, which gives the package pin (2, 0).
    double px = dx * std::cos(t) + dy * std::sin(t);
    const double py = dy * std::cos(t) - dx * std::sin(t);
    if (bottom) px = -px;
    double r = turn(num(*pad, "rotation") - theta);
    // Mirroring reverses the sense of rotation, so 30 is stored as 330; the outer turn folds the
    // 360 that comes from zero back to 0.
    if (bottom) r = turn(360.0 - r);
    out.push_back({pad, px, py, r, num(*pad, "drill") > 0.0});
  }
  return out;
}

// Every part's package: the first package of its name (or of its name and a
// "_<n>" suffix) whose pins are the part's own, else a new one under the first
// free such name. Parts whose pads fit no package written before thus get a
// variant instead of pins that contradict their copper.
struct Packages {
  // The packages in order of creation, which is also the order they are written in; of_part holds
  // positions in this list.
  std::vector<Package> list;
  std::vector<std::optional<std::size_t>> of_part;  // per component; none without pads
};

Packages choose_packages(std::span<const json> components, const designators::PartPads& parts) {
  Packages out;
  out.of_part.resize(components.size());
  // Maps a base name to the packages made under it, so that a part is compared with its own family
  // and not with the whole list.
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_base;
  std::set<std::string, std::less<>> names;
  for (std::size_t i = 0; i < components.size(); ++i) {
    // A part without pads gets no package and is therefore left out of the BOM and the Component
    // elements as well. The other loops rely on the same test.
    if (parts.pads[i].empty()) continue;
    const json& c = components[i];
    const std::string pattern = str(c, "pattern");
    const std::string base = pattern.empty() ? "PKG_" + parts.names[i] : pattern;
    std::vector<PackagePin> pins = package_pins(c, parts.pads[i]);
    std::vector<std::size_t>& family = by_base[base];
    for (const std::size_t k : family) {
      const auto& have = out.list[k].pins;
      // Pins are compared in order with no attempt to match them up, so the same pads listed in
      // another order lead to a variant.
      if (have.size() == pins.size() && std::equal(have.begin(), have.end(), pins.begin(), same_pin)) {
        out.of_part[i] = k;
        break;
      }
    }
    if (out.of_part[i]) continue;
    std::string name = base;
    // Checks the names of all families, not just this one. If R_2 was already made as a variant of
    // R, a pattern really called R_2 gets R_2_2.
    for (int n = 2; names.contains(name); ++n) name = base + "_" + std::to_string(n);
    names.insert(name);
    Package pkg{name, std::move(pins), false};
    // Read from pkg.pins because pins was moved from on the line above. One drilled pin makes the
    // whole package through-hole.
    for (const PackagePin& pin : pkg.pins) pkg.through = pkg.through || pin.through;
    family.push_back(out.list.size());
    out.of_part[i] = out.list.size();
    out.list.push_back(std::move(pkg));
  }
  return out;
}

// The board's build between its copper: each copper layer's thickness and
// the dielectric under it (thickness, material, dielectric constant) from the
// layer stack. Dielectrics the stack does not size share what the board's
// thickness leaves after the copper and the sized ones, so the layers always
// add up to the board.
struct Dielectric {
  double thickness = 0.0;
  std::string material;
  std::optional<double> dk;
};
struct Stackup {
  // The board thickness in millimetres used when the input gives no stack with a positive total.
  double total = 1.6;
  std::vector<double> copper;            // one per copper layer, mm
  std::vector<Dielectric> dielectrics;   // one per gap between copper layers
};

// Works out the thicknesses in three steps: copper first, then the dielectrics the stack sizes,
// then an even share of the rest for the others. With no stack, two copper layers of 0.035 in a
// 1.6 mm board leave 1.53 mm for the dielectric.
Stackup stackup_of(const json& input, std::size_t copper_layers) {
  Stackup out;
  std::vector<double> copper;
  std::vector<const json*> stack_layers;  // into `stack`, which lives to the end
  const std::optional<json> stack = input::read_stack(input);
  if (stack) {
    // A stack without a positive total is ignored altogether, its layers included, so default
    // copper and an even split apply.
    if (const double total = num(*stack, "totalUm"); total > 0.0) {
      out.total = total / 1000.0;
      for (const json& l : input::array_items(*stack, "layers")) {
        // Only layers with copper are kept, so position i in both lists means the i-th copper
        // layer and the dielectric fields read from it later describe the gap under it.
        if (const double um = num(l, "copperUm"); um > 0.0) {
          copper.push_back(um / 1000.0);
          stack_layers.push_back(&l);
        }
      }
    }
  }
  // Fixes the count at the board's copper layers: surplus stack layers are ignored and missing
  // ones get 0.035 mm.
  for (std::size_t i = 0; i < copper_layers; ++i) out.copper.push_back(i < copper.size() ? copper[i] : 0.035);
  // With fewer than two copper layers there is no gap, and copper_layers - 1 would wrap round for
  // zero.
  if (copper_layers < 2) return out;
  out.dielectrics.resize(copper_layers - 1);
  double left = out.total;
  for (const double c : out.copper) left -= c;
  std::size_t unsized = 0;
  for (std::size_t i = 0; i + 1 < copper_layers; ++i) {
    Dielectric& d = out.dielectrics[i];
    if (i < stack_layers.size()) {
      const json& l = *stack_layers[i];
      d.thickness = num(l, "dielectricUm") / 1000.0;
      d.material = input::get_str(l, "material");
      // The constant comes multiplied by 1000, so 4500 is 4.5. Zero or a missing value leaves it
      // unset, which is not the same as a constant of 0.
      if (const double dk = num(l, "dk1000"); dk > 0.0) d.dk = dk / 1000.0;
    }
    if (d.thickness > 0.0) left -= d.thickness;
    else ++unsized;
  }
  for (Dielectric& d : out.dielectrics) {
    // If the copper and the sized dielectrics already use up the board, the unsized ones get 0,
    // not a negative thickness. Four layers of default copper in 1.6 mm leave 1.46, so each of
    // three gaps gets about 0.4867.
    if (!(d.thickness > 0.0)) d.thickness = unsized > 0 && left > 0.0 ? left / static_cast<double>(unsized) : 0.0;
  }
  return out;
}

// Counts from 1 at the top. The Layer, StackupLayer and Spec elements all build their names here,
// which keeps the references between them matched.
std::string dielectric_name(std::size_t gap) { return "DIELECTRIC_" + std::to_string(gap + 1); }
std::string spec_name(std::size_t gap) { return "SPEC_" + dielectric_name(gap); }

// The CAD header, with one Spec per dielectric that names its material or
// dielectric constant.
void write_cad_header(Xml& body, const Stackup& stackup) {
  bool any = false;
  // Decides between an empty element and one with children before anything is written, since a
  // leaf cannot be reopened.
  for (const Dielectric& d : stackup.dielectrics) any = any || !d.material.empty() || d.dk;
  if (!any) {
    body.leaf(2, "CadHeader", {{"units", "MILLIMETER"}});
    return;
  }
  body.open(2, "CadHeader", {{"units", "MILLIMETER"}});
  for (std::size_t i = 0; i < stackup.dielectrics.size(); ++i) {
    const Dielectric& d = stackup.dielectrics[i];
    // The same test decides in write_document whether a stack-up layer carries a SpecRef. Change
    // both together, or a reference will point to a Spec that was not written.
    if (d.material.empty() && !d.dk) continue;
    body.open(3, "Spec", {{"name", spec_name(i)}});
    if (!d.material.empty()) {
      body.open(4, "General", {{"type", "MATERIAL"}});
      body.leaf(5, "Property", {{"text", xml_escape(d.material)}});
      body.close(4, "General");
    }
    if (d.dk) {
      body.open(4, "Dielectric", {{"type", "DIELECTRIC_CONSTANT"}});
      body.leaf(5, "Property", {{"value", n(*d.dk)}});
      body.close(4, "Dielectric");
    }
    body.close(3, "Spec");
  }
  body.close(2, "CadHeader");
}

std::string write_document(const json& board, const json& input, const std::vector<json>& pours, std::string_view title,
                           std::string_view date, json& counts_out, std::vector<std::string>& warnings_out) {
  // Serves as the design, step and BOM name throughout. It holds only letters, digits,
  // underscores, dots and hyphens, so it goes into attributes without escaping.
  const std::string design = design_name(title);
  const std::vector<std::string> layers = input::copper_layer_names(board, input);
  const std::size_t nl = layers.size();
  std::map<std::string, std::size_t, std::less<>> layer_pos;
  // emplace keeps the first position if a layer name should occur twice.
  for (std::size_t i = 0; i < nl; ++i) layer_pos.emplace(layers[i], i);
  const auto components = input::array_items(board, "components");
  const auto pads = input::array_items(board, "pads");
  const auto vias = input::array_items(board, "vias");
  const designators::PartPads parts = designators::assign(components, pads);
  const Packages packages = choose_packages(components, parts);
  warnings_out = parts.warnings;
  Dictionary dict;
  Counts counts;
  Xml body;  // everything after Content, which is written last with the dictionary
  body.out = new_chunk();

  // Logistic header and history.
  body.open(1, "LogisticHeader");
  body.leaf(2, "Role", {{"id", "Owner"}, {"roleFunction", "SENDER"}});
  body.leaf(2, "Enterprise", {{"id", "Ovix"}, {"code", "NONE"}});
  body.leaf(2, "Person", {{"name", "ovix-eda-checks"}, {"enterpriseRef", "Ovix"}, {"roleRef", "Owner"}});
  body.close(1, "LogisticHeader");
  body.open(1, "HistoryRecord", {{"number", "1"}, {"origination", xml_escape(date)}, {"software", "ovix-eda-checks 0.26.0"},
                                 {"lastChange", xml_escape(date)}});
  body.open(2, "FileRevision", {{"fileRevisionId", "1"}, {"comment", "from the board model"}});
  body.open(3, "SoftwarePackage", {{"name", "ovix-eda-checks"}, {"revision", "0.26.0"}, {"vendor", "Ovix"}});
  body.leaf(4, "Certification", {{"certificationStatus", "SELFTEST"}});
  body.close(3, "SoftwarePackage");
  body.close(2, "FileRevision");
  body.close(1, "HistoryRecord");

  // Bill of materials: components with pads, grouped by pattern and value.
  std::map<std::pair<std::string, std::string>, std::vector<const json*>> groups;
  std::uint64_t bom_parts = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (parts.pads[i].empty()) continue;
    groups[{str(components[i], "pattern"), str(components[i], "value")}].push_back(&components[i]);
    ++bom_parts;
  }
  // Turns a component's address back into its index; this holds only for pointers into components
  // itself.
  const auto part_of = [&](const json* c) { return static_cast<std::size_t>(c - components.data()); };
  const auto package_of = [&](const json* c) -> const std::string& {
    // The optional is read without a check, which is sound because groups takes in just the
    // components that have pads, and each of those was given a package.
    return packages.list[*packages.of_part[part_of(c)]].name;
  };
  const auto side_of = [](const json& c) { return std::string(input::get_str(c, "side") == "bottom" ? "BOTTOM" : "TOP"); };
  body.open(1, "Bom", {{"name", design + "_BOM"}});
  body.open(2, "BomHeader", {{"assembly", design}, {"revision", "1"}});
  body.leaf(3, "StepRef", {{"name", design}});
  body.close(2, "BomHeader");
  for (const auto& [key, members] : groups) {
    const auto& [pattern, value] = key;
    // part_name receives the raw pattern and value and escapes the result itself. The part
    // attribute of Component is built from the same two texts, which is what ties a component to
    // its BOM line.
    body.open(2, "BomItem", {{"OEMDesignNumberRef", part_name(pattern, value)},
                             {"quantity", std::to_string(members.size())},
                             {"category", "ELECTRICAL"},
                             {"description", xml_escape(value)}});
    for (const json* c : members) {
      // A part without a pattern refers to the package written for it.
      body.leaf(3, "RefDes", {{"name", xml_escape(parts.names[part_of(c)])}, {"packageRef", xml_escape(package_of(c))},
                              {"populate", "true"}, {"layerRef", side_of(*c)}});
    }
    body.open(3, "Characteristics", {{"category", "ELECTRICAL"}});
    if (!value.empty()) {
      body.leaf(4, "Textual", {{"definitionSource", "board model"}, {"textualCharacteristicName", "Value"},
                               {"textualCharacteristicValue", xml_escape(value)}});
    }
    body.close(3, "Characteristics");
    body.close(2, "BomItem");
  }
  body.close(1, "Bom");

  body.open(1, "Ecad", {{"name", design}});
  const Stackup stackup = stackup_of(input, nl);
  write_cad_header(body, stackup);
  body.open(2, "CadData");
  for (std::size_t i = 0; i < nl; ++i) {
    // The first layer is tested before the last, so a board with a single copper layer calls it
    // TOP, as layer_name does.
    body.leaf(3, "Layer", {{"name", layer_name(nl, i)}, {"layerFunction", "SIGNAL"},
                           {"side", i == 0 ? "TOP" : i + 1 == nl ? "BOTTOM" : "INTERNAL"}, {"polarity", "POSITIVE"}});
    if (i + 1 < nl) {
      body.leaf(3, "Layer", {{"name", dielectric_name(i)}, {"layerFunction", "DIELCORE"}, {"side", "INTERNAL"},
                             {"polarity", "POSITIVE"}});
    }
  }
  body.leaf(3, "Layer", {{"name", "DRILL_TOP_BOTTOM"}, {"layerFunction", "DRILL"}, {"side", "ALL"}, {"polarity", "POSITIVE"}});
  body.open(3, "Stackup", {{"name", "PRIMARY"}, {"overallThickness", n(stackup.total)}, {"tolPlus", "0"}, {"tolMinus", "0"},
                           {"whereMeasured", "METAL"}, {"stackupStatus", "PROPOSED"}});
  body.open(4, "StackupGroup", {{"name", "PRIMARY"}, {"thickness", n(stackup.total)}, {"tolPlus", "0"}, {"tolMinus", "0"}});
  // Numbers copper and dielectric layers in one run from the top: a two-layer board gets copper 1,
  // dielectric 2 and copper 3.
  std::size_t sequence = 0;
  for (std::size_t i = 0; i < nl; ++i) {
    body.leaf(5, "StackupLayer", {{"layerOrGroupRef", layer_name(nl, i)}, {"thickness", n(stackup.copper[i])},
                                  {"tolPlus", "0"}, {"tolMinus", "0"}, {"sequence", std::to_string(++sequence)}});
    if (i + 1 >= nl) continue;
    const Dielectric& d = stackup.dielectrics[i];
    // Built up as a list because the same attributes go either on a leaf or on an element with a
    // SpecRef inside.
    Attrs a = {{"layerOrGroupRef", dielectric_name(i)}, {"thickness", n(d.thickness)}, {"tolPlus", "0"},
               {"tolMinus", "0"}, {"sequence", std::to_string(++sequence)}};
    if (d.material.empty() && !d.dk) {
      body.leaf(5, "StackupLayer", a);
      continue;
    }
    body.open(5, "StackupLayer", a);
    body.leaf(6, "SpecRef", {{"id", spec_name(i)}});
    body.close(5, "StackupLayer");
  }
  body.close(4, "StackupGroup");
  body.close(3, "Stackup");

  body.open(3, "Step", {{"name", design}});
  // Each via's padstack, named by its size and drill as written.
  std::map<std::pair<std::string, std::string>, std::string> via_stacks;
  std::vector<const std::string*> via_stack(vias.size(), nullptr);
  Items items = read_items(pads, vias, input::array_items(board, "tracks"));
  // A part's pads name it as written (a renamed duplicate designator included).
  for (std::size_t i = 0; i < components.size(); ++i) {
    // A part's pad pointers lie inside pads, so the difference is the index into items.pads. This
    // has to happen before the nets and layer features are written, as their PinRef elements must
    // name the part by its refDes.
    for (const json* pad : parts.pads[i]) items.pads[static_cast<std::size_t>(pad - pads.data())].ref = parts.names[i];
  }
  for (std::size_t v = 0; v < vias.size(); ++v) {
    const ViaItem& via = items.vias[v];
    auto key = std::make_pair(n(via.size), n(via.drill));
    if (const auto found = via_stacks.find(key); found != via_stacks.end()) {
      via_stack[v] = &found->second;
      continue;
    }
    // A 0.6 mm via with a 0.3 mm drill becomes VIA_0_6_0_3 once the dots are replaced.
    std::string name = "VIA_" + key.first + "_" + key.second;
    std::replace(name.begin(), name.end(), '.', '_');
    const std::string prim = dict.id(dict.add("round", via.size, via.size));
    body.open(4, "PadStackDef", {{"name", name}});
    body.leaf(5, "PadstackHoleDef", {{"name", "H" + name}, {"diameter", key.second}, {"platingStatus", "VIA"},
                                     {"plusTol", "0"}, {"minusTol", "0"}, {"x", "0"}, {"y", "0"}});
    for (std::size_t i = 0; i < nl; ++i) {
      body.open(5, "PadstackPadDef", {{"layerRef", layer_name(nl, i)}, {"padUse", "REGULAR"}});
      body.leaf(6, "Location", {{"x", "0"}, {"y", "0"}});
      body.leaf(6, "StandardPrimitiveRef", {{"id", prim}});
      body.close(5, "PadstackPadDef");
    }
    body.close(4, "PadStackDef");
    // The name is stored in the map and its address kept for the layer features. A std::map does
    // not move its elements, so the pointer survives later insertions.
    via_stack[v] = &via_stacks.emplace(std::move(key), std::move(name)).first->second;
  }
  body.leaf(4, "Datum", {{"x", "0"}, {"y", "0"}});
  body.open(4, "Profile");
  body.open(5, "Polygon");
  const auto edges = input::array_items(board, "outlineEdges");
  if (!edges.empty()) {
    const auto first = input::point_from_array(dxf::member_ref(edges[0], "start"));
    body.leaf(6, "PolyBegin", {{"x", n(first.x)}, {"y", n(first.y)}});
    for (std::size_t k = 0; k < edges.size(); ++k) {
      const json& edge = edges[k];
      const json& end_member = dxf::member_ref(edge, "end");
      // An edge without an end of its own runs to the start of the next one; the modulo makes the
      // last edge return to the first, which closes the outline.
      const auto end = input::point_from_array(end_member.is_array() ? end_member
                                                                     : dxf::member_ref(edges[(k + 1) % edges.size()], "start"));
      if (input::get_str(edge, "kind") == "arc") {
        const auto c = input::point_from_array(dxf::member_ref(edge, "center"));
        // The sign of the bulge gives the direction of travel: negative is clockwise, zero and
        // positive counter-clockwise.
        body.leaf(6, "PolyStepCurve", {{"x", n(end.x)}, {"y", n(end.y)}, {"centerX", n(c.x)}, {"centerY", n(c.y)},
                                       {"clockwise", dxf::edge_bulge(edge) < 0.0 ? "true" : "false"}});
      } else {
        body.leaf(6, "PolyStepSegment", {{"x", n(end.x)}, {"y", n(end.y)}});
      }
    }
  } else if (const json& outline = dxf::member_ref(board, "outline"); outline.is_array() && !outline.empty()) {
    const auto first = input::point_from_array(outline[0]);
    body.leaf(6, "PolyBegin", {{"x", n(first.x)}, {"y", n(first.y)}});
    for (std::size_t i = 1; i < outline.size(); ++i) {
      const auto p = input::point_from_array(outline[i]);
      body.leaf(6, "PolyStepSegment", {{"x", n(p.x)}, {"y", n(p.y)}});
    }
    // A plain point list does not go back to its start by itself, unlike the edge list above, so
    // the closing segment is added here.
    body.leaf(6, "PolyStepSegment", {{"x", n(first.x)}, {"y", n(first.y)}});
  }
  body.close(5, "Polygon");
  body.close(4, "Profile");

  // Packages, each in the order it was first chosen, then the components.
  for (const Package& pkg : packages.list) {
    // The outline box comes before the pins in the Package element but is known only after all of
    // them have been visited, so the pin lines wait in a writer of their own.
    Xml pin_lines;
    // The starting values lie beyond any real coordinate, so the first pin replaces all four.
    // Packages are made only for parts with pads, so there is at least one pin.
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
    for (const PackagePin& pin : pkg.pins) {
      const json& pad = *pin.pad;
      const double drill = num(pad, "drill");
      // Half the largest dimension is used in both directions, so the box needs no change for a
      // pin turned by 90 degrees. The drill counts too, for holes larger than their pad.
      const double half = std::max({num(pad, "sizeX"), num(pad, "sizeY"), drill}) / 2.0;
      min_x = std::min(min_x, pin.x - half);
      min_y = std::min(min_y, pin.y - half);
      max_x = std::max(max_x, pin.x + half);
      max_y = std::max(max_y, pin.y + half);
      const json* shape = input::member(pad, "shape");
      // The reference into the dictionary is used up before the next pin's add, which could move
      // the entries.
      const std::string& prim = dict.id(dict.add(shape && shape->is_string() ? shape->get_ref<const std::string&>() : "rect",
                                                 num(pad, "sizeX"), num(pad, "sizeY")));
      pin_lines.open(5, "Pin", {{"number", xml_escape(str(pad, "name"))}, {"type", pin.through ? "THRU" : "SURFACE"}});
      if (off_zero(pin.rotation)) pin_lines.leaf(6, "Xform", {{"rotation", n(pin.rotation)}});
      pin_lines.leaf(6, "Location", {{"x", n(pin.x)}, {"y", n(pin.y)}});
      pin_lines.leaf(6, "StandardPrimitiveRef", {{"id", prim}});
      pin_lines.close(5, "Pin");
    }
    body.open(4, "Package", {{"name", xml_escape(pkg.name)}, {"type", "OTHER"}, {"pinOneOrientation", "OTHER"}});
    body.open(5, "Outline");
    polygon_element(body, 6, "Polygon", {{min_x, min_y}, {max_x, min_y}, {max_x, max_y}, {min_x, max_y}});
    body.leaf(6, "LineDesc", {{"lineEnd", "ROUND"}, {"lineWidth", "0.1"}});
    body.close(5, "Outline");
    body.append(pin_lines);
    body.close(4, "Package");
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (!packages.of_part[i]) continue;
    const json& c = components[i];
    const Package& pkg = packages.list[*packages.of_part[i]];
    const bool bottom = input::get_str(c, "side") == "bottom";
    body.open(4, "Component", {{"refDes", xml_escape(parts.names[i])}, {"packageRef", xml_escape(pkg.name)},
                               {"part", part_name(str(c, "pattern"), str(c, "value"))}, {"layerRef", side_of(c)},
                               {"mountType", pkg.through ? "THMT" : "SMT"}});
    // The package's pins are placed mirrored first (x negated) on the bottom
    // side, then turned counter-clockwise by the rotation, then moved to the location.
    const double rho = turn(num(c, "rotation"));
    // A bottom part at zero rotation still needs the Xform for its mirror; a top part at zero
    // needs none.
    if (off_zero(rho) || bottom) {
      Attrs a;
      if (off_zero(rho)) a.emplace_back("rotation", n(rho));
      if (bottom) a.emplace_back("mirror", "true");
      body.leaf(5, "Xform", a);
    }
    body.leaf(5, "Location", {{"x", n(num(c, "x"))}, {"y", n(num(c, "y"))}});
    body.close(4, "Component");
  }

  // Nets and holes by net name: views into the board model, in byte order as the names.
  std::map<std::string_view, std::vector<const PadItem*>> nets;
  for (const PadItem& pad : items.pads) {
    // A LogicalNet lists pins by component, so pads without a net or without a designator have no
    // place in it.
    if (!pad.net.empty() && !pad.ref.empty()) nets[pad.net].push_back(&pad);
  }
  for (const auto& [net, members] : nets) {
    body.open(4, "LogicalNet", {{"name", xml_escape(net)}});
    for (const PadItem* pad : members) {
      body.leaf(5, "PinRef", {{"componentRef", xml_escape(pad->ref)}, {"pin", xml_escape(pad->name)}});
    }
    body.close(4, "LogicalNet");
  }

  // The span of each via over the copper layer list.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const json& via : vias) {
    std::vector<std::size_t> at;
    for (const json& l : input::array_items(via, "layers")) {
      if (!l.is_string()) continue;
      const auto found = layer_pos.find(l.get_ref<const std::string&>());
      if (found != layer_pos.end()) at.push_back(found->second);
    }
    // Exactly two known layers, in either order, give a span: In1.Cu and F.Cu on a four-layer
    // board give 0 to 1. Anything else is taken as going through the whole board.
    if (at.size() == 2) spans.emplace_back(std::min(at[0], at[1]), std::max(at[0], at[1]));
    else spans.emplace_back(0, nl == 0 ? 0 : nl - 1);
  }
  // A pad on "*.Cu" or drilled is on each copper layer. Pads and vias take
  // their dictionary entries at first use.
  std::vector<bool> pad_everywhere(pads.size());
  std::vector<bool> bare(pads.size());
  for (std::size_t k = 0; k < pads.size(); ++k) {
    pad_everywhere[k] = items.pads[k].layer == "*.Cu" || items.pads[k].drill > 0.0;
    bare[k] = bare_hole(items.pads[k]);
  }
  const auto tracks = input::array_items(board, "tracks");
  // Marks a pad or via whose shape has not been looked up yet, so one present on several layers
  // asks the dictionary once.
  constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> pad_entry(pads.size(), kNoEntry), via_entry(vias.size(), kNoEntry);
  for (std::size_t i = 0; i < nl; ++i) {
    const std::string& layer = layers[i];
    Sets sets;
    // Allows for all pads and vias on this layer and an even share of the tracks; a wrong guess
    // costs only memory or a reallocation.
    sets.features.reserve(pads.size() + vias.size() + tracks.size() / std::max<std::size_t>(nl, 1));
    for (std::uint32_t k = 0; k < pads.size(); ++k) {
      const PadItem& pad = items.pads[k];
      // A non-plated hole is no copper: it is only a hole of the drill layer.
      if ((pad.layer != layer && !pad_everywhere[k]) || bare[k]) continue;
      if (pad_entry[k] == kNoEntry) pad_entry[k] = dict.add(pad.shape, pad.size_x, pad.size_y);
      sets.add(pad.net, SetKind::pad, {Feature::Kind::pad, nullptr, k, pad_entry[k]});
      // Counts once per layer, so a drilled pad on a four-layer board adds 4. The via figure below
      // works the same way over its span.
      ++counts.pads;
    }
    for (std::uint32_t k = 0; k < vias.size(); ++k) {
      if (i < spans[k].first || i > spans[k].second) continue;
      const ViaItem& via = items.vias[k];
      if (via_entry[k] == kNoEntry) via_entry[k] = dict.add("round", via.size, via.size);
      sets.add(via.net, SetKind::via, {Feature::Kind::via, nullptr, k, via_entry[k], via_stack[k]});
      ++counts.vias;
    }
    for (std::uint32_t k = 0; k < tracks.size(); ++k) {
      if (items.tracks[k].layer != layer) continue;
      sets.add(items.tracks[k].net, SetKind::trace, {Feature::Kind::line, nullptr, k});
      ++counts.traces;
    }
    for (const json& arc : input::array_items(board, "arcs")) {
      if (input::get_str(arc, "layer") != layer) continue;
      // Arcs share the trace set of their net with straight tracks, so both end up in one Set
      // element.
      sets.add(input::get_str(arc, "net"), SetKind::trace, {Feature::Kind::arc, &arc});
      ++counts.arcs;
    }
    for (const json& zone : pours) {
      if (input::get_str(zone, "layer") != layer) continue;
      for (const json& fill : input::array_items(zone, "fills")) {
        auto outline = coppermap::read_points(dxf::member_ref(fill, "outline"));
        if (outline.size() < 3) continue;
        Feature f{Feature::Kind::pour, &fill};
        // Taken before the push_back, so it is the position the outline is about to get.
        f.outline = static_cast<std::uint32_t>(sets.outlines.size());
        sets.outlines.push_back(std::move(outline));
        sets.add(input::get_str(zone, "net"), SetKind::pour, f);
        ++counts.pours;
      }
    }
    body.open(4, "LayerFeature", {{"layerRef", layer_name(nl, i)}});
    const std::vector<std::uint32_t> order = sets.order();
    std::size_t at = 0;
    // One pass over the sorted positions serves all sets: the order follows the set numbers, so
    // the inner loop stops where the next set begins and the next round carries on from there.
    for (std::uint32_t s = 0; s < sets.sets.size(); ++s) {
      const auto& [net, kind] = sets.sets[s];
      // Two places are enough: a net, and a padUsage for pads or vias, which exclude each other.
      // Trace and pour sets carry no padUsage.
      std::array<std::pair<std::string_view, std::string>, 2> a;
      std::size_t na = 0;
      if (!net.empty()) a[na++] = {"net", xml_escape(net)};
      if (kind == SetKind::pad) a[na++] = {"padUsage", "TERMINATION"};
      if (kind == SetKind::via) a[na++] = {"padUsage", "VIA"};
      body.open_with(5, "Set", std::span(a.data(), na));
      for (; at < order.size() && sets.features[order[at]].set == s; ++at) {
        write_feature(body, sets.features[order[at]], sets, dict, items);
      }
      body.close(5, "Set");
    }
    body.close(4, "LayerFeature");
  }

  struct Hole {
    double x, y, drill;
    std::string_view plating;
  };
  // Covers all drilled pads, bare ones included, and all vias, grouped by net in byte order. Holes
  // without a net fall under the empty name, which sorts first.
  std::map<std::string_view, std::vector<Hole>> holes;
  for (const PadItem& pad : items.pads) {
    if (!(pad.drill > 0.0)) continue;
    holes[pad.net].push_back({pad.x, pad.y, pad.drill, bare_hole(pad) ? "NONPLATED" : "PLATED"});
  }
  for (const ViaItem& via : items.vias) holes[via.net].push_back({via.position.x, via.position.y, via.drill, "VIA"});
  body.open(4, "LayerFeature", {{"layerRef", "DRILL_TOP_BOTTOM"}});
  for (const auto& [net, list] : holes) {
    Attrs a;
    if (!net.empty()) a.emplace_back("net", xml_escape(net));
    body.open(5, "Set", a);
    for (const Hole& h : list) {
      // The counter both names the holes and yields their total, so the names run on through all
      // nets: H1, H2 and so on.
      body.leaf(6, "Hole", {{"name", "H" + std::to_string(++counts.holes)}, {"diameter", n(h.drill)},
                            {"platingStatus", std::string(h.plating)}, {"plusTol", "0"}, {"minusTol", "0"},
                            {"x", n(h.x)}, {"y", n(h.y)}});
    }
    body.close(5, "Set");
  }
  body.close(4, "LayerFeature");
  body.close(3, "Step");
  body.close(2, "CadData");
  body.close(1, "Ecad");

  // Opens the root element that body closes below, so the two writers make a well-formed document
  // only when joined in this order.
  Xml doc;
  doc.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc.open(0, "IPC-2581", {{"revision", "C"}, {"xmlns", std::string(kNamespace)}});
  doc.open(1, "Content", {{"roleRef", "Owner"}});
  doc.leaf(2, "FunctionMode", {{"mode", "ASSEMBLY"}});
  doc.leaf(2, "StepRef", {{"name", design}});
  for (std::size_t i = 0; i < nl; ++i) doc.leaf(2, "LayerRef", {{"name", layer_name(nl, i)}});
  doc.leaf(2, "LayerRef", {{"name", "DRILL_TOP_BOTTOM"}});
  doc.leaf(2, "BomRef", {{"name", design + "_BOM"}});
  doc.open(2, "DictionaryStandard", {{"units", "MILLIMETER"}});
  // Must come after the body is complete, because pads, vias and package pins add shapes up to the
  // last copper layer. The element text was made by the dictionary and goes in as it is.
  for (const auto& [id, element] : dict.entries) {
    doc.indent(3);
    doc.out += "<EntryStandard id=\"" + id + "\">" + element + "</EntryStandard>\n";
  }
  doc.close(2, "DictionaryStandard");
  doc.close(1, "Content");
  body.close(0, "IPC-2581");
  std::string text;
  text.reserve(doc.size() + body.size());
  doc.append_to(text);
  body.append_to(text);

  // components counts only parts with pads, as in the BOM, and layers is the copper layers plus
  // the drill layer, without the dielectrics.
  counts_out = {{"arcs", counts.arcs},     {"components", bom_parts},     {"holes", counts.holes},
                {"layers", nl + 1},        {"nets", nets.size()},         {"packages", packages.list.size()},
                {"pads", counts.pads},     {"pourIslands", counts.pours}, {"traces", counts.traces},
                {"vias", counts.vias}};
  return text;
}

}  // namespace

std::string number_text(double value) {
  if (std::fabs(value) < 5e-5) value = 0.0;
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
  std::string out = ec == std::errc{} ? std::string(buf, end) : std::string("0");
  // Zeros are cut only from text with a decimal point, so a whole number such as 100 loses its
  // decimals and not its own zeros.
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  // A value that rounds to nothing from below can still leave "-0"; it is written as plain 0.
  if (out.empty() || out == "-" || out == "-0") out = "0";
  return out;
}

// Replaces a character with ASCII text that may be longer than one character, such as "ohm" or
// "+/-". Control characters other than tab, line feed and carriage return become "?", as does
// whatever has no replacement here.
std::string ascii_fold(char32_t c) {
  if (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') return "?";
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  switch (c) {
    case U'\u2013':
    case U'\u2014': return "-";
    case U'\u00B0': return "deg";
    case U'\u00B1': return "+/-";
    case U'\u00B5':
    case U'\u03BC': return "u";
    case U'\u03A9':
    case U'\u2126': return "ohm";
    default: return "?";
  }
}

// Makes text fit for an attribute in double quotes. Non-ASCII characters are folded first and then
// escaped: R<1 with an ohm sign after it becomes R&lt;1ohm.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto put = [&out](char c) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  };
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII folds to itself but for the control characters XML does not allow.
    if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
      ++pos;
      put(byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' ? '?' : static_cast<char>(byte));
      continue;
    }
    // decode_utf8 moves pos past the character it reads, which is what advances the loop on this
    // path.
    for (const char c : ascii_fold(eda_checks::text::decode_utf8(text, pos))) put(c);
  }
  return out;
}

// Folds to ASCII, then replaces whatever is not a letter, digit, underscore, dot or hyphen, so
// "Rev 2 (A)" becomes Rev_2__A_. An empty title gives "board", so the name is never empty.
std::string design_name(std::string_view title) {
  std::string out;
  for (std::size_t pos = 0; pos < title.size();) {
    for (const char c : ascii_fold(eda_checks::text::decode_utf8(title, pos))) {
      const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
      out += keep ? c : '_';
    }
  }
  return out.empty() ? "board" : out;
}

// Names a copper layer by position, not by its name on the board: four layers give TOP, INNER1,
// INNER2 and BOTTOM. Position 0 is tested first, so a single layer is TOP.
std::string layer_name(std::size_t layers, std::size_t position) {
  if (position == 0) return "TOP";
  if (position + 1 == layers) return "BOTTOM";
  return "INNER" + std::to_string(position);
}

// Joins the two with an underscore and trims underscores from the ends, so an empty pattern with
// the value 10k gives 10k, not _10k. If nothing else is left, the name is PART.
std::string part_name(std::string_view pattern, std::string_view value) {
  std::string out = xml_escape(std::string(pattern) + "_" + std::string(value));
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "PART";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  return out;
}

// Entry point: passes on the error if the request holds no board. A title that is not a string
// becomes "board" and a date that is not a string becomes the current time, so pass a date to get
// the same text on each run.
json export_ipc2581(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return board.error();
  const json& args = input::args_of(input);
  const json* title = input::member(args, "title");
  const json* date = input::member(args, "date");
  json counts;
  std::vector<std::string> warnings;
  // Kept in a local because the feature sets hold views and pointers into it during
  // write_document. Whether it is empty also decides which hint goes into the reply.
  const std::vector<json> pours = input::read_pours(input);
  std::string text = write_document(**board, input, pours, title && title->is_string() ? title->get_ref<const std::string&>() : "board",
                                    date && date->is_string() ? date->get<std::string>() : utc_now(), counts, warnings);
  json reply = {{"_hint", pours.empty() ? kHintWithoutPours : kHintWithPours},
          {"counts", std::move(counts)},
          {"format", "IPC-2581 revision C"},
          {"mode", "ASSEMBLY"},
          {"success", true},
          {"text", std::move(text)},
          {"units", "mm"},
          {"writtenFrom", "board model"}};
  if (!warnings.empty()) reply["warnings"] = std::move(warnings);
  return reply;
}

}  // namespace eda_checks::writers::ipc2581
