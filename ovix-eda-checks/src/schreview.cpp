/*
 * Turns a schematic's parts and compiled netlist, both JSON, into a report of errors, warnings and
 * infos. schematic_review unpacks the input and calls review_pins, which builds two tables under
 * one upper-cased "DESIGNATOR.NUMBER" key: pin to net, and pin to symbol data. review_design
 * groups those pins into parts, classifies them, finds the supply rails and runs the design checks
 * over one shared context. Its findings must be filed before the unconnected-pin pass, which skips
 * the floating control pins they name. Net and decoupling checks follow, then shorted names and
 * drawing findings are added to the finished reply.
 */
#include "eda_checks/schreview.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "eda_checks/bom.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placement.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::schreview {

// One design finding and the severity word that files it (error, warning, else info).
struct SchDesignFinding {
  std::string severity;
  // Holds check, refs, nets, message and fix, plus any extra fields of the check. review_pins
  // reads "check", "floating" and "pin" back out of it, so renaming one of these means changing
  // both places.
  nlohmann::json finding;
};

// The design checks on the joined data, in the order the steps produce them.
std::vector<SchDesignFinding> review_design(const nlohmann::json& parts, const nlohmann::json& nets,
                                            const SchPinTable& pins, const SchPinNetMap& pin_nets);

namespace {

using nlohmann::json;

std::string upper(std::string_view s) { return text::ascii_upper(s); }

// Both halves are upper-cased, so "u1" and "a3" give "U1.A3". review_pins upper-cases whole
// netlist members to fill the pin-to-net map, so the two sides meet only while this stays
// designator, dot, number.
std::string pin_key(std::string_view designator, std::string_view number) {
  std::string key = upper(designator);
  key += '.';
  key += upper(number);
  return key;
}

// The match is exact and case-sensitive, so callers must pass text that is already folded to the
// case of the list.
template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& words) {
  for (const std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// ---- Net members -------------------------------------------------------------

struct NetPin {
  // Spelled as in the netlist. pin_info and pin_net fold the case through pin_key, but kind_of
  // looks the designator up exactly as it stands here.
  std::string designator;
  std::string pin;
};

// The (designator, pin) pairs of one net, split at each member's last ".".
std::vector<NetPin> net_pins(const json& nets, const std::string& net) {
  std::vector<NetPin> out;
  const json* members = input::member(nets, net);
  // A net that is missing, or whose value is not an array, counts as having no pins. Callers can
  // then test the size without checking the netlist's form themselves.
  if (!members || !members->is_array()) return out;
  for (const json& m : *members) {
    if (!m.is_string()) continue;
    const std::string& text = m.get_ref<const std::string&>();
    const std::size_t dot = text.rfind('.');
    // A member without a dot names no pin and is dropped, like one that is not text. The result
    // can be shorter than the array, so a check that asks for two pins counts only the readable
    // ones.
    if (dot == std::string::npos) continue;
    out.push_back({text.substr(0, dot), text.substr(dot + 1)});
  }
  return out;
}

// Null means the pin is on no net. Otherwise the pointer leads into the map itself, so it holds
// only while the map lives and the entry stays in it; pin_info works the same way on the pin
// table.
const std::string* pin_net(const SchPinNetMap& pin_nets, std::string_view designator, std::string_view number) {
  const auto it = pin_nets.find(pin_key(designator, number));
  return it == pin_nets.end() ? nullptr : &it->second;
}

const SchPinInfo* pin_info(const SchPinTable& pins, std::string_view designator, std::string_view number) {
  const auto it = pins.find(pin_key(designator, number));
  return it == pins.end() ? nullptr : &it->second;
}

// The text after the last "/" of a net name, upper-cased.
std::string net_leaf_name(std::string_view net) {
  // A hierarchical name such as "/mcu/i2c_sda" gives "I2C_SDA". A name without a slash is taken
  // whole, and one that ends in a slash gives an empty text.
  const std::size_t slash = net.rfind('/');
  return upper(slash == std::string_view::npos ? net : net.substr(slash + 1));
}

// ---- Design data ---------------------------------------------------------------

using DesignPin = SchDesignPin;
using DesignPart = SchDesignPart;
using DesignParts = std::map<std::string, DesignPart>;
using Kinds = std::map<std::string, SchPartKind>;

// Holds references only: the objects behind them are owned by review_design and its caller and
// must outlive each check. All are const, so the checks share the data without depending on one
// another's order.
struct DesignContext {
  const DesignParts& parts;
  const Kinds& kinds;
  const SchPinNetMap& pin_nets;
  const SchPinTable& pins;
  const json& nets;
  const std::set<std::string>& rails;
};

// Empty for a designator that has no pins in the table. Compared with a kind, an empty optional is
// unequal to it, so such parts fail an "==" test and are passed over by the "!=" filters.
std::optional<SchPartKind> kind_of(const DesignContext& ctx, const std::string& designator) {
  const auto it = ctx.kinds.find(designator);
  if (it == ctx.kinds.end()) return std::nullopt;
  return it->second;
}

// The first member of the names, in order, whose value is a non-empty text.
std::string first_text(const json& value, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    const std::string_view text = input::get_str(value, name);
    if (!text.empty()) return std::string(text);
  }
  return {};
}

void push_design_finding(std::vector<SchDesignFinding>& out, std::string_view severity, std::string_view check,
                         std::vector<std::string> refs, std::vector<std::string> nets, std::string message,
                         std::string fix, const json& extra = json::object()) {
  json finding = {{"check", check},
                  {"refs", std::move(refs)},
                  {"nets", std::move(nets)},
                  {"message", std::move(message)},
                  {"fix", std::move(fix)}};
  // Extra fields are written last, so one that used a base name such as "message" would replace
  // the base field.
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) finding[key] = value;
  }
  out.push_back({std::string(severity), std::move(finding)});
}

// The names given must already be in the form clean_pin_name produces. With a type, only pins of
// exactly that type are looked at: asking for "VOUT" as "supply" passes over a VOUT pin typed
// passive. A null type accepts every pin.
bool has_clean_name(const DesignPart& part, std::initializer_list<std::string_view> names, const char* type = nullptr) {
  for (const DesignPin& pin : part.pins) {
    if (type && pin.type != type) continue;
    const std::string clean = clean_pin_name(pin.name);
    for (const std::string_view n : names) {
      if (clean == n) return true;
    }
  }
  return false;
}

