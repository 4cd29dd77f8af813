// Board edits: the verbs that change the copper, pours and parts of the open
// board. Each runs after its row's readiness guard under the board edit hold;
// the line builders' verbs then run the revision guard, build their
// lines (argument errors answered before anything is sent) and send them as
// one script: the edit script through the submitter (place_vias,
// remove_items, ripup_nets, edit_tracks; route_net and move_parts in the
// board model), the pour removal as a script of its own.
#include "board/board/board.hpp"
#include "board/board/internal.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <set>

#include "zeziru/agent/commands.hpp"
#include "board/design/design.hpp"
#include "board/design/editpours.hpp"
#include "schematic/sch/sch.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/limits.hpp"
#include "board/pcb/pcb.hpp"
#include "board/pcb/schematic.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace board {
namespace {

using nlohmann::json;
using zeziru::Call;
using zeziru::Port;
using support::error_reply;
using support::member;

// Defaults in board units, used by place_vias_lines when a via gives no usable size or drill. The
// drill is half the diameter; a change to one must still satisfy the drill check against the
// other.
constexpr std::int64_t kViaSize = 236220, kViaDrill = 118110;

// The span only views the elements inside `args`, so `args` must outlive it.
std::span<const json> array_arg(const json& args, std::string_view key) { return pcb::json_array(args, key); }

json bad_args(std::string error, std::string_view hint = "") { return error_reply("bad_args", error, hint); }

// Names an argument the way the caller wrote it: ("vias", 2, "drill") gives "vias[2].drill", and
// an empty field gives just "nets[2]".
std::string indexed(std::string_view list, std::size_t i, std::string_view field) {
  std::string name = std::string(list) + "[" + std::to_string(i) + "]";
  if (!field.empty()) name += "." + std::string(field);
  return name;
}

// The layer argument of an item as a Zeziru layer number, else `fallback`.
std::int64_t layer_or(const json& item, std::int64_t fallback) {
  // A layer that is missing and a layer that isn't recognised both end in the fallback, without an
  // error.
  const json* layer = member(item, "layer");
  return layer != nullptr ? pcb::layer_number_from_arg(*layer).value_or(fallback) : fallback;
}

// The guard and the edit script of a verb that builds lines from its arguments alone.
json submit_lines(const json& args, zeziru::Port& io, EditLines (*build)(const json&),
                  std::string_view verb) {
  // The guard comes first because its board is also what edit_board needs below. Building the
  // lines in between means a bad argument is answered before the script is submitted.
  auto board = pcb::check_board_revision(args, io);
  if (!board) return std::move(board.error());
  auto lines = build(args);
  // The builders' error is already a complete reply, so it is returned as it stands.
  if (!lines) return std::move(lines.error());
  return pcb::edit_board(*lines, *board, verb, io);
}

}  // namespace

// All or nothing: the first via refused ends the build with its reply, and the lines of the vias
// before it are dropped. Each line carries position, diameter, drill, the two end layers and the
// net.
EditLines place_vias_lines(const json& args) {
  std::vector<std::string> lines;
  const auto vias = array_arg(args, "vias");
  for (std::size_t i = 0; i < vias.size(); ++i) {
    const json& v = vias[i];
    const auto x = pcb::mm_value_units(support::member_or_null(v, "x"));
    const auto y = pcb::mm_value_units(support::member_or_null(v, "y"));
    // Must stay ahead of the loop below, where get<double> throws on the null of a missing
    // coordinate.
    if (!x || !y) return std::unexpected(bad_args("each via needs x and y (mm)"));
    const json* size = member(v, "size");
    // `diameter` is read only when `size` is absent. A refusal names the field "size" in both
    // cases.
    if (size == nullptr) size = member(v, "diameter");
    for (const char* axis : {"x", "y"}) {
      const double mm = support::member_or_null(v, axis).get<double>();
      if (auto refused = pcb::coordinate_refusal(indexed("vias", i, axis), mm)) return std::unexpected(std::move(*refused));
    }
    // Checked on the caller's raw value, before the defaults are filled in, so the reply speaks
    // about what was passed.
    if (auto refused = pcb::size_refusal(indexed("vias", i, "size"), size)) return std::unexpected(std::move(*refused));
    if (auto refused = pcb::size_refusal(indexed("vias", i, "drill"), member(v, "drill"))) {
      return std::unexpected(std::move(*refused));
    }
    const std::int64_t diameter = size != nullptr ? pcb::mm_value_units(*size).value_or(kViaSize) : kViaSize;
    const std::int64_t drill = pcb::mm_value_units(support::member_or_null(v, "drill")).value_or(kViaDrill);
    // Compared in units after the defaults are in place: a via that gives only a drill is checked
    // against the default diameter of 236220, and one that gives only a size is checked against
    // the default drill of 118110.
    if (auto refused = pcb::drill_refusal(indexed("vias", i, "drill"), drill, diameter)) {
      return std::unexpected(std::move(*refused));
    }
    const std::string net = support::text_member(v, "net");
    // The net becomes part of a script line, so its text is checked before it is placed in one.
    if (auto refused = pcb::refuse_script_breaks(indexed("vias", i, "net"), net)) {
      return std::unexpected(std::move(*refused));
    }
    // The fixed 1 and 32 are the numbers track_layer below gives to top and bottom; the arguments
    // offer no other span.
    lines.push_back(pcb::EditLine("V").num(*x).num(*y).num(diameter).num(drill).num(1).num(32).text(net).take());
  }
  return lines;
}

