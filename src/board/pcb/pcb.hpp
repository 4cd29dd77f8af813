// The board model: the board that is current in Zeziru, read through the agent
// and converted into millimetres, degrees and board layer names, stamped with
// a revision hash and annotated with an analysis of its copper connectivity.
// Every board verb and the checks engine work on this model.
//
// The files under src/board/pcb/ hold one family each: units and JSON readers,
// layer names, pour outlines, keep-outs, the typed model read from the
// agent's text (reader), finished (model) and written out (writer),
// connectivity and the board read that talks to the agent (state).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eda_base/geom/arc.hpp"
#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_base/geom/segment.hpp"
#include "projects/project/project.hpp"
#include "base/support/disjoint_sets.hpp"
#include "eda_base/rounding.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace eda_checks::input {
struct Board;
}  // namespace eda_checks::input

namespace pcb {

namespace geom = eda_checks::geom;

// ---- Units and JSON readers (units.cpp) ------------------------------------

// Zeziru's internal length unit is 1/10000 mil: this many make a millimetre.
inline constexpr double kUnitsPerMm = 393700.78740157484;

// round(v * 10000) / 10000, halves away from zero (never a negative zero).
using eda_checks::round4;

// The array under `key` of an object; empty when the value is not an object,
// the key is absent or its value is not an array.
std::span<const nlohmann::json> json_array(const nlohmann::json& v, std::string_view key);
// The integer value when v is a JSON integer that fits in 64 signed bits, else 0
// (2.0 and "3" give 0).
std::int64_t json_int(const nlohmann::json& v);
// Position i of a positional agent item; JSON null when the item is not an
// array or is shorter.
const nlohmann::json& item_at(const nlohmann::json& item, std::size_t i);

// ---- Layer names (layers.cpp) ----------------------------------------------

struct LayerEntry {
  std::int64_t number = 0;
  std::string name;
  friend bool operator==(const LayerEntry&, const LayerEntry&) = default;
};
// The copper layers of the current stack, top first; one table per thread.
using LayerNameTable = std::vector<LayerEntry>;

// The calling thread's table (empty until a board read installs one).
const LayerNameTable& current_layer_names();

// The board layer name of a Zeziru layer number: the table first, then the
// fixed names (F.Cu, In<n>.Cu, B.Cu, *.Cu) and "L<number>" for the rest.
std::string layer_name(std::int64_t number);
// A verb's layer argument (a number or a layer name) as a Zeziru layer number.
std::optional<std::int64_t> layer_number_from_arg(const nlohmann::json& v);
// A board layer text as a Zeziru layer number: the silk, paste and mask names
// ("F.SilkS" 33 ... "B.Mask" 38), "L" and a decimal number (the name
// layer_name gives every other layer), else layer_number_from_arg's names.
std::optional<std::int64_t> board_layer_number(std::string_view layer);
// Finishes a "layer_stack" reply in place: the stack is the reply itself when
// it has `layers`, else its `data`; installs the calling thread's table from it
// and gives each entry of that layers list its board name (`layer`) by position.
void layer_stack_reply(nlohmann::json& reply);

// ---- Pour outlines (pours.cpp) ---------------------------------------------

// ---- Keep-outs (keepouts.cpp) ----------------------------------------------

// One keep-out as a closed polygon in mm (rounded to 4 decimals). `layer` is
// empty until name_keepout_layers gives it from `layer_number`.
struct Keepout {
  std::string name;  // "keepout <kind> <position in the agent's list, from 1>"
  std::string_view kind;  // "track", "arc", "fill" or "region"
  std::int64_t layer_number = -1;  // -1 for a layer that is not an integer
  std::string layer;
  std::vector<geom::Point> points;
};

// ---- Connectivity (connectivity.cpp) ---------------------------------------

// Even-odd containment.
bool point_in_polygon(geom::Point p, std::span<const geom::Point> polygon);
using support::find_root;

struct SplitNet {
  std::string net;
  std::int64_t groups = 0;
};
// A pour that reaches nothing of its net but other pours; `at` is the mean of its points.
struct IsolatedPour {
  std::string net;
  std::string layer;
  geom::Point at;
};
struct Connectivity {
  std::int64_t unconnected = 0;     // the missing connections: pieces - 1 summed over nets
  std::vector<SplitNet> split_nets;  // nets of two or more pieces, in byte order
  std::vector<IsolatedPour> isolated_copper;
};

// ---- The board model (model.cpp, reader.cpp, writer.cpp) -------------------

// A value of the agent's answer that the model hands on as it came: a text, an
// integer of 64 signed bits, null, or any other JSON kept as its compact text.
struct AgentValue {
  enum class Kind : std::uint8_t { null, text, integer, other };
  Kind kind = Kind::null;
  std::int64_t integer = 0;
  std::string text;  // the text, or the compact JSON of another value
  // The text of a text value, else the empty text.
  std::string_view text_or_empty() const { return kind == Kind::text ? std::string_view(text) : std::string_view(); }
};

// The items of the model in mm, degrees and board layer names. Each layer name
// is given from its Zeziru number under the calling thread's layer table when
// the model is finished.
struct Track {
  std::uint64_t id_hash = 0;  // the hash of the agent's track array; its id is track_id_text(id_hash)
  geom::Point start, end;
  double width = 0.0;
  std::int64_t layer_number = 0;
  std::string layer;
  AgentValue layer_id, net;
};
struct ArcItem {
  geom::Point centre;
  double radius = 0.0, start_angle = 0.0, end_angle = 0.0, width = 0.0;
  std::int64_t layer_number = 0;
  std::string layer;
  AgentValue layer_id, net;
};
struct Via {
  geom::Point position;
  double size = 0.0, drill = 0.0;
  std::int64_t from_number = 0, to_number = 0;
  std::string from_layer, to_layer;
  AgentValue net;
};
struct Pad {
  AgentValue ref, name;
  geom::Point centre;
  double size_x = 0.0, size_y = 0.0, rotation = 0.0, drill = 0.0;
  std::int64_t layer_number = 0;
  std::string layer;
  AgentValue layer_id, net;
  std::string_view shape;  // "round", "rect", ... "other"
};
struct Component {
  AgentValue ref;
  geom::Point at;
  double rotation = 0.0;
  bool bottom = false;
  AgentValue pattern, bodies, library;
  std::int8_t has3d = -1;  // -1 null (no integer body count), else 0 or 1
};
struct Pour {
  AgentValue net;
  std::int64_t layer_number = 0;
  std::string layer;
  AgentValue layer_id;
  std::vector<geom::Point> points;  // the outline with its arc edges as points (pour_points)
};
struct OutlineEdge {
  bool arc = false;
  geom::Point start, end, centre;
  double radius = 0.0, angle1 = 0.0, angle2 = 0.0;
};

struct BoardModel {
  std::vector<Track> tracks;
  std::vector<ArcItem> arcs;
  std::vector<Via> vias;
  std::vector<Pad> pads;
  std::vector<Component> components;
  std::vector<Pour> pours;
  std::vector<geom::Point> outline;
  std::vector<OutlineEdge> outline_edges;
  std::vector<Keepout> keepouts;
  AgentValue file;
  AgentValue ratsnest;  // the agent's `unrouted`, 0 when absent
  std::vector<std::string> nets;  // the nets of the copper items, in byte order
  std::string revision;
  Connectivity connectivity;
};

// A value the model hands on as it came, as a JSON value: null, the text, the
// integer, or the parse of the kept JSON text.
nlohmann::json agent_value_json(const AgentValue& v);
// The model as a JSON object.
nlohmann::json board_model_json(const BoardModel& model);
// The model's `outline` and `outlineEdges` alone, as board_model_json has them.
nlohmann::json board_outline_json(const BoardModel& model);
// Hands back a board that model_state_reply built, once its reader is done
// with it: its large arrays are kept for the next read of the same revision,
// for a few seconds, then freed and their memory given back. Only a board the
// model built may be handed back (its revision vouches for its arrays).
void shelve_board_reply(nlohmann::json board);

// ---- Reading the board through the agent (state.cpp) -----------------------

// One agent command, as the verbs hand it to the agent round trip.
struct AgentCommand {
  std::string command;
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> payload;
  std::chrono::seconds timeout{60};
  // When set, reads the agent's response text in place of the JSON parse of
  // the round trip: the reply value, or none while the text is not whole.
  std::function<std::optional<nlohmann::json>(std::string_view text)> read_response;
};
// One round trip of the command to the port's agent (port.cpp): the command,
// its parameters, payload, time-out and response reader as they are.
nlohmann::json call_agent(zeziru::Port& port, const AgentCommand& command);

inline constexpr std::chrono::seconds kOpenBoardTimeout{60};

// The board read: opens `filePath` when it names a .PcbDoc, reads the board
// and the layer stack, builds the model and checks `expectPath`. The model
// (with the round trip's `roundtripMs` put in `roundtrip_ms`, null when the
// reply has none), or the failure reply to answer.
std::expected<BoardModel, nlohmann::json> read_board(const nlohmann::json& args, zeziru::Port& io,
                                                     nlohmann::json& roundtrip_ms);
// The same read without the connectivity analysis: the model's items, layer
// names, nets and revision, its `connectivity` left empty.
std::expected<BoardModel, nlohmann::json> read_board_items(const nlohmann::json& args, zeziru::Port& io,
                                                           nlohmann::json& roundtrip_ms);

// The board read of the engine verbs that hand the engine a typed board: the
// model's items without the connectivity analysis, read as read_board_items
// reads it with no arguments (the same failure replies). The model is shared:
// a read whose answer repeats, byte for byte and under the same layer table,
// the text of a board read so a short while before takes that model rather
// than reading it again.
std::expected<std::shared_ptr<const BoardModel>, nlohmann::json> read_shared_board_items(zeziru::Port& io);
// The model as the engine's typed board: the records the engine would read
// from board_model_json(model), their texts borrowed from the model (which
// must outlive them); an item's JSON, for the few a reply names, is written
// when asked for, as board_model_json writes it.
eda_checks::input::Board engine_board(const BoardModel& model);

// The routing-state read as one reply: the model reply or a failure reply.
nlohmann::json routing_state(const nlohmann::json& args, zeziru::Port& io);
// The same reply with the model's large arrays as text already written, as
// the verb answers it: the same bytes once serialised, without a JSON tree of
// thousands of items.
nlohmann::json routing_state_reply(const nlohmann::json& args, zeziru::Port& io);

}  // namespace pcb

