// Board reads: the handlers that read the board that is current in Zeziru
// through the agent: the board model (routing_state), the views of the
// sectioned board read (read_board, board_summary, rules_by_kind, layers_in_use)
// and the agent reads, which answer one named read command of the resident
// agent on the open board. No agent read uses the caller's `timeout`: each
// command has its own fixed time-out. A few finish the agent's reply (airline
// lengths, board layer names); layer_stack with edit arguments is an edit.
#include "board/board/internal.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "zeziru/agent/agent.hpp"
#include "board/board/board.hpp"
#include "board/design/design.hpp"
#include "board/fplayers/fplayers.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace board {
namespace {

using nlohmann::json;
using zeziru::Call;
using zeziru::Port;
using support::member_or_null;

// Read when the call names no sections. The four view verbs share this default, so each view
// derives from the same set. A caller who passes a shorter list gets a view built from only that
// data, since board_view_reply does not check which sections were read.
constexpr std::string_view kDefaultSections = "components,nets,layers,copper,rules,occupancy,outline";
constexpr std::string_view kDefaultLimit = "2000";
// A lower bound, not a fixed value: board_read_request hands it to Call::timeout, so a dispatcher
// time-out below it does not shorten the board read.
constexpr std::uint64_t kBoardReadFloorSecs = 120;

// Turns an absent board name into a JSON null, so the "board" key is present in the reply even
// when the read carries no name.
json board_or_null(const json& data) {
  auto name = board::board_name(data);
  return name ? json(std::move(*name)) : json();
}

// A required argument: present in any form (a null reads as "null").
struct Required {
  // An empty key means the verb has no required argument; plan_agent_read tests for that before it
  // looks at the arguments, and the rows written with {} rely on it.
  std::string_view key;
  std::string_view error;
};

// One verb of the agent read family. Adding a verb means adding a row to kRows: the verb name and
// time-out come from the command, and plan_agent_read calls `params` only after `required` has
// been met. `finish` stays null for a reply that needs no change.
struct ReadRow {
  const agent::Command* command;  // the agent command, named as the verb
  AgentParams (*params)(const nlohmann::json& args);
  Required required;
  void (*finish)(nlohmann::json& reply) = nullptr;  // changes the agent's reply in place
};

AgentParams no_params(const nlohmann::json&) { return {}; }

// Both arguments are optional here: the row has no required key, so a call without a designator
// sends an empty one. The limit is text because agent parameters are string pairs.
AgentParams component_data_params(const nlohmann::json& args) {
  return {{"designator", support::arg_text_or(args, "designator", "")},
          {"limit", support::arg_text_or(args, "limit", "500")}};
}

// Shared by component_pins and footprint_primitives. Both rows require the designator, so the
// empty fallback is not reached through plan_agent_read when the argument is absent.
AgentParams designator_params(const nlohmann::json& args) {
  return {{"designator", support::arg_text_or(args, "designator", "")}};
}

// The net is optional, as the row names no required key; without it an empty net goes out with a
// limit of 4000.
AgentParams net_connections_params(const nlohmann::json& args) {
  return {{"net", support::arg_text_or(args, "net", "")}, {"limit", support::arg_text_or(args, "limit", "4000")}};
}

// The flag travels as the text "1" or "0". Calls without a layerId are refused by the row's
// required key before this runs.
AgentParams layer_visibility_params(const nlohmann::json& args) {
  return {{"layerId", support::arg_text_or(args, "layerId", "")},
          {"displayed", support::flag_not_off(args, "displayed") ? "1" : "0"}};
}

// The agent command of each verb has the verb's own name; its time-out is the command's.
constexpr std::array kRows = {
    ReadRow{&agent::cmd::list_designators, &no_params, {}},
    ReadRow{&agent::cmd::list_nets, &no_params, {}},
    ReadRow{&agent::cmd::layers, &no_params, {}},
    ReadRow{&agent::cmd::copper_layers, &no_params, {}},
    ReadRow{&agent::cmd::read_rules, &no_params, {}},
    ReadRow{&agent::cmd::component_data, &component_data_params, {}},
    ReadRow{&agent::cmd::component_pins, &designator_params, {"designator", "designator is required (e.g. U1)"}},
    ReadRow{&agent::cmd::set_layer_visibility, &layer_visibility_params,
            {"layerId", "layerId is required (from zeziru_layers)"}},
    ReadRow{&agent::cmd::layer_stack, &no_params, {}, &pcb::layer_stack_reply},
    ReadRow{&agent::cmd::net_connections, &net_connections_params, {}, &design::add_airline_mm},
    ReadRow{&agent::cmd::footprint_primitives, &designator_params,
            {"designator", "designator is required (a placed component, e.g. U1)"}, &fplayers::name_footprint_layers},
};

// Any of these keys, whatever its value, makes a layer_stack call an edit.
bool is_stack_edit(const nlohmann::json& args) {
  // Only the presence of a key counts, so {"add": null} is an edit too, while {} or arguments that
  // are not an object remain a read.
  if (!args.is_object()) return false;
  return std::ranges::any_of(std::array{"add", "remove", "set", "totalMm"},
                             [&](const char* key) { return args.contains(key); });
}

std::uint64_t read_timeout_secs(const ReadRow& row) { return static_cast<std::uint64_t>(row.command->timeout.count()); }

// Returns a pointer into the constant table, valid for the whole run, or null for a name that has
// no row. Callers must test it before use.
const ReadRow* find_row(std::string_view verb) {
  for (const ReadRow& row : kRows) {
    if (row.command->name == verb) return &row;
  }
  return nullptr;
}

}  // namespace

