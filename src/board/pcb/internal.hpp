// The board model's declarations that only src/board/pcb/ and its tests use:
// the readers, writers and line builders behind the board verbs, reached
// from outside only through routing.hpp. Other modules include routing.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eda_base/geom/arc.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_base/geom/segment.hpp"
#include "board/pcb/pcb.hpp"

namespace pcb {

// ---- Units and JSON readers (units.cpp) ------------------------------------

// A length in internal units as millimetres rounded to 4 decimals (halves away
// from zero); 0 for a value that is not a number.
double coord_to_mm_value(const nlohmann::json& v);
nlohmann::json coord_to_mm(const nlohmann::json& v);
// Thousandths of a degree as degrees, unrounded; 0 for a value that is not a number.
double angle_to_degrees_value(const nlohmann::json& v);
nlohmann::json angle_to_degrees(const nlohmann::json& v);

// ---- Layer names (layers.cpp) ----------------------------------------------

// The entries a "layer_stack" answer names: F.Cu, In1.Cu ... B.Cu by position.
LayerNameTable layer_names_from_stack(const nlohmann::json& stack);
// Replaces the calling thread's table (empty when the stack has fewer than two layers).
void install_layer_names(const nlohmann::json& stack);

// Empties the calling thread's table.
void clear_layer_names();
// "1:F.Cu,39:In1.Cu,32:B.Cu": the table as it enters the board revision.
std::string layer_table_text();

// ---- Pour outlines (pours.cpp) ---------------------------------------------

// An agent outline (vertices whose edges may be arcs) as plain points in mm,
// with the inside points of every arc edge at most 5 degrees apart.
std::vector<geom::Point> pour_points(std::span<const nlohmann::json> vertices);
// The same as a JSON array of [x, y] pairs.
nlohmann::json pour_pieces(std::span<const nlohmann::json> vertices);

// ---- Keep-outs (keepouts.cpp) ----------------------------------------------

// The keep-outs of the agent's `keepouts` array of a known kind and with 3 or more points.
std::vector<Keepout> keepout_shapes(std::span<const nlohmann::json> items);
// Names each keep-out's layer under the calling thread's table (56 is "*.Cu")
// and drops those that do not bar copper.
void name_keepout_layers(std::vector<Keepout>& keepouts);
// The copper keep-outs of the agent's `keepouts` array, as the model lists them.
nlohmann::json keepouts_from_agent(std::span<const nlohmann::json> items);

// ---- Connectivity (connectivity.cpp) ---------------------------------------

// One copper item of a net. Its copper is every point within `reach` of its
// core shape (a point, a segment, an arc or a pad's turned rectangle); a
// pour's copper is the area of its outline.
struct CopperNode {
  enum class Kind : std::uint8_t { pad, track, arc, via, pour };
  enum class Core : std::uint8_t { point, segment, arc, quad, polygon };
  Kind kind = Kind::pad;
  Core core = Core::point;
  std::string layer;                 // board layer name; a via lies on every layer
  geom::Point centre;                // pads and vias: the point a pour must hold
  geom::Segment spine;               // point (spine.a) and segment cores; track and arc ends
  geom::Arc arc;                     // arc core
  std::array<geom::Point, 4> quad{};  // quad core: a pad's turned rectangle
  std::vector<geom::Point> points;   // polygon core: the pour's outline
  double reach = 0.0;
};

// Nodes from values in mm and degrees, as the board model holds them. A pad
// is its real outline: round and circle pads a disc or a stadium along the
// longer side, every other shape its turned rectangle (which holds rounded,
// chamfered and octagonal corners). An arc runs counter-clockwise from its
// start to its end angle; equal angles make a full circle.
CopperNode pad_node(geom::Point centre, double size_x, double size_y, double rotation, std::string_view shape,
                    std::string layer);
CopperNode track_node(geom::Point start, geom::Point end, double width, std::string layer);
CopperNode arc_node(geom::Point centre, double radius, double start_angle, double end_angle, double width,
                    std::string layer);
CopperNode via_node(geom::Point centre, double size);
CopperNode pour_node(std::vector<geom::Point> points, std::string layer);
// The node of a model pad object (a layer that is not a text counts as F.Cu).
CopperNode pad_node(const nlohmann::json& pad);

// Whether the node lies on the layer: a pad on its own layer or on every layer
// when it is "*.Cu"; a track, arc or pour on its own layer; a via everywhere.
bool node_on_layer(const CopperNode& node, std::string_view layer);
// The copper layers a node lies on: bit 0 F.Cu, bit 1 B.Cu, bits 2 to 31
// In1.Cu to In30.Cu; a via and a "*.Cu" pad lie on all of them.
std::uint32_t layer_mask(const CopperNode& node);
// Whether two nodes of one net touch, their layers aside (t = 0.0001 mm): two
// items when their copper comes within t; an item and a pour when the item's
// copper comes within t of the outline or lies inside it; two pours when their
// outlines come within t or one lies inside the other.
bool nodes_touch(const CopperNode& a, const CopperNode& b);

struct NetCopper {
  std::string net;
  std::vector<CopperNode> nodes;
};

// A board's copper, net by net. Items are added kind by kind (pads, then
// tracks, arcs, vias and pours), which gives each net's node order. Items
// without a net, tracks and arcs off the copper layers ("F.Cu", "B.Cu",
// "In...") and pours of fewer than 3 points take no part.
class CopperNets {
 public:
  void add(std::string_view net, CopperNode node);
  void reserve(std::size_t nodes) { nodes_.reserve(nodes); }
  // Per net, in byte order of names, the items that touch on a common copper
  // layer are joined; the pieces give the split nets and isolated pours.
  Connectivity analyse() const;
  // The nodes by net, nets in byte order.
  std::vector<NetCopper> by_net() &&;

