// Part edits: field changes of placed parts as "E" lines (designator,
// comment, locked flag, component kind) and part removal as "R" lines, each
// call one edit script. Every part is checked against the board before
// anything is sent; the agent's answer to each line is paired with the line
// by position, and a line the answer leaves out counts as not applied.
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <unordered_map>

#include "board/pcb/pcb.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::member;
using eda_checks::text::quoted_list;

// The failure text both verbs use when the call came back with an answer but its results list is
// shorter than the script.
constexpr std::string_view kNoAnswer = "no answer from Zeziru for this edit";
// Put into the reply of every edit that was sent, failed ones included; refusals and dry runs
// return earlier, without it.
constexpr std::string_view kEditPartsHint =
    "Designators and values the schematic owns come back at the next zeziru_update_pcb: change them on the sheet too "
    "(zeziru_sch_edit). excludeFromBom sets Zeziru's component kind Standard (no BOM).";
constexpr std::string_view kRemovePartsHint =
    "Tracks and vias that met the pads stay: zeziru_routing_state shows them (unconnected and splitNets). A part "
    "still on the schematic comes back at the next zeziru_update_pcb.";

// The refused fields of an entry, with where that information lives instead.
struct Refused {
  std::string_view key;
  std::string_view text;
};
// edit_parts looks up each key in every entry, so a row added here is enough to have another field
// refused with its explanation.
constexpr Refused kRefused[] = {
    {"dnp", "do-not-populate is an assembly variant in Zeziru: zeziru_variants"},
    {"excludeFromPos", "Zeziru has no per-part pick-and-place exclusion on the board"},
    {"mount", "the mounting type comes from the footprint's pads in Zeziru"},
    {"fields", "a placed part's parameters come from the schematic in Zeziru: zeziru_sheet_params"},
};

// Drops the prefix as often as it repeats, so "err:err:x" gives "x". The prefix must not be empty,
// or the loop would never end. The result borrows from the given text.
std::string_view strip_prefixes(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// Empty fields are kept: "R7||true" gives "R7", "" and "true". An empty text still gives one empty
// field, so the first element always exists. The views borrow from the text, which must outlive
// them.
std::vector<std::string_view> split_bars(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t bar = text.find('|');
    out.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    text.remove_prefix(bar + 1);
  }
}

// A success answer of an "E" line: the part's designator, comment, locked
// flag and kind after the edit, as far as the answer gives them.
json edited_record(std::string_view answer) {
  // For example "ok:R7|10k|true|5" gives ref R7, value 10k, locked true and excludeFromBom true,
  // while "ok:R7" leaves the last three null, which tells not reported from false.
  const std::vector<std::string_view> f = split_bars(strip_prefixes(answer, "ok:"));
  json after = {{"ref", std::string(f[0])}, {"value", nullptr}, {"locked", nullptr}, {"excludeFromBom", nullptr}};
  if (f.size() >= 2) after["value"] = std::string(f[1]);
  if (f.size() >= 3) after["locked"] = f[2] == "true";
  // Two kinds read back as excluded, although an edit only ever writes "5".
  if (f.size() >= 4) after["excludeFromBom"] = f[3] == "5" || f[3] == "4";
  return after;
}

std::string result_text(const json& results, std::size_t i) {
  return i < results.size() ? json_string(results[i]) : std::string();
}

// Whether the submitter's reply carries the agent's answer to the script
// (rather than the failure of the call itself).
bool answered(const json& reply) { return reply.is_object() && reply.contains("applied"); }

}  // namespace

