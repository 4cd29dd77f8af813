// The placement and 3D verbs answered in the service. bodies, height_check,
// check_clearance and placement_check: the body boxes and the board model
// handed to the checks engine (src/board/bodies/). generate_body: the
// engine's body generator run on the caller's arguments (its name taken from
// the output path, loose top-level dimensions folded into dimensionsMm), its
// STEP text written to outputPath through a temporary file and a rename.
// place_decoupling: the engine's decoupling plan on the board model and its
// body boxes; with `apply` true its moveArgs go to move_parts.
// check_orientation: the engine's quarter-turn scoring on the board model,
// answered here with the service's own arguments and hint.
// footprint_from_land_pattern: the footprint module's spec built by the
// library verbs' build_footprint and add_body handlers.
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "board/bodies/bodies.hpp"
#include "zeziru/agent/commands.hpp"
#include "libraries/footprint/footprint.hpp"
#include "board/fplayers/fplayers.hpp"
#include "libraries/footprint/fpupdate.hpp"
#include "outputs/geom3d/geom3d.hpp"
#include "board/design/design.hpp"
#include "projects/layermap_verb/layermap_verb.hpp"
#include "libraries/library/library.hpp"
#include "zeziru/prefs/prefs.hpp"
#include "eda_checks/eda_checks.hpp"
#include "zeziru/agent/agent.hpp"
#include "projects/project/project.hpp"
#include "board/route/route.hpp"
#include "board/silk/silkcheck.hpp"
#include "board/silk/silkplace.hpp"
#include "board/silk/svgart.hpp"
#include "board/pcb/pcb.hpp"
#include "eda_checks/space.hpp"
#include "eda_base/text_ascii.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "verbs/port.hpp"
#include "verbs/branches.hpp"
#include "verbs/plans.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;

// The dimension keys a caller may give beside dimensionsMm, in reply order.
constexpr std::array<std::string_view, 18> kTopLevelDimensions = {
    "pins", "rows", "cols", "A", "A1", "b", "c", "D", "D1", "D2", "E", "E1", "E2", "e", "L", "L1", "H", "W"};

// The file name of a Windows or POSIX path without its last extension;
// "body" when the path ends in a separator.
std::string body_name(std::string_view path) {
  const std::string_view file = support::path_file_name(path);
  if (file.empty()) return "body";
  // These two are kept whole, because cutting at the last dot would turn ".." into ".".
  if (file == "." || file == "..") return std::string(file);
  // Only the last extension goes: "SOT23.v2.step" gives "SOT23.v2". A name whose only dot comes
  // first, such as ".step", is kept whole.
  const auto dot = file.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot));
}

// The path is checked, the engine is run on a changed copy of the arguments, the STEP text is
// written, and the reply then carries the path in place of the text.
json generate_body(const Call& call) {
  const json& args = call.args;
  const auto output = support::arg_text(args, "outputPath");
  if (!output) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "outputPath (.step) is required"}};
  }
  // One rule serves both the check here and the write below. Checking first refuses a bad path
  // before the engine does any work.
  const support::OutputRule rule = support::output_rule(args, {".step", ".stp"}, true);
  if (auto refused = support::output_path(*output, rule); !refused) return std::move(refused.error());
  json engine_args = args;
  // Overwrites a `name` the caller may have sent, so the body's name follows the output file.
  engine_args["name"] = body_name(*output);
  json dims = json::object();
  // A dimensionsMm that is not an object is left out here, and the top-level values start from an
  // empty set.
  if (const auto it = args.find("dimensionsMm"); it != args.end() && it->is_object()) dims = *it;
  json from_top = json::array();
  for (const std::string_view key : kTopLevelDimensions) {
    const auto it = args.find(key);
    // Only numbers are folded in, and a value inside dimensionsMm wins over the same key at the
    // top. With dimensionsMm {D: 5} and top-level D: 6, E: 4, the engine gets D 5 and E 4, and
    // only E is reported as taken from the top. Keys are case-sensitive, so `e` and `E` are two
    // dimensions.
    if (it != args.end() && it->is_number() && !dims.contains(key)) {
      dims[std::string(key)] = *it;
      from_top.push_back(key);
    }
  }
  // With nothing folded in, the caller's dimensionsMm stays exactly as sent, even when it is not
  // an object, and the engine sees it that way.
  if (!from_top.empty()) engine_args["dimensionsMm"] = std::move(dims);

  json reply = eda_checks::run("generate_body", json{{"args", std::move(engine_args)}});
  const auto text = reply.is_object() ? reply.find("text") : reply.end();
  // Without a STEP text there is nothing to write, so the engine's reply, such as an error, goes
  // back as it is.
  if (!reply.is_object() || text == reply.end() || !text->is_string()) return reply;

  // The text is passed as a reference into the reply, so it may be erased only after the write. A
  // failed write returns its own error in place of the engine's reply.
  if (auto written = support::write_output_file(*output, text->get_ref<const std::string&>(), rule); !written) {
    return std::move(written.error());
  }
  reply.erase("text");
  reply["stepPath"] = *output;
  if (!from_top.empty()) reply["dimensionsFromTopLevel"] = std::move(from_top);
  reply["_hint"] =
      "The body is in the package's own frame (IPC-7351 zero orientation, pin 1 top-left, seated on z = 0), ready for "
      "zeziru_add_body {libraryPath, footprintName, step}. Compare bboxMm with the datasheet's body size before "
      "attaching it.";
  return reply;
}

