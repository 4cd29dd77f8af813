// Project-wide annotation: the sheets of a project read through the agent,
// every '?' designator planned here (single-part symbols first, then the
// multi-part groups of each sheet sharing one number), then applied sheet by
// sheet with "sch_rename_at", or only answered on a dry run.
#include "schematic/sch/annotate.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "files/bom/bom.hpp"
#include "files/inspect/inspect.hpp"
#include "schematic/sch/sch.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace sch {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kNothingHint = "Every designator already has a number.";
constexpr std::string_view kAppliedHint =
    "Numbers are the lowest free per prefix across the project, top-left first on each sheet. The parts of a "
    "multi-part symbol on one sheet share a number (U3A, U3B), grouped top-left first. The board gets the new "
    "designators with zeziru_update_pcb.";

// A '?' anywhere in the text counts, not just one at the end.
bool unnumbered(std::string_view designator) { return designator.find('?') != std::string_view::npos; }

// Only JSON integers are accepted: 3.0 and "3" both give the fallback, as does a missing key.
std::int64_t int_or(const json& obj, std::string_view key, std::int64_t fallback) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : fallback;
}

// A component without a partCount counts as single-part.
bool is_multipart(const json& c) { return int_or(c, "partCount", 1) > 1; }

// The prefix and number an existing designator uses: the text before its
// first digit and the rest as an unsigned number (none when not one).
std::pair<std::string, std::optional<std::uint64_t>> used_number(std::string_view designator) {
  // "R12" gives "R" and 12. "U3A" gives "U" and no number, because the parse stops at the A before
  // the end of the text. A number too large for 64 bits gives none as well.
  const std::size_t digit = designator.find_first_of("0123456789");
  if (digit == std::string_view::npos) return {std::string(designator), std::nullopt};
  const std::string_view rest = designator.substr(digit);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size()) return {std::string(designator.substr(0, digit)), std::nullopt};
  return {std::string(designator.substr(0, digit)), n};
}

std::string numbering_prefix(std::string_view designator) {
  while (designator.ends_with('?')) designator.remove_suffix(1);
  return std::string(designator);
}

// The used numbers of every prefix, each with a cursor at the lowest number
// that may be free: numbers are only ever added, so the lowest free number
// never moves down and the cursor skips each taken number once.
class UsedNumbers {
 public:
  // A designator without a usable number, such as "R?", leaves the table unchanged.
  void add(std::string_view designator) {
    auto [prefix, n] = used_number(designator);
    if (n) table_[prefix].taken.insert(*n);
  }
  // Reserves the number it returns, so two calls never give the same one for a prefix. With 1, 2
  // and 4 taken, the first call gives 3 and the next skips 4 and gives 5.
  std::uint64_t take(const std::string& prefix) {
    Prefix& p = table_[prefix];
    while (p.taken.contains(p.cursor)) ++p.cursor;
    p.taken.insert(p.cursor);
    return p.cursor;
  }

 private:
  struct Prefix {
    std::unordered_set<std::uint64_t> taken;
    // Numbering starts at 1, so 0 is never handed out even when no designator uses it.
    std::uint64_t cursor = 1;
  };
  // Keyed by the exact prefix text, so "r" and "R" are counted separately.
  std::unordered_map<std::string, Prefix> table_;
};

// The top-left order: the 100-mil band of the negated y, then x.
std::int64_t band_of(std::int64_t y_mil) { return -y_mil / 100; }
template <class Entry>
bool top_left_before(const Entry& a, const Entry& b) {
  // A larger y gives a smaller band and so comes first. y 750 and 710 both fall in band -7 and are
  // ordered by x; y 650 falls in band -6 and comes after them. The band keeps a slightly uneven
  // row in left-to-right order.
  const std::int64_t ba = band_of(a.y_mil), bb = band_of(b.y_mil);
  if (ba != bb) return ba < bb;
  return a.x_mil < b.x_mil;
}

// The parts on one sheet that receive the same designator. part_ids holds the part numbers already
// placed in the group, each at most once.
struct SharedNumberGroup {
  std::string lib_reference, prefix;
  std::vector<std::int64_t> part_ids;
  std::int64_t part_count = 1;
  std::string designator;
};

}  // namespace

