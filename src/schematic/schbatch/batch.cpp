// The batch run: ops validated and rewritten before anything runs, the
// sheet opened and fingerprinted, each op dispatched in turn with a cancel
// check between them, and on a failure as many undo steps as ops succeeded,
// then up to four fingerprints to tell whether the sheet came back.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/misc/misc.hpp"
#include "projects/project/project.hpp"
#include "schematic/schbatch/schbatch.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "base/clocks/clocks.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text_ascii.hpp"

namespace schbatch {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Runs a list of schematic edits on one sheet and judges the outcome by comparing the sheet's
// content with a baseline taken before the first edit. sch_batch has plan_ops turn the request
// into verb names with ready arguments, passes these one by one to io.dispatch, and has
// sheet_snapshot boil two read replies down to ten hashes that can be compared. The outside is
// reached through BatchIo, which batch_io binds to a Port. The calls share the open document and
// its undo steps, so the order open, baseline, edits, comparison must hold.
constexpr std::array<std::string_view, 21> kBatchVerbs = {
    "sch_place_part", "sch_connect_pins", "sch_connect",       "sch_edit",          "sch_edit_label",
    "sch_junction",   "sch_no_connect",   "sch_label",         "sch_wire",          "sch_bus",
    "sch_bus_entry",  "sch_connect_to_bus", "sch_text",        "sch_delete_wire",   "sch_split_wire",
    "sch_move_region", "sch_reset_fields", "sch_update_from_library", "sch_swap_part", "sch_fix_connectivity",
    "annotate"};

// The keys of a snapshot, and so the names that differs can report. Apart from parts, each doubles
// as the member name looked up in the sch_items reply, so a misspelt entry would hash an empty
// list and hide changes.
constexpr std::array<std::string_view, 10> kCategories = {"busEntries", "buses",      "junctions", "labels", "noConnects",
                                                          "parts",      "powerPorts", "sheets",    "texts",  "wires"};

std::string lower(std::string_view text) { return eda_checks::text::ascii_lower(text); }

std::string verb_list() {
  std::string out;
  for (const auto name : kBatchVerbs) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

// mutated can be a flat false because plan_ops, which builds these refusals, finishes before any
// op is dispatched. failedOp counts from zero.
json bad_op(std::size_t index, std::string error) {
  return {{"success", false}, {"errorCode", "bad_op"}, {"failedOp", index}, {"error", std::move(error)}, {"mutated", false}};
}

struct PlannedOp {
  std::string name;
  json args;
};

// Returns the first refusal it meets, so a bad third op stops the batch before the first has
// touched the sheet. A missing project matters here to annotate alone.
std::expected<std::vector<PlannedOp>, json> plan_ops(const json& ops, const std::string& sheet,
                                                    const std::optional<std::string>& project) {
  std::vector<PlannedOp> plan;
  // Both sides of the sheet comparison go through agent_param_value and lower, so a path that
  // differs in letter case still names the same sheet.
  const std::string batch_sheet = lower(agent::agent_param_value(sheet));
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const json& op = ops[i];
    const json* name_value = support::member(op, "op");
    if (name_value == nullptr || !name_value->is_string()) return std::unexpected(bad_op(i, "every op needs op: the name of a schematic verb"));
    std::string name = name_value->get<std::string>();
    if (name.starts_with("zeziru_")) name = name.substr(7);
    if (std::ranges::find(kBatchVerbs, name) == kBatchVerbs.end()) {
      return std::unexpected(bad_op(i, name + " is not a schematic edit a batch runs (one of " + verb_list() + ")"));
    }
    json args = op;
    args.erase("op");
    // annotate works on a project, so no sheet is added to it; a projectPath given in the op wins
    // over the batch's own.
    if (name == "annotate") {
      if (!project) return std::unexpected(bad_op(i, "annotate needs the sheet's project: none beside the sheet lists it"));
      if (!args.contains("projectPath")) args["projectPath"] = *project;
    } else {
      if (const json* own = support::member(args, "sheet"); own != nullptr && own->is_string()) {
        const std::string& text = own->get_ref<const std::string&>();
        if (lower(agent::agent_param_value(text)) != batch_sheet) {
          return std::unexpected(bad_op(i, "op " + std::to_string(i) + " names another sheet (" + text + "): a batch edits one sheet"));
        }
      }
      args["sheet"] = sheet;
    }
    // Overrides a save given in the op, since a later op may still fail and have this one undone.
    args["save"] = false;
    plan.push_back({std::move(name), std::move(args)});
  }
  return plan;
}

// Counts this sheet's compile messages by class. A failed compile or a reply without a messages
// array gives an empty object, which reads the same as a sheet without messages.
json erc_by_class(const std::string& project, const std::string& sheet, const BatchIo& io) {
  const json reply = io.dispatch("compile", {{"projectPath", project}, {"limit", 2000}});
  json counts = json::object();
  const std::string name = lower(support::path_file_name(sheet));
  const json* messages = support::member(reply, "messages");
  if (!support::true_member(reply, "success") || messages == nullptr || !messages->is_array()) return counts;
  for (const json& m : *messages) {
    // Drops the messages of other documents. Comparing the end of the text accepts a bare file
    // name as well as a full path.
    if (!lower(support::text_member(m, "document")).ends_with(name)) continue;
    const json* cls = support::member(m, "class");
    const std::string key = cls != nullptr && cls->is_string() ? cls->get<std::string>() : "?";
    counts[key] = counts.value(key, 0) + 1;
  }
  return counts;
}

// A reply fails unless success is true, and also when its data carries ok as false; a missing ok
// passes.
bool op_failed(const json& reply) {
  if (!support::true_member(reply, "success")) return true;
  const json* data = support::member(reply, "data");
  return data != nullptr && support::false_member(*data, "ok");
}

json differing(const SheetSnapshot& before, const SheetSnapshot& after) {
  json out = json::array();
  for (const auto& [category, hash] : before) {
    const auto found = after.find(category);
    if (found == after.end() || found->second != hash) out.push_back(category);
  }
  return out;
}

// Removes the run on every path out of the loop.
struct RunGuard {
  const BatchIo& io;
  std::uint64_t id;
  ~RunGuard() { io.end_run(id); }
};

}  // namespace

