// Document verbs composed here from one agent command each: closing an open
// document without saving, and making an open document current (board verbs
// work on the current document).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

#include "board/board/board.hpp"
#include "zeziru/agent/agent.hpp"
#include "board/design/design.hpp"
#include "board/fab/fab.hpp"
#include "board/fplayers/fplayers.hpp"
#include "board/hier/hier.hpp"
#include "projects/importdesign/importdesign.hpp"
#include "files/inspect/inspect.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/misc.hpp"
#include "desktop/ob/ob.hpp"
#include "outputs/outputs/outputs.hpp"
#include "board/pcb/pcb.hpp"
#include "verbs/port.hpp"
#include "projects/project/project.hpp"
#include "schematic/sch/pdf.hpp"
#include "files/schdoc/schdoc.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "verbs/branches.hpp"
#include "verbs/snapshot.hpp"
#include "base/support/support.hpp"
#include "desktop/win32/win32.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "eda_base/rounding.hpp"

namespace verbs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Answers the document and project verbs by turning a Call's arguments into agent commands or into
// calls of the project, importdesign and other modules. The modules take their access to the world
// as callbacks, and the live_*_io builders and the inline lambdas here supply the real ones.
// Replies are JSON objects, and a refusal is returned at once in place of the result. Several
// board reads carry no path and work on the document in front, so a board must be opened before it
// is read. kBranches ties the verb names to the handlers.
json close_document(const Call& call) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  // Two layers come back: the outer one carries a finished error reply, the inner one is empty
  // when no path was given. Both are tested before the path is used.
  const auto path_arg = support::text_arg_of(call.args, {"path", "filePath"});
  if (!path_arg) return path_arg.error();
  auto path = *path_arg;
  if (!path) {
    return {{"success", false},
            {"error", "path (or filePath) is required (absolute path of the open document to close; never saves - "
                      "zeziru_save first if anything is worth keeping)"}};
  }
  if (auto refused = support::path_text_refusal(*path, true)) return *refused;
  // Done on a copy, after the refusal check has seen the caller's own spelling: C:/work/a.PcbDoc
  // goes to the agent as C:\work\a.PcbDoc.
  std::ranges::replace(*path, '/', '\\');
  return agent::call_agent({agent::cmd::close_document, {{"path", *path}}, std::nullopt, agent::cmd::close_document.timeout});
}

// Opens the path through the agent's open command and tells three outcomes apart: refused before
// sending, taken but not answered within the wait, and answered. Only the first leaves Zeziru
// without a command.
json activate_document(const Call& call) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  const auto path_arg = support::text_arg_of(call.args, {"path", "document", "name"});
  if (!path_arg) return path_arg.error();
  const auto& path = *path_arg;
  if (!path) {
    return {{"success", false},
            {"error", "path is required (the document's full path)"},
            {"_hint", "zeziru_window_info lists what is open; board verbs need a .PcbDoc current."}};
  }
  if (auto refused = zeziru::check_document_kind(*path)) return *refused;
  // The wait is capped at 45 s whatever the caller asks: 60 s becomes 45 s, while 10 s stays 10 s.
  // An open that takes longer ends in the in_progress reply below.
  const auto wait = std::min<std::chrono::nanoseconds>(support::timeout_duration(call.args, 60), 45s);
  // The raw agent reply is not returned as it is: the diagnosis also gets the path and whether a
  // file exists there.
  json reply = zeziru::diagnose_open_reply(
      *path, agent::call_agent({agent::cmd::open, {{"path", *path}}, std::nullopt, wait}), win32::is_file(*path));
  // Keys are set on the reply further down, and nlohmann throws when a text key is used on an
  // array, a text or a number, so such a reply is wrapped first.
  if (!reply.is_object()) reply = json{{"reply", reply}};
  // A command that was taken but not answered counts as success with status in_progress, because
  // the document may still be loading. The caller is told to poll and not to open it again.
  if (agent::taken_and_unanswered(reply)) {
    // Whole seconds are reported as an integer and others as a fraction. 45 s casts to 45 and
    // compares equal, giving 45; 2.5 s casts down to 2, differs, and is given as 2.5.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
    return {{"success", true},
            {"status", "in_progress"},
            {"path", *path},
            {"lane", "agent"},
            {"windowEtiquette", "background"},
            {"waitedSec", whole == wait ? json(whole.count()) : json(std::chrono::duration<double>(wait).count())},
            {"_hint", "Still opening — poll zeziru_status until the document is current."}};
  }
  reply["lane"] = "agent";
  reply["windowEtiquette"] = "background";
  // A hint that the reply already carries is kept, since it may say more about this open than the
  // general one.
  if (!reply.contains("_hint")) reply["_hint"] = "The document is now current. An already-open document is activated, not reloaded.";
  return reply;
}

