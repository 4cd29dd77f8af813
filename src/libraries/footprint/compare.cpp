// The pad comparison: normalised pad records on both sides, the frames of a
// placed part, pairing through an index by pad name, and the change texts.
#include <algorithm>
#include <cmath>

#include "libraries/footprint/fpupdate.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace footprint {
namespace {

using nlohmann::json;

constexpr double kDegToRad = 0.017453292519943295;
// Largest difference, in mm, that still counts as equal for a coordinate, a size or a drill. The
// tests use a strict ">", so it also absorbs the rounding left by turning placed pads back through
// cosine and sine.
constexpr double kTolerance = 0.002;

// A missing or non-numeric value reads as 0, so an incomplete pad still gives a record and does
// not throw.
double number_or_zero(const json* v) { return v != nullptr && v->is_number() ? v->get<double>() : 0.0; }
double number_member(const json& obj, std::string_view key) { return number_or_zero(support::member(obj, key)); }
double number_at(const json* array, std::size_t i) {
  return array != nullptr && array->is_array() && i < array->size() ? number_or_zero(&(*array)[i]) : 0.0;
}

// A number of a change text: rounded to 3 decimals, in its shortest form.
std::string shown(double v) { return eda_checks::text::plain_number(eda_checks::round3(v)); }

// One frame of a placed part: mirror factors and the angle's sign.
struct Frame {
  // sx and sy multiply x and y after the part's rotation is undone; g is the sign with which that
  // rotation is taken, 1 to subtract it and -1 to add it.
  double sx, sy, g;
};
constexpr Frame kTopFrames[] = {{1, 1, 1}};
// Mirroring on either axis, combined with either sign of the angle. best_pad_frame tries them in
// this order and a tie keeps the earlier one, so reordering the rows can change which diff is
// reported.
constexpr Frame kBottomFrames[] = {{-1, 1, 1}, {1, -1, 1}, {-1, 1, -1}, {1, -1, -1}};

std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  // Sorting has to come first, because std::unique drops only neighbouring duplicates.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool both_plain_rects(const std::string& a, const std::string& b) {
  // Two different spellings that both contain "rect" count as one shape, while exactly "roundrect"
  // stays apart: "rect" against "rectangle" is no change, "rect" against "roundrect" is one.
  const auto plain = [](const std::string& s) { return s.find("rect") != std::string::npos && s != "roundrect"; };
  return plain(a) && plain(b);
}

// The tests of a pair's changes, in the order their texts come.
bool moved(const PadRecord& b, const PadRecord& l) {
  return std::abs(b.x - l.x) > kTolerance || std::abs(b.y - l.y) > kTolerance;
}
bool resized(const PadRecord& b, const PadRecord& l) {
  // A pad of 1 x 2 at 0 degrees covers the same copper as one of 2 x 1 at 90, so the library's
  // sizes are swapped when the angles are a quarter turn apart. The reduction makes the sign
  // irrelevant: 0 - 90 = -90 becomes 90.
  const bool quarter = std::abs(reduce_rotation(b.rotation - l.rotation) - 90.0) < 0.1;
  const double lx = quarter ? l.size_y : l.size_x, ly = quarter ? l.size_x : l.size_y;
  return std::abs(b.size_x - lx) > kTolerance || std::abs(b.size_y - ly) > kTolerance;
}
bool redrilled(const PadRecord& b, const PadRecord& l) { return std::abs(b.drill - l.drill) > kTolerance; }
bool reshaped(const PadRecord& b, const PadRecord& l) {
  // An empty shape on either side means the shape is not known there, so it is not reported as a
  // change.
  return !b.shape.empty() && !l.shape.empty() && b.shape != l.shape && !both_plain_rects(b.shape, l.shape);
}
// Has to stay true for exactly the pairs that get a text from pair_changes: best_pad_frame picks
// the frame by this test and then reports it through the texts.
bool has_change(const PadRecord& b, const PadRecord& l) {
  return moved(b, l) || resized(b, l) || redrilled(b, l) || b.surface != l.surface || reshaped(b, l);
}

// b is the placed pad and l the library pad, so each text reads from what is on the board to what
// a replace would bring.
json pair_changes(const PadRecord& b, const PadRecord& l) {
  json changes = json::array();
  if (moved(b, l)) {
    changes.push_back("moved from (" + shown(b.x) + ", " + shown(b.y) + ") to (" + shown(l.x) + ", " + shown(l.y) + ")");
  }
  if (resized(b, l)) {
    changes.push_back("size " + shown(b.size_x) + " x " + shown(b.size_y) + " to " + shown(l.size_x) + " x " +
                      shown(l.size_y));
  }
  if (redrilled(b, l)) changes.push_back("drill " + shown(b.drill) + " to " + shown(l.drill));
  if (b.surface != l.surface) changes.push_back(l.surface ? "through-hole to surface" : "surface to through-hole");
  if (reshaped(b, l)) changes.push_back("shape " + b.shape + " to " + l.shape);
  return changes;
}

