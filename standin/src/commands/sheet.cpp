// The resident agent's schematic commands on the current (focused) sheet, as
// the agent works on the sheet that is current in Zeziru: the sheet dump
// ("sch_dump"), one batch of edit op lines ("sch_ops", one undo step), and
// the parts read with their parameters and pins ("schematic_data",
// "read_schematic").
//
// The sheet is the stand-in's own small JSON form (see README.md), in sheet
// units (10000000 a inch unless `k` says otherwise), y up. It is read into
// the document on the first command, without the machine's lock; the ops
// change it in memory and mark the document dirty. An item's key is its kind
// letter and its geometry, so a moved or reshaped item gets a new key and
// items drawn on one another share one.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <utility>
#include <variant>

#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "text_ascii.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

const json& member(const json& obj, std::string_view key) {
  static const json null;
  if (!obj.is_object()) return null;
  const auto it = obj.find(key);
  return it != obj.end() ? *it : null;
}

std::int64_t int_member(const json& obj, std::string_view key) {
  const json& v = member(obj, key);
  return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

std::string text_member(const json& obj, std::string_view key) {
  const json& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

json& array_member(json& obj, const char* key) {
  if (!obj.contains(key) || !obj[key].is_array()) obj[key] = json::array();
  return obj[key];
}

std::string points_text(const json& pts) {
  std::string out;
  if (!pts.is_array()) return out;
  for (const json& p : pts) {
    if (!out.empty()) out += ',';
    const auto at = [&](std::size_t i) {
      return p.is_array() && i < p.size() && p[i].is_number_integer() ? p[i].get<std::int64_t>() : 0;
    };
    out += std::to_string(at(0)) + "," + std::to_string(at(1));
  }
  return out;
}

std::string nums(std::initializer_list<std::int64_t> values) {
  std::string out;
  for (std::int64_t v : values) {
    if (!out.empty()) out += ',';
    out += std::to_string(v);
  }
  return out;
}

// A point list field "x,y,x,y,..." as [[x, y], ...]; none when it is not one.
std::optional<json> points_of(std::string_view field) {
  const std::vector<std::string> parts = split_text(field, ',');
  if (field.empty() || parts.size() % 2 != 0) return std::nullopt;
  json pts = json::array();
  for (std::size_t i = 0; i < parts.size(); i += 2) {
    const auto x = whole_number(parts[i]), y = whole_number(parts[i + 1]);
    if (!x || !y) return std::nullopt;
    pts.push_back({*x, *y});
  }
  return pts;
}

// The position of the first item with the key in the sheet's items.
std::optional<std::size_t> find_item(json& sheet, std::string_view key) {
  const json& items = array_member(sheet, "items");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (sheet_item_key(items[i]) == key) return i;
  }
  return std::nullopt;
}

json* find_part(json& sheet, std::string_view ref) {
  for (json& part : array_member(sheet, "parts")) {
    if (text_member(part, "ref") == ref) return &part;
  }
  return nullptr;
}

struct OpResult {
  std::string result = "ok";
  std::optional<std::string> key;
};

OpResult refused(std::string text) { return {std::move(text), std::nullopt}; }
OpResult made(const json& item) { return {"ok", sheet_item_key(item)}; }

// Applies one op line to the sheet.
OpResult apply_op(json& sheet, const std::string& line) {
  const std::vector<std::string> f = split_text(line, '|');
  const auto field = [&](std::size_t i) -> std::string { return i < f.size() ? f[i] : std::string(); };
  const auto num = [&](std::size_t i) { return whole_number(field(i)); };
  const std::string op = field(0);
  const OpResult bad = refused("bad op line: " + line);
  json& items = array_member(sheet, "items");
  const auto add = [&](json item) {
    items.push_back(std::move(item));
    return made(items.back());
  };
  const auto need = [&](std::initializer_list<std::size_t> at) {
    return std::ranges::all_of(at, [&](std::size_t i) { return num(i).has_value(); });
  };
  if (op == "J" || op == "X") {
    if (!need({1, 2})) return bad;
    return add({{"t", op}, {"x", *num(1)}, {"y", *num(2)}});
  }
  if (op == "W" || op == "B") {
    const auto pts = points_of(field(1));
    if (!pts) return bad;
    return add({{"t", op}, {"pts", *pts}});
  }
  if (op == "E") {
    if (!need({1, 2, 3, 4})) return bad;
    return add({{"t", "E"}, {"x", *num(1)}, {"y", *num(2)}, {"cx", *num(3)}, {"cy", *num(4)}});
  }
  if (op == "N" || op == "O") {
    if (!need({2, 3})) return bad;
    json item = {{"t", op}, {"text", field(1)}, {"x", *num(2)}, {"y", *num(3)}, {"rot", num(4).value_or(0)}};
    if (op == "N" && num(5)) item["justify"] = *num(5);
    return add(std::move(item));
  }
  if (op == "P") {
    if (!need({2, 3})) return bad;
    // A port is drawn 0.5 inch wide; flag 1 points it the other way.
    return add({{"t", "P"}, {"text", field(1)}, {"x", *num(2)}, {"y", *num(3)}, {"w", 5000000}, {"rot", num(4).value_or(0) == 1 ? 2 : 0}});
  }
  if (op == "T") {
    if (!need({2, 3})) return bad;
    return add({{"t", "T"}, {"text", field(1)}, {"x", *num(2)}, {"y", *num(3)}, {"rot", num(4).value_or(0)}});
  }
  if (op == "A") {
    json& page = sheet["page"];
    if (!page.is_object()) page = json::object();
    if (!field(1).empty() || !field(2).empty()) {
      page["custom"] = field(2) == "1";
      if (num(1)) page["style"] = *num(1);
      if (num(3)) page["cx"] = *num(3);
      if (num(4)) page["cy"] = *num(4);
    }
    if (num(5)) page["orientation"] = *num(5);
    return {};
  }
  if (op == "C" || op == "F") {
    json* part = find_part(sheet, field(1));
    if (part == nullptr) return refused("no part " + field(1));
    if (op == "C") {
      if (!need({2, 3})) return bad;
      (*part)["x"] = int_member(*part, "x") + *num(2);
      (*part)["y"] = int_member(*part, "y") + *num(3);
      for (json& pin : array_member(sheet, "pins")) {
        if (pin.is_array() && pin.size() >= 6 && pin[0] == field(1) && pin[4].is_number_integer() && pin[5].is_number_integer()) {
          pin[4] = pin[4].get<std::int64_t>() + *num(2);
          pin[5] = pin[5].get<std::int64_t>() + *num(3);
        }
      }
      return {};
    }
    if (field(2) != "designator" && field(2) != "comment") return refused("no field " + field(2));
    if (!need({3, 4})) return bad;
    (*part)[field(2) == "designator" ? "des" : "cmt"] = {*num(3), *num(4), num(5).value_or(0), num(6).value_or(0)};
    return {};
  }
  // The rest name an item by its key.
  if (op != "D" && op != "L" && op != "V" && op != "G" && op != "Y" && op != "Q" && op != "Z") {
    return refused("unknown op " + op);
  }
  const std::optional<std::size_t> at = find_item(sheet, field(1));
  if (!at) return refused("no item " + field(1));
  if (op == "D") {
    items.erase(*at);
    return {};
  }
  json* item = &items[*at];
  if (op == "L") {
    if (text_member(*item, "t") != "N") return refused("not a net label: " + field(1));
    if (!field(2).empty()) (*item)["text"] = field(2);
    if (num(3)) (*item)["x"] = *num(3);
    if (num(4)) (*item)["y"] = *num(4);
    if (num(5)) (*item)["rot"] = *num(5);
    return made(*item);
  }
  if (op == "V") {
    const auto pts = points_of(field(2));
    if (!pts) return bad;
    (*item)["pts"] = *pts;
    return made(*item);
  }
  if (op == "G") {
    if (!need({2, 3})) return bad;
    const std::int64_t dx = *num(2), dy = *num(3);
    if (item->contains("pts") && (*item)["pts"].is_array()) {
      for (json& p : (*item)["pts"]) {
        if (p.is_array() && p.size() >= 2) p = {p[0].get<std::int64_t>() + dx, p[1].get<std::int64_t>() + dy};
      }
    }
    for (const char* x : {"x", "cx"}) {
      if (item->contains(x)) (*item)[x] = int_member(*item, x) + dx;
    }
    for (const char* y : {"y", "cy"}) {
      if (item->contains(y)) (*item)[y] = int_member(*item, y) + dy;
    }
    return made(*item);
  }
  // Sheet entries of a sheet symbol: [name, side, distance, kind].
  if (text_member(*item, "t") != "S") return refused("not a sheet symbol: " + field(1));
  json& entries = array_member(*item, "entries");
  const auto entry = std::ranges::find_if(entries, [&](const json& e) { return e.is_array() && !e.empty() && e[0] == field(2); });
  if (op == "Y") {
    if (!need({3, 4})) return bad;
    entries.push_back({field(2), *num(3), *num(4), num(5).value_or(0)});
    return made(*item);
  }
  if (entry == entries.end()) return refused("no entry " + field(2));
  if (op == "Z") {
    entries.erase(entry);
    return made(*item);
  }
  json& e = *entry;  // "Q": empty fields keep the property
  if (!field(3).empty()) e[0] = field(3);
  if (num(4)) e[1] = *num(4);
  if (num(5)) e[2] = *num(5);
  if (num(6)) e[3] = *num(6);
  return made(*item);
}

// The current sheet's document, loaded: the answer of `f` on its sheet, or
// the refusal when the current document is not a sheet.
using SheetAnswer = json (*)(State& s, const AgentCall& call, json& sheet, Document& doc, bool& edited);

Document* current_sheet(Instance& inst) {
  Document* doc = inst.focused < inst.documents.size() ? &inst.documents[inst.focused] : nullptr;
  if (doc == nullptr || !eda_checks::text::ascii_lower(doc->name).ends_with(".schdoc") || doc->sheet.empty()) return nullptr;
  return doc;
}

json answer_on(State& s, std::size_t index, Document& doc, const AgentCall& call, SheetAnswer answer) {
  if (!doc.sheet_data.is_object()) return {{"ok", false}, {"error", "cannot read the sheet of " + doc.name}};
  bool edited = false;
  json reply = answer(s, call, doc.sheet_data, doc, edited);
  if (edited && !doc.dirty) {
    doc.dirty = true;
    desktop::refresh_main(s, index);
  }
  return reply;
}

json on_sheet(Machine& m, const AgentCall& call, SheetAnswer answer) {
  const json no_sheet = {{"ok", false}, {"error", "no current schematic sheet"}};
  struct Pending {
    std::size_t instance, document;
    std::string name, file;
  };
  const auto first = in_instance(m, [&](State& s, Instance& inst, std::size_t index) -> std::variant<json, Pending> {
    Document* doc = current_sheet(inst);
    if (!doc) return no_sheet;
    if (!doc->sheet_data.is_null()) return answer_on(s, index, *doc, call, answer);
    return Pending{index, inst.focused, doc->name, doc->sheet};
  });
  if (!first) return no_instance();
  if (const json* reply = std::get_if<json>(&*first)) return *reply;
  const Pending pending = std::get<Pending>(*first);
  json data = read_sheet_model(pending.file);
  return m.store().with([&](State& s) -> json {
    Instance& inst = s.instances[pending.instance];
    if (pending.document >= inst.documents.size()) return no_sheet;
    Document& doc = inst.documents[pending.document];
    if (doc.name != pending.name || doc.sheet != pending.file) return no_sheet;  // closed meanwhile
    if (doc.sheet_data.is_null()) doc.sheet_data = std::move(data);
    return answer_on(s, pending.instance, doc, call, answer);
  });
}

json sch_dump(State&, const AgentCall&, json& sheet, Document& doc, bool&) {
  json reply = sheet_dump(sheet);
  reply["document"] = doc.path.empty() ? doc.name : doc.path;
  return reply;
}

json sch_ops(State& s, const AgentCall& call, json& sheet, Document& doc, bool& edited) {
  // A line chosen by the control action sheet_misbehave is refused, once.
  const std::optional<std::size_t> refuse = std::exchange(s.sheet_refuse_line, std::nullopt);
  json before = sheet;
  json results = json::array();
  const std::string payload = call.payload.value_or("");
  const std::vector<std::string> lines = payload.empty() ? std::vector<std::string>{} : split_text(payload, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    OpResult r = refuse && *refuse == i + 1 ? refused("refused by Zeziru: " + line) : apply_op(sheet, line);
    json entry = {{"result", r.result}};
    if (r.key) entry["key"] = *r.key;
    results.push_back(std::move(entry));
  }
  if (sheet != before) {
    doc.sheet_undo.push_back(std::move(before));  // the batch is one undo step
    edited = true;
  }
  return {{"ok", true}, {"results", std::move(results)}};
}

json schematic_data_answer(State& s, const AgentCall& call, json& sheet, Document& doc, bool&) {
  json data = schematic_data_of(sheet, call.params, s.sheet_params_skipped);
  data["document"] = doc.path.empty() ? doc.name : doc.path;
  return data;
}

// Sets "name=value" parameters (joined by ";") on the parts whose designator
// is one of the list (joined by ","), ignoring letter case; answers the
// designators updated, in sheet order, and the settings applied.
json sheet_params_answer(State&, const AgentCall& call, json& sheet, Document&, bool& edited) {
  std::vector<std::string> wanted;
  for (const std::string& d : split_text(text_of(call.params, "designators"), ',')) {
    if (!d.empty()) wanted.push_back(eda_checks::text::ascii_upper(d));
  }
  std::vector<std::pair<std::string, std::string>> settings;
  json applied = json::array();
  for (const std::string& setting : split_text(text_of(call.params, "params"), ';')) {
    const std::size_t eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    settings.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
    applied.push_back(setting);
  }
  if (settings.empty()) {
    return {{"ok", false}, {"errorCode", "bad_params"}, {"error", "no name=value setting in params"}};
  }
  json updated = json::array();
  for (json& part : array_member(sheet, "parts")) {
    const std::string ref = text_member(part, "ref");
    if (std::ranges::find(wanted, eda_checks::text::ascii_upper(ref)) == wanted.end()) continue;
    json& params = part["params"];
    if (!params.is_object()) params = json::object();
    for (const auto& [name, value] : settings) {
      std::string key = name;
      for (const auto& [existing, v] : params.items()) {
        if (eda_checks::text::iequals_ascii(existing, name)) key = existing;
      }
      params[key] = value;
    }
    updated.push_back(ref);
    edited = true;
  }
  return {{"ok", true}, {"designators", std::move(updated)}, {"paramsSet", std::move(applied)}};
}

json read_schematic_answer(State&, const AgentCall& call, json& sheet, Document& doc, bool&) {
  json data = schematic_data_of(sheet, {{"params", text_of(call.params, "params", "1")}, {"limit", text_of(call.params, "limit", "500")}}, {});
  return {{"ok", true},
          {"document", doc.path.empty() ? doc.name : doc.path},
          {"components", {{"ok", true}, {"components", std::move(data["components"])}}}};
}

// The sheet's own parameters, kept as `params` {name: value} of the model and
// saved as parameter records that no part owns. A name matches in any letter
// case; an empty value removes the parameter.
json doc_params_answer(State&, const AgentCall& call, json& sheet, Document&, bool& edited) {
  json& params = sheet["params"];
  if (!params.is_object()) params = json::object();
  const std::string text = text_of(call.params, "params");
  std::int64_t set = 0;
  std::size_t pos = 0;
  while (pos <= text.size() && !text.empty()) {
    const std::size_t end = std::min(text.find(';', pos), text.size());
    const std::string setting = text.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t eq = setting.find('=');
    if (eq != std::string::npos && eq > 0) {
      const std::string name = setting.substr(0, eq), value = setting.substr(eq + 1);
      std::string existing = name;
      for (const auto& [key, v] : params.items()) {
        if (eda_checks::text::iequals_ascii(key, name)) existing = key;
      }
      if (value.empty()) {
        params.erase(existing);
      } else {
        params[existing] = value;
      }
      ++set;
      edited = true;
    }
    if (end == text.size()) break;
  }
  json listed = json::array();
  for (const auto& [key, v] : params.items()) listed.push_back({{"name", key}, {"value", v}});
  return {{"ok", true}, {"set", set}, {"params", std::move(listed)}};
}

std::int64_t io_code(std::string_view io) {
  if (io == "output") return 1;
  if (io == "input") return 2;
  if (io == "bidirectional" || io == "tri_state") return 3;
  return 0;
}

double units_per_mil(const json& sheet) {
  const json& k = member(sheet, "k");
  return (k.is_number() && k.get<double>() > 0 ? k.get<double>() : 10000000.0) / 1000.0;
}

std::int64_t mil_param(const AgentCall& call, const char* key, std::int64_t fallback, double per_mil) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(whole_number(text_of(call.params, key)).value_or(fallback)) * per_mil));
}