// Supply rails: nets that are not ground and carry a supply name or a pin
// that gives supply.
std::set<std::string> supply_rails(const json& nets, const SchPinTable& pins) {
  std::set<std::string> rails;
  if (!nets.is_object()) return rails;
  for (const auto& [net, members] : nets.items()) {
    // Ground is ruled out before the pins are looked at, so a supply-type pin sitting on GND does
    // not turn ground into a rail. Checks that look for a pull-up to a rail rely on this.
    if (is_ground_name(net)) continue;
    bool rail = placement::is_supply_name(net);
    if (!rail) {
      for (const NetPin& p : net_pins(nets, net)) {
        const SchPinInfo* info = pin_info(pins, p.designator, p.pin);
        // One supply-type pin is enough, so a regulator output makes its net a rail even when the
        // net has a name that says nothing about supply.
        if (info && info->type == "supply") {
          rail = true;
          break;
        }
      }
    }
    if (rail) rails.insert(net);
  }
  return rails;
}

struct Partner {
  std::string designator;
  std::string other_net;
};

// The two-pin parts of a kind with one pin on the net and the other on a net
// too, in designator order, each with the net of its other pin.
std::vector<Partner> two_pin_parts_on_net(const DesignContext& ctx, const std::string& net, SchPartKind kind) {
  std::vector<Partner> out;
  for (const auto& [designator, part] : ctx.parts) {
    // The count is of pins in the pin table, so resistor networks and other parts with more than
    // two pins are left out: for them "the other pin" would have no single meaning.
    if (part.pins.size() != 2 || kind_of(ctx, designator) != kind) continue;
    const std::string* first = pin_net(ctx.pin_nets, designator, part.pins[0].number);
    const std::string* second = pin_net(ctx.pin_nets, designator, part.pins[1].number);
    if (!first || !second) continue;
    // A part with both pins on the net is listed once, with the net itself as its other net,
    // because the second test is reached only when the first fails.
    if (*first == net) {
      out.push_back({designator, *second});
    } else if (*second == net) {
      out.push_back({designator, *first});
    }
  }
  return out;
}

struct GroundCap {
  std::string designator;
  // Empty when the value text cannot be read. The capacitor checks take such a part as large
  // enough rather than report a shortage they cannot show.
  std::optional<double> farads;
};

std::vector<GroundCap> ground_caps_on_net(const DesignContext& ctx, const std::string& net) {
  std::vector<GroundCap> out;
  for (Partner& p : two_pin_parts_on_net(ctx, net, SchPartKind::capacitor)) {
    if (!is_ground_name(p.other_net)) continue;
    // The lookup with at() cannot throw here, since the designators come from a walk over
    // ctx.parts. Only capacitors straight from the net to a ground-named net get this far.
    out.push_back({p.designator, parse_capacitance(ctx.parts.at(p.designator).value)});
  }
  return out;
}

// Keeps the spelling of the symbol for messages, unlike pin_key. It must be upper-cased before it
// is compared with a table key, as review_pins does for floating pins.
std::string pin_label(std::string_view designator, std::string_view number) {
  std::string label(designator);
  label += '.';
  label += number;
  return label;
}

// ---- Design checks -------------------------------------------------------------

bool is_i2c_line(const DesignContext& ctx, const std::string& net) {
  const std::string leaf = net_leaf_name(net);
  std::size_t i = 0;
  while (i < leaf.size()) {
    std::size_t j = i;
    while (j < leaf.size() && std::isalnum(static_cast<unsigned char>(leaf[j]))) ++j;
    // The leaf is cut at characters that are not letters or digits, and a piece has to begin with
    // SDA or SCL. "I2C1_SDA" gives "I2C1" and "SDA" and matches; "MYSDA" is one piece and does
    // not.
    const std::string_view piece = std::string_view(leaf).substr(i, j - i);
    if (piece.starts_with("SDA") || piece.starts_with("SCL")) return true;
    // Steps over the separator that ended the piece. Two separators in a row give an empty piece,
    // which matches nothing, and the loop still moves forward.
    i = j + 1;
  }
  // The second chance, for nets whose names say nothing: one connected pin with such a name marks
  // the line. The whole cleaned name has to match here, so a pin named "SDA1" does not count
  // although a net named so does.
  static constexpr std::array<std::string_view, 4> kNames = {"SDA", "SCL", "I2C_SDA", "I2C_SCL"};
  for (const NetPin& p : net_pins(ctx.nets, net)) {
    const SchPinInfo* info = pin_info(ctx.pins, p.designator, p.pin);
    if (info && one_of(clean_pin_name(info->name), kNames)) return true;
  }
  return false;
}

void i2c_pullups(const DesignContext& ctx, std::vector<SchDesignFinding>& out) {
  for (const auto& [net, members] : ctx.nets.items()) {
    if (!is_i2c_line(ctx, net)) continue;
    const std::vector<NetPin> pins = net_pins(ctx.nets, net);
    // With fewer than two readable pins there is no bus to pull up, and a stub would only draw a
    // second complaint beside the one-pin net warning.
    if (pins.size() < 2) continue;
    bool pulled = false;
    for (const Partner& r : two_pin_parts_on_net(ctx, net, SchPartKind::resistor)) {
      // Only a resistor whose far pin is on a supply rail counts. A series resistor that leads on
      // to another signal net leaves the line unpulled.
      if (ctx.rails.contains(r.other_net)) pulled = true;
    }
    if (pulled) continue;
    std::set<std::string> refs;
    // The set names a part once even when several of its pins are on the line.
    for (const NetPin& p : pins) refs.insert(p.designator);
    push_design_finding(out, "warning", "i2c_pullups", input::sorted_set_to_vec(std::move(refs)), {net},
                        "I2C line " + net + " has no pull-up resistor to a supply rail",
                        "I2C drivers only pull low: add a resistor from " + net +
                            " to the I/O rail (4.7k for 100 kHz, 2.2k for 400 kHz), once per bus, unless the pull-up "
                            "is on another board.");
  }
}

