// Copy routing: the tracks and vias inside a box placed again at an offset,
// each on the net that corresponds on the copy. Nets correspond through
// paired parts (refMap, refPattern): pads of one name on a source part and
// its target give a pair of nets; netMap settles or adds pairs. The copy is
// one edit script; with the rule check on, a copy that adds DRC errors is
// taken back out again, line by line of what landed.
#include <nlohmann/json.hpp>

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "eda_checks/input.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::member;

// Added as _hint to the reply once the edit has been tried, whether the copy stays or is taken
// back out; the earlier returns go without it.
constexpr std::string_view kCopyHint =
    "The copy connects where the target parts sit at the same offset (place them first: zeziru_replicate_layout). "
    "Check netMap; zeziru_routing_drc shows what the copy did.";

// The numbers among an array argument's elements, in order.
std::vector<double> numbers_of(const json& args, std::string_view key) {
  // A key that is absent or not an array gives an empty list, which copy_window then turns down by
  // its size, so no separate check for a missing argument is needed.
  std::vector<double> out;
  const json* v = member(args, key);
  if (v == nullptr || !v->is_array()) return out;
  // The cursor belongs to this loop and next_number_item moves it on; the loop ends at the first
  // call that gives no number.
  std::size_t pos = 0;
  while (const auto n = eda_checks::input::next_number_item(*v, pos)) out.push_back(*n);
  return out;
}

// Edges count as inside, so a track ending exactly on the border is taken. holds needs min <= max
// on both axes, or it matches nothing; copy_window sees to that order.
struct Box {
  double min_x, min_y, max_x, max_y;
  bool holds(geom::Point p) const { return min_x <= p.x && p.x <= max_x && min_y <= p.y && p.y <= max_y; }
};

// Joins designator and pad name with a dot: "U1" and "3" give "U1.3". Both the filling and the
// lookup of pad_nets go through here, so the two sides agree on the form.
std::string pad_key(std::string_view ref, std::string_view name) {
  std::string key(ref);
  key += '.';
  key += name;
  return key;
}

// The designator pairs of `refPattern`: every board designator the `from`
// pattern matches, with the `to` pattern's '*' replaced by the matched middle,
// when the board holds that target (ignoring letter case).
void pattern_pairs(const json& pattern, std::span<const std::string> designators,
                   std::vector<std::pair<std::string, std::string>>& pairs) {
  const std::string from = json_string(support::member_or_null(pattern, "from"));
  const std::string to = json_string(support::member_or_null(pattern, "to"));
  // The first '*' splits the pattern, and a later one would be part of the literal suffix. A
  // `from` without a star yields no pairs. Example: from "R1*" and to "R2*" give prefix "R1" and
  // an empty suffix, so R15 has the middle "5" and is paired with R25 if the board has one.
  const std::size_t star = from.find('*');
  if (star == std::string::npos) return;
  const std::string_view prefix = std::string_view(from).substr(0, star);
  const std::string_view suffix = std::string_view(from).substr(star + 1);
  std::unordered_set<std::string> upper;
  upper.reserve(designators.size());
  for (const std::string& d : designators) upper.insert(eda_checks::text::ascii_upper(d));
  const std::size_t to_star = to.find('*');
  for (const std::string& d : designators) {
    // The length test keeps prefix and suffix from sharing characters: with "AB*BA", the name
    // "ABA" starts and ends right but has 3 characters where 4 are needed. It also keeps the
    // subtraction for the middle's length from wrapping below zero.
    if (d.size() < prefix.size() + suffix.size() || !d.starts_with(prefix) || !d.ends_with(suffix)) continue;
    const std::string middle = d.substr(prefix.size(), d.size() - prefix.size() - suffix.size());
    std::string target = to;
    // A `to` pattern without a star is used whole, so all matched designators get that one target.
    if (to_star != std::string::npos) target.replace(to_star, 1, middle);
    if (upper.contains(eda_checks::text::ascii_upper(target))) pairs.emplace_back(d, std::move(target));
  }
}

// A value the model hands on as it came, as a JSON value for the layer reader.
json agent_json(const AgentValue& v) {
  // Kinds other than text and integer become null. copy_lines tries the layer's name next when the
  // layer reader gets no number from this value.
  switch (v.kind) {
    case AgentValue::Kind::text: return v.text;
    case AgentValue::Kind::integer: return v.integer;
    default: return nullptr;
  }
}

// Entry i of the results answers edit line i. A missing entry, a non-string or a text starting
// with "err" counts as not landed, so in doubt a line is left out of the undo.
bool landed(const json& results, std::size_t i) {
  return results.is_array() && i < results.size() && results[i].is_string() &&
         !results[i].get_ref<const std::string&>().starts_with("err");
}

