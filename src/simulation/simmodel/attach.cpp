// zeziru_add_sim_model: a model from a vendor file or Zeziru's generic R, C
// or L model put on a library symbol, with the pin map from the symbol's pins
// to the model's nodes.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>

#include "zeziru/agent/commands.hpp"
#include "simulation/simmodel/internal.hpp"
#include "simulation/simmodel/simmodel.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace simmodel {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;
using eda_checks::text::ascii_upper;
using eda_checks::text::iequals_ascii;
using eda_checks::text::trim;

// The pin names of each node, by SPICE kind.
struct RoleRow {
  // Compared byte for byte by role_row, so an entry must be spelled in the upper case that
  // parse_spice_models gives a model's kind.
  std::string_view kind;
  // The outer index is the model node minus one, the inner one runs over the accepted pin names of
  // that node. Slots a row does not fill are empty views; role_count and build_pin_map both depend
  // on that.
  std::array<std::array<std::string_view, 5>, 4> nodes;
};
constexpr std::array<RoleRow, 7> kRoles = {{
    {"D", {{{"A", "ANODE", "+"}, {"K", "C", "CATHODE", "KATHODE", "-"}}}},
    {"NPN", {{{"C", "COLLECTOR"}, {"B", "BASE"}, {"E", "EMITTER"}}}},
    {"PNP", {{{"C", "COLLECTOR"}, {"B", "BASE"}, {"E", "EMITTER"}}}},
    {"NMOS", {{{"D", "DRAIN"}, {"G", "GATE"}, {"S", "SOURCE"}, {"B", "BULK", "BODY", "SUB"}}}},
    {"PMOS", {{{"D", "DRAIN"}, {"G", "GATE"}, {"S", "SOURCE"}, {"B", "BULK", "BODY", "SUB"}}}},
    {"NJF", {{{"D", "DRAIN"}, {"G", "GATE"}, {"S", "SOURCE"}}}},
    {"PJF", {{{"D", "DRAIN"}, {"G", "GATE"}, {"S", "SOURCE"}}}},
}};