bool is_control_pin(const std::string& clean) {
  static constexpr std::array<std::string_view, 19> kNames = {
      "RESET", "RST",    "NRST",   "RESETN", "RSTN",  "NRESET", "MCLR", "EN",    "ENABLE", "CE",
      "CHIP_EN", "CHIPEN", "SHDN", "NSHDN",  "SHDNN", "PWRDN",  "ON",   "ONOFF", "RUN"};
  // Resets also match by their beginning, so "RESET_B" and "RST2" count, while enables must match
  // a listed name in full: "EN" does, "EN1" does not. The text must come from clean_pin_name,
  // which turns "~{RESET}" into "RESET".
  return one_of(clean, kNames) || clean.starts_with("RESET") || clean.starts_with("NRST") || clean.starts_with("RST");
}

void reset_enable(const DesignContext& ctx, std::vector<SchDesignFinding>& out) {
  // Pin types that can set a level on the net. Input, passive and power are absent, so another
  // input on the same net does not count as a driver.
  static constexpr std::array<std::string_view, 6> kDrivers = {"output",       "io",     "open_collector",
                                                               "open_emitter", "supply", "hiz"};
  for (const auto& [designator, part] : ctx.parts) {
    const auto kind = kind_of(ctx, designator);
    if (kind != SchPartKind::regulator && kind != SchPartKind::ic) continue;
    for (const DesignPin& pin : part.pins) {
      if (!is_control_pin(clean_pin_name(pin.name))) continue;
      // An output or supply pin sets its own level, and a pin marked not connected is meant to be
      // open, so none of these needs an outside driver.
      if (pin.type == "output" || pin.type == "supply" || pin.type == "not_connected") continue;
      const std::string* net = pin_net(ctx.pin_nets, designator, pin.number);
      const std::string label = pin_label(designator, pin.number);
      // A pin counts as floating both when it is on no net and when its net has no second readable
      // pin. The null test has to come first because the second half reads through the pointer.
      if (!net || net_pins(ctx.nets, *net).size() < 2) {
        // The floating mark and the pin label tell review_pins to leave this pin out of its
        // unconnected_pin list, so one open reset gives one error and not an extra warning.
        push_design_finding(out, "error", "reset_enable", {designator}, net ? std::vector{*net} : std::vector<std::string>{},
                            label + " " + pin.name + " is floating",
                            "Tie " + label +
                                " to its active state (the supply for an enable that is always on, or a 10k pull-up "
                                "with 100 nF to ground for a reset), or drive it from a GPIO.",
                            {{"pin", label}, {"floating", true}});
        continue;
      }
      // A net that is itself a rail or ground has a fixed level, so no driver or pull resistor is
      // looked for.
      if (ctx.rails.contains(*net) || is_ground_name(*net)) continue;
      bool set = false;
      for (const NetPin& p : net_pins(ctx.nets, *net)) {
        const SchPinInfo* info = pin_info(ctx.pins, p.designator, p.pin);
        // A driving pin counts only when it belongs to another part: the chip's own output on the
        // net does not excuse its reset. A resistor or connector counts below whatever its pin
        // type, since it can bring the level from elsewhere.
        if (p.designator != designator && info && one_of(info->type, kDrivers)) set = true;
        const auto other = kind_of(ctx, p.designator);
        if (other == SchPartKind::resistor || other == SchPartKind::connector) set = true;
        if (set) break;
      }
      if (set) continue;
      push_design_finding(out, "warning", "reset_enable", {designator}, {*net},
                          "Nothing sets the level of " + label + " " + pin.name + " (net " + *net + ")",
                          "Add a pull resistor on " + *net + " to the inactive level, or drive it from a GPIO or a "
                          "supervisor.",
                          {{"pin", label}});
    }
  }
}

void led_resistor(const DesignContext& ctx, std::vector<SchDesignFinding>& out) {
  for (const auto& [designator, part] : ctx.parts) {
    if (kind_of(ctx, designator) != SchPartKind::led) continue;
    std::vector<std::string> nets;
    for (const DesignPin& pin : part.pins) {
      if (const std::string* net = pin_net(ctx.pin_nets, designator, pin.number)) nets.push_back(*net);
    }
    // A resistor on the net of either pin is enough, whatever its own far pin is joined to. An LED
    // on no net at all has nothing to search, so it is reported with an empty nets list.
    bool series = false;
    for (const std::string& net : nets) {
      for (const NetPin& p : net_pins(ctx.nets, net)) {
        if (p.designator != designator && kind_of(ctx, p.designator) == SchPartKind::resistor) series = true;
      }
    }
    if (series) continue;
    push_design_finding(out, "warning", "led_resistor", {designator}, std::move(nets),
                        "LED " + designator + " has no series resistor on either side",
                        "Put a resistor in series with " + designator +
                            ": R = (Vsupply - Vf) / I, for example 330R to 1k at 3.3 V; skip it only if a "
                            "constant-current driver feeds the LED.");
  }
}