// The verbs on the board's 3D bodies and part boxes: the readiness guard,
// then the body module's work through the live board seams.
template <nlohmann::json (*kVerb)(const nlohmann::json&, const pcb::BoardIo&)>
json board_bodies_verb(const Call& call) {
  // The verb's function is a template argument, so each instance is a plain function of a Call
  // whose address fits in the branch table. A refusal returns before the board seams are built.
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  return kVerb(call.args, live_board_io());
}

// The preflight sees the arguments before the live seams are built, and its reply ends the call.
// The plan itself is in place_decoupling below, which takes its seams as a parameter and does no
// preflight of its own.
json preflighted_place_decoupling(const Call& call) {
  if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
  return place_decoupling(call.args, live_board_io());
}

// Has the same split as place_decoupling: the preflight is here, the scoring in check_orientation
// below.
json preflighted_check_orientation(const Call& call) {
  if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
  return check_orientation(call.args, live_board_io());
}

// Differs from the other preflighted verbs in its seams: find_space gets the DRC ones, not the
// board ones.
json preflighted_find_space(const Call& call) {
  if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
  return design::find_space(call.args, live_drc_io());
}

json preflighted_replicate_layout(const Call& call) {
  if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
  return design::replicate_layout(call.args, live_board_io());
}

// The manufacturing export also reaches this verb by name through dispatch_verb, so the branch
// name in the table below must stay in step with that call.
json silkscreen_prep(const Call& call) { return route::silkscreen_prep(call.args, live_tool_io()); }

// A plain function whose address can be passed as the readiness seam; the three silkscreen
// handlers below share it.
std::optional<json> zeziru_ready() { return zeziru::require_zeziru_ready(); }

// The check gets its whole access to Zeziru through these four seams, in order: readiness, opening
// a document with a time limit, a request to the agent, and whether a document has changed.
json check_silkscreen(const Call& call) {
  return silk::check_silkscreen(
      call.args, silk::SilkIo{&zeziru_ready,
                                   [](const std::string& path, std::uint64_t secs) {
                                     return zeziru::open_or_error_reply(path, secs);
                                   },
                                   [](const agent::AgentRequest& request) { return agent::call_agent(request); },
                                   [](const std::string& path) -> std::optional<bool> {
                                     const project::ChangeState state = project::open_documents(path);
                                     // An unknown state becomes an empty optional, so the check
                                     // can tell it apart from a document known to be unchanged.
                                     if (state == project::ChangeState::cannot_tell) return std::nullopt;
                                     return state == project::ChangeState::changed;
                                   }});
}

json import_svg(const Call& call) { return silk::import_svg(call.args, live_board_io(), &zeziru_ready); }

json silk_designators(const Call& call) {
  return silk::silk_designators(call.args, live_board_io(), &zeziru_ready);
}

// Zeziru's 3D bodies hold shape only: there is no material or mass to compute with.
json physical_properties(const Call&) {
  // The arguments are not read: the answer is the same for every call, and the hint names the
  // verbs that do give size and thickness.
  return {{"success", false},
          {"errorCode", "not_supported"},
          {"error", "Zeziru keeps no material or mass on a part: its 3D bodies hold shape only, so there is nothing to "
                    "compute mass from"},
          {"_hint", "zeziru_bodies gives each part's 3D box and height; zeziru_layer_stack the board's thickness."}};
}

