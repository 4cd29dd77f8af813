// The 14 review checks and the reader they share. The reader walks the parts
// of the board and of the sheet once (sections as the agent's board and
// schematic reads answer them); each check reads those parts, or the board's
// other sections, and returns its findings. A member that is missing or of
// another type makes a check pass over the item. Positions and distances are
// in mil.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "zeziru/agent/agent.hpp"
#include "eda_base/jsonio.hpp"
#include "projects/review/internal.hpp"
#include "projects/review/review.hpp"
#include "eda_base/text.hpp"

namespace review {
namespace {

using nlohmann::json;

// Entries must be in lower case: is_placeholder compares a non-ASCII comment, once lowered, byte
// for byte with them.
constexpr std::array<std::string_view, 12> kPlaceholders = {
    "comment", "value", "*", "?", "n/a", "na", "tbd", "xxx", "component", "designator", "part", "unknown"};
// Compared with the letters of a designator as a whole, not as a prefix: "TP3" gives "TP" and
// matches, "HS1" gives "HS" and does not.
constexpr std::array<std::string_view, 8> kNonPartLetters = {"TP", "FID", "MH", "H", "LOGO", "NET", "PWR", "GND"};

// The keys are lower-case fragments, any one of which marks the vendor as present. Slots that are
// not needed hold empty views, which the search has to pass over.
struct Vendor {
  std::string_view name;
  std::array<std::string_view, 3> keys;
};
constexpr std::array<Vendor, 3> kVendors = {{{"Mouser", {"mouser", {}, {}}},
                                             {"DigiKey", {"digikey", "digi-key", "digi key"}},
                                             {"LCSC", {"lcsc", "jlcpcb", {}}}}};

// Used by two checks: a disabled rule of one of these kinds is an error instead of a warning, and
// a kind without an enabled rule is reported as missing, in the order given here.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> kCriticalKinds = {
    {{0, "Clearance"}, {2, "Width"}, {42, "HoleSize"}, {15, "ShortCircuit"}}};

constexpr double kGridMil = 5;
constexpr double kEdgeMarginMil = 20;

// Returned by reference where a list is absent, so the object must be static. Callers can then
// loop over the result without a null test.
const json& empty_array() {
  static const json empty = json::array();
  return empty;
}

const json& empty_object() {
  static const json empty = json::object();
  return empty;
}

// The result points into `obj`, so it is valid only while `obj` lives unchanged. A value that is
// not an object is treated like one without the key.
const json* find(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it != obj.end() ? &*it : nullptr;
}

// The array under `key` of the section `section` of an object.
const json& section_array(const json& obj, std::string_view section, std::string_view key) {
  // Section and list often share a name: section_array(board, "nets", "nets") reads
  // board.nets.nets.
  const json* s = find(obj, section);
  const json* list = s != nullptr ? find(*s, key) : nullptr;
  return list != nullptr && list->is_array() ? *list : empty_array();
}

// A text value, or empty; a view into the value.
std::string_view text_of(const json& v) {
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

// The text under `key`, or empty; a view into the object.
std::string_view text_view(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  return v != nullptr ? text_of(*v) : std::string_view();
}

std::string text_member(const json& obj, std::string_view key) { return std::string(text_view(obj, key)); }

using eda_checks::jsonio::number_member;

// A JSON integer that fits a signed 64-bit integer (1.0 is none).
std::optional<std::int64_t> integer_of(const json* v) {
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // The JSON parser stores integers without a minus sign as unsigned, so ordinary counts and ids
  // come through this branch. 9223372036854775808 is one too large for the signed type and gives
  // no value instead of a negative one.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

// Asking for false is not the opposite of asking for true: a missing or non-boolean member answers
// no to both. The rule checks rely on this, so a rule without "enabled" is not treated as
// disabled.
bool bool_is(const json& obj, std::string_view key, bool want) {
  const json* v = find(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>() == want;
}

// An id as the service's argument reader renders it: a text unchanged, any
// other value its compact JSON (57 and "57" are one id).
std::string id_text(const json& v) { return v.is_string() ? v.get<std::string>() : eda_checks::jsonio::dump(v); }

std::string mil(double v) { return eda_checks::text::plain_number(v); }

// Collects the bits of all bytes and tests the top bit once at the end. An empty text counts as
// ASCII.
bool is_ascii(std::string_view s) {
  unsigned char bits = 0;
  for (const char c : s) bits |= static_cast<unsigned char>(c);
  return bits < 0x80;
}

// Appends the text in Unicode lower case; an ASCII text (the usual one) is
// lowered straight into `out`.
void append_lower(std::string& out, std::string_view s) {
  if (!is_ascii(s)) {
    out += eda_checks::text::to_lower(s);
    return;
  }
  // ASCII lowering keeps the length, so the space can be sized up front and filled in place.
  // Unicode lowering may change the byte count, which is why the other branch appends a finished
  // text.
  const std::size_t at = out.size();
  out.resize(at + s.size());
  std::ranges::transform(s, out.begin() + static_cast<std::ptrdiff_t>(at),
                         [](char c) { return eda_checks::text::ascii_lower(c); });
}

// The whole comment must match: "N/A" is a placeholder, "value 10k" is not. A blank comment is not
// reported. Callers pass text that read_part has already trimmed.
bool is_placeholder(std::string_view comment) {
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
const json& board_of(const ReviewInput& input) { return input.board != nullptr ? *input.board : empty_object(); }
const json& rules_of(const ReviewInput& input) { return section_array(board_of(input), "rules", "rules"); }

// Copies the texts of the parts side by side; lowers parameter names once.
class TextStore {
 public:
  explicit TextStore(std::pmr::memory_resource& memory) : memory_(memory) {}

  // The copy is not null-terminated and lives as long as the memory resource, so the JSON it came
  // from may go away earlier. An empty text takes no memory.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    char* at = static_cast<char*>(memory_.allocate(text.size(), 1));
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }

  // lower_ is a scratch buffer that the next call overwrites, so the view handed out must be of
  // the kept copy.
  std::string_view keep_lower(std::string_view text) {
    lower_.clear();
    append_lower(lower_, text);
    return keep(lower_);
  }

 private:
  std::pmr::memory_resource& memory_;
  std::string lower_;
};

// Appends the parameters of a part's "params" that have a text name and a
// value that is not blank.
void read_params(const json& list, TextStore& texts, std::vector<Param>& out) {
  if (!list.is_array()) return;
  for (const json& p : list) {
    if (!p.is_object()) continue;
    // Both members in one walk over the parameter's object.
    const json* name = nullptr;
    // Stays empty for a missing or non-text value, so both cases are dropped by the same test as a
    // blank one.
    std::string_view value;
    for (const auto& [key, member] : p.get_ref<const json::object_t&>()) {
      if (std::string_view(key) == "name") {
        name = &member;
      } else if (std::string_view(key) == "value") {
        value = text_of(member);
      }
    }
    if (name == nullptr || !name->is_string()) continue;
    value = eda_checks::text::trim(value);
    // Because of this, a "Datasheet" parameter that was left blank does not count as a datasheet
    // later on.
    if (value.empty()) continue;
    // Names are stored in lower case because the checks search them for lower-case words; values
    // keep their case.
    out.push_back({texts.keep_lower(eda_checks::text::trim(text_of(*name))), texts.keep(value)});
  }
}

// A part, its members read in one walk over its object.
Part read_part(const json& part, TextStore& texts, std::vector<Param>& params) {
  Part out;
  if (!part.is_object()) return out;
  const json *x = nullptr, *y = nullptr;
  // Board and sheet parts append to one shared vector, which may reallocate as it grows. A part
  // therefore stores a start and a count, not a pointer: with 5 parameters already there and 3 of
  // its own, it gets 5 and 3.
  out.params_at = static_cast<std::uint32_t>(params.size());
  for (const auto& [key, value] : part.get_ref<const json::object_t&>()) {
    const std::string_view k = key;
    if (k == "designator") {
      // Kept exactly as read, unlike comment and pattern, which are trimmed. "R1" and "R1 " are
      // thus different designators when duplicates are counted.
      out.designator = texts.keep(text_of(value));
    } else if (k == "comment") {
      out.comment = texts.keep(eda_checks::text::trim(text_of(value)));
    } else if (k == "pattern") {
      out.pattern = texts.keep(eda_checks::text::trim(text_of(value)));
    } else if (k == "xMil") {
      x = &value;
    } else if (k == "yMil") {
      y = &value;
    } else if (k == "params") {
      read_params(value, texts, params);
    }
  }
  out.params_count = static_cast<std::uint32_t>(params.size() - out.params_at);
  // Decided after the walk, since it takes both coordinates. With one missing or not a number,
  // `placed` is not set and the three position checks pass over the part, rather than judging it
  // at a made-up origin.
  if (x != nullptr && y != nullptr && x->is_number() && y->is_number()) {
    out.placed = true;
    out.x_mil = x->get<double>();
    out.y_mil = y->get<double>();
  }
  return out;
}

std::vector<Part> read_parts(const json& obj, TextStore& texts, std::vector<Param>& params) {
  const json& list = components_of(obj);
  std::vector<Part> parts;
  parts.reserve(list.size());
  for (const json& part : list) parts.push_back(read_part(part, texts, params));
  return parts;
}

struct OutlineBoxMil {
  double left, right, bottom, top;
};

// Gives a box only if the outline read succeeded, its source is "boardOutline" and all four sides
// are numbers. Otherwise both outline checks return no findings.
std::optional<OutlineBoxMil> outline_box_mil(const json& board) {
  const json* outline = find(board, "outline");
  if (outline == nullptr || !bool_is(*outline, "ok", true) || text_member(*outline, "source") != "boardOutline") {
    return std::nullopt;
  }
  const auto l = number_member(*outline, "leftMil"), r = number_member(*outline, "rightMil");
  const auto b = number_member(*outline, "bottomMil"), t = number_member(*outline, "topMil");
  if (!l || !r || !b || !t) return std::nullopt;
  return OutlineBoxMil{*l, *r, *b, *t};
}

bool is_critical(std::int64_t kind) {
  return std::ranges::any_of(kCriticalKinds, [kind](const auto& k) { return k.first == kind; });
}

// Designators used more than once, in byte order: counted in a hash map,
// then only the repeated ones sorted.
void count_designators(std::span<const Part> parts, std::string_view source, Findings& out) {
  // The keys are views into the parts' texts, so the parts must outlive the map, and no designator
  // is copied while counting.
  std::unordered_map<std::string_view, std::size_t> counts;
  counts.reserve(parts.size());
  for (const Part& part : parts) {
    if (!part.designator.empty()) ++counts[part.designator];
  }
  std::vector<std::pair<std::string_view, std::size_t>> repeated;
  for (const auto& [d, n] : counts) {
    if (n > 1) repeated.emplace_back(d, n);
  }
  std::ranges::sort(repeated);
  // There is one finding per repeated designator, not per part: three parts named R1 give a single
  // finding that says 3 times.
  for (const auto& [d, n] : repeated) {
    out.push_back({.check = "duplicate_designators",
                   .severity = Severity::error,
                   .message = "Designator " + std::string(d) + " occurs " + std::to_string(n) + " times on the " +
                              std::string(source) + ".",
                   .member = "designator",
                   .subject = std::string(d)});
  }
}

// Turns a whole decimal text into a number, or gives no value if it is empty, a lone sign, out of
// range or contains anything but digits after the sign.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  const bool negative = s[0] == '-';
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int d = s[i] - '0';
    // Tests the limit before multiplying, because signed overflow is undefined. With
    // 922337203685477580 read so far, a 7 still fits, while an 8 lowers the bound to
    // 922337203685477579 and is refused. Negative numbers are built downwards, so the smallest
    // value, whose magnitude has no positive counterpart, can be read too.
    if (negative ? v < (std::numeric_limits<std::int64_t>::min() + d) / 10
                 : v > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
      return std::nullopt;
    }
    v = negative ? v * 10 - d : v * 10 + d;
  }
  return v;
}

}  // namespace

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::error: return "error";
    case Severity::warning: return "warning";
    case Severity::info: return "info";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

// Takes the finding by value so that its texts can be moved into the JSON; the caller gives up its
// copy with std::move.
json finding_json(Finding finding) {
  // Members put straight into the object: an initializer list would build
  // each pair as an array first.
  json f(json::value_t::object);
  auto& members = f.get_ref<json::object_t&>();
  members.emplace("check", finding.check);
  members.emplace("severity", severity_name(finding.severity));
  members.emplace("message", std::move(finding.message));
  // The key is the finding's own member name, giving for example "designator": "R5". An empty
  // subject, as for a net without a name, leaves the member out.
  if (!finding.subject.empty()) members.emplace(finding.member, std::move(finding.subject));
  if (!finding.missing.empty()) {
    json list(json::value_t::array);
    auto& names = list.get_ref<json::array_t&>();
    names.reserve(finding.missing.size());
    for (const std::string_view name : finding.missing) names.emplace_back(name);
    members.emplace("missing", std::move(list));
  }
  return f;
}

// Puts a text in quotes for a message and escapes what would break the line or be invisible. The
// loop relies on decode_utf8 moving `pos` forward at each call.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Remembers where the character began, so that a printable one is copied with its original
    // bytes instead of being encoded again.
    const std::size_t start = pos;
    const char32_t cp = eda_checks::text::decode_utf8(text, pos);
    // The `continue` statements go to the next character of the while loop; only `default` reaches
    // the code below the switch.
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
      out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

// Keeps just the letters A to Z, after upper-casing, and looks them up in kNonPartLetters: "tp-12"
// gives "TP" and is no part, "R7" gives "R" and is one. A designator without such letters, such as
// "12", counts as a part.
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

// Texts are copied, but the board itself is not: the checks read nets, layers, rules and the
// outline through input.board, so the caller must keep the board alive. The sheet is not referred
// to after this call.
ReviewInput read_input(const json& board, const json* sheet) {
  ReviewInput input;
  input.board = &board;
  // The resource sits behind a pointer, so its address stays the same when the ReviewInput is
  // moved and the views in the parts remain valid.
  input.texts = std::make_unique<std::pmr::monotonic_buffer_resource>();
  TextStore texts(*input.texts);
  input.board_parts = read_parts(board, texts, input.params);
  if (sheet != nullptr) {
    // Tells a sheet without parts from no sheet at all, which the empty part list alone could not
    // do.
    input.has_sheet = true;
    input.sheet_parts = read_parts(*sheet, texts, input.params);
  }
  return input;
}

// The review:: before quoted matters: a std::string_view argument also brings namespace std into
// the lookup, where std::quoted has the same name.
Findings check_placeholder_values(const ReviewInput& input) {
  Findings out;
  for (const Part& part : input.board_parts) {
    if (!is_placeholder(part.comment)) continue;
    out.push_back({.check = "placeholder_values",
                   .severity = Severity::error,
                   .message = std::string(part.designator) + " has placeholder Comment " + review::quoted(part.comment) +
                              " \u2014 it will reach the BOM as-is.",
                   .member = "designator",
                   .subject = std::string(part.designator)});
  }
  return out;
}

Findings check_single_pin_nets(const ReviewInput& input) {
  Findings out;
  for (const json& net : section_array(board_of(input), "nets", "nets")) {
    // A missing or non-integer count compares unequal to 1 and is passed over, as is a net with 0
    // pads.
    if (integer_of(find(net, "pads")) != 1) continue;
    std::string name = text_member(net, "name");
    // Built before `name` is moved into the finding; in the other order the message would quote a
    // moved-from text.
    std::string message = "Net " + review::quoted(name) + " has a single pad \u2014 it connects to nothing.";
    out.push_back({.check = "single_pin_nets",
                   .severity = Severity::warning,
                   .message = std::move(message),
                   .member = "net",
                   .subject = std::move(name)});
  }
  return out;
}

Findings check_unused_mechanical_layers(const ReviewInput& input) {
  const json& board = board_of(input);
  std::set<std::string, std::less<>> occupied;
  // Presence alone marks a layer as occupied; nothing else in the entry is looked at. Ids go
  // through id_text on both sides, so a number in one list matches its text form in the other.
  for (const json& entry : section_array(board, "occupancy", "occupancy")) {
    if (const json* id = find(entry, "layerId")) occupied.insert(id_text(*id));
  }
  Findings out;
  for (const json& layer : section_array(board, "layers", "layers")) {
    if (text_member(layer, "kind") != "mechanical" || !bool_is(layer, "displayed", true)) continue;
    const json* id = find(layer, "id");
    if (occupied.contains(id != nullptr ? id_text(*id) : std::string())) continue;
    std::string name = text_member(layer, "name");
    std::string message = "Mechanical layer " + review::quoted(name) + " is enabled but carries no primitives.";
    out.push_back({.check = "unused_mechanical_layers",
                   .severity = Severity::info,
                   .message = std::move(message),
                   .member = "layer",
                   .subject = std::move(name)});
  }
  return out;
}

Findings check_off_grid_components(const ReviewInput& input) {
  Findings out;
  for (const Part& p : input.board_parts) {
    if (!p.placed) continue;
    // Rounds to whole mils first, so that small conversion remainders are not reported: 99.996
    // becomes 100 and is on the grid, while 102 leaves 2 and is off it. The message shows the
    // unrounded position. A negative multiple gives -0, which also equals 0.
    const double rx = std::round(p.x_mil), ry = std::round(p.y_mil);
    if (std::fmod(rx, kGridMil) == 0 && std::fmod(ry, kGridMil) == 0) continue;
    out.push_back({.check = "off_grid_components",
                   .severity = Severity::info,
                   .message = std::string(p.designator) + " sits at (" + mil(p.x_mil) + ", " + mil(p.y_mil) +
                              ") mil \u2014 off the " + mil(kGridMil) + " mil grid.",
                   .member = "designator",
                   .subject = std::string(p.designator)});
  }
  return out;
}

Findings check_duplicate_designators(const ReviewInput& input) {
  Findings out;
  // Sheet and board are counted separately, since a part normally appears once on both; R1 on the
  // sheet and R1 on the board are no duplicate. Without a sheet just the board is counted.
  if (input.has_sheet) count_designators(input.sheet_parts, "sheet", out);
  count_designators(input.board_parts, "board", out);
  return out;
}

Findings check_components_outside_board_outline(const ReviewInput& input) {
  Findings out;
  const auto box = outline_box_mil(board_of(input));
  if (!box) return out;
  for (const Part& p : input.board_parts) {
    // The comparisons are strict, so an origin exactly on the border counts as inside. Such a part
    // is left to check_components_near_board_edge, which uses the same limits the other way round;
    // no part is reported by both.
    if (!p.placed || !(p.x_mil < box->left || p.x_mil > box->right || p.y_mil < box->bottom || p.y_mil > box->top)) {
      continue;
    }
    out.push_back({.check = "components_outside_board_outline",
                   .severity = Severity::error,
                   .message = std::string(p.designator) + " sits at (" + mil(p.x_mil) + ", " + mil(p.y_mil) +
                              ") mil, outside the board bounding box (" + mil(box->left) + ".." + mil(box->right) +
                              ", " + mil(box->bottom) + ".." + mil(box->top) + " mil).",
                   .member = "designator",
                   .subject = std::string(p.designator)});
  }
  return out;
}

Findings check_components_near_board_edge(const ReviewInput& input) {
  Findings out;
  const auto box = outline_box_mil(board_of(input));
  if (!box) return out;
  for (const Part& p : input.board_parts) {
    if (!p.placed || p.x_mil < box->left || p.x_mil > box->right || p.y_mil < box->bottom || p.y_mil > box->top) {
      continue;
    }
    // The distance to the nearest of the four sides, not negative because parts outside were
    // passed over above. In a box of 0..1000 by 0..800, a part at (985, 400) has 985, 15, 400 and
    // 400, so 15 counts and is under the margin. At exactly 20 the part passes.
    const double distance =
        std::min({p.x_mil - box->left, box->right - p.x_mil, p.y_mil - box->bottom, box->top - p.y_mil});
    if (!(distance < kEdgeMarginMil)) continue;
    // The distance is cut, not rounded, so that 19.9 is shown as 19 and the message cannot claim
    // that 20 mil is under the 20 mil margin.
    out.push_back({.check = "components_near_board_edge",
                   .severity = Severity::warning,
                   .message = std::string(p.designator) + " origin is " + mil(std::trunc(distance)) +
                              " mil from the board edge (under the " + mil(kEdgeMarginMil) + " mil margin).",
                   .member = "designator",
                   .subject = std::string(p.designator)});
  }
  return out;
}

// Looks for vendor names among the sheet parameters and reports the vendors it cannot find in one
// finding per part. A part without parameters lacks all three.
Findings check_vendor_part_numbers(const ReviewInput& input) {
  Findings out;
  std::string text;
  for (const Part& part : input.sheet_parts) {
    const std::string_view d = part.designator;
    if (!is_part_designator(d)) continue;
    // The parameters as one text, names lower-cased: "name value name value".
    text.clear();
    // Searching the joined text lets a key match in a name or in a value. As values keep their
    // case, a key matches there only if it is written in lower case.
    for (const Param& p : input.params_of(part)) {
      if (!text.empty()) text += ' ';
      text += p.name;
      text += ' ';
      text += p.value;
    }
    std::vector<std::string_view> missing;
    for (const Vendor& v : kVendors) {
      // The empty test is needed because a search for an empty text succeeds at position 0, and a
      // vendor with a free key slot would then count as found.
      const bool found = std::ranges::any_of(v.keys, [&](std::string_view k) {
        return !k.empty() && text.find(k) != std::string::npos;
      });
      // The views point to the constant vendor table, so they stay valid after the finding leaves
      // this function.
      if (!found) missing.push_back(v.name);
    }
    if (missing.empty()) continue;
    constexpr std::string_view kTail = " part number (house rule: Mouser preferred, all three required).";
    std::string message;
    // The 40 covers the middle part at its longest: " has no " takes 8 characters and "Mouser /
    // DigiKey / LCSC" 23, together 31.
    message.reserve(d.size() + 40 + kTail.size());
    message += d;
    message += " has no ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) message += " / ";
      message += missing[i];
    }
    message += kTail;
    out.push_back({.check = "vendor_part_numbers",
                   .severity = Severity::warning,
                   .message = std::move(message),
                   .member = "designator",
                   .subject = std::string(d),
                   .missing = std::move(missing)});
  }
  return out;
}

