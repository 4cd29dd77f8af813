// Parts placed on the open board from footprint libraries: every part is
// checked and given a designator first, then one "place_parts" script goes
// to the agent per library; rotation, side and values follow through the
// move and part-edit verbs, and the board is read back part by part.
#include <nlohmann/json.hpp>

#include <unordered_map>
#include <unordered_set>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::error_reply;

constexpr std::string_view kPlacedHint =
    "Each part is read back from the board, which is left unsaved: zeziru_save keeps it. On a board with a "
    "schematic, parts normally arrive through zeziru_update_pcb: a part placed here is on no sheet, and the next "
    "update_pcb lists it for removal. nets sets pads' nets by pad name; a net must already exist on the board.";

json bad_args(const std::string& error) { return error_reply("bad_args", error, ""); }

// A caller text written into the script unchanged must not add fields or lines.
std::optional<json> refuse_breaks(const std::string& field, std::string_view text, std::string_view also = "") {
  // `also` bars further characters for a text that lands inside a list: "a;b" passes with the
  // default and is refused with ";".
  if (text.find_first_of("|\r\n") == std::string_view::npos &&
      (also.empty() || text.find_first_of(also) == std::string_view::npos)) {
    return std::nullopt;
  }
  std::string error = field + " must not hold '|' or a line break";
  if (!also.empty()) {
    error += ", nor";
    for (const char c : also) error += std::string(" '") + c + "'";
  }
  return bad_args(error);
}

// The designators in use, ASCII case ignored, and the smallest U<n> still free.
class TakenRefs {
 public:
  // False when the designator is there already in either case: after "r1", taking "R1" fails.
  bool take(std::string_view ref) { return set_.insert(eda_checks::text::ascii_lower(ref)).second; }
  bool taken(std::string_view ref) const { return set_.contains(eda_checks::text::ascii_lower(ref)); }
  // Designators are only ever added, so the smallest free number never falls.
  std::string next() {
    while (set_.contains("u" + std::to_string(next_))) ++next_;
    // The name is not taken here: until the caller passes it to take(), another call gives the
    // same one. With U1 and U3 in use the answer is U2, and U4 once U2 is taken.
    return "U" + std::to_string(next_);
  }

 private:
  std::unordered_set<std::string> set_;
  std::int64_t next_ = 1;
};

}  // namespace