// The library's pads by name, each name's pads in library order.
using NameIndex = std::unordered_map<std::string_view, std::vector<std::size_t>>;
// The keys are views into the records' names, so the library list must outlive the index and keep
// its records in place.
NameIndex index_by_name(std::span<const PadRecord> library) {
  NameIndex by_name;
  by_name.reserve(library.size());
  for (std::size_t i = 0; i < library.size(); ++i) by_name[library[i].name].push_back(i);
  return by_name;
}

// The comparison over a prebuilt index; with `texts` false the changed
// entries carry no texts (enough to size the diff).
PadDiff compare_indexed(std::span<const PadRecord> library, const NameIndex& by_name, std::span<const PadRecord> placed,
                        bool texts) {
  // One flag per library pad, set once it has a partner, so that several pads of one name pair one
  // to one.
  std::vector<char> matched(library.size(), 0);
  PadDiff diff;
  std::vector<std::string> removed;
  for (const PadRecord& b : placed) {
    const auto named = by_name.find(b.name);
    std::optional<std::size_t> best;
    double best_distance = 0.0;
    if (named != by_name.end()) {
      for (const std::size_t i : named->second) {
        if (matched[i]) continue;
        const double d = std::hypot(b.x - library[i].x, b.y - library[i].y);
        // The nearest free pad of the same name wins, and the strict "<" keeps the earlier library
        // pad on a tie. With library pads "1" at x = 0 and x = 5, a placed "1" at x = 4.9 takes
        // the second, 0.1 away against 4.9.
        if (!best || d < best_distance) {
          best = i;
          best_distance = d;
        }
      }
    }
    // A placed pad left without a partner counts, also when its name occurs
    // in the library: a replace would take it away.
    if (!best) {
      removed.push_back(b.name);
      continue;
    }
    matched[*best] = 1;
    if (!texts) {
      // The null entry only makes size() count the pad; no text is built for a frame that may
      // lose.
      if (has_change(b, library[*best])) diff.changed.push_back(nullptr);
      continue;
    }
    json changes = pair_changes(b, library[*best]);
    if (!changes.empty()) diff.changed.push_back({{"changes", std::move(changes)}, {"pad", b.name}});
  }
  std::vector<std::string> added;
  for (std::size_t i = 0; i < library.size(); ++i) {
    if (!matched[i]) added.push_back(library[i].name);
  }
  // Names are merged before they are counted, so three unpaired pads of one name add 1 to the
  // diff's size, not 3.
  diff.added = sorted_unique(std::move(added));
  diff.removed = sorted_unique(std::move(removed));
  return diff;
}

}  // namespace

double reduce_rotation(double degrees) {
  // std::fmod keeps the sign of its first argument: 270 gives 90, but -45 stays -45 and needs the
  // 180 added to become 135.
  double r = std::fmod(degrees, 180.0);
  if (r < 0) r += 180.0;
  // A tiny negative remainder plus 180 can round to exactly 180.0, which lies outside the range
  // and stands for the same direction as 0.
  return r >= 180.0 ? 0.0 : r;
}