// Items are named by geometry, not by id: a track by its two ends and layer, a via by its position
// alone. The values must therefore be those of the item as it lies on the board.
EditLines remove_items_lines(const json& args) {
  std::vector<std::string> lines;
  for (const json& t : array_arg(args, "tracks")) {
    const json start = support::member_or_null(t, "start");
    const json end = support::member_or_null(t, "end");
    const auto sx = pcb::mm_value_units(support::member_or_null(start, "x"));
    const auto sy = pcb::mm_value_units(support::member_or_null(start, "y"));
    const auto ex = pcb::mm_value_units(support::member_or_null(end, "x"));
    const auto ey = pcb::mm_value_units(support::member_or_null(end, "y"));
    // A track needs all four coordinates, since its delete line has no other way to tell which
    // track is meant.
    if (!sx || !sy || !ex || !ey) {
      return std::unexpected(
          bad_args("a track needs start{x,y} and end{x,y}", "Pass tracks as zeziru_routing_state returned them."));
    }
    const json* layer_id = member(t, "layerId");
    const auto by_id = layer_id != nullptr ? support::int_value(*layer_id) : std::nullopt;
    // A numeric `layerId`, as the routing state gives it, wins over `layer`; with neither usable
    // the track is looked for on layer 1.
    const std::int64_t layer = by_id ? *by_id : layer_or(t, 1);
    lines.push_back(pcb::EditLine("D").text("T").num(*sx).num(*sy).num(*ex).num(*ey).num(layer).take());
  }
  for (const json& v : array_arg(args, "vias")) {
    const json* position = member(v, "position");
    // Takes both shapes, {position: {x, y}} and a bare {x, y}. When `position` is present, x and y
    // beside it are not looked at.
    const json& point = position != nullptr ? *position : v;
    const auto x = pcb::mm_value_units(support::member_or_null(point, "x"));
    const auto y = pcb::mm_value_units(support::member_or_null(point, "y"));
    if (!x || !y) return std::unexpected(bad_args("a via needs x,y"));
    lines.push_back(pcb::EditLine("D").text("V").num(*x).num(*y).take());
  }
  return lines;
}

EditLines ripup_nets_lines(const json& args) {
  std::vector<std::string> lines;
  const auto nets = array_arg(args, "nets");
  for (std::size_t i = 0; i < nets.size(); ++i) {
    // An entry that isn't text is skipped without an error. The index still counts it, so a
    // refusal names the entry's place in the caller's own list.
    if (!nets[i].is_string()) continue;
    const std::string& net = nets[i].get_ref<const std::string&>();
    if (auto refused = pcb::refuse_script_breaks(indexed("nets", i, ""), net)) {
      return std::unexpected(std::move(*refused));
    }
    lines.push_back(pcb::EditLine("N").text(net).take());
  }
  return lines;
}

// Builds one line for each target. "*" stands for all pours, "=<name>|0" for a pour by name,
// "<net>|<layer>" for the pours of a net and "C|<layer>" for cutouts. The layer is 0 when none is
// given, so {net: "GND"} becomes "GND|0", and cutouts "all" becomes "C|0".
EditLines remove_pours_lines(const json& args) {
  std::vector<std::string> lines;
  if (const json* pours = member(args, "pours")) {
    if (pours->is_string() && pours->get_ref<const std::string&>() == "all") {
      lines.emplace_back("*");
    } else if (pours->is_array()) {
      for (std::size_t i = 0; i < pours->size(); ++i) {
        const json& entry = (*pours)[i];
        // A text name wins over `net` and `layer` in the same entry. It goes through
        // clean_edit_field, while a net goes through a check that can refuse the whole call.
        if (const json* name = member(entry, "name"); name != nullptr && name->is_string()) {
          lines.push_back("=" + pcb::clean_edit_field(name->get_ref<const std::string&>()) + "|0");
          continue;
        }
        const std::string net = support::text_member(entry, "net");
        if (auto refused = pcb::refuse_script_breaks(indexed("pours", i, "net"), net)) {
          return std::unexpected(std::move(*refused));
        }
        lines.push_back(net + "|" + std::to_string(layer_or(entry, 0)));
      }
    } else {
      return std::unexpected(bad_args("pours is \"all\" or [{net, layer?} | {name}]"));
    }
  }
  // Read independently of `pours`, so one call can remove both; the cutout lines follow the pour
  // lines.
  if (const json* cutouts = member(args, "cutouts")) {
    if (cutouts->is_string() && cutouts->get_ref<const std::string&>() == "all") {
      lines.emplace_back("C|0");
    } else if (cutouts->is_array()) {
      for (const json& entry : *cutouts) lines.push_back("C|" + std::to_string(layer_or(entry, 0)));
    } else {
      return std::unexpected(bad_args("cutouts is \"all\" or [{layer}]"));
    }
  }
  // Also reached when a list was passed but is empty, such as pours: [], so the agent is never
  // sent a removal without a target.
  if (lines.empty()) {
    return std::unexpected(bad_args("nothing to remove: pass pours and/or cutouts",
                                    "pours:\"all\" | [{net, layer?}], cutouts:\"all\" | [{layer}]"));
  }
  return lines;
}

json place_vias(const json& args, zeziru::Port& io) {
  return submit_lines(args, io, &place_vias_lines, "place_vias");
}

