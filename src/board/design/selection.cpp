// The selection of the current board or sheet, read (after an optional
// replacement) through the agent's "selection" and reported in the units the
// move verbs take: millimetres and degrees on a board, mils on a sheet.
#include <nlohmann/json.hpp>

#include "zeziru/agent/commands.hpp"
#include "board/design/design.hpp"
#include "eda_checks/input.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"
#include "zeziru/zeziru/port.hpp"

namespace design {
namespace {

using nlohmann::json;

constexpr std::string_view kNothingHint =
    "Nothing is selected in the current document. Select parts in Zeziru (or zeziru_select_net / zeziru_sch_zoom "
    "select), then ask again.";
constexpr std::string_view kBoardHint =
    "Board positions in mm (Zeziru's frame), as zeziru_move_parts takes them: move these with {ref, x, y} or {ref, dx, "
    "dy}.";
constexpr std::string_view kSheetHint = "Sheet positions in mils, as zeziru_sch_edit {action:'move'} takes them.";

// Converts from the agent's board units to millimetres with three decimals; a value that is not a
// number comes out as 0.
double mm3(const json& v) { return eda_checks::round3(zeziru_units_to_mm(v)); }

// An item is an array read by position, so the indices must follow the order in which the agent
// writes it. Rotation arrives in thousandths of a degree, so 90000 is reported as 90. A part is on
// the bottom when slot 4 is boolean true, and on the top for anything else.
json board_item(const json& item) {
  const json& rotation = pcb::item_at(item, 3);
  return {{"footprint", pcb::item_at(item, 5)},
          {"heightMm", mm3(pcb::item_at(item, 7))},
          {"ref", pcb::item_at(item, 0)},
          {"rotation", rotation.is_number() ? rotation.get<double>() / 1000.0 : 0.0},
          {"side", pcb::item_at(item, 4) == json(true) ? "bottom" : "top"},
          {"widthMm", mm3(pcb::item_at(item, 6))},
          {"x", mm3(pcb::item_at(item, 1))},
          {"y", mm3(pcb::item_at(item, 2))}};
}

// Slots 0 to 2 match the board layout, but from slot 3 on the meaning differs, so the two readers
// cannot be swapped. Values are passed on as they came, without unit conversion.
json sheet_item(const json& item) {
  return {{"comment", pcb::item_at(item, 5)},   {"designator", pcb::item_at(item, 0)},
          {"libReference", pcb::item_at(item, 4)}, {"orientation", pcb::item_at(item, 3)},
          {"xMil", pcb::item_at(item, 1)},      {"yMil", pcb::item_at(item, 2)}};
}

}  // namespace

// The file, if given, is opened first so that the selection is read from that document; a failure
// to open it is the reply.
json selection(const json& args, zeziru::Port& io) {
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto failure = io.open_document(*path, pcb::kOpenBoardTimeout)) return std::move(*failure);
  }
  const std::vector<std::string> select = string_list_arg(support::member(args, "select"));
  std::vector<std::pair<std::string, std::string>> params;
  // The refs travel as one parameter joined by semicolons: R1 and C2 become "R1;C2". An empty list
  // sends no "set" at all, which makes the command a read without a replacement.
  if (!select.empty()) {
    std::string set;
    for (const std::string& ref : select) set += (set.empty() ? "" : ";") + ref;
    params.emplace_back("set", std::move(set));
  }
  const AgentCheck read = check_agent_reply(pcb::call_agent(io,
      pcb::AgentCommand{agent::cmd::selection, std::move(params), std::nullopt, agent::cmd::selection.timeout}));
  if (!read.ok) return read.value;
  const json* kind = support::member(read.value, "kind");
  // A kind that is missing or is not "board" is treated as a sheet, for the item layout and for
  // the hint alike.
  const bool board = kind != nullptr && *kind == "board";
  json selected = json::array();
  for (const json& item : pcb::json_array(read.value, "selected")) {
    selected.push_back(board ? board_item(item) : sheet_item(item));
  }
  // Taken before the array is moved into the reply, since the hint depends on it too.
  const std::size_t count = selected.size();
  return {{"success", true},
          {"count", count},
          {"document", support::member_or_null(read.value, "document")},
          {"kind", support::member_or_null(read.value, "kind")},
          {"selected", std::move(selected)},
          {"_hint", count == 0 ? kNothingHint : board ? kBoardHint : kSheetHint}};
}

}  // namespace design
