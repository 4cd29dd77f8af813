/*
 * Checks the footprints and symbols of a part library, held as JSON, and reports faults with a
 * severity. lint_library handles a whole request: it indexes the footprints by name, lints each
 * selected footprint, then lints the symbols against that index, and totals the severities. The
 * lints build their findings through make_finding, which takes the severity from one rule table.
 * Fields such as the courtyard or the description are judged by member_state, so an absent field
 * stays silent while an empty one is reported. Nothing is kept between calls, and the index holds
 * pointers into the request, which must outlive it.
 */
#include "eda_checks/liblint.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text.hpp"

namespace eda_checks::liblint {
namespace {

using input::member;
using nlohmann::json;

// One row of the rule table. The views point at string literals, so rows can be copied freely.
struct Rule {
  std::string_view kind;
  std::string_view rule;
  std::string_view severity;
};
// This table decides the severity of a finding and is also sent back in the reply. make_finding
// searches by rule name without looking at the kind, so rule names must stay unique across kinds.
// The array size must grow with the rows.
constexpr std::array<Rule, 18> kRules = {{
    {"footprint", "no_pads", "error"},
    {"footprint", "zero_size_pad", "error"},
    {"footprint", "unnumbered_pad", "warning"},
    {"footprint", "duplicate_pad_number", "warning"},
    {"footprint", "no_courtyard", "warning"},
    {"footprint", "origin_off_part", "warning"},
    {"footprint", "no_silkscreen", "info"},
    {"footprint", "no_3d_body", "info"},
    {"footprint", "no_description", "info"},
    {"symbol", "no_pins", "error"},
    {"symbol", "footprint_not_found", "error"},
    {"symbol", "pin_without_pad", "error"},
    {"symbol", "unnumbered_pin", "warning"},
    {"symbol", "duplicate_pin_number", "warning"},
    {"symbol", "no_footprint", "warning"},
    {"symbol", "pad_without_pin", "warning"},
    {"symbol", "no_part_number", "info"},
    {"library", "tool_refuses_file", "error"},
}};

constexpr std::string_view kHint =
    "Errors stop a part working; warnings are usually mistakes; infos are gaps. A rule is only checked when the bridge "
    "read what it needs, so a missing finding is not a pass for a rule the bridge could not read.";

using FootprintLookup = std::function<const json*(std::string_view)>;

// Two land boxes closer than this on both axes are one land.
constexpr double kLandTouchMm = 0.01;

// An axis-aligned box in mm. add relies on min <= max on both axes, which box_of ensures for
// corners given in either order.
struct Box {
  double min_x, min_y, max_x, max_y;
  void add(const Box& o) {
    min_x = std::min(min_x, o.min_x);
    min_y = std::min(min_y, o.min_y);
    max_x = std::max(max_x, o.max_x);
    max_y = std::max(max_y, o.max_y);
  }
};
Box box_of(double x1, double y1, double x2, double y2) {
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}
// Compares the intervals on both axes, with the tolerance added to the upper ends. A box ending at
// x = 1.000 touches one starting at 1.005 but not one starting at 1.020, provided they also meet
// in y.
bool touch(const Box& a, const Box& b) {
  return a.min_x <= b.max_x + kLandTouchMm && b.min_x <= a.max_x + kLandTouchMm && a.min_y <= b.max_y + kLandTouchMm &&
         b.min_y <= a.max_y + kLandTouchMm;
}

// Anything that is not a number, a null pointer aside, counts as 0 instead of failing, so one bad
// coordinate does not stop the lint.
double num_of(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::string num(double v) { return text::plain_number(v); }
std::string name_text(const json& item) { return value_text(member(item, "name")); }

// The point of a courtyard point item: an array of two or more items.
std::optional<std::pair<double, double>> next_point(const json& item) {
  // Items after the second are ignored, and a coordinate that is not a number becomes 0 through
  // num_of.
  if (!item.is_array() || item.size() < 2) return std::nullopt;
  return std::pair{num_of(item[0]), num_of(item[1])};
}

// Accepts three shapes of courtyard: four numbers as two opposite corners, a list of points, or an
// object with x0, y0, x1 and y1. Any other shape gives no box, and the origin check then works
// from the pads alone.
std::optional<Box> courtyard_box(const json& footprint) {
  const json* c = member(footprint, "courtyard");
  if (!c) return std::nullopt;
  if (c->is_array()) {
    // Tested before the point list, since both are arrays. Four points do not match here because
    // their items are arrays, not numbers.
    if (c->size() == 4 && std::all_of(c->begin(), c->end(), [](const json& v) { return v.is_number(); })) {
      return box_of((*c)[0].get<double>(), (*c)[1].get<double>(), (*c)[2].get<double>(), (*c)[3].get<double>());
    }
    std::optional<Box> out;
    for (const json& item : *c) {
      const auto p = next_point(item);
      // Unusable items are skipped. If no item is a point, out stays empty and the result is no
      // box, not a box at the origin.
      if (!p) continue;
      const Box b{p->first, p->second, p->first, p->second};
      if (out)
        out->add(b);
      else
        out = b;
    }
    return out;
  }
  // A numeric x0 is what marks the object form. The other three corners fall back to 0 when they
  // are missing.
  if (const json* x0 = member(*c, "x0"); x0 && x0->is_number()) {
    return box_of(x0->get<double>(), input::get_f64_or(*c, "y0", 0.0), input::get_f64_or(*c, "x1", 0.0),
                  input::get_f64_or(*c, "y1", 0.0));
  }
  return std::nullopt;
}

// Walks the pads once, raising the per-pad findings while collecting two things for later: the
// boxes under each pad number, for the duplicate check, and the extent of the whole part, for the
// origin check.
std::vector<json> lint_footprint(const json& fp) {
  const std::string name = name_text(fp);
  std::vector<json> out;
  const auto add = [&](std::string_view rule, std::string detail) {
    out.push_back(make_finding(name, "footprint", rule, detail));
  };
  const std::span<const json> pads = input::array_items(fp, "pads");
  // There is no early return: a footprint without pads still gets the courtyard, silkscreen and
  // other checks below.
  if (pads.empty()) add("no_pads", "the footprint has no pads");

  std::map<std::string, std::vector<Box>> lands;
  std::optional<Box> extent;
  for (const json& pad : pads) {
    const double w = input::get_f64_or(pad, "w", 0.0);
    const double h = input::get_f64_or(pad, "h", 0.0);
    const double hole = input::get_f64_or(pad, "hole", 0.0);
    const double x = input::get_f64_or(pad, "x", 0.0);
    const double y = input::get_f64_or(pad, "y", 0.0);
    const std::string number = value_text(member(pad, "number"));
    // A hole is enough to make a pad real. With w = 1, h = 0 and no hole the pad is reported; with
    // w = h = 0 and a 0.8 mm hole it is not.
    if (!(w > 0 && h > 0) && !(hole > 0))
      add("zero_size_pad", "pad " + number + " is " + num(w) + " x " + num(h) + " mm");
    // The larger of copper and hole sets each half size, so a bare hole still takes up its room in
    // the extent.
    const double hw = std::max(w, hole) / 2, hh = std::max(h, hole) / 2;
    const Box box{x - hw, y - hh, x + hw, y + hh};
    if (extent)
      extent->add(box);
    else
      extent = box;
    // Mechanical pads leave the loop here, after the size check and after widening the extent,
    // because they need no number and must not count as duplicate lands.
    if (is_mechanical_pad(pad)) continue;
    if (number.empty()) {
      add("unnumbered_pad", "a pad at (" + num(x) + ", " + num(y) + ") has no number");
    } else {
      lands[number].push_back(box);
    }
  }
  // Pads sharing a number are fine while they form one connected land. They are merged with a
  // union-find: groups starts at the pad count and drops by one for each real merge. Three pads
  // numbered 1, two overlapping and one apart, go from 3 to 2 and are reported as 2 separate lands
  // (3 pads).
  for (const auto& [number, boxes] : lands) {
    std::vector<std::size_t> parent(boxes.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    std::size_t groups = boxes.size();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        if (!touch(boxes[i], boxes[j])) continue;
        const std::size_t a = find_root(parent, i), b = find_root(parent, j);
        // The two may already be joined through a third pad. Lowering groups again would count too
        // few lands and hide a duplicate.
        if (a == b) continue;
        parent[b] = a;
        --groups;
      }
    }
    if (groups > 1) {
      add("duplicate_pad_number", "pad number " + number + " is on " + std::to_string(groups) + " separate lands (" +
                                      std::to_string(boxes.size()) + " pads)");
    }
  }
  // Only an empty courtyard is reported. An absent one is unknown, which means the rule could not
  // be checked.
  if (member_state(fp, "courtyard") == MemberState::empty) add("no_courtyard", "no courtyard");
  // The courtyard widens the extent before the origin check, so an origin off the pads but inside
  // the courtyard is accepted.
  if (const auto court = courtyard_box(fp)) {
    if (extent)
      extent->add(*court);
    else
      extent = court;
  }
  if (extent) {
    const Box& e = *extent;
    // Distance from the origin to the extent less a 1 mm margin. As min <= max, at most one term
    // per axis is above zero. For x 3..5 and y -1..1, dx is 3 - 1 = 2 and dy is 0, so the origin
    // is reported as 2.000 mm outside.
    const double dx = std::max(e.min_x - 1, 0.0) + std::max(-(e.max_x + 1), 0.0);
    const double dy = std::max(e.min_y - 1, 0.0) + std::max(-(e.max_y + 1), 0.0);
    if (dx > 0 || dy > 0) {
      add("origin_off_part", "the origin is " + text::fixed_number(std::sqrt(dx * dx + dy * dy), 3) +
                                 " mm outside the pads and courtyard (part spans x " + text::fixed_number(e.min_x, 3) +
                                 ".." + text::fixed_number(e.max_x, 3) + ", y " + text::fixed_number(e.min_y, 3) +
                                 ".." + text::fixed_number(e.max_y, 3) + ")");
    }
  }
  if (member_state(fp, "silk") == MemberState::empty) add("no_silkscreen", "no silkscreen");
  if (member_state(fp, "bodies") == MemberState::empty) add("no_3d_body", "no 3D body");
  if (member_state(fp, "description") == MemberState::empty) add("no_description", "no description");
  return out;
}

// The footprint a symbol names: by the whole name, else by the part after
// its last ":" (trailing colons left out).
template <typename Lookup>
const json* find_footprint(const Lookup& lookup, const std::string& name) {
  // The full name wins over the short one. "Lib:R_0402" is tried as it stands, then as "R_0402";
  // "Lib:R_0402:" loses its last colon first, or the short name would be empty.
  if (const json* fp = lookup(name)) return fp;
  std::string_view s = name;
  while (s.ends_with(':')) s.remove_suffix(1);
  if (const std::size_t colon = s.rfind(':'); colon != std::string_view::npos) s.remove_prefix(colon + 1);
  return lookup(s);
}

// The footprint field may hold one name or a list. Blank names and values that are neither text
// nor number are dropped, so the caller does not look up an empty name.
std::vector<std::string> footprint_names(const json& symbol) {
  std::vector<std::string> out;
  const json* fp = member(symbol, "footprint");
  if (!fp) return out;
  if (fp->is_array()) {
    for (const json& item : *fp) {
      if (std::string t = value_text(&item); !t.empty()) out.push_back(std::move(t));
    }
  } else if (std::string t = value_text(fp); !t.empty()) {
    out.push_back(std::move(t));
  }
  return out;
}

std::string joined(std::span<const std::string> texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : ", ") + t;
  return out;
}

// The symbol lint with the footprint index behind a lookup (null: no index).
template <typename Lookup>
std::vector<json> lint_symbol_with(const json& symbol, const Lookup* lookup) {
  // The checks on the symbol alone run in every case. The comparison with footprints needs a
  // lookup: without one it is skipped, so that a missing index does not turn into a
  // footprint_not_found for each symbol.
  const std::string name = name_text(symbol);
  std::vector<json> out;
  const auto add = [&](std::string_view rule, std::string detail) {
    out.push_back(make_finding(name, "symbol", rule, detail));
  };
  const std::span<const json> pins = input::array_items(symbol, "pins");
  if (pins.empty()) add("no_pins", "the symbol has no pins");
  // An ordered map, so findings come out in a stable order. It sorts as text, which puts "10"
  // before "2".
  std::map<std::string, std::size_t> numbered;
  for (const json& pin : pins) {
    if (std::string n = value_text(member(pin, "number")); !n.empty()) {
      ++numbered[std::move(n)];
    } else {
      add("unnumbered_pin", "pin " + value_text(member(pin, "name")) + " has no number");
    }
  }
  for (const auto& [number, count] : numbered) {
    if (count > 1) add("duplicate_pin_number", std::to_string(count) + " pins are numbered " + number);
  }
  if (member_state(symbol, "footprint") == MemberState::empty) add("no_footprint", "no footprint is linked");
  if (lookup) {
    // A symbol may name several footprints, and each is compared by itself. One that is not found
    // is reported and the rest are still checked.
    for (const std::string& fp_name : footprint_names(symbol)) {
      const json* fp = find_footprint(*lookup, fp_name);
      if (!fp) {
        add("footprint_not_found", "footprint " + fp_name + " is not in the footprint libraries checked");
        continue;
      }
      const std::vector<std::string> numbers = pad_numbers(*fp);
      // The set drops repeats, so a number carried by several pads is listed once in
      // pad_without_pin.
      const std::set<std::string> pads(numbers.begin(), numbers.end());
      std::vector<std::string> without_pad, without_pin;
      for (const auto& [number, count] : numbered) {
        // Numbers are compared as trimmed text: "1" matches " 1 " but not "01".
        if (!pads.contains(number)) without_pad.push_back(number);
      }
      for (const std::string& number : pads) {
        if (!numbered.contains(number)) without_pin.push_back(number);
      }
      if (!without_pad.empty()) add("pin_without_pad", numbers_phrase("pin", without_pad) + " no pad on " + fp_name);
      if (!without_pin.empty()) add("pad_without_pin", numbers_phrase("pad", without_pin) + " no pin on " + fp_name);
    }
  }
  if (member_state(symbol, "partNumber") == MemberState::empty) add("no_part_number", "no manufacturer part number");
  return out;
}

}  // namespace