// Returns the next entry and leaves pos just behind it, so the caller starts at 0 and repeats
// until it gets nullopt. Unnumbered multi-part symbols are left to
// annotate_multipart_entries_next.
std::optional<AnnotateSymbol> annotate_part_entries_next(std::span<const json> components, std::size_t& pos) {
  while (pos < components.size()) {
    const json& c = components[pos++];
    const std::string designator = json_text(support::member_or_null(c, "designator"));
    if (is_multipart(c) && unnumbered(designator)) continue;
    const json* part_id = support::member(c, "partId");
    // Parts after the first are passed over, so a numbered symbol with several parts is listed
    // once, by its first part.
    if (part_id != nullptr && part_id->is_number_integer() && part_id->get<std::int64_t>() > 1) continue;
    return AnnotateSymbol{designator, int_or(c, "xMil", 0), int_or(c, "yMil", 0)};
  }
  return std::nullopt;
}

// Picks up exactly the entries that annotate_part_entries_next skips at its first test. A missing
// partId or partCount reads as 1 and a missing coordinate as 0.
std::optional<AnnotatePart> annotate_multipart_entries_next(std::span<const json> components, std::size_t& pos) {
  while (pos < components.size()) {
    const json& c = components[pos++];
    const std::string designator = json_text(support::member_or_null(c, "designator"));
    if (!is_multipart(c) || !unnumbered(designator)) continue;
    return AnnotatePart{designator, json_text(support::member_or_null(c, "libReference")), int_or(c, "partId", 1),
                        int_or(c, "partCount", 1), int_or(c, "xMil", 0), int_or(c, "yMil", 0)};
  }
  return std::nullopt;
}

// Looks at every part, whatever its partId, so a symbol with only its second part on the sheets is
// still listed. Repeats stay in the list and do no harm, since the planner puts the numbers into a
// set.
std::vector<std::string> numbered_multipart_designators(std::span<const json> components) {
  std::vector<std::string> out;
  for (const json& c : components) {
    const std::string designator = json_text(support::member_or_null(c, "designator"));
    if (is_multipart(c) && !unnumbered(designator)) out.push_back(designator);
  }
  return out;
}

// The pointer leads into the caller's entries and holds only while they are neither moved nor
// resized.
const AnnotateSymbol* unnumbered_part_next(std::span<const AnnotateSymbol> entries, std::size_t& pos) {
  while (pos < entries.size()) {
    const AnnotateSymbol& e = entries[pos++];
    if (unnumbered(e.designator)) return &e;
  }
  return nullptr;
}

const AnnotatePart* unnumbered_multipart_next(std::span<const AnnotatePart> entries, std::size_t& pos) {
  while (pos < entries.size()) {
    const AnnotatePart& e = entries[pos++];
    if (unnumbered(e.designator)) return &e;
  }
  return nullptr;
}

// A result entry without a result member reads as null, which differs from "ok", so it counts as
// failed.
const json* failed_rename_results_next(std::span<const json> results, std::size_t& pos) {
  while (pos < results.size()) {
    const json& r = results[pos++];
    if (support::member_or_null(r, "result") != "ok") return &r;
  }
  return nullptr;
}

