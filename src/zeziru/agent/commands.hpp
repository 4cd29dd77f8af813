// The agent command table: every command the service sends to the resident
// agent, once. A row names the command, its parameters in the order they are
// sent and the form of each value, what the payload carries when it takes one,
// the members of the answer's `data` that the service reads or hands on as a
// verb's answer, and the time-out a call waits unless its verb waits what the
// caller asks for. The agent template dispatches every row and the stand-in's
// agent serves every row; a test holds the three together.
//
// Callers send a command through its handle in agent::cmd; a handle names a
// row by its name at compile time, so a name without a row does not build.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace agent {

// The form of a parameter's single-line value.
enum class ParamType {
  text,     // any single-line text
  integer,  // decimal digits, maybe signed
  flag,     // "1" or "0"
  path,     // a file path; a drive-letter path travels with "\" separators
  paths,    // file paths joined with ";"
};

struct CommandParam {
  std::string_view name;
  ParamType type = ParamType::text;
};

inline constexpr std::size_t kMaxCommandParams = 16;
inline constexpr std::size_t kMaxCommandReads = 16;

struct Command {
  std::string_view name;
  CommandParam param_list[kMaxCommandParams] = {};
  std::string_view payload;  // what request.payload carries; empty: none
  std::string_view read_list[kMaxCommandReads] = {};
  std::chrono::seconds timeout{60};

  constexpr std::span<const CommandParam> params() const {
    std::size_t n = 0;
    while (n < kMaxCommandParams && !param_list[n].name.empty()) ++n;
    return {param_list, n};
  }
  constexpr std::span<const std::string_view> reads() const {
    std::size_t n = 0;
    while (n < kMaxCommandReads && !read_list[n].empty()) ++n;
    return {read_list, n};
  }
  // A request names its command by this text.
  operator std::string() const { return std::string(name); }
};

