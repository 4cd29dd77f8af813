// The 14 review checks. Each reads the board object (sections as the agent's
// board read answers them) or the schematic object and returns its findings;
// a member that is missing or of another type makes a check pass over the
// item. Positions and distances are in mil.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "agent/agent.hpp"
#include "jsonio.hpp"
#include "review/review.hpp"
#include "text.hpp"

namespace review {
namespace {

using nlohmann::json;
using Findings = std::vector<json>;

// Kept in lower case: for a comment with non-ASCII characters, is_placeholder lowers the comment
// and then compares it exactly with these entries.
constexpr std::array<std::string_view, 12> kPlaceholders = {
    "comment", "value", "*", "?", "n/a", "na", "tbd", "xxx", "component", "designator", "part", "unknown"};
// Compared with all the letters of a designator taken together, so "TP3" matches "TP" while "TPS3"
// matches nothing here. Entries must be upper case, because is_part_designator gathers only
// upper-case letters.
constexpr std::array<std::string_view, 8> kNonPartLetters = {"TP", "FID", "MH", "H", "LOGO", "NET", "PWR", "GND"};

struct Vendor {
  std::string_view name;
  // Unused places stay empty. The vendor check has to skip them, because a search for an empty key
  // succeeds in any text.
  std::array<std::string_view, 3> keys;
};
constexpr std::array<Vendor, 3> kVendors = {{{"Mouser", {"mouser", {}, {}}},
                                             {"DigiKey", {"digikey", "digi-key", "digi key"}},
                                             {"LCSC", {"lcsc", "jlcpcb", {}}}}};

// Rule kind numbers with the names used in findings. The table serves twice: it raises a disabled
// rule of these kinds to an error, and it lists, in this order, the kinds a board must have
// enabled.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> kCriticalKinds = {
    {{0, "Clearance"}, {2, "Width"}, {42, "HoleSize"}, {15, "ShortCircuit"}}};

constexpr double kGridMil = 5;
constexpr double kEdgeMarginMil = 20;

// One static array shared by all callers, so section_array can answer a reference even when the
// section is missing; a local array would be gone by the time the caller loops over it.
const json& empty_array() {
  static const json empty = json::array();
  return empty;
}

// A member that is present but null still gives a pointer; only a missing key or a value that is
// no object gives nullptr. Callers therefore test the type themselves.
const json* find(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it != obj.end() ? &*it : nullptr;
}

// The array under `key` of the section `section` of an object.
const json& section_array(const json& obj, std::string_view section, std::string_view key) {
  const json* s = find(obj, section);
  const json* list = s != nullptr ? find(*s, key) : nullptr;
  return list != nullptr && list->is_array() ? *list : empty_array();
}

// The text under `key`, or empty; a view into the object.
std::string_view text_view(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

std::string text_member(const json& obj, std::string_view key) { return std::string(text_view(obj, key)); }

// Takes integers and fractions alike, unlike integer_of, since positions may come as either.
std::optional<double> number_member(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A JSON integer that fits a signed 64-bit integer (1.0 is none).
std::optional<std::int64_t> integer_of(const json* v) {
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // The library keeps non-negative parsed integers as unsigned, so the range is tested before the
  // cast: 9223372036854775808 gives none instead of wrapping to a negative number.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

// A member that is missing or not a boolean matches neither true nor false. Asking for `enabled`
// false thus finds only rules that say so outright, and a rule without the flag counts as enabled.
bool bool_is(const json& obj, std::string_view key, bool want) {
  const json* v = find(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>() == want;
}

// An id as the service's argument reader renders it: a text unchanged, any
// other value its compact JSON (57 and "57" are one id).
std::string id_text(const json& v) { return v.is_string() ? v.get<std::string>() : eda_checks::jsonio::dump(v); }

std::string mil(double v) { return eda_checks::text::plain_number(v); }

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass the
// comparison.
bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends the text in Unicode lower case; an ASCII text (the usual one) is
// lowered in place without a copy of its own.
void append_lower(std::string& out, std::string_view s) {
  if (!is_ascii(s)) {
    out += eda_checks::text::to_lower(s);
    return;
  }
  // Lowering starts at the old end, so text already in the buffer stays untouched.
  const std::size_t at = out.size();
  out += s;
  for (std::size_t i = at; i < out.size(); ++i) out[i] = eda_checks::text::ascii_lower(out[i]);
}

bool is_placeholder(std::string_view comment) {
  // An empty comment is no placeholder, so parts without a comment are not reported by either
  // placeholder check.
  if (comment.empty()) return false;
  if (is_ascii(comment)) {
    return std::ranges::any_of(kPlaceholders, [comment](std::string_view p) {
      return eda_checks::text::iequals_ascii(comment, p);
    });
  }
  const std::string lower = eda_checks::text::to_lower(comment);
  return std::ranges::find(kPlaceholders, lower) != kPlaceholders.end();
}

const json& components_of(const json& obj) { return section_array(obj, "components", "components"); }
const json& rules_of(const json& board) { return section_array(board, "rules", "rules"); }

// Calls fn(name, value) for each parameter of a part with a name and a
// value that is not blank: the name trimmed and lower-cased (in `name_buf`,
// reused from part to part), the value trimmed.
template <class Fn>
void for_each_param(const json& part, std::string& name_buf, Fn&& fn) {
  const json* params = find(part, "params");
  if (params == nullptr || !params->is_array()) return;
  for (const json& p : *params) {
    if (!p.is_object()) continue;
    // Both members in one walk over the parameter's object.
    const json* name = nullptr;
    std::string_view value;
    for (const auto& [key, member] : p.get_ref<const json::object_t&>()) {
      if (std::string_view(key) == "name") {
        name = &member;
      } else if (std::string_view(key) == "value" && member.is_string()) {
        value = member.template get_ref<const std::string&>();
      }
    }
    // The name's type is tested only after the walk, because the members may come in any order. A
    // value that is no text leaves `value` empty, and the parameter is dropped just below.
    if (name == nullptr || !name->is_string()) continue;
    value = eda_checks::text::trim(value);
    if (value.empty()) continue;
    // Clearing the buffer here ends the life of the name view given to the previous call, so fn
    // must copy any name it wants to keep.
    name_buf.clear();
    append_lower(name_buf, eda_checks::text::trim(name->get_ref<const std::string&>()));
    fn(std::string_view(name_buf), value);
  }
}

struct OutlineBoxMil {
  double left, right, bottom, top;
};

std::optional<OutlineBoxMil> outline_box_mil(const json& board) {
  const json* outline = find(board, "outline");
  // Both outline checks rest on this test: unless the section says `ok` true and names
  // "boardOutline" as its source, there is no box and they report nothing.
  if (outline == nullptr || !bool_is(*outline, "ok", true) || text_member(*outline, "source") != "boardOutline") {
    return std::nullopt;
  }
  const auto l = number_member(*outline, "leftMil"), r = number_member(*outline, "rightMil");
  const auto b = number_member(*outline, "bottomMil"), t = number_member(*outline, "topMil");
  // All four sides are needed; a box with a guessed side would put parts wrongly inside or
  // outside.
  if (!l || !r || !b || !t) return std::nullopt;
  return OutlineBoxMil{*l, *r, *b, *t};
}

struct Placed {
  std::string designator;
  double x, y;
};

// A part's designator and numeric position, read in one walk over its object.
std::optional<Placed> placed(const json& part) {
  if (!part.is_object()) return std::nullopt;
  const json *designator = nullptr, *x = nullptr, *y = nullptr;
  for (const auto& [key, value] : part.get_ref<const json::object_t&>()) {
    const std::string_view k = key;
    if (k == "designator") {
      designator = &value;
    } else if (k == "xMil") {
      x = &value;
    } else if (k == "yMil") {
      y = &value;
    }
  }
  // Without two numeric coordinates the part is left out of the position checks. A missing
  // designator is no reason to skip it; the part is kept with an empty one.
  if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) return std::nullopt;
  return Placed{designator != nullptr && designator->is_string() ? designator->get<std::string>() : std::string(),
                x->get<double>(), y->get<double>()};
}

// The -1 that stands for an unreadable kind is not in the table, so such a rule counts as not
// critical.
bool is_critical(std::int64_t kind) {
  return std::ranges::any_of(kCriticalKinds, [kind](const auto& k) { return k.first == kind; });
}

// Designators used more than once, in byte order: the designators copied
// side by side into one buffer (so that sorting reads compact memory rather
// than the scattered strings of the parts), sorted, then counted by runs.
void count_designators(const json& obj, std::string_view source, Findings& out) {
  const json& parts = components_of(obj);
  std::string arena;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length in `arena`
  spans.reserve(parts.size());
  for (const json& part : parts) {
    const std::string_view d = text_view(part, "designator");
    // Parts without a designator are left out, otherwise several of them would be reported as
    // duplicates of an empty name.
    if (d.empty()) continue;
    spans.emplace_back(arena.size(), d.size());
    arena += d;
  }
  // The views are made only after the last append, because a growing `arena` may move its memory
  // and leave earlier views dangling. That is why the first loop records offsets.
  std::vector<std::string_view> designators;
  designators.reserve(spans.size());
  for (const auto& [at, size] : spans) designators.emplace_back(arena.data() + at, size);
  std::ranges::sort(designators);
  for (std::size_t i = 0; i < designators.size();) {
    // Equal designators now lie side by side, and i to j spans one run. With C1, R1, R1, R1, U2
    // and i at 1, j stops at 4 and n is 3.
    std::size_t j = i + 1;
    while (j < designators.size() && designators[j] == designators[i]) ++j;
    const std::size_t n = j - i;
    const std::string_view d = designators[i];
    // Moving on before the test below is needed: a designator used once takes the continue, and
    // the loop would otherwise stay on it forever.
    i = j;
    if (n < 2) continue;
    out.push_back(finding("duplicate_designators", "error",
                          "Designator " + std::string(d) + " occurs " + std::to_string(n) + " times on the " +
                              std::string(source) + ".",
                          "designator", d));
  }
}

// The whole text must be digits after an optional sign: "+5" gives 5, while "-", "2.0" and a
// quoted "2" give none.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  const bool negative = s[0] == '-';
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int d = s[i] - '0';
    // The limit is tested before multiplying, as signed overflow is undefined. Negative numbers
    // are built downwards so that the lowest value fits too: after 922337203685477580, a last
    // digit 8 is refused for a positive number but accepted for a negative one.
    if (negative ? v < (std::numeric_limits<std::int64_t>::min() + d) / 10
                 : v > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
      return std::nullopt;
    }
    v = negative ? v * 10 - d : v * 10 + d;
  }
  return v;
}

}  // namespace

json finding(std::string_view check, std::string_view severity, std::string message, std::string_view member,
             std::string_view text) {
  // Members put straight into the object: an initializer list would build
  // each pair as an array first.
  json f(json::value_t::object);
  auto& members = f.get_ref<json::object_t&>();
  members.emplace("check", check);
  members.emplace("severity", severity);
  members.emplace("message", std::move(message));
  // With an empty text the member is left out altogether rather than stored empty; finding_before
  // reads a missing member as empty text.
  if (!text.empty()) members.insert_or_assign(std::string(member), json(text));
  return f;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // decode_utf8 moves `pos` past the character, which is what lets the loop end. The `continue`
    // statements in the switch go on with the while loop and skip the code after it.
    const char32_t cp = eda_checks::text::decode_utf8(text, pos);
    switch (cp) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      default: break;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
      out += hex;
    } else {
      // The original bytes are copied rather than encoded again from the code point.
      out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

// Digits and signs are ignored and the remaining letters must match an entry as a whole: "TP12"
// gives "TP" and is no part, "R5" gives "R" and is one. A designator without letters, even an
// empty one, also counts as a part.
bool is_part_designator(std::string_view designator) {
  std::string letters;
  const auto keep = [&letters](char c) {
    if (c >= 'A' && c <= 'Z') letters += c;
  };
  if (is_ascii(designator)) {
    for (const char c : designator) keep(eda_checks::text::ascii_upper(c));
  } else {
    for (const char c : eda_checks::text::to_upper(designator)) keep(c);
  }
  return std::ranges::find(kNonPartLetters, letters) == kNonPartLetters.end();
}

Findings check_placeholder_values(const json& board, const json*) {
  Findings out;
  for (const json& part : components_of(board)) {
    const std::string_view comment = eda_checks::text::trim(text_view(part, "comment"));
    // The trimmed comment is both tested and quoted, so " TBD " matches and appears in the message
    // as "TBD".
    if (!is_placeholder(comment)) continue;
    const std::string d = text_member(part, "designator");
    out.push_back(finding("placeholder_values", "error",
                          d + " has placeholder Comment " + review::quoted(comment) + " \u2014 it will reach the BOM as-is.",
                          "designator", d));
  }
  return out;
}

Findings check_single_pin_nets(const json& board, const json*) {
  Findings out;
  for (const json& net : section_array(board, "nets", "nets")) {
    // A pad count that is missing or no integer compares unequal to 1, so such a net is passed
    // over, as is one with 0 pads.
    if (integer_of(find(net, "pads")) != 1) continue;
    const std::string name = text_member(net, "name");
    out.push_back(finding("single_pin_nets", "warning",
                          "Net " + review::quoted(name) + " has a single pad \u2014 it connects to nothing.", "net", name));
  }
  return out;
}

Findings check_unused_mechanical_layers(const json& board, const json*) {
  // The occupied layers are gathered first, so each layer below needs just one lookup instead of a
  // walk over the occupancy list.
  std::set<std::string, std::less<>> occupied;
  for (const json& entry : section_array(board, "occupancy", "occupancy")) {
    if (const json* id = find(entry, "layerId")) occupied.insert(id_text(*id));
  }
  Findings out;
  for (const json& layer : section_array(board, "layers", "layers")) {
    if (text_member(layer, "kind") != "mechanical" || !bool_is(layer, "displayed", true)) continue;
    const json* id = find(layer, "id");
    // A layer without an id is looked up as empty text, so it is normally reported as unused.
    if (occupied.contains(id != nullptr ? id_text(*id) : std::string())) continue;
    const std::string name = text_member(layer, "name");
    out.push_back(finding("unused_mechanical_layers", "info",
                          "Mechanical layer " + review::quoted(name) + " is enabled but carries no primitives.", "layer", name));
  }
  return out;
}

Findings check_off_grid_components(const json& board, const json*) {
  Findings out;
  for (const json& part : components_of(board)) {
    const auto p = placed(part);
    if (!p) continue;
    // Coordinates are rounded to whole mils first, so small fractions do not count as off grid:
    // 100.4 becomes 100 and passes, 102.4 becomes 102, leaves 2 and is reported. One coordinate
    // off the grid is enough.
    const double rx = std::round(p->x), ry = std::round(p->y);
    if (std::fmod(rx, kGridMil) == 0 && std::fmod(ry, kGridMil) == 0) continue;
    out.push_back(finding("off_grid_components", "info",
                          p->designator + " sits at (" + mil(p->x) + ", " + mil(p->y) + ") mil \u2014 off the " +
                              mil(kGridMil) + " mil grid.",
                          "designator", p->designator));
  }
  return out;
}

Findings check_duplicate_designators(const json& board, const json* sheet) {
  Findings out;
  // Sheet and board are counted apart, since a part normally appears once on each; counted
  // together, every such part would look like a duplicate. The sheet is optional, the board is
  // not.
  if (sheet != nullptr) count_designators(*sheet, "sheet", out);
  count_designators(board, "board", out);
  return out;
}

Findings check_components_outside_board_outline(const json& board, const json*) {
  Findings out;
  const auto box = outline_box_mil(board);
  if (!box) return out;
  for (const json& part : components_of(board)) {
    const auto p = placed(part);
    // The comparisons are strict, so a part exactly on the outline is not outside; the edge check
    // reports it with distance 0. Only the part's position is tested, not its extent.
    if (!p || !(p->x < box->left || p->x > box->right || p->y < box->bottom || p->y > box->top)) continue;
    out.push_back(finding("components_outside_board_outline", "error",
                          p->designator + " sits at (" + mil(p->x) + ", " + mil(p->y) +
                              ") mil, outside the board bounding box (" + mil(box->left) + ".." + mil(box->right) +
                              ", " + mil(box->bottom) + ".." + mil(box->top) + " mil).",
                          "designator", p->designator));
  }
  return out;
}

Findings check_components_near_board_edge(const json& board, const json*) {
  Findings out;
  const auto box = outline_box_mil(board);
  if (!box) return out;
  for (const json& part : components_of(board)) {
    const auto p = placed(part);
    // Parts outside the box are left to the outline check, so a part is reported by at most one of
    // the two.
    if (!p || p->x < box->left || p->x > box->right || p->y < box->bottom || p->y > box->top) continue;
    // The nearest of the four sides counts. In a box of 0..1000 by 0..800, a part at (985.5, 400)
    // has the distances 985.5, 14.5, 400 and 400, so 14.5 is used and the part is reported.
    const double distance = std::min({p->x - box->left, box->right - p->x, p->y - box->bottom, box->top - p->y});
    // A distance of exactly 20 mil is accepted.
    if (!(distance < kEdgeMarginMil)) continue;
    // The distance is cut rather than rounded for the message: 19.9 reads as 19, where rounding
    // would say 20 mil and contradict "under the 20 mil margin".
    out.push_back(finding("components_near_board_edge", "warning",
                          p->designator + " origin is " + mil(std::trunc(distance)) + " mil from the board edge (under the " +
                              mil(kEdgeMarginMil) + " mil margin).",
                          "designator", p->designator));
  }
  return out;
}

Findings check_vendor_part_numbers(const json&, const json* sheet) {
  Findings out;
  if (sheet == nullptr) return out;
  std::string name_buf, text;
  for (const json& part : components_of(*sheet)) {
    const std::string_view d = text_view(part, "designator");
    if (!is_part_designator(d)) continue;
    text.clear();
    // All parameters of the part are joined into one text, names and values parted by spaces, so a
    // vendor key may turn up in a name or in a value. The buffer is shared by all parts and must
    // be cleared for each.
    for_each_param(part, name_buf, [&text](std::string_view name, std::string_view value) {
      if (!text.empty()) text += ' ';
      text += name;
      text += ' ';
      text += value;
    });
    // Only the first `missing_count` entries are filled. They are views of the names in the static
    // vendor table, so they stay valid.
    std::array<std::string_view, kVendors.size()> missing;
    std::size_t missing_count = 0;
    for (const Vendor& v : kVendors) {
      const bool found = std::ranges::any_of(v.keys, [&](std::string_view k) {
        return !k.empty() && text.find(k) != std::string::npos;
      });
      if (!found) missing[missing_count++] = v.name;
    }
    if (missing_count == 0) continue;
    constexpr std::string_view kTail = " part number (house rule: Mouser preferred, all three required).";
    std::string message;
    // The 40 bytes cover the words between the designator and the tail: " has no " takes 8 and
    // "Mouser / DigiKey / LCSC" takes 23, 31 in all.
    message.reserve(d.size() + 40 + kTail.size());
    message += d;
    message += " has no ";
    json list(json::value_t::array);
    auto& names = list.get_ref<json::array_t&>();
    names.reserve(missing_count);
    for (std::size_t i = 0; i < missing_count; ++i) {
      if (i > 0) message += " / ";
      message += missing[i];
      names.emplace_back(missing[i]);
    }
    message += kTail;
    json f = finding("vendor_part_numbers", "warning", std::move(message), "designator", d);
    // The vendors go into the finding as a list too, so a reader need not take the message apart.
    // If only a DigiKey key was found, the list is Mouser and LCSC.
    f.get_ref<json::object_t&>().insert_or_assign("missing", std::move(list));
    out.push_back(std::move(f));
  }
  return out;
}

Findings check_missing_datasheets(const json&, const json* sheet) {
  Findings out;
  if (sheet == nullptr) return out;
  std::string name_buf;
  for (const json& part : components_of(*sheet)) {
    const std::string_view d = text_view(part, "designator");
    if (!is_part_designator(d)) continue;
    bool has = false;
    for_each_param(part, name_buf, [&has](std::string_view name, std::string_view) {
      // "helpurl" must be the whole name, while "datasheet" may stand anywhere in it, as in
      // "Datasheet Link". Blank values never reach this function, so an empty datasheet parameter
      // does not count.
      has = has || name == "helpurl" || name.find("datasheet") != std::string_view::npos;
    });
    if (!has) {
      out.push_back(finding("missing_datasheets", "info", std::string(d) + " has no Datasheet parameter.", "designator", d));
    }
  }
  return out;
}

Findings check_schematic_placeholder_values(const json&, const json* sheet) {
  Findings out;
  if (sheet == nullptr) return out;
  for (const json& part : components_of(*sheet)) {
    const std::string_view comment = eda_checks::text::trim(text_view(part, "comment"));
    // Same test as for the board, but under a check name of its own, so a placeholder present in
    // both places gives two findings.
    if (!is_placeholder(comment)) continue;
    const std::string d = text_member(part, "designator");
    out.push_back(finding("schematic_placeholder_values", "error",
                          d + " on the sheet has placeholder Comment " + review::quoted(comment) + ".", "designator", d));
  }
  return out;
}

Findings check_disabled_design_rules(const json& board, const json*) {
  Findings out;
  for (const json& rule : rules_of(board)) {
    if (!bool_is(rule, "enabled", false)) continue;
    // A kind that is missing or no integer becomes -1; the disabled rule is still reported, but as
    // a warning.
    const std::int64_t kind = integer_of(find(rule, "kind")).value_or(-1);
    const std::string name = text_member(rule, "name");
    out.push_back(finding("disabled_design_rules", is_critical(kind) ? "error" : "warning",
                          "Design rule " + review::quoted(name) + " (" + agent::rule_kind_name(kind) +
                              ") is DISABLED \u2014 DRC will pass without ever applying it.",
                          "rule", name));
  }
  return out;
}

Findings check_missing_critical_rules(const json& board, const json*) {
  Findings out;
  const json& rules = rules_of(board);
  // A missing or empty rule list gives no findings: without this return, a board whose rules were
  // not read would be reported as lacking all four critical rules.
  if (rules.empty()) return out;
  std::set<std::int64_t> enabled;
  for (const json& rule : rules) {
    // Disabled rules do not count, so a board whose only clearance rule is disabled gets a finding
    // here and another from the disabled-rule check.
    if (bool_is(rule, "enabled", false)) continue;
    if (const auto kind = integer_of(find(rule, "kind"))) enabled.insert(*kind);
  }
  for (const auto& [kind, name] : kCriticalKinds) {
    if (enabled.contains(kind)) continue;
    out.push_back(finding("missing_critical_rules", "error", "No enabled " + std::string(name) + " rule on this board.",
                          "rule", name));
  }
  return out;
}

Findings check_duplicate_rule_priority(const json& board, const json*) {
  const auto json_text = [](const json& rule, std::string_view key) {
    const json* v = find(rule, key);
    return v != nullptr ? eda_checks::jsonio::dump(*v) : std::string();
  };
  // Keyed by the JSON text of kind and priority, so values of any type can be grouped. A missing
  // member gives empty text, and rules that both lack a priority therefore share a group.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
  for (const json& rule : rules_of(board)) {
    if (bool_is(rule, "enabled", false)) continue;
    groups[{json_text(rule, "kind"), json_text(rule, "priority")}].push_back(text_member(rule, "name"));
  }
  Findings out;
  for (auto& [key, names] : groups) {
    if (names.size() < 2) continue;
    // Sorting makes the message independent of the order in which the board lists its rules.
    std::ranges::sort(names);
    std::string joined;
    for (const std::string& n : names) {
      if (!joined.empty()) joined += ", ";
      joined += n;
    }
    // The kind was kept as text for grouping and is turned back into a number to find its name; if
    // it is no integer, the text itself is shown.
    const auto kind = parse_signed(key.first);
    const std::string kind_name = kind ? agent::rule_kind_name(*kind) : key.first;
    out.push_back(finding("duplicate_rule_priority", "info",
                          std::to_string(names.size()) + " enabled " + kind_name + " rules share priority " + key.second +
                              " (" + joined + ") \u2014 which one wins is not readable from the board.",
                          "rule", joined));
  }
  return out;
}

Findings check_components_without_footprint(const json& board, const json*) {
  Findings out;
  for (const json& part : components_of(board)) {
    // A missing pattern, one that is no text and one of blanks only are all treated alike.
    if (!eda_checks::text::trim(text_view(part, "pattern")).empty()) continue;
    const std::string d = text_member(part, "designator");
    out.push_back(finding("components_without_footprint", "warning",
                          d + " has no footprint pattern name \u2014 it cannot be matched back to a library.",
                          "designator", d));
  }
  return out;
}

std::span<const ReviewCheck> check_table() {
  // Static storage is required, because the span only points at the table and must outlive this
  // call. The shared function type is why checks take both board and sheet and leave the unneeded
  // one unnamed.
  static constexpr std::array<ReviewCheck, 14> kTable = {{
      {"placeholder_values", &check_placeholder_values},
      {"single_pin_nets", &check_single_pin_nets},
      {"unused_mechanical_layers", &check_unused_mechanical_layers},
      {"off_grid_components", &check_off_grid_components},
      {"duplicate_designators", &check_duplicate_designators},
      {"components_outside_board_outline", &check_components_outside_board_outline},
      {"components_near_board_edge", &check_components_near_board_edge},
      {"vendor_part_numbers", &check_vendor_part_numbers},
      {"missing_datasheets", &check_missing_datasheets},
      {"schematic_placeholder_values", &check_schematic_placeholder_values},
      {"disabled_design_rules", &check_disabled_design_rules},
      {"missing_critical_rules", &check_missing_critical_rules},
      {"duplicate_rule_priority", &check_duplicate_rule_priority},
      {"components_without_footprint", &check_components_without_footprint},
  }};
  return kTable;
}

int severity_order(const json& f) {
  const std::string s = text_member(f, "severity");
  if (s == "error") return 0;
  if (s == "warning") return 1;
  if (s == "info") return 2;
  // An unknown or missing severity sorts behind all known ones.
  return 9;
}

// Orders by severity, then check name, then subject. It is strictly "less", so equal findings
// answer false both ways, as a sort requires.
bool finding_before(const json& a, const json& b) {
  if (const int sa = severity_order(a), sb = severity_order(b); sa != sb) return sa < sb;
  const std::string ca = text_member(a, "check"), cb = text_member(b, "check");
  if (ca != cb) return ca < cb;
  const auto subject = [](const json& f) {
    // A finding carries at most one of these members, so joining them yields whichever is present.
    // Findings about rules have none of the three and tie within their check.
    return text_member(f, "designator") + text_member(f, "net") + text_member(f, "layer");
  };
  return agent::natural_cmp(subject(a), subject(b)) < 0;
}

}  // namespace review
