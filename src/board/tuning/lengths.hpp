// Routed net lengths of the open board: every net's track and arc length by
// layer with its vias counted, the skew inside differential pairs and the
// spread of matched-length groups. The measurement is the checks engine's.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "eda_checks/lengths.hpp"  // the engine's measurement

namespace zeziru {
class Port;
}  // namespace zeziru

namespace tuning {

// Net name to its record {net, lengthMm, byLayer, segments, vias}, names in
// byte order; a net with neither track, arc nor via has no record.
using NetLengthTable = nlohmann::json;

// The table of a board model (the routing-state reply).
NetLengthTable net_segments_by_layer(const nlohmann::json& board);
// Adds one track or arc to a table under construction (nothing for an empty net).
inline void add_segment(eda_checks::lengths::Accumulators& table, std::string_view net, std::string_view layer,
                        double length_mm) {
  eda_checks::lengths::add_segment_length(table, net, layer, length_mm);
}
// The net's lengthMm (exact name), 0 when the table has no such net.
double net_length_mm(const NetLengthTable& table, std::string_view net);

// The verb after the readiness guard and the open of `filePath`.
nlohmann::json net_lengths(const nlohmann::json& args, zeziru::Port& io);

}  // namespace tuning
