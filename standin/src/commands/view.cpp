// The selection on the focused document: the resident agent's "selection"
// (not served by the agent script here yet: its sheet part needs the played
// schematic editor) sets and reads the selected parts of a board or sheet;
// and Zeziru's gloss of a board's selected tracks.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "commands/board.hpp"
#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "text_ascii.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

// The value of "set" that clears the selection; it cannot be a designator.
constexpr std::string_view kClearSelection = "\x01none";

// Keeps a list of selected designators in the focused document's view and answers with the full
// rows of the parts that list names; a separate function joins chosen tracks in a board's routing
// state. The selection command first has the board or sheet data loaded, then builds one row per
// part, replaces the stored list if asked to, and filters the rows by it. The track function reads
// indices from the board's own "selection" object, a different store from the designators in the
// view.
json failed(std::string error) { return {{"ok", false}, {"error", std::move(error)}}; }

// Only the name is lower-cased, so the suffix must be passed in lower case.
bool ends_with(const std::string& name, std::string_view suffix) {
  return eda_checks::text::ascii_lower(name).ends_with(suffix);
}

// The bounds check also covers an instance with no documents. The pointer goes into the vector, so
// it must not be kept across a change to the document list.
Document* focused(Instance& inst) { return inst.focused < inst.documents.size() ? &inst.documents[inst.focused] : nullptr; }

// A missing key, a value of another type or a non-object all give the shared empty array, so
// callers can loop without checks. Otherwise the reference points into `obj`, which must outlive
// it.
const json& items_of(const json& obj, const char* key) {
  static const json empty = json::array();
  const auto it = obj.is_object() ? obj.find(key) : obj.end();
  return it != obj.end() && it->is_array() ? *it : empty;
}

const json& routing_state_of(const json& board) {
  static const json none = json::object();
  const auto it = board.is_object() ? board.find("routing_state") : board.end();
  return it != board.end() && it->is_object() ? *it : none;
}

}  // namespace

// Two selected tracks of one net, layer and width that meet end to end on one
// straight line, where no other track of the net ends, become one track.
std::int64_t gloss_selection(json& board) {
  json& state = board["routing_state"];
  // Leaves before the selection is touched, so a board without a track list keeps its selected
  // tracks.
  if (!state.is_object() || !state.contains("tracks") || !state["tracks"].is_array()) return 0;
  json& tracks = state["tracks"];
  std::vector<bool> chosen(tracks.size(), false), removed(tracks.size(), false);
  // This may insert a key into `board`. nlohmann::json keeps object members in a std::map, so the
  // references `state` and `tracks` stay valid.
  json& selection = board["selection"];
  if (!selection.is_object()) selection = json::object();
  for (const json& i : items_of(selection, "tracks")) {
    if (i.is_number_integer() && i.get<std::int64_t>() >= 0 && static_cast<std::size_t>(i.get<std::int64_t>()) < tracks.size()) {
      chosen[static_cast<std::size_t>(i.get<std::int64_t>())] = true;
    }
  }
  // The indices count positions in the old array, which is rebuilt below, so they are dropped even
  // when nothing merges.
  selection.erase("tracks");
  struct End {
    std::int64_t x, y;
    bool operator==(const End&) const = default;
  };
  const auto end_of = [&](std::size_t t, int which) {
    return End{int_at(tracks[t], which == 0 ? 0 : 2), int_at(tracks[t], which == 0 ? 1 : 3)};
  };
  const auto same_run = [&](std::size_t a, std::size_t b) {
    return text_at(tracks[a], 6) == text_at(tracks[b], 6) && int_at(tracks[a], 5) == int_at(tracks[b], 5) &&
           int_at(tracks[a], 4) == int_at(tracks[b], 4);
  };
  // Counts the tracks of the same run, chosen or not and `a` included, that touch `p`. Removed
  // tracks are skipped because their old coordinates are still in the array.
  const auto ends_at = [&](std::size_t a, End p) {
    std::int64_t n = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      if (!removed[t] && same_run(a, t) && (end_of(t, 0) == p || end_of(t, 1) == p)) ++n;
    }
    return n;
  };
  std::int64_t merged = 0;
  // Starts over after each merge, since track `a` then has new ends that may meet another track.
  // Tracks 0-10, 10-20 and 20-30 become 0-20, then 0-30, with `merged` at 2. Each further pass
  // needs a removal, so the loop ends.
  for (bool again = true; again;) {
    again = false;
    for (std::size_t a = 0; a < tracks.size() && !again; ++a) {
      if (!chosen[a] || removed[a]) continue;
      for (std::size_t b = a + 1; b < tracks.size() && !again; ++b) {
        if (!chosen[b] || removed[b] || !same_run(a, b)) continue;
        for (int ea = 0; ea < 2 && !again; ++ea) {
          for (int eb = 0; eb < 2 && !again; ++eb) {
            const End p = end_of(a, ea);
            // A count of 2 means `a` and `b` alone; a third track ending here is a branch that
            // must keep its joint.
            if (!(p == end_of(b, eb)) || ends_at(a, p) != 2) continue;
            const End u = end_of(a, 1 - ea), v = end_of(b, 1 - eb);
            const long double ux = u.x - p.x, uy = u.y - p.y, vx = v.x - p.x, vy = v.y - p.y;
            // A zero cross product means one line, a negative dot product opposite directions.
            // With p=(10,0), u=(0,0), v=(30,0) the dot product is -200 and they merge; with
            // v=(4,0) it is 60, the tracks overlap, and they are left alone.
            if (ux * vy - uy * vx != 0 || ux * vx + uy * vy >= 0) continue;
            tracks[a][0] = u.x;
            tracks[a][1] = u.y;
            tracks[a][2] = v.x;
            tracks[a][3] = v.y;
            // Only flagged, because erasing now would shift the positions that `chosen` and
            // `removed` rely on.
            removed[b] = true;
            ++merged;
            again = true;
          }
        }
      }
    }
  }
  json kept = json::array();
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    if (!removed[t]) kept.push_back(std::move(tracks[t]));
  }
  tracks = std::move(kept);
  return merged;
}

