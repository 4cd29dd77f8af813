// The sources and loads of a simulation copy: their SPICE value texts, the
// parts the agent places, the nets their pins go to and the pin checks in the
// copy's compiled netlist.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "simulation/simcopy/internal.hpp"
#include "simulation/simcopy/simcopy.hpp"
#include "simulation/simmodel/simmodel.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace simcopy {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;
using eda_checks::text::ascii_upper;
using eda_checks::text::iequals_ascii;
using eda_checks::text::trim;

// Row order is the order of the arguments inside SIN(...), because model_params emits one text for
// each row and read_source joins them with spaces; moving a row would change what the numbers
// mean. {"amplitude": 1, "frequency": 1000} becomes SIN(0 1 1000 0 0 0).
constexpr std::array<ModelParam, 6> kSin = {{
    {{"offset"}, "0"},
    {{"amplitude"}, std::nullopt},
    {{"frequency"}, std::nullopt},
    {{"delay"}, "0"},
    {{"damping"}, "0"},
    {{"phase"}, "0"},
}};

// As with kSin, the rows follow the argument order of PULSE(...). {"v2": 5, "width": "1m",
// "period": "2m"} becomes PULSE(0 5 0 1n 1n 1m 2m): v2 is found as an alias of pulsed, and the
// rows left out take their defaults.
constexpr std::array<ModelParam, 7> kPulse = {{
    {{"initial", "v1", "i1"}, "0"},
    {{"pulsed", "v2", "i2"}, std::nullopt},
    {{"delay"}, "0"},
    {{"rise"}, "1n"},
    {{"fall"}, "1n"},
    {{"width"}, std::nullopt},
    {{"period"}, std::nullopt},
}};

// Plain ASCII ranges, independent of the locale: a byte of a multi-byte UTF-8 character is neither
// a letter nor a digit, so designators and SPICE values that contain one are rejected.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes the shortest text that reads back as the same double. Zero and magnitudes from 0.001 up
// to but not including 1000000 are written plainly, the rest with an exponent: 0.5 stays 0.5,
// while 2500000 becomes 2.5e6.
std::string number_text(double v) {
  std::array<char, 64> buf{};
  const double mag = std::fabs(v);
  if (v == 0 || (mag >= 0.001 && mag < 1000000)) {
    // Passing 0.0 for zero drops the sign of a negative zero, which would otherwise be written as
    // -0.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v == 0 ? 0.0 : v, std::chars_format::fixed);
    return std::string(buf.data(), r.ptr);
  }
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  std::string s(buf.data(), r.ptr);
  // to_chars writes a signed exponent of at least two digits. The steps below remove the plus sign
  // and the leading zeros but keep one digit, so 1e-09 becomes 1e-9 and 1e+06 becomes 1e6.
  const std::size_t e = s.find('e');
  std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

// A net argument: the first present alias, trimmed; the default or the
// "required" error when it gives none.
std::expected<std::string, std::string> net_argument(const json& item, std::initializer_list<std::string_view> keys,
                                                     std::optional<std::string_view> fallback) {
  const json* v = first_present_key(item, keys);
  // Errors name the first key even when the value came from an alias, so a bad "net" is reported
  // as "plus". The key list must therefore not be empty.
  const std::string_view first = *keys.begin();
  // A value that is not a string, or is blank after trimming, counts as not given and goes on to
  // the default or the "required" error. A numeric 0 for minus thus ends as GND through the
  // default.
  if (v != nullptr && v->is_string()) {
    const std::string t(trim(v->get_ref<const std::string&>()));
    if (!t.empty()) {
      // Inner white space and the listed symbols are refused, but a dot passes, so a pin reference
      // such as U1.3 gets through here and is left for check_nets to resolve.
      for (char c : t) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' ||
            std::string_view("|@%?#&~").find(c) != std::string_view::npos) {
          return std::unexpected(fmt::format("{}: {} is not a net name", first, t));
        }
      }
      return t;
    }
  }
  if (fallback) return std::string(*fallback);
  return std::unexpected(fmt::format("{} is required: the net (or Ref.Pin) the part's first pin goes to", first));
}

// Letter case is ignored, so v1 and V1 count as the same designator.
bool designator_used(const std::vector<SimCopyPart>& parts, std::string_view designator) {
  for (const SimCopyPart& p : parts) {
    if (iequals_ascii(p.designator, designator)) return true;
  }
  return false;
}