// Checks the arguments, then the board revision, then turns each entry into zero or more lines.
// Refusals found on the way are collected instead of ending the call, so the valid edits still go
// out and the reply lists both.
json edit_parts(const json& args, zeziru::Port& io) {
  const json* edits = member(args, "edits");
  if (edits == nullptr || !edits->is_array() || edits->empty()) {
    return schwire::bad_args_reply("edits: [{ref, value?, newRef?, locked?, excludeFromBom?}] is required");
  }
  auto board = check_board_revision(args, io);
  if (!board) return std::move(board.error());
  // A snapshot of the designators before any edit, compared with exact case. A name that an
  // earlier entry frees by renaming its part still counts as taken.
  std::set<std::string, std::less<>> on_board;
  for (const Component& c : board->components) {
    if (c.ref.kind == AgentValue::Kind::text) on_board.insert(c.ref.text);
  }

  json failures = json::array();
  std::vector<std::string> lines;
  std::vector<std::string> owners;
  // Designators an earlier entry of this call renames a part to: a second
  // rename to one of them would leave two parts with one designator.
  std::set<std::string, std::less<>> claimed;
  // The only way lines are added: it keeps both vectors the same length, so result i can be traced
  // to the ref the caller gave for line i.
  const auto add = [&](const std::string& owner, std::string line) {
    lines.push_back(std::move(line));
    owners.push_back(owner);
  };
  for (const json& entry : *edits) {
    const std::string ref = json_string(support::member_or_null(entry, "ref"));
    if (!on_board.contains(ref)) {
      failures.push_back({{"ref", ref}, {"error", "part_not_found"}});
      continue;
    }
    for (const Refused& r : kRefused) {
      // Only the field is refused; the other fields of the entry are still turned into lines.
      if (member(entry, r.key) != nullptr) {
        failures.push_back({{"ref", ref}, {"field", r.key}, {"error", "not_supported: " + std::string(r.text)}});
      }
    }
    std::string designator = ref;
    if (const json* new_ref = member(entry, "newRef"); new_ref != nullptr && new_ref->is_string()) {
      const std::string& wanted = new_ref->get_ref<const std::string&>();
      const bool taken = on_board.contains(wanted) || claimed.contains(wanted);
      // A rename that only changes letter case, such as r7 to R7, is let through even when the
      // wanted name is in one of the sets.
      if (taken && !eda_checks::text::iequals_ascii(wanted, ref)) {
        failures.push_back({{"ref", ref}, {"error", "designator_taken: " + wanted + " is on the board"}});
        // A refused rename drops the whole entry, so its value, lock and BOM changes are not sent
        // either.
        continue;
      }
      claimed.insert(wanted);
      add(ref, "E|" + sch::flatten_field(ref) + "|designator|" + sch::flatten_field(wanted));
      // The rename line comes first, so the lines after it must address the new name: ref R7 with
      // newRef R9 and value 10k gives "E|R7|designator|R9", then "E|R9|comment|10k".
      designator = wanted;
    }
    const std::string target = sch::flatten_field(designator);
    if (const json* value = member(entry, "value"); value != nullptr && value->is_string()) {
      add(ref, "E|" + target + "|comment|" + sch::flatten_field(value->get_ref<const std::string&>()));
    }
    if (const json* locked = member(entry, "locked"); locked != nullptr && locked->is_boolean()) {
      add(ref, "E|" + target + "|locked|" + (locked->get<bool>() ? "1" : "0"));
    }
    if (const json* bom = member(entry, "excludeFromBom"); bom != nullptr && bom->is_boolean()) {
      add(ref, "E|" + target + "|kind|" + (bom->get<bool>() ? "5" : "0"));
    }
  }

  if (lines.empty()) {
    return {{"success", false},
            {"errorCode", "nothing_to_do"},
            {"error", "no edit Zeziru can make on the board"},
            {"failed", std::move(failures)}};
  }
  // Comes after all checks, so a dry run reports the same refusals as a real one; steps counts
  // lines, not parts.
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"steps", lines.size()}, {"failed", std::move(failures)},
            {"revision", board->revision}};
  }

  json reply = edit_board(lines, *board, "edit_parts", io);
  // Writing a member by key into a JSON array or string throws, so anything but an object is
  // replaced by an empty one.
  if (!reply.is_object()) reply = json::object();
  const json* results_value = member(reply, "results");
  const json results = results_value != nullptr && results_value->is_array() ? *results_value : json::array();
  std::map<std::string, json> edited;
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (i >= results.size()) {
      // When the call itself failed, no per-line failures are added, as the reply already tells of
      // that failure.
      if (answered(reply)) failures.push_back({{"ref", owners[i]}, {"error", kNoAnswer}});
      continue;
    }
    const std::string answer = result_text(results, i);
    if (answer.starts_with("err")) {
      failures.push_back({{"ref", owners[i]}, {"error", std::string(strip_prefixes(answer, "err:"))}});
    } else {
      // Keyed by the caller's ref, so a part with several lines appears once, with the record of
      // its last successful line. After a rename the key is the old designator and the record's
      // ref the one answered.
      edited[owners[i]] = edited_record(answer);
    }
  }
  json edited_list = json::array();
  for (auto& [owner, after] : edited) edited_list.push_back({{"ref", owner}, {"after", std::move(after)}});
  reply["edited"] = std::move(edited_list);
  // Refusals from before the script was sent count too: one unsupported field makes success false
  // even when every line was applied.
  if (!failures.empty()) {
    reply["success"] = false;
    reply["errorCode"] = "some_not_applied";
  }
  reply["failed"] = std::move(failures);
  reply.erase("state");
  reply["_hint"] = kEditPartsHint;
  return reply;
}

