// The played electrical rule check of a project's sheets: what lies on each
// point of a sheet (wire vertices, pin ends, labels, ports, No ERC markers)
// tells unconnected pins and dangling wire ends; the compiled nets tell the
// nets with a single pin.
#include <map>
#include <set>

#include "fields.hpp"
#include "played/erc.hpp"

namespace standin::played {
namespace {

using nlohmann::json;

// Hands back a reference into `obj`, or to one shared empty array when `obj` is no object, the key
// is absent or its value is no array. Callers can loop over the result without a check, but `obj`
// must outlive it.
const json& items(const json& obj, const char* key) {
  static const json empty = json::array();
  const auto it = obj.is_object() ? obj.find(key) : obj.end();
  return it != obj.end() && it->is_array() ? *it : empty;
}

// A missing, short or non-integer entry reads as 0; a number stored as 3.0 counts as non-integer
// too.
std::int64_t whole(const json& v, std::size_t i) {
  return v.is_array() && i < v.size() && v[i].is_number_integer() ? v[i].get<std::int64_t>() : 0;
}

// A number is dumped as text, so a pin stored as 7 or as "7" gives the same "ref.pin" key. Null
// and missing entries give an empty string.
std::string text(const json& v, std::size_t i) {
  if (!v.is_array() || i >= v.size()) return {};
  return v[i].is_string() ? v[i].get<std::string>() : v[i].is_null() ? std::string() : v[i].dump();
}

using At = std::pair<std::int64_t, std::int64_t>;

json message(const std::string& cls, const std::string& document, std::string text) {
  return {{"class", cls}, {"document", document}, {"source", "Compiler"}, {"text", std::move(text)}};
}

std::string where(const At& p) { return std::to_string(p.first) + "," + std::to_string(p.second); }

}  // namespace

json electrical_rule_check(const std::vector<ErcSheet>& sheets, const json& nets) {
  json messages = json::array();
  std::map<std::string, std::string> pin_sheet;  // "ref.pin" -> document
  for (const ErcSheet& sheet : sheets) {
    // What touches each point: wire vertices (by wire), pin ends, and the
    // points of labels, ports, sheet entries and No ERC markers.
    std::map<At, int> vertices, pins, marks;
    std::set<At> no_erc;
    const json& drawn = items(sheet.model, "items");
    for (const json& item : drawn) {
      const std::string t = text_of(item, "t");
      const At p{int_of(item, "x").value_or(0), int_of(item, "y").value_or(0)};
      if (t == "W") {
        // The set folds a wire's repeated vertices, so one wire adds at most 1 to a point and a
        // count of 2 means two different wires.
        std::set<At> own;
        for (const json& v : items(item, "pts")) own.insert({whole(v, 0), whole(v, 1)});
        for (const At& v : own) ++vertices[v];
      } else if (t == "N" || t == "O") {
        ++marks[p];
      } else if (t == "P") {
        ++marks[p];
        ++marks[{p.first + int_of(item, "w").value_or(0), p.second}];
      } else if (t == "X") {
        no_erc.insert(p);
      }
    }
    // The counts of the whole sheet must be complete before the first test below, or the result
    // would depend on the drawing order.
    for (const json& pin : items(sheet.model, "pins")) {
      if (pin.is_array() && pin.size() >= 6) ++pins[{whole(pin, 4), whole(pin, 5)}];
    }
    const auto count = [](const std::map<At, int>& m, const At& p) {
      const auto it = m.find(p);
      return it == m.end() ? 0 : it->second;
    };
    for (const json& pin : items(sheet.model, "pins")) {
      if (!pin.is_array() || pin.size() < 6) continue;
      const At p{whole(pin, 4), whole(pin, 5)};
      // Recorded before the No ERC test, so the single pin nets below also find the sheet of a
      // silenced pin. `emplace` keeps the first sheet when a pin name repeats.
      pin_sheet.emplace(text(pin, 0) + "." + text(pin, 1), sheet.document);
      // The pin counts itself, so 1 means alone: a pin end with one wire vertex on it gives 1 + 1
      // = 2 and passes.
      if (no_erc.contains(p) || count(vertices, p) + count(marks, p) + count(pins, p) > 1) continue;
      messages.push_back(message("Warning", sheet.document, "Unconnected Pin " + text(pin, 0) + "-" + text(pin, 1) + " at " + where(p)));
    }
    for (const json& item : drawn) {
      if (text_of(item, "t") != "W") continue;
      const json& pts = items(item, "pts");
      if (pts.size() < 2) continue;
      // Only the two ends are tested, and the wire's own vertex is the 1 that must be exceeded.
      for (const json* end : {&pts.front(), &pts.back()}) {
        const At p{whole(*end, 0), whole(*end, 1)};
        if (no_erc.contains(p) || count(vertices, p) + count(marks, p) + count(pins, p) > 1) continue;
        messages.push_back(message("Warning", sheet.document, "Dangling Wire at " + where(p)));
      }
    }
  }
  // `key()` is valid only on an object's iterator, so the type is tested before each step; nets of
  // another type give no messages.
  for (auto net = nets.begin(); nets.is_object() && net != nets.end(); ++net) {
    const std::string& name = net.key();
    const json& members = net.value();
    if (!members.is_array() || members.size() != 1 || !members[0].is_string()) continue;
    const std::string pin = members[0].get<std::string>();
    // "R1.2" is split at its first dot into R1-2; without a dot the whole text stands before the
    // dash.
    const auto dot = pin.find('.');
    const auto sheet = pin_sheet.find(pin);
    messages.push_back(message("Warning", sheet == pin_sheet.end() ? std::string() : sheet->second,
                               "Net " + name + " has only one pin (Pin " + pin.substr(0, dot) + "-" +
                                   (dot == std::string::npos ? std::string() : pin.substr(dot + 1)) + ")"));
  }
  return messages;
}

}  // namespace standin::played