// Returns null for a kind with no fixed terminal names, such as SUBCKT; build_pin_map then goes on
// to designator order. The pointer is into the constexpr table, so it stays valid after the call.
const RoleRow* role_row(std::string_view kind) {
  for (const RoleRow& row : kRoles) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// Counts up to the first node whose first name is empty: 2 for D, 3 for NPN, 4 for NMOS. A row
// must therefore be filled from the front with no gap.
std::size_t role_count(const RoleRow& row) {
  std::size_t n = 0;
  while (n < row.nodes.size() && !row.nodes[n][0].empty()) ++n;
  return n;
}

// A designator read as a number: optional sign, digits with a fraction and
// an exponent, or infinity; none for anything else and for NaN.
std::optional<double> designator_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  // std::from_chars reads a leading "-" but not a leading "+", so the plus is taken off by hand:
  // "+5" reads as 5.
  if (body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The whole text has to be used up, so "1A" is not a number although it starts with one, and a
  // value too large for a double is refused as well. NaN is kept out because it compares false
  // with everything, which would break the ordering that the sort in build_pin_map needs.
  if (ec != std::errc() || end != body.data() + body.size() || std::isnan(value)) return std::nullopt;
  return value;
}

// A pinMap value as a node number: a non-negative integer, or decimal digits
// with an optional "+" (blanks around it allowed).
std::optional<std::uint64_t> node_number(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A JSON number built in code from a signed integer is not held as unsigned, so it is tested
  // separately: 2 passes and -1 gives none. A fraction such as 2.5 matches neither integer test
  // and is not a string, so it is refused further down.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = trim(value.get_ref<const std::string&>());
  if (text.starts_with('+')) text.remove_prefix(1);
  // The digit test comes before the conversion and turns away "-1", "1.5" and "++1", as well as a
  // lone "+", which is empty by now.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits alone can still fail here: a number that does not fit 64 bits makes from_chars report
  // out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

json pins_json(const std::vector<SymbolPin>& pins) {
  json out = json::array();
  for (const SymbolPin& p : pins) out.push_back(json::array({p.designator, p.name}));
  return out;
}

// Has the shape of the pinMap argument, designator to node, so a caller can take the map from a
// dry run, change an entry and pass it back.
json pin_map_json(const PinMap& map) {
  json out = json::object();
  for (const auto& [designator, node] : map) out[designator] = node;
  return out;
}

// The pins go along with the error so that the caller can see which designators a pinMap may name.
json pin_map_failure(std::string_view text, const std::vector<SymbolPin>& pins) {
  return {{"success", false}, {"errorCode", "pin_map"}, {"error", text}, {"pins", pins_json(pins)}};
}

// Opens the library and reads the symbol's pins; the failure reply otherwise.
std::expected<std::vector<SymbolPin>, json> library_symbol_pins(const std::string& library_path,
                                                                const std::string& symbol_name, zeziru::Port& port) {
  // The agent requests carry only the symbol's name and no library path, so the library must be
  // opened before this request and before the later add_sim.
  if (auto failed = port.open_document(library_path, std::chrono::seconds(60))) return std::unexpected(std::move(*failed));
  const json reply = port.call_agent({agent::cmd::lib_symbol_pins, {{"libref", symbol_name}}, std::nullopt,
                                      agent::cmd::lib_symbol_pins.timeout});
  const json data = support::member_or_null(reply, "data");
  // Whatever kept the agent from answering ok ends as symbol_not_found; the agent's own data is
  // passed on under reply to show the cause.
  if (!support::true_member(data, "ok")) {
    return std::unexpected(json{{"success", false},
                                {"errorCode", "symbol_not_found"},
                                {"error", fmt::format("no symbol {} in {}", symbol_name, library_path)},
                                {"reply", data}});
  }
  return symbol_pins(reply);
}

// add_sim with its eleven parameters.
json send_add_sim(const std::string& symbol_name, const json& plan, std::string_view file, std::string_view fkind,
                  const PinMap& map, const json& args, zeziru::Port& port) {
  // On a const json, operator[] needs the key to exist, and get throws on a value of another type.
  // Both callers must therefore have filled the plan's model and zeziru members with strings
  // before they come here.
  const json& z = plan["zeziru"];
  // The argument is turned round: "0" goes out only when replace is found false, so replacing the
  // models already on the symbol is the default.
  const bool keep_others = support::false_member(args, "replace");
  return port.call_agent({agent::cmd::add_sim,
                          {{"libref", symbol_name},
                           {"name", plan["model"]["name"].get<std::string>()},
                           {"file", std::string(file)},
                           {"fkind", std::string(fkind)},
                           {"desc", z["description"].get<std::string>()},
                           {"kind", z["kind"].get<std::string>()},
                           {"subkind", z["subKind"].get<std::string>()},
                           {"prefix", z["spicePrefix"].get<std::string>()},
                           {"netlist", z["netlist"].get<std::string>()},
                           {"map", pin_map_text(map)},
                           {"replace", keep_others ? "0" : "1"}},
                          std::nullopt,
                          agent::cmd::add_sim.timeout});
}

// The agent's data when the model is on the symbol, else the reply to give.
std::expected<json, json> add_sim_data(json reply) {
  // A reply that is no object, or has no object under data, is treated as empty data and so fails
  // the ok test instead of throwing.
  json data = reply.is_object() && reply.contains("data") && reply["data"].is_object() ? reply["data"] : json::object();
  if (!support::true_member(data, "ok")) {
    // Setting a member on an array or a string would throw, so such a reply is dropped first and
    // the caller gets just success false. An object reply keeps its other members, including the
    // agent's error.
    if (!reply.is_object()) reply = json::object();
    reply["success"] = false;
    return std::unexpected(std::move(reply));
  }
  return data;
}

// Only the JSON value true counts: with the text "true" or the number 1 the model is really
// attached.
bool dry_run(const json& args) {
  const json* v = support::member(args, "dryRun");
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// The file is read, the model chosen and its kind looked up before the library is opened, so a bad
// file or name costs no agent call. The plan is complete before the dry run returns, so a dry run
// and a real one report the same file, netlist and map.
json model_file_branch(const json& args, const std::string& library_path, const std::string& symbol_name,
                       const std::string& model_path, zeziru::Port& port) {
  const auto models = read_spice_models(model_path);
  if (!models) return models.error();
  const auto model = choose_model(*models, support::arg_text(args, "modelName"), model_path);
  if (!model) return model.error();
  const auto row = model_kind_row(*model);
  if (!row) return row.error();
  const auto pins = library_symbol_pins(library_path, symbol_name, port);
  if (!pins) return pins.error();
  const json* given_map = support::member(args, "pinMap");
  std::size_t n = row->nodes;
  // A SPICE MOSFET has four nodes, but many symbols show three pins. When the symbol has exactly
  // three and no pinMap was given, the body is tied to the source. With a pinMap the caller
  // decides, and all four nodes stay open to it.
  const bool tie_body = row->sub_kind == "MOSFET" && pins->size() == 3 && given_map == nullptr;
  if (tie_body) n = 3;
  const auto map = build_pin_map(given_map, *pins, n, model->kind);
  if (!map) return pin_map_failure(map.error(), *pins);
  const std::string file = clean_copy_path(library_path, *model);
  std::string tokens;
  // Builds the node placeholders of the netlist template: n = 3 gives "%1 %2 %3". In the tied case
  // the line below adds a second %3, so the fourth field, the body, repeats the source node.
  for (std::size_t i = 1; i <= n; ++i) tokens += (i > 1 ? " %" : "%") + std::to_string(i);
  if (tie_body) tokens += " %3";
  // The nodes member reports the model's own count, so a tied MOSFET shows 4 here while its pinMap
  // holds three entries.
  json plan = {{"model", {{"name", model->name}, {"kind", model->kind}, {"nodes", row->nodes}}},
               {"file", file},
               {"zeziru",
                {{"description", row->description},
                 {"kind", row->zeziru_kind},
                 {"subKind", row->sub_kind},
                 {"spicePrefix", row->spice_prefix},
                 {"netlist", "@DESIGNATOR " + tokens + " @MODEL"}}},
               {"pinMap", pin_map_json(*map)},
               {"symbolPins", pins_json(*pins)}};
  if (dry_run(args)) {
    plan["success"] = true;
    plan["dryRun"] = true;
    plan["_hint"] = "Nothing changed. Check pinMap against the datasheet (a SPICE diode's node 1 is the anode), then "
                    "call again without dryRun.";
    return plan;
  }
  // The copy is written before the agent is asked to link the symbol to it, so a refused write
  // leaves the symbol as it was. When the agent call fails afterwards, the copied file remains on
  // disk.
  if (auto failed = write_clean_copy(file, *model, *models, model_path)) return *failed;
  // The "ckt" or "mdl" sent here must agree with the extension that clean_copy_path chose from the
  // same test of the kind.
  const auto data = add_sim_data(send_add_sim(symbol_name, plan, file, model->kind == "SUBCKT" ? "ckt" : "mdl", *map,
                                              args, port));
  if (!data) return data.error();
  plan["success"] = true;
  plan["replaced"] = support::member_or_null(*data, "replaced");
  plan["models"] = support::member_or_null(*data, "models");
  plan["saved"] = false;
  plan["_hint"] =
      "The SIM model is on the symbol, in the form Zeziru's Sim Model dialog writes: it simulates once placed "
      "(zeziru_sch_place_part keeps it) and compiles into an IntLib with its model file. zeziru_save {filePath: "
      "libraryPath} keeps it. Check pinMap: a SPICE diode's node 1 is the anode, a BJT's 1-2-3 are collector, base, "
      "emitter.";
  return plan;
}

}  // namespace

// Blanks around the word and its letter case do not matter: " Cap " gives Capacitor with prefix C.
// The full name also becomes the model's description and sub-kind in attach_generic_model.
std::optional<GenericKind> generic_kind(std::string_view text) {
  const std::string t = ascii_lower(trim(text));
  if (t == "resistor" || t == "r" || t == "res") return GenericKind{"Resistor", "R"};
  if (t == "capacitor" || t == "c" || t == "cap") return GenericKind{"Capacitor", "C"};
  if (t == "inductor" || t == "l" || t == "ind") return GenericKind{"Inductor", "L"};
  return std::nullopt;
}

// Entries without a text designator are skipped. A pin without a text name is kept with an empty
// one, so it still counts as a pin but matches no role name. With no pins array the list is empty,
// and build_pin_map reports the shortage.
std::vector<SymbolPin> symbol_pins(const json& reply) {
  std::vector<SymbolPin> out;
  const json data = support::member_or_null(reply, "data");
  const json* pins = support::member(data, "pins");
  if (pins == nullptr || !pins->is_array()) return out;
  for (const json& item : *pins) {
    if (!item.is_array() || item.empty() || !item[0].is_string()) continue;
    out.push_back({item[0].get<std::string>(), item.size() > 1 && item[1].is_string() ? item[1].get<std::string>() : ""});
  }
  return out;
}

// Puts "2" before "10", which a plain text comparison would not, and both before "A1". "01" and
// "1" have the same value, so their bytes decide and two different texts never compare as equal.
bool designator_less(std::string_view a, std::string_view b) {
  const auto x = designator_number(a), y = designator_number(b);
  if (x && y) {
    if (*x != *y) return *x < *y;
    return a < b;
  }
  if (x.has_value() != y.has_value()) return x.has_value();
  return a < b;
}

// Tries three sources in turn. A pinMap object is final: one bad entry fails the call and nothing
// is guessed in its place. Role names count only when they cover every node, and otherwise the
// pins are taken in designator order.
std::expected<PinMap, std::string> build_pin_map(const json* pin_map, const std::vector<SymbolPin>& pins,
                                                 std::size_t nodes, std::optional<std::string_view> spice_kind) {
  if (pin_map != nullptr && pin_map->is_object()) {
    PinMap out;
    for (const auto& [key, value] : pin_map->items()) {  // the keys in byte order
      const auto node = node_number(value);
      if (!node) return std::unexpected(fmt::format("pinMap {}: a model node number", key));
      // Nodes count from 1, so for a three-node BJT both 0 and 4 are refused.
      if (*node < 1 || *node > nodes) return std::unexpected(fmt::format("pinMap {}: node {}, the model has {}", key, *node, nodes));
      if (std::ranges::none_of(pins, [&](const SymbolPin& p) { return p.designator == key; })) {
        return std::unexpected(fmt::format("pinMap {0}: the symbol has no pin {0}", key));
      }
      // Entries are keyed by pin, so several pins may lead to one node, as on a part with two
      // drain pins.
      out[key] = *node;
    }
    return out;
  }
  if (const RoleRow* row = spice_kind ? role_row(*spice_kind) : nullptr) {
    PinMap out;
    // The smaller count matters for a MOSFET with its body tied: the row names four nodes but only
    // three are wanted, so no pin is looked up for the body.
    const std::size_t last = std::min(nodes, role_count(*row));
    for (std::size_t node = 0; node < last; ++node) {
      for (const SymbolPin& pin : pins) {
        const bool named = std::ranges::any_of(row->nodes[node], [&](std::string_view role) {
          // The empty names are only padding of the table; without this test a pin with no name
          // would match them.
          return !role.empty() && iequals_ascii(role, pin.name);
        });
        if (named) {
          // The first pin in the agent's order takes the node; further pins of the same name are
          // left out of the map.
          out[pin.designator] = node + 1;
          break;
        }
      }
    }
    // A partly named symbol is not half mapped: unless each node found its own pin, the result is
    // dropped and designator order decides. For a diode whose pin 1 is "K" and pin 2 is "A", the
    // names give 1 to node 2 and 2 to node 1, where designator order would give the reverse.
    if (pins.size() >= nodes && out.size() == nodes) return out;
  }
  // Also guards the loop at the end, which reads one designator for each node.
  if (pins.size() < nodes) {
    return std::unexpected(fmt::format("the symbol has {} pins and the model {} nodes: give pinMap", pins.size(), nodes));
  }
  std::vector<std::string> designators;
  for (const SymbolPin& p : pins) designators.push_back(p.designator);
  std::ranges::stable_sort(designators, [](const std::string& a, const std::string& b) { return designator_less(a, b); });
  PinMap out;
  // The lowest designators take nodes 1 to n and the rest stay unmapped: with five pins and three
  // nodes, the fourth and fifth get none.
  for (std::size_t i = 0; i < nodes; ++i) out[designators[i]] = i + 1;
  return out;
}

// The entries follow the map's byte order, so pin 10 comes before pin 2: "(1:1),(10:10),(2:2)".
// Each entry names its own pin, so the position carries no meaning.
std::string pin_map_text(const PinMap& map) {
  std::string out;
  for (const auto& [designator, node] : map) {
    if (!out.empty()) out += ',';
    out += "(" + designator + ":" + std::to_string(node) + ")";
  }
  return out;
}

json bad_args_reply(std::string_view text) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", text}}; }

// Follows the same steps as model_file_branch, but reads and writes no model file: the parts'
// values take the place of a model.
json attach_generic_model(const json& args, const std::string& library_path, const std::string& symbol_name,
                          const std::string& generic, zeziru::Port& port) {
  const auto kind = generic_kind(generic);
  if (!kind) return bad_args_reply(fmt::format("generic {}: resistor, capacitor or inductor", generic));
  const auto pins = library_symbol_pins(library_path, symbol_name, port);
  if (!pins) return pins.error();
  const json* given_map = support::member(args, "pinMap");
  // No SPICE kind is passed, so pin names are not looked at: without a pinMap the two pins go to
  // nodes 1 and 2 in designator order.
  const auto map = build_pin_map(given_map, *pins, 2, std::nullopt);
  if (!map) return pin_map_failure(map.error(), *pins);
  // build_pin_map has already refused fewer than two pins, but with more it would quietly take the
  // first two. A symbol with four pins, say, is therefore accepted only when a pinMap says which
  // ones count.
  if (given_map == nullptr && pins->size() != 2) {
    return pin_map_failure(fmt::format("{} has {} pins: a generic {} has two; give pinMap", symbol_name, pins->size(),
                                       ascii_lower(kind->name)),
                           *pins);
  }
  // The template ends in @VALUE where a vendor model has @MODEL, so one model on the symbol serves
  // parts of different values.
  json plan = {{"model", {{"name", ascii_upper(kind->name)}, {"kind", "generic"}, {"nodes", 2}}},
               {"file", nullptr},
               {"zeziru",
                {{"description", kind->name},
                 {"kind", "General"},
                 {"subKind", kind->name},
                 {"spicePrefix", kind->prefix},
                 {"netlist", "@DESIGNATOR %1 %2 @VALUE"}}},
               {"pinMap", pin_map_json(*map)},
               {"symbolPins", pins_json(*pins)}};
  if (dry_run(args)) {
    plan["success"] = true;
    plan["dryRun"] = true;
    plan["_hint"] = "Nothing changed. The model reads each placed part's Value parameter; call again without dryRun.";
    return plan;
  }
  const auto data = add_sim_data(send_add_sim(symbol_name, plan, "", "", *map, args, port));
  if (!data) return data.error();
  const json* value = support::member(*data, "value");
  // A missing value or one that is not text is taken as empty, which leads to the hint that asks
  // for a Value parameter.
  const std::string value_text = value != nullptr && value->is_string() ? value->get<std::string>() : "";
  plan["success"] = true;
  plan["replaced"] = support::member_or_null(*data, "replaced");
  plan["models"] = support::member_or_null(*data, "models");
  plan["value"] = value_text;
  plan["saved"] = false;
  plan["_hint"] = trim(value_text).empty()
                      ? "Zeziru's generic model is on the symbol, but the symbol has no Value parameter: the model "
                        "netlists each placed part's Value (10k, 100n, 4.7u), so give the placed parts one (or the "
                        "symbol, with zeziru_set_params). zeziru_save {filePath: libraryPath} keeps the model."
                      : "Zeziru's generic model is on the symbol: each placed part simulates at its own Value "
                        "parameter. zeziru_save {filePath: libraryPath} keeps it.";
  return plan;
}

// Settles all argument errors before either branch touches a file or the library. When generic is
// given without the library or the symbol, the first block is passed over and the check for
// required arguments below answers.
json add_sim_model(const json& args, zeziru::Port& port) {
  const auto library_path = support::arg_text(args, "libraryPath");
  const auto symbol_name = support::arg_text(args, "symbolName");
  const auto generic = support::arg_text(args, "generic");
  const auto model_path = support::arg_text(args, "modelPath");
  // Dereferences library_path, so it may be called only once that argument is known to be present.
  const auto not_a_library = [&] { return bad_args_reply(fmt::format("{} is not a .SchLib", *library_path)); };
  if (library_path && symbol_name && generic) {
    if (model_path) {
      return bad_args_reply("give modelPath (a SPICE file) or generic (Zeziru's own R, C, L), not both");
    }
    if (!ascii_lower(*library_path).ends_with(".schlib")) return not_a_library();
    return attach_generic_model(args, *library_path, *symbol_name, *generic, port);
  }
  // Past this check all three arguments hold a value, which the dereferences below rely on.
  if (!library_path || !symbol_name || !model_path) {
    return bad_args_reply("libraryPath (.SchLib), symbolName and modelPath (the .mdl/.lib/.ckt SPICE file on this "
                          "machine) or generic (resistor, capacitor, inductor) are required");
  }
  if (!ascii_lower(*library_path).ends_with(".schlib")) return not_a_library();
  return model_file_branch(args, *library_path, *symbol_name, *model_path, port);
}

json add_sim_model(const zeziru::Call& call, zeziru::Port& port) { return add_sim_model(call.args, port); }

}  // namespace simmodel
