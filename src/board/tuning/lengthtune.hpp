// Meander length tuning: one straight track of a net replaced by a serpentine
// of rectangular bumps that adds the missing length, planned clear of other
// nets' copper and inside the outline, sent as one edit (or a dry run).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "eda_base/geom/point.hpp"
#include "board/tuning/lengths.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace tuning {

using eda_checks::geom::Point;

// A plan the planner found: the reply object, the unrounded path and the
// replaced track.
struct Meander {
  nlohmann::json plan;
  std::vector<Point> points;
  Point start, end;
  double width = 0.0;
  std::string layer;
};
// The plan, or the tracks tried ({track, why} each; empty without tracks).
using MeanderResult = std::variant<Meander, nlohmann::json>;

// The argument when it is a JSON number, else the default.
double number_arg_or(const nlohmann::json& args, std::string_view key, double fallback);
// The straight length of a track object from its start and end.
double segment_length(const nlohmann::json& track);
// The net's lengthMm; none when the table has no record of it.
std::optional<double> routed_length(const tuning::NetLengthTable& table, std::string_view net);
// The planner: one track of the net with room for bumps adding `need` mm.
MeanderResult plan_meander(const nlohmann::json& board, const std::string& net, double need, double clearance,
                           const nlohmann::json& args);
// The edit script of a plan: the delete line, then one track line a segment.
std::vector<std::string> meander_lines(const Meander& meander, std::string_view net);

// The verb after the readiness guard and the open of `filePath`.
nlohmann::json length_tune(const nlohmann::json& args, zeziru::Port& io);

}  // namespace tuning
