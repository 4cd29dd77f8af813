// The sheet dump: asked of the agent, read into the sheet model; item ids;
// millimetres and sheet units.
#include <algorithm>
#include <cmath>
#include <limits>

#include "zeziru/agent/agent.hpp"
#include "eda_checks/input.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "eda_base/rounding.hpp"

namespace schwire {
namespace {

using nlohmann::json;

// Static, so that the references handed out by at_pos stay valid after the call.
const json& null_json() {
  static const json null;
  return null;
}

constexpr auto& member_of = support::member_or_null_ref;

// A position past the end, or a value that is no array, reads as null, which the number readers
// turn into 0. Otherwise the result refers into arr, so arr must outlive it.
const json& at_pos(const json& arr, std::size_t i) { return arr.is_array() && i < arr.size() ? arr[i] : null_json(); }

// Only a JSON integer in the signed 64-bit range counts; anything else is 0.
std::int64_t int_of(const json& v) {
  // The unsigned case has to be tested first, because the JSON library also reports unsigned
  // numbers as integers. A value of 2 to the power 63 would otherwise wrap to a negative number;
  // here it becomes 0.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u)
                                                                                      : 0;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return 0;
}

// A malformed point becomes (0, 0) instead of being dropped, so the result has as many points as
// the array and indexes still agree.
std::vector<Point> points_of(const json& v) {
  std::vector<Point> out;
  if (!v.is_array()) return out;
  out.reserve(v.size());
  for (const json& p : v) out.push_back({int_of(at_pos(p, 0)), int_of(at_pos(p, 1))});
  return out;
}

std::array<std::int64_t, 4> quad_of(const json& v) {
  return {int_of(at_pos(v, 0)), int_of(at_pos(v, 1)), int_of(at_pos(v, 2)), int_of(at_pos(v, 3))};
}

SheetComponent component_of(const json& m) {
  SheetComponent c;
  c.ref = sch::json_text(member_of(m, "ref"));
  c.x = int_of(member_of(m, "x"));
  c.y = int_of(member_of(m, "y"));
  c.lib = sch::json_text(member_of(m, "lib"));
  c.lib_path = sch::json_text(member_of(m, "libPath"));
  c.rot = int_of(member_of(m, "rot"));
  c.mirror = support::true_member(m, "mirror");
  c.des = quad_of(member_of(m, "des"));
  c.cmt = quad_of(member_of(m, "cmt"));
  // The box is set only from exactly four members; otherwise the component keeps its default,
  // unlike des and cmt, which fill gaps with 0.
  if (const json& box = member_of(m, "box"); box.is_array() && box.size() == 4) c.box = quad_of(box);
  return c;
}

// Reads one common shape for the kinds that are not components. Fields that an item does not carry
// come out as zero or empty, so check kind before relying on them.
SheetItem item_of(const json& m, char kind) {
  SheetItem it;
  it.kind = kind;
  it.key = sch::json_text(member_of(m, "key"));
  it.pts = points_of(member_of(m, "pts"));
  if (const json& entries = member_of(m, "entries"); entries.is_array()) {
    for (const json& e : entries) {
      it.entries.push_back({sch::json_text(at_pos(e, 0)), int_of(at_pos(e, 1)), int_of(at_pos(e, 2)),
                            int_of(at_pos(e, 3))});
    }
  }
  it.x = int_of(member_of(m, "x"));
  it.y = int_of(member_of(m, "y"));
  it.cx = int_of(member_of(m, "cx"));
  it.cy = int_of(member_of(m, "cy"));
  it.text = sch::json_text(member_of(m, "text"));
  it.rot = int_of(member_of(m, "rot"));
  it.w = int_of(member_of(m, "w"));
  it.h = int_of(member_of(m, "h"));
  it.file = sch::json_text(member_of(m, "file"));
  return it;
}

// A pin comes as an array read by position, so the indexes here must match the order the agent
// writes. A short array leaves the remaining fields at zero, false or the text made from null.
SheetPin pin_of(const json& p) {
  SheetPin pin;
  pin.ref = sch::json_text(at_pos(p, 0));
  pin.number = sch::json_text(at_pos(p, 1));
  pin.name = sch::json_text(at_pos(p, 2));
  pin.type = int_of(at_pos(p, 3));
  pin.x = int_of(at_pos(p, 4));
  pin.y = int_of(at_pos(p, 5));
  pin.dir = int_of(at_pos(p, 6));
  const json& hidden = at_pos(p, 7);
  pin.hidden = hidden.is_boolean() && hidden.get<bool>();
  return pin;
}

// Halves move away from zero whatever the current rounding mode: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) { return std::round(v); }

}  // namespace

// Tolerant by design of its readers: a part of the wrong type is left empty or at its default, and
// no error is returned. Components are split off into their own list, so items holds the other
// kinds, including unknown ones.
SheetDump parse_sheet_dump(const json& data, std::string sheet) {
  SheetDump dump;
  dump.sheet = std::move(sheet);
  // units_to_mm divides by k, so a zero, negative or non-numeric value is ignored and the model's
  // default stays.
  if (const json& k = member_of(data, "k"); k.is_number() && k.get<double>() > 0) dump.k = k.get<double>();
  dump.page = member_of(data, "page");
  dump.document = sch::json_text(member_of(data, "document"));
  if (const json& items = member_of(data, "items"); items.is_array()) {
    for (const json& m : items) {
      const json& t = member_of(m, "t");
      const std::string tt = t.is_string() ? t.get<std::string>() : std::string();
      // Only the first letter decides the kind. An item without one is kept under '?', which the
      // searches for wires, buses and junctions pass over.
      const char kind = tt.empty() ? '?' : tt.front();
      if (kind == 'C') {
        dump.components.push_back(component_of(m));
      } else {
        dump.items.push_back(item_of(m, kind));
      }
    }
  }
  if (const json& pins = member_of(data, "pins"); pins.is_array()) {
    dump.pins.reserve(pins.size());
    for (const json& p : pins) dump.pins.push_back(pin_of(p));
  }
  return dump;
}

// Runs its steps in a fixed order and returns the first refusal as a ready reply. The dump request
// does not name a sheet, so the wanted sheet must be opened before the agent is asked.
std::expected<SheetDump, json> read_sheet_dump(const json& args) {
  if (auto refusal = zeziru::require_zeziru_ready()) return std::unexpected(std::move(*refusal));
  auto sheet = sch::sheet_arg(args);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  if (auto refusal = zeziru::open_or_error_reply(*sheet, 60)) return std::unexpected(std::move(*refusal));
  const json reply =
      agent::call_agent({agent::cmd::sch_dump, {}, std::nullopt, support::timeout_duration(args, 120)});
  auto data = sch::agent_reply_data(reply);
  if (!data) return std::unexpected(std::move(data.error()));
  return parse_sheet_dump(*data, std::move(*sheet));
}

// Builds the id from the key alone: a word chosen by the key's first letter, a dash and a hash.
// The same key therefore gives the same id on a later read, without a stored table.
std::string item_id(std::string_view key) {
  std::string_view word = "item";
  if (!key.empty()) {
    switch (key.front()) {
      case 'B': word = "bus"; break;
      case 'E': word = "entry"; break;
      case 'J': word = "junction"; break;
      case 'N': word = "label"; break;
      case 'O': word = "power"; break;
      case 'P': word = "port"; break;
      case 'S': word = "sheet"; break;
      case 'T': word = "text"; break;
      case 'W': word = "wire"; break;
      case 'X': word = "noconnect"; break;
      default: break;
    }
  }
  std::string out(word);
  out += '-';
  out += support::fnv1a_hex(key);
  return out;
}

// These words are separate from the id prefixes above: 'E' is busEntry here but entry in an id,
// and 'O' is powerPort here but power there.
std::string_view kind_name(char letter) {
  switch (letter) {
    case 'B': return "bus";
    case 'E': return "busEntry";
    case 'J': return "junction";
    case 'N': return "label";
    case 'O': return "powerPort";
    case 'P': return "port";
    case 'S': return "sheet";
    case 'T': return "text";
    case 'W': return "wire";
    case 'X': return "noConnect";
    default: return "item";
  }
}

// The hash cannot be turned back into a key, so the id of each item is recomputed until one
// matches. The pointer leads into the caller's items and is valid only as long as they are.
std::optional<std::pair<std::size_t, const SheetItem*>> find_item_by_id(std::span<const SheetItem> items,
                                                                         std::string_view id) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (item_id(items[i].key) == id) return std::pair{i, &items[i]};
  }
  return std::nullopt;
}

