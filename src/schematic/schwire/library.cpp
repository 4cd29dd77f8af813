// The two verbs that read placed parts' symbols from their library files on
// disk: field positions put back where the library has them, and symbols
// refreshed when their library pins changed.
#include <algorithm>
#include <set>

#include "schematic/sch/parts.hpp"
#include "schematic/sch/sch.hpp"
#include "files/schsheet/library.hpp"
#include "files/schsheet/schsheet.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/library.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace schwire {

using nlohmann::json;

namespace {

constexpr std::string_view kResetHint =
    "Positions come from the symbol's library file (the part's library path), turned and mirrored with the part. "
    "Font and visibility are untouched.";

constexpr std::string_view kRefreshHint =
    "unchanged: the library symbol has the same pins (Zeziru cannot compare graphics from the sheet; name the "
    "symbols, or give library, to re-place them anyway). A changed symbol is re-placed from its library where it "
    "stood, keeping its designator and comment, with a wire from each moved pin's old end. Check with zeziru_compile.";

// The first record of the stream's records that `pick` accepts.
template <class Pick>
const schdoc::SchRecord* first_record(const std::vector<schdoc::SchRecord>& records, Pick pick) {
  // The pointer leads into `records`, so it holds only while that vector lives and stays
  // unchanged. No match gives null, which the reset verb passes on to field_position.
  const auto it = std::ranges::find_if(records, pick);
  return it == records.end() ? nullptr : &*it;
}

// A record 41 without a NAME is no comment field; the name is compared without regard to ASCII
// case.
bool is_comment_record(const schdoc::SchRecord& r) {
  if (!schdoc::record_is(r, "41")) return false;
  const std::string* name = schdoc::record_value(r, "NAME");
  return name != nullptr && eda_checks::text::iequals_ascii(*name, "Comment");
}

struct Placed {
  std::int64_t x = 0, y = 0, orientation = 0;
};

// A library field position on the sheet: mirrored, turned with the part and
// moved to its origin.
Placed place_field(const SheetComponent& part, const schsheet::LibraryFieldPosition& at, double k) {
  // The mirror comes before the turn, and swapping the two would put the fields of a mirrored,
  // turned part elsewhere. A field at (100, 50) on a mirrored part with rot 1 becomes (-100, 50)
  // and then (-50, -100).
  double x = part.mirror ? -at.x : at.x;
  double y = at.y;
  // The mask keeps the turns within 0 to 3 for a negative rot too: -1 becomes 3.
  const std::int64_t turns = part.rot & 3;
  switch (turns) {
    // The pair on the right copies both values before either is assigned, so x and y can be
    // exchanged without a temporary.
    case 1: std::tie(x, y) = std::pair{-y, x}; break;
    case 2: std::tie(x, y) = std::pair{-x, -y}; break;
    case 3: std::tie(x, y) = std::pair{y, -x}; break;
    default: break;
  }
  // Library positions are in mils: 100 mils are 2.54 mm, which at the default k of 10000000 gives
  // 1000000 sheet units.
  const auto units = [&](double mils) { return mm_to_unit(mils * 0.0254, k); };
  // Quarter turns add up modulo 4: a part at 3 with a field at 2 gives 5, which is 1.
  return {part.x + units(x), part.y + units(y), (part.rot + at.orientation) & 3};
}

std::vector<std::string> texts_of(const json* values, bool upper) {
  std::vector<std::string> out;
  // A missing argument and one that is not an array both give an empty list, so a lone string
  // counts as nothing given.
  if (values == nullptr || !values->is_array()) return out;
  for (const json& v : *values) {
    const std::string text = sch::json_text(v);
    // Folding the case here lets holds compare exactly; the text looked up has to be folded the
    // same way.
    out.push_back(upper ? eda_checks::text::to_upper(text) : eda_checks::text::to_lower(text));
  }
  return out;
}

bool holds(const std::vector<std::string>& list, const std::string& text) { return std::ranges::find(list, text) != list.end(); }

std::vector<std::string> not_contained(std::span<const std::string> first, std::span<const std::string> second) {
  std::vector<std::string> out;
  // `pos` carries the walk from one call to the next, so it has to live outside the loop.
  std::size_t pos = 0;
  while (auto t = schsheet::first_not_contained(first, pos, second)) out.push_back(std::move(*t));
  return out;
}

// "Ref.Pin" of every pin whose net on the sheet reaches anything but the pin
// itself: another pin, a net label, a power port, a port or a sheet entry.
std::set<std::string> wired_pins(const SheetDump& sheet) {
  const json nets = trace_net(sheet, connect_items(sheet));
  std::set<std::string> wired;
  const auto count = [](const json& net, const char* key) {
    const json* v = support::member(net, key);
    return v != nullptr && v->is_array() ? v->size() : 0;
  };
  for (const json& net : nets) {
    // A pin with only a loose stretch of wire on it has one pin and no label, port or entry, so it
    // does not count as wired.
    const bool reaches = count(net, "pins") > 1 || count(net, "labels") > 0 || count(net, "powerPorts") > 0 ||
                         count(net, "ports") > 0 || count(net, "sheetEntries") > 0;
    if (!reaches) continue;
    // Indexing a const json object by a key it lacks is undefined, so each net that gets here must
    // carry `pins`, even if a label alone made it count.
    for (const json& pin : net["pins"]) wired.insert(pin.get<std::string>());
  }
  return wired;
}

}  // namespace

