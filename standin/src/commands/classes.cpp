// The resident agent's class commands on the current board: "net_classes"
// (list, set, remove), "diff_pairs" (list, set, remove) and "comp_classes"
// (list, set with an optional room, remove). The positional arrays of the
// routing state hold no place for them, so they live in members of the board
// file: `net_classes` ({"name", "nets"} each), `diff_pairs` ({"name", "pos",
// "neg"}) and `comp_classes` ({"name", "members"} and, with a room, `room`
// {"rule", "rect"} in internal units). Net and designator names are matched
// ignoring ASCII case and stored as the board spells them.
#include <algorithm>
#include <ranges>
#include <span>

#include "commands/board.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "text_ascii.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;
using eda_checks::text::iequals_ascii;

// Where a name is held: a member of the routing state and the position in
// its items. A part is named by its pads; a net by any copper that carries it
// (pads, tracks, arcs, vias and pours), as Zeziru's net list holds it.
struct Holder {
  const char* member;
  std::size_t at;
};
constexpr Holder kPartHolders[] = {{"pads", 0}};
constexpr Holder kNetHolders[] = {{"pads", 9}, {"tracks", 6}, {"arcs", 7}, {"vias", 6}, {"polys", 0}};

json failed(std::string error) { return {{"ok", false}, {"error", std::move(error)}}; }

std::vector<std::string> split_semis(const std::string& text) {
  std::vector<std::string> out;
  for (const auto piece : std::views::split(text, ';')) {
    if (!piece.empty()) out.emplace_back(piece.begin(), piece.end());
  }
  return out;
}

// The board's spelling of a name the holders hold; none when none does.
std::optional<std::string> board_name(const json& board, const std::string& name, std::span<const Holder> holders) {
  const auto state = board.find("routing_state");
  if (state == board.end() || !state->is_object()) return std::nullopt;
  for (const Holder& holder : holders) {
    const auto items = state->find(holder.member);
    if (items == state->end() || !items->is_array()) continue;
    for (const json& item : *items) {
      const std::string held = text_at(item, holder.at);
      if (!held.empty() && iequals_ascii(held, name)) return held;
    }
  }
  return std::nullopt;
}

// The names of a ';'-separated list that the holders hold, as the board
// spells them and each once, and the names they do not hold.
std::pair<json, json> held_names(const json& board, const std::string& list, std::span<const Holder> at) {
  json members = json::array(), missing = json::array();
  for (const std::string& name : split_semis(list)) {
    if (const auto held = board_name(board, name, at)) {
      if (std::ranges::find(members, json(*held)) == members.end()) members.push_back(*held);
    } else {
      missing.push_back(name);
    }
  }
  return {std::move(members), std::move(missing)};
}

// The entry of a list member named `name` (exactly); its end when none.
json::iterator find_named(json& list, const std::string& name) {
  return std::ranges::find_if(list, [&](const json& e) { return text_of(e, "name") == name; });
}