// Regulators without their input or output capacitors, and rails feeding IC
// power pins without a bulk capacitor.
void capacitor_findings(const DesignContext& ctx, std::vector<SchDesignFinding>& out) {
  // Compared with the largest single capacitor on the output. "1uF" reads as 1e-6 and passes;
  // "470nF" reads as 4.7e-7 and is reported.
  static constexpr double kMinOutputFarads = 9.9e-7;
  // The bound for a rail's bulk capacitor: "4.7uF" reads as 4.7e-6 and passes, while "2.2uF" does
  // not.
  static constexpr double kBulkFarads = 4.653e-6;
  for (const auto& [designator, part] : ctx.parts) {
    if (kind_of(ctx, designator) != SchPartKind::regulator) continue;
    std::set<std::string> outputs, inputs;
    for (const DesignPin& pin : part.pins) {
      const std::string clean = clean_pin_name(pin.name);
      // Either sign is enough: the supply type, or a usual output name. A symbol that types its
      // output pin as passive is still found through a name such as VOUT.
      if (pin.type != "supply" && clean != "VOUT" && clean != "VO" && clean != "OUT") continue;
      if (const std::string* net = pin_net(ctx.pin_nets, designator, pin.number)) outputs.insert(*net);
    }
    // The outputs must be complete before this loop runs, because a net already known as an output
    // is not taken as an input. A power-type sense pin tied to the output would otherwise ask for
    // an input capacitor there.
    for (const DesignPin& pin : part.pins) {
      const std::string clean = clean_pin_name(pin.name);
      if (pin.type != "power" && clean != "VIN" && clean != "VI" && clean != "IN") continue;
      const std::string* net = pin_net(ctx.pin_nets, designator, pin.number);
      if (net && !is_ground_name(*net) && !outputs.contains(*net)) inputs.insert(*net);
    }
    for (const std::string& net : inputs) {
      // Any capacitor from the input net to ground satisfies this check; its size is not looked
      // at, unlike on the output side.
      if (!ground_caps_on_net(ctx, net).empty()) continue;
      push_design_finding(out, "warning", "regulator_caps", {designator}, {net},
                          "Regulator " + designator + " has no input capacitor on " + net,
                          "Add the input capacitor the datasheet asks for (typically 1 uF to 10 uF ceramic) from " +
                              net + " to ground beside " + designator + ".");
    }
    for (const std::string& net : outputs) {
      const std::vector<GroundCap> caps = ground_caps_on_net(ctx, net);
      if (caps.empty()) {
        push_design_finding(out, "warning", "regulator_caps", {designator}, {net},
                            "Regulator " + designator + " has no output capacitor on " + net,
                            "Most LDOs need a minimum output capacitance to be stable: add the datasheet's (typically "
                            "1 uF to 10 uF ceramic) from " +
                                net + " to ground beside " + designator + ".");
        continue;
      }
      double largest = 0.0;
      bool readable = true;
      for (const GroundCap& c : caps) {
        // A single unreadable value on the net silences the size check, since that capacitor may
        // be the large one.
        if (!c.farads) readable = false;
        else largest = std::max(largest, *c.farads);
      }
      // The largest capacitor decides, not the sum: two of 470 nF leave the largest at 4.7e-7,
      // below the bound, so the output is reported.
      if (!readable || largest >= kMinOutputFarads) continue;
      push_design_finding(out, "warning", "regulator_caps", {designator}, {net},
                          "Regulator " + designator + " output " + net + " has only " + format_farads(largest) +
                              " of capacitance",
                          "Add a 1 uF to 10 uF ceramic from " + net + " to ground beside " + designator +
                              " (check the datasheet's minimum and ESR range).");
    }
  }
  for (const std::string& rail : ctx.rails) {
    std::size_t loads = 0;
    for (const NetPin& p : net_pins(ctx.nets, rail)) {
      const auto kind = kind_of(ctx, p.designator);
      const SchPinInfo* info = pin_info(ctx.pins, p.designator, p.pin);
      // Counts pins, not parts: an IC with three power pins on the rail adds three. A rail that
      // feeds no such pin is skipped, so a bare supply net gives no bulk finding.
      if ((kind == SchPartKind::regulator || kind == SchPartKind::ic) && info && info->type == "power") ++loads;
    }
    if (loads == 0) continue;
    const std::vector<GroundCap> caps = ground_caps_on_net(ctx, rail);
    bool bulk = false;
    double largest = 0.0;
    std::vector<std::string> refs;
    for (const GroundCap& c : caps) {
      // An unreadable value counts as bulk for the same reason as above. The capacitors that fall
      // short are kept in refs, so the finding can point at what is already on the rail.
      if (!c.farads || *c.farads >= kBulkFarads) bulk = true;
      else largest = std::max(largest, *c.farads);
      refs.push_back(c.designator);
    }
    if (bulk) continue;
    const std::string head = "Rail " + rail + " feeds " + std::to_string(loads) + " IC pin(s) but has no ";
    push_design_finding(out, "info", "bulk_capacitance", std::move(refs), {rail},
                        caps.empty() ? head + "capacitance to ground"
                                     : head + "bulk capacitor (largest is " + format_farads(largest) + ")",
                        "Add a 10 uF (or larger) capacitor from " + rail +
                            " to ground where the rail enters the board or leaves its regulator.");
  }
}

// The "number" texts of a part's pins array, in order.
std::vector<std::string> pin_numbers(const json& part) {
  std::vector<std::string> out;
  const json* pins = input::member(part, "pins");
  if (!pins || !pins->is_array()) return out;
  for (const json& pin : *pins) {
    if (const json* n = input::member(pin, "number"); n && n->is_string()) out.push_back(n->get<std::string>());
  }
  return out;
}