// A reply without an integer error count gives nullopt rather than 0, so a DRC that failed to
// answer is not mistaken for a board with no errors.
std::optional<std::int64_t> errors_of(const json& drc) {
  const json* v = member(drc, "errors");
  if (v == nullptr || !(v->is_number_integer() || v->is_number_unsigned())) return std::nullopt;
  return support::int_value(*v);
}

// The source box and the shift of the copy, all in millimetres; conversion to board units waits
// until the edit lines are written.
struct Window {
  Box box;
  double dx = 0.0, dy = 0.0;
};

// The normalised box and the offset, or the bad_args reply.
std::expected<Window, json> copy_window(const json& args) {
  const std::vector<double> box = numbers_of(args, "box");
  const std::vector<double> offset = numbers_of(args, "offset");
  if (box.size() != 4 || offset.size() != 2) {
    return std::unexpected(schwire::bad_args_reply("box: [x1, y1, x2, y2] and offset: [dx, dy] mm are required"));
  }
  // The two corners may come in either order: [10, 20, 0, 5] becomes min (0, 5) and max (10, 20).
  return Window{{std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]), std::max(box[1], box[3])},
                offset[0],
                offset[1]};
}

// Gives null when the board cannot be read, so the reply shows an unknown revision instead of an
// outdated one.
json read_revision(zeziru::Port& io) {
  json roundtrip;
  const auto model = read_board(json::object(), io, roundtrip);
  return model ? json(model->revision) : json();
}

}  // namespace

// Turns placing lines into deleting lines, relying on the field order copy_lines writes. A track
// is named by its end points and layer, so width (field 5) and net (field 7) are dropped:
// "T|0|0|100|0|10|1|GND" becomes "D|T|0|0|100|0|1". A via is named by its position. Lines of other
// kinds give nothing.
std::vector<std::string> undo_lines(std::span<const std::string> lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::vector<std::string_view> f;
    // Splits at each bar and keeps empty fields, so positions hold. Even an empty line yields one
    // field, which is why f[0] can be read without a check. The net comes last, so a bar inside it
    // would add fields only after the ones used here.
    for (std::string_view rest = line;;) {
      const std::size_t bar = rest.find('|');
      f.push_back(rest.substr(0, bar));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    const auto at = [&](std::size_t i) { return i < f.size() ? std::string(f[i]) : std::string(); };
    if (f[0] == "T") out.push_back("D|T|" + at(1) + "|" + at(2) + "|" + at(3) + "|" + at(4) + "|" + at(6));
    if (f[0] == "V") out.push_back("D|V|" + at(1) + "|" + at(2));
  }
  return out;
}