// The lambdas fill BatchIo by position, so their order must follow its fields. Several hold the
// port by reference, so the port must outlive the returned object.
BatchIo batch_io(zeziru::Port& port) {
  return {[&port] { return port.require_ready(); },
          [&port](std::string_view verb, const json& args) { return port.run_verb(verb, args); },
          [&port](std::string_view process, std::string_view params) {
            return port.call_agent({agent::cmd::run_process,
                                    {{"process", std::string(process)}, {"params", std::string(params)}},
                                    std::nullopt,
                                    30s});
          },
          [&port](const std::string& path, std::uint64_t secs) {
            return port.open_document(path, std::chrono::seconds(secs));
          },
          [&port](std::chrono::nanoseconds d) { port.sleep_for(d); },
          [](std::string_view name) { return misc::register_run(name); },
          [](std::string_view step) { misc::set_run_step(step); },
          [] { return misc::run_cancel_requested(); },
          [](std::uint64_t id) { misc::end_run(id); }};
}

std::optional<SheetSnapshot> sheet_snapshot(const std::string& sheet, const BatchIo& io) {
  const json data = io.dispatch("schematic_data", {{"filePath", sheet}});
  if (support::false_member(data, "success")) return std::nullopt;
  const json items = io.dispatch("sch_items", {{"sheet", sheet}});
  return snapshot_of(data, items);
}