Findings check_missing_datasheets(const ReviewInput& input) {
  Findings out;
  for (const Part& part : input.sheet_parts) {
    const std::string_view d = part.designator;
    if (!is_part_designator(d)) continue;
    // "helpurl" must be the whole name, while "datasheet" may be any part of it, so "Datasheet
    // URL" is accepted. Both can be written in lower case because read_params lowers the names,
    // and a parameter found here has a value that is not blank.
    const bool has = std::ranges::any_of(input.params_of(part), [](const Param& p) {
      return p.name == "helpurl" || p.name.find("datasheet") != std::string_view::npos;
    });
    if (has) continue;
    out.push_back({.check = "missing_datasheets",
                   .severity = Severity::info,
                   .message = std::string(d) + " has no Datasheet parameter.",
                   .member = "designator",
                   .subject = std::string(d)});
  }
  return out;
}

// The sheet counterpart of check_placeholder_values. A part with a placeholder on both documents
// yields two findings, one from each check.
Findings check_schematic_placeholder_values(const ReviewInput& input) {
  Findings out;
  for (const Part& part : input.sheet_parts) {
    if (!is_placeholder(part.comment)) continue;
    out.push_back({.check = "schematic_placeholder_values",
                   .severity = Severity::error,
                   .message = std::string(part.designator) + " on the sheet has placeholder Comment " +
                              review::quoted(part.comment) + ".",
                   .member = "designator",
                   .subject = std::string(part.designator)});
  }
  return out;
}