// Selects the net through the agent, then optionally zooms to it. A failed agent answer goes back
// unchanged; otherwise a new reply is built from the counts in its data.
json select_net_reply(const json& args, zeziru::Port& io) {
  const json* net_arg = support::member(args, "net");
  // A missing net or one that is not a string becomes the empty string, and the command is still
  // sent with it.
  const std::string net = net_arg != nullptr && net_arg->is_string() ? net_arg->get<std::string>() : std::string();
  json answer = pcb::call_agent(io, pcb::AgentCommand{agent::cmd::select_net, {{"net", net}}, std::nullopt,
                                                    agent::cmd::select_net.timeout});
  const json* data = pcb::agent_data(answer);
  if (data == nullptr) return answer;
  json reply = {{"success", true},
                {"net", net},
                {"selected", member_or_null(*data, "selected")},
                {"byKind", member_or_null(*data, "byKind")}};
  // With no net name there is nothing to zoom to, and the hint about a misspelt name would
  // mislead, so both steps are skipped.
  if (net.empty()) return reply;
  if (support::true_member(args, "zoom")) {
    const json* margin = support::member(args, "margin");
    // The margin is passed on as the caller gave it, in whatever JSON type; 1.0 stands in only
    // when the key is absent.
    const json zoomed = pcb::zoom_to({{"net", net}, {"margin", margin != nullptr ? *margin : json(1.0)}}, io);
    // Only the rectangle is taken over from the zoom. The reply's success reports the selection
    // and is not changed by how the zoom went.
    reply["zoom"] = member_or_null(zoomed, "rect");
  }
  const json& selected = reply["selected"];
  // The type test comes first so that a null or missing count is not read as zero. A count of 0
  // adds the hint; 3 or null does not.
  if (selected.is_number_integer() && pcb::json_int(selected) == 0) {
    reply["_hint"] = "Nothing on the board is on that net: check the name against routing_state nets[].";
  }
  return reply;
}

json pcb_report_reply(const json& args, zeziru::Port& io) {
  // The document is opened before the command goes out, so that the report is made on it; a
  // failure to open ends the call with that failure.
  if (const auto path = support::arg_text(args, "path")) {
    if (auto failure = io.open_document(*path, pcb::kOpenBoardTimeout)) return std::move(*failure);
  }
  // Unlike the table-driven reads, this command takes its time-out from the arguments. It is
  // rounded up to whole seconds, so 1.5 s becomes 2 s and the caller's allowance is never cut
  // short.
  return pcb::call_agent(io, pcb::AgentCommand{
      agent::cmd::pcb_report,
      {{"name", support::arg_text_or(args, "name", "")}, {"want", support::arg_text_or(args, "want", "")}},
      std::nullopt,
      std::chrono::ceil<std::chrono::seconds>(support::timeout_duration(args, 60))});
}