// A sheet symbol: top-left x, y and size in mils, its entries 100 mil apart
// down each side.
json sheet_symbol_answer(State&, const AgentCall& call, json& sheet, Document&, bool& edited) {
  const double per_mil = units_per_mil(sheet);
  json item = {{"t", "S"},
               {"x", mil_param(call, "x", 0, per_mil)},
               {"y", mil_param(call, "y", 0, per_mil)},
               {"w", mil_param(call, "w", 1400, per_mil)},
               {"h", mil_param(call, "h", 400, per_mil)},
               {"text", text_of(call.params, "name")},
               {"file", text_of(call.params, "file")},
               {"entries", json::array()}};
  json entries = json::array();
  std::int64_t left = 0, right = 0;
  for (const auto& f : payload_fields(call)) {
    const auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    const bool on_left = at(1) == "left";
    const std::int64_t n = on_left ? ++left : ++right;
    item["entries"].push_back({at(0), on_left ? 0 : 1, static_cast<std::int64_t>(std::llround(100.0 * n * per_mil)),
                               io_code(at(2))});
    entries.push_back({{"name", at(0)}, {"side", on_left ? "left" : "right"}, {"io", at(2)}, {"net", at(3)}});
  }
  array_member(sheet, "items").push_back(std::move(item));
  edited = true;
  return {{"ok", true}, {"name", text_of(call.params, "name")}, {"file", text_of(call.params, "file")},
          {"entries", std::move(entries)}};
}