Findings check_disabled_design_rules(const ReviewInput& input) {
  Findings out;
  for (const json& rule : rules_of(input)) {
    if (!bool_is(rule, "enabled", false)) continue;
    // A kind that cannot be read becomes -1, which is not in kCriticalKinds, so the finding is a
    // warning. 0 could not serve for this, as it is the clearance kind.
    const std::int64_t kind = integer_of(find(rule, "kind")).value_or(-1);
    std::string name = text_member(rule, "name");
    std::string message = "Design rule " + review::quoted(name) + " (" + agent::rule_kind_name(kind) +
                          ") is DISABLED \u2014 DRC will pass without ever applying it.";
    out.push_back({.check = "disabled_design_rules",
                   .severity = is_critical(kind) ? Severity::error : Severity::warning,
                   .message = std::move(message),
                   .member = "rule",
                   .subject = std::move(name)});
  }
  return out;
}

Findings check_missing_critical_rules(const ReviewInput& input) {
  Findings out;
  const json& rules = rules_of(input);
  // An empty list also stands for rules that were not read. Without this return, such a board
  // would get four errors about rules nobody has looked at.
  if (rules.empty()) return out;
  std::set<std::int64_t> enabled;
  for (const json& rule : rules) {
    // A kind counts as present unless its rules are disabled. If the sole width rule is disabled,
    // this check reports the kind as missing and check_disabled_design_rules reports the rule
    // itself.
    if (bool_is(rule, "enabled", false)) continue;
    if (const auto kind = integer_of(find(rule, "kind"))) enabled.insert(*kind);
  }
  for (const auto& [kind, name] : kCriticalKinds) {
    if (enabled.contains(kind)) continue;
    out.push_back({.check = "missing_critical_rules",
                   .severity = Severity::error,
                   .message = "No enabled " + std::string(name) + " rule on this board.",
                   .member = "rule",
                   .subject = std::string(name)});
  }
  return out;
}