json sch_batch(const json& args, const BatchIo& io) {
  // ready and open hand back a value when they refuse and nothing when they succeed, so a true
  // test means failure.
  if (auto refusal = io.ready()) return std::move(*refusal);
  auto sheet = support::arg_text(args, "filePath");
  if (!sheet) sheet = support::arg_text(args, "sheet");
  if (!sheet || !lower(*sheet).ends_with(".schdoc")) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "filePath (the .SchDoc) is required"}};
  }
  const json* ops = support::member(args, "ops");
  if (ops == nullptr || !ops->is_array() || ops->empty()) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "ops: [{op: a schematic verb, ...its arguments}] is required"}};
  }
  std::optional<std::string> project = support::arg_text(args, "projectPath");
  if (!project) project = project::find_project_for_document(*sheet);
  auto plan = plan_ops(*ops, *sheet, project);
  if (!plan) return std::move(plan.error());
  // A dry run ends before the sheet is opened and lists the arguments as plan_ops rewrote them.
  if (support::true_member(args, "dryRun")) {
    json listed = json::array();
    for (const PlannedOp& op : *plan) listed.push_back({{"op", op.name}, {"args", op.args}});
    return {{"success", true}, {"dryRun", true}, {"mutated", false}, {"plan", std::move(listed)},
            {"_hint", "Every op is a schematic verb this batch runs, on this sheet. Call again without dryRun to apply them."}};
  }
  if (auto refusal = io.open(*sheet, 60)) return std::move(*refusal);
  // Without a project, or with erc false, ercBefore and ercAfter both stay null.
  const bool compiles = !support::false_member(args, "erc") && project.has_value();
  const json erc_before = compiles ? erc_by_class(*project, *sheet, io) : json(nullptr);
  // The baseline for every later comparison, so it is read after the open and the compile but
  // before the first op.
  const std::optional<SheetSnapshot> first = sheet_snapshot(*sheet, io);
  if (!first) {
    return {{"success", false}, {"errorCode", "sheet_unread"},
            {"error", "the sheet's items could not be read, so a failed batch could not be checked back: nothing was run"}};
  }
  // Registered after the last early refusal and kept until the function returns, so the undo steps
  // and closing reads still belong to the run.
  const RunGuard run{io, io.register_run("sch_batch")};
  json results = json::array();
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const PlannedOp& op = (*plan)[i];
    io.set_run_step("op " + std::to_string(i) + ": " + op.name);
    const bool cancelled = io.run_cancel_requested();
    // A cancel becomes a failed reply without the op being dispatched, so it takes the same undo
    // path as a failure. It is looked for before each op; this loop does not ask again after the
    // last one.
    const json reply = cancelled ? json{{"success", false}, {"errorCode", "cancelled"}, {"error", "cancelled by cancel_run"}}
                                 : io.dispatch(op.name, op.args);
    if (!op_failed(reply)) {
      results.push_back({{"op", op.name}, {"output", reply}});
      continue;
    }
    // The undo acts on the document in focus, and an op may have left
    // another in front (placing a part opens its library): the sheet comes
    // to the front first, and without it no undo step is sent.
    std::size_t undone = 0;
    // The negation means the sheet did open. If op 2 fails, ops 0 and 1 have run and two undo
    // steps are sent; if op 0 fails none is, yet the checks below still tell whether it left a
    // trace.
    if (i > 0 && !io.open(*sheet, 60)) {
      for (; undone < i; ++undone) io.run_process("Sch:Undo", "");
    }
    // Stays in the reply when none of the four reads succeeds, so an unread sheet is answered as
    // partial.
    json differs = json::array({"unread"});
    bool restored = false;
    for (int check = 0; check < 4 && !restored; ++check) {
      // The first check comes at once and each later one after 1.5 seconds, at most 4.5 seconds of
      // pauses, which allows for a sheet that comes back late.
      if (check > 0) io.sleep(1500ms);
      if (const auto now = sheet_snapshot(*sheet, io)) {
        differs = differing(*first, *now);
        restored = differs.empty();
      }
    }
    const json* error = support::member(reply, "error");
    return {{"success", false},
            {"errorCode", !restored ? "partial" : cancelled ? "cancelled" : "op_failed"},
            {"failedOp", i},
            {"op", op.name},
            {"error", error != nullptr && error->is_string() ? *error : json("the op failed")},
            {"reply", reply},
            {"results", std::move(results)},
            {"mutated", !restored},
            {"undone", undone},
            {"restored", restored},
            {"differs", std::move(differs)},
            {"_hint", restored ? "The batch was taken back: the sheet is as it was before it. Fix failedOp and run the batch again."
                               : "PARTIAL: the ops in results ran and Undo did not bring the sheet back to where it was: "
                                 "differs names what is not as it was. Read it (schematic_data, sch_items) before going "
                                 "on; Zeziru's Edit > Undo can step further back by hand."}};
  }
  // If this read fails the batch is reported as mutated; only a snapshot equal to the baseline
  // makes that false.
  const std::optional<SheetSnapshot> second = sheet_snapshot(*sheet, io);
  const json erc_after = compiles ? erc_by_class(*project, *sheet, io) : json(nullptr);
  return {{"success", true},
          {"results", std::move(results)},
          {"mutated", !(second && *first == *second)},
          {"ercBefore", erc_before},
          {"ercAfter", erc_after},
          {"undoSteps", plan->size()},
          {"_hint", "Applied in order on the open sheet, unsaved: zeziru_save {filePath} keeps it. Each op is one of "
                    "Zeziru's undo steps (undoSteps). ercBefore and ercAfter are the sheet's Messages by class from a "
                    "compile before and after (erc:false skips both)."}};
}