// The hierarchical ports a child sheet lacks: inputs stacked at x left, the
// others at x right, 200 mil apart from y top down; a name the sheet's ports
// already carry (any letter case) is left alone.
json sheet_ports_answer(State&, const AgentCall& call, json& sheet, Document&, bool& edited) {
  const double per_mil = units_per_mil(sheet);
  json placed = json::array(), there = json::array();
  std::int64_t left = 0, right = 0;
  const std::int64_t top = whole_number(text_of(call.params, "top")).value_or(9500);
  for (const auto& f : payload_fields(call)) {
    const std::string name = f.empty() ? std::string() : f[0];
    const std::string io = f.size() > 1 ? f[1] : std::string();
    const bool known = std::ranges::any_of(array_member(sheet, "items"), [&](const json& item) {
      return text_member(item, "t") == "P" && eda_checks::text::iequals_ascii(text_member(item, "text"), name);
    });
    if (known) {
      there.push_back(name);
      continue;
    }
    const bool input = io == "input";
    const std::int64_t n = input ? left++ : right++;
    const std::int64_t x = whole_number(text_of(call.params, input ? "left" : "right")).value_or(input ? 1000 : 15000);
    array_member(sheet, "items").push_back({{"t", "P"}, {"text", name},
                                            {"x", static_cast<std::int64_t>(std::llround(x * per_mil))},
                                            {"y", static_cast<std::int64_t>(std::llround((top - 200 * n) * per_mil))},
                                            {"w", 5000000}, {"rot", input ? 0 : 2}, {"io", io_code(io)}});
    placed.push_back(name);
    edited = true;
  }
  return {{"ok", true}, {"placed", std::move(placed)}, {"alreadyThere", std::move(there)}};
}

