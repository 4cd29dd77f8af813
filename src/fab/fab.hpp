// Fab house limits built into the service: JLCPCB's standard rigid board
// limits (what the design-rule preset writes and the fab-limit check compares
// against), and the choice among the checks engine's capability records.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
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

// Whether a capability record serves the wanted process: its `process` is
// that text exactly; with none wanted, a record without a text `process` or
// with "standard".
bool select_process_record(const nlohmann::json& record, std::optional<std::string_view> wanted);
// The record's integer `layerCount`; 99 when it is missing or not an integer.
std::int64_t record_layer_count(const nlohmann::json& record);

}  // namespace fab