// Removes the named entry; whether there was one.
bool remove_named(json& list, const std::string& name) {
  const auto found = find_named(list, name);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

// Replaces the named entry or appends it; whether one was replaced.
bool put_named(json& list, json entry) {
  const auto found = find_named(list, text_of(entry, "name"));
  if (found != list.end()) {
    *found = std::move(entry);
    return true;
  }
  list.push_back(std::move(entry));
  return false;
}

json net_classes(const AgentCall& call, json& board, std::string_view, bool& edited) {
  const std::string op = text_of(call.params, "op");
  const std::string name = text_of(call.params, "name");
  json& classes = array_member(board, "net_classes");
  if (op == "list") return {{"ok", true}, {"classes", classes}};
  if (op != "set" && op != "remove") return failed("net_classes: unknown op '" + op + "'");
  if (name.empty()) return failed("net_classes: a class needs a name");
  if (op == "remove") {
    const bool removed = remove_named(classes, name);
    edited = edited || removed;
    return {{"ok", true}, {"removed", removed}};
  }
  auto [members, missing] = held_names(board, text_of(call.params, "nets"), kNetHolders);
  const bool replaced = put_named(classes, {{"name", name}, {"nets", members}});
  edited = true;
  return {{"ok", true}, {"members", std::move(members)}, {"replaced", replaced}, {"notOnBoard", std::move(missing)}};
}

json diff_pairs(const AgentCall& call, json& board, std::string_view, bool& edited) {
  const std::string op = text_of(call.params, "op");
  const std::string name = text_of(call.params, "name");
  json& pairs = array_member(board, "diff_pairs");
  if (op == "list") return {{"ok", true}, {"pairs", pairs}};
  if (op != "set" && op != "remove") return failed("diff_pairs: unknown op '" + op + "'");
  if (name.empty()) return failed("diff_pairs: a pair needs a name");
  if (op == "remove") {
    const bool removed = remove_named(pairs, name);
    edited = edited || removed;
    return {{"ok", true}, {"removed", removed}};
  }
  const std::string pos_given = text_of(call.params, "pos"), neg_given = text_of(call.params, "neg");
  const auto pos = board_name(board, pos_given, kNetHolders);
  const auto neg = board_name(board, neg_given, kNetHolders);
  if (!pos || !neg) {
    return {{"ok", false},
            {"errorCode", "net_not_on_board"},
            {"error", "no net " + (pos ? neg_given : pos_given) + " on the board"}};
  }
  const bool replaced = put_named(pairs, {{"name", name}, {"pos", *pos}, {"neg", *neg}});
  edited = true;
  return {{"ok", true}, {"pos", *pos}, {"neg", *neg}, {"replaced", replaced}};
}

json comp_classes(const AgentCall& call, json& board, std::string_view, bool& edited) {
  const std::string op = text_of(call.params, "op");
  const std::string name = text_of(call.params, "name");
  json& classes = array_member(board, "comp_classes");
  if (op == "list") {
    json listed = json::array();
    for (const json& c : classes) {
      const auto members = c.is_object() ? c.find("members") : c.end();
      listed.push_back({{"name", text_of(c, "name")}, {"members", members != c.end() ? *members : json::array()}});
    }
    return {{"ok", true}, {"classes", std::move(listed)}};
  }
  if (op != "set" && op != "remove") return failed("comp_classes: unknown op '" + op + "'");
  if (name.empty()) return failed("comp_classes: a class needs a name");
  const std::string rule = "Ovix room " + name;
  if (op == "remove") {
    const auto found = find_named(classes, name);
    const bool removed = found != classes.end();
    const bool room_removed = removed && found->contains("room");
    if (removed) classes.erase(found);
    edited = edited || removed;
    return {{"ok", true}, {"removed", removed}, {"roomRemoved", room_removed}};
  }
  auto [members, missing] = held_names(board, text_of(call.params, "members"), kPartHolders);
  json entry = {{"name", name}, {"members", members}};
  json room = nullptr;
  if (text_of(call.params, "room") == "1") {
    const auto x1 = param_int(call.params, "rx1"), y1 = param_int(call.params, "ry1");
    const auto x2 = param_int(call.params, "rx2"), y2 = param_int(call.params, "ry2");
    if (!x1 || !y1 || !x2 || !y2) return failed("comp_classes: rx1, ry1, rx2 and ry2 are integers");
    entry["room"] = {{"rule", rule}, {"rect", {*x1, *y1, *x2, *y2}}};
    room = rule + ": the class's parts stay inside the room on the top layer";
  }
  put_named(classes, std::move(entry));
  edited = true;
  return {{"ok", true}, {"members", std::move(members)}, {"missing", std::move(missing)}, {"room", std::move(room)}};
}

constexpr Row<Handler> kRows[] = {
    {"net_classes", state_command<net_classes>},
    {"diff_pairs", state_command<diff_pairs>},
    {"comp_classes", state_command<comp_classes>},
};

}  // namespace

Rows class_commands() { return kRows; }

}  // namespace standin::commands