// The designator given (checked) or made; the error text otherwise.
std::expected<std::string, std::string> designator_of(const json& item, const std::string& prefix,
                                                      const std::vector<SimCopyPart>& parts) {
  // A given designator is only checked for its form here; build_parts tests it for duplicates
  // afterwards. A missing, blank or non-string one leads to a made name.
  const json* d = support::member(item, "designator");
  if (d != nullptr && d->is_string() && !trim(d->get_ref<const std::string&>()).empty()) {
    const std::string t(trim(d->get_ref<const std::string&>()));
    for (char c : t) {
      if (!is_letter(c) && !is_digit(c) && c != '_') return std::unexpected(fmt::format("designator {}: letters, digits and _ only", t));
    }
    // Only the designator is upper-cased, so the prefix must already be upper case. v1 is accepted
    // for prefix V and returned as typed.
    if (!ascii_upper(t).starts_with(prefix)) {
      return std::unexpected(fmt::format(
          "designator {}: SPICE names a {} element by its first letter, so start it with {}", t, prefix, prefix));
    }
    return t;
  }
  // Takes the lowest free number: VSIM1, then VSIM2 if VSIM1 is taken. Only parts already accepted
  // are looked at, so a later item that asks for VSIM1 itself gets the "used twice" error. The
  // list is finite, so the loop ends.
  for (std::size_t n = 1;; ++n) {
    std::string made = fmt::format("{}SIM{}", prefix, n);
    if (!designator_used(parts, made)) return made;
  }
}

// The key must exist in the item, because the const operator[] of nlohmann::json may not be used
// with a missing key. The callers test it with present() first.
std::expected<std::string, std::string> value_piece(const json& item, const char* key, std::string_view label) {
  const auto v = spice_value_text(item[key]);
  if (!v) return std::unexpected(fmt::format("{}: {}", label, v.error()));
  return *v;
}