json remove_items(const json& args, zeziru::Port& io) {
  return submit_lines(args, io, &remove_items_lines, "remove_items");
}

json ripup_nets(const json& args, zeziru::Port& io) {
  return submit_lines(args, io, &ripup_nets_lines, "ripup_nets");
}

// Keeps the order of submit_lines, guard then lines, but sends the lines with the remove_pours
// command instead of edit_board. It therefore has to read the board again itself to report the new
// counts and revision.
json remove_pours(const json& args, zeziru::Port& io) {
  auto board = pcb::check_board_revision(args, io);
  if (!board) return std::move(board.error());
  auto lines = remove_pours_lines(args);
  if (!lines) return std::move(lines.error());
  const json agent =
      pcb::call_agent(io,
          pcb::AgentCommand{agent::cmd::remove_pours, {}, pcb::join_lines(*lines), agent::cmd::remove_pours.timeout});
  const json* data = member(agent, "data");
  // Anything but a true `ok` returns the agent's reply unchanged, so the caller sees the agent's
  // own error.
  if (data == nullptr || !support::true_member(*data, "ok")) return agent;
  json roundtrip;
  // The removal is already done here. If this read fails, the reply still reports success, with
  // `counts` and `revision` null.
  auto after = pcb::read_board(json::object(), io, roundtrip);
  return {{"success", true},
          {"_hint", "Tracks and vias are untouched; zeziru_ripup_nets clears those."},
          {"counts", after ? pcb::board_counts(*after) : json()},
          {"cutoutsRemoved", support::member_or_null(*data, "cutoutsRemoved")},
          {"removed", support::member_or_null(*data, "removed")},
          {"revision", after ? json(after->revision) : json()},
          {"revisionBefore", board->revision},
          {"rulesRemoved", support::member_or_null(*data, "rulesRemoved")}};
}

namespace {

constexpr std::string_view kEditTracksHint =
    "Each track is deleted and drawn again as one undo step, on its own net, so its id changes: newId is the new "
    "one. verified says every change read back. The board is unsaved: zeziru_save keeps it. A changed layer doesn't "
    "add the vias its ends now need: check with zeziru_routing_drc.";
// The largest difference, in units, at which a value read back still counts as the one sent. The
// board state gives millimetres that are converted to units again, so equality to the last unit
// can't be relied on. With 50000 sent, 51000 matches and 51001 does not.
constexpr std::int64_t kTrackTolerance = 1000;

// A redrawn track's values: its ends, width and layer in units and its net.
struct TrackValues {
  std::int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, width = 0, layer = 0;
};

// A missing end or axis gives none, which lets callers test the converted value alone.
std::optional<std::int64_t> point_units(const json& track, std::string_view end, std::string_view axis) {
  return pcb::mm_value_units(support::member_or_null(support::member_or_null(track, end), axis));
}

// [x, y] or {x, y} with two numbers, in units.
std::optional<std::pair<std::int64_t, std::int64_t>> point_arg(const json& v) {
  json x, y;
  // Elements after the second are ignored. For any other shape x and y stay null, and the
  // conversion below turns that into none.
  if (v.is_array() && v.size() >= 2) {
    x = v[0];
    y = v[1];
  } else if (v.is_object()) {
    x = support::member_or_null(v, "x");
    y = support::member_or_null(v, "y");
  }
  const auto ux = pcb::mm_value_units(x);
  const auto uy = pcb::mm_value_units(y);
  if (!ux || !uy) return std::nullopt;
  return std::pair{*ux, *uy};
}

// The edit's new values over the old ones, or the message of the failure.
std::expected<TrackValues, std::string> apply_edit(const json& edit, TrackValues v) {
  // `v` is a copy that starts with the track's present values, so a property the edit doesn't name
  // keeps its old value.
  if (!edit.is_object()) return std::unexpected("a track edit is an object: id, width, layer, start, end");
  bool changes = false;
  for (const auto& [key, value] : edit.items()) {
    if (key == "id") continue;
    changes = true;
    if (key == "width") {
      // Written as a negated comparison so that a NaN is refused along with zero and negative
      // widths.
      if (!value.is_number() || !(value.get<double>() > 0.0)) return std::unexpected("width is mm, above 0");
      v.width = pcb::mm_to_units(value.get<double>());
    } else if (key == "layer") {
      const auto layer = pcb::layer_number_from_arg(value);
      if (!layer) return std::unexpected("unknown layer " + eda_checks::jsonio::dump(value));
      v.layer = *layer;
    } else if (key == "start" || key == "end") {
      const auto point = point_arg(value);
      if (!point) return std::unexpected(key + " is [x, y] mm");
      (key == "start" ? v.x1 : v.x2) = point->first;
      (key == "start" ? v.y1 : v.y2) = point->second;
    } else {
      // An unknown key fails the edit instead of being ignored; otherwise a misspelt property
      // would look like a change that was made.
      return std::unexpected(key + " is not a track property this verb changes: width, layer, start, end");
    }
  }
  // An edit holding only `id` would delete the track and draw the same one again, giving it a new
  // id for nothing.
  if (!changes) return std::unexpected("name something to change: width, layer, start or end");
  return v;
}

bool near(std::optional<std::int64_t> got, std::int64_t want) {
  return got && std::llabs(*got - want) <= kTrackTolerance;
}

// The first track of the new board that is the redrawn one.
const json* redrawn_track(const json& tracks, const TrackValues& v) {
  // edit_tracks passes a null value when the reply holds no tracks; nothing is found in it, and
  // each edit then counts as unverified.
  if (!tracks.is_array()) return nullptr;
  for (const json& t : tracks) {
    const json* layer = member(t, "layerId");
    // A missing width reads as 0, as it does for the old track in edit_tracks, so both sides treat
    // it alike.
    const auto width = pcb::mm_value_units(support::member_or_null(t, "width")).value_or(0);
    // Start is compared with start and end with end, in the order they were sent. Ends and width
    // may differ by the tolerance, but the layer must be equal, so a track at the same place on
    // another layer isn't taken for this one.
    if (near(point_units(t, "start", "x"), v.x1) && near(point_units(t, "start", "y"), v.y1) &&
        near(point_units(t, "end", "x"), v.x2) && near(point_units(t, "end", "y"), v.y2) &&
        std::llabs(width - v.width) <= kTrackTolerance && layer != nullptr && support::int_value(*layer) == v.layer) {
      return &t;
    }
  }
  return nullptr;
}

}  // namespace