// Renames the part whose designator is the old one and which stands at the
// point in mils; one result a line.
json sch_rename_at_answer(State&, const AgentCall& call, json& sheet, Document&, bool& edited) {
  const double per_mil = units_per_mil(sheet);
  const auto mil = [&](std::int64_t v) { return static_cast<std::int64_t>(std::llround(static_cast<double>(v) / per_mil)); };
  json results = json::array();
  for (const auto& f : payload_fields(call)) {
    const auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    const auto x = whole_number(at(2)), y = whole_number(at(3));
    json* found = nullptr;
    for (json& part : array_member(sheet, "parts")) {
      if (text_member(part, "ref") == at(0) && x && y && mil(int_member(part, "x")) == *x &&
          mil(int_member(part, "y")) == *y) {
        found = &part;
        break;
      }
    }
    if (found == nullptr) {
      results.push_back({{"result", "no part " + at(0) + " there"}, {"from", at(0)}, {"to", at(1)}});
      continue;
    }
    // The pins name their part by designator alone: they follow the rename
    // when no other part of the sheet shares the old designator.
    const auto sharing = std::ranges::count_if(array_member(sheet, "parts"),
                                               [&](const json& part) { return text_member(part, "ref") == at(0); });
    (*found)["ref"] = at(1);
    for (json& pin : array_member(sheet, "pins")) {
      if (sharing == 1 && pin.is_array() && !pin.empty() && pin[0] == at(0)) pin[0] = at(1);
    }
    edited = true;
    results.push_back({{"result", "ok"}, {"from", at(0)}, {"to", at(1)}});
  }
  return {{"ok", true}, {"results", std::move(results)}};
}

