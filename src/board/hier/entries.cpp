// The entries ("pins") of a sheet symbol on an open parent sheet, checked
// against the hierarchical ports of the child sheet's saved file: list,
// validate, import the missing ones, add, edit or delete one by name. Changes
// go as Y (add), Q (edit) and Z (delete) op lines; the child is never edited.
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "board/hier/hier.hpp"
#include "eda_checks/input.hpp"
#include "board/hier/internal.hpp"
#include "schematic/sch/sch.hpp"
#include "files/schdoc/schdoc.hpp"
#include "files/schsheet/schsheet.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace hier {
namespace {

using nlohmann::json;
using eda_checks::text::iequals_ascii;
using schwire::SheetItem;

// Compares and changes the entries of sheet symbols. sch_sheet_pins reads the parent sheet into a
// dump, picks the symbols asked for, and either answers from that dump (list, validate) or turns
// the request into op lines, runs them together and reads the sheet again for the reply. An
// entry's place is a side code plus a distance along that side, kept to multiples of entry_pitch;
// the slot helpers find a free one or convert a point. Pointers to symbols and entries point into
// the dump, which must outlive them.
constexpr std::string_view kValidateHint =
    "no_port: a pin with no port of that name inside the child; no_pin: a port with no pin on the symbol (import:true "
    "adds them).";
constexpr std::string_view kNothingHint = "Nothing to do: every port of the child already has a pin.";
constexpr std::string_view kAppliedHint =
    "A pin joins the child's port of the same name: wire it on this sheet at its at. Renaming a pin does not rename "
    "the port inside the child: check with validate:true.";

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The upper bound written here is
// stored as 2^63, the first value that no longer fits, so >= catches it before the cast, which
// would be undefined.
std::int64_t round_away(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

json describe(const schwire::SheetDump& dump, const SheetItem& symbol, const schwire::SheetEntry& e) {
  return {{"at", schwire::point_to_mm(dump.k, schwire::sheet_entry_point(symbol, e.side, e.distance))},
          {"id", schwire::item_id(symbol.key) + "/" + e.name},
          {"kind", io_kind_name(e.io)},
          {"name", e.name},
          {"side", entry_side_name(e.side)}};
}

json pins_of(const schwire::SheetDump& dump, std::span<const SheetItem* const> symbols) {
  json pins = json::array();
  for (const SheetItem* s : symbols) {
    for (const auto& e : s->entries) pins.push_back(describe(dump, *s, e));
  }
  return pins;
}

// "C:\p\top.SchDoc" gives "C:\p". A bare file name gives ".", so child files are then looked up
// from the current folder.
std::string folder_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string(".") : std::string(path.substr(0, cut));
}

// Ignores ASCII case, so "CLK" and "clk" are the same pin wherever this file looks one up. The
// returned pointer belongs to the symbol's own entry list.
const schwire::SheetEntry* entry_named(const SheetItem& symbol, std::string_view name) {
  for (const auto& e : symbol.entries) {
    if (iequals_ascii(e.name, name)) return &e;
  }
  return nullptr;
}

// Checks both directions for each symbol: pins without a port, then ports without a pin. An
// unreadable child yields one problem for its symbol and the others are still checked.
json validate(const std::vector<const SheetItem*>& selected, const std::string& folder) {
  json problems = json::array();
  for (const SheetItem* s : selected) {
    const auto ports = read_child_ports(s->file, folder);
    if (!ports) {
      problems.push_back({{"detail", ports.error()}, {"problem", "child_unreadable"}, {"sheetSymbol", s->text}});
      continue;
    }
    for (const auto& e : s->entries) {
      const auto port = std::ranges::find_if(*ports, [&](const ChildPort& p) { return iequals_ascii(p.name, e.name); });
      if (port == ports->end()) {
        problems.push_back({{"pin", e.name}, {"problem", "no_port"}, {"sheetSymbol", s->text}});
      } else if (e.io != 0 && port->kind != 0 && e.io != port->kind) {
        problems.push_back({{"pin", e.name}, {"pinKind", io_kind_name(e.io)}, {"portKind", io_kind_name(port->kind)},
                            {"problem", "kind_mismatch"}, {"sheetSymbol", s->text}});
      }
    }
    for (const auto& p : *ports) {
      if (entry_named(*s, p.name) == nullptr) {
        problems.push_back({{"pin", p.name}, {"problem", "no_pin"}, {"sheetSymbol", s->text}});
      }
    }
  }
  return problems;
}

}  // namespace