Findings check_duplicate_rule_priority(const ReviewInput& input) {
  const auto json_text = [](const json& rule, std::string_view key) {
    const json* v = find(rule, key);
    return v != nullptr ? eda_checks::jsonio::dump(*v) : std::string();
  };
  // Groups the rules that are not disabled by kind and priority, both as compact JSON text. This
  // also works for values that are not integers, but the groups come out in text order, with kind
  // 15 before kind 2.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
  for (const json& rule : rules_of(input)) {
    if (bool_is(rule, "enabled", false)) continue;
    groups[{json_text(rule, "kind"), json_text(rule, "priority")}].push_back(text_member(rule, "name"));
  }
  Findings out;
  for (auto& [key, names] : groups) {
    if (names.size() < 2) continue;
    // Sorting makes the joined names, and so the message, independent of the order in which the
    // board lists its rules.
    std::ranges::sort(names);
    std::string joined;
    for (const std::string& n : names) {
      if (!joined.empty()) joined += ", ";
      joined += n;
    }
    // The key is text, so it is turned back into a number to look up the kind's name: "2" parses,
    // while a quoted text or a missing kind does not and is shown as it stands.
    const auto kind = parse_signed(key.first);
    const std::string kind_name = kind ? agent::rule_kind_name(*kind) : key.first;
    std::string message = std::to_string(names.size()) + " enabled " + kind_name + " rules share priority " +
                          key.second + " (" + joined + ") \u2014 which one wins is not readable from the board.";
    out.push_back({.check = "duplicate_rule_priority",
                   .severity = Severity::info,
                   .message = std::move(message),
                   .member = "rule",
                   .subject = std::move(joined)});
  }
  return out;
}