std::expected<std::vector<std::string>, json> copy_lines(const BoardModel& board, const json& args, json& summary) {
  const auto window = copy_window(args);
  if (!window) return std::unexpected(window.error());
  const auto& [box, dx, dy] = *window;

  // Holds one entry per component, an empty one where the designator is not text.
  std::vector<std::string> designators;
  designators.reserve(board.components.size());
  for (const Component& c : board.components) designators.emplace_back(c.ref.text_or_empty());

  std::vector<std::pair<std::string, std::string>> pairs;
  if (const json* ref_map = member(args, "refMap"); ref_map != nullptr && ref_map->is_object()) {
    // Pairs from refMap and refPattern go into one list and add up; a part named by both is simply
    // visited twice.
    for (const auto& [source, target] : ref_map->items()) pairs.emplace_back(source, sch::json_text(target));
  }
  if (const json* pattern = member(args, "refPattern"); pattern != nullptr && pattern->is_object()) {
    pattern_pairs(*pattern, designators, pairs);
  }

  // The pads' nets by pad key (the later of equal keys), and the pads by
  // designator ignoring case: each pair finds its pads through the index.
  std::unordered_map<std::string, std::string_view> pad_nets;
  // Upper-cased designator to its pads, so a source written "u1" finds the pads of U1. The
  // pointers, like the net views in pad_nets, refer into board, which must stay unchanged while
  // these maps are in use.
  std::unordered_map<std::string, std::vector<const Pad*>> pads_by_upper;
  pad_nets.reserve(board.pads.size());
  for (const Pad& p : board.pads) {
    if (p.ref.kind != AgentValue::Kind::text) continue;
    pads_by_upper[eda_checks::text::ascii_upper(p.ref.text)].push_back(&p);
    if (p.name.kind == AgentValue::Kind::text) pad_nets[pad_key(p.ref.text, p.name.text)] = p.net.text_or_empty();
  }

  std::map<std::string, std::string> net_map;
  json conflicts = json::array();
  for (const auto& [source, target] : pairs) {
    const auto pads = pads_by_upper.find(eda_checks::text::ascii_upper(source));
    if (pads == pads_by_upper.end()) continue;
    for (const Pad* p : pads->second) {
      const std::string_view from = p->net.text_or_empty();
      const auto found = pad_nets.find(pad_key(target, p->name.text_or_empty()));
      // A pad name the target part lacks, or a pad without a net on either side, says nothing
      // about how nets correspond and is passed over.
      if (found == pad_nets.end() || from.empty() || found->second.empty()) continue;
      // The first pair for a source net stays. Meeting the same pair again is normal, as with
      // several GND pads, and is no conflict; a conflict is VCC leading to A on one pad and to B
      // on another.
      const auto [it, fresh] = net_map.try_emplace(std::string(from), found->second);
      if (!fresh && it->second != found->second) {
        conflicts.push_back(std::string(from) + " -> " + it->second + " and " + std::string(found->second));
      }
    }
  }
  if (!conflicts.empty()) {
    return std::unexpected(json{{"success", false},
                                {"errorCode", "net_map_conflict"},
                                {"error", "a source net maps to two target nets"},
                                {"conflicts", std::move(conflicts)},
                                {"_hint", "Settle each with netMap {source: target}."}});
  }
  if (const json* given = member(args, "netMap"); given != nullptr && given->is_object()) {
    for (const auto& [source, target] : given->items()) net_map[source] = sch::json_text(target);
  }
  const bool keep_unmapped = support::flag_on(args, "keepUnmappedNets");
  // The order of these cases matters. Copper without a net stays without one and is not reported
  // as unmapped; a mapped net takes its target; an unmapped one keeps its name when
  // keepUnmappedNets is set. Otherwise nullopt tells the caller to skip the item, which differs
  // from the empty string.
  const auto map_net = [&](std::string_view net) -> std::optional<std::string> {
    if (net.empty()) return std::string();
    if (const auto it = net_map.find(std::string(net)); it != net_map.end()) return it->second;
    if (keep_unmapped) return std::string(net);
    return std::nullopt;
  };

  // Unset means no layer filter, while an empty array is a filter that lets no track through. The
  // track loop alone consults it; vias are not filtered by layer.
  std::optional<std::vector<std::string>> layers;
  if (const json* given = member(args, "layers"); given != nullptr && given->is_array()) {
    layers.emplace();
    for (const json& l : *given) layers->push_back(sch::json_text(l));
  }

  std::vector<std::string> lines;
  json skipped = json::array();
  std::int64_t tracks = 0, vias = 0;
  for (const Track& t : board.tracks) {
    // Both ends must lie in the box. A track that crosses the border is not cut at it but left out
    // whole.
    if (!box.holds(t.start) || !box.holds(t.end)) continue;
    if (layers && std::ranges::find(*layers, t.layer) == layers->end()) continue;
    // The layer's id is tried first and its name second, and a track is copied only if one of them
    // gives a number.
    auto layer = layer_number_from_arg(agent_json(t.layer_id));
    if (!layer) layer = layer_number_from_arg(json(t.layer));
    if (!layer) continue;
    const auto net = map_net(t.net.text_or_empty());
    if (!net) {
      skipped.push_back({{"item", "track"},
                         {"net", t.net.text_or_empty()},
                         {"why", "net not mapped (pass refMap, netMap or keepUnmappedNets)"}});
      continue;
    }
    // The offset is added in millimetres before the conversion to units. undo_lines reads these
    // fields by position, so a change in their order or number has to be made there as well.
    lines.push_back(EditLine("T")
                        .num(mm_to_units(t.start.x + dx))
                        .num(mm_to_units(t.start.y + dy))
                        .num(mm_to_units(t.end.x + dx))
                        .num(mm_to_units(t.end.y + dy))
                        .num(mm_to_units(t.width))
                        .num(*layer)
                        .text(sch::flatten_field(*net))
                        .take());
    ++tracks;
  }
  for (const Via& v : board.vias) {
    if (!box.holds(v.position)) continue;
    // Tested before the net, so a blind or buried via is reported for its span even if its net is
    // unmapped too.
    if (v.from_layer != "F.Cu" || v.to_layer != "B.Cu") {
      skipped.push_back({{"item", "via"},
                         {"at", {v.position.x, v.position.y}},
                         {"why", "blind or buried: only through vias are copied"}});
      continue;
    }
    const auto net = map_net(v.net.text_or_empty());
    if (!net) {
      skipped.push_back({{"item", "via"}, {"net", v.net.text_or_empty()}, {"why", "net not mapped"}});
      continue;
    }
    lines.push_back(EditLine("V")
                        .num(mm_to_units(v.position.x + dx))
                        .num(mm_to_units(v.position.y + dy))
                        .num(mm_to_units(v.size))
                        .num(mm_to_units(v.drill))
                        .num(1)
                        .num(32)
                        .text(sch::flatten_field(*net))
                        .take());
    ++vias;
  }
  // Arcs are only reported, judged by their centre: one whose centre is outside the box goes
  // unmentioned even if part of its curve lies inside.
  for (const ArcItem& a : board.arcs) {
    if (box.holds(a.centre)) skipped.push_back({{"item", "arc"}, {"why", "arcs are not copied yet"}});
  }
  // Filled in on success alone; after an error return the caller's summary is as it was.
  // copy_routing reads these three keys by name.
  summary = {{"copied", {{"tracks", tracks}, {"vias", vias}}}, {"netMap", net_map}, {"skipped", std::move(skipped)}};
  return lines;
}

