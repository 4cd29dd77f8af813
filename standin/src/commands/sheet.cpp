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
#include <functional>
#include <utility>
#include <variant>

#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

constexpr auto& member = eda_checks::jsonio::member_or_null_ref;

std::int64_t int_member(const json& obj, std::string_view key) {
  const json& v = member(obj, key);
  return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

std::string text_member(const json& obj, std::string_view key) {
  const json& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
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

// The current sheet's document, loaded: the answer of `f` on its sheet, or
// the refusal when the current document is not a sheet.
using SheetWork = std::function<json(State& s, json& sheet, Document& doc, bool& edited)>;

Document* current_sheet(Instance& inst) {
  Document* doc = inst.focused < inst.documents.size() ? &inst.documents[inst.focused] : nullptr;
  // A sheet is read from its sheet file, or held in memory (a new sheet).
  if (doc == nullptr || !eda_checks::text::ascii_lower(doc->name).ends_with(".schdoc") ||
      (doc->sheet.empty() && !doc->sheet_data.is_object())) {
    return nullptr;
  }
  return doc;
}

json answer_on(State& s, std::size_t index, Document& doc, const SheetWork& answer) {
  if (!doc.sheet_data.is_object()) return {{"ok", false}, {"error", "cannot read the sheet of " + doc.name}};
  bool edited = false;
  json reply = answer(s, doc.sheet_data, doc, edited);
  if (edited && !doc.dirty) {
    doc.dirty = true;
    desktop::refresh_main(s, index);
  }
  return reply;
}

json on_sheet(Machine& m, const SheetWork& answer) {
  const json no_sheet = {{"ok", false}, {"error", "no current schematic sheet"}};
  struct Pending {
    std::size_t instance, document;
    std::string name, file;
  };
  const auto first = in_instance(m, [&](State& s, Instance& inst, std::size_t index) -> std::variant<json, Pending> {
    Document* doc = current_sheet(inst);
    if (!doc) return no_sheet;
    if (!doc->sheet_data.is_null()) return answer_on(s, index, *doc, answer);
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
    return answer_on(s, pending.instance, doc, answer);
  });
}

}  // namespace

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

void load_current_sheet(Machine& m, const AgentCall&) {
  on_sheet(m, [](State&, json&, Document&, bool&) { return json{{"ok", true}}; });
}

bool on_current_sheet(Machine& m, const std::function<void(State&, json& sheet, Document& doc, bool& edited)>& work) {
  bool found = false;
  on_sheet(m, [&](State& s, json& sheet, Document& doc, bool& edited) {
    found = true;
    work(s, sheet, doc, edited);
    return json();
  });
  return found;
}

}  // namespace standin::commands