std::expected<PlacementPlan, json> placement_plan(const json& args, const BoardModel& board) {
  PlacementPlan plan;
  TakenRefs taken;
  for (const Component& c : board.components) {
    if (c.ref.kind == AgentValue::Kind::text) taken.take(c.ref.text);
  }
  std::optional<std::string> default_library = support::arg_text(args, "libraryPath");
  if (!default_library) default_library = support::arg_text(args, "library");
  // Library text to its index in plan.groups. The text is compared as it stands, so two spellings
  // of one path make two groups.
  std::unordered_map<std::string, std::size_t> group_of;

  const auto parts = json_array(args, "parts");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].is_object()) return std::unexpected(bad_args("parts[" + std::to_string(i) + "] must be an object"));
    // A copy, because the designator chosen below is written into it and args is const.
    json part = parts[i];
    std::string ref = support::text_member(part, "ref");
    if (ref.empty()) {
      // Looks at the board and the parts before this one: on a board with U1, a part without ref
      // gets U2, and a later part that asks for "U2" is then refused as taken.
      ref = taken.next();
      part["ref"] = ref;
    }
    const std::string footprint = support::text_member(part, "footprint");
    if (footprint.empty()) return std::unexpected(bad_args(ref + ": footprint is required"));
    const json* x = support::member(part, "x");
    const json* y = support::member(part, "y");
    if (x == nullptr || !x->is_number()) return std::unexpected(bad_args(ref + ": x is mm"));
    if (y == nullptr || !y->is_number()) return std::unexpected(bad_args(ref + ": y is mm"));
    if (auto refused = refuse_breaks(ref + ": ref", ref)) return std::unexpected(std::move(*refused));
    if (auto refused = refuse_breaks(ref + ": footprint", footprint)) return std::unexpected(std::move(*refused));

    std::string nets;
    if (const json* pins = support::member(part, "nets"); pins != nullptr && pins->is_object()) {
      for (const auto& [pad, net] : pins->items()) {
        // A net that is not a text is written as empty: {"1": "GND", "2": null} becomes
        // "1=GND;2=".
        const std::string net_text = net.is_string() ? net.get<std::string>() : std::string();
        // '=' is barred from pad names but not from net names, so the first '=' of a pair ends the
        // pad name; ';' parts the pairs and is barred from both.
        if (auto refused = refuse_breaks(ref + ": a pad name", pad, ";=")) return std::unexpected(std::move(*refused));
        if (auto refused = refuse_breaks(ref + ": a net name", net_text, ";")) return std::unexpected(std::move(*refused));
        if (!nets.empty()) nets.push_back(';');
        nets += pad + "=" + net_text;
      }
    }
    // The line holds designator, footprint, x, y and nets, with x and y turned from mm into
    // internal units; rotation, side and value stay in the part for the later steps.
    std::string line = EditLine(ref)
                           .text(footprint)
                           .num(mm_to_units(x->get<double>()))
                           .num(mm_to_units(y->get<double>()))
                           .text(nets)
                           .take();

    // Refuses a designator of the board as well as one given to an earlier part of this request. A
    // designator from next() is still free, so it passes.
    if (!taken.take(ref)) {
      return std::unexpected(error_reply("ref_taken", ref + " is already on the board", "move_parts moves it; edit_parts renames it."));
    }
    std::optional<std::string> library = support::arg_text(part, "library");
    if (!library) library = default_library;
    if (!library) return std::unexpected(bad_args(ref + ": library (a .PcbLib) is required"));
    // try_emplace offers the index the next group would get; when the library is new, the group is
    // appended at once, so the index and the vector stay in step.
    const auto [at, added] = group_of.try_emplace(*library, plan.groups.size());
    if (added) plan.groups.emplace_back(*library, std::vector<std::string>{});
    plan.groups[at->second].second.push_back(std::move(line));
    plan.parts.push_back(std::move(part));
  }
  return plan;
}