// Plans without touching any sheet. Single-part symbols are numbered in one pass over the sheets
// and multi-part groups in a second, so a group takes what the first pass left free.
std::vector<DesignatorRename> plan_annotation(std::span<const AnnotateSheet> sheets,
                                              std::span<const std::string> numbered_multipart) {
  std::vector<DesignatorRename> renames;
  UsedNumbers used;
  // The numbers of all sheets are recorded before the first one is handed out. Otherwise an early
  // sheet could be given a number that a later sheet already uses.
  for (const AnnotateSheet& sheet : sheets) {
    for (const AnnotateSymbol& s : sheet.symbols) used.add(s.designator);
  }
  for (const AnnotateSheet& sheet : sheets) {
    std::vector<AnnotateSymbol> todo;
    std::size_t pos = 0;
    while (const AnnotateSymbol* s = unnumbered_part_next(sheet.symbols, pos)) todo.push_back(*s);
    // The stable sort keeps the order of reading for symbols that compare equal, so the same input
    // gives the same plan.
    std::ranges::stable_sort(todo, top_left_before<AnnotateSymbol>);
    for (const AnnotateSymbol& s : todo) {
      const std::string prefix = numbering_prefix(s.designator);
      // With R1 and R3 in the project, the first "R?" becomes R2 and the second R4.
      renames.push_back({sheet.path, s.designator, prefix + std::to_string(used.take(prefix)), s.x_mil, s.y_mil});
    }
  }
  // A fresh table for the groups, filled from the existing symbols, the renames planned above and
  // the numbered multi-part designators.
  UsedNumbers multi;
  for (const AnnotateSheet& sheet : sheets) {
    for (const AnnotateSymbol& s : sheet.symbols) multi.add(s.designator);
  }
  // Without the numbers just planned, a group could be given the U1 that a single-part symbol
  // received in the first pass.
  for (const DesignatorRename& r : renames) multi.add(r.to);
  for (const std::string& d : numbered_multipart) multi.add(d);
  for (const AnnotateSheet& sheet : sheets) {
    std::vector<AnnotatePart> parts;
    std::size_t pos = 0;
    while (const AnnotatePart* p = unnumbered_multipart_next(sheet.parts, pos)) parts.push_back(*p);
    // Parts of one library reference are brought together first and ordered by position within it,
    // which decides the group each one joins.
    std::ranges::stable_sort(parts, [](const AnnotatePart& a, const AnnotatePart& b) {
      if (a.lib_reference != b.lib_reference) return a.lib_reference < b.lib_reference;
      return top_left_before(a, b);
    });
    // Starts empty on each sheet, so parts on different sheets never join the same group.
    std::vector<SharedNumberGroup> groups;
    for (const AnnotatePart& p : parts) {
      const std::string prefix = numbering_prefix(p.designator);
      const std::int64_t count = p.part_count < 2 ? 1 : p.part_count;
      // Takes the first group of the same reference and prefix that lacks this part number and
      // still has room. For a two-part symbol met as parts 1, 1, 2, 2, the first two open U1 and
      // U2, the third joins U1 and the fourth U2.
      auto group = std::ranges::find_if(groups, [&](const SharedNumberGroup& g) {
        return g.lib_reference == p.lib_reference && g.prefix == prefix &&
               std::ranges::find(g.part_ids, p.part_id) == g.part_ids.end() &&
               static_cast<std::int64_t>(g.part_ids.size()) < count;
      });
      if (group == groups.end()) {
        // A number is taken only when a group opens; parts that join later reuse its designator.
        groups.push_back({p.lib_reference, prefix, {}, p.part_count, prefix + std::to_string(multi.take(prefix))});
        // push_back can move the vector's storage, so the iterator is taken again.
        group = groups.end() - 1;
      }
      group->part_ids.push_back(p.part_id);
      // The target is the bare group designator, such as "U3"; the part letter is not added here.
      renames.push_back({sheet.path, p.designator, group->designator, p.x_mil, p.y_mil});
    }
  }
  return renames;
}

