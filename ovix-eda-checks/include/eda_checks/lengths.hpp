// The engine check "net_lengths": the routed copper of each net (tracks and
// arcs), the skew of differential pairs and the spread of matched groups. Its
// measurement is also the first step of length tuning.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace eda_checks::lengths {

// One net's copper while measuring.
struct NetAccumulator {
  double total = 0.0;
  std::map<std::string, double, std::less<>> by_layer;
  std::uint64_t vias = 0;
  std::uint64_t segments = 0;
};
using Accumulators = std::map<std::string, NetAccumulator, std::less<>>;
// Net name (byte order) to its record {net, lengthMm, byLayer, segments, vias}.
using Measurement = std::map<std::string, nlohmann::json, std::less<>>;

// Adds one track or arc to its net; nothing for an empty net name.
void add_segment_length(Accumulators& nets, std::string_view net, std::string_view layer, double length);
// Every net of the board with tracks, arcs or vias.
Measurement measure_net_lengths(const nlohmann::json& board);
// The lengthMm of the first measured net (name order) equal to the name
// ignoring ASCII case; 0 when none is.
double measured_length_or_zero(const Measurement& measurement, std::string_view name);

nlohmann::json net_lengths(const nlohmann::json& input);

}  // namespace eda_checks::lengths
