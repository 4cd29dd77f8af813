/*
 * Measures how hard a board is to assemble and judges the result against the limits of an assembly
 * tier. measure_assembly indexes the pads by designator, derives pitches and part sizes from them,
 * and replaces its output with one JSON summary. assembly_tier_rules reads that summary back by
 * key, so the key names on both sides must stay the same; board size, thickness, layers and
 * missing part numbers come from the caller. Each rule yields a row whose verdict is true, false
 * or null for undecided, and a tier fails only on a false row. failed_rule_row then walks the
 * failed rows of several tiers, one a call.
 */
#include "eda_checks/assembly.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <unordered_map>
#include <vector>

#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::assembly {
namespace {

using nlohmann::json;
using input::member;

// Slack in millimetres for comparisons that rounding noise could tip: a pitch of 0.3999995 still
// meets a limit of 0.4.
constexpr double kEps = 0.000001;


// A length in a text: rounded to 0.001 mm, shortest form, no trailing ".0".
std::string mm_text(double v) {
  // Adding 0.0 turns a negative zero into plain zero, so "-0" is not printed. With no format
  // given, to_chars picks the shorter of fixed and exponent form, so 100000 comes out as "1e+05".
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, round3(v) + 0.0).ptr;
  return std::string(buf, end);
}

// The reference points into the object, or to a shared empty array when the member is missing or
// no array. Callers can loop without a test, but must keep the object alive.
const json& array_member(const json& object, std::string_view name) {
  static const json empty = json::array();
  const json* list = member(object, name);
  return list && list->is_array() ? *list : empty;
}

double number_or_zero(const json& object, std::string_view name) { return input::get_f64_or(object, name, 0.0); }