// The unit a symbol is of: the first of unit, partId and subpart that is a
// non-empty text or an integer. A saved sheet gives partId as an integer, and
// the units of one part share its common pins (supply, ground), so without the
// integer those units would look like symbols sharing a designator.
std::string unit_text(const json& part) {
  for (const std::string_view name : {"unit", "partId", "subpart"}) {
    const json* value = input::member(part, name);
    if (!value) continue;
    if (value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
    // The unsigned test must come before the integer test, which is also true for unsigned values.
    // In this order a value above the signed 64-bit range keeps its number.
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  }
  return {};
}

// Symbols without a designator, designators several symbols share, and pins
// flagged as not connected that carry a net.
void annotation_findings(const DesignContext& ctx, const json& parts, std::vector<SchDesignFinding>& out) {
  std::set<std::string> unannotated;
  std::map<std::pair<std::string, std::string>, std::size_t> unit_counts;
  std::map<std::string, std::vector<std::vector<std::string>>> pin_sets;
  // Each symbol takes exactly one of four ways: no designator, a "?" in it, a unit, or neither.
  // The last two are judged differently, since units of one part may share a designator while
  // symbols without a unit may share it only if their pin numbers differ.
  for (const json& part : parts) {
    const std::string designator = first_text(part, {"designator"});
    if (designator.empty()) {
      unannotated.insert("A symbol");
    } else if (designator.find('?') != std::string::npos) {
      // Kept in a set, so ten symbols that all read "R?" give one finding, not ten.
      unannotated.insert(designator);
    } else if (std::string unit = unit_text(part); !unit.empty()) {
      // Counts symbols by designator and unit together. U1 unit A and U1 unit B are two entries of
      // one each and are fine; a second U1 unit A brings its entry to two.
      ++unit_counts[{designator, std::move(unit)}];
    } else {
      pin_sets[designator].push_back(pin_numbers(part));
    }
  }
  for (const std::string& t : unannotated) {
    push_design_finding(out, "error", "annotation", {t}, {}, t + " is not annotated",
                        "Annotate the schematic, or give the part a designator, before updating the board: an "
                        "unannotated part never becomes a footprint.");
  }
  std::map<std::string, std::size_t> shared;
  for (const auto& [key, count] : unit_counts) {
    if (count >= 2) shared[key.first] = count;
  }
  for (const auto& [designator, sets] : pin_sets) {
    if (sets.size() < 2) continue;
    // Two symbols share a pin number exactly when some number is met in two
    // of the sets (each set holds a number once).
    std::map<std::string_view, std::size_t> seen;
    bool overlap = false;
    for (const auto& numbers : sets) {
      // The views point into the texts held by pin_sets, which does not change during the loop.
      // Making a set first stops a number listed twice within one symbol from looking like an
      // overlap.
      const std::set<std::string_view> own(numbers.begin(), numbers.end());
      for (const std::string_view n : own) {
        // Sets {1, 2} and {2, 3} bring the count of 2 to two, so they are separate parts with one
        // designator. Sets {1, 2} and {3, 4} never meet and pass as two pieces of one part.
        if (++seen[n] > 1) overlap = true;
      }
    }
    if (overlap) shared[designator] = sets.size();
  }
  for (const auto& [designator, count] : shared) {
    push_design_finding(out, "error", "annotation", {designator}, {},
                        "Reference " + designator + " is used by " + std::to_string(count) + " different symbols",
                        "Renumber one of them or re-annotate: two parts with one designator become one footprint and "
                        "their nets merge.");
  }
  for (const auto& [key, pin] : ctx.pins) {
    if (pin.type != "not_connected") continue;
    const auto net = ctx.pin_nets.find(key);
    // A net that holds only the flagged pin is not a connection to anything, so it takes a second
    // readable pin to contradict the flag.
    if (net == ctx.pin_nets.end() || net_pins(ctx.nets, net->second).size() < 2) continue;
    const std::string label = pin_label(pin.designator, pin.number);
    push_design_finding(out, "warning", "no_connect_connected", {pin.designator}, {net->second},
                        "No-connect flag on " + label + " " + pin.name + " but the pin is wired to " + net->second,
                        "Either remove the no-connect flag or the wire: the pin is marked unused but carries a net.",
                        {{"pin", label}});
  }
}

// ---- Pin review ------------------------------------------------------------------


bool names_no_connect(std::string_view name) {
  // The name is only upper-cased, not cleaned, because clean_pin_name would take the slash out of
  // "N/C" and the space out of "NO CONNECT". "NC_4" matches through its beginning; "NC4" does not.
  const std::string up = upper(name);
  return up == "NC" || up == "N/C" || up == "DNC" || up.starts_with("NC_") || up == "NO CONNECT";
}

}  // namespace

// The first test that fits decides, so the order is part of the result. Prefixes are compared as
// the whole run of leading letters: "CN1" has prefix "CN" and is a connector, not a capacitor.
SchPartKind classify_part(const SchDesignPart& part) {
  const std::string prefix = designator_prefix(part.designator);
  const std::string lib = text::ascii_lower(part.lib_reference);
  const std::size_t colon = lib.rfind(':');
  // The symbol name without its library: "device:c_polarized" gives "c_polarized", which the "c_"
  // test takes as a capacitor. The view points into lib, so lib has to stay alive and unchanged
  // until the last test.
  const std::string_view tail = colon == std::string::npos ? std::string_view(lib) : std::string_view(lib).substr(colon + 1);
  const std::string value = text::ascii_lower(part.value);
  const auto contains = [](std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; };
  // LEDs often carry a diode's designator, so "D" counts only together with "led" in the library
  // reference. A plain diode fails the later tests on its prefix and usually ends as other.
  if (prefix == "LED" || (prefix == "D" && contains(lib, "led")) || tail.starts_with("led")) return SchPartKind::led;
  if (prefix == "C" || tail == "c" || tail == "cp" || tail.starts_with("c_") || tail.starts_with("cp_")) {
    return SchPartKind::capacitor;
  }
  if (prefix == "R" || tail == "r" || tail.starts_with("r_")) return SchPartKind::resistor;
  if (prefix == "J" || prefix == "P" || prefix == "CN" || lib.starts_with("connector")) return SchPartKind::connector;
  if (contains(lib, "regulator") || contains(value, "ldo") || contains(value, "1117")) return SchPartKind::regulator;
  if (prefix == "U" || prefix == "IC") {
    // Names alone do not make a regulator: the output must also be typed supply. A U part with a
    // VIN pin and a passive OUT pin therefore stays an ic.
    const bool regulator = has_clean_name(part, {"VIN", "VI", "IN"}) && has_clean_name(part, {"VOUT", "VO", "OUT"}, "supply");
    return regulator ? SchPartKind::regulator : SchPartKind::ic;
  }
  return SchPartKind::other;
}

std::string clean_pin_name(std::string_view name) {
  std::string opened;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Drops the opening "~{" of an overbar as a pair, and the second pass drops the closing brace.
    // "~{RESET}" becomes "RESET{"-free "RESET", and "/rst#" becomes "RST". Underscores stay, so
    // "I2C_SDA" keeps its form.
    if (name[i] == '~' && i + 1 < name.size() && name[i + 1] == '{') {
      ++i;
      continue;
    }
    opened += name[i];
  }
  std::string out;
  for (const char c : opened) {
    if (c == '}' || c == '~' || c == '/' || c == '#' || c == ' ') continue;
    out += text::ascii_upper(c);
  }
  return out;
}