 private:
  std::vector<CopperNode> nodes_;
  std::vector<std::string> names_;
  std::vector<std::vector<std::uint32_t>> members_;  // node indices per net, in order of addition
  // Looked up by the item's net text without making a string of it.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> index_;
};

// The copper of a board model's `pads`, `tracks`, `arcs`, `vias` and `polygons`.
CopperNets copper_of_model(const nlohmann::json& model);
inline Connectivity analyse_connectivity(const nlohmann::json& model) { return copper_of_model(model).analyse(); }
inline std::vector<NetCopper> copper_by_net(const nlohmann::json& model) { return copper_of_model(model).by_net(); }

// ---- The board model (model.cpp, reader.cpp, writer.cpp) -------------------

// The agent's "routing_state" answer (its `data`) read from its text in one
// pass, before the layer table applies: the items with their layer numbers and
// the texts the revision hashes.
struct AgentBoardRead {
  BoardModel model;
  // The compact text of `tracks`, `arcs`, `vias`, `comps`, `polys`,
  // `outline`, `pads`, `keepouts`, `fields` and `graphics` in that order:
  // every item an edit can change; none where the member is absent.
  std::array<std::optional<std::string>, 10> revision_texts;
  // The FNV-1a hash of the text of `tracks` (the first of those texts),
  // worked out as they are read; none where it was not.
  std::optional<std::uint64_t> tracks_hash;
  bool ok = false;  // `ok` is the boolean true
};
// None when the text is not one whole JSON value. An answer that is not an
// object reads as an empty board.
std::optional<AgentBoardRead> read_agent_board(std::string_view data_text);
// The agent's response text ({"id", "command", "data"}) of a "routing_state"
// round trip: when its data is a board whose `ok` is true, the board goes to
// `board` and the reply value is {"data": {"ok": true}}; otherwise `board` is
// empty and the value is the text's JSON parse. None when the text is not one
// whole JSON value (a response still being written).
// With `seen`, an answer whose data is `seen->known` byte for byte is not read
// again: `repeated` is set, `board` stays empty and the value is {"data":
// {"ok": true}} (the known text is a board read whose `ok` was true); a board
// that is read leaves its data's text, within `text`, in `data`.
struct BoardText {
  std::string_view known;
  bool repeated = false;
  std::string_view data;
};
std::optional<nlohmann::json> read_board_response(std::string_view text, std::optional<AgentBoardRead>& board,
                                                  BoardText* seen = nullptr);
// The model under the calling thread's layer table: layer names, keep-outs,
// the copper's nets, the revision and the connectivity analysis.
BoardModel finish_board_model(AgentBoardRead read);
// The same without the connectivity analysis (`connectivity` left empty), for
// readers that need the items alone.
BoardModel finish_board_items(AgentBoardRead read);

// The object board_model_json gives, as compact text.
std::string board_model_text(const BoardModel& model);
// The model's members for a reply: the large arrays as text already written
// (eda_checks::jsonio::raw_fragment), the rest as JSON values. The model is
// one read_board_items gave: its connectivity analysis runs on a thread of
// its own beside the writing of the large arrays, which do not need it, and
// is kept in the model.
nlohmann::json board_model_reply_members(BoardModel& model);
// board_model_json's value, its large arrays taken from the board last handed
// back with shelve_board_reply when that board has the model's revision (the
// arrays follow from the revision alone), so that the verbs that read one
// board in turn build its tree once.
nlohmann::json shared_board_model_json(const BoardModel& model);
// The same for a model read_board_items gave: its connectivity analysis runs
// on a thread of its own beside the building of the large arrays, which do
// not need it, and is kept in the model.
nlohmann::json analysed_board_model_json(BoardModel& model);

// The agent's text of the shelved board's data, when the board was read from
// a text noted with note_board_text; null otherwise.
std::shared_ptr<const std::string> shelved_board_text();
// The shelved board whole (every member the model gives it), taken off the
// shelf, when it was read from `text` under the layer table `layers`.
std::optional<nlohmann::json> take_shelved_board(const std::shared_ptr<const std::string>& text,
                                                 std::string_view layers);
// Notes the text of the board of `revision` read under `layers`: when that
// board is handed back, it keeps the text, so that a read whose answer repeats
// the text takes the board whole.
void note_board_text(std::string revision, std::string layers, std::shared_ptr<const std::string> text);

// The text of the model read_shared_board_items shares; null when none.
std::shared_ptr<const std::string> shared_model_text();
// That model when it was read from `text` under the layer table `layers`; null otherwise.
std::shared_ptr<const BoardModel> shared_board_model(const std::shared_ptr<const std::string>& text,
                                                     std::string_view layers);
// Shares the model read from `text` under `layers` for a short while, in place of the one shared before.
void share_board_model(std::shared_ptr<const BoardModel> model, std::string layers,
                       std::shared_ptr<const std::string> text);

// "track-" and the first 10 hex digits of the hash of the agent's track array.
std::string track_id(const nlohmann::json& agent_track);
std::string track_id_text(std::uint64_t hash);
// The revision of the agent's board answer under the calling thread's layer table.
std::string board_revision(const nlohmann::json& agent_board);
// The board model of the agent's "routing_state" answer (its `data`). Never fails.
nlohmann::json build_board_model(const nlohmann::json& agent_board);

// Calls part(i) for every i below `parts` on up to `threads` threads at once,
// the calling thread among them (fewer when the machine has fewer cores or no
// thread can be had), and returns when every part is done. The parts are
// taken in order as threads come free; an exception of a part is rethrown.
void run_parts(std::size_t parts, unsigned threads, const std::function<void(std::size_t)>& part);

// The copper of a typed model, as copper_of_model gives it for its JSON form.
CopperNets copper_of(const BoardModel& model);
// The connectivity analysis of a typed model, as copper_of(model).analyse()
// gives it, made net by net without holding the nodes of every net at once.
Connectivity analyse_copper(const BoardModel& model);

// ---- Revision guard and edit submitter (submit.cpp) ------------------------

// The lines of a script of `lines` that did not land, for an answer whose
// `failed` is not an integer: results beginning "err:" and lines without one.
std::int64_t failed_lines(const nlohmann::json& results, std::size_t lines);

// ---- Move parts (move.cpp) -------------------------------------------------

// The part entries resolved against the board (position, rotation, side
// filled in), or the failure reply.
std::expected<std::vector<nlohmann::json>, nlohmann::json> resolve_parts(const BoardModel& board,
                                                                         const nlohmann::json& args);
// The "M" lines of resolved parts, or the failure reply.
std::expected<std::vector<std::string>, nlohmann::json> move_lines(std::span<const nlohmann::json> parts);
// The indices of the resolved parts that the board does not hold as asked.
std::vector<std::size_t> readback_mismatches(const BoardModel& after, std::span<const nlohmann::json> parts);

// ---- Pours: state, application and repour (pourstate.cpp, applypours.cpp) -

// The area of a point list in internal units ([x, y] entries) in mm²; 0 for
// fewer than 3 points; a missing or non-number coordinate counts as 0.
double polygon_area_mm2(const nlohmann::json& points);
// A point list in internal units as [x, y] points in mm (4 decimals); a value
// that is not an array gives an empty list.
nlohmann::json points_to_mm(const nlohmann::json& points);
// The reply of the agent's "pour_state" data (`ok` true): the zones, the
// filled area per layer, the unfilled zones and the file. With
// `bulk_as_text` each zone's `outline` and `fills` are text already written
// (eda_checks::jsonio::raw_fragment), as the verb answers them: the same
// bytes once serialised, without a JSON tree of every point.
nlohmann::json pour_state_reply(const nlohmann::json& data, bool bulk_as_text = false);

// Per zone of zones_of_object: the compact texts of `pourIndex`, `filledMm2`
// and `hatchedPieces` ("null" when missing).
using PourSignature = std::vector<std::array<std::string, 3>>;
PourSignature pour_signature(const nlohmann::json& reply);

// "D", "R" or "N" for a connect style word in any ASCII case; none for any other.
std::optional<std::string_view> connect_style(std::string_view word);

// The shortest text of a double that reads back exactly, with a fractional
// part always ("1.0", "3.5").
std::string shortest_double_text(double v);

// ---- Board outline (outline.cpp) -------------------------------------------

// "x,y,0" in internal units.
std::string outline_vertex(double x_mm, double y_mm);
// "x,y,1,cx,cy,r,a1,a2": lengths in units, angles in thousandths of a degree cut toward zero.
std::string outline_arc(double r_mm, geom::Point start, geom::Point centre, double a1_deg, double a2_deg);

// ---- Silkscreen (silk.cpp) -------------------------------------------------

// Internal units as mm rounded to 4 decimals; 0 for a value that is not a number.
double units_to_mm4(const nlohmann::json& v);
nlohmann::json units_list_to_mm(const nlohmann::json& v);
// "bottom", "top" or "other" for a free item's layer.
std::string_view silk_side(const nlohmann::json& bottom, const nlohmann::json& top, const nlohmann::json& layer);
nlohmann::json silk_text_record(const nlohmann::json& label);
// The reply of the agent's "silk_state" data.
nlohmann::json silk_state_reply(const nlohmann::json& data);

// The text without line feeds, carriage returns and '|'.
std::string strip_line_breaks(std::string_view text);
std::string_view silk_side_code(const nlohmann::json& item);

// The "apply_silk" lines of the arguments, in the order the script runs them.
std::vector<std::string> silk_lines(const nlohmann::json& args);

// ---- Routing design-rule check (drc.cpp) -----------------------------------

// Polygon-to-pad short circuits among violation records: a `rule` beginning
// "ShortCircuit" whose `objects` hold a text beginning "Polygon Region" and
// one beginning "Pad ".
std::int64_t count_pour_pad_shorts(const nlohmann::json& violations);

// ---- Part edits, board graphics, alignment, routing copies -----------------
// (parts.cpp, graphics.cpp, align.cpp, copy.cpp). Each verb here runs after
// the board preflight: its revision guard, its checks, then one edit script.

// The non-empty sch::json_text texts of an array's elements, in order,
// duplicates kept; empty for anything but an array.
std::vector<std::string> component_refs_of(const nlohmann::json& value);

// The reply form: id, kind, layer, layerId, points, radius/startAngle/endAngle
// for an arc of 5 numbers or more, text when present.
nlohmann::json board_graphic_json(const BoardGraphic& g);
// The edit line that removes the graphic: "G|" and its line with every '|',
// carriage return and line feed made a blank (the agent matches its own
// records normalised the same way).
std::string graphic_removal_line(std::string_view agent_line);

// The copy's lines on a board read already: the "T" lines, then the "V"
// lines; `summary` gets `copied`, `netMap` and `skipped`. The failure reply
// for a bad box or offset and for net map conflicts.
std::expected<std::vector<std::string>, nlohmann::json> copy_lines(const BoardModel& board, const nlohmann::json& args,
                                                                  nlohmann::json& summary);
// The deletion lines of copied "T" and "V" lines ("D|T|x1|y1|x2|y2|layer",
// "D|V|x|y"); other lines give none.
std::vector<std::string> undo_lines(std::span<const std::string> lines);

// ---- Project documents and new designs (projectdocs.cpp, buildboard.cpp) ---

// True when both paths have a last component ("" and ".." have none) and the
// two are equal with ASCII case ignored.
bool same_file_name(std::string_view a, std::string_view b);

// The lists from a project text already read (none when unreadable) and the
// agent's "state" reply.
ProjectOpenDocuments project_open_documents_of(std::string_view project_path,
                                               const std::optional<std::string>& project_text,
                                               const nlohmann::json& state_reply);

// The build script of build_board and its expected pins, or the failure reply.
struct ExpectedPin {
  std::string ref, pin, net;
};
struct BoardScript {
  std::vector<std::string> lines;
  std::vector<ExpectedPin> pins;
};
std::expected<BoardScript, nlohmann::json> board_script(const nlohmann::json& args);
// The expected pins not on their net in the read-back board ({pin, want,
// got}: the first pad of that designator and name decides) and the parts
// whose designator the board lacks.
nlohmann::json wrong_pins(const BoardModel& board, std::span<const ExpectedPin> pins);
nlohmann::json missing_parts(const BoardModel& board, std::span<const nlohmann::json> parts);

// ---- Place parts from footprint libraries (placeparts.cpp) -----------------

// The checked parts: designators given to parts without one, and one script
// per library in the order each library first occurs.
struct PlacementPlan {
  std::vector<nlohmann::json> parts;  // the request's parts, each with its designator
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // library, script lines
};
// The plan against the board's designators (ASCII case ignored), or the
// bad_args / ref_taken reply of the first part refused.
std::expected<PlacementPlan, nlohmann::json> placement_plan(const nlohmann::json& args, const BoardModel& board);

}  // namespace pcb