// Reads every sheet, plans once over all of them and only then renames. A failure while reading
// therefore returns before any rename has been sent.
json annotate(const json& args) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  const auto project = support::arg_text(args, "projectPath");
  if (!project) return {{"success", false}, {"errorCode", "bad_args"}, {"error", "projectPath (.PrjPcb) is required"}};
  const auto bytes = support::read_caller_bytes(*project);
  if (!bytes) return {{"success", false}, {"errorCode", "project_not_found"}, {"error", bytes.error()}};
  const std::string text = bytes ? inspect::utf8_lossy(*bytes) : std::string();
  // Accepts both kinds of slash. A bare file name has no folder part and uses ".".
  const std::size_t cut = project->find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string(".") : project->substr(0, cut);
  const std::vector<std::string> paths = bom::read_project_variants(text, folder).schematic_documents;

  std::int64_t timeout = 120;
  // A fraction is cut off and the result raised to at least one second: 0.5 becomes 0 and then 1.
  // The value applies to the reading of each sheet; opening and renaming have their own limits.
  if (const json* t = support::member(args, "timeout"); t != nullptr && t->is_number()) {
    timeout = std::max<std::int64_t>(1, static_cast<std::int64_t>(t->get<double>()));
  }
  std::vector<AnnotateSheet> sheets;
  std::vector<std::string> numbered_multipart;
  for (const std::string& path : paths) {
    // The read below names no sheet, so the sheet has to be opened first.
    if (auto refused = zeziru::open_or_error_reply(path, 60)) {
      return {{"success", false}, {"errorCode", "sheet_open_failed"}, {"reply", std::move(*refused)}, {"sheet", path}};
    }
    const json reply = agent::call_agent({agent::cmd::schematic_data,
                                          {{"pins", "0"}, {"params", "0"}, {"limit", "5000"}},
                                          std::nullopt,
                                          std::chrono::seconds(timeout)});
    auto data = agent_reply_data(reply);
    if (!data) return std::move(data.error());
    const json* components = support::member(*data, "components");
    // Missing or non-array components are treated as an empty sheet. The span points into data,
    // which has to live until the loops below have copied what they need.
    const std::span<const json> list =
        components != nullptr && components->is_array() ? std::span<const json>(components->get_ref<const json::array_t&>())
                                                        : std::span<const json>{};
    AnnotateSheet sheet{path, {}, {}};
    std::size_t pos = 0;
    while (auto s = annotate_part_entries_next(list, pos)) sheet.symbols.push_back(std::move(*s));
    // The second walk covers the same list from the start; without the reset it would begin at the
    // end and find nothing.
    pos = 0;
    while (auto p = annotate_multipart_entries_next(list, pos)) sheet.parts.push_back(std::move(*p));
    for (std::string& d : numbered_multipart_designators(list)) numbered_multipart.push_back(std::move(d));
    sheets.push_back(std::move(sheet));
  }
  // One plan for the whole project, since numbers must be unique across sheets and not just within
  // one.
  const std::vector<DesignatorRename> plan = plan_annotation(sheets, numbered_multipart);
  if (plan.empty()) return {{"_hint", kNothingHint}, {"renamed", json::array()}, {"success", true}};
  // Only the JSON boolean true asks for a dry run. It answers before the first rename command.
  if (support::member_or_null(args, "dryRun") == true) {
    json planned = json::array();
    for (const auto& r : plan) {
      planned.push_back({{"atMil", {r.x_mil, r.y_mil}}, {"from", r.from}, {"sheet", r.sheet}, {"to", r.to}});
    }
    return {{"dryRun", true}, {"planned", std::move(planned)}, {"success", true}};
  }
  // Groups the plan so each sheet is opened once. The sheets are visited in sorted path order,
  // while renames within a sheet keep the order of the plan. The pointers lead into plan, which
  // stays unchanged until the end.
  std::map<std::string, std::vector<const DesignatorRename*>> by_sheet;
  for (const auto& r : plan) by_sheet[r.sheet].push_back(&r);
  json renamed = json::array();
  for (const auto& [sheet, renames] : by_sheet) {
    if (auto refused = zeziru::open_or_error_reply(sheet, 60)) return std::move(*refused);
    std::string payload;
    for (const DesignatorRename* r : renames) {
      // One line per rename, for example "R?|R2|1200|3400". Flattening keeps a separator or line
      // break inside a designator from splitting the record, and the position tells apart symbols
      // that share the same old text.
      if (!payload.empty()) payload += '\n';
      payload += flatten_field(r->from) + "|" + flatten_field(r->to) + "|" + std::to_string(r->x_mil) + "|" +
                 std::to_string(r->y_mil);
    }
    const json reply = agent::call_agent({agent::cmd::sch_rename_at, {}, payload, agent::cmd::sch_rename_at.timeout});
    auto data = agent_reply_data(reply);
    if (!data) {
      // Sheets handled before this one keep their new designators, so their results are returned
      // along with the failure.
      return {{"errorCode", "rename_failed"}, {"renamed", std::move(renamed)}, {"reply", std::move(data.error())},
              {"sheet", sheet}, {"success", false}};
    }
    if (const json* results = support::member(*data, "results"); results != nullptr && results->is_array()) {
      for (json entry : *results) {
        // Results of all sheets end up in one list, so each object is marked with the sheet it
        // belongs to.
        if (entry.is_object()) entry["sheet"] = sheet;
        renamed.push_back(std::move(entry));
      }
    }
    (void)save_if_asked(args, sheet);
  }
  std::size_t pos = 0;
  const auto& list = renamed.get_ref<const json::array_t&>();
  // One failed entry makes success false, but the full list is still returned. The check has to
  // run before renamed is moved into the reply, because list refers to it.
  const bool ok = failed_rename_results_next(list, pos) == nullptr;
  return {{"_hint", kAppliedHint}, {"renamed", std::move(renamed)}, {"success", ok}};
}

}  // namespace sch
