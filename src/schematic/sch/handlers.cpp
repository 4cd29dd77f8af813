// The handlers of the verbs that read the open sheet's parts through the
// agent, with the saved file as fallback, of the saved sheet read without
// Zeziru, of annotation and the board update, and of the project snapshot,
// whose PDFs are the schematic export's; each named by its manifest row.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <map>
#include <set>

#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "files/schdoc/schdoc.hpp"
#include "projects/project/snapshot.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "schematic/sch/pdf.hpp"
#include "schematic/sch/annotate.hpp"
#include "schematic/sch/sch.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/zeziru/port.hpp"

namespace sch {

using nlohmann::json;

bool flag_is_true(const json& object, std::string_view key) { return support::true_member(object, key); }

// The parts sit two levels down: data.components is an object with its own "ok" flag, and the
// array is the "components" inside it. Any break in that chain gives an empty array, so callers
// can take the size or loop without further checks.
json schematic_components(const json& data) {
  const json* components = support::member(data, "components");
  if (components == nullptr || !support::true_member(*components, "ok")) return json::array();
  const json* inner = support::member(*components, "components");
  return inner != nullptr && inner->is_array() ? *inner : json::array();
}

// The caller's pos is the cursor: it is left one past the part that matched, so repeated calls
// walk the list. With parts R1, one without a designator, and R2, starting at 0, the calls give R1
// (pos 1), R2 (pos 3), then nullopt.
std::optional<std::string> first_designator(const json& components, std::size_t& pos) {
  if (!components.is_array()) return std::nullopt;
  while (pos < components.size()) {
    // pos moves on before the designator is tested, so a part without a text designator is skipped
    // and cannot stall the loop.
    const json* d = support::member(components[pos++], "designator");
    if (d != nullptr && d->is_string()) return d->get<std::string>();
  }
  return std::nullopt;
}

json schematic_designators(const json& components) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (auto d = first_designator(components, pos)) names.push_back(std::move(*d));
  // The sort has to come before std::unique, which drops only neighbouring repeats: U1, R2, U1
  // must first bring its two U1 entries together to end up with one.
  std::ranges::stable_sort(names, [](const std::string& a, const std::string& b) { return agent::natural_cmp(a, b) < 0; });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// A missing or non-text name becomes JSON null, so the reply built in read_schematic has its
// "document" key either way.
json reply_document(const json& data) {
  const json* document = support::member(data, "document");
  return document != nullptr && document->is_string() ? *document : json(nullptr);
}

namespace {

// "1" or "0" for a flag that is on unless it is the JSON false, or off unless it is the JSON true.
std::string flag_text(bool on) { return on ? "1" : "0"; }

// The shortest decimal form of a number: 60, 7.5.
std::string shortest_number(double v) {
  // to_chars writes no terminating zero, so the string is built from the start and end pointers.
  // The shortest form of a double fits well within 64 characters.
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return ec == std::errc{} ? std::string(buf.data(), end) : std::string("0");
}

// Matches by substring, so a longer errorCode that contains either word counts too; a missing or
// non-text code does not.
bool timed_out(const json& reply) {
  const json* code = support::member(reply, "errorCode");
  if (code == nullptr || !code->is_string()) return false;
  const std::string& text = code->get_ref<const std::string&>();
  return text.find("timed_out") != std::string::npos || text.find("timeout") != std::string::npos;
}

// Parts whose parameters Zeziru did not read in time get those of the saved file.
void fill_skipped_params(json& reply, const std::optional<std::string>& path, double budget) {
  // Points into the caller's reply, so the edits below change it in place. contains() is asked
  // first because operator[] on an object would insert a null "data".
  json* data = reply.is_object() && reply.contains("data") ? &reply["data"] : nullptr;
  if (data == nullptr || !data->is_object()) return;
  const json* skipped = support::member(*data, "paramsSkipped");
  if (skipped == nullptr || !skipped->is_array()) return;
  std::vector<std::string> names;
  for (const json& s : *skipped) {
    if (s.is_string()) names.push_back(s.get<std::string>());
  }
  // With no part skipped the reply stays as it was, without paramsComplete or a hint.
  if (names.empty()) return;
  if (path) {
    // Pins are left out because only the parameters are copied. The map below holds pointers into
    // this object, so it must outlive the map and stay unmodified.
    const json file = schdoc::read_sheet_file(json{{"path", *path}, {"pins", false}, {"params", true}});
    std::map<std::string, const json*> by_designator;
    if (const json* parts = support::member(file, "components"); parts != nullptr && parts->is_array()) {
      for (const json& c : *parts) {
        // When several parts in the file share a designator, the last one replaces the earlier
        // ones.
        if (const json* d = support::member(c, "designator"); d != nullptr && d->is_string()) by_designator[d->get<std::string>()] = &c;
      }
    }
    const std::set<std::string> wanted(names.begin(), names.end());
    if (auto live = data->find("components"); live != data->end() && live->is_array()) {
      for (json& c : *live) {
        if (!c.is_object()) continue;
        const std::string designator = support::text_member(c, "designator");
        const auto found = by_designator.find(designator);
        // A live part is touched only if it was listed as skipped and the file has it too; the
        // others keep what the agent sent.
        if (!wanted.contains(designator) || found == by_designator.end()) continue;
        c["params"] = support::member_or_null(*found->second, "params");
        // Set on each part that was filled, so the caller can tell saved parameters from live ones
        // within one reply.
        c["paramsFromFile"] = true;
      }
    }
  }
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
  (*data)["paramsComplete"] = false;
  (*data)["_paramsHint"] = "Zeziru took longer than " + shortest_number(budget) + " s over the parameters (ovix/ferrolink#28), so " +
                           joined +
                           "'s came from the SAVED sheet where filePath was given (paramsFromFile): unsaved edits to "
                           "them are not there. paramBudgetSec raises the budget (up to 100).";
}

}  // namespace

SchematicDataPlan schematic_data_plan(const json& args) {
  double budget = 60;
  if (const json* b = support::member(args, "paramBudgetSec"); b != nullptr && b->is_number()) budget = b->get<double>();
  // Holds the budget to 0 through 100 seconds, which also keeps the later cast to whole
  // milliseconds in range: 250 becomes 100 and is sent as 100000, -5 becomes 0, and 7.5 is sent as
  // 7500.
  budget = std::clamp(budget, 0.0, 100.0);
  // The agent parameters are all text, while the budget is also returned as seconds for the hint
  // that fill_skipped_params writes.
  return {{{"designator", support::arg_text_or(args, "designator", "")},
           {"limit", support::arg_text_or(args, "limit", "500")},
           {"pins", flag_text(support::flag_not_off(args, "pins"))},
           {"params", flag_text(support::flag_on(args, "params"))},
           {"paramNamesOnly", flag_text(support::flag_on(args, "paramNamesOnly"))},
           {"paramBudgetMs", std::to_string(static_cast<std::int64_t>(budget * 1000))}},
          budget};
}

// Handles two separate cases: a reply that arrived with some parameters skipped is patched first,
// and a reply that timed out is replaced by the saved file. Without a path, or without a timeout,
// the live reply goes back.
json schematic_data_reply(json live, const std::optional<std::string>& path, const SchematicDataPlan& plan) {
  fill_skipped_params(live, path, plan.budget);
  if (!timed_out(live) || !path) return live;
  // Reads the flags back from the plan, so the file is read with the same pins and params choice
  // that the agent was sent. A name the plan lacks counts as off.
  const auto sent = [&](std::string_view name) {
    for (const auto& [n, v] : plan.params) {
      if (n == name) return v == "1";
    }
    return false;
  };
  json file = schdoc::read_sheet_file(json{{"path", *path}, {"pins", sent("pins")}, {"params", sent("params")}});
  // If the file cannot be read either, the caller gets the live reply with its timeout code, not
  // the file's error.
  if (!support::true_member(file, "success")) return live;
  file["fromFile"] = true;
  file["liveReadError"] = support::member_or_null(live, "errorCode");
  file["_hint"] =
      "Zeziru did not answer in time, so this is the SAVED file read without Zeziru (zeziru_read_sheet_file): "
      "unsaved edits are not in it. Report the live timeout on ovix/ferrolink#28 with the sheet if you can.";
  return file;
}

// The row guards read_schematic; schematic_data checks its path first, and its
// agent read guards itself.
json read_schematic(const zeziru::Call& call, zeziru::Port& port) {
  const auto& args = call.args;
  // Parameters are included here unless switched off, whereas schematic_data_plan includes them
  // only when asked.
  agent::AgentRequest request{agent::cmd::read_schematic,
                              {{"sections", support::arg_text_or(args, "sections", "components")},
                               {"params", flag_text(support::flag_not_off(args, "params"))},
                               {"limit", support::arg_text_or(args, "limit", "500")}},
                              std::nullopt,
                              call.timeout(90)};
  json reply = port.call_agent(request);
  const json* data = support::member(reply, "data");
  // A reply without data, or whose data is not marked ok, goes back unchanged, so the agent's own
  // error reaches the caller.
  if (data == nullptr || !support::true_member(*data, "ok")) return reply;
  json components = schematic_components(*data);
  json designators = schematic_designators(components);
  // Counted, like the designators above, before the parts are moved into the result; a size taken
  // after the move would not be reliable.
  const std::size_t count = components.size();
  return {{"_hint", "The CURRENT sheet only — a hierarchical parent holds sheet symbols, not parts."},
          {"components", std::move(components)},
          {"count", count},
          {"designators", std::move(designators)},
          {"document", reply_document(*data)},
          {"roundtripMs", support::member_or_null(reply, "roundtripMs")},
          {"success", true}};
}

json schematic_data(const zeziru::Call& call, zeziru::Port& port) {
  const json& args = call.args;
  if (auto refusal = surfaces::check_surface_path(args, {"filePath", "sheet"})) return std::move(*refusal);
  // Here "filePath" wins over "sheet", the reverse of sheet_arg, which matters when a caller
  // passes both.
  std::optional<std::string> path = support::arg_text(args, "filePath");
  if (!path) path = support::arg_text(args, "sheet");
  if (path) {
    if (!eda_checks::text::to_lower(*path).ends_with(".schdoc")) {
      return support::error_reply("not_a_sheet", *path + " is not a .SchDoc",
                                  "schematic_data reads a schematic sheet; a .SchLib is read with zeziru_read_symbol / "
                                  "zeziru_list_library.");
    }
    // The named sheet is opened before the agent reads, and a refusal ends the call there. With no
    // path nothing is opened, and schematic_data_reply has no file to fall back on.
    if (auto refusal = port.open_document(*path, std::chrono::seconds(60))) return std::move(*refusal);
  }
  SchematicDataPlan plan = schematic_data_plan(args);
  json live = zeziru::agent_read(port, agent::cmd::schematic_data, plan.params, 120);
  // The same plan that shaped the request goes along, since the fallback needs its flags and the
  // hint its budget.
  return schematic_data_reply(std::move(live), path, plan);
}

// Passing only the arguments picks the one-parameter overload, so this is not recursion;
// update_pcb below works the same way.
json annotate(const zeziru::Call& call, zeziru::Port&) { return annotate(call.args); }
json update_pcb(const zeziru::Call& call, zeziru::Port&) { return update_pcb(call.args); }
json read_sheet_file(const zeziru::Call& call, zeziru::Port&) { return schdoc::read_sheet_file(call.args); }
// The snapshot prints its PDFs through the schematic export.
json project_snapshot(const zeziru::Call& call, zeziru::Port& port) {
  // The PDF export and the clock are handed over as callables, so the snapshot code can run both
  // without calling into this namespace by name.
  return project::project_snapshot(call.args, port,
                                   {[](const json& args) { return export_pdf(args); },
                                    [] { return support::now_unix_secs(); }});
}

}  // namespace sch
