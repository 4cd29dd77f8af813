// Board-level graphics: the free lines, rectangles, arcs, dimensions and
// texts that belong to no part and no net. The agent reports each as one
// "kind:layer:n0,n1,...:text" line; this file reads those lines into records
// in mm with stable ids, picks graphics by id or by layer and kind, and
// removes them with "G" lines of one edit script. It also holds the small
// text readers the part and routing edits share.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <set>

#include "zeziru/agent/commands.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/sch/sch.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"
#include "eda_base/text.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::member;

constexpr std::string_view kListedHint = "Listed only: pass ids, or layer and kinds, to remove (dry-run a filter first).";
constexpr std::string_view kRemovedHint =
    "Board-level graphics only (not in a part, not on a net). Removing the outline layer's lines removes the board "
    "shape.";

// Used for the reply's coordinates and radius alone. Ids and removal lines are built from the
// agent's raw line, so this rounding never affects which graphic is matched.
double mm3(double units) { return eda_checks::round3(units / kUnitsPerMm); }

// The whole text must be one finite number: from_chars stops at the first character it cannot use,
// so "12x" leaves `end` short of the text's end and gives none. It also accepts "inf" and "nan",
// which the isfinite test turns away.
std::optional<double> decimal_number(std::string_view text) {
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Same whole-text rule as decimal_number: "21" gives 21, while "21.0", " 21" and a value too large
// for 64 bits give none.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Reads numbers i and i + 1 without a bounds check; board_graphic_json tests the count before each
// call.
json point(const BoardGraphic& g, std::size_t i) { return json::array({mm3(g.numbers[i]), mm3(g.numbers[i + 1])}); }

// The texts of an array argument's elements (sch::json_text); none for anything else.
std::optional<std::vector<std::string>> text_list(const json& args, std::string_view key) {
  const json* v = member(args, key);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const json& e : *v) out.push_back(sch::json_text(e));
  return out;
}

// Whether the graphic lies on the layer argument: its name exactly, or the
// text read as a layer (a board layer name such as "F.SilkS", "L<n>", a name
// the layer table knows, or a decimal number).
bool on_layer(const BoardGraphic& g, std::string_view layer, std::optional<std::int64_t> number) {
  // The name test stands on its own, so a layer text that resolves to no number can still match by
  // its exact name.
  return layer_name(g.layer_id) == layer || (number && *number == g.layer_id);
}

}  // namespace