std::vector<PadRecord> parse_library_pads(const json& footprint) {
  std::vector<PadRecord> out;
  const json* pads = support::member(footprint, "pads");
  if (pads == nullptr || !pads->is_array()) return out;
  out.reserve(pads->size());
  for (const json& pad : *pads) {
    PadRecord r;
    const json* number = support::member(pad, "number");
    // A text is taken without quotes, which dump() would add; a numeric 1 becomes "1" and so can
    // pair with a board pad named "1". A missing number becomes the text "null".
    r.name = number == nullptr ? "null" : number->is_string() ? number->get<std::string>() : number->dump();
    r.shape = support::text_member(pad, "shape");
    const json* at = support::member(pad, "at");
    const json* size = support::member(pad, "sizeMm");
    r.x = number_at(at, 0);
    r.y = number_at(at, 1);
    r.size_x = number_at(size, 0);
    r.size_y = number_at(size, 1);
    r.rotation = reduce_rotation(number_member(pad, "rotation"));
    r.drill = number_member(pad, "drillMm");
    r.surface = support::text_member(pad, "type") == "smd";
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<const json*> find_by_ref(const json& pads, std::string_view designator) {
  std::vector<const json*> out;
  if (!pads.is_array()) return out;
  for (const json& pad : pads) {
    const json* ref = support::member(pad, "ref");
    // The result points into `pads`, so the caller must keep that JSON alive and unchanged while
    // using it.
    if (ref != nullptr && ref->is_string() && ref->get_ref<const std::string&>() == designator) out.push_back(&pad);
  }
  return out;
}

std::unordered_map<std::string, std::vector<const json*>> pads_by_ref(const json& pads) {
  std::unordered_map<std::string, std::vector<const json*>> out;
  if (!pads.is_array()) return out;
  for (const json& pad : pads) {
    const json* ref = support::member(pad, "ref");
    if (ref != nullptr && ref->is_string()) out[ref->get<std::string>()].push_back(&pad);
  }
  return out;
}

std::vector<std::vector<PadRecord>> parse_board_pads(const json& component, std::span<const json* const> pads) {
  const double cx = number_member(component, "x"), cy = number_member(component, "y");
  const double rot = number_member(component, "rotation");
  // Any side text other than "bottom", a missing one included, is treated as top.
  const bool bottom = support::text_member(component, "side") == "bottom";
  const std::span<const Frame> frames = bottom ? std::span<const Frame>(kBottomFrames) : std::span<const Frame>(kTopFrames);
  // The pads as placed (offsets from the part's origin), read once for every frame.
  std::vector<PadRecord> raw;
  raw.reserve(pads.size());
  for (const json* pad : pads) {
    PadRecord r;
    r.name = support::text_member(*pad, "name");
    r.shape = support::text_member(*pad, "shape");
    r.x = number_member(*pad, "x") - cx;
    r.y = number_member(*pad, "y") - cy;
    r.size_x = number_member(*pad, "sizeX");
    r.size_y = number_member(*pad, "sizeY");
    // Kept unreduced here, since each frame first takes the part's rotation off with its own sign
    // and reduces afterwards.
    r.rotation = number_member(*pad, "rotation");
    const json* drill = support::member(*pad, "drill");
    r.drill = number_or_zero(drill);
    // The board side tells a surface pad by a missing drill or one of exactly 0, where the library
    // side goes by the type text "smd".
    r.surface = drill == nullptr || (drill->is_number() && drill->get<double>() == 0.0);
    raw.push_back(std::move(r));
  }
  std::vector<std::vector<PadRecord>> out;
  out.reserve(frames.size());
  for (const Frame& f : frames) {
    // Undoes the part's rotation. For a top part at 90 degrees, a pad placed at offset (0, 1) gets
    // theta = -90, c = 0 and s = -1, which gives x = 0 - 1 * -1 = 1 and y = 0: the pad sits at (1,
    // 0) in the footprint.
    const double theta = -f.g * rot * kDegToRad;
    const double c = std::cos(theta), s = std::sin(theta);
    std::vector<PadRecord> list = raw;
    for (PadRecord& r : list) {
      // Both offsets are saved first, because r.x is overwritten before r.y is worked out from the
      // old x.
      const double dx = r.x, dy = r.y;
      r.x = (dx * c - dy * s) * f.sx;
      r.y = (dx * s + dy * c) * f.sy;
      r.rotation = reduce_rotation(r.rotation - f.g * rot);
    }
    out.push_back(std::move(list));
  }
  return out;
}

PadDiff compare_pads(std::span<const PadRecord> library, std::span<const PadRecord> placed) {
  return compare_indexed(library, index_by_name(library), placed, true);
}

PadDiff best_pad_frame(const std::vector<std::vector<PadRecord>>& frames, std::span<const PadRecord> library) {
  if (frames.empty()) return PadDiff{};
  const NameIndex by_name = index_by_name(library);
  // Each frame sized without its texts; only the winner's texts are written.
  std::size_t best = 0, best_size = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const std::size_t size = compare_indexed(library, by_name, frames[f], false).size();
    // The first frame is taken whatever its size, which gives best_size its starting value.
    if (f == 0 || size < best_size) {
      best = f;
      best_size = size;
    }
    // No later frame can beat a diff of size 0, and a tie would keep this one anyway.
    if (best_size == 0) break;
  }
  return compare_indexed(library, by_name, frames[best], true);
}

json diff_json(const PadDiff& diff) {
  return {{"padsAdded", diff.added}, {"padsRemoved", diff.removed}, {"padsChanged", diff.changed}};
}

}  // namespace footprint