// Finds each chosen part's symbol, turns its library field positions into F lines and sends them
// all as one batch. A part whose symbol cannot be read goes into `failed` and does not stop the
// others.
json sch_reset_fields_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  const bool all = support::flag_on(args, "all");
  const std::vector<std::string> references = texts_of(support::member(args, "references"), true);
  if (!all && references.empty()) return bad_args_reply("give references or all:true");
  const json* fields_arg = support::member(args, "fields");
  // Without a fields array both fields are reset. An array that names neither, an empty one
  // included, selects nothing and ends in nothing_to_do.
  const std::vector<std::string> fields =
      fields_arg != nullptr && fields_arg->is_array() ? texts_of(fields_arg, false) : std::vector<std::string>{"designator", "value"};
  const bool want_designator = holds(fields, "designator");
  const bool want_comment = holds(fields, "comment") || holds(fields, "value");

  schsheet::LibraryCache libraries;
  std::vector<std::string> lines;
  json reset = json::array(), failed = json::array();
  for (const SheetComponent& part : sheet.components) {
    if (!all && !holds(references, eda_checks::text::to_upper(part.ref))) continue;
    const std::vector<std::string> candidates = schsheet::find_schlib(part.lib_path, sheet.sheet);
    const std::string* stream = nullptr;
    for (const std::string& candidate : candidates) {
      // The first candidate file that has the symbol wins. If none has it, the last assignment
      // leaves `stream` null, as does an empty candidate list.
      if ((stream = libraries.symbol_stream(candidate, part.lib)) != nullptr) break;
    }
    if (stream == nullptr) {
      failed.push_back({{"ref", part.ref},
                        {"error", part.lib + " is in none of " + eda_checks::text::quoted_list(candidates) +
                                      " (an integrated or database library part has no .SchLib to read)"}});
      continue;
    }
    // The records have to outlive both calls of `add` below, which get pointers into them.
    const std::vector<schdoc::SchRecord> records = schdoc::parse_records(*stream);
    const auto add = [&](const schdoc::SchRecord* record, std::string_view kind, std::string_view shown) {
      // `record` is null when the symbol has no such field; the position is then whatever
      // field_position answers for null.
      const schsheet::LibraryFieldPosition at = schsheet::field_position(record);
      const Placed p = place_field(part, at, sheet.k);
      // The line holds the designator, field, x, y, orientation and justification, with x and y in
      // sheet units. The justification is the library's own and is not changed by the part's turn
      // or mirror.
      lines.push_back("F|" + sch::flatten_field(part.ref) + "|" + std::string(kind) + "|" + std::to_string(p.x) + "|" +
                      std::to_string(p.y) + "|" + std::to_string(p.orientation) + "|" + std::to_string(at.justification));
      reset.push_back({{"at", point_to_mm(sheet.k, {p.x, p.y})}, {"field", shown}, {"ref", part.ref}});
    };
    if (want_designator) add(first_record(records, [](const auto& r) { return schdoc::record_is(r, "34"); }), "designator", "designator");
    // The op line calls this field "comment" while the reply shows it as "value", the name the
    // fields argument also accepts.
    if (want_comment) add(first_record(records, is_comment_record), "comment", "value");
  }
  // This stands before the dryRun test, so a dry run with nothing to reset gets the same failure
  // as a real one.
  if (lines.empty()) {
    return {{"success", false}, {"errorCode", "nothing_to_do"}, {"error", "no field could be reset"}, {"failed", std::move(failed)}};
  }
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"reset", std::move(reset)}, {"failed", std::move(failed)}};
  }
  auto results = run(lines);
  if (!results) return std::move(results.error());
  json steps_failed = failed_results(*results);
  // Both lists are tested before the reply below moves them away. One unreadable part makes
  // `success` false even though the other parts' lines were sent.
  const bool ok = failed.empty() && steps_failed.empty();
  return {{"success", ok},
          {"sheet", sheet.sheet},
          {"reset", std::move(reset)},
          {"failed", std::move(failed)},
          {"stepsFailed", std::move(steps_failed)},
          {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kResetHint}};
}