std::string pin_type_word(const json* electrical) {
  if (electrical && electrical->is_string()) {
    std::string word = text::ascii_lower(electrical->get_ref<const std::string&>());
    // Hyphens and spaces become underscores before the lookup, so "Power-In" and "power in" both
    // reach "power_in" and come out as "power".
    for (char& c : word) {
      if (c == '-' || c == ' ') c = '_';
    }
    static const std::map<std::string_view, std::string_view> kWords = {
        {"bidirectional", "io"}, {"bidi", "io"},          {"i/o", "io"},
        {"pwr", "power"},        {"power_in", "power"},   {"sup", "supply"},
        {"power_out", "supply"}, {"nc", "not_connected"}, {"no_connect", "not_connected"},
        {"unconnected", "not_connected"}, {"oc", "open_collector"}, {"opencollector", "open_collector"},
        {"pas", "passive"},      {"tri", "hiz"},          {"tristate", "hiz"},
        {"3state", "hiz"},       {"tri_state", "hiz"},    {"in", "input"},
        {"out", "output"},       {"unspecified", "unknown"}, {"free", "unknown"}};
    const auto it = kWords.find(word);
    // A word the table does not hold is returned as it is. That is how words already in final
    // form, such as "passive" or "input", pass through, and it also means the result is not
    // limited to a fixed set.
    return it == kWords.end() ? word : std::string(it->second);
  }
  // An integer type is a position in this list: 0 gives input, 4 passive, 7 power. The order must
  // not change, and numbers outside it give "unknown".
  static constexpr std::array<std::string_view, 8> kOrder = {"input",   "io",  "output",       "open_collector",
                                                             "passive", "hiz", "open_emitter", "power"};
  if (electrical && electrical->is_number_integer()) {
    if (electrical->is_number_unsigned()) {
      const auto n = electrical->get<std::uint64_t>();
      if (n < kOrder.size()) return std::string(kOrder[n]);
    } else if (const auto n = electrical->get<std::int64_t>(); n >= 0 && n < 8) {
      return std::string(kOrder[static_cast<std::size_t>(n)]);
    }
  }
  return "unknown";
}

bool is_counted_part(const json& part) {
  const std::string_view designator = input::get_str(part, "designator");
  if (designator.empty() || designator.find('?') != std::string_view::npos) return false;
  const json* pins = input::member(part, "pins");
  // A part with no pin data still counts, since nothing speaks against it. Where pins are listed,
  // at least one needs a number that is not blank. review_pins tests for the array itself before
  // it reads pins.
  if (!pins || !pins->is_array() || pins->empty()) return true;
  for (const json& pin : *pins) {
    if (!text::trim(input::get_str(pin, "number")).empty()) return true;
  }
  return false;
}

std::string designator_prefix(std::string_view designator) {
  std::string out;
  for (const char c : designator) {
    // Stops at the first character that is not an ASCII letter: "LED12" gives "LED", "u3" gives
    // "U", and a designator that starts with a digit gives an empty prefix.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) break;
    out += text::ascii_upper(c);
  }
  return out;
}

std::optional<double> parse_capacitance(std::string_view value) {
  std::string text(text::trim(value));
  // Unicode has two look-alike characters for micro, the micro sign and the Greek mu. Both become
  // "u" here, because the loop below reads single bytes and would refuse their UTF-8 bytes.
  for (const std::string_view micro : {std::string_view("\u00b5"), std::string_view("\u03bc")}) {
    for (std::size_t at = text.find(micro); at != std::string::npos; at = text.find(micro, at + 1)) {
      text.replace(at, micro.size(), "u");
    }
  }
  text = text::ascii_lower(text);
  // Keeps what comes before the first space, slash or comma, so "100nF/16V" goes on as "100nf",
  // and then loses its final "f". Without a separator the whole text is kept.
  text = text.substr(0, text.find_first_of(" /,"));
  while (text.ends_with('f')) text.pop_back();
  std::string number;
  std::optional<double> factor;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || c == '.') {
      number += c;
      continue;
    }
    // Only one unit letter is allowed. Any further character that is not a digit or a point makes
    // the whole value unreadable instead of giving a wrong number.
    if (factor) return std::nullopt;
    switch (c) {
      case 'm': factor = 1e-3; break;
      case 'u': factor = 1e-6; break;
      case 'n': factor = 1e-9; break;
      case 'p': factor = 1e-12; break;
      default: return std::nullopt;
    }
    // The unit letter may stand where the decimal point would: "4u7" becomes "4.7" with factor
    // 1e-6. In "4.7u" a point is already there, so none is added, and the trailing point that
    // "100n" picks up is removed after the loop.
    if (number.find('.') == std::string::npos) number += '.';
  }
  // A bare number such as "100" has no unit to scale by and is refused, not taken as farads.
  if (!factor) return std::nullopt;
  while (number.ends_with('.')) number.pop_back();
  const auto read = number.empty() ? std::nullopt : text::parse_float(number);
  if (!read) return std::nullopt;
  return *read * *factor;
}

std::string format_farads(double farads) {
  // Picks the largest of the three units that keeps the number at one or more: 4.7e-7 is shown as
  // 470 n, 4.7e-6 as 4.7 u. Smaller values, zero included, are shown in p.
  const auto [unit, divisor] = farads >= 1e-6   ? std::pair{'u', 1e-6}
                               : farads >= 1e-9 ? std::pair{'n', 1e-9}
                                                : std::pair{'p', 1e-12};
  const double shown = round3(farads / divisor);
  return text::plain_number(shown) + unit;
}

