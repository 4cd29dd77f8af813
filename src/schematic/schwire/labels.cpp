// Net labels, power ports, ports and No ERC markers placed and removed on the
// open sheet, and the shared readers of places and removal targets.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fmt/format.h>

#include "schematic/sch/sch.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace schwire {

using nlohmann::json;

std::int64_t quarter_turns(const json& rotation) {
  std::int64_t degrees = 0;
  // Unsigned is tested first because is_number_integer is true for unsigned values as well; a
  // value above the signed range would turn negative if read as int64.
  if (rotation.is_number_unsigned()) {
    degrees = static_cast<std::int64_t>(rotation.get<std::uint64_t>() % 360);
  } else if (rotation.is_number_integer()) {
    degrees = rotation.get<std::int64_t>() % 360;
    // The C++ remainder keeps the sign of the dividend: -90 % 360 is -90, which becomes 270 and so
    // 3 quarter turns. Angles between quarters round down, so 135 gives 1.
    if (degrees < 0) degrees += 360;
  }
  return degrees / 90;
}

// One-line JSON for messages. The replace handler puts a substitute character for invalid UTF-8,
// where the default handler would throw while an error reply is being built.
std::string compact_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::vector<json> point_args(const json& args) {
  std::vector<json> out;
  // Takes the value whole, so the array [x, y] under at stays one place, whereas many spreads an
  // array into its elements.
  const auto one = [&](const char* key) {
    if (const json* v = support::member(args, key)) out.push_back(*v);
  };
  const auto many = [&](const char* key) {
    if (const json* v = support::member(args, key); v != nullptr && v->is_array()) out.insert(out.end(), v->begin(), v->end());
  };
  one("at");
  many("points");
  one("pin");
  many("pins");
  return out;
}

namespace {

bool allowed(std::string_view kinds, char kind) { return kinds.find(kind) != std::string_view::npos; }

// The first item of an allowed kind whose place lies within the tolerance of
// p; a port also at its far end.
const SheetItem* item_at(const SheetDump& sheet, std::string_view kinds, Point p) {
  // Sheet order decides when several items lie within the tolerance: the first one wins, not the
  // nearest.
  const std::int64_t t = sheet_tolerance(sheet.k);
  for (const SheetItem& item : sheet.items) {
    if (!allowed(kinds, item.kind)) continue;
    if (near_point({item.x, item.y}, p, t)) return &item;
    // A port's far end lies its width to the right of its place, at the same y.
    if (item.kind == 'P' && near_point({item.x + item.w, item.y}, p, t)) return &item;
  }
  return nullptr;
}

}  // namespace