// Brings names and numbers to one text form, so a pad numbered 1 and a pin numbered "1" match.
// Null, booleans, arrays and objects give "", which callers treat as not set.
std::string value_text(const json* value) {
  if (!value) return {};
  if (value->is_string()) return std::string(text::trim(value->get_ref<const std::string&>()));
  if (value->is_number()) return jsonio::dump(*value);
  return {};
}

// A pad is mechanical when mechanical is true or plated is false. Absent or non-boolean fields do
// not count, so a pad with neither field is an electrical one.
bool is_mechanical_pad(const json& pad) {
  const json* mechanical = member(pad, "mechanical");
  const json* plated = member(pad, "plated");
  return (mechanical && mechanical->is_boolean() && mechanical->get<bool>()) ||
         (plated && plated->is_boolean() && !plated->get<bool>());
}

// Keeps "not read" apart from "read and blank". An absent member is unknown; null, blank text, []
// and {} are empty; anything else, 0 and false included, is present.
MemberState member_state(const json& record, std::string_view name) {
  const json* value = member(record, name);
  if (!value) return MemberState::unknown;
  const bool empty = value->is_null() ||
                     (value->is_string() && text::trim(value->get_ref<const std::string&>()).empty()) ||
                     ((value->is_array() || value->is_object()) && value->empty());
  return empty ? MemberState::empty : MemberState::present;
}

