// Board design helpers: the preflight of board verbs, the agent reply check,
// the airline estimate of nets, and the layer stack editor.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eda_base/geom/point.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace design {

// One agent round trip (command, parameters in order, time-out; no payload).
using AgentCall = std::function<nlohmann::json(
    std::string_view command, const std::vector<std::pair<std::string, std::string>>& params,
    std::chrono::seconds timeout)>;
// The live round trip through the selected instance's agent.
AgentCall live_agent_call();
// The round trip through the port's agent (the port must outlive it).
AgentCall agent_call_of(zeziru::Port& io);

// Zeziru ready, and `filePath` (when given) opened: none, or the reply to answer.
std::optional<nlohmann::json> preflight_board_file(const nlohmann::json& args);
// The board the preflight opens: none without `filePath`; a text as it is
// (refused when it holds a NUL), true and false as "1" and "0", any other
// value as its compact JSON text.
std::expected<std::optional<std::string>, nlohmann::json> board_file_arg(const nlohmann::json& args);

// The board model of the current board (routing_state with no arguments):
// failed unless the reply's `success` is true; the reply either way.
struct BoardRead {
  bool failed = true;
  nlohmann::json reply;
};
BoardRead read_board_model(zeziru::Port& io);
// The layer stack's `data` (null when the reply has none) with each copper
// layer named; the agent's `success` is not examined.
nlohmann::json read_layer_stack(const AgentCall& call);
// A copy of the arguments without the keys; a value that is not an object is
// copied unchanged.
nlohmann::json args_without_keys(const nlohmann::json& args, std::span<const std::string_view> keys);

// The agent's `data` when its `ok` is true; else the failure reply to answer:
// the reply unchanged when it has no `data`, else {success false, errorCode
// (the agent's, else "agent_error"), error, reply: data}.
struct AgentCheck {
  bool ok = false;
  nlohmann::json value;  // the data, or the failure reply
};
AgentCheck check_agent_reply(const nlohmann::json& reply);

// The length of the minimum spanning tree over the points (straight edges,
// Prim's method); 0 for fewer than two points.
double spanning_tree_length(std::span<const eda_checks::geom::Point> points);

// Sets `data.airlineMm` of a "net_connections" reply: per net of `data.pads`
// the spanning-tree length of its pads in mm, 2 decimals. A reply without
// `data` stays as it is.
void add_airline_mm(nlohmann::json& reply);

// The edit path of the layer stack verb: preflight, then the edit steps.
nlohmann::json edit_layer_stack(const nlohmann::json& args);
// The edit steps (adds, removes, sets, the thickness spread) through `call`.
nlohmann::json edit_layer_stack_steps(const nlohmann::json& args, const AgentCall& call);

// ---- Classes, pairs and rooms (classes.cpp) ---------------------------------
// Each runs after the board verbs' preflight, through the port.

// Lists the net classes, makes or replaces one (with its width and clearance
// rules scoped InNetClass('<name>')) or removes one with both rules.
nlohmann::json net_classes(const nlohmann::json& args, zeziru::Port& io);
// Lists the differential pairs, defines one from two board nets, or removes one.
nlohmann::json diff_pairs(const nlohmann::json& args, zeziru::Port& io);
// Lists the component classes, makes or changes one with an optional room
// (a rectangle, or fitted around the members' pads), or removes one.
nlohmann::json component_classes(const nlohmann::json& args, zeziru::Port& io);
// The error of a rule writer's reply: its own, else (an agent refusal passed
// on unchanged) the agent data's; null when neither has one.
nlohmann::json rule_reply_error(const nlohmann::json& added);

}  // namespace design

namespace design {

// ---- List arguments and selection read-back (lists.cpp) --------------------

// The next text element of an array at or after `pos` that is not empty once
// trimmed of Unicode white space, trimmed; none at the end. Elements that are
// not texts are skipped.
std::optional<std::string> next_text_element(std::span<const nlohmann::json> items, std::size_t& pos);
// The next piece of a text split at every ',' and ';' at or after `pos` that
// is not empty once trimmed, trimmed; none at the end.
std::optional<std::string> next_text_piece(std::string_view text, std::size_t& pos);
// A list argument as names: a text split at ',' and ';', or the texts of an
// array; each trimmed, empty ones dropped, order kept. Absent (null pointer),
// null or any other value gives the empty list.
std::vector<std::string> string_list_arg(const nlohmann::json* value);

// The `failed` entries of a selection read back: one {ref, error: "not on
// this document"} per requested designator that no read-back designator
// equals ignoring ASCII case, in request order.
nlohmann::json not_on_document_reply(std::span<const std::string> requested, std::span<const std::string> read_back);

}  // namespace design

namespace zeziru {
class Port;
}  // namespace zeziru

namespace design {

// ---- Free space, replication and selection (space.cpp, replicate.cpp,
// selection.cpp) -------------------------------------------------------------

// A length in Zeziru's internal unit (1/10000 mil) as millimetres; 0 for a
// value that is not a JSON number.
double zeziru_units_to_mm(const nlohmann::json& v);
// Iterator step over an array: the next element at or after `pos` whose
// elements 0 and 1 are both JSON numbers, as a point; others are skipped.
std::optional<eda_checks::geom::Point> next_numeric_pair(std::span<const nlohmann::json> items, std::size_t& pos);

struct Rect {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// Strict overlap: rectangles that only touch do not overlap.
bool rects_overlap(const Rect& a, const Rect& b);
// True for a polygon of fewer than 3 points; else true when each corner of the
// rectangle lies inside the polygon (even-odd) and at least `margin` from
// every edge.
bool rect_inside_outline(std::span<const eda_checks::geom::Point> outline, double margin, const Rect& rect);

// One part's extent from the agent's "comp_rects": in mm, with its side.
struct PartExtent {
  std::string ref;
  Rect rect;
  bool bottom = false;
};
std::vector<PartExtent> part_extents(std::span<const nlohmann::json> rects);

// The largest search radius find_space takes.
inline constexpr double kMaxSpaceRadiusMm = 250.0;

// Free spots for a part on the current board, nearest first, or (check:true)
// the parts that overlap or stick out of the outline. Runs after the board
// verbs' preflight.
nlohmann::json find_space(const nlohmann::json& args, zeziru::Port& port);

// Copies the relative placement of a source channel onto target channels in
// one move_parts call. Runs after the board verbs' preflight.
nlohmann::json replicate_layout(const nlohmann::json& args, zeziru::Port& io);

// Reads (after `select` replaces it) the selection of the current board or
// sheet, in the units the move verbs take. `filePath` opens through the seam;
// the readiness guard is the caller's.
nlohmann::json selection(const nlohmann::json& args, zeziru::Port& io);

}  // namespace design