// A key holding null is treated like a missing one, while 0 and an empty string still count as
// given.
const json* present(const json& item, const char* key) {
  const json* v = support::member(item, key);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// A source: its value, sub-kind, kind and prefix filled in.
std::expected<void, std::string> read_source(const json& item, SimCopyPart& part) {
  // The prefix is already set when this runs: build_parts derives it from the same "type" field.
  // The two readings must stay in step, or a part could get the kind of a current source with the
  // prefix V.
  const json* type = support::member(item, "type");
  const std::string type_text = type != nullptr && type->is_string() ? type->get<std::string>() : "voltage";
  const std::string t = ascii_lower(type_text);
  if (t == "voltage" || t == "v") part.kind = "Voltage Source";
  else if (t == "current" || t == "i") part.kind = "Current Source";
  else return std::unexpected(fmt::format("source type {}: voltage or current", type_text));
  // The pieces are joined in the order they are pushed: DC, then the waveform, then AC. {"dc": 5,
  // "ac": 1} gives "DC 5 AC 1 0".
  std::vector<std::string> pieces;
  if (present(item, "dc") != nullptr) {
    const auto dc = value_piece(item, "dc", "dc");
    if (!dc) return std::unexpected(dc.error());
    pieces.push_back("DC " + *dc);
  }
  const json* sin = present(item, "sin");
  const json* pulse = present(item, "pulse");
  const json* pwl = present(item, "pwl");
  // Each comparison adds 0 or 1, so a sum above 1 means two or more waveforms were given. DC and
  // AC are outside this limit and may go with any one of them.
  if ((sin != nullptr) + (pulse != nullptr) + (pwl != nullptr) > 1) return std::unexpected("give one of sin, pulse or pwl");
  // Stays in place when there is no waveform, so a source with only an ac value is also labelled
  // DC Source.
  part.sub_kind = "DC Source";
  if (sin != nullptr || pulse != nullptr) {
    const bool is_sin = sin != nullptr;
    const auto params = is_sin ? model_params(*sin, kSin, "sin") : model_params(*pulse, kPulse, "pulse");
    if (!params) return std::unexpected(params.error());
    std::string joined;
    for (const std::string& p : *params) joined += (joined.empty() ? "" : " ") + p;
    pieces.push_back((is_sin ? "SIN(" : "PULSE(") + joined + ")");
    part.sub_kind = is_sin ? "Sinusoidal" : "Pulse";
  } else if (pwl != nullptr) {
    if (!pwl->is_array() || pwl->empty()) return std::unexpected("pwl: [[time, value], ...]");
    std::string joined;
    // Flattens the points into one list: [[0, 0], ["1m", 5]] becomes PWL(0 0 1m 5). Elements after
    // the second in a point are ignored.
    for (const json& point : *pwl) {
      if (!point.is_array() || point.size() < 2) return std::unexpected("pwl: each point is [time, value]");
      const auto time = spice_value_text(point[0]);
      if (!time) return std::unexpected(time.error());
      const auto value = spice_value_text(point[1]);
      if (!value) return std::unexpected(value.error());
      joined += (joined.empty() ? "" : " ") + *time + " " + *value;
    }
    pieces.push_back("PWL(" + joined + ")");
    part.sub_kind = "Piecewise Linear";
  }
  // Takes either a bare magnitude or an object with magnitude and phase, each with its own
  // default: 2 gives "AC 2 0" and {"phase": 90} gives "AC 1 90". A null inside the object is an
  // error, not a default, because present() only filters the outer value.
  if (const json* ac = present(item, "ac")) {
    std::string magnitude = "1", phase = "0";
    if (ac->is_object()) {
      if (const json* m = support::member(*ac, "magnitude")) {
        const auto v = spice_value_text(*m);
        if (!v) return std::unexpected(fmt::format("ac: {}", v.error()));
        magnitude = *v;
      }
      if (const json* p = support::member(*ac, "phase")) {
        const auto v = spice_value_text(*p);
        if (!v) return std::unexpected(fmt::format("ac phase: {}", v.error()));
        phase = *v;
      }
    } else {
      const auto v = spice_value_text(*ac);
      if (!v) return std::unexpected(fmt::format("ac: {}", v.error()));
      magnitude = *v;
    }
    pieces.push_back("AC " + magnitude + " " + phase);
  }
  if (pieces.empty()) return std::unexpected("a source needs dc, ac, sin, pulse or pwl");
  // Appends to part.value, so the part must arrive with an empty value, as the new one from
  // build_parts does.
  for (const std::string& p : pieces) part.value += (part.value.empty() ? "" : " ") + p;
  return {};
}

// Fills kind, sub-kind and value; the prefix comes from build_parts, which makes the same
// generic_kind lookup with the same "resistor" default. An unknown type is rejected here, not
// there.
std::expected<void, std::string> read_load(const json& item, SimCopyPart& part) {
  const json* type = support::member(item, "type");
  const std::string type_text = type != nullptr && type->is_string() ? type->get<std::string>() : "resistor";
  const auto kind = simmodel::generic_kind(type_text);
  if (!kind) return std::unexpected(fmt::format("load type {}: resistor, capacitor or inductor", type_text));
  part.kind = "General";
  part.sub_kind = kind->name;
  if (present(item, "value") == nullptr) return std::unexpected("value is required: 10, 4.7u, 1k ...");
  const auto value = value_piece(item, "value", "value");
  if (!value) return std::unexpected(value.error());
  part.value = *value;
  // An initial condition of 0 is kept, since only null or a missing key skips it: value 4.7u with
  // ic 0 gives "4.7u IC=0".
  if (present(item, "ic") != nullptr) {
    const auto ic = value_piece(item, "ic", "ic");
    if (!ic) return std::unexpected(ic.error());
    part.value += " IC=" + *ic;
  }
  return {};
}

// A text as a pin reference "Ref.Pin": none when it is a net name.
std::optional<std::pair<std::string, std::string>> pin_reference(std::string_view text) {
  // Splits at the first dot and wants a reference that starts with a letter and holds a digit.
  // U1.3 gives U1 and 3; +3.3V starts with a sign and VCC.A has no digit before the dot, so both
  // are net names. A net called V3.3 still looks like a pin, which check_nets allows for.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ref = text.substr(0, dot), pin = text.substr(dot + 1);
  if (ref.empty() || !is_letter(ref.front()) || pin.empty() || std::ranges::none_of(ref, is_digit)) return std::nullopt;
  return std::pair{std::string(ref), std::string(pin)};
}

// The net of each wanted pin ("R1.2", any letter case), the first net in
// key order that holds it: one pass over the netlist's pins, so that the
// checks do not scan every net for every pin.
class PinIndex {
 public:
  // The name points at a key inside the netlist JSON given to the constructor, so that object must
  // outlive the index and stay unchanged. The pin count is the size of the net's whole array, the
  // wanted pin included.
  struct Net {
    const std::string* name = nullptr;
    std::size_t pins = 0;
  };
  PinIndex(const json& nets, const std::vector<std::string>& wanted) {
    // Upper-casing ASCII keeps the length, so a pin text shorter or longer than all the wanted
    // ones cannot match and is skipped before the costlier copy and hash lookup.
    std::size_t shortest = SIZE_MAX, longest = 0;
    for (const std::string& pin : wanted) {
      // Wanted pins are entered with a null name, which marks them as not found yet. If the
      // netlist is not an object they stay that way and find returns null.
      at_.try_emplace(ascii_upper(pin));
      shortest = std::min(shortest, pin.size());
      longest = std::max(longest, pin.size());
    }
    if (!nets.is_object() || wanted.empty()) return;
    std::string key;
    for (auto it = nets.begin(); it != nets.end(); ++it) {
      const json& pins = it.value();
      if (!pins.is_array()) continue;
      for (const json& pin : pins) {
        if (!pin.is_string()) continue;
        const std::string& text = pin.get_ref<const std::string&>();
        if (text.size() < shortest || text.size() > longest) continue;
        key.assign(text);
        for (char& c : key) c = eda_checks::text::ascii_upper(c);
        const auto found = at_.find(key);
        // The null test keeps the first net that holds a pin; without it a later net listing the
        // same pin would replace it.
        if (found != at_.end() && found->second.name == nullptr) found->second = Net{&it.key(), pins.size()};
      }
    }
  }
  // Null covers both a pin that was not in the wanted list and one that no net holds.
  const Net* find(const std::string& pin) const {
    const auto it = at_.find(ascii_upper(pin));
    return it == at_.end() || it->second.name == nullptr ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, Net> at_;
};

}  // namespace

// Accepts an optional sign, digits with at most one dot, an optional exponent and then letters
// only. 10k, -4.7u, 1e-6 and 10kohm pass, while 4k7 fails at the 7. A string comes back trimmed
// but otherwise as typed; the suffix is not interpreted.
std::expected<std::string, std::string> spice_value_text(const json& value) {
  if (value.is_number()) return number_text(value.get<double>());
  if (!value.is_string()) {
    // The replace handler matters because dump throws on invalid UTF-8 by default, and the
    // rejected value may be an array or object that contains such text.
    return std::unexpected(fmt::format("{}: a number, or a SPICE value such as 10k or 4.7u", value.dump(-1, ' ', false, json::error_handler_t::replace)));
  }
  const std::string t(trim(value.get_ref<const std::string&>()));
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t start = i;
  std::size_t dots = 0;
  while (i < t.size() && (is_digit(t[i]) || t[i] == '.')) dots += t[i++] == '.';
  const std::string_view run = std::string_view(t).substr(start, i - start);
  if (run.empty() || dots > 1 || run == ".") {
    return std::unexpected(fmt::format("{}: a SPICE value such as 10k, 4.7u or 1e-6", t));
  }
  // An e counts as an exponent only when a digit or sign follows; otherwise it is left to the
  // suffix loop as an ordinary letter.
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E') && i + 1 < t.size() &&
      (is_digit(t[i + 1]) || t[i + 1] == '+' || t[i + 1] == '-')) {
    i += 2;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  for (; i < t.size(); ++i) {
    if (!is_letter(t[i])) {
      return std::unexpected(fmt::format("{}: a SPICE value such as 10k, 4.7u or 1e-6 (no spaces or symbols)", t));
    }
  }
  return t;
}

const json* first_present_key(const json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    // A null under an earlier key hides later aliases: {"plus": null, "net": "VIN"} yields none,
    // so net_argument reports plus as required.
    if (const json* v = support::member(object, key)) return v->is_null() ? nullptr : v;
  }
  return nullptr;
}