// ---- Board edit scripts (script.cpp) ---------------------------------------

namespace pcb {

// Zeziru's internal units and thousandths of a degree from millimetres and
// degrees: rounded to the nearest integer, halves away from zero, saturating
// at the signed 64-bit limits; not-a-number gives 0.
std::int64_t mm_to_units(double mm);
std::int64_t degrees_to_millidegrees(double degrees);
// A JSON number in mm as units; none when the value is not a number.
std::optional<std::int64_t> mm_value_units(const nlohmann::json& v);

// One line of an edit script: the kind code and the fields joined by '|'.
class EditLine {
 public:
  explicit EditLine(std::string_view kind) : text_(kind) {}
  EditLine& num(std::int64_t v);
  EditLine& text(std::string_view v);
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The script sent to the agent: the lines joined by single line feeds.
std::string join_lines(std::span<const std::string> lines);
// A script written line by line, joined as join_lines joins them, and the
// number of its lines: a verb of tens of thousands of lines keeps no string
// per line.
struct EditScript {
  std::string text;
  std::size_t lines = 0;
  void add(std::string_view line) {
    if (lines++ > 0) text.push_back('\n');
    text += line;
  }
  // The lines of `more` after these.
  void append(const EditScript& more) {
    if (more.lines == 0) return;
    if (lines > 0) text.push_back('\n');
    text += more.text;
    lines += more.lines;
  }
};

// Failures are support::error_reply: {success: false, errorCode, error, _hint}.
// The bad_args reply for a caller text that would add fields or lines to a
// script ("<field> must not hold '|' or a line break"), or none when the
// text holds no '|', carriage return or line feed.
std::optional<nlohmann::json> refuse_script_breaks(std::string_view field, std::string_view text);
// Drops every '|', line feed, carriage return, apostrophe and semicolon, then
// trims Unicode white space at both ends.
std::string clean_edit_field(std::string_view text);
// {start: [x, y], end: [x, y], width, layer} of a board-model track, each
// copied unchanged (null where the track lacks it).
nlohmann::json track_from_json(const nlohmann::json& track);

// ---- Revision guard and edit submitter (submit.cpp) ------------------------

// The board model's counts object, as the model reply has it.
nlohmann::json board_counts(const BoardModel& model);
// The routing-state reply of a model read (the model, success, roundtripMs, _hint).
nlohmann::json model_state_reply(const BoardModel& model, nlohmann::json roundtrip_ms);

// Reads the current board (the verb's `filePath` and `expectPath` handed
// on) and refuses with "board_mismatch" when a text `boardId` is not the
// board's, then with "stale_board" when a text `expectedRevision` is not its
// revision (both byte for byte). The model, or the failure reply to answer.
std::expected<BoardModel, nlohmann::json> check_board_revision(const nlohmann::json& args, zeziru::Port& io);

// Sends the lines as one "edit_board" script, reads the board again and
// answers the BoardEditReply (or the failure reply); `verb` only names the
// request in "nothing_to_do". `after` gets the board read after the script
// when that read succeeded.
nlohmann::json submit_board_edit(std::span<const std::string> lines, const BoardModel& before, std::string_view verb,
                                 zeziru::Port& io, std::optional<BoardModel>& after);
nlohmann::json edit_board(std::span<const std::string> lines, const BoardModel& before, std::string_view verb,
                          zeziru::Port& io);
// The same for a script already joined.
nlohmann::json edit_board_script(EditScript script, const BoardModel& before, std::string_view verb,
                                 zeziru::Port& io);

// ---- Route net (route.cpp) -------------------------------------------------

// The member as a double, 0 when absent or not a number.
double get_f64_or_zero(const nlohmann::json& obj, std::string_view key);
// The "T" and "V" lines of a route along the arguments' waypoint paths, in
// drawing order, or the failure reply.
std::expected<std::vector<std::string>, nlohmann::json> route_paths(const BoardModel& board,
                                                                    const nlohmann::json& args);
// The verb: revision guard, route_paths, one edit script.
nlohmann::json route_net(const nlohmann::json& args, zeziru::Port& io);

// ---- Move parts (move.cpp) -------------------------------------------------

// The verb: revision guard, resolution, one edit script, read-back.
nlohmann::json move_parts(const nlohmann::json& args, zeziru::Port& io);

// ---- Pours: state, application and repour (pourstate.cpp, applypours.cpp) -

// One "pour_state" command; the agent's reply when it failed.
nlohmann::json pour_state(zeziru::Port& io, bool bulk_as_text = false);
// Every zone of a pour state reply: its `zones`, then its `unfilled`, as copies.
std::vector<nlohmann::json> zones_of_object(const nlohmann::json& reply);

// A member in mm as internal units; 0 when absent or not a number.
std::int64_t mm_field_to_units(const nlohmann::json& obj, std::string_view key);

// The seams of a repour outside the script engine: Zeziru's executable, the
// agent loop's stop and start, and one helper process run to its end or its
// limit (true: it exited in time; the error text: it did not start).
// The port has none of these: they work around the agent loop, not through it.
struct HelperIo {
  std::function<std::optional<std::string>()> exe_path;
  std::function<nlohmann::json()> agent_stop;
  std::function<nlohmann::json(std::chrono::seconds wait)> agent_start;
  std::function<std::expected<bool, std::string>(const std::string& program, std::string_view argument,
                                                 std::chrono::nanoseconds limit)>
      run_helper;
};
// The seams filled with the live agent loop and helper processes.
HelperIo live_helper_io();
inline constexpr std::string_view kRepourArgument =
    "-RPCB:ChangeObject(ContextObject=Polygon|Action=RepourAllPolygons)";
inline constexpr std::chrono::seconds kRepourHelperLimit{120};
inline constexpr std::chrono::seconds kRepourAgentStart{90};
// Stops the agent loop, repours every polygon through a helper process and
// starts the loop again on every path once it stopped.
nlohmann::json repour_outside_script(const HelperIo& helper);

// The "C" and "P" lines of the arguments, the notes of joined-pad boxes and
// whether a repour outside the script is due; or the failure reply. The
// board is read (once) only when a pour names a joined-pad box.
struct PourLines {
  std::vector<std::string> lines;
  std::vector<std::string> notes;
  bool repour = false;
  bool relief_gap = false;
};
std::expected<PourLines, nlohmann::json> pour_lines(const nlohmann::json& args, zeziru::Port& io);
// The verbs after the readiness guard.
nlohmann::json apply_pours(const nlohmann::json& args, zeziru::Port& io, const HelperIo& helper);
nlohmann::json repour(const nlohmann::json& args, zeziru::Port& io, const HelperIo& helper);

// ---- Board outline (outline.cpp) -------------------------------------------

// The outline argument as the piece list, or the bad_args reply.
std::expected<std::string, nlohmann::json> parse_outline(const nlohmann::json& outline);
nlohmann::json set_outline(const nlohmann::json& args, zeziru::Port& io);

// ---- Silkscreen (silk.cpp) -------------------------------------------------

// The `data` of an agent reply whose `data.ok` is the boolean true; none otherwise.
const nlohmann::json* agent_data(const nlohmann::json& reply);
nlohmann::json silk_state(zeziru::Port& io);
double number_field(const nlohmann::json& obj, std::string_view key);
nlohmann::json apply_silkscreen(const nlohmann::json& args, zeziru::Port& io);

}  // namespace pcb

// ---- Design rules (rules.cpp) ----------------------------------------------

namespace pcb {

// One scoped rule added (or, with `remove` true, removed) through the agent's
// "add_rule": the bad_args reply when the arguments are refused (nothing is
// sent then), the reply built here when the agent's `data.ok` is true, else
// the agent's reply unchanged. Other verbs call it with objects of their own.
nlohmann::json add_rule(const nlohmann::json& args, zeziru::Port& io);
// A fab's rule values written board-wide, one "set_rule" a kind, then read
// back with "read_rules"; `fab` "jlcpcb" fills what the caller leaves out
// from the built-in limits.
nlohmann::json set_design_rules(const nlohmann::json& args, zeziru::Port& io);

// ---- Routing design-rule check (drc.cpp) -----------------------------------

}  // namespace pcb

namespace zeziru {
class Port;
}  // namespace zeziru

namespace pcb {

// The online DRC's violations in mm (after a batch DRC with `full` true, the
// port's run_drc verb) and the advice on polygon-to-pad shorts at holes
// without copper (by the port's install version). With `bulk_as_text` the
// violations are one raw text (the verb's reply, written once); without it,
// records a caller can read.
nlohmann::json routing_drc(const nlohmann::json& args, zeziru::Port& port, bool bulk_as_text = false);

// ---- View: zoom (zoom.cpp) -------------------------------------------------

// Frames Zeziru's board view on a rectangle, on parts or on a net, with a margin.
nlohmann::json zoom_to(const nlohmann::json& args, zeziru::Port& io);

}  // namespace pcb

// ---- Part edits, board graphics, alignment, routing copies -----------------
// (parts.cpp, graphics.cpp, align.cpp, copy.cpp). Each verb here runs after
// the board preflight: its revision guard, its checks, then one edit script.

namespace pcb {

// Text members of a JSON value: the string's text, or the empty text.
std::string json_string(const nlohmann::json& value);

// One board-level graphic as the agent reports it ("kind:layer:n0,n1,...:text")
// read into millimetres.
struct BoardGraphic {
  std::string line;  // the agent's line as it came
  std::string id;    // kind + "-" + 10 hex digits of the line's hash
  std::string kind;
  std::int64_t layer_id = 0;
  std::vector<double> numbers;  // internal units and thousandths of a degree
  std::optional<std::string> text;
};
BoardGraphic parse_board_graphic(std::string_view line);
// remove_graphics: lists the graphics, or removes those picked by id or by layer and kinds.
nlohmann::json board_graphics(const nlohmann::json& args, zeziru::Port& io);

// edit_parts: designators, comments, lock and BOM flags of placed parts as "E" lines.
nlohmann::json edit_parts(const nlohmann::json& args, zeziru::Port& io);
// remove_parts: "R" lines, with the nets each removed part leaves behind.
nlohmann::json remove_parts(const nlohmann::json& args, zeziru::Port& io);

// align_parts: lines parts up or spreads them, refused when they would overlap
// or leave the board, then moves them through move_parts.
nlohmann::json align_parts(const nlohmann::json& args, zeziru::Port& io);

// copy_routing: the tracks and vias inside a box placed again at an offset on
// the nets of the paired parts; taken back out when the copy adds DRC errors.
nlohmann::json copy_routing(const nlohmann::json& args, zeziru::Port& port);

}  // namespace pcb

// ---- Project documents and new designs (projectdocs.cpp, buildboard.cpp) ---

namespace pcb {

// The path relative to the folder when it lies inside it (ASCII and Unicode
// case aside), else the whole path; both with '\' separators.
std::string relative_path(std::string_view folder, std::string_view path);
// The DocumentPath entries of a project text (trimmed lines, key case exact),
// each resolved against the folder by bom::join_document_path.
std::vector<std::string> project_document_paths(std::string_view project_text, std::string_view folder);

// The project's documents Zeziru has open (`open`, the agent's order) and
// those of them lying directly in the project's folder that the project file
// does not list by file name (`unlisted`).
struct ProjectOpenDocuments {
  std::vector<std::string> open;
  std::vector<std::string> unlisted;
};
// Reads the project file and asks the agent once ("state"). Never fails.
ProjectOpenDocuments open_project_documents(std::string_view project_path, zeziru::Port& io);
// Saves the other paths (a part library only when it has changes or that
// cannot be told), then closes each of them and last the primary path, which
// is never saved. Failures are ignored.
void close_document(const std::optional<std::string>& primary, std::span<const std::string> others,
                    zeziru::Port& io);

// The verb after the readiness guard.
nlohmann::json build_board(const nlohmann::json& args, zeziru::Port& io);

// ---- Place parts from footprint libraries (placeparts.cpp) -----------------

// The verb after the readiness guard: the board is `filePath`, else the
// port's document in front; the parts' values go through the edit_parts verb.
nlohmann::json place_parts(const nlohmann::json& args, zeziru::Port& port);

}  // namespace pcb