// A rule name that is not in the table still gives a finding, with severity "warning".
json make_finding(std::string_view name, std::string_view kind, std::string_view rule, std::string_view detail) {
  std::string_view severity = "warning";
  for (const Rule& r : kRules) {
    if (r.rule == rule) severity = r.severity;
  }
  return {{"name", name}, {"kind", kind}, {"rule", rule}, {"severity", severity}, {"detail", detail}};
}

// Gives the start of a sentence that the caller completes: "pin 3 has" or "pins 3, 4 have". The
// list must not be empty, which the symbol lint checks first.
std::string numbers_phrase(std::string_view word, std::span<const std::string> numbers) {
  if (numbers.size() == 1) return std::string(word) + " " + numbers.front() + " has";
  return std::string(word) + "s " + joined(numbers) + " have";
}

// No set at all selects everything, while an empty set selects nothing.
bool name_selected(const std::optional<std::set<std::string, std::less<>>>& names, const json& item) {
  return !names || names->contains(name_text(item));
}

std::size_t count_severity(std::span<const json> findings, std::string_view severity) {
  return static_cast<std::size_t>(std::count_if(
      findings.begin(), findings.end(), [&](const json& f) { return input::get_str(f, "severity") == severity; }));
}

// Expects parent links without cycles, a root being an entry that is its own parent. It also
// shortens the chain it walks by pointing entries at their grandparent, which changes parent but
// not the grouping.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t index) {
  while (parent[index] != index) {
    parent[index] = parent[parent[index]];
    index = parent[index];
  }
  return index;
}