json model_check(const Call& call) { return prefs::model_check(call.args); }

// import_step reads the parts' bodies through the bodies verb on the board it made current.
json import_step(const Call& call) {
  return geom3d::import_step(call.args, geom3d::live_import_io([] { return dispatch_verb("bodies", json::object()); }));
}

// The live seams are built anew for each call, as in the import above.
json export_3d(const Call& call) { return geom3d::export_3d(call.args, geom3d::live_export_io()); }

json update_footprints_from_library(const Call& call) {
  // The seams follow the order of UpdateIo's members: readiness, opening a document with a 60
  // second limit, the board model, reading a library footprint, and replacing one part's
  // footprint. None of them captures anything, so they depend only on their arguments.
  const footprint::UpdateIo io{
      [] { return zeziru::require_zeziru_ready(); },
      [](const std::string& path) { return zeziru::open_or_error_reply(path, 60); },
      [] { return pcb::routing_state(json::object(), live_board_io()); },
      [](const json& args) { return fplayers::read_footprint(args); },
      [](const std::string& ref, const std::string& library, const std::string& footprint) {
        // The name and the timeout come from the same command entry, so the wait always belongs to
        // the command that is sent. The empty optional is the payload: this request carries only
        // parameters.
        const agent::Command& command = agent::cmd::replace_fp;
        return agent::call_agent({std::string(command.name),
                                  {{"ref", ref}, {"libraryPath", library}, {"footprint", footprint}},
                                  std::nullopt,
                                  command.timeout});
      }};
  return footprint::update_footprints_from_library(call.args, io);
}

// The footprint is built and given its body by the library verbs' own handlers, through the live ports.
json footprint_from_land_pattern(const Call& call) {
  // Built once, on the first call, and shared by later ones. That works because the lambdas
  // capture nothing and ask for live_ports() each time they run, so no port is held from an
  // earlier call.
  static const footprint::BuildIo io{
      [] { return agent::bridge_cache_dir(); },
      [](const json& args) { return library::build_footprint(library::live_ports(), args); },
      [](const json& args) { return library::add_body(library::live_ports(), args); }};
  return footprint::footprint_from_land_pattern(call.args, io);
}

// The two seams give the layer map its sources: a footprint read from a library, and Zeziru's
// preferences.
json layer_map(const Call& call) {
  return layermap_verb::layer_map(call.args, {[](const json& args) { return fplayers::read_footprint(args); },
                                              [](const json& args) { return prefs::preferences(args); }});
}

// The rows name the preflighted wrappers and the guarded template instances, not the functions
// they wrap. Pointing a row at the inner work would skip its check, and the signature would not
// match, since a branch takes a Call.
constexpr std::array kBranches = {
    Branch{"generate_body", &generate_body},
    Branch{"layer_map", &layer_map},
    Branch{"silkscreen_prep", &silkscreen_prep},
    Branch{"check_silkscreen", &check_silkscreen},
    Branch{"import_svg", &import_svg},
    Branch{"silk_designators", &silk_designators},
    Branch{"physical_properties", &physical_properties},
    Branch{"model_check", &model_check},
    Branch{"place_decoupling", &preflighted_place_decoupling},
    Branch{"check_orientation", &preflighted_check_orientation},
    Branch{"bodies", &board_bodies_verb<&bodies::bodies>},
    Branch{"height_check", &board_bodies_verb<&bodies::height_check>},
    Branch{"check_clearance", &board_bodies_verb<&bodies::check_clearance>},
    Branch{"placement_check", &board_bodies_verb<&bodies::placement_check>},
    Branch{"find_space", &preflighted_find_space},
    Branch{"replicate_layout", &preflighted_replicate_layout},
    Branch{"import_step", &import_step},
    Branch{"export_3d", &export_3d},
    Branch{"update_footprints_from_library", &update_footprints_from_library},
    Branch{"footprint_from_land_pattern", &footprint_from_land_pattern},
};

}  // namespace

