// Net classes with their width and clearance rules, differential pairs, and
// component classes with their rooms: each lists, makes or removes through
// one agent command and shapes the reply; the class rules go through the
// shared rule writer so that each comes first among its kind.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "zeziru/agent/commands.hpp"
#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"
#include "zeziru/zeziru/port.hpp"

namespace design {
namespace {

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;
using support::member;
using support::member_or_null;

// Returned when net_classes is called without a name, next to the classes the agent lists.
constexpr std::string_view kNetListHint =
    "'All Nets' is Zeziru's own class of every net (superClass). Make one with {name, nets, width?, clearance?}; "
    "rules scoped InNetClass('<name>') then apply to its nets.";
// Chosen when every requested net was found on the board; kNetMissingHint takes its place as soon
// as notOnBoard has an entry.
constexpr std::string_view kNetMadeHint =
    "The class is on the board, and its rules (if any) come first among their kind. New tracks on its nets take the "
    "preferred width; existing ones keep theirs (re-route or check with zeziru_run_drc). Save with zeziru_save. A "
    "class made on the board is kept by zeziru_update_pcb unless the project removes board-only classes.";
constexpr std::string_view kNetMissingHint =
    "Some nets are not on the board (names are case-insensitive but must exist: zeziru_list_nets). The class was made "
    "without them.";
constexpr std::string_view kPairListHint = "Make one with {name, pos, neg} (board net names, e.g. USB_P / USB_N).";
constexpr std::string_view kPairMadeHint =
    "The pair is defined on the board: Zeziru's interactive differential-pair router and its Differential Pairs "
    "Routing rule use it. Save with zeziru_save.";
constexpr std::string_view kPairNetHint = "A net name is not on the board: zeziru_list_nets lists them.";
constexpr std::string_view kCompListHint = "Make one with {name, members:[designators], room?:true}.";
constexpr std::string_view kCompMadeHint =
    "The class can scope rules (InComponentClass('<name>')); the room keeps its parts inside the rectangle (DRC "
    "reports a part outside). zeziru_replicate_layout copies one channel's placement to the others. Save with "
    "zeziru_save.";
// The upper width used when the caller gives none. width_of raises it when the minimum is larger,
// so the maximum filled in does not fall below the minimum.
constexpr double kDefaultMaxWidthMm = 5.0;
// The gap in mm between the members' pads and the edge of a room fitted around them, used when
// room is plain true or its object has no numeric marginMm.
constexpr double kDefaultRoomMarginMm = 1.0;

// Sends one request under the command's own timeout. The parameters are taken by value and moved
// on, so a caller can pass a braced list or give up a vector it has finished with, as
// component_classes does.
json call(zeziru::Port& io, const agent::Command& command, Params params) {
  return pcb::call_agent(io, pcb::AgentCommand{command, std::move(params), std::nullopt, command.timeout});
}

// Holds for a JSON true alone: an absent key, the number 1 or the text "true" all read as false,
// so a removal needs a real boolean.
bool is_true(const json& args, std::string_view key) {
  const json* v = member(args, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

constexpr auto& number = support::number_member;

// The refusal shape shared by the argument checks here; callers add further members such as _hint
// or class to the returned object.
json bad_args(std::string_view error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", error}}; }

// Lists travel to the agent as one text with semicolons between the names: VIN and GND become
// "VIN;GND", and an empty list becomes an empty text.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ';';
    out += n;
  }
  return out;
}

using eda_checks::round3;

// The three limits of a width rule in mm. The zeros stand for "not given" and are refused at the
// end of width_of.
struct Width {
  double min = 0, preferred = 0, max = 0;
};

// A width argument: a number v (v, v, max(v, 5)) or {min, preferred, max};
// none when it has another form or min is not above 0.
std::optional<Width> width_of(const json& v) {
  // A plain 0.5 gives min 0.5, preferred 0.5, max 5; a plain 8 gives 8 for all three. The object
  // {preferred: 0.3} gives 0.3, 0.3, 5, since min and preferred each stand in for the other when
  // one is absent.
  Width w;
  if (v.is_number()) {
    w.min = w.preferred = v.get<double>();
    w.max = std::max(w.min, kDefaultMaxWidthMm);
  } else if (v.is_object()) {
    // Min has to be settled first, because preferred and max below fall back on it. With neither
    // min nor preferred given it stays 0 and the argument is refused.
    w.min = number(v, "min").value_or(number(v, "preferred").value_or(0));
    w.preferred = number(v, "preferred").value_or(w.min);
    w.max = number(v, "max").value_or(std::max(w.min, kDefaultMaxWidthMm));
  } else {
    return std::nullopt;
  }
  // Written as a negated comparison so that a NaN is refused together with zero and negative
  // widths.
  if (!(w.min > 0)) return std::nullopt;
  return w;
}

// What a class rule request answered, as the class reply lists it.
json rule_entry(json entry, const json& added) {
  // Adds the outcome to the caller's entry, which already holds the kind and the values asked for.
  // The error goes through rule_reply_error because it can sit at either of two levels of the rule
  // reply.
  entry["success"] = member_or_null(added, "success");
  entry["name"] = member_or_null(added, "name");
  entry["error"] = rule_reply_error(added);
  return entry;
}

// Removes the class first and stops with the agent's failure if that is refused, leaving the rules
// alone. The rule names must match those add_own_rule builds in net_classes: class Power owns
// "Power width" and "Power clearance".
json remove_net_class(const std::string& name, zeziru::Port& io) {
  AgentCheck removed = check_agent_reply(call(io, agent::cmd::net_classes, {{"op", "remove"}, {"name", name}}));
  if (!removed.ok) return std::move(removed.value);
  json rules = json::array();
  for (const char* kind : {"width", "clearance"}) {
    // A rule that was not removed does not fail the call; the reply reports it per kind under
    // rules, since a class may have been made without one or both.
    const json gone = pcb::add_rule({{"kind", kind}, {"name", name + " " + kind}, {"remove", true}}, io);
    rules.push_back({{"kind", kind}, {"removed", member_or_null(gone, "removed")}});
  }
  return {{"success", true}, {"class", name}, {"removed", member_or_null(removed.value, "removed")}, {"rules", std::move(rules)}};
}

// The text elements of an array, in order; others are skipped.
std::vector<std::string> text_elements(const json* value) {
  // An absent or non-array value gives an empty list, which component_classes then refuses as
  // missing members.
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const json& v : *value) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// The box of the members' pads (each the square around its circumscribed
// circle, so its rotation does not matter) grown by the margin; none when no
// pad of the model belongs to a member.
std::optional<std::array<double, 4>> room_around_pads(const json& model, const std::vector<std::string>& members,
                                                      double margin_mm) {
  const json* pads = member(model, "pads");
  if (pads == nullptr || !pads->is_array()) return std::nullopt;
  // Stays empty until the first matching pad. Starting from zeros instead would stretch the room
  // to the board origin.
  std::optional<std::array<double, 4>> box;
  for (const json& pad : *pads) {
    const json* ref = member(pad, "ref");
    if (ref == nullptr || !ref->is_string()) continue;
    const std::string& text = ref->get_ref<const std::string&>();
    // Designators are compared without regard to ASCII case, so a member "r1" matches the pads of
    // R1.
    if (std::ranges::none_of(members, [&](const std::string& m) { return eda_checks::text::iequals_ascii(m, text); })) {
      continue;
    }
    const double x = number(pad, "x").value_or(0), y = number(pad, "y").value_or(0);
    const double sx = number(pad, "sizeX").value_or(0), sy = number(pad, "sizeY").value_or(0);
    // Half the pad's diagonal. A 3 by 4 pad gives r = 0.5 * sqrt(9 + 16) = 2.5, and a square
    // reaching 2.5 to each side covers it at any angle.
    const double r = 0.5 * std::sqrt(sx * sx + sy * sy);
    const std::array<double, 4> own = {x - r, y - r, x + r, y + r};
    if (!box) {
      box = own;
    } else {
      (*box)[0] = std::min((*box)[0], own[0]);
      (*box)[1] = std::min((*box)[1], own[1]);
      (*box)[2] = std::max((*box)[2], own[2]);
      (*box)[3] = std::max((*box)[3], own[3]);
    }
  }
  // The margin is added once, after all pads are joined. The 3 by 4 pad alone at (10, 10) spans
  // 7.5 to 12.5 on both axes, and a margin of 1 makes the room 6.5 to 13.5.
  if (!box) return std::nullopt;
  return std::array<double, 4>{(*box)[0] - margin_mm, (*box)[1] - margin_mm, (*box)[2] + margin_mm,
                               (*box)[3] + margin_mm};
}

}  // namespace

// Looks for the error at the top level of the reply first and inside data second, and gives JSON
// null when neither holds one.
json rule_reply_error(const json& added) {
  json error = member_or_null(added, "error");
  if (!error.is_null()) return error;
  const json* data = member(added, "data");
  return data != nullptr ? member_or_null(*data, "error") : json(nullptr);
}

// Lists without a name, removes with remove:true, and otherwise makes the class and then its
// rules. The class comes before the rules because their scope names it. Nothing is undone on a
// later failure: a rule that is refused leaves the class on the board and turns success false.
json net_classes(const json& args, zeziru::Port& io) {
  const std::optional<std::string> name = support::arg_text(args, "name");
  if (!name) {
    AgentCheck listed = check_agent_reply(call(io, agent::cmd::net_classes, {{"op", "list"}}));
    if (!listed.ok) return std::move(listed.value);
    return {{"success", true}, {"classes", member_or_null(listed.value, "classes")}, {"_hint", kNetListHint}};
  }
  // The name is placed between single quotes in the scope, as in InNetClass('Power'), so a quote
  // inside it would end the text early. The test stands before both the scope and the removal, so
  // neither sees such a name.
  if (name->find_first_of("';\n") != std::string::npos) {
    return bad_args("a class name cannot hold quotes, semicolons or newlines");
  }
  const std::string scope = "InNetClass('" + *name + "')";
  if (is_true(args, "remove")) return remove_net_class(*name, io);

  const std::vector<std::string> nets = string_list_arg(member(args, "nets"));
  // An empty list is refused before anything is sent, so a call that names a class but no nets
  // leaves the board as it was.
  if (nets.empty()) {
    json refused = bad_args("nets is required: [\"VIN\",\"GND\"]");
    refused["_hint"] = "zeziru_list_nets names the board's nets.";
    return refused;
  }
  AgentCheck made = check_agent_reply(call(io, agent::cmd::net_classes, {{"op", "set"}, {"name", *name}, {"nets", joined(nets)}}));
  if (!made.ok) return std::move(made.value);

  const std::string comment = "net class " + *name;
  // The class's own rules are replaced with the class: a rule of the same
  // name left from an earlier call is removed before the new one is added
  // (the agent refuses a second rule of one name).
  const auto add_own_rule = [&](const std::string& kind, json rule) {
    // remove_net_class rebuilds this same name from the class and the kind; change both together
    // or removed classes leave their rules behind.
    const std::string rule_name = *name + " " + kind;
    // The reply is dropped on purpose: on a first call there is no earlier rule to remove, and a
    // real obstacle shows up in the reply to the add below.
    pcb::add_rule({{"kind", kind}, {"name", rule_name}, {"remove", true}}, io);
    rule["kind"] = kind;
    rule["name"] = rule_name;
    rule["scope1"] = scope;
    rule["comment"] = comment;
    return pcb::add_rule(rule, io);
  };
  json rules = json::array();
  // The width is read only after the class was made, so a refusal here carries the agent's answer
  // under class to show that the class is already on the board. The clearance is not reached in
  // that case.
  if (const json* width_arg = member(args, "width")) {
    const auto width = width_of(*width_arg);
    if (!width) {
      json refused = bad_args("width is mm (0.5) or {min, preferred, max} in mm");
      refused["class"] = made.value;
      return refused;
    }
    const json added = add_own_rule("width", {{"min", width->min}, {"preferred", width->preferred}, {"max", width->max}});
    rules.push_back(rule_entry(
        {{"kind", "width"}, {"minMm", width->min}, {"preferredMm", width->preferred}, {"maxMm", width->max}}, added));
  }
  if (const auto gap = number(args, "clearance")) {
    // A clearance has two sides: scope1 is the class, filled in by add_own_rule, and scope2 is
    // All, so the gap holds between the class's nets and everything else.
    const json added = add_own_rule("clearance", {{"scope2", "All"}, {"gap", *gap}});
    rules.push_back(rule_entry({{"kind", "clearance"}, {"gapMm", *gap}}, added));
  }
  // An empty rule list counts as landed, so a class made without width or clearance reports
  // success. Nets missing from the board do not change it; they only switch the hint.
  const bool all_landed = std::ranges::all_of(rules, [](const json& r) { return support::true_member(r, "success"); });
  const json* missing = member(made.value, "notOnBoard");
  // Anything other than an array becomes an empty one, so the reply's notOnBoard has one type and
  // the choice of hint can rest on empty().
  const json not_on_board = missing != nullptr && missing->is_array() ? *missing : json::array();
  json reply = {{"success", all_landed},
                {"class", *name},
                {"members", member_or_null(made.value, "members")},
                {"replaced", member_or_null(made.value, "replaced")},
                {"notOnBoard", not_on_board},
                {"rules", std::move(rules)},
                {"scope", scope},
                {"_hint", not_on_board.empty() ? kNetMadeHint : kNetMissingHint}};
  return reply;
}

// Lists without a name, removes by name alone, and otherwise defines the pair. The removal is
// tested before pos and neg are read, so a caller need not repeat the nets to drop a pair.
json diff_pairs(const json& args, zeziru::Port& io) {
  const std::optional<std::string> name = support::arg_text(args, "name");
  if (!name) {
    AgentCheck listed = check_agent_reply(call(io, agent::cmd::diff_pairs, {{"op", "list"}}));
    if (!listed.ok) return std::move(listed.value);
    return {{"success", true}, {"pairs", member_or_null(listed.value, "pairs")}, {"_hint", kPairListHint}};
  }
  if (is_true(args, "remove")) {
    AgentCheck removed = check_agent_reply(call(io, agent::cmd::diff_pairs, {{"op", "remove"}, {"name", *name}}));
    if (!removed.ok) return std::move(removed.value);
    return {{"success", true}, {"pair", *name}, {"removed", member_or_null(removed.value, "removed")}};
  }
  const auto pos = support::arg_text(args, "pos"), neg = support::arg_text(args, "neg");
  if (!pos || !neg) {
    json refused = bad_args("pos and neg (board net names) are required");
    refused["_hint"] = "zeziru_list_nets names the board's nets; USB_D+/USB_D- style pairs are the usual ones.";
    return refused;
  }
  AgentCheck made =
      check_agent_reply(call(io, agent::cmd::diff_pairs, {{"op", "set"}, {"name", *name}, {"pos", *pos}, {"neg", *neg}}));
  if (!made.ok) {
    const json* code = member(made.value, "errorCode");
    // The hint about net names is added for this one error code only; other failures go back as
    // check_agent_reply shaped them. The text check comes first because the code is copied from
    // the agent's answer and could have another type.
    if (code != nullptr && code->is_string() && *code == "net_not_on_board") made.value["_hint"] = kPairNetHint;
    return std::move(made.value);
  }
  return {{"success", true},
          {"pair", *name},
          {"pos", member_or_null(made.value, "pos")},
          {"neg", member_or_null(made.value, "neg")},
          {"replaced", member_or_null(made.value, "replaced")},
          {"_hint", kPairMadeHint}};
}

// Lists, removes or makes a class of parts. When making one, the room is worked out before the set
// command is sent, so a room that cannot be fitted refuses the call with the board unchanged.
json component_classes(const json& args, zeziru::Port& io) {
  const std::optional<std::string> name = support::arg_text(args, "name");
  if (!name) {
    AgentCheck listed = check_agent_reply(call(io, agent::cmd::comp_classes, {{"op", "list"}}));
    if (!listed.ok) return std::move(listed.value);
    return {{"success", true}, {"classes", member_or_null(listed.value, "classes")}, {"_hint", kCompListHint}};
  }
  if (is_true(args, "remove")) {
    AgentCheck removed = check_agent_reply(call(io, agent::cmd::comp_classes, {{"op", "remove"}, {"name", *name}}));
    if (!removed.ok) return std::move(removed.value);
    return {{"success", true},
            {"class", *name},
            {"removed", member_or_null(removed.value, "removed")},
            {"roomRemoved", member_or_null(removed.value, "roomRemoved")}};
  }
  const std::vector<std::string> members = text_elements(member(args, "members"));
  if (members.empty()) return bad_args("members (designators) are required");

  std::optional<std::array<double, 4>> room;
  const json* room_arg = member(args, "room");
  // An object or true asks for a room; false, a number or a text leaves the class without one.
  const bool wants_room = room_arg != nullptr && (room_arg->is_object() || (room_arg->is_boolean() && room_arg->get<bool>()));
  if (wants_room) {
    const json* rect = room_arg->is_object() ? member(*room_arg, "rect") : nullptr;
    // Only an array of exactly four elements is taken as the rectangle. Any other rect falls
    // through to the room fitted around the pads.
    if (rect != nullptr && rect->is_array() && rect->size() == 4) {
      const auto at = [&](std::size_t i) { return (*rect)[i].is_number() ? (*rect)[i].get<double>() : 0.0; };
      // The two corners may come in any order: [30, 5, 10, 20] becomes 10, 5, 30, 20. An element
      // that is not a number counts as 0.
      room = std::array<double, 4>{std::min(at(0), at(2)), std::min(at(1), at(3)), std::max(at(0), at(2)),
                                   std::max(at(1), at(3))};
    } else {
      const double margin = room_arg->is_object() ? number(*room_arg, "marginMm").value_or(kDefaultRoomMarginMm)
                                                  : kDefaultRoomMarginMm;
      // The board is read only on this path, since an explicit rectangle needs no pads. A failed
      // read ends in the same no_room_area refusal as members without pads.
      const json model = pcb::routing_state(json::object(), io);
      room = support::true_member(model, "success") ? room_around_pads(model, members, margin) : std::nullopt;
      if (!room) {
        return {{"success", false},
                {"errorCode", "no_room_area"},
                {"error", "none of the members has a pad on the board to fit the room around; pass "
                          "room:{rect:[x1,y1,x2,y2]}"}};
      }
    }
  }
  Params params = {{"op", "set"}, {"name", *name}, {"members", joined(members)}};
  json room_mm = nullptr;
  if (room) {
    params.emplace_back("room", "1");
    // The keys follow the order of the room array: low x, low y, high x, high y.
    const char* keys[] = {"rx1", "ry1", "rx2", "ry2"};
    room_mm = json::array();
    for (std::size_t i = 0; i < 4; ++i) {
      // The agent receives the corner in board units as text, while the reply's roomMm carries the
      // same corner in rounded mm.
      params.emplace_back(keys[i], std::to_string(pcb::mm_to_units((*room)[i])));
      room_mm.push_back(round3((*room)[i]));
    }
  }
  AgentCheck made = check_agent_reply(call(io, agent::cmd::comp_classes, std::move(params)));
  if (!made.ok) return std::move(made.value);
  const json* missing = member(made.value, "missing");
  // Unlike a net class with missing nets, missing parts turn success false and set an error code,
  // although the agent accepted the command and the class was sent.
  const bool parts_missing = missing != nullptr && missing->is_array() && !missing->empty();
  return {{"success", !parts_missing},
          {"errorCode", parts_missing ? json("parts_not_on_board") : json(nullptr)},
          {"class", *name},
          {"members", member_or_null(made.value, "members")},
          {"missing", member_or_null(made.value, "missing")},
          {"room", member_or_null(made.value, "room")},
          {"roomMm", std::move(room_mm)},
          {"_hint", kCompMadeHint}};
}

// The verbs' handlers, after their rows' board guard.
json net_classes(const zeziru::Call& call, zeziru::Port& port) { return net_classes(call.args, port); }
json diff_pairs(const zeziru::Call& call, zeziru::Port& port) { return diff_pairs(call.args, port); }
json component_classes(const zeziru::Call& call, zeziru::Port& port) {
  return component_classes(call.args, port);
}

}  // namespace design
