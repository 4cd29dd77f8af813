// zeziru_pin_pad_check: the pin numbers of a project's schematic symbols (its
// saved sheets) against the pad names of the footprints on its board (read
// live into the board model), part by part.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agent/agent.hpp"
#include "inspect/inspect.hpp"
#include "routing/routing.hpp"
#include "schdoc/schdoc.hpp"
#include "support/support.hpp"
#include "text_ascii.hpp"
#include "verbs/review.hpp"
#include "zeziru/zeziru.hpp"

namespace verbs {

using nlohmann::json;

namespace {

// pin_pad_check reads the project file, gathers the parts of its .SchDoc sheets, opens the board,
// reads the board model and hands both sides to pin_pad_compare. The comparison turns each side
// into a map from designator to sorted, unique, upper-case names and takes the set difference in
// both directions. The map keys are views into the two JSON inputs, so neither may change before
// the reply is built. The project is read before the board is opened, so an unreadable project
// ends the call without touching the board.
constexpr std::uint64_t kBoardOpenSecs = 60;

constexpr std::string_view kPinPadHint =
    "pinsWithoutPad is a part whose footprint cannot carry every pin's net (a wrong footprint or a pin numbering that "
    "does not match): fix the footprint or the symbol (zeziru_swap_footprint, zeziru_build_footprint) before "
    "routing. padsWithoutPin is copper no net reaches. onSheetsOnly / onBoardOnly differ until zeziru_update_pcb.";

// Names per part: gathered as they come, then sorted and made unique once.
using Names = std::vector<std::string>;
// Keyed by views into the input's own texts, which outlive the comparison.
using NameMap = std::unordered_map<std::string_view, Names>;

// Gives null for a non-object, a missing key or a value that is not a string. The pointer leads
// into the object itself, so the object must outlive it.
const std::string* text_of(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The static empty array lets callers loop over the result without a check, and keeps the returned
// reference valid when there is no array to point to.
const json& array_of(const json& object, std::string_view key) {
  static const json empty = json::array();
  if (!object.is_object()) return empty;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

// Pads that hold a part down or shield it rather than carry a pin's net.
bool mechanical_pad(std::string_view upper) {
  // Expects upper-case text, as the prefixes match by exact case: "MH1" and "SHIELD" count as
  // mechanical, "mh1" would not.
  if (upper.empty() || upper == "0") return true;
  for (std::string_view prefix : {"MH", "MP", "SH", "EP", "PAD", "TAB"}) {
    if (upper.starts_with(prefix)) return true;
  }
  return false;
}

// The folder part of a path text (before its last '\\' or '/'); empty without one.
std::string folder_text(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// unique drops only neighbouring duplicates, so the sort must come first; the set differences in
// pin_pad_compare rely on this order as well.
void sort_unique(Names& names) {
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Takes a map or a set: an entry with a `first` is a pair and gives its key, any other entry is
// the key. Sorting keeps the reply's order independent of the hash order.
template <class Map>
std::vector<std::string_view> sorted_keys(const Map& map) {
  std::vector<std::string_view> out;
  out.reserve(map.size());
  for (const auto& entry : map) {
    if constexpr (requires { entry.first; }) out.push_back(entry.first);
    else out.push_back(entry);
  }
  std::ranges::sort(out);
  return out;
}

}  // namespace

// Designators are matched exactly as written, while pin and pad names are matched without regard
// to ASCII case.
json pin_pad_compare(const json& sheet_parts, const json& board_model) {
  std::unordered_set<std::string_view> board_refs;
  for (const json& c : array_of(board_model, "components")) {
    if (const std::string* ref = text_of(c, "ref")) board_refs.insert(*ref);
  }
  NameMap pads;
  pads.reserve(board_refs.size());
  // A part's pads come one after another: the last part's list is kept at hand.
  std::string_view last_ref;
  // Pointers to an unordered_map's values survive rehashing, so this one stays good while other
  // parts are added. Pads that come interleaved still work: a returning part finds its list again
  // by key.
  Names* last = nullptr;
  for (const json& p : array_of(board_model, "pads")) {
    const std::string* ref = text_of(p, "ref");
    const std::string* name = text_of(p, "name");
    // A pad without a part belongs to no comparison. A pad with an empty name is kept here and
    // later dropped as mechanical.
    if (ref == nullptr || ref->empty() || name == nullptr) continue;
    if (last == nullptr || *ref != last_ref) {
      last_ref = *ref;
      last = &pads[last_ref];
      if (last->empty()) last->reserve(32);
    }
    last->push_back(eda_checks::text::ascii_upper(*name));
  }
  NameMap pins;
  if (sheet_parts.is_array()) pins.reserve(sheet_parts.size());
  if (sheet_parts.is_array()) {
    for (const json& part : sheet_parts) {
      const std::string* designator = text_of(part, "designator");
      // A '?' marks a part not yet numbered; several parts may share "R?", and their pins would
      // otherwise be pooled as one part.
      if (designator == nullptr || designator->empty() || designator->find('?') != std::string::npos) continue;
      // Entries with the same designator pool their pins in one list, so a symbol split over
      // several units is compared as a whole. A part without pins still gets an entry.
      Names& names = pins[*designator];
      if (names.empty()) names.reserve(32);
      for (const json& pin : array_of(part, "pins")) {
        if (const std::string* number = text_of(pin, "number")) names.push_back(eda_checks::text::ascii_upper(*number));
      }
    }
  }
  for (auto& [_, names] : pads) sort_unique(names);
  for (auto& [_, names] : pins) sort_unique(names);

  std::size_t matching = 0;
  bool ok = true;
  json mismatches = json::array();
  json sheets_only = json::array();
  Names without_pad, without_pin;
  for (const std::string_view designator : sorted_keys(pins)) {
    const Names& part_pins = pins.find(designator)->second;
    const auto on_board = pads.find(designator);
    if (on_board == pads.end()) {
      // A part that is on the board but has no pads lands in neither list and is not counted as
      // checked.
      if (!board_refs.contains(designator)) sheets_only.push_back(designator);
      continue;
    }
    const Names& part_pads = on_board->second;
    without_pad.clear();
    without_pin.clear();
    // For pins 1, 2, 3 and pads 1, 2, MH1, this gives 3 as a pin without a pad and MH1 as a pad
    // without a pin; the filter below then removes MH1.
    std::ranges::set_difference(part_pins, part_pads, std::back_inserter(without_pad));
    std::ranges::set_difference(part_pads, part_pins, std::back_inserter(without_pin));
    std::erase_if(without_pin, [](const std::string& pad) { return mechanical_pad(pad); });
    if (without_pad.empty() && without_pin.empty()) {
      ++matching;
      continue;
    }
    // Only a pin without a pad fails the check. Surplus pads are still listed as a mismatch, but
    // leave `ok` as it was.
    if (!without_pad.empty()) ok = false;
    // The counts are of unique names: two pads both named 5 count once.
    mismatches.push_back({{"pads", part_pads.size()},
                          {"padsWithoutPin", without_pin},
                          {"pins", part_pins.size()},
                          {"pinsWithoutPad", without_pad},
                          {"ref", designator}});
  }
  json board_only = json::array();
  for (const std::string_view ref : sorted_keys(board_refs)) {
    if (!pins.contains(ref)) board_only.push_back(ref);
  }
  // Taken before the reply moves `mismatches` away. With 40 matching parts and 3 mismatches it is
  // 43; parts found on one side only are not in it.
  const std::size_t checked = matching + mismatches.size();
  return {{"_hint", kPinPadHint},
          {"matching", matching},
          {"mismatches", std::move(mismatches)},
          {"ok", ok},
          {"onBoardOnly", std::move(board_only)},
          {"onSheetsOnly", std::move(sheets_only)},
          {"partsChecked", checked},
          {"success", true}};
}

json pin_pad_check(const json& args, const ReviewIo& io) {
  const auto project = support::arg_text(args, "projectPath");
  const auto board = support::arg_text(args, "pcbPath");
  if (!project || !board) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "projectPath (.PrjPcb) and pcbPath (.PcbDoc) are required"}};
  }

  // An empty file is answered like an unreadable one.
  const auto bytes = support::read_caller_file(*project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes || bytes->empty()) {
    return {{"success", false}, {"errorCode", "project_not_found"}, {"error", *project + " could not be read"}};
  }
  json parts = json::array();
  for (const std::string& document :
       routing::project_document_paths(inspect::utf8_lossy(*bytes), folder_text(*project))) {
    // The extension is compared in lower case, so "Main.SchDoc" and "MAIN.SCHDOC" both pass, and
    // the project's other documents are skipped.
    if (!eda_checks::text::ascii_lower(document).ends_with(".schdoc")) continue;
    json read = schdoc::read_sheet_file({{"path", document}, {"pins", true}});
    const auto components = read.find("components");
    // A sheet that yields no component list adds no parts, and the remaining sheets are still
    // read.
    if (components == read.end() || !components->is_array()) continue;
    for (json& part : *components) parts.push_back(std::move(part));
  }

  if (auto refused = io.open_document(*board, kBoardOpenSecs)) return std::move(*refused);
  // Wraps the review seams as the board seams routing_state takes. The lambdas hold `io` by
  // reference, which is enough because they are used only within this call.
  json model = routing::routing_state(json::object(), routing::BoardIo{
      [&io](const routing::AgentCommand& c) {
        return io.call_agent(agent::AgentRequest{c.command, c.params, c.payload, c.timeout, c.read_response});
      },
      [&io](const std::string& path, std::chrono::seconds timeout) {
        return io.open_document(path, static_cast<std::uint64_t>(timeout.count()));
      }});
  const json* success = support::member(model, "success");
  // Without a success of exactly true, the model's own reply is returned in place of a comparison,
  // so the caller sees why the read failed.
  if (success == nullptr || *success != true) return model;
  return pin_pad_compare(parts, model);
}

}  // namespace verbs
