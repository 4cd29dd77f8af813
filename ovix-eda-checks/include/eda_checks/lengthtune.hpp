// The engine check "length_tune": a plan that lengthens one routed net by
// replacing one of its straight tracks with a meander of rectangular bumps
// that keeps clear of other nets' copper and stays inside the board outline.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

#include "eda_base/geom/point.hpp"
#include "eda_checks/lengths.hpp"

namespace eda_checks::lengthtune {

// The meander frame as six numbers in the order x0, y0, ux, vx, uy, vy: the
// origin, and the along (ux, uy) and across (vx, vy) vectors interleaved.
using Frame = std::array<double, 6>;
// The board point (x0 + ux·a + vx·b, y0 + uy·a + vy·b) of the local point a
// along, b across.
geom::Point frame_to_board(const Frame& frame, double a, double b);

// The lengthMm of the first measured net (name order) equal to the name
// ignoring ASCII case; none when no net is.
std::optional<double> measured_length(const lengths::Measurement& measurement, std::string_view name);
double track_length(const nlohmann::json& track);
// The longer track first: the order of the candidates (a stable sort).
bool longer_track_first(const nlohmann::json* a, const nlohmann::json* b);
// An item of the tuned net: its net text equals the net ignoring ASCII case.
bool is_tuned_net(const nlohmann::json& item, std::string_view net);

// The most bumps one meander is planned with.
inline constexpr double kMaxBumps = 10'000;

nlohmann::json length_tune(const nlohmann::json& input);

}  // namespace eda_checks::lengthtune