// Up to the first script no part has been placed, so the early returns have nothing to undo. From
// then on the parts stay on the board even when a later step fails.
json place_parts(const json& args, zeziru::Port& port) {
  if (json_array(args, "parts").empty()) {
    return bad_args("parts: [{library, footprint, ref?, value?, x, y, rotation?, side?, nets?}] is required");
  }
  std::optional<std::string> board_path = support::arg_text(args, "filePath");
  if (!board_path) {
    const std::string front = support::text_member(port.document_info(), "path");
    if (eda_checks::text::ends_with_ascii_nocase(front, ".pcbdoc")) board_path = front;
  }
  if (!board_path) return bad_args("filePath (the .PcbDoc) is required: the current document is not a board");
  if (auto failure = port.open_document(*board_path, kOpenBoardTimeout)) return std::move(*failure);
  auto before = check_board_revision(args, port);
  if (!before) return std::move(before.error());
  auto plan = placement_plan(args, *before);
  if (!plan) return std::move(plan.error());

  // The dry run ends after the same checks as a real run: the board has been opened and read, but
  // no script is sent. The libraries are not opened, so a wrong library path does not show here.
  if (support::flag_on(args, "dryRun")) {
    json results = json::array(), placed = json::array();
    for (const json& part : plan->parts) {
      results.push_back("ok");
      const json* rotation = support::member(part, "rotation");
      const json* side = support::member(part, "side");
      placed.push_back({{"ref", part["ref"]},
                        {"x", part["x"]},
                        {"y", part["y"]},
                        {"rotation", rotation != nullptr ? *rotation : json(0)},
                        {"side", side != nullptr ? *side : json("top")}});
    }
    return {{"success", true}, {"dryRun", true}, {"mutated", false}, {"results", std::move(results)},
            {"placed", std::move(placed)}, {"revision", before->revision}};
  }

  json placed_refs = json::array();
  for (const auto& [library, lines] : plan->groups) {
    if (auto failure = port.open_document(library, kOpenBoardTimeout)) return std::move(*failure);
    // The board goes along by its path, since the document opened last is the library.
    const json reply = pcb::call_agent(port, AgentCommand{agent::cmd::place_parts,
                                                  {{"board", agent::agent_param_value(*board_path)}},
                                                  join_lines(lines), agent::cmd::place_parts.timeout});
    const json* data = agent_data(reply);
    if (data == nullptr) {
      const json* refused = support::member(reply, "data");
      const json* code = refused != nullptr ? support::member(*refused, "errorCode") : nullptr;
      const json* error = refused != nullptr ? support::member(*refused, "error") : nullptr;
      json failure = {{"success", false},
                      {"errorCode", code != nullptr ? *code : json("place_failed")},
                      {"error", error != nullptr ? *error : json("the parts were not placed")},
                      {"library", library},
                      {"placedRefs", placed_refs}};
      if (!placed_refs.empty()) failure["_hint"] = "placedRefs lists the parts from earlier libraries, which stay on the board unsaved.";
      return failure;
    }
    for (const json& ref : json_array(*data, "refs")) {
      if (ref.is_string()) placed_refs.push_back(ref);
    }
  }

  // The libraries were opened in between, and the calls below name no path, so the board is opened
  // again.
  if (auto failure = port.open_document(*board_path, kOpenBoardTimeout)) return std::move(*failure);
  project::mark_unsaved_edit(*board_path);

  json moves = json::array(), edits = json::array();
  for (const json& part : plan->parts) {
    // The script line carried no rotation, so one is sent for each part, 0 when not given; side
    // goes along only when the part names it.
    const json* rotation = support::member(part, "rotation");
    json move = {{"ref", part["ref"]}, {"x", part["x"]}, {"y", part["y"]},
                 {"rotation", rotation != nullptr ? *rotation : json(0)}};
    if (const json* side = support::member(part, "side")) move["side"] = *side;
    moves.push_back(std::move(move));
    if (const json* value = support::member(part, "value")) edits.push_back({{"ref", part["ref"]}, {"value", *value}});
  }
  const json moved = move_parts(json{{"parts", std::move(moves)}}, port);
  std::optional<json> valued;
  // Skipped when no part has a value; `valued` then stays empty and counts as success.
  if (!edits.empty()) valued = port.run_verb("edit_parts", json{{"edits", std::move(edits)}});

  const json after = routing_state(json::object(), port);
  // The pointers lead into `after`, which must outlive the map. try_emplace keeps the first
  // component of a repeated designator.
  std::unordered_map<std::string, const json*> by_ref;
  for (const json& c : json_array(after, "components")) {
    const json* ref = support::member(c, "ref");
    if (ref != nullptr && ref->is_string()) by_ref.try_emplace(ref->get<std::string>(), &c);
  }
  json results = json::array(), placed = json::array();
  for (const json& part : plan->parts) {
    const std::string ref = part["ref"].get<std::string>();
    const auto found = by_ref.find(ref);
    if (found == by_ref.end()) {
      results.push_back("err:" + ref + " is not on the board");
      continue;
    }
    results.push_back("ok");
    const json& c = *found->second;
    placed.push_back({{"ref", ref},
                      {"footprint", support::member_or_null(c, "pattern")},
                      {"x", support::member_or_null(c, "x")},
                      {"y", support::member_or_null(c, "y")},
                      {"rotation", support::member_or_null(c, "rotation")},
                      {"side", support::member_or_null(c, "side")}});
  }
  const bool edits_ok = !valued || support::member_or_null(*valued, "success") == json(true);
  // Three planned parts with two found give false even when the move and the edit succeeded.
  const bool success = support::member_or_null(moved, "success") == json(true) && placed.size() == plan->parts.size() && edits_ok;
  // moved and valueEdit are null unless their step went wrong: moved carries the reply when it has
  // an errorCode, valueEdit when success is not true. mutated is true even when success is false,
  // since the scripts have run by now.
  return {{"success", success},
          {"results", std::move(results)},
          {"placed", std::move(placed)},
          {"moved", moved.contains("errorCode") ? moved : json()},
          {"valueEdit", valued && !edits_ok ? *valued : json()},
          {"revisionBefore", before->revision},
          {"countsBefore", board_counts(*before)},
          {"revision", support::member_or_null(after, "revision")},
          {"unconnected", support::member_or_null(after, "unconnected")},
          {"counts", support::member_or_null(after, "counts")},
          {"mutated", true},
          {"_hint", kPlacedHint}};
}

}  // namespace pcb