// The targets come in two forms: remove as an array lists them itself, while remove as true takes
// them from id and the place arguments. With remove missing or any other value there are no
// targets, and the result is an empty Removal rather than an error, which lets the label and
// no-connect replies call this even when they only add.
std::expected<Removal, json> remove_items(const SheetDump& sheet, std::string_view kinds, std::string_view noun,
                                          const json& args) {
  std::vector<json> targets;
  const json* remove = support::member(args, "remove");
  if (remove != nullptr && remove->is_array()) {
    targets.assign(remove->begin(), remove->end());
  } else if (remove != nullptr && *remove == true) {
    if (const json* id = support::member(args, "id")) targets.push_back(*id);
    for (json& place : point_args(args)) targets.push_back(std::move(place));
    // Asking for a removal without naming anything is an error, unlike an empty remove array,
    // which simply removes nothing.
    if (targets.empty()) return std::unexpected(bad_args_reply_owned(fmt::format("remove needs the {}'s id, or where it is", noun)));
  }
  Removal out;
  std::vector<std::string> keys;
  for (const json& target : targets) {
    const SheetItem* match = nullptr;
    // A string is tried as an item id first and read as a pin reference only when no item has that
    // id.
    const auto by_id = target.is_string() ? find_item_by_id(sheet.items, target.get_ref<const std::string&>())
                                          : std::nullopt;
    if (by_id) {
      // An id that belongs to an item of another kind leaves match null and is not retried as a
      // place, so a wire's id given to a label removal answers not_found.
      if (allowed(kinds, by_id->second->kind)) match = by_id->second;
    } else if (const auto p = resolve_point(sheet, target)) {
      match = item_at(sheet, kinds, *p);
    }
    // One target without a match fails the whole call. The callers send their lines only after
    // this returns, so nothing has been deleted by then.
    if (match == nullptr) {
      return std::unexpected(failure_reply("not_found", fmt::format("no {} {}: read ids with zeziru_sch_items", noun, compact_text(target))));
    }
    // The id is added for repeated targets too, while the line is added once per key: the same
    // marker named by id and by place gives two ids and one D line.
    out.ids.push_back(item_id(match->key));
    if (std::ranges::find(keys, match->key) == keys.end()) {
      keys.push_back(match->key);
      out.lines.push_back("D|" + match->key);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kLabelHint =
    "local is Zeziru's net label, joining the same text on this sheet; global its power port, joining across sheets; "
    "hierarchical its port, joining through a sheet entry. offWire lists labels with no wire or pin end under them: "
    "they name nothing yet. sch_edit_label moves or renames net labels.";

constexpr std::string_view kNoConnectHint =
    "Zeziru's No ERC marker: ERC says nothing about a pin or wire end left open under one. onNothing lists markers "
    "placed where no pin end or wire is: they flag nothing.";

// One label entry checked and turned into its op line and its planned entry.
std::expected<std::pair<std::string, json>, json> label_line(const SheetDump& sheet, const json& entry) {
  const json* text = support::member(entry, "text");
  // net stands in only when text is absent. A text that is present but empty or not a string is
  // refused even if net is given.
  if (text == nullptr) text = support::member(entry, "net");
  if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) {
    return std::unexpected(bad_args_reply("every label needs text (its net's name)"));
  }
  // The text becomes one field of a line separated by |, so it is flattened first; the planned
  // entry reports the flattened form as well.
  const std::string flat = sch::flatten_field(text->get_ref<const std::string&>());
  const json* at = support::member(entry, "at");
  const auto p = at != nullptr ? resolve_point(sheet, *at) : std::nullopt;
  if (!p) return std::unexpected(bad_args_reply_owned(fmt::format("label {}: at is [x, y] mm or a pin (U1.3) on this sheet", flat)));
  const json* kind_value = support::member(entry, "kind");
  // A kind that is missing or not a string counts as local, and case is ignored, so Global is
  // accepted. Another word is refused further down.
  const std::string kind = kind_value != nullptr && kind_value->is_string()
                               ? eda_checks::text::ascii_lower(kind_value->get_ref<const std::string&>())
                               : std::string("local");
  const json* rotation = support::member(entry, "rotation");
  const std::int64_t q = rotation != nullptr ? quarter_turns(*rotation) : 0;
  std::string line;
  const std::string place = fmt::format("{}|{}|{}", flat, p->x, p->y);
  if (kind == "local") {
    const json* justify = support::member(entry, "justify");
    // The field stays empty when no justification is given, because 0 is itself a code (bottom
    // left) and could not stand for unset.
    const std::string code = justify != nullptr && justify->is_string()
                                 ? std::to_string(parse_justify(justify->get_ref<const std::string&>()))
                                 : std::string();
    line = fmt::format("N|{}|{}|{}", place, q, code);
  } else if (kind == "global") {
    line = fmt::format("O|{}|{}", place, q);
  } else if (kind == "hierarchical") {
    // A port line carries a 0 or 1 instead of quarter turns: 180 degrees (q 2) writes 1, the other
    // turns write 0.
    line = fmt::format("P|{}|{}", place, q == 2 ? 1 : 0);
  } else {
    return std::unexpected(bad_args_reply_owned(fmt::format("kind is local, global or hierarchical (got {})", kind)));
  }
  return std::pair{std::move(line), json{{"text", flat}, {"kind", kind}, {"at", point_to_mm(sheet.k, *p)}, {"rotation", q * 90}}};
}

}  // namespace

// Lines for new labels come first in ops and deletions after them. That order is what lets
// line_ids match the first label_lines results to the planned entries by position, so a new kind
// of line belongs after the labels.
json sch_label_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  const bool remove = support::true_member(args, "remove");
  std::vector<const json*> entries;
  // Under remove, text names the label to delete, so the top-level arguments are not taken as a
  // new label. Entries in labels are still added in the same call.
  if (!remove && (support::member(args, "text") != nullptr || support::member(args, "net") != nullptr)) entries.push_back(&args);
  if (const json* labels = support::member(args, "labels"); labels != nullptr && labels->is_array()) {
    for (const json& e : *labels) entries.push_back(&e);
  }
  std::vector<std::string> ops;
  json planned = json::array();
  json off_wire = json::array();
  for (const json* entry : entries) {
    auto built = label_line(sheet, *entry);
    // The first entry that is refused ends the call before anything is sent, so a list of labels
    // with one bad entry places none of them.
    if (!built) return std::move(built.error());
    // label_line returns an entry only when at is present and resolves, so both dereferences hold
    // here.
    const Point p = *resolve_point(sheet, *support::member(*entry, "at"));
    // A label off any wire or pin is still placed and merely reported. Its text and place are
    // copied here, before the planned entry is moved away below.
    if (!point_on_wire_or_pin(sheet, p)) off_wire.push_back({{"text", built->second["text"]}, {"at", built->second["at"]}});
    ops.push_back(std::move(built->first));
    planned.push_back(std::move(built->second));
  }
  const std::size_t label_lines = ops.size();
  json removed = json::array();
  const json* text = support::member(args, "text");
  const json* at = support::member(args, "at");
  const auto at_point = at != nullptr ? resolve_point(sheet, *at) : std::nullopt;
  // With a text and a point but no id, both have to match. remove_items would take the first label
  // at that point whatever its text, which could delete the wrong one where two labels with
  // different texts overlap.
  if (remove && support::member(args, "id") == nullptr && text != nullptr && text->is_string() && at_point) {
    const std::int64_t t = sheet_tolerance(sheet.k);
    const auto found = std::ranges::find_if(sheet.items, [&](const SheetItem& item) {
      return allowed("NOP", item.kind) && item.text == text->get_ref<const std::string&>() &&
             near_point({item.x, item.y}, *at_point, t);
    });
    if (found == sheet.items.end()) {
      return failure_reply("not_found", fmt::format("no label {} at that point", text->get_ref<const std::string&>()));
    }
    ops.push_back("D|" + found->key);
    removed.push_back(item_id(found->key));
  } else {
    // Also runs when labels are only being added, where it yields nothing, and it lets a remove
    // array be combined with new labels in one call.
    auto removal = remove_items(sheet, "NOP", "label", args);
    if (!removal) return std::move(removal.error());
    ops.insert(ops.end(), removal->lines.begin(), removal->lines.end());
    for (const std::string& id : removal->ids) {
      // Drops a repeat only when it directly follows the same id: a, a, b becomes a, b, but a, b,
      // a stays as it is.
      if (removed.empty() || removed.back() != id) removed.push_back(id);
    }
  }
  if (ops.empty()) return bad_args_reply("give text and at to add a label, or remove with id");
  // The check sits after all entries and targets are resolved, so a dry run reports the same bad
  // arguments and missing items as a real one, yet sends nothing.
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"add", planned}, {"removed", removed}, {"offWire", off_wire}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json ids = line_ids(*results, 0, label_lines);
  json added = planned;
  // added has exactly label_lines entries, one per line in the same order. A line that was refused
  // leaves null as the id of its own entry and does not shift the others.
  for (std::size_t i = 0; i < added.size(); ++i) added[i]["id"] = ids[i];
  const json failed = failed_results(*results);
  return {{"success", failed.empty()},
          {"sheet", sheet.sheet},
          {"label", added.empty() ? json(nullptr) : added[0]},
          {"added", added},
          {"removed", removed},
          {"offWire", off_wire},
          {"failed", failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kLabelHint}};
}