namespace rows {
using enum ParamType;
using namespace std::chrono_literals;

// Every answer carries `ok` (false when the command failed) and, when it
// failed, `error`; the rows list only what comes on top.
inline constexpr Command kCommandTable[] = {
    // The agent's session.
    {"ping", {}, {}, {"ok"}, 10s},
    {"close_old_agents", {}, {}, {"ok", "closed"}, 30s},
    {"tx_clear", {}, {}, {"ok"}, 30s},
    {"pcb_postprocess", {}, {}, {"ok"}, 30s},
    {"messages", {}, {}, {"ok", "messages"}, 30s},
    {"eval", {}, "the script text to run", {"ok", "error"}, 60s},
    {"selftest_halt", {}, {}, {"ok", "error"}, 45s},
    {"workspace_info", {}, {}, {"ok", "path", "modified", "projects"}, 10s},
    {"workspace_set_unmodified", {}, {}, {"ok"}, 10s},
    // Documents and processes.
    {"state", {}, {}, {"ok", "documents", "edition", "version"}, 15s},
    {"docs", {}, {}, {"ok", "current", "documents"}, 30s},
    {"open", {{"path", path}}, {}, {"ok", "shown", "path", "error"}, 60s},
    {"save_doc", {{"path", path}}, {}, {"ok", "saved", "path", "error"}, 60s},
    {"close_document", {{"path", path}}, {}, {"ok", "closed", "error"}, 30s},
    {"new_pcb", {{"path", path}}, {}, {"ok", "path", "error"}, 90s},
    {"project_variants", {{"path", path}}, {}, {"ok", "path", "variants"}, 60s},
    {"run_process", {{"process", text}, {"command", text}, {"params", text}}, {}, {"ok", "process", "error"}, 60s},
    // Libraries.
    {"list_installed_libraries", {}, {}, {"ok", "count", "libraries"}, 30s},
    {"uninstall_library", {{"paths", paths}}, {}, {"ok", "removed", "closedDocuments", "remaining"}, 60s},
    {"lib_list", {{"kind", text}, {"limit", integer}}, {}, {"ok", "names", "count"}, 30s},
    {"lib_select", {{"kind", text}, {"name", text}}, {}, {"ok", "selected", "error"}, 60s},
    // Items of the current library document and the libraries Zeziru keeps.
    {"normalize_bodies", {{"name", text}}, {}, {"ok", "moved", "shifts"}, 120s},
    {"plate_vias", {{"name", text}}, {}, {"ok", "holes", "plated", "fixed"}, 90s},
    {"set_visibility", {{"name", text}, {"param", text}, {"visible", flag}}, {}, {"ok", "param", "visible"}, 90s},
    {"read_symbol",
     {{"name", text}},
     {},
     {"ok", "libref", "description", "displayModeCount", "pinsMode0", "pins", "params", "models"},
     90s},
    {"clone_symbol", {{"from", text}, {"to", text}}, {}, {"ok", "from", "to", "primitives", "displayModeCount"}, 90s},
    {"rename_symbol", {{"from", text}, {"to", text}}, {}, {"ok", "renamed"}, 90s},
    {"rename_footprint", {{"from", text}, {"to", text}}, {}, {"ok", "renamed"}, 90s},
    {"remove_symbol", {{"name", text}}, {}, {"ok", "removed"}, 60s},
    {"remove_footprint", {{"name", text}}, {}, {"ok", "removed"}, 90s},
    {"copy_footprint", {{"from", text}, {"to", text}}, {}, {"ok", "from", "to", "primitives"}, 90s},
    {"cleanup_libs", {}, {}, {"ok", "removed"}, 90s},
    {"set_params",
     {{"name", text}, {"params", text}, {"footprint", text}, {"comment", text}},
     {},
     {"ok", "component", "paramsSet", "footprint"},
     90s},
    {"install_library", {{"path", path}}, {}, {"ok", "installed"}, 90s},
    {"extract_intlib", {{"path", path}}, {}, {"ok", "intlib", "sources"}, 300s},
    {"compile_intlib", {{"path", path}, {"outfile", path}}, {}, {"ok", "projectOutputPath"}, 300s},
    {"create_symbol",
     {{"name", text},
      {"libraryPath", path},
      {"description", text},
      {"designator", text},
      {"body_w_mil", integer},
      {"body_h_mil", integer},
      {"pins", text}},
     {},
     {"ok", "symbol", "library", "libraryState", "pins"},
     90s},
    {"create_footprint",
     {{"name", text}, {"libraryPath", path}, {"description", text}, {"pads", text}},
     {},
     {"ok", "footprint", "library", "libraryState", "pads"},
     90s},
    {"build_footprint",
     {{"libraryPath", path}, {"spec", path}, {"lmap", text}, {"tplLib", path}, {"tplFp", text}},
     {},
     {"ok", "footprint", "description", "library", "libraryState", "pads", "throughHolePads", "drawingPrimitives",
      "layersUsed", "template"},
     240s},
    {"add_body",
     {{"libraryPath", path},
      {"name", text},
      {"step", path},
      {"bw_mil", text},
      {"bh_mil", text},
      {"h_mil", text},
      {"so_mil", text},
      {"keep", flag},
      {"lmap", text}},
     {},
     {"ok", "footprint", "body", "replacedBodies", "keptExisting", "bodiesBefore", "sameNameFootprints", "bodiesNow",
      "bodiesOnCanvas", "layersUsed"},
     180s},
    {"add_models",
     {{"libraryPath", path}, {"name", text}, {"models", text}, {"params", text}, {"comment", text}, {"description", text}},
     {},
     {"ok", "symbol", "models", "added"},
     120s},
    {"place_on_sch",
     {{"sch", path},
      {"libref", text},
      {"title", text},
      {"number", text},
      {"revision", text},
      {"drawnBy", text},
      {"description", text},
      {"libraryPath", path}},
     {},
     {"ok", "placed", "count", "designator", "primitives", "sch"},
     120s},
    {"place_on_pcb",
     {{"pcb", path}, {"footprint", text}},
     {},
     {"ok", "pcb", "placed", "libFile", "libBodies", "primitives", "padsOnComp", "bodiesOnComp"},
     90s},
    {"test_board",
     {{"footprint", text}, {"wMm", text}, {"hMm", text}, {"pcb", path}, {"assigns", text}, {"stubs", text}},
     {},
     {"ok", "placed", "count", "pcb", "appended", "existingParts", "padsOnComp", "bodiesOnComp"},
     240s},
    {"symbol_mode", {{"mode", integer}}, {}, {"ok", "mode", "displayModeCount", "libref"}, 60s},
    {"build_symbol_modes", {{"libraryPath", path}, {"spec", path}}, {}, {"ok", "symbol", "libref", "displayModeCount"}, 240s},
    {"add_symbol_art",
     {{"libref", text}, {"kicadRect", text}, {"mode", text}, {"clear", flag}},
     "one polyline a line, points \"x,y\" in mils joined by blanks",
     {"ok", "drawn"},
     240s},
    {"symbol_prims", {{"libref", text}, {"models", flag}}, {}, {"ok", "libref", "primitives", "models"}, 60s},
    {"set_models", {{"libref", text}, {"footprint", text}}, {}, {"ok", "libref", "footprint", "removed"}, 60s},
    // Simulation models on symbols: the symbol's pins as [designator, name],
    // and one model put on it (the others removed with replace "1").
    {"lib_symbol_pins", {{"libref", text}}, {}, {"ok", "pins"}, 60s},
    {"add_sim",
     {{"libref", text}, {"name", text}, {"file", path}, {"fkind", text}, {"desc", text}, {"kind", text},
      {"subkind", text}, {"prefix", text}, {"netlist", text}, {"map", text}, {"replace", flag}},
     {},
     {"ok", "replaced", "models", "value"},
     60s},
    {"ensure_lib", {{"kind", text}, {"path", path}}, {}, {"ok", "path", "state"}, 90s},
    {"xcopy_symbol", {{"fromLib", path}, {"from", text}}, {}, {"ok", "from", "primitives"}, 90s},
    {"xcopy_footprint",
     {{"fromLib", path}, {"from", text}, {"to", text}},
     {},
     {"ok", "from", "to", "primitives"},
     120s},
    {"fp_geometry", {{"path", path}, {"name", text}}, {}, {"ok", "k", "tracks", "arcs", "texts", "fills", "pads"}, 90s},
    {"lib_fp",
     {{"name", text}, {"path", path}},
     {},
     {"ok", "k", "name", "description", "height", "box", "pads", "layers", "other", "bodies"},
     60s},
    {"edit_fp",
     {{"name", text}, {"path", path}},
     "the footprint edit script: one line an edit, fields joined by \"|\", mm and degrees",
     {"ok", "failed", "results"},
     120s},
    {"dim_work",
     {{"path", path}, {"name", text}, {"work", path}, {"lcode", text}, {"fcode", text}, {"replace", flag}},
     {},
     {"ok", "dimMech", "fabMech", "offsetMil", "skip"},
     120s},
    {"dim_apply",
     {{"path", path}, {"name", text}, {"work", path}, {"skip", text}, {"multiRegions", flag}},
     {},
     {"ok", "moved", "bodies"},
     120s},
    {"dim_read", {{"path", path}, {"name", text}}, {}, {"ok", "k", "dims", "style"}, 120s},
    {"swap_footprint",
     {{"footprint", text}, {"assigns", text}, {"libraryPath", path}},
     {},
     {"ok", "placed", "designator", "previous", "padsOnComp", "bodiesOnComp"},
     240s},
    // One part of the current board replaced by a library footprint where it sits, nets kept by pad number.
    {"replace_fp",
     {{"ref", text}, {"libraryPath", path}, {"footprint", text}},
     {},
     {"ok", "netsKept", "netsBefore", "error"},
     120s},
    // The current board.
    {"routing_state",
     {},
     {},
     {"ok", "error", "file", "comps", "pads", "tracks", "arcs", "vias", "polys", "keepouts", "fields", "graphics", "outline",
      "unrouted"},
     180s},
    {"layer_stack", {}, {}, {"ok", "layers", "copperLayers", "totalUm"}, 60s},
    {"layer_stack_edit",
     {{"op", text},
      {"kind", text},
      {"n", integer},
      {"target", text},
      {"copperUm", integer},
      {"dielectricUm", integer},
      {"dk1000", integer},
      {"pullbackUm", integer},
      {"material", text},
      {"net", text},
      {"name", text}},
     {},
     {"ok", "error", "layers", "copperLayers", "totalUm"},
     90s},
    {"read_board",
     {{"sections", text}, {"limit", integer}},
     {},
     {"ok", "board", "components", "nets", "layers", "copper", "rules", "occupancy", "outline"},
     120s},
    {"list_designators", {}, {}, {"ok", "count", "designators"}, 90s},
    {"list_nets", {}, {}, {"ok", "count", "nets"}, 90s},
    {"layers", {}, {}, {"ok", "count", "layers"}, 90s},
    {"copper_layers", {}, {}, {"ok", "count", "layers"}, 90s},
    {"read_rules", {}, {}, {"ok", "count", "rules"}, 90s},
    {"component_data", {{"designator", text}, {"limit", integer}}, {}, {"ok", "count", "components"}, 90s},
    {"component_pins", {{"designator", text}}, {}, {"ok", "designator", "count", "pins"}, 90s},
    {"bom_placement", {}, {}, {"ok", "count", "comps"}, 120s},
    {"set_layer_visibility", {{"layerId", integer}, {"displayed", flag}}, {}, {"ok", "layerId", "displayed"}, 60s},
    {"net_connections", {{"net", text}, {"limit", integer}}, {}, {"ok", "count", "nets", "pads"}, 120s},
    {"footprint_primitives",
     {{"designator", text}},
     {},
     {"ok", "designator", "pattern", "count", "primitives", "layers"},
     120s},
    // Board edits: one script a call, one undo step in Zeziru.
    {"edit_board", {}, "the edit lines, one a line", {"ok", "applied", "failed", "results"}, 300s},
    // New designs: a whole board from its parts, nets and outline, and parts
    // placed from a footprint library, one script each.
    {"build_board", {{"pcb", path}}, "the O, C and N lines", {"ok", "placed", "padsWired", "outlineVertices", "error"}, 900s},
    {"place_parts", {{"board", path}}, "one line a part: ref|footprint|x|y|pad=net;...", {"ok", "refs", "errorCode", "error"}, 300s},
    {"build_schematic",
     {{"sch", path}, {"pcblib", path}, {"tplW", integer}, {"tplH", integer}, {"title", text}, {"number", text},
      {"revision", text}, {"drawnBy", text}},
     "the C and P lines",
     {"ok", "placed", "wires", "labels", "pinsWithoutNet", "sheetMil", "error"},
     900s},
    {"remove_pours", {}, "the pour and cutout selections, one a line", {"ok", "removed", "cutoutsRemoved", "rulesRemoved"}, 300s},
    // The board's free graphics, one "kind:layer:n0,n1,...:text" line each.
    {"board_graphics", {}, {}, {"ok", "graphics"}, 120s},
    // The current schematic sheet.
    {"sch_dump", {}, {}, {"ok", "k", "page", "document", "items", "pins"}, 120s},
    {"sch_ops", {}, "the edit op lines, one a line", {"ok", "results"}, 120s},
    // The focused sheet's own parameters: "Name=Value" settings joined by ";"
    // (an empty value removes the parameter), answered with the list after.
    {"doc_params", {{"params", text}}, {}, {"ok", "set", "params"}, 60s},
    {"sheet_params", {{"designators", text}, {"params", text}}, {}, {"ok", "designators", "paramsSet", "errorCode", "error"}, 90s},
    // Parts on the focused sheet: one placed from a .SchLib (mils, quarter
    // turns in degrees), pins tied to nets with a stub and a label, power
    // port, port or marker, parts moved, rotated, renamed or deleted, wires
    // through three vertices, and parts selected and framed.
    {"sch_place_part",
     {{"libref", text}, {"sch", path}, {"designator", text}, {"x", integer}, {"y", integer}, {"rotation", integer},
      {"comment", text}, {"partId", integer}, {"footprint", text}, {"pcblib", path}, {"libraryPath", path}},
     {},
     {"ok", "designator", "libref", "pins", "footprints", "models", "placement", "atMil"},
     90s},
    {"sch_connect", {}, "one line a connection: designator|pin|net|kind|stubMil|io", {"ok", "connected", "results"}, 90s},
    {"sch_edit", {}, "one line an edit: designator|action|value|value", {"ok", "applied", "results"}, 90s},
    {"sch_wires", {}, "one line a wire: x1|y1|x2|y2|x3|y3 in mils", {"ok", "wires"}, 60s},
    {"sch_zoom", {{"designators", text}}, {}, {"ok", "parts"}, 60s},
    // A sheet symbol with its entries on the focused sheet (mils), and the
    // hierarchical ports of a child sheet that it still lacks.
    {"sheet_symbol",
     {{"x", integer}, {"y", integer}, {"w", integer}, {"h", integer}, {"name", text}, {"file", text}},
     "one line an entry: name|side|io|net|stubMil",
     {"ok", "name", "file", "entries"},
     90s},
    // Renames the parts of the focused sheet that stand where the lines say.
    {"sch_rename_at", {}, "one line a part: old|new|xMil|yMil", {"ok", "results"}, 90s},
    {"sheet_ports",
     {{"left", integer}, {"right", integer}, {"top", integer}},
     "one line a port: name|io",
     {"ok", "placed", "alreadyThere"},
     90s},
    {"read_schematic",
     {{"sections", text}, {"params", flag}, {"limit", integer}},
     {},
     {"ok", "document", "components"},
     90s},
    {"schematic_data",
     {{"designator", text},
      {"limit", integer},
      {"pins", flag},
      {"params", flag},
      {"paramNamesOnly", flag},
      {"paramBudgetMs", integer},
      {"paramFilter", text}},
     {},
     {"ok", "document", "components", "paramsSkipped"},
     120s},
    // Pours, the board shape and the silkscreen.
    {"apply_pours", {}, "the cutout (C) and pour (P) lines, one a line", {"ok", "applied", "failed", "results"}, 600s},
    {"pour_state", {}, {}, {"ok", "file", "polys"}, 180s},
    {"rebuild_pours", {}, {}, {"ok", "rebuilt"}, 600s},
    {"set_outline", {}, "O| and the outline pieces", {"ok", "vertices", "stackRegions"}, 120s},
    {"board_shape",
     {{"x0Mm", text}, {"y0Mm", text}, {"wMm", text}, {"hMm", text}, {"mechOutline", flag}},
     {},
     {"ok", "vertices", "mechOutline"},
     120s},
    {"outline_tracks",
     {{"op", text}, {"mech", integer}, {"width", integer}, {"replace", flag}},
     {},
     {"ok", "layer", "alreadyThere", "outlineVertices", "drawn"},
     60s},
    {"panelize",
     {{"path", path}, {"panel", path}, {"rows", integer}, {"cols", integer}, {"colStep", integer},
      {"rowStep", integer}, {"bx0", integer}, {"by0", integer}, {"rail", integer}},
     {},
     {"ok", "originX", "originY", "error"},
     120s},
    {"edit_pour", {}, "the pour edit lines name|key|value, one a line", {"ok", "results", "error"}, 180s},
    {"silk_state", {}, {}, {"ok", "top", "bottom", "comps", "texts", "lines"}, 180s},
    {"apply_silk", {}, "the silkscreen edit lines, one a line", {"ok", "applied", "failed", "results"}, 600s},
    // Design rules and the routing check.
    {"set_rule",
     {{"kind", text}, {"a", integer}, {"b", integer}, {"c", integer}, {"d", integer}, {"e", integer}, {"f", integer},
      {"scope", text}, {"raise", flag}},
     {},
     {"ok", "rulesWritten", "rulesKept", "scopedLeft", "created", "error"},
     60s},
    {"add_rule",
     {{"kind", text}, {"name", text}, {"scope1", text}, {"scope2", text}, {"comment", text}, {"remove", flag},
      {"a", integer}, {"b", integer}, {"c", integer}, {"d", integer}, {"e", integer}, {"g", integer}, {"u", integer}},
     {},
     {"ok", "name", "priority", "descriptor", "removed", "error"},
     60s},
    {"routing_drc", {}, {}, {"ok", "file", "violationCount", "unrouted", "violations"}, 180s},
    {"teardrop_count", {}, {}, {"ok", "teardrops"}, 60s},
    // The DRC markers a batch design rule check left on the current board.
    {"violations", {{"limit", integer}}, {}, {"ok", "violationCount", "violations", "error"}, 60s},
    {"net_classes",
     {{"op", text}, {"name", text}, {"nets", text}},
     {},
     {"ok", "classes", "removed", "members", "replaced", "notOnBoard", "errorCode", "error"},
     60s},
    // Differential pairs and component classes (with their rooms).
    {"diff_pairs",
     {{"op", text}, {"name", text}, {"pos", text}, {"neg", text}},
     {},
     {"ok", "pairs", "removed", "pos", "neg", "replaced", "errorCode", "error"},
     60s},
    {"comp_classes",
     {{"op", text}, {"name", text}, {"members", text}, {"room", flag}, {"rx1", integer}, {"ry1", integer},
      {"rx2", integer}, {"ry2", integer}},
     {},
     {"ok", "classes", "removed", "roomRemoved", "members", "missing", "room", "errorCode", "error"},
     60s},
    {"track_width", {{"nets", text}, {"width", integer}, {"layer", integer}}, {}, {"ok", "changed", "byNet", "error"}, 120s},
    // The view and the selection.
    {"zoom_rect", {{"l", integer}, {"b", integer}, {"r", integer}, {"t", integer}}, {}, {"ok", "error"}, 30s},
    {"select_net", {{"net", text}}, {}, {"ok", "selected", "byKind", "error"}, 120s},
    {"gloss_select",
     {{"all", flag}, {"protect", flag}, {"dry", flag}},
     "one net a line; \"X|\" before a net to leave out",
     {"ok", "selected", "lengthNets", "pairNets", "lockedTracks", "lockedNets"},
     300s},
    {"selection", {{"set", text}}, {}, {"ok", "kind", "document", "selected", "error"}, 60s},
    {"pcb_report", {{"name", text}, {"want", text}}, {}, {"ok", "report", "error"}, 60s},
    // 3D bodies: one positional record a body.
    {"bodies", {}, {}, {"ok", "bodies"}, 120s},
    // A STEP file placed as a body of the board itself, in internal units back.
    {"import_step",
     {{"path", text}, {"x", text}, {"y", text}, {"rx", text}, {"ry", text}, {"rz", text}, {"standoff", text},
      {"side", text}, {"layer", integer}},
     {},
     {"ok", "id", "box", "standoff", "height", "errorCode", "error"},
     120s},
    // Each part's extent: [ref, x1, y1, x2, y2, bottom] in internal units.
    {"comp_rects", {}, {}, {"ok", "rects"}, 120s},
    // The 3D models of the current board's parts or footprint library's
    // footprints: [name, footprint, [[model path, top, bottom, sizeX, sizeY]]].
    {"model_check", {}, {}, {"ok", "error", "kind", "document", "parts"}, 180s},
    // Outputs: one medium of an OutJob generated, and the board outline's size.
    {"outjob", {{"path", path}, {"medium", text}, {"objectKind", text}}, {}, {"ok", "medium", "generated", "files"}, 300s},
    {"read_outline", {}, {}, {"ok", "widthMil", "heightMil"}, 60s},
    // The open project compiled: the compiler's messages and the nets as drawn.
    {"compile", {{"objectKind", text}, {"limit", integer}}, {}, {"ok", "messages", "messageCount"}, 120s},
    {"project_nets", {}, {}, {"ok", "project", "nets", "netCount"}, 120s},
    // The simulator: a run of a sheet, then its results file once written.
    {"sim_run", {{"path", path}}, {}, {"ok", "errorCode", "error"}, 900s},
    {"sim_collect", {}, {}, {"ok", "sdf"}, 60s},
    // The simulation copy's sheets: references to other sheets' files
    // renamed, Zeziru's generic model on bare passives, and one two-pin part
    // placed with its simulation model.
    {"sim_refs", {}, "one rename a line: old file name|new file name", {"ok", "renamed"}, 60s},
    {"sim_generic", {}, {}, {"ok", "parts"}, 90s},
    {"sim_part",
     {{"des", text}, {"x", text}, {"y", text}, {"comment", text}, {"name", text}, {"desc", text}, {"kind", text},
      {"subkind", text}, {"prefix", text}, {"netlist", text}, {"pn1", text}, {"pn2", text}},
     {},
     {"ok", "atMil"},
     60s},
};
}  // namespace rows