json copy_routing(const json& args, zeziru::Port& port) {
  // Checked before the board is read, so bad arguments are answered without going through the
  // port. copy_lines works the window out again for itself.
  if (const auto window = copy_window(args); !window) return window.error();
  auto board = check_board_revision(args, port);
  if (!board) return std::move(board.error());
  json summary;
  auto planned = copy_lines(*board, args, summary);
  if (!planned) return std::move(planned.error());
  const std::vector<std::string>& lines = *planned;
  // These are references into summary, which has to outlive them. skipped is not const because the
  // reply that gets sent takes its contents by move.
  const json& copied = summary["copied"];
  const json& net_map_json = summary["netMap"];
  json& skipped = summary["skipped"];
  if (lines.empty()) {
    return {{"success", false},
            {"errorCode", "nothing_to_do"},
            {"error", "no track or via of a mapped net inside the box"},
            {"netMap", net_map_json},
            {"skipped", std::move(skipped)}};
  }
  // Leaves before the first DRC and the edit, so a dry run reports the plan and the revision it
  // was made against without changing the board.
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"copied", copied}, {"netMap", net_map_json},
            {"skipped", std::move(skipped)}, {"revision", board->revision}};
  }

  const bool validate = support::flag_not_off(args, "validate");
  std::optional<std::int64_t> before;
  // The count has to be taken before the edit, since the copy is judged by the difference: 3
  // errors before and 5 after make 2 new ones.
  if (validate) before = errors_of(routing_drc(json::object(), port));
  json reply = edit_board(lines, *board, "copy_routing", port);
  // The assignments by key below throw on a JSON array or string, so a reply that is not an object
  // is replaced by an empty one.
  if (!reply.is_object()) reply = json::object();
  reply.erase("state");
  reply["copied"] = copied;
  reply["netMap"] = net_map_json;
  reply["skipped"] = std::move(skipped);
  if (validate) {
    json after = routing_drc(json::object(), port);
    const std::optional<std::int64_t> after_errors = errors_of(after);
    // Null if either count is unknown, and then the copy stays, as there is no evidence against
    // it. A count of zero or below keeps it as well.
    const json new_errors = before && after_errors ? json(*after_errors - *before) : json();
    reply["drc"] = {{"ran", true},
                    {"before", before ? json(*before) : json()},
                    {"after", support::member_or_null(after, "errors")},
                    {"newErrors", new_errors}};
    if (new_errors.is_number_integer() && new_errors.get<std::int64_t>() >= 1) {
      // Only the lines that landed are taken out: deleting by end points and
      // position what never landed could delete an identical item that was
      // there before the copy.
      const json results = support::member_or_null(reply, "results");
      std::vector<std::string> placed;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (landed(results, i)) placed.push_back(lines[i]);
      }
      const std::vector<std::string> undo = undo_lines(placed);
      // Starts as true because a copy of which no line landed has nothing left to undo.
      bool rolled_back = true;
      json rollback;
      if (!undo.empty()) {
        json roundtrip;
        // The edit has changed the board since it was first read, so the undo works from a fresh
        // read. If that read fails, its error reply stands in for the undo's result; without a
        // true success in it, rolledBack turns false.
        auto fresh = read_board(json::object(), port, roundtrip);
        const json undone = fresh ? edit_board(undo, *fresh, "copy_routing undo", port) : std::move(fresh.error());
        rolled_back = support::true_member(undone, "success");
        rollback = {{"applied", support::member_or_null(undone, "applied")},
                    {"failed", support::member_or_null(undone, "failed")},
                    {"results", support::member_or_null(undone, "results")}};
      }
      const std::string count = std::to_string(new_errors.get<std::int64_t>());
      reply["success"] = false;
      reply["errorCode"] = "drc_errors";
      reply["rolledBack"] = rolled_back;
      reply["error"] = rolled_back ? "the copy added " + count + " DRC errors and was taken back out"
                                   : "the copy added " + count + " DRC errors and could not be fully taken back out";
      if (!rolled_back) reply["rollback"] = std::move(rollback);
      // Read after the undo, which is an edit of its own, and put over any revision the copying
      // edit had reported.
      reply["revision"] = read_revision(port);
      reply["violations"] = support::member_or_null(after, "violations");
    }
  }
  reply["_hint"] = kCopyHint;
  return reply;
}

}  // namespace pcb
