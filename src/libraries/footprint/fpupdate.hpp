// Footprint updates from libraries: the pad comparison of a placed part with
// the footprint of the same name in a library (both sides as one normalised
// pad record in the footprint's own frame, the placed pads carried back
// through the part's position, rotation and, on the bottom side, its
// mirroring), and the verb that plans and applies the replacements of the
// parts that differ, proving each one by reading the board again.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace footprint {

// One pad in the footprint's own frame (mm and degrees, rotation in [0, 180)).
struct PadRecord {
  std::string name;
  std::string shape;
  double x = 0.0, y = 0.0;
  double size_x = 0.0, size_y = 0.0;
  double rotation = 0.0;
  double drill = 0.0;
  bool surface = false;
};

// What differs between a placed part and its library footprint.
struct PadDiff {
  std::vector<std::string> added;    // library pads no placed pad pairs with, byte order, once each
  std::vector<std::string> removed;  // placed pads no library pad pairs with, byte order, once each
  nlohmann::json changed = nlohmann::json::array();  // [{changes, pad}] in placed-pad order
  std::size_t size() const { return added.size() + removed.size() + changed.size(); }
  bool empty() const { return size() == 0; }
};

// An angle reduced into [0, 180).
double reduce_rotation(double degrees);

// The pad records of a footprint reader reply, from its `pads` list in order.
std::vector<PadRecord> parse_library_pads(const nlohmann::json& footprint);
// The placed pads of one part: the board pads whose `ref` is a text equal to
// the designator (letter case counts), in board order.
std::vector<const nlohmann::json*> find_by_ref(const nlohmann::json& pads, std::string_view designator);
// The same filter for every designator at once: one pass over the pads.
std::unordered_map<std::string, std::vector<const nlohmann::json*>> pads_by_ref(const nlohmann::json& pads);
// The placed pads carried into the footprint's frame, one list per frame of the
// part's side (one for a top part, four for a bottom part).
std::vector<std::vector<PadRecord>> parse_board_pads(const nlohmann::json& component,
                                                     std::span<const nlohmann::json* const> pads);
// One frame's placed list against the library list.
PadDiff compare_pads(std::span<const PadRecord> library, std::span<const PadRecord> placed);
// The diff of the frame that differs least; a tie keeps the earlier frame.
PadDiff best_pad_frame(const std::vector<std::vector<PadRecord>>& frames, std::span<const PadRecord> library);
// {padsAdded, padsRemoved, padsChanged} of a diff.
nlohmann::json diff_json(const PadDiff& diff);

// What the update asks of Zeziru: the readiness guard, opening the board (none
// when it opened), the board read, the footprint reader and the agent's
// replace_fp round trip.
struct UpdateIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<std::optional<nlohmann::json>(const std::string& path)> open;
  std::function<nlohmann::json()> routing_state;
  std::function<nlohmann::json(const nlohmann::json& args)> read_footprint;
  std::function<nlohmann::json(const std::string& ref, const std::string& library, const std::string& footprint)>
      replace_fp;
};

// zeziru_update_footprints_from_library: the plan, or with `apply` true the
// replacements and their read-back proof.
nlohmann::json update_footprints_from_library(const nlohmann::json& args, const UpdateIo& io);

}  // namespace footprint
