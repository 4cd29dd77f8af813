// The pin and pad cross-check: the pin numbers the sheets give each designator
// against the pad numbers of its footprint on the board.
#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <set>
#include <string>

#include "eda_checks/bom.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/schreview.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::schreview {
namespace {

using nlohmann::json;
using Numbers = std::set<std::string>;

// Collects, for each designator, the set of pin numbers from the sheets and the set of pad numbers
// from the board, both upper-cased so that "a1" meets "A1", and compares the two sets both ways.
// Designators found on one side only go to separate lists. A pin without a pad fails the check,
// while a pad without a pin is merely reported.
std::string upper(std::string_view s) { return text::ascii_upper(s); }

// Pads no pin is expected to reach: mounting holes, shields, exposed and
// thermal pads, tabs, and the unnumbered or zero pad.
bool is_mechanical_pad(const std::string& number) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {"MH", "MP", "SH", "EP", "PAD", "TAB"};
  if (number.empty() || number == "0") return true;
  // Matching is by prefix and by exact case, so the caller must pass upper-cased names: "EP1" and
  // "SHIELD" count, "ep1" would not.
  for (const std::string_view p : kPrefixes) {
    if (number.starts_with(p)) return true;
  }
  return false;
}

const json& array_member(const json& object, std::string_view name) {
  static const json kNone = json::array();
  const json* value = input::member(object, name);
  return value && value->is_array() ? *value : kNone;
}

}  // namespace

json pin_pad_check(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return board.error();
  const json* parts = bom::read_sheet_parts(input);
  if (!parts) {
    return input::error_reply("bad_args", "pass the sheets' parts (read_sheet_file with pins, every sheet) as sheetParts");
  }

  std::set<std::string> board_refs;
  for (const json& c : array_member(**board, "components")) {
    if (const json* ref = input::member(c, "ref"); ref && ref->is_string()) board_refs.insert(ref->get<std::string>());
  }

  std::map<std::string, Numbers> sheet_pins;
  for (const json& part : *parts) {
    if (!is_counted_part(part)) continue;
    // Parts sharing a designator, such as the units of one chip, add to one set. The entry is made
    // even for a part with no pins, whose non-mechanical pads are then listed as lacking one.
    Numbers& numbers = sheet_pins[std::string(input::get_str(part, "designator"))];
    for (const json& pin : array_member(part, "pins")) {
      if (const json* n = input::member(pin, "number"); n && n->is_string()) numbers.insert(upper(n->get<std::string>()));
    }
  }

  std::map<std::string, Numbers> board_pads;
  for (const json& pad : array_member(**board, "pads")) {
    const json* ref = input::member(pad, "ref");
    const json* name = input::member(pad, "name");
    if (!ref || !ref->is_string() || ref->get_ref<const std::string&>().empty() || !name || !name->is_string()) continue;
    // Pads of the same name become one entry, so four pads called "5" need one pin 5.
    board_pads[ref->get<std::string>()].insert(upper(name->get<std::string>()));
  }

  json mismatches = json::array();
  std::size_t matching = 0;
  bool ok = true;
  json on_sheets_only = json::array();
  for (const auto& [designator, pins] : sheet_pins) {
    const auto pads = board_pads.find(designator);
    if (pads == board_pads.end()) {
      // A component on the board with no usable pads is in none of the lists and is not counted as
      // checked.
      if (!board_refs.contains(designator)) on_sheets_only.push_back(designator);
      continue;
    }
    json without_pad = json::array(), without_pin = json::array();
    for (const std::string& p : pins) {
      if (!pads->second.contains(p)) without_pad.push_back(p);
    }
    for (const std::string& p : pads->second) {
      // The exemption works one way: a mechanical pad may lack a pin, but a pin numbered EP still
      // needs its pad.
      if (!pins.contains(p) && !is_mechanical_pad(p)) without_pin.push_back(p);
    }
    if (without_pad.empty() && without_pin.empty()) {
      ++matching;
      continue;
    }
    ok = ok && without_pad.empty();
    mismatches.push_back({{"ref", designator},
                          {"pinsWithoutPad", std::move(without_pad)},
                          {"padsWithoutPin", std::move(without_pin)},
                          {"pins", pins.size()},
                          {"pads", pads->second.size()}});
  }
  json on_board_only = json::array();
  // Designators that is_counted_part turned down are missing from sheet_pins, so a board component
  // of that name shows up here.
  for (const std::string& ref : board_refs) {
    if (!sheet_pins.contains(ref)) on_board_only.push_back(ref);
  }
  // The count must be taken before the return, which moves `mismatches` away.
  const std::size_t checked = mismatches.size() + matching;
  return {{"success", true},
          {"partsChecked", checked},
          {"matching", matching},
          {"mismatches", std::move(mismatches)},
          {"onSheetsOnly", std::move(on_sheets_only)},
          {"onBoardOnly", std::move(on_board_only)},
          {"ok", ok},
          {"_hint", "pinsWithoutPad is a part whose footprint cannot carry every pin's net (a wrong footprint, or pin "
                    "numbers that do not match): fix the footprint or the symbol (swap_footprint, build_footprint) "
                    "before routing. padsWithoutPin is copper no net reaches. onSheetsOnly / onBoardOnly differ until "
                    "update_pcb."}};
}

}  // namespace eda_checks::schreview
