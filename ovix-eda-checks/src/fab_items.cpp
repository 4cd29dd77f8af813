/*
 * Turns the track, via, pad and arc lists of a board's JSON into typed records, and leads from a
 * record back to its JSON. The two read functions pass their lists through one walker, which hands
 * each member of an object to the reader for that record type. Each record keeps a pointer to its
 * JSON item, which ItemJson follows when a result has to show the item, so the board's JSON must
 * stay in place and unchanged while the records are in use.
 */
#include "fab_items.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"

namespace eda_checks::fab {
namespace {

using nlohmann::json;

// A number written as a string counts as 0 too; nothing is parsed or thrown.
double number_or_zero(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// The view points into the JSON value's own string, so it holds only while that value lives
// unchanged.
std::string_view text_or_empty(const json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

// {x, y} of an object member; 0, 0 when it is no object.
geom::Point xy_of(const json& value) {
  if (!value.is_object()) return {0.0, 0.0};
  return {placetools::number_of(value, "x"), placetools::number_of(value, "y")};
}

// Reads the objects of a list into one record each: read(record, key, value)
// for every member, then done(record). The objects are walked a few at a time
// in lockstep, one member of each in turn: the tree nodes of one object lie
// apart from those of the next, so their memory reads overlap rather than wait
// on each other. Members of an object come in key order; a value that is no
// object has none.
template <typename Record, typename Read, typename Done>
void read_list(const json& list, std::vector<Record>& out, Read read, Done done) {
  constexpr std::size_t kLanes = 4;
  using Iterator = json::object_t::const_iterator;
  const std::size_t n = list.size();
  out.resize(n);
  for (std::size_t base = 0; base < n; base += kLanes) {
    // The last group may be short: 10 items go as 4, 4 and 2.
    const std::size_t lanes = std::min(kLanes, n - base);
    // Value-initialised iterators compare equal, so the lane of an item that is no object counts
    // as finished at once; its record still goes through done.
    std::array<Iterator, kLanes> at{}, end{};
    for (std::size_t k = 0; k < lanes; ++k) {
      const json& item = list[base + k];
      out[base + k].item = &item;
      if (item.is_object()) {
        const auto& members = item.get_ref<const json::object_t&>();
        at[k] = members.begin();
        end[k] = members.end();
      }
    }
    // Ends on the first pass in which no lane has a member left: objects of 3 and 5 members take
    // five reading passes and a sixth that finds nothing.
    for (bool more = true; more;) {
      more = false;
      for (std::size_t k = 0; k < lanes; ++k) {
        if (at[k] == end[k]) continue;
        read(out[base + k], std::string_view(at[k]->first), at[k]->second);
        ++at[k];
        more = true;
      }
    }
    for (std::size_t k = 0; k < lanes; ++k) done(out[base + k]);
  }
}

// Layer, net and width are tested ahead of the places check, so they are read in either mode.
void read_track_member(TrackItem& t, std::string_view key, const json& value, ItemPlaces places) {
  if (key == "layer") {
    t.layer = text_or_empty(value);
  } else if (key == "net") {
    t.net = text_or_empty(value);
  } else if (key == "width") {
    t.width = number_or_zero(value);
  } else if (places == ItemPlaces::skipped) {
    return;
  } else if (key == "start") {
    t.start = xy_of(value);
  } else if (key == "end") {
    t.end_given = value.is_object();
    t.end = xy_of(value);
  }
}

void read_via_member(ViaItem& v, std::string_view key, const json& value, ItemPlaces places) {
  if (key == "size") {
    v.size = number_or_zero(value);
  } else if (key == "drill") {
    v.drill = number_or_zero(value);
  } else if (key == "net") {
    v.net = text_or_empty(value);
  } else if (key == "position" && places == ItemPlaces::read) {
    v.position = xy_of(value);
  }
}

// Angles are kept as written, even when the end is below the start: the clearance measure turns
// 350 to 10 into -340 + 360, a sweep of 20.
void read_arc_member(ArcItem& a, std::string_view key, const json& value) {
  if (key == "center") {
    a.centre = xy_of(value);
  } else if (key == "endAngle") {
    a.end_angle = number_or_zero(value);
  } else if (key == "layer") {
    a.layer = text_or_empty(value);
  } else if (key == "net") {
    a.net = text_or_empty(value);
  } else if (key == "radius") {
    a.radius = number_or_zero(value);
  } else if (key == "startAngle") {
    a.start_angle = number_or_zero(value);
  } else if (key == "width") {
    a.width = number_or_zero(value);
  }
}


}  // namespace

BoardItems read_board_items(const json& board, ItemPlaces places) {
  BoardItems items;
  const json* tracks = input::member(board, "tracks");
  // True for an empty array as well, which tells a board with no tracks from one without a track
  // list.
  items.tracks_listed = tracks && tracks->is_array();
  read_list(
      placetools::array_of(board, "tracks"), items.tracks,
      [places](TrackItem& t, std::string_view key, const json& value) { read_track_member(t, key, value, places); },
      [](TrackItem& t) {
        // This has to wait for the whole object, as key order brings end before start. end_given
        // stays false, and by it the clearance measure knows to run such a track to 0, 0 instead.
        if (!t.end_given) t.end = t.start;
      });
  read_list(
      placetools::array_of(board, "vias"), items.vias,
      [places](ViaItem& v, std::string_view key, const json& value) { read_via_member(v, key, value, places); },
      [](ViaItem&) {});
  read_list(placetools::array_of(board, "pads"), items.pads, input::read_pad_member, [](input::BoardPad&) {});
  return items;
}

std::vector<ArcItem> read_board_arcs(const json& board) {
  std::vector<ArcItem> arcs;
  read_list(placetools::array_of(board, "arcs"), arcs, read_arc_member, [](ArcItem&) {});
  return arcs;
}

// Prefers the JSON the record was read from. Without it, each call builds the item anew through
// the board's item_json and keeps it in made_, so the reference lasts no longer than this object;
// with neither, the result is a shared null. The index is not checked against the list.
const json& ItemJson::operator()(ItemRef ref) {
  static const json kNone;
  const json* item = nullptr;
  const std::size_t i = ref.index;
  switch (ref.list) {
    case ItemList::tracks: item = board_.items.tracks[i].item; break;
    case ItemList::arcs: item = board_.arcs[i].item; break;
    case ItemList::vias: item = board_.items.vias[i].item; break;
    case ItemList::pads: item = board_.items.pads[i].item; break;
  }
  if (item) return *item;
  if (!board_.item_json) return kNone;
  return made_.emplace_back(board_.item_json(ref.list, i));
}

}  // namespace eda_checks::fab