// Returns numbers in pad order with repeats kept; lint_symbol_with removes them itself. Mechanical
// and unnumbered pads are left out because no pin is expected for them.
std::vector<std::string> pad_numbers(const json& footprint) {
  std::vector<std::string> out;
  for (const json& pad : input::array_items(footprint, "pads")) {
    if (is_mechanical_pad(pad)) continue;
    if (std::string n = value_text(member(pad, "number")); !n.empty()) out.push_back(std::move(n));
  }
  return out;
}

// Here footprints is an object keyed by name, unlike the array in lint_library. Null turns the
// footprint comparison off.
std::vector<json> lint_symbol(const json& symbol, const json* footprints) {
  if (!footprints) return lint_symbol_with<FootprintLookup>(symbol, nullptr);
  const FootprintLookup lookup = [footprints](std::string_view name) { return member(*footprints, name); };
  return lint_symbol_with(symbol, &lookup);
}

json lint_library(const json& in) {
  const json* library = input::companion(in, "library");
  if (!library || !library->is_object()) {
    return input::error_reply("bad_args", "library is required: {footprints?, symbols?, unread?, findings?}");
  }
  std::optional<std::set<std::string, std::less<>>> names;
  if (const json* args = member(in, "args")) {
    if (const json* list = member(*args, "names"); list && list->is_array()) {
      // Creating the set before filling it makes an empty list select nothing. A names value that
      // is not an array leaves it unset, so everything is linted.
      names.emplace();
      for (const json& item : *list) names->insert(value_text(&item));
    }
  }
  const json* footprints = member(*library, "footprints");
  // The footprint map: each footprint under its name and the part after its
  // last ":"; a later footprint under one key replaces an earlier one.
  std::map<std::string, const json*, std::less<>> index;
  if (footprints && footprints->is_array()) {
    for (const json& fp : *footprints) {
      std::string key = name_text(fp);
      const std::size_t colon = key.rfind(':');
      // "Lib:R_0402" is filed under both "R_0402" and the full name. The short key must be cut
      // first, since the next line moves the name away.
      if (colon != std::string::npos) index[key.substr(colon + 1)] = &fp;
      index[std::move(key)] = &fp;
    }
  }
  const FootprintLookup lookup = [&index](std::string_view name) -> const json* {
    const auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
  };
  // An empty footprints array still gives a lookup, so linked footprints are reported as not
  // found. Without an array there is nothing to compare with and the check is skipped.
  const FootprintLookup* lookup_or_none = footprints && footprints->is_array() ? &lookup : nullptr;
  std::vector<json> findings;
  // Findings handed in with the library go first and count towards the totals and ok like the ones
  // raised here.
  for (const json& f : input::array_items(*library, "findings")) findings.push_back(f);
  std::size_t checked = 0;
  for (const json& fp : input::array_items(*library, "footprints")) {
    // The selection limits what is linted, not the index built above, so a selected symbol can
    // still be compared with a footprint that was not selected.
    if (!name_selected(names, fp)) continue;
    ++checked;
    for (json& f : lint_footprint(fp)) findings.push_back(std::move(f));
  }
  for (const json& symbol : input::array_items(*library, "symbols")) {
    if (!name_selected(names, symbol)) continue;
    ++checked;
    for (json& f : lint_symbol_with(symbol, lookup_or_none)) findings.push_back(std::move(f));
  }
  const std::span<const json> unread_items = input::array_items(*library, "unread");
  json unread = json(std::vector<json>(unread_items.begin(), unread_items.end()));
  if (!unread.is_array()) unread = json::array();
  json rules = json::array();
  for (const Rule& r : kRules) rules.push_back({{"kind", r.kind}, {"rule", r.rule}, {"severity", r.severity}});
  const std::size_t errors = count_severity(findings, "error");
  // The warning and info counts must stay ahead of the findings entry, which moves the vector
  // away; braces evaluate left to right. success says the lint ran, whereas ok also needs zero
  // errors and no unread items, and warnings do not affect it.
  return {{"success", true},
          {"ok", errors == 0 && unread.empty()},
          {"checked", checked},
          {"errors", errors},
          {"warnings", count_severity(findings, "warning")},
          {"infos", count_severity(findings, "info")},
          {"findings", json(std::move(findings))},
          {"unread", std::move(unread)},
          {"rules", std::move(rules)},
          {"_hint", kHint}};
}

}  // namespace eda_checks::liblint