std::string_view entry_side_name(std::int64_t code) {
  switch (code) {
    case 1: return "right";
    case 2: return "top";
    case 3: return "bottom";
    default: return "left";
  }
}

// The match is exact and lower-case, and any other text falls back to 0, so "Right" is read as
// left. io_kind_code falls back the same way, to passive.
std::int64_t entry_side_code(std::string_view text) {
  if (text == "right") return 1;
  if (text == "top") return 2;
  if (text == "bottom") return 3;
  return 0;
}

std::string_view io_kind_name(std::int64_t code) {
  switch (code) {
    case 1: return "output";
    case 2: return "input";
    case 3: return "bidirectional";
    default: return "passive";
  }
}

std::int64_t io_kind_code(std::string_view text) {
  if (text == "output") return 1;
  if (text == "input") return 2;
  if (text == "bidirectional" || text == "tri_state") return 3;
  return 0;
}

std::int64_t entry_pitch(double k) {
  // A small k would round the pitch to 0, and the slot arithmetic divides by it.
  return std::max<std::int64_t>(1, round_away(k * 2.54 / 25.4));
}

// Counts distance from the symbol's top on the left and right sides, and from its left edge on the
// top and bottom. With pitch 10, height 40 and a left entry at 10, the first candidate is taken
// and 20 is returned.
std::int64_t next_free_entry_distance(const SheetItem& symbol, std::int64_t pitch, std::int64_t side,
                                      std::span<const EntrySlot> used) {
  const std::int64_t limit = side == 0 || side == 1 ? symbol.h : symbol.w;
  const std::int64_t half = pitch / 2;
  for (std::int64_t n = 1;; ++n) {
    const std::int64_t candidate = n * pitch;
    // This test bounds the loop: on a full side it returns the first multiple at or past the end
    // instead of searching on.
    if (candidate >= limit) return candidate;
    const bool taken = std::ranges::any_of(used, [&](const EntrySlot& u) {
      // Strictly less than half a pitch: with pitch 10, an entry at 14 blocks 10 but not 20, and
      // one at 15 blocks neither.
      return u.side == side && std::llabs(u.distance - candidate) < half;
    });
    if (!taken) return candidate;
  }
}

// Sheet y grows upward and symbol.y is the top edge, so the bottom is y - h. Example: k 1000,
// pitch 100, symbol at 2000, 8000 sized 1400 x 400, point 50.8, 196.85 mm. The point becomes 2000,
// 7750; the left edge is nearest at 0; the offset 250 is 2.5 pitches, which rounds to 3 and gives
// distance 300.
EntrySlot entry_slot_from_point(const SheetItem& symbol, double k, std::int64_t pitch, double x_mm, double y_mm,
                                std::optional<std::int64_t> given_side) {
  const std::int64_t X = round_away(x_mm * k / 25.4), Y = round_away(y_mm * k / 25.4);
  EntrySlot slot;
  if (given_side) {
    slot.side = *given_side;
  } else {
    // The array order must match the side codes, because the index of the smallest distance
    // becomes the side. The strict comparison below keeps the earlier edge on a tie.
    const std::int64_t d[4] = {std::llabs(X - symbol.x), std::llabs(X - (symbol.x + symbol.w)),
                               std::llabs(Y - symbol.y), std::llabs(Y - (symbol.y - symbol.h))};
    slot.side = 0;
    for (int i = 1; i < 4; ++i) {
      if (d[i] < d[slot.side]) slot.side = i;
    }
  }
  const std::int64_t offset = slot.side == 0 || slot.side == 1 ? symbol.y - Y : X - symbol.x;
  slot.distance = round_away(static_cast<double>(offset) / static_cast<double>(pitch)) * pitch;
  return slot;
}

// Reads the file on disk, so ports added in an open child count once it has been saved. The file
// name is resolved against the parent sheet's folder. A port record without a NAME is kept with an
// empty name.
std::expected<std::vector<ChildPort>, std::string> read_child_ports(std::string_view file, std::string_view folder) {
  const auto path = schsheet::resolve_document_path(folder, file);
  const auto records = schsheet::read_sheet_records(path.string());
  if (!records) return std::unexpected(records.error());
  std::vector<ChildPort> ports;
  for (const auto& r : *records) {
    if (!schdoc::record_is(r, "18")) continue;
    const std::string* name = schdoc::record_value(r, "NAME");
    ports.push_back({name != nullptr ? *name : std::string(), schdoc::record_int(r, "IOTYPE")});
  }
  return ports;
}

