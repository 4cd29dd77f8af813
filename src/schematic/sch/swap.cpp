// A placed part swapped for another library symbol: the old pin ends noted,
// the old part deleted, the new one placed at its spot with its designator,
// and a wire drawn from each old pin end to the new pin of the same number
// where the two differ, so the nets hold.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zeziru/agent/commands.hpp"
#include "schematic/sch/parts.hpp"
#include "schematic/sch/sch.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace sch {

using nlohmann::json;
using namespace std::chrono_literals;

// Binds the swap's five seams to the live calls. The list is positional, so its order must follow
// the fields of PartIo. Placing goes through place_part, which repeats the readiness check and
// opens the library itself.
PartIo live_part_io() {
  return {[] { return zeziru::require_zeziru_ready(); },
          [](const agent::AgentRequest& request) { return agent::call_agent(request); },
          [](const std::string& path, std::uint64_t secs) { return zeziru::open_or_error_reply(path, secs); },
          [](const json& args) { return place_part(args); },
          [](const json& args, std::string_view path) { return save_if_asked(args, path); }};
}

namespace {

// A missing or non-numeric member reads as 0, so a pin without a length ends at its own origin.
double number_member(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// Rounds halves away from zero and saturates at the int64 limits, with NaN as 0. The upper literal
// is 2^63 as a double, so >= stops the first value that the cast could not hold.
std::int64_t rounded(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Folds A to Z alone and compares other bytes exactly, independent of the locale: "a1" equals
// "A1", but accented letters of different case do not match.
bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// Keeps the order of the part's pins; a part without a pins array gives an empty list.
std::vector<PinEndpoint> pin_ends(const json& part) {
  std::vector<PinEndpoint> out;
  if (const json* pins = support::member(part, "pins"); pins != nullptr && pins->is_array()) {
    for (const json& pin : *pins) out.push_back(pin_end(pin));
  }
  return out;
}

json bad(std::string code, std::string error) {
  return {{"success", false}, {"errorCode", std::move(code)}, {"error", std::move(error)}};
}

constexpr std::string_view kSwapHint =
    "Pins are matched by number; pinsJoined got a wire from the old pin end to the new one, so the nets hold. "
    "oldPinsNotOnNew lost their connection: rewire them with zeziru_sch_connect. zeziru_update_pcb carries the new "
    "footprint and parameters to the board.";

}  // namespace

// Finds the outer end of a pin by going its length from its origin in the direction of the
// orientation, counted in quarter turns: 0 is +x, 1 is +y, 2 is -x, anything else is -y. A pin at
// 100,200 with length 30 and orientation 2 ends at 70,200. A missing orientation counts as 0.
PinEndpoint pin_end(const json& pin) {
  const double x0 = number_member(pin, "xMil"), y0 = number_member(pin, "yMil"), l = number_member(pin, "lengthMil");
  const json* o = support::member(pin, "orientation");
  const std::int64_t orientation = o != nullptr && o->is_number_integer() ? o->get<std::int64_t>() : 0;
  const json* number = support::member(pin, "number");
  // The number is kept as text, so a JSON 3 and a JSON "3" match each other later.
  PinEndpoint end{number != nullptr ? json_text(*number) : std::string(), 0, 0};
  double x = x0, y = y0;
  switch (orientation) {
    case 0: x = x0 + l; break;
    case 1: y = y0 + l; break;
    case 2: x = x0 - l; break;
    default: y = y0 - l; break;
  }
  end.x = rounded(x);
  end.y = rounded(y);
  return end;
}

// Opens the sheet and asks the agent for the components with this designator, with pins and
// without parameters. A refused open or a reply without a component array gives an empty array,
// the same as no match. Opening also matters to the caller, whose following edit request names no
// sheet.
json parts_with_designator(const std::string& sheet, const std::string& designator, const PartIo& io) {
  if (io.open(sheet, 60)) return json::array();
  const json reply = io.call_agent(
      {agent::cmd::schematic_data, {{"pins", "1"}, {"params", "0"}, {"designator", designator}, {"limit", "50"}},
       std::nullopt, 120s});
  const json* data = support::member(reply, "data");
  const json* components = data != nullptr ? support::member(*data, "components") : nullptr;
  return components != nullptr && components->is_array() ? *components : json::array();
}

// The order is fixed: read the old part, delete it, place the new one, read that back, then draw
// wires. What the old part had must be taken before the delete, and from the delete on a failure
// leaves the sheet changed.
json sch_swap_part(const json& args, const PartIo& io) {
  if (auto refusal = io.ready()) return std::move(*refusal);
  auto sheet = sheet_arg(args);
  if (!sheet) return std::move(sheet.error());
  const auto designator = support::arg_text(args, "designator");
  const auto library = support::arg_text(args, "library");
  const auto symbol = support::arg_text(args, "symbol");
  if (!designator || !library || !symbol) return bad("bad_args", "designator, library (.SchLib) and symbol are required");
  const json old_parts = parts_with_designator(*sheet, *designator, io);
  if (old_parts.empty()) return bad("designator_not_found", *designator + " is not on " + *sheet);
  // Position, orientation and pins are taken from the first entry alone, so a designator with
  // several parts is refused before anything is deleted.
  if (old_parts.size() > 1) {
    return bad("multi_part", *designator + " has " + std::to_string(old_parts.size()) +
                                 " parts on this sheet; swap single-part components");
  }
  const json& old_part = old_parts[0];
  const std::vector<PinEndpoint> old_ends = pin_ends(old_part);

  // One edit line of designator, action and two empty fields, for example "R1|delete||". The
  // designator is flattened so that it cannot add fields.
  const json deleted = io.call_agent({agent::cmd::sch_edit, {}, flatten_field(*designator) + "|delete||", 60s});
  if (auto data = agent_reply_data(deleted); !data) {
    return {{"success", false}, {"errorCode", "delete_failed"}, {"reply", std::move(data.error())}};
  }

  const json* orientation = support::member(old_part, "orientation");
  // Orientation is in quarter turns and the placement wants degrees, so 3 becomes 270. The save is
  // switched off here because the sheet is still without its joining wires; the caller's own save
  // choice is applied at the end.
  json place_args = {{"sheet", *sheet},
                     {"library", *library},
                     {"symbol", *symbol},
                     {"designator", *designator},
                     {"x", support::member_or_null(old_part, "xMil")},
                     {"y", support::member_or_null(old_part, "yMil")},
                     {"rotation", orientation != nullptr && orientation->is_number_integer() ? orientation->get<std::int64_t>() * 90 : 0},
                     {"save", false}};
  if (support::true_member(args, "keepComment")) place_args["comment"] = support::member_or_null(old_part, "comment");
  // These two are passed on just when the caller gave them; otherwise the key stays out of the
  // placement arguments.
  for (const char* key : {"footprint", "pcbLib"}) {
    if (const json* v = support::member(args, key)) place_args[key] = *v;
  }
  const json placed = io.place(place_args);
  // Returns before any save, with the old part already gone from the open sheet; the hint tells
  // the user how to get it back.
  if (!support::true_member(placed, "success")) {
    return {{"success", false},
            {"errorCode", "place_failed"},
            {"reply", placed},
            {"_hint", "The old " + *designator + " was deleted: undo in Zeziru (Ctrl+Z) or place it back with zeziru_sch_place_part."}};
  }

  // The new pin positions come from a second read of the sheet. If it finds nothing, new_ends is
  // empty and each old pin is reported in oldPinsNotOnNew.
  const json new_parts = parts_with_designator(*sheet, *designator, io);
  const std::vector<PinEndpoint> new_ends = new_parts.empty() ? std::vector<PinEndpoint>{} : pin_ends(new_parts[0]);
  json joined = json::array(), old_only = json::array(), new_only = json::array();
  std::string wires;
  for (const PinEndpoint& o : old_ends) {
    // Takes the first new pin with the same number, ignoring ASCII case. Old pins without a
    // partner get no wire and are listed for the caller to rewire.
    const auto match = std::ranges::find_if(new_ends, [&](const PinEndpoint& n) { return iequal_ascii(n.number, o.number); });
    if (match == new_ends.end()) {
      old_only.push_back(o.number);
      continue;
    }
    // Ends at the same spot already touch, so they need no wire and do not appear in pinsJoined.
    if (match->x == o.x && match->y == o.y) continue;
    if (!wires.empty()) wires += '\n';
    // Three points make an L-shaped wire, first along x and then along y: from 100,200 to 150,300
    // the line is "100|200|150|200|150|300".
    wires += std::to_string(o.x) + "|" + std::to_string(o.y) + "|" + std::to_string(match->x) + "|" + std::to_string(o.y) +
             "|" + std::to_string(match->x) + "|" + std::to_string(match->y);
    joined.push_back({{"pin", o.number}, {"from", {o.x, o.y}}, {"to", {match->x, match->y}}});
  }
  // The reverse check: pins the old part did not have are reported and left unwired.
  for (const PinEndpoint& n : new_ends) {
    const bool known = std::ranges::any_of(old_ends, [&](const PinEndpoint& o) { return iequal_ascii(n.number, o.number); });
    if (!known) new_only.push_back(n.number);
  }
  std::optional<json> rewire_failure;
  if (!wires.empty()) {
    io.open(*sheet, 60);
    const json drawn = io.call_agent({agent::cmd::sch_wires, {}, std::move(wires), 60s});
    if (auto data = agent_reply_data(drawn); !data) rewire_failure = std::move(data.error());
  }
  // Uses the caller's args, not place_args with its save false. It runs whether or not the wires
  // were drawn, so a rewire failure can come with saved true.
  const bool saved = io.save(args, *sheet);
  json reply = {{"success", !rewire_failure},
                {"sheet", *sheet},
                {"designator", *designator},
                {"was", {{"libReference", support::member_or_null(old_part, "libReference")},
                         {"comment", support::member_or_null(old_part, "comment")}}},
                {"now", {{"libReference", support::member_or_null(placed, "libref")},
                         {"footprints", support::member_or_null(placed, "footprints")}}},
                {"pinsJoined", std::move(joined)},
                {"oldPinsNotOnNew", std::move(old_only)},
                {"newPinsNotOnOld", std::move(new_only)},
                {"saved", saved},
                {"_hint", kSwapHint}};
  // A failed rewire turns success to false but keeps the rest of the reply, so pinsJoined still
  // tells which pins need a wire. Unmatched pins alone leave success true.
  if (rewire_failure) {
    reply["errorCode"] = "rewire_failed";
    reply["error"] = "the wires that rejoin the moved pins were not drawn: the nets of pinsJoined are broken";
    reply["reply"] = std::move(*rewire_failure);
  }
  return reply;
}

json sch_swap_part(const json& args) { return sch_swap_part(args, live_part_io()); }

}  // namespace sch