std::expected<std::vector<std::string>, std::string> model_params(const json& value, std::span<const ModelParam> table,
                                                                  std::string_view word) {
  std::vector<std::string> out;
  for (const ModelParam& row : table) {
    const std::string_view name = row.keys[0];
    const json* v = nullptr;
    for (std::string_view key : row.keys) {  // a key holding null ends the search
      // Unused key slots are empty and end the search, so the aliases of a row must fill the array
      // from the front. A value that is not an object matches no key: "sin": 5 takes the default
      // offset and then fails with "sin.amplitude is required".
      if (key.empty() || !value.is_object()) break;
      if (const json* found = support::member(value, key)) {
        v = found->is_null() ? nullptr : found;
        break;
      }
    }
    if (v == nullptr) {
      if (!row.fallback) return std::unexpected(fmt::format("{}.{} is required", word, name));
      out.emplace_back(*row.fallback);
      continue;
    }
    const auto text = spice_value_text(*v);
    if (!text) return std::unexpected(fmt::format("{}.{}: {}", word, name, text.error()));
    out.push_back(*text);
  }
  return out;
}

// Compares the whole name without regard to case, so agnd is a ground net but GND1 is not.
bool is_ground_net(std::string_view net) {
  const std::string u = ascii_upper(net);
  for (std::string_view g : {"GND", "0", "AGND", "DGND", "PGND", "GNDA", "GNDD", "VSS"}) {
    if (u == g) return true;
  }
  return false;
}