template <SheetAnswer kAnswer>
json sheet_command(Machine& m, const AgentCall& call) {
  return on_sheet(m, call, kAnswer);
}

constexpr Row<Handler> kRows[] = {
    {"sch_dump", sheet_command<sch_dump>},
    {"sch_ops", sheet_command<sch_ops>},
    {"doc_params", sheet_command<doc_params_answer>},
    {"sheet_params", sheet_command<sheet_params_answer>},
    {"sheet_symbol", sheet_command<sheet_symbol_answer>},
    {"sheet_ports", sheet_command<sheet_ports_answer>},
    {"sch_rename_at", sheet_command<sch_rename_at_answer>},
    {"schematic_data", sheet_command<schematic_data_answer>},
    {"read_schematic", sheet_command<read_schematic_answer>},
};

}  // namespace

Rows sheet_commands() { return kRows; }

std::string sheet_item_key(const json& item) {
  const std::string t = text_member(item, "t");
  const std::string kind = t.empty() ? "?" : t.substr(0, 1);
  const auto x = int_member(item, "x"), y = int_member(item, "y");
  std::string geometry;
  switch (kind[0]) {
    case 'W':
    case 'B': geometry = points_text(member(item, "pts")); break;
    case 'E': geometry = nums({x, y, int_member(item, "cx"), int_member(item, "cy")}); break;
    case 'P': geometry = nums({x, y, int_member(item, "w")}); break;
    case 'S': geometry = nums({x, y, int_member(item, "w"), int_member(item, "h")}); break;
    default: geometry = nums({x, y}); break;
  }
  return kind + ":" + geometry;
}