// k is the number of units per inch. With k at 1000, 2.54 mm gives 100 units, and 1 mm gives
// 39.37, rounded to 39.
std::int64_t mm_to_unit(double mm, double k) {
  const double v = round_half_away(mm * k / 25.4);
  // These cases are settled before the cast, since converting NaN or an out-of-range double to an
  // integer is undefined. Values too large either way stop at the integer limits.
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The way back does not undo the rounding to whole units: 1 mm stored as 39 units at k = 1000
// reads as 0.9906 mm.
double units_to_mm(double k, std::int64_t v) {
  return eda_checks::round4(static_cast<double>(v) * 25.4 / k);
}

json point_to_mm(double k, Point p) {
  const auto one = [&](std::int64_t v) -> json {
    const double mm = units_to_mm(k, v);
    // JSON has no number for infinity or NaN, so such a coordinate is given as null.
    return std::isfinite(mm) ? json(mm) : json(nullptr);
  };
  return json::array({one(p.x), one(p.y)});
}

// A string is taken as a pin and nothing else; if no pin matches, it is not tried as coordinates.
// A pin's position is used in units as it stands, with no trip through millimetres.
std::optional<Point> resolve_point(const SheetDump& dump, const json& value) {
  if (value.is_string()) {
    const SheetPin* pin = find_pin(dump.pins, value.get_ref<const std::string&>());
    if (pin == nullptr) return std::nullopt;
    return pin->at();
  }
  const auto mm = eda_checks::input::parse_point(value);
  if (!mm) return std::nullopt;
  return Point{mm_to_unit(mm->x, dump.k), mm_to_unit(mm->y, dump.k)};
}

std::optional<Point> mm_point(const SheetDump& sheet, const json* value) {
  const auto mm = value != nullptr ? eda_checks::input::parse_point(*value) : std::nullopt;
  if (!mm) return std::nullopt;
  return Point{mm_to_unit(mm->x, sheet.k), mm_to_unit(mm->y, sheet.k)};
}

// Members that cannot be read are left out, so the result may be shorter than the input and its
// indexes need not match.
std::vector<Point> mm_to_units(double k, const json& values) {
  std::vector<Point> out;
  if (!values.is_array()) return out;
  for (const json& v : values) {
    if (const auto mm = eda_checks::input::parse_point(v)) out.push_back({mm_to_unit(mm->x, k), mm_to_unit(mm->y, k)});
  }
  return out;
}

// Writes a flat list without pair marks: (1,2) and (3,4) become 1,2,3,4. A reader has to take the
// numbers two at a time.
std::string points_list(std::span<const Point> points) {
  std::string out;
  for (const Point& p : points) {
    if (!out.empty()) out += ',';
    out += std::to_string(p.x);
    out += ',';
    out += std::to_string(p.y);
  }
  return out;
}

// Adds a horizontal part of 0 to 2 and a vertical part of 0, 3 or 6, giving a code from 0 to 8.
// For example, "Top Right" is 2 + 6 = 8 and "middle left" is 0 + 3 = 3.
int parse_justify(std::string_view word) {
  std::string w(word);
  std::ranges::transform(w, w.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const auto has = [&](std::string_view s) { return w.find(s) != std::string::npos; };
  // Right is tested before centre, so "right center" gives 2 here.
  const int horizontal = has("right") ? 2 : (has("center") || has("centre")) ? 1 : 0;
  // The word count separates a lone "center", which is horizontal only and gives 1, from "center
  // center", which is centred both ways and gives 1 + 3 = 4. Only spaces divide words.
  bool two_words = false;
  {
    std::size_t words = 0;
    bool in_word = false;
    for (char c : w) {
      if (c == ' ') {
        in_word = false;
      } else if (!in_word) {
        in_word = true;
        ++words;
      }
    }
    two_words = words >= 2;
  }
  int vertical = 0;
  if (has("top")) {
    vertical = 6;
  } else if (has("middle")) {
    vertical = 3;
  } else if (has("center") && !has("left") && !has("right") && two_words) {
    vertical = 3;
  }
  return horizontal + vertical;
}

json failure_reply(std::string_view code, std::string_view message) {
  return {{"success", false}, {"errorCode", code}, {"error", message}};
}

json bad_args_reply(std::string_view message) {
  return {{"success", false}, {"errorCode", "bad_args"}, {"error", message}};
}

// For messages built at run time: the string is moved into the reply instead of being copied from
// a view.
json bad_args_reply_owned(std::string message) {
  return {{"success", false}, {"errorCode", "bad_args"}, {"error", std::move(message)}};
}

}  // namespace schwire
