// Zeziru's gloss of a board's selected tracks (PCB:Gloss).
#include <vector>

#include "commands/board.hpp"
#include "fields.hpp"

namespace standin::commands {

using nlohmann::json;

namespace {

const json& items_of(const json& obj, const char* key) {
  // The shared empty array lets callers loop without a check when the key is missing or holds no
  // array.
  static const json empty = json::array();
  const auto it = obj.is_object() ? obj.find(key) : obj.end();
  return it != obj.end() && it->is_array() ? *it : empty;
}

}  // namespace

// Two selected tracks of one net, layer and width that meet end to end on one
// straight line, where no other track of the net ends, become one track.
std::int64_t gloss_selection(json& board) {
  json& state = board["routing_state"];
  if (!state.is_object() || !state.contains("tracks") || !state["tracks"].is_array()) return 0;
  json& tracks = state["tracks"];
  // Flags by track index. Merged tracks are only marked until the end, so the indices stay valid
  // throughout.
  std::vector<bool> chosen(tracks.size(), false), removed(tracks.size(), false);
  json& selection = board["selection"];
  if (!selection.is_object()) selection = json::object();
  for (const json& i : items_of(selection, "tracks")) {
    // Indices outside the track list are passed over: with 3 tracks, -1 and 3 are ignored.
    if (i.is_number_integer() && i.get<std::int64_t>() >= 0 && static_cast<std::size_t>(i.get<std::int64_t>()) < tracks.size()) {
      chosen[static_cast<std::size_t>(i.get<std::int64_t>())] = true;
    }
  }
  // The selection goes even when nothing merges; after a merge its indices would point at other
  // tracks.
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
  // Counts unselected tracks too, and `a` itself. A count of 2 at the shared point therefore means
  // only `a` and `b` end there, with no branch.
  const auto ends_at = [&](std::size_t a, End p) {
    std::int64_t n = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      if (!removed[t] && same_run(a, t) && (end_of(t, 0) == p || end_of(t, 1) == p)) ++n;
    }
    return n;
  };
  std::int64_t merged = 0;
  // Each merge moves an end of `a`, so the search starts over. It ends because every merge removes
  // a track.
  for (bool again = true; again;) {
    again = false;
    for (std::size_t a = 0; a < tracks.size() && !again; ++a) {
      if (!chosen[a] || removed[a]) continue;
      for (std::size_t b = a + 1; b < tracks.size() && !again; ++b) {
        if (!chosen[b] || removed[b] || !same_run(a, b)) continue;
        for (int ea = 0; ea < 2 && !again; ++ea) {
          for (int eb = 0; eb < 2 && !again; ++eb) {
            const End p = end_of(a, ea);
            if (!(p == end_of(b, eb)) || ends_at(a, p) != 2) continue;
            const End u = end_of(a, 1 - ea), v = end_of(b, 1 - eb);
            const long double ux = u.x - p.x, uy = u.y - p.y, vx = v.x - p.x, vy = v.y - p.y;
            // A zero cross product means one line, a negative dot product opposite directions.
            // With p (10,0), u (0,0) and v (25,0) the dot is -150, so they merge into (0,0) to
            // (25,0). With v (4,0) it is 60: they overlap and stay.
            if (ux * vy - uy * vx != 0 || ux * vx + uy * vy >= 0) continue;
            tracks[a][0] = u.x;
            tracks[a][1] = u.y;
            tracks[a][2] = v.x;
            tracks[a][3] = v.y;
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

}  // namespace standin::commands