json read_sheet_model(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  json data = in ? json::parse(in, nullptr, false) : json();
  return data.is_object() ? data : json();
}

json sheet_dump(const json& sheet) {
  json items = json::array();
  for (const json& item : member(sheet, "items")) {
    if (!item.is_object()) continue;
    json out = item;
    out.erase("justify");
    out["key"] = sheet_item_key(item);
    items.push_back(std::move(out));
  }
  for (const json& part : member(sheet, "parts")) {
    if (!part.is_object()) continue;
    json c = {{"t", "C"}, {"ref", text_member(part, "ref")}, {"x", int_member(part, "x")}, {"y", int_member(part, "y")},
              {"lib", text_member(part, "lib")}, {"libPath", text_member(part, "libPath")}, {"rot", int_member(part, "rot")},
              {"mirror", member(part, "mirror") == true}};
    for (const char* key : {"des", "cmt", "box"}) {
      if (member(part, key).is_array()) c[key] = part[key];
    }
    items.push_back(std::move(c));
  }
  json pins = json::array();
  for (const json& pin : member(sheet, "pins")) {
    if (!pin.is_array()) continue;
    json p = pin;
    while (p.size() < 8) p.push_back(p.size() == 7 ? json(false) : json(0));
    if (p.size() > 8) p.erase(p.begin() + 8, p.end());
    pins.push_back(std::move(p));
  }
  const json& k = member(sheet, "k");
  return {{"ok", true},
          {"k", k.is_number() ? k : json(10000000)},
          {"page", member(sheet, "page")},
          {"items", std::move(items)},
          {"pins", std::move(pins)}};
}