// Works in three steps: check the arguments, read the current selection to confirm the document
// kind, then set the new selection and compare what the agent reports with what was asked.
json select_items_reply(const json& args, zeziru::Port& io) {
  const auto path = support::arg_text(args, "filePath");
  if (path) {
    if (auto failure = io.open_document(*path, pcb::kOpenBoardTimeout)) return std::move(*failure);
  }
  const std::vector<std::string> refs = design::string_list_arg(support::member(args, "refs"));
  // Named parts take precedence over clearing: {"refs": ["U1"], "clear": true} selects U1 and
  // clears nothing explicitly.
  const bool clearing = refs.empty() && support::true_member(args, "clear");
  if (refs.empty() && !clearing) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "refs: [designator], or clear: true"}};
  }
  // Without a string `where`, the extension of filePath decides, ignoring case: "A.SchDoc" gives
  // sheet, any other path or none gives board. To work on a sheet that is already current, the
  // caller must pass where: "sheet".
  std::string where;
  if (const json* w = support::member(args, "where"); w != nullptr && w->is_string()) {
    where = w->get<std::string>();
  } else {
    where = path && eda_checks::text::ends_with_ascii_nocase(*path, ".schdoc") ? "sheet" : "board";
  }
  if (where != "board" && where != "sheet") {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "where is board or sheet (got " + where + ")"}};
  }
  // The same agent command reads and writes: empty parameters only read the selection, a "set"
  // parameter replaces it.
  const auto selection = [&](AgentParams params) {
    return design::check_agent_reply(pcb::call_agent(io,
        pcb::AgentCommand{agent::cmd::selection, std::move(params), std::nullopt, agent::cmd::selection.timeout}));
  };
  // This read must come before the change. It lets a wrong document be refused while nothing has
  // been touched, which is what `mutated` false in that reply states.
  const design::AgentCheck current = selection({});
  if (!current.ok) return current.value;
  const json* kind = support::member(current.value, "kind");
  // A kind that is missing or not a string counts as a mismatch, so the selection is changed only
  // on a document positively known to be the requested one.
  if (kind == nullptr || !kind->is_string() || kind->get_ref<const std::string&>() != where) {
    const std::string shown = kind != nullptr && kind->is_string() ? kind->get<std::string>() : "different kind";
    return {{"success", false},
            {"errorCode", "wrong_document"},
            {"error", "where is " + where + ", but the current document is a " + shown + ": name the document with filePath"},
            {"document", member_or_null(current.value, "document")},
            {"mutated", false}};
  }
  // Designators are joined with semicolons and no trailing one: U1 and R2 become "U1;R2".
  std::string set;
  for (const std::string& ref : refs) set += (set.empty() ? "" : ";") + ref;
  // The clearing value starts with a control character, which no designator
  // holds: a part named "none" can still be selected.
  const design::AgentCheck changed = selection({{"set", clearing ? std::string(kClearSelection) : set}});
  if (!changed.ok) return changed.value;
  std::vector<std::string> read_back;
  for (const json& item : pcb::json_array(changed.value, "selected")) {
    // The first element of each selected item is compared as the designator; items whose first
    // element is not a string are left out of the read-back.
    if (pcb::item_at(item, 0).is_string()) read_back.push_back(pcb::item_at(item, 0).get<std::string>());
  }
  json failed = design::not_on_document_reply(refs, read_back);
  // Clearing is verified by an empty read-back. Otherwise no name may be missing and the counts
  // must match, which also catches extra parts: asking for U1 and reading back U1 and U2 is not
  // verified.
  const bool verified = clearing ? read_back.empty() : failed.empty() && read_back.size() == refs.size();
  return {{"success", verified},
          {"verified", verified},
          {"document", member_or_null(changed.value, "document")},
          {"kind", member_or_null(changed.value, "kind")},
          {"failed", std::move(failed)},
          {"selected", read_back},
          {"_hint",
           "The parts Zeziru reports selected after the call, read back: everything else is deselected. failed names "
           "designators not on this document. select_net selects a whole net; zeziru_selection reads what the user "
           "selected."}};
}

BoardReadRequest board_read_request(const Call& call) {
  return BoardReadRequest{{{"sections", support::arg_text_or(call.args, "sections", kDefaultSections)},
                           {"limit", support::arg_text_or(call.args, "limit", kDefaultLimit)}},
                          call.timeout(kBoardReadFloorSecs)};
}

json board_view_reply(const Call& call, const json& agent_reply) {
  const json data = member_or_null(agent_reply, "data");
  // The order of these tests matters: indexing a const JSON object with an absent key is
  // undefined, and get<bool> throws on another type. Only an object whose "ok" is the boolean true
  // goes on to a view.
  if (!data.is_object() || !member_or_null(data, "ok").is_boolean() || !data["ok"].get<bool>()) return agent_reply;
  json reply = {{"success", true}, {"roundtripMs", member_or_null(agent_reply, "roundtripMs")}};
  // Tested before the verb name, so all four verbs give the same reply with `raw`: the data
  // untouched and no derived view.
  if (support::flag_on(call.args, "raw")) {
    reply["raw"] = data;
    return reply;
  }
  // The verb name picks the view. The last branch takes read_board and also any name not listed
  // above it, and it returns the data together with the views.
  if (call.name == "board_summary") {
    reply["summary"] = board::read_board_summary(data);
    reply["_hint"] = "One agent round trip; every view below is derived in the bridge.";
  } else if (call.name == "rules_by_kind") {
    reply["board"] = board_or_null(data);
    reply["rulesByKind"] = board::rule_kinds(data);
  } else if (call.name == "layers_in_use") {
    reply["board"] = board_or_null(data);
    reply["copperLayersInUse"] = board::layers_with_primitives(data);
    reply["layersWithPrimitives"] = board::occupancy_sorted(data);
    reply["_hint"] =
        "copperLayersInUse = COPPER layers carrying copper, densest first \u2014 a floor, not the stack (an empty inner "
        "plane is invisible). layersWithPrimitives additionally counts silkscreen and mechanical.";
  } else {
    // The agent's payload as the catalogue promises, with the views shaped from it.
    reply["data"] = data;
    reply["board"] = board_or_null(data);
    reply["summary"] = board::read_board_summary(data);
    reply["designators"] = board::component_refs(data);
    reply["nets"] = board::nets_array(data);
    reply["layers"] = board::reply_array(data, "layers", "layers");
    reply["copperLayers"] = board::copper_layers_used(data);
    reply["rules"] = board::rules_array(data);
    reply["_hint"] =
        "The raw read behind every introspection view \u2014 record it as a test fixture with `raw:true`.";
  }
  return reply;
}