// ---- Fingerprints -----------------------------------------------------------

std::string sorted_json_lines(const json& list) {
  if (!list.is_array()) return {};
  std::vector<std::string> lines;
  for (const json& m : list) lines.push_back(eda_checks::jsonio::dump(m));
  // Sorting makes a list that arrives in another order give the same text. Duplicates keep their
  // own lines, so a second equal item still changes the hash.
  std::ranges::sort(lines);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : "\n") + lines[i];
  return out;
}

std::string polyline_text(const json& points) {
  std::vector<std::pair<double, double>> kept;
  if (points.is_array()) {
    for (const json& p : points) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) continue;
      const std::pair<double, double> q{p[0].get<double>(), p[1].get<double>()};
      if (!kept.empty() && kept.back() == q) continue;
      if (kept.size() >= 2) {
        const auto& a = kept[kept.size() - 2];
        const auto& b = kept.back();
        const double ux = b.first - a.first, uy = b.second - a.second;
        const double vx = q.first - b.first, vy = q.second - b.second;
        // A positive dot product with a near-zero cross product means b lies inside a straight
        // run: for 0,0 5,0 10,0 they are 25 and 0, and 5,0 is dropped. For 0,0 10,0 4,0 the dot
        // product is -60, so a line that doubles back keeps its turning point. a and b refer into
        // kept, so the pop must be their last use.
        if (ux * vx + uy * vy > 0 && std::abs(ux * vy - uy * vx) < 1e-6) kept.pop_back();
      }
      kept.push_back(q);
    }
  }
  const auto text = [](auto begin, auto end) {
    std::string out;
    for (auto it = begin; it != end; ++it) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%.4f,%.4f", it->first, it->second);
      out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
  };
  const std::string forward = text(kept.begin(), kept.end());
  const std::string backward = text(kept.rbegin(), kept.rend());
  // The direction of drawing drops out: 0,0 to 10,0 and 10,0 to 0,0 both give the form that starts
  // with 0.0000.
  return std::min(forward, backward);
}

std::optional<SheetSnapshot> snapshot_of(const json& schematic_data, const json& sch_items) {
  if (support::false_member(schematic_data, "success") || support::false_member(sch_items, "success")) return std::nullopt;
  const json* data = support::member(schematic_data, "data");
  const json* components = data != nullptr ? support::member(*data, "components") : nullptr;
  if (components == nullptr || !components->is_array()) components = support::member(schematic_data, "components");
  json parts = json::array();
  if (components != nullptr && components->is_array()) {
    for (const json& c : *components) {
      json row = json::array();
      // A missing key becomes null, so each value keeps its place in the row. The rows stay in the
      // reply's order, unlike the lists below, which are sorted.
      for (const char* key : {"designator", "libReference", "xMil", "yMil", "orientation", "params"}) {
        row.push_back(support::member_or_null(c, key));
      }
      parts.push_back(std::move(row));
    }
  }
  SheetSnapshot snap;
  snap["parts"] = support::fnv1a_hex(eda_checks::jsonio::dump(parts));
  for (const char* list : {"wires", "buses"}) {
    json texts = json::array();
    if (const json* items = support::member(sch_items, list); items != nullptr && items->is_array()) {
      for (const json& item : *items) {
        const json* pts = support::member(item, "points");
        // Wires and buses count by their course alone; other members of an item do not reach the
        // hash.
        texts.push_back(polyline_text(pts != nullptr ? *pts : json()));
      }
    }
    snap[list] = support::fnv1a_hex(sorted_json_lines(texts));
  }
  for (const auto category : kCategories) {
    // parts, wires and buses are already filled above; hashing the raw items over them would lose
    // the normalised form.
    if (snap.contains(std::string(category))) continue;
    const json* items = support::member(sch_items, category);
    snap[std::string(category)] = support::fnv1a_hex(sorted_json_lines(items != nullptr ? *items : json()));
  }
  return snap;
}

// The verb's handler: it guards itself through its seams.
json sch_batch(const zeziru::Call& call, zeziru::Port& port) { return sch_batch(call.args, batch_io(port)); }

}  // namespace schbatch