// The part's kind: a number as it stands (2 is a graphical part), else its
// text, "Standard" when it has none.
json part_kind(const json& part) {
  const json& kind = member(part, "kind");
  if (kind.is_number_integer()) return kind;
  return text_member(part, "kind").empty() ? "Standard" : text_member(part, "kind");
}

json schematic_data_of(const json& sheet, const json& params, const std::vector<std::string>& params_skipped) {
  const std::string designator = text_of(params, "designator");
  const auto limit = whole_number(text_of(params, "limit", "500")).value_or(500);
  const bool with_pins = text_of(params, "pins", "1") != "0";
  const bool with_params = text_of(params, "params", "0") == "1";
  const bool names_only = text_of(params, "paramNamesOnly", "0") == "1";
  // "|NAME|NAME|": only the parameters whose name in capitals it lists.
  const std::string filter = text_of(params, "paramFilter");
  const json& k = member(sheet, "k");
  const double units_per_mil = (k.is_number() && k.get<double>() > 0 ? k.get<double>() : 10000000.0) / 1000.0;
  const auto mil = [&](std::int64_t v) { return static_cast<std::int64_t>(std::llround(static_cast<double>(v) / units_per_mil)); };
  json components = json::array();
  json skipped = json::array();
  for (const json& part : member(sheet, "parts")) {
    if (!part.is_object()) continue;
    const std::string ref = text_member(part, "ref");
    if (!designator.empty() && !eda_checks::text::iequals_ascii(ref, designator)) continue;
    if (limit >= 0 && components.size() >= static_cast<std::size_t>(limit)) break;
    json c = {{"designator", ref},
              {"libReference", text_member(part, "lib")},
              {"partId", std::max<std::int64_t>(1, int_member(part, "partId"))},
              {"partCount", std::max<std::int64_t>(1, int_member(part, "partCount"))},
              {"xMil", mil(int_member(part, "x"))},
              {"yMil", mil(int_member(part, "y"))},
              {"kind", part_kind(part)},
              {"orientation", int_member(part, "rot") * 90},
              {"comment", text_member(part, "comment")},
              {"uniqueId", text_member(part, "uniqueId")},
              {"footprint", text_member(part, "footprint")},
              {"dnp", member(part, "dnp") == true},
              {"excludeFromBom", member(part, "excludeFromBom") == true}};
    // A part placed from the workspace keeps its link.
    for (const char* link : {"itemGuid", "sourceLibrary"}) {
      if (part.contains(link) && part[link].is_string()) c[link] = part[link];
    }
    if (with_params || names_only) {
      if (std::ranges::find(params_skipped, ref) != params_skipped.end()) {
        c["params"] = nullptr;
        skipped.push_back(ref);
      } else {
        json out = json::array();
        const json& values = member(part, "params");
        for (auto it = values.begin(); values.is_object() && it != values.end(); ++it) {
          const std::string& name = it.key();
          const json& value = it.value();
          if (!filter.empty() && filter.find("|" + eda_checks::text::ascii_upper(name) + "|") == std::string::npos) continue;
          if (names_only) {
            out.push_back(name);
          } else {
            out.push_back({{"name", name}, {"value", value.is_string() ? value.get<std::string>() : value.dump()}});
          }
        }
        c["params"] = std::move(out);
      }
    }
    if (with_pins) {
      json pins = json::array();
      for (const json& pin : member(sheet, "pins")) {
        if (!pin.is_array() || pin.size() < 7 || pin[0] != ref) continue;
        const auto at = [&](std::size_t i) { return i < pin.size() && pin[i].is_number_integer() ? pin[i].get<std::int64_t>() : 0; };
        pins.push_back({{"number", pin[1]}, {"xMil", mil(at(4))}, {"yMil", mil(at(5))}, {"lengthMil", mil(at(8))},
                        {"orientation", at(6) * 90}});
      }
      c["pins"] = std::move(pins);
    }
    components.push_back(std::move(c));
  }
  json reply = {{"ok", true}, {"count", components.size()}, {"components", std::move(components)}};
  if (!skipped.empty()) reply["paramsSkipped"] = std::move(skipped);
  return reply;
}

void load_current_sheet(Machine& m, const AgentCall& call) {
  on_sheet(m, call, [](State&, const AgentCall&, json&, Document&, bool&) { return json{{"ok", true}}; });
}

}  // namespace standin::commands