using rows::kCommandTable;

// The row of a name; a name without a row stops the build.
consteval const Command& command(std::string_view name) {
  for (const Command& row : kCommandTable) {
    if (row.name == name) return row;
  }
  throw "no row of the agent command table has this name";
}

// The row of a name at run time; none for a name without a row.
constexpr const Command* find_command(std::string_view name) {
  for (const Command& row : kCommandTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The handles the senders use.
namespace cmd {
inline constexpr const Command& ping = command("ping");
inline constexpr const Command& close_old_agents = command("close_old_agents");
inline constexpr const Command& tx_clear = command("tx_clear");
inline constexpr const Command& pcb_postprocess = command("pcb_postprocess");
inline constexpr const Command& messages = command("messages");
inline constexpr const Command& eval = command("eval");
inline constexpr const Command& selftest_halt = command("selftest_halt");
inline constexpr const Command& workspace_info = command("workspace_info");
inline constexpr const Command& workspace_set_unmodified = command("workspace_set_unmodified");
inline constexpr const Command& state = command("state");
inline constexpr const Command& docs = command("docs");
inline constexpr const Command& build_board = command("build_board");
inline constexpr const Command& place_parts = command("place_parts");
inline constexpr const Command& build_schematic = command("build_schematic");
inline constexpr const Command& compile = command("compile");
inline constexpr const Command& project_nets = command("project_nets");
inline constexpr const Command& sim_run = command("sim_run");
inline constexpr const Command& sim_collect = command("sim_collect");
inline constexpr const Command& sim_refs = command("sim_refs");
inline constexpr const Command& sim_generic = command("sim_generic");
inline constexpr const Command& sim_part = command("sim_part");
inline constexpr const Command& open = command("open");
inline constexpr const Command& save_doc = command("save_doc");
inline constexpr const Command& close_document = command("close_document");
inline constexpr const Command& new_pcb = command("new_pcb");
inline constexpr const Command& project_variants = command("project_variants");
inline constexpr const Command& run_process = command("run_process");
inline constexpr const Command& violations = command("violations");
inline constexpr const Command& list_installed_libraries = command("list_installed_libraries");
inline constexpr const Command& uninstall_library = command("uninstall_library");
inline constexpr const Command& lib_list = command("lib_list");
inline constexpr const Command& lib_select = command("lib_select");
inline constexpr const Command& normalize_bodies = command("normalize_bodies");
inline constexpr const Command& plate_vias = command("plate_vias");
inline constexpr const Command& set_visibility = command("set_visibility");
inline constexpr const Command& read_symbol = command("read_symbol");
inline constexpr const Command& clone_symbol = command("clone_symbol");
inline constexpr const Command& rename_symbol = command("rename_symbol");
inline constexpr const Command& rename_footprint = command("rename_footprint");
inline constexpr const Command& remove_symbol = command("remove_symbol");
inline constexpr const Command& remove_footprint = command("remove_footprint");
inline constexpr const Command& copy_footprint = command("copy_footprint");
inline constexpr const Command& cleanup_libs = command("cleanup_libs");
inline constexpr const Command& set_params = command("set_params");
inline constexpr const Command& install_library = command("install_library");
inline constexpr const Command& extract_intlib = command("extract_intlib");
inline constexpr const Command& compile_intlib = command("compile_intlib");
inline constexpr const Command& create_symbol = command("create_symbol");
inline constexpr const Command& create_footprint = command("create_footprint");
inline constexpr const Command& build_footprint = command("build_footprint");
inline constexpr const Command& add_body = command("add_body");
inline constexpr const Command& add_models = command("add_models");
inline constexpr const Command& place_on_sch = command("place_on_sch");
inline constexpr const Command& place_on_pcb = command("place_on_pcb");
inline constexpr const Command& test_board = command("test_board");
inline constexpr const Command& symbol_mode = command("symbol_mode");
inline constexpr const Command& build_symbol_modes = command("build_symbol_modes");
inline constexpr const Command& add_symbol_art = command("add_symbol_art");
inline constexpr const Command& symbol_prims = command("symbol_prims");
inline constexpr const Command& set_models = command("set_models");
inline constexpr const Command& lib_symbol_pins = command("lib_symbol_pins");
inline constexpr const Command& add_sim = command("add_sim");
inline constexpr const Command& ensure_lib = command("ensure_lib");
inline constexpr const Command& xcopy_footprint = command("xcopy_footprint");
inline constexpr const Command& xcopy_symbol = command("xcopy_symbol");
inline constexpr const Command& swap_footprint = command("swap_footprint");
inline constexpr const Command& replace_fp = command("replace_fp");
inline constexpr const Command& lib_fp = command("lib_fp");
inline constexpr const Command& fp_geometry = command("fp_geometry");
inline constexpr const Command& edit_fp = command("edit_fp");
inline constexpr const Command& dim_work = command("dim_work");
inline constexpr const Command& dim_apply = command("dim_apply");
inline constexpr const Command& dim_read = command("dim_read");
inline constexpr const Command& routing_state = command("routing_state");
inline constexpr const Command& layer_stack = command("layer_stack");
inline constexpr const Command& layer_stack_edit = command("layer_stack_edit");
inline constexpr const Command& read_board = command("read_board");
inline constexpr const Command& list_designators = command("list_designators");
inline constexpr const Command& list_nets = command("list_nets");
inline constexpr const Command& layers = command("layers");
inline constexpr const Command& copper_layers = command("copper_layers");
inline constexpr const Command& read_rules = command("read_rules");
inline constexpr const Command& component_data = command("component_data");
inline constexpr const Command& component_pins = command("component_pins");
inline constexpr const Command& bom_placement = command("bom_placement");
inline constexpr const Command& set_layer_visibility = command("set_layer_visibility");
inline constexpr const Command& net_connections = command("net_connections");
inline constexpr const Command& footprint_primitives = command("footprint_primitives");
inline constexpr const Command& edit_board = command("edit_board");
inline constexpr const Command& remove_pours = command("remove_pours");
inline constexpr const Command& board_graphics = command("board_graphics");
inline constexpr const Command& sch_dump = command("sch_dump");
inline constexpr const Command& sch_ops = command("sch_ops");
inline constexpr const Command& doc_params = command("doc_params");
inline constexpr const Command& sheet_params = command("sheet_params");
inline constexpr const Command& sheet_symbol = command("sheet_symbol");
inline constexpr const Command& sch_place_part = command("sch_place_part");
inline constexpr const Command& sch_connect = command("sch_connect");
inline constexpr const Command& sch_edit = command("sch_edit");
inline constexpr const Command& sch_wires = command("sch_wires");
inline constexpr const Command& sch_zoom = command("sch_zoom");
inline constexpr const Command& sheet_ports = command("sheet_ports");
inline constexpr const Command& sch_rename_at = command("sch_rename_at");
inline constexpr const Command& read_schematic = command("read_schematic");
inline constexpr const Command& schematic_data = command("schematic_data");
inline constexpr const Command& apply_pours = command("apply_pours");
inline constexpr const Command& pour_state = command("pour_state");
inline constexpr const Command& rebuild_pours = command("rebuild_pours");
inline constexpr const Command& set_outline = command("set_outline");
inline constexpr const Command& board_shape = command("board_shape");
inline constexpr const Command& outline_tracks = command("outline_tracks");
inline constexpr const Command& panelize = command("panelize");
inline constexpr const Command& silk_state = command("silk_state");
inline constexpr const Command& apply_silk = command("apply_silk");
inline constexpr const Command& bodies = command("bodies");
inline constexpr const Command& import_step = command("import_step");
inline constexpr const Command& comp_rects = command("comp_rects");
inline constexpr const Command& model_check = command("model_check");
inline constexpr const Command& set_rule = command("set_rule");
inline constexpr const Command& add_rule = command("add_rule");
inline constexpr const Command& routing_drc = command("routing_drc");
inline constexpr const Command& teardrop_count = command("teardrop_count");
inline constexpr const Command& net_classes = command("net_classes");
inline constexpr const Command& diff_pairs = command("diff_pairs");
inline constexpr const Command& comp_classes = command("comp_classes");
inline constexpr const Command& edit_pour = command("edit_pour");
inline constexpr const Command& track_width = command("track_width");
inline constexpr const Command& zoom_rect = command("zoom_rect");
inline constexpr const Command& select_net = command("select_net");
inline constexpr const Command& gloss_select = command("gloss_select");
inline constexpr const Command& selection = command("selection");
inline constexpr const Command& pcb_report = command("pcb_report");
inline constexpr const Command& outjob = command("outjob");
inline constexpr const Command& read_outline = command("read_outline");
}  // namespace cmd

}  // namespace agent