std::vector<SchDesignFinding> review_design(const json& parts, const json& nets, const SchPinTable& pins,
                                            const SchPinNetMap& pin_nets) {
  DesignParts design;
  for (const auto& [key, pin] : pins) {
    // Parts are built from the pin table, so a part exists here only if at least one of its pins
    // is in it. The first pin of a designator creates the entry and later ones add to it.
    DesignPart& part = design[pin.designator];
    part.designator = pin.designator;
    part.pins.push_back({pin.number, pin.name, pin.type});
  }
  if (parts.is_array()) {
    for (const json& element : parts) {
      const auto it = design.find(first_text(element, {"designator"}));
      if (it == design.end()) continue;
      // The first symbol with a non-empty text wins. A later unit of the same part fills in only
      // what is still missing, and symbols whose designator is not in the table were skipped
      // above.
      if (it->second.lib_reference.empty()) {
        it->second.lib_reference = first_text(element, {"libRef", "libId", "lib", "symbol", "library"});
      }
      if (it->second.value.empty()) it->second.value = first_text(element, {"value", "comment"});
    }
  }
  Kinds kinds;
  for (const auto& [designator, part] : design) kinds[designator] = classify_part(part);
  static const json kNoNets = json::object();
  const json& net_object = nets.is_object() ? nets : kNoNets;
  const std::set<std::string> rails = supply_rails(net_object, pins);
  const DesignContext ctx{design, kinds, pin_nets, pins, net_object, rails};

  std::vector<SchDesignFinding> out;
  // The order of these calls is the order of the findings within each severity list of the reply.
  i2c_pullups(ctx, out);
  reset_enable(ctx, out);
  led_resistor(ctx, out);
  capacitor_findings(ctx, out);
  annotation_findings(ctx, parts.is_array() ? parts : json::array(), out);
  return out;
}

json review_pins(const json& parts, const json& nets) {
  SchPinNetMap pin_nets;
  static const json kNoNets = json::object();
  const json& net_object = nets.is_object() ? nets : kNoNets;
  for (const auto& [net, members] : net_object.items()) {
    if (!members.is_array()) continue;
    for (const json& m : members) {
      // A pin listed on two nets keeps the net met last, as each assignment replaces the one
      // before.
      if (m.is_string()) pin_nets[upper(m.get_ref<const std::string&>())] = net;
    }
  }

  SchPinTable table;
  if (parts.is_array()) {
    for (const json& part : parts) {
      const json* pins = input::member(part, "pins");
      if (!pins || !pins->is_array() || !is_counted_part(part)) continue;
      const std::string_view designator = input::get_str(part, "designator");
      for (const json& pin : *pins) {
        const std::string_view number = input::get_str(pin, "number");
        // The first entry for a key stays. Units of one part that repeat its common supply and
        // ground pins therefore add each of them once, and the pin count in the reply is not
        // inflated.
        table.try_emplace(pin_key(designator, number),
                          SchPinInfo{std::string(designator), std::string(number),
                                     std::string(input::get_str(pin, "name")),
                                     pin_type_word(input::member(pin, "electrical"))});
      }
    }
  }

  json errors = json::array(), warnings = json::array(), infos = json::array();
  std::set<std::string> floating;
  for (SchDesignFinding& f : review_design(parts, net_object, table, pin_nets)) {
    const json* check = input::member(f.finding, "check");
    const json* is_floating = input::member(f.finding, "floating");
    if (check && *check == "reset_enable" && is_floating && *is_floating == true) {
      // The label keeps the symbol's spelling, so it is upper-cased to equal the table key it is
      // looked up by below.
      floating.insert(upper(input::get_str(f.finding, "pin")));
    }
    json& list = f.severity == "error" ? errors : f.severity == "warning" ? warnings : infos;
    list.push_back(std::move(f.finding));
  }

  for (const auto& [key, pin] : table) {
    // A pin is passed over when it has a net, is named or typed as unconnected, or was already
    // reported as floating. A pin alone on its net has a net, so it shows up as single_pin_net
    // instead. Of the rest, power pins are errors and others warnings.
    if (pin_nets.contains(key) || names_no_connect(pin.name) || pin.type == "not_connected" || floating.contains(key)) {
      continue;
    }
    (pin.type == "power" ? errors : warnings)
        .push_back(json({{"check", "unconnected_pin"},
                                {"name", pin.name},
                                {"pin", pin_label(pin.designator, pin.number)},
                                {"type", pin.type}}));
  }

  for (const auto& [net, members] : net_object.items()) {
    if (members.is_array() && members.size() == 1) {
      warnings.push_back(json({{"check", "single_pin_net"}, {"net", net}, {"pin", members[0]}}));
    }
    if (!members.is_array()) continue;
    // Only members found in the pin table are counted, so members the sheets do not describe
    // neither drive a net nor make it look undriven.
    std::size_t known = 0, outputs = 0, inputs = 0;
    for (const json& m : members) {
      if (!m.is_string()) continue;
      const auto it = table.find(upper(m.get_ref<const std::string&>()));
      if (it == table.end()) continue;
      ++known;
      outputs += it->second.type == "output";
      inputs += it->second.type == "input";
    }
    // Only the type "output" counts: open-collector, three-state and io pins may share a line and
    // raise no error.
    if (outputs >= 2) {
      errors.push_back(json({{"check", "outputs_together"}, {"net", net}, {"outputs", outputs}}));
    }
    // Each known pin has to be an input. One passive pin, say of a resistor or connector, is
    // enough to end the complaint, since a signal may come through it. The test on known keeps
    // nets without any known pin out.
    if (known > 0 && inputs == known) {
      warnings.push_back(json({{"check", "undriven_input"}, {"inputs", known}, {"net", net}}));
    }
  }

  // Decoupling: the capacitors between each IC supply net and ground, or an
  // inductor on the net (a switching regulator's node).
  std::map<std::string, std::set<std::string>> cap_nets;
  std::map<std::string, std::set<std::string>> ic_nets;
  for (const auto& [key, pin] : table) {
    const auto net = pin_nets.find(key);
    if (net == pin_nets.end()) continue;
    const std::string prefix = designator_prefix(pin.designator);
    // Capacitors are told by the prefix "C" alone here, not by classify_part, so the decoupling
    // list and the ground capacitors of the design checks can name different parts.
    if (prefix == "C") cap_nets[pin.designator].insert(net->second);
    if (pin.type == "power" && (prefix == "U" || prefix == "IC") && !is_ground_name(net->second)) {
      ic_nets[net->second].insert(pin.designator);
    }
  }
  std::map<std::string, std::vector<std::string>> net_caps;
  for (const auto& [designator, on] : cap_nets) {
    // A capacitor counts for decoupling only if one of its pins is on ground. It is then listed
    // under each of its other nets, so a coupling capacitor between two signals adds nothing.
    if (!std::ranges::any_of(on, [](const std::string& n) { return is_ground_name(n); })) continue;
    for (const std::string& n : on) {
      if (!is_ground_name(n)) net_caps[n].push_back(designator);
    }
  }
  json decoupling = json::array();
  for (const auto& [net, ics] : ic_nets) {
    bool switch_node = false;
    if (const json* members = input::member(net_object, net); members && members->is_array()) {
      for (const json& m : *members) {
        if (!m.is_string()) continue;
        const std::string& text = m.get_ref<const std::string&>();
        // The prefix must be exactly "L", so "LED1" is not mistaken for an inductor. A supply pin
        // on an inductor's net is taken as a switching node and is ok without a capacitor.
        if (designator_prefix(text.substr(0, text.find('.'))) == "L") switch_node = true;
      }
    }
    const auto caps = net_caps.find(net);
    json capacitors = caps == net_caps.end() ? json::array() : json(caps->second);
    const bool ok = switch_node || !capacitors.empty();
    decoupling.push_back(json({{"capacitors", std::move(capacitors)},
                                      {"ics", ics},
                                      {"net", net},
                                      {"ok", ok},
                                      {"switchNode", switch_node}}));
    if (!ok) warnings.push_back(json({{"check", "no_decoupling"}, {"ics", ics}, {"net", net}}));
  }

  // Has to be read before the reply is built, because errors is moved into it there. Warnings and
  // infos leave ok true.
  const bool ok = errors.empty();
  return {{"decoupling", std::move(decoupling)},
          {"errors", std::move(errors)},
          {"infos", std::move(infos)},
          {"nets", net_object.size()},
          {"ok", ok},
          {"pins", table.size()},
          {"warnings", std::move(warnings)}};
}

