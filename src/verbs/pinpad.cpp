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

constexpr std::uint64_t kBoardOpenSecs = 60;

constexpr std::string_view kPinPadHint =
    "pinsWithoutPad is a part whose footprint cannot carry every pin's net (a wrong footprint or a pin numbering that "
    "does not match): fix the footprint or the symbol (zeziru_swap_footprint, zeziru_build_footprint) before "
    "routing. padsWithoutPin is copper no net reaches. onSheetsOnly / onBoardOnly differ until zeziru_update_pcb.";

using NameSet = std::unordered_set<std::string>;
using NameMap = std::unordered_map<std::string, NameSet>;

const std::string* text_of(const json& object, std::string_view key) {
  const json* v = support::member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

const json& array_of(const json& object, std::string_view key) {
  static const json empty = json::array();
  const json* v = support::member(object, key);
  return v != nullptr && v->is_array() ? *v : empty;
}

// Pads that hold a part down or shield it rather than carry a pin's net.
bool mechanical_pad(std::string_view upper) {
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

std::vector<std::string> sorted(const NameSet& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::ranges::sort(out);
  return out;
}

std::vector<std::string> sorted_keys(const NameMap& map) {
  std::vector<std::string> out;
  out.reserve(map.size());
  for (const auto& [key, _] : map) out.push_back(key);
  std::ranges::sort(out);
  return out;
}

}  // namespace

json pin_pad_compare(const json& sheet_parts, const json& board_model) {
  NameSet board_refs;
  for (const json& c : array_of(board_model, "components")) {
    if (const std::string* ref = text_of(c, "ref")) board_refs.insert(*ref);
  }
  NameMap pads;
  for (const json& p : array_of(board_model, "pads")) {
    const std::string* ref = text_of(p, "ref");
    const std::string* name = text_of(p, "name");
    if (ref == nullptr || ref->empty() || name == nullptr) continue;
    pads[*ref].insert(eda_checks::text::ascii_upper(*name));
  }
  NameMap pins;
  if (sheet_parts.is_array()) {
    for (const json& part : sheet_parts) {
      const std::string* designator = text_of(part, "designator");
      if (designator == nullptr || designator->empty() || designator->find('?') != std::string::npos) continue;
      NameSet& set = pins[*designator];
      for (const json& pin : array_of(part, "pins")) {
        if (const std::string* number = text_of(pin, "number")) set.insert(eda_checks::text::ascii_upper(*number));
      }
    }
  }

  std::size_t matching = 0;
  bool ok = true;
  json mismatches = json::array();
  json sheets_only = json::array();
  const std::vector<std::string> designators = sorted_keys(pins);
  for (const std::string& designator : designators) {
    const NameSet& part_pins = pins.at(designator);
    const auto on_board = pads.find(designator);
    if (on_board == pads.end()) {
      if (!board_refs.contains(designator)) sheets_only.push_back(designator);
      continue;
    }
    const NameSet& part_pads = on_board->second;
    json without_pad = json::array();
    for (const std::string& pin : sorted(part_pins)) {
      if (!part_pads.contains(pin)) without_pad.push_back(pin);
    }
    json without_pin = json::array();
    for (const std::string& pad : sorted(part_pads)) {
      if (!part_pins.contains(pad) && !mechanical_pad(pad)) without_pin.push_back(pad);
    }
    if (without_pad.empty() && without_pin.empty()) {
      ++matching;
      continue;
    }
    if (!without_pad.empty()) ok = false;
    mismatches.push_back({{"pads", part_pads.size()},
                          {"padsWithoutPin", std::move(without_pin)},
                          {"pins", part_pins.size()},
                          {"pinsWithoutPad", std::move(without_pad)},
                          {"ref", designator}});
  }
  json board_only = json::array();
  for (const std::string& ref : sorted(board_refs)) {
    if (!pins.contains(ref)) board_only.push_back(ref);
  }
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

  const auto bytes = support::read_caller_file(*project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes || bytes->empty()) {
    return {{"success", false}, {"errorCode", "project_not_found"}, {"error", *project + " could not be read"}};
  }
  json parts = json::array();
  for (const std::string& document :
       routing::project_document_paths(inspect::utf8_lossy(*bytes), folder_text(*project))) {
    if (!eda_checks::text::ascii_lower(document).ends_with(".schdoc")) continue;
    json read = schdoc::read_sheet_file({{"path", document}, {"pins", true}});
    const auto components = read.find("components");
    if (components == read.end() || !components->is_array()) continue;
    for (json& part : *components) parts.push_back(std::move(part));
  }

  if (auto refused = io.open_document(*board, kBoardOpenSecs)) return std::move(*refused);
  json model = routing::routing_state(json::object(), routing::BoardIo{
      [&io](const routing::AgentCommand& c) {
        return io.call_agent(agent::AgentRequest{c.command, c.params, c.payload, c.timeout, c.read_response});
      },
      [&io](const std::string& path, std::chrono::seconds timeout) {
        return io.open_document(path, static_cast<std::uint64_t>(timeout.count()));
      }});
  const json* success = support::member(model, "success");
  if (success == nullptr || *success != true) return model;
  return pin_pad_compare(parts, model);
}

}  // namespace verbs