// Finds each id in the board the guard read, turns each edit into a delete line and a draw line,
// and sends all of them as one script. Ids don't survive the redraw, so the new tracks are found
// by their values in the state that the reply carries. An error in any edit returns before
// anything is sent.
json edit_tracks(const json& args, zeziru::Port& io) {
  auto board = pcb::check_board_revision(args, io);
  if (!board) return std::move(board.error());
  const json* edits = member(args, "tracks");
  if (edits == nullptr || !edits->is_array() || edits->empty()) {
    return error_reply("bad_args", "tracks: [{id, width?, layer?, start?, end?}] is required",
                       "Read ids with zeziru_routing_state.");
  }
  // Must live until the lines are built: `tracks` and the `track` found for each edit point into
  // it.
  const json model = pcb::board_model_json(*board);
  const json& tracks = model["tracks"];
  std::vector<std::string> lines;
  std::vector<TrackValues> redrawn;
  json before = json::array();
  for (std::size_t i = 0; i < edits->size(); ++i) {
    const json& edit = (*edits)[i];
    const std::string id = support::text_member(edit, "id");
    const auto track = std::ranges::find_if(tracks, [&](const json& t) { return support::text_member(t, "id") == id; });
    const std::string at = "tracks[" + std::to_string(i) + "]: ";
    if (track == tracks.end()) {
      return error_reply("not_found", at + "no track " + id + " on the board",
                         "Ids change when a track changes: read zeziru_routing_state again.");
    }
    TrackValues old;
    const auto x1 = point_units(*track, "start", "x"), y1 = point_units(*track, "start", "y");
    const auto x2 = point_units(*track, "end", "x"), y2 = point_units(*track, "end", "y");
    // Ends and layer identify the track in its delete line, so a track without them can't be
    // edited.
    if (!x1 || !y1 || !x2 || !y2) return bad_args(at + "the track has no ends");
    const json* layer_id = member(*track, "layerId");
    const auto layer = layer_id != nullptr ? support::int_value(*layer_id) : std::nullopt;
    if (!layer) return bad_args(at + "the track has no layer");
    old = {*x1, *y1, *x2, *y2, pcb::mm_value_units(support::member_or_null(*track, "width")).value_or(0), *layer};
    auto updated = apply_edit(edit, old);
    if (!updated) return bad_args(at + updated.error());
    // Uses the old values, because the delete finds the track by where it lies now. It must come
    // before the draw line: when only the width changes, the new track has the same ends and
    // layer, and a later delete could match that one too.
    lines.push_back(pcb::EditLine("D").text("T").num(old.x1).num(old.y1).num(old.x2).num(old.y2).num(old.layer).take());
    lines.push_back(pcb::EditLine("T")
                        .num(updated->x1)
                        .num(updated->y1)
                        .num(updated->x2)
                        .num(updated->y2)
                        .num(updated->width)
                        .num(updated->layer)
                        .text(support::text_member(*track, "net"))
                        .take());
    // `redrawn` and `before` grow by one for each edit while `lines` grows by two, so index i
    // means the same edit in `edits`, `redrawn` and `before`. The loop that reports the changes
    // relies on this.
    redrawn.push_back(*updated);
    before.push_back(pcb::track_from_json(*track));
  }
  // Placed after the loop, so a dry run finds the same unknown ids and bad values as a real run,
  // yet sends no script.
  if (support::true_member(args, "dryRun")) {
    return {{"success", true}, {"before", std::move(before)}, {"dryRun", true},
            {"edits", *edits},   {"mutated", false},          {"revision", board->revision}};
  }
  json reply = pcb::edit_board(lines, *board, "edit_tracks", io);
  if (!support::true_member(reply, "success")) return reply;
  // Read in place: the state's tracks are the whole board's, too many to copy.
  static const json kNoTracks;
  // These pointers look into `reply`, so the search for the new tracks is finished before the
  // reply's own members are set below.
  const json* state = support::member(reply, "state");
  const json* state_tracks = state != nullptr ? support::member(*state, "tracks") : nullptr;
  const json& new_tracks = state_tracks != nullptr ? *state_tracks : kNoTracks;
  bool verified = true;
  json changes = json::array();
  for (std::size_t i = 0; i < redrawn.size(); ++i) {
    // One track not found makes the whole edit unverified, but the loop goes on, so the reply
    // still gives the new ids of the others. A missing track has null for `newId` and `after`.
    const json* found = redrawn_track(new_tracks, redrawn[i]);
    if (found == nullptr) verified = false;
    changes.push_back({{"id", support::member_or_null((*edits)[i], "id")},
                       {"newId", found != nullptr ? support::member_or_null(*found, "id") : json()},
                       {"before", before[i]},
                       {"after", found != nullptr ? pcb::track_from_json(*found) : json()}});
  }
  reply["changes"] = std::move(changes);
  reply["edited"] = redrawn.size();
  reply["verified"] = verified;
  // Replaces the success that edit_board reported. False here means that a change wasn't read
  // back, not that the board is untouched, so a caller should read the board again before
  // repeating the edit.
  reply["success"] = verified;
  reply["_hint"] = kEditTracksHint;
  return reply;
}