json schematic_review(const json& input) {
  std::optional<std::vector<SheetDrawing>> drawings;
  if (const json* drawing = input::companion(input, "sheetDrawing")) {
    const json* sheets = input::member(*drawing, "sheets");
    // The drawing may be wrapped in an object with a "sheets" member or be given directly. If no
    // drawing is passed the optional stays empty and the other overload gets a null pointer.
    drawings = read_sheet_drawings(sheets ? *sheets : *drawing);
  }
  return schematic_review(input, drawings ? &*drawings : nullptr);
}

json schematic_review(const json& input, const std::vector<SheetDrawing>* drawings) {
  const json* parts = bom::read_sheet_parts(input);
  if (!parts) {
    return input::error_reply("bad_args", "pass the sheets' parts (read_sheet_file with pins, every sheet) as sheetParts");
  }
  const json* netlist = input::companion(input, "netlist");
  if (!netlist) {
    return input::error_reply("bad_args", "pass the compiled netlist ({nets: {net: [\"U1.8\", ...]}}) as netlist");
  }
  static const json kNoNets = json::object();
  const json* nets = input::member(*netlist, "nets");
  // Accepts both forms of netlist: an object with a "nets" member, or the net map itself.
  if (!nets) nets = netlist;
  json reply = review_pins(*parts, nets->is_object() ? *nets : kNoNets);
  // Refers to the list inside the reply, so what follows is added in place. These are warnings
  // only, which is why the ok set by review_pins still holds.
  json& warnings = reply["warnings"];

  // Two names on one net: labels or power ports that join what were meant
  // to be two nets, or one net named twice.
  if (const json* names = input::member(*netlist, "names"); names && names->is_object()) {
    for (const auto& [net, list] : names->items()) {
      if (!list.is_array()) continue;
      std::set<std::string> distinct;
      for (const json& n : list) {
        if (n.is_string()) distinct.insert(n.get<std::string>());
      }
      // The set drops repeats, so a net named "SDA" on three sheets has one distinct name and
      // passes. Two or more are joined in sorted order, as in "SCL and SDA name the same net".
      if (distinct.size() < 2) continue;
      std::string joined;
      for (const std::string& n : distinct) joined += (joined.empty() ? "" : " and ") + n;
      warnings.push_back({{"check", "shorted_nets"},
                          {"refs", json::array()},
                          {"nets", {net}},
                          {"names", distinct},
                          {"message", joined + " name the same net"},
                          {"fix", "If they are meant to be one net, keep one name; if not, a wire or label joins two "
                                  "nets by mistake: find it and split them."}});
    }
  }

  // A non-null pointer to an empty list still counts as checked; only null means that no drawing
  // was given.
  if (drawings) {
    for (json& f : review_drawing(*drawings)) warnings.push_back(std::move(f));
    reply["drawingChecked"] = true;
  } else {
    reply["drawingChecked"] = false;
    // Names the checks that did not run, so a reader does not take their absence from the warnings
    // for a good result.
    reply["unread"] = {"dangling_wire_end", "floating_label", "overlap"};
  }
  reply["success"] = true;
  reply["_hint"] =
      "errors stop a board (a power pin on no net, two outputs on one net, a floating reset or enable, a designator "
      "unannotated or used twice); warnings deserve a look (pins on no net, one-pin nets, inputs nothing drives, an IC "
      "supply with no capacitor to ground, I2C with no pull-up, an LED with no resistor, a regulator without its "
      "capacitors, a no-connect flag on a wired pin, two names on one net); infos are gaps (a rail with no bulk "
      "capacitor). Each design finding has message and fix. Pin types come from the symbols: a passive pin is never "
      "'undriven'. Fix on the sheets (sch_connect, sch_place_part), then update_pcb.";
  return reply;
}

bool is_ground_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kExact = {"GND", "0V", "VSS", "AGND", "DGND", "PGND", "GNDA", "GNDD"};
  const std::string up = upper(name);
  // The case does not matter. "gnd_iso" matches by its beginning and "chassis_gnd" by its ending,
  // while "GND1" fits neither the list nor the two patterns. Rails, capacitor checks and
  // decoupling all rest on this test, so a change here shifts their results together.
  return one_of(up, kExact) || up.starts_with("GND_") || up.ends_with("_GND");
}

}  // namespace eda_checks::schreview