// A text member; none when it is missing or no string.
std::optional<std::string_view> text_member(const json& object, std::string_view name) {
  // The view borrows the JSON string, so it is valid only while the object lives unchanged.
  const json* value = member(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = text::ascii_upper(c);
  return out;
}

// A missing name gives none rather than false; both callers fold the two together. The test is a
// prefix in any ASCII case, so "fid1" counts.
std::optional<bool> is_fid_name(std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  return upper_ascii(*name).starts_with("FID");
}

// Only the pattern is put in upper case, so the parts passed in must be upper case already. A
// missing pattern matches none of them.
bool pattern_contains_any(const json& component, std::initializer_list<std::string_view> parts) {
  const std::string pattern = upper_ascii(text_member(component, "pattern").value_or(""));
  return std::ranges::any_of(parts, [&](std::string_view p) { return pattern.find(p) != std::string::npos; });
}

// A pad as the pitch and size measurements need it: millimetres, with the rotation in degrees.
// Only undrilled pads that carry a designator are stored in this form.
struct AssemblyPad {
  std::string net;
  double x = 0.0, y = 0.0;
  double size_x = 0.0, size_y = 0.0;
  double rotation = 0.0;
  bool round = false;
};

// Half the pad's extent along the direction a (radians).
double pad_extent(const AssemblyPad& p, double a) {
  // Projects both half sides on the direction and adds them, treating the pad as a rectangle. An
  // unrotated 0.6 x 0.3 pad gives 0.3 along x and 0.15 along y.
  const double r = p.rotation * std::numbers::pi / 180.0;
  return std::abs(p.size_x / 2 * std::cos(r - a)) + std::abs(p.size_y / 2 * std::sin(r - a));
}

// Cells are 0.01 mm wide, so 1.274 falls in cell 127. The tests are written negated so that a NaN
// takes the first exit; casting it, or a value out of range, would be undefined behaviour.
std::int64_t grid_cell(double c) {
  const double v = std::round(c * 100.0);
  if (!(v > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
  if (!(v < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// Counts the columns of pads (along x) or the rows (along y); coordinates that round to the same
// 0.01 mm count once.
std::size_t distinct_positions(const std::vector<AssemblyPad>& pads, bool along_x) {
  std::set<std::int64_t> cells;
  for (const AssemblyPad& p : pads) cells.insert(grid_cell(along_x ? p.x : p.y));
  return cells.size();
}

// The board's components by designator (the first of a designator) and the
// designators that pads carry, built once for the whole measurement.
struct BoardIndex {
  // The pointers borrow from the board's component array, so the board must outlive the index and
  // stay unmodified.
  std::unordered_map<std::string, const json*> components;
  std::set<json> pad_refs;  // the `ref` values of the pads, as JSON
  bool pad_without_ref = false;

  const json* find_component(std::string_view ref) const {
    const auto it = components.find(std::string(ref));
    return it == components.end() ? nullptr : it->second;
  }
  // A component with no `ref` matches only when some pad has none either, so missing is compared
  // with missing.
  bool has_pad(const json& component) const {
    const json* ref = member(component, "ref");
    return ref ? pad_refs.contains(*ref) : pad_without_ref;
  }
};

// A pitch with the designator of the part it was found on.
struct Figure {
  double mm = 0.0;
  std::string ref;
};

// The candidate for the smallest two-pad part. Its sides are sorted by length, so the part's
// orientation plays no role.
struct Chip {
  std::string ref;
  double pitch = 0.0;
  // Infinity stands for no known size, so that such a part ranks behind a sized one. It is not
  // reported: size_from is then null and the size is written as null.
  double long_side = std::numeric_limits<double>::infinity();
  double short_side = 0.0;
  const char* size_from = nullptr;  // "body", "copper" or none
};

json figure_json(const std::optional<Figure>& f) {
  if (!f) return nullptr;
  return {{"mm", round3(f->mm)}, {"ref", f->ref}};
}

// The smallest centre distance above 0.01 mm over pairs not on one net; none
// when no pair counts.
std::optional<double> pad_pitch(const std::vector<AssemblyPad>& pads) {
  std::optional<double> best;
  for (std::size_t i = 0; i < pads.size(); ++i) {
    for (std::size_t j = i + 1; j < pads.size(); ++j) {
      // Pads of one net may be parts of the same joint, so their distance says nothing about
      // pitch; pads without a net are still compared. With GND at 0 and 0.4 and VCC at 1.0, the
      // pitch is 0.6, not 0.4.
      if (!pads[i].net.empty() && pads[i].net == pads[j].net) continue;
      const double d = std::hypot(pads[j].x - pads[i].x, pads[j].y - pads[i].y);
      if (d > 0.01 && (!best || d < *best)) best = d;
    }
  }
  return best;
}

// ---- Tier rules ---------------------------------------------------------------

struct TierLimits {
  // Applies to both sides of a single board or a panel; only the upper limits change for a panel.
  double min_side;
  double board_a, board_b;  // largest single board
  const char* package;      // the package rule's name
  // Smallest accepted body, used only when the measurement says the size came from the body.
  double body_long, body_short;
  double copper_true;  // long side from copper at or above: true
  double copper_null;  // at or above (below copper_true): null; below: false (economic) or null
  // Whether a copper size under copper_null fails the tier or leaves the rule undecided.
  bool copper_below_fails;
  // The last resort: the least distance between pad centres, used when the part has no size at
  // all.
  double pad_centres;
  const char* size_note;
  double pitch, bga_pitch;
};
constexpr TierLimits kEconomic = {10, 470, 500, "0402", 0.9, 0.45, 1.3, 0.95, true, 0.8, "0402 is 1.0 x 0.5 mm", 0.4, 0.5};
constexpr TierLimits kStandard = {70, 460, 500, "01005", 0.36, 0.18, 0.55, 0.0, false, 0.3, "01005 is 0.4 x 0.2 mm",
                                  0.35, 0.3};
// The upper limit of both sides of a panel, in either tier.
constexpr double kPanelMax = 250;

std::optional<double> number_of(const json* value) {
  return value && value->is_number() ? std::optional<double>(value->get<double>()) : std::nullopt;
}

json size_rule(const TierLimits& t, bool economic, double w, double h, bool panel) {
  const double a = panel ? kPanelMax : t.board_a, b = panel ? kPanelMax : t.board_b;
  const std::string rule = std::string(panel ? "panel" : "board") + " " + mm_text(t.min_side) + " x " +
                           mm_text(t.min_side) + " to " + mm_text(a) + " x " + mm_text(b) + " mm";
  // Sorting the sides lets the board lie either way round: 490 x 460 fits a limit of 470 x 500,
  // because 460 is within 470 and 490 within 500.
  const double shorter = std::min(w, h), longer = std::max(w, h);
  const bool ok = w >= t.min_side && h >= t.min_side && shorter <= std::min(a, b) && longer <= std::max(a, b);
  std::string detail = mm_text(w) + " x " + mm_text(h) + " mm";
  if (!economic && !panel && !ok) detail += ": a panel (panelize) can bring it to 70 x 70";
  return rule_row(rule, ok ? 1 : 0, detail);
}

json package_rule(const TierLimits& t, bool economic, const json& m) {
  const std::string rule = std::string("smallest package ") + t.package;
  const json* chip = member(m, "smallestChip");
  const bool no_chip = !chip || chip->is_null();
  // The two arms differ in kind, so the conditional makes a temporary: c is a copy of the chip,
  // kept alive by the reference until the function returns.
  const json& c = no_chip ? json::object() : *chip;
  const std::optional<double> centres = number_of(member(c, "padCentresMm"));
  std::optional<std::pair<double, double>> size;
  if (const json* s = member(c, "sizeMm"); s && s->is_array() && s->size() >= 2 && (*s)[0].is_number() &&
                                           (*s)[1].is_number()) {
    size = std::pair((*s)[0].get<double>(), (*s)[1].get<double>());
  }
  // A size with any other source, or none named, is treated as measured from copper.
  const bool from_body = text_member(c, "sizeFrom") == std::optional<std::string_view>("body");
  // 2 means undecided, the coding that rule_row turns into null. The evidence is tried from
  // strongest to weakest: body, copper, pad centres.
  int ok = 2;
  if (size && from_body) {
    ok = size->first >= t.body_long && size->second >= t.body_short ? 1 : 0;
  } else if (size) {
    // Copper reaches beyond the body, so it gives three answers. In the economic tier a long side
    // of 1.4 passes, 1.1 stays undecided and 0.9 fails; in the standard tier anything under 0.55
    // stays undecided.
    ok = size->first >= t.copper_true ? 1 : (size->first >= t.copper_null || !t.copper_below_fails ? 2 : 0);
  } else if (centres) {
    ok = *centres >= t.pad_centres ? 1 : 0;
  }
  const json& tiny = array_member(m, "tinyFootprints");
  // In the economic tier a footprint named as tiny overrules the measured size. This has to
  // precede the next test, or a board with such a footprint but no measured chip would pass.
  if (economic && !tiny.empty()) ok = 0;
  if (ok == 2 && no_chip) ok = 1;
  if (no_chip) return rule_row(rule, ok, "no two-pad SMD part");
  std::string size_text;
  if (size && from_body) {
    size_text = "body " + mm_text(size->first) + " x " + mm_text(size->second) + " mm";
  } else if (size) {
    size_text = mm_text(size->first) + " x " + mm_text(size->second) +
                " mm of copper, no body size: an estimate, check the part's body (" + t.size_note + ")";
  } else {
    size_text = "sized by its pad centres only";
  }
  std::string detail = "smallest two-pad part " + std::string(text_member(c, "ref").value_or("-")) + ": " + size_text +
                       " (pad centres " + mm_text(centres.value_or(0.0)) + " mm)";
  if (!tiny.empty()) detail += "; footprints named under 0402: " + jsonio::dump(tiny);
  return rule_row(rule, ok, detail);
}

json pitch_rule(const TierLimits& t, const json& m) {
  const std::string rule = "IC pin pitch " + mm_text(t.pitch) + " mm or more (BGA " + mm_text(t.bga_pitch) + " mm)";
  const json* fine = member(m, "finestPitch");
  const json* bga = member(m, "finestBgaPitch");
  const std::optional<double> f = fine ? number_of(member(*fine, "mm")) : std::nullopt;
  const std::optional<double> g = bga ? number_of(member(*bga, "mm")) : std::nullopt;
  // No ball grid counts as an infinite pitch, which meets every limit.
  const double g_mm = g.value_or(std::numeric_limits<double>::infinity());
  // Written as "not too fine", so a missing pitch passes: a board without such parts has nothing
  // to fail on.
  const bool ok = !(f && *f + kEps < t.pitch) && !(g_mm + kEps < t.bga_pitch);
  std::string detail = "finest " + mm_text(f.value_or(0.0)) + " mm on " +
                       std::string(fine ? text_member(*fine, "ref").value_or("-") : "-");
  if (g) {
    detail += "; ball grid " + mm_text(g_mm) + " mm on " + std::string(text_member(*bga, "ref").value_or("-"));
    if (t.bga_pitch > g_mm + kEps) detail += " (needs " + mm_text(t.bga_pitch) + " mm)";
  }
  return rule_row(rule, ok ? 1 : 0, detail);
}

// The verdict is a constant undecided, so this row cannot fail the tier; it lists the part numbers
// to look up by hand.
json economic_parts_rule(const json& m) {
  std::string detail =
      "not checked: JLCPCB marks some parts Standard Only (fine-pitch BGAs, some LEDs and connectors); read PCBA Type "
      "on each part's page, " +
      std::string(kPartPageHost) + "/partdetail/<number>";
  std::string numbers;
  for (const json& n : array_member(m, "lcscNumbers")) {
    if (!n.is_string()) continue;
    if (!numbers.empty()) numbers += ", ";
    numbers += n.get_ref<const std::string&>();
  }
  if (!numbers.empty()) detail += ": " + numbers;
  return rule_row("every part offered in Economic (JLCPCB's PCBA Type)", 2, detail);
}

json fiducial_rule(const json& m, bool panel) {
  const json* f = member(m, "fiducials");
  // JSON integers may be stored signed or unsigned. A negative, fractional or missing count
  // becomes 0 instead of wrapping round to a huge unsigned number.
  const std::uint64_t n = f && (f->is_number_unsigned() || (f->is_number_integer() && f->get<std::int64_t>() >= 0))
                              ? f->get<std::uint64_t>()
                              : 0;
  const std::string detail =
      panel ? "on the panel rails (panelize adds three)"
            : std::to_string(n) + " fiducial(s) on the board: add 3 (board_features fiducials) or ship it in a panel "
                                  "with rails";
  // A panel passes whatever the count; a single board passes from two fiducials on.
  return rule_row("fiducials and edge rails", panel || n >= 2 ? 1 : 0, detail);
}

json lcsc_rule(std::optional<std::uint64_t> missing) {
  constexpr std::string_view rule = "every purchased part has an LCSC number";
  // None means the caller did not count, which differs from a count of zero: the first is
  // undecided, the second passes.
  if (!missing) return rule_row(rule, 2, "not checked: pass lcscMissing from the bridge's bom");
  if (*missing == 0) return rule_row(rule, 1, "all lines");
  return rule_row(rule, 0,
                  std::to_string(*missing) + " line(s) without one: find them (ovix-parts-search, ovix-jlcpcb) or "
                                             "consign them");
}

// A JSON value as display text: empty for null, a text unchanged, the items
// of an array joined with ", ", any other value its compact JSON text.
std::string value_text(const json* value) {
  if (!value || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_array()) {
    std::string out;
    // The recursion flattens nested arrays: [["a","b"],"c"] reads "a, b, c".
    for (const json& item : *value) {
      if (!out.empty()) out += ", ";
      out += value_text(&item);
    }
    return out;
  }
  return jsonio::dump(*value);
}

}  // namespace

// Works in three passes: pads are indexed and sorted out, each part's pads are measured, then the
// components are counted. The last pass needs the pad index to tell which components have pads.
void measure_assembly(json& out, const json& board) {
  const json& pads = array_member(board, "pads");
  const json& components = array_member(board, "components");

  BoardIndex index;
  for (const json& c : components) {
    // try_emplace keeps the first component when a designator occurs twice.
    if (const auto ref = text_member(c, "ref")) index.components.try_emplace(std::string(*ref), &c);
  }
  // An ordered map, so that parts are visited in the same order on each run and ties go to the
  // first designator in byte order ("R10" before "R2").
  std::map<std::string, std::vector<AssemblyPad>> by_ref;
  std::set<std::string> through_hole;
  std::uint64_t fiducials = 0;
  for (const json& pad : pads) {
    // Recorded before any filter below, so a part with only drilled or unnamed pads still counts
    // as a part.
    if (const json* ref = member(pad, "ref")) {
      index.pad_refs.insert(*ref);
    } else {
      index.pad_without_ref = true;
    }
    const std::optional<std::string_view> ref = text_member(pad, "ref");
    const std::optional<std::string_view> name = text_member(pad, "name");
    const double drill = number_or_zero(pad, "drill");
    // Counts only pads without a designator; those of a component are left to the component loop
    // below, which counts the part once however many pads it has.
    if ((!ref || ref->empty()) && is_fid_name(name).value_or(false)) ++fiducials;
    if (drill > 0 && ref && !ref->empty()) through_hole.emplace(*ref);
    // From here on only undrilled pads with a designator remain. A pad whose name is an empty
    // string is dropped, while one with no name member is kept. The counts above must come first,
    // as they need the pads skipped here.
    if (drill != 0 || (name && name->empty()) || !ref || ref->empty()) continue;
    const std::string_view shape = text_member(pad, "shape").value_or("");
    AssemblyPad p;
    p.net = std::string(text_member(pad, "net").value_or(""));
    p.x = number_or_zero(pad, "x");
    p.y = number_or_zero(pad, "y");
    p.size_x = number_or_zero(pad, "sizeX");
    p.size_y = number_or_zero(pad, "sizeY");
    p.rotation = number_or_zero(pad, "rotation");
    // "round" also covers ovals, so it counts as a circle only when both sides are equal: 1.0 x
    // 0.6 does not.
    p.round = shape == "circle" || (shape == "round" && p.size_x > 0 && std::abs(p.size_x - p.size_y) < kEps);
    by_ref[std::string(*ref)].push_back(std::move(p));
  }

  std::optional<Figure> finest, finest_bga;
  std::optional<Chip> chip;
  for (const auto& [ref, part_pads] : by_ref) {
    const std::optional<double> pitch = pad_pitch(part_pads);
    // Leaves out parts with a single pad, and those whose pads all share one net or one spot.
    if (!pitch) continue;
    const json* component = index.find_component(ref);
    if (part_pads.size() >= 3) {
      bool bga = component && pattern_contains_any(*component, {"BGA", "CSP"});
      // Without a telling name, more than three pads, all round, in at least two columns and two
      // rows make a ball grid. A 2 x 2 field qualifies; a single row does not.
      if (!bga && part_pads.size() > 3 && std::ranges::all_of(part_pads, &AssemblyPad::round)) {
        bga = distinct_positions(part_pads, true) >= 2 && distinct_positions(part_pads, false) >= 2;
      }
      std::optional<Figure>& figure = bga ? finest_bga : finest;
      // Compared as reported (0.001 mm), so equal pitches keep the first part.
      if (!figure || round3(*pitch) < round3(figure->mm)) figure = Figure{*pitch, ref};
    } else if (part_pads.size() == 2) {
      Chip c{ref, *pitch};
      const json* body = component ? member(*component, "bodyMm") : nullptr;
      // The body is used only when both sides are positive numbers; otherwise the size is
      // estimated from the pads.
      if (body && body->is_array() && body->size() >= 2 && (*body)[0].is_number() && (*body)[1].is_number() &&
          (*body)[0].get<double>() > 0 && (*body)[1].get<double>() > 0) {
        c.long_side = std::max((*body)[0].get<double>(), (*body)[1].get<double>());
        c.short_side = std::min((*body)[0].get<double>(), (*body)[1].get<double>());
        c.size_from = "body";
      } else if (std::ranges::all_of(part_pads, [](const AssemblyPad& p) { return p.size_x > 0 && p.size_y > 0; })) {
        const AssemblyPad& p1 = part_pads[0];
        const AssemblyPad& p2 = part_pads[1];
        // Measures along the line through the two pad centres, so a part placed at any angle gives
        // the same size.
        const double a = std::atan2(p2.y - p1.y, p2.x - p1.x);
        // From outer edge to outer edge: two 0.6 x 0.5 pads with centres 1.0 apart give 1.0 + 0.3
        // + 0.3 = 1.6 long and 0.5 wide.
        const double length = std::hypot(p2.x - p1.x, p2.y - p1.y) + pad_extent(p1, a) + pad_extent(p2, a);
        const double across = a + std::numbers::pi / 2;
        const double width = std::max(2 * pad_extent(p1, across), 2 * pad_extent(p2, across));
        c.long_side = std::max(length, width);
        c.short_side = std::min(length, width);
        c.size_from = "copper";
      }
      // Compared as rounded, so noise below the reported precision does not decide. On equal long
      // sides the smaller pitch wins, and on a full tie the earlier designator stays.
      const double long_now = round3(c.long_side), long_best = chip ? round3(chip->long_side) : 0.0;
      if (!chip || long_now < long_best || (long_now == long_best && round3(c.pitch) < round3(chip->pitch))) {
        chip = std::move(c);
      }
    }
  }

  json tiny = json::array();
  json bottom = json::array();
  std::uint64_t parts = 0;
  for (const json& c : components) {
    const json* ref = member(c, "ref");
    // The names with M catch metric sizes: "R_0201_0603Metric" contains "0603M", whereas
    // "C_0402_1005Metric" matches none of the four.
    if (pattern_contains_any(c, {"0201", "01005", "0603M", "0402M"})) {
      const json* pattern = member(c, "pattern");
      tiny.push_back({{"ref", ref ? *ref : json(nullptr)}, {"footprint", pattern ? *pattern : json(nullptr)}});
    }
    if (is_fid_name(text_member(c, "ref")).value_or(false) || pattern_contains_any(c, {"FIDUCIAL"})) ++fiducials;
    // Components without pads are not counted as parts, though the footprint and fiducial checks
    // above have already seen them.
    if (!index.has_pad(c)) continue;
    ++parts;
    if (text_member(c, "side") == std::optional<std::string_view>("bottom")) bottom.push_back(ref ? *ref : json(nullptr));
  }

  json smallest = nullptr;
  if (chip) {
    json size = nullptr;
    if (chip->size_from) size = json::array({round3(chip->long_side), round3(chip->short_side)});
    smallest = {{"padCentresMm", round3(chip->pitch)},
                {"ref", chip->ref},
                {"sizeFrom", chip->size_from ? json(chip->size_from) : json(nullptr)},
                {"sizeMm", std::move(size)}};
  }
  out = {{"bottomSideParts", std::move(bottom)},
         {"fiducials", fiducials},
         {"finestBgaPitch", figure_json(finest_bga)},
         {"finestPitch", figure_json(finest)},
         {"parts", parts},
         {"smallestChip", std::move(smallest)},
         {"throughHoleParts", json(std::vector<std::string>(through_hole.begin(), through_hole.end()))},
         {"tinyFootprints", std::move(tiny)}};
}

// Takes 1 as true, 2 as null (not decided) and any other number as false.
json rule_row(std::string_view rule, int ok, std::string_view detail) {
  return {{"rule", rule}, {"ok", ok == 2 ? json(nullptr) : json(ok == 1)}, {"detail", detail}};
}

void assembly_tier_rules(json& out, std::string_view tier, const json& measurement, double width, double height,
                         std::optional<double> thickness, std::optional<std::int64_t> copper_layers,
                         std::optional<std::uint64_t> lcsc_missing, bool panel_given) {
  const bool economic = tier == "economic";
  // Any tier name other than "economic" gets the standard limits, and the reply repeats the name
  // as given.
  const TierLimits& t = economic ? kEconomic : kStandard;
  json rules = json::array();
  rules.push_back(size_rule(t, economic, width, height, panel_given));
  if (economic) {
    if (!thickness) {
      rules.push_back(rule_row("board 0.8 to 1.6 mm thick", 2, "thickness not read: pass the stack"));
    } else {
      const double mm = *thickness;
      std::string detail = mm_text(mm) + " mm";
      // Adds a remark for a board close to 1.6 mm but not equal to it: 1.57 gets it, 1.6 does not.
      // The verdict below comes from its own range, 0.75 to 1.65.
      const double off = std::abs(mm - 1.6);
      if (off > kEps && off <= 0.05) detail += " (JLCPCB's 1.6 mm option, within 0.05 mm)";
      rules.push_back(rule_row("board 0.8 to 1.6 mm thick", mm >= 0.75 && mm <= 1.65 ? 1 : 0, detail));
    }
    if (!copper_layers) {
      rules.push_back(rule_row("2, 4 or 6 layers", 2, "layers not read: pass the stack"));
    } else {
      const std::int64_t n = *copper_layers;
      rules.push_back(rule_row("2, 4 or 6 layers", n == 2 || n == 4 || n == 6 ? 1 : 0, std::to_string(n) + " layers"));
    }
    const json& bottom = array_member(measurement, "bottomSideParts");
    rules.push_back(bottom.empty() ? rule_row("parts on one side only", 1, "all on top")
                                   : rule_row("parts on one side only", 0,
                                              std::to_string(bottom.size()) +
                                                  " part(s) on the bottom: " + jsonio::dump(bottom)));
  }
  rules.push_back(package_rule(t, economic, measurement));
  rules.push_back(pitch_rule(t, measurement));
  rules.push_back(economic ? economic_parts_rule(measurement) : fiducial_rule(measurement, panel_given));
  rules.push_back(lcsc_rule(lcsc_missing));
  // Undecided rows do not count against the tier, so true means that no rule failed, not that each
  // was checked: an economic board passed without its stack can still be ok.
  const bool ok = std::ranges::none_of(rules, [](const json& r) {
    const json* v = member(r, "ok");
    return v && v->is_boolean() && !v->get<bool>();
  });
  out = {{"tier", tier}, {"ok", ok}, {"rules", std::move(rules)}};
}

// Gives one failed row a call, as "tier: rule" and its detail, and none at the end. Call it
// repeatedly with the same cursor, names and unchanged reply.
std::optional<std::pair<std::string, std::string>> failed_rule_row(const json& reply,
                                                                   std::span<const std::string_view> names,
                                                                   RuleCursor& cursor) {
  // The row returns to 0 only when the loop moves to the next name; a return from inside leaves
  // both positions in place for the next call.
  for (; cursor.name < names.size(); ++cursor.name, cursor.row = 0) {
    const std::string_view name = names[cursor.name];
    const json* verdict = member(reply, name);
    // A name without a verdict gets the shared empty array, not a part of the temporary, so the
    // reference stays valid.
    const json& rules = verdict ? array_member(*verdict, "rules") : array_member(json(), "");
    while (cursor.row < rules.size()) {
      // The cursor moves on before the row is tested; otherwise a row handed out would be found
      // again by the next call.
      const json& row = rules[cursor.row++];
      const json* ok = member(row, "ok");
      if (!ok || !ok->is_boolean() || ok->get<bool>()) continue;
      return std::pair(std::string(name) + ": " + value_text(member(row, "rule")), value_text(member(row, "detail")));
    }
  }
  return std::nullopt;
}

}  // namespace eda_checks::assembly