namespace {

constexpr std::string_view kOutlineDrawnHint =
    "The outline is on the board in memory: zeziru_save keeps it, and the layer's Gerber now carries it "
    "(zeziru_export_manufacturing plots Mechanical 1).";
constexpr std::string_view kOutlineNotDrawnHint =
    "Nothing drawn: the layer already holds primitives (pass replace:true to draw the outline anyway), or the board "
    "has no shape (zeziru_set_outline).";

// Rounds up, since the command takes whole seconds: 1.2 s becomes 2 s. Cutting the fraction off
// would shorten the caller's timeout, and turn one below a second into 0.
std::chrono::seconds whole_seconds(std::chrono::nanoseconds d) { return std::chrono::ceil<std::chrono::seconds>(d); }

}  // namespace

json board_shape(const json& args, zeziru::Port& io) {
  if (const auto path = support::arg_text(args, "pcbPath")) {
    // Opening comes first so that the command below runs with the named board open. Without
    // `pcbPath` no document is opened here.
    if (auto failure = io.open_document(*path, pcb::kOpenBoardTimeout)) return std::move(*failure);
  }
  const auto text = [&](const char* key, std::string_view fallback) {
    // Parameters travel as text, so the defaults are text too: a 15 by 15 mm shape at 0, 0.
    return std::pair<std::string, std::string>{key, support::arg_text_or(args, key, fallback)};
  };
  return pcb::call_agent(io, pcb::AgentCommand{
      agent::cmd::board_shape,
      {text("x0Mm", "0"), text("y0Mm", "0"), text("wMm", "15"), text("hMm", "15"),
       {"mechOutline", support::flag_on(args, "mechOutline") ? "1" : "0"}},
      std::nullopt,
      whole_seconds(support::timeout_duration(args, 120))});
}

json board_outline(const json& args, zeziru::Port& io) {
  std::int64_t mech = 1;
  // Unsigned values are handled apart because one above INT64_MAX would turn negative when read as
  // signed, and then clamp to 1 instead of 16.
  if (const json* v = member(args, "mech"); v != nullptr && v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Brings the layer into 1 to 16: 0 gives 1, 7 stays 7, 40 gives 16. A value that isn't an
    // integer never gets here and leaves the default of 1.
    mech = u < 2 ? 1 : u > 16 ? 16 : static_cast<std::int64_t>(u);
  } else if (v != nullptr && v->is_number_integer()) {
    mech = std::clamp<std::int64_t>(v->get<std::int64_t>(), 1, 16);
  }
  const json* width_mm = member(args, "widthMm");
  // A missing width, or one that isn't a number, falls back to 0.1 mm.
  const double width = width_mm != nullptr && width_mm->is_number() ? width_mm->get<double>() : 0.1;
  std::vector<std::pair<std::string, std::string>> params = {
      {"op", "draw"}, {"mech", std::to_string(mech)}, {"width", std::to_string(pcb::mm_to_units(width))}};
  // Sent only when asked for, so by default the agent isn't told to draw over what the layer
  // holds.
  if (support::flag_on(args, "replace")) params.emplace_back("replace", "1");
  const json reply = pcb::call_agent(io,
      pcb::AgentCommand{agent::cmd::outline_tracks, std::move(params), std::nullopt, agent::cmd::outline_tracks.timeout});
  const design::AgentCheck checked = design::check_agent_reply(reply);
  // `value` has two uses: the reply to hand back when the check failed, and the agent's data when
  // it passed.
  if (!checked.ok) return checked.value;
  const json& data = checked.value;
  const json* drawn_value = member(data, "drawn");
  const auto drawn = drawn_value != nullptr ? support::int_value(*drawn_value) : std::nullopt;
  // Accepts `drawn` only when it is stored as an integer; other types count as 0 even if int_value
  // could convert them. The count also selects the hint below.
  const std::int64_t count = drawn && (drawn_value->is_number_integer() || drawn_value->is_number_unsigned()) ? *drawn : 0;
  // Drawing nothing is still a success; the caller learns of it from `drawn` being 0 and from the
  // other hint.
  return {{"success", true},
          {"layer", support::member_or_null(data, "layer")},
          {"alreadyThere", support::member_or_null(data, "alreadyThere")},
          {"outlineVertices", support::member_or_null(data, "outlineVertices")},
          {"drawn", count},
          {"_hint", count > 0 ? kOutlineDrawnHint : kOutlineNotDrawnHint}};
}