json sch_no_connect_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  const std::int64_t t = sheet_tolerance(sheet.k);
  std::vector<std::string> ops;
  json add = json::array(), skipped = json::array(), on_nothing = json::array(), unresolved = json::array();
  // With remove true the places are deletion targets and are left to remove_items; otherwise they
  // are places to flag, even next to a remove array.
  if (!support::true_member(args, "remove")) {
    for (const json& place : point_args(args)) {
      const auto p = resolve_point(sheet, place);
      // Unlike a bad label entry, an unreadable place does not stop the call: it is noted, the
      // other places go ahead, and it makes the final success false.
      if (!p) {
        unresolved.push_back({{"item", place}, {"error", "not [x, y] mm, or that pin is not on this sheet"}});
        continue;
      }
      const json mm = point_to_mm(sheet.k, *p);
      const bool flagged = std::ranges::any_of(sheet.items, [&](const SheetItem& item) {
        return item.kind == 'X' && near_point({item.x, item.y}, *p, t);
      });
      // A place that already has a marker within the tolerance gets no second one. It counts as
      // done, so it does not affect success.
      if (flagged) {
        skipped.push_back(mm);
        continue;
      }
      if (!point_on_wire_or_pin(sheet, *p)) on_nothing.push_back(mm);
      ops.push_back(fmt::format("X|{}|{}", p->x, p->y));
      add.push_back(mm);
    }
  }
  const std::size_t marker_lines = ops.size();
  auto removal = remove_items(sheet, "X", "no-connect marker", args);
  if (!removal) return std::move(removal.error());
  ops.insert(ops.end(), removal->lines.begin(), removal->lines.end());
  const json removed = removal->ids;
  // Places that could not be resolved do not count as work, so a call with nothing else ends here,
  // with those places listed under failed to show why.
  if (add.empty() && removed.empty() && skipped.empty()) {
    json reply = bad_args_reply("give at, points, pin or pins to flag; remove with id or a place");
    reply["failed"] = unresolved;
    return reply;
  }
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"add", add}, {"removed", removed},
            {"skipped", skipped}, {"onNothing", on_nothing}, {"failed", unresolved}};
  }
  // Reached without lines only when at least one place was skipped as already flagged. Nothing is
  // sent or saved, and mutated false says so.
  if (ops.empty()) {
    return {{"success", unresolved.empty()}, {"sheet", sheet.sheet}, {"added", json::array()}, {"removed", json::array()},
            {"skipped", skipped}, {"onNothing", json::array()}, {"failed", unresolved}, {"mutated", false}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json ids = line_ids(*results, 0, marker_lines);
  json added = json::array();
  // Marker lines were added in step with add and ahead of the deletions, so index i means the same
  // marker in both.
  for (std::size_t i = 0; i < add.size(); ++i) added.push_back({{"id", ids[i]}, {"at", add[i]}});
  json failed = failed_results(*results);
  failed.insert(failed.end(), unresolved.begin(), unresolved.end());
  return {{"success", failed.empty()},
          {"sheet", sheet.sheet},
          {"added", added},
          {"removed", removed},
          {"skipped", skipped},
          {"onNothing", on_nothing},
          {"failed", failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kNoConnectHint}};
}

namespace {

constexpr std::string_view kEditLabelHint =
    "A label renamed joins the net of its new name across the sheet; a label moved off its wire stops naming it: "
    "check with zeziru_sch_pins or zeziru_compile.";

// The net labels an edit picks: by id, else by text (only those at `at` when
// it is a point), else by net name ignoring ASCII case.
std::vector<const SheetItem*> picked_labels(const SheetDump& sheet, const json& edit) {
  std::vector<const SheetItem*> out;
  // Points into the edit itself without copying, and gives null for a member that is missing or
  // not a string, so such a value is treated as not given.
  const auto text_of = [&](const char* key) -> const std::string* {
    const json* v = support::member(edit, key);
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
  };
  if (const std::string* id = text_of("id")) {
    const auto found = find_item_by_id(sheet.items, *id);
    // An id settles the choice alone: if it is unknown or belongs to something other than a net
    // label, the result is empty and text or net is not tried.
    if (found && found->second->kind == 'N') out.push_back(found->second);
    return out;
  }
  const std::string* text = text_of("text");
  const std::string* net = text == nullptr ? text_of("net") : nullptr;
  if (text == nullptr && net == nullptr) return out;
  const auto at = text != nullptr ? mm_point(sheet, support::member(edit, "at")) : std::nullopt;
  const std::int64_t t = sheet_tolerance(sheet.k);
  for (const SheetItem& item : sheet.items) {
    if (item.kind != 'N') continue;
    // text compares byte for byte and can be narrowed by a place; net ignores ASCII case, and at
    // has no effect on it.
    const bool match = text != nullptr ? item.text == *text && (!at || near_point({item.x, item.y}, *at, t))
                                       : eda_checks::text::iequals_ascii(item.text, *net);
    if (match) out.push_back(&item);
  }
  return out;
}

}  // namespace

// One picked label gives one L line and one edited entry at the same index, so an edit matching
// three labels adds three of each. An edit that cannot be applied is put in failed and the rest
// continue.
json sch_edit_label_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  std::vector<std::string> ops;
  json edited = json::array(), failed = json::array();
  const json* edits = support::member(args, "edits");
  for (const json& edit : edits != nullptr && edits->is_array() ? *edits : json::array()) {
    const std::vector<const SheetItem*> labels = picked_labels(sheet, edit);
    if (labels.empty()) {
      failed.push_back({{"edit", edit}, {"error", "no label matches"}});
      continue;
    }
    const json* to_value = support::member(edit, "to");
    // Moving several labels to one point would stack them, so to needs exactly one match, while by
    // shifts them all by the same amount.
    if (to_value != nullptr && labels.size() != 1) {
      failed.push_back({{"edit", edit}, {"error", "to moves one label only; use by for several"}});
      continue;
    }
    const auto to = mm_point(sheet, to_value);
    const auto by = mm_point(sheet, support::member(edit, "by"));
    const json* rename = support::member(edit, "rename");
    const std::string new_text = rename != nullptr && rename->is_string() ? sch::flatten_field(rename->get_ref<const std::string&>()) : "";
    const json* rotation = support::member(edit, "rotation");
    // An absent rotation must stay distinct from 0: rotation 0 writes 0 in the line, no rotation
    // leaves the field empty, and the entry then reports the label's present angle.
    const bool turned = rotation != nullptr && rotation->is_number_integer();
    const std::int64_t q = turned ? quarter_turns(*rotation) : 0;
    for (const SheetItem* label : labels) {
      Point p = to ? *to : Point{label->x, label->y};
      // Both moves can be combined, to first and then by: in sheet units, to (100, 200) with by
      // (10, 0) ends at (110, 200). With neither, the line repeats the label's present place.
      if (by) p = {p.x + by->x, p.y + by->y};
      ops.push_back(fmt::format("L|{}|{}|{}|{}|{}", label->key, new_text, p.x, p.y, turned ? std::to_string(q) : ""));
      // was keeps the id from before the edit, since an id changes with the item; the new one is
      // filled in from the results after the run.
      edited.push_back({{"was", item_id(label->key)},
                        {"text", new_text.empty() ? label->text : new_text},
                        {"at", point_to_mm(sheet.k, p)},
                        {"rotation", (turned ? q : label->rot) * 90}});
    }
  }
  // Also reached when edits is missing or not an array, in which case failed is empty.
  if (ops.empty()) {
    json reply = failure_reply("nothing_to_do", "no edit matched a label");
    reply["failed"] = failed;
    return reply;
  }
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"edited", edited}, {"failed", failed}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json ids = line_ids(*results, 0, ops.size());
  for (std::size_t i = 0; i < edited.size(); ++i) edited[i]["id"] = ids[i];
  const json steps_failed = failed_results(*results);
  // Edits that were never sent stay in failed and lines refused during the run go to stepsFailed;
  // either one makes success false.
  return {{"success", failed.empty() && steps_failed.empty()},
          {"sheet", sheet.sheet},
          {"edited", edited},
          {"failed", failed},
          {"stepsFailed", steps_failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kEditLabelHint}};
}

// The verbs differ only in the reply function they hand over. Each reply takes the sheet and the
// runner as parameters, so it can be run on a given sheet without the agent.
json sch_label(const json& args) { return on_read_sheet(args, &sch_label_reply); }
json sch_edit_label(const json& args) { return on_read_sheet(args, &sch_edit_label_reply); }
json sch_no_connect(const json& args) { return on_read_sheet(args, &sch_no_connect_reply); }

}  // namespace schwire