namespace {

json noop(const AgentCall&, json&, std::string_view, bool&) { return {{"ok", true}}; }

// A board part: [ref, x, y, rotation, bottom, footprint, width, height], its
// size the box of its pads.
json board_item(const json& comp, const json& state) {
  const std::string ref = text_at(comp, 0);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool any = false;
  for (const json& pad : items_of(state, "pads")) {
    if (text_at(pad, 0) != ref) continue;
    const json& px = at(pad, 2);
    const json& py = at(pad, 3);
    if (!px.is_number() || !py.is_number()) continue;
    const double hx = at(pad, 4).is_number() ? at(pad, 4).get<double>() / 2 : 0;
    const double hy = at(pad, 5).is_number() ? at(pad, 5).get<double>() / 2 : 0;
    const double x = px.get<double>(), y = py.get<double>();
    // The first pad sets the box outright; taking the minimum with the initial 0 would stretch it
    // to the origin. Pads of 20 by 10 at (100,50) and (200,50) give 90 to 210 and 45 to 55, so 120
    // by 10. A part without pads gets 0 by 0.
    x1 = any ? std::min(x1, x - hx) : x - hx;
    y1 = any ? std::min(y1, y - hy) : y - hy;
    x2 = any ? std::max(x2, x + hx) : x + hx;
    y2 = any ? std::max(y2, y + hy) : y + hy;
    any = true;
  }
  return json::array({ref, at(comp, 1), at(comp, 2), at(comp, 3), int_at(comp, 4) == 32, at(comp, 5),
                      std::llround(x2 - x1), std::llround(y2 - y1)});
}

// A sheet part: [designator, x mil, y mil, orientation, library reference, comment].
json sheet_item(const json& part, double units_per_inch) {
  const auto mil = [&](const char* key) {
    const auto it = part.find(key);
    return it != part.end() && it->is_number() ? std::round(it->get<double>() / units_per_inch * 1000.0) : 0.0;
  };
  return json::array({text_of(part, "ref"), mil("x"), mil("y"), int_of(part, "rot").value_or(0), text_of(part, "lib"),
                      text_of(part, "cmt")});
}

json selection(Machine& m, const AgentCall& call) {
  on_board(m, call, &noop);  // reads a board document's file on first use
  load_current_sheet(m, call);  // and a sheet document's
  return on_instance(m, [&](State&, Instance& inst, std::size_t) -> json {
    Document* doc = focused(inst);
    if (doc == nullptr) return failed("no current document");
    const bool board = ends_with(doc->name, ".pcbdoc");
    if (!board && !ends_with(doc->name, ".schdoc")) return failed("selection: the current document is no board or sheet");
    std::vector<std::pair<std::string, json>> parts;  // designator, item
    if (board) {
      const json& state = routing_state_of(doc->board_data);
      for (const json& comp : items_of(state, "comps")) parts.emplace_back(text_at(comp, 0), board_item(comp, state));
    } else {
      // Zero or negative values also fall back to the default, as sheet_item divides by this.
      const double k = int_of(doc->sheet_data, "k").value_or(10000000);
      for (const json& part : items_of(doc->sheet_data, "parts")) {
        parts.emplace_back(text_of(part, "ref"), sheet_item(part, k > 0 ? k : 10000000));
      }
    }
    if (call.params.is_object() && call.params.contains("set")) {
      const std::string set = text_of(call.params, "set");
      json chosen = json::array();
      if (set != kClearSelection) {
        std::size_t pos = 0;
        while (pos <= set.size()) {
          // The last piece has no ';', so the end is clamped to the length. "r1;C3" gives "r1" at
          // 0 to 2 and "c3" at 3 to 5, then `pos` is 6 and the loop stops.
          const std::size_t end = std::min(set.find(';', pos), set.size());
          const std::string wanted = eda_checks::text::ascii_lower(set.substr(pos, end - pos));
          for (const auto& [ref, item] : parts) {
            // The document's own spelling is stored, once per designator; names that match no part
            // are dropped silently.
            if (!wanted.empty() && eda_checks::text::ascii_lower(ref) == wanted && !std::ranges::count(chosen, json(ref))) {
              chosen.push_back(ref);
            }
          }
          pos = end + 1;
        }
      }
      doc->view["selected"] = std::move(chosen);
    }
    json selected = json::array();
    const json& marked = items_of(doc->view, "selected");
    // Goes by the document's order, not the order asked for, and skips stored designators that no
    // part has now.
    for (const auto& [ref, item] : parts) {
      if (std::ranges::count(marked, json(ref)) > 0) selected.push_back(item);
    }
    return {{"ok", true}, {"kind", board ? "board" : "sheet"}, {"document", doc->name}, {"selected", std::move(selected)}};
  });
}

constexpr Row<Handler> kRows[] = {
    {"selection", selection},
};

}  // namespace

Rows view_commands() { return kRows; }

}  // namespace standin::commands