namespace {

constexpr std::string_view kLayerCountHint =
    "New inner layers are signal layers with even dielectrics keeping the board's thickness: re-check an "
    "impedance-controlled stack-up with zeziru_layer_stack. Rules and classes are unchanged; zeziru_save keeps it.";

// Stricter than int_value alone: a value such as 4.0 or "4" gives none, so a layer count or number
// must really be an integer.
std::optional<std::int64_t> integer_member(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  if (v == nullptr || !(v->is_number_integer() || v->is_number_unsigned())) return std::nullopt;
  return support::int_value(*v);
}

// The Zeziru layer number of a stack entry: its own, else that of its mid layer or plane.
std::optional<std::int64_t> stack_layer_number(const json& layer) {
  // The order matters, as the entry's own number wins over a derived one. Mid layer 1 gives 2 and
  // plane 1 gives 39, so mid layers and planes land in separate ranges.
  if (auto id = integer_member(layer, "layerId")) return id;
  if (auto mid = integer_member(layer, "mid")) return *mid + 1;
  if (auto plane = integer_member(layer, "plane")) return *plane + 38;
  return std::nullopt;
}

bool is_inner(const json& layer) { return integer_member(layer, "mid") || integer_member(layer, "plane"); }

// The layer names and numbers under which the board model lists copper.
struct CopperLayers {
  // Kept apart from the numbers so that set_layer_count can match a layer by either one.
  std::set<std::string> names;
  std::set<std::int64_t> numbers;
  void add(const std::string& name, std::int64_t number) {
    names.insert(name);
    numbers.insert(number);
  }
};

// Gathers the layers of tracks, arcs, pads and pours. Vias are not among them, so a layer that
// only vias pass through doesn't count as carrying copper.
CopperLayers copper_layers_of(const pcb::BoardModel& model) {
  CopperLayers used;
  for (const auto& t : model.tracks) used.add(t.layer, t.layer_number);
  for (const auto& a : model.arcs) used.add(a.layer, a.layer_number);
  for (const auto& p : model.pads) used.add(p.layer, p.layer_number);
  for (const auto& p : model.pours) used.add(p.layer, p.layer_number);
  return used;
}

}  // namespace

// Names layers by what they are before where they are: mid layer 1 is "In1.Cu" and plane 1 is
// "L39" at whatever position. Only then does the first entry become "F.Cu" and the last "B.Cu";
// others keep their own name. The result runs parallel to `layers`, which set_layer_count relies
// on when it uses one index for both.
std::vector<std::string> stack_layer_names(std::span<const json> layers) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < layers.size(); ++k) {
    const json& layer = layers[k];
    if (auto mid = integer_member(layer, "mid")) names.push_back("In" + std::to_string(*mid) + ".Cu");
    else if (auto plane = integer_member(layer, "plane")) names.push_back("L" + std::to_string(*plane + 38));
    else if (k == 0) names.push_back("F.Cu");
    else if (k + 1 == layers.size()) names.push_back("B.Cu");
    else names.push_back(support::text_member(layer, "name"));
  }
  return names;
}