// Reads the board, asks the engine for a plan, and moves parts only when asked to. All access to
// the board goes through `io`, so the caller decides which board seams are used.
json place_decoupling(const json& args, const pcb::BoardIo& io) {
  design::BoardRead board = design::read_board_model(io);
  // A failed read already carries its finished error reply.
  if (board.failed) return std::move(board.reply);
  // The body read borrows the board model by pointer, so it must come before the model is moved
  // into the engine's input below.
  json boxes = bodies::read_component_bodies(json::object(), &board.reply, io);
  // Body boxes are optional for the plan: when they cannot be read the engine gets null in their
  // place, and the verb goes on.
  if (!support::true_member(boxes, "success")) boxes = nullptr;
  // These two keys steer this service, not the plan, and are taken out before the engine sees the
  // arguments.
  static constexpr std::string_view kNotForEngine[] = {"apply", "filePath"};
  json plan = bodies::run_checks_engine("place_decoupling",
                                        json{{"board", std::move(board.reply)},
                                             {"bodies", std::move(boxes)},
                                             {"args", design::args_without_keys(args, kNotForEngine)}});
  // Both pointers lead into `plan`, so the plan must not be replaced or moved while they are in
  // use. Either may be null, for instance when the engine answered with an error.
  const json* move_args = support::member(plan, "moveArgs");
  const json* parts = move_args != nullptr ? support::member(*move_args, "parts") : nullptr;
  // The plan goes back with nothing moved unless `apply` is true, the plan succeeded and there is
  // at least one part to move. An empty parts list therefore sends no move at all.
  if (!support::true_member(args, "apply") || !support::true_member(plan, "success") || parts == nullptr ||
      !parts->is_array() || parts->empty()) {
    return plan;
  }
  // Runs while move_args still points into the plan; the plan is extended only after the move has
  // finished.
  const json moved = pcb::move_parts(*move_args, io);
  // The move's outcome is copied key by key under `applied`, apart from the plan's own keys of the
  // same name. A key the move did not give is null, so the shape stays the same on success and
  // failure.
  plan["applied"] = {{"success", support::member_or_null(moved, "success")},
                     {"applied", support::member_or_null(moved, "applied")},
                     {"failed", support::member_or_null(moved, "failed")},
                     {"mismatches", support::member_or_null(moved, "mismatches")},
                     {"errorCode", support::member_or_null(moved, "errorCode")},
                     {"error", support::member_or_null(moved, "error")}};
  plan["revision"] = support::member_or_null(moved, "revision");
  // A failed move makes the whole verb fail, although the plan itself had succeeded. The planned
  // placements stay in the reply beside the error code.
  if (!support::true_member(moved, "success")) {
    plan["success"] = false;
    plan["errorCode"] = support::member_or_null(moved, "errorCode");
  }
  plan["_hint"] =
      "Moved as one undo step (Ctrl+Z in Zeziru takes it back; zeziru_move_parts with each placement's `from` puts the "
      "caps back). The tracks to the caps' old spots stayed: rip them up and route again (zeziru_ripup_nets, "
      "zeziru_plan_route), then zeziru_repour and zeziru_routing_drc.";
  return plan;
}

// Changes nothing on the board: it reads the model, scores it and returns suggestions for the
// caller to carry out.
json check_orientation(const json& args, const pcb::BoardIo& io) {
  design::BoardRead board = design::read_board_model(io);
  if (board.failed) return std::move(board.reply);
  namespace space = eda_checks::space;
  std::vector<std::string> parts = design::string_list_arg(support::member(args, "parts"));
  // Folded to upper case, so "r5" asks for R5.
  for (std::string& ref : parts) ref = eda_checks::text::ascii_upper(ref);
  // A missing threshold, or one that is not a number, falls back to the engine's default and is
  // not refused.
  const json* min_improvement = support::member(args, "minImprovementMm");
  space::OrientationAdvice advice = space::orientation_advice(
      board.reply, parts,
      min_improvement != nullptr && min_improvement->is_number() ? min_improvement->get<double>()
                                                                 : space::kDefaultMinImprovementMm,
      space::plane_net_pads_arg(support::member(args, "planeNetPads")));
  // Success means the scoring ran; `suggestions` may still be empty.
  return {{"success", true},
          {"checked", advice.checked},
          {"suggestions", std::move(advice.suggestions)},
          {"_hint",
           "Advisory only: each 2-pad part's rotations scored by airline length (MST of a routable net with the pad "
           "there; distance to the nearest pad of a plane-like net such as GND). Rotate with zeziru_move_parts "
           "{parts:[{ref, rotation}]} (position kept), then reroute those nets. Routed copper is not considered: on a "
           "routed board, rip up first or treat these as hints."}};
}

namespace families {
// The table has static storage, so the span stays valid after the call.
std::span<const Branch> placement() { return kBranches; }
}  // namespace families

}  // namespace verbs