Findings check_components_without_footprint(const ReviewInput& input) {
  Findings out;
  for (const Part& part : input.board_parts) {
    // The pattern was trimmed on reading, and a missing or non-text one is empty as well, so all
    // of these are reported.
    if (!part.pattern.empty()) continue;
    out.push_back({.check = "components_without_footprint",
                   .severity = Severity::warning,
                   .message = std::string(part.designator) +
                              " has no footprint pattern name \u2014 it cannot be matched back to a library.",
                   .member = "designator",
                   .subject = std::string(part.designator)});
  }
  return out;
}

// The table order is the order in which the checks run and are listed as available. The names here
// must equal the `check` text set by the functions and the names in in_schematic_set. The array
// size must match the number of entries: a larger one would leave entries with a null function,
// which review_board would call.
std::span<const ReviewCheck> check_table() {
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

// Orders by severity, then check name, then subject. Errors come first only as long as Severity
// lists its values from error to info. Rule findings compare with an empty subject, so those of
// one check and severity are equal here and rely on the caller's stable sort to keep their order.
bool finding_before(const Finding& a, const Finding& b) {
  if (a.severity != b.severity) return a.severity < b.severity;
  if (a.check != b.check) return a.check < b.check;
  const auto subject = [](const Finding& f) {
    return f.member == "designator" || f.member == "net" || f.member == "layer" ? std::string_view(f.subject)
                                                                                 : std::string_view();
  };
  return agent::natural_cmp(subject(a), subject(b)) < 0;
}

}  // namespace review