// Works out the difference between the present stack and the wanted count, turns it into a plan of
// layers to add or remove, and hands the plan to edit_layer_stack_steps. A removal is refused
// while a layer to be dropped still carries copper.
json set_layer_count(const json& args, zeziru::Port& io) {
  const auto count = integer_member(args, "count");
  // Tested before the guard, so a wrong count is answered without any exchange with the agent.
  if (!count || (*count != 2 && *count != 4 && *count != 6 && *count != 8)) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "count: 2, 4, 6 or 8"}};
  }
  auto board = pcb::check_board_revision(args, io);
  if (!board) return std::move(board.error());
  // The guard's read installed the stack's table: the names the model lists copper under.
  const pcb::LayerNameTable table = pcb::current_layer_names();
  auto stack = sch::agent_reply_data(pcb::call_agent(io,
      pcb::AgentCommand{agent::cmd::layer_stack, {}, std::nullopt, agent::cmd::layer_stack.timeout}));
  if (!stack) return std::move(stack.error());
  const auto layers = pcb::json_array(*stack, "layers");
  const json* total_um = member(*stack, "totalUm");
  std::vector<std::size_t> inner;
  for (std::size_t k = 0; k < layers.size(); ++k) {
    // Holds positions in `layers`, in stack order, so the last one is the deepest inner layer and
    // the first to be dropped.
    if (is_inner(layers[k])) inner.push_back(k);
  }
  // The 2 stands for the top and bottom layers, which are not in `inner`.
  const std::int64_t current = static_cast<std::int64_t>(inner.size()) + 2;
  const std::vector<std::string> names = stack_layer_names(layers);
  // Nothing to do: answers with the stack as read, and `changed` false.
  if (*count == current) {
    return {{"success", true}, {"changed", false}, {"layers", names}, {"stackup", *stack}, {"revision", board->revision}};
  }
  json plan = json::object();
  if (*count > current) {
    plan["add"] = json::array();
    // One entry for each missing layer: going from 2 to 6 runs i from 2 to 5 and adds four signal
    // layers.
    for (std::int64_t i = current; i < *count; ++i) plan["add"].push_back({{"kind", "signal"}});
  } else {
    // The deepest inner layers go first. A layer carries copper when the model
    // lists copper under its number, its fixed name or its name by position.
    const CopperLayers used = copper_layers_of(*board);
    // Going from 8 to 4 drops 4 of the 6 inner layers. The limit keeps the index below from
    // running past the front of `inner`.
    const std::size_t drop = std::min<std::size_t>(static_cast<std::size_t>(current - *count), inner.size());
    json remove = json::array();
    std::vector<std::string> in_use;
    for (std::size_t i = 0; i < drop; ++i) {
      // Counts back from the end: with 6 inner layers, i = 0 takes inner[5] and i = 3 takes
      // inner[2].
      const std::size_t k = inner[inner.size() - 1 - i];
      const std::string name = support::text_member(layers[k], "name");
      const auto number = stack_layer_number(layers[k]);
      std::optional<std::string> shown;
      // The table is matched by position, so it is used only when it has as many entries as the
      // stack; with another size, index k could mean another layer.
      if (table.size() == layers.size() && used.names.contains(table[k].name)) shown = table[k].name;
      if (used.names.contains(names[k])) shown = names[k];
      // The number is the last resort, for copper the model lists under neither of the two names.
      if (!shown && number && used.numbers.contains(*number)) shown = names[k];
      if (shown) in_use.push_back(name + " (" + *shown + ")");
      remove.push_back({{"name", name}});
    }
    // Tested after the loop, so one reply names all the layers in the way instead of the first
    // alone.
    if (!in_use.empty()) {
      std::string list = "[";
      // Builds a quoted list such as ["GND (In2.Cu)", "PWR (In3.Cu)"], with the stack's name first
      // and the model's in brackets.
      for (std::size_t i = 0; i < in_use.size(); ++i) list += (i ? ", \"" : "\"") + in_use[i] + "\"";
      return error_reply("layer_in_use", "these layers still carry copper: " + list + "]",
                         "Clear them first (zeziru_layers_in_use shows what is on each).");
    }
    plan["remove"] = std::move(remove);
  }
  // The stack gives its thickness in micrometres and the plan takes millimetres: 1600 becomes 1.6.
  // Without a number the plan names no thickness.
  if (total_um != nullptr && total_um->is_number()) plan["totalMm"] = total_um->get<double>() / 1000.0;
  // Comes after the copper test, so a dry run also reports layers that are still in use.
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"from", current}, {"to", *count}, {"plan", std::move(plan)},
            {"revision", board->revision}};
  }
  json edited = design::edit_layer_stack_steps(plan, design::agent_call_of(io));
  if (!support::true_member(edited, "success")) return edited;
  // The guard's revision belongs to the old stack, so the board is read again for the one that the
  // caller's next edit needs.
  const json after = pcb::routing_state(json::object(), io);
  return {{"success", true},
          {"changed", true},
          {"from", current},
          {"to", *count},
          {"layers", stack_layer_names(pcb::json_array(edited, "layers"))},
          {"stackup", {{"layers", support::member_or_null(edited, "layers")}, {"totalUm", support::member_or_null(edited, "totalUm")}}},
          {"revision", support::member_or_null(after, "revision")},
          {"_hint", kLayerCountHint}};
}

namespace {

constexpr std::string_view kTrackWidthHint =
    "Existing tracks and arcs on those nets now have that width (component copper untouched). Wider copper can break "
    "clearance: drcAfter counts online DRC; zeziru_routing_drc {full:true} lists the violations. zeziru_save keeps it.";

// "top..." 1, "bottom..." 32, "mid N" / "inner N" / "N" (1 to 30) N + 1; none for anything else.
std::optional<std::int64_t> track_layer(std::string text) {
  // Lowered first, so that "TopLayer" and "TOP" both match by their beginning.
  text = eda_checks::text::ascii_lower(text);
  if (text.starts_with("top")) return 1;
  if (text.starts_with("bottom")) return 32;
  std::string_view rest = text;
  while (rest.starts_with("mid")) rest.remove_prefix(3);
  while (rest.starts_with("inner")) rest.remove_prefix(5);
  // Trimmed after the prefix is gone, so "mid 3" and "mid3" both leave "3", which gives layer 4.
  rest = support::trim_unicode(rest);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The number must fill the whole rest, so "3x" and an empty rest are refused. The limit of 30
  // keeps the result at 31 or less, below the 32 of the bottom layer.
  if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size() || n < 1 || n > 30) return std::nullopt;
  return n + 1;
}

}  // namespace