// Only GND becomes node 0. The other names is_ground_net knows, such as AGND or VSS, keep their
// own node name.
std::string spice_node(std::string_view net) { return iequals_ascii(net, "GND") ? "0" : std::string(net); }

std::string connection_kind(std::string_view net, const std::vector<std::string>& power_nets) {
  // Only the net is upper-cased for the search, so a lower-case entry in power_nets would not
  // match.
  if (is_ground_net(net) || std::ranges::find(power_nets, ascii_upper(net)) != power_nets.end()) return "power";
  return "label";
}

std::expected<std::vector<SimCopyPart>, json> build_parts(const json& args) {
  std::vector<SimCopyPart> parts;
  // Sources and loads share one parts vector, so made names and the duplicate test work across
  // both lists. A list that is missing or not an array is skipped, and the first bad item ends the
  // whole call without a partial result.
  for (const char* list : {"sources", "loads"}) {
    const bool sources = std::string_view(list) == "sources";
    const json* items = support::member(args, list);
    if (items == nullptr || !items->is_array()) continue;
    for (std::size_t i = 0; i < items->size(); ++i) {
      const json& item = (*items)[i];
      const json empty = json::object();
      // An item that is not an object is read as an empty one, so it fails with the ordinary
      // messages, such as "value is required" for a load.
      const json& obj = item.is_object() ? item : empty;
      const auto fail = [&](std::string_view message) {
        return std::unexpected(simmodel::bad_args_reply(fmt::format("{}[{}]: {}", list, i, message)));
      };
      SimCopyPart part;
      // The prefix has to be known before designator_of runs, which both checks and builds names
      // with it. An unknown type gets V or R for the moment, and read_source or read_load then
      // rejects it.
      if (sources) {
        const json* type = support::member(obj, "type");
        const bool current = type != nullptr && type->is_string() &&
                             (iequals_ascii(type->get_ref<const std::string&>(), "current") ||
                              iequals_ascii(type->get_ref<const std::string&>(), "i"));
        part.prefix = current ? "I" : "V";
      } else {
        const json* type = support::member(obj, "type");
        const auto kind = simmodel::generic_kind(type != nullptr && type->is_string() ? type->get<std::string>() : "resistor");
        part.prefix = kind ? kind->prefix : "R";
      }
      const auto designator = designator_of(obj, part.prefix, parts);
      if (!designator) return fail(designator.error());
      part.designator = *designator;
      const auto read = sources ? read_source(obj, part) : read_load(obj, part);
      if (!read) return fail(read.error());
      const auto plus = net_argument(obj, {"plus", "net", "pos"}, std::nullopt);
      if (!plus) return fail(plus.error());
      const auto minus = net_argument(obj, {"minus", "neg"}, "GND");
      if (!minus) return fail(minus.error());
      // These may still be pin references such as U1.3; this function does not consult a netlist.
      part.plus = *plus;
      part.minus = *minus;
      // Reached by designators given in the arguments; a made one has already been tested against
      // the same list.
      if (designator_used(parts, part.designator)) {
        return std::unexpected(
            simmodel::bad_args_reply(fmt::format("{}[{}]: designator {} is used twice", list, i, part.designator)));
      }
      parts.push_back(std::move(part));
    }
  }
  return parts;
}