json sch_reset_fields(const json& args) { return on_read_sheet(args, &sch_reset_fields_reply); }

// Works in two passes: each part is first sorted into changed, unchanged, not found or refused,
// and only then are the changed ones swapped. A dry run can therefore answer between the two with
// nothing touched.
json sch_update_from_library_reply(const SheetDump& sheet, const json& args, const PartSwapper& swap) {
  const json* symbols_arg = support::member(args, "symbols");
  // An empty array still counts as a selection and matches no part, while a missing one lets every
  // part through.
  const bool by_symbols = symbols_arg != nullptr && symbols_arg->is_array();
  const std::vector<std::string> symbols = texts_of(symbols_arg, true);
  const std::optional<std::string> library = support::arg_text(args, "library");
  const bool force = support::flag_on(args, "force");
  // Traced once from the sheet as it was read, before any swap alters the wiring.
  const std::set<std::string> wired = wired_pins(sheet);

  // The placed pin numbers of each designator, sorted, each once.
  std::map<std::string, std::vector<std::string>, std::less<>> placed_pins;
  for (const SheetPin& pin : sheet.pins) placed_pins[pin.ref].push_back(pin.number);
  for (auto& [ref, numbers] : placed_pins) {
    // std::unique drops only neighbouring equals, so the sort has to come first: 2, 10, 2 sorts as
    // text to 10, 2, 2 and leaves 10, 2.
    std::ranges::sort(numbers);
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  }

  schsheet::LibraryCache libraries;
  json changed = json::array(), unchanged = json::array(), not_found = json::array(), refused = json::array();
  // A job owns copies of its strings, because the candidate list that `found_in` points into ends
  // with each turn of the loop while the jobs run after it.
  struct Job {
    std::string ref, library, symbol;
  };
  std::vector<Job> jobs;
  for (const SheetComponent& part : sheet.components) {
    // An entry of `symbols` may name either the library symbol or a designator, in any ASCII case.
    if (by_symbols && !holds(symbols, eda_checks::text::to_upper(part.lib)) &&
        !holds(symbols, eda_checks::text::to_upper(part.ref))) {
      continue;
    }
    // A given library replaces the search by the part's own path, so it is the only file tried.
    const std::vector<std::string> candidates =
        library ? std::vector<std::string>{*library} : schsheet::find_schlib(part.lib_path, sheet.sheet);
    const std::string* stream = nullptr;
    const std::string* found_in = nullptr;
    for (const std::string& candidate : candidates) {
      if ((stream = libraries.symbol_stream(candidate, part.lib)) != nullptr) {
        found_in = &candidate;
        break;
      }
    }
    if (stream == nullptr) {
      not_found.push_back({{"symbol", part.lib}, {"ref", part.ref}, {"searched", candidates}});
      continue;
    }
    const std::vector<std::string> library_pins = schsheet::library_pin_numbers(*stream);
    const auto placed_it = placed_pins.find(part.ref);
    // Stands in for a part with no pins on the sheet, so that `placed` has a vector to refer to.
    const std::vector<std::string> none;
    const std::vector<std::string>& placed = placed_it == placed_pins.end() ? none : placed_it->second;
    // With library pins 1, 2, 3 and placed pins 1, 2, 4, pin 3 is added and pin 4 removed.
    std::vector<std::string> added = not_contained(library_pins, placed);
    std::vector<std::string> removed = not_contained(placed, library_pins);
    json dropped = json::array();
    for (const std::string& number : removed) {
      // Only a removed pin that was connected holds the part back. The text must have the same
      // "Ref.Pin" form that wired_pins collects.
      if (wired.contains(part.ref + "." + number)) dropped.push_back(number);
    }
    if (!dropped.empty() && !force) {
      refused.push_back({{"symbol", part.lib}, {"ref", part.ref}, {"droppedPins", std::move(dropped)}});
      continue;
    }
    // Equal pins do not prove equal symbols, so naming a library or symbols re-places the part
    // even when no pin differs.
    if (!added.empty() || !removed.empty() || library || by_symbols) {
      changed.push_back({{"symbol", part.lib}, {"ref", part.ref}, {"pinsAdded", std::move(added)}, {"pinsRemoved", std::move(removed)}});
      // `found_in` is set together with `stream`, and a null stream has already left this turn of
      // the loop.
      jobs.push_back({part.ref, *found_in, part.lib});
    } else {
      unchanged.push_back({{"symbol", part.lib}, {"ref", part.ref}});
    }
  }
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true},         {"dryRun", true},       {"sheet", sheet.sheet}, {"changed", std::move(changed)},
            {"unchanged", std::move(unchanged)}, {"notFound", std::move(not_found)}, {"refused", std::move(refused)}};
  }
  json failed = json::array();
  for (const Job& job : jobs) {
    // Each swap is told not to save; the sheet is saved at most once, after the last job. A swap
    // that fails is noted and the rest still run, so its part appears in both `changed` and
    // `failed`.
    const json reply = swap({{"sheet", sheet.sheet},
                             {"designator", job.ref},
                             {"library", job.library},
                             {"symbol", job.symbol},
                             {"keepComment", true},
                             {"save", false}});
    if (!support::true_member(reply, "success")) failed.push_back({{"ref", job.ref}, {"error", support::member_or_null(reply, "error")}});
  }
  // Only failed swaps clear `success`; refused parts and symbols not found are listed but leave it
  // true.
  const bool ok = failed.empty();
  return {{"success", ok},
          {"sheet", sheet.sheet},
          {"changed", std::move(changed)},
          {"unchanged", std::move(unchanged)},
          {"notFound", std::move(not_found)},
          {"refused", std::move(refused)},
          {"failed", std::move(failed)},
          {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kRefreshHint}};
}

json sch_update_from_library(const json& args) {
  // on_read_sheet does not fit here, since the reply takes a part swapper and not an op runner.
  auto dump = read_sheet_dump(args);
  if (!dump) return std::move(dump.error());
  return sch_update_from_library_reply(*dump, args, [](const json& swap_args) { return sch::sch_swap_part(swap_args); });
}

// The verbs' handlers; neither has a readiness guard.
json sch_reset_fields(const zeziru::Call& call, zeziru::Port&) { return sch_reset_fields(call.args); }
json sch_update_from_library(const zeziru::Call& call, zeziru::Port&) { return sch_update_from_library(call.args); }

}  // namespace schwire