// Turns a verb into something ready to send, without contacting the agent. For an unknown verb
// `sends` is null and `missing` is filled, so a caller that tests `missing` first never reaches
// the null command.
AgentReadPlan plan_agent_read(std::string_view verb, const nlohmann::json& args) {
  const ReadRow* row = find_row(verb);
  if (row == nullptr) return AgentReadPlan{{}, {}, 0, "unknown agent read " + std::string(verb)};
  // For example, component_pins with {} stops here with "designator is required (e.g. U1)" and no
  // parameters, though the command and its time-out are still filled in.
  if (!row->required.key.empty() && !support::arg_text(args, row->required.key)) {
    return AgentReadPlan{std::string(verb), {}, read_timeout_secs(*row), std::string(row->required.error), row->command};
  }
  return AgentReadPlan{std::string(verb), row->params(args), read_timeout_secs(*row), {}, row->command};
}

// agent_read calls this without looking at the outcome, so a row's finish function also receives
// failed replies and must cope with one that has no data.
void finish_agent_read(std::string_view verb, nlohmann::json& reply) {
  const ReadRow* row = find_row(verb);
  if (row != nullptr && row->finish != nullptr) row->finish(reply);
}

// The verbs' handlers, after their rows' guards. The silkscreen read and the
// view verbs have no readiness guard: a stopped Zeziru shows as the agent's own
// failure.

json routing_state(const Call& call, Port& port) {
  return pcb::routing_state_reply(call.args, port);
}
json pour_state(const Call&, Port& port) { return pcb::pour_state(port, true); }
json silk_state(const Call&, Port& port) { return pcb::silk_state(port); }
json routing_drc(const Call& call, Port& port) { return pcb::routing_drc(call.args, port, true); }
json zoom_to(const Call& call, Port& port) { return pcb::zoom_to(call.args, port); }
json select_net(const Call& call, Port& port) { return select_net_reply(call.args, port); }
json pcb_report(const Call& call, Port& port) { return pcb_report_reply(call.args, port); }
json select_items(const Call& call, Port& port) { return select_items_reply(call.args, port); }
json selection(const Call& call, Port& port) { return design::selection(call.args, port); }

// read_board, board_summary, rules_by_kind and layers_in_use: one agent read, the view of the verb's name.
json board_view(const Call& call, Port& port) {
  // Not const, because the parameters are moved into the agent request below; only the time-out is
  // read from it afterwards.
  BoardReadRequest request = board_read_request(call);
  const json reply =
      port.call_agent(agent::AgentRequest{std::string(agent::cmd::read_board.name), std::move(request.params),
                                          std::nullopt, request.timeout});
  return board_view_reply(call, reply);
}

// The agent reads: each verb sends the agent command of its own name. Its
// arguments are checked before the readiness guard; layer_stack with edit
// arguments is an edit.
json agent_read(const Call& call, Port& port) {
  // Must come before the plan: the layer_stack row has no parameters, so {"totalMm": 1.6} would
  // otherwise be sent as a plain read and the edit silently dropped.
  if (call.name == "layer_stack" && is_stack_edit(call.args)) return design::edit_layer_stack(call.args);
  AgentReadPlan plan = plan_agent_read(call.name, call.args);
  // Both refusals return before the port is used. The text comes from the table row, or names the
  // unknown verb.
  if (!plan.missing.empty()) return {{"success", false}, {"error", plan.missing}};
  // Guards the dereference of `sends` in the next call.
  if (plan.sends == nullptr) return {{"success", false}, {"error", "unknown agent read " + std::string(call.name)}};
  nlohmann::json reply = zeziru::agent_read(port, *plan.sends, std::move(plan.params), plan.timeout_secs);
  // Runs on the reply in place, after the agent has answered; verbs whose row has no finish
  // function return the reply as it came.
  finish_agent_read(call.name, reply);
  return reply;
}

}  // namespace board