json sch_sheet_pins(const json& args) {
  auto dump = schwire::read_sheet_dump(args);
  if (!dump) return std::move(dump.error());
  const std::string folder = folder_of(dump->sheet);
  std::vector<const SheetItem*> symbols;
  for (const SheetItem& item : dump->items) {
    if (item.kind == 'S') symbols.push_back(&item);
  }
  std::vector<const SheetItem*> selected;
  // A name matches without ASCII case, an id must match exactly. Symbols sharing a name are all
  // selected, which suits listing but is refused for changes. A missing or non-text sheetSymbol
  // selects every symbol.
  const json* wanted = support::member(args, "sheetSymbol");
  if (wanted != nullptr && wanted->is_string()) {
    const std::string& w = wanted->get_ref<const std::string&>();
    for (const SheetItem* s : symbols) {
      if (iequals_ascii(s->text, w) || schwire::item_id(s->key) == w) selected.push_back(s);
    }
    if (selected.empty()) {
      return schwire::failure_reply("not_found", symbols.empty() ? std::string("no sheet symbol on this sheet")
                                                                 : "no sheet symbol " + w);
    }
  } else {
    selected = symbols;
    if (selected.empty()) return schwire::failure_reply("not_found", "no sheet symbol on this sheet");
  }

  // Comes before action and import are looked at, so a call with validate:true changes nothing
  // whatever else it asks for.
  if (support::member_or_null(args, "validate") == true) {
    return {{"_hint", kValidateHint}, {"pins", pins_of(*dump, selected)}, {"problems", validate(selected, folder)},
            {"sheet", dump->sheet}, {"success", true}};
  }
  const json* action_arg = support::member(args, "action");
  const std::string action = action_arg != nullptr && action_arg->is_string() ? action_arg->get<std::string>() : "list";
  const bool import = support::member_or_null(args, "import") == true;
  // import outranks action: with import:true the action text is not used, even when it says
  // "delete".
  if (!import && action == "list") {
    return {{"pins", pins_of(*dump, selected)}, {"sheet", dump->sheet}, {"success", true}};
  }
  if (selected.size() != 1) {
    return schwire::bad_args_reply("name the sheet symbol (sheetSymbol: its name or id) to change its pins");
  }
  const SheetItem& symbol = *selected.front();
  const std::int64_t pitch = entry_pitch(dump->k);
  // Starts from the entries already on the symbol and grows as import places new ones, since
  // nothing is written until all the lines are ready.
  std::vector<EntrySlot> used;
  for (const auto& e : symbol.entries) used.push_back({e.side, e.distance});

  std::vector<std::string> lines;
  json added = json::array();
  if (import) {
    const auto ports = read_child_ports(symbol.file, folder);
    if (!ports) return schwire::failure_reply("child_unreadable", ports.error());
    for (const ChildPort& p : *ports) {
      if (entry_named(symbol, p.name) != nullptr) continue;
      // Inputs go on the left, all other kinds on the right; add uses the same default when no
      // side is given.
      const std::int64_t side = p.kind == 2 ? 0 : 1;
      const std::int64_t distance = next_free_entry_distance(symbol, pitch, side, used);
      // Reserves the slot for the rest of the loop. On an empty symbol with pitch 10, two missing
      // output ports get 10 and 20; without this line both would get 10.
      used.push_back({side, distance});
      lines.push_back("Y|" + symbol.key + "|" + sch::flatten_field(p.name) + "|" + std::to_string(side) + "|" +
                      std::to_string(distance) + "|" + std::to_string(p.kind));
      added.push_back(p.name);
    }
  } else {
    // Add, edit and delete all need the name, and it is checked before the action text, so an
    // unknown action without a name is answered with this reply.
    const std::string name = sch::flatten_field(sch::json_text(support::member_or_null(args, "name")));
    if (name.empty()) return schwire::bad_args_reply("name (the pin) is required");
    const json* kind_arg = support::member(args, "kind");
    const std::optional<std::string> kind =
        kind_arg != nullptr && kind_arg->is_string() ? std::optional(kind_arg->get<std::string>()) : std::nullopt;
    const json* side_arg = support::member(args, "side");
    const std::optional<std::int64_t> side =
        side_arg != nullptr && side_arg->is_string() ? std::optional(entry_side_code(side_arg->get<std::string>()))
                                                     : std::nullopt;
    const auto at = eda_checks::input::parse_point(support::member_or_null(args, "at"));
    if (action == "add") {
      if (entry_named(symbol, name) != nullptr) {
        return schwire::failure_reply("exists", name + " is already a pin of " + symbol.text);
      }
      const std::int64_t code = io_kind_code(kind.value_or("passive"));
      EntrySlot slot;
      // A point decides the distance, and also the side unless one is given. Without a point the
      // first free slot on the side is used.
      if (at) {
        slot = entry_slot_from_point(symbol, dump->k, pitch, at->x, at->y, side);
      } else {
        slot.side = side.value_or(code == 2 ? 0 : 1);
        slot.distance = next_free_entry_distance(symbol, pitch, slot.side, used);
      }
      lines.push_back("Y|" + symbol.key + "|" + name + "|" + std::to_string(slot.side) + "|" +
                      std::to_string(slot.distance) + "|" + std::to_string(code));
      added.push_back(name);
    } else if (action == "edit") {
      if (entry_named(symbol, name) == nullptr) return schwire::failure_reply("not_found", "no pin " + name);
      const json* new_name_arg = support::member(args, "newName");
      const std::string new_name = new_name_arg != nullptr ? sch::flatten_field(sch::json_text(*new_name_arg)) : "";
      // Fields the caller left out are sent empty but keep their place. Changing just the kind of
      // pin A to input gives "Q|key|A||||2".
      std::string side_field, distance_field;
      if (at) {
        const EntrySlot slot = entry_slot_from_point(symbol, dump->k, pitch, at->x, at->y, side);
        side_field = std::to_string(slot.side);
        distance_field = std::to_string(slot.distance);
      } else if (side) {
        // A side without a point sends no distance; no free slot is searched for here.
        side_field = std::to_string(*side);
      }
      const std::string kind_field = kind ? std::to_string(io_kind_code(*kind)) : "";
      lines.push_back("Q|" + symbol.key + "|" + name + "|" + new_name + "|" + side_field + "|" + distance_field + "|" +
                      kind_field);
    } else if (action == "delete") {
      lines.push_back("Z|" + symbol.key + "|" + name);
    } else {
      return schwire::bad_args_reply_owned("action " + action + ": list, add, edit or delete");
    }
  }
  // Reached by import alone, when no port is missing: the other branches either add a line or have
  // returned.
  if (lines.empty()) {
    const SheetItem* one[] = {&symbol};
    return {{"_hint", kNothingHint}, {"added", json::array()}, {"pins", pins_of(*dump, one)},
            {"sheet", dump->sheet}, {"success", true}};
  }
  // The slots and lines are fully worked out by now, so steps is the exact number of op lines a
  // real run would send.
  if (support::member_or_null(args, "dryRun") == true) {
    return {{"added", std::move(added)}, {"dryRun", true}, {"sheet", dump->sheet},
            {"steps", lines.size()}, {"success", true}};
  }
  auto results = schwire::run_sch_ops(args, lines);
  if (!results) return std::move(results.error());
  json again_args = args;
  // Pins the second read to the sheet that was changed, even if the arguments did not name one.
  again_args["sheet"] = dump->sheet;
  auto again = schwire::read_sheet_dump(again_args);
  if (!again) return std::move(again.error());
  json pins = json::array();
  for (const SheetItem& item : again->items) {
    // Finds the symbol again by name and position rather than by key. If none matches, pins is
    // answered as an empty list.
    if (item.kind == 'S' && item.text == symbol.text && item.x == symbol.x && item.y == symbol.y) {
      const SheetItem* one[] = {&item};
      pins = pins_of(*again, one);
      break;
    }
  }
  json failed = schwire::failed_results(*results);
  // Taken before the reply is built, because failed is moved into it ahead of the success field.
  const bool ok = failed.empty();
  return {{"_hint", kAppliedHint}, {"added", std::move(added)}, {"failed", std::move(failed)},
          {"pins", std::move(pins)}, {"saved", sch::save_if_asked(args, dump->sheet)}, {"sheet", dump->sheet},
          {"success", ok}};
}

}  // namespace hier