std::vector<std::pair<std::string, std::string>> sim_part_params(const SimCopyPart& part, std::string_view x,
                                                                 std::string_view y) {
  // Tells sources from loads by the two prefixes build_parts gives to sources. This decides the
  // pin names: + and - for a source, 1 and 2 for a load.
  const bool source = part.prefix == "V" || part.prefix == "I";
  return {{"des", part.designator},
          {"x", std::string(x)},
          {"y", std::string(y)},
          {"comment", part.value},
          {"name", "OVIX_" + part.designator},
          {"desc", part.sub_kind + " (zeziru_sim_copy)"},
          {"kind", part.kind},
          {"subkind", part.sub_kind},
          {"prefix", part.prefix},
          {"netlist", "@DESIGNATOR %1 %2 " + part.value},
          {"pn1", source ? "+" : "1"},
          {"pn2", source ? "-" : "2"}};
}

json part_result(const SimCopyPart& part, const json& at_mil) {
  return {{"designator", part.designator},
          {"kind", part.kind},
          {"subKind", part.sub_kind},
          {"plus", part.plus},
          {"minus", part.minus},
          {"spice", part.prefix + part.designator + " " + spice_node(part.plus) + " " + spice_node(part.minus) + " " +
                        part.value},
          {"atMil", at_mil}};
}

// Reports two checks for each part, pin 1 against plus and pin 2 against minus. The wanted texts
// are compared as net names, so pin references must have been replaced by their nets before this
// runs; an unresolved U1.3 would match only a net of that very name.
json pin_checks(const std::vector<SimCopyPart>& parts, const json& nets) {
  std::vector<std::string> wanted;
  for (const SimCopyPart& part : parts) {
    wanted.push_back(part.designator + ".1");
    wanted.push_back(part.designator + ".2");
  }
  const PinIndex index(nets, wanted);
  json out = json::array();
  for (const SimCopyPart& part : parts) {
    for (const auto& [pin, want] : {std::pair{"1", &part.plus}, std::pair{"2", &part.minus}}) {
      // These values stand when the pin is on no net: net is null and ok is false. A netlist that
      // is not an object gives this result for all pins.
      json check = {{"pin", part.designator + "." + pin}, {"want", *want}, {"net", nullptr}, {"otherPins", 0}, {"ok", false}};
      if (const PinIndex::Net* net = index.find(part.designator + "." + pin)) {
        // Leaves out the part's own pin. The net was found through that pin, so its count is at
        // least 1 and the subtraction cannot wrap around. VIN with VSIM1.1 and U1.3 gives 1.
        const std::size_t others = net->pins - 1;
        check["net"] = *net->name;
        check["otherPins"] = others;
        // The right name is not enough: a pin alone on its net fails. Any two ground names are
        // taken as equal, so a wanted GND is met by a net called AGND.
        check["ok"] = others > 0 && !net->name->empty() &&
                      (iequals_ascii(*net->name, *want) || (is_ground_net(*net->name) && is_ground_net(*want)));
      }
      out.push_back(std::move(check));
    }
  }
  return out;
}

std::expected<std::string, json> check_nets(const std::string& text, const std::string& copy_project,
                                            NetlistCache& cache) {
  const auto reference = pin_reference(text);
  // A plain net name is returned as it is, without fetching the netlist or checking that the net
  // exists.
  if (!reference) return text;
  if (!cache.nets) {
    json nets = cache.fetch ? cache.fetch() : json();
    // Anything but an object is stored as an empty one, so a failed fetch also fills the cache and
    // is not repeated; later references then end in net_not_found.
    cache.nets = nets.is_object() ? std::move(nets) : json::object();
  }
  const std::string wanted = ascii_upper(reference->first + "." + reference->second);
  // Ignores letter case and returns the first net in key order that lists the pin, the same choice
  // PinIndex makes.
  for (const auto& [name, pins] : cache.nets->items()) {
    if (!pins.is_array()) continue;
    for (const json& pin : pins) {
      if (pin.is_string() && ascii_upper(pin.get_ref<const std::string&>()) == wanted) return name;
    }
  }
  // Covers a net whose name only looks like a reference, such as V3.3. The pin search comes first,
  // so a real pin wins over a net of that name; this lookup is case-sensitive.
  if (cache.nets->contains(text)) return text;
  return std::unexpected(json{{"success", false},
                              {"errorCode", "net_not_found"},
                              {"error", fmt::format("{}: no pin {}.{} in the copy's netlist (and no net of that name)",
                                                    text, reference->first, reference->second)},
                              {"copy", {{"project", copy_project}}}});
}

}  // namespace simcopy