std::string json_string(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::vector<std::string> component_refs_of(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const json& e : value) {
    std::string text = sch::json_text(e);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

using eda_checks::text::quoted_list;

// Never fails: missing fields leave their defaults. The raw line is kept in `line` because
// graphic_removal_line must send back the agent's own record, not one rebuilt from the parsed
// values.
BoardGraphic parse_board_graphic(std::string_view line) {
  BoardGraphic g;
  g.line = std::string(line);
  std::array<std::string_view, 4> fields{};
  std::size_t count = 0;
  std::string_view rest = line;
  // Cuts at no more than three colons, so `count` ends between 1 and 4. "text:21:100,200:A:B"
  // gives "text", "21", "100,200" and "A:B".
  while (count < 3) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) break;
    fields[count++] = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  fields[count++] = rest;  // the last field keeps any further ':'
  g.kind = std::string(fields[0]);
  g.layer_id = count > 1 ? decimal_integer(fields[1]).value_or(0) : 0;
  if (count > 2) {
    std::string_view numbers = fields[2];
    while (true) {
      const std::size_t comma = numbers.find(',');
      // Without a comma left, `comma` is npos and substr takes all that remains, so the last
      // number is read before the loop breaks.
      if (const auto v = decimal_number(numbers.substr(0, comma))) g.numbers.push_back(*v);
      if (comma == std::string_view::npos) break;
      numbers.remove_prefix(comma + 1);
    }
  }
  // A line with a third colon and nothing after it has an empty text; a line without that colon
  // has no text at all, and the reply then omits the member.
  if (count > 3) g.text = std::string(fields[3]);
  // Hashing the whole line keeps the id the same between calls as long as the agent reports the
  // same line. A moved or relayered graphic gets a new id, and two identical lines share one.
  g.id = g.kind + "-" + support::fnv1a_hex(line).substr(0, 10);
  return g;
}

json board_graphic_json(const BoardGraphic& g) {
  const std::size_t n = g.numbers.size();
  json points = json::array();
  const bool two_points = g.kind == "line" || g.kind == "rect" || g.kind == "polygon" || g.kind == "dimension";
  if (two_points && n >= 4) {
    points = {point(g, 0), point(g, 2)};
  } else if ((g.kind == "arc" && n >= 3) || (g.kind == "text" && n >= 2)) {
    // json::array is spelled out because plain braces around a single json value may copy it
    // instead of wrapping it; the reply needs [[x, y]], not [x, y].
    points = json::array({point(g, 0)});
  }
  json out = {{"id", g.id}, {"kind", g.kind}, {"layer", layer_name(g.layer_id)}, {"layerId", g.layer_id},
              {"points", std::move(points)}};
  // An arc's numbers are centre x, centre y, radius, start and end angle, the angles in
  // thousandths of a degree: 90000 becomes 90. With only 3 or 4 numbers the centre is still shown,
  // without radius or angles.
  if (g.kind == "arc" && n >= 5) {
    out["radius"] = mm3(g.numbers[2]);
    out["startAngle"] = g.numbers[3] / 1000.0;
    out["endAngle"] = g.numbers[4] / 1000.0;
  }
  if (g.text) out["text"] = *g.text;
  return out;
}

std::string graphic_removal_line(std::string_view agent_line) {
  std::string record(agent_line);
  for (char& c : record) {
    // Each character is replaced rather than dropped, so the record keeps its length.
    if (c == '|' || c == '\r' || c == '\n') c = ' ';
  }
  return "G|" + record;
}

// Checks the revision, reads the agent's graphics, then either lists them (no filter) or selects
// some and removes them in one edit script. Every failure before edit_board returns with the board
// untouched.
json board_graphics(const json& args, zeziru::Port& io) {
  auto board = check_board_revision(args, io);
  if (!board) return std::move(board.error());
  auto data = sch::agent_reply_data(pcb::call_agent(io,
      AgentCommand{agent::cmd::board_graphics, {}, std::nullopt, agent::cmd::board_graphics.timeout}));
  if (!data) return std::move(data.error());

  std::vector<BoardGraphic> graphics;
  for (const json& line : json_array(*data, "graphics")) graphics.push_back(parse_board_graphic(json_string(line)));

  std::vector<std::string> ids;
  if (auto given = text_list(args, "ids")) {
    for (std::string& id : *given) {
      // Empty ids are dropped, so a list holding nothing else counts as no ids and the layer and
      // kinds decide.
      if (!id.empty()) ids.push_back(std::move(id));
    }
  }
  const json* layer_arg = member(args, "layer");
  const std::optional<std::string> layer =
      layer_arg != nullptr && layer_arg->is_string() ? std::optional(layer_arg->get<std::string>()) : std::nullopt;
  // An empty `kinds` array is still a filter: it matches no graphic and ends in nothing_to_do,
  // whereas a missing one leaves the kind open.
  const std::optional<std::vector<std::string>> kinds = text_list(args, "kinds");

  if (ids.empty() && !layer && !kinds) {
    json listed = json::array();
    for (const BoardGraphic& g : graphics) listed.push_back(board_graphic_json(g));
    // Taken before the return, where `listed` is moved from.
    const std::size_t count = listed.size();
    return {{"success", true}, {"graphics", std::move(listed)}, {"count", count}, {"_hint", kListedHint}};
  }

  std::vector<const BoardGraphic*> selected;
  // Ids take precedence: when some are given, layer and kinds are not looked at.
  if (!ids.empty()) {
    // The set holds views into the ids in `graphics`, and `selected` holds pointers to its
    // elements, so that vector must not change from here on.
    const std::set<std::string_view> known = [&] {
      std::set<std::string_view> s;
      for (const BoardGraphic& g : graphics) s.insert(g.id);
      return s;
    }();
    std::vector<std::string> unknown;
    for (const std::string& id : ids) {
      if (!known.contains(id)) unknown.push_back(id);
    }
    // One unknown id refuses the whole request, so a stale list never leads to a partial removal.
    if (!unknown.empty()) {
      return support::error_reply("unknown_ids", "no board graphic " + quoted_list(unknown),
                                  "Call with no filter to list the graphics and their ids.");
    }
    const std::set<std::string_view> wanted(ids.begin(), ids.end());
    // Walking the graphics rather than the ids keeps the agent's order and selects a graphic once
    // even when its id is given twice.
    for (const BoardGraphic& g : graphics) {
      if (wanted.contains(g.id)) selected.push_back(&g);
    }
  } else {
    std::optional<std::int64_t> number;
    if (layer) {
      number = board_layer_number(*layer);
      if (!number) number = decimal_integer(*layer);
    }
    for (const BoardGraphic& g : graphics) {
      if (layer && !on_layer(g, *layer, number)) continue;
      if (kinds && std::ranges::find(*kinds, g.kind) == kinds->end()) continue;
      selected.push_back(&g);
    }
  }
  if (selected.empty()) return {{"success", false}, {"errorCode", "nothing_to_do"}, {"error", "no graphic matches"}};

  json removed = json::array();
  std::vector<std::string> lines;
  for (const BoardGraphic* g : selected) {
    removed.push_back(board_graphic_json(*g));
    lines.push_back(graphic_removal_line(g->line));
  }
  // Stops after the selection and before any edit, so the list shown is the one a real run on the
  // same board would send.
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"removed", std::move(removed)}, {"revision", board->revision}};
  }
  json reply = edit_board(lines, *board, "remove_graphics", io);
  // Erasing by key throws on a json value that is not an object, hence the test.
  if (reply.is_object()) {
    reply.erase("state");
    reply["removed"] = std::move(removed);
    reply["_hint"] = kRemovedHint;
  }
  return reply;
}

}  // namespace pcb