// Unlike edit_parts, this is all or nothing up to the sending: a single unknown designator refuses
// the whole call. After that, each part succeeds or fails by itself.
json remove_parts(const json& args, zeziru::Port& io) {
  std::vector<std::string> refs;
  if (const json* given = member(args, "refs"); given != nullptr && given->is_array()) {
    for (const json& e : *given) {
      std::string text = sch::json_text(e);
      // Entries without text are dropped here, so a list of nothing but those is refused like an
      // empty one, before the board is read.
      if (!text.empty()) refs.push_back(std::move(text));
    }
  }
  if (refs.empty()) return schwire::bad_args_reply("refs: [\"R7\", ...] is required");
  auto board = check_board_revision(args, io);
  if (!board) return std::move(board.error());

  // Both sides are upper-cased in ASCII, so "r7" finds R7 in this check.
  std::set<std::string, std::less<>> upper;
  for (const Component& c : board->components) {
    if (c.ref.kind == AgentValue::Kind::text) upper.insert(eda_checks::text::ascii_upper(c.ref.text));
  }
  std::vector<std::string> missing;
  for (const std::string& ref : refs) {
    if (!upper.contains(eda_checks::text::ascii_upper(ref))) missing.push_back(ref);
  }
  if (!missing.empty()) {
    return {{"success", false}, {"errorCode", "part_not_found"}, {"error", "not on the board: " + quoted_list(missing)}};
  }

  if (support::flag_on(args, "dryRun")) {
    // The pads' nets by designator, matched exactly.
    std::unordered_map<std::string_view, std::set<std::string>> nets_of;
    for (const Pad& p : board->pads) {
      if (p.ref.kind != AgentValue::Kind::text) continue;
      // The set leaves one entry for a net that several pads of the part share, in sorted order;
      // pads without a net add nothing. The map's keys borrow from the board's pads.
      if (const std::string_view net = p.net.text_or_empty(); !net.empty()) nets_of[p.ref.text].insert(std::string(net));
    }
    json removed = json::array();
    for (const std::string& ref : refs) {
      const auto it = nets_of.find(ref);
      json nets = it != nets_of.end() ? json(it->second) : json::array();
      removed.push_back({{"nets", std::move(nets)}, {"ref", ref}});
    }
    return {{"success", true}, {"dryRun", true}, {"removed", std::move(removed)}, {"revision", board->revision}};
  }

  const std::string allow = support::flag_on(args, "allowLocked") ? "1" : "0";
  std::vector<std::string> lines;
  lines.reserve(refs.size());
  // One line per ref in the caller's order, so refs itself pairs the results by position; for
  // example "R|R7|0" when locked parts are to stay.
  for (const std::string& ref : refs) lines.push_back("R|" + sch::flatten_field(ref) + "|" + allow);
  json reply = edit_board(lines, *board, "remove_parts", io);
  if (!reply.is_object()) reply = json::object();
  const json* results_value = member(reply, "results");
  const json results = results_value != nullptr && results_value->is_array() ? *results_value : json::array();

  json removed = json::array();
  json failed_parts = json::array();
  bool locked = false;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i >= results.size()) {
      if (answered(reply)) failed_parts.push_back({{"error", kNoAnswer}, {"ref", refs[i]}});
      continue;
    }
    const std::string answer = result_text(results, i);
    // Removal needs an explicit "ok:"; any other answer, an empty one included, is listed as a
    // failure.
    if (answer.starts_with("ok:")) {
      json nets = json::array();
      // Splits the nets at semicolons and skips empty pieces: "ok:GND;;VCC" gives GND and VCC, and
      // a bare "ok:" gives an empty list. The piece without a semicolon after it is the last.
      for (std::string_view rest = std::string_view(answer).substr(3);;) {
        const std::size_t semi = rest.find(';');
        if (const std::string_view net = rest.substr(0, semi); !net.empty()) nets.push_back(std::string(net));
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
      removed.push_back({{"nets", std::move(nets)}, {"ref", refs[i]}});
      continue;
    }
    // The lock refusal is recognised anywhere in the answer and replaced by a text that names the
    // argument to pass; other errors keep their own words.
    std::string error = answer.find("part_locked") != std::string::npos
                            ? std::string("part_locked: pass allowLocked:true")
                            : std::string(strip_prefixes(answer, "err:"));
    locked = locked || error.starts_with("part_locked");
    failed_parts.push_back({{"error", std::move(error)}, {"ref", refs[i]}});
  }
  if (!failed_parts.empty()) {
    reply["success"] = false;
    // One locked part is enough to give the whole reply the part_locked code, even when other
    // parts failed for other reasons.
    reply["errorCode"] = locked ? "part_locked" : "some_not_removed";
  }
  reply["removed"] = std::move(removed);
  reply["failedParts"] = std::move(failed_parts);
  reply["_hint"] = kRemovePartsHint;
  reply.erase("state");
  return reply;
}

}  // namespace pcb
