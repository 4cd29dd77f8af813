// Fab house limits built into the service: JLCPCB's standard rigid board
// limits (what the design-rule preset writes and the fab-limit check compares
// against), and the choice among the checks engine's capability records.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fab {

// Where the built-in limits were read, and when.
inline constexpr std::string_view kJlcpcbSource = "https://jlcpcb.com/capabilities/Capabilities";
inline constexpr std::string_view kJlcpcbRead = "2026-10-23";

// JLCPCB's limits in mm for a board of `copper_layers` copper layers and an
// outer copper weight of `copper_oz` ounces (1.75 oz and more is heavy
// copper), with the four notes that go with them.
std::pair<nlohmann::json, std::vector<std::string>> jlcpcb_limits(std::int64_t copper_layers, double copper_oz);

// One built-in fab capability file: the fab house's slug and the file's JSON
// text ({vendor, vendorSlug, vendorUrl, records, unreachable?}).
struct FabFile {
  std::string_view slug;
  std::string_view text;
};
// The thirteen built-in files in the order the record choice walks them.
std::span<const FabFile> fab_files();

// Whether a capability record serves the wanted process: its `process` is
// that text ignoring ASCII case; with none wanted, a record without a text
// `process` or with exactly "standard".
bool select_process_record(const nlohmann::json& record, std::optional<std::string_view> wanted);
// The record's `layerCount` when it is an integer; none otherwise.
std::optional<std::int64_t> record_layer_count(const nlohmann::json& record);

// The fab companion of a fab check: null without a `fab` argument, the
// caller's own record (any value that is not text) unchanged, or the built-in
// record a fab name chooses (by slug or vendor name, then process, then the
// wanted copper layer count) with the file's `vendor` set on it. A choice
// that fails answers the unknown_fab reply.
std::expected<nlohmann::json, nlohmann::json> choose_fab_record(const nlohmann::json* fab,
                                                                std::optional<std::string_view> process,
                                                                std::int64_t wanted_layers);

// The bounding box (smallest x, smallest y, largest x, largest y; mm) of a
// board model's `outline` vertices and its arc `outlineEdges` sampled every 2
// degrees from `angle1` counter-clockwise (an `angle2` not above `angle1`
// wraps once; equal angles are a full circle). None when there is no point.
std::optional<std::array<double, 4>> outline_points_and_bounds(const nlohmann::json& board);

// What the fab-limit check does outside this module, given by the caller.
// The board model and its silkscreen come whole, so that the check is tested on a model as it stands.
struct FabCheckIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<std::optional<nlohmann::json>(const std::string& path, std::uint64_t timeout_secs)> open;
  // The model of the current board (pcb::routing_state), or its failure.
  std::function<nlohmann::json()> routing_state;
  // An agent command without parameters ("read_rules", "layer_stack").
  std::function<nlohmann::json(std::string_view command, std::uint64_t timeout_secs)> call_agent;
  // The silkscreen of the current board (pcb::silk_state).
  std::function<nlohmann::json()> silk_state;
};
// The board against JLCPCB's built-in limits (`fab` "jlcpcb" or "jlc") merged
// with the caller's `limits`, measured and compared by the checks engine's fab
// check: {success, fab, measured, limitsChecked,
// outsideLimits, fits, costlierOrBelowRecommended, _hint}, or the first
// failure met (the guard, the open, the board read, unknown_fab).
nlohmann::json check_fab_limits(const nlohmann::json& args, const FabCheckIo& io);

}  // namespace fab