json set_track_width(const json& args, Port& port) {
  const json* width = member(args, "widthMm");
  // Both bounds are exclusive: 0 and 20 are refused. The type test comes first because get<double>
  // throws on a value that isn't a number.
  if (width == nullptr || !width->is_number() || !(width->get<double>() > 0 && width->get<double>() < 20)) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "widthMm is required (e.g. 0.5)"}};
  }
  // Nets named directly and those of `netClass` add up to one list; a net given both ways stays in
  // it twice.
  std::vector<std::string> nets = design::string_list_arg(member(args, "nets"));
  if (const auto net_class = support::arg_text(args, "netClass")) {
    // The classes are asked for only when one is named, so a call with plain nets needs no extra
    // round trip.
    const design::AgentCheck listed = design::check_agent_reply(pcb::call_agent(port,
        pcb::AgentCommand{agent::cmd::net_classes, {{"op", "list"}}, std::nullopt, agent::cmd::net_classes.timeout}));
    if (!listed.ok) return listed.value;
    const json* found = nullptr;
    for (const json& c : pcb::json_array(listed.value, "classes")) {
      const json* name = member(c, "name");
      // The name must match exactly, including upper and lower case.
      if (name != nullptr && name->is_string() && name->get_ref<const std::string&>() == *net_class) {
        // Points into `listed`, so it may be used only inside this block.
        found = &c;
        break;
      }
    }
    if (found == nullptr) {
      // Returns the classes that do exist, so the caller can choose one without another call.
      return {{"success", false}, {"errorCode", "class_not_found"}, {"error", "no net class " + *net_class},
              {"classes", support::member_or_null(listed.value, "classes")}};
    }
    for (const json& net : pcb::json_array(*found, "nets")) {
      if (net.is_string()) nets.push_back(net.get<std::string>());
    }
  }
  // Also catches a class that was found but lists no nets.
  if (nets.empty()) return {{"success", false}, {"errorCode", "bad_args"}, {"error", "nets [..] or netClass is required"}};
  // Stays 0 when no layer is named. track_layer gives 1 to 32, so 0 can't be mistaken for a named
  // layer.
  std::int64_t layer = 0;
  if (const auto text = support::arg_text(args, "layer")) {
    const auto number = track_layer(*text);
    if (!number) return {{"success", false}, {"errorCode", "bad_args"}, {"error", "layer is top, bottom or mid N"}};
    layer = *number;
  }
  std::string joined;
  // Two nets, GND and VCC, become "GND;VCC", as the command takes them in one parameter.
  for (const std::string& net : nets) joined += (joined.empty() ? "" : ";") + net;
  const design::AgentCheck changed = design::check_agent_reply(pcb::call_agent(port, pcb::AgentCommand{
      agent::cmd::track_width,
      {{"nets", joined}, {"width", std::to_string(pcb::mm_to_units(width->get<double>()))}, {"layer", std::to_string(layer)}},
      std::nullopt,
      agent::cmd::track_width.timeout}));
  if (!changed.ok) return changed.value;
  // Run after the change, since wider copper can create new violations. The result is only
  // reported: errors here don't undo the widths or alter `success`.
  const json after = pcb::routing_drc(json::object(), port);
  return {{"success", true},
          {"widthMm", *width},
          {"nets", nets},
          {"changed", support::member_or_null(changed.value, "changed")},
          {"byNet", support::member_or_null(changed.value, "byNet")},
          {"drcAfter", {{"errors", support::member_or_null(after, "errors")}, {"unconnected", support::member_or_null(after, "unconnected")}}},
          {"_hint", kTrackWidthHint}};
}

// The verbs' handlers. The dispatcher takes the process's one board edit hold
// for each (the manifest row's boardEdit) and applies its row's guard first.

json edit_tracks(const Call& call, Port& port) { return edit_tracks(call.args, port); }
json move_parts(const Call& call, Port& port) { return pcb::move_parts(call.args, port); }
// Passing `call.args` selects the overload that takes JSON. Passing `call` itself would make the
// handler call itself without end.
json place_vias(const Call& call, Port& port) { return place_vias(call.args, port); }
json remove_items(const Call& call, Port& port) { return remove_items(call.args, port); }
json remove_pours(const Call& call, Port& port) { return remove_pours(call.args, port); }
json ripup_nets(const Call& call, Port& port) { return ripup_nets(call.args, port); }
json route_net(const Call& call, Port& port) { return pcb::route_net(call.args, port); }

// Pours, the board shape and the silkscreen.
json apply_pours(const Call& call, Port& port) {
  return pcb::apply_pours(call.args, port, pcb::live_helper_io());
}
// The helper access is passed in by the handler, as for the other pour verbs, so the function in
// pcb doesn't choose it.
json repour(const Call& call, Port& port) {
  return pcb::repour(call.args, port, pcb::live_helper_io());
}
// The pour edit runs add_rule through the dispatcher, as a caller would.
json edit_pours(const Call& call, Port& port) { return design::edit_pours(call.args, port, pcb::live_helper_io()); }
json set_outline(const Call& call, Port& port) { return pcb::set_outline(call.args, port); }
json board_shape(const Call& call, Port& port) { return board_shape(call.args, port); }
json board_outline(const Call& call, Port& port) { return board_outline(call.args, port); }
json apply_silkscreen(const Call& call, Port& port) {
  return pcb::apply_silkscreen(call.args, port);
}

// Design rules.
json set_design_rules(const Call& call, Port& port) {
  return pcb::set_design_rules(call.args, port);
}
json add_rule(const Call& call, Port& port) { return pcb::add_rule(call.args, port); }

// The layer count and track widths.
json set_layer_count(const Call& call, Port& port) { return set_layer_count(call.args, port); }
json set_track_width(const Call& call, Port& port) { return set_track_width(call.args, port); }

// Part edits and board graphics.
json remove_graphics(const Call& call, Port& port) {
  // The verb's name differs from the function's: removal is handled by board_graphics, which gets
  // the arguments unchanged.
  return pcb::board_graphics(call.args, port);
}
json edit_parts(const Call& call, Port& port) { return pcb::edit_parts(call.args, port); }
json remove_parts(const Call& call, Port& port) { return pcb::remove_parts(call.args, port); }
json align_parts(const Call& call, Port& port) { return pcb::align_parts(call.args, port); }
json copy_routing(const Call& call, Port& port) { return pcb::copy_routing(call.args, port); }

// New designs.
json build_board(const Call& call, Port& port) { return pcb::build_board(call.args, port); }
json place_parts(const Call& call, Port& port) { return pcb::place_parts(call.args, port); }

}  // namespace board