// Reads a saved OutJob and reports its groups, media and outputs; works on
// the file alone, with Zeziru closed too.
json outjob_info(const Call& call) {
  // outjobPath wins when both keys are given; filePath is looked up only when the first is
  // missing.
  const auto path = support::arg_text(call.args, "outjobPath").or_else([&] { return support::arg_text(call.args, "filePath"); });
  if (!path) return support::error_reply("bad_args", "outjobPath (.OutJob) is required", "Pass the absolute path of a saved .OutJob file.");
  const auto bytes = support::read_caller_file(*path, {.absolute = true, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes) return bytes.error();
  // nlohmann throws when it serialises text that is not valid UTF-8, so the file's bytes go
  // through a lossy conversion before any of them can reach the reply.
  return {{"success", true},
          {"outjobPath", *path},
          {"groups", inspect::outjob_info(inspect::utf8_lossy(*bytes))},
          {"_hint", "Run one container with zeziru_run_outjob {outjobPath, projectPath, medium:'<container name>'}. This "
                    "reads the saved file: save an OutJob open in Zeziru first."}};
}

json document_info(const Call&) { return project::document_info(); }

// Three decimals, halves away from zero.
constexpr auto& round_mm = eda_checks::round3;

// The open board's record: made current, then its model and layer stack read.
std::optional<json> open_board_record(const std::string& board) {
  // The reads below name no board, so this one has to be in front first. If it cannot be opened
  // there is no record at all, and the reason is dropped.
  if (zeziru::open_or_error_reply(board, 30)) return std::nullopt;
  const json model = pcb::routing_state(json::object(), live_board_io());
  // A missing or wrongly typed list gives null, so that 0 can only mean a list that was read and
  // is empty.
  const auto count = [&](const char* key) -> json {
    const json* list = support::member(model, key);
    return list != nullptr && list->is_array() ? json(list->size()) : json();
  };
  json size;
  if (support::true_member(model, "success")) {
    if (const auto box = fab::outline_points_and_bounds(model)) {
      // The bounds are two corners, low x, low y, high x, high y, and the size is their
      // difference. Corners 10, 20, 60.12345, 50 give [50.123, 30.0]. Two numbers in braces become
      // a JSON array.
      size = {round_mm((*box)[2] - (*box)[0]), round_mm((*box)[3] - (*box)[1])};
    }
  }
  // The layer count does not come from the model but from a command of its own, so it can be
  // present when the model read failed, and the other way round.
  const json stack =
      agent::call_agent({agent::cmd::layer_stack, {}, std::nullopt, agent::cmd::layer_stack.timeout});
  json layers;
  if (const json* data = support::member(stack, "data")) {
    // A copperLayers value that does not read as an integer leaves layers null; it does not fail
    // the record.
    if (const auto n = support::int_value(support::member_or_null(*data, "copperLayers"))) layers = *n;
  }
  // When the model read failed, parts and nets are null even if the reply holds such lists, so
  // half-read counts are not reported as the board's.
  const bool read = support::true_member(model, "success");
  return json{{"file", board},
              {"layers", std::move(layers)},
              {"parts", read ? count("components") : json()},
              {"nets", read ? count("nets") : json()},
              {"sizeMm", std::move(size)}};
}

// The callbacks are matched to the fields of ProjectInfoIo by position, so their order here must
// follow the order declared there. The same holds for the other builders that return a braced
// list.
project::ProjectInfoIo live_project_info_io() {
  return {[](const std::string& prj) { return hier::sch_hierarchy(json{{"project", prj}}, hier::live_hierarchy_io()); },
          [] { return zeziru::require_zeziru_ready(); },
          []() -> std::optional<json> {
            // Unwrapped by hand because the callback's type is an optional, which has no room for
            // the cause of a failed listing.
            auto open = project::agent_open_documents();
            if (!open) return std::nullopt;
            return std::move(*open);
          },
          open_board_record};
}

// Wires project creation to the live modules: templates are found and copied, a sheet and a board
// are made, the layer count is set, and documents are saved and closed. The last two callbacks
// return nothing, so project_create gets no save or close reply through them.
project::CreateIo live_create_io() {
  return {[] { return zeziru::require_zeziru_ready(); },
          [](std::string_view relative) { return zeziru::find_in_zeziru_documents(relative); },
          [](std::string_view from, std::string_view to) { return zeziru::copy_template_file(from, to); },
          [](const json& args) { return hier::sch_page(args); },
          [](const std::string& board) {
            return agent::agent_reply_data(
                agent::call_agent({agent::cmd::new_pcb, {{"path", board}}, std::nullopt, agent::cmd::new_pcb.timeout}));
          },
          [](const json& args) { return board::set_layer_count(args, live_board_io()); },
          [](const std::string& path) { surfaces::save(json{{"filePath", path}}); },
          [](const std::string& path) { project::close_agent_document(path); }};
}

json project_create(const Call& call) { return project::project_create(call.args, live_create_io()); }

// An empty optional means that the list could not be read, which is not the same as a list with no
// open documents.
std::optional<json> open_document_list() {
  auto open = project::agent_open_documents();
  if (!open) return std::nullopt;
  return std::move(*open);
}

// The lock on the project file is handed over as a callback, so project::project_rename decides
// when it is taken.
json project_rename(const Call& call) {
  return project::project_rename(call.args, {[] { return zeziru::require_zeziru_ready(); }, open_document_list,
                                             [](std::string_view prj) { return hier::lock_project_file(prj); }});
}

json project_info(const Call& call) { return project::project_info(call.args, live_project_info_io()); }

// Gives the variants code both ways to the data: the sheets, opened and read through the agent,
// and the project, opened and asked for its variants. The project file's lock comes as a callback
// here too.
project::VariantsIo live_variants_io() {
  return {[] { return zeziru::require_zeziru_ready(); },
          [](const std::string& sheet) { return zeziru::open_or_error_reply(sheet, 60); },
          [] {
            // The agent's parameters travel as texts, numbers and flags included. Pins and params
            // are switched off to keep the reply small, and the limit is 5000 entries.
            return agent::call_agent({agent::cmd::schematic_data,
                                      {{"pins", "0"}, {"params", "0"}, {"limit", "5000"}},
                                      std::nullopt,
                                      agent::cmd::schematic_data.timeout});
          },
          [](const std::string& path) { surfaces::save(json{{"filePath", path}}); },
          [](const std::string& path) { project::close_agent_document(path); },
          [](const std::string& prj) { return surfaces::open_document(json{{"filePath", prj}}); },
          [](const std::string& prj) {
            return agent::call_agent(
                {agent::cmd::project_variants, {{"path", prj}}, std::nullopt, agent::cmd::project_variants.timeout});
          },
          [](std::string_view prj) { return hier::lock_project_file(prj); }};
}

json variants(const Call& call) { return project::variants(call.args, live_variants_io()); }

json close_all_documents(const Call& call) {
  // Both callbacks return their replies, unlike the save and close callbacks of project creation
  // and variants, so close_all_documents can tell how each document fared.
  return project::close_all_documents(
      call.args, {[](const std::string& path) { return surfaces::save(json{{"filePath", path}}); },
                  [](const std::string& path) { return project::close_agent_document(path); }});
}

// The board's parts come from the agent (at most 2000), the symbols from the
// saved sheets; the matched parts are selected through the selection verb's own
// read, whose reply is not needed.
json cross_probe(const Call& call) {
  // The two board reads take no path and so act on the board in front: the open callback has to
  // run before them. The sheets are read from disk and need no such order.
  return project::cross_probe(
      call.args,
      {[] { return zeziru::require_zeziru_ready(); },
       [](const std::string& path) { return zeziru::open_or_error_reply(path, 60); },
       [] { return pcb::routing_state(json::object(), live_board_io()); },
       [] {
         return agent::call_agent({agent::cmd::component_data,
                                   {{"designator", ""}, {"limit", "2000"}},
                                   std::nullopt,
                                   agent::cmd::component_data.timeout});
       },
       [](const std::string& sheet) { return schdoc::read_sheet_file(json{{"path", sheet}, {"pins", false}}); },
       [](const json& refs) { design::selection(json{{"select", refs}}, live_board_io()); }});
}

json project_snapshot(const Call& call) {
  // The verbs:: qualifier is needed: without it the name would find this handler itself, because
  // the unnamed namespace is searched first. The clock is passed in as a callback, in Unix
  // seconds.
  return verbs::project_snapshot(call.args, {[] { return zeziru::require_zeziru_ready(); },
                                      [](const json& args) { return sch::export_pdf(args); },
                                      [] { return support::now_unix_secs(); }});
}

json read_footprint(const Call& call) { return fplayers::read_footprint(call.args); }

// The 3D models go through the add-body verb as the dispatcher answers it.
json edit_footprint(const Call& call) {
  return project::edit_footprint(
      call.args,
      {[] { return zeziru::require_zeziru_ready(); },
       [](const std::string& path) { return zeziru::open_or_error_reply(path, 60); },
       [](const json& args) { return fplayers::read_footprint(args); },
       [](const std::string& name, const std::string& path, const std::string& script) {
         // The script is the request's payload, apart from the name and path parameters; the other
         // commands sent from this file have no payload.
         return agent::call_agent({agent::cmd::edit_fp, {{"name", name}, {"path", path}}, script, agent::cmd::edit_fp.timeout});
       },
       [](const json& args) { return dispatch_verb("add_body", args); },
       [](const std::string& path) { return surfaces::save(json{{"filePath", path}}); },
       {}});
}

json import_kicad(const Call& call) { return outputs::import_kicad(call.args); }

// The rename goes through project_rename's own branch, so that it is what a
// caller of that verb gets.
json import_design(const Call& call) {
  // Built once, on the first call, by a lambda that runs on the spot. None of the callbacks
  // captures anything from the call, so the same set can serve later calls with other arguments.
  static const importdesign::ImportIo io = [] {
    importdesign::ImportIo live;
    // steps is a reference passed straight through, so what the wizard run writes there is seen by
    // the caller of this callback. The wizard's own live callbacks are made anew for each run.
    live.run_wizard = [](const std::vector<std::string>& files, const std::optional<std::string>& output_dir, json& steps) {
      return importdesign::run_import_wizard(files, output_dir, steps, importdesign::live_wizard_io());
    };
    live.ready = [] { return zeziru::require_zeziru_ready(); };
    live.shell_approval = [](std::string_view reason) { return ob::request_shell_approval(reason); };
    live.agent_stop = [] { return lifecycle::agent_stop(); };
    live.agent_start = [](std::chrono::seconds limit) { return lifecycle::agent_start(limit); };
    live.import_kicad = [](const json& args) { return outputs::import_kicad(args); };
    live.call_agent = [](const agent::AgentRequest& request) { return agent::call_agent(request); };
    live.save = [](const json& args) { return surfaces::save(args); };
    live.dispatch = [](std::string_view verb, const json& args) { return dispatch_verb(verb, args); };
    live.project_rename = [](const json& args) { return dispatch_verb("project_rename", args); };
    // Returns the result of register_run, which end_run below needs as an id to close the run
    // again.
    live.register_run = [](std::string_view name) { return misc::register_run(name); };
    live.end_run = [](std::uint64_t id) { misc::end_run(id); };
    return live;
  }();
  return importdesign::import_design(call.args, io);
}

// The handlers have internal linkage, so this table is the only way to them from outside: a new
// verb needs a row here. The array's size follows from the rows.
constexpr std::array kBranches = {Branch{"activate_document", &activate_document},
                                  Branch{"close_all_documents", &close_all_documents},
                                  Branch{"close_document", &close_document},
                                  Branch{"cross_probe", &cross_probe},
                                  Branch{"document_info", &document_info},
                                  Branch{"edit_footprint", &edit_footprint},
                                  Branch{"import_kicad", &import_kicad},
                                  Branch{"import_design", &import_design},
                                  Branch{"outjob_info", &outjob_info},
                                  Branch{"project_create", &project_create},
                                  Branch{"project_info", &project_info},
                                  Branch{"project_rename", &project_rename},
                                  Branch{"project_snapshot", &project_snapshot},
                                  Branch{"variants", &variants},
                                  Branch{"read_footprint", &read_footprint}};

}  // namespace

namespace families {
// The span points into a table with static storage, so it stays valid after the return.
std::span<const Branch> project() { return kBranches; }
}  // namespace families

}  // namespace verbs
